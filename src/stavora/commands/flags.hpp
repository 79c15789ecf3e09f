// The options records of the sv commands. Each command action fills one
// fresh record and hands it to its operation, which takes it by value: server
// access setup writes the run-only fields of the operation's copy of the
// details (the SSH exchange's headers, the transport) for the rest of the
// command, while the workers only read them.
#pragma once

#include <cstdint>
#include <string>

#include "utils/config/config.hpp"

namespace korvel::stavora::commands {

// Options of sv upload.
struct UploadFlags {
  config::StavoraDetails SvaDetails;
  bool DryRun = false;
  std::string Deb;  // distribution/component/architecture, or empty
  int64_t Threads = 3;
  std::string BuildName;
  std::string BuildNumber;
};

// Options of sv download.
struct DownloadFlags {
  config::StavoraDetails SvaDetails;
  bool DryRun = false;
  int64_t Threads = 3;
  int64_t MinSplitSize = 5120;  // kilobytes; negative: never split
  int64_t SplitCount = 3;
  std::string BuildName;
  std::string BuildNumber;
};

// Options of sv move and sv copy.
struct MoveFlags {
  bool DryRun = false;
  config::StavoraDetails SvaDetails;
};

// Options of sv delete.
struct DeleteFlags {
  config::StavoraDetails SvaDetails;
  bool DryRun = false;
};

// Options of sv search and of the confirmation step of sv delete. A search
// always talks to the server, so DryRun stays false.
struct SearchFlags {
  config::StavoraDetails SvaDetails;
  bool DryRun = false;
};

// The environment patterns build-publish leaves out by default; variables
// whose names match them are never collected at all.
inline constexpr const char* kDefaultEnvExclude = "*password*;*secret*;*key*";

// Options of sv build-publish.
struct BuildInfoFlags {
  config::StavoraDetails SvaDetails;
  bool DryRun = false;
  std::string EnvInclude = "*";
  std::string EnvExclude = kDefaultEnvExclude;
};

}  // namespace korvel::stavora::commands
