/*
 * Runs one HTTP request through libcurl and provides the URL and header helpers around it. Perform
 * leases the thread's easy handle, sets its options and blocks in curl_easy_perform, while the
 * callbacks share one Exchange on its stack: OnHeader collects the head and hands the final one to
 * the sink, OnBody feeds the sink, OnRead and OnSeek supply the request body. A callback that
 * stops the transfer leaves its reason in that state, which Perform reads afterwards to tell a
 * declined body from a failure. The URL functions work on text alone and share no state with a
 * running request.
 */
#include "platform/http/request.hpp"

#include <curl/curl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/fileio/fileio.hpp"
#include "platform/http/easyhandle.hpp"

namespace korvel::http {

namespace {

// Large buffers keep the per-callback cost negligible next to the copy itself.
constexpr long kReceiveBufferSize = 1L << 20;  // 1 MiB
constexpr long kSendBufferSize = 2L << 20;     // 2 MiB, libcurl's maximum

// Line ends are cut only at the back, so the "\r\n" that ends a head trims to nothing, which is
// how OnHeader recognizes it. The result is a view into text.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// True when the server's reason phrase can be shown as it came: it ends up
// in messages on the terminal, where control characters would act.
bool IsShowableReason(std::string_view reason) {
  for (char c : reason) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) return false;
  }
  return true;
}

// True for bytes that may not appear in a URL as they are.
bool NeedsEscape(unsigned char c) {
  // "%" is not in the list, so escapes already present survive and encoding twice changes nothing
  // more.
  if (c <= 0x20 || c >= 0x7f) return true;
  switch (c) {
    case '"':
    case '<':
    case '>':
    case '\\':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}':
      return true;
    default:
      return false;
  }
}

// The length of "scheme://authority" at the start of url, or 0 for a reference without one.
size_t AuthorityEnd(std::string_view url) {
  size_t sep = url.find("://");
  if (sep == std::string_view::npos) return 0;
  for (size_t i = 0; i < sep; ++i) {
    char c = url[i];
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'))
      return 0;
  }
  size_t end = url.find_first_of("/?#", sep + 3);
  return end == std::string_view::npos ? url.size() : end;
}

// Resolves a Location value against the address that answered.
std::string ResolveLocation(const std::string& base, std::string_view location) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
  if (!u) return "";
  // Escaped first, because libcurl's URL parser refuses a raw space, which some servers send in
  // Location.
  std::string ref = EncodeRequestUrl(Trim(location));
  if (curl_url_set(u.get(), CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
      curl_url_set(u.get(), CURLUPART_URL, ref.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return "";
  char* out = nullptr;
  if (curl_url_get(u.get(), CURLUPART_URL, &out, 0) != CURLUE_OK) return "";
  // The text belongs to libcurl, so it is copied before curl_free.
  std::string resolved(out);
  curl_free(out);
  return resolved;
}

// The state one exchange shares with libcurl's callbacks.
struct Exchange {
  const Request* request = nullptr;
  BodySink* sink = nullptr;
  ResponseHead pending;              // the head being read
  std::optional<ResponseHead> head;  // set once the blank line after the final head was seen
  // The sink wanted no (more) body: Begin refused it, or Write did while Satisfied. Perform counts
  // this as success.
  bool declined = false;
  // The sink could not take the body, in Write or in Finish.
  bool sinkFailed = false;
  // Position in the request body of the next byte to send; OnSeek can move it back.
  int64_t sent = 0;
  std::optional<std::string> readFailure;
};

// libcurl passes one whole header line per call. Returning anything but n makes it abort with
// CURLE_WRITE_ERROR.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  // Trailers of a chunked body come after the head; they change nothing.
  if (ex->head) return n;
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response (an interim 1xx may come first): start over.
    ex->pending = ResponseHead{};
    // The min covers a status line without a space: find gives npos, and substr would throw on
    // that.
    std::string_view rest = line.substr(std::min(line.find(' '), line.size()));
    rest = Trim(rest);
    size_t space = rest.find(' ');
    std::string_view code = rest.substr(0, space);
    std::string_view reason = space == std::string_view::npos ? "" : Trim(rest.substr(space));
    for (char c : code) {
      if (c < '0' || c > '9') break;
      ex->pending.code = ex->pending.code * 10 + (c - '0');
    }
    // A missing or unprintable phrase is replaced by the standard one: "HTTP/1.1 404" alone still
    // gives "404 Not Found".
    if (reason.empty() || !IsShowableReason(reason)) reason = ReasonPhrase(ex->pending.code);
    ex->pending.status = std::string(code);
    if (!reason.empty()) ex->pending.status.append(" ").append(reason);
    return n;
  }
  if (Trim(line).empty()) {
    // Codes below 200 do not end the wait; the next status line resets pending.
    if (ex->pending.code < 200) return n;  // end of an interim response
    // From here on head is set, which lets OnBody deliver data and makes later header lines count
    // as trailers.
    ResponseHead& head = ex->head.emplace(std::move(ex->pending));
    // Resolved before Begin, so the sink already sees the absolute target when it decides.
    if (head.code >= 300 && head.code < 400 && head.HasHeader("Location"))
      head.location = ResolveLocation(ex->request->url, head.Header("Location"));
    if (!ex->sink->Begin(head)) {
      ex->declined = true;
      return 0;  // stops the transfer; reported as declined, not as a failure
    }
    return n;
  }
  // Split at the first colon only, since values may hold more of them; a line without one is
  // dropped.
  size_t colon = line.find(':');
  if (colon != std::string_view::npos)
    ex->pending.headers.emplace_back(std::string(line.substr(0, colon)),
                                     std::string(Trim(line.substr(colon + 1))));
  return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t n = size * count;
  if (!ex->head) return n;  // a body without a final head cannot happen; be safe
  if (!ex->sink->Write(data, n)) {
    (ex->sink->Satisfied() ? ex->declined : ex->sinkFailed) = true;
    return 0;
  }
  return n;
}

size_t OnRead(char* buffer, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const BodySource& body = ex->request->body;
  size_t room = size * count;
  int64_t total =
      body.kind == BodySource::Kind::Text ? static_cast<int64_t>(body.text.size()) : body.size;
  // Capped at what is left of the announced size, so a file that grew meanwhile sends no extra
  // bytes. With size 10, sent 8 and room for 16, want is 2.
  size_t want =
      static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(room), total - ex->sent));
  // Returning 0 tells libcurl that the body is complete.
  if (want == 0) return 0;
  if (body.kind == BodySource::Kind::Text) {
    std::memcpy(buffer, body.text.data() + ex->sent, want);
    ex->sent += static_cast<int64_t>(want);
    return want;
  }
  for (;;) {
    // pread works from an explicit offset and leaves the descriptor's own position alone, so after
    // OnSeek changes sent the next read simply starts there.
    ssize_t got = ::pread(body.fd, buffer, want, body.offset + ex->sent);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ex->readFailure = "read: " + fileio::ErrnoText(errno);
      return CURL_READFUNC_ABORT;
    }
    // The end came before the announced size. Returning 0 here would pass for a regular end of the
    // body, so the transfer is aborted with a reason.
    if (got == 0) {
      ex->readFailure = "read: the file is shorter than its size when the upload started";
      return CURL_READFUNC_ABORT;
    }
    ex->sent += got;
    if (body.onRead != nullptr) body.onRead(got);
    // A short read is fine: libcurl calls again for the rest.
    return static_cast<size_t>(got);
  }
}

// Moves the body back to offset, for libcurl sending it again on a new
// connection when a kept one turned out closed.
int OnSeek(void* user, curl_off_t offset, int origin) {
  auto* ex = static_cast<Exchange*>(user);
  if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
  const BodySource& body = ex->request->body;
  // onRead gets the difference, negative on a rewind, so that a running total stays right: going
  // back to 0 after 300 bytes reports -300.
  if (body.onRead != nullptr && offset != ex->sent) body.onRead(offset - ex->sent);
  ex->sent = offset;
  return CURL_SEEKFUNC_OK;
}

// The kind of failure rc stands for; sinkFailed and readFailure are local.
Failure FailureOf(CURLcode rc, bool local) {
  // When a callback stopped the transfer, rc is merely libcurl's echo of that and says nothing
  // about the network.
  if (local) return Failure::kOther;
  switch (rc) {
    case CURLE_COULDNT_CONNECT:
      return Failure::kConnect;
    // In these cases the connection broke or closed during the exchange, unlike a connect that
    // failed outright.
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return Failure::kCutShort;
    case CURLE_OPERATION_TIMEDOUT:
      return Failure::kTimeout;
    default:
      return Failure::kOther;
  }
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

bool IsUnreserved(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Checks the percent escapes of text; gives the first bad one.
std::optional<std::string> BadEscape(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    // An escape needs two hex digits after the "%". substr clips at the end, so "a%4" reports
    // "%4".
    if (i + 2 >= text.size() || HexValue(text[i + 1]) < 0 || HexValue(text[i + 2]) < 0) {
      return std::string(text.substr(i, 3));
    }
    i += 2;
  }
  return std::nullopt;
}

// Decodes percent escapes; plusAsSpace for query texts. The escapes must be valid.
std::string Unescape(std::string_view text, bool plusAsSpace) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // "%2F" gives 2 * 16 + 15 = 47, which is "/". The bounds check leaves a "%" too near the end
    // as it is.
    if (c == '%' && i + 2 < text.size()) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else if (c == '+' && plusAsSpace) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// Characters that may stand unescaped in a path as written by a user.
bool IsPathChar(unsigned char c) {
  // "%" is allowed, so escapes the user typed are kept; "?" and "#" are not, since they would end
  // the path.
  return IsUnreserved(c) ||
         std::string_view("!$&'()*+,;=:@[]/%").find(static_cast<char>(c)) != std::string_view::npos;
}

// The brackets and ":" admit IPv6 literals and ports. "@" is absent because ParseUrl cuts the user
// info off first.
bool IsHostChar(unsigned char c) {
  return IsUnreserved(c) ||
         std::string_view("!$&'()*+,;=:[]%").find(static_cast<char>(c)) != std::string_view::npos;
}

// The address is shown without its "user:password@" part.
Error ParseFailure(const std::string& raw, const std::string& why) {
  return Error("parse \"" + WithoutUserInfo(raw) + "\": " + why);
}

}  // namespace

bool SameHeaderName(std::string_view a, std::string_view b) {
  // Views need not end in a null character, so the sizes are compared first and then bound
  // strncasecmp.
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The first of several equal names wins. The pointer leads into headers and holds only while that
// list is unchanged.
const std::string* FindHeader(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers)
    if (SameHeaderName(key, name)) return &value;
  return nullptr;
}

// An absent header and an empty one both give an empty string; HasHeader tells them apart.
std::string ResponseHead::Header(std::string_view name) const {
  const std::string* value = FindHeader(headers, name);
  return value ? *value : std::string();
}

bool ResponseHead::HasHeader(std::string_view name) const {
  return FindHeader(headers, name) != nullptr;
}

bool FileSink::Write(const char* data, size_t size) {
  // Checked before anything is buffered, so a chunk that would cross the limit is refused whole:
  // with a limit of 100 and 90 written, 20 more bytes leave the count at 90.
  if (written_ + static_cast<int64_t>(size) > limit_) {
    failure_ = "the server sent more bytes than asked for";
    return false;
  }
  if (pending_.capacity() < kBlock) pending_.reserve(kBlock);
  pending_.append(data, size);
  written_ += static_cast<int64_t>(size);
  // written_ counts buffered bytes too. A tail shorter than kBlock stays in memory until a Flush
  // after the last Write.
  return pending_.size() < kBlock || Flush();
}

bool FileSink::Flush() {
  const char* data = pending_.data();
  size_t size = pending_.size();
  // The file position of the first buffered byte: offset 1000, 500 written and 200 still pending
  // give 1300.
  int64_t at = offset_ + written_ - static_cast<int64_t>(size);
  while (size > 0) {
    ssize_t n = ::pwrite(fd_, data, size, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // pending_ is left as it was, so another Flush would start the same block again at the same
      // position.
      failure_ = "write: " + fileio::ErrnoText(errno);
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
    at += n;
  }
  pending_.clear();
  return true;
}

void AppendPercentEscape(std::string& out, unsigned char c) {
  static const char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  // The high four bits, then the low four: 0x2F gives "%2F".
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 15]);
}

std::string EscapePathSegment(std::string_view segment) {
  // "/", "?", "#" and "%" are left out, so the text stays one segment and is taken literally:
  // "a/b%" becomes "a%2Fb%25".
  static constexpr std::string_view kKept = "-._~!$&'()*+,=:@";
  std::string out;
  out.reserve(segment.size());
  for (unsigned char c : segment) {
    if (std::isalnum(c) || kKept.find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      AppendPercentEscape(out, c);
    }
  }
  return out;
}

std::string EncodeRequestUrl(std::string_view url) {
  size_t start = AuthorityEnd(url);
  // The authority is copied untouched; only what follows it is escaped. A reference without an
  // authority has start 0 and is escaped from its first character.
  std::string out(url.substr(0, start));
  out.reserve(url.size());
  for (size_t i = start; i < url.size(); ++i) {
    auto c = static_cast<unsigned char>(url[i]);
    if (NeedsEscape(c)) {
      AppendPercentEscape(out, c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string UrlScheme(std::string_view url) {
  if (url.empty() || !std::isalpha(static_cast<unsigned char>(url[0]))) return "";
  std::string scheme;
  for (char c : url) {
    if (c == ':') return scheme;
    auto u = static_cast<unsigned char>(c);
    if (!std::isalnum(u) && c != '+' && c != '-' && c != '.') return "";
    scheme.push_back(static_cast<char>(std::tolower(u)));
  }
  return "";
}

std::string WithoutUserInfo(std::string_view url) {
  size_t start = url.find("://");
  if (start == std::string_view::npos) return std::string(url);
  start += 3;
  size_t end = url.find_first_of("/?#", start);
  size_t at = url.rfind('@', end == std::string_view::npos ? url.size() : end);
  if (at == std::string_view::npos || at < start) return std::string(url);
  return std::string(url.substr(0, start)).append(url.substr(at + 1));
}

// Existing escapes stay as they are, so "a b?c%20" becomes "a%20b%3Fc%20".
std::string EscapePath(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (unsigned char c : raw) {
    if (IsPathChar(c)) {
      out += static_cast<char>(c);
    } else {
      AppendPercentEscape(out, c);
    }
  }
  return out;
}

// Form style, which ParseQuery reverses: a space becomes "+" and a real plus "%2B", so "a b+c"
// gives "a+b%2Bc".
std::string QueryEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (IsUnreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      AppendPercentEscape(out, c);
    }
  }
  return out;
}

// Cuts the parts off in a fixed order: fragment, scheme, query, authority, path. They are stored
// as written, with their escapes still in place.
Result<ParsedUrl> ParseUrl(const std::string& raw) {
  for (unsigned char c : raw) {
    if (c < 0x20 || c == 0x7f) return ParseFailure(raw, "invalid control character in URL");
  }
  ParsedUrl url;
  std::string_view rest = raw;
  // The fragment goes first, because it may itself hold "?", ":" or "/". hasFragment tells "a#"
  // from "a".
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    url.hasFragment = true;
    rest = rest.substr(0, hash);
    if (auto bad = BadEscape(url.fragment))
      return ParseFailure(raw, "invalid URL escape \"" + *bad + "\"");
  }
  // A scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
  if (!rest.empty() && std::isalpha(static_cast<unsigned char>(rest[0]))) {
    size_t i = 1;
    while (i < rest.size() && (std::isalnum(static_cast<unsigned char>(rest[i])) ||
                               rest[i] == '+' || rest[i] == '-' || rest[i] == '.')) {
      ++i;
    }
    // Without the ":" nothing is cut, so "dir/file" remains a path without a scheme.
    if (i < rest.size() && rest[i] == ':') {
      url.scheme = std::string(rest.substr(0, i));
      rest = rest.substr(i + 1);
    }
  } else if (!rest.empty() && rest[0] == ':') {
    return ParseFailure(raw, "missing protocol scheme");
  }
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    url.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  // A scheme with no "/" after it has no authority or hierarchy: "mailto:a@b" gives the path
  // "a@b". "localhost:8080" lands here too, with the scheme "localhost".
  if (!url.scheme.empty() && (rest.empty() || rest[0] != '/')) {
    url.opaque = true;
    url.path = std::string(rest);
    return url;
  }
  // This also accepts "//host/path", an authority without a scheme.
  if (rest.substr(0, 2) == "//") {
    rest = rest.substr(2);
    size_t slash = rest.find('/');
    url.authority = std::string(rest.substr(0, slash));
    url.hasAuthority = true;
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    std::string_view host = url.authority;
    if (size_t at = host.rfind('@'); at != std::string_view::npos) host = host.substr(at + 1);
    for (unsigned char c : host) {
      if (!IsHostChar(c)) {
        return ParseFailure(
            raw, std::string("invalid character \"") + static_cast<char>(c) + "\" in host name");
      }
    }
    size_t colon = host.rfind(':');
    size_t bracket = host.rfind(']');
    // A colon inside brackets belongs to an IPv6 address: in "[::1]" the last colon (2) comes
    // before the bracket (4), so there is no port, while "[::1]:80" has its colon at 5 and the
    // port "80". An empty port passes.
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
      std::string_view port = host.substr(colon + 1);
      if (!std::all_of(port.begin(), port.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
        return ParseFailure(raw, "invalid port \":" + std::string(port) + "\" after host");
      }
    }
  }
  if (auto bad = BadEscape(rest)) return ParseFailure(raw, "invalid URL escape \"" + *bad + "\"");
  url.path = std::string(rest);
  return url;
}

// Keeps the order and any repeated keys. "a=1&&b=x+y&c;d=2&e" gives (a, 1), (b, "x y") and (e,
// ""): the empty pair and the one with ";" are skipped.
std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> params;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    size_t eq = pair.find('=');
    std::string_view key = pair.substr(0, eq);
    std::string_view value =
        eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    // Unescape requires valid escapes, so a pair with a bad one is dropped here rather than
    // failing the whole query.
    if (BadEscape(key) || BadEscape(value)) continue;
    params.emplace_back(Unescape(key, true), Unescape(value, true));
  }
  return params;
}

// No value means the address can be requested; otherwise the text says why not.
std::optional<std::string> CheckUrl(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
  if (!u) return "out of memory";
  // Unknown schemes are let through the parser, so that the check below can name them in its own
  // message.
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return std::string(curl_url_strerror(rc));
  char* scheme = nullptr;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return "no scheme";
  std::string s(scheme);
  curl_free(scheme);
  if (s != "http" && s != "https") return "unsupported protocol scheme \"" + s + "\"";
  return std::nullopt;
}

namespace {

// Each thread keeps one handle and resets it before each request: a new
// handle per request costs libcurl's set-up, a wake-up socket pair among it,
// every time. A request made while the thread's handle is in use (none is
// today) gets a handle of its own.
struct ThreadHandle {
  CURL* easy = nullptr;
  bool busy = false;
  ThreadHandle() = default;
  ThreadHandle(const ThreadHandle&) = delete;
  ThreadHandle& operator=(const ThreadHandle&) = delete;
  ~ThreadHandle() {
    if (easy) curl_easy_cleanup(easy);
  }
};
thread_local ThreadHandle threadHandle;

// The handle of one request. It leaves the transport's share at the end, so
// that no handle holds on to a share its transport has given up.
class HandleLease {
 public:
  HandleLease() {
    if (threadHandle.busy) {
      // own_ stays false, so the destructor frees this extra handle instead of marking the
      // thread's one free.
      easy_ = curl_easy_init();
      return;
    }
    if (threadHandle.easy) {
      // A reset clears the options, among them pointers into the frame of the previous Perform,
      // but keeps live connections and the DNS cache.
      curl_easy_reset(threadHandle.easy);
    } else {
      threadHandle.easy = curl_easy_init();
    }
    easy_ = threadHandle.easy;
    // If libcurl gave no handle, busy stays false and the next lease tries again.
    threadHandle.busy = easy_ != nullptr;
    own_ = threadHandle.busy;
  }
  HandleLease(const HandleLease&) = delete;
  HandleLease& operator=(const HandleLease&) = delete;
  ~HandleLease() {
    if (!easy_) return;
    curl_easy_setopt(easy_, CURLOPT_SHARE, nullptr);
    if (own_) {
      threadHandle.busy = false;
    } else {
      curl_easy_cleanup(easy_);
    }
  }
  CURL* get() const { return easy_; }

 private:
  CURL* easy_ = nullptr;
  bool own_ = false;
};

}  // namespace

Outcome Perform(const Request& request, BodySink& sink, const Transport& transport) {
  GlobalInit();
  Outcome outcome;
  HandleLease easy;
  if (!easy.get()) {
    outcome.error = "cannot create an HTTP request";
    return outcome;
  }
  CURL* h = easy.get();
  Exchange ex;
  ex.request = &request;
  ex.sink = &sink;
  char errorText[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps "/./" and "/../" in the path as written; libcurl would otherwise resolve them before
  // sending.
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  // Without this libcurl may use signals for its timeouts, which does not suit a program with
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, KeptConnections() ? 0L : 1L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  // Otherwise a proxy's answer to CONNECT would reach OnHeader, which would take its "200" for the
  // final head.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
  curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, kSendBufferSize);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  EasyHandleSetup::Apply(transport, h, request.url);

  if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    // Tells libcurl to expect no response body; merely renaming the method to HEAD would leave it
    // waiting for one.
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body.kind != BodySource::Kind::None) {
    // The same size OnRead works out as its total; the two must agree, since libcurl announces
    // this one to the server.
    int64_t size = request.body.kind == BodySource::Kind::Text
                       ? static_cast<int64_t>(request.body.text.size())
                       : request.body.size;
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, &OnRead);
    curl_easy_setopt(h, CURLOPT_READDATA, &ex);
    curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, &OnSeek);
    curl_easy_setopt(h, CURLOPT_SEEKDATA, &ex);
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
    // CURLOPT_UPLOAD turns the request into a PUT. GET and HEAD got no custom name above, so they
    // are named again here.
    if (request.method == "HEAD") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "HEAD");
    if (request.method == "GET") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "GET");
  }

  // Exactly the caller's headers: libcurl's own "Accept" and "Expect" go
  // unless the caller sets them.
  std::unique_ptr<curl_slist, SlistDeleter> list;
  auto append = [&list](const std::string& line) {
    // The append returns the head of the list, usually the same pointer. It is released first, as
    // reset would otherwise free the list it has just been given.
    list.reset(curl_slist_append(list.release(), line.c_str()));
  };
  bool hasAccept = false, hasExpect = false;
  for (const auto& [name, value] : request.headers) {
    hasAccept = hasAccept || SameHeaderName(name, "Accept");
    hasExpect = hasExpect || SameHeaderName(name, "Expect");
    // "Name;" is libcurl's way to send a header with an empty value.
    append(value.empty() ? name + ";" : name + ": " + value);
  }
  // A name with nothing after the colon removes the header libcurl would add by itself.
  if (!hasAccept) append("Accept:");
  if (!hasExpect) append("Expect:");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());

  // Blocks until the transfer ends; the callbacks run inside this call, on this thread.
  CURLcode rc = curl_easy_perform(h);
  // Finish runs only after a complete transfer that the sink did not decline. Its failure is
  // turned into a write error, so that it takes the same path as a failed Write.
  if (rc == CURLE_OK && ex.head && !ex.declined && !sink.Finish()) {
    ex.sinkFailed = true;
    rc = CURLE_WRITE_ERROR;
  }
  // Set on failure too, so the caller can see which status came before the body broke off.
  outcome.head = ex.head;
  outcome.bodyRead = ex.sent;
  // Declining makes a callback return 0, which libcurl reports as a write error; only that
  // combination counts as success.
  if (rc == CURLE_OK || (ex.declined && rc == CURLE_WRITE_ERROR)) return outcome;

  std::string detail;
  // The most specific reason wins: the sink's or the body reader's own text says more than
  // libcurl's message about an aborted callback.
  if (ex.sinkFailed && sink.Failure()) {
    detail = *sink.Failure();
  } else if (ex.readFailure) {
    detail = *ex.readFailure;
  } else if (rc == CURLE_OUT_OF_MEMORY && !ex.head && errorText[0] == '\0') {
    // libcurl gives up on a response header longer than it accepts with its
    // out-of-memory code and no text of its own.
    detail = "the response header is larger than the client accepts (" +
             std::to_string(CURL_MAX_HTTP_HEADER / 1024) + " KiB)";
  } else if (errorText[0] != '\0') {
    detail = errorText;
  } else {
    detail = curl_easy_strerror(rc);
  }
  // With a head present, the failure came after the server had begun to answer.
  outcome.bodyFailed = ex.head.has_value();
  outcome.failure = FailureOf(rc, ex.sinkFailed || ex.readFailure.has_value());
  outcome.error = request.method + " \"" + WithoutUserInfo(request.url) + "\": " + detail;
  return outcome;
}

// The views refer to string literals and stay valid for the whole run.
std::string_view ReasonPhrase(int code) {
  switch (code) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Request Entity Too Large";
    case 414:
      return "Request URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Requested Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 422:
      return "Unprocessable Entity";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    default:
      // For a code not listed here OnHeader adds no phrase, so the status is the bare number, such
      // as "599".
      return "";
  }
}

}  // namespace korvel::http
