// Signed download URLs and GPG signatures of a file or a whole version, made
// by the service, one request each.
#pragma once

#include <string>

#include "ovento/utils/coordinates.hpp"
#include "platform/result.hpp"
#include "utils/config/config.hpp"

namespace korvel::ovento::commands {

// The options of url-sign; texts as typed, empty when not given.
struct UrlSigningFlags {
  config::OventoDetails OventoDetails;
  std::string Expiry;    // milliseconds since the epoch
  std::string ValidFor;  // seconds, decimal digits
  std::string CallbackId;
  std::string CallbackEmail;
  std::string CallbackUrl;
  std::string CallbackMethod;
};

// The signing body: the non-empty options as JSON strings; empty when all are.
std::string builJson(const UrlSigningFlags& flags);

// POST asking for a signed URL of the file. Never fails on the status: the
// status line is logged and the answer (the URL or the reason) printed.
Result<void> SignVersion(const utils::PathDetails& details, UrlSigningFlags flags);

// POST asking the service to sign the file; the passphrase of its key goes
// in the body when not empty, and no body is sent otherwise.
Result<void> GpgSignFile(const utils::PathDetails& details, const std::string& passphrase,
                         config::OventoDetails account);

// The same for every file of the version.
Result<void> GpgSignVersion(const utils::VersionDetails& details, const std::string& passphrase,
                            config::OventoDetails account);

}  // namespace korvel::ovento::commands
