/*
 * Unpacks a zip file into blobs, one for each entry that is not a folder, and returns their paths
 * with the finished blobs. It finds the end record in the file's tail, loads the central directory
 * from there, and follows each directory record to its local header and data. Stored and deflated
 * data both pass through one emit step, which enforces the declared size, updates the CRC and
 * writes the blob. A blob is finished only after its size and CRC agree with the directory. The
 * first fault throws, so no partial list is returned.
 */
#include "archive.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>

#include "util.hpp"

namespace sandbox {

namespace {

constexpr size_t kMaxEntries = 10000;
// Compared with the sum of the sizes the directory declares, before an entry is unpacked.
constexpr int64_t kMaxTotal = int64_t{4} * 1024 * 1024 * 1024;  // unpacked bytes of one archive

// For faults in the archive itself, answered with status 400. Failures on this side, such as a
// blob that cannot be written, throw std::runtime_error instead.
[[noreturn]] void Bad(const std::string& why) {
  throw HttpError(400, "Cannot explode the archive: " + why);
}

// Zip numbers are little-endian: bytes 50 4b 05 06 read as 0x06054b50. The top byte is widened to
// unsigned first, because shifting it as an int could reach the sign bit.
uint32_t U32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t U16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

class Fd {
 public:
  explicit Fd(const std::filesystem::path& p) : fd_(::open(p.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ < 0) throw std::runtime_error("cannot read the upload");
  }
  ~Fd() { ::close(fd_); }
  // Fills the whole buffer, continuing after short reads. pread takes its own offset, so callers
  // can jump between directory, headers and data without seeking.
  void Read(int64_t offset, void* buf, size_t len) const {
    auto* out = static_cast<char*>(buf);
    while (len > 0) {
      ssize_t n = ::pread(fd_, out, len, static_cast<off_t>(offset));
      if (n <= 0) Bad("truncated");
      out += n;
      offset += n;
      len -= static_cast<size_t>(n);
    }
  }

 private:
  int fd_;
};

// Keeps entry paths relative and without steps upwards: "a/b.txt" passes, "/a" and "a/../b" do
// not.
void CheckEntryName(const std::string& name) {
  if (name.empty() || name[0] == '/' || name.find('\\') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    Bad("entry name '" + name + "' is not a relative path");
  }
  for (const auto& seg : Split(name, '/')) {
    if (seg.empty() || seg == "." || seg == "..")
      Bad("entry name '" + name + "' is not a plain relative path");
  }
}

}  // namespace

std::vector<ArchiveEntry> ExplodeArchive(BlobStore& blobs, const std::filesystem::path& zip,
                                         int64_t size) {
  Fd fd(zip);
  // The end-of-central-directory record sits in the last 22 + 65535 bytes.
  if (size < 22) Bad("not a zip archive");
  int64_t tailLen = std::min<int64_t>(size, 22 + 65535);
  std::vector<unsigned char> tail(static_cast<size_t>(tailLen));
  fd.Read(size - tailLen, tail.data(), tail.size());
  int64_t eocd = -1;
  // Scans backwards so the last signature in the file wins. Starting at tailLen - 22 leaves room
  // for the record's fixed part; a 22-byte file is tested at index 0 only.
  for (int64_t i = tailLen - 22; i >= 0; --i) {
    if (U32(&tail[static_cast<size_t>(i)]) == 0x06054b50) {
      eocd = i;
      break;
    }
  }
  if (eocd < 0) Bad("not a zip archive");
  const unsigned char* e = &tail[static_cast<size_t>(eocd)];
  uint16_t count = U16(e + 10);
  uint32_t cdSize = U32(e + 12), cdOffset = U32(e + 16);
  // All-ones values mark fields whose real value is kept in a zip64 record.
  if (count == 0xffff || cdSize == 0xffffffff || cdOffset == 0xffffffff)
    Bad("zip64 archives are not supported");
  if (count > kMaxEntries) Bad("too many entries");
  // Added in 64 bits so the sum cannot wrap, and checked before the allocation, which the file's
  // size therefore bounds.
  if (int64_t{cdOffset} + cdSize > size) Bad("central directory outside the file");
  std::vector<unsigned char> cd(cdSize);
  fd.Read(cdOffset, cd.data(), cd.size());

  std::vector<ArchiveEntry> entries;
  int64_t total = 0;
  size_t pos = 0;
  std::vector<char> in(size_t{256} * 1024), out(size_t{256} * 1024);
  for (uint16_t n = 0; n < count; ++n) {
    if (pos + 46 > cd.size() || U32(&cd[pos]) != 0x02014b50) Bad("damaged central directory");
    const unsigned char* h = &cd[pos];
    uint16_t flags = U16(h + 8), method = U16(h + 10);
    uint32_t crc = U32(h + 16), packed = U32(h + 20), unpacked = U32(h + 24);
    uint16_t nameLen = U16(h + 28), extraLen = U16(h + 30), commentLen = U16(h + 32);
    uint32_t local = U32(h + 42);
    if (pos + 46 + nameLen > cd.size()) Bad("damaged central directory");
    std::string name(reinterpret_cast<const char*>(h + 46), nameLen);
    // Moves on before the folder test, so continue lands on the next record. A step past the end
    // is caught by the check at the top of the loop.
    pos += 46 + nameLen + extraLen + commentLen;
    if (!name.empty() && name.back() == '/') continue;  // a folder
    CheckEntryName(name);
    if (flags & 1) Bad("encrypted entries are not supported");
    if (method != 0 && method != 8)
      Bad("entry '" + name + "' uses a compression method that is not supported");
    // Declared sizes are enough here because emit holds each entry to its own.
    total += unpacked;
    if (total > kMaxTotal) Bad("it unpacks to more than 4 GiB");

    unsigned char lh[30];
    if (int64_t{local} + 30 > size) Bad("damaged entry '" + name + "'");
    fd.Read(local, lh, sizeof lh);
    if (U32(lh) != 0x04034b50) Bad("damaged entry '" + name + "'");
    // The name and extra lengths come from the local header, as its extra field can differ from
    // the directory's. With local 0, a 5-byte name and no extra, data starts at 35.
    int64_t data = int64_t{local} + 30 + U16(lh + 26) + U16(lh + 28);
    if (data + packed > size) Bad("damaged entry '" + name + "'");

    ArchiveEntry entry;
    entry.path = name;
    entry.blob = blobs.Begin();
    uLong sum = crc32(0L, Z_NULL, 0);
    int64_t produced = 0;
    // Checks the size before writing, so bytes beyond the declared size never reach the blob.
    auto emit = [&](const char* p, size_t len) {
      produced += static_cast<int64_t>(len);
      if (produced > int64_t{unpacked}) Bad("entry '" + name + "' is larger than it says");
      sum = crc32(sum, reinterpret_cast<const Bytef*>(p), static_cast<uInt>(len));
      if (!entry.blob->Write(p, len)) throw std::runtime_error("cannot store an archive entry");
    };
    if (method == 0) {
      for (int64_t done = 0; done < packed;) {
        size_t len =
            static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(in.size()), packed - done));
        fd.Read(data + done, in.data(), len);
        emit(in.data(), len);
        done += static_cast<int64_t>(len);
      }
    } else {
      z_stream z{};
      // Negative window bits select raw deflate: zip data has no zlib header or trailer.
      if (inflateInit2(&z, -MAX_WBITS) != Z_OK) throw std::runtime_error("zlib failed");
      int rc = Z_OK;
      int64_t done = 0;
      try {
        while (rc != Z_STREAM_END) {
          if (z.avail_in == 0) {
            if (done >= packed) Bad("entry '" + name + "' is truncated");
            size_t len = static_cast<size_t>(
                std::min<int64_t>(static_cast<int64_t>(in.size()), packed - done));
            fd.Read(data + done, in.data(), len);
            done += static_cast<int64_t>(len);
            z.next_in = reinterpret_cast<Bytef*>(in.data());
            z.avail_in = static_cast<uInt>(len);
          }
          z.next_out = reinterpret_cast<Bytef*>(out.data());
          z.avail_out = static_cast<uInt>(out.size());
          rc = inflate(&z, Z_NO_FLUSH);
          if (rc != Z_OK && rc != Z_STREAM_END) Bad("entry '" + name + "' does not inflate");
          emit(out.data(), out.size() - z.avail_out);
        }
      } catch (...) {
        // z has no destructor, so its inflate state must be released before the exception leaves.
        inflateEnd(&z);
        throw;
      }
      inflateEnd(&z);
    }
    // emit stops only an excess; this also catches an entry that came out short.
    if (produced != int64_t{unpacked} || sum != crc)
      Bad("entry '" + name + "' fails its CRC check");
    entry.info = entry.blob->Finish();
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace sandbox
