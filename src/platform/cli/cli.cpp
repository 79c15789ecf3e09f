#include "platform/cli/cli.hpp"

#include <unistd.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "platform/fileio/fileio.hpp"

namespace korvel::cli {

namespace {

// The names of the two built-in options and the built-in command.
constexpr std::string_view kHelpName = "help";
constexpr std::string_view kHelpShort = "h";
constexpr std::string_view kVersionName = "version";
constexpr std::string_view kVersionShort = "v";

// A word that introduces an option: a dash and at least one more character.
bool IsOptionWord(std::string_view word) { return word.size() >= 2 && word[0] == '-'; }

const std::string& FlagName(const Flag& flag) {
  return std::visit([](const auto& f) -> const std::string& { return f.name; }, flag);
}

const Flag* FindFlag(const std::vector<Flag>& flags, std::string_view name) {
  for (const Flag& flag : flags) {
    if (FlagName(flag) == name) return &flag;
  }
  return nullptr;
}

const Command* FindCommand(const std::vector<Command>& commands, std::string_view word) {
  for (const Command& command : commands) {
    if (command.name == word) return &command;
    for (const std::string& alias : command.aliases) {
      if (alias == word) return &command;
    }
  }
  return nullptr;
}

// The words of a command without subcommands in the order they are parsed:
// from the first option word up to a "--" word (or the end), then the words
// before that option, then the "--" word and everything after it. When "--"
// comes before any option word, the words keep their order. The option run is
// the number of leading words that stood together on the command line: only
// inside it does a value option find the word the user wrote after it.
struct LeafWords {
  std::vector<std::string> words;
  size_t optionRun = 0;
};

LeafWords OrderLeafWords(const std::vector<std::string>& words) {
  size_t firstOption = words.size();
  size_t terminator = words.size();
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i] == "--") {
      terminator = i;
      break;
    }
    if (IsOptionWord(words[i])) {
      firstOption = i;
      break;
    }
  }
  if (firstOption == words.size()) return {words, words.size()};
  for (size_t i = firstOption + 1; i < words.size(); ++i) {
    if (words[i] == "--") {
      terminator = i;
      break;
    }
  }
  LeafWords ordered;
  ordered.words.reserve(words.size());
  ordered.words.insert(ordered.words.end(),
                       words.begin() + static_cast<std::ptrdiff_t>(firstOption),
                       words.begin() + static_cast<std::ptrdiff_t>(terminator));
  ordered.words.insert(ordered.words.end(), words.begin(),
                       words.begin() + static_cast<std::ptrdiff_t>(firstOption));
  ordered.words.insert(ordered.words.end(), words.begin() + static_cast<std::ptrdiff_t>(terminator),
                       words.end());
  ordered.optionRun = terminator - firstOption;
  return ordered;
}

// The outcome of reading the options at the start of a word sequence.
struct OptionsRead {
  std::vector<std::pair<std::string, std::string>> given;
  std::vector<std::string> rest;
  bool help = false;
  bool version = false;
  // Why the command line was rejected; empty when it was not.
  std::string error;
};

bool IsHelpName(std::string_view name) { return name == kHelpName || name == kHelpShort; }
bool IsVersionName(std::string_view name) { return name == kVersionName || name == kVersionShort; }

// Whether a word is "--" or names an option of this level ("--url", "-flat=false",
// "--help"); such a word is never taken as the value of the option before it.
bool NamesAnOption(std::string_view word, const std::vector<Flag>& flags, bool versionAllowed) {
  if (word == "--") return true;
  if (!IsOptionWord(word)) return false;
  word.remove_prefix(word[1] == '-' ? 2 : 1);
  const std::string_view name = word.substr(0, word.find('='));
  return FindFlag(flags, name) != nullptr || IsHelpName(name) ||
         (versionAllowed && IsVersionName(name));
}

// Reads options from the start of words until the first word that is not an
// option; a "--" word there ends the options and is dropped. A value option
// written without "=" takes the next word only within the first valueRun
// words (those the user wrote in this order) and only when it is no option.
OptionsRead ReadOptions(const std::vector<std::string>& words, size_t valueRun,
                        const std::vector<Flag>& flags, bool versionAllowed) {
  OptionsRead read;
  size_t i = 0;
  for (; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (!IsOptionWord(word)) break;
    if (word == "--") {
      ++i;
      break;
    }
    std::string_view body(word);
    body.remove_prefix(body[1] == '-' ? 2 : 1);
    if (body.empty() || body[0] == '-' || body[0] == '=') {
      read.error = "Bad option syntax: '" + word + "'.";
      return read;
    }
    std::optional<std::string_view> value;
    std::string_view name = body;
    if (size_t eq = body.find('='); eq != std::string_view::npos) {
      name = body.substr(0, eq);
      value = body.substr(eq + 1);
    }

    const Flag* flag = FindFlag(flags, name);
    bool isHelp = flag == nullptr && IsHelpName(name);
    bool isVersion = flag == nullptr && versionAllowed && IsVersionName(name);
    if (flag == nullptr && !isHelp && !isVersion) {
      read.error = "The option '" + word.substr(0, word.size() - body.size()) + std::string(name) +
                   "' is not defined.";
      return read;
    }

    if (isHelp || isVersion || std::holds_alternative<BoolFlag>(*flag)) {
      bool on = true;
      if (value) {
        std::optional<bool> parsed = ParseBool(*value);
        if (!parsed) {
          read.error = "Invalid boolean value '" + std::string(*value) + "' for the option '" +
                       std::string(name) + "'.";
          return read;
        }
        on = *parsed;
      }
      if (isHelp || isVersion) {
        // A help or version request ends parsing: nothing after it is run.
        if (on) {
          (isHelp ? read.help : read.version) = true;
          return read;
        }
        continue;
      }
      read.given.emplace_back(std::string(name), on ? "true" : "false");
      continue;
    }

    if (!value) {
      if (i + 1 >= valueRun) {
        read.error = "The option '" + std::string(name) + "' needs a value.";
        return read;
      }
      if (NamesAnOption(words[i + 1], flags, versionAllowed)) {
        read.error =
            "The option '" + std::string(name) + "' needs a value, not '" + words[i + 1] + "'.";
        return read;
      }
      value = words[++i];
    }
    read.given.emplace_back(std::string(name), std::string(*value));
  }
  read.rest.assign(words.begin() + static_cast<std::ptrdiff_t>(std::min(i, words.size())),
                   words.end());
  return read;
}

// Where the parser stands in the tree: the root (command == nullptr) or one command.
struct Level {
  const App* app;
  const Command* command;
  // The words that select this level, from the program name on ("korvel sv upload").
  std::string path;

  const std::vector<Command>& Subcommands() const {
    return command ? command->subcommands : app->commands;
  }
  const std::vector<Flag>& Flags() const {
    static const std::vector<Flag> kNone;
    return command ? command->flags : kNone;
  }
  bool IsRoot() const { return command == nullptr; }
  // A command with an action and no subcommands takes options and arguments; every other
  // level (a namespace, even while its list is empty) selects among its subcommands.
  bool IsLeaf() const {
    return command != nullptr && command->subcommands.empty() && command->action;
  }
};

std::string PadRight(std::string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// Rows of two columns, the first padded to the widest entry.
void AppendTable(std::string& out, const std::vector<std::pair<std::string, std::string>>& rows) {
  size_t width = 0;
  for (const auto& row : rows) width = std::max(width, row.first.size());
  for (const auto& [left, right] : rows) {
    out += "  ";
    if (right.empty()) {
      out += left;
    } else {
      out += PadRight(left, width + 2);
      out += right;
    }
    out += '\n';
  }
}

std::string FlagUsageRow(const Flag& flag, std::string* usage) {
  if (const auto* text = std::get_if<StringFlag>(&flag)) {
    *usage = text->usage;
    if (!text->defaultValue.empty()) *usage += " (default: \"" + text->defaultValue + "\")";
    return "--" + text->name + "=<value>";
  }
  const auto& toggle = std::get<BoolFlag>(flag);
  *usage = toggle.usage;
  return "--" + toggle.name;
}

// The help screen of one level: the commands below it, or its options.
std::string HelpText(const Level& level) {
  std::string out;
  if (level.IsRoot()) {
    out += level.app->name + " " + level.app->version + "\n";
    if (!level.app->usage.empty()) out += level.app->usage + "\n";
  } else {
    out += level.path;
    if (!level.command->usage.empty()) out += " - " + level.command->usage;
    out += '\n';
    if (!level.command->aliases.empty()) {
      out += "Aliases: ";
      for (size_t i = 0; i < level.command->aliases.size(); ++i) {
        out += (i ? ", " : "") + level.command->aliases[i];
      }
      out += '\n';
    }
  }
  out += "\nUsage: " + level.path +
         (level.IsLeaf() ? " [options] [arguments...]\n" : " <command> [options] [arguments...]\n");

  if (!level.IsLeaf()) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (const Command& command : level.Subcommands()) {
      std::string names = command.name;
      for (const std::string& alias : command.aliases) names += ", " + alias;
      rows.emplace_back(std::move(names), command.usage);
    }
    rows.emplace_back("help, h", "Show the commands, or the help of one command");
    out += "\nCommands:\n";
    AppendTable(out, rows);
  }

  std::vector<std::pair<std::string, std::string>> rows;
  for (const Flag& flag : level.Flags()) {
    std::string usage;
    std::string left = FlagUsageRow(flag, &usage);
    rows.emplace_back(std::move(left), std::move(usage));
  }
  rows.emplace_back("--help, -h", "Show help");
  if (level.IsRoot()) rows.emplace_back("--version, -v", "Print the version");
  out += "\nOptions:\n";
  AppendTable(out, rows);
  return out;
}

void Print(const App& app, std::string_view text) {
  if (app.write) {
    app.write(text);
  } else {
    (void)fileio::WriteAll(STDOUT_FILENO, text);  // a closed stdout loses the text, nothing more
  }
}

void PrintLine(const App& app, std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  Print(app, line);
}

void ShowHelp(const Level& level) { Print(*level.app, HelpText(level)); }

int IncorrectUsage(const Level& level, const std::string& reason) {
  PrintLine(*level.app, "Incorrect Usage.");
  PrintLine(*level.app, reason);
  PrintLine(*level.app, "");
  ShowHelp(level);
  return 1;
}

// The number of single-letter insertions, deletions and substitutions that
// turn a into b.
size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The command word of a level (a name, an alias or the help command) closest
// to word, when it is likely what was meant: at most two edits away, and
// fewer edits than it has letters, so that no short name is offered for a
// word that shares nothing with it. The first of equally close words wins.
std::optional<std::string> ClosestCommandWord(const Level& level, std::string_view word) {
  constexpr size_t kMaxEdits = 2;
  std::vector<std::string_view> candidates;
  for (const Command& command : level.Subcommands()) {
    candidates.push_back(command.name);
    candidates.insert(candidates.end(), command.aliases.begin(), command.aliases.end());
  }
  candidates.push_back(kHelpName);
  std::optional<std::string> best;
  size_t bestDistance = kMaxEdits + 1;
  for (std::string_view candidate : candidates) {
    const size_t distance = EditDistance(word, candidate);
    if (distance < bestDistance && distance < candidate.size()) {
      best = std::string(candidate);
      bestDistance = distance;
    }
  }
  return best;
}

// The line for a word that selects nothing at level, and the closest command
// word of that level when there is one.
int NoHelpTopic(const Level& level, std::string_view word) {
  PrintLine(*level.app, "No help topic for '" + std::string(word) + "'");
  if (std::optional<std::string> closest = ClosestCommandWord(level, word)) {
    PrintLine(*level.app, "Did you mean '" + *closest + "'?");
  }
  return 1;
}

Level Descend(const Level& level, const Command& sub) {
  return Level{level.app, &sub, level.path + " " + sub.name};
}

// The help command: shows the help of the level that the topic words select.
int HelpCommand(Level level, const std::vector<std::string>& topics, size_t first) {
  for (size_t i = first; i < topics.size(); ++i) {
    if (level.IsLeaf()) break;
    const Command* sub = FindCommand(level.Subcommands(), topics[i]);
    if (sub == nullptr) return NoHelpTopic(level, topics[i]);
    level = Descend(level, *sub);
  }
  ShowHelp(level);
  return 0;
}

int RunAction(const Command& command, std::vector<std::string> args,
              std::vector<std::pair<std::string, std::string>> given) {
  command.action(Context(std::move(args), command.flags, std::move(given)));
  return 0;
}

}  // namespace

std::optional<bool> ParseBool(std::string_view text) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "true", "TRUE", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "false", "FALSE", "False"};
  for (std::string_view form : kTrue) {
    if (text == form) return true;
  }
  for (std::string_view form : kFalse) {
    if (text == form) return false;
  }
  return std::nullopt;
}

Context::Context(std::vector<std::string> args, std::vector<Flag> flags,
                 std::vector<std::pair<std::string, std::string>> given)
    : args_(std::move(args)), flags_(std::move(flags)), given_(std::move(given)) {}

std::string Context::Arg(size_t i) const { return i < args_.size() ? args_[i] : std::string(); }

const std::string* Context::Given(std::string_view name) const {
  for (auto it = given_.rbegin(); it != given_.rend(); ++it) {
    if (it->first == name) return &it->second;
  }
  return nullptr;
}

std::string Context::String(std::string_view name) const {
  if (const std::string* value = Given(name)) return *value;
  if (const Flag* flag = FindFlag(flags_, name)) {
    if (const auto* text = std::get_if<StringFlag>(flag)) return text->defaultValue;
  }
  return {};
}

bool Context::Bool(std::string_view name) const {
  const std::string* value = Given(name);
  return value != nullptr && ParseBool(*value).value_or(false);
}

bool Context::IsSet(std::string_view name) const { return Given(name) != nullptr; }

int Run(const App& app, const std::vector<std::string>& argv) {
  Level level{&app, nullptr, app.name};
  std::vector<std::string> words(argv.begin() + (argv.empty() ? 0 : 1), argv.end());

  // Levels with subcommands: their own options, then the word that selects the next level.
  while (!level.IsLeaf()) {
    OptionsRead read = ReadOptions(words, words.size(), level.Flags(), level.IsRoot());
    if (!read.error.empty()) return IncorrectUsage(level, read.error);
    if (read.version) {
      PrintLine(app, app.name + " version " + app.version);
      return 0;
    }
    if (read.help) {
      ShowHelp(level);
      return 0;
    }
    if (read.rest.empty()) {
      if (!level.IsRoot() && level.command->action) {
        return RunAction(*level.command, {}, std::move(read.given));
      }
      ShowHelp(level);
      return 0;
    }
    const std::string& word = read.rest.front();
    if (const Command* sub = FindCommand(level.Subcommands(), word)) {
      level = Descend(level, *sub);
      words.assign(read.rest.begin() + 1, read.rest.end());
      continue;
    }
    if (word == kHelpName || word == kHelpShort) return HelpCommand(level, read.rest, 1);
    if (!level.IsRoot() && level.command->action) {
      return RunAction(*level.command, std::move(read.rest), std::move(read.given));
    }
    return NoHelpTopic(level, word);
  }

  // A command without subcommands: options may stand before or after its arguments.
  const LeafWords ordered = OrderLeafWords(words);
  OptionsRead read = ReadOptions(ordered.words, ordered.optionRun, level.Flags(), false);
  if (!read.error.empty()) return IncorrectUsage(level, read.error);
  if (read.help) {
    ShowHelp(level);
    return 0;
  }
  return RunAction(*level.command, std::move(read.rest), std::move(read.given));
}

}  // namespace korvel::cli
