// The security folder ~/.korvel/security/: PEM certificates that the user
// trusts beside the system's roots, for servers signed by an authority of
// their own.
#pragma once

#include <string>

#include "platform/result.hpp"

namespace korvel::config {

// "<korvel home>security/"; fails (reported) when no home directory is known.
Result<std::string> GetKorvelSecurityDir();

// Makes the default transport of the run trust the certificates of the
// security folder beside the system's roots; a run without a home directory
// keeps the system's roots alone. An entry of the folder that cannot be read
// as a small regular file is left out without a word: the folder only adds
// to the system's roots, and a stray entry in it must not stop a command
// whose server those roots vouch for. Meant for start-up, before any request.
void TrustSecurityFolder();

}  // namespace korvel::config
