/*
 * Downloads files of a repository, either one named file or every file that a version lists. For a
 * version, the list is fetched first, then each path is checked and given a local place, and only
 * then do worker threads fetch what passed. Both commands set up a temporary directory and fill in
 * the account's user before they make a request. Refused paths never reach the workers, yet they
 * still count as failed in the summary and in the returned result.
 */
#include "ovento/commands/download.hpp"

#include <sys/stat.h>

#include <optional>
#include <vector>

#include "ovento/commands/answers.hpp"
#include "ovento/utils/checks.hpp"
#include "ovento/utils/filelist.hpp"
#include "service/collect.hpp"
#include "service/fetch.hpp"
#include "utils/cliutils/errors.hpp"
#include "utils/cliutils/json.hpp"
#include "utils/cliutils/logger/logger.hpp"
#include "utils/cliutils/progress.hpp"
#include "utils/cliutils/text.hpp"
#include "utils/ioutils/fileutils.hpp"
#include "utils/strings/strings.hpp"
#include "utils/workers/workers.hpp"

namespace korvel::ovento::commands {

namespace {

using cliutils::CheckError;

bool IsFolder(const std::string& path) {
  // stat follows symbolic links, so a link to a folder counts as one. A path that does not exist
  // or cannot be read gives false.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// path as a folder: without its closing "/"s, "/" itself kept.
std::string FolderOf(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Makes the run's temporary directory, removed when the guard goes.
void StartTempDir(ioutils::TempDirGuard& guard) {
  // A failed creation is not reported here: the guard just stays inactive and has nothing to
  // remove.
  guard.active = static_cast<bool>(ioutils::CreateTempDirPath());
}

Result<std::vector<std::string>> listVersionFiles(const utils::VersionDetails& details,
                                                  const service::Client& client) {
  KORVEL_TRY_ASSIGN(version, utils::VersionPath(details));
  const Result<http::Reply> reply = client.Get(*version + "/files");
  // This has to come before reply is dereferenced, since a request without an answer leaves an
  // error in it.
  KORVEL_TRY(WholeAnswer(client, reply));
  if (reply->StatusCode != 200) return client.Refuse(*reply);
  return utils::ParseFileList(reply->Body);
}

// One listed file and where it goes.
struct PlannedFile {
  std::string path;
  utils::LocalFile local;
};

// The listed files that go ahead: a path that could lead outside the current
// folder, or a second one bound for a local path already taken, is refused
// (reported); the first refusal is kept in firstRefusal.
std::vector<PlannedFile> PlanFiles(const std::vector<std::string>& paths, bool flat,
                                   std::optional<Error>& firstRefusal) {
  std::vector<PlannedFile> planned;
  service::TargetClaims claims(service::Claimed::kDownloads);
  auto refuse = [&](const Error& err) {
    if (!firstRefusal) firstRefusal = err;
  };
  for (const std::string& path : paths) {
    // Flat placement is where clashes come from: "a/x.txt" and "b/x.txt" both become "x.txt", and
    // the second is refused below.
    const utils::LocalFile local = utils::DefaultLocalFile(path, flat);
    const auto [name, dir] = ioutils::GetFileAndDirFromPath(path);
    // Checked before the claim, so that a refused path does not take a local place from a later,
    // valid one.
    if (Result<void> inside = service::CheckServerItem(cliutils::ServerText(path), dir, name);
        !inside) {
      refuse(inside.error());
      continue;
    }
    // The claim is made on the local path, while the repository path goes along as its source.
    // List order decides which file wins.
    if (Result<void> claimed = claims.Claim(utils::LocalPath(local), path); !claimed) {
      refuse(claimed.error());
      continue;
    }
    planned.push_back({path, local});
  }
  return planned;
}

int64_t Sum(const std::vector<int64_t>& counts) {
  int64_t total = 0;
  for (int64_t n : counts) total += n;
  return total;
}

// The one line that ends a version's download; every listed file is one of
// the three.
void LogSummary(int64_t downloaded, int64_t skipped, int64_t listed) {
  // Failures are derived, not counted: with 10 listed, 6 downloaded and 3 skipped, 1 is shown as
  // failed.
  logger::Logger().Info("Downloaded " + std::to_string(downloaded) +
                        " files from Ovento, skipped " + std::to_string(skipped) +
                        " already there, failed " + std::to_string(listed - downloaded - skipped) +
                        ".");
}

}  // namespace

Result<utils::VersionDetails> CreateVersionDetailsForDownloadVersion(std::string_view argument) {
  // The version is required here, so "acme/repo/pkg" with its three parts is refused before the
  // general parser sees it.
  if (strings::Split(argument, '/').size() != 4) {
    return CheckError(Error("Argument format should be subject/repository/package/version. Got " +
                            std::string(argument)));
  }
  return utils::CreateVersionDetails(argument);
}

utils::LocalFile LocalFileForDownload(const std::string& repoPath, const std::string& path,
                                      bool flat) {
  if (path.empty()) return utils::DefaultLocalFile(repoPath, flat);
  const std::string name = ioutils::GetFileAndDirFromPath(repoPath).first;
  // With "out/" or an existing folder "out", the repository file "a/b.txt" goes to "out" as
  // "b.txt". The layout flag plays no part once a local path is given.
  if (path.back() == '/' || IsFolder(path)) return {FolderOf(path), name};
  const auto [file, dir] = ioutils::GetFileAndDirFromPath(path);
  // A file right under "/" keeps its folder, so that the path stays absolute.
  return {dir.empty() && path.front() == '/' ? "/" : dir, file};
}

Result<void> DownloadFile(const utils::PathDetails& details, const std::string& path,
                          utils::DownloadFlags flags) {
  ioutils::TempDirGuard guard;
  StartTempDir(guard);
  // flags is a copy, so filling in the user leaves the caller's account unchanged. It has to
  // happen before the account is used for the request.
  UseSubjectAsUser(flags.OventoDetails, details.Subject);
  const utils::LocalFile local = LocalFileForDownload(details.Path, path, flags.Flat);
  cliutils::ProgressJob progress(1, -1, local.Name);
  Result<utils::Fetched> fetched =
      utils::DownloadOventoFile(flags.OventoDetails, details, flags, "", local, &progress);
  if (!fetched) return fetched.error();
  return Ok();
}

Result<void> DownloadVersion(const utils::VersionDetails& details, utils::DownloadFlags flags) {
  ioutils::TempDirGuard guard;
  StartTempDir(guard);
  config::OventoDetails& account = flags.OventoDetails;
  UseSubjectAsUser(account, details.Subject);
  KORVEL_TRY_ASSIGN(paths, listVersionFiles(details, utils::OventoClient(account)));
  std::optional<Error> refusal;
  // A refusal does not end the run here; it is kept until the accepted files have been tried.
  const std::vector<PlannedFile> files = PlanFiles(*paths, flags.Flat, refusal);
  // A version without files succeeds at once, with no summary line.
  if (paths->empty()) return Ok();
  const int threads = workers::WorkerCount(flags.Threads, files.size());
  // Each worker adds only to the slot of its own number k, so the counts need no lock. They are
  // summed after the workers are done.
  std::vector<int64_t> downloaded(static_cast<size_t>(threads), 0);
  std::vector<int64_t> skipped(static_cast<size_t>(threads), 0);
  workers::FailureSlot slot;
  std::optional<cliutils::ProgressJob> progress;
  // When every listed path was refused, there is nothing to show progress for.
  if (!files.empty()) progress.emplace(files.size(), -1, "");
  workers::RunWorkers(
      threads, files.size(), slot,
      [&](int k, size_t i) -> Result<void> {
        const utils::PathDetails file{details.Subject, details.Repo, files[i].path};
        Result<utils::Fetched> fetched = utils::DownloadOventoFile(
            account, file, flags, cliutils::GetLogMsgPrefix(k, false), files[i].local);
        // The error goes to the failure slot, and with kKeepGoing the remaining files are still
        // tried.
        if (!fetched) return fetched.error();
        // The condition picks the vector, and the index then picks this worker's count in it.
        ++(*fetched == utils::Fetched::kSkipped ? skipped : downloaded)[static_cast<size_t>(k)];
        return Ok();
      },
      workers::StopPolicy::kKeepGoing);
  // Progress display ends before the summary line is logged.
  progress.reset();
  // The total is the number of listed paths, not of planned files. With 5 listed, 1 refused and 4
  // downloaded, the line says 1 failed.
  LogSummary(Sum(downloaded), Sum(skipped), static_cast<int64_t>(paths->size()));
  // A refused path takes precedence over a failed transfer, even though it was logged before the
  // summary.
  if (refusal) return *refusal;
  if (std::optional<Error> failed = slot.Get()) return *failed;
  return Ok();
}

}  // namespace korvel::ovento::commands
