// Moving file contents: streamed upload, whole and ranged parallel download.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/digest/digest.hpp"
#include "platform/result.hpp"
#include "transport/httputils.hpp"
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

// The outcome of a download: the response when one arrived, the redirect
// target when redirects were not followed, the digests of what was written,
// and the failure. A non-2xx status, or an answer that plainly is not the
// file (another length than announced, a 206 without the right
// Content-Range, a Content-Encoding nobody asked for), is the failure
// "response: <status line>..." of kind kHttpStatus, which is not logged here
// (the caller words and reports it); transport and local failures have been
// logged already.
struct DownloadReply {
  std::optional<HttpResponse> response;
  std::string redirectUrl;
  std::optional<Error> error;
  // MD5 and SHA-1 of the bytes written, on success.
  digest::Digests written;
  bool ok() const { return !error.has_value(); }
};

// Whether a download computes the MD5 and SHA-1 of the bytes it writes (a
// build record lists them); they cost a pass of both digests over the data.
enum class WrittenDigests { kSkip, kCompute };

// Whether KORVEL_CLI_VERIFY_DOWNLOADS asks every download to check the bytes
// it writes against the server's digests (default false); a value that is no
// boolean is reported and fails.
Result<bool> VerifyDownloadsRequested();

// The digest a verified download must match: the server's SHA-1, or its MD5
// when it gave no SHA-1; empty (nothing to check) when it gave neither.
digest::Digests ExpectedDigest(const std::string& sha1, const std::string& md5);

// PUT of a local file, streamed, content length from its size. No redirect
// is followed: a 3xx answer comes back as it is, with an error line naming
// its status and Location, since nothing was stored.
Result<HttpResponse> UploadFile(const std::string& localPath, const std::string& url,
                                const HttpClientDetails& details);

// GET into localPath/fileName (or fileName when localPath is empty), through a
// temporary file renamed into place only after a complete 2xx body. With
// size, a body of any other length fails. The reply's digests are set only
// when asked for. With an expected SHA-1 (or MD5 alone), computed while the
// bytes arrive, bytes of another digest fail the download (reported) and
// leave the destination as it was.
DownloadReply DownloadFile(const std::string& downloadPath, const std::string& localPath,
                           const std::string& fileName, const HttpClientDetails& details,
                           std::optional<int64_t> size = std::nullopt,
                           WrittenDigests digests = WrittenDigests::kSkip,
                           const digest::Digests& expected = {});
// DownloadFile that stops at the first redirect: the reply holds the redirect
// answer, its target and an unreported failure of kind kRedirect with the
// answer's status and target; no file is written.
DownloadReply DownloadFileNoRedirect(const std::string& downloadPath, const std::string& localPath,
                                     const std::string& fileName, const HttpClientDetails& details,
                                     std::optional<int64_t> size = std::nullopt,
                                     WrittenDigests digests = WrittenDigests::kSkip,
                                     const digest::Digests& expected = {});

// HEAD: size, checksums and range support of a remote file.
Result<ioutils::FileDetails> GetRemoteFileDetails(const std::string& downloadUrl,
                                                  const HttpClientDetails& details);

// Downloads flags.SplitCount ranges in parallel straight into one temporary
// file beside the destination, then renames it into place. Gives the MD5
// and SHA-1 of the file written when asked for (empty otherwise); one
// failure line when it fails. Digests and the check against expected (as for
// DownloadFile) run over the first range as it arrives and over the rest of
// the file once every range is in.
Result<digest::Digests> DownloadFileConcurrently(const ConcurrentDownloadFlags& flags,
                                                 const std::string& logMsgPrefix,
                                                 const HttpClientDetails& details,
                                                 WrittenDigests digests = WrittenDigests::kSkip,
                                                 const digest::Digests& expected = {});

}  // namespace korvel::transport
