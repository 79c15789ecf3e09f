/*
 * Trades an SSH login for the HTTP address and headers that later requests use. SshAuthentication
 * splits the configured URL with ParseSshUrl, reads the key file, runs one remote command and
 * passes its output to ParseSshAuthResult. The shared state is the caller's details: they are read
 * first and written only after the answer has been decoded, so a failure at any step leaves them
 * as they were.
 */
#include "stavora/utils/ssh.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "platform/http/request.hpp"
#include "platform/regex/regex.hpp"
#include "platform/ssh/ssh.hpp"
#include "utils/cliutils/errors.hpp"
#include "utils/cliutils/logger/logger.hpp"
#include "utils/ioutils/fileutils.hpp"
#include "utils/strings/strings.hpp"

namespace korvel::stavora::utils {

namespace {

// The user's known-hosts list.
std::string KnownHostsPath() { return ioutils::GetHomeDir() + "/.ssh/known_hosts"; }

}  // namespace

Result<SshAddress> ParseSshUrl(const std::string& url) {
  static const regex::Regexp withPort = *regex::Regexp::Compile("^(.+)://(.+):([0-9].+)/$");
  static const regex::Regexp withoutPort = *regex::Regexp::Compile("^(.+)://(.+)$");
  SshAddress address;
  // Tried first, because the portless pattern below also matches an address with a port and would
  // take the port into the host. An address ending in host:1339/ gives "host" and "1339".
  if (std::optional<regex::Groups> parts = withPort.FindSubmatch(url)) {
    address.protocol = *(*parts)[1];
    address.host = *(*parts)[2];
    const std::string port = *(*parts)[3];
    // The pattern only makes sure that the port starts with a digit, so 12ab gets this far and is
    // refused here. The limit of nine digits keeps std::stoi from throwing: 999999999 still fits a
    // 32-bit int.
    bool digits =
        !port.empty() && port.size() <= 9 &&
        std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits) {
      return cliutils::CheckError(
          Error("URL: " + http::WithoutUserInfo(url) +
                " is invalid. Expecting ssh://<host>:<port> or http(s)://..."));
    }
    address.port = std::stoi(port);
    return address;
  }
  if (std::optional<regex::Groups> parts = withoutPort.FindSubmatch(url)) {
    address.protocol = *(*parts)[1];
    address.host = *(*parts)[2];
    address.port = 80;
    return address;
  }
  return SshAddress{};
}

Result<SshAuthResult> ParseSshAuthResult(std::string_view text) {
  // With exceptions turned off, a syntax error gives a discarded value instead of a throw; null,
  // arrays and scalars parse but fail the object test.
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    // The answer may carry secrets, so it is not quoted.
    return Error(text.empty() ? "The SSH server gave an empty answer"
                              : "The SSH server's answer is not a JSON object");
  }
  SshAuthResult result;
  for (const auto& [name, value] : doc.items()) {
    if (strings::EqualsIgnoreCase(name, "href")) {
      if (value.is_null()) continue;
      if (!value.is_string()) return Error("The SSH server's answer: \"href\" is not a string");
      result.Href = value.get<std::string>();
    } else if (strings::EqualsIgnoreCase(name, "headers")) {
      if (value.is_null()) continue;
      if (!value.is_object()) return Error("The SSH server's answer: \"headers\" is not an object");
      // A second spelling, such as "Headers" beside "headers", replaces the first set instead of
      // adding to it.
      result.Headers.clear();
      for (const auto& [header, headerValue] : value.items()) {
        if (!headerValue.is_string()) {
          return Error("The SSH server's answer: the header \"" + header + "\" is not a string");
        }
        result.Headers[header] = headerValue.get<std::string>();
      }
    }
  }
  return result;
}

Result<void> SshAuthentication(config::StavoraDetails& details) {
  KORVEL_TRY_ASSIGN(address, ParseSshUrl(details.Url));
  logger::Logger().Info("Performing SSH authentication...");
  if (details.SshKeyPath.empty()) {
    return cliutils::CheckError(
        Error("Cannot invoke the SshAuthentication function with no SSH key path. "));
  }
  KORVEL_TRY_ASSIGN(key, ioutils::ReadFile(details.SshKeyPath));

  ssh::RemoteCommand request;
  request.host = address->host;
  request.port = address->port;
  request.user = "admin";
  request.privateKey = std::move(*key);
  request.keyPath = details.SshKeyPath;
  request.knownHostsPath = KnownHostsPath();
  request.command = "korvel-authenticate";
  Result<std::string> output = ssh::Run(request);
  if (!output) return cliutils::CheckError(output.error());

  Result<SshAuthResult> answer = ParseSshAuthResult(*output);
  if (!answer) return cliutils::CheckError(answer.error());
  details.Url = answer->Href;
  // Request paths such as api/search/uql are appended straight to the URL, so one ending in /sva
  // must become /sva/. An empty one stays empty.
  if (!details.Url.empty() && details.Url.back() != '/') details.Url += '/';
  details.SshAuthHeaders = std::move(answer->Headers);
  logger::Logger().Info("SSH authentication successful.");
  return Ok();
}

}  // namespace korvel::stavora::utils
