/*
 * Copies parsed options into the records that the commands take, and resolves the account through
 * getOventoDetails on the way. A value that fails a check ends the process, so the builders return
 * plain records and their callers have no error to handle. Resolving the account may read stored
 * details or start the configuration dialogue, so a check placed ahead of it spares the user that
 * step when the option is wrong. Keep that order when adding checks of this kind.
 */
#include "ovento/flagbuilders.hpp"

#include <algorithm>

#include "ovento/details.hpp"
#include "service/commands.hpp"
#include "service/fetch.hpp"
#include "service/options.hpp"
#include "utils/cliutils/errors.hpp"
#include "utils/cliutils/text.hpp"
#include "utils/strings/strings.hpp"

namespace korvel::ovento {

namespace {

// Changes ASCII letters only, whatever the locale: 'T' is 84, and 84 - 65 + 97 gives 116, 't'.
// Other bytes, including those of multi-byte characters, pass unchanged.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// The result stays text because there are three outcomes: "true", "false", and empty for an option
// left out, which a bool could not express. For example, "TRUE" returns "true", while "yes" ends
// the process.
std::string getBoolTextFlag(const cli::Context& c, const std::string& name) {
  std::string text = c.String(name);
  std::transform(text.begin(), text.end(), text.begin(), Lower);
  if (!text.empty() && text != "true" && text != "false") {
    cliutils::Exit(cliutils::ExitCodeError,
                   "The --" + name + " option should have a boolean value.");
  }
  return text;
}

// The true argument lets the stored section complete what the options leave out. A failed result
// ends the process in exitOnErr, so callers always receive usable details.
config::OventoDetails getOventoDetails(const cli::Context& c) {
  return service::exitOnErr(createOventoDetails(c, true));
}

utils::PackageFlags createPackageFlags(const cli::Context& c) {
  utils::PackageFlags flags;
  // Both texts are checked before the account is resolved further down.
  flags.PublicDownloadNumbers = getBoolTextFlag(c, "pub-dn");
  flags.PublicStats = getBoolTextFlag(c, "pub-stats");
  flags.OventoDetails = getOventoDetails(c);
  // --licenses, else the stored default licenses (also those the offer to
  // configure has just stored).
  flags.Licenses = flags.OventoDetails.DefPackageLicenses;
  flags.Desc = c.String("desc");
  flags.Labels = c.String("labels");
  flags.CustomLicenses = c.String("cust-licenses");
  flags.VcsUrl = c.String("vcs-url");
  flags.WebsiteUrl = c.String("website-url");
  flags.IssueTrackerUrl = c.String("issuetracker-url");
  flags.GithubRepo = c.String("github-repo");
  flags.GithubReleaseNotesFile = c.String("github-rel-notes");
  return flags;
}

utils::VersionFlags createVersionFlags(const cli::Context& c) {
  utils::VersionFlags flags;
  flags.GithubUseTagReleaseNotes = getBoolTextFlag(c, "github-tag-rel-notes");
  flags.OventoDetails = getOventoDetails(c);
  flags.Desc = c.String("desc");
  flags.VcsTag = c.String("vcs-tag");
  flags.Released = c.String("released");
  flags.GithubReleaseNotesFile = c.String("github-rel-notes");
  return flags;
}

utils::UploadFlags createUploadFlags(const cli::Context& c) {
  utils::UploadFlags flags;
  flags.Deb = service::getDebFlag(c);
  flags.OventoDetails = getOventoDetails(c);
  // The last argument is the value for an option left out: uploads recurse and flatten by default,
  // while publishing, overriding and exploding must be asked for.
  flags.Recursive = cliutils::GetBoolFlagValue(c, "recursive", true);
  flags.Flat = cliutils::GetBoolFlagValue(c, "flat", true);
  flags.Publish = cliutils::GetBoolFlagValue(c, "publish", false);
  flags.Override = cliutils::GetBoolFlagValue(c, "override", false);
  flags.Explode = cliutils::GetBoolFlagValue(c, "explode", false);
  flags.UseRegExp = c.Bool("regexp");
  flags.Threads = service::getThreadsCount(c);
  flags.DryRun = c.Bool("dry-run");
  return flags;
}

utils::DownloadFlags createDownloadFlags(const cli::Context& c) {
  utils::DownloadFlags flags;
  // The default is false here, unlike the upload's --flat, so the two must not be merged into one
  // shared reading.
  flags.Flat = cliutils::GetBoolFlagValue(c, "flat", false);
  flags.OventoDetails = getOventoDetails(c);
  flags.Threads = service::getThreadsCount(c);
  flags.MinSplitSize = service::getMinSplit(c);
  flags.SplitCount = service::getSplitCount(c);
  // This setting takes nothing from the command line, as the call receives no context; a failure
  // in reading it ends the process.
  flags.Verify = service::exitOnErr(service::VerifyDownloadsRequested());
  return flags;
}

commands::UrlSigningFlags createUrlSigningFlags(const cli::Context& c) {
  commands::UrlSigningFlags flags;
  flags.ValidFor = c.String("valid-for");
  // Only whether the text parses is tested, not the number itself, so "0" is accepted and "1h" is
  // refused. An empty text skips the check and means the option was not given.
  if (!flags.ValidFor.empty() && !strings::ParseInteger(flags.ValidFor)) {
    cliutils::Exit(cliutils::ExitCodeError,
                   "The '--valid-for' option should have a numeric value.");
  }
  flags.OventoDetails = getOventoDetails(c);
  flags.Expiry = c.String("expiry");
  flags.CallbackId = c.String("callback-id");
  flags.CallbackEmail = c.String("callback-email");
  flags.CallbackUrl = c.String("callback-url");
  flags.CallbackMethod = c.String("callback-method");
  return flags;
}

namespace {

using commands::entitlements::EntitlementFlags;

// Ends the process with "Please add the --<name> option" when it is empty.
void RequireOption(const cli::Context& c, const std::string& name) {
  // The test is on the text, so an option given with an empty value counts as missing.
  if (c.String(name).empty()) {
    cliutils::Exit(cliutils::ExitCodeError, "Please add the --" + name + " option");
  }
}

// The record of the account, with --path, --access and --keys.
EntitlementFlags EntitlementOptions(const cli::Context& c) {
  // Id is left unset here, because creation has none to give; the update builder adds it
  // afterwards.
  EntitlementFlags flags;
  flags.OventoDetails = getOventoDetails(c);
  flags.Path = c.String("path");
  flags.Access = c.String("access");
  flags.Keys = c.String("keys");
  return flags;
}

}  // namespace

EntitlementFlags createEntitlementFlagsForShowAndDelete(const cli::Context& c) {
  // The required option is tested before the account is resolved, so a missing id is reported
  // without any configuration dialogue.
  RequireOption(c, "id");
  EntitlementFlags flags;
  flags.OventoDetails = getOventoDetails(c);
  flags.Id = c.String("id");
  return flags;
}

EntitlementFlags createEntitlementFlagsForCreate(const cli::Context& c) {
  RequireOption(c, "access");
  return EntitlementOptions(c);
}

EntitlementFlags createEntitlementFlagsForUpdate(const cli::Context& c) {
  RequireOption(c, "id");
  RequireOption(c, "access");
  EntitlementFlags flags = EntitlementOptions(c);
  // Known to be non-empty, since RequireOption has already ended the process otherwise.
  flags.Id = c.String("id");
  return flags;
}

// The id comes from the key argument and not from an option, so no check is made on it here.
commands::AccessKeyFlags createAccessKeyFlagsForShowAndDelete(const cli::Context& c,
                                                              const std::string& key) {
  commands::AccessKeyFlags flags;
  flags.OventoDetails = getOventoDetails(c);
  flags.Id = key;
  return flags;
}

commands::AccessKeyFlags createAccessKeyFlagsForCreateAndUpdate(const cli::Context& c,
                                                                const std::string& key) {
  commands::AccessKeyFlags flags;
  const std::string cache = c.String("ex-check-cache");
  if (!cache.empty()) {
    const std::optional<int64_t> seconds = strings::ParseInteger(cache);
    // Tests for a missing parse result, not for zero: "0" is a valid number and is stored, while
    // "ten" ends the process.
    if (!seconds) {
      cliutils::Exit(cliutils::ExitCodeError,
                     "The --ex-check-cache option should have a numeric value.");
    }
    flags.ExistenceCheckCache = *seconds;
  }
  flags.OventoDetails = getOventoDetails(c);
  flags.Id = key;
  flags.Password = c.String("password");
  flags.Expiry = c.String("expiry");
  flags.ExistenceCheckUrl = c.String("ex-check-url");
  flags.WhiteCidrs = c.String("white-cidrs");
  flags.BlackCidrs = c.String("black-cidrs");
  return flags;
}

}  // namespace korvel::ovento
