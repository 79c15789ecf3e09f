// Fetching one file from a service's server into a local folder: the checks
// of the names the server gives, the test that skips a file already present,
// and the download itself, whole or in parallel ranges, through a temporary
// file renamed into place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/digest/digest.hpp"
#include "platform/http/download.hpp"
#include "platform/http/reply.hpp"
#include "platform/result.hpp"

namespace korvel::service {

// When a download may go in ranges.
struct SplitRule {
  int64_t SplitCount = 0;  // ranges to fetch; 0 or less never splits
  int64_t MinSplitSize =
      0;  // smallest size split, in kilobytes of 1000 bytes; negative never splits
};

// Whether a file of size bytes is split by the rule alone (before asking the
// server anything). A file of exactly MinSplitSize * 1000 bytes is.
bool IsSplitCandidate(int64_t size, const SplitRule& rule);

// Refuses a file whose server-given folder path or name could lead outside
// the local target: a NUL character, a path starting with "/" or holding a
// ".." element, a name holding "/" or that is ".", ".." or empty. shown names
// the file in the reported failure, already made safe (cliutils::ServerText).
Result<void> CheckServerItem(const std::string& shown, const std::string& path,
                             const std::string& name);

// What the server says of a file, for the skip test. An empty checksum is
// unknown.
struct RemoteFile {
  std::optional<int64_t> Size;  // compared first when given
  std::string Sha1;
  std::string Md5;  // compared only when there is no SHA-1
};

// Whether the local file at localPath already holds the remote file: the
// same size when one is given, then the same SHA-1, or without one the same
// MD5; nothing there, or no checksum to compare, gives false. A folder, pipe
// or device at localPath is refused (reported, naming shown): reading a pipe
// would wait forever, and a folder cannot be replaced.
Result<bool> HoldsRemoteFile(const std::string& shown, const std::string& localPath,
                             const RemoteFile& remote);

// Whether KORVEL_CLI_VERIFY_DOWNLOADS asks every download to check the bytes
// it writes against the server's digests (default false); a value that is no
// boolean is reported and fails.
Result<bool> VerifyDownloadsRequested();

// The digest a verified download must match: the server's SHA-1, or its MD5
// when it gave no SHA-1; empty (nothing to check) when it gave neither.
digest::Digests ExpectedDigest(const std::string& sha1, const std::string& md5);

// The digest a verified download must have (ExpectedDigest of the server's
// SHA-1 and MD5); when the server gave neither, logs that shown is
// downloaded without verification, after prefix, and gives none.
digest::Digests ExpectedDigestOf(const std::string& prefix, const std::string& shown,
                                 const std::string& sha1, const std::string& md5);

// What turns a split candidate into a download in ranges.
enum class RangeSource {
  // The server serves ranges of the address (asked with a HEAD request, whose
  // size is then the one split): they are fetched from the address itself.
  kAcceptRanges,
  // The address answers the first request with a redirect: the ranges are
  // fetched from its target. An answer that is the file itself is kept whole.
  kRedirect,
};

// One file to fetch: the file, and what the service adds to its download.
struct FetchRequest {
  http::DownloadItem File;
  // The service's name: failures read "<Service> response: <status line>" and
  // a whole download logs "<Service> response: <status line>".
  std::string Service;
  // The smallest size split, as in SplitRule, with File.SplitCount ranges.
  int64_t MinSplitSize = 0;
  RangeSource Ranges = RangeSource::kAcceptRanges;
  std::string Prefix;  // opens every line logged for the file
};

// Reports err, opening a failure that is the server's answer ("response:
// <status line>...") with the service's name.
Error ReportServerFailure(const std::string& service, Error err);

// Fetches the file, whole or in ranges (namespaces call it through
// Client::Fetch). Gives the MD5 and SHA-1 of the bytes written when asked for
// (empty otherwise). Every failure is reported once, worded with the
// service's name where the server's answer is the failure. With
// KORVEL_CLI_RESUME, a download, whole or in ranges, keeps what it fetched
// when it fails, and goes on from there the next time, unless the file
// changed: told by its SHA-1, or without one by the ETag or Last-Modified of
// the server's answers.
Result<digest::Digests> FetchFile(const FetchRequest& request, const http::ClientDetails& client);

}  // namespace korvel::service
