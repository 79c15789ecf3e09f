/*
 * Assembles the program's command tree and the application record around it. GetCommands wraps the
 * command list of each product in a namespace command, and MakeApp puts that tree beside the name,
 * usage and version taken from the shared constants. The Lumenix list is built here, while the
 * other three come from their own modules.
 */
#include "app/commandtree.hpp"

#include <string>
#include <utility>

#include "ovento/cli.hpp"
#include "stavora/cli.hpp"
#include "utils/cliutils/constants.hpp"
#include "utils/cliutils/errors.hpp"
#include "wardline/cli.hpp"

namespace korvel::app {

namespace {

using cli::Command;

std::vector<Command> LumenixCommands() {
  Command offlineUpdate;
  offlineUpdate.name = "offline-update";
  offlineUpdate.usage = "Download Lumenix offline updates";
  offlineUpdate.forms = {{"", {}}};
  // The command stays in the tree, so help and completion can list it, but running it ends in an
  // error exit with this message.
  offlineUpdate.action = [](const cli::Context&) {
    cliutils::Exit(cliutils::ExitCodeError,
                   "The offline-update command is not available in this version of korvel.");
  };
  return {offlineUpdate};
}

// Sets no action: a namespace only groups the commands below it.
Command Namespace(std::string name, std::string usage, std::vector<Command> commands) {
  Command ns;
  ns.name = std::move(name);
  ns.usage = std::move(usage);
  ns.subcommands = std::move(commands);
  return ns;
}

}  // namespace

std::vector<Command> GetCommands() {
  std::vector<Command> namespaces;
  namespaces.push_back(Namespace("sv", "Stavora commands", stavora::GetCommands()));
  namespaces.push_back(Namespace("ov", "Ovento commands", ovento::GetCommands()));
  namespaces.push_back(Namespace("wl", "Wardline commands", wardline::GetCommands()));
  namespaces.push_back(Namespace("lx", "Lumenix commands", LumenixCommands()));
  return namespaces;
}

cli::App MakeApp() {
  cli::App app;
  app.name = std::string(cliutils::kProgramName);
  app.usage = "See " + std::string(cliutils::kDocsUrl) + " for usage instructions.";
  app.version = std::string(cliutils::kVersion);
  app.commands = GetCommands();
  return app;
}

}  // namespace korvel::app
