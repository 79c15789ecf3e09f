// The options records of the package and version commands: the account
// they act for and the texts that go into the request bodies.
#pragma once

#include <string>

#include "utils/config/config.hpp"

namespace korvel::ovento::utils {

struct PackageFlags {
  config::OventoDetails* OventoDetails = nullptr;
  std::string Desc;
  std::string Labels;          // comma-separated
  std::string Licenses;        // comma-separated
  std::string CustomLicenses;  // comma-separated
  std::string VcsUrl;
  std::string WebsiteUrl;
  std::string IssueTrackerUrl;
  std::string GithubRepo;
  std::string GithubReleaseNotesFile;
  std::string PublicDownloadNumbers;  // "true", "false" or empty
  std::string PublicStats;            // "true", "false" or empty
};

struct VersionFlags {
  config::OventoDetails* OventoDetails = nullptr;
  std::string Desc;
  std::string VcsTag;
  std::string Released;
  std::string GithubReleaseNotesFile;
  std::string GithubUseTagReleaseNotes;  // "true", "false" or empty
};

}  // namespace korvel::ovento::utils
