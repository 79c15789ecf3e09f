/*
 * Builds the manual page as one string of man macros, joining its sections in a fixed order.
 * Synopses, commands and their options come from the flattened command tree and the environment
 * section from the variable table, while behaviour, exit statuses, files and examples are
 * hand-written roff that must be edited when the program changes. Plain text is escaped where it
 * is appended, so the hand-written parts, escaped already, must not pass through it again. Each
 * section ends in a newline, because a macro is recognised only at the start of a line.
 */
#include "docs/manpage.hpp"

#include <cctype>

#include "docs/environment.hpp"
#include "docs/tree.hpp"

namespace korvel::docs {

namespace {

// Roff text for a literal word such as a command or an option: every dash is
// a real minus sign, so that the word can be copied from the rendered page.
std::string RoffWord(const std::string& word) {
  // The general escaping runs first. Done after the dashes, it would turn the backslashes added
  // here into printed ones. "--dry-run" comes out as "\-\-dry\-run".
  std::string out;
  for (char c : RoffText(word)) {
    if (c == '-') out += '\\';
    out += c;
  }
  return out;
}

std::string Upper(std::string text) {
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char holding a non-ASCII byte can have.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// What a user meets while korvel works: the status line and the local path patterns.
std::string Behaviour() {
  // Raw roff, appended without escaping. In a .BR line the arguments alternate between bold and
  // roman and are joined without spaces, so the quoted ", " supplies both the comma and the blank
  // between two bold characters.
  return ".SS \"Status line\"\n"
         "While an upload or download of\n.B sv\nor\n.B ov\nruns, one line on standard error "
         "shows the files and bytes done of the total, the rate and the time left, redrawn a "
         "few times a second and erased at the end. It is drawn only when standard error is a "
         "terminal,\n.B CI\nis not set and\n.B KORVEL_CLI_LOG_LEVEL\nis not ERROR; standard "
         "output is the same with or without it.\n"
         ".SS \"Local path patterns\"\n"
         "The local path pattern of\n.B sv upload\nand\n.B ov upload\nis a wildcard pattern:\n"
         ".B *\nis any run of characters (slashes included) and\n.B (\n.B )\ngroup, so that\n"
         ".B {1}\nin the target takes what the first group matched. The characters\n"
         ".BR + \", \" ? \", \" [ \", \" ] \", \" { \", \" } \" and \" | \n"
         "keep their regular-expression meaning: a?.txt is not \"a and one character\", and "
         "c++* does not compile. The error line of a wildcard pattern that does not compile "
         "suggests\n.B \\-\\-regexp=true\nwith a regular expression that escapes them.\n";
}

std::string Header(const cli::App& app) {
  // The empty third argument of .TH is the date, so the page carries none; the name and version
  // follow it as the source of the page.
  std::string out = ".TH " + Upper(app.name) + " 1 \"\" \"" + RoffText(app.name) + " " +
                    RoffText(app.version) + "\" \"User Commands\"\n";
  out += ".SH NAME\n" + RoffWord(app.name) +
         " \\- command-line client for the Stavora, Ovento, Wardline and Lumenix services\n";
  out += ".SH SYNOPSIS\n.B " + RoffWord(app.name) +
         "\n.I namespace command\n[\\fIoptions\\fR] [\\fIarguments\\fR]\n";
  // No-fill mode keeps one synopsis per output line. The .fi after the loop must stay, or the
  // description would be set unfilled as well.
  out += ".PP\nThe command lines of every command:\n.PP\n.nf\n";
  for (const TreeLevel& level : Levels(app)) {
    // The root has a null command and is never a leaf, so this test also keeps the dereference
    // below away from a null pointer.
    if (!level.leaf) continue;
    for (const std::string& line : cli::Synopses(*level.command, level.path)) {
      out += RoffWord(line) + "\n";
    }
  }
  out += ".fi\n";
  out += ".SH DESCRIPTION\n";
  out +=
      "Each run handles one command line: the namespace selects the service, the command "
      "what is done. An option is written\n.BI \\-\\-name= value\nor\n.BI \\-\\-name \" "
      "value\"\\fR;\nin the second form the value is the next word, which may not be another "
      "option of the command or\n.BR \\-\\- .\nA switch is written\n.B \\-\\-name\n"
      "(true),\n.B \\-\\-name=true\nor\n.BR \\-\\-name=false .\n"
      "Every word before a lone\n.B \\-\\-\nthat starts with a dash (a lone\n.B \\-\n"
      "excepted) is an option of the command wherever it stands, and must name one of its "
      "options; the other words, and every word after the\n.BR \\-\\- ,\n"
      "are the arguments in the order they were typed.\n.PP\n"
      "Every level also has the command\n.B help\n(alias\n.BR h )\nand the option\n"
      ".BR \\-\\-help ,\n.BR \\-h ,\nwhich list its commands or options.\n";
  if (!app.usage.empty()) out += ".PP\n" + RoffText(app.usage) + "\n";
  // These are .SS subsections, so they have to be added before the next .SH to fall under
  // DESCRIPTION.
  out += Behaviour();
  out +=
      ".SH OPTIONS\n.TP\n.BR \\-\\-help \", \" \\-h\nShow the commands and options.\n"
      ".TP\n.BR \\-\\-version \", \" \\-v\nPrint the version.\n";
  return out;
}

std::string FlagEntry(const cli::Flag& flag) {
  // .TP takes the next line as the tag and what follows as the indented body. A "threads" option
  // that takes a value gives the tag "--threads=value", with the name in bold and the value in
  // italics.
  std::string out = ".TP\n\\fB\\-\\-" + RoffWord(FlagName(flag)) + "\\fR";
  if (TakesValue(flag)) out += "=\\fIvalue\\fR";
  out += "\n" + RoffText(cli::FlagUsage(flag)) + "\n";
  return out;
}

// One command of a namespace: its full words, aliases, usage line and options.
std::string CommandEntry(const TreeLevel& level) {
  // Must not be called for the root, whose command is null; the prefix test in Commands keeps it
  // out.
  std::string out = ".TP\n\\fB" + RoffWord(level.path) + "\\fR";
  const std::vector<std::string>& aliases = level.command->aliases;
  for (size_t i = 0; i < aliases.size(); ++i) {
    // The first alias opens the parenthesis and later ones add a comma: "a" and "b" give "(alias
    // a, b)". The line after the loop closes it only when there was an alias.
    out += (i ? ", \\fB" : " (alias \\fB") + RoffWord(aliases[i]) + "\\fR";
  }
  out += aliases.empty() ? "\n" : ")\n";
  // The zero-width \& gives a command without usage text a body line; an empty line would print as
  // vertical space.
  out += (level.command->usage.empty() ? "\\&" : RoffText(level.command->usage)) + "\n";
  if (!level.flags.empty()) {
    // .RS indents the options under their command. Without the matching .RE, each later command
    // would move further to the right.
    out += ".RS\n";
    for (const cli::Flag& flag : level.flags) out += FlagEntry(flag);
    out += ".RE\n";
  }
  return out;
}

// The namespaces: one subsection each, listing every command below it.
std::string Commands(const cli::App& app) {
  std::string out = ".SH COMMANDS\n";
  const std::vector<TreeLevel> levels = Levels(app);
  for (const cli::Command& ns : app.commands) {
    const std::string prefix = app.name + " " + ns.name;
    out += ".SS \"" + RoffWord(prefix) + "\"\n";
    out += ns.usage.empty() ? "" : RoffText(ns.usage) + ".\n";
    bool any = false;
    for (const TreeLevel& level : levels) {
      // The trailing space makes the match stop at a whole word: "korvel sv" skips its own level
      // and a namespace such as "korvel svx", but takes "korvel sv upload" and deeper levels.
      if (level.path.rfind(prefix + " ", 0) != 0) continue;
      out += CommandEntry(level);
      any = true;
    }
    if (!any) out += ".PP\nThis build holds no commands in this namespace.\n";
  }
  return out;
}

std::string ExitStatus() {
  // Written by hand, so it has to follow the code: status 2 for a fatal fault is the one main.cpp
  // exits with. The signal examples are 128 plus the signal number, such as 128 + 2 = 130 for
  // SIGINT.
  return ".SH \"EXIT STATUS\"\n"
         ".TP\n.B 0\nThe command succeeded.\n"
         ".TP\n.B 1\nThe command failed, the command line was rejected, or a word named no "
         "command.\n"
         ".TP\n.B 2\nIn\n.BR sv :\nan upload, delete, move or copy went through for some items "
         "and was refused for others. In\n.BR ov :\nan upload stored some files and failed "
         "others.\n.B wl\ndoes not use it. In every namespace, a fatal fault in the panic "
         "failure mode.\n"
         ".TP\n.B 128 + n\nThe run was ended by signal n (130 for SIGINT, 143 for SIGTERM, 129 "
         "for SIGHUP, 131 for SIGQUIT), after its temporary files were removed.\n";
}

std::string Environment() {
  std::string out = ".SH ENVIRONMENT\n";
  for (const EnvironmentVariable& variable : EnvironmentVariables()) {
    // The explicit strings are needed because a string_view does not convert implicitly to the
    // const std::string& that both helpers take.
    out += ".TP\n.B " + RoffWord(std::string(variable.name)) + "\n" +
           RoffText(std::string(variable.text)) + "\n";
  }
  return out;
}

std::string Files() {
  return ".SH FILES\n"
         ".TP\n.I ~/.korvel/korvel\\-cli.conf\nThe connection details of each service, written "
         "by the config commands (mode 0600). It keeps the Ovento API key and the Wardline "
         "password in the clear; the Stavora password as the server encrypted it.\n"
         ".TP\n.I ~/.korvel/security/\nExtra trusted certificates (PEM) for HTTPS servers.\n"
         ".TP\n.I $TMPDIR/korvel/builds/NAME_NUMBER/\nThe build store: what uploads and "
         "downloads with \\-\\-build\\-name and \\-\\-build\\-number collect, kept until "
         "build\\-publish or build\\-clean.\n";
}

std::string Examples(const std::string& name) {
  const std::string program = RoffWord(name);
  std::string out =
      ".SH EXAMPLES\nStore the connection details once, then upload, find and "
      "fetch artifacts and publish the build record:\n.PP\n.nf\n.RS\n";
  // These lines are roff already, so only the program name is escaped. The parentheses mark two
  // adjacent literals as one element, not a missing comma.
  const char* const lines[] = {
      "sv config \\-\\-interactive=false \\-\\-url=https://stavora.example/ \\-\\-user=me",
      ("sv upload \"build/(*).zip\" \"libs\\-local/{1}/\" \\-\\-build\\-name=app "
       "\\-\\-build\\-number=7"),
      "sv search \"libs\\-local/*.zip\"",
      "sv download \"libs\\-local/core/\" out/ \\-\\-threads=4",
      "sv build\\-publish app 7",
  };
  for (const char* line : lines) out += program + " " + line + "\n";
  out += ".RE\n.fi\n";
  return out;
}

}  // namespace

std::string RoffText(const std::string& text) {
  std::string out;
  bool lineStart = true;
  for (char c : text) {
    // A dot or an apostrophe opens a roff request only at the start of a line. ".zip files"
    // becomes "\&.zip files", while the dot in "a.zip" stays as it is. The flag starts out true
    // because the text may itself be placed at the start of a line.
    if (lineStart && (c == '.' || c == '\'')) out += "\\&";
    if (c == '\\') {
      out += "\\e";
    } else {
      out += c;
    }
    lineStart = c == '\n';
  }
  return out;
}

std::string ManPage(const cli::App& app) {
  std::string out =
      Header(app) + Commands(app) + ExitStatus() + Environment() + Files() + Examples(app.name);
  out +=
      ".SH \"SEE ALSO\"\n.BR korvel\\-sandbox (1),\nand the online documentation named in the "
      "description above.\n";
  return out;
}

}  // namespace korvel::docs
