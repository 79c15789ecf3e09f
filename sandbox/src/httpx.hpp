// Request and answer helpers shared by the services: path and matrix
// parameters, bounded bodies, streamed file answers with byte ranges.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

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
// malformed escape, a "." or ".." segment, or a NUL byte.
ServicePath ParseServicePath(const std::string& target, const std::string& prefix);

// Splits a decoded path into its segments; empty segments are refused (400).
std::vector<std::string> PathSegments(const std::string& path);

// Reads the whole body of a request, refusing more than limit bytes (413).
std::string ReadSmallBody(const httplib::Request& req, const httplib::ContentReader* reader,
                          size_t limit = 8 * 1024 * 1024);

// Encodes a document; bytes that are not UTF-8 (paths can hold any) become U+FFFD.
std::string DumpJson(const Json& j);

// Answers with a JSON document.
void ReplyJson(httplib::Response& res, int status, const Json& body);

// Answers with the content of a stored file, streamed from disk; with ranges
// on, "Range: bytes=..." gets 206 and Content-Range (416 when it lies outside).
void ServeFile(const httplib::Request& req, httplib::Response& res, const std::filesystem::path& file,
               int64_t size, bool ranges);

// Parses a single "bytes=" range against a size. Returns false when the
// header is not one range (then the whole file is sent); sets unsatisfiable
// when the range lies outside the file.
bool ParseRange(const std::string& header, int64_t size, int64_t& start, int64_t& end, bool& unsatisfiable);

}  // namespace sandbox
