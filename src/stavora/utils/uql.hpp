// UQL queries: turning a repository path pattern (with required properties
// and a recursion flag) or a ready query object into query text, running it
// against the server and reading the answer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/http/request.hpp"
#include "platform/result.hpp"
#include "stavora/utils/spec.hpp"
#include "utils/config/config.hpp"

namespace korvel::stavora::utils {

// One artifact of a query answer.
struct UqlSearchResultItem {
  std::string Repo;
  std::string Path;  // "." for the repository root
  std::string Name;
  std::string Actual_Md5;
  std::string Actual_Sha1;
  int64_t Size = -1;  // -1: the answer gave no size (nor a negative one is believed)

  // The item's repository path: repo/path/name, or repo/name for the root.
  std::string GetFullUrl() const;
};

// A query answer: the items of "results", and whether that member was there.
struct UqlSearchResult {
  std::vector<UqlSearchResultItem> Results;
  bool HasResults = false;
};

// Takes the items of an answer one at a time, in the answer's order.
using UqlItemConsumer = std::function<void(UqlSearchResultItem&&)>;

// What an answer held besides its items.
struct UqlAnswerSummary {
  bool HasResults = false;  // whether "results" was there
  size_t Count = 0;         // the items handed over
};

class AnswerQueue;

// Reads a query answer while it arrives. Write queues the pieces the HTTP
// library hands over (blocking while a few MiB wait), a reading thread parses
// them and gives each item to the consumer as soon as its object is closed,
// on that thread. So memory holds a few pieces plus what the consumer keeps,
// however long the answer. Only a 200 answer is read; the body of any other
// is declined.
class UqlAnswerSink : public http::BodySink {
 public:
  explicit UqlAnswerSink(UqlItemConsumer onItem);
  // Ends the input and waits for the reading thread.
  ~UqlAnswerSink() override;
  UqlAnswerSink(const UqlAnswerSink&) = delete;
  UqlAnswerSink& operator=(const UqlAnswerSink&) = delete;

  bool Begin(const http::ResponseHead& head) override;
  // False once the reader has stopped at a malformed answer.
  bool Write(const char* data, size_t size) override;
  std::optional<std::string> Failure() const override;

  // Ends the input where it stands (the whole body, or what arrived of it)
  // and gives what the reader found: the summary, or why the answer is
  // malformed (not yet reported).
  Result<UqlAnswerSummary> Close();

 private:
  UqlItemConsumer onItem_;
  std::unique_ptr<AnswerQueue> queue_;
  std::thread reader_;
  std::optional<Result<UqlAnswerSummary>> outcome_;  // set by the reader before it stops
};

// One alternative of a query: a folder path and a file name, both with the
// server's "*" wildcard.
struct PathFilePair {
  std::string path;
  std::string file;
};

// The six fields every query returns, each in double quotation marks.
const std::vector<std::string>& DefaultReturnFields();

// The query text for pattern; fails only on a malformed property.
Result<std::string> BuildUqlSearchQuery(const std::string& pattern, bool recursive,
                                        const std::string& props,
                                        const std::vector<std::string>& returnFields);

// Wraps a spec entry's query object into a query with the default return
// fields and runs it.
Result<std::vector<UqlSearchResultItem>> UqlSearchBySpec(const std::string& itemsFind,
                                                         const config::StavoraDetails& details);

// Posts query to <url>api/search/uql and reads the answer, items in the
// server's order.
Result<std::vector<UqlSearchResultItem>> UqlSearch(const std::string& query,
                                                   const config::StavoraDetails& details);

// UqlSearch that hands each item to onItem while the answer streams in (on
// the reading thread) instead of gathering them. After a failure the items
// already handed over are to be dropped.
Result<void> UqlSearch(const std::string& query, const config::StavoraDetails& details,
                       const UqlItemConsumer& onItem);

// The artifacts a spec entry selects: its query object for type "uql", else
// its pattern, recursion (default true) and properties. Entries of the empty
// type select nothing.
Result<std::vector<UqlSearchResultItem>> SearchSpecEntry(const Files& entry,
                                                         const config::StavoraDetails& details);

// SearchSpecEntry that streams the items to onItem, as UqlSearch does.
Result<void> SearchSpecEntry(const Files& entry, const config::StavoraDetails& details,
                             const UqlItemConsumer& onItem);

// Reads a whole query answer. Member names are matched without regard to
// case; a malformed answer, an item without "repo" or "name" included, is a
// failure (not yet reported) that names the byte where reading stopped and
// what was wrong, quoting at most a short, printable excerpt of the answer.
Result<UqlSearchResult> ParseUqlSearchResponse(std::string_view body);

// The path/name alternatives of a path pattern (the part after the repository).
std::vector<PathFilePair> CreatePathFilePairs(const std::string& pathPattern, bool recursive);

// The fields joined by ",".
std::string JoinReturnFields(const std::vector<std::string>& fields);

// text escaped for the inside of a JSON string: quote, backslash, controls.
std::string EscapeJsonString(std::string_view text);

}  // namespace korvel::stavora::utils
