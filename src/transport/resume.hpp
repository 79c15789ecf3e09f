// What a kept partial download holds (KORVEL_CLI_RESUME): beside the
// destination, the hidden partial file (created at the file's full size, each
// range written at its offset) and a small record naming the remote file and
// the bytes of each range already on disk. The record is replaced whole, and
// only after the bytes it counts were forced to the disk, so it never claims
// bytes the partial file lacks.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fileio/fileio.hpp"
#include "platform/result.hpp"

namespace korvel::transport {

// Downloaded files get the mode an ordinary new file gets (0666 less the umask).
constexpr mode_t kDownloadMode = 0666;

// The remote file a partial download belongs to.
struct RemoteIdentity {
  std::string url;  // RecordedAddress of the address asked
  int64_t size = 0;
  std::string sha1;            // empty: unknown
  std::string etag{};          // the answer's ETag; empty: none
  std::string lastModified{};  // the answer's Last-Modified; empty: none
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

// The address as a record keeps it: without its "user:password@" part, and
// with its query (the signature of a signed address) replaced by a digest of
// it, so the record holds no secret in the clear and still tells two
// addresses apart.
std::string RecordedAddress(std::string_view url);

// Whether a later run can tell that remote is unchanged: by its SHA-1, its
// ETag when that is strong, or its Last-Modified date when there is no ETag.
// A weak ETag ("W/...") does not promise the same bytes.
bool Validated(const RemoteIdentity& remote);

// Whether a partial download of kept can go on for the file wanted: the same
// address and size, and the same SHA-1 when wanted has one; without one, kept
// must have no SHA-1 but validators, which the answer to the resumed request
// then has to match (SameValidators).
bool SameRemote(const RemoteIdentity& kept, const RemoteIdentity& wanted);

// Whether an answer with etag and lastModified is the file kept names: its
// ETag strong and the same, and the same Last-Modified.
bool SameValidators(const RemoteIdentity& kept, std::string_view etag,
                    std::string_view lastModified);

// The If-Range value of a request that resumes kept: its strong ETag, else
// its Last-Modified date, else empty (no If-Range).
std::string IfRange(const RemoteIdentity& kept);

// The record as the text stored in its file.
std::string FormatResumeRecord(const ResumeRecord& record);
// The record in text, or absent when text is no complete, consistent record
// (ranges inside the size, in order, none done beyond its end).
std::optional<ResumeRecord> ParseResumeRecord(std::string_view text);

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

// The one file a download writes beside its destination, at the file's full
// size: a temporary file that goes unless committed, or, when the download is
// resumable, the kept partial file with its record, which stay for a later
// run unless committed or discarded.
class DownloadFileTarget {
 public:
  DownloadFileTarget() = default;
  ~DownloadFileTarget();
  DownloadFileTarget(const DownloadFileTarget&) = delete;
  DownloadFileTarget& operator=(const DownloadFileTarget&) = delete;

  // Takes over the partial file an earlier run left of remote fetched in the
  // same ranges, or creates the file for ranges; whatever else an earlier
  // run left beside destination goes. Without remote, a temporary file.
  Result<void> Open(const std::string& destination, int64_t size, std::vector<ResumeRange> ranges,
                    const std::optional<RemoteIdentity>& remote);

  int fd() const { return Kept() ? kept_.get() : temp_.fd(); }
  const std::string& path() const { return Kept() ? path_ : temp_.path(); }
  // The ranges to fetch, with the bytes of each that an earlier run wrote.
  const std::vector<ResumeRange>& Ranges() const { return record_.ranges; }
  // Whether the file is a kept partial one, recorded as it fills.
  bool Kept() const { return !path_.empty(); }
  // Whether bytes of the file came from an earlier run.
  bool Resumed() const { return resumed_; }
  // The remote file of a kept partial (its validators once an answer gave
  // them).
  RemoteIdentity Remote() const;

  // Checks an answer's validators against the record's, or records them when
  // the record has none yet: false when they differ (the file is not the one
  // whose bytes are kept). Always true for a file that is not kept.
  bool Validate(const std::string& etag, const std::string& lastModified);
  // Starts the file over: no byte counts as fetched, the validators are
  // those of the answer that brings the whole file.
  void Restart(const std::string& etag, const std::string& lastModified);
  // Records that range index holds done bytes on disk. A record that cannot
  // be written leaves the last one, which claims less: the next run fetches
  // more again, nothing is lost.
  void Record(size_t index, int64_t done);
  // The file cannot be resumed by a later run (the server serves no ranges
  // or gives nothing to tell the file unchanged): its record goes now, the
  // file itself unless committed.
  void DropRecord();
  // Notes that an answer showed the server's file is not the one whose
  // bytes are kept (Validate does so too).
  void MarkChanged() { changed_ = true; }
  bool Changed() const { return changed_; }
  // Removes the kept partial file and its record (bytes known to be wrong).
  void Discard();
  // Renames the whole file onto destination; its record goes.
  Result<void> Commit(const std::string& destination);

 private:
  // Takes the partial file over when its record names the same remote file
  // in the same ranges and its size is the file's; otherwise false.
  bool TakeOver(const std::string& partial, int64_t size, const std::vector<ResumeRange>& ranges);
  // Writes the record (when there is one) after forcing the file's bytes to
  // the disk; a failure leaves the last record, which claims less.
  void Save();

  fileio::TempFile temp_;
  fileio::UniqueFd kept_;
  std::string path_;
  std::string recordPath_;
  bool recorded_ = false;
  bool committed_ = false;
  ResumeRecord record_;
  bool resumed_ = false;
  std::atomic<bool> changed_{false};
  mutable std::mutex mutex_;
};

}  // namespace korvel::transport
