// The command tree seen as a flat list of levels, the form the manual page and
// the completion scripts are written from.
#pragma once

#include <string>
#include <vector>

#include "platform/cli/cli.hpp"

namespace korvel::docs {

// One level of the tree: the root or one command.
struct TreeLevel {
  // The canonical words that select the level, from the program name on
  // ("korvel", "korvel sv", "korvel sv upload").
  std::string path;
  // Null for the root.
  const cli::Command* command = nullptr;
  // The level's options, without the built-in --help and --version.
  std::vector<cli::Flag> flags;
  // The commands that the next word selects.
  std::vector<const cli::Command*> subcommands;
  // Whether the level takes options and arguments rather than a command word
  // (a command with an action and no subcommands, as the parser decides).
  bool leaf = false;
};

// Every level of the tree, root first, each command right after its parent
// level's entry and before its later siblings.
std::vector<TreeLevel> Levels(const cli::App& app);

// The name of an option.
const std::string& FlagName(const cli::Flag& flag);

// Whether the option takes a value (--name=value or --name value).
bool TakesValue(const cli::Flag& flag);

// What a shell offers for an option's value: "b" true and false (a value read
// as a boolean), "s" the same after "=" only (a switch), "p" file names (a
// local path), "t" nothing (any other text).
std::string ValueOffer(const cli::Flag& flag);

// What a shell offers for one positional argument: fixed words, file names, or both.
struct ArgumentOffer {
  std::vector<std::string> words;
  bool files = false;
};

// The offers for each position of a command's arguments, over all its forms.
std::vector<ArgumentOffer> ArgumentOffers(const cli::Command& command);

// What the help command of every level does.
inline constexpr const char* kHelpCommandUsage = "Show the commands, or the help of one command";

// One option the parser gives a level itself.
struct BuiltinOption {
  std::string word;
  std::string usage;
};

// The built-in options of a level, as the parser accepts them.
std::vector<BuiltinOption> BuiltinOptions(const TreeLevel& level);

}  // namespace korvel::docs
