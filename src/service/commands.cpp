/*
 * Builds option, argument and command values from plain strings, and turns failed results or
 * refused items into process exits. The string options convert to cli::Flag, so a command's list
 * can mix them and join shared groups with Concat. Nothing here keeps state between calls.
 */
#include "service/commands.hpp"

namespace korvel::service {

// Overload resolution prefers this plain function to the template for a Result<void>, which holds
// no value to move out.
void exitOnErr(const Result<void>& result) {
  if (!result) cliutils::Exit(cliutils::ExitCodeError, "");
}

void exitOnTotals(const cliutils::ChangeTotals& totals) {
  if (int status = totals.ExitStatus(); status != 0) cliutils::Exit(cliutils::ExitCode{status}, "");
}

cli::Command MakeCommand(std::string name, std::string alias, std::string usage,
                         std::vector<cli::Flag> flags,
                         std::function<void(const cli::Context&)> action,
                         std::vector<cli::ArgumentForm> forms) {
  cli::Command command;
  command.name = std::move(name);
  // The list gets exactly one entry, so an empty alias is stored as an empty string, not as an
  // empty list.
  command.aliases = {std::move(alias)};
  command.usage = std::move(usage);
  command.flags = std::move(flags);
  command.action = std::move(action);
  command.forms = std::move(forms);
  return command;
}

cli::StringFlag Value(std::string name, std::string usage) {
  return cli::StringFlag{std::move(name), std::move(usage), ""};
}

cli::StringFlag BoolValue(std::string name, std::string usage) {
  return cli::StringFlag{std::move(name), std::move(usage), "", cli::ValueKind::kBoolean};
}

cli::StringFlag PathValue(std::string name, std::string usage) {
  return cli::StringFlag{std::move(name), std::move(usage), "", cli::ValueKind::kLocalPath};
}

cli::BoolFlag Switch(std::string name, std::string usage) {
  return cli::BoolFlag{std::move(name), std::move(usage)};
}

cli::Argument Arg(std::string name) { return cli::Argument{std::move(name)}; }

cli::Argument LocalPath(std::string name) {
  return cli::Argument{std::move(name), {}, cli::ValueKind::kLocalPath};
}

cli::Argument OneOf(std::vector<std::string> words) { return cli::Argument{"", std::move(words)}; }

cli::Argument Optional(cli::Argument argument) {
  argument.optional = true;
  return argument;
}

std::vector<cli::ArgumentForm> ConfigForms() {
  // One form covers "config", "config show" and "config clear". RunConfigCommand compares the same
  // two words itself, so a word added here needs a branch there.
  return {{"", {Optional(OneOf({"show", "clear"}))}}};
}

std::vector<cli::Flag> Concat(std::vector<cli::Flag> first, std::vector<cli::Flag> rest) {
  // Both vectors are taken by value, so moving out of rest leaves a caller's own vector intact
  // unless it was moved in. ConnectionFlags followed by SplitFlags gives five options, from url to
  // split-count.
  first.insert(first.end(), std::make_move_iterator(rest.begin()),
               std::make_move_iterator(rest.end()));
  return first;
}

std::vector<cli::Flag> ConnectionFlags(std::string_view service) {
  const std::string name(service);
  return {Value("url", "[Optional] " + name + " URL"),
          Value("user", "[Optional] " + name + " username"),
          Value("password", "[Optional] " + name + " password")};
}

std::vector<cli::Flag> SplitFlags() {
  // The defaults 5120 and 3 stand only in the help text: Value sets an empty default, so code that
  // reads an omitted option has to supply the number itself.
  return {Value("min-split",
                "[Default: 5120] Minimum file size in KB to split into ranges when downloading. "
                "Set to -1 for no splits."),
          Value("split-count",
                "[Default: 3] Number of parts to split a file when downloading. Set to 0 for no "
                "splits.")};
}

}  // namespace korvel::service
