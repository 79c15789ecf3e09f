// Account details from the options and the stored section; replaced by the
// full resolution (with the offer to configure) when that lands.
#include "ovento/details.hpp"

#include <cstdlib>

#include "utils/cliutils/errors.hpp"

namespace korvel::ovento {

namespace {
std::string Env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  std::string s = (v && *v) ? v : fallback;
  if (s.back() != '/') s += '/';
  return s;
}
}  // namespace

Result<config::OventoDetails> createOventoDetails(const cli::Context& c, bool includeConfig) {
  config::OventoDetails d;
  d.User = c.String("user");
  d.Key = c.String("key");
  d.DefPackageLicenses = c.String("licenses");
  if (includeConfig) {
    Result<config::OventoDetails> stored = config::ReadOventoConf();
    if (!stored) return stored.error();
    if (d.User.empty()) d.User = stored->User;
    if (d.Key.empty()) d.Key = stored->Key;
    if (d.DefPackageLicenses.empty()) d.DefPackageLicenses = stored->DefPackageLicenses;
    if (d.Key.empty())
      cliutils::Exit(cliutils::ExitCodeError,
                     "Please set your Ovento API key using the config command or send it as the "
                     "--key option.");
  }
  d.ApiUrl = Env("KORVEL_CLI_OVENTO_API_URL", kDefaultApiUrl);
  d.DownloadServerUrl = Env("KORVEL_CLI_OVENTO_DOWNLOAD_URL", kDefaultDownloadServerUrl);
  return d;
}

Result<std::optional<config::OventoDetails>> offerConfig(const cli::Context&) {
  return std::optional<config::OventoDetails>();
}

}  // namespace korvel::ovento
