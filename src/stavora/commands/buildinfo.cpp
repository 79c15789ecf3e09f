/*
 * Collects environment variables into a build's local store, merges the stored partials into one
 * JSON document, and publishes it or clears the store. Collecting drops variables that match
 * kNeverCollected and masks address passwords before anything is stored; publishing applies the
 * caller's include and exclude patterns on top. BuildPublish reads and sorts the partials,
 * compiles both filters and merges, then either prints the document on a dry run or sends it. It
 * removes the store only after the server answers 204, so a refused publish can be repeated from
 * the same partials.
 */
#include "stavora/commands/buildinfo.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string_view>

#include "platform/glob/glob.hpp"
#include "platform/http/request.hpp"
#include "stavora/utils/serveraccess.hpp"
#include "utils/cliutils/constants.hpp"
#include "utils/cliutils/errors.hpp"
#include "utils/cliutils/logger/logger.hpp"
#include "utils/cliutils/text.hpp"

namespace korvel::stavora::commands {
namespace {

// How much of a refusal's body its failure line shows.
constexpr size_t kShownBodyBytes = 1024;

using cliutils::CheckError;
using nlohmann::ordered_json;

// Cuts at every ";" and keeps empty pieces: "a;b" gives "a" and "b", "a;" gives "a" and "", and an
// empty text gives one empty pattern. The result therefore has at least one element.
std::vector<std::string> SplitPatterns(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    const size_t semi = text.find(';', start);
    out.push_back(text.substr(start, semi == std::string::npos ? std::string::npos : semi - start));
    if (semi == std::string::npos) break;
    start = semi + 1;
  }
  return out;
}

// Checks every pattern up front, so that a malformed one fails the publish
// even when no environment was collected.
Result<std::vector<std::string>> CompilePatterns(const std::string& text) {
  std::vector<std::string> patterns = SplitPatterns(text);
  for (const auto& p : patterns) {
    if (auto ok = glob::Validate(p); !ok) return CheckError(ok.error());
  }
  return patterns;
}

bool AnyMatches(const std::vector<std::string>& patterns, const std::string& key,
                glob::Case letterCase) {
  for (const auto& p : patterns) {
    // A match that ends in an error counts as no match. For the publish filters, CompilePatterns
    // has already rejected malformed patterns by this point.
    auto m = glob::Match(p, key, letterCase);
    if (m && *m) return true;
  }
  return false;
}

ordered_json Agent(std::string_view name) {
  ordered_json a = ordered_json::object();
  a["name"] = std::string(name);
  a["version"] = std::string(cliutils::kVersion);
  return a;
}

ordered_json DocumentJson(const std::string& buildName, const std::string& buildNumber,
                          const utils::BuildGeneralDetails& details,
                          const MergedBuildData& merged) {
  // ordered_json writes keys in insertion order, so the order of these assignments is the order in
  // the document. Empty names and empty sections are left out rather than written as empty values.
  ordered_json doc = ordered_json::object();
  if (!buildName.empty()) doc["name"] = buildName;
  if (!buildNumber.empty()) doc["number"] = buildNumber;
  doc["agent"] = Agent("korvelcli");
  doc["buildAgent"] = Agent("GENERIC");
  ordered_json module = ordered_json::object();
  if (!buildName.empty()) module["id"] = buildName;
  if (!merged.Artifacts.empty()) module["artifacts"] = utils::ArtifactsJson(merged.Artifacts);
  if (!merged.Dependencies.empty()) {
    module["dependencies"] = utils::DependenciesJson(merged.Dependencies);
  }
  doc["modules"] = ordered_json::array({std::move(module)});
  doc["started"] = details.Timestamp.Started();
  if (!merged.Env.empty()) {
    ordered_json props = ordered_json::object();
    for (const auto& [k, v] : merged.Env) props[k] = v;
    doc["properties"] = std::move(props);
  }
  return doc;
}

}  // namespace

Result<EnvFilter> createIncludeFilter(const BuildInfoFlags& flags) {
  KORVEL_TRY_ASSIGN(patterns, CompilePatterns(flags.EnvInclude));
  // The patterns are captured by copy, so the filter stays usable after flags and the local list
  // are gone. They are tested against the stored key, such as buildInfo.env.PATH, not the bare
  // variable name.
  return EnvFilter([patterns = *patterns](const utils::BuildEnv& env) {
    utils::BuildEnv kept;
    for (const auto& [k, v] : env) {
      if (AnyMatches(patterns, k, glob::Case::Sensitive)) kept[k] = v;
    }
    return kept;
  });
}

Result<EnvFilter> createExcludeFilter(const BuildInfoFlags& flags) {
  KORVEL_TRY_ASSIGN(patterns, CompilePatterns(flags.EnvExclude));
  return EnvFilter([patterns = *patterns](const utils::BuildEnv& env) {
    utils::BuildEnv kept;
    for (const auto& [k, v] : env) {
      if (!AnyMatches(patterns, k, glob::Case::Insensitive)) kept[k] = v;
    }
    return kept;
  });
}

std::string MaskAddressPasswords(std::string value) {
  constexpr std::string_view kMask = "***";
  for (size_t scheme = value.find("://"); scheme != std::string::npos;
       scheme = value.find("://", scheme + 3)) {
    const size_t start = scheme + 3;
    const size_t end = std::min(value.find_first_of("/?# \t\n", start), value.size());
    // The user part ends at the last "@" of the host part.
    const size_t at = value.rfind('@', end == 0 ? 0 : end - 1);
    // The backward search can run past start and land on an "@" from text before this address;
    // comparing with start discards it.
    if (at == std::string::npos || at < start) continue;
    const size_t colon = value.find(':', start);
    if (colon == std::string::npos || colon >= at || colon + 1 == at) continue;
    // The change lies after scheme + 3, so a different length does not upset where the loop
    // resumes.
    value.replace(colon + 1, at - colon - 1, kMask);
  }
  return value;
}

utils::BuildEnv getEnvVariables() {
  const std::vector<std::string> secrets = SplitPatterns(kNeverCollected);
  utils::BuildEnv env;
  // environ itself can be null, for instance after clearenv(), hence the test before the first
  // read.
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string entry = *e;
    const size_t eq = entry.find('=');
    // The first "=" splits the entry, so A=b=c has the value b=c. Entries without "=" or with an
    // empty name are skipped.
    if (eq == std::string::npos || eq == 0) continue;
    std::string key = "buildInfo.env." + entry.substr(0, eq);
    // The prefix does not get in the way, since the patterns start and end with "*":
    // buildInfo.env.DB_PASSWORD is dropped by *password*.
    if (AnyMatches(secrets, key, glob::Case::Insensitive)) continue;
    env[std::move(key)] = MaskAddressPasswords(entry.substr(eq + 1));
  }
  return env;
}

// A partial contributes one section: its artifacts if set, otherwise its dependencies, otherwise
// its environment. Include runs first and exclude on what is left, so a key matched by both is
// dropped.
MergedBuildData prepareBuildInfoData(const utils::BuildInfo& partials, const EnvFilter& include,
                                     const EnvFilter& exclude) {
  MergedBuildData merged;
  for (const auto& partial : partials) {
    if (partial->Artifacts) {
      merged.Artifacts.insert(merged.Artifacts.end(), partial->Artifacts->begin(),
                              partial->Artifacts->end());
    } else if (partial->Dependencies) {
      merged.Dependencies.insert(merged.Dependencies.end(), partial->Dependencies->begin(),
                                 partial->Dependencies->end());
    } else if (partial->Env) {
      for (const auto& [k, v] : exclude(include(*partial->Env))) merged.Env[k] = v;
    }
  }
  return merged;
}

std::string BuildPublishDocument(const std::string& buildName, const std::string& buildNumber,
                                 const utils::BuildGeneralDetails& details,
                                 const MergedBuildData& merged) {
  // Environment values may hold bytes that are not UTF-8. The replace handler writes U+FFFD for
  // them, where the default strict handler would throw.
  return DocumentJson(buildName, buildNumber, details, merged)
      .dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

Result<void> BuildPublish(const std::string& buildName, const std::string& buildNumber,
                          BuildInfoFlags flags) {
  KORVEL_TRY(utils::PreCommandSetup(flags.SvaDetails, flags.DryRun));
  KORVEL_TRY_ASSIGN(partials, utils::ReadBuildInfoFiles(buildName, buildNumber));
  if (partials->empty()) {
    return CheckError(
        Error("Can't find any files related to build name: " + utils::QuoteText(buildName) +
              ", number: " + utils::QuoteText(buildNumber)));
  }
  // Must come before the merge, which lets later partials overwrite the environment keys of
  // earlier ones.
  utils::SortBuildInfo(*partials);
  KORVEL_TRY_ASSIGN(details, utils::ReadBuildInfoGeneralDetails(buildName, buildNumber));
  // Both filters are compiled ahead of the dry-run branch, so a malformed pattern fails a dry run
  // as well.
  KORVEL_TRY_ASSIGN(include, createIncludeFilter(flags));
  KORVEL_TRY_ASSIGN(exclude, createExcludeFilter(flags));
  const MergedBuildData merged = prepareBuildInfoData(*partials, *include, *exclude);
  const std::string content = BuildPublishDocument(buildName, buildNumber, *details, merged);

  if (flags.DryRun) {
    logger::PrintLine(cliutils::IndentJson(content));
    return Ok();
  }
  const config::StavoraDetails& sv = flags.SvaDetails;
  const service::Client stavora = utils::StavoraClient(sv);
  KORVEL_TRY_ASSIGN(reply, utils::PublishBuildInfo(stavora, content));
  // Any status other than 204, even 200, is reported as an error and keeps the store.
  if (reply->StatusCode != 204) {
    // The status says what happened; the server words its refusal in the body.
    Error refused = stavora.StatusFailure(*reply);
    if (!reply->Body.empty())
      refused.message += "\n" + cliutils::Printable(reply->Body, kShownBodyBytes);
    return CheckError(std::move(refused));
  }
  logger::Logger().Info("Build successfully deployed. Browse it in Stavora under " +
                        http::WithoutUserInfo(sv.Url) + "webapp/builds/" + buildName + "/" +
                        buildNumber);
  // A failure to remove the store is returned as the command's result, although the build is
  // already published.
  return utils::RemoveBuildDir(buildName, buildNumber);
}

// The general details are saved first because BuildPublish needs them for the document's start
// time; if that fails, no environment is stored.
Result<void> BuildCollectEnv(const std::string& buildName, const std::string& buildNumber) {
  if (auto saved = utils::SaveBuildGeneralDetails(buildName, buildNumber); !saved)
    return saved.error();
  return utils::PrepareBuildInfoForSave(
      buildName, buildNumber,
      [](utils::ArtifactBuildInfoWrapper& partial) { partial.Env = getEnvVariables(); });
}

Result<void> BuildClean(const std::string& buildName, const std::string& buildNumber) {
  return utils::RemoveBuildDir(buildName, buildNumber);
}

}  // namespace korvel::stavora::commands
