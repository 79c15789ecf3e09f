// Feeds arbitrary bytes to the query-answer reader twice: whole from memory,
// and in pieces through the streaming sink that a search uses (the piece size
// comes from the first byte). Besides crashes and hangs it checks that both
// ways give the same items or the same failure, and that a failure message
// is one short line of printable text whatever bytes the answer held.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.hpp"
#include "stavora/utils/uql.hpp"

namespace {

using korvel::fuzz::Check;
using namespace korvel;
using namespace korvel::stavora::utils;

bool SameItem(const UqlSearchResultItem& a, const UqlSearchResultItem& b) {
  return a.Repo == b.Repo && a.Path == b.Path && a.Name == b.Name && a.Actual_Md5 == b.Actual_Md5 &&
         a.Actual_Sha1 == b.Actual_Sha1 && a.Size == b.Size;
}

void CheckMessage(const std::string& message) {
  Check(!message.empty() && message.size() < 300);
  for (char c : message) Check(c >= 0x20 && c < 0x7f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  Result<UqlSearchResult> whole = ParseUqlSearchResponse(input);

  std::vector<UqlSearchResultItem> items;
  std::optional<Result<UqlAnswerSummary>> streamed;
  {
    UqlAnswerSink sink([&items](UqlSearchResultItem&& item) { items.push_back(std::move(item)); });
    http::ResponseHead head;
    head.code = 200;
    Check(sink.Begin(head));
    const size_t piece = 1 + (size > 0 ? data[0] % 64 : 0);
    for (size_t at = 0; at < size; at += piece) {
      if (!sink.Write(input.data() + at, std::min(piece, size - at))) break;
    }
    streamed = sink.Close();
  }

  Check(whole.has_value() == streamed->has_value());
  if (!whole) {
    CheckMessage(whole.error().message);
    Check(whole.error().message == streamed->error().message);
    return 0;
  }
  Check((*streamed)->HasResults == whole->HasResults);
  Check((*streamed)->Count == items.size());
  Check(items.size() == whole->Results.size());
  for (size_t i = 0; i < items.size(); ++i) {
    Check(SameItem(items[i], whole->Results[i]));
    Check(!items[i].Repo.empty() && !items[i].Name.empty());
  }
  return 0;
}
