// The helpers a service's command table is written with: building commands
// and their options, and the actions' ways of ending the process on a
// failure.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cli/cli.hpp"
#include "platform/result.hpp"
#include "utils/cliutils/changes.hpp"
#include "utils/cliutils/errors.hpp"

namespace korvel::service {

// Ends the process with status 1 and no further line when result failed (the
// failure has been logged where it arose); gives the value otherwise.
template <typename T>
T exitOnErr(Result<T> result) {
  if (!result) cliutils::Exit(cliutils::ExitCodeError, "");
  return std::move(*result);
}

void exitOnErr(const Result<void>& result);

// Ends the process with status 1 and the failure's text as its error line
// when result failed (for failures nobody has reported yet).
template <typename T>
T exitOnErrWithMsg(Result<T> result) {
  if (!result) cliutils::Exit(cliutils::ExitCodeError, result.error().message);
  return std::move(*result);
}

// Ends the process with the status of totals (2 when some items were
// refused, 1 when all were) unless that status is 0.
void exitOnTotals(const cliutils::ChangeTotals& totals);

// A command with one alias and the forms of its arguments.
cli::Command MakeCommand(std::string name, std::string alias, std::string usage,
                         std::vector<cli::Flag> flags,
                         std::function<void(const cli::Context&)> action,
                         std::vector<cli::ArgumentForm> forms);

// A value option without a default, one read as a boolean, one whose value is
// a local path, and a switch.
cli::StringFlag Value(std::string name, std::string usage);
cli::StringFlag BoolValue(std::string name, std::string usage);
cli::StringFlag PathValue(std::string name, std::string usage);
cli::BoolFlag Switch(std::string name, std::string usage);

// A positional argument shown as "<name>", one that is a local path, and one
// of a fixed set of words.
cli::Argument Arg(std::string name);
cli::Argument LocalPath(std::string name);
cli::Argument OneOf(std::vector<std::string> words);
// argument, which may be left out.
cli::Argument Optional(cli::Argument argument);

// The form of every config command: no argument, "show" or "clear".
std::vector<cli::ArgumentForm> ConfigForms();

// first, then rest, in that order.
std::vector<cli::Flag> Concat(std::vector<cli::Flag> first, std::vector<cli::Flag> rest);

// --url, --user and --password, their texts naming service ("[Optional]
// <service> URL", "... username", "... password").
std::vector<cli::Flag> ConnectionFlags(std::string_view service);

// --min-split and --split-count of the commands that download in ranges.
std::vector<cli::Flag> SplitFlags();

}  // namespace korvel::service
