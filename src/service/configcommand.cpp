/*
 * Routes a config command to its service's actions after checking the argument count, and holds
 * the display and address checks those actions can share. Failures of show and clear end the
 * process through exitOnErr, while configure returns nothing and must deal with its own.
 */
#include "service/configcommand.hpp"

#include "service/commands.hpp"
#include "service/options.hpp"
#include "utils/cliutils/errors.hpp"
#include "utils/cliutils/logger/logger.hpp"

namespace korvel::service {

void RunConfigCommand(const cli::Context& c, const ConfigActions& actions) {
  validateArgumentCount(c, 0, 1);
  if (c.NArg() == 0) {
    actions.configure(c);
    return;
  }
  const std::string argument = c.Arg(0);
  if (argument == "show") {
    exitOnErr(actions.show());
  } else if (argument == "clear") {
    exitOnErr(actions.clear());
  } else {
    cliutils::Exit(cliutils::ExitCodeError, "Unknown argument '" + argument +
                                                "'. Available arguments are 'show' and 'clear'.");
  }
}

void ShowFields(const std::vector<ShownField>& fields) {
  for (const ShownField& field : fields) {
    // Tested before masking, so a secret that is not set prints no line instead of a misleading
    // "***".
    if (field.value.empty()) continue;
    logger::PrintLine(std::string(field.label) + (field.secret ? "***" : field.value));
  }
}

void requireUrlUnlessInteractive(bool interactive, const std::string& url) {
  if (!interactive && url.empty()) {
    cliutils::Exit(cliutils::ExitCodeError,
                   "The --url option is mandatory when the --interactive option is set to false");
  }
}

}  // namespace korvel::service
