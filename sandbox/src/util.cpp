/*
 * Implements hashing, random tokens, clock readings, percent coding, UTF-8 checking and text
 * matching on top of OpenSSL and the standard library. Apart from Digests, the functions keep no
 * state between calls and can be used in any order. A Digests object feeds each chunk to two
 * OpenSSL contexts and is ended by one Final call. Digest, HMAC and random output all pass through
 * ToHex, so these texts share one lower-case form and can be compared directly. Digest setup and
 * random generation throw on failure, while malformed input to PercentDecode or IsUtf8 gives
 * false.
 */
#include "util.hpp"

#include <openssl/crypto.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <chrono>
#include <cstdio>
#include <ctime>

namespace sandbox {

Digests::Digests() : md5_(EVP_MD_CTX_new()), sha1_(EVP_MD_CTX_new()) {
  if (!md5_ || !sha1_ || EVP_DigestInit_ex(md5_, EVP_md5(), nullptr) != 1 ||
      EVP_DigestInit_ex(sha1_, EVP_sha1(), nullptr) != 1) {
    throw std::runtime_error("cannot initialise digests");
  }
}

Digests::~Digests() {
  EVP_MD_CTX_free(md5_);
  EVP_MD_CTX_free(sha1_);
}

void Digests::Update(const char* data, size_t len) {
  EVP_DigestUpdate(md5_, data, len);
  EVP_DigestUpdate(sha1_, data, len);
  size_ += len;
}

// Call once, after the last Update: the OpenSSL contexts are finished here and not initialised
// again. One buffer serves both digests because the MD5 bytes are turned into text before SHA-1
// overwrites them.
void Digests::Final(std::string& md5, std::string& sha1) {
  unsigned char buf[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(md5_, buf, &n);
  md5 = ToHex(buf, n);
  EVP_DigestFinal_ex(sha1_, buf, &n);
  sha1 = ToHex(buf, n);
}

std::string ToHex(const unsigned char* data, size_t len) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (size_t i = 0; i < len; ++i) {
    // High half first: byte 0x3f gives "3" and then "f". The unsigned input type keeps both
    // indexes within 0 to 15.
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 15]);
  }
  return out;
}

std::string ToLower(std::string s) {
  for (auto& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::string RandomHex(size_t bytes) {
  std::vector<unsigned char> buf(bytes);
  if (RAND_bytes(buf.data(), static_cast<int>(bytes)) != 1) {
    throw std::runtime_error("no random bytes available");
  }
  return ToHex(buf.data(), buf.size());
}

std::string HmacSha256Hex(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &n);
  return ToHex(out, n);
}

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
  // CRYPTO_memcmp reads the same number of bytes from both texts, so the lengths must agree first.
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string NowIso() {
  auto now = std::chrono::system_clock::now();
  // Seconds and milliseconds both come from this one reading, so they cannot disagree at a second
  // boundary: 1500 ms gives second 1 and .500.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  // gmtime_r fills the caller's own struct, whereas gmtime shares a static one between threads.
  gmtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(ms % 1000));
  return buf;
}

int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

static int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool PercentDecode(std::string_view in, bool plusIsSpace, std::string& out) {
  out.clear();
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '%') {
      // An escape needs two characters after the percent sign. In "a%2" the sign is at 1, and 1 +
      // 2 reaches the size 3, so the text is refused.
      if (i + 2 >= in.size()) return false;
      int hi = HexValue(in[i + 1]);
      int lo = HexValue(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return true;
}

std::string PercentEncode(std::string_view in, bool keepSlash) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  // Reading bytes as unsigned keeps values from 0x80 up valid as table indexes: 0xC3 becomes %C3.
  for (unsigned char c : in) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '_' || c == '.' || c == '~' || (keepSlash && c == '/');
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    }
  }
  return out;
}

bool IsUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t extra = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xe0) == 0xc0) {
      extra = 1;
      cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      extra = 2;
      cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // The last continuation byte sits at i + extra, so a sequence cut off by the end of the text
    // is refused before it is read.
    if (i + extra >= s.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3f);
    }
    // Indexed by the number of continuation bytes. A code point below its bound was written longer
    // than needed: C0 80 decodes to 0, which is under 0x80, and is refused.
    static const uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kSmallest[extra] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += extra + 1;
  }
  return true;
}

// Empty parts are kept: "a,,b" gives "a", "" and "b". An empty text gives one empty part, so the
// result has at least one element.
std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      parts.emplace_back(s.substr(start));
      return parts;
    }
    parts.emplace_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool WildcardMatch(std::string_view pattern, std::string_view text) {
  // Greedy matching with one backtrack point: the last "*" seen.
  size_t p = 0, t = 0, starP = std::string_view::npos, starT = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starT = t;
    } else if (starP != std::string_view::npos) {
      // After a mismatch the last star takes one more character and the pattern behind it is tried
      // again. For "a*b" on "aXb", X fails against b, starT goes from 1 to 2, and b then matches.
      p = starP + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace sandbox
