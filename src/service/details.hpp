// Which connection details a command of any service uses: the options first,
// then the service's KORVEL_CLI_ variables, the service's stored section for
// what they leave out, and, when no section was ever stored, a one-time offer
// to configure now. Each service describes
// its section and its rules in a DetailsSource; the order is the same for all.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/cli/cli.hpp"
#include "platform/result.hpp"

namespace korvel::service {

// What the first-use offer decided.
enum class OfferAnswer {
  kSectionExists,  // the section is stored already: no offer was made
  kDeclined,       // switched off or answered no
  kAccepted,
};

// Asks on stdout, unless sectionExists or KORVEL_CLI_OFFER_CONFIG is false,
// whether to configure now: needs (what the commands need, ending with a line
// break), then the lines every service's offer ends with. A value of the
// variable that is no boolean is reported and fails.
Result<OfferAnswer> AskOfferConfig(bool sectionExists, std::string_view needs);

// Gives an empty field the stored value; true when that filled it.
bool FillIfEmpty(std::string& field, const std::string& stored);

// Appends "/" to a non-empty address that does not end with one.
void WithTrailingSlash(std::string& url);

// Whether url starts with "http://" or "https://", letter case ignored.
bool HasWebScheme(std::string_view url);
// What the refusal of an address without such a start says.
inline constexpr std::string_view kWebSchemeRule =
    "the address must start with http:// or https://";

// The value of the environment variable name, empty when it is not set.
std::string EnvironmentValue(const char* name);

// One service's section of the configuration file and its resolution rules.
template <typename Details>
struct DetailsSource {
  std::function<Result<bool>()> exists;
  std::function<Result<Details>()> read;
  // Stores the section without reporting a failure.
  std::function<Result<void>(const Details&)> save;
  // The details the command's options give.
  std::function<Details(const cli::Context&)> fromOptions;
  // Fills what the options left out from the service's KORVEL_CLI_
  // variables, before the stored section is looked at; true when a variable
  // filled something.
  std::function<bool(Details&)> fromEnvironment;
  // Whether the details are enough to reach the service.
  std::function<bool(const Details&)> isComplete;
  // Whether the stored section is to be read for details from the options.
  std::function<bool(const Details&)> needsStored;
  // Fills what the options left out from the stored section.
  std::function<void(Details&, const Details&)> complete;
  // Last touches of resolved details (trailing slashes), also without stored ones.
  std::function<void(Details&)> finish;
  // What the commands need, the start of the offer (see AskOfferConfig).
  std::string_view offerNeeds;
};

// When the section is absent, makes the offer: on yes runs configure and
// gives its details; otherwise stores an empty section so that the offer is
// not made again and gives nothing. That save is no part of the command: when
// it fails (a read-only home), nothing is said and the command goes on with
// its options.
template <typename Details>
Result<std::optional<Details>> OfferConfig(const DetailsSource<Details>& source,
                                           const std::function<Result<Details>()>& configure) {
  Result<bool> exists = source.exists();
  if (!exists) return exists.error();
  Result<OfferAnswer> answer = AskOfferConfig(*exists, source.offerNeeds);
  if (!answer) return answer.error();
  if (*answer == OfferAnswer::kSectionExists) return std::optional<Details>();
  if (*answer == OfferAnswer::kAccepted) {
    Result<Details> configured = configure();
    if (!configured) return configured.error();
    return std::optional<Details>(std::move(*configured));
  }
  (void)source.save(Details{});
  return std::optional<Details>();
}

// The details from the options, completed from the environment, then from the
// stored section when includeConfig (after the offer, whose configured details
// are given as they are). Details that the variables complete need no offer:
// a script that sets them has configured the command, and nobody may be there
// to answer; options alone still bring it. The config command, which stores
// what it is given, takes the environment's values as it takes the options'.
template <typename Details>
Result<Details> ResolveDetails(const cli::Context& c, const DetailsSource<Details>& source,
                               bool includeConfig,
                               const std::function<Result<Details>()>& configure) {
  Details details = source.fromOptions(c);
  const bool fromEnvironment = source.fromEnvironment && source.fromEnvironment(details);
  if (includeConfig && !(fromEnvironment && source.isComplete(details))) {
    Result<std::optional<Details>> offered = OfferConfig(source, configure);
    if (!offered) return offered.error();
    if (offered->has_value()) return std::move(**offered);
  }
  if (includeConfig && source.needsStored(details)) {
    Result<Details> stored = source.read();
    if (!stored) return stored.error();
    source.complete(details, *stored);
  }
  source.finish(details);
  return details;
}

}  // namespace korvel::service
