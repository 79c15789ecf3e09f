/*
 * Decides whether a request may go ahead, using a secret kept on disk, the configured credentials
 * and a table of tokens in memory. The secret keys both the encrypted password and the signatures,
 * so these outlive a restart while issued tokens do not. Check tries the API key header, then the
 * token, then basic authentication; a miss in one falls through to the next. The mutex guards the
 * token table alone, since the other members keep their values after construction.
 */
#include "auth.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "util.hpp"

namespace sandbox {

namespace fs = std::filesystem;

// A first line of at least 32 characters is taken as the secret; otherwise a new one replaces the
// file's content. A new secret changes every result of EncryptedPassword and Sign.
static std::string LoadOrCreateSecret(const fs::path& file) {
  {
    std::ifstream in(file);
    std::string s;
    if (in && std::getline(in, s) && s.size() >= 32) return s;
  }
  std::string secret = RandomHex(32);
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot write " + file.string());
  std::string line = secret + "\n";
  bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(fd);
  if (!ok) throw std::runtime_error("cannot write " + file.string());
  return secret;
}

Authenticator::Authenticator(Credentials creds, const fs::path& dataDir, bool passwordEncryption)
    : creds_(std::move(creds)),
      secret_(LoadOrCreateSecret(dataDir / "server.secret")),
      passwordEncryption_(passwordEncryption) {}

// Recomputed on each call, so nothing derived is stored. The "password:" and "sign:" prefixes keep
// the two uses of the secret apart: signing a text cannot yield an encrypted password.
std::string Authenticator::EncryptedPassword() const {
  return "KSE1" + HmacSha256Hex(secret_, "password:" + creds_.user + ":" + creds_.password);
}

std::string Authenticator::Sign(const std::string& text) const {
  return HmacSha256Hex(secret_, "sign:" + text);
}

std::string Authenticator::IssueToken(int64_t ttlSeconds) {
  std::string token = RandomHex(24);
  std::lock_guard<std::mutex> lock(mutex_);
  int64_t now = NowSeconds();
  // Expired tokens are dropped only here. A token issued at second 1000 for 600 seconds still
  // passes Check at 1600 and is erased by an issue at 1601 or later.
  for (auto it = tokens_.begin(); it != tokens_.end();) {
    it = it->second < now ? tokens_.erase(it) : std::next(it);
  }
  tokens_[token] = now + ttlSeconds;
  return token;
}

static bool DecodeBase64(const std::string& in, std::string& out) {
  if (in.empty() || in.size() % 4 != 0 || in.size() > 4096) return false;
  std::string buf(in.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(buf.data()),
                          reinterpret_cast<const unsigned char*>(in.data()),
                          static_cast<int>(in.size()));
  if (n < 0) return false;
  // EVP_DecodeBlock counts padding as decoded zero bytes, so they are cut off here: "YTo=" decodes
  // to 3 bytes, less 1 for the "=", leaving "a:".
  size_t pad = 0;
  if (in.back() == '=') ++pad;
  if (in.size() > 1 && in[in.size() - 2] == '=') ++pad;
  buf.resize(static_cast<size_t>(n) - pad);
  out = buf;
  return true;
}

bool BasicCredentials(const httplib::Request& req, std::string& user, std::string& password) {
  if (!req.has_header("Authorization")) return false;
  std::string header = req.get_header_value("Authorization");
  std::string decoded;
  if (!StartsWith(header, "Basic ") || !DecodeBase64(header.substr(6), decoded)) return false;
  // The first colon splits, so a password may itself hold colons: "a:b:c" gives user "a" and
  // password "b:c".
  auto colon = decoded.find(':');
  if (colon == std::string::npos) return false;
  user = decoded.substr(0, colon);
  password = decoded.substr(colon + 1);
  return true;
}

bool Authenticator::CheckBasic(const std::string& header) const {
  if (!StartsWith(header, "Basic ")) return false;
  std::string decoded;
  if (!DecodeBase64(header.substr(6), decoded)) return false;
  auto colon = decoded.find(':');
  if (colon == std::string::npos) return false;
  std::string user = decoded.substr(0, colon);
  std::string pass = decoded.substr(colon + 1);
  if (pass.empty()) return false;
  // Without a configured user any name passes, but then only the API key below can match.
  bool userOk = creds_.user.empty() || ConstantTimeEquals(user, creds_.user);
  if (!creds_.user.empty() && userOk && !creds_.password.empty()) {
    if (ConstantTimeEquals(pass, creds_.password)) return true;
    if (passwordEncryption_ && ConstantTimeEquals(pass, EncryptedPassword())) return true;
  }
  // The API key also serves as a password (the Ovento API authenticates that way).
  return userOk && !creds_.apiKey.empty() && ConstantTimeEquals(pass, creds_.apiKey);
}

bool Authenticator::Check(const httplib::Request& req) {
  if (req.has_header(kApiKeyHeader) && !creds_.apiKey.empty() &&
      ConstantTimeEquals(req.get_header_value(kApiKeyHeader), creds_.apiKey)) {
    return true;
  }
  if (req.has_header(kTokenHeader)) {
    std::string token = req.get_header_value(kTokenHeader);
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = tokens_.find(token);
    if (it != tokens_.end() && it->second >= NowSeconds()) return true;
  }
  if (req.has_header("Authorization")) return CheckBasic(req.get_header_value("Authorization"));
  return false;
}

}  // namespace sandbox
