// MD5 and SHA-1 computed together over one pass of the data. Small inputs are
// digested on the caller's thread; large ones on two digest threads fed from
// a small ring of 1 MiB buffers, so memory stays bounded whatever the size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace korvel::digest {

// Size of one read and of one ring buffer.
inline constexpr size_t kBlockSize = 1 << 20;
// Inputs of at least this many bytes are digested on two threads.
inline constexpr int64_t kParallelThreshold = 8LL << 20;

// Lower-case hexadecimal digests of one input.
struct Digests {
  std::string Md5;
  std::string Sha1;
};

// How a DigestStream spreads its work.
enum class Threads { kOne, kTwo };

// Which digests a DigestStream computes; the others stay empty.
enum class Algorithms { kBoth, kMd5, kSha1 };

// Whether a download computes the MD5 and SHA-1 of the bytes it writes (a
// build record lists them); they cost a pass of both digests over the data.
enum class WrittenDigests { kSkip, kCompute };

// Digests a stream of buffers. Feed it with Update (copies the data), or
// with NextBuffer/Commit (the caller fills the stream's own buffer in place,
// no copy), then call Finish once. With Threads::kTwo, MD5 and SHA-1 run on
// two threads of their own while the caller produces the next buffer (one
// thread when only one digest is asked for).
class DigestStream {
 public:
  explicit DigestStream(Threads threads = Threads::kOne, Algorithms algorithms = Algorithms::kBoth);
  ~DigestStream();
  DigestStream(const DigestStream&) = delete;
  DigestStream& operator=(const DigestStream&) = delete;

  // Adds data to both digests.
  void Update(std::string_view data);
  // A free buffer of kBlockSize bytes; waits while every buffer is in use.
  std::span<char> NextBuffer();
  // Hands over the first size bytes of the buffer NextBuffer gave.
  void Commit(size_t size);
  // Ends the input and gives the digests asked for.
  Result<Digests> Finish();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// The digests of a file and its size in bytes.
struct FileDigest {
  Digests digests;
  int64_t size = 0;
};

// MD5 and SHA-1 (or only the one asked for) of a whole file, read once in
// kBlockSize blocks. Failures are not reported here: the message names the path.
Result<FileDigest> DigestFile(const std::string& path, Algorithms algorithms = Algorithms::kBoth);

// Lower-case hexadecimal of raw bytes.
std::string ToHex(std::span<const unsigned char> bytes);

}  // namespace korvel::digest
