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

// template with every "@NAME@" replaced by its value.
std::string Fill(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [name, value] : values) {
    const std::string token = "@" + name + "@";
    for (size_t at = text.find(token); at != std::string::npos;
         at = text.find(token, at + value.size())) {
      text.replace(at, token.size(), value);
    }
  }
  return text;
}

// The walk over the words before the cursor, shared by bash and zsh: it sets
// level (the path the words select), value (1 when the cursor stands on the
// value of an option), args (1 after "--" in a command) and help (1 after the
// help command). The words are WORDS[FIRST] up to WORDS[LAST - 1]; P names
// the tables. A word the tree does not know ends the function with no
// candidates.
constexpr const char* kWalk = R"(  local level=@ROOT@ word name i value=0 args=0 help=0
  for ((i = @FIRST@; i < @LAST@; i++)); do
    word=${@WORDS@[i]}
    if [[ $word == = ]]; then
      # --name=value split at "=" by the shell: skip the value
      if ((i + 1 == @LAST@)); then value=1; else ((i++)); fi
      continue
    fi
    value=0
    if ((!args)) && [[ $word == -?* ]]; then
      if [[ $word == -- ]]; then
        [[ -n ${@P@_leaf[$level]} ]] && args=1
        continue
      fi
      name=${word#-}
      name=${name#-}
      # a value option written without "=" takes the next word
      if [[ $name != *=* && ${@P@_values[$level]} == *" $name "* ]]; then
        if ((i + 1 == @LAST@)); then
          value=1
        elif [[ ${@WORDS@[i+1]} != = ]]; then
          ((i++))
        fi
      fi
      continue
    fi
    [[ -n ${@P@_leaf[$level]} ]] && continue
    if [[ -n ${@P@_next[$level|$word]} ]]; then
      level=${@P@_next[$level|$word]}
    elif [[ $word == help || $word == h ]]; then
      help=1
    else
      return 0
    fi
  done
)";

constexpr const char* kBashFunctions = R"(@P@_files() {
  compopt -o filenames 2>/dev/null
  mapfile -t COMPREPLY < <(compgen -f -- "$1")
}

@P@() {
  COMPREPLY=()
  local cur=${COMP_WORDS[COMP_CWORD]}
@WALK@  # the cursor right after "--name=" split by the shell
  [[ $cur == = ]] && { cur=''; value=1; }
  if ((value)); then @P@_files "$cur"; return 0; fi
  if ((!args)) && [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "${@P@_opts[$level]}" -- "$cur")
  elif [[ -n ${@P@_leaf[$level]} ]]; then
    ((help)) || @P@_files "$cur"
  else
    mapfile -t COMPREPLY < <(compgen -W "${@P@_words[$level]}" -- "$cur")
  fi
}

complete -F @P@ @NAME@
)";

constexpr const char* kZshFunctions = R"(
@P@() {
  local cur=${words[CURRENT]}
  local -a items
@WALK@  if ((value)); then _files; return; fi
  if ((!args)) && [[ $cur == -*=* ]]; then
    compset -P '*='
    _files
  elif ((!args)) && [[ $cur == -* ]]; then
    items=("${(@f)@P@_optdesc[$level]}")
    _describe -t options option items
  elif [[ -n ${@P@_leaf[$level]} ]]; then
    ((help)) || _files
  else
    items=("${(@f)@P@_cmddesc[$level]}")
    _describe -t commands command items
  fi
}

if [[ ${zsh_eval_context[-1]} == loadautofunc ]]; then
  @P@ "$@"
else
  compdef @P@ @NAME@
fi
)";

// The level the words before the cursor select; fails on a word the tree does
// not know, and after the help command at a command.
constexpr const char* kFishFunctions = R"(function @P@_level
    set -l tokens (commandline -opc)
    set -l level @ROOT@
    set -l skip 0
    set -l args 0
    set -l help 0
    for word in $tokens[2..-1]
        if test $skip = 1
            set skip 0
            continue
        end
        if test $args = 0; and string match -qr -- '^-.' $word
            if test $word = --
                @P@_leaf $level; and set args 1
                continue
            end
            set -l name (string replace -r -- '^--?' '' $word)
            if not string match -q -- '*=*' $name; and @P@_takes_value $level $name
                set skip 1
            end
            continue
        end
        @P@_leaf $level; and continue
        set -l sub (@P@_next $level $word)
        if test -n "$sub"
            set level $sub
        else if contains -- $word help h
            set help 1
        else
            return 1
        end
    end
    if test $help = 1; and @P@_leaf $level
        return 1
    end
    echo $level
end

function @P@_at
    set -l level (@P@_level); or return 1
    test "$level" = "$argv[1]"
end

)";

}  // namespace

std::string BashCompletion(const cli::App& app) {
  const std::string p = "_" + app.name;
  const std::string walk = Fill(kWalk, {{"ROOT", Quote(app.name)},
                                        {"FIRST", "1"},
                                        {"LAST", "COMP_CWORD"},
                                        {"WORDS", "COMP_WORDS"},
                                        {"P", p}});
  return "# bash completion for " + app.name + "\n" + Tables(app, p, Shell::kBash) + "\n" +
         Fill(kBashFunctions, {{"WALK", walk}, {"P", p}, {"NAME", app.name}});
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
  const std::string walk = Fill(kWalk, {{"ROOT", Quote(app.name)},
                                        {"FIRST", "2"},
                                        {"LAST", "CURRENT"},
                                        {"WORDS", "words"},
                                        {"P", p}});
  return out + Fill(kZshFunctions, {{"WALK", walk}, {"P", p}, {"NAME", app.name}});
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
  out += Fill(kFishFunctions, {{"ROOT", FishQuote(app.name)}, {"P", p}});
  out += completions;
  return out;
}

}  // namespace korvel::docs
