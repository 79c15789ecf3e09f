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

// The outcome of reading the options of one level.
struct OptionsRead {
  std::vector<std::pair<std::string, std::string>> given;
  // The words that are no option, in the order they were typed.
  std::vector<std::string> rest;
  bool help = false;
  bool version = false;
  // Why the command line was rejected; empty when it was not.
  std::string error;
  // The option closest to an undefined one, when there is one.
  std::optional<std::string> suggestion;
};

bool IsHelpName(std::string_view name) { return name == kHelpName || name == kHelpShort; }
bool IsVersionName(std::string_view name) { return name == kVersionName || name == kVersionShort; }

// Whether a word names an option of this level ("--url", "-flat=false", "--help");
// such a word is never taken as the value of the option before it.
bool NamesAnOption(std::string_view word, const std::vector<Flag>& flags, bool versionAllowed) {
  if (!IsOptionWord(word)) return false;
  word.remove_prefix(word[1] == '-' ? 2 : 1);
  const std::string_view name = word.substr(0, word.find('='));
  return FindFlag(flags, name) != nullptr || IsHelpName(name) ||
         (versionAllowed && IsVersionName(name));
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

// The candidate closest to word, when it is likely what was meant: at most two
// edits away, and fewer edits than it has letters, so that no short name is
// offered for a word that shares nothing with it. The first of equally close
// candidates wins.
std::optional<std::string> Closest(const std::vector<std::string_view>& candidates,
                                   std::string_view word) {
  constexpr size_t kMaxEdits = 2;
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

// The option names a level accepts, its own first.
std::vector<std::string_view> OptionNames(const std::vector<Flag>& flags, bool versionAllowed) {
  std::vector<std::string_view> names;
  names.reserve(flags.size() + 2);
  for (const Flag& flag : flags) names.push_back(FlagName(flag));
  names.push_back(kHelpName);
  if (versionAllowed) names.push_back(kVersionName);
  return names;
}

// Reads the option written at words[i] into read; a value option written
// without "=" takes words[i + 1] and moves i past it. Sets read.error when the
// word names no option or its value is missing or wrong.
void ReadOption(const std::vector<std::string>& words, size_t& i, const std::vector<Flag>& flags,
                bool versionAllowed, OptionsRead& read) {
  const std::string& word = words[i];
  std::string_view body(word);
  body.remove_prefix(body[1] == '-' ? 2 : 1);
  if (body.empty() || body[0] == '-' || body[0] == '=') {
    read.error = "Bad option syntax: '" + word + "'.";
    return;
  }
  std::optional<std::string_view> value;
  std::string_view name = body;
  if (size_t eq = body.find('='); eq != std::string_view::npos) {
    name = body.substr(0, eq);
    value = body.substr(eq + 1);
  }

  const Flag* flag = FindFlag(flags, name);
  const bool isHelp = flag == nullptr && IsHelpName(name);
  const bool isVersion = flag == nullptr && versionAllowed && IsVersionName(name);
  if (flag == nullptr && !isHelp && !isVersion) {
    read.error = "The option '" + word.substr(0, word.size() - body.size()) + std::string(name) +
                 "' is not defined.";
    if (std::optional<std::string> closest = Closest(OptionNames(flags, versionAllowed), name)) {
      read.suggestion = "--" + *closest;
    }
    return;
  }

  if (isHelp || isVersion || std::holds_alternative<BoolFlag>(*flag)) {
    bool on = true;
    if (value) {
      std::optional<bool> parsed = ParseBool(*value);
      if (!parsed) {
        read.error = "Invalid boolean value '" + std::string(*value) + "' for the option '" +
                     std::string(name) + "'.";
        return;
      }
      on = *parsed;
    }
    if (isHelp) {
      read.help = on;
    } else if (isVersion) {
      read.version = on;
    } else {
      read.given.emplace_back(std::string(name), on ? "true" : "false");
    }
    return;
  }

  if (!value) {
    // "--" ends the options, so it leaves the option without a value too.
    if (i + 1 >= words.size() || words[i + 1] == "--") {
      read.error = "The option '" + std::string(name) + "' needs a value.";
      return;
    }
    if (NamesAnOption(words[i + 1], flags, versionAllowed)) {
      read.error =
          "The option '" + std::string(name) + "' needs a value, not '" + words[i + 1] + "'.";
      return;
    }
    value = words[++i];
  }
  read.given.emplace_back(std::string(name), std::string(*value));
}

// Whether reading stops after the word just read: at a failure, or at a help
// or version request (nothing after it is run).
bool StopsReading(const OptionsRead& read) {
  return !read.error.empty() || read.help || read.version;
}

// A level that selects among commands: its options, then the word that selects
// the next level and everything after it. A "--" there ends the options and is
// dropped.
OptionsRead ReadLevelOptions(const std::vector<std::string>& words, const std::vector<Flag>& flags,
                             bool versionAllowed) {
  OptionsRead read;
  size_t i = 0;
  for (; i < words.size() && IsOptionWord(words[i]); ++i) {
    if (words[i] == "--") {
      ++i;
      break;
    }
    ReadOption(words, i, flags, versionAllowed, read);
    if (StopsReading(read)) return read;
  }
  read.rest.assign(words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
  return read;
}

// A command that takes options and arguments: before a lone "--", every word
// that starts with a dash (a lone "-" excepted) is one of its options, wherever
// it stands; the other words, and every word after the "--", are its
// positional arguments in the order they were typed.
OptionsRead ReadCommandLine(const std::vector<std::string>& words, const std::vector<Flag>& flags) {
  OptionsRead read;
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i] == "--") {
      read.rest.insert(read.rest.end(), words.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                       words.end());
      break;
    }
    if (!IsOptionWord(words[i])) {
      read.rest.push_back(words[i]);
      continue;
    }
    ReadOption(words, i, flags, false, read);
    if (StopsReading(read)) return read;
  }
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

// The left column of an option's help row.
std::string FlagWord(const Flag& flag) {
  if (const auto* text = std::get_if<StringFlag>(&flag)) return "--" + text->name + "=<value>";
  return "--" + std::get<BoolFlag>(flag).name;
}

// One argument as a synopsis shows it: "<name>", "show|clear", optional ones in brackets.
std::string ArgumentText(const Argument& argument) {
  std::string text;
  if (argument.name.empty()) {
    for (const std::string& word : argument.words) text += (text.empty() ? "" : "|") + word;
  } else {
    text = "<" + argument.name + ">";
  }
  return argument.optional ? "[" + text + "]" : text;
}

// The command lines of the commands below a level that take arguments, when
// any of them tells its forms; empty otherwise.
std::string CommandLines(const Level& level) {
  std::string out;
  for (const Command& command : level.Subcommands()) {
    if (command.subcommands.empty() && !command.forms.empty()) {
      for (const std::string& line : Synopses(command, level.path + " " + command.name)) {
        out += "  " + line + "\n";
      }
    }
  }
  return out.empty() ? out : "\nCommand lines:\n" + out;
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
  out += "\nUsage: ";
  if (!level.IsLeaf()) {
    out += level.path + " <command> [options] [arguments...]\n";
  } else {
    const std::vector<std::string> lines = Synopses(*level.command, level.path);
    for (size_t i = 0; i < lines.size(); ++i) out += (i ? "       " : "") + lines[i] + "\n";
  }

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
    out += CommandLines(level);
  }

  std::vector<std::pair<std::string, std::string>> rows;
  for (const Flag& flag : level.Flags()) rows.emplace_back(FlagWord(flag), FlagUsage(flag));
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

int IncorrectUsage(const Level& level, const OptionsRead& read) {
  PrintLine(*level.app, "Incorrect Usage.");
  PrintLine(*level.app, read.error);
  if (read.suggestion) PrintLine(*level.app, "Did you mean '" + *read.suggestion + "'?");
  PrintLine(*level.app, "");
  ShowHelp(level);
  return 1;
}

// The command word of a level (a name, an alias or the help command) closest
// to word, by the rule of Closest.
std::optional<std::string> ClosestCommandWord(const Level& level, std::string_view word) {
  std::vector<std::string_view> candidates;
  for (const Command& command : level.Subcommands()) {
    candidates.push_back(command.name);
    candidates.insert(candidates.end(), command.aliases.begin(), command.aliases.end());
  }
  candidates.push_back(kHelpName);
  return Closest(candidates, word);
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

// Whether a word is the help option ("--help", "-h"), which asks for the same
// help as the help command itself.
bool IsHelpOption(std::string_view word) {
  if (!IsOptionWord(word)) return false;
  word.remove_prefix(word[1] == '-' ? 2 : 1);
  return IsHelpName(word);
}

// The help command: shows the help of the level that the topic words select;
// the help option among them ("help sv --help") selects nothing more.
int HelpCommand(Level level, const std::vector<std::string>& topics, size_t first) {
  for (size_t i = first; i < topics.size(); ++i) {
    if (level.IsLeaf() || IsHelpOption(topics[i])) break;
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

std::vector<std::string> Synopses(const Command& command, const std::string& path) {
  if (command.forms.empty()) return {path + " [options] [arguments...]"};
  std::vector<std::string> lines;
  for (const ArgumentForm& form : command.forms) {
    std::string line = path + " [options]";
    if (!form.option.empty()) line += " " + form.option;
    for (const Argument& argument : form.args) line += " " + ArgumentText(argument);
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string FlagUsage(const Flag& flag) {
  if (const auto* text = std::get_if<StringFlag>(&flag)) {
    std::string usage = text->usage;
    if (!text->defaultValue.empty()) usage += " (default: \"" + text->defaultValue + "\")";
    if (!text->note.empty()) usage += " (" + text->note + ")";
    return usage;
  }
  return std::get<BoolFlag>(flag).usage;
}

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
    OptionsRead read = ReadLevelOptions(words, level.Flags(), level.IsRoot());
    if (!read.error.empty()) return IncorrectUsage(level, read);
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

  // A command without subcommands: its options may stand anywhere before "--".
  OptionsRead read = ReadCommandLine(words, level.Flags());
  if (!read.error.empty()) return IncorrectUsage(level, read);
  if (read.help) {
    ShowHelp(level);
    return 0;
  }
  return RunAction(*level.command, std::move(read.rest), std::move(read.given));
}

}  // namespace korvel::cli
