// The command-line parser: a tree of commands with names, aliases, usage
// lines, value options and switches, and one action per leaf command.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace korvel::cli {

// An option that carries text: --name=value or --name value.
struct StringFlag {
  std::string name;
  std::string usage;
  std::string defaultValue;
};

// A switch: --name (true), --name=true, --name=false; false when absent.
struct BoolFlag {
  std::string name;
  std::string usage;
};

// One option of a command: a value option or a switch.
using Flag = std::variant<StringFlag, BoolFlag>;

// What an action sees of its parsed command line.
class Context {
 public:
  // No arguments and no options.
  Context() = default;
  // The positional arguments, the command's options and those given (name, text).
  Context(std::vector<std::string> args, std::vector<Flag> flags,
          std::vector<std::pair<std::string, std::string>> given);

  // Number of positional arguments.
  size_t NArg() const { return args_.size(); }
  // Positional argument i, or empty text when there is none.
  std::string Arg(size_t i) const;
  // All positional arguments, in order.
  const std::vector<std::string>& Args() const { return args_; }
  // The text of a value option, or its default when not given.
  std::string String(std::string_view name) const;
  // The value of a switch; false when not given.
  bool Bool(std::string_view name) const;
  // Whether the option was written on the command line at all.
  bool IsSet(std::string_view name) const;

 private:
  // The text of the last occurrence of the option, or null when it was not given.
  const std::string* Given(std::string_view name) const;

  std::vector<std::string> args_;
  std::vector<Flag> flags_;
  // Options as given, by canonical name; the last occurrence wins.
  std::vector<std::pair<std::string, std::string>> given_;
};

// One command of the tree, at any level.
struct Command {
  std::string name;
  std::vector<std::string> aliases;
  std::string usage;
  std::vector<Flag> flags;
  std::function<void(const Context&)> action;
  std::vector<Command> subcommands;
};

// The application record: the root of the tree.
struct App {
  std::string name;
  std::string usage;
  std::string version;
  std::vector<Command> commands;
  // Where help, the version line and usage errors go, each text whole; when
  // empty, straight to standard output.
  std::function<void(std::string_view)> write = {};
};

// The boolean forms a switch accepts after "=": "1", "t", "T", "true", "TRUE",
// "True" and "0", "f", "F", "false", "FALSE", "False"; nothing for other text.
std::optional<bool> ParseBool(std::string_view text);

// Parses argv (program name first), prints help, version and usage errors
// through app.write, runs the selected action and gives the exit status for main.
int Run(const App& app, const std::vector<std::string>& argv);

}  // namespace korvel::cli
