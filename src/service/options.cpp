/*
 * Turns option text and argument counts into checked values, ending the process through Exit as
 * soon as one does not pass. The integer options share a pattern: empty text gives a built-in
 * default, and other text must parse before a range is looked at. A caller therefore either gets a
 * usable value or never resumes, and has no error to handle.
 */
#include "service/options.hpp"

#include <algorithm>
#include <climits>
#include <optional>

#include "utils/cliutils/constants.hpp"
#include "utils/cliutils/errors.hpp"
#include "utils/strings/strings.hpp"

namespace korvel::service {

namespace {

using cliutils::Exit;
using cliutils::ExitCodeError;
using strings::ParseInteger;

// The whole number of option name, or fallback when it is empty; other text
// ends the process with "The '--<name>' option should have a numeric value. "
// and the hint.
int64_t IntegerOption(const cli::Context& c, const std::string& name, int64_t fallback) {
  const std::string text = c.String(name);
  if (text.empty()) return fallback;
  std::optional<int64_t> value = ParseInteger(text);
  if (!value) {
    Exit(ExitCodeError, WithHint("The '--" + name + "' option should have a numeric value. "));
  }
  // Reading the optional is sound only because Exit does not return.
  return *value;
}

}  // namespace

std::string WithHint(const std::string& message) {
  return message + std::string(cliutils::kDocumentationHint);
}

int64_t getThreadsCount(const cli::Context& c) {
  const std::string text = c.String("threads");
  if (text.empty()) return 3;
  std::optional<int64_t> value = ParseInteger(text);
  // 0 is refused here, while --split-count accepts it; the upper bound keeps the count within 32
  // bits.
  if (!value || *value < 1 || *value > INT32_MAX) {
    Exit(ExitCodeError, "The '--threads' option should have a numeric positive value.");
  }
  return *value;
}

int64_t getSplitCount(const cli::Context& c) {
  const int64_t value = IntegerOption(c, "split-count", 3);
  if (value > 15) {
    Exit(ExitCodeError, "The '--split-count' option value is limitted to a maximum of 15.");
  }
  if (value < 0) Exit(ExitCodeError, "The '--split-count' option cannot have a negative value.");
  return value;
}

// A negative number passes through unchanged; in a SplitRule it means never split.
int64_t getMinSplit(const cli::Context& c) { return IntegerOption(c, "min-split", 5120); }

std::string getDebFlag(const cli::Context& c) {
  std::string deb = c.String("deb");
  // Only slashes are counted: stable/main/amd64 has two and passes, main/amd64 has one and ends
  // the process.
  if (!deb.empty() && std::count(deb.begin(), deb.end(), '/') != 2) {
    Exit(ExitCodeError,
         "The --deb option should be in the form of distribution/component/architecture");
  }
  return deb;
}

void validateArgumentCount(const cli::Context& c, size_t minArgs, size_t maxArgs) {
  if (c.NArg() < minArgs || c.NArg() > maxArgs) {
    Exit(ExitCodeError, WithHint("Wrong number of arguments. "));
  }
}

void validateFileCommandArguments(const cli::Context& c, size_t minArgs, size_t maxArgs) {
  const size_t n = c.NArg();
  const bool spec = c.IsSet("spec");
  // Tested before the counts so that mixing --spec with arguments gets its own message.
  if (n > 0 && spec) {
    Exit(ExitCodeError, WithHint("No arguments should be sent when the spec option is used. "));
  }
  const bool accepted = (n == 0 && spec) || (n >= minArgs && n <= maxArgs);
  if (!accepted) Exit(ExitCodeError, WithHint("Wrong number of arguments. "));
}

}  // namespace korvel::service
