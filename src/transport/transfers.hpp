// Moving file contents: streamed upload, whole and ranged parallel download.
#pragma once

#include <cstdint>
#include <string>

#include "platform/digest/digest.hpp"
#include "platform/http/download.hpp"
#include "platform/http/reply.hpp"
#include "platform/result.hpp"
#include "transport/resume.hpp"
#include "utils/ioutils/fileutils.hpp"

namespace korvel::transport {

// What a whole download brought back: the answer's head (its body went to
// the file) and the MD5 and SHA-1 of the bytes written, when asked for.
struct Downloaded {
  http::Reply Answer;
  digest::Digests Written;
};

using digest::WrittenDigests;

// PUT of a local file, streamed, content length from its size; the reply
// keeps the first 64 KiB of the answer's body (a refusal's reason). No
// redirect is followed: a 3xx answer comes back as it is, with an error line
// naming its status and Location, since nothing was stored.
Result<http::Reply> UploadFile(const std::string& localPath, const std::string& url,
                               const http::ClientDetails& details);

// GET of file.Url into file.LocalDir/file.FileName (or the name alone when
// the folder is empty), through a temporary file renamed into place only
// after a complete 2xx body. With a known size, a body of any other length
// fails. The written digests are given only when file.Digests asks for them.
// With an expected SHA-1 (or MD5 alone), computed while the bytes arrive,
// bytes of another digest fail the download and leave the destination as it
// was. An answer that is not 2xx comes back as it is, nothing written, for
// the caller to judge; one that plainly is not the file (another length than
// announced, a 206 without the right Content-Range, a Content-Encoding
// nobody asked for) is the failure "response: <status line>, <why>" of kind
// kHttpStatus, for the caller to word with the service's name. Nothing is
// logged here. With file.ResumeUrl and a known size, the download keeps its
// partial file and record for a later run (where the server serves ranges
// and the file can be told unchanged), and goes on with the ones an earlier
// run kept of the same remote file.
Result<Downloaded> DownloadFile(const http::DownloadItem& file, const http::ClientDetails& details);
// DownloadFile that stops at the first redirect: its answer comes back with
// the target in RedirectUrl, and no file is written (nor anything kept for
// ranges touched).
Result<Downloaded> DownloadFileNoRedirect(const http::DownloadItem& file,
                                          const http::ClientDetails& details);

// HEAD: size, checksums and range support of a remote file.
Result<ioutils::FileDetails> GetRemoteFileDetails(const std::string& downloadUrl,
                                                  const http::ClientDetails& details);

// Downloads item.Size bytes in item.SplitCount ranges in parallel straight
// into one temporary file beside the destination (or the kept partial file,
// with item.ResumeUrl), then renames it into place. Gives the MD5 and SHA-1
// of the file written when asked for (empty otherwise), or the failure of
// the first range that failed. Digests and the check against item.Expected
// (as for DownloadFile) run over the first range as it arrives and over the
// rest of the file once every range is in.
Result<digest::Digests> DownloadFileConcurrently(const http::DownloadItem& item,
                                                 const std::string& logMsgPrefix,
                                                 const http::ClientDetails& details);

}  // namespace korvel::transport
