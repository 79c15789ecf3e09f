// What every service handler of the sandbox shares: options, store and
// credentials.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "auth.hpp"
#include "store.hpp"

namespace sandbox {

struct Options {
  std::filesystem::path dataDir;
  std::string host = "127.0.0.1";
  int port = 0;
  std::string tlsCert;
  std::string tlsKey;
  Credentials creds;
  bool passwordEncryption = true;
  bool ranges = true;
  int sshPort = -1;  // -1: no SSH service
  std::string authorizedKeys;
  int64_t tokenTtlSeconds = 600;
  // Ovento download server: files of at least this size are redirected to a signed location.
  int64_t redirectMinSize = int64_t{1024} * 1024;
  int64_t signedUrlTtlSeconds = 3600;
  int threads = 1024;  // the most connections served at once
  bool verbose = false;
};

struct Context {
  explicit Context(Options o)
      : opts(std::move(o)),
        db(opts.dataDir / "sandbox.db"),
        blobs((CreateSchema(db), db), opts.dataDir),
        auth(opts.creds, opts.dataDir, opts.passwordEncryption) {}
  Options opts;
  Db db;
  BlobStore blobs;
  Authenticator auth;
  std::string origin;  // scheme://host:port, set once the port is bound
};

using Reader = httplib::ContentReader;

// Service handlers; each is given the request below its own prefix.
void HandleStavora(Context& ctx, const httplib::Request& req, httplib::Response& res,
                   const Reader* reader);
void HandleOventoApi(Context& ctx, const httplib::Request& req, httplib::Response& res,
                     const Reader* reader);
void HandleOventoDownload(Context& ctx, const httplib::Request& req, httplib::Response& res);
void HandleOventoSigned(Context& ctx, const httplib::Request& req, httplib::Response& res);
void HandleWardline(Context& ctx, const httplib::Request& req, httplib::Response& res,
                    const Reader* reader);

inline constexpr const char* kStavoraPrefix = "/stavora/";
inline constexpr const char* kOventoApiPrefix = "/ovento/api/v1/";
inline constexpr const char* kOventoDownloadPrefix = "/ovento/dl/";
inline constexpr const char* kOventoSignedPrefix = "/ovento/signed/";
inline constexpr const char* kWardlinePrefix = "/wardline/";

}  // namespace sandbox
