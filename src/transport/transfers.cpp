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
#include <functional>
#include <memory>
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
  // A Range request with If-Range: a 200 with the whole file answers it too
  // when the file changed.
  bool orWhole = false;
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
    KORVEL_TRY_ASSIGN(file, fileio::OpenRegularForReading(path));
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

// What a kept partial file makes of the head of an answer found to hold the
// bytes wanted: a 206 must come from the file whose bytes are kept (its
// validators are recorded when the record has none yet); a whole answer
// starts the file over, and a file a later run could not resume (no ranges
// served, nothing to tell it unchanged) loses its record. Gives why the
// answer is refused, or empty.
std::optional<std::string> TakeHead(DownloadFileTarget& kept, const http::ResponseHead& head) {
  const std::string etag = head.Header("ETag");
  const std::string modified = head.Header("Last-Modified");
  if (head.code == 206) {
    if (kept.Validate(etag, modified)) return std::nullopt;
    return "from a file that changed since the bytes kept were fetched (ETag \"" + etag +
           "\", Last-Modified \"" + modified + "\")";
  }
  kept.Restart(etag, modified);
  if (head.Header("Accept-Ranges") != "bytes" || !Validated(kept.Remote())) kept.DropRecord();
  return std::nullopt;
}

// Writes the body of an answer that holds the bytes wanted, and refuses,
// keeping the reason, one that plainly does not: a status other than 2xx
// (only 206 for a range), a 206 whose Content-Range does not name the bytes
// wanted, a Content-Encoding that was not asked for (the bytes on disk would
// not be the file), or a body longer than announced. With digests, every
// byte taken is digested on the way.
class CheckedSink : public http::FileSink {
 public:
  // Told the offset up to which the bytes taken are on disk.
  using DiskProgress = std::function<void(int64_t upTo)>;

  // onDisk, when given, is told at least every kRecordStep bytes. kept, when
  // given, is the partial file the bytes go to (TakeHead).
  CheckedSink(int fd, const Wanted& wanted, BlockDigest* digests = nullptr,
              DiskProgress onDisk = {}, DownloadFileTarget* kept = nullptr)
      : http::FileSink(fd, wanted.first, INT64_MAX),
        wanted_(wanted),
        digests_(digests),
        onDisk_(std::move(onDisk)),
        kept_(kept) {}

  bool Begin(const http::ResponseHead& head) override {
    if (wanted_.range && wanted_.orWhole && head.code == 200) {
      wanted_ = {false, 0, wanted_.fileSize, wanted_.fileSize};
      StartAt(0);
    }
    if (wanted_.range ? head.code != 206 : head.code / 100 != 2) return false;
    std::string encoding = head.Header("Content-Encoding");
    if (!encoding.empty() && !http::SameHeaderName(encoding, "identity")) {
      refusal_ = "sent with Content-Encoding " + encoding + ", which was not asked for";
      return false;
    }
    if (head.code == 206) {
      const std::string* range = http::FindHeader(head.headers, "Content-Range");
      if (range == nullptr) {
        refusal_ = "without the Content-Range that names the bytes it holds";
        return false;
      }
      std::vector<std::string> named = ContentRangesFor(wanted_);
      if (std::find(named.begin(), named.end(), *range) == named.end()) {
        refusal_ = "holding other bytes: Content-Range " + *range;
        return false;
      }
    }
    if (kept_ != nullptr) {
      if (std::optional<std::string> refusal = TakeHead(*kept_, head)) {
        refusal_ = *refusal;
        return false;
      }
    }
    return true;
  }

  bool Write(const char* data, size_t size) override {
    if (wanted_.length >= 0 && Written() + static_cast<int64_t>(size) > wanted_.length) {
      refusal_ = "longer than the " + std::to_string(wanted_.length) + " bytes announced";
      return false;
    }
    if (digests_ != nullptr) digests_->Update(data, size);
    cliutils::AddBytesDone(static_cast<int64_t>(size));
    if (!http::FileSink::Write(data, size)) return false;
    if (onDisk_ && http::FileSink::OnDisk() - told_ >= kRecordStep) {
      told_ = http::FileSink::OnDisk();
      onDisk_(wanted_.first + told_);
    }
    return true;
  }

  // The offset of the first byte the sink takes.
  int64_t First() const { return wanted_.first; }

  // Whether every byte wanted has been taken (an answer that announced more
  // and broke off after them leaves nothing to ask for).
  bool HasAll() const { return wanted_.length >= 0 && Written() >= wanted_.length; }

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
  // How often a kept partial download's record is brought up to date.
  static constexpr int64_t kRecordStep = int64_t{8} << 20;

  Wanted wanted_;
  BlockDigest* digests_;
  DiskProgress onDisk_;
  DownloadFileTarget* kept_;
  int64_t told_ = 0;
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

// The Content-Length of the answer, or -1.
int64_t ContentLength(const http::Reply& sent) {
  return strings::ParseInteger(sent.Header("Content-Length")).value_or(-1);
}

// Whether the body that sink took broke off for a reason worth another
// attempt, and a retry of budget is left: the bytes taken are then on disk,
// the attempt is told to details' RetryNotice and its wait is over. shown
// names the request. A body that a sink ended because it had what it wanted
// did not break off, and one that took every byte wanted has nothing left.
bool ContinuesAfterCut(const http::Reply& sent, CheckedSink& sink, RetryBudget& budget,
                       const std::string& shown, const http::ClientDetails& details) {
  if (!sent.CutShort || !sink.Refusal().empty() || sink.Failure() || sink.HasAll()) return false;
  std::optional<std::string> reason = RetryReason(sent.CutBy, 0);
  Result<RetrySettings> settings = RetrySettingsFromEnvironment();
  if (!reason || !settings || budget.used >= settings->retries || !sink.Finish()) return false;
  return TakeRetry(budget, *settings, shown,
                   *reason + " after " + std::to_string(sink.Written()) + " bytes", "",
                   details.RetryNotice);
}

// The Range (from offset from to the end of a file of size bytes) and the
// If-Range of a request that resumes the partial file of kept.
http::HeaderList RestOf(const RemoteIdentity& kept, int64_t from, int64_t size) {
  http::HeaderList headers{
      {"Range", "bytes=" + std::to_string(from) + "-" + std::to_string(size - 1)}};
  if (std::string validator = IfRange(kept); !validator.empty())
    headers.emplace_back("If-Range", validator);
  return headers;
}

// The remote file a download of item keeps its partial file for, or none.
std::optional<RemoteIdentity> KeptIdentity(const http::DownloadItem& item) {
  if (item.ResumeUrl.empty()) return std::nullopt;
  return RemoteIdentity{item.ResumeUrl, item.Size, item.Sha1};
}

Result<Downloaded> DownloadFileImpl(const http::DownloadItem& item, bool followRedirect,
                                    const http::ClientDetails& details) {
  KORVEL_TRY_ASSIGN(destination, PrepareDestination(item.LocalDir, item.FileName));
  const int64_t announced = item.Size >= 0 ? item.Size : -1;
  // Only a file of known size is kept for a later run.
  const std::optional<RemoteIdentity> resume = announced > 0 ? KeptIdentity(item) : std::nullopt;
  DownloadFileTarget file;
  KORVEL_TRY(resume ? file.Open(*destination, announced, {{0, announced, 0}}, resume)
                    : file.Open(*destination, 0, {}, std::nullopt));
  // Bytes an earlier run wrote are checked against the server's SHA-1, and
  // digested from the disk once the file is whole.
  const bool resumed = file.Resumed();
  digest::Digests check = item.Expected;
  if (resumed && check.Md5.empty() && check.Sha1.empty()) check.Sha1 = item.Sha1;
  const std::optional<digest::Algorithms> algorithms = AlgorithmsFor(item.Digests, check);
  // Digests on two threads of their own keep pace with the network, except
  // for a file known to be small.
  const bool small = announced >= 0 && announced < digest::kParallelThreshold;
  std::optional<BlockDigest> digests;
  if (algorithms)
    digests.emplace(small ? digest::Threads::kOne : digest::Threads::kTwo, *algorithms);
  BlockDigest* digested = digests && !resumed ? &*digests : nullptr;
  DownloadFileTarget* kept = file.Kept() ? &file : nullptr;
  CheckedSink::DiskProgress onDisk;
  if (kept) onDisk = [kept](int64_t upTo) { kept->Record(0, upTo); };
  const int64_t from = resumed ? file.Ranges().front().done : 0;
  const Wanted first = resumed ? Wanted{true, from, announced - from, announced, true}
                               : Wanted{false, 0, announced, announced};
  auto sink = std::make_unique<CheckedSink>(file.fd(), first, digested, onDisk, kept);
  RetryBudget budget;
  StreamedRequest request{"GET", item.Url, {}, followRedirect, AuthRule::Send};
  request.retries = &budget;
  if (resumed) request.rangeHeaders = RestOf(file.Remote(), from, announced);
  Result<http::Reply> sent = SendStreamed(request, *sink, details);
  if (!sent) return sent.error();
  Downloaded done{*sent, {}};
  if (!followRedirect && !sent->RedirectUrl.empty()) return done;
  // The answer is the file: what an earlier run left of it beside the
  // destination goes, unless this download goes on with it. (A redirect
  // stopped at leads to ranges, which may go on with what they kept.)
  if (!kept) RemoveResumeLeftovers(*destination);
  // A body cut short by the network goes on from its last byte where the
  // server serves ranges and the size is known, asked of the address that
  // answered: a redirect's target gets no credentials, as when followed.
  const int64_t total = announced >= 0 ? announced : ContentLength(*sent);
  StreamedRequest rest = request;
  rest.rangeHeaders.clear();
  http::ClientDetails restDetails = details.Clone();
  if (!sent->FinalUrl.empty()) {
    rest.url = sent->FinalUrl;
    restDetails = WithoutCredentials(details);
  }
  while (
      sent->Header("Accept-Ranges") == "bytes" && total > 0 &&
      ContinuesAfterCut(*sent, *sink, budget, "GET " + http::WithoutUserInfo(item.Url), details)) {
    const int64_t taken = sink->First() + sink->Written();
    sink = std::make_unique<CheckedSink>(file.fd(), Wanted{true, taken, total - taken, total},
                                         digested, onDisk, kept);
    http::ClientDetails ranged = restDetails.Clone();
    ranged.Headers["Range"] = "bytes=" + std::to_string(taken) + "-" + std::to_string(total - 1);
    sent = SendStreamed(rest, *sink, ranged);
    if (!sent) return sent.error();
    // The status shown stays the first answer's; a refusal of the rest shows its own.
    if (sent->StatusCode != 206) done.Answer = *sent;
  }
  if (kept && sink->Finish()) kept->Record(0, sink->First() + sink->OnDisk());
  if (file.Changed()) file.Discard();
  const http::Reply& answer = done.Answer;
  if (answer.StatusCode / 100 != 2) return done;
  if (std::optional<std::string> fault = ServerFault(*sink, *sent))
    return Error::HttpStatus(answer.StatusCode, "response: " + answer.Status + ", " + *fault);
  // Could not store what arrived: a local failure.
  if (sink->Failure()) return Error(*sink->Failure() + " (" + *destination + ")");
  if (digests) {
    if (resumed) KORVEL_TRY(digests->UpdateFromFile(file.path(), 0));
    KORVEL_TRY_ASSIGN(written, digests->Finish());
    if (Result<void> checked = CheckExpected(*written, check, *destination); !checked) {
      file.Discard();
      return checked.error();
    }
    done.Written = std::move(*written);
  }
  KORVEL_TRY(file.Commit(*destination));
  return done;
}

// The range request of one thread: the bytes range still lacks, into file,
// digested on the way when digests is given. A kept file is told the bytes
// on disk (at least every 8 MiB, and once at the end, also of a failed
// range), and a range of a resumed one asks with If-Range. The first failing
// range fails the download.
Result<void> DownloadFileRange(const http::DownloadItem& item, const ResumeRange& part, int index,
                               const std::string& logMsgPrefix, DownloadFileTarget& file,
                               http::ClientDetails details, BlockDigest* digests) {
  RetryBudget budget;
  StreamedRequest request{"GET", item.Url, {}, false, AuthRule::Send};
  request.retries = &budget;
  DownloadFileTarget* kept = file.Kept() ? &file : nullptr;
  CheckedSink::DiskProgress onDisk;
  if (kept)
    onDisk = [kept, index, start = part.start](int64_t upTo) {
      kept->Record(static_cast<size_t>(index), upTo - start);
    };
  if (file.Resumed()) {
    if (std::string validator = IfRange(file.Remote()); !validator.empty())
      details.Headers["If-Range"] = validator;
  }
  int64_t from = part.start + part.done;
  const int64_t end = part.end;
  std::string range;
  std::unique_ptr<CheckedSink> sink;
  auto send = [&] {
    range = "bytes=" + std::to_string(from) + "-" + std::to_string(end - 1);
    details.Headers["Range"] = range;
    sink = std::make_unique<CheckedSink>(file.fd(), Wanted{true, from, end - from, item.Size},
                                         digests, onDisk, kept);
    return SendStreamed(request, *sink, details);
  };
  Result<http::Reply> sent = send();
  // A range cut short by the network goes on from its last byte written.
  while (sent &&
         ContinuesAfterCut(*sent, *sink, budget,
                           "GET " + http::WithoutUserInfo(item.Url) + " (Range " + range + ")",
                           details)) {
    from += sink->Written();
    sent = send();
  }
  if (onDisk && sink->Finish()) onDisk(sink->First() + sink->OnDisk());
  if (!sent) return sent.error();
  logger::PrintMessage(logMsgPrefix + "[" + std::to_string(index) + "]: " + sent->Status + "...");
  if (!sent->RedirectUrl.empty())
    return Error::Redirect(sent->StatusCode, sent->RedirectUrl,
                           "Range " + range + ": response: " + sent->Status + ", a redirect to " +
                               http::WithoutUserInfo(sent->RedirectUrl) +
                               ", which a download in ranges does not follow");
  const std::string& status = sent->Status;
  const int code = sent->StatusCode;
  // A whole file in answer to If-Range: it changed since the bytes kept.
  if (code == 200 && details.Headers.contains("If-Range")) file.MarkChanged();
  if (code != 206) return Error::HttpStatus(code, "Range " + range + ": response: " + status);
  if (std::optional<std::string> fault = ServerFault(*sink, *sent))
    return Error::HttpStatus(code, "Range " + range + ": response: " + status + ", " + *fault);
  if (sink->Failure()) return Error("Range " + range + ": " + *sink->Failure());
  return Ok();
}

// The ranges a file of size bytes is fetched in: count of them (never more
// than bytes, since an empty range cannot be asked for), the last one taking
// the remainder.
std::vector<ResumeRange> SplitIntoRanges(int64_t size, int64_t count) {
  const int splits = static_cast<int>(std::min(count, size));
  std::vector<ResumeRange> ranges;
  for (int i = 0; i < splits; ++i) {
    const int64_t chunk = size / splits;
    ranges.push_back({chunk * i, i == splits - 1 ? size : chunk * (i + 1), 0});
  }
  return ranges;
}

}  // namespace

Result<http::Reply> UploadFile(const std::string& localPath, const std::string& url,
                               const http::ClientDetails& details) {
  KORVEL_TRY_ASSIGN(opened, fileio::OpenRegularForReading(localPath));
  fileio::UniqueFd file = std::move(*opened);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return Error(SystemError("stat", localPath));
  posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  http::BodySource body = http::BodySource::File(file.get(), info.st_size);
  body.onRead = &cliutils::AddBytesDone;
  StreamedRequest request{"PUT", url, body, true, AuthRule::Upload, Idempotence::kIdempotent};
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

Result<Downloaded> DownloadFile(const http::DownloadItem& file,
                                const http::ClientDetails& details) {
  return DownloadFileImpl(file, true, details);
}

Result<Downloaded> DownloadFileNoRedirect(const http::DownloadItem& file,
                                          const http::ClientDetails& details) {
  return DownloadFileImpl(file, false, details);
}

Result<ioutils::FileDetails> GetRemoteFileDetails(const std::string& downloadUrl,
                                                  const http::ClientDetails& details) {
  KORVEL_TRY_ASSIGN(reply, Send("HEAD", downloadUrl, std::nullopt, true, details));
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

Result<digest::Digests> DownloadFileConcurrently(const http::DownloadItem& item,
                                                 const std::string& logMsgPrefix,
                                                 const http::ClientDetails& details) {
  if (item.SplitCount < 1 || item.Size < 0)
    return Error("a ranged download needs a split count of at least 1");
  KORVEL_TRY_ASSIGN(destination, PrepareDestination(item.LocalDir, item.FileName));
  const std::optional<RemoteIdentity> resume = KeptIdentity(item);
  DownloadFileTarget file;
  // What an earlier run left beside the destination goes, unless this
  // download goes on with it.
  if (!resume) RemoveResumeLeftovers(*destination);
  KORVEL_TRY(
      file.Open(*destination, item.Size, SplitIntoRanges(item.Size, item.SplitCount), resume));
  const std::vector<ResumeRange>& ranges = file.Ranges();

  // Bytes from an earlier run are checked against the server's SHA-1 before
  // the file counts as whole.
  digest::Digests wanted = item.Expected;
  if (file.Resumed() && wanted.Md5.empty() && wanted.Sha1.empty()) wanted.Sha1 = item.Sha1;
  // The first range arrives in order from the file's start, so it is
  // digested on the way; the rest of the file is read back once all is in.
  std::optional<BlockDigest> inOrder;
  if (std::optional<digest::Algorithms> algorithms = AlgorithmsFor(item.Digests, wanted))
    inOrder.emplace(digest::Threads::kTwo, *algorithms);
  const bool firstInOrder = inOrder && !file.Resumed() && !ranges.empty();
  const int64_t digestedFrom = firstInOrder ? ranges.front().end : 0;
  std::mutex slotMutex;
  std::optional<Error> failure;
  std::exception_ptr fault;  // a panic-mode failure, raised again on this thread
  std::optional<Error> notStarted;
  std::vector<std::thread> threads;
  threads.reserve(ranges.size());
  for (size_t i = 0; i < ranges.size(); ++i) {
    {
      std::lock_guard<std::mutex> lock(slotMutex);
      if (failure || fault) break;
    }
    const ResumeRange range = ranges[i];
    if (range.start + range.done == range.end) continue;
    try {
      threads.emplace_back([&, range, i, clone = details.Clone()]() {
        try {
          BlockDigest* ordered = i == 0 && firstInOrder ? &*inOrder : nullptr;
          Result<void> done = DownloadFileRange(item, range, static_cast<int>(i), logMsgPrefix,
                                                file, clone, ordered);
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
  if (failure && file.Changed()) {
    file.Discard();
    // The bytes kept are of another file than the server's now: once, the
    // download starts over from nothing.
    if (file.Resumed()) {
      logger::Logger().Info(logMsgPrefix +
                            "The file changed since its partial download; starting over.");
      return DownloadFileConcurrently(item, logMsgPrefix, details);
    }
  }
  if (failure) {
    // Nothing tells the file unchanged (no SHA-1, no answer with a strong
    // ETag or a date): a later run could not go on with what was fetched.
    if (file.Kept() && !Validated(file.Remote())) file.Discard();
    return *failure;
  }

  digest::Digests written;
  if (inOrder) {
    if (Result<void> rest = inOrder->UpdateFromFile(file.path(), digestedFrom); !rest)
      return rest.error();
    KORVEL_TRY_ASSIGN(all, inOrder->Finish());
    if (Result<void> checked = CheckExpected(*all, wanted, *destination); !checked) {
      file.Discard();
      return checked.error();
    }
    written = std::move(*all);
  }
  KORVEL_TRY(file.Commit(*destination));
  logger::PrintMessage(logMsgPrefix + "Done downloading.");
  return written;
}

}  // namespace korvel::transport
