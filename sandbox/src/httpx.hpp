// Request and answer helpers shared by the services: path and matrix
// parameters, bounded bodies, streamed file answers with byte ranges.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace sandbox {

using Json = nlohmann::ordered_json;

// The path of a request below a service prefix, decoded, with the matrix
// parameters (";k=v;k2=v2") split off the end.
struct ServicePath {
  std::string path;                                         // decoded, without the prefix
  std::vector<std::pair<std::string, std::string>> matrix;  // decoded keys and values
  bool trailingSlash = false;
};

// Splits the raw request target below prefix. Throws HttpError 400 on a
// malformed escape or a path that CheckPath refuses.
ServicePath ParseServicePath(const std::string& target, const std::string& prefix);

// Refuses (HttpError 400) a decoded path that no request could name again: one
// with a NUL byte, bytes that are not UTF-8, or a "." or ".." segment.
void CheckPath(const std::string& path);

// Splits a decoded path into its segments; empty segments are refused (400).
std::vector<std::string> PathSegments(const std::string& path);

// True when the request announces a body (Content-Length or chunked
// transfer). A request with neither has an empty body; reading one would wait
// for the client to close the connection.
bool HasBody(const httplib::Request& req);

// Hands the body to sink piece by piece until it ends or sink returns false.
// Throws HttpError 400 when the body does not arrive whole (the client went
// away, a chunk is malformed, the read timed out). A null reader is an empty body.
void ReadBody(const httplib::ContentReader* reader,
              const std::function<bool(const char*, size_t)>& sink);

// Reads the whole body of a request, refusing more than limit bytes (413).
std::string ReadSmallBody(const httplib::Request& req, const httplib::ContentReader* reader,
                          size_t limit = size_t{8} * 1024 * 1024);

// Nesting of JSON documents from requests, as deep as the query language allows.
inline constexpr int kMaxJsonDepth = 64;

// Parses a JSON text from a request; a document whose brackets nest deeper
// than maxDepth is refused like malformed JSON. Gives a discarded value on failure.
nlohmann::ordered_json ParseJson(const std::string& text, int maxDepth = kMaxJsonDepth);

// Encodes a document; bytes that are not UTF-8 (paths can hold any) become U+FFFD.
std::string DumpJson(const Json& j);

// Answers with a JSON document.
void ReplyJson(httplib::Response& res, int status, const Json& body);

// A stored file opened for an answer; closed when the last copy goes.
using OpenFile = std::shared_ptr<const int>;

// Opens stored content for reading. Call while the item that refers to it is
// still known (the database lock held), so that a delete cannot remove it in between.
OpenFile OpenStored(const std::filesystem::path& file);

// Answers with the content of a stored file, streamed from disk; with ranges
// on, "Range: bytes=..." gets 206 and Content-Range (416 when it lies outside).
void ServeFile(const httplib::Request& req, httplib::Response& res, const OpenFile& file,
               int64_t size, bool ranges);

// Parses a single "bytes=" range against a size. Returns false when the
// header is not one range (then the whole file is sent); sets unsatisfiable
// when the range lies outside the file.
bool ParseRange(const std::string& header, int64_t size, int64_t& start, int64_t& end,
                bool& unsatisfiable);

}  // namespace sandbox
