// The ov command table: names, aliases, options and usage texts, and the
// actions that check the arguments, resolve the account details, call one
// operation and turn its outcome into the exit status.
#include "ovento/cli.hpp"

#include "ovento/commands/config.hpp"
#include "ovento/details.hpp"
#include "service/commands.hpp"
#include "service/configcommand.hpp"
#include "utils/cliutils/errors.hpp"
#include "utils/cliutils/text.hpp"

namespace korvel::ovento {

namespace {

using cli::Command;
using cli::Context;
using cli::Flag;
using service::exitOnErr;
using service::MakeCommand;
using service::Value;

// --user and --key, which every ov command carries.
std::vector<Flag> AccountFlags() {
  return {Value("user",
                "[Optional] Ovento username. If not set, the subject sent as part of the command "
                "argument is used for authentication."),
          Value("key", "[Mandatory] Ovento API key")};
}

// ---- config ----

void configure(const Context& c) {
  const bool interactive = cliutils::GetBoolFlagValue(c, "interactive", true);
  // The user and key may come from the options or from their variables.
  config::OventoDetails details = exitOnErr(createOventoDetails(c, false));
  if (!interactive && (details.User.empty() || details.Key.empty())) {
    cliutils::Exit(cliutils::ExitCodeError,
                   "The --user and --key options are mandatory when the --interactive option is "
                   "set to false");
  }
  exitOnErr(commands::Config(details, std::nullopt, interactive));
}

void configCmd(const Context& c) {
  service::RunConfigCommand(c, {commands::ShowConfig, commands::ClearConfig, configure});
}

Command ConfigCommand() {
  return MakeCommand(
      "config", "c", "Configure Ovento details",
      service::Concat(
          {Value("interactive",
                 "[Default: true] Set to false if you do not want the config command "
                 "to be interactive.")},
          service::Concat(AccountFlags(), {Value("licenses",
                                                 "[Optional] Default package licenses "
                                                 "in the form of Apache-2.0,GPL-3.0...")})),
      configCmd);
}

}  // namespace

std::vector<Command> GetCommands() { return {ConfigCommand()}; }

}  // namespace korvel::ovento
