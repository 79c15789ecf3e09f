#include "ovento/commands/download.hpp"

#include <sys/stat.h>

#include <map>
#include <optional>
#include <vector>

#include "ovento/commands/answers.hpp"
#include "ovento/utils/checks.hpp"
#include "service/fetch.hpp"
#include "utils/cliutils/errors.hpp"
#include "utils/cliutils/json.hpp"
#include "utils/cliutils/progress.hpp"
#include "utils/ioutils/fileutils.hpp"
#include "utils/strings/strings.hpp"
#include "utils/workers/workers.hpp"

namespace korvel::ovento::commands {

namespace {

using cliutils::CheckError;

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes the run's temporary directory, removed when the guard goes.
void StartTempDir(ioutils::TempDirGuard& guard) {
  guard.active = static_cast<bool>(ioutils::CreateTempDirPath());
}

// The paths of the version's file list.
Result<std::vector<std::string>> ParseFileList(const std::string& body) {
  const cliutils::Json list = cliutils::Json::parse(body, nullptr, false);
  auto malformed = [] {
    return CheckError(Error("The version's file list is not a JSON array of files"));
  };
  if (!list.is_array()) return malformed();
  std::vector<std::string> paths;
  for (const cliutils::Json& entry : list) {
    const cliutils::Json* path = cliutils::FindMember(entry, "path");
    if (path == nullptr || !path->is_string()) return malformed();
    paths.push_back(path->get<std::string>());
  }
  return paths;
}

Result<std::vector<std::string>> listVersionFiles(const utils::VersionDetails& details,
                                                  const service::Client& client) {
  Result<std::string> version = utils::VersionPath(details);
  if (!version) return version.error();
  const transport::HttpReply reply = client.Get(*version + "/files");
  KORVEL_TRY(WholeAnswer(reply));
  if (reply.response->StatusCode != 200) return RefusedWithMessage(reply);
  return ParseFileList(reply.body);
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
  std::map<std::string, std::string> taken;
  auto refuse = [&](const Error& err) {
    if (!firstRefusal) firstRefusal = err;
  };
  for (const std::string& path : paths) {
    const utils::LocalFile local = utils::DefaultLocalFile(path, flat);
    const auto [name, dir] = ioutils::GetFileAndDirFromPath(path);
    if (Result<void> inside = service::CheckServerItem(path, dir, name); !inside) {
      refuse(inside.error());
      continue;
    }
    const std::string localPath = local.Dir.empty() ? local.Name : local.Dir + "/" + local.Name;
    auto [owner, fresh] = taken.emplace(localPath, path);
    if (!fresh) {
      refuse(CheckError(Error("Not downloading " + path + " to " + localPath + ": " +
                              owner->second + " goes to the same path")));
      continue;
    }
    planned.push_back({path, local});
  }
  return planned;
}

}  // namespace

Result<utils::VersionDetails> CreateVersionDetailsForDownloadVersion(std::string_view argument) {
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
  if (path.back() == '/') return {path.substr(0, path.size() - 1), name};
  if (IsFolder(path)) return {path, name};
  const auto [file, dir] = ioutils::GetFileAndDirFromPath(path);
  return {dir, file};
}

Result<void> DownloadFile(const utils::PathDetails& details, const std::string& path,
                          const utils::DownloadFlags& flags) {
  ioutils::TempDirGuard guard;
  StartTempDir(guard);
  UseSubjectAsUser(*flags.OventoDetails, details.Subject);
  const utils::LocalFile local = LocalFileForDownload(details.Path, path, flags.Flat);
  cliutils::ProgressJob progress(1, -1, local.Name);
  return utils::DownloadOventoFile(*flags.OventoDetails, details, flags, "", local);
}

Result<void> DownloadVersion(const utils::VersionDetails& details,
                             const utils::DownloadFlags& flags) {
  ioutils::TempDirGuard guard;
  StartTempDir(guard);
  config::OventoDetails& account = *flags.OventoDetails;
  UseSubjectAsUser(account, details.Subject);
  Result<std::vector<std::string>> paths = listVersionFiles(details, utils::OventoClient(account));
  if (!paths) return paths.error();
  std::optional<Error> refusal;
  const std::vector<PlannedFile> files = PlanFiles(*paths, flags.Flat, refusal);
  workers::FailureSlot slot;
  std::optional<cliutils::ProgressJob> progress;
  if (!files.empty()) progress.emplace(files.size(), -1, "");
  workers::RunWorkers(
      workers::WorkerCount(flags.Threads, files.size()), files.size(), slot,
      [&](int k, size_t i) {
        const utils::PathDetails file{details.Subject, details.Repo, files[i].path};
        return utils::DownloadOventoFile(account, file, flags, cliutils::GetLogMsgPrefix(k, false),
                                         files[i].local);
      },
      workers::StopPolicy::kKeepGoing);
  progress.reset();
  if (refusal) return *refusal;
  if (std::optional<Error> failed = slot.Get()) return *failed;
  return Ok();
}

}  // namespace korvel::ovento::commands
