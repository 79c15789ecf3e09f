#include "service/fetch.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "platform/fileio/fileio.hpp"
#include "platform/http/request.hpp"
#include "transport/httputils.hpp"
#include "transport/transfers.hpp"
#include "utils/cliutils/errors.hpp"
#include "utils/cliutils/logger/logger.hpp"
#include "utils/cliutils/text.hpp"
#include "utils/ioutils/fileutils.hpp"
#include "utils/strings/strings.hpp"

namespace korvel::service {
namespace {

using cliutils::CheckError;

// The size of the regular file at path, or none when nothing is there.
Result<std::optional<int64_t>> ExistingFileSize(const std::string& shown, const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<int64_t>();
    return CheckError(Error(fileio::SystemFailure("stat", path, errno)));
  }
  if (S_ISDIR(st.st_mode)) {
    return CheckError(Error("Refusing to download " + shown + ": " + cliutils::ServerText(path) +
                            " is a folder"));
  }
  if (!S_ISREG(st.st_mode)) {
    return CheckError(Error("Refusing to download " + shown + ": " + cliutils::ServerText(path) +
                            " is not a regular file"));
  }
  return std::optional<int64_t>(st.st_size);
}

// The digests of a whole download, its answer logged; a failure, or an
// answer that is not the file, is reported.
Result<digest::Digests> FetchedWhole(const FetchRequest& request,
                                     const Result<transport::Downloaded>& done) {
  if (!done) return ReportServerFailure(request.Service, done.error());
  const http::Reply& answer = done->Answer;
  if (answer.StatusCode / 100 != 2)
    return ReportServerFailure(request.Service,
                               Error::HttpStatus(answer.StatusCode, "response: " + answer.Status));
  logger::Logger().Info(request.Prefix + request.Service + " response:", answer.Status);
  return done->Written;
}

// file as a download that keeps its partial file for a later run when
// KORVEL_CLI_RESUME asks for that: recorded under the address of the
// request's file (as a record keeps it: no credentials, no signature in the
// clear), whatever address the bytes come from.
Result<http::DownloadItem> Resumable(const FetchRequest& request, http::DownloadItem file) {
  Result<bool> resume = transport::ResumeRequested();
  if (!resume) return CheckError(resume.error());
  if (*resume) file.ResumeUrl = transport::RecordedAddress(request.File.Url);
  return file;
}

// Fetches file whole, kept for a later run as Resumable says.
Result<digest::Digests> FetchWhole(const FetchRequest& request, const http::DownloadItem& file,
                                   const http::ClientDetails& client) {
  KORVEL_TRY_ASSIGN(kept, Resumable(request, file));
  return FetchedWhole(request, transport::DownloadFile(*kept, client));
}

// Fetches file in ranges, kept for a later run as Resumable says; a failing
// range is reported as it is worded ("Range bytes=...: ...").
Result<digest::Digests> FetchRanges(const FetchRequest& request, const http::DownloadItem& file,
                                    const http::ClientDetails& client) {
  KORVEL_TRY_ASSIGN(kept, Resumable(request, file));
  Result<digest::Digests> written =
      transport::DownloadFileConcurrently(*kept, request.Prefix, client);
  if (!written) return CheckError(written.error());
  return written;
}

// Ranges from the address when the server serves them there. The size split
// is the HEAD answer's where it differs from the expected one, since ranges
// cut to a smaller size would make a truncated file.
Result<digest::Digests> FetchServedRanges(const FetchRequest& request,
                                          const http::ClientDetails& client) {
  http::DownloadItem file = request.File;
  auto remote = transport::GetRemoteFileDetails(file.Url, client);
  if (!remote) return ReportServerFailure(request.Service, remote.error());
  if (!remote->AcceptRanges || !remote->AcceptRanges->GetValue())
    return FetchWhole(request, file, client);
  if (remote->Size != file.Size) {
    logger::Logger().Info(request.Prefix + "The server announces " + std::to_string(remote->Size) +
                          " bytes, the search answer " + std::to_string(file.Size) +
                          "; downloading " + std::to_string(remote->Size) + " bytes.");
    file.Size = remote->Size;
  }
  return FetchRanges(request, file, client);
}

// Ranges from the target of a redirect answered to the first request. The
// target is another server's address (a signed one): like a followed
// redirect, it gets none of the credentials or extra headers.
Result<digest::Digests> FetchRedirectedRanges(const FetchRequest& request,
                                              const http::ClientDetails& client) {
  Result<transport::Downloaded> first = transport::DownloadFileNoRedirect(request.File, client);
  if (!first || first->Answer.RedirectUrl.empty()) return FetchedWhole(request, first);
  http::DownloadItem target = request.File;
  target.Url = first->Answer.RedirectUrl;
  return FetchRanges(request, target, transport::WithoutCredentials(client));
}

}  // namespace

Error ReportServerFailure(const std::string& service, Error err) {
  if (err.kind == ErrorKind::kHttpStatus) err.message = service + " " + err.message;
  return CheckError(std::move(err));
}

bool IsSplitCandidate(int64_t size, const SplitRule& rule) {
  if (rule.SplitCount <= 0 || rule.MinSplitSize < 0) return false;
  if (rule.MinSplitSize > INT64_MAX / 1000) return false;
  return rule.MinSplitSize * 1000 <= size;
}

Result<void> CheckServerItem(const std::string& shown, const std::string& path,
                             const std::string& name) {
  auto refuse = [&](const std::string& why) {
    return CheckError(Error("Refusing to download " + shown + ": the server gave a " + why));
  };
  if (path.find('\0') != std::string::npos || name.find('\0') != std::string::npos)
    return refuse("path or name holding a NUL character");
  if (!path.empty() && path.front() == '/') return refuse("path starting with \"/\"");
  for (const auto& element : strings::Split(path, '/')) {
    if (element == "..") return refuse("path with a \"..\" element");
  }
  if (name.find('/') != std::string::npos) return refuse("name holding \"/\"");
  if (!strings::IsPlainName(name)) return refuse("name that is not a file name");
  return Ok();
}

Result<bool> HoldsRemoteFile(const std::string& shown, const std::string& localPath,
                             const RemoteFile& remote) {
  KORVEL_TRY_ASSIGN(size, ExistingFileSize(shown, localPath));
  if (!*size || (remote.Size && **size != *remote.Size)) return false;
  const bool bySha1 = !remote.Sha1.empty();
  if (!bySha1 && remote.Md5.empty()) return false;
  auto local = ioutils::GetFileDetails(
      localPath, bySha1 ? digest::Algorithms::kSha1 : digest::Algorithms::kMd5);
  if (!local) return local.error();
  return bySha1 ? local->Sha1 == remote.Sha1 : local->Md5 == remote.Md5;
}

digest::Digests ExpectedDigestOf(const std::string& prefix, const std::string& shown,
                                 const std::string& sha1, const std::string& md5) {
  if (sha1.empty() && md5.empty())
    logger::Logger().Info(prefix + "The server gives no checksum of " + shown +
                          ": it is downloaded without verification.");
  return ExpectedDigest(sha1, md5);
}

Result<bool> VerifyDownloadsRequested() {
  return cliutils::GetBoolEnvValue("KORVEL_CLI_VERIFY_DOWNLOADS", false);
}

digest::Digests ExpectedDigest(const std::string& sha1, const std::string& md5) {
  return sha1.empty() ? digest::Digests{md5, ""} : digest::Digests{"", sha1};
}

Result<digest::Digests> FetchFile(const FetchRequest& request, const http::ClientDetails& client) {
  if (!IsSplitCandidate(request.File.Size, {request.File.SplitCount, request.MinSplitSize}))
    return FetchWhole(request, request.File, client);
  if (request.Ranges == RangeSource::kRedirect) return FetchRedirectedRanges(request, client);
  return FetchServedRanges(request, client);
}

}  // namespace korvel::service
