#include "stavora/commands/upload.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>

#include "platform/fileio/fileio.hpp"
#include "platform/http/request.hpp"
#include "service/collect.hpp"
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

// What one worker did.
struct WorkerResult {
  int64_t uploaded = 0;
  std::vector<utils::ArtifactBuildInfo> artifacts;
};

// The checksum-only offer of a file: gives the response (none on a dry run)
// and the checksums it computed.
Result<std::pair<std::optional<http::Reply>, ioutils::FileDetails>> tryChecksumDeploy(
    const std::string& localPath, const std::string& targetUrl, const UploadFlags& flags,
    const service::Client& client) {
  KORVEL_TRY_ASSIGN(file, ioutils::GetFileDetails(localPath));
  if (flags.DryRun) return std::make_pair(std::optional<http::Reply>(), *file);
  Result<http::Reply> reply = client.PutArtifact(targetUrl, std::string(),
                                                 {{"X-Checksum-Deploy", "true"},
                                                  {"X-Checksum-Sha1", file->Sha1},
                                                  {"X-Checksum-Md5", file->Md5}});
  if (!reply) return reply.error();
  return std::make_pair(std::optional<http::Reply>(std::move(*reply)), *file);
}

// Uploads one file. Gives whether it counts as uploaded, with its build entry.
Result<std::optional<utils::ArtifactBuildInfo>> uploadFile(
    const std::string& localPath, std::string targetUrl, const std::string& props,
    const UploadFlags& flags, int64_t threshold, const std::string& prefix) {
  if (!props.empty()) {
    KORVEL_TRY_ASSIGN(encoded, utils::EncodeParams(props));
    targetUrl += ";" + *encoded;
  }
  if (!flags.Deb.empty()) targetUrl += getDebianMatrixParams(flags.Deb);
  // A "user:password@" part of the server address stays out of the log.
  logger::Logger().Info(prefix + "Uploading artifact: " + http::WithoutUserInfo(targetUrl));

  // A local file that cannot be opened as a regular file (gone, a link loop,
  // a pipe put in its place since the listing) fails this item only: its
  // "[Error:] " line names it, nothing is sent, and the others go on.
  auto file = fileio::OpenRegularForReading(localPath);
  struct stat st {};
  if (file && ::fstat(file->get(), &st) != 0) {
    file = Error(fileio::SystemFailure("stat", localPath, errno));
  }
  if (!file) {
    (void)CheckError(file.error());
    return std::optional<utils::ArtifactBuildInfo>();
  }
  const int64_t size = st.st_size;

  const config::StavoraDetails& sv = flags.SvaDetails;
  const service::Client client = utils::StavoraClient(sv);
  std::optional<ioutils::FileDetails> checksums;
  std::optional<http::Reply> response;
  bool deployed = false;
  if (size >= threshold) {
    KORVEL_TRY_ASSIGN(offer, tryChecksumDeploy(localPath, targetUrl, flags, client));
    checksums = offer->second;
    response = offer->first;
    deployed =
        !flags.DryRun && response && (response->StatusCode == 200 || response->StatusCode == 201);
    if (deployed) cliutils::AddBytesDone(size);
  } else {
    // Read the small file once: the same checksums serve the upload headers
    // and the build record.
    KORVEL_TRY_ASSIGN(file, ioutils::GetFileDetails(localPath));
    checksums = *file;
  }
  if (!flags.DryRun && !deployed) {
    KORVEL_TRY_ASSIGN(sent, utils::UploadFile(localPath, targetUrl, client, checksums));
    response = *sent;
  }
  if (!flags.DryRun && response) {
    logger::Logger().Info(prefix + client.ResponseText(*response) +
                          (deployed ? " (Checksum deploy)" : ""));
  }
  const bool uploaded = flags.DryRun || deployed ||
                        (response && (response->StatusCode == 200 || response->StatusCode == 201));
  if (!uploaded) return std::optional<utils::ArtifactBuildInfo>();
  return std::optional<utils::ArtifactBuildInfo>(createBuildArtifactItem(targetUrl, *checksums));
}

}  // namespace

std::string getDebianMatrixParams(const std::string& deb) {
  std::vector<std::string> parts = strings::Split(deb, '/');
  parts.resize(3);
  return ";deb.distribution=" + parts[0] + ";deb.component=" + parts[1] +
         ";deb.architecture=" + parts[2];
}

utils::ArtifactBuildInfo createBuildArtifactItem(const std::string& targetUrl,
                                                 const ioutils::FileDetails& file) {
  std::string name = ioutils::GetFileAndDirFromPath(targetUrl).first;
  if (const size_t semi = name.find(';'); semi != std::string::npos) name.resize(semi);
  return utils::ArtifactBuildInfo{name, utils::BuildInfoCommon{file.Sha1, file.Md5}};
}

Result<int64_t> getMinChecksumDeploySize() {
  const char* env = std::getenv("KORVEL_CLI_MIN_CHECKSUM_DEPLOY_SIZE_KB");
  if (env == nullptr || *env == '\0') return int64_t{10240};
  const std::optional<int64_t> kb = strings::ParseInteger(env);
  if (!kb || *kb > INT64_MAX / 1000 || *kb < INT64_MIN / 1000) {
    return CheckError(Error(
        "KORVEL_CLI_MIN_CHECKSUM_DEPLOY_SIZE_KB should hold a whole number of kilobytes, not: " +
        std::string(env)));
  }
  return *kb * 1000;
}

std::string addBuildProps(const std::string& props, const UploadFlags& flags) {
  if (flags.BuildName.empty() || flags.BuildNumber.empty()) return props;
  std::string out = props;
  if (!out.empty()) out += ";";
  out += "build.name=" + flags.BuildName + ";build.number=" + flags.BuildNumber;
  auto details = utils::ReadBuildInfoGeneralDetails(flags.BuildName, flags.BuildNumber);
  // Without the build's start (a dry run writes none) the entry keeps its own properties.
  if (!details) return props;
  return out + ";build.timestamp=" + std::to_string(details->Timestamp.UnixMillis());
}

Result<std::vector<cliutils::Artifact>> getFilesToUpload(const utils::Files& entry) {
  service::CollectRule rule;
  rule.Pattern = entry.Pattern;
  // A target without "/" names a repository: the files go to its root.
  rule.Target = entry.Target.find('/') == std::string::npos ? entry.Target + "/" : entry.Target;
  KORVEL_TRY_ASSIGN(isRegexp, cliutils::StringToBool(entry.Regexp, false));
  rule.Regexp = *isRegexp;
  KORVEL_TRY_ASSIGN(root, service::FindCollectRoot(rule.Pattern, rule.Regexp));
  KORVEL_TRY_ASSIGN(flat, cliutils::StringToBool(entry.Flat, true));
  rule.Flat = *flat;
  // Only a folder is listed, so only then is the entry's "recursive" read.
  if (root->IsFolder) {
    KORVEL_TRY_ASSIGN(recursive, cliutils::StringToBool(entry.Recursive, true));
    rule.Recursive = *recursive;
  }
  return service::CollectFiles(*root, rule);
}

Result<std::vector<UploadData>> buildUploadData(const utils::SpecFiles& spec,
                                                const UploadFlags& flags) {
  std::vector<UploadData> items;
  for (const utils::Files& entry : spec.Files) {
    KORVEL_TRY_ASSIGN(artifacts, getFilesToUpload(entry));
    const std::string props = addBuildProps(entry.Props, flags);
    for (auto& a : *artifacts) items.push_back({std::move(a), props});
  }
  return items;
}

namespace {

// Keeps the first item for each target and refuses every later one. Gives
// how many were refused.
int64_t RefuseClashes(std::vector<UploadData>& items) {
  service::TargetClaims claims;
  return static_cast<int64_t>(
      std::erase_if(items, [&](const UploadData& item) { return !claims.Claim(item.Artifact); }));
}

// The local files of items.
std::vector<std::string> LocalPaths(const std::vector<UploadData>& items) {
  std::vector<std::string> paths;
  paths.reserve(items.size());
  for (const UploadData& item : items) paths.push_back(item.Artifact.LocalPath);
  return paths;
}

// Runs the workers over the items; gives the artifact entries and counts,
// with refused items already counted as failed.
Result<std::pair<std::vector<utils::ArtifactBuildInfo>, UploadCounts>> uploadWildcard(
    const std::vector<UploadData>& items, int64_t refused, const UploadFlags& flags) {
  KORVEL_TRY_ASSIGN(threshold, getMinChecksumDeploySize());
  const int threads = workers::WorkerCount(flags.Threads, items.size());
  workers::FailureSlot slot;
  std::vector<WorkerResult> results(static_cast<size_t>(threads));
  std::optional<cliutils::ProgressJob> progress;
  if (!flags.DryRun) service::StartUploadJob(progress, LocalPaths(items));
  workers::RunWorkers(
      threads, items.size(), slot,
      [&](int k, size_t i) -> Result<void> {
        const UploadData& item = items[i];
        // An address that cannot be built fails this item only (it was reported).
        auto url = utils::BuildStavoraUrl(flags.SvaDetails.Url, item.Artifact.TargetPath, {});
        if (!url) return Ok();
        const std::string prefix = cliutils::GetLogMsgPrefix(k, flags.DryRun);
        auto done =
            uploadFile(item.Artifact.LocalPath, *url, item.Props, flags, *threshold, prefix);
        if (!done) return done.error();
        if (*done) {
          WorkerResult& mine = results[static_cast<size_t>(k)];
          ++mine.uploaded;
          mine.artifacts.push_back(std::move(**done));
        }
        return Ok();
      },
      workers::StopPolicy::kFirstFailure);
  progress.reset();
  if (auto err = slot.Get()) return *err;
  std::pair<std::vector<utils::ArtifactBuildInfo>, UploadCounts> out;
  for (auto& r : results) {
    out.second.Uploaded += r.uploaded;
    out.first.insert(out.first.end(), std::make_move_iterator(r.artifacts.begin()),
                     std::make_move_iterator(r.artifacts.end()));
  }
  out.second.Failed = static_cast<int64_t>(items.size()) + refused - out.second.Uploaded;
  logger::Logger().Info("Uploaded " + std::to_string(out.second.Uploaded) +
                        " artifacts to Stavora.");
  if (out.second.Failed > 0) {
    logger::Logger().Info("Failed uploading " + std::to_string(out.second.Failed) +
                          " artifacts to Stavora.");
  }
  return out;
}

}  // namespace

Result<UploadCounts> Upload(const utils::SpecFiles& spec, UploadFlags flags) {
  KORVEL_TRY(utils::PreCommandSetup(flags.SvaDetails, flags.DryRun));
  const bool collect = !flags.BuildName.empty() && !flags.BuildNumber.empty();
  if (collect && !flags.DryRun) {
    if (auto saved = utils::SaveBuildGeneralDetails(flags.BuildName, flags.BuildNumber); !saved) {
      return saved.error();
    }
  }
  KORVEL_TRY_ASSIGN(items, buildUploadData(spec, flags));
  const int64_t refused = RefuseClashes(*items);
  KORVEL_TRY_ASSIGN(done, uploadWildcard(*items, refused, flags));
  if (collect && !flags.DryRun) {
    auto& artifacts = done->first;
    auto saved = utils::PrepareBuildInfoForSave(flags.BuildName, flags.BuildNumber,
                                                [&](utils::ArtifactBuildInfoWrapper& partial) {
                                                  partial.Artifacts = std::move(artifacts);
                                                });
    if (!saved) return saved.error();
  }
  return done->second;
}

}  // namespace korvel::stavora::commands
