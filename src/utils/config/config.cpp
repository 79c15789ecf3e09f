#include "utils/config/config.hpp"

#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "platform/fileio/fileio.hpp"
#include "utils/cliutils/errors.hpp"
#include "utils/cliutils/json.hpp"
#include "utils/cliutils/logger/logger.hpp"
#include "utils/cliutils/text.hpp"
#include "utils/ioutils/fileutils.hpp"

namespace korvel::config {

namespace {

using cliutils::FindMember;
using Json = nlohmann::ordered_json;

constexpr std::string_view kFileName = "korvel-cli.conf";

// One stored text field of a section: its JSON key and the member it fills.
template <typename Details>
struct Field {
  std::string_view key;
  std::string Details::*member;
};

// Stored fields of each section, in the order they are written.
const std::vector<Field<StavoraDetails>>& StavoraFields() {
  static const std::vector<Field<StavoraDetails>> fields{
      {"url", &StavoraDetails::Url},
      {"user", &StavoraDetails::User},
      {"password", &StavoraDetails::Password},
      {"apiKey", &StavoraDetails::ApiKey},
      {"sshKeyPath", &StavoraDetails::SshKeyPath},
  };
  return fields;
}

const std::vector<Field<OventoDetails>>& OventoFields() {
  static const std::vector<Field<OventoDetails>> fields{
      {"user", &OventoDetails::User},
      {"key", &OventoDetails::Key},
      {"defPackageLicense", &OventoDetails::DefPackageLicenses},
  };
  return fields;
}

const std::vector<Field<WardlineDetails>>& WardlineFields() {
  static const std::vector<Field<WardlineDetails>> fields{
      {"url", &WardlineDetails::Url},
      {"user", &WardlineDetails::User},
      {"password", &WardlineDetails::Password},
  };
  return fields;
}

template <typename Details>
Json EncodeSection(const Details& details, const std::vector<Field<Details>>& fields) {
  Json section = Json::object();
  for (const auto& field : fields) {
    const std::string& value = details.*field.member;
    if (!value.empty()) section[std::string(field.key)] = value;
  }
  return section;
}

template <typename Details>
Result<std::optional<Details>> DecodeSection(const Json& root, std::string_view key,
                                             const std::vector<Field<Details>>& fields) {
  const Json* section = FindMember(root, key);
  if (section == nullptr || section->is_null()) return std::optional<Details>();
  if (!section->is_object()) {
    return Error("the \"" + std::string(key) + "\" section is not a JSON object");
  }
  Details details;
  for (const auto& field : fields) {
    const Json* value = FindMember(*section, field.key);
    if (value == nullptr || value->is_null()) continue;
    if (!value->is_string()) {
      return Error("the value of \"" + std::string(key) + "." + std::string(field.key) +
                   "\" is not a text");
    }
    details.*field.member = value->get<std::string>();
  }
  return std::optional<Details>(std::move(details));
}

// The path of the file; creates ~/.korvel/ first (a failure there is met by
// the read or write that follows).
Result<std::string> GetConfFilePath() {
  KORVEL_TRY_ASSIGN(dir, GetKorvelHomeDir());
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  return *dir + std::string(kFileName);
}

// The file holds a handful of short texts; anything larger is not ours.
constexpr size_t kMaxConfBytes = size_t{1024} * 1024;

// Whether a section holds a password or key.
bool HoldsSecret(const Config& config) {
  return (config.Stavora &&
          (!config.Stavora->Password.empty() || !config.Stavora->ApiKey.empty())) ||
         (config.Ovento && !config.Ovento->Key.empty()) ||
         (config.Wardline && !config.Wardline->Password.empty());
}

// One line per run when other users can read the secrets in the file. The
// file is still used: refusing it would stop every command over a mode.
void WarnIfReadableByOthers(const std::string& path, mode_t mode, const Config& config) {
  static std::atomic<bool> warned{false};
  if ((mode & (S_IRGRP | S_IROTH)) == 0 || !HoldsSecret(config) || warned.exchange(true)) return;
  logger::Logger().Info("The configuration file " + path +
                        " holds a password or key and can be read by other users; make it "
                        "private with: chmod 600 " +
                        path);
}

Result<Config> ReadConf() {
  KORVEL_TRY_ASSIGN(path, GetConfFilePath());
  auto file = fileio::OpenRegularForReading(*path);
  if (!file) {
    // Nothing there yet, or a link to a file not written yet: no sections.
    struct stat st {};
    if (::stat(path->c_str(), &st) != 0 && errno == ENOENT) return Config{};
    return cliutils::CheckError(file.error());
  }
  struct stat st {};
  if (::fstat(file->get(), &st) != 0) {
    return cliutils::CheckError(Error(fileio::SystemFailure("stat", *path, errno)));
  }
  auto content = fileio::ReadToEnd(file->get(), *path, kMaxConfBytes);
  if (!content) return cliutils::CheckError(content.error());
  auto config = DecodeConfig(*content);
  if (!config) {
    return cliutils::CheckError(Error("The configuration file " + *path +
                                      " could not be read: " + config.error().message +
                                      ". Fix or remove the file; it is left as it is."));
  }
  WarnIfReadableByOthers(*path, st.st_mode, *config);
  return config;
}

// Writes the whole file: the text goes to a new temporary file (mode 0600)
// in the same folder, which then replaces the old file in one rename. Any
// failure leaves the old file as it was. A configuration file that is a link
// (into a folder of dotfiles, say) stays one: the file it leads to is the one
// replaced, from a temporary file beside that file.
Result<void> SaveConfig(const Config& config) {
  std::string text = EncodeConfig(config);
  KORVEL_TRY_ASSIGN(confPath, GetConfFilePath());
  auto path = fileio::ResolveLinks(*confPath);
  if (!path) return cliutils::CheckError(path.error());
  fileio::TempFile temp;
  if (auto created = temp.Create(*path, 0600); !created)
    return cliutils::CheckError(created.error());
  // Exactly 0600 whatever the umask: only the owner reads the secrets in it.
  if (::fchmod(temp.fd(), 0600) != 0) {
    return cliutils::CheckError(Error(fileio::SystemFailure("chmod", temp.path(), errno)));
  }
  if (int err = fileio::WriteAll(temp.fd(), text)) {
    return cliutils::CheckError(Error(fileio::SystemFailure("write", temp.path(), err)));
  }
  if (auto done = temp.Commit(*path, fileio::TempFile::Sync::Yes); !done) {
    return cliutils::CheckError(done.error());
  }
  return Ok();
}

// Replaces one section of the file and writes it back.
template <typename Details>
Result<void> SaveSection(std::optional<Details> Config::*section, const Details& details) {
  KORVEL_TRY_ASSIGN(config, ReadConf());
  (*config).*section = details;
  return SaveConfig(*config);
}

template <typename Details>
Result<bool> SectionExists(std::optional<Details> Config::*section) {
  KORVEL_TRY_ASSIGN(config, ReadConf());
  return ((*config).*section).has_value();
}

template <typename Details>
Result<Details> ReadSection(std::optional<Details> Config::*section) {
  KORVEL_TRY_ASSIGN(config, ReadConf());
  return ((*config).*section).value_or(Details{});
}

}  // namespace

std::string EncodeConfig(const Config& config) {
  Json root = Json::object();
  if (config.Stavora) root["stavora"] = EncodeSection(*config.Stavora, StavoraFields());
  if (config.Ovento) root["ovento"] = EncodeSection(*config.Ovento, OventoFields());
  if (config.Wardline) root["Wardline"] = EncodeSection(*config.Wardline, WardlineFields());
  // Invalid UTF-8 in a value is written as U+FFFD rather than failing the save.
  return cliutils::HtmlSafeJson(root.dump(2, ' ', false, Json::error_handler_t::replace), false);
}

Result<Config> DecodeConfig(const std::string& text) {
  // The JSON reader would stop at a NUL byte, which JSON text cannot hold.
  Json root = text.find('\0') == std::string::npos ? Json::parse(text, nullptr, false)
                                                   : Json(Json::value_t::discarded);
  if (root.is_discarded()) return Error("the content is not valid JSON");
  Config config;
  if (root.is_null()) return config;
  if (!root.is_object()) return Error("the content is not a JSON object");
  KORVEL_TRY_ASSIGN(stavora, DecodeSection(root, "stavora", StavoraFields()));
  KORVEL_TRY_ASSIGN(ovento, DecodeSection(root, "ovento", OventoFields()));
  KORVEL_TRY_ASSIGN(wardline, DecodeSection(root, "Wardline", WardlineFields()));
  config.Stavora = std::move(*stavora);
  config.Ovento = std::move(*ovento);
  config.Wardline = std::move(*wardline);
  return config;
}

Result<std::string> GetKorvelHomeDir() {
  std::string home = ioutils::GetHomeDir();
  if (home.empty()) {
    return cliutils::CheckError(
        Error("Couldn't find home directory. Make sure your HOME environment variable is set."));
  }
  if (home.back() != '/') home.push_back('/');
  return home + ".korvel/";
}

Result<bool> IsStavoraConfExists() { return SectionExists(&Config::Stavora); }
Result<StavoraDetails> ReadStavoraConf() { return ReadSection(&Config::Stavora); }
Result<void> SaveStavoraConf(const StavoraDetails& details) {
  return SaveSection(&Config::Stavora, details);
}

Result<bool> IsOventoConfExists() { return SectionExists(&Config::Ovento); }
Result<OventoDetails> ReadOventoConf() { return ReadSection(&Config::Ovento); }
Result<void> SaveOventoConf(const OventoDetails& details) {
  return SaveSection(&Config::Ovento, details);
}

Result<bool> IsWardlineConfExists() { return SectionExists(&Config::Wardline); }
Result<WardlineDetails> ReadWardlineConf() { return ReadSection(&Config::Wardline); }
Result<void> SaveWardlineConf(const WardlineDetails& details) {
  return SaveSection(&Config::Wardline, details);
}

}  // namespace korvel::config
