// The wl command table: names, aliases, options and usage texts, and the
// actions that check the arguments, build the options record, call one
// operation and turn its outcome into the exit status.
#include "wardline/cli.hpp"

#include <unistd.h>

#include "platform/term/term.hpp"
#include "service/commands.hpp"
#include "service/configcommand.hpp"
#include "service/details.hpp"
#include "service/options.hpp"
#include "utils/cliutils/console.hpp"
#include "utils/cliutils/errors.hpp"
#include "utils/cliutils/text.hpp"
#include "utils/strings/strings.hpp"
#include "wardline/commands/config.hpp"
#include "wardline/commands/svinstances/add.hpp"
#include "wardline/commands/svinstances/remove.hpp"
#include "wardline/details.hpp"

namespace korvel::wardline {

namespace {

using cli::Command;
using cli::Context;
using cli::Flag;
using cliutils::Exit;
using cliutils::ExitCodeError;
using service::exitOnErr;
using service::Value;

// The server details of a command that talks to Wardline; an address is needed.
config::WardlineDetails ServerDetails(const Context& c) {
  config::WardlineDetails details = exitOnErr(createWardlineDetails(c, true));
  if (details.Url.empty()) Exit(ExitCodeError, "The --url option is mandatory");
  return details;
}

// The option's text; ends the command with "The --<name> option is mandatory" when empty.
std::string Mandatory(const Context& c, const std::string& name) {
  std::string value = c.String(name);
  if (value.empty()) Exit(ExitCodeError, "The --" + name + " option is mandatory");
  return value;
}

// The one positional argument, the instance name.
std::string InstanceName(const Context& c) {
  service::validateArgumentCount(c, 1, 1);
  return c.Arg(0);
}

// The Stavora admin password: --sv-password, else KORVEL_CLI_WARDLINE_SV_PASSWORD,
// else asked without echo when standard input is a terminal, so that it need
// never stand in the process list.
std::string StavoraPassword(const Context& c) {
  std::string password = c.String("sv-password");
  if (password.empty()) password = service::EnvironmentValue("KORVEL_CLI_WARDLINE_SV_PASSWORD");
  if (password.empty() && term::IsTerminal(STDIN_FILENO)) {
    password = exitOnErr(cliutils::ReadSecretFromConsole("Stavora admin password: "));
  }
  if (password.empty()) Exit(ExitCodeError, "The --sv-password option is mandatory");
  return password;
}

// ---- config ----

void configure(const Context& c) {
  commands::ConfigFlags flags;
  flags.Interactive = cliutils::GetBoolFlagValue(c, "interactive", true);
  flags.WardlineDetails = exitOnErr(createWardlineDetails(c, false));
  service::requireUrlUnlessInteractive(flags.Interactive, flags.WardlineDetails.Url);
  exitOnErr(commands::Config(flags.WardlineDetails, std::nullopt, flags.Interactive));
}

void configCmd(const Context& c) {
  service::RunConfigCommand(c, {commands::ShowConfig, commands::ClearConfig, configure});
}

// ---- sv-instances ----

// The instance's options are checked before the server details, so a missing
// one fails before the offer to configure is made.
svinstances::AddInstanceFlags createAddInstanceFlag(const Context& c) {
  svinstances::AddInstanceFlags flags;
  flags.StavoraInstanceDetails.Url = Mandatory(c, "sv-url");
  flags.StavoraInstanceDetails.User = Mandatory(c, "sv-user");
  flags.StavoraInstanceDetails.Password = StavoraPassword(c);
  flags.Description = c.String("desc");
  flags.Location = c.String("location");
  flags.WardlineDetails = ServerDetails(c);
  return flags;
}

void addInstance(const Context& c) {
  const std::string name = InstanceName(c);
  svinstances::AddInstanceFlags flags = createAddInstanceFlag(c);
  exitOnErr(svinstances::AddInstance(name, flags));
}

void removeInstance(const Context& c) {
  const std::string name = InstanceName(c);
  if (!strings::IsUsableSegment(name)) {
    Exit(ExitCodeError, "The instance name cannot be empty, \".\" or \"..\"");
  }
  if (!cliutils::GetBoolFlagValue(c, "quiet", false) &&
      !exitOnErr(cliutils::AskToConfirm("Remove Instance,  " + name + "? (y/n): "))) {
    return;
  }
  svinstances::RemoveFlags flags{ServerDetails(c)};
  exitOnErr(svinstances::Remove(name, flags));
}

std::vector<Flag> WardlineFlags() { return service::ConnectionFlags("Wardline"); }

// A sub-command of sv-instances: one argument, the instance name.
Command SubCommand(std::string name, std::string usage, std::vector<Flag> flags,
                   std::function<void(const Context&)> action) {
  Command command;
  command.forms = {{"", {service::Arg("instance name")}}};
  command.name = std::move(name);
  command.usage = std::move(usage);
  command.flags = std::move(flags);
  command.action = std::move(action);
  return command;
}

Command SvInstancesCommand() {
  Command command;
  command.name = "sv-instances";
  command.aliases = {"svi"};
  command.usage = "Stavora instances";
  command.subcommands = {
      SubCommand("add", "Add an instance",
                 service::Concat(WardlineFlags(),
                                 {Value("sv-url", "[Mandatory] Stavora URL."),
                                  Value("sv-user", "[Mandatory] Stavora admin username."),
                                  cli::StringFlag{"sv-password",
                                                  "[Mandatory] Stavora admin password - "
                                                  "optionally encrypted.",
                                                  "", cli::ValueKind::kText,
                                                  "or KORVEL_CLI_WARDLINE_SV_PASSWORD; asked "
                                                  "without echo on a terminal when neither is "
                                                  "given"},
                                  Value("desc", "[Optional] Stavora instance description."),
                                  Value("location", "[Optional] Stavora instance location.")}),
                 addInstance),
      SubCommand(
          "remove", "Remove an instance",
          service::Concat(WardlineFlags(),
                          {service::BoolValue("quiet",
                                              "[Default: false] Set to true to skip the delete "
                                              "confirmation message.")}),
          removeInstance),
  };
  return command;
}

Command ConfigCommand() {
  return service::MakeCommand(
      "config", "c", "Configure Wardline details",
      service::Concat(
          {service::BoolValue("interactive",
                              "[Default: true] Set to false if you do not want the config command "
                              "to be interactive. If true, the --url option becomes optional.")},
          WardlineFlags()),
      configCmd, service::ConfigForms());
}

}  // namespace

std::vector<Command> GetCommands() { return {SvInstancesCommand(), ConfigCommand()}; }

}  // namespace korvel::wardline
