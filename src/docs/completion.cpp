/*
 * Generates completion scripts for bash, zsh and fish from the command tree. Each generator goes
 * through the levels of the tree and writes their subcommands, options and argument offers as
 * data, then appends fixed shell functions whose @NAME@ marks are filled in by Fill. At completion
 * time those functions walk the words before the cursor to find the selected level and look up
 * what to offer there. Bash and zsh share the tables and the walk; fish gets lookup functions and
 * one complete line per offer. The level path, such as "app sv", is the key that ties data and
 * functions together, so both sides must build it alike.
 */
#include "docs/completion.hpp"

#include "docs/tree.hpp"

namespace korvel::docs {

namespace {

// text as one single-quoted shell word (bash, zsh).
std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      // Closes the quoted part, adds an escaped quote and opens a new part: it's becomes
      // 'it'\''s'.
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
    // The backslash needs escaping too, or one before the closing quote would swallow it: a\b
    // becomes 'a\\b'.
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// The words that select each subcommand of a level: its name, then its aliases.
std::vector<std::pair<std::string, const cli::Command*>> SelectingWords(const TreeLevel& level) {
  // A name and its aliases become separate pairs with the same command, so callers treat them
  // alike.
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

// Flag names are stored without dashes and get them here, while the words of built-in options are
// used as they are.
std::vector<std::string> OptionWords(const TreeLevel& level) {
  std::vector<std::string> out;
  for (const cli::Flag& flag : level.flags) out.push_back("--" + FlagName(flag));
  for (const BuiltinOption& builtin : BuiltinOptions(level)) out.push_back(builtin.word);
  return out;
}

// The two shells that share the tables and the walk.
enum class Shell { kBash, kZsh };

// One entry of a global associative array: bash takes [key]=value, while zsh
// would keep the quotes of a subscript and takes key-value pairs instead.
std::string Entry(Shell shell, const std::string& array, const std::string& key,
                  const std::string& value) {
  // For the key "app sv" and the value 1, bash gets _app_leaf['app sv']='1' and zsh gets
  // _app_leaf+=('app sv' '1').
  if (shell == Shell::kBash) return array + "[" + Quote(key) + "]=" + Quote(value) + "\n";
  return array + "+=(" + Quote(key) + " " + Quote(value) + ")\n";
}

// The tables both bash and zsh scripts walk, as global associative arrays
// named <prefix>_next, _words, _opts, _kind, _argw, _argf and _leaf. Keys are
// level paths; _next is keyed "<path>|<word>", _kind "<path>|<option name>"
// (see ValueOffer), _argw (the words) and _argf (files) "<path>|<position>".
std::string Tables(const cli::App& app, const std::string& prefix, Shell shell) {
  const std::string& p = prefix;
  std::string out = (shell == Shell::kBash ? "declare -gA " : "typeset -gA ") + p + "_next " + p +
                    "_words " + p + "_opts " + p + "_kind " + p + "_argw " + p + "_argf " + p +
                    "_leaf\n";
  for (const TreeLevel& level : Levels(app)) {
    std::vector<std::string> words;
    for (const auto& [word, sub] : SelectingWords(level)) {
      words.push_back(word);
      // The target path uses the command's own name even when the word is an alias, so every
      // spelling leads to one path and the other tables need no keys for aliases.
      out += Entry(shell, p + "_next", level.path + "|" + word, level.path + " " + sub->name);
    }
    if (level.leaf) {
      out += Entry(shell, p + "_leaf", level.path, "1");
      const std::vector<ArgumentOffer> offers = ArgumentOffers(*level.command);
      for (size_t i = 0; i < offers.size(); ++i) {
        // Positions count from 0, as npos does in the walk: with one argument already typed, npos
        // is 1 and the second offer is used.
        const std::string key = level.path + "|" + std::to_string(i);
        if (!offers[i].words.empty()) out += Entry(shell, p + "_argw", key, Join(offers[i].words));
        if (offers[i].files) out += Entry(shell, p + "_argf", key, "1");
      }
    } else {
      // The help words are offered but get no _next entry; the walk recognises them itself and
      // stays on the same level.
      words.push_back("help");
      words.push_back("h");
      out += Entry(shell, p + "_words", level.path, Join(words));
    }
    out += Entry(shell, p + "_opts", level.path, Join(OptionWords(level)));
    for (const cli::Flag& flag : level.flags) {
      // The key holds the name without dashes, because the walk strips them before its lookup.
      out += Entry(shell, p + "_kind", level.path + "|" + FlagName(flag), ValueOffer(flag));
    }
  }
  return out;
}

// template with every "@NAME@" replaced by its value.
std::string Fill(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [name, value] : values) {
    const std::string token = "@" + name + "@";
    // The search goes on behind the inserted value, so a value that contains its own token cannot
    // loop forever. Later pairs still scan text inserted by earlier ones, which makes the order of
    // the pairs matter.
    for (size_t at = text.find(token); at != std::string::npos;
         at = text.find(token, at + value.size())) {
      text.replace(at, token.size(), value);
    }
  }
  return text;
}

// The walk over the words before the cursor, shared by bash and zsh: it sets
// level (the path the words select), value and vopt (1 and the option's name
// when the cursor stands on the value of an option), args (1 after "--" in a
// command), npos (the number of positional arguments before the cursor) and
// help (1 after the help command). The words are WORDS[FIRST] up to
// WORDS[LAST - 1]; P names the tables. A word the tree does not know ends the
// function with no candidates.
constexpr const char* kWalk =
    R"(  local level=@ROOT@ word name kind i value=0 vopt='' args=0 help=0 npos=0
  for ((i = @FIRST@; i < @LAST@; i++)); do
    word=${@WORDS@[i]}
    if [[ $word == = ]]; then
      # "=" split off a word that is no option: skip the value after it
      if ((i + 1 == @LAST@)); then value=1; vopt=''; else ((i++)); fi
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
      [[ $name == *=* ]] && continue
      kind=${@P@_kind[$level|$name]}
      if ((i + 1 < @LAST@)) && [[ ${@WORDS@[i+1]} == = ]]; then
        # --name=value split at "=" by the shell
        if ((i + 2 == @LAST@)); then value=1; vopt=$name; fi
        ((i += 2))
      elif ((i + 1 == @LAST@)) && [[ $cur == = ]]; then
        value=1; vopt=$name
      elif [[ $kind == [bpt] ]]; then
        # a value option written without "=" takes the next word
        if ((i + 1 == @LAST@)); then value=1; vopt=$name; else ((i++)); fi
      fi
      continue
    fi
    if [[ -n ${@P@_leaf[$level]} ]]; then
      ((npos++))
      continue
    fi
    if [[ -n ${@P@_next[$level|$word]} ]]; then
      level=${@P@_next[$level|$word]}
    elif [[ $word == help || $word == h ]]; then
      help=1
    else
      return 0
    fi
  done
)";

// Both helpers append to COMPREPLY from its current length, so an argument that takes words and
// files offers both. An option value is tested first, then options, then the arguments of a
// command, and last the subcommands. Kind s offers true and false after "=", but the walk does not
// let such an option take the next word.
constexpr const char* kBashFunctions = R"(@P@_files() {
  compopt -o filenames 2>/dev/null
  mapfile -t -O ${#COMPREPLY[@]} COMPREPLY < <(compgen -f -- "$1")
}

@P@_words() {
  mapfile -t -O ${#COMPREPLY[@]} COMPREPLY < <(compgen -W "$1" -- "$2")
}

@P@() {
  COMPREPLY=()
  local cur=${COMP_WORDS[COMP_CWORD]}
@WALK@  # the cursor right after "--name=" split by the shell
  [[ $cur == = ]] && cur=''
  if ((value)); then
    case ${@P@_kind[$level|$vopt]} in
      b | s) @P@_words 'true false' "$cur" ;;
      p) @P@_files "$cur" ;;
    esac
  elif ((!args)) && [[ $cur == -* ]]; then
    @P@_words "${@P@_opts[$level]}" "$cur"
  elif [[ -n ${@P@_leaf[$level]} ]]; then
    ((help)) && return 0
    @P@_words "${@P@_argw[$level|$npos]}" "$cur"
    [[ -n ${@P@_argf[$level|$npos]} ]] && @P@_files "$cur"
  else
    @P@_words "${@P@_words[$level]}" "$cur"
  fi
  return 0
}

complete -F @P@ @NAME@
)";

// The descriptions are stored as one string per level and split at newlines by the (@f) flag,
// while the argument words are split at spaces. For --name=value, compset moves "--name=" out of
// the word being matched, so that only the value is completed. The last lines cover both ways of
// loading: an autoloaded file must run the function for the current completion at once, while a
// sourced one registers it with compdef.
constexpr const char* kZshFunctions = R"(
# What an option's value takes: true and false, file names, or nothing.
@P@_value() {
  local -a items
  case ${@P@_kind[$1|$2]} in
    b | s) items=(true false); _describe -t values value items ;;
    p) _files ;;
  esac
}

@P@() {
  local cur=${words[CURRENT]}
  local -a items
@WALK@  if ((value)); then @P@_value $level $vopt; return; fi
  if ((!args)) && [[ $cur == -*=* ]]; then
    name=${cur%%=*}
    name=${name#-}
    compset -P '*='
    @P@_value $level ${name#-}
  elif ((!args)) && [[ $cur == -* ]]; then
    items=("${(@f)@P@_optdesc[$level]}")
    _describe -t options option items
  elif [[ -n ${@P@_leaf[$level]} ]]; then
    ((help)) && return
    items=(${=@P@_argw[$level|$npos]})
    if ((${#items})); then _describe -t words word items; fi
    if [[ -n ${@P@_argf[$level|$npos]} ]]; then _files; fi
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

// Three lines about the words before the cursor: the level they select, the
// number of positional arguments, and 1 when the cursor stands on the value of
// an option (else 0). Fails on a word the tree does not know, and after the
// help command at a command.
constexpr const char* kFishFunctions = R"(function @P@_level
    set -l tokens (commandline -opc)
    set -l level @ROOT@
    set -l npos 0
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
        if @P@_leaf $level
            set npos (math $npos + 1)
            continue
        end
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
    echo $npos
    echo $skip
end

function @P@_at
    set -l state (@P@_level); or return 1
    test "$state[1]" = "$argv[1]"
end

# At level $argv[1], on the positional argument at index $argv[2].
function @P@_arg
    set -l state (@P@_level); or return 1
    test "$state[1]" = "$argv[1]"; and test "$state[2]" = "$argv[2]"; and test "$state[3]" = 0
end

)";

// How fish completes an option's value (see ValueOffer).
std::string FishValue(const cli::Flag& flag) {
  // In fish -x requires a value and turns file names off, while -r -F requires one and offers
  // files. Any other kind adds nothing, so the option is also accepted without a value.
  const std::string offer = ValueOffer(flag);
  if (offer == "b") return " -x -a 'true false'";
  if (offer == "p") return " -r -F";
  if (offer == "t") return " -x";
  return "";
}

}  // namespace

std::string BashCompletion(const cli::App& app) {
  const std::string p = "_" + app.name;
  // Word 0 is the program, so the walk starts at 1 and stops before the cursor word at COMP_CWORD.
  // Bash may split "app sv --url=x" into app, sv, --url, = and x: with the cursor on x, LAST is 4,
  // and at i = 2 the test i + 2 == LAST marks x as the value of url.
  const std::string walk = Fill(kWalk, {{"ROOT", Quote(app.name)},
                                        {"FIRST", "1"},
                                        {"LAST", "COMP_CWORD"},
                                        {"WORDS", "COMP_WORDS"},
                                        {"P", p}});
  // The walk is already filled when it goes into the function, so its loop bounds and array name
  // are settled for bash.
  return "# bash completion for " + app.name + "\n" + Tables(app, p, Shell::kBash) + "\n" +
         Fill(kBashFunctions, {{"WALK", walk}, {"P", p}, {"NAME", app.name}});
}

std::string ZshCompletion(const cli::App& app) {
  const std::string p = "_" + app.name;
  // The #compdef tag has to be the first line, since zsh's completion system reads it there to
  // learn which command the file serves.
  std::string out = "#compdef " + app.name + "\n# zsh completion for " + app.name + "\n";
  out += Tables(app, p, Shell::kZsh);
  out += "typeset -gA " + p + "_cmddesc " + p + "_optdesc\n";
  for (const TreeLevel& level : Levels(app)) {
    std::vector<std::string> commands;
    // Each entry has the form "word:description" that _describe expects; aliases repeat the usage
    // of their command.
    for (const auto& [word, sub] : SelectingWords(level))
      commands.push_back(word + ":" + sub->usage);
    if (!level.leaf) {
      commands.push_back(std::string("help:") + kHelpCommandUsage);
      commands.push_back(std::string("h:") + kHelpCommandUsage);
      // Joined with newlines rather than spaces, because the descriptions contain spaces and the
      // script splits the entries at line ends.
      out += Entry(Shell::kZsh, p + "_cmddesc", level.path, Join(commands, "\n"));
    }
    std::vector<std::string> options;
    for (const cli::Flag& flag : level.flags) {
      options.push_back("--" + FlagName(flag) + ":" + cli::FlagUsage(flag));
    }
    for (const BuiltinOption& builtin : BuiltinOptions(level)) {
      options.push_back(builtin.word + ":" + builtin.usage);
    }
    out += Entry(Shell::kZsh, p + "_optdesc", level.path, Join(options, "\n"));
  }
  // Arrays in zsh count from 1, so the program is word 1 and the walk starts at 2; CURRENT is the
  // index of the cursor word.
  const std::string walk = Fill(kWalk, {{"ROOT", Quote(app.name)},
                                        {"FIRST", "2"},
                                        {"LAST", "CURRENT"},
                                        {"WORDS", "words"},
                                        {"P", p}});
  return out + Fill(kZshFunctions, {{"WALK", walk}, {"P", p}, {"NAME", app.name}});
}

// Gathers four texts in a single pass over the levels: next maps a level and a word to the level
// below, leaves and values list the keys for two membership tests, and completions holds the
// complete lines. The functions take the place of the associative arrays used for the other
// shells.
std::string FishCompletion(const cli::App& app) {
  const std::string p = "__" + app.name;
  const std::vector<TreeLevel> levels = Levels(app);
  std::string next = "function " + p + "_next\n    switch \"$argv[1]|$argv[2]\"\n";
  std::string leaves = "function " + p + "_leaf\n    contains -- $argv[1]";
  std::string values = "function " + p + "_takes_value\n    contains -- \"$argv[1]|$argv[2]\"";
  // Turns file names off for the whole command; single arguments and options turn them on again
  // with -F.
  std::string completions = "complete -c " + app.name + " -f\n";
  for (const TreeLevel& level : levels) {
    // The condition is itself fish code inside a quoted word, so the path is quoted twice: "app
    // sv" becomes -n '__app_at \'app sv\''.
    const std::string when = " -n " + FishQuote(p + "_at " + FishQuote(level.path));
    for (const auto& [word, sub] : SelectingWords(level)) {
      next += "        case " + FishQuote(level.path + "|" + word) + "\n            echo " +
              FishQuote(level.path + " " + sub->name) + "\n";
      completions += "complete -c " + app.name + when + " -a " + FishQuote(word) + " -d " +
                     FishQuote(sub->usage) + "\n";
    }
    if (level.leaf) {
      leaves += " " + FishQuote(level.path);
      const std::vector<ArgumentOffer> offers = ArgumentOffers(*level.command);
      for (size_t i = 0; i < offers.size(); ++i) {
        // The _arg test compares the position as well as the level, and fails while the cursor
        // stands on the value of an option.
        const std::string at =
            " -n " + FishQuote(p + "_arg " + FishQuote(level.path) + " " + std::to_string(i));
        if (!offers[i].words.empty()) {
          completions +=
              "complete -c " + app.name + at + " -a " + FishQuote(Join(offers[i].words)) + "\n";
        }
        if (offers[i].files) completions += "complete -c " + app.name + at + " -F\n";
      }
    } else {
      completions += "complete -c " + app.name + when + " -a 'help h' -d " +
                     FishQuote(kHelpCommandUsage) + "\n";
    }
    for (const cli::Flag& flag : level.flags) {
      // Only options listed here make the level function skip the following word, which would
      // otherwise count as a subcommand or an argument.
      if (TakesValue(flag)) values += " " + FishQuote(level.path + "|" + FlagName(flag));
      completions += "complete -c " + app.name + when + " -l " + FishQuote(FlagName(flag)) +
                     FishValue(flag) + " -d " + FishQuote(cli::FlagUsage(flag)) + "\n";
    }
    completions += "complete -c " + app.name + when + " -s h -l help -d 'Show help'\n";
    // The version option is offered only at a level that has no command of its own.
    if (level.command == nullptr) {
      completions += "complete -c " + app.name + when + " -s v -l version -d 'Print the version'\n";
    }
  }
  std::string out = "# fish completion for " + app.name + "\n";
  // The first "end" closes the switch in the _next function and the second the function itself;
  // the other two hold a single contains line and need one. With no keys appended, contains simply
  // reports no match.
  out += next + "    end\nend\n\n" + leaves + "\nend\n\n" + values + "\nend\n\n";
  out += Fill(kFishFunctions, {{"ROOT", FishQuote(app.name)}, {"P", p}});
  out += completions;
  return out;
}

}  // namespace korvel::docs
