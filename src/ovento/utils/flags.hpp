// The options records of the package, version, upload and download
// commands: the account they act for, the texts that go into the request
// bodies, and how files are chosen and moved.
#pragma once

#include <cstdint>
#include <string>

#include "utils/config/config.hpp"

namespace korvel::ovento::utils {

struct PackageFlags {
  config::OventoDetails OventoDetails;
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
  config::OventoDetails OventoDetails;
  std::string Desc;
  std::string VcsTag;
  std::string Released;
  std::string GithubReleaseNotesFile;
  std::string GithubUseTagReleaseNotes;  // "true", "false" or empty
};

struct UploadFlags {
  config::OventoDetails OventoDetails;
  bool Recursive = true;
  bool Flat = true;
  bool Publish = false;
  bool Override = false;
  bool Explode = false;
  bool UseRegExp = false;
  bool DryRun = false;
  int64_t Threads = 3;
  std::string Deb;  // "distribution/component/architecture", or empty
};

struct DownloadFlags {
  config::OventoDetails OventoDetails;
  int64_t Threads = 3;
  int64_t MinSplitSize = 5120;  // kilobytes of 1000 bytes
  int64_t SplitCount = 3;
  bool Flat = false;
  // KORVEL_CLI_VERIFY_DOWNLOADS: the bytes written must have the server's digest.
  bool Verify = false;
};

}  // namespace korvel::ovento::utils
