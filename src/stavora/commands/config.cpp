/*
 * Completes, checks and saves the Stavora connection details, and shows or clears the stored
 * section. Config works on one details value: options come first, console prompts fill the gaps,
 * then the authentication check, the URL adjustment and the optional password encryption run in
 * that order. Saving is the last step, so a failure in any of them leaves the stored section as it
 * was. An encrypted password from the server is accepted only after its length, characters and
 * encoding have been checked.
 */
#include "stavora/commands/config.hpp"

#include <string>
#include <string_view>

#include "platform/http/request.hpp"
#include "service/configcommand.hpp"
#include "service/details.hpp"
#include "stavora/utils/serveraccess.hpp"
#include "utils/cliutils/console.hpp"
#include "utils/cliutils/errors.hpp"
#include "utils/cliutils/logger/logger.hpp"
#include "utils/cliutils/text.hpp"
#include "utils/ioutils/fileutils.hpp"

namespace korvel::stavora::commands {

namespace {

// Prompts only when no path was given, but the tilde replacement and the existence check apply to
// a given path too. A missing file only causes a warning, so the path can be saved before the key
// exists; an error while checking does stop the command.
Result<void> ReadSshKeyPathFromConsole(config::StavoraDetails& details,
                                       const config::StavoraDetails& saved) {
  if (details.SshKeyPath.empty()) {
    cliutils::ScanFromConsole("SSH key file path", details.SshKeyPath, saved.SshKeyPath);
  }
  details.SshKeyPath = cliutils::ReplaceTildeWithUserHome(details.SshKeyPath);
  Result<bool> exists = ioutils::IsFileExists(details.SshKeyPath);
  if (!exists) return exists.error();
  if (!*exists)
    logger::PrintMessage("Warning: Could not find SSH key file at: " + details.SshKeyPath);
  return Ok();
}

// Counts the complete methods by adding booleans. User and password count as one, and only when
// both are set: a user with an API key gives 1 and passes, while user, password and API key give 2
// and fail. No method at all gives 0 and passes.
Result<void> CheckSingleAuthMethod(const config::StavoraDetails& d) {
  int methods =
      (!d.User.empty() && !d.Password.empty()) + !d.ApiKey.empty() + !d.SshKeyPath.empty();
  if (methods > 1) {
    return cliutils::CheckError(Error(
        "Only one authentication method is allowd: Username/Password, API key or RSA tokens."));
  }
  return Ok();
}

// The longest encrypted password taken from the server.
constexpr size_t kMaxEncryptedPasswordBytes = 4096;

// Whether text is well-formed UTF-8: no stray continuation bytes, no
// overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    // The second byte has a narrower range after four lead bytes. 0xE0 and 0xF0 raise the lower
    // bound to exclude overlong forms; 0xED lowers the upper bound to exclude surrogates, so ED A0
    // 80 (U+D800) fails; 0xF4 does so to stop at U+10FFFF, so F4 90 80 80 fails.
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead < 0x80) {
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      // Covers stray continuation bytes (0x80 to 0xBF), 0xC0 and 0xC1, which could only begin
      // overlong forms, and everything above 0xF4.
      return false;
    }
    // A sequence cut off by the end of the text is refused here, which also keeps the loop below
    // within bounds.
    if (text.size() - i < length) return false;
    for (size_t k = 1; k < length; ++k) {
      const auto byte = static_cast<unsigned char>(text[i + k]);
      if (byte < (k == 1 ? low : 0x80) || byte > (k == 1 ? high : 0xBF)) return false;
    }
    i += length;
  }
  return true;
}

// Why the server's answer cannot stand in for the password, or empty when it can.
std::string UnusableEncryptedPassword(std::string_view answer) {
  if (answer.empty()) return "the answer is empty";
  if (answer.size() > kMaxEncryptedPasswordBytes) {
    return "the answer is longer than " + std::to_string(kMaxEncryptedPasswordBytes) + " bytes";
  }
  for (char c : answer) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and be taken for
    // control characters. A trailing newline is refused, not trimmed.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return "the answer holds control characters";
  }
  if (!IsValidUtf8(answer)) return "the answer is not valid UTF-8";
  return "";
}

// Replaces details.Password only on a 200 with a usable answer; every failure leaves it unchanged.
// An empty password returns at once, without a request.
Result<void> EncryptPassword(config::StavoraDetails& details) {
  if (details.Password.empty()) return Ok();
  logger::Logger().Info("\nEncrypting password...");
  transport::HttpReply reply = utils::GetEncryptedPasswordFromStavora(details);
  if (!reply.ok()) return *reply.error;
  // A reply that carries no response gets status 0, which falls through to the general refusal
  // below.
  int status = reply.response ? reply.response->StatusCode : 0;
  if (status == 200) {
    // Whatever is stored here is sent as the password from now on.
    if (std::string why = UnusableEncryptedPassword(reply.body); !why.empty()) {
      return cliutils::CheckError(Error("The Stavora server's encrypted password cannot be used: " +
                                        why + ". Nothing was saved."));
    }
    details.Password = reply.body;
    logger::Logger().Info("Done encrypting password.");
    return Ok();
  }
  if (status == 409) {
    return cliutils::CheckError(
        Error("\nYour Stavora server is not configured to encrypt passwords.\n"
              "You may use \"sva config --enc-password=false\""));
  }
  Error refused = utils::StavoraClient(details).StatusFailure(reply);
  refused.message.insert(0, "\n");
  return cliutils::CheckError(std::move(refused));
}

}  // namespace

Result<config::StavoraDetails> Config(std::optional<config::StavoraDetails> given,
                                      std::optional<config::StavoraDetails> savedDetails,
                                      bool interactive, bool encPassword) {
  config::StavoraDetails details = given ? std::move(*given) : config::StavoraDetails{};
  if (interactive) {
    // The stored section is read only when prompts need defaults and the caller supplied none.
    if (!savedDetails) {
      Result<config::StavoraDetails> stored = config::ReadStavoraConf();
      if (!stored) return stored.error();
      savedDetails = std::move(*stored);
    }
    const config::StavoraDetails& saved = *savedDetails;
    if (details.Url.empty()) cliutils::ScanFromConsole("Stavora URL", details.Url, saved.Url);
    // rfind with position 0 is a prefix test. SSH addresses ask for a key file, others for an API
    // key or user and password.
    if (details.Url.rfind("ssh://", 0) != 0 && details.Url.rfind("SSH://", 0) != 0) {
      if (details.ApiKey.empty() && details.Password.empty()) {
        // The default is empty rather than the saved key, so that leaving the prompt blank can
        // lead on to basic authentication.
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
  // Runs after the prompts, so it sees option and typed values together, and before encryption, so
  // conflicting details send no request.
  if (Result<void> single = CheckSingleAuthMethod(details); !single) return single.error();
  // Done before EncryptPassword and the save, which both use the URL.
  service::WithTrailingSlash(details.Url);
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
  service::ShowFields({{"Url: ", http::WithoutUserInfo(d.Url)},
                       {"API key: ", d.ApiKey, true},
                       {"User: ", d.User},
                       {"Password: ", d.Password, true},
                       {"SSH key file path: ", d.SshKeyPath}});
  return Ok();
}

Result<void> ClearConfig() { return config::SaveStavoraConf(config::StavoraDetails{}); }

Result<config::StavoraDetails> GetConfig() { return config::ReadStavoraConf(); }

}  // namespace korvel::stavora::commands
