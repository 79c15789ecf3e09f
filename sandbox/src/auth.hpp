// Who may call the sandbox: the configured user and password (or their
// encrypted form), the API key, and short-lived tokens handed out over SSH.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

namespace sandbox {

struct Credentials {
  std::string user;
  std::string password;
  std::string apiKey;
};

// The user and password of a basic-authentication header; false when there is none.
bool BasicCredentials(const httplib::Request& req, std::string& user, std::string& password);

// Header that carries a token handed out by the SSH exchange.
inline constexpr const char* kTokenHeader = "X-Korvel-Sandbox-Token";
// Header that carries the API key.
inline constexpr const char* kApiKeyHeader = "X-Korvel-Sva-Api";

class Authenticator {
 public:
  // The server secret is read from DIR/server.secret, made on first start (mode 0600).
  Authenticator(Credentials creds, const std::filesystem::path& dataDir, bool passwordEncryption);

  // True when the request carries valid credentials of any accepted kind.
  bool Check(const httplib::Request& req);
  // The encrypted form of the configured password, which Check accepts as the password.
  std::string EncryptedPassword() const;
  bool PasswordEncryption() const { return passwordEncryption_; }
  // A new token valid for ttlSeconds.
  std::string IssueToken(int64_t ttlSeconds);
  // Signature of a text under the server secret (signed download addresses).
  std::string Sign(const std::string& text) const;
  const Credentials& Creds() const { return creds_; }

 private:
  bool CheckBasic(const std::string& header) const;
  Credentials creds_;
  std::string secret_;
  bool passwordEncryption_;
  std::mutex mutex_;
  std::map<std::string, int64_t> tokens_;  // token -> expiry (seconds since the epoch)
};

}  // namespace sandbox
