/*
 * Holds the steps of resolving connection details that do not depend on a service's type.
 * FillIfEmpty never overwrites, so the order in which sources are applied decides which one wins.
 */
#include "service/details.hpp"

#include <cstdlib>

#include "utils/cliutils/console.hpp"
#include "utils/cliutils/text.hpp"
#include "utils/strings/strings.hpp"

namespace korvel::service {

namespace {

// How every service's offer ends, after what its commands need.
constexpr std::string_view kOfferEnd =
    "Configuring Korvel CLI with these parameters now will save you having to include them as "
    "command options.\n"
    "You can also configure these parameters later using the 'config' command.\n"
    "Configure now? (y/n): ";

}  // namespace

Result<OfferAnswer> AskOfferConfig(bool sectionExists, std::string_view needs) {
  // Comes before the variable is read, so a malformed value cannot fail a command whose section is
  // stored.
  if (sectionExists) return OfferAnswer::kSectionExists;
  KORVEL_TRY_ASSIGN(offer, cliutils::GetBoolEnvValue("KORVEL_CLI_OFFER_CONFIG", true));
  if (*offer && cliutils::AskYesNo(std::string(needs) + std::string(kOfferEnd))) {
    return OfferAnswer::kAccepted;
  }
  return OfferAnswer::kDeclined;
}

std::string EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  // An unset variable gives a null pointer, from which a std::string must not be built; unset and
  // empty look alike to callers.
  return value == nullptr ? std::string() : std::string(value);
}

bool FillIfEmpty(std::string& field, const std::string& stored) {
  if (!field.empty() || stored.empty()) return false;
  field = stored;
  return true;
}

bool HasWebScheme(std::string_view url) {
  for (std::string_view start : {"http://", "https://"}) {
    if (url.size() >= start.size() && strings::EqualsIgnoreCase(url.substr(0, start.size()), start))
      return true;
  }
  return false;
}

void WithTrailingSlash(std::string& url) {
  if (!url.empty() && url.back() != '/') url += '/';
}

}  // namespace korvel::service
