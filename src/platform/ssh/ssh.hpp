// A thin layer over libssh: one connection with public-key authentication,
// the server's host key checked against a known-hosts file, and one remote
// command whose standard output is read to its end.
#pragma once

#include <string>

#include "platform/result.hpp"

namespace korvel::ssh {

// What one remote command needs.
struct RemoteCommand {
  std::string host;
  int port = 22;
  std::string user;
  // The private key as the key file holds it (unencrypted).
  std::string privateKey;
  // Where the key came from, for messages only.
  std::string keyPath;
  // The known-hosts file the server's key must be listed in.
  std::string knownHostsPath;
  std::string command;
  // Limit for connecting and for each wait on the command's output.
  int timeoutSeconds = 30;
  // The command's output beyond this many bytes is refused.
  size_t maxOutput = 1 << 20;
};

// Connects, verifies the host key, authenticates with the key only, runs
// the command and gives everything it wrote on standard output. The
// command's exit status is not examined. Failures are not reported here.
Result<std::string> Run(const RemoteCommand& request);

}  // namespace korvel::ssh
