// Running queries against the server.
#include "stavora/utils/serveraccess.hpp"
#include "stavora/utils/uql.hpp"
#include "utils/cliutils/errors.hpp"
#include "utils/cliutils/logger/logger.hpp"
#include "utils/cliutils/text.hpp"

namespace korvel::stavora::utils {

namespace {

void LogResultItems(const UqlAnswerSummary& summary) {
  // An answer without "results" logs nothing, while an empty "results" logs "Found 0 artifacts."
  if (!summary.HasResults) return;
  size_t n = summary.Count;
  logger::Logger().Info("Found " + std::to_string(n) + (n == 1 ? " artifact." : " artifacts."));
}

// A query object of a spec entry with the default return fields.
std::string BuildUqlSpecQuery(const std::string& itemsFind) {
  // itemsFind goes in unescaped since it is a query object itself; escaping its quotes would break
  // it.
  return "items.find(" + itemsFind + ").include(" + JoinReturnFields(DefaultReturnFields()) + ")";
}

// Hands the items to a list.
UqlItemConsumer CollectInto(std::vector<UqlSearchResultItem>& items) {
  // The list is captured by reference and filled on the sink's reading thread without a lock. That
  // holds because UqlSearch does not return before its sink has joined that thread, so the caller
  // reads the list only afterwards.
  return [&items](UqlSearchResultItem&& item) { items.push_back(std::move(item)); };
}

}  // namespace

Result<std::vector<UqlSearchResultItem>> UqlSearchBySpec(const std::string& itemsFind,
                                                         const config::StavoraDetails& details) {
  return UqlSearch(BuildUqlSpecQuery(itemsFind), details);
}

Result<std::vector<UqlSearchResultItem>> UqlSearch(const std::string& query,
                                                   const config::StavoraDetails& details) {
  std::vector<UqlSearchResultItem> items;
  KORVEL_TRY_ASSIGN(done, UqlSearch(query, details, CollectInto(items)));
  return items;
}

Result<void> UqlSearch(const std::string& query, const config::StavoraDetails& details,
                       const UqlItemConsumer& onItem) {
  logger::Logger().Info("Searching Stavora using UQL query: " + query);
  UqlAnswerSink sink(onItem);
  const service::Client client = StavoraClient(details);
  Result<http::Reply> reply = client.Search(client.BaseUrl() + "api/search/uql", query, sink);
  if (!reply) return reply.error();
  // Checked before Close: the sink declines the body of any other status and starts no reader for
  // it, so Close would say only that the answer was not read.
  if (reply->StatusCode != 200) return client.ReportStatus(*reply);
  client.LogResponse(*reply);
  // The reader may still be parsing queued pieces when the transfer ends; Close waits for it, so
  // the count is final and a malformed tail is caught.
  Result<UqlAnswerSummary> summary = sink.Close();
  if (!summary) return cliutils::CheckError(summary.error());
  LogResultItems(*summary);
  return Ok();
}

Result<std::vector<UqlSearchResultItem>> SearchSpecEntry(const Files& entry,
                                                         const config::StavoraDetails& details) {
  std::vector<UqlSearchResultItem> items;
  KORVEL_TRY_ASSIGN(done, SearchSpecEntry(entry, details, CollectInto(items)));
  return items;
}

Result<void> SearchSpecEntry(const Files& entry, const config::StavoraDetails& details,
                             const UqlItemConsumer& onItem) {
  const std::string type = entry.GetSpecType();
  // The query object replaces the entry's pattern, recursion and properties, which are not read
  // here, so a bad recursion value does not fail such an entry.
  if (type == kUql) return UqlSearch(BuildUqlSpecQuery(entry.Uql.ItemsFind), details, onItem);
  if (type.empty()) return Ok();
  KORVEL_TRY_ASSIGN(recursive, cliutils::StringToBool(entry.Recursive, true));
  Result<std::string> query =
      BuildUqlSearchQuery(entry.Pattern, *recursive, entry.Props, DefaultReturnFields());
  // A malformed property ends the search here, before a request is sent.
  if (!query) return query.error();
  return UqlSearch(*query, details, onItem);
}

}  // namespace korvel::stavora::utils
