// Moving file contents: streamed upload, whole and ranged parallel download.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/digest/digest.hpp"
#include "platform/http/reply.hpp"
#include "platform/result.hpp"
#include "transport/resume.hpp"
#include "utils/ioutils/fileutils.hpp"

namespace korvel::transport {

// Parameters of a ranged download.
struct ConcurrentDownloadFlags {
  std::string DownloadPath;  // full address of the file
  std::string FileName;
  std::string LocalPath;  // local folder, may be empty
  int64_t FileSize = 0;
  int SplitCount = 1;
  bool Flat = false;  // true: LocalPath ignored, file written under FileName
  // Set: the download keeps its partial file and record for a later run to
  // resume (and resumes one an earlier run kept for the same remote file).
  std::optional<RemoteIdentity> Resume;
};

// The outcome of a download: the answer's head when one arrived, the digests
// of what was written, and the failure. A non-2xx status, or an answer that
// plainly is not the file (another length than announced, a 206 without the
// right Content-Range, a Content-Encoding nobody asked for), is the failure
// "response: <status line>..." of kind kHttpStatus, for the caller to word
// with the service's name. Nothing is logged here.
struct DownloadReply {
  std::optional<http::Reply> response;
  std::optional<Error> error;
  // MD5 and SHA-1 of the bytes written, on success.
  digest::Digests written;
  bool ok() const { return !error.has_value(); }
};

using digest::WrittenDigests;

// PUT of a local file, streamed, content length from its size; the reply
// keeps the first 64 KiB of the answer's body (a refusal's reason). No
// redirect is followed: a 3xx answer comes back as it is, with an error line
// naming its status and Location, since nothing was stored.
Result<http::Reply> UploadFile(const std::string& localPath, const std::string& url,
                               const http::ClientDetails& details);

// GET into localPath/fileName (or fileName when localPath is empty), through a
// temporary file renamed into place only after a complete 2xx body. With
// size, a body of any other length fails. The reply's digests are set only
// when asked for. With an expected SHA-1 (or MD5 alone), computed while the
// bytes arrive, bytes of another digest fail the download and
// leave the destination as it was.
DownloadReply DownloadFile(const std::string& downloadPath, const std::string& localPath,
                           const std::string& fileName, const http::ClientDetails& details,
                           std::optional<int64_t> size = std::nullopt,
                           WrittenDigests digests = WrittenDigests::kSkip,
                           const digest::Digests& expected = {});
// DownloadFile that stops at the first redirect: the reply holds the redirect
// answer and a failure of kind kRedirect with the answer's status and
// target; no file is written.
DownloadReply DownloadFileNoRedirect(const std::string& downloadPath, const std::string& localPath,
                                     const std::string& fileName,
                                     const http::ClientDetails& details,
                                     std::optional<int64_t> size = std::nullopt,
                                     WrittenDigests digests = WrittenDigests::kSkip,
                                     const digest::Digests& expected = {});

// HEAD: size, checksums and range support of a remote file.
Result<ioutils::FileDetails> GetRemoteFileDetails(const std::string& downloadUrl,
                                                  const http::ClientDetails& details);

// Downloads flags.SplitCount ranges in parallel straight into one temporary
// file beside the destination, then renames it into place. Gives the MD5
// and SHA-1 of the file written when asked for (empty otherwise), or the
// failure of the first range that failed. Digests and the check against expected (as for
// DownloadFile) run over the first range as it arrives and over the rest of
// the file once every range is in.
Result<digest::Digests> DownloadFileConcurrently(const ConcurrentDownloadFlags& flags,
                                                 const std::string& logMsgPrefix,
                                                 const http::ClientDetails& details,
                                                 WrittenDigests digests = WrittenDigests::kSkip,
                                                 const digest::Digests& expected = {});

}  // namespace korvel::transport
