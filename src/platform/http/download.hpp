// One file to download, as every layer describes it: where its bytes are
// asked for, where they land, and what they must be.
#pragma once

#include <cstdint>
#include <string>

#include "platform/digest/digest.hpp"

namespace korvel::http {

// Every member has an initializer, so that a designated initializer may
// leave out any of them.
struct DownloadItem {
  std::string Url{};       // the whole address the bytes are asked for
  std::string LocalDir{};  // may be empty: the current folder
  std::string FileName{};
  int64_t Size = -1;       // the expected size, negative when unknown
  int64_t SplitCount = 0;  // ranges of a download in ranges; 0 or less never splits
  digest::WrittenDigests Digests = digest::WrittenDigests::kSkip;
  // The digest the bytes written must have (the server's SHA-1, or its MD5);
  // empty: not verified.
  digest::Digests Expected{};
  // The server's SHA-1 of the file, empty when unknown.
  std::string Sha1{};
  // Set: the download keeps its partial file for a later run to resume,
  // recorded under this address with Size and Sha1 (and resumes one an
  // earlier run kept for the same). It is the file's own address as a record
  // keeps it, also when the bytes come from the target of a redirect. Empty:
  // nothing kept.
  std::string ResumeUrl{};
};

}  // namespace korvel::http
