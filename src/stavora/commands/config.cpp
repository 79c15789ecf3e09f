#include "stavora/commands/config.hpp"

#include "platform/http/request.hpp"
#include "stavora/utils/serveraccess.hpp"
#include "utils/cliutils/console.hpp"
#include "utils/cliutils/errors.hpp"
#include "utils/cliutils/logger/logger.hpp"
#include "utils/cliutils/text.hpp"
#include "utils/ioutils/fileutils.hpp"

namespace korvel::stavora::commands {

namespace {

Result<void> ReadSshKeyPathFromConsole(config::StavoraDetails& details,
                                       const config::StavoraDetails& saved) {
  if (details.SshKeyPath.empty()) {
    cliutils::ScanFromConsole("SSH key file path", details.SshKeyPath, saved.SshKeyPath);
  }
  details.SshKeyPath = cliutils::ReplaceTildeWithUserHome(details.SshKeyPath);
  Result<bool> exists = ioutils::IsFileExists(details.SshKeyPath);
  if (!exists) return exists.error();
  if (!*exists) logger::PrintLine("Warning: Could not find SSH key file at: " + details.SshKeyPath);
  return Ok();
}

Result<void> CheckSingleAuthMethod(const config::StavoraDetails& d) {
  int methods =
      (!d.User.empty() && !d.Password.empty()) + !d.ApiKey.empty() + !d.SshKeyPath.empty();
  if (methods > 1) {
    return cliutils::CheckError(Error(
        "Only one authentication method is allowd: Username/Password, API key or RSA tokens."));
  }
  return Ok();
}

Result<void> EncryptPassword(config::StavoraDetails& details) {
  if (details.Password.empty()) return Ok();
  logger::Logger().Info("\nEncrypting password...");
  ioutils::HttpReply reply = utils::GetEncryptedPasswordFromStavora(details);
  if (!reply.ok()) return *reply.error;
  int status = reply.response ? reply.response->StatusCode : 0;
  if (status == 200) {
    details.Password = reply.body;
    logger::Logger().Info("Done encrypting password.");
    return Ok();
  }
  if (status == 409) {
    return cliutils::CheckError(
        Error("\nYour Stavora server is not configured to encrypt passwords.\n"
              "You may use \"sva config --enc-password=false\""));
  }
  return cliutils::CheckError(
      Error("\nStavora response: " + (reply.response ? reply.response->Status : std::string())));
}

}  // namespace

Result<config::StavoraDetails> Config(std::optional<config::StavoraDetails> given,
                                      std::optional<config::StavoraDetails> savedDetails,
                                      bool interactive, bool encPassword) {
  config::StavoraDetails details = given ? std::move(*given) : config::StavoraDetails{};
  if (interactive) {
    if (!savedDetails) {
      Result<config::StavoraDetails> stored = config::ReadStavoraConf();
      if (!stored) return stored.error();
      savedDetails = std::move(*stored);
    }
    const config::StavoraDetails& saved = *savedDetails;
    if (details.Url.empty()) cliutils::ScanFromConsole("Stavora URL", details.Url, saved.Url);
    if (details.Url.rfind("ssh://", 0) != 0 && details.Url.rfind("SSH://", 0) != 0) {
      if (details.ApiKey.empty() && details.Password.empty()) {
        cliutils::ScanFromConsole("API key (leave empty for basic authentication)", details.ApiKey,
                                  "");
      }
      if (details.ApiKey.empty()) {
        Result<void> read = cliutils::ReadCredentialsFromConsole(details, saved);
        if (!read) return read.error();
      }
    } else {
      Result<void> read = ReadSshKeyPathFromConsole(details, saved);
      if (!read) return read.error();
    }
  }
  if (Result<void> single = CheckSingleAuthMethod(details); !single) return single.error();
  if (!details.Url.empty() && details.Url.back() != '/') details.Url += '/';
  if (encPassword) {
    if (Result<void> enc = EncryptPassword(details); !enc) return enc.error();
  }
  if (Result<void> saved = config::SaveStavoraConf(details); !saved) return saved.error();
  return details;
}

Result<void> ShowConfig() {
  Result<config::StavoraDetails> stored = config::ReadStavoraConf();
  if (!stored) return stored.error();
  const config::StavoraDetails& d = *stored;
  // A "user:password@" part of the address is a password too.
  if (!d.Url.empty()) logger::PrintLine("Url: " + http::WithoutUserInfo(d.Url));
  if (!d.ApiKey.empty()) logger::PrintLine("API key: ***");
  if (!d.User.empty()) logger::PrintLine("User: " + d.User);
  if (!d.Password.empty()) logger::PrintLine("Password: ***");
  if (!d.SshKeyPath.empty()) logger::PrintLine("SSH key file path: " + d.SshKeyPath);
  return Ok();
}

Result<void> ClearConfig() { return config::SaveStavoraConf(config::StavoraDetails{}); }

Result<config::StavoraDetails> GetConfig() { return config::ReadStavoraConf(); }

}  // namespace korvel::stavora::commands
