// The per-user configuration file ~/.korvel/korvel-cli.conf: one JSON
// document with a section per service. Each save rewrites the whole file
// atomically with mode 0600, under an exclusive lock on
// ~/.korvel/korvel-cli.conf.lock, so that concurrent saves of different
// sections keep each other's; a read never waits for the lock.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/result.hpp"
#include "utils/cliutils/types/credentials.hpp"

namespace korvel::http {
class Transport;
}

namespace korvel::config {

// Connection details of a Stavora server.
struct StavoraDetails : cliutils::Credentials {
  std::string Url;  // stored with a trailing "/" by the config command
  std::string User;
  std::string Password;
  std::string ApiKey;
  std::string SshKeyPath;
  // Run-only fields, never stored.
  std::map<std::string, std::string> SshAuthHeaders;
  std::shared_ptr<http::Transport> Transport;  // null means the default transport

  // Accessors of the Credentials record: each reads or replaces one field.
  std::string GetUser() const override { return User; }
  void SetUser(const std::string& user) override { User = user; }
  std::string GetPassword() const override { return Password; }
  void SetPassword(const std::string& password) override { Password = password; }
};

// Ovento account details.
struct OventoDetails {
  // Run-only fields, never stored: the addresses come from the environment.
  std::string ApiUrl;
  std::string DownloadServerUrl;
  // Stored.
  std::string User;
  std::string Key;
  std::string DefPackageLicenses;  // JSON key "defPackageLicense"
};

// Wardline server details.
struct WardlineDetails : cliutils::Credentials {
  std::string Url;
  std::string User;
  std::string Password;

  // Accessors of the Credentials record: each reads or replaces one field.
  std::string GetUser() const override { return User; }
  void SetUser(const std::string& user) override { User = user; }
  std::string GetPassword() const override { return Password; }
  void SetPassword(const std::string& password) override { Password = password; }
};

// The whole file; an absent section is an empty optional.
struct Config {
  std::optional<StavoraDetails> Stavora;    // "stavora"
  std::optional<OventoDetails> Ovento;      // "ovento"
  std::optional<WardlineDetails> Wardline;  // "Wardline"
};

// "<home>/.korvel/" (with the trailing slash); fails when no home directory is known.
Result<std::string> GetKorvelHomeDir();

// Whether a failed save is reported (an "[Error:] " line) or only returned.
enum class SaveFailure { kReported, kSilent };

// Whether the file has a "stavora" section (an empty one counts).
Result<bool> IsStavoraConfExists();
// The "stavora" section, or an empty record when the file or the section is absent.
Result<StavoraDetails> ReadStavoraConf();
// Replaces the "stavora" section (the others stay) and rewrites the whole file;
// a failure is reported unless failure is kSilent.
Result<void> SaveStavoraConf(const StavoraDetails& details,
                             SaveFailure failure = SaveFailure::kReported);

// Whether the file has a "ovento" section (an empty one counts).
Result<bool> IsOventoConfExists();
// The "ovento" section, or an empty record when the file or the section is absent.
Result<OventoDetails> ReadOventoConf();
// Replaces the "ovento" section (the others stay) and rewrites the whole file;
// a failure is reported unless failure is kSilent.
Result<void> SaveOventoConf(const OventoDetails& details,
                            SaveFailure failure = SaveFailure::kReported);

// Whether the file has a "Wardline" section (an empty one counts).
Result<bool> IsWardlineConfExists();
// The "Wardline" section, or an empty record when the file or the section is absent.
Result<WardlineDetails> ReadWardlineConf();
// Replaces the "Wardline" section (the others stay) and rewrites the whole file;
// a failure is reported unless failure is kSilent.
Result<void> SaveWardlineConf(const WardlineDetails& details,
                              SaveFailure failure = SaveFailure::kReported);

// Encodes a Config exactly as the file holds it (two-space indent, no final newline).
std::string EncodeConfig(const Config& config);
// Decodes the file's text; member names matched exactly, else without regard to case.
Result<Config> DecodeConfig(const std::string& text);

}  // namespace korvel::config
