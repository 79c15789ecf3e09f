#include "stavora/commands/download.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "platform/digest/digest.hpp"
#include "service/collect.hpp"
#include "service/fetch.hpp"
#include "stavora/utils/serveraccess.hpp"
#include "utils/cliutils/errors.hpp"
#include "utils/cliutils/logger/logger.hpp"
#include "utils/cliutils/pathpatterns.hpp"
#include "utils/cliutils/progress.hpp"
#include "utils/cliutils/text.hpp"
#include "utils/ioutils/fileutils.hpp"
#include "utils/strings/strings.hpp"
#include "utils/workers/workers.hpp"

namespace korvel::stavora::commands {
namespace {

using cliutils::CheckError;

size_t CountParentElements(const std::string& path) {
  size_t count = 0;
  for (const auto& element : strings::Split(path, '/')) count += element == "..";
  return count;
}

bool IsAbsolute(const std::string& path) { return !path.empty() && path.front() == '/'; }

// A placeholder filled from the server's path may not add a ".." element to
// the user's target, nor make a relative target absolute: the file would
// land outside the folder the user named.
Result<void> CheckFilledTarget(const std::string& repoPath, const std::string& userTarget,
                               const std::string& filledTarget) {
  if (IsAbsolute(filledTarget) && !IsAbsolute(userTarget)) {
    return CheckError(Error("Refusing to download " + repoPath +
                            ": the server's path makes the target an absolute path"));
  }
  if (CountParentElements(filledTarget) <= CountParentElements(userTarget)) return Ok();
  return CheckError(Error("Refusing to download " + repoPath +
                          ": the server's path fills a placeholder of the target with \"..\""));
}

// Where one item lands: its target with the placeholders filled, and the
// local folder, file name and path made from it.
struct LocalTarget {
  std::string filled;
  std::string dir;
  std::string file;
  std::string path;
};

// A target that names a folder without a trailing "/" ("." and "..", or an
// existing folder) is that folder, as for cp: the file goes inside it.
std::string TargetAsFolder(std::string target) {
  if (target.empty() || target.back() == '/' || target.back() == '\\') return target;
  const std::string last = ioutils::GetFileAndDirFromPath(target).first;
  struct stat st {};
  if (last == "." || last == ".." || (::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
    target += '/';
  }
  return target;
}

Result<LocalTarget> PlanLocalTarget(const DownloadData& item) {
  auto filled = cliutils::ReformatRegexp(cliutils::PathToRegExp(item.DownloadPath),
                                         item.Dependency.GetFullUrl(), item.Target);
  if (!filled) return filled.error();
  auto [dir, file] = getLocalPathAndFile(item.Dependency.Name, item.Dependency.Path,
                                         TargetAsFolder(*filled), item.Flat);
  std::string path = JoinPath({dir, file});
  return LocalTarget{std::move(*filled), std::move(dir), std::move(file), std::move(path)};
}

// Downloads one item to its planned target, whole or in ranges, unless an
// equal local file is there; its dependency entry joins deps either way. With
// verify, the bytes written must have the server's digest. The MD5 and SHA-1
// of what was written are computed only when a build record is collected:
// they cost a pass of both digests over the data.
Result<void> FetchItem(const DownloadData& item, const LocalTarget& local,
                       const std::string& prefix, const DownloadFlags& flags, bool verify,
                       std::vector<utils::DependenciesBuildInfo>& deps) {
  const std::string repoPath = item.Dependency.GetFullUrl();
  KORVEL_TRY_ASSIGN(url, utils::BuildStavoraUrl(flags.SvaDetails.Url, repoPath, {}));
  // The path comes from the server: every line shows it made safe.
  const std::string shown = cliutils::ServerText(repoPath);
  logger::Logger().Info(prefix + "Downloading " + shown);
  if (flags.DryRun) return Ok();
  KORVEL_TRY(service::CheckServerItem(shown, item.Dependency.Path, item.Dependency.Name));
  if (auto inside = CheckFilledTarget(shown, item.Target, local.filled); !inside)
    return inside.error();
  auto same = service::HoldsRemoteFile(
      shown, local.path,
      {item.Dependency.Size, item.Dependency.Actual_Sha1, item.Dependency.Actual_Md5});
  if (!same) return same.error();
  if (*same) {
    cliutils::AddBytesDone(item.Dependency.Size);
    deps.push_back({item.Dependency.Name, utils::BuildInfoCommon{item.Dependency.Actual_Sha1,
                                                                 item.Dependency.Actual_Md5}});
    logger::Logger().Info(prefix + "File already exists locally.");
    return Ok();
  }
  service::FetchRequest request;
  request.File = {.Url = *url,
                  .LocalDir = local.dir,
                  .FileName = local.file,
                  .Size = item.Dependency.Size,
                  .SplitCount = flags.SplitCount,
                  .Digests = flags.BuildName.empty() || flags.BuildNumber.empty()
                                 ? digest::WrittenDigests::kSkip
                                 : digest::WrittenDigests::kCompute,
                  .Sha1 = item.Dependency.Actual_Sha1};
  if (verify)
    request.File.Expected = service::ExpectedDigestOf(prefix, shown, item.Dependency.Actual_Sha1,
                                                      item.Dependency.Actual_Md5);
  request.MinSplitSize = flags.MinSplitSize;
  request.Prefix = prefix;
  KORVEL_TRY_ASSIGN(written, utils::StavoraClient(flags.SvaDetails).Fetch(request));
  // The record names the bytes on disk, not what the server claimed.
  deps.push_back({item.Dependency.Name, utils::BuildInfoCommon{written->Sha1, written->Md5}});
  return Ok();
}

// One download item with where it lands.
struct PlannedItem {
  const DownloadData* item;
  LocalTarget local;
};

// The items that go ahead, each with its local target, and the failure of
// any item refused for landing where an earlier one does (reported here,
// before anything is transferred).
struct DownloadPlan {
  std::vector<PlannedItem> items;
  std::optional<Error> refused;
};

Result<DownloadPlan> PlanDownloads(const std::vector<DownloadData>& items) {
  DownloadPlan plan;
  service::TargetClaims claims(service::Claimed::kDownloads);
  for (const DownloadData& item : items) {
    KORVEL_TRY_ASSIGN(local, PlanLocalTarget(item));
    if (Result<void> claimed = claims.Claim(local->path, item.Dependency.GetFullUrl()); !claimed) {
      if (!plan.refused) plan.refused = claimed.error();
      continue;
    }
    plan.items.push_back({&item, std::move(*local)});
  }
  return plan;
}

// The bytes the server announced for items.
int64_t TotalSize(const std::vector<PlannedItem>& items) {
  int64_t total = 0;
  for (const PlannedItem& planned : items)
    total += std::max<int64_t>(planned.item->Dependency.Size, 0);
  return total;
}

// The file's name when there is one item, for the status line.
std::string OnlyName(const std::vector<PlannedItem>& items) {
  return items.size() == 1 ? items.front().local.file : std::string();
}

// Runs the workers; gives the dependencies in thread order and the first failure.
std::pair<std::vector<utils::DependenciesBuildInfo>, std::optional<Error>> downloadUqlResult(
    const std::vector<PlannedItem>& items, const DownloadFlags& flags, bool verify) {
  const int threads = workers::WorkerCount(flags.Threads, items.size());
  workers::FailureSlot slot;
  std::vector<std::vector<utils::DependenciesBuildInfo>> perThread(static_cast<size_t>(threads));
  std::optional<cliutils::ProgressJob> progress;
  if (!flags.DryRun && !items.empty())
    progress.emplace(items.size(), TotalSize(items), OnlyName(items));
  workers::RunWorkers(
      threads, items.size(), slot,
      [&](int k, size_t i) {
        return FetchItem(*items[i].item, items[i].local, cliutils::GetLogMsgPrefix(k, flags.DryRun),
                         flags, verify, perThread[static_cast<size_t>(k)]);
      },
      workers::StopPolicy::kFirstFailure);
  progress.reset();
  // Concatenated in thread order (stripThreadIdFromBuildInfoDependencies).
  std::vector<utils::DependenciesBuildInfo> all;
  for (auto& list : perThread) {
    all.insert(all.end(), std::make_move_iterator(list.begin()),
               std::make_move_iterator(list.end()));
  }
  logger::Logger().Info("Downloaded " + std::to_string(all.size()) + " artifacts from Stavora.");
  return {std::move(all), slot.Get()};
}

Result<void> AddItems(const std::vector<utils::UqlSearchResultItem>& results,
                      const utils::Files& entry, std::vector<DownloadData>& items) {
  for (const auto& result : results) {
    KORVEL_TRY_ASSIGN(flat, cliutils::StringToBool(entry.Flat, false));
    items.push_back({result, entry.Pattern, entry.Target, *flat});
  }
  return Ok();
}

}  // namespace

std::string JoinPath(const std::vector<std::string>& pieces) {
  std::string joined;
  for (const auto& p : pieces) {
    if (p.empty()) continue;
    if (!joined.empty()) joined += "/";
    joined += p;
  }
  if (joined.empty()) return "";
  return ioutils::CleanPath(joined);
}

std::pair<std::string, std::string> getLocalPathAndFile(const std::string& name,
                                                        const std::string& folderPath,
                                                        const std::string& target, bool flat) {
  const auto [fileName, dir] = ioutils::GetFileAndDirFromPath(target);
  std::string localPath = flat ? dir : JoinPath({dir, folderPath});
  return {localPath, fileName.empty() ? name : fileName};
}

Result<void> Download(const utils::SpecFiles& spec, DownloadFlags flags) {
  KORVEL_TRY_ASSIGN(verify, service::VerifyDownloadsRequested());
  const bool collect = !flags.BuildName.empty() && !flags.BuildNumber.empty();
  ioutils::TempDirGuard guard;
  auto prepare = [&]() -> Result<void> {
    if (collect && !flags.DryRun)
      KORVEL_TRY(utils::SaveBuildGeneralDetails(flags.BuildName, flags.BuildNumber));
    if (!flags.DryRun) {
      KORVEL_TRY(ioutils::CreateTempDirPath());
      guard.active = true;
    }
    return Ok();
  };
  std::vector<DownloadData> items;
  auto query = [&]() -> Result<void> {
    items.clear();
    for (const utils::Files& entry : spec.Files) {
      // Entries of the empty type select nothing and send no query.
      KORVEL_TRY_ASSIGN(results, utils::SearchSpecEntry(entry, flags.SvaDetails));
      KORVEL_TRY(AddItems(*results, entry, items));
    }
    return Ok();
  };
  KORVEL_TRY(utils::PreCommandSetupThen(flags.SvaDetails, flags.DryRun, prepare, query));
  KORVEL_TRY_ASSIGN(plan, PlanDownloads(items));
  auto outcome = downloadUqlResult(plan->items, flags, *verify);
  if (outcome.second) return *outcome.second;
  // What went ahead is recorded even when a clash refused some items.
  if (collect && !flags.DryRun) {
    auto saved = utils::PrepareBuildInfoForSave(flags.BuildName, flags.BuildNumber,
                                                [&](utils::ArtifactBuildInfoWrapper& partial) {
                                                  partial.Dependencies = std::move(outcome.first);
                                                });
    if (!saved) return saved;
  }
  if (plan->refused) return *plan->refused;
  return Ok();
}

}  // namespace korvel::stavora::commands
