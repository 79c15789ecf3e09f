// What the sv commands use before and while they talk to the server: the
// setup run at the start of a command, artifact addresses, properties,
// the client, the encrypted password and the upload of one file.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "platform/result.hpp"
#include "service/client.hpp"
#include "utils/config/config.hpp"
#include "utils/ioutils/fileutils.hpp"

namespace korvel::stavora::utils {

// SSH authentication when the details name a key, then a ping unless the
// command is a dry run. Failures are logged where they arise; only a failed
// exchange on an ssh:// address is returned, since it leaves no HTTP address
// to go on with, and the command ends on it.
Result<void> PreCommandSetup(config::StavoraDetails& details, bool dryRun);

// PreCommandSetup, then local (steps that send nothing), then queries (steps
// that only read from the server). With kept connections the queries are
// sent while the ping is answered, on a connection of their own, and what
// they write is held until the ping and local are done, so that the lines
// read as they would one after the other; when the ping got no answer,
// what the queries did is dropped and they run again after it, as they
// would have. Not in "panic" mode, where a failed ping changes the
// transport, nor in a dry run, which sends no ping.
Result<void> PreCommandSetupThen(config::StavoraDetails& details, bool dryRun,
                                 const std::function<Result<void>()>& local,
                                 const std::function<Result<void>()>& queries);

// GET of the server address. In "panic" mode a failure switches the details
// to a transport that trusts only the certificates of ~/.korvel/security/.
Result<void> PingStavora(config::StavoraDetails& details);

// A transport whose only trusted roots are the PEM certificates found in the
// security directory (its TLS sessions shared by every thread, as for any transport).
Result<std::shared_ptr<http::Transport>> InitTransport();

// baseUrl + path parsed as an address, params set into its query (sorted by
// name, query-escaped), the path escaped as address syntax requires ("?",
// "#", ";" and "%" in path included: path holds artifact names as they are).
Result<std::string> BuildStavoraUrl(const std::string& baseUrl, const std::string& path,
                                    const std::map<std::string, std::string>& params);

// "k1=v1;k2=v2" with keys and values query-escaped; fails on the first
// piece that is not a property.
Result<std::string> EncodeParams(const std::string& props);

// A property "key=value" split at its first "="; fails with
// "Invalid property: <prop>" when the key or the value is empty.
Result<std::pair<std::string, std::string>> SplitProp(const std::string& prop);

// True when the pattern holds "*", ends with "/", or holds no "/".
bool IsWildcardPattern(std::string_view pattern);

// True when path is not empty, holds no "*" and ends with "/".
bool IsSimpleDirectoryPath(std::string_view path);

// The client of the Stavora server of details: its credentials, its
// SSH-issued headers and transport on every request; refusals read
// "Stavora response: ...".
service::Client StavoraClient(const config::StavoraDetails& details);

// The reply of GET <url>api/security/encryptedPassword, after a ping. The
// caller judges the status.
Result<http::Reply> GetEncryptedPasswordFromStavora(config::StavoraDetails& details);

// PUT of one local file with its SHA-1 and MD5 headers (computed when
// fileDetails is absent) and headers (the checksum-deploy ones).
Result<http::Reply> UploadFile(const std::string& localPath, const std::string& url,
                               const service::Client& client,
                               const std::optional<ioutils::FileDetails>& fileDetails,
                               service::ExtraHeaders headers = {});

}  // namespace korvel::stavora::utils
