// Streams arbitrary text through the re-indenter in pieces whose sizes come
// from the input's first byte, past the hold so that the reading thread
// re-lays it. Besides crashes and hangs it checks what must always hold: no
// byte other than a blank is lost, added or moved, and JSON that nests no
// deeper than the limit comes out exactly as IndentJson lays it out whole.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "fuzz_input.hpp"
#include "utils/cliutils/jsonindent.hpp"
#include "utils/cliutils/text.hpp"

namespace {

using namespace korvel;
using korvel::fuzz::Check;

std::string WithoutBlanks(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') out.push_back(c);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = 1 + data[0] % 64;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::string out;
  {
    cliutils::IndentStream stream(
        [&out](std::string_view part) {
          out.append(part);
          return true;
        },
        0);
    for (size_t at = 0; at < text.size(); at += piece)
      Check(stream.Write(std::string_view(text).substr(at, piece)));
    Check(stream.Finish());
  }
  Check(WithoutBlanks(out) == WithoutBlanks(text));

  if (text.find('\0') == std::string::npos && nlohmann::json::accept(text)) {
    std::string whole;
    cliutils::JsonIndenter indenter;
    if (indenter.Feed(text, whole) == text.size()) Check(out == cliutils::IndentJson(text));
  }
  return 0;
}
