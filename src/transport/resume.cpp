#include "transport/resume.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/fileio/fileio.hpp"
#include "utils/cliutils/text.hpp"
#include "utils/strings/strings.hpp"

namespace korvel::transport {

namespace {

constexpr std::string_view kFirstLine = "korvel partial download 1";
// A record is a few lines; anything larger is not one.
constexpr size_t kMaxRecordBytes = size_t{64} * 1024;
// The part of the destination's name the hidden names keep.
constexpr size_t kKeptNameBytes = 160;

// The folder of path with its "/", or empty, and the name after it.
std::pair<std::string, std::string> SplitPath(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {"", path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// A 64-bit FNV-1a digest of text in hexadecimal.
std::string NameDigest(std::string_view text) {
  uint64_t hash = 1469598103934665603ULL;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ULL;
  }
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(hash));
  return out;
}

std::string HiddenBeside(const std::string& destination, std::string_view suffix) {
  auto [folder, name] = SplitPath(destination);
  return folder + "." + name.substr(0, kKeptNameBytes) + "." + NameDigest(name) +
         std::string(suffix);
}

// The whole number at least 0 in text.
std::optional<int64_t> Count(std::string_view text) {
  std::optional<int64_t> n = strings::ParseInteger(text);
  if (!n || *n < 0) return std::nullopt;
  return n;
}

}  // namespace

Result<bool> ResumeRequested() { return cliutils::GetBoolEnvValue("KORVEL_CLI_RESUME", false); }

std::string FormatResumeRecord(const ResumeRecord& record) {
  std::string text(kFirstLine);
  text += "\nurl " + record.remote.url + "\nsize " + std::to_string(record.remote.size) +
          "\nsha1 " + record.remote.sha1 + "\n";
  for (const ResumeRange& range : record.ranges)
    text += "range " + std::to_string(range.start) + " " + std::to_string(range.end) + " " +
            std::to_string(range.done) + "\n";
  return text + "end\n";
}

std::optional<ResumeRecord> ParseResumeRecord(std::string_view text) {
  std::vector<std::string> lines = strings::Split(std::string(text), '\n');
  // The first line, url, size, sha1, at least one range, "end" and the empty
  // piece after the last line break.
  if (lines.size() < 7 || lines[0] != kFirstLine || !lines.back().empty() ||
      lines[lines.size() - 2] != "end")
    return std::nullopt;
  auto value = [&lines](size_t at, std::string_view key) -> std::optional<std::string> {
    const std::string& line = lines[at];
    if (line.rfind(std::string(key) + " ", 0) != 0) return std::nullopt;
    return line.substr(key.size() + 1);
  };
  ResumeRecord record;
  std::optional<std::string> url = value(1, "url");
  std::optional<std::string> size = value(2, "size");
  std::optional<std::string> sha1 = value(3, "sha1");
  if (!url || !size || !sha1 || !Count(*size)) return std::nullopt;
  record.remote = {*url, *Count(*size), *sha1};
  int64_t previousEnd = 0;
  for (size_t i = 4; i + 2 < lines.size(); ++i) {
    std::optional<std::string> fields = value(i, "range");
    if (!fields) return std::nullopt;
    std::vector<std::string> parts = strings::Split(*fields, ' ');
    if (parts.size() != 3) return std::nullopt;
    std::optional<int64_t> start = Count(parts[0]), end = Count(parts[1]), done = Count(parts[2]);
    if (!start || !end || !done || *start < previousEnd || *end <= *start ||
        *end > record.remote.size || *done > *end - *start)
      return std::nullopt;
    record.ranges.push_back({*start, *end, *done});
    previousEnd = *end;
  }
  return record;
}

bool SameRemote(const RemoteIdentity& kept, const RemoteIdentity& wanted) {
  return !wanted.sha1.empty() && kept.url == wanted.url && kept.size == wanted.size &&
         strings::EqualsIgnoreCase(kept.sha1, wanted.sha1);
}

std::string PartialPath(const std::string& destination) {
  return HiddenBeside(destination, ".korvel-partial");
}

std::string RecordPath(const std::string& destination) {
  return HiddenBeside(destination, ".korvel-resume");
}

Result<void> SaveResumeRecord(int fd, const std::string& recordPath, const ResumeRecord& record) {
  if (::fdatasync(fd) != 0) return Error(fileio::SystemFailure("sync", recordPath, errno));
  const std::string hidden = recordPath + ".new";
  fileio::UniqueFd out(::open(hidden.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (out.get() < 0) return Error(fileio::SystemFailure("create", hidden, errno));
  if (int err = fileio::WriteAll(out.get(), FormatResumeRecord(record)); err != 0)
    return Error(fileio::SystemFailure("write", hidden, err));
  if (::fdatasync(out.get()) != 0) return Error(fileio::SystemFailure("sync", hidden, errno));
  if (int err = out.Close(); err != 0) return Error(fileio::SystemFailure("close", hidden, err));
  if (::rename(hidden.c_str(), recordPath.c_str()) != 0)
    return Error(fileio::SystemFailure("rename", hidden, errno));
  return Ok();
}

std::optional<ResumeRecord> LoadResumeRecord(const std::string& recordPath) {
  Result<std::string> text = fileio::ReadSmallFile(recordPath, kMaxRecordBytes);
  if (!text) return std::nullopt;
  return ParseResumeRecord(*text);
}

void RemoveResumeLeftovers(const std::string& destination) {
  ::unlink(PartialPath(destination).c_str());
  ::unlink(RecordPath(destination).c_str());
  ::unlink((RecordPath(destination) + ".new").c_str());
}

}  // namespace korvel::transport
