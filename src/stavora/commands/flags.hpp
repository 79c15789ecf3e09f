// The options records of the sv commands. Each command action fills one
// fresh record and hands it to its operation, which only reads it (the
// connection details excepted: server access setup writes the run-only
// fields of the details for the rest of the command).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "utils/config/config.hpp"

namespace korvel::stavora::commands {

// A shared handle on one run's connection details; never null in a record.
using StavoraDetailsPtr = std::shared_ptr<config::StavoraDetails>;

// Any options record whose operation reaches the server: its details and
// whether communication with the server is switched off.
class CommonFlag {
 public:
  virtual ~CommonFlag() = default;
  virtual config::StavoraDetails& GetStavoraDetails() const = 0;
  virtual bool IsDryRun() const = 0;
};

// Options of sv upload.
struct UploadFlags : CommonFlag {
  StavoraDetailsPtr SvaDetails = std::make_shared<config::StavoraDetails>();
  bool DryRun = false;
  std::string Deb;  // distribution/component/architecture, or empty
  int64_t Threads = 3;
  std::string BuildName;
  std::string BuildNumber;

  config::StavoraDetails& GetStavoraDetails() const override { return *SvaDetails; }
  bool IsDryRun() const override { return DryRun; }
};

// Options of sv download.
struct DownloadFlags : CommonFlag {
  StavoraDetailsPtr SvaDetails = std::make_shared<config::StavoraDetails>();
  bool DryRun = false;
  int64_t Threads = 3;
  int64_t MinSplitSize = 5120;  // kilobytes; negative: never split
  int64_t SplitCount = 3;
  std::string BuildName;
  std::string BuildNumber;

  config::StavoraDetails& GetStavoraDetails() const override { return *SvaDetails; }
  bool IsDryRun() const override { return DryRun; }
};

// Options of sv move and sv copy.
struct MoveFlags : CommonFlag {
  bool DryRun = false;
  StavoraDetailsPtr SvaDetails = std::make_shared<config::StavoraDetails>();

  config::StavoraDetails& GetStavoraDetails() const override { return *SvaDetails; }
  bool IsDryRun() const override { return DryRun; }
};

// Options of sv delete.
struct DeleteFlags : CommonFlag {
  StavoraDetailsPtr SvaDetails = std::make_shared<config::StavoraDetails>();
  bool DryRun = false;

  config::StavoraDetails& GetStavoraDetails() const override { return *SvaDetails; }
  bool IsDryRun() const override { return DryRun; }
};

// Options of sv search and of the confirmation step of sv delete. A search
// always talks to the server, so DryRun stays false.
struct SearchFlags : CommonFlag {
  StavoraDetailsPtr SvaDetails = std::make_shared<config::StavoraDetails>();
  bool DryRun = false;

  config::StavoraDetails& GetStavoraDetails() const override { return *SvaDetails; }
  bool IsDryRun() const override { return DryRun; }
};

// The environment patterns build-publish leaves out by default; variables
// whose names match them are never collected at all.
inline constexpr const char* kDefaultEnvExclude = "*password*;*secret*;*key*";

// Options of sv build-publish.
struct BuildInfoFlags : CommonFlag {
  StavoraDetailsPtr SvaDetails = std::make_shared<config::StavoraDetails>();
  bool DryRun = false;
  std::string EnvInclude = "*";
  std::string EnvExclude = kDefaultEnvExclude;

  config::StavoraDetails& GetStavoraDetails() const override { return *SvaDetails; }
  bool IsDryRun() const override { return DryRun; }
};

}  // namespace korvel::stavora::commands
