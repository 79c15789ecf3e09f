#include "stavora/commands/download.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "platform/digest/digest.hpp"
#include "platform/fileio/fileio.hpp"
#include "stavora/utils/serveraccess.hpp"
#include "utils/cliutils/errors.hpp"
#include "utils/cliutils/logger/logger.hpp"
#include "utils/cliutils/pathpatterns.hpp"
#include "utils/cliutils/progress.hpp"
#include "utils/cliutils/text.hpp"
#include "utils/ioutils/fileutils.hpp"
#include "utils/ioutils/transfers.hpp"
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

// Removes the temporary directory on every way out of Download.
struct TempDirGuard {
  bool active = false;
  ~TempDirGuard() {
    if (active) (void)ioutils::RemoveTempDir();
  }
};

// A whole-file download leaves a failure that names the server's answer to
// its caller, to be worded and reported here; other failures were reported
// where they arose.
Error WordTransferFailure(Error err) {
  if (err.kind != ErrorKind::kHttpStatus) return err;
  err.message = "Stavora " + err.message;
  return CheckError(std::move(err));
}

// Fetches one file whole or in ranges; gives the MD5 and SHA-1 of what was
// written when a build record is collected (empty otherwise: they cost a
// pass of both digests over the data). The size checked is the search answer's; a download in
// ranges takes the HEAD answer's where the two differ, since ranges cut to a smaller size would
// make a truncated file.
Result<digest::Digests> downloadFile(const DownloadFileDetails& file, const std::string& prefix,
                                     const DownloadFlags& flags) {
  const ioutils::HttpClientDetails client =
      utils::CreateHttpClientDetails(flags.GetStavoraDetails());
  const ioutils::WrittenDigests digests = flags.BuildName.empty() || flags.BuildNumber.empty()
                                              ? ioutils::WrittenDigests::kSkip
                                              : ioutils::WrittenDigests::kCompute;
  int64_t size = file.Size;
  bool split = IsSplitCandidate(file.Size, flags);
  if (split) {
    std::optional<cliutils::BoolEnum> accept = file.AcceptRanges;
    std::optional<int64_t> announced;
    if (!accept) {
      auto remote = ioutils::GetRemoteFileDetails(file.DownloadPath, client);
      if (!remote) return CheckError(Error("Stavora " + remote.error().message));
      accept = remote->AcceptRanges;
      announced = remote->Size;
    }
    split = accept && accept->GetValue();
    if (split && announced && *announced != size) {
      logger::Logger().Info(prefix + "The server announces " + std::to_string(*announced) +
                            " bytes, the search answer " + std::to_string(size) + "; downloading " +
                            std::to_string(*announced) + " bytes.");
      size = *announced;
    }
  }
  if (!split) {
    ioutils::DownloadReply reply = ioutils::DownloadFile(
        file.DownloadPath, file.LocalPath, file.LocalFileName, client,
        size >= 0 ? std::optional<int64_t>(size) : std::nullopt, digests, file.Expected);
    if (!reply.ok()) return WordTransferFailure(*reply.error);
    logger::Logger().Info(prefix + "Stavora response:",
                          reply.response ? reply.response->Status : std::string());
    return reply.written;
  }
  ioutils::ConcurrentDownloadFlags ranges;
  ranges.DownloadPath = file.DownloadPath;
  ranges.FileName = file.LocalFileName;
  ranges.LocalPath = file.LocalPath;
  ranges.FileSize = size;
  ranges.SplitCount = static_cast<int>(flags.SplitCount);
  ranges.Flat = false;
  // Every failure of a download in ranges has been reported and worded already.
  return ioutils::DownloadFileConcurrently(ranges, prefix, client, digests, file.Expected);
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

// The size of the regular file at path, or none when nothing is there. A
// folder, pipe or device where the file must go is refused: reading a pipe
// for its checksums would wait forever, and a folder cannot be replaced.
Result<std::optional<int64_t>> ExistingFileSize(const std::string& path,
                                                const std::string& repoPath) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<int64_t>();
    return CheckError(Error(fileio::SystemFailure("stat", path, errno)));
  }
  if (S_ISDIR(st.st_mode)) {
    return CheckError(Error("Refusing to download " + repoPath + ": " + path + " is a folder"));
  }
  if (!S_ISREG(st.st_mode)) {
    return CheckError(
        Error("Refusing to download " + repoPath + ": " + path + " is not a regular file"));
  }
  return std::optional<int64_t>(st.st_size);
}

// Whether the local file of the given size holds the item: a size that
// differs needs no digest; then the SHA-1 when the server gave one, else its MD5.
Result<bool> IsSameFile(const std::string& path, int64_t size,
                        const utils::UqlSearchResultItem& item) {
  if (size != item.Size) return false;
  const bool bySha1 = !item.Actual_Sha1.empty();
  if (!bySha1 && item.Actual_Md5.empty()) return false;
  auto local =
      ioutils::GetFileDetails(path, bySha1 ? digest::Algorithms::kSha1 : digest::Algorithms::kMd5);
  if (!local) return local.error();
  return bySha1 ? local->Sha1 == item.Actual_Sha1 : local->Md5 == item.Actual_Md5;
}

// Downloads one item to its planned target unless an equal local file is
// there; its dependency entry joins deps either way. With verify, the bytes
// written must have the server's digest.
Result<void> DownloadItem(const DownloadData& item, const LocalTarget& local,
                          const std::string& prefix, const DownloadFlags& flags, bool verify,
                          std::vector<utils::DependenciesBuildInfo>& deps) {
  const std::string repoPath = item.Dependency.GetFullUrl();
  auto url = utils::BuildStavoraUrl(flags.GetStavoraDetails().Url, repoPath, {});
  if (!url) return url.error();
  logger::Logger().Info(prefix + "Downloading " + repoPath);
  if (flags.DryRun) return Ok();
  KORVEL_TRY(CheckServerItem(item.Dependency));
  if (auto inside = CheckFilledTarget(repoPath, item.Target, local.filled); !inside)
    return inside.error();
  auto size = ExistingFileSize(local.path, repoPath);
  if (!size) return size.error();
  bool skip = false;
  if (*size) {
    auto same = IsSameFile(local.path, **size, item.Dependency);
    if (!same) return same.error();
    skip = *same;
  }
  if (skip) {
    cliutils::AddBytesDone(**size);
    deps.push_back({item.Dependency.Name, utils::BuildInfoCommon{item.Dependency.Actual_Sha1,
                                                                 item.Dependency.Actual_Md5}});
    logger::Logger().Info(prefix + "File already exists locally.");
    return Ok();
  }
  DownloadFileDetails file{*url, local.dir, local.file, std::nullopt, item.Dependency.Size, {}};
  if (verify) {
    file.Expected =
        ioutils::ExpectedDigest(item.Dependency.Actual_Sha1, item.Dependency.Actual_Md5);
    if (file.Expected.Sha1.empty() && file.Expected.Md5.empty())
      logger::Logger().Info(prefix + "The server gives no checksum of " + repoPath +
                            ": it is downloaded without verification.");
  }
  auto written = downloadFile(file, prefix, flags);
  if (!written) return written.error();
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
  std::map<std::string, const DownloadData*> first;
  for (const DownloadData& item : items) {
    auto local = PlanLocalTarget(item);
    if (!local) return local.error();
    auto [taken, fresh] = first.emplace(local->path, &item);
    if (!fresh) {
      Error clash = CheckError(Error("Not downloading " + item.Dependency.GetFullUrl() + " to " +
                                     local->path + ": " + taken->second->Dependency.GetFullUrl() +
                                     " goes to the same path"));
      if (!plan.refused) plan.refused = std::move(clash);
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
  workers::RunWorkers(threads, items.size(), slot, [&](int k, size_t i) {
    return DownloadItem(*items[i].item, items[i].local, cliutils::GetLogMsgPrefix(k, flags.DryRun),
                        flags, verify, perThread[static_cast<size_t>(k)]);
  });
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
    auto flat = cliutils::StringToBool(entry.Flat, false);
    if (!flat) return flat.error();
    items.push_back({result, entry.Pattern, entry.Target, *flat});
  }
  return Ok();
}

}  // namespace

bool IsSplitCandidate(int64_t size, const DownloadFlags& flags) {
  if (flags.SplitCount <= 0 || flags.MinSplitSize < 0) return false;
  // A file of exactly MinSplitSize * 1000 bytes is a candidate.
  if (flags.MinSplitSize > INT64_MAX / 1000) return false;
  return flags.MinSplitSize * 1000 <= size;
}

std::string JoinPath(const std::vector<std::string>& pieces) {
  std::string joined;
  for (const auto& p : pieces) {
    if (p.empty()) continue;
    if (!joined.empty()) joined += "/";
    joined += p;
  }
  if (joined.empty()) return "";
  const bool rooted = joined.front() == '/';
  std::vector<std::string> out;
  for (const std::string& element : strings::Split(joined, '/')) {
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      if (!out.empty() && out.back() != "..") {
        out.pop_back();
      } else if (!rooted) {
        out.push_back("..");
      }
      continue;
    }
    out.push_back(element);
  }
  std::string cleaned = rooted ? "/" : "";
  for (size_t i = 0; i < out.size(); ++i) cleaned += (i ? "/" : "") + out[i];
  if (cleaned.empty()) cleaned = ".";
  return cleaned;
}

std::pair<std::string, std::string> getLocalPathAndFile(const std::string& name,
                                                        const std::string& folderPath,
                                                        const std::string& target, bool flat) {
  const auto [fileName, dir] = ioutils::GetFileAndDirFromPath(target);
  std::string localPath = flat ? dir : JoinPath({dir, folderPath});
  return {localPath, fileName.empty() ? name : fileName};
}

Result<void> CheckServerItem(const utils::UqlSearchResultItem& item) {
  auto refuse = [&](const std::string& why) {
    return CheckError(
        Error("Refusing to download " + item.GetFullUrl() + ": the server gave a " + why));
  };
  if (item.Path.find('\0') != std::string::npos || item.Name.find('\0') != std::string::npos)
    return refuse("path or name holding a NUL character");
  if (!item.Path.empty() && item.Path.front() == '/') return refuse("path starting with \"/\"");
  for (const auto& element : strings::Split(item.Path, '/')) {
    if (element == "..") return refuse("path with a \"..\" element");
  }
  if (item.Name.find('/') != std::string::npos) return refuse("name holding \"/\"");
  if (item.Name == ".." || item.Name == "." || item.Name.empty())
    return refuse("name that is not a file name");
  return Ok();
}

Result<void> Download(const utils::SpecFiles& spec, const DownloadFlags& flags) {
  Result<bool> verify = ioutils::VerifyDownloadsRequested();
  if (!verify) return verify.error();
  KORVEL_TRY(utils::PreCommandSetup(flags));
  const bool collect = !flags.BuildName.empty() && !flags.BuildNumber.empty();
  if (collect && !flags.DryRun) {
    if (auto saved = utils::SaveBuildGeneralDetails(flags.BuildName, flags.BuildNumber); !saved)
      return saved.error();
  }
  TempDirGuard guard;
  if (!flags.DryRun) {
    KORVEL_TRY(ioutils::CreateTempDirPath());
    guard.active = true;
  }
  std::vector<DownloadData> items;
  for (const utils::Files& entry : spec.Files) {
    // Entries of the empty type select nothing and send no query.
    auto results = utils::SearchSpecEntry(entry, flags);
    if (!results) return results.error();
    KORVEL_TRY(AddItems(*results, entry, items));
  }
  auto plan = PlanDownloads(items);
  if (!plan) return plan.error();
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
