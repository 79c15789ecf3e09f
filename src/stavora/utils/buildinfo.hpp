// The local build store: partial build records that upload, download and
// build-collect-env leave between invocations, under
// <TMPDIR or /tmp>/korvel/builds/<name>_<number>/, until build-publish sends
// them or build-clean drops them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.hpp"
#include "transport/httputils.hpp"

namespace korvel::stavora::utils {

// Environment entries, keys prefixed "buildInfo.env.", in ascending key order.
using BuildEnv = std::map<std::string, std::string>;

// Checksums shared by artifact and dependency entries (lower-case hex).
struct BuildInfoCommon {
  std::string Sha1;
  std::string Md5;
};

// One uploaded file: {"name", "sha1", "md5"}.
struct ArtifactBuildInfo {
  std::string Name;
  std::optional<BuildInfoCommon> Checksum;
};

// One downloaded file: {"id", "sha1", "md5"}.
struct DependenciesBuildInfo {
  std::string Id;
  std::optional<BuildInfoCommon> Checksum;
};

// A point in time with the UTC offset it was taken in. The zero value is
// 0001-01-01T00:00:00Z.
struct BuildTime {
  int64_t UnixSeconds = -62135596800;  // 0001-01-01T00:00:00Z
  int32_t Nanos = 0;
  int32_t OffsetSeconds = 0;

  // The current time in the local zone.
  static BuildTime Now();
  // Milliseconds since the Unix epoch, fraction dropped.
  int64_t UnixMillis() const;
  // RFC 3339 with up to nine fractional digits, trailing zeros dropped, "Z" for offset zero.
  std::string Rfc3339() const;
  // date "T" time, exactly three fractional digits (truncated), offset as "+hhmm".
  std::string Started() const;
  // Parses s as RFC 3339 text (fraction optional, "Z" or "+hh:mm" with hh up
  // to 23 and mm up to 59).
  static std::optional<BuildTime> Parse(const std::string& s);
};

// The "details" file: when the build's first collecting invocation started.
struct BuildGeneralDetails {
  BuildTime Timestamp;
};

// One partial file. Exactly one of the first three is filled by its writer.
struct ArtifactBuildInfoWrapper {
  std::optional<std::vector<ArtifactBuildInfo>> Artifacts;
  std::optional<std::vector<DependenciesBuildInfo>> Dependencies;
  std::optional<BuildEnv> Env;
  int64_t Timestamp = 0;  // milliseconds since the Unix epoch
};

// The partials of one build as read back from the store.
using BuildInfo = std::vector<std::shared_ptr<ArtifactBuildInfoWrapper>>;

// Orders partials by Timestamp, smaller first (order of equal ones not kept).
void SortBuildInfo(BuildInfo& partials);

// A value in double quotes, with backslash escapes for quotes,
// backslashes and unprintable bytes. Not JSON quoting: a control byte or
// DEL is written by name (\a, \b, \f, \v, \n, \r, \t) or as \xNN.
std::string QuoteText(const std::string& text);

// Refuses a build name or number that could lead outside the build store or
// name no folder of its own: empty, "." or "..", or holding "/" or NUL.
Result<void> ValidateBuildNameAndNumber(const std::string& buildName,
                                        const std::string& buildNumber);

// The build directory, ending in "/", after creating it with missing parents.
Result<std::string> GetBuildDir(const std::string& buildName, const std::string& buildNumber);

// Writes "details" with the current time unless it already exists.
Result<void> SaveBuildGeneralDetails(const std::string& buildName, const std::string& buildNumber);

// Makes an empty partial stamped with the current time, lets populate fill
// it, and stores it in a new exclusively created "temp<number>" file.
Result<void> PrepareBuildInfoForSave(
    const std::string& buildName, const std::string& buildNumber,
    const std::function<void(ArtifactBuildInfoWrapper&)>& populate);

// The partial files of a build, in name order; none for a build never collected
// (no folder is made). A file that does not parse is a failure naming it, so
// that nothing half-understood gets published.
Result<BuildInfo> ReadBuildInfoFiles(const std::string& buildName, const std::string& buildNumber);

// The "details" file; missing, unreadable or unparsable is a failure naming it.
Result<BuildGeneralDetails> ReadBuildInfoGeneralDetails(const std::string& buildName,
                                                        const std::string& buildNumber);

// PUT of content to serverUrl + "api/build/".
transport::HttpReply PublishBuildInfo(const std::string& serverUrl, const std::string& content,
                                      const transport::HttpClientDetails& details);

// Removes the build directory and everything in it; nothing to do for a build
// never collected.
Result<void> RemoveBuildDir(const std::string& buildName, const std::string& buildNumber);

// The "details" file's text (two-space indentation).
std::string EncodeGeneralDetails(const BuildGeneralDetails& details);
// A partial file's text (two-space indentation), empty members left out.
std::string EncodePartial(const ArtifactBuildInfoWrapper& partial);
// Reads a partial file's text; member names match without regard to case.
Result<ArtifactBuildInfoWrapper> DecodePartial(const std::string& text);
// Reads the "details" file's text.
Result<BuildGeneralDetails> DecodeGeneralDetails(const std::string& text);

// Artifact entries as a JSON array of {"name", "sha1", "md5"}, empty members left out.
nlohmann::ordered_json ArtifactsJson(const std::vector<ArtifactBuildInfo>& artifacts);
// Dependency entries as a JSON array of {"id", "sha1", "md5"}, empty members left out.
nlohmann::ordered_json DependenciesJson(const std::vector<DependenciesBuildInfo>& dependencies);

}  // namespace korvel::stavora::utils
