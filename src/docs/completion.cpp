#include "docs/completion.hpp"

#include "docs/tree.hpp"

namespace korvel::docs {

namespace {

// text as one single-quoted shell word (bash, zsh).
std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// text as one single-quoted fish word: fish escapes only ' and \ inside.
std::string FishQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// The words that select each subcommand of a level: its name, then its aliases.
std::vector<std::pair<std::string, const cli::Command*>> SelectingWords(const TreeLevel& level) {
  std::vector<std::pair<std::string, const cli::Command*>> out;
  for (const cli::Command* sub : level.subcommands) {
    out.emplace_back(sub->name, sub);
    for (const std::string& alias : sub->aliases) out.emplace_back(alias, sub);
  }
  return out;
}

std::string Join(const std::vector<std::string>& words, const std::string& separator = " ") {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) out += (i ? separator : "") + words[i];
  return out;
}

std::vector<std::string> OptionWords(const TreeLevel& level) {
  std::vector<std::string> out;
  for (const cli::Flag& flag : level.flags) out.push_back("--" + FlagName(flag));
  for (const BuiltinOption& builtin : BuiltinOptions(level)) out.push_back(builtin.word);
  return out;
}

// " a b c ": the value options of a level, padded so that a shell can match " name ".
std::string ValueOptionNames(const TreeLevel& level) {
  std::string out = " ";
  for (const cli::Flag& flag : level.flags) {
    if (TakesValue(flag)) out += FlagName(flag) + " ";
  }
  return out;
}

// The two shells that share the tables and the walk.
enum class Shell { kBash, kZsh };

// One entry of a global associative array: bash takes [key]=value, while zsh
// would keep the quotes of a subscript and takes key-value pairs instead.
std::string Entry(Shell shell, const std::string& array, const std::string& key,
                  const std::string& value) {
  if (shell == Shell::kBash) return array + "[" + Quote(key) + "]=" + Quote(value) + "\n";
  return array + "+=(" + Quote(key) + " " + Quote(value) + ")\n";
}

// The tables both bash and zsh scripts walk, as global associative arrays
// named <prefix>_next, _words, _opts, _values and _leaf. Keys are level paths;
// _next is keyed "<path>|<word>".
std::string Tables(const cli::App& app, const std::string& prefix, Shell shell) {
  const std::string& p = prefix;
  std::string out = (shell == Shell::kBash ? "declare -gA " : "typeset -gA ") + p + "_next " + p +
                    "_words " + p + "_opts " + p + "_values " + p + "_leaf\n";
  for (const TreeLevel& level : Levels(app)) {
    std::vector<std::string> words;
    for (const auto& [word, sub] : SelectingWords(level)) {
      words.push_back(word);
      out += Entry(shell, p + "_next", level.path + "|" + word, level.path + " " + sub->name);
    }
    if (level.leaf) {
      out += Entry(shell, p + "_leaf", level.path, "1");
    } else {
      words.push_back("help");
      words.push_back("h");
      out += Entry(shell, p + "_words", level.path, Join(words));
    }
    out += Entry(shell, p + "_opts", level.path, Join(OptionWords(level)));
    out += Entry(shell, p + "_values", level.path, ValueOptionNames(level));
  }
  return out;
}

// The walk over the words before the cursor, shared by bash and zsh: it sets
// level (the path the words select), value (1 when the cursor stands on the
// value of an option), args (1 after "--" in a command) and help (1 after the
// help command). The words are array[first] up to array[last - 1]; prefix
// names the tables. A word the tree does not know ends the function with no
// candidates.
std::string Walk(const std::string& root, const std::string& prefix, const std::string& array,
                 const std::string& first, const std::string& last) {
  const std::string& p = prefix;
  return "  local level=" + Quote(root) +
         " word name i value=0 args=0 help=0\n"
         "  for ((i = " +
         first + "; i < " + last +
         "; i++)); do\n"
         "    word=${" +
         array +
         "[i]}\n"
         "    if [[ $word == = ]]; then\n"
         "      # --name=value split at \"=\" by the shell: skip the value\n"
         "      if ((i + 1 == " +
         last +
         ")); then value=1; else ((i++)); fi\n"
         "      continue\n"
         "    fi\n"
         "    value=0\n"
         "    if ((!args)) && [[ $word == -?* ]]; then\n"
         "      if [[ $word == -- ]]; then\n"
         "        [[ -n ${" +
         p +
         "_leaf[$level]} ]] && args=1\n"
         "        continue\n"
         "      fi\n"
         "      name=${word#-}\n"
         "      name=${name#-}\n"
         "      # a value option written without \"=\" takes the next word\n"
         "      if [[ $name != *=* && ${" +
         p +
         "_values[$level]} == *\" $name \"* ]]; then\n"
         "        if ((i + 1 == " +
         last +
         ")); then\n"
         "          value=1\n"
         "        elif [[ ${" +
         array +
         "[i+1]} != = ]]; then\n"
         "          ((i++))\n"
         "        fi\n"
         "      fi\n"
         "      continue\n"
         "    fi\n"
         "    [[ -n ${" +
         p +
         "_leaf[$level]} ]] && continue\n"
         "    if [[ -n ${" +
         p +
         "_next[$level|$word]} ]]; then\n"
         "      level=${" +
         p +
         "_next[$level|$word]}\n"
         "    elif [[ $word == help || $word == h ]]; then\n"
         "      help=1\n"
         "    else\n"
         "      return 0\n"
         "    fi\n"
         "  done\n";
}

}  // namespace

std::string BashCompletion(const cli::App& app) {
  const std::string p = "_" + app.name;
  std::string out = "# bash completion for " + app.name + "\n";
  out += Tables(app, p, Shell::kBash);
  out += p +
         "_files() {\n"
         "  compopt -o filenames 2>/dev/null\n"
         "  mapfile -t COMPREPLY < <(compgen -f -- \"$1\")\n"
         "}\n\n";
  out += p + "() {\n  COMPREPLY=()\n  local cur=${COMP_WORDS[COMP_CWORD]}\n";
  out += Walk(app.name, p, "COMP_WORDS", "1", "COMP_CWORD");
  out +=
      "  # the cursor right after \"--name=\" split by the shell\n"
      "  [[ $cur == = ]] && { cur=''; value=1; }\n"
      "  if ((value)); then " +
      p +
      "_files \"$cur\"; return 0; fi\n"
      "  if ((!args)) && [[ $cur == -* ]]; then\n"
      "    mapfile -t COMPREPLY < <(compgen -W \"${" +
      p +
      "_opts[$level]}\" -- \"$cur\")\n"
      "  elif [[ -n ${" +
      p +
      "_leaf[$level]} ]]; then\n"
      "    ((help)) || " +
      p +
      "_files \"$cur\"\n"
      "  else\n"
      "    mapfile -t COMPREPLY < <(compgen -W \"${" +
      p +
      "_words[$level]}\" -- \"$cur\")\n"
      "  fi\n"
      "}\n\n";
  out += "complete -F " + p + " " + app.name + "\n";
  return out;
}

std::string ZshCompletion(const cli::App& app) {
  const std::string p = "_" + app.name;
  std::string out = "#compdef " + app.name + "\n# zsh completion for " + app.name + "\n";
  out += Tables(app, p, Shell::kZsh);
  out += "typeset -gA " + p + "_cmddesc " + p + "_optdesc\n";
  for (const TreeLevel& level : Levels(app)) {
    std::vector<std::string> commands;
    for (const auto& [word, sub] : SelectingWords(level))
      commands.push_back(word + ":" + sub->usage);
    if (!level.leaf) {
      commands.push_back(std::string("help:") + kHelpCommandUsage);
      commands.push_back(std::string("h:") + kHelpCommandUsage);
      out += Entry(Shell::kZsh, p + "_cmddesc", level.path, Join(commands, "\n"));
    }
    std::vector<std::string> options;
    for (const cli::Flag& flag : level.flags) {
      options.push_back("--" + FlagName(flag) + ":" + FlagUsage(flag));
    }
    for (const BuiltinOption& builtin : BuiltinOptions(level)) {
      options.push_back(builtin.word + ":" + builtin.usage);
    }
    out += Entry(Shell::kZsh, p + "_optdesc", level.path, Join(options, "\n"));
  }
  out += "\n" + p + "() {\n  local cur=${words[CURRENT]}\n  local -a items\n";
  out += Walk(app.name, p, "words", "2", "CURRENT");
  out +=
      "  if ((value)); then _files; return; fi\n"
      "  if ((!args)) && [[ $cur == -*=* ]]; then\n"
      "    compset -P '*='\n"
      "    _files\n"
      "  elif ((!args)) && [[ $cur == -* ]]; then\n"
      "    items=(\"${(@f)" +
      p +
      "_optdesc[$level]}\")\n"
      "    _describe -t options option items\n"
      "  elif [[ -n ${" +
      p +
      "_leaf[$level]} ]]; then\n"
      "    ((help)) || _files\n"
      "  else\n"
      "    items=(\"${(@f)" +
      p +
      "_cmddesc[$level]}\")\n"
      "    _describe -t commands command items\n"
      "  fi\n"
      "}\n\n";
  out += "if [[ ${zsh_eval_context[-1]} == loadautofunc ]]; then\n  " + p +
         " \"$@\"\nelse\n  compdef " + p + " " + app.name + "\nfi\n";
  return out;
}

std::string FishCompletion(const cli::App& app) {
  const std::string p = "__" + app.name;
  const std::vector<TreeLevel> levels = Levels(app);
  std::string next = "function " + p + "_next\n    switch \"$argv[1]|$argv[2]\"\n";
  std::string leaves = "function " + p + "_leaf\n    contains -- $argv[1]";
  std::string values = "function " + p + "_takes_value\n    contains -- \"$argv[1]|$argv[2]\"";
  std::string completions = "complete -c " + app.name + " -f\n";
  for (const TreeLevel& level : levels) {
    const std::string when = " -n " + FishQuote(p + "_at " + FishQuote(level.path));
    for (const auto& [word, sub] : SelectingWords(level)) {
      next += "        case " + FishQuote(level.path + "|" + word) + "\n            echo " +
              FishQuote(level.path + " " + sub->name) + "\n";
      completions += "complete -c " + app.name + when + " -a " + FishQuote(word) + " -d " +
                     FishQuote(sub->usage) + "\n";
    }
    if (level.leaf) {
      leaves += " " + FishQuote(level.path);
      completions += "complete -c " + app.name + when + " -F\n";
    } else {
      completions += "complete -c " + app.name + when + " -a 'help h' -d " +
                     FishQuote(kHelpCommandUsage) + "\n";
    }
    for (const cli::Flag& flag : level.flags) {
      if (TakesValue(flag)) values += " " + FishQuote(level.path + "|" + FlagName(flag));
      completions += "complete -c " + app.name + when + " -l " + FishQuote(FlagName(flag)) +
                     (TakesValue(flag) ? " -r -F" : "") + " -d " + FishQuote(FlagUsage(flag)) +
                     "\n";
    }
    completions += "complete -c " + app.name + when + " -s h -l help -d 'Show help'\n";
    if (level.command == nullptr) {
      completions += "complete -c " + app.name + when + " -s v -l version -d 'Print the version'\n";
    }
  }
  std::string out = "# fish completion for " + app.name + "\n";
  out += next + "    end\nend\n\n" + leaves + "\nend\n\n" + values + "\nend\n\n";
  out +=
      "# The level the words before the cursor select; fails on a word the tree does not\n"
      "# know, and after the help command at a command.\n"
      "function " +
      p +
      "_level\n"
      "    set -l tokens (commandline -opc)\n"
      "    set -l level " +
      FishQuote(app.name) +
      "\n"
      "    set -l skip 0\n    set -l args 0\n    set -l help 0\n"
      "    for word in $tokens[2..-1]\n"
      "        if test $skip = 1\n            set skip 0\n            continue\n        end\n"
      "        if test $args = 0; and string match -qr -- '^-.' $word\n"
      "            if test $word = --\n"
      "                " +
      p +
      "_leaf $level; and set args 1\n"
      "                continue\n"
      "            end\n"
      "            set -l name (string replace -r -- '^--?' '' $word)\n"
      "            if not string match -q -- '*=*' $name; and " +
      p +
      "_takes_value $level $name\n"
      "                set skip 1\n"
      "            end\n"
      "            continue\n"
      "        end\n"
      "        " +
      p +
      "_leaf $level; and continue\n"
      "        set -l sub (" +
      p +
      "_next $level $word)\n"
      "        if test -n \"$sub\"\n            set level $sub\n"
      "        else if contains -- $word help h\n            set help 1\n"
      "        else\n            return 1\n        end\n"
      "    end\n"
      "    if test $help = 1; and " +
      p +
      "_leaf $level\n        return 1\n    end\n"
      "    echo $level\n"
      "end\n\n"
      "function " +
      p +
      "_at\n"
      "    set -l level (" +
      p +
      "_level); or return 1\n"
      "    test \"$level\" = \"$argv[1]\"\n"
      "end\n\n";
  out += completions;
  return out;
}

}  // namespace korvel::docs
