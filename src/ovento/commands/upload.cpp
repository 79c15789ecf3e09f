/*
 * Uploads the local files that match a pattern into a package version. Upload first collects the
 * files and settles their targets, then checks that repository and package exist and creates the
 * version if it is missing, and only then starts the workers. A dry run skips these checks and
 * prints the addresses instead of sending files. Refused, failed and untried files are all told by
 * the returned counts, while a failure in the preparation is returned as an error.
 */
#include "ovento/commands/upload.hpp"

#include <optional>
#include <vector>

#include "ovento/commands/answers.hpp"
#include "ovento/commands/versions.hpp"
#include "ovento/utils/checks.hpp"
#include "platform/http/request.hpp"
#include "service/collect.hpp"
#include "utils/cliutils/errors.hpp"
#include "utils/cliutils/logger/logger.hpp"
#include "utils/cliutils/progress.hpp"
#include "utils/cliutils/text.hpp"
#include "utils/config/config.hpp"
#include "utils/strings/strings.hpp"
#include "utils/workers/workers.hpp"

namespace korvel::ovento::commands {

namespace {

using cliutils::CheckError;
using utils::VersionDetails;

// Shown after " --vcs-url=" in the hint that creates a missing package.
constexpr const char* kExampleVcsUrl = "https://github.com/example/example.git";

Result<void> verifyRepoExists(const VersionDetails& details, const service::Client& client) {
  logger::Logger().Info("Verifying repository " + details.Repo + " exists...");
  // A lookup that fails returns its own error here; the message below is for a clear "no" from the
  // server.
  KORVEL_TRY_ASSIGN(exists, utils::IsRepoExist(details, client));
  if (*exists) return Ok();
  return CheckError(Error("It looks like repository '" + details.Repo + "' does not exist.\n"));
}

// The failure for a missing package, with the command that creates it; its
// example names licenses unless default ones are stored.
Result<void> promptPackageNotExist(const VersionDetails& details) {
  // The stored section decides the example, not the account of this run. If it cannot be read,
  // that error is returned in place of the hint.
  KORVEL_TRY_ASSIGN(stored, config::ReadOventoConf());
  std::string message =
      "It looks like package '" + details.Package + "' does not exist in the '" + details.Repo +
      "' repository.\nYou can create the package by running the package-create "
      "command. For example:\nkorvel ov pc " +
      details.Subject + "/" + details.Repo + "/" + details.Package + " --vcs-url=" + kExampleVcsUrl;
  if (stored->DefPackageLicenses.empty()) message += " --licenses=Apache-2.0-example";
  return CheckError(Error(message));
}

Result<void> verifyPackageExists(const VersionDetails& details, const service::Client& client) {
  logger::Logger().Info("Verifying package " + details.Package + " exists...");
  KORVEL_TRY_ASSIGN(exists, utils::IsPackageExist(details, client));
  if (*exists) return Ok();
  return promptPackageNotExist(details);
}

Result<void> createVersionIfNeeded(const VersionDetails& details, const service::Client& client,
                                   const config::OventoDetails& account) {
  logger::Logger().Info("Checking if version " + details.Version + " exists...");
  KORVEL_TRY_ASSIGN(exists, utils::IsVersionExist(details, client));
  if (*exists) return Ok();
  logger::Logger().Info("Creating version " + details.Version + "...");
  Result<http::Reply> reply = DoCreateVersion(details, account);
  // Nothing may read reply before this line has made sure that an answer came.
  KORVEL_TRY(WholeAnswer(client, reply));
  client.LogResponse(*reply);
  // Any other status fails, with the server's body as the error text.
  if (reply->StatusCode == 201) return Ok();
  return CheckError(
      Error(cliutils::ServerText(cliutils::IndentJson(reply->Body), cliutils::LineBreaks::kKept)));
}

// After the refusals of a flat upload, the way to keep the files apart.
void HintFlatCollisions(int64_t collisions, const std::string& uploadPath,
                        const utils::UploadFlags& flags) {
  // The hint is given only where keeping folders would help. With an upload path such as "a/b.txt"
  // every file has that one target, whatever its folder.
  const bool namesFolder = uploadPath.empty() || uploadPath.back() == '/';
  if (collisions == 0 || !flags.Flat || !namesFolder) return;
  logger::Logger().Info(
      "Files of the same name in different folders go to the same path in a "
      "flat upload: --flat=false keeps the folders.");
}

// A file to upload, with its target as the address path holds it.
struct PlannedFile {
  cliutils::Artifact artifact;
  std::string encodedTarget;
};

// The files of the pattern with their targets. A target that would leave the
// version (an empty, "." or ".." segment) and a second file bound for a
// target already taken are refused (reported) and counted in refused.
Result<std::vector<PlannedFile>> getFilesToUpload(const std::string& localPath,
                                                  const std::string& uploadPath,
                                                  const std::string& packageName,
                                                  const utils::UploadFlags& flags,
                                                  int64_t& refused) {
  service::CollectRule rule;
  rule.Pattern = localPath;
  rule.Target = uploadPath;
  // The Debian layout is only a fallback: an upload path that was given always wins over it.
  if (uploadPath.empty() && !flags.Deb.empty())
    rule.EmptyTarget = getDebianDefaultPath(flags.Deb, packageName);
  rule.Regexp = flags.UseRegExp;
  rule.Recursive = flags.Recursive;
  rule.Flat = flags.Flat;
  KORVEL_TRY_ASSIGN(artifacts, service::CollectFiles(rule));
  std::vector<PlannedFile> files;
  for (cliutils::Artifact& artifact : *artifacts) {
    // The artifact is moved only once its target is accepted. A refused one stays behind in
    // artifacts and is counted by the difference below.
    Result<std::string> target = utils::TargetPath(artifact.TargetPath);
    if (target) files.push_back({std::move(artifact), std::move(*target)});
  }
  // Taken before the collisions are erased, or they would be counted twice. With 10 artifacts and
  // 8 accepted targets, 2 are outside.
  const size_t outside = artifacts->size() - files.size();
  service::TargetClaims claims;
  // The predicate itself makes the claim, so the order of the files matters: the first one for a
  // target keeps it and later ones are erased.
  const auto collisions =
      std::erase_if(files, [&](const PlannedFile& file) { return !claims.Claim(file.artifact); });
  HintFlatCollisions(static_cast<int64_t>(collisions), uploadPath, flags);
  // Set only on success; when collecting fails, the caller's value is left as it was.
  refused = static_cast<int64_t>(outside + collisions);
  return files;
}

// Uploads one file; gives whether the service stored it. A file that cannot
// be opened, or no answer, is a failure; a refusal is reported with the
// server's reason and counts as a file not uploaded.
Result<bool> uploadFile(const cliutils::Artifact& artifact, const std::string& url,
                        const service::Client& client, const std::string& prefix) {
  logger::Logger().Info(prefix + "Uploading artifact to: " + http::WithoutUserInfo(url));
  // An error from here stops the whole run, unlike the refusal below, which yields false and lets
  // the workers go on.
  KORVEL_TRY_ASSIGN(reply, client.Upload(artifact.LocalPath, url));
  if (reply->StatusCode != 200 && reply->StatusCode != 201) {
    (void)client.Refuse(*reply, prefix);
    return false;
  }
  client.LogResponse(*reply, prefix);
  return true;
}

// Runs the workers; gives how many files were uploaded. The first failure
// stops every worker before its next file.
int64_t uploadFiles(const std::vector<PlannedFile>& files, const std::string& baseUrl,
                    const utils::UploadFlags& flags, const service::Client& client) {
  // Each worker gets a counter of its own, so the counts need no lock.
  const int threads = workers::WorkerCount(flags.Threads, files.size());
  std::vector<int64_t> uploaded(static_cast<size_t>(threads), 0);
  // The parameters are the same for every file, so they are built once and only read by the
  // workers.
  const std::string params = getMatrixParams(flags);
  workers::FailureSlot slot;
  std::optional<cliutils::ProgressJob> progress;
  // A dry run transfers nothing and so starts no progress job.
  if (!flags.DryRun) {
    std::vector<std::string> paths;
    paths.reserve(files.size());
    for (const PlannedFile& file : files) paths.push_back(file.artifact.LocalPath);
    service::StartUploadJob(progress, paths);
  }
  workers::RunWorkers(threads, files.size(), slot, [&](int k, size_t i) -> Result<void> {
    // The parameters follow the file's path directly, as in "<base><target>;publish=1". The target
    // is already encoded and must not be escaped again.
    const std::string url = baseUrl + files[i].encodedTarget + params;
    if (flags.DryRun) {
      logger::PrintMessage("[Dry Run] Uploading artifact: " + http::WithoutUserInfo(url));
      // A dry run counts each file as uploaded, so its totals show what a real run would attempt.
      ++uploaded[static_cast<size_t>(k)];
      return Ok();
    }
    Result<bool> stored =
        uploadFile(files[i].artifact, url, client, cliutils::GetLogMsgPrefix(k, flags.DryRun));
    // The error ends up in the slot and stops the run. It is not returned from uploadFiles: the
    // files left over show as missing from the total.
    if (!stored) return stored.error();
    if (*stored) ++uploaded[static_cast<size_t>(k)];
    return Ok();
  });
  // The progress job ends before the caller logs the totals.
  progress.reset();
  int64_t total = 0;
  for (int64_t n : uploaded) total += n;
  return total;
}

void LogTotals(const UploadCounts& counts) {
  logger::Logger().Info("Uploaded " + std::to_string(counts.Uploaded) + " artifacts to Ovento.");
  if (counts.Failed > 0) {
    logger::Logger().Info("Failed uploading " + std::to_string(counts.Failed) +
                          " artifacts to Ovento.");
  }
}

}  // namespace

std::string getDebianDefaultPath(const std::string& deb, const std::string& packageName) {
  // For "bionic/main,contrib/amd64" and package "curl" the result is "pool/main/c/curl/": only the
  // first component names the folder.
  std::vector<std::string> parts = strings::Split(deb, '/');
  // Ensures that parts[1] exists: "bionic" alone becomes three parts, the last two empty, and the
  // component is then empty.
  parts.resize(3);
  // Without a comma, find gives npos and substr keeps the whole text.
  const std::string component = parts[1].substr(0, parts[1].find(','));
  if (packageName.empty()) return "pool/" + component + "/";
  return "pool/" + component + "/" + packageName.substr(0, 1) + "/" + packageName + "/";
}

std::string getMatrixParams(const utils::UploadFlags& flags) {
  std::string params;
  // Flags that are off add nothing, so the server's own defaults apply to them.
  if (flags.Publish) params += ";publish=1";
  if (flags.Override) params += ";override=1";
  if (flags.Explode) params += ";explode=1";
  if (!flags.Deb.empty()) {
    std::vector<std::string> parts = strings::Split(flags.Deb, '/');
    // Missing parts become empty values instead of reads past the end, and parts after the third
    // are dropped.
    parts.resize(3);
    // "bionic/main/amd64" gives
    // ";deb_distribution=bionic;deb_component=main;deb_architecture=amd64". Each value is escaped
    // by itself, while the ";" and "=" between them stay as they are.
    params += ";deb_distribution=" + http::EscapePathSegment(parts[0]) +
              ";deb_component=" + http::EscapePathSegment(parts[1]) +
              ";deb_architecture=" + http::EscapePathSegment(parts[2]);
  }
  return params;
}

Result<UploadCounts> Upload(const VersionDetails& details, const std::string& localPath,
                            const std::string& uploadPath, utils::UploadFlags flags) {
  // A reference into flags, so the user filled in next is seen by everything that gets flags or
  // account later on.
  config::OventoDetails& account = flags.OventoDetails;
  UseSubjectAsUser(account, details.Subject);
  const service::Client client = utils::OventoClient(account);
  KORVEL_TRY_ASSIGN(content, utils::ContentPath(details));
  // The local side first: nothing changes on the server for files that are
  // not there.
  int64_t refused = 0;
  KORVEL_TRY_ASSIGN(files,
                    getFilesToUpload(localPath, uploadPath, details.Package, flags, refused));
  // A dry run makes none of these requests, so it says nothing about whether the repository or
  // package exists.
  if (!flags.DryRun) {
    KORVEL_TRY(verifyRepoExists(details, client));
    KORVEL_TRY(verifyPackageExists(details, client));
    // With no files left to upload, no empty version is created. Repository and package are
    // checked even then.
    if (!files->empty()) KORVEL_TRY(createVersionIfNeeded(details, client, account));
  }
  UploadCounts counts;
  counts.Uploaded = uploadFiles(*files, client.BaseUrl() + *content, flags, client);
  // Refused files were never in the list, so they are added back. With 10 files, 2 refused and 7
  // uploaded, Failed is 5.
  counts.Failed = static_cast<int64_t>(files->size()) + refused - counts.Uploaded;
  LogTotals(counts);
  // Files that were not uploaded do not make this an error, so a caller has to look at Failed to
  // learn of them.
  return counts;
}

}  // namespace korvel::ovento::commands
