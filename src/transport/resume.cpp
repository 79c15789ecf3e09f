/*
 * Keeps a download's bytes on disk so that a later run can go on where an earlier one stopped.
 * Open either takes over the partial file whose record matches the wanted remote file and ranges,
 * or clears the leftovers and starts a new one; without a remote identity it uses a plain
 * temporary file. While ranges are fetched, Validate, Restart and Record change the in-memory
 * record under one mutex and Save puts it on disk. Commit renames the finished file onto the
 * destination, and the destructor settles what stays after anything else. The free functions turn
 * records into text and back and decide whether two remote files count as the same.
 */
#include "transport/resume.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/digest/digest.hpp"
#include "platform/http/request.hpp"
#include "utils/cliutils/text.hpp"
#include "utils/strings/strings.hpp"

namespace korvel::transport {

namespace {

// Compared whole when a record is read, so changing this text makes each record already on disk
// unreadable, and its download starts over. Change it whenever the layout of the lines changes.
constexpr std::string_view kFirstLine = "korvel partial download 2";
// A record is a few lines; anything larger is not one.
constexpr size_t kMaxRecordBytes = size_t{64} * 1024;
// The part of the destination's name the hidden names keep.
constexpr size_t kKeptNameBytes = 160;
// The lines of a record before its ranges: the first line, url, size, sha1,
// etag and modified.
constexpr size_t kHeadLines = 6;

// The folder of path with its "/", or empty, and the name after it.
std::pair<std::string, std::string> SplitPath(const std::string& path) {
  // With "out/a.bin" the folder is "out/" and the name "a.bin". The slash stays with the folder,
  // so joining the parts needs no separator and a bare name stays relative.
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {"", path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// A 64-bit FNV-1a digest of text in hexadecimal.
std::string NameDigest(std::string_view text) {
  uint64_t hash = 1469598103934665603ULL;
  // Read as unsigned char so that bytes from 0x80 up are not sign-extended into the upper bits of
  // hash.
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ULL;
  }
  // Sixteen hexadecimal digits, zero-padded, and the terminating null.
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(hash));
  return out;
}

// For "out/a.bin" this gives "out/.a.bin.", the 16 digits and the suffix. The longest name comes
// from a record's ".new" file: 1 + 160 + 1 + 16 + 18 = 196 bytes, below the usual limit of 255. A
// later run finds the files by computing the same name again, so a change here strands what
// earlier runs left.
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

// An empty ETag counts as not strong, so callers that accept a missing one test for that
// themselves.
bool IsStrongEtag(std::string_view etag) { return !etag.empty() && !etag.starts_with("W/"); }

// Makes fd hold size bytes. Reserving the whole file up front lets ranges
// write into allocated space (much less contention than allocating under
// concurrent writes), and a full disk shows before any byte is fetched.
// Where the file system cannot reserve, a sparse file of the full size does.
Result<void> Reserve(int fd, int64_t size, const std::string& shown) {
  // A length of 0 is an error to fallocate, hence the shortcut. Mode 0 also extends the file, so
  // its size is the full one from the start, which TakeOver relies on.
  if (size == 0 || ::fallocate(fd, 0, 0, size) == 0) return Ok();
  // Only a missing ability to reserve falls through to the sparse file; a full disk is returned as
  // the failure it is.
  if (errno != EOPNOTSUPP && errno != ENOSYS)
    return Error(fileio::SystemFailure("allocate", shown, errno));
  if (::ftruncate(fd, size) != 0) return Error(fileio::SystemFailure("truncate", shown, errno));
  return Ok();
}

// Compares start and end but not done, since a new request's ranges have nothing fetched yet.
// Lists of different lengths are unequal.
bool SameBounds(const std::vector<ResumeRange>& a, const std::vector<ResumeRange>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const ResumeRange& x, const ResumeRange& y) {
                      return x.start == y.start && x.end == y.end;
                    });
}

// Looked up before it is unlinked: an unlink takes the folder's lock for
// writing even when there is nothing to remove, and downloads side by side
// into one folder would queue on it for every file.
void RemoveIfThere(const std::string& path) {
  // lstat looks at the name itself, so a symbolic link is removed even when its target is gone.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) ::unlink(path.c_str());
}

}  // namespace

// The environment is read once, at the first call; a failure is kept too and returned to each
// later caller.
Result<bool> ResumeRequested() {
  static const Result<bool> requested = cliutils::ReadBoolEnvValue("KORVEL_CLI_RESUME", false);
  return requested;
}

std::string RecordedAddress(std::string_view url) {
  std::string address = http::WithoutUserInfo(url);
  // The digest covers everything from the first "?" or "#", that character included: "f?a=1"
  // becomes "f?sha1=" and the digest of "?a=1". Since the signature is part of it, an address
  // signed anew does not match the earlier record.
  const size_t query = address.find_first_of("?#");
  if (query == std::string::npos) return address;
  digest::DigestStream digest(digest::Threads::kOne, digest::Algorithms::kSha1);
  digest.Update(std::string_view(address).substr(query));
  return address.substr(0, query) + "?sha1=" + digest.Finish()->Sha1;
}

// A weak ETag is not rescued by a date: with no SHA-1, an ETag of W/"a" and a Last-Modified still
// give false. IfRange returns empty for the same pair.
bool Validated(const RemoteIdentity& remote) {
  return !remote.sha1.empty() || IsStrongEtag(remote.etag) ||
         (remote.etag.empty() && !remote.lastModified.empty());
}

// A kept SHA-1 with none wanted is refused, because the record may then hold no ETag or date to
// compare an answer with. The SHA-1 comparison ignores case, as hexadecimal digits may come in
// either.
bool SameRemote(const RemoteIdentity& kept, const RemoteIdentity& wanted) {
  if (kept.url != wanted.url || kept.size != wanted.size || !Validated(kept)) return false;
  if (!wanted.sha1.empty()) return strings::EqualsIgnoreCase(kept.sha1, wanted.sha1);
  return kept.sha1.empty();
}

bool SameValidators(const RemoteIdentity& kept, std::string_view etag,
                    std::string_view lastModified) {
  return kept.etag == etag && (etag.empty() || IsStrongEtag(etag)) &&
         kept.lastModified == lastModified;
}

std::string IfRange(const RemoteIdentity& kept) {
  if (IsStrongEtag(kept.etag)) return kept.etag;
  // Reached with an ETag that is empty or weak; only the empty one lets the date stand in.
  if (kept.etag.empty()) return kept.lastModified;
  return "";
}

// ParseResumeRecord reads the head lines by position, so their order here must match it. An empty
// value still leaves its key and the space, as in "etag ". A range of bytes 0 to 100 with 40
// fetched is written as "range 0 100 40", and the closing "end" shows that the text is complete.
std::string FormatResumeRecord(const ResumeRecord& record) {
  const RemoteIdentity& remote = record.remote;
  std::string text(kFirstLine);
  text += "\nurl " + remote.url + "\nsize " + std::to_string(remote.size) + "\nsha1 " +
          remote.sha1 + "\netag " + remote.etag + "\nmodified " + remote.lastModified + "\n";
  for (const ResumeRange& range : record.ranges)
    text += "range " + std::to_string(range.start) + " " + std::to_string(range.end) + " " +
            std::to_string(range.done) + "\n";
  return text + "end\n";
}

// The smallest record splits into 9 pieces: 6 head lines, one range, "end" and the empty piece.
// Any deviation refuses the whole record instead of saving part of it, since a wrong count would
// make a resumed file skip bytes it never got.
std::optional<ResumeRecord> ParseResumeRecord(std::string_view text) {
  std::vector<std::string> lines = strings::Split(std::string(text), '\n');
  // The head lines, at least one range, "end" and the empty piece after the
  // last line break.
  if (lines.size() < kHeadLines + 3 || lines[0] != kFirstLine || !lines.back().empty() ||
      lines[lines.size() - 2] != "end")
    return std::nullopt;
  auto value = [&lines](size_t at, std::string_view key) -> std::optional<std::string> {
    const std::string& line = lines[at];
    // The space is part of the match, so a key with an empty value passes and a line with the bare
    // key does not.
    if (line.rfind(std::string(key) + " ", 0) != 0) return std::nullopt;
    return line.substr(key.size() + 1);
  };
  ResumeRecord record;
  std::optional<std::string> url = value(1, "url");
  std::optional<std::string> size = value(2, "size");
  std::optional<std::string> sha1 = value(3, "sha1");
  std::optional<std::string> etag = value(4, "etag");
  std::optional<std::string> modified = value(5, "modified");
  if (!url || !size || !sha1 || !etag || !modified || !Count(*size)) return std::nullopt;
  record.remote = {*url, *Count(*size), *sha1, *etag, *modified};
  int64_t previousEnd = 0;
  // The bound leaves out the last two pieces, "end" and the empty one, which were checked above.
  for (size_t i = kHeadLines; i + 2 < lines.size(); ++i) {
    std::optional<std::string> fields = value(i, "range");
    if (!fields) return std::nullopt;
    std::vector<std::string> parts = strings::Split(*fields, ' ');
    if (parts.size() != 3) return std::nullopt;
    std::optional<int64_t> start = Count(parts[0]), end = Count(parts[1]), done = Count(parts[2]);
    // Starting at previousEnd or later rules out overlaps but allows gaps: after 0 to 100, a range
    // from 100 passes and one from 50 does not. done may equal the length, which marks a finished
    // range. Subtracting cannot overflow, as both numbers are at least 0.
    if (!start || !end || !done || *start < previousEnd || *end <= *start ||
        *end > record.remote.size || *done > *end - *start)
      return std::nullopt;
    record.ranges.push_back({*start, *end, *done});
    previousEnd = *end;
  }
  return record;
}

std::string PartialPath(const std::string& destination) {
  return HiddenBeside(destination, ".korvel-partial");
}

std::string RecordPath(const std::string& destination) {
  return HiddenBeside(destination, ".korvel-resume");
}

// The order carries the guarantee: first the partial file's bytes, then the new record under
// another name, then the rename. A stop at any step before the rename leaves the earlier record in
// place. Syncing the record before renaming it keeps an empty or half-written one from taking the
// name after a crash.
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

// An unreadable, oversized or malformed record gives the same absent result as a missing one, so
// Open simply starts the download afresh.
std::optional<ResumeRecord> LoadResumeRecord(const std::string& recordPath) {
  Result<std::string> text = fileio::ReadSmallFile(recordPath, kMaxRecordBytes);
  if (!text) return std::nullopt;
  return ParseResumeRecord(*text);
}

void RemoveResumeLeftovers(const std::string& destination) {
  RemoveIfThere(PartialPath(destination));
  RemoveIfThere(RecordPath(destination));
  // Left when a run stopped between creating the new record and renaming it.
  RemoveIfThere(RecordPath(destination) + ".new");
}

DownloadFileTarget::~DownloadFileTarget() {
  // A temporary file is left to temp_, and a committed one already bears the destination's name.
  if (!Kept() || committed_) return;
  // A record that claims no byte keeps nothing a later run could go on
  // with (a refused download): the partial file, reserved at the whole
  // size, goes with it.
  const bool nothingKept = std::all_of(record_.ranges.begin(), record_.ranges.end(),
                                       [](const ResumeRange& range) { return range.done == 0; });
  // One range with bytes is enough to stay: with done counts of 0 and 30, both files remain. After
  // DropRecord or Discard recorded_ is false, so the partial file goes whatever the counts say.
  if (recorded_ && !nothingKept) return;
  ::unlink(path_.c_str());
  if (recorded_) ::unlink(recordPath_.c_str());
}

Result<void> DownloadFileTarget::Open(const std::string& destination, int64_t size,
                                      std::vector<ResumeRange> ranges,
                                      const std::optional<RemoteIdentity>& remote) {
  if (!remote) {
    record_.ranges = std::move(ranges);
    KORVEL_TRY(temp_.Create(destination, kDownloadMode));
    return Reserve(temp_.fd(), size, destination);
  }
  record_.remote = *remote;
  recordPath_ = RecordPath(destination);
  const std::string partial = PartialPath(destination);
  // recordPath_ and record_.remote must be set before this call, which reads both. The leftovers
  // may be removed only after it fails, or there would be nothing to resume.
  if (TakeOver(partial, size, ranges)) return Ok();
  RemoveResumeLeftovers(destination);
  record_.ranges = std::move(ranges);
  // O_EXCL insists on a new file, so one that another process created under this name since the
  // cleanup makes Open fail instead of being shared.
  kept_ = fileio::UniqueFd(
      ::open(partial.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kDownloadMode));
  // Named as the user gave it: the hidden name is the program's business.
  if (kept_.get() < 0)
    return Error("cannot write " + destination + ": " + fileio::ErrnoText(errno));
  // Set only after the open succeeded: a non-empty path_ is what makes Kept true, and with it the
  // destructor's right to remove the file.
  path_ = partial;
  KORVEL_TRY(Reserve(kept_.get(), size, destination));
  // Set after the reservation, so a failure there lets the destructor remove the partial file. If
  // the first save fails, all counts are still 0 and both files go as well.
  recorded_ = true;
  return SaveResumeRecord(kept_.get(), recordPath_, record_);
}

// No member changes until every check has passed, so on false Open can go on as if nothing had
// been tried.
bool DownloadFileTarget::TakeOver(const std::string& partial, int64_t size,
                                  const std::vector<ResumeRange>& ranges) {
  std::optional<ResumeRecord> earlier = LoadResumeRecord(recordPath_);
  if (!earlier || !SameRemote(earlier->remote, record_.remote) ||
      !SameBounds(earlier->ranges, ranges))
    return false;
  fileio::UniqueFd fd(::open(partial.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  // Checked through the open descriptor, so the file examined is the one later written to. Since
  // the file was made at full size, another size means it is not the one recorded.
  if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      info.st_size != size)
    return false;
  kept_ = std::move(fd);
  path_ = partial;
  recorded_ = true;
  // Brings the done counts and the validators of the earlier run, replacing the identity Open had
  // stored, which is why Validate compares answers with the earlier ones.
  record_ = std::move(*earlier);
  resumed_ = std::any_of(record_.ranges.begin(), record_.ranges.end(),
                         [](const ResumeRange& range) { return range.done > 0; });
  return true;
}

// Returns a copy made under the lock, because Validate and Restart may replace the strings
// meanwhile.
RemoteIdentity DownloadFileTarget::Remote() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return record_.remote;
}

bool DownloadFileTarget::Validate(const std::string& etag, const std::string& lastModified) {
  std::lock_guard<std::mutex> lock(mutex_);
  RemoteIdentity& remote = record_.remote;
  // With a SHA-1 the bytes themselves are checked before the rename.
  if (!Kept() || !remote.sha1.empty()) return true;
  // The first answer of a new download sets the validators; the answers for its other ranges are
  // then compared with them below. Until this save, a record without a SHA-1 does not pass
  // Validated, so a later run would not take it over.
  if (!resumed_ && remote.etag.empty() && remote.lastModified.empty()) {
    remote.etag = etag;
    remote.lastModified = lastModified;
    Save();
    return true;
  }
  if (SameValidators(remote, etag, lastModified)) return true;
  changed_ = true;
  return false;
}

void DownloadFileTarget::Restart(const std::string& etag, const std::string& lastModified) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The zeroed counts and the new validators go out in one record, so the old counts are not
  // paired with the new file's ETag.
  for (ResumeRange& range : record_.ranges) range.done = 0;
  record_.remote.etag = etag;
  record_.remote.lastModified = lastModified;
  resumed_ = false;
  Save();
}

// done counts from the range's start, not the file's: in the range 100 to 200, having bytes up to
// 130 means 30. The bytes must be written to fd before the call, and index must be a valid
// position in Ranges, as it is not checked. Each call on a recorded file forces data to the disk,
// so calling it for every small piece is slow.
void DownloadFileTarget::Record(size_t index, int64_t done) {
  std::lock_guard<std::mutex> lock(mutex_);
  record_.ranges[index].done = done;
  Save();
}

// Callers hold mutex_, which also keeps two saves from writing the same ".new" file at once.
void DownloadFileTarget::Save() {
  if (recorded_) (void)SaveResumeRecord(kept_.get(), recordPath_, record_);
}

void DownloadFileTarget::DropRecord() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!recorded_) return;
  // Turns later saves into no-ops, so a Record call still to come does not bring the file back.
  recorded_ = false;
  ::unlink(recordPath_.c_str());
}

// path_ stays set, so Kept remains true and the destructor unlinks the name again, which does
// nothing if it is gone. No lock is taken, so the range writers must be done by then; the same
// holds for Commit.
void DownloadFileTarget::Discard() {
  if (!Kept()) return;
  ::unlink(path_.c_str());
  ::unlink(recordPath_.c_str());
  recorded_ = false;
}

Result<void> DownloadFileTarget::Commit(const std::string& destination) {
  if (!Kept()) return temp_.Commit(destination);
  // Closed before the rename so that a write error reported only at close stops the file from
  // reaching the destination. fd is of no use afterwards.
  if (int err = kept_.Close(); err != 0) return Error(fileio::SystemFailure("close", path_, err));
  if (::rename(path_.c_str(), destination.c_str()) != 0)
    return Error(fileio::SystemFailure("rename", path_, errno));
  // Set only once the rename worked; after a failure the destructor decides as for an unfinished
  // download. The record goes last: a stop in between leaves a record without its partial file,
  // which TakeOver refuses and Open clears away.
  committed_ = true;
  ::unlink(recordPath_.c_str());
  return Ok();
}

}  // namespace korvel::transport
