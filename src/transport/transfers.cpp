#include "transport/transfers.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "platform/fileio/fileio.hpp"
#include "platform/http/request.hpp"
#include "transport/httputils.hpp"
#include "utils/cliutils/logger/logger.hpp"
#include "utils/cliutils/progress.hpp"
#include "utils/cliutils/text.hpp"
#include "utils/strings/strings.hpp"

namespace korvel::transport {

namespace {

// The text of the system call that just failed (errno is read at once).
std::string SystemError(const std::string& what, const std::string& path) {
  return fileio::SystemFailure(what, path, errno);
}

using fileio::TempFile;

// Downloaded files get the mode an ordinary new file gets (0666 less the umask).
constexpr mode_t kDownloadMode = 0666;

// The destination path: fileName inside folder, which is created with every
// missing parent, or fileName alone when folder is empty. Something of the
// same name in the way is named by the path the user sees.
Result<std::string> PrepareDestination(const std::string& folder, const std::string& fileName) {
  std::string destination = fileName;
  std::error_code ec;
  if (!folder.empty()) {
    std::filesystem::create_directories(folder, ec);
    if (ec) return Error("create folder " + folder + ": " + ec.message());
    destination = folder + "/" + fileName;
  }
  if (std::filesystem::is_directory(destination, ec))
    return Error("cannot download to " + destination + ": a folder of that name is in the way");
  return destination;
}

// What one request of a download asks for.
struct Wanted {
  bool range = false;     // a Range request, which only a 206 answers
  int64_t first = 0;      // the offset of the first byte
  int64_t length = -1;    // the bytes expected; -1: not announced
  int64_t fileSize = -1;  // the size of the whole file; -1: not announced
};

// The Content-Range values that name exactly the bytes wanted, or empty
// when no 206 can answer the request (a whole file of unknown size).
std::vector<std::string> ContentRangesFor(const Wanted& wanted) {
  if (wanted.length <= 0) return {};
  std::string bytes = "bytes " + std::to_string(wanted.first) + "-" +
                      std::to_string(wanted.first + wanted.length - 1) + "/";
  std::vector<std::string> ranges{bytes + "*"};
  if (wanted.fileSize >= 0) ranges.push_back(bytes + std::to_string(wanted.fileSize));
  return ranges;
}

// Feeds a digest stream whole blocks: the HTTP library hands over 16 KiB at
// a time, and a stream on two threads pays one hand-over per piece it gets.
class BlockDigest {
 public:
  BlockDigest(digest::Threads threads, digest::Algorithms algorithms)
      : stream_(threads, algorithms) {}

  void Update(const char* data, size_t size) {
    while (size > 0) {
      if (block_.empty()) block_ = stream_.NextBuffer();
      size_t n = std::min(size, block_.size() - filled_);
      std::memcpy(block_.data() + filled_, data, n);
      filled_ += n;
      data += n;
      size -= n;
      if (filled_ == block_.size()) Hand();
    }
  }

  // Adds the bytes of the file at path from offset from to its end, read
  // straight into the stream's buffers.
  Result<void> UpdateFromFile(const std::string& path, int64_t from) {
    Hand();
    Result<fileio::UniqueFd> file = fileio::OpenRegularForReading(path);
    if (!file) return file.error();
    ::posix_fadvise(file->get(), from, 0, POSIX_FADV_SEQUENTIAL);
    for (int64_t at = from;;) {
      std::span<char> buffer = stream_.NextBuffer();
      ssize_t n;
      do {
        n = ::pread(file->get(), buffer.data(), buffer.size(), at);
      } while (n < 0 && errno == EINTR);
      if (n < 0) return Error(SystemError("read", path));
      if (n == 0) return Ok();
      stream_.Commit(static_cast<size_t>(n));
      at += n;
    }
  }

  Result<digest::Digests> Finish() {
    Hand();
    return stream_.Finish();
  }

 private:
  void Hand() {
    if (filled_ > 0) stream_.Commit(filled_);
    block_ = {};
    filled_ = 0;
  }

  digest::DigestStream stream_;
  std::span<char> block_;
  size_t filled_ = 0;
};

// What a download digests of the bytes it writes: both digests for a build
// record, else the one it verifies, else nothing.
std::optional<digest::Algorithms> AlgorithmsFor(WrittenDigests record,
                                                const digest::Digests& expected) {
  if (record == WrittenDigests::kCompute) return digest::Algorithms::kBoth;
  if (!expected.Sha1.empty()) return digest::Algorithms::kSha1;
  if (!expected.Md5.empty()) return digest::Algorithms::kMd5;
  return std::nullopt;
}

bool IsHex(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// Fails when the bytes written do not have the expected digest
// (the SHA-1, or the MD5 when no SHA-1 is expected); letter case is ignored.
Result<void> CheckExpected(const digest::Digests& written, const digest::Digests& expected,
                           const std::string& destination) {
  const bool bySha1 = !expected.Sha1.empty();
  const std::string& want = bySha1 ? expected.Sha1 : expected.Md5;
  const std::string& have = bySha1 ? written.Sha1 : written.Md5;
  if (want.empty() || strings::EqualsIgnoreCase(have, want)) return Ok();
  return Error("Verifying " + destination + " failed: the bytes received have the " +
               (bySha1 ? "SHA-1 " : "MD5 ") + have + ", the server gives " +
               (IsHex(want) ? want : std::string("no hexadecimal digest")) + "; " + destination +
               " was left as it was");
}

// Writes the body of an answer that holds the bytes wanted, and refuses,
// keeping the reason, one that plainly does not: a status other than 2xx
// (only 206 for a range), a 206 whose Content-Range does not name the bytes
// wanted, a Content-Encoding that was not asked for (the bytes on disk would
// not be the file), or a body longer than announced. With digests, every
// byte taken is digested on the way.
class CheckedSink : public http::FileSink {
 public:
  CheckedSink(int fd, const Wanted& wanted, BlockDigest* digests = nullptr)
      : http::FileSink(fd, wanted.first, INT64_MAX), wanted_(wanted), digests_(digests) {}

  bool Begin(const http::ResponseHead& head) override {
    if (wanted_.range ? head.code != 206 : head.code / 100 != 2) return false;
    std::string encoding = head.Header("Content-Encoding");
    if (!encoding.empty() && !http::SameHeaderName(encoding, "identity")) {
      refusal_ = "sent with Content-Encoding " + encoding + ", which was not asked for";
      return false;
    }
    if (head.code != 206) return true;
    const std::string* range = http::FindHeader(head.headers, "Content-Range");
    if (range == nullptr) {
      refusal_ = "without the Content-Range that names the bytes it holds";
      return false;
    }
    std::vector<std::string> named = ContentRangesFor(wanted_);
    if (std::find(named.begin(), named.end(), *range) != named.end()) return true;
    refusal_ = "holding other bytes: Content-Range " + *range;
    return false;
  }

  bool Write(const char* data, size_t size) override {
    if (wanted_.length >= 0 && Written() + static_cast<int64_t>(size) > wanted_.length) {
      refusal_ = "longer than the " + std::to_string(wanted_.length) + " bytes announced";
      return false;
    }
    if (digests_ != nullptr) digests_->Update(data, size);
    cliutils::AddBytesDone(static_cast<int64_t>(size));
    return http::FileSink::Write(data, size);
  }

  // Why the answer is not the bytes wanted, or empty.
  const std::string& Refusal() const { return refusal_; }

  // Why the body that arrived whole is not the bytes wanted: fewer than
  // announced (a connection closed early on a body without a length).
  std::optional<std::string> CheckLength() const {
    if (wanted_.length < 0 || Written() == wanted_.length) return std::nullopt;
    return "body incomplete: received " + std::to_string(Written()) + " of " +
           std::to_string(wanted_.length) + " bytes";
  }

 private:
  Wanted wanted_;
  BlockDigest* digests_;
  std::string refusal_;
};

// Why the answer that sink took is not the bytes wanted, after the status
// was found acceptable; empty when it is.
std::optional<std::string> ServerFault(const CheckedSink& sink, const http::Reply& sent) {
  if (!sink.Refusal().empty()) return sink.Refusal();
  if (sink.Failure()) return std::nullopt;  // a local failure, worded by the caller
  if (sent.CutShort) return "body incomplete: " + *sent.CutShort;
  return sink.CheckLength();
}

DownloadReply DownloadFileImpl(const std::string& downloadPath, const std::string& localPath,
                               const std::string& fileName, bool followRedirect,
                               const http::ClientDetails& details, std::optional<int64_t> size,
                               WrittenDigests wanted, const digest::Digests& expected) {
  DownloadReply reply;
  Result<std::string> destination = PrepareDestination(localPath, fileName);
  if (!destination) {
    reply.error = destination.error();
    return reply;
  }
  TempFile temp;
  if (Result<void> created = temp.Create(*destination, kDownloadMode); !created) {
    reply.error = created.error();
    return reply;
  }
  const int64_t announced = size.value_or(-1);
  // Digests on two threads of their own keep pace with the network, except
  // for a file known to be small.
  const bool small = announced >= 0 && announced < digest::kParallelThreshold;
  std::optional<BlockDigest> digests;
  if (std::optional<digest::Algorithms> algorithms = AlgorithmsFor(wanted, expected))
    digests.emplace(small ? digest::Threads::kOne : digest::Threads::kTwo, *algorithms);
  CheckedSink sink(temp.fd(), Wanted{false, 0, announced, announced},
                   digests ? &*digests : nullptr);
  StreamedRequest request{"GET", downloadPath, {}, followRedirect, AuthRule::Send};
  Result<http::Reply> sent = SendStreamed(request, sink, details);
  if (!sent) {
    reply.error = sent.error();
    return reply;
  }
  reply.response = *sent;
  const http::Reply& response = *sent;
  if (!followRedirect && !response.RedirectUrl.empty()) {
    reply.error = Error::Redirect(response.StatusCode, response.RedirectUrl, "redirect");
    return reply;
  }
  if (response.StatusCode / 100 != 2) {
    reply.error = Error::HttpStatus(response.StatusCode, "response: " + response.Status);
    return reply;
  }
  if (std::optional<std::string> fault = ServerFault(sink, response)) {
    reply.error =
        Error::HttpStatus(response.StatusCode, "response: " + response.Status + ", " + *fault);
    return reply;
  }
  if (sink.Failure()) {
    // Could not store what arrived: a local failure.
    reply.error = Error(*sink.Failure() + " (" + *destination + ")");
    return reply;
  }
  if (digests) {
    Result<digest::Digests> written = digests->Finish();
    if (!written) {
      reply.error = written.error();
      return reply;
    }
    if (Result<void> checked = CheckExpected(*written, expected, *destination); !checked) {
      reply.error = checked.error();
      return reply;
    }
    reply.written = std::move(*written);
  }
  if (Result<void> done = temp.Commit(*destination); !done) {
    reply.error = done.error();
    return reply;
  }
  return reply;
}

// The range request of one thread: bytes [start, end) of the file into fd,
// digested on the way when digests is given.
// The first failing range fails the download.
Result<void> DownloadFileRange(const ConcurrentDownloadFlags& flags, int64_t start, int64_t end,
                               int index, const std::string& logMsgPrefix, int fd,
                               http::ClientDetails details, BlockDigest* digests) {
  std::string range = "bytes=" + std::to_string(start) + "-" + std::to_string(end - 1);
  details.Headers["Range"] = range;
  CheckedSink sink(fd, Wanted{true, start, end - start, flags.FileSize}, digests);
  StreamedRequest request{"GET", flags.DownloadPath, {}, false, AuthRule::Send};
  Result<http::Reply> sent = SendStreamed(request, sink, details);
  if (!sent) return sent.error();
  logger::PrintMessage(logMsgPrefix + "[" + std::to_string(index) + "]: " + sent->Status + "...");
  if (!sent->RedirectUrl.empty())
    return Error::Redirect(sent->StatusCode, sent->RedirectUrl,
                           "Range " + range + ": response: " + sent->Status + ", a redirect to " +
                               http::WithoutUserInfo(sent->RedirectUrl) +
                               ", which a download in ranges does not follow");
  const std::string& status = sent->Status;
  const int code = sent->StatusCode;
  if (code != 206) return Error::HttpStatus(code, "Range " + range + ": response: " + status);
  if (std::optional<std::string> fault = ServerFault(sink, *sent))
    return Error::HttpStatus(code, "Range " + range + ": response: " + status + ", " + *fault);
  if (sink.Failure()) return Error("Range " + range + ": " + *sink.Failure());
  return Ok();
}

}  // namespace

Result<http::Reply> UploadFile(const std::string& localPath, const std::string& url,
                               const http::ClientDetails& details) {
  Result<fileio::UniqueFd> opened = fileio::OpenRegularForReading(localPath);
  if (!opened) return opened.error();
  fileio::UniqueFd file = std::move(*opened);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return Error(SystemError("stat", localPath));
  posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  http::BodySource body = http::BodySource::File(file.get(), info.st_size);
  body.onRead = &cliutils::AddBytesDone;
  StreamedRequest request{"PUT", url, body, true, AuthRule::Upload};
  http::CappedSink sink;
  Result<http::Reply> sent = SendStreamed(request, sink, details);
  if (sent) sent->Body = std::move(sink.body);
  if (sent && sent->StatusCode / 100 == 3) {
    logger::Logger().Error("PUT " + http::WithoutUserInfo(url) + " answered " + sent->Status +
                           (sent->RedirectUrl.empty()
                                ? std::string(" without a Location")
                                : " naming " + http::WithoutUserInfo(sent->RedirectUrl)) +
                           ": an upload follows no redirect, nothing was stored");
  }
  return sent;
}

DownloadReply DownloadFile(const std::string& downloadPath, const std::string& localPath,
                           const std::string& fileName, const http::ClientDetails& details,
                           std::optional<int64_t> size, WrittenDigests digests,
                           const digest::Digests& expected) {
  return DownloadFileImpl(downloadPath, localPath, fileName, true, details, size, digests,
                          expected);
}

DownloadReply DownloadFileNoRedirect(const std::string& downloadPath, const std::string& localPath,
                                     const std::string& fileName,
                                     const http::ClientDetails& details,
                                     std::optional<int64_t> size, WrittenDigests digests,
                                     const digest::Digests& expected) {
  return DownloadFileImpl(downloadPath, localPath, fileName, false, details, size, digests,
                          expected);
}

Result<ioutils::FileDetails> GetRemoteFileDetails(const std::string& downloadUrl,
                                                  const http::ClientDetails& details) {
  Result<http::Reply> reply = Send("HEAD", downloadUrl, std::nullopt, true, details);
  if (!reply) return reply.error();
  const http::Reply& response = *reply;
  if (response.StatusCode == 404)
    return Error::HttpStatus(response.StatusCode, "response: " + response.Status);
  ioutils::FileDetails file;
  const std::string length = response.Header("Content-Length");
  const std::optional<int64_t> size = strings::ParseInteger(length);
  if (!size || *size < 0)
    return Error("invalid Content-Length \"" + length + "\" in the answer to HEAD " +
                 http::WithoutUserInfo(downloadUrl));
  file.Size = *size;
  file.Md5 = response.Header("X-Checksum-Md5");
  file.Sha1 = response.Header("X-Checksum-Sha1");
  cliutils::BoolEnum ranges;
  ranges.SetValue(response.Header("Accept-Ranges") == "bytes");
  file.AcceptRanges = ranges;
  return file;
}

Result<digest::Digests> DownloadFileConcurrently(const ConcurrentDownloadFlags& flags,
                                                 const std::string& logMsgPrefix,
                                                 const http::ClientDetails& details,
                                                 WrittenDigests digests,
                                                 const digest::Digests& expected) {
  if (flags.SplitCount < 1 || flags.FileSize < 0)
    return Error("a ranged download needs a split count of at least 1");
  Result<std::string> destination =
      PrepareDestination(flags.Flat ? std::string() : flags.LocalPath, flags.FileName);
  if (!destination) return destination.error();
  TempFile temp;
  if (Result<void> created = temp.Create(*destination, kDownloadMode); !created)
    return created.error();
  // Reserve the whole file up front: ranges then write into allocated space
  // (much less contention than allocating under concurrent writes), and a
  // full disk shows before any byte is fetched. Where the file system cannot
  // reserve, a sparse file of the full size does.
  if (flags.FileSize > 0 && ::fallocate(temp.fd(), 0, 0, flags.FileSize) != 0) {
    if (errno != EOPNOTSUPP && errno != ENOSYS) return Error(SystemError("allocate", *destination));
    if (::ftruncate(temp.fd(), flags.FileSize) != 0)
      return Error(SystemError("truncate", *destination));
  }

  // Never more ranges than bytes: an empty range cannot be asked for.
  const int splits = static_cast<int>(std::min<int64_t>(flags.SplitCount, flags.FileSize));
  const int64_t chunk = splits > 0 ? flags.FileSize / splits : 0;
  const int64_t remainder = splits > 0 ? flags.FileSize % splits : 0;
  // The first range arrives in order from the file's start, so it is
  // digested on the way; the rest of the file is read back once all is in.
  std::optional<BlockDigest> inOrder;
  if (std::optional<digest::Algorithms> algorithms = AlgorithmsFor(digests, expected))
    inOrder.emplace(digest::Threads::kTwo, *algorithms);
  const int64_t firstEnd = splits == 0 ? 0 : chunk + (splits == 1 ? remainder : 0);
  std::mutex slotMutex;
  std::optional<Error> failure;
  std::exception_ptr fault;  // a panic-mode failure, raised again on this thread
  std::optional<Error> notStarted;
  std::vector<std::thread> threads;
  threads.reserve(static_cast<size_t>(splits));
  for (int i = 0; i < splits; ++i) {
    {
      std::lock_guard<std::mutex> lock(slotMutex);
      if (failure || fault) break;
    }
    int64_t start = chunk * i;
    int64_t end = chunk * (i + 1) + (i == splits - 1 ? remainder : 0);
    try {
      threads.emplace_back([&, start, end, i, clone = details.Clone()]() {
        try {
          BlockDigest* ordered = i == 0 && inOrder ? &*inOrder : nullptr;
          Result<void> done =
              DownloadFileRange(flags, start, end, i, logMsgPrefix, temp.fd(), clone, ordered);
          if (!done) {
            std::lock_guard<std::mutex> lock(slotMutex);
            failure = done.error();
          }
        } catch (...) {
          std::lock_guard<std::mutex> lock(slotMutex);
          fault = std::current_exception();
        }
      });
    } catch (const std::exception& e) {  // no thread left, or no memory for one
      notStarted =
          Error("Couldn't start the thread of range " + std::to_string(i) + ": " + e.what());
      break;
    }
  }
  for (std::thread& thread : threads) thread.join();
  if (fault) std::rethrow_exception(fault);
  // Given once the started ranges ended.
  if (notStarted) return *notStarted;
  if (failure) return *failure;

  digest::Digests written;
  if (inOrder) {
    if (Result<void> rest = inOrder->UpdateFromFile(temp.path(), firstEnd); !rest)
      return rest.error();
    Result<digest::Digests> all = inOrder->Finish();
    if (!all) return all.error();
    KORVEL_TRY(CheckExpected(*all, expected, *destination));
    written = std::move(*all);
  }
  if (Result<void> done = temp.Commit(*destination); !done) return done.error();
  logger::PrintMessage(logMsgPrefix + "Done downloading.");
  return written;
}

}  // namespace korvel::transport
