// The ov command table: names, aliases, options and usage texts, and the
// actions that check the arguments, parse the coordinates, build the options
// record or resolve the account, ask before a delete, and call one operation.
// A failed operation (reported where it failed) ends the process with 1, an
// upload in which some files failed and some went up with 2.
#include "ovento/cli.hpp"

#include "ovento/commands/accesskeys.hpp"
#include "ovento/commands/config.hpp"
#include "ovento/commands/download.hpp"
#include "ovento/commands/entitlements.hpp"
#include "ovento/commands/logs.hpp"
#include "ovento/commands/packages.hpp"
#include "ovento/commands/signing.hpp"
#include "ovento/commands/upload.hpp"
#include "ovento/commands/versions.hpp"
#include "ovento/details.hpp"
#include "ovento/flagbuilders.hpp"
#include "ovento/utils/coordinates.hpp"
#include "service/commands.hpp"
#include "service/configcommand.hpp"
#include "service/options.hpp"
#include "utils/cliutils/console.hpp"
#include "utils/cliutils/errors.hpp"
#include "utils/cliutils/text.hpp"

namespace korvel::ovento {

namespace {

using cli::Command;
using cli::Context;
using cli::Flag;
using cliutils::Exit;
using cliutils::ExitCodeError;
using service::Arg;
using service::BoolValue;
using service::exitOnErr;
using service::LocalPath;
using service::MakeCommand;
using service::OneOf;
using service::Optional;
using service::Switch;
using service::Value;
using service::WithHint;

// --user and --key, which every ov command carries.
std::vector<Flag> AccountFlags() {
  // The key is spelled out as a StringFlag because it carries a further field, the note on where
  // else a key may come from. Nothing here checks that a key is present; configure, for one, lets
  // an empty key through as long as --interactive is true.
  return {
      Value("user",
            "[Optional] Ovento username. If not set, the subject sent as part of the command "
            "argument is used for authentication."),
      cli::StringFlag{"key", "[Mandatory] Ovento API key", "", cli::ValueKind::kText,
                      "a key stored by 'korvel ov config' or KORVEL_CLI_OVENTO_KEY does as well"}};
}

// The coordinates the ov commands take, as their synopses name them.
const char* const kPackageCoordinates = "subject/repository/package";
// These strings name the argument in the command's forms. The parsing is done by the functions
// that create the details records, so a change to the accepted shape has to be made there as well
// as here.
const char* const kVersionCoordinates = "subject/repository/package/version";
const char* const kFileCoordinates = "subject/repository/file path";
const char* const kScope = "subject/repository[/package[/version]]";

// A command of one argument.
std::vector<cli::ArgumentForm> One(const char* name) { return {{"", {Arg(name)}}}; }

// The verbs of entitlements and access-keys.
cli::Argument Verbs() { return OneOf({"show", "create", "update", "delete"}); }

// AccountFlags first, then rest: the options of every command but config.
std::vector<Flag> WithAccount(std::vector<Flag> rest) {
  // An empty list is a valid argument and gives the account options alone, as package-show and
  // version-publish use it. The order is kept in the command's flag list, which is the order the
  // manual page prints.
  return service::Concat(AccountFlags(), std::move(rest));
}

// ---- config ----

void configure(const Context& c) {
  // Read before the account details because the check below depends on it. Without the option the
  // command is interactive.
  const bool interactive = cliutils::GetBoolFlagValue(c, "interactive", true);
  // The user and key may come from the options or from their variables.
  config::OventoDetails details = exitOnErr(createOventoDetails(c, false));
  // The test looks at the merged details and not at the options, so a key from its environment
  // variable satisfies it. With --interactive=false, --user=me and no key from either source, the
  // command ends here, before anything is handed to the config operation.
  if (!interactive && (details.User.empty() || details.Key.empty())) {
    cliutils::Exit(cliutils::ExitCodeError,
                   "The --user and --key options are mandatory when the --interactive option is "
                   "set to false");
  }
  exitOnErr(commands::Config(details, std::nullopt, interactive));
}

void configCmd(const Context& c) {
  // The three handlers are passed by position: show, clear, configure. Swapping two that have the
  // same signature would still compile and would run the wrong action.
  service::RunConfigCommand(c, {commands::ShowConfig, commands::ClearConfig, configure});
}

Command ConfigCommand() {
  // Built without WithAccount so that --interactive comes first in the list, followed by --user,
  // --key and --licenses. The command's forms come from the shared service code and not from the
  // local helper for one argument.
  return MakeCommand(
      "config", "c", "Configure Ovento details",
      service::Concat(
          {BoolValue("interactive",
                     "[Default: true] Set to false if you do not want the config command "
                     "to be interactive.")},
          service::Concat(AccountFlags(), {Value("licenses",
                                                 "[Optional] Default package licenses "
                                                 "in the form of Apache-2.0,GPL-3.0...")})),
      configCmd, service::ConfigForms());
}

// ---- upload and download ----

// text without one leading "/".
std::string WithoutLeadingSlash(const std::string& text) {
  // Removes one slash and no more: "/libs/a" gives "libs/a", "//a" gives "/a" and "/" gives an
  // empty string. The test for empty must come first, since front() on an empty string is
  // undefined.
  return !text.empty() && text.front() == '/' ? text.substr(1) : text;
}

void upload(const Context& c) {
  // Checked before any c.Arg call: the first two arguments are read unconditionally below, the
  // third only when the count is 3.
  service::validateArgumentCount(c, 2, 3);
  const utils::VersionDetails version = exitOnErr(utils::CreateVersionDetails(c.Arg(1)));
  // An omitted target and a target of "/" both arrive at the upload as an empty string, so the two
  // command lines mean the same.
  const std::string target = c.NArg() == 3 ? WithoutLeadingSlash(c.Arg(2)) : std::string();
  // Built after the coordinates have been parsed, so malformed coordinates end the command before
  // the options are looked at.
  const utils::UploadFlags flags = createUploadFlags(c);
  // A failure of the upload as a whole ends the process inside exitOnErr. Files that failed one by
  // one come back in the counts and decide the status afterwards: 7 uploaded and 1 failed end with
  // 2.
  const commands::UploadCounts counts =
      exitOnErr(commands::Upload(version, c.Arg(0), target, flags));
  // The totals were logged by the upload.
  service::exitOnTotals({counts.Uploaded, counts.Failed});
}

void downloadFile(const Context& c) {
  service::validateArgumentCount(c, 1, 2);
  const utils::PathDetails file = exitOnErr(utils::CreatePathDetails(c.Arg(0)));
  // An empty string stands for "no local path given"; the choice of a destination is then left to
  // DownloadFile.
  const std::string local = c.NArg() == 2 ? c.Arg(1) : std::string();
  const utils::DownloadFlags flags = createDownloadFlags(c);
  exitOnErr(commands::DownloadFile(file, local, flags));
}

void downloadVersion(const Context& c) {
  service::validateArgumentCount(c, 1, 1);
  // Uses the download command's own parser and not utils::CreateVersionDetails, so the coordinates
  // accepted here are decided there. Check both when the version syntax changes.
  const utils::VersionDetails version =
      exitOnErr(commands::CreateVersionDetailsForDownloadVersion(c.Arg(0)));
  const utils::DownloadFlags flags = createDownloadFlags(c);
  exitOnErr(commands::DownloadVersion(version, flags));
}

Command UploadCommand() {
  // --regexp and --dry-run are switches and may be written by name alone, while the BoolValue
  // options are given a value, as in --flat=false. The defaults in brackets are help text: nothing
  // passed here sets them, so they must be kept equal to what createUploadFlags applies.
  return MakeCommand(
      "upload", "u", "Upload files",
      WithAccount({
          BoolValue(
              "recursive",
              "[Default: true] Set to false if you do not wish to collect files in sub-folders "
              "to be uploaded to Ovento."),
          BoolValue("flat",
                    "[Default: true] If set to false, files are uploaded according to their file "
                    "system hierarchy."),
          Switch("regexp",
                 "[Default: false] Set to true to use a regular expression instead of wildcards "
                 "expression to collect files to upload."),
          BoolValue("publish", "[Default: false] Set to true to publish the uploaded files."),
          BoolValue("override",
                    "[Default: false] Set to true to enable overriding existing published files."),
          BoolValue("explode",
                    "[Default: false] Set to true to explode archived files after upload."),
          Value("threads", "[Default: 3] Number of artifacts to upload in parallel."),
          Switch("dry-run", "[Default: false] Set to true to disable communication with Ovento."),
          Value("deb",
                "[Optional] Used for Debian packages in the form of "
                "distribution/component/architecture."),
      }),
      upload,
      {{"",
        {LocalPath("local path pattern"), Arg(kVersionCoordinates),
         Optional(Arg("target path"))}}});
}

// --flat, --min-split and --split-count of the two download commands.
std::vector<Flag> DownloadFlagsList() {
  // The same option name as in upload but with the opposite default: an upload drops the folder
  // structure unless --flat=false is given, and a download recreates it unless --flat=true is
  // given. Keep the two texts apart for that reason.
  return service::Concat(
      {BoolValue("flat",
                 "[Default: false] Set to true if you do not wish to have the Ovento path "
                 "structure created locally for your downloaded files.")},
      service::SplitFlags());
}

Command DownloadFileCommand() {
  return MakeCommand("download-file", "dlf", "Download file", WithAccount(DownloadFlagsList()),
                     downloadFile,
                     {{"", {Arg(kFileCoordinates), Optional(LocalPath("local path"))}}});
}

Command DownloadVersionCommand() {
  // The only one of the two download commands with --threads, since it may fetch many files at
  // once; the list shared with download-file follows it.
  return MakeCommand(
      "download-ver", "dlv", "Download Version files",
      WithAccount(service::Concat(
          {Value("threads", "[Default: 3] Number of artifacts to download in parallel.")},
          DownloadFlagsList())),
      downloadVersion, One(kVersionCoordinates));
}

// ---- arguments ----
//
// Each argument is also turned into the address its request goes to, so
// coordinates that name no item fail at once: before the offer to
// configure, the delete confirmation or any request.

using VersionAddress = Result<std::string> (*)(const utils::VersionDetails&);

// The one argument of a package command.
utils::VersionDetails PackageArgument(const Context& c) {
  // The count is checked first because c.Arg(0) is read right after it.
  service::validateArgumentCount(c, 1, 1);
  utils::VersionDetails package = exitOnErr(utils::CreatePackageDetails(c.Arg(0)));
  // The address is built for its error alone and then dropped. Coordinates that parse but cannot
  // form a package address end the command here.
  exitOnErr(utils::PackagePath(package));
  return package;
}

// The version coordinates of argument, checked against the address that
// addressOf builds from them.
utils::VersionDetails CheckedVersion(const std::string& argument, VersionAddress addressOf) {
  utils::VersionDetails version = exitOnErr(utils::CreateVersionDetails(argument));
  // The address function is a parameter because commands on a version do not all use the same
  // address: creating checks VersionsPath, showing checks ShownVersionPath, and the others take
  // the default of VersionArgument. Pass the function that matches the request, or valid
  // coordinates may be refused and bad ones let through.
  exitOnErr(addressOf(version));
  return version;
}

// The one argument of a version command.
utils::VersionDetails VersionArgument(const Context& c,
                                      VersionAddress addressOf = utils::VersionPath) {
  service::validateArgumentCount(c, 1, 1);
  return CheckedVersion(c.Arg(0), addressOf);
}

// The one argument of a file command.
utils::PathDetails PathArgument(const Context& c) {
  // Serves the commands that take exactly one file, url-sign and gpg-sign-file. download-file
  // parses its own arguments because it also accepts a local path.
  service::validateArgumentCount(c, 1, 1);
  utils::PathDetails file = exitOnErr(utils::CreatePathDetails(c.Arg(0)));
  exitOnErr(utils::FilePath(file));
  return file;
}

// What version-show asks for: the package's latest version when none is named.
Result<std::string> ShownVersionPath(const utils::VersionDetails& version) {
  // With "subject/repository/package" the version is empty and the package address is checked;
  // with "/1.2" appended, the version address is. Checking an empty version against the version
  // address would test an address that the request does not use.
  return version.Version.empty() ? utils::PackagePath(version) : utils::VersionPath(version);
}

// True when --quiet is true, or the answer to question is yes; ends the
// command when the input gave no answer.
bool ConfirmDelete(const Context& c, const std::string& question) {
  // The order matters: with --quiet=true the right-hand side is not evaluated, so no question is
  // asked and a script needs no input. Without it, a failure to get an answer ends the process and
  // is not taken as a yes or a no.
  return cliutils::GetBoolFlagValue(c, "quiet", false) ||
         exitOnErr(cliutils::AskToConfirm(question));
}

const char* const kQuietUsage =
    "[Default: false] Set to true to skip the delete confirmation message.";

// ---- packages ----

std::vector<Flag> PackageFlagsList() {
  // Shared by package-create and package-update, which both read it through createPackageFlags. An
  // option added here appears on both commands, but has no effect until that builder reads it.
  return WithAccount({
      Value("licenses",
            "[Mandatory for OSS] Package licenses in the form of Apache-2.0,GPL-3.0..."),
      Value("vcs-url", "[Mandatory for OSS] Package VCS URL."),
      BoolValue("pub-dn", "[Default: false] Public download numbers."),
      BoolValue("pub-stats", "[Default: true] Public statistics"),
      Value("desc", "[Optional] Package description."),
      Value("labels", "[Optional] Package lables in the form of \"lable11\",\"lable2\"..."),
      Value("cust-licenses",
            "[Optional] Package custom licenses in the form of "
            "\"my-license-1\",\"my-license-2\"..."),
      Value("website-url", "[Optional] Package web site URL."),
      Value("issuetracker-url", "[Optional] Package Issues Tracker URL."),
      Value("github-repo", "[Optional] Package Github repository."),
      Value("github-rel-notes", "[Optional] Github release notes file."),
  });
}

void showPackage(const Context& c) {
  const utils::VersionDetails package = PackageArgument(c);
  config::OventoDetails account = getOventoDetails(c);
  exitOnErr(commands::ShowPackage(package, account));
}

void createPackage(const Context& c) {
  const utils::VersionDetails package = PackageArgument(c);
  // No separate account is passed on: besides the coordinates, this record is all that
  // CreatePackage receives. Show and delete have no such record and resolve the account
  // themselves.
  const utils::PackageFlags flags = createPackageFlags(c);
  exitOnErr(commands::CreatePackage(package, flags));
}

void updatePackage(const Context& c) {
  const utils::VersionDetails package = PackageArgument(c);
  const utils::PackageFlags flags = createPackageFlags(c);
  exitOnErr(commands::UpdatePackage(package, flags));
}

void deletePackage(const Context& c) {
  const utils::VersionDetails package = PackageArgument(c);
  // Resolved before the question, so a missing account ends the command before the user is asked
  // to confirm anything.
  config::OventoDetails account = getOventoDetails(c);
  // A "no" returns normally instead of going through Exit, so declining is not treated as a
  // failure. The delete request stands after this line and must stay there.
  if (!ConfirmDelete(c, "Delete package " + package.Package + "? (y/n): ")) return;
  exitOnErr(commands::DeletePackage(package, account));
}

Command PackageShowCommand() {
  return MakeCommand("package-show", "ps", "Show Package details", WithAccount({}), showPackage,
                     One(kPackageCoordinates));
}

Command PackageCreateCommand() {
  return MakeCommand("package-create", "pc", "Create Package", PackageFlagsList(), createPackage,
                     One(kPackageCoordinates));
}

Command PackageUpdateCommand() {
  return MakeCommand("package-update", "pu", "Update Package", PackageFlagsList(), updatePackage,
                     One(kPackageCoordinates));
}

Command PackageDeleteCommand() {
  return MakeCommand("package-delete", "pd", "Delete Package",
                     WithAccount({BoolValue("quiet", kQuietUsage)}), deletePackage,
                     One(kPackageCoordinates));
}

// ---- versions ----

std::vector<Flag> VersionFlagsList() {
  // Shared by version-create and version-update through createVersionFlags, in the same way as the
  // package options.
  return WithAccount({
      BoolValue("github-tag-rel-notes",
                "[Default: false] Set to true if you wish to use a Github tag release notes."),
      Value("desc", "[Optional] Version description."),
      Value("released", "[Optional] Release date in ISO8601 format (yyyy-MM-dd'T'HH:mm:ss.SSSZ)"),
      Value("github-rel-notes", "[Optional] Github release notes file."),
      Value("vcs-tag", "[Optional] VCS tag."),
  });
}

void showVersion(const Context& c) {
  // Passes ShownVersionPath in place of the default, because the version may be left out here. The
  // version is still empty in the record handed to ShowVersion in that case.
  utils::VersionDetails version = VersionArgument(c, ShownVersionPath);
  config::OventoDetails account = getOventoDetails(c);
  exitOnErr(commands::ShowVersion(version, account));
}

void createVersion(const Context& c) {
  // This command's message alone ends without a full stop.
  if (c.NArg() != 1) Exit(ExitCodeError, WithHint("Wrong number of arguments "));
  // Since the argument count was checked above with its own message, this goes straight to
  // CheckedVersion and not through VersionArgument, which would count again. The address checked
  // is VersionsPath, which differs from the one used for update, delete and publish.
  const utils::VersionDetails version = CheckedVersion(c.Arg(0), utils::VersionsPath);
  const utils::VersionFlags flags = createVersionFlags(c);
  exitOnErr(commands::CreateVersion(version, flags));
}

void updateVersion(const Context& c) {
  const utils::VersionDetails version = VersionArgument(c);
  const utils::VersionFlags flags = createVersionFlags(c);
  exitOnErr(commands::UpdateVersion(version, flags));
}

void deleteVersion(const Context& c) {
  const utils::VersionDetails version = VersionArgument(c);
  config::OventoDetails account = getOventoDetails(c);
  // The prompt names both parts, for example "Delete version 1.2 of package core? (y/n): ". As
  // with packages, declining returns without an error.
  if (!ConfirmDelete(c, "Delete version " + version.Version + " of package " + version.Package +
                            "? (y/n): ")) {
    return;
  }
  exitOnErr(commands::DeleteVersion(version, account));
}

void publishVersion(const Context& c) {
  // Publishing asks for no confirmation, so this argument check and the account are all that stand
  // before the request.
  const utils::VersionDetails version = VersionArgument(c);
  config::OventoDetails account = getOventoDetails(c);
  exitOnErr(commands::PublishVersion(version, account));
}

Command VersionShowCommand() {
  // Written out because the brackets around the version, which mark it as optional, are in none of
  // the shared coordinate names.
  return MakeCommand("version-show", "vs", "Show Version", WithAccount({}), showVersion,
                     {{"", {Arg("subject/repository/package[/version]")}}});
}

Command VersionCreateCommand() {
  return MakeCommand("version-create", "vc", "Create Version", VersionFlagsList(), createVersion,
                     One(kVersionCoordinates));
}

Command VersionUpdateCommand() {
  return MakeCommand("version-update", "vu", "Update Version", VersionFlagsList(), updateVersion,
                     One(kVersionCoordinates));
}

Command VersionDeleteCommand() {
  return MakeCommand("version-delete", "vd", "Delete Version",
                     WithAccount({BoolValue("quiet", kQuietUsage)}), deleteVersion,
                     One(kVersionCoordinates));
}

Command VersionPublishCommand() {
  return MakeCommand("version-publish", "vp", "Publish Version", WithAccount({}), publishVersion,
                     One(kVersionCoordinates));
}

// ---- entitlements and access keys ----

namespace ent = commands::entitlements;

// The verb of a two-argument entitlements line, run on scope.
void RunEntitlementVerb(const Context& c, const std::string& verb,
                        const utils::VersionDetails& scope) {
  // Verbs are compared exactly, so "Show" falls through to the error at the end. The flags are
  // built inside the chosen branch, which means that only the builder for that verb runs and can
  // reject its options. A new verb needs a branch here, an entry in Verbs() and a change to the
  // error text.
  if (verb == "show") {
    exitOnErr(ent::ShowEntitlement(createEntitlementFlagsForShowAndDelete(c), scope));
  } else if (verb == "create") {
    exitOnErr(ent::CreateEntitlement(createEntitlementFlagsForCreate(c), scope));
  } else if (verb == "update") {
    exitOnErr(ent::UpdateEntitlement(createEntitlementFlagsForUpdate(c), scope));
  } else if (verb == "delete") {
    exitOnErr(ent::DeleteEntitlement(createEntitlementFlagsForShowAndDelete(c), scope));
  } else {
    Exit(ExitCodeError,
         "Expecting show, create, update or delete before " + c.Arg(1) + ". Got " + verb);
  }
}

// "ent <scope>" lists; "ent <verb> <scope>" shows, creates, updates or deletes one.
void handleEntitlements(const Context& c) {
  // One or two arguments are accepted; c.Arg(0) and, in the longer form, c.Arg(1) rely on this
  // check.
  if (c.NArg() == 0 || c.NArg() > 2) Exit(ExitCodeError, WithHint("Wrong number of arguments. "));
  // A single argument is read as a scope even when it is spelled like a verb: "ent show" tries to
  // parse "show" as coordinates and does not ask for the missing scope.
  if (c.NArg() == 1) {
    config::OventoDetails account = getOventoDetails(c);
    const utils::VersionDetails scope = exitOnErr(ent::CreateVersionDetails(c.Arg(0)));
    exitOnErr(ent::ShowEntitlements(account, scope));
    return;
  }
  // The scope is parsed before the verb is looked at, so a line with both an unknown verb and a
  // bad scope reports the scope.
  const utils::VersionDetails scope = exitOnErr(ent::CreateVersionDetails(c.Arg(1)));
  RunEntitlementVerb(c, c.Arg(0), scope);
}

// "acc-keys" lists; "acc-keys <verb> <key>" shows, creates, updates or deletes one.
void accessKeys(const Context& c) {
  // Read once for both forms: the organization is passed to the listing and to each of the four
  // verbs.
  const std::string org = c.String("org");
  if (c.NArg() == 0) {
    config::OventoDetails account = getOventoDetails(c);
    exitOnErr(commands::ShowAccessKeys(account, org));
    return;
  }
  // Exactly two arguments remain possible after the listing form. Unlike entitlements, a lone
  // argument is an error: "acc-keys mykey" stops here because there is no verb.
  if (c.NArg() != 2) Exit(ExitCodeError, WithHint("Wrong number of arguments. "));
  const std::string verb = c.Arg(0);
  const std::string key = c.Arg(1);
  if (verb == "show") {
    exitOnErr(commands::ShowAccessKey(createAccessKeyFlagsForShowAndDelete(c, key), org));
  } else if (verb == "create") {
    // Create and update share one flags builder, as show and delete share the other, so a change
    // to either builder affects two verbs. The key id goes into the record, while the organization
    // travels beside it.
    exitOnErr(commands::CreateAccessKey(createAccessKeyFlagsForCreateAndUpdate(c, key), org));
  } else if (verb == "update") {
    exitOnErr(commands::UpdateAccessKey(createAccessKeyFlagsForCreateAndUpdate(c, key), org));
  } else if (verb == "delete") {
    exitOnErr(commands::DeleteAccessKey(createAccessKeyFlagsForShowAndDelete(c, key), org));
  } else {
    // Reached for any other first word, including one that differs only in case. No flags have
    // been built at this point.
    Exit(ExitCodeError,
         "Expecting show, create, update or delete before the key argument. Got " + verb);
  }
}

Command EntitlementsCommand() {
  // Two forms are declared, a scope alone and a verb with a scope. Shell completion merges them by
  // position, so the first argument offers the four verbs although it may also be a scope.
  return MakeCommand(
      "entitlements", "ent", "Manage Entitlements",
      WithAccount({
          Value("id", "[Optional] Entitlement ID. Used for Entitlements update."),
          Value("access",
                "[Optional] Entitlement access. Used for Entitlements creation and update."),
          Value("keys",
                "[Optional] Used for Entitlements creation and update. List of Access Keys in the "
                "form of \"key1\",\"key2\"..."),
          Value("path", "[Optional] Entitlement path. Used for Entitlements creating and update."),
      }),
      handleEntitlements, {{"", {Arg(kScope)}}, {"", {Verbs(), Arg(kScope)}}});
}

Command AccessKeysCommand() {
  // The first form has no arguments and stands for the listing. --password belongs to the access
  // key being managed; the account itself is given by --user and --key.
  return MakeCommand(
      "access-keys", "acc-keys", "Manage Access Keys",
      WithAccount({
          Value("org", "[Optional] Ovento organization"),
          Value("password", "[Optional] Access Key password."),
          Value("expiry",
                "[Optional] Access Key expiry (required for 'korvel ov acc-keys "
                "show/create/update/delete'"),
          Value("ex-check-url",
                "[Optional] Used for Access Key creation and update. You can optionally provide "
                "an existence check directive, in the form of a callback URL, to verify whether "
                "the source identity of the Access Key still exists."),
          Value("ex-check-cache",
                "[Optional] Used for Access Key creation and update. You can optionally provide "
                "the period in seconds for the callback URL results cache."),
          Value("white-cidrs",
                "[Optional] Used for Access Key creation and update. Specifying white CIDRs in "
                "the form of 127.0.0.1/22,193.5.0.1/92 will allow access only for those IPs that "
                "exist in that address range."),
          Value("black-cidrs",
                "[Optional] Used for Access Key creation and update. Specifying black CIDRs in "
                "the form of 127.0.0.1/22,193.5.0.1/92 will block access for all IPs that exist "
                "in the specified range."),
      }),
      accessKeys, {{"", {}}, {"", {Verbs(), Arg("key id")}}});
}

// ---- signing ----

void signUrl(const Context& c) {
  const utils::PathDetails file = PathArgument(c);
  // Like the create and update commands, this passes on only a flags record and resolves no
  // account here.
  const commands::UrlSigningFlags flags = createUrlSigningFlags(c);
  exitOnErr(commands::SignVersion(file, flags));
}

void gpgSignFile(const Context& c) {
  const utils::PathDetails file = PathArgument(c);
  config::OventoDetails account = getOventoDetails(c);
  // The passphrase goes from the option to the operation without a check, so leaving it out is not
  // rejected at this level.
  exitOnErr(commands::GpgSignFile(file, c.String("passphrase"), account));
}

void gpgSignVersion(const Context& c) {
  // Uses the default address check of VersionArgument, so the version has to be named; signing has
  // no fallback to the latest one as version-show has.
  const utils::VersionDetails version = VersionArgument(c);
  config::OventoDetails account = getOventoDetails(c);
  exitOnErr(commands::GpgSignVersion(version, c.String("passphrase"), account));
}

Command UrlSignCommand() {
  // The two time options differ in both unit and origin. One hour is --valid-for=3600, in seconds
  // counted from now, whereas --expiry takes the moment itself in epoch milliseconds, so the same
  // hour means the current time plus 3600000. Nothing in this table stops both from being given.
  return MakeCommand(
      "url-sign", "us", "Create Signed Download URL",
      WithAccount({
          Value("expiry",
                "[Optional] An expiry date for the URL, in Unix epoch time in milliseconds, after "
                "which the URL will be invalid. By default, expiry date will be 24 hours."),
          Value("valid-for",
                "[Optional] The number of seconds since generation before the URL expires. "
                "Mutually exclusive with the --expiry option."),
          Value("callback-id",
                "[Optional] An applicative identifier for the request. This identifier appears in "
                "download logs and is used in email and download webhook notifications."),
          Value("callback-email",
                "[Optional] An email address to send mail to when a user has used the download "
                "URL. This requiers a callback_id. The callback-id will be included in the mail "
                "message."),
          Value("callback-url",
                "[Optional] A webhook URL to call when a user has used the download URL."),
          Value("callback-method",
                "[Optional] HTTP method to use for making the callback. Will use POST by default. "
                "Supported methods are: GET, POST, PUT and HEAD."),
      }),
      signUrl, One(kFileCoordinates));
}

std::vector<Flag> PassphraseFlags() {
  // Used by both GPG commands, so that they offer the same options.
  return WithAccount({Value("passphrase", "[Optional] GPG passphrase.")});
}

Command GpgSignFileCommand() {
  return MakeCommand("gpg-sign-file", "gsf", "GPF Sign file", PassphraseFlags(), gpgSignFile,
                     One(kFileCoordinates));
}

Command GpgSignVersionCommand() {
  return MakeCommand("gpg-sign-ver", "gsv", "GPF Sign Version", PassphraseFlags(), gpgSignVersion,
                     One(kVersionCoordinates));
}

// ---- logs ----

// The arguments are checked before the account is resolved, as elsewhere.
void logs(const Context& c) {
  // This one value selects the form throughout: the count accepted, the position of the
  // coordinates and the operation called.
  const bool list = c.NArg() == 1;
  // Two arguments are refused on purpose of the forms: "logs download subject/repository/package"
  // lacks the log name.
  if (!list && c.NArg() != 3) Exit(ExitCodeError, WithHint("Wrong number of arguments. "));
  // Tested only in the three-argument form; in the short form the first argument is the package
  // itself.
  if (!list && c.Arg(0) != "download") {
    Exit(ExitCodeError, WithHint("Unkown argument " + c.Arg(0) + ". "));
  }
  // The coordinates stand first when listing and second after "download", hence index 0 or 1.
  const utils::VersionDetails package = exitOnErr(utils::CreatePackageDetails(c.Arg(list ? 0 : 1)));
  exitOnErr(utils::LogsPath(package));
  config::OventoDetails account = getOventoDetails(c);
  if (list) {
    exitOnErr(commands::LogsList(package, account));
  } else {
    // The log name is passed on as typed; only the package coordinates were checked above.
    exitOnErr(commands::DownloadLog(package, c.Arg(2), account));
  }
}

Command LogsCommand() {
  // The two forms mirror the counts that logs accepts, one and three. They feed the synopses and
  // the completion, so a change to either side has to be repeated on the other.
  return MakeCommand("logs", "l", "Download available log files for a package", WithAccount({}),
                     logs,
                     {{"", {Arg(kPackageCoordinates)}},
                      {"", {OneOf({"download"}), Arg(kPackageCoordinates), Arg("log name")}}});
}

}  // namespace

std::vector<cli::Command> GetCommands() {
  // The order of the calls is the order in which the manual page lists the commands, as the tree
  // walk keeps it. A command function that is not added here is never part of the namespace, even
  // if it compiles. Each call builds a new vector that the caller owns.
  std::vector<Command> commands;
  commands.push_back(ConfigCommand());
  commands.push_back(UploadCommand());
  commands.push_back(DownloadFileCommand());
  commands.push_back(DownloadVersionCommand());
  commands.push_back(PackageShowCommand());
  commands.push_back(PackageCreateCommand());
  commands.push_back(PackageUpdateCommand());
  commands.push_back(PackageDeleteCommand());
  commands.push_back(VersionShowCommand());
  commands.push_back(VersionCreateCommand());
  commands.push_back(VersionUpdateCommand());
  commands.push_back(VersionDeleteCommand());
  commands.push_back(VersionPublishCommand());
  commands.push_back(EntitlementsCommand());
  commands.push_back(AccessKeysCommand());
  commands.push_back(UrlSignCommand());
  commands.push_back(GpgSignFileCommand());
  commands.push_back(GpgSignVersionCommand());
  commands.push_back(LogsCommand());
  return commands;
}

}  // namespace korvel::ovento
