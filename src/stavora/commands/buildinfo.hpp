// The build-* operations: collect the environment into the build store,
// publish the merged build document, and clean the store.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/result.hpp"
#include "stavora/commands/flags.hpp"
#include "stavora/utils/buildinfo.hpp"

namespace korvel::stavora::commands {

// Takes an environment and gives the entries that pass.
using EnvFilter = std::function<utils::BuildEnv(const utils::BuildEnv&)>;

// What the partials of a build add up to.
struct MergedBuildData {
  std::vector<utils::ArtifactBuildInfo> Artifacts;
  std::vector<utils::DependenciesBuildInfo> Dependencies;
  utils::BuildEnv Env;
};

// Merges, in the given (sorted) order, the artifacts, dependencies and the
// environment (passed through both filters; a later partial wins a key).
MergedBuildData prepareBuildInfoData(const utils::BuildInfo& partials, const EnvFilter& include,
                                     const EnvFilter& exclude);

// Keeps the entries whose key matches one of the ";"-separated patterns
// (letter case counts). A malformed pattern fails with "syntax error in pattern".
Result<EnvFilter> createIncludeFilter(const BuildInfoFlags& flags);

// Drops the entries whose key matches one of the ";"-separated patterns,
// letter case ignored, so *password* also drops DB_PASSWORD.
Result<EnvFilter> createExcludeFilter(const BuildInfoFlags& flags);

// Variable names build-collect-env never stores (letter case ignored): the
// publish defaults, and the tokens, credentials and passphrases that CI
// systems put in every job's environment.
inline constexpr const char* kNeverCollected =
    "*password*;*secret*;*key*;*token*;*credential*;*passphrase*";

// value with the password of every address in it ("scheme://user:password@")
// replaced by "***"; everything else stays as it is.
std::string MaskAddressPasswords(std::string value);

// The process environment as "buildInfo.env.<name>" entries, without the
// variables whose names match kNeverCollected and with the passwords of
// addresses masked (MaskAddressPasswords): the store keeps no secrets in the
// clear.
utils::BuildEnv getEnvVariables();

// The compact published document for the merged data.
std::string BuildPublishDocument(const std::string& buildName, const std::string& buildNumber,
                                 const utils::BuildGeneralDetails& details,
                                 const MergedBuildData& merged);

// Reads the build store, merges it and sends the build document (or prints
// it on a dry run); the store is removed after a successful publish.
Result<void> BuildPublish(const std::string& buildName, const std::string& buildNumber,
                          BuildInfoFlags flags);

// Stores the current environment as a partial of the build.
Result<void> BuildCollectEnv(const std::string& buildName, const std::string& buildNumber);

// Removes the build's local store.
Result<void> BuildClean(const std::string& buildName, const std::string& buildNumber);

}  // namespace korvel::stavora::commands
