/*
 * Works out where a repository file goes locally and fetches it when the copy there does not
 * match. The download asks for the remote file's details first, because the progress total, the
 * skip test and the fetch request all depend on them. Path building, the details request, the
 * local comparison and the fetch run in that order, and a failure in one ends the download before
 * the next.
 */
#include "ovento/utils/filedownload.hpp"

#include "ovento/utils/checks.hpp"
#include "platform/http/request.hpp"
#include "service/fetch.hpp"
#include "utils/cliutils/errors.hpp"
#include "utils/cliutils/logger/logger.hpp"
#include "utils/cliutils/text.hpp"
#include "utils/ioutils/fileutils.hpp"

namespace korvel::ovento::utils {

std::string LocalPath(const LocalFile& local) {
  if (local.Dir.empty()) return local.Name;
  // Adds a "/" only when Dir lacks one: "out" and "out/" both give "out/a.txt", and the root
  // folder gives "/a.txt".
  return local.Dir.back() == '/' ? local.Dir + local.Name : local.Dir + "/" + local.Name;
}

LocalFile DefaultLocalFile(const std::string& repoPath, bool flat) {
  auto [name, dir] = ioutils::GetFileAndDirFromPath(repoPath);
  // When flat, Dir stays empty, which LocalPath turns into the bare file name.
  return {flat ? std::string() : dir, name};
}

Result<Fetched> DownloadOventoFile(const config::OventoDetails& account, const PathDetails& file,
                                   const DownloadFlags& flags, const std::string& logMsgPrefix,
                                   const LocalFile& local, cliutils::ProgressJob* progress) {
  KORVEL_TRY_ASSIGN(path, FilePath(file));
  const service::Client client = OventoClient(account);
  const std::string url = client.DownloadUrl() + *path;
  // Log lines and messages get this form of the address, while the requests use url itself.
  const std::string shown = http::WithoutUserInfo(url);
  const std::string localPath = LocalPath(local);
  const std::string localShown = cliutils::ServerText(localPath);
  logger::Logger().Info(logMsgPrefix + "Downloading " + shown + " to " + localShown);
  KORVEL_TRY_ASSIGN(remote, client.HeadFile(url));
  // A negative Size leaves the progress total untouched.
  if (progress != nullptr && remote->Size >= 0) progress->SetBytes(remote->Size);
  // Only the SHA-1 decides: without one the file is fetched again.
  Result<bool> same = service::HoldsRemoteFile(shown, localPath, {remote->Size, remote->Sha1, ""});
  // An error while comparing ends the download; it is not treated as a mismatch that would lead to
  // a new fetch.
  if (!same) return same.error();
  if (*same) {
    logger::Logger().Info(logMsgPrefix + "File already exists locally: " + localShown);
    return Fetched::kSkipped;
  }
  service::FetchRequest request;
  request.File = {.Url = url,
                  .LocalDir = local.Dir,
                  .FileName = local.Name,
                  .Size = remote->Size,
                  .SplitCount = flags.SplitCount,
                  .Sha1 = remote->Sha1};
  // The request carries the SHA-1 either way; Expected is filled only when verification is on.
  if (flags.Verify)
    request.File.Expected =
        service::ExpectedDigestOf(logMsgPrefix, shown, remote->Sha1, remote->Md5);
  request.MinSplitSize = flags.MinSplitSize;
  request.Ranges = service::RangeSource::kRedirect;
  request.Prefix = logMsgPrefix;
  KORVEL_TRY_ASSIGN(fetched, client.Fetch(request));
  return Fetched::kDownloaded;
}

}  // namespace korvel::ovento::utils
