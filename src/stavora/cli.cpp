// The sv command table: names, aliases, options and usage texts, and the
// actions that check the arguments, build the file spec entries and the options
// record, call one operation and turn its outcome into the exit status.
#include "stavora/cli.hpp"

#include "service/commands.hpp"
#include "service/configcommand.hpp"
#include "service/options.hpp"
#include "stavora/commands/buildinfo.hpp"
#include "stavora/commands/config.hpp"
#include "stavora/commands/delete.hpp"
#include "stavora/commands/download.hpp"
#include "stavora/commands/move.hpp"
#include "stavora/commands/search.hpp"
#include "stavora/commands/upload.hpp"
#include "stavora/details.hpp"
#include "stavora/flagbuilders.hpp"
#include "stavora/specs.hpp"
#include "utils/cliutils/console.hpp"
#include "utils/cliutils/errors.hpp"
#include "utils/cliutils/logger/logger.hpp"
#include "utils/cliutils/text.hpp"

namespace korvel::stavora {

namespace {

using cli::Command;
using cli::Context;
using cli::Flag;
using cliutils::Exit;
using cliutils::ExitCodeError;
using service::Arg;
using service::BoolValue;
using service::exitOnErr;
using service::exitOnErrWithMsg;
using service::exitOnTotals;
using service::LocalPath;
using service::MakeCommand;
using service::Optional;
using service::PathValue;
using service::Switch;
using service::Value;

// The connection options every server command starts with.
std::vector<Flag> StavoraConnectionFlags() {
  // The shared service options come first and the two that only this table adds follow them.
  return service::Concat(service::ConnectionFlags("Stavora"),
                         {Value("apikey", "[Optional] Stavora API key"),
                          PathValue("ssh-key-path", "[Optional] SSH key file path")});
}

// Puts a command's own options after the connection ones. The config command does not use it,
// because its own two options come first.
std::vector<Flag> WithConnection(std::vector<Flag> rest) {
  return service::Concat(StavoraConnectionFlags(), std::move(rest));
}

// The arguments of a file command, or --spec alone.
std::vector<cli::ArgumentForm> FileForms(std::vector<cli::Argument> args) {
  // Two ways to call the command: with the given arguments, or with --spec and no arguments at
  // all. This must agree with validateFileCommandArguments, which refuses arguments beside --spec
  // and accepts none only with it.
  return {{"", std::move(args)}, {"--spec=<spec file>", {}}};
}

// The two arguments of the build commands.
std::vector<cli::ArgumentForm> BuildForms() {
  return {{"", {Arg("build name"), Arg("build number")}}};
}

const char* const kDryRunUsage =
    "[Default: false] Set to true to disable communication with Stavora.";

// tail follows the closing quote directly, so callers start it with a space.
std::string PropsUsage(const std::string& tail) {
  return "[Optional] List of properties in the form of \"key1=value1;key2=value2,...\"" + tail;
}

// ---- config ----

void configure(const Context& c) {
  // The details are filled first because the URL check below reads them. Both switches count as
  // true when they are not given, so a plain call is interactive and encrypts the password.
  commands::ConfigFlags flags;
  flags.SvaDetails = exitOnErr(createStavoraDetails(c, false));
  flags.EncPassword = cliutils::GetBoolFlagValue(c, "enc-password", true);
  flags.Interactive = cliutils::GetBoolFlagValue(c, "interactive", true);
  // Has to run before Config: with --interactive=false nobody can be asked for a missing URL.
  service::requireUrlUnlessInteractive(flags.Interactive, flags.SvaDetails.Url);
  exitOnErr(commands::Config(flags.SvaDetails, std::nullopt, flags.Interactive, flags.EncPassword));
}

void configCmd(const Context& c) {
  // The handlers are told apart by position: show, clear, then configure. Swapping two would still
  // compile if their types match.
  service::RunConfigCommand(c, {commands::ShowConfig, commands::ClearConfig, configure});
}

Command ConfigCommand() {
  return MakeCommand(
      "config", "c", "Configure Stavora details",
      service::Concat(
          {BoolValue("interactive",
                     "[Default: true] Set to false if you do not want the config command to be "
                     "interactive. If true, the --url option becomes optional."),
           BoolValue("enc-password",
                     "[Default: true] If set to false then the configured password will not be "
                     "encrypted using Stavroa's encryption API.")},
          StavoraConnectionFlags()),
      configCmd, service::ConfigForms());
}

// ---- upload and download: their options; the entries join the table with
// their operations ----

std::vector<Flag> UploadFlagsList() {
  // The bracketed defaults are only text and set nothing. The code that reads an option decides
  // what an empty one means, as getThreadsCount does by giving 3 for an empty --threads, so a
  // changed default has to be changed in both places. Note that flat is described as true here and
  // as false for downloads.
  return WithConnection({
      PathValue("spec", "[Optional] Path to a spec file."),
      Value("build-name", "[Optional] Build name."),
      Value("build-number", "[Optional] Build number."),
      Value("props", PropsUsage(" to be attached to the uploaded artifacts.")),
      Value("deb",
            "[Optional] Used for Debian packages in the form of "
            "distribution/component/architecture."),
      BoolValue(
          "recursive",
          "[Default: true] Set to false if you do not wish to collect artifacts in sub-folders "
          "to be uploaded to Stavora."),
      BoolValue(
          "flat",
          "[Default: true] If set to false, files are uploaded according to their file system "
          "hierarchy."),
      Switch("regexp",
             "[Default: false] Set to true to use a regular expression instead of wildcards "
             "expression to collect files to upload."),
      Value("threads", "[Default: 3] Number of artifacts to upload in parallel."),
      Switch("dry-run", kDryRunUsage),
  });
}

std::vector<Flag> DownloadFlagsList() {
  // Built in steps so that the split options, which come from a shared list, land between the
  // download filters and the last two options.
  std::vector<Flag> flags = WithConnection({
      PathValue("spec", "[Optional] Path to a spec file."),
      Value("build-name", "[Optional] Build name."),
      Value("build-number", "[Optional] Build number."),
      Value("props", PropsUsage(" Only artifacts with these properties will be downloaded.")),
      BoolValue(
          "recursive",
          "[Default: true] Set to false if you do not wish to include the download of artifacts "
          "inside sub-folders in Stavora."),
      BoolValue(
          "flat",
          "[Default: false] Set to true if you do not wish to have the Stavora repository path "
          "structure created locally for your downloaded files."),
  });
  flags = service::Concat(std::move(flags), service::SplitFlags());
  return service::Concat(
      std::move(flags),
      {Value("threads", "[Default: 3] Number of artifacts to download in parallel."),
       Switch("dry-run", kDryRunUsage)});
}

std::vector<Flag> BuildPublishFlagsList() {
  return WithConnection({
      Switch("dry-run", kDryRunUsage),
      Value("env-include",
            "[Default: *] List of patterns in the form of \"value1;value2;...\" Only environment "
            "variables match those patterns will be included."),
      Value("env-exclude",
            "[Default: *password*;*secret*;*key*] List of patterns in the form of "
            "\"value1;value2;...\"  environment variables match those patterns will be "
            "eccluded."),
  });
}

void uploadCmd(const Context& c) {
  // Runs before the spec is built: past this line there are either exactly two arguments and no
  // --spec, or --spec and no arguments, so the default spec is made only when both arguments
  // exist.
  service::validateFileCommandArguments(c, 2, 2);
  // Only the spec file route can fail and needs exitOnErr; the default spec is returned as a plain
  // value.
  utils::SpecFiles spec =
      c.IsSet("spec") ? exitOnErr(getUploadSpec(c)) : createDefaultUploadSpec(c);
  commands::UploadFlags flags = exitOnErr(createUploadFlags(c));
  // Two kinds of failure are handled apart: an error of the whole call ends here, while single
  // files that failed come back as a count and reach the exit status through exitOnTotals. flags
  // is moved from and must not be read afterwards.
  const commands::UploadCounts counts = exitOnErr(commands::Upload(spec, std::move(flags)));
  // The totals were logged by the upload.
  exitOnTotals({counts.Uploaded, counts.Failed});
}

void downloadCmd(const Context& c) {
  // One argument is enough, since the local target path is optional; the forms in DownloadCommand
  // say the same and must change together with these bounds.
  service::validateFileCommandArguments(c, 1, 2);
  utils::SpecFiles spec =
      c.IsSet("spec") ? exitOnErr(getDownloadSpec(c)) : createDefaultDownloadSpec(c);
  commands::DownloadFlags flags = exitOnErr(createDownloadFlags(c));
  // Unlike upload there are no totals to pass on, so only a returned error affects the exit status
  // here.
  exitOnErr(commands::Download(spec, std::move(flags)));
}

Command UploadCommand() {
  return MakeCommand("upload", "u", "Upload files", UploadFlagsList(), uploadCmd,
                     FileForms({LocalPath("local path pattern"), Arg("target path")}));
}

Command DownloadCommand() {
  return MakeCommand(
      "download", "dl", "Download files", DownloadFlagsList(), downloadCmd,
      FileForms({Arg("repository pattern"), Optional(LocalPath("local target path"))}));
}

// ---- build-publish, build-collect-env, build-clean ----

void buildPublishCmd(const Context& c) {
  // Must come before Arg(0) and Arg(1) are read as the build name and number.
  vlidateBuildInfoArgument(c);
  commands::BuildInfoFlags flags = exitOnErrWithMsg(createBuildInfoFlags(c));
  exitOnErr(commands::BuildPublish(c.Arg(0), c.Arg(1), std::move(flags)));
}

void buildCollectEnvCmd(const Context& c) {
  vlidateBuildInfoArgument(c);
  exitOnErr(commands::BuildCollectEnv(c.Arg(0), c.Arg(1)));
}

void buildCleanCmd(const Context& c) {
  vlidateBuildInfoArgument(c);
  exitOnErr(commands::BuildClean(c.Arg(0), c.Arg(1)));
}

Command BuildPublishCommand() {
  return MakeCommand("build-publish", "bp", "Publish build info.", BuildPublishFlagsList(),
                     buildPublishCmd, BuildForms());
}

Command BuildCollectEnvCommand() {
  // The option list is empty, without even the connection options: the action passes on nothing
  // but the build name and number. build-clean is set up the same way.
  return MakeCommand("build-collect-env", "bce", "Capture environment varaibles.", {},
                     buildCollectEnvCmd, BuildForms());
}

Command BuildCleanCommand() {
  return MakeCommand("build-clean", "bc", "Clean build.", {}, buildCleanCmd, BuildForms());
}

// ---- move and copy ----

std::vector<Flag> MoveFlagsList(const std::string& verb) {
  // verb is both printed and compared: "move" gives "moved", and any other word gives "copied".
  // Callers should pass only "move" or "copy".
  return WithConnection({
      PathValue("spec", "[Optional] Path to a spec file."),
      BoolValue("recursive", "[Default: true] Set to false if you do not wish to " + verb +
                                 " artifacts inside sub-folders in Stavora."),
      BoolValue("flat", "[Default: false] If set to false, files are " +
                            std::string(verb == "move" ? "moved" : "copied") +
                            " according to their file system hierarchy."),
      Switch("dry-run", kDryRunUsage),
      Value("props", PropsUsage(" Only artifacts with these properties will be " +
                                std::string(verb == "move" ? "moved" : "copied") + ".")),
  });
}

// Shared body of move and copy. Arguments, spec and flags are handled identically, and type only
// selects the operation called at the end.
void moveOrCopy(const Context& c, commands::MoveType type) {
  service::validateFileCommandArguments(c, 2, 2);
  utils::SpecFiles spec = c.IsSet("spec") ? exitOnErr(getMoveSpec(c)) : createDefaultMoveSpec(c);
  commands::MoveFlags flags = exitOnErr(createMoveFlags(c));
  // Only the chosen branch is evaluated, so flags is moved from once although std::move appears
  // twice.
  cliutils::ChangeTotals totals =
      exitOnErr(type == commands::MoveType::Move ? commands::Move(spec, std::move(flags))
                                                 : commands::Copy(spec, std::move(flags)));
  exitOnTotals(totals);
}

// These two fix the type, giving actions that take just the context, as the command table needs.
void moveCmd(const Context& c) { moveOrCopy(c, commands::MoveType::Move); }
void copyCmd(const Context& c) { moveOrCopy(c, commands::MoveType::Copy); }

// ---- delete ----

void deleteCmd(const Context& c) {
  service::validateFileCommandArguments(c, 1, 1);
  utils::SpecFiles spec =
      c.IsSet("spec") ? exitOnErr(getDeleteSpec(c)) : createDefaultDeleteSpec(c);
  // Without --quiet the user sees the matching files and must agree first. The test does not look
  // at --dry-run, so a dry run asks too.
  if (!cliutils::GetBoolFlagValue(c, "quiet", false)) {
    // The confirmation search has its own record: it reaches the server
    // even in a dry run.
    commands::SearchFlags searchFlags = exitOnErr(createSearchFlags(c));
    // spec is passed without being moved because Delete needs it again below; using the same one
    // makes the listing follow the same patterns as the deletion.
    std::vector<commands::SearchResult> found =
        exitOnErr(commands::Search(spec, std::move(searchFlags)));
    // With no matches the command ends normally, without a question or a call to Delete. It also
    // guarantees that listing is not empty when pop_back runs, which would be undefined on an
    // empty string.
    if (found.empty()) return;
    std::string listing;
    for (const commands::SearchResult& result : found) listing += "  " + result.Path + "\n";
    // Removes the newline after the last path: for a and b the text is "  a\n  b".
    listing.pop_back();
    logger::PrintMessage(listing);
    // A failure to ask ends the process, while a refusal just returns, leaving everything in place
    // and reporting no totals.
    if (!exitOnErr(
            cliutils::AskToConfirm("Are you sure you want to delete the above files? (y/n): ")))
      return;
  }
  commands::DeleteFlags flags = exitOnErr(createDeleteFlags(c));
  // The inner call unwraps the result or ends on an error; the outer one turns the totals into the
  // exit status.
  exitOnTotals(exitOnErr(commands::Delete(spec, std::move(flags))));
}

// ---- search ----

void searchCmd(const Context& c) {
  service::validateFileCommandArguments(c, 1, 1);
  utils::SpecFiles spec =
      c.IsSet("spec") ? exitOnErr(getSearchSpec(c)) : createDefaultSearchSpec(c);
  commands::SearchFlags flags = exitOnErr(createSearchFlags(c));
  std::vector<commands::SearchResult> results = exitOnErr(commands::Search(spec, std::move(flags)));
  // An empty result is passed on for printing as well, where deleteCmd would stop.
  commands::PrintSearchResults(results);
}

Command MoveCommand() {
  // The verb for the usage texts and the action are given separately, so "move" has to stay paired
  // with moveCmd, as "copy" is with copyCmd.
  return MakeCommand("move", "mv", "Move files", MoveFlagsList("move"), moveCmd,
                     FileForms({Arg("repository pattern"), Arg("target path")}));
}

Command CopyCommand() {
  return MakeCommand("copy", "cp", "Copy files", MoveFlagsList("copy"), copyCmd,
                     FileForms({Arg("repository pattern"), Arg("target path")}));
}

Command DeleteCommand() {
  return MakeCommand(
      "delete", "del", "Delete files",
      WithConnection({
          PathValue("spec", "[Optional] Path to a spec file."),
          Value("props", PropsUsage(" Only artifacts with these properties will be deleted.")),
          BoolValue("recursive",
                    "[Default: true] Set to false if you do not wish to delete artifacts inside "
                    "sub-folders in Stavora."),
          BoolValue("quiet",
                    "[Default: false] Set to true to skip the delete confirmation message."),
          Switch("dry-run", kDryRunUsage),
      }),
      deleteCmd, FileForms({Arg("repository pattern")}));
}

Command SearchCommand() {
  // There is no --dry-run here, unlike in the other file commands.
  return MakeCommand(
      "search", "s", "Search files",
      WithConnection({
          PathValue("spec", "[Optional] Path to a spec file."),
          Value("props", PropsUsage(" Only artifacts with these properties will be returned.")),
          BoolValue("recursive",
                    "[Default: true] Set to false if you do not wish to search artifacts inside "
                    "sub-folders in Stavora."),
      }),
      searchCmd, FileForms({Arg("repository pattern")}));
}

}  // namespace

// A command exists for the program only once it is added here, and the table keeps this order.
std::vector<cli::Command> GetCommands() {
  std::vector<Command> commands;
  commands.push_back(ConfigCommand());
  commands.push_back(UploadCommand());
  commands.push_back(DownloadCommand());
  commands.push_back(MoveCommand());
  commands.push_back(CopyCommand());
  commands.push_back(DeleteCommand());
  commands.push_back(SearchCommand());
  commands.push_back(BuildPublishCommand());
  commands.push_back(BuildCollectEnvCommand());
  commands.push_back(BuildCleanCommand());
  return commands;
}

}  // namespace korvel::stavora
