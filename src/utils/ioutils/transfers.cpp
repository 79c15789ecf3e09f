#include "utils/ioutils/transfers.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/fileio/fileio.hpp"
#include "platform/http/request.hpp"
#include "utils/cliutils/errors.hpp"
#include "utils/cliutils/logger/logger.hpp"

namespace korvel::ioutils {

namespace {

// The text of the system call that just failed (errno is read at once).
std::string SystemError(const std::string& what, const std::string& path) {
  return fileio::SystemFailure(what, path, errno);
}

using fileio::TempFile;

// Downloaded files get the mode an ordinary new file gets (0666 less the umask).
constexpr mode_t kDownloadMode = 0666;

// Creates folder with every missing parent; a failure shows in the next step.
void MakeFolders(const std::string& folder) {
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
}

// Accepts the body of a 2xx answer only; anything else is not written.
class SuccessSink : public http::FileSink {
 public:
  using http::FileSink::FileSink;
  bool Begin(const http::ResponseHead& head) override { return head.code / 100 == 2; }
};

// Accepts the body of a 206 answer for bytes [start, end) of the file only:
// a Content-Range that names other bytes would put them at the wrong place.
class PartialSink : public http::FileSink {
 public:
  PartialSink(int fd, int64_t start, int64_t end)
      : http::FileSink(fd, start, end - start),
        wanted_("bytes " + std::to_string(start) + "-" + std::to_string(end - 1) + "/") {}
  bool Begin(const http::ResponseHead& head) override {
    if (head.code != 206) return false;
    const std::string* range = http::FindHeader(head.headers, "Content-Range");
    if (range == nullptr || range->rfind(wanted_, 0) == 0) return true;
    otherRange_ = *range;
    return false;
  }
  // The Content-Range of a 206 answer that holds other bytes, else empty.
  const std::string& OtherRange() const { return otherRange_; }

 private:
  std::string wanted_;  // "bytes <start>-<last>/"
  std::string otherRange_;
};

DownloadReply DownloadFileImpl(const std::string& downloadPath, const std::string& localPath,
                               const std::string& fileName, bool followRedirect,
                               const HttpClientDetails& details) {
  DownloadReply reply;
  std::string destination = fileName;
  if (!localPath.empty()) {
    MakeFolders(localPath);
    destination = localPath + "/" + fileName;
  }
  TempFile temp;
  if (Result<void> created = temp.Create(destination, kDownloadMode); !created) {
    reply.error = cliutils::CheckError(created.error());
    return reply;
  }
  SuccessSink sink(temp.fd(), 0, INT64_MAX);
  StreamedRequest request{"GET", downloadPath, {}, followRedirect, AuthRule::Send};
  HttpReply sent = SendStreamed(request, sink, details);
  reply.response = sent.response;
  reply.redirectUrl = sent.redirectUrl;
  if (sent.error) {
    // Already reported by the request layer, or the unreported stop at a redirect.
    reply.error = sent.error;
    return reply;
  }
  const HttpResponse& response = *sent.response;
  if (sink.Failure()) {
    // Could not store what arrived: a local failure.
    reply.error = cliutils::CheckError(Error(*sink.Failure() + " (" + destination + ")"));
    return reply;
  }
  if (response.StatusCode / 100 != 2) {
    reply.error = Error("response: " + response.Status);
    return reply;
  }
  if (sent.bodyError) {
    reply.error = Error("response: " + response.Status + ", body incomplete: " +
                        sent.bodyError->message);
    return reply;
  }
  if (Result<void> done = temp.Commit(destination); !done) {
    reply.error = cliutils::CheckError(done.error());
    return reply;
  }
  return reply;
}

// The range request of one thread: bytes [start, end) of the file into fd.
Result<void> DownloadFileRange(const ConcurrentDownloadFlags& flags, int64_t start, int64_t end,
                               int index, const std::string& logMsgPrefix, int fd,
                               HttpClientDetails details) {
  std::string range = "bytes=" + std::to_string(start) + "-" + std::to_string(end - 1);
  details.Headers["Range"] = range;
  PartialSink sink(fd, start, end);
  StreamedRequest request{"GET", flags.DownloadPath, {}, false, AuthRule::Send};
  HttpReply sent = SendStreamed(request, sink, details);
  if (sent.response)
    logger::PrintLine(logMsgPrefix + "[" + std::to_string(index) + "]: " + sent.response->Status +
                      "...");
  if (sent.error) return cliutils::CheckError(*sent.error);
  if (sink.Failure()) return cliutils::CheckError(Error("Range " + range + ": " + *sink.Failure()));
  const std::string& status = sent.response->Status;
  if (sent.response->StatusCode != 206)
    return cliutils::CheckError(Error("Range " + range + ": response: " + status));
  if (!sink.OtherRange().empty())
    return cliutils::CheckError(Error("Range " + range + ": response: " + status +
                                      " holds other bytes: Content-Range " + sink.OtherRange()));
  if (sent.bodyError)
    return cliutils::CheckError(Error("Range " + range + ": response: " + status +
                                      ", body incomplete: " + sent.bodyError->message));
  if (sink.Written() != end - start)
    return cliutils::CheckError(Error("Range " + range + ": response: " + status +
                                      ", body incomplete: received " +
                                      std::to_string(sink.Written()) + " of " +
                                      std::to_string(end - start) + " bytes"));
  return Ok();
}

}  // namespace

Result<HttpResponse> UploadFile(const std::string& localPath, const std::string& url,
                                const HttpClientDetails& details) {
  Result<fileio::UniqueFd> opened = fileio::OpenRegularForReading(localPath);
  if (!opened) return cliutils::CheckError(opened.error());
  fileio::UniqueFd file = std::move(*opened);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0)
    return cliutils::CheckError(Error(SystemError("stat", localPath)));
  posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  StreamedRequest request{"PUT", url, http::BodySource::File(file.get(), info.st_size), true,
                          AuthRule::Upload};
  http::DiscardSink sink;
  HttpReply sent = SendStreamed(request, sink, details);
  if (sent.error) return *sent.error;  // reported by the request layer
  return *sent.response;
}

DownloadReply DownloadFile(const std::string& downloadPath, const std::string& localPath,
                           const std::string& fileName, const HttpClientDetails& details) {
  return DownloadFileImpl(downloadPath, localPath, fileName, true, details);
}

DownloadReply DownloadFileNoRedirect(const std::string& downloadPath, const std::string& localPath,
                                     const std::string& fileName,
                                     const HttpClientDetails& details) {
  return DownloadFileImpl(downloadPath, localPath, fileName, false, details);
}

Result<FileDetails> GetRemoteFileDetails(const std::string& downloadUrl,
                                         const HttpClientDetails& details) {
  HttpReply reply = SendHead(downloadUrl, details);
  if (reply.error) return *reply.error;
  const HttpResponse& response = *reply.response;
  if (response.StatusCode == 404) return Error("response: " + response.Status);
  FileDetails file;
  std::string length = response.Header("Content-Length");
  size_t used = 0;
  try {
    file.Size = std::stoll(length, &used, 10);
  } catch (const std::exception&) {
    used = 0;
  }
  if (length.empty() || used != length.size() || file.Size < 0)
    return cliutils::CheckError(
        Error("invalid Content-Length \"" + length + "\" in the answer to HEAD " +
              http::WithoutUserInfo(downloadUrl)));
  file.Md5 = response.Header("X-Checksum-Md5");
  file.Sha1 = response.Header("X-Checksum-Sha1");
  cliutils::BoolEnum ranges;
  ranges.SetValue(response.Header("Accept-Ranges") == "bytes");
  file.AcceptRanges = ranges;
  return file;
}

Result<void> DownloadFileConcurrently(const ConcurrentDownloadFlags& flags,
                                      const std::string& logMsgPrefix,
                                      const HttpClientDetails& details) {
  if (flags.SplitCount < 1 || flags.FileSize < 0)
    return cliutils::CheckError(Error("a ranged download needs a split count of at least 1"));
  std::string destination = flags.FileName;
  if (!flags.Flat && !flags.LocalPath.empty()) {
    MakeFolders(flags.LocalPath);
    destination = flags.LocalPath + "/" + flags.FileName;
  }
  TempFile temp;
  if (Result<void> created = temp.Create(destination, kDownloadMode); !created)
    return cliutils::CheckError(created.error());
  // Reserve the whole file up front: ranges then write into allocated space
  // (much less contention than allocating under concurrent writes), and a
  // full disk shows before any byte is fetched. Where the file system cannot
  // reserve, a sparse file of the full size does.
  if (flags.FileSize > 0 && ::fallocate(temp.fd(), 0, 0, flags.FileSize) != 0) {
    if (errno != EOPNOTSUPP && errno != ENOSYS)
      return cliutils::CheckError(Error(SystemError("allocate", destination)));
    if (::ftruncate(temp.fd(), flags.FileSize) != 0)
      return cliutils::CheckError(Error(SystemError("truncate", destination)));
  }

  // Never more ranges than bytes: an empty range cannot be asked for.
  const int splits = static_cast<int>(std::min<int64_t>(flags.SplitCount, flags.FileSize));
  const int64_t chunk = splits > 0 ? flags.FileSize / splits : 0;
  const int64_t remainder = splits > 0 ? flags.FileSize % splits : 0;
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
          Result<void> done =
              DownloadFileRange(flags, start, end, i, logMsgPrefix, temp.fd(), clone);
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
  // Reported once the started ranges ended: in "panic" mode this throws.
  if (notStarted) return cliutils::CheckError(*notStarted);
  if (failure) return *failure;

  if (Result<void> done = temp.Commit(destination); !done)
    return cliutils::CheckError(done.error());
  logger::PrintLine(logMsgPrefix + "Done downloading.");
  return Ok();
}

}  // namespace korvel::ioutils
