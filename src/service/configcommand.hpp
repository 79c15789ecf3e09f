// The config command every service has: "config show" prints the stored
// section with its secrets masked, "config clear" stores an empty section,
// and "config" alone stores new details, asking for what the options leave
// out unless --interactive is false.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cli/cli.hpp"
#include "platform/result.hpp"

namespace korvel::service {

// What one service's config command does for each form.
struct ConfigActions {
  std::function<Result<void>()> show;
  std::function<Result<void>()> clear;
  // The action of the form without arguments.
  std::function<void(const cli::Context&)> configure;
};

// The config command's action: one argument at most, "show" or "clear"
// (exact), anything else ends with the unknown-argument message. A failure
// of show or clear ends the process with status 1 (it has been logged).
void RunConfigCommand(const cli::Context& c, const ConfigActions& actions);

// One line of "config show": label followed by the value, or by "***" for a
// secret; left out when the value is empty.
struct ShownField {
  std::string_view label;
  std::string value;
  bool secret = false;
};

// Prints the lines of the non-empty fields, in order.
void ShowFields(const std::vector<ShownField>& fields);

// Ends the process with "The --url option is mandatory when the --interactive
// option is set to false" when not interactive and url is empty.
void requireUrlUnlessInteractive(bool interactive, const std::string& url);

}  // namespace korvel::service
