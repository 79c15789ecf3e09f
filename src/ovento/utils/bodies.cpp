/*
 * Lays the option records out as JSON members, one function for packages and one for versions. The
 * name is passed separately because the records do not hold it. Values go in as given, so checks
 * such as those on the boolean texts must have happened when the record was built.
 */
#include "ovento/utils/bodies.hpp"

#include "utils/cliutils/text.hpp"

namespace korvel::ovento::utils {

using cliutils::JsonValue;

// Labels and both kinds of licenses go through List, the rest through Text. The two public
// settings stay text so that an unset one is empty and drops out, instead of being sent as false.
std::string CreatePackageJson(const std::string& packageName, const PackageFlags& flags) {
  return cliutils::MapToJson({
      {"name", JsonValue::Text(packageName)},
      {"desc", JsonValue::Text(flags.Desc)},
      {"labels", JsonValue::List(flags.Labels)},
      {"licenses", JsonValue::List(flags.Licenses)},
      {"custom_licenses", JsonValue::List(flags.CustomLicenses)},
      {"vcs_url", JsonValue::Text(flags.VcsUrl)},
      {"website_url", JsonValue::Text(flags.WebsiteUrl)},
      {"issue_tracker_url", JsonValue::Text(flags.IssueTrackerUrl)},
      {"github_repo", JsonValue::Text(flags.GithubRepo)},
      {"github_release_notes_file", JsonValue::Text(flags.GithubReleaseNotesFile)},
      {"public_download_numbers", JsonValue::Text(flags.PublicDownloadNumbers)},
      {"public_stats", JsonValue::Text(flags.PublicStats)},
  });
}

std::string CreateVersionJson(const std::string& versionName, const VersionFlags& flags) {
  return cliutils::MapToJson({
      {"name", JsonValue::Text(versionName)},
      {"desc", JsonValue::Text(flags.Desc)},
      {"github_release_notes_file", JsonValue::Text(flags.GithubReleaseNotesFile)},
      {"VcsTag", JsonValue::Text(flags.VcsTag)},
      {"released", JsonValue::Text(flags.Released)},
      {"github_use_tag_release_notes", JsonValue::Text(flags.GithubUseTagReleaseNotes)},
  });
}

}  // namespace korvel::ovento::utils
