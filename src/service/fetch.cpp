#include "service/fetch.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "platform/fileio/fileio.hpp"
#include "platform/http/request.hpp"
#include "transport/transfers.hpp"
#include "utils/cliutils/errors.hpp"
#include "utils/cliutils/logger/logger.hpp"
#include "utils/cliutils/text.hpp"
#include "utils/ioutils/fileutils.hpp"
#include "utils/strings/strings.hpp"

namespace korvel::service {
namespace {

using cliutils::CheckError;

// Reports a failure of the transport, opening one that is the server's
// answer ("response: <status line>") with the service's name.
Error Reported(const std::string& service, Error err) {
  if (err.kind == ErrorKind::kHttpStatus) err.message = service + " " + err.message;
  return CheckError(std::move(err));
}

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

std::optional<int64_t> KnownSize(int64_t size) {
  return size >= 0 ? std::optional<int64_t>(size) : std::nullopt;
}

void LogResponse(const FetchRequest& request, const transport::DownloadReply& reply) {
  logger::Logger().Info(request.Prefix + request.Service + " response:",
                        reply.response ? reply.response->Status : std::string());
}

Result<digest::Digests> FetchWhole(const FetchRequest& request, int64_t size,
                                   const http::ClientDetails& client) {
  transport::DownloadReply reply =
      transport::DownloadFile(request.Url, request.LocalDir, request.FileName, client,
                              KnownSize(size), request.Digests, request.Expected);
  if (!reply.ok()) return Reported(request.Service, *reply.error);
  LogResponse(request, reply);
  return reply.written;
}

// A failing range is reported as it is worded ("Range bytes=...: ...").
Result<digest::Digests> FetchRanges(const FetchRequest& request, const std::string& url,
                                    int64_t size, const http::ClientDetails& client) {
  transport::ConcurrentDownloadFlags ranges;
  ranges.DownloadPath = url;
  ranges.FileName = request.FileName;
  ranges.LocalPath = request.LocalDir;
  ranges.FileSize = size;
  ranges.SplitCount = static_cast<int>(request.Split.SplitCount);
  ranges.Flat = false;
  Result<bool> resume = transport::ResumeRequested();
  if (!resume) return CheckError(resume.error());
  if (*resume && !request.Sha1.empty())
    // The record names the address without any "user:password@" part: it is
    // a file beside the download, not a place for secrets.
    ranges.Resume =
        transport::RemoteIdentity{http::WithoutUserInfo(request.Url), size, request.Sha1};
  Result<digest::Digests> written = transport::DownloadFileConcurrently(
      ranges, request.Prefix, client, request.Digests, request.Expected);
  if (!written) return CheckError(written.error());
  return written;
}

// Ranges from the address when the server serves them there. The size split
// is the HEAD answer's where it differs from the expected one, since ranges
// cut to a smaller size would make a truncated file.
Result<digest::Digests> FetchServedRanges(const FetchRequest& request,
                                          const http::ClientDetails& client) {
  int64_t size = request.Size;
  bool accept = request.AcceptRanges.value_or(false);
  if (!request.AcceptRanges) {
    auto remote = transport::GetRemoteFileDetails(request.Url, client);
    if (!remote) return Reported(request.Service, remote.error());
    accept = remote->AcceptRanges && remote->AcceptRanges->GetValue();
    if (accept && remote->Size != size) {
      logger::Logger().Info(request.Prefix + "The server announces " +
                            std::to_string(remote->Size) + " bytes, the search answer " +
                            std::to_string(size) + "; downloading " + std::to_string(remote->Size) +
                            " bytes.");
      size = remote->Size;
    }
  }
  if (!accept) return FetchWhole(request, size, client);
  return FetchRanges(request, request.Url, size, client);
}

// Ranges from the target of a redirect answered to the first request. The
// target is another server's address (a signed one): like a followed
// redirect, it gets none of the credentials or extra headers.
Result<digest::Digests> FetchRedirectedRanges(const FetchRequest& request,
                                              const http::ClientDetails& client) {
  transport::DownloadReply first =
      transport::DownloadFileNoRedirect(request.Url, request.LocalDir, request.FileName, client,
                                        KnownSize(request.Size), request.Digests, request.Expected);
  if (first.ok()) {
    LogResponse(request, first);
    return first.written;
  }
  if (first.error->kind != ErrorKind::kRedirect) return Reported(request.Service, *first.error);
  http::ClientDetails anonymous;
  anonymous.Transport = client.Transport;
  anonymous.Exchange = client.Exchange;
  anonymous.RetryNotice = client.RetryNotice;
  return FetchRanges(request, first.error->address, request.Size, anonymous);
}

}  // namespace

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
  if (name == ".." || name == "." || name.empty()) return refuse("name that is not a file name");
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
  if (!IsSplitCandidate(request.Size, request.Split))
    return FetchWhole(request, request.Size, client);
  if (request.Ranges == RangeSource::kRedirect) return FetchRedirectedRanges(request, client);
  return FetchServedRanges(request, client);
}

}  // namespace korvel::service
