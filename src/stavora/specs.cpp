/*
 * Builds the list of file entries that a command works on, by one of two routes. The createDefault
 * functions make a single entry from the arguments, starting from Base and wrapped by One. The get
 * functions load the entries of a spec file and lay the options that were written over every
 * entry, returning a load failure unchanged. Switches travel through both routes as the text
 * "true" or "false", because the entry fields are strings.
 */
#include "stavora/specs.hpp"

#include "utils/cliutils/text.hpp"

namespace korvel::stavora {

namespace {

std::string BoolText(bool value) { return value ? "true" : "false"; }

std::string WithoutLeadingSlash(std::string text) {
  // Takes off one slash only: "/repo/a" becomes "repo/a", "//a" becomes "/a" and "/" becomes
  // empty.
  if (!text.empty() && text[0] == '/') text.erase(0, 1);
  return text;
}

utils::SpecFiles One(utils::Files entry) {
  utils::SpecFiles spec;
  spec.Files.push_back(std::move(entry));
  return spec;
}

// A fresh entry with the props and the recursion every command takes.
utils::Files Base(const cli::Context& c) {
  utils::Files entry;
  entry.Props = c.String("props");
  entry.Recursive = BoolText(cliutils::GetBoolFlagValue(c, "recursive", true));
  return entry;
}

}  // namespace

utils::SpecFiles createDefaultUploadSpec(const cli::Context& c) {
  utils::Files entry = Base(c);
  entry.Pattern = c.Arg(0);
  // Only the target loses its slash; a pattern such as "/tmp/a.zip" must keep it to stay an
  // absolute path.
  entry.Target = WithoutLeadingSlash(c.Arg(1));
  entry.Flat = BoolText(cliutils::GetBoolFlagValue(c, "flat", true));
  entry.Regexp = BoolText(c.Bool("regexp"));
  return One(std::move(entry));
}

utils::SpecFiles createDefaultDownloadSpec(const cli::Context& c) {
  utils::Files entry = Base(c);
  // The reverse of upload: here the pattern is stripped and the target keeps its slash.
  entry.Pattern = WithoutLeadingSlash(c.Arg(0));
  entry.Target = c.Arg(1);
  entry.Flat = BoolText(cliutils::GetBoolFlagValue(c, "flat", false));
  entry.Regexp = "false";
  return One(std::move(entry));
}

utils::SpecFiles createDefaultMoveSpec(const cli::Context& c) {
  utils::Files entry = Base(c);
  entry.Pattern = c.Arg(0);
  entry.Target = c.Arg(1);
  entry.Flat = BoolText(cliutils::GetBoolFlagValue(c, "flat", false));
  entry.Regexp = "false";
  return One(std::move(entry));
}

// Target stays unset, since a deletion has no destination; flat and regexp are fixed and not read
// from the options.
utils::SpecFiles createDefaultDeleteSpec(const cli::Context& c) {
  utils::Files entry = Base(c);
  entry.Pattern = c.Arg(0);
  entry.Flat = "false";
  entry.Regexp = "false";
  return One(std::move(entry));
}

utils::SpecFiles createDefaultSearchSpec(const cli::Context& c) {
  return createDefaultDeleteSpec(c);
}

void overrideStringIfSet(std::string& field, const cli::Context& c, std::string_view name) {
  // Tests whether the option was written, not whether its text is empty, so an empty props option
  // clears the props that the file gave.
  if (c.IsSet(name)) field = c.String(name);
}

Result<utils::SpecFiles> getUploadSpec(const cli::Context& c) {
  Result<utils::SpecFiles> spec = utils::CreateSpecFromFile(c.String("spec"));
  if (!spec) return spec;
  // The loop needs the reference: the entries are changed in place inside the spec that is
  // returned.
  for (utils::Files& entry : spec->Files) {
    entry.Target = WithoutLeadingSlash(entry.Target);
    // The option wins over the value of every entry, even where entries differ among themselves.
    // An option that was not written leaves each entry's own value.
    overrideStringIfSet(entry.Props, c, "props");
    overrideStringIfSet(entry.Flat, c, "flat");
    overrideStringIfSet(entry.Recursive, c, "recursive");
    // A switch: its text is what it reads as.
    if (c.IsSet("regexp")) entry.Regexp = BoolText(c.Bool("regexp"));
  }
  return spec;
}

Result<utils::SpecFiles> getDownloadSpec(const cli::Context& c) {
  Result<utils::SpecFiles> spec = utils::CreateSpecFromFile(c.String("spec"));
  if (!spec) return spec;
  for (utils::Files& entry : spec->Files) {
    entry.Pattern = WithoutLeadingSlash(entry.Pattern);
    overrideStringIfSet(entry.Props, c, "props");
    overrideStringIfSet(entry.Flat, c, "flat");
    overrideStringIfSet(entry.Recursive, c, "recursive");
  }
  return spec;
}

Result<utils::SpecFiles> getMoveSpec(const cli::Context& c) {
  Result<utils::SpecFiles> spec = utils::CreateSpecFromFile(c.String("spec"));
  if (!spec) return spec;
  for (utils::Files& entry : spec->Files) {
    // Pattern and target stay as the file has them; no slash is stripped, matching
    // createDefaultMoveSpec.
    overrideStringIfSet(entry.Props, c, "props");
    overrideStringIfSet(entry.Recursive, c, "recursive");
    overrideStringIfSet(entry.Flat, c, "flat");
  }
  return spec;
}

Result<utils::SpecFiles> getDeleteSpec(const cli::Context& c) {
  Result<utils::SpecFiles> spec = utils::CreateSpecFromFile(c.String("spec"));
  if (!spec) return spec;
  for (utils::Files& entry : spec->Files) {
    // Only these two options are laid over the entries; a flat value in the file is kept as read.
    overrideStringIfSet(entry.Props, c, "props");
    overrideStringIfSet(entry.Recursive, c, "recursive");
  }
  return spec;
}

Result<utils::SpecFiles> getSearchSpec(const cli::Context& c) { return getDeleteSpec(c); }

}  // namespace korvel::stavora
