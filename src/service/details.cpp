#include "service/details.hpp"

#include <cstdlib>

#include "utils/cliutils/console.hpp"
#include "utils/cliutils/text.hpp"

namespace korvel::service {

Result<OfferAnswer> AskOfferConfig(bool sectionExists, std::string_view question) {
  if (sectionExists) return OfferAnswer::kSectionExists;
  KORVEL_TRY_ASSIGN(offer, cliutils::GetBoolEnvValue("KORVEL_CLI_OFFER_CONFIG", true));
  if (*offer && cliutils::AskYesNo(question)) return OfferAnswer::kAccepted;
  return OfferAnswer::kDeclined;
}

std::string EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

void FillIfEmpty(std::string& field, const std::string& stored) {
  if (field.empty()) field = stored;
}

void WithTrailingSlash(std::string& url) {
  if (!url.empty() && url.back() != '/') url += '/';
}

}  // namespace korvel::service
