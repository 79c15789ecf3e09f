// What a kept partial download holds (KORVEL_CLI_RESUME): beside the
// destination, the hidden partial file (created at the file's full size, each
// range written at its offset) and a small record naming the remote file and
// the bytes of each range already on disk. The record is replaced whole, and
// only after the bytes it counts were forced to the disk, so it never claims
// bytes the partial file lacks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace korvel::transport {

// The remote file a partial download belongs to.
struct RemoteIdentity {
  std::string url;
  int64_t size = 0;
  std::string sha1;  // empty: unknown
};

// One range of a partial download: bytes [start, end), of which the first
// done are on disk.
struct ResumeRange {
  int64_t start = 0;
  int64_t end = 0;
  int64_t done = 0;
};

// The record of a partial download.
struct ResumeRecord {
  RemoteIdentity remote;
  std::vector<ResumeRange> ranges;
};

// Whether KORVEL_CLI_RESUME asks downloads to keep and resume their partial
// files (default false); a value that is no boolean fails (not reported).
Result<bool> ResumeRequested();

// The record as the text stored in its file.
std::string FormatResumeRecord(const ResumeRecord& record);
// The record in text, or absent when text is no complete, consistent record
// (ranges inside the size, in order, none done beyond its end).
std::optional<ResumeRecord> ParseResumeRecord(std::string_view text);

// Whether a partial download of kept can go on for the file wanted: the same
// address, size and SHA-1 (a file without a SHA-1 cannot be told unchanged).
bool SameRemote(const RemoteIdentity& kept, const RemoteIdentity& wanted);

// The hidden partial file and the record beside destination. Their names
// keep only the start of the destination's name, with a digest of all of it,
// so a name near the length limit still fits and two long names differ.
std::string PartialPath(const std::string& destination);
std::string RecordPath(const std::string& destination);

// Forces the bytes of the partial file fd to the disk, then replaces the
// record at recordPath with record (a hidden file renamed onto it). Not
// reported.
Result<void> SaveResumeRecord(int fd, const std::string& recordPath, const ResumeRecord& record);

// The record at recordPath; absent when there is none or it cannot be read
// as one.
std::optional<ResumeRecord> LoadResumeRecord(const std::string& recordPath);

// Removes the partial file and the record of destination, if there.
void RemoveResumeLeftovers(const std::string& destination);

}  // namespace korvel::transport
