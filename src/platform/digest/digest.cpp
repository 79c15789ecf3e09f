/*
 * Hashes a file or a stream of buffers through OpenSSL and gives the digests as hex text.
 * DigestFile reads straight into the buffer from NextBuffer and hands it on with Commit; Update
 * copies into the same buffers when worker threads run. Commit then either hashes in line or
 * publishes a ring slot that each worker hashes at its own pace. The caller and the workers share
 * the ring counters under one mutex. Finish joins the workers before it takes the results, so no
 * hasher is used by two threads at once.
 */
#include "platform/digest/digest.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/fileio/fileio.hpp"

namespace korvel::digest {

namespace {

// Buffers in flight between the reader and the two digest threads.
constexpr size_t kRingSize = 8;

// One OpenSSL digest context.
class Hasher {
 public:
  // A failure here is only remembered in ok_: later updates do nothing and Final gives empty text,
  // which Finish turns into an error.
  explicit Hasher(const EVP_MD* md) : ctx_(EVP_MD_CTX_new()) {
    ok_ = ctx_ != nullptr && EVP_DigestInit_ex(ctx_, md, nullptr) == 1;
  }
  ~Hasher() { EVP_MD_CTX_free(ctx_); }
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;

  void Update(const char* data, size_t size) {
    if (ok_ && size > 0) ok_ = EVP_DigestUpdate(ctx_, data, size) == 1;
  }
  // Hex digest, or empty text when OpenSSL failed at any step.
  std::string Final() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!ok_ || EVP_DigestFinal_ex(ctx_, out, &length) != 1) return {};
    return ToHex({out, length});
  }

 private:
  EVP_MD_CTX* ctx_;
  bool ok_ = false;
};

}  // namespace

std::string ToHex(std::span<const unsigned char> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    // High half first: 0x3f gives "3", then "f".
    hex.push_back(kDigits[b >> 4]);
    hex.push_back(kDigits[b & 0xf]);
  }
  return hex;
}

// produced_ and consumed_ count buffers since the start and never wrap to the ring size; a count
// modulo kRingSize gives the slot. A slot may be refilled only once both consumed_ counts have
// passed it.
class DigestStream::Impl {
 public:
  Impl(Threads threads, Algorithms algorithms)
      : md5_(EVP_md5()),
        sha1_(EVP_sha1()),
        active_{algorithms != Algorithms::kSha1, algorithms != Algorithms::kMd5},
        parallel_(threads == Threads::kTwo) {
    buffers_.resize(parallel_ ? kRingSize : 1);
    for (auto& b : buffers_) b.reset(new char[kBlockSize]);
    sizes_.resize(buffers_.size());
    // Threads start last, when the buffers and sizes they read exist. If starting fails, nothing
    // has been committed yet, so hashing in line from buffers_[0] loses no data.
    if (parallel_) parallel_ = StartWorkers();
  }

  // Joins the workers before the members they use go away, also when DigestFile returns early on a
  // read error.
  ~Impl() { Stop(); }

  std::span<char> NextBuffer() {
    if (!parallel_) return {buffers_[0].get(), kBlockSize};
    std::unique_lock lock(mutex_);
    // The slower digest decides: with 10 produced and 4 and 2 consumed, 10 - 2 = 8, so the caller
    // waits, because slot 10 % 8 = 2 still holds unhashed data.
    freed_.wait(lock,
                [this] { return produced_ - std::min(consumed_[0], consumed_[1]) < kRingSize; });
    return {buffers_[produced_ % kRingSize].get(), kBlockSize};
  }

  void Commit(size_t size) {
    size = std::min(size, kBlockSize);
    // An empty commit takes no slot, so the next NextBuffer call gives the same buffer again.
    if (size == 0) return;
    if (!parallel_) {
      UpdateBoth(buffers_[0].get(), size);
      return;
    }
    {
      std::lock_guard lock(mutex_);
      // The size is stored before the count rises, under the same lock, so a worker that sees the
      // new count also sees its size.
      sizes_[produced_ % kRingSize] = size;
      ++produced_;
    }
    produced_cv_.notify_all();
  }

  void Update(std::string_view data) {
    if (!parallel_) {
      UpdateBoth(data.data(), data.size());
      return;
    }
    // Each piece takes a slot of its own, however small: 2.5 MiB fills three slots, the last one
    // half full.
    while (!data.empty()) {
      std::span<char> buffer = NextBuffer();
      size_t n = std::min(data.size(), buffer.size());
      std::memcpy(buffer.data(), data.data(), n);
      Commit(n);
      data.remove_prefix(n);
    }
  }

  Result<Digests> Finish() {
    Stop();
    Digests digests{active_[0] ? md5_.Final() : "", active_[1] ? sha1_.Final() : ""};
    // An empty digest means failure only for an algorithm that was asked for; even empty input has
    // a digest that isn't empty.
    if ((active_[0] && digests.Md5.empty()) || (active_[1] && digests.Sha1.empty())) {
      return Error("The MD5 and SHA-1 digests could not be computed (OpenSSL failure).");
    }
    return digests;
  }

 private:
  Hasher& HasherOf(int which) { return which == 0 ? md5_ : sha1_; }

  // The caller's thread digests data itself.
  void UpdateBoth(const char* data, size_t size) {
    if (active_[0]) md5_.Update(data, size);
    if (active_[1]) sha1_.Update(data, size);
  }

  // Digest thread: hashes every committed buffer in order, then frees it.
  void Consume(int which, Hasher& hasher) {
    for (;;) {
      size_t slot = 0;
      size_t size = 0;
      {
        std::unique_lock lock(mutex_);
        // done_ alone doesn't end the thread: it goes on until its count reaches produced_, so
        // buffers committed before the stop are still hashed.
        produced_cv_.wait(lock, [&] { return consumed_[which] < produced_ || done_; });
        if (consumed_[which] == produced_) return;  // done and drained
        slot = consumed_[which] % kRingSize;
        size = sizes_[slot];
      }
      // Hashing runs without the lock, so both digests and the caller can work at once. The slot
      // can't be overwritten meanwhile, as consumed_ rises only afterwards.
      hasher.Update(buffers_[slot].get(), size);
      {
        std::lock_guard lock(mutex_);
        ++consumed_[which];
      }
      freed_.notify_one();
    }
  }

  // Starts a digest thread for each digest asked for (one not asked for
  // counts as always caught up); when the system cannot start them, stops
  // the one started and gives false, and the digests are computed in line.
  bool StartWorkers() {
    try {
      for (int which = 0; which < 2; ++which) {
        if (active_[which]) {
          workers_[which] = std::thread([this, which] { Consume(which, HasherOf(which)); });
        } else {
          consumed_[which] = UINT64_MAX;
        }
      }
      return true;
    } catch (const std::exception&) {  // no thread left, or no memory for one
      EndWorkers();
      return false;
    }
  }

  void Stop() {
    if (!parallel_ || stopped_) return;
    EndWorkers();
    stopped_ = true;
  }

  // Lets the digest threads drain what was committed, then waits for them.
  void EndWorkers() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    produced_cv_.notify_all();
    for (auto& w : workers_) {
      if (w.joinable()) w.join();
    }
  }

  Hasher md5_;
  Hasher sha1_;
  bool active_[2];
  bool parallel_;
  bool stopped_ = false;
  std::vector<std::unique_ptr<char[]>> buffers_;
  std::vector<size_t> sizes_;
  std::mutex mutex_;
  std::condition_variable produced_cv_;
  std::condition_variable freed_;
  uint64_t produced_ = 0;
  uint64_t consumed_[2] = {0, 0};
  bool done_ = false;
  std::thread workers_[2];
};

DigestStream::DigestStream(Threads threads, Algorithms algorithms)
    : impl_(std::make_unique<Impl>(threads, algorithms)) {}
// Defined here, where Impl is complete, as unique_ptr needs the full type to delete it.
DigestStream::~DigestStream() = default;
void DigestStream::Update(std::string_view data) { impl_->Update(data); }
std::span<char> DigestStream::NextBuffer() { return impl_->NextBuffer(); }
void DigestStream::Commit(size_t size) { impl_->Commit(size); }
Result<Digests> DigestStream::Finish() { return impl_->Finish(); }

Result<FileDigest> DigestFile(const std::string& path, Algorithms algorithms) {
  using fileio::SystemFailure;
  KORVEL_TRY_ASSIGN(file, fileio::OpenRegularForReading(path));
  const int fd = file->get();
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Error(SystemFailure("stat", path, errno));
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

  // The size from fstat only picks the threading; the reported size is the count of bytes really
  // read.
  DigestStream stream(st.st_size >= kParallelThreshold ? Threads::kTwo : Threads::kOne, algorithms);
  int64_t total = 0;
  for (;;) {
    std::span<char> buffer = stream.NextBuffer();
    size_t filled = 0;
    bool eof = false;
    // A read may give less than asked, so the loop fills the block until it is full or the file
    // ends. A file of exactly 1 MiB takes a second round that commits 0 bytes.
    while (filled < buffer.size()) {
      ssize_t n = ::read(fd, buffer.data() + filled, buffer.size() - filled);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Error(SystemFailure("read", path, errno));
      }
      if (n == 0) {
        eof = true;
        break;
      }
      filled += static_cast<size_t>(n);
    }
    stream.Commit(filled);
    total += static_cast<int64_t>(filled);
    if (eof) break;
  }
  KORVEL_TRY_ASSIGN(digests, stream.Finish());
  return FileDigest{std::move(*digests), total};
}

}  // namespace korvel::digest
