// Small helpers shared by the sandbox services: errors, digests, random
// tokens, time stamps and URL decoding.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sandbox {

// A failure that answers the current request with this status and message.
struct HttpError : std::runtime_error {
  HttpError(int status, const std::string& message) : std::runtime_error(message), status(status) {}
  int status;
};

// MD5 and SHA-1 of a stream of bytes, computed in one pass.
class Digests {
 public:
  Digests();
  ~Digests();
  Digests(const Digests&) = delete;
  Digests& operator=(const Digests&) = delete;
  void Update(const char* data, size_t len);
  // Finishes both digests; lower-case hexadecimal.
  void Final(std::string& md5, std::string& sha1);
  uint64_t Size() const { return size_; }

 private:
  EVP_MD_CTX* md5_;
  EVP_MD_CTX* sha1_;
  uint64_t size_ = 0;
};

std::string ToHex(const unsigned char* data, size_t len);
// Lower-cases ASCII letters.
std::string ToLower(std::string s);
// Random bytes from the system's generator, as lower-case hexadecimal.
std::string RandomHex(size_t bytes);
// HMAC-SHA256 of data under key, as lower-case hexadecimal.
std::string HmacSha256Hex(std::string_view key, std::string_view data);
// Compares two texts in time that does not depend on where they differ.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

// The current time as ISO 8601 in UTC with milliseconds, e.g. 2026-12-20T06:30:00.123Z.
std::string NowIso();
// Seconds since the Unix epoch.
int64_t NowSeconds();

// Decodes %XX escapes; with plusIsSpace also "+" as a space (query syntax).
// Fails on a malformed escape.
bool PercentDecode(std::string_view in, bool plusIsSpace, std::string& out);
// Escapes a text for a URL path segment or query value.
std::string PercentEncode(std::string_view in, bool keepSlash);

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates
// or code points past U+10FFFF).
bool IsUtf8(std::string_view s);

std::vector<std::string> Split(std::string_view s, char sep);
bool StartsWith(std::string_view s, std::string_view prefix);
bool EndsWith(std::string_view s, std::string_view suffix);

// Shell-style match of a whole text: "*" any run of characters, "?" one character.
bool WildcardMatch(std::string_view pattern, std::string_view text);

}  // namespace sandbox
