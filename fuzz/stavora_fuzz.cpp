// Feeds arbitrary text to the sv readers and builders that take user or
// server text: spec files, query answers, query texts, artifact addresses and
// environment patterns. The input is split at NUL bytes into up to three
// texts. Besides crashes and hangs it checks properties that must always hold:
// a query built from any pattern is valid JSON inside items.find(...), an
// escaped text reads back as itself, a file spec's query object starts with "{",
// and an address built from any path holds no space or control character.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "platform/glob/glob.hpp"
#include "stavora/utils/serveraccess.hpp"
#include "stavora/utils/spec.hpp"
#include "stavora/utils/uql.hpp"

namespace {

using namespace korvel;
using korvel::fuzz::Check;
using namespace korvel::stavora::utils;

// The criteria object of a query text built with the field list {"name"}.
std::string Criteria(const std::string& query) {
  const std::string head = "items.find(";
  const std::string tail = ").include(\"name\")";
  Check(query.rfind(head, 0) == 0 && query.size() >= head.size() + tail.size());
  Check(query.compare(query.size() - tail.size(), tail.size(), tail) == 0);
  return query.substr(head.size(), query.size() - head.size() - tail.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> parts = korvel::fuzz::SplitInput(input);
  const std::string& a = parts[0];
  const std::string& b = parts[1];
  const std::string& c = parts[2];

  if (Result<SpecFiles> spec = ParseSpec(input)) {
    for (const Files& entry : spec->Files) {
      if (!entry.Uql.ItemsFind.empty()) Check(entry.Uql.ItemsFind.front() == '{');
      (void)entry.GetSpecType();
    }
  }
  (void)ParseUqlSearchResponse(input);

  const bool validUtf8 = nlohmann::json::accept("\"" + EscapeJsonString(a) + "\"");
  if (validUtf8) {
    Check(nlohmann::json::parse("\"" + EscapeJsonString(a) + "\"").get<std::string>() == a);
    Result<std::string> query = BuildUqlSearchQuery(a, !b.empty(), "", {"\"name\""});
    Check(query.has_value());
    Check(nlohmann::json::accept(Criteria(*query)));
  }
  (void)BuildUqlSearchQuery(a, true, b, DefaultReturnFields());

  if (Result<std::string> url = BuildStavoraUrl("http://h/", a, {{"to", b}})) {
    for (unsigned char ch : *url) Check(ch > 0x20 && ch < 0x7f);
  }
  (void)EncodeParams(b);

  Result<void> valid = glob::Validate(b);
  Result<bool> matched = glob::Match(b, c, glob::Case::Insensitive);
  Check(valid.has_value() == matched.has_value());
  return 0;
}
