// One HTTP exchange on its own libcurl easy handle: streamed request body
// from memory or a file descriptor, response head, streamed response body
// into a sink. No redirect is followed here; the request layer does that.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http/transport.hpp"
#include "platform/result.hpp"

namespace korvel::http {

// Header lines as name and value, in the order they are sent or received.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Whether two header names are the same, letter case ignored.
bool SameHeaderName(std::string_view a, std::string_view b);

// The value of the first header named name (letter case ignored), or null.
const std::string* FindHeader(const HeaderList& headers, std::string_view name);

// Where a request body comes from.
struct BodySource {
  enum class Kind { None, Text, File };
  Kind kind = Kind::None;
  std::string_view text;  // Kind::Text; must outlive the request
  int fd = -1;            // Kind::File: size bytes read from offset with pread
  int64_t offset = 0;
  int64_t size = 0;
  // Kind::File: called with the size of each piece read, when set, and with
  // minus the bytes read again when the body goes back to send them anew.
  void (*onRead)(int64_t bytes) = nullptr;

  // A body held in memory.
  static BodySource Text(std::string_view text) { return {Kind::Text, text, -1, 0, 0}; }
  // The first size bytes of the open file fd.
  static BodySource File(int fd, int64_t size) { return {Kind::File, {}, fd, 0, size}; }
};

// Status and headers of one response.
struct ResponseHead {
  int code = 0;
  // Code, space, reason phrase: "404 Not Found".
  std::string status;
  HeaderList headers;
  // The Location target resolved against the request URL (3xx only), else empty.
  std::string location;

  // The first header named name (letter case ignored), or empty.
  std::string Header(std::string_view name) const;
  // Whether a header named name (letter case ignored) arrived.
  bool HasHeader(std::string_view name) const;
};

// Receives one response body.
class BodySink {
 public:
  virtual ~BodySink() = default;
  // Sees the head once it is complete. Returning false ends the transfer
  // there, without a failure: the body is not wanted.
  virtual bool Begin(const ResponseHead&) { return true; }
  // Takes the next piece of the body; false fails the transfer (the sink
  // keeps the reason).
  virtual bool Write(const char* data, size_t size) = 0;
  // Called once after the whole body arrived; false fails the transfer (a
  // sink that holds back data writes it out here).
  virtual bool Finish() { return true; }
  // Why Write or Finish failed, when it did.
  virtual std::optional<std::string> Failure() const { return std::nullopt; }
  // Whether the sink took all of the body it wants: a Write that returned
  // false then ends the transfer there without a failure, like a Begin that
  // declined.
  virtual bool Satisfied() const { return false; }
  // Forgets the body taken so far, so that the same request can be sent
  // again into the sink; false when what it took cannot be taken back.
  virtual bool Rewind() { return false; }
};

// Collects the body in memory (small answers only).
class StringSink : public BodySink {
 public:
  bool Write(const char* data, size_t size) override {
    body.append(data, size);
    return true;
  }
  bool Rewind() override {
    body.clear();
    return true;
  }
  std::string body;
};

// Hands each piece of the body to a function; returning false fails the transfer.
class CallbackSink : public BodySink {
 public:
  using Callback = std::function<bool(const char* data, size_t size)>;
  explicit CallbackSink(Callback callback) : callback_(std::move(callback)) {}
  bool Write(const char* data, size_t size) override {
    if (callback_(data, size)) return true;
    failure_ = "the receiver refused the data";
    return false;
  }
  std::optional<std::string> Failure() const override { return failure_; }

 private:
  Callback callback_;
  std::optional<std::string> failure_;
};

// Keeps the first limit bytes of a body; then the transfer ends there,
// without a failure (Cut() tells): for short answers (a refusal's reason),
// so that a server that sends pages of text, or sends without end, cannot
// make the client hold or read them all.
class CappedSink : public BodySink {
 public:
  static constexpr size_t kDefaultLimit = size_t{64} * 1024;

  explicit CappedSink(size_t limit = kDefaultLimit) : limit_(limit) {}
  bool Write(const char* data, size_t size) override {
    const size_t room = limit_ - std::min(limit_, body.size());
    body.append(data, std::min(size, room));
    cut_ = size > room;
    return !cut_;
  }
  bool Satisfied() const override { return cut_; }
  bool Rewind() override {
    body.clear();
    cut_ = false;
    return true;
  }
  // Whether the body went on past the limit.
  bool Cut() const { return cut_; }

  std::string body;

 private:
  size_t limit_;
  bool cut_ = false;
};

// Drops the body.
class DiscardSink : public BodySink {
 public:
  bool Write(const char*, size_t) override { return true; }
  bool Rewind() override { return true; }
};

// Writes the body into fd at offset, offset + 1, ... with pwrite, at most
// limit bytes (a longer body fails the transfer). The small pieces the HTTP
// library hands over are gathered into blocks of kBlock bytes first, so that
// parallel ranges into one file do not contend on a write per 16 KiB.
class FileSink : public BodySink {
 public:
  static constexpr size_t kBlock = size_t{256} * 1024;

  FileSink(int fd, int64_t offset, int64_t limit) : fd_(fd), offset_(offset), limit_(limit) {}
  bool Write(const char* data, size_t size) override;
  bool Finish() override { return Flush(); }
  std::optional<std::string> Failure() const override { return failure_; }
  // Bytes taken so far (all on disk once Finish succeeded).
  int64_t Written() const { return written_; }
  // Bytes written to the file so far (the ones taken less those held back).
  int64_t OnDisk() const { return written_ - static_cast<int64_t>(pending_.size()); }
  // Writes the body from offset instead; only before the first byte.
  void StartAt(int64_t offset) { offset_ = offset; }

 private:
  bool Flush();

  int fd_;
  int64_t offset_;
  int64_t limit_;
  int64_t written_ = 0;
  std::string pending_;  // taken but not yet written, at offset_ + written_ - size
  std::optional<std::string> failure_;
};

// One request: method, address, headers and body.
struct Request {
  std::string method;  // GET, HEAD, POST, PUT, PATCH, DELETE, ...
  std::string url;     // sent as given (see EncodeRequestUrl)
  // Sent in this order. A request carries no headers beyond these and the
  // ones HTTP itself needs (Host, Content-Length).
  HeaderList headers;
  BodySource body;
};

// What kind of failure ended an exchange, as far as the network is concerned.
enum class Failure {
  kNone,
  // No connection could be made (refused, unreachable).
  kConnect,
  // The connection broke: reset, closed before the answer or before the end
  // of its body.
  kCutShort,
  // A time limit: the connect time-out or the stall limit.
  kTimeout,
  // Anything else: TLS, the address, a local failure, a refused body.
  kOther,
};

// What became of one exchange.
struct Outcome {
  // Present once a complete response head arrived.
  std::optional<ResponseHead> head;
  // The failure, worded for the user; absent on success.
  std::optional<std::string> error;
  // True when the failure came after the head, while the body was moving
  // (a reset, fewer bytes than Content-Length, a stall).
  bool bodyFailed = false;
  // The kind of the failure; kNone on success.
  Failure failure = Failure::kNone;
  // The bytes of the request body read for this exchange.
  int64_t bodyRead = 0;
};

// Performs request on a new easy handle configured by transport.
Outcome Perform(const Request& request, BodySink& sink, const Transport& transport);

// url with every character that cannot appear in a request target (space,
// controls, non-ASCII bytes and " < > \ ^ ` { | }) percent-encoded after the
// host, as a browser sends it; a valid URL comes back unchanged.
std::string EncodeRequestUrl(std::string_view url);

// Appends "%" and the two upper-case hex digits of c.
void AppendPercentEscape(std::string& out, unsigned char c);

// One path segment of an address, holding a name as it stands: everything
// but letters, digits, "-._~" and "!$&'()*+,=:@" is percent-encoded, so a
// "/", "?", "#", ";" or "%" in the name is sent as part of it rather than
// starting a new segment, a query, a fragment or matrix parameters.
std::string EscapePathSegment(std::string_view segment);

// Escapes text for a URL query: space as "+", unreserved characters kept,
// everything else percent-escaped.
std::string QueryEscape(std::string_view text);

// The path as it goes on the wire: every character that cannot stand in a
// path is escaped; what can, and the escapes already there (checked valid
// by ParseUrl), are kept as written, so an escaped ";" or "?" of a name
// stays escaped.
std::string EscapePath(std::string_view raw);

// The parts of an address as written, its escapes checked.
struct ParsedUrl {
  std::string scheme;     // without ":"
  std::string authority;  // without "//"; empty when absent
  bool hasAuthority = false;
  std::string path;      // raw, as written
  std::string query;     // raw, without "?"
  std::string fragment;  // raw, without "#"
  bool hasFragment = false;
  bool opaque = false;  // "scheme:rest" without "/" after the colon
};

// Splits raw into its parts. A control character, a bad escape in the path
// or fragment, a missing scheme before ":", a bad host character or a port
// that is not all digits fails with "parse \"<raw>\": <why>" (raw shown
// without any "user:password@" part); the failure is not reported.
Result<ParsedUrl> ParseUrl(const std::string& raw);

// The query's parameters in order, decoded ("+" as a space); a pair that is
// empty, holds ";" or has a bad escape is dropped.
std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view query);

// The scheme of url in lower case ("HTTP://h" gives "http"), or empty when
// url does not start with one.
std::string UrlScheme(std::string_view url);

// url without any "user:password@" part, for messages that show an address.
std::string WithoutUserInfo(std::string_view url);

// Checks that url is an absolute http or https address with a host;
// otherwise the reason.
std::optional<std::string> CheckUrl(const std::string& url);

// The standard reason phrase of an HTTP status code, or empty.
std::string_view ReasonPhrase(int code);

}  // namespace korvel::http
