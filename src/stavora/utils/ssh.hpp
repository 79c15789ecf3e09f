// The SSH exchange of a Stavora server: it hands out the HTTP address and
// the headers that the rest of the command uses.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "utils/config/config.hpp"

namespace korvel::stavora::utils {

// The answer of the exchange.
struct SshAuthResult {
  std::string Href;
  std::map<std::string, std::string> Headers;
};

// Protocol, host and port of an address such as ssh://host:1339/.
struct SshAddress {
  std::string protocol;
  std::string host;
  int port = 0;
};

// Splits an address: "<protocol>://<host>:<port>/", else "<protocol>://<rest>"
// with port 80, else empty parts and port 0. Fails on a port that is not a number.
Result<SshAddress> ParseSshUrl(const std::string& url);

// Decodes the answer of "korvel-authenticate"; member names without regard to case.
Result<SshAuthResult> ParseSshAuthResult(std::string_view text);

// Logs in as "admin" with the details' key, checks the host key against the
// user's ~/.ssh/known_hosts, runs "korvel-authenticate" and sets the
// details' URL and SSH headers from its answer.
Result<void> SshAuthentication(config::StavoraDetails& details);

}  // namespace korvel::stavora::utils
