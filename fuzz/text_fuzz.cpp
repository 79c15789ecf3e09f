// Feeds arbitrary text to the helpers that take user or server text: JSON
// re-indentation, configuration decoding, list and object builders, and the
// path-pattern functions. The input is split at NUL bytes into up to three
// texts. Besides crashes and hangs it checks properties that must always hold:
// IndentJson of valid JSON is valid JSON again (and re-indenting it changes
// nothing), BuildListString gives valid JSON, a decoded configuration encodes
// to text that decodes to the same fields, and TrimPath leaves no "../".
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "platform/regex/regex.hpp"
#include "utils/cliutils/pathpatterns.hpp"
#include "utils/cliutils/text.hpp"
#include "utils/config/config.hpp"

namespace {

using namespace korvel;
using korvel::fuzz::Check;

bool SameStavora(const config::Config& a, const config::Config& b) {
  if (a.Stavora.has_value() != b.Stavora.has_value()) return false;
  if (!a.Stavora) return true;
  return a.Stavora->Url == b.Stavora->Url && a.Stavora->User == b.Stavora->User &&
         a.Stavora->Password == b.Stavora->Password && a.Stavora->ApiKey == b.Stavora->ApiKey &&
         a.Stavora->SshKeyPath == b.Stavora->SshKeyPath;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> parts = korvel::fuzz::SplitInput(input);
  const std::string& a = parts[0];
  const std::string& b = parts[1];
  const std::string& c = parts[2];

  std::string indented = cliutils::IndentJson(input);
  if (nlohmann::json::accept(input)) {
    Check(nlohmann::json::accept(indented));
    Check(cliutils::IndentJson(indented) == indented);
  } else {
    Check(indented == input);
  }

  std::string list = cliutils::BuildListString(a);
  Check(list.empty() == a.empty());
  // Pieces of invalid UTF-8 are copied as they are; only check valid text.
  if (!list.empty() && nlohmann::json::accept(cliutils::QuoteJsonString(a))) {
    Check(nlohmann::json::accept(list));
  }
  (void)cliutils::MapToJson(
      {{a, cliutils::JsonValue::Text(b)}, {"l", cliutils::JsonValue::List(c)}});

  // Decoding succeeds only on valid JSON (valid UTF-8), so the fields survive
  // an encode and a decode unchanged.
  if (auto decoded = config::DecodeConfig(input)) {
    auto again = config::DecodeConfig(config::EncodeConfig(*decoded));
    Check(again.has_value() && SameStavora(*decoded, *again));
  }

  (void)cliutils::GetRootPathForUpload(a, !b.empty());
  (void)cliutils::PrepareLocalPathForUpload(a, false);
  std::string trimmed = cliutils::TrimPath(a);
  Check(trimmed.find("../") == std::string::npos && trimmed.find("./") == std::string::npos);
  std::string expression = cliutils::PathToRegExp(a);
  if (auto re = regex::Regexp::Compile(expression)) (void)re->FindSubmatch(b);
  if (auto re = regex::Regexp::Compile(a)) {
    (void)re->FindSubmatch(b);
    (void)cliutils::ReformatRegexp(a, b, c);
  }
  return 0;
}
