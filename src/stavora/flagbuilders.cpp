#include "stavora/flagbuilders.hpp"

#include <charconv>

#include "stavora/details.hpp"
#include "stavora/utils/buildinfo.hpp"
#include "utils/cliutils/constants.hpp"
#include "utils/cliutils/errors.hpp"

namespace korvel::stavora {

namespace {

using cliutils::Exit;
using cliutils::ExitCodeError;

std::string WithHint(const std::string& message) {
  return message + std::string(cliutils::kDocumentationHint);
}

// A decimal whole number with an optional sign, or nothing.
std::optional<int64_t> ParseInteger(const std::string& text) {
  std::string_view digits = text;
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty() || digits[0] == '+') return std::nullopt;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// The details every record carries: options, then the stored section.
Result<commands::StavoraDetailsPtr> Details(const cli::Context& c) {
  Result<config::StavoraDetails> details = createStavoraDetailsByFlags(c, true);
  if (!details) return details.error();
  return std::make_shared<config::StavoraDetails>(std::move(*details));
}

}  // namespace

int64_t getThreadsCount(const cli::Context& c) {
  const std::string text = c.String("threads");
  if (text.empty()) return 3;
  std::optional<int64_t> value = ParseInteger(text);
  if (!value || *value < 1 || *value > INT32_MAX) {
    Exit(ExitCodeError, "The '--threads' option should have a numeric positive value.");
  }
  return *value;
}

int64_t getSplitCount(const cli::Context& c) {
  const std::string text = c.String("split-count");
  if (text.empty()) return 3;
  std::optional<int64_t> value = ParseInteger(text);
  if (!value) {
    Exit(ExitCodeError, WithHint("The '--split-count' option should have a numeric value. "));
  }
  if (*value > 15) {
    Exit(ExitCodeError, "The '--split-count' option value is limitted to a maximum of 15.");
  }
  if (*value < 0) Exit(ExitCodeError, "The '--split-count' option cannot have a negative value.");
  return *value;
}

int64_t getMinSplit(const cli::Context& c) {
  const std::string text = c.String("min-split");
  if (text.empty()) return 5120;
  std::optional<int64_t> value = ParseInteger(text);
  if (!value) {
    Exit(ExitCodeError, WithHint("The '--min-split' option should have a numeric value. "));
  }
  return *value;
}

std::string getDebFlag(const cli::Context& c) {
  std::string deb = c.String("deb");
  if (!deb.empty() && std::count(deb.begin(), deb.end(), '/') != 2) {
    Exit(ExitCodeError,
         "The --deb option should be in the form of distribution/component/architecture");
  }
  return deb;
}

std::string getBuildName(const cli::Context& c) { return c.String("build-name"); }
std::string getBuildNumber(const cli::Context& c) { return c.String("build-number"); }

namespace {

// Ends the program on a build name or number that the build store refuses.
void CheckBuildNameAndNumber(const std::string& name, const std::string& number) {
  if (auto valid = utils::ValidateBuildNameAndNumber(name, number); !valid) {
    Exit(ExitCodeError, valid.error().message);
  }
}

void CheckBuildPair(const std::string& name, const std::string& number) {
  if (name.empty() != number.empty()) {
    Exit(ExitCodeError, "The build-name and build-number options cannot be sent separately.");
  }
  if (!name.empty()) CheckBuildNameAndNumber(name, number);
}

}  // namespace

void vlidateBuildInfoArgument(const cli::Context& c) {
  if (c.NArg() != 2) Exit(ExitCodeError, WithHint("Wrong number of arguments. "));
  CheckBuildNameAndNumber(c.Arg(0), c.Arg(1));
}

void validateFileCommandArguments(const cli::Context& c, size_t minArgs, size_t maxArgs) {
  const size_t n = c.NArg();
  const bool spec = c.IsSet("spec");
  if (n > 0 && spec) {
    Exit(ExitCodeError, WithHint("No arguments should be sent when the spec option is used. "));
  }
  const bool accepted = (n == 0 && spec) || (n >= minArgs && n <= maxArgs);
  if (!accepted) Exit(ExitCodeError, WithHint("Wrong number of arguments. "));
}

Result<commands::UploadFlags> createUploadFlags(const cli::Context& c) {
  commands::UploadFlags flags;
  flags.DryRun = c.Bool("dry-run");
  flags.Threads = getThreadsCount(c);
  flags.BuildName = getBuildName(c);
  flags.BuildNumber = getBuildNumber(c);
  CheckBuildPair(flags.BuildName, flags.BuildNumber);
  flags.Deb = getDebFlag(c);
  Result<commands::StavoraDetailsPtr> details = Details(c);
  if (!details) return details.error();
  flags.SvaDetails = std::move(*details);
  return flags;
}

Result<commands::DownloadFlags> createDownloadFlags(const cli::Context& c) {
  commands::DownloadFlags flags;
  flags.DryRun = c.Bool("dry-run");
  flags.MinSplitSize = getMinSplit(c);
  flags.SplitCount = getSplitCount(c);
  flags.Threads = getThreadsCount(c);
  flags.BuildName = getBuildName(c);
  flags.BuildNumber = getBuildNumber(c);
  CheckBuildPair(flags.BuildName, flags.BuildNumber);
  Result<commands::StavoraDetailsPtr> details = Details(c);
  if (!details) return details.error();
  flags.SvaDetails = std::move(*details);
  return flags;
}

Result<commands::MoveFlags> createMoveFlags(const cli::Context& c) {
  commands::MoveFlags flags;
  flags.DryRun = c.Bool("dry-run");
  Result<commands::StavoraDetailsPtr> details = Details(c);
  if (!details) return details.error();
  flags.SvaDetails = std::move(*details);
  return flags;
}

Result<commands::DeleteFlags> createDeleteFlags(const cli::Context& c) {
  commands::DeleteFlags flags;
  Result<commands::StavoraDetailsPtr> details = Details(c);
  if (!details) return details.error();
  flags.SvaDetails = std::move(*details);
  flags.DryRun = c.Bool("dry-run");
  return flags;
}

Result<commands::SearchFlags> createSearchFlags(const cli::Context& c) {
  commands::SearchFlags flags;
  Result<commands::StavoraDetailsPtr> details = Details(c);
  if (!details) return details.error();
  flags.SvaDetails = std::move(*details);
  return flags;
}

Result<commands::BuildInfoFlags> createBuildInfoFlags(const cli::Context& c) {
  commands::BuildInfoFlags flags;
  Result<commands::StavoraDetailsPtr> details = Details(c);
  if (!details) return details.error();
  flags.SvaDetails = std::move(*details);
  flags.DryRun = c.Bool("dry-run");
  flags.EnvInclude = c.String("env-include");
  if (flags.EnvInclude.empty()) flags.EnvInclude = "*";
  flags.EnvExclude = c.String("env-exclude");
  if (flags.EnvExclude.empty()) flags.EnvExclude = commands::kDefaultEnvExclude;
  return flags;
}

}  // namespace korvel::stavora
