#include "ovento/utils/filedownload.hpp"

#include "ovento/utils/checks.hpp"
#include "platform/http/request.hpp"
#include "service/fetch.hpp"
#include "transport/transfers.hpp"
#include "utils/cliutils/errors.hpp"
#include "utils/cliutils/logger/logger.hpp"
#include "utils/ioutils/fileutils.hpp"

namespace korvel::ovento::utils {

namespace {

// The HEAD answer's size and SHA-1. A refusal by status reads "Ovento
// response: <status line>"; other failures were reported by the request layer.
Result<ioutils::FileDetails> RemoteDetails(const std::string& url, const service::Client& client) {
  Result<ioutils::FileDetails> remote = transport::GetRemoteFileDetails(url, client.Details());
  if (remote || remote.error().kind != ErrorKind::kHttpStatus) return remote;
  Error refused = remote.error();
  refused.message = client.Name() + " " + refused.message;
  return cliutils::CheckError(std::move(refused));
}

std::string LocalPath(const LocalFile& local) {
  return local.Dir.empty() ? local.Name : local.Dir + "/" + local.Name;
}

}  // namespace

LocalFile DefaultLocalFile(const std::string& repoPath, bool flat) {
  auto [name, dir] = ioutils::GetFileAndDirFromPath(repoPath);
  return {flat ? std::string() : dir, name};
}

Result<void> DownloadOventoFile(const config::OventoDetails& account, const PathDetails& file,
                                const DownloadFlags& flags, const std::string& logMsgPrefix,
                                const LocalFile& local) {
  Result<std::string> path = FilePath(file);
  if (!path) return path.error();
  const service::Client client = OventoClient(account);
  const std::string url = client.DownloadUrl() + *path;
  const std::string shown = http::WithoutUserInfo(url);
  logger::Logger().Info(logMsgPrefix + "Downloading " + shown);
  Result<ioutils::FileDetails> remote = RemoteDetails(url, client);
  if (!remote) return remote.error();
  // Only the SHA-1 decides: without one the file is fetched again.
  Result<bool> same =
      service::HoldsRemoteFile(shown, LocalPath(local), {remote->Size, remote->Sha1, ""});
  if (!same) return same.error();
  if (*same) {
    logger::Logger().Info(logMsgPrefix + "File already exists locally.");
    return Ok();
  }
  service::FetchRequest request;
  request.Service = client.Name();
  request.Url = url;
  request.LocalDir = local.Dir;
  request.FileName = local.Name;
  request.Size = remote->Size;
  request.Split = {flags.SplitCount, flags.MinSplitSize};
  request.Ranges = service::RangeSource::kRedirect;
  if (flags.Verify)
    request.Expected = service::ExpectedDigestOf(logMsgPrefix, shown, remote->Sha1, remote->Md5);
  request.Sha1 = remote->Sha1;
  request.Prefix = logMsgPrefix;
  Result<digest::Digests> fetched = service::FetchFile(request, client.Details());
  if (!fetched) return fetched.error();
  return Ok();
}

}  // namespace korvel::ovento::utils
