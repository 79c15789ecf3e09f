/*
 * Turns a parsed command line into the options record of one command. Each record builder copies
 * and checks its own options, then hands the half-filled record to WithDetails, which adds the
 * connection details and returns it. Failures leave by two roads: a refused option value ends the
 * process through Exit, while a failed details lookup comes back as the error of the Result.
 */
#include "stavora/flagbuilders.hpp"

#include "service/options.hpp"
#include "stavora/details.hpp"
#include "stavora/utils/buildinfo.hpp"
#include "utils/cliutils/errors.hpp"

namespace korvel::stavora {

using cliutils::Exit;
using cliutils::ExitCodeError;

Result<config::StavoraDetails> createStavoraDetailsByFlags(const cli::Context& c,
                                                           bool includeConfig) {
  Result<config::StavoraDetails> details = createStavoraDetails(c, includeConfig);
  if (!details) return details;
  // The check runs on the merged details, so with includeConfig a URL from the stored section
  // satisfies it and the option may be left out.
  if (details->Url.empty()) Exit(ExitCodeError, "The --url option is mandatory");
  return details;
}

namespace {

// Ends the program on a build name or number that the build store refuses.
void CheckBuildNameAndNumber(const std::string& name, const std::string& number) {
  if (auto valid = utils::ValidateBuildNameAndNumber(name, number); !valid) {
    Exit(ExitCodeError, valid.error().message);
  }
}

void CheckBuildPair(const std::string& name, const std::string& number) {
  // True when exactly one of the two is empty: name "app" with number "" ends the command, while
  // both empty means that no build is recorded.
  if (name.empty() != number.empty()) {
    Exit(ExitCodeError, "The build-name and build-number options cannot be sent separately.");
  }
  // Both empty must skip the store check, which refuses empty values and would otherwise make the
  // build options mandatory.
  if (!name.empty()) CheckBuildNameAndNumber(name, number);
}

// flags with the details every record carries (options, then the stored
// section), resolved after the option checks so that a wrong option ends
// the command before any offer to configure.
template <typename Flags>
Result<Flags> WithDetails(const cli::Context& c, Flags flags) {
  KORVEL_TRY_ASSIGN(details, createStavoraDetailsByFlags(c, true));
  flags.SvaDetails = std::move(*details);
  return flags;
}

// The build name and number, checked as a pair and as store names.
template <typename Flags>
void SetBuild(const cli::Context& c, Flags& flags) {
  flags.BuildName = c.String("build-name");
  flags.BuildNumber = c.String("build-number");
  CheckBuildPair(flags.BuildName, flags.BuildNumber);
}

}  // namespace

void vlidateBuildInfoArgument(const cli::Context& c) {
  // The count comes first so that both arguments exist when they are read. Unlike CheckBuildPair,
  // an empty name or number is refused here.
  service::validateArgumentCount(c, 2, 2);
  CheckBuildNameAndNumber(c.Arg(0), c.Arg(1));
}

Result<commands::UploadFlags> createUploadFlags(const cli::Context& c) {
  commands::UploadFlags flags;
  flags.DryRun = c.Bool("dry-run");
  flags.Threads = service::getThreadsCount(c);
  SetBuild(c, flags);
  flags.Deb = service::getDebFlag(c);
  return WithDetails(c, std::move(flags));
}

Result<commands::DownloadFlags> createDownloadFlags(const cli::Context& c) {
  commands::DownloadFlags flags;
  flags.DryRun = c.Bool("dry-run");
  flags.MinSplitSize = service::getMinSplit(c);
  flags.SplitCount = service::getSplitCount(c);
  flags.Threads = service::getThreadsCount(c);
  SetBuild(c, flags);
  return WithDetails(c, std::move(flags));
}

Result<commands::MoveFlags> createMoveFlags(const cli::Context& c) {
  commands::MoveFlags flags;
  flags.DryRun = c.Bool("dry-run");
  return WithDetails(c, std::move(flags));
}

Result<commands::DeleteFlags> createDeleteFlags(const cli::Context& c) {
  commands::DeleteFlags flags;
  flags.DryRun = c.Bool("dry-run");
  return WithDetails(c, std::move(flags));
}

Result<commands::SearchFlags> createSearchFlags(const cli::Context& c) {
  return WithDetails(c, commands::SearchFlags{});
}

Result<commands::BuildInfoFlags> createBuildInfoFlags(const cli::Context& c) {
  commands::BuildInfoFlags flags;
  flags.DryRun = c.Bool("dry-run");
  flags.EnvInclude = c.String("env-include");
  // The test is on the text, so an option written with an empty value gets the default just like
  // one left out; the same holds for the exclude pattern below.
  if (flags.EnvInclude.empty()) flags.EnvInclude = "*";
  flags.EnvExclude = c.String("env-exclude");
  if (flags.EnvExclude.empty()) flags.EnvExclude = commands::kDefaultEnvExclude;
  return WithDetails(c, std::move(flags));
}

}  // namespace korvel::stavora
