/*
 * Keeps a local store of what is recorded about a build until it is published. Each build name and
 * number has one directory under the temporary root, holding a "details" file with the start time
 * and one "temp" file of JSON per recorded step. Writers fill a hidden file first and then give it
 * its final name only if that name is free, so concurrent invocations neither overwrite each other
 * nor expose half-written text. Readers skip the names ending in "details", decode the rest into
 * partials and leave the ordering to SortBuildInfo. Every store path comes from BuildDirPath,
 * which checks the name and number first.
 */
#include "stavora/utils/buildinfo.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>

#include "platform/fileio/fileio.hpp"
#include "utils/cliutils/errors.hpp"
#include "utils/ioutils/fileutils.hpp"
#include "utils/strings/strings.hpp"

namespace korvel::stavora::utils {
namespace {

using cliutils::CheckError;
using nlohmann::ordered_json;

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the very end of a year.
  y -= m <= 2;
  // Integer division truncates toward zero, so negative years are shifted to get the floor: year
  // -1 gives -400 / 400, era -1, and yoe stays within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // The 153 stands for the days of five months from March on. April is month 1 of that count, and
  // (153 * 1 + 2) / 5 gives 31, the days of March before it.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 is the day count at 1970-01-01. That date
  // gives era 4 and doe 135080, so 584388 + 135080 - 719468 is 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// A date and time split into its parts, with month and day counted from 1. It carries no offset;
// the caller adds that to the seconds beforehand.
struct Civil {
  int64_t year;
  unsigned month, day, hour, minute, second;
};

Civil CivilFromSeconds(int64_t secs) {
  int64_t days = secs / 86400;
  int64_t rem = secs % 86400;
  // The remainder of a negative count is negative. For -1 it becomes 86399 and the day -1, which
  // reads as 1969-12-31 23:59:59.
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  // The divisions take out the leap days before dividing by 365. The last day of an era, 146096,
  // gives (146096 - 100 + 4 - 1) / 365 = 399, where a plain division would give 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts from March as 0, so 10 and 11 are January and February; these belong to the next
  // calendar year, hence the extra 1 in the year below.
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
  return {y,
          m,
          d,
          static_cast<unsigned>(rem / 3600),
          static_cast<unsigned>(rem % 3600 / 60),
          static_cast<unsigned>(rem % 60)};
}

std::string DateTime(const BuildTime& t) {
  // Adding the offset before the split gives the wall clock time of the recorded zone; the callers
  // print the offset itself behind it.
  const Civil c = CivilFromSeconds(t.UnixSeconds + t.OffsetSeconds);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02u:%02u:%02u", static_cast<long long>(c.year),
                c.month, c.day, c.hour, c.minute, c.second);
  return buf;
}

std::string Offset(int32_t offsetSeconds, bool colon) {
  const char sign = offsetSeconds < 0 ? '-' : '+';
  // The sign is taken off first so that it is printed once and the minutes are not negative:
  // -12600 gives "-03:30", or "-0330" without the colon.
  const int32_t abs = offsetSeconds < 0 ? -offsetSeconds : offsetSeconds;
  char buf[16];
  std::snprintf(buf, sizeof buf, colon ? "%c%02d:%02d" : "%c%02d%02d", sign, abs / 3600,
                abs % 3600 / 60);
  return buf;
}

// The member of object named name: exactly, else without regard to case.
const ordered_json* Member(const ordered_json& object, std::string_view name) {
  // The result points into object, so it holds only as long as object lives unchanged. The exact
  // name is tried first so that it wins over a member differing only in case.
  if (auto it = object.find(std::string(name)); it != object.end()) return &*it;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (strings::EqualsIgnoreCase(it.key(), name)) return &*it;
  }
  return nullptr;
}

// A string member, "" when absent or null; a wrong type throws.
std::string StringMember(const ordered_json& object, std::string_view name) {
  const ordered_json* v = Member(object, name);
  if (v == nullptr || v->is_null()) return "";
  // The exception for a wrong type ends in the catch blocks of DecodeGeneralDetails and
  // DecodePartial, which turn it into an Error.
  return v->get<std::string>();
}

std::optional<BuildInfoCommon> ChecksumOf(const ordered_json& entry) {
  const ordered_json* sha1 = Member(entry, "sha1");
  const ordered_json* md5 = Member(entry, "md5");
  // No checksum exists only when both hashes are absent or null. With one present, the other is
  // read as an empty string.
  if ((sha1 == nullptr || sha1->is_null()) && (md5 == nullptr || md5->is_null()))
    return std::nullopt;
  return BuildInfoCommon{StringMember(entry, "sha1"), StringMember(entry, "md5")};
}

void PutChecksum(ordered_json& entry, const std::optional<BuildInfoCommon>& sum) {
  if (!sum) return;
  // Empty hashes are left out, so a checksum with both empty writes nothing and is read back as no
  // checksum at all.
  if (!sum->Sha1.empty()) entry["sha1"] = sum->Sha1;
  if (!sum->Md5.empty()) entry["md5"] = sum->Md5;
}

std::string Dump(const ordered_json& j, int indent) {
  // The replace handler puts a replacement character where text is not valid UTF-8; the default
  // handler would throw, for instance on a file name with arbitrary bytes.
  return j.dump(indent, ' ', false, ordered_json::error_handler_t::replace);
}

std::string TempRoot() {
  // An empty TMPDIR counts as unset. Invocations that record the same build must see the same
  // value, or each would use another store. Trailing slashes are dropped, but a lone "/" is kept.
  const char* tmp = std::getenv("TMPDIR");
  std::string root = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

// Writes text to a new hidden file in dir whose name ends in "details" (so
// that the store's readers never take it for a partial); the file is removed
// with the object unless it is placed.
Result<void> WriteHidden(fileio::TempFile& file, const std::string& dir, const std::string& text) {
  // The mode 0600 limits access to the owner, which matters because a partial can hold environment
  // values.
  if (auto created = file.Create(dir + "details", 0600, ".details"); !created) {
    return CheckError(created.error());
  }
  if (int err = fileio::WriteAll(file.fd(), text)) {
    return CheckError(Error(fileio::SystemFailure("cannot write", file.path(), err)));
  }
  return Ok();
}

// Puts the written file under the name final only when nothing has that
// name yet. Gives false when the name was taken.
Result<bool> PlaceExclusively(fileio::TempFile& file, const std::string& final) {
  // A taken name is a false value and not an error, because the callers differ:
  // SaveBuildGeneralDetails accepts it, while PrepareBuildInfoForSave draws another name.
  Result<bool> placed = file.CommitNew(final);
  if (!placed) return CheckError(placed.error());
  return placed;
}

}  // namespace

BuildTime BuildTime::Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  const time_t secs = ts.tv_sec;
  localtime_r(&secs, &local);
  // The zone offset is stored along with the instant, so that later formatting shows the local
  // time as it was when recorded.
  return BuildTime{static_cast<int64_t>(ts.tv_sec), static_cast<int32_t>(ts.tv_nsec),
                   static_cast<int32_t>(local.tm_gmtoff)};
}

// Nanos counts forward from UnixSeconds even before 1970: -1 seconds with 500000000 nanoseconds
// gives -1000 + 500 = -500.
int64_t BuildTime::UnixMillis() const {
  // Floor toward the past, as a whole-millisecond count of the instant.
  return UnixSeconds * 1000 + Nanos / 1000000;
}

std::string BuildTime::Rfc3339() const {
  std::string out = DateTime(*this);
  // Trailing zeros are cut, so 120000000 prints as ".12". A zero fraction must skip this block, or
  // the trimming would leave a bare point.
  if (Nanos != 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%09d", Nanos);
    std::string f = frac;
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  out += OffsetSeconds == 0 ? "Z" : Offset(OffsetSeconds, true);
  return out;
}

std::string BuildTime::Started() const {
  char frac[8];
  // Three digits are printed whatever the value and the rest is cut off, not rounded: 7999999
  // nanoseconds gives ".007".
  std::snprintf(frac, sizeof frac, ".%03d", Nanos / 1000000);
  return DateTime(*this) + frac + Offset(OffsetSeconds, false);
}

std::optional<BuildTime> BuildTime::Parse(const std::string& s) {
  // YYYY-MM-DDTHH:MM:SS[.fffffffff](Z|+hh:mm|-hh:mm)
  auto digits = [&](size_t pos, size_t n, int& out) {
    // The bounds test lets callers ask for digits past the end of the text and simply get false.
    if (pos + n > s.size()) return false;
    out = 0;
    for (size_t i = pos; i < pos + n; ++i) {
      if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
      out = out * 10 + (s[i] - '0');
    }
    return true;
  };
  int year, month, day, hour, minute, second;
  // The length test must stand before the first direct index, s[4]; 19 is the length of the date
  // and time without fraction or zone.
  if (!digits(0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(5, 2, month) || s[7] != '-' ||
      !digits(8, 2, day) || (s[10] != 'T' && s[10] != 't') || !digits(11, 2, hour) ||
      s[13] != ':' || !digits(14, 2, minute) || s[16] != ':' || !digits(17, 2, second)) {
    return std::nullopt;
  }
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) {
    return std::nullopt;
  }
  size_t pos = 19;
  int32_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    int n = 0;
    while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
      // Digits after the ninth are consumed but have no effect, as they are finer than a
      // nanosecond.
      if (n < 9) {
        nanos = nanos * 10 + (s[pos] - '0');
        ++n;
      }
      ++pos;
    }
    if (n == 0) return std::nullopt;
    // Scales a short fraction to nanoseconds: ".12" leaves 12 with n at 2, and seven
    // multiplications make it 120000000. A point without digits was refused just above.
    for (; n < 9; ++n) nanos *= 10;
  }
  int32_t offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    if (!digits(pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !digits(pos + 4, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    // The sign applies to hours and minutes together: "-03:30" gives -(10800 + 1800) = -12600.
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    // A time without a zone is refused, because it does not name one instant.
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  const int64_t local =
      DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
      int64_t{hour} * 3600 + int64_t{minute} * 60 + second;
  // The fields were counted as if they were UTC, so the offset is taken off: 01:00:00+01:00 on
  // 1970-01-01 gives 3600 - 3600 = 0.
  return BuildTime{local - offset, nanos, offset};
}

void SortBuildInfo(BuildInfo& partials) {
  // Partials with the same millisecond keep the order in which they were read. The entries are
  // dereferenced unchecked, so none may be null.
  std::stable_sort(partials.begin(), partials.end(),
                   [](const auto& a, const auto& b) { return a->Timestamp < b->Timestamp; });
}

std::string EncodeGeneralDetails(const BuildGeneralDetails& details) {
  ordered_json j;
  j["Timestamp"] = details.Timestamp.Rfc3339();
  return Dump(j, 2);
}

Result<BuildGeneralDetails> DecodeGeneralDetails(const std::string& text) {
  try {
    const ordered_json j = ordered_json::parse(text);
    if (!j.is_object()) return Error("the text is not a JSON object");
    BuildGeneralDetails details;
    const std::string stamp = StringMember(j, "Timestamp");
    // A missing, null or empty time is accepted and leaves the default record; only text that is
    // present but malformed is an error.
    if (stamp.empty()) return details;
    auto parsed = BuildTime::Parse(stamp);
    if (!parsed) return Error("\"" + stamp + "\" is not an RFC 3339 time");
    details.Timestamp = *parsed;
    return details;
  } catch (const std::exception& e) {
    return Error(e.what());
  }
}

ordered_json ArtifactsJson(const std::vector<ArtifactBuildInfo>& artifacts) {
  ordered_json list = ordered_json::array();
  for (const ArtifactBuildInfo& a : artifacts) {
    ordered_json e = ordered_json::object();
    if (!a.Name.empty()) e["name"] = a.Name;
    PutChecksum(e, a.Checksum);
    list.push_back(std::move(e));
  }
  return list;
}

ordered_json DependenciesJson(const std::vector<DependenciesBuildInfo>& dependencies) {
  ordered_json list = ordered_json::array();
  for (const DependenciesBuildInfo& d : dependencies) {
    ordered_json e = ordered_json::object();
    if (!d.Id.empty()) e["id"] = d.Id;
    PutChecksum(e, d.Checksum);
    list.push_back(std::move(e));
  }
  return list;
}

// Empty lists, an empty environment and a zero timestamp are left out, so after reading back they
// cannot be told from members that were never set.
std::string EncodePartial(const ArtifactBuildInfoWrapper& partial) {
  ordered_json j = ordered_json::object();
  if (partial.Artifacts && !partial.Artifacts->empty()) {
    j["Artifacts"] = ArtifactsJson(*partial.Artifacts);
  }
  if (partial.Dependencies && !partial.Dependencies->empty()) {
    j["Dependencies"] = DependenciesJson(*partial.Dependencies);
  }
  if (partial.Env && !partial.Env->empty()) {
    ordered_json env = ordered_json::object();
    for (const auto& [k, v] : *partial.Env) env[k] = v;
    j["Env"] = std::move(env);
  }
  if (partial.Timestamp != 0) j["Timestamp"] = partial.Timestamp;
  return Dump(j, 2);
}

Result<ArtifactBuildInfoWrapper> DecodePartial(const std::string& text) {
  // Malformed JSON and members of a wrong type throw inside the library; the catch below turns
  // both into an Error, so callers see only a Result.
  try {
    const ordered_json j = ordered_json::parse(text);
    if (!j.is_object()) return Error("the text is not a JSON object");
    ArtifactBuildInfoWrapper partial;
    // A null member is treated as absent, while an empty list is kept as a present but empty one.
    if (const auto* a = Member(j, "Artifacts"); a != nullptr && !a->is_null()) {
      if (!a->is_array()) return Error("\"Artifacts\" is not a list");
      std::vector<ArtifactBuildInfo> list;
      for (const auto& e : *a) {
        if (!e.is_object()) return Error("an artifact entry is not an object");
        list.push_back({StringMember(e, "name"), ChecksumOf(e)});
      }
      partial.Artifacts = std::move(list);
    }
    if (const auto* d = Member(j, "Dependencies"); d != nullptr && !d->is_null()) {
      if (!d->is_array()) return Error("\"Dependencies\" is not a list");
      std::vector<DependenciesBuildInfo> list;
      for (const auto& e : *d) {
        if (!e.is_object()) return Error("a dependency entry is not an object");
        list.push_back({StringMember(e, "id"), ChecksumOf(e)});
      }
      partial.Dependencies = std::move(list);
    }
    if (const auto* env = Member(j, "Env"); env != nullptr && !env->is_null()) {
      if (!env->is_object()) return Error("\"Env\" is not an object");
      // An environment value that is not a string throws and so fails the whole partial.
      BuildEnv map;
      for (auto it = env->begin(); it != env->end(); ++it)
        map[it.key()] = it.value().get<std::string>();
      partial.Env = std::move(map);
    }
    if (const auto* t = Member(j, "Timestamp"); t != nullptr && !t->is_null()) {
      // Neither 1.5 nor a number in quotes passes; without the test, a fractional number would be
      // cut to an integer silently.
      if (!t->is_number_integer()) return Error("\"Timestamp\" is not an integer");
      partial.Timestamp = t->get<int64_t>();
    }
    return partial;
  } catch (const std::exception& e) {
    return Error(e.what());
  }
}

// Makes a value readable inside a message by quoting it and escaping control characters. Bytes
// from 0x80 up pass unchanged, which keeps UTF-8 text whole.
std::string QuoteText(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          static const char* hex = "0123456789abcdef";
          // Two hex digits, high half first: 0x1b gives 1 and 11, written as "\x1b".
          out += "\\x";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

namespace {

// Whether a build name or number can be one part of a folder name in the store.
bool IsStorePart(const std::string& value) {
  // A "/" would split the folder name into several path levels, and a NUL would end the path early
  // in system calls. The explicit length 2 is needed because a plain literal would stop before the
  // NUL.
  return !value.empty() && value != "." && value != ".." &&
         value.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
}

Error RefusedBuildPart(const std::string& what, const std::string& value) {
  return Error("The build " + what + " " + QuoteText(value) +
               " cannot be used: a build name or number may not be empty, \".\" or \"..\", or "
               "hold \"/\".");
}

// The build directory, ending in "/", without creating it.
Result<std::string> BuildDirPath(const std::string& buildName, const std::string& buildNumber) {
  // Checking here covers reading, writing and removal alike, so a value such as "../x" is refused
  // before any path is formed from it.
  if (auto valid = ValidateBuildNameAndNumber(buildName, buildNumber); !valid)
    return CheckError(valid.error());
  return TempRoot() + "/korvel/builds/" + buildName + "_" + buildNumber + "/";
}

}  // namespace

Result<void> ValidateBuildNameAndNumber(const std::string& buildName,
                                        const std::string& buildNumber) {
  if (!IsStorePart(buildName)) return RefusedBuildPart("name", buildName);
  if (!IsStorePart(buildNumber)) return RefusedBuildPart("number", buildNumber);
  return Ok();
}

// For the writers only. Reading and removal use BuildDirPath directly, so that looking at a build
// does not create its directory. A directory that already exists is no error.
Result<std::string> GetBuildDir(const std::string& buildName, const std::string& buildNumber) {
  auto path = BuildDirPath(buildName, buildNumber);
  if (!path) return path.error();
  const std::string& dir = *path;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec)
    return CheckError(Error("cannot create the build directory " + dir + ": " + ec.message()));
  return dir;
}

Result<void> SaveBuildGeneralDetails(const std::string& buildName, const std::string& buildNumber) {
  auto dir = GetBuildDir(buildName, buildNumber);
  if (!dir) return dir.error();
  const std::string path = *dir + "details";
  // A shortcut that saves writing a file; it decides nothing, since another invocation may still
  // create the file before the placing below.
  if (ioutils::IsPathExists(path)) return Ok();
  fileio::TempFile hidden;
  KORVEL_TRY(WriteHidden(hidden, *dir, EncodeGeneralDetails({BuildTime::Now()})));
  // The first writer wins; a concurrent first invocation leaves its start alone.
  auto placed = PlaceExclusively(hidden, path);
  // Only a real failure is passed on. A false value means that the start time is already recorded,
  // which counts as success.
  if (!placed) return placed.error();
  return Ok();
}

Result<void> PrepareBuildInfoForSave(
    const std::string& buildName, const std::string& buildNumber,
    const std::function<void(ArtifactBuildInfoWrapper&)>& populate) {
  ArtifactBuildInfoWrapper partial;
  // Set before populate runs, so the callback sees the time and may replace it.
  partial.Timestamp = BuildTime::Now().UnixMillis();
  populate(partial);
  // Collecting and encoding come before the directory is made, so an exception from populate
  // leaves nothing on disk.
  const std::string text = EncodePartial(partial);
  auto dir = GetBuildDir(buildName, buildNumber);
  if (!dir) return dir.error();
  fileio::TempFile hidden;
  KORVEL_TRY(WriteHidden(hidden, *dir, text));
  std::random_device seed;
  std::mt19937 rng(seed());
  // The names have nine random digits and say nothing about order; that comes from the Timestamp
  // inside. Ending in a digit, they are not skipped as "details" files by the reader.
  std::uniform_int_distribution<int> nine(100000000, 999999999);
  for (int attempt = 0; attempt < 10000; ++attempt) {
    auto placed = PlaceExclusively(hidden, *dir + "temp" + std::to_string(nine(rng)));
    if (!placed) return placed.error();
    // On a taken name the loop goes round with the same hidden file, so the text is written once
    // however many names are tried.
    if (*placed) return Ok();
  }
  return CheckError(Error("cannot create a partial build file in " + *dir));
}

namespace {

// Store files hold one invocation's artifacts, dependencies or environment;
// a file past this size is not one the store wrote.
constexpr size_t kMaxStoreFileBytes = size_t{64} * 1024 * 1024;

}  // namespace

// Reads all partials or none: the first file that cannot be read or decoded fails the whole call,
// so an incomplete build is not taken for a complete one. The result is not sorted by time.
Result<BuildInfo> ReadBuildInfoFiles(const std::string& buildName, const std::string& buildNumber) {
  auto dir = BuildDirPath(buildName, buildNumber);
  if (!dir) return dir.error();
  auto files = ioutils::ListFiles(*dir);
  if (!files) return files.error();
  BuildInfo partials;
  for (const std::string& path : *files) {
    // Skips the start time file and also the hidden files of writers still at work, whose names
    // have the same ending.
    if (path.size() >= 7 && path.compare(path.size() - 7, 7, "details") == 0) continue;
    auto isDir = ioutils::IsDir(path);
    if (!isDir) return isDir.error();
    if (*isDir) continue;
    auto text = ioutils::ReadFile(path, kMaxStoreFileBytes);
    if (!text) return text.error();
    auto partial = DecodePartial(*text);
    if (!partial)
      return CheckError(
          Error("Cannot parse the build file " + path + ": " + partial.error().message));
    partials.push_back(std::make_shared<ArtifactBuildInfoWrapper>(std::move(*partial)));
  }
  return partials;
}

Result<BuildGeneralDetails> ReadBuildInfoGeneralDetails(const std::string& buildName,
                                                        const std::string& buildNumber) {
  auto dir = BuildDirPath(buildName, buildNumber);
  if (!dir) return dir.error();
  const std::string path = *dir + "details";
  auto text = ioutils::ReadFile(path, kMaxStoreFileBytes);
  if (!text) return text.error();
  // Decoding errors do not know the file, so its path is added to the message here.
  auto details = DecodeGeneralDetails(*text);
  if (!details)
    return CheckError(
        Error("Cannot parse the build file " + path + ": " + details.error().message));
  return details;
}

transport::HttpReply PublishBuildInfo(const std::string& serverUrl, const std::string& content,
                                      const transport::HttpClientDetails& details) {
  // The path is appended directly, so serverUrl must already end in "/".
  return transport::SendPut(serverUrl + "api/build/", content, details);
}

Result<void> RemoveBuildDir(const std::string& buildName, const std::string& buildNumber) {
  auto dir = BuildDirPath(buildName, buildNumber);
  if (!dir) return dir.error();
  std::error_code ec;
  // A build with no directory counts as removed, so calling this twice succeeds.
  if (std::filesystem::is_directory(*dir, ec)) {
    std::filesystem::remove_all(*dir, ec);
    if (ec)
      return CheckError(Error("cannot remove the build directory " + *dir + ": " + ec.message()));
  }
  return Ok();
}

}  // namespace korvel::stavora::utils
