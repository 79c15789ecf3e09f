/*
 * Turns raw request targets, bodies and Range headers into checked values for the service
 * handlers, and sends JSON or file content back. Malformed targets and broken bodies end in an
 * HttpError with the status to answer, while ParseJson and ParseRange report failure through their
 * results. For a download, OpenStored supplies an open descriptor and ServeFile hands a copy of it
 * to a streaming callback, which runs after ServeFile has returned.
 */
#include "httpx.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include "util.hpp"

namespace sandbox {

// Splits first and decodes afterwards, so an escaped separator stays part of its name. With prefix
// "/stavora/", the target "/stavora/a%3Bb/;k=v?x=1" gives path "a;b/", the pair k and v, and
// trailingSlash true.
ServicePath ParseServicePath(const std::string& target, const std::string& prefix) {
  std::string raw = target.substr(0, target.find('?'));
  if (!StartsWith(raw, prefix)) throw HttpError(404, "Not found");
  raw = raw.substr(prefix.size());
  ServicePath out;
  auto semi = raw.find(';');
  std::string pathPart = raw.substr(0, semi);
  if (!PercentDecode(pathPart, false, out.path)) throw HttpError(400, "Malformed escape in path");
  if (semi != std::string::npos) {
    for (const auto& piece : Split(std::string_view(raw).substr(semi + 1), ';')) {
      if (piece.empty()) continue;
      // Only the first "=" separates, so a value may contain more of them; a piece without one
      // gets an empty value. Repeated keys are all kept, in request order.
      auto eq = piece.find('=');
      std::string key, value;
      if (!PercentDecode(piece.substr(0, eq), true, key) ||
          (eq != std::string::npos && !PercentDecode(piece.substr(eq + 1), true, value))) {
        throw HttpError(400, "Malformed escape in matrix parameter");
      }
      if (key.empty()) throw HttpError(400, "Matrix parameter without a name");
      if (!IsUtf8(key) || !IsUtf8(value)) throw HttpError(400, "Matrix parameter is not UTF-8");
      out.matrix.emplace_back(key, value);
    }
  }
  // Checked after decoding, so that an escaped form such as "%2e%2e" is refused just like "..".
  CheckPath(out.path);
  out.trailingSlash = EndsWith(out.path, "/");
  return out;
}

void CheckPath(const std::string& path) {
  if (path.find('\0') != std::string::npos) throw HttpError(400, "NUL byte in path");
  if (!IsUtf8(path)) throw HttpError(400, "Path is not UTF-8");
  for (const auto& seg : Split(path, '/')) {
    if (seg == "." || seg == "..")
      throw HttpError(400, "Path segments \".\" and \"..\" are not allowed");
  }
}

std::vector<std::string> PathSegments(const std::string& path) {
  std::string p = path;
  // One trailing slash is allowed: "a/b/" gives "a" and "b", and both "" and "/" give an empty
  // list, while "a//b" and "/a" are refused.
  if (EndsWith(p, "/")) p.pop_back();
  if (p.empty()) return {};
  auto segs = Split(p, '/');
  for (const auto& s : segs) {
    if (s.empty()) throw HttpError(400, "Empty path segment");
  }
  return segs;
}

bool HasBody(const httplib::Request& req) {
  return req.has_header("Content-Length") ||
         ToLower(req.get_header_value("Transfer-Encoding")).find("chunked") != std::string::npos;
}

void ReadBody(const httplib::ContentReader* reader,
              const std::function<bool(const char*, size_t)>& sink) {
  if (!reader) return;
  bool stopped = false;
  bool whole = (*reader)([&](const char* data, size_t len) {
    stopped = !sink(data, len);
    return !stopped;
  });
  // The reader returns false both for a broken transfer and when sink asks to stop; only the first
  // is an error here. A sink that stops early must tell its own caller why.
  if (!whole && !stopped) throw HttpError(400, "The request body did not arrive whole");
}

std::string ReadSmallBody(const httplib::Request& req, const httplib::ContentReader* reader,
                          size_t limit) {
  if (!reader) return req.body;
  std::string body;
  bool tooLarge = false;
  ReadBody(reader, [&](const char* data, size_t len) {
    // A body of exactly limit bytes is still accepted. A piece that would go past it is not
    // appended, and stopping makes ReadBody return without throwing, so the 413 is raised below.
    tooLarge = body.size() + len > limit;
    if (!tooLarge) body.append(data, len);
    return !tooLarge;
  });
  if (tooLarge) throw HttpError(413, "Request body too large");
  return body;
}

// True when the brackets of a JSON text (outside strings) nest deeper than limit.
static bool NestsDeeperThan(const std::string& text, int limit) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') {
        // Skips the escaped character, so that \" does not end the string and brackets after it
        // are not counted by mistake.
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // With limit 2, "[[1]]" passes and "[[[1]]]" is caught at its third bracket. Unbalanced
      // closing brackets may take depth below zero; the parser rejects such text later.
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

Json ParseJson(const std::string& text, int maxDepth) {
  // The depth is checked by a flat scan before the parser builds any values. Both failures give a
  // discarded value, so callers need to test for that before using the result.
  if (NestsDeeperThan(text, maxDepth)) return Json(Json::value_t::discarded);
  return Json::parse(text, nullptr, false);
}

std::string DumpJson(const Json& j) {
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void ReplyJson(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(DumpJson(body), "application/json");
}

// For size 1000, "bytes=900-2000" gives 900 to 999, "bytes=-100" gives the same, and "bytes=1000-"
// is unsatisfiable. start and end are written only for a satisfiable range, so the caller's
// defaults survive the other outcomes.
bool ParseRange(const std::string& header, int64_t size, int64_t& start, int64_t& end,
                bool& unsatisfiable) {
  unsatisfiable = false;
  if (!StartsWith(header, "bytes=")) return false;
  std::string value = header.substr(6);
  if (value.find(',') != std::string::npos) return false;
  auto dash = value.find('-');
  if (dash == std::string::npos) return false;
  std::string a = value.substr(0, dash), b = value.substr(dash + 1);
  auto parse = [](const std::string& s, int64_t& v) {
    // Eighteen digits always fit in int64_t, so the sum below cannot overflow; longer numbers make
    // the header count as no range.
    if (s.empty() || s.size() > 18) return false;
    v = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    return true;
  };
  int64_t x = 0, y = 0;
  if (a.empty()) {  // the last y bytes
    if (!parse(b, y)) return false;
    if (y == 0 || size == 0) {
      unsatisfiable = true;
      return true;
    }
    start = y >= size ? 0 : size - y;
    end = size - 1;
    return true;
  }
  if (!parse(a, x)) return false;
  if (b.empty()) {
    // Not compared with x: for "bytes=1000-" and size 1000, y is 999, and the request must reach
    // the unsatisfiable case below instead of being ignored like "bytes=5-3".
    y = size - 1;
  } else if (!parse(b, y) || y < x) {
    return false;
  }
  if (x >= size) {
    unsatisfiable = true;
    return true;
  }
  start = x;
  end = y >= size ? size - 1 : y;
  return true;
}

OpenFile OpenStored(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw HttpError(500, "Stored content is missing");
  // The descriptor lives as long as any copy of the pointer, and an open file stays readable even
  // when its name is deleted meanwhile.
  return OpenFile(new int(fd), [](const int* p) {
    ::close(*p);
    delete p;
  });
}

void ServeFile(const httplib::Request& req, httplib::Response& res, const OpenFile& file,
               int64_t size, bool ranges) {
  int64_t start = 0, end = size - 1;
  res.status = 200;
  // "none" rather than no header: the HTTP library adds "bytes" to HEAD answers that lack one.
  if (!ranges) res.set_header("Accept-Ranges", "none");
  if (ranges) {
    res.set_header("Accept-Ranges", "bytes");
    bool unsatisfiable = false;
    if (req.has_header("Range") &&
        ParseRange(req.get_header_value("Range"), size, start, end, unsatisfiable)) {
      if (unsatisfiable) {
        res.status = 416;
        res.set_header("Content-Range", "bytes */" + std::to_string(size));
        res.set_content("Requested range not satisfiable", "text/plain");
        return;
      }
      res.status = 206;
      res.set_header("Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(end) +
                                          "/" + std::to_string(size));
    }
  }
  int64_t length = end - start + 1;
  // An empty file starts with end at -1 and so has length 0; it is answered with a plain empty
  // body instead of a provider.
  if (length <= 0) {
    res.set_content("", "application/octet-stream");
    return;
  }
  // The lambda holds its own copy of file, which keeps the descriptor open until the answer is
  // finished. offset counts within the answer, so for bytes 900 to 999 offset 0 reads at 900.
  res.set_content_provider(static_cast<size_t>(length), "application/octet-stream",
                           [file, start](size_t offset, size_t len, httplib::DataSink& sink) {
                             constexpr size_t kChunk = size_t{256} * 1024;
                             // One buffer per thread, reused between calls. pread takes its
                             // position as an argument, so answers sharing a descriptor do not
                             // disturb each other.
                             thread_local std::vector<char> buf(kChunk);
                             size_t want = len < kChunk ? len : kChunk;
                             ssize_t n =
                                 ::pread(*file, buf.data(), want,
                                         static_cast<off_t>(start + static_cast<int64_t>(offset)));
                             // The length is already promised to the client, so a read error or a
                             // file that ends early can only break off the transfer. A short read
                             // is fine: the next call continues from the new offset.
                             if (n <= 0) return false;
                             return sink.write(buf.data(), static_cast<size_t>(n));
                           });
}

}  // namespace sandbox
