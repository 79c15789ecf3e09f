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

// What an option's value or a positional argument holds; help and the
// completion scripts offer true and false for a boolean and file names only
// for a local path.
enum class ValueKind { kText, kBoolean, kLocalPath };

// An option that carries text: --name=value or --name value.
struct StringFlag {
  std::string name;
  std::string usage;
  std::string defaultValue;
  ValueKind kind = ValueKind::kText;
  // Shown after the usage text in help, in parentheses; empty for none.
  std::string note = {};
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

// One positional argument of a command line.
struct Argument {
  // Shown as "<name>"; empty when one of words stands here.
  std::string name;
  // The fixed words one of which stands here (verbs such as "show"), shown as "show|clear".
  std::vector<std::string> words = {};
  ValueKind kind = ValueKind::kText;
  bool optional = false;
};

// One way to write a command's arguments.
struct ArgumentForm {
  // An option this form needs, written as it is shown ("--spec=<spec file>"); empty for none.
  std::string option;
  std::vector<Argument> args;
};

// One command of the tree, at any level.
struct Command {
  std::string name;
  std::vector<std::string> aliases;
  std::string usage;
  std::vector<Flag> flags;
  std::function<void(const Context&)> action;
  std::vector<Command> subcommands;
  // The ways to write its arguments, for help, the manual page and completion;
  // a form without arguments is a command line of options alone.
  std::vector<ArgumentForm> forms = {};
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

// The command lines of a command with its forms, one per form, each starting
// with path (the words that select it): "korvel ov logs [options] <package>".
std::vector<std::string> Synopses(const Command& command, const std::string& path);

// The usage text of an option as help shows it: with its default and its note.
std::string FlagUsage(const Flag& flag);

// Parses argv (program name first), prints help, version and usage errors
// through app.write, runs the selected action and gives the exit status for main.
int Run(const App& app, const std::vector<std::string>& argv);

}  // namespace korvel::cli
