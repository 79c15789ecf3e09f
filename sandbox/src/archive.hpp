// Unpacking of uploaded zip archives ("explode"): each entry becomes a
// pending content of its own, streamed and checked against its CRC-32.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "store.hpp"

namespace sandbox {

struct ArchiveEntry {
  std::string
      path;  // relative path inside the archive, checked: no "..", ".", absolute or empty parts
  BlobInfo info;
  std::unique_ptr<PendingBlob> blob;
};

// Reads a zip archive of the given size. Throws HttpError 400 when it is not a
// zip archive this reader takes (stored or deflated entries, no zip64), when
// an entry name would leave its folder, or when it unpacks to more than the limits.
std::vector<ArchiveEntry> ExplodeArchive(BlobStore& blobs, const std::filesystem::path& zip,
                                         int64_t size);

}  // namespace sandbox
