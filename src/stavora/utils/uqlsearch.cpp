// Running queries against the server.
#include "stavora/utils/serveraccess.hpp"
#include "stavora/utils/uql.hpp"
#include "transport/httputils.hpp"
#include "utils/cliutils/errors.hpp"
#include "utils/cliutils/logger/logger.hpp"
#include "utils/cliutils/text.hpp"

namespace korvel::stavora::utils {

namespace {

void LogResultItems(const UqlAnswerSummary& summary) {
  if (!summary.HasResults) return;
  size_t n = summary.Count;
  logger::Logger().Info("Found " + std::to_string(n) + (n == 1 ? " artifact." : " artifacts."));
}

// A query object of a spec entry with the default return fields.
std::string BuildUqlSpecQuery(const std::string& itemsFind) {
  return "items.find(" + itemsFind + ").include(" + JoinReturnFields(DefaultReturnFields()) + ")";
}

// Hands the items to a list.
UqlItemConsumer CollectInto(std::vector<UqlSearchResultItem>& items) {
  return [&items](UqlSearchResultItem&& item) { items.push_back(std::move(item)); };
}

}  // namespace

Result<std::vector<UqlSearchResultItem>> UqlSearchDefaultReturnFields(
    const std::string& pattern, bool recursive, const std::string& props,
    const commands::UqlSearchFlag& flags) {
  Result<std::string> query = BuildUqlSearchQuery(pattern, recursive, props, DefaultReturnFields());
  if (!query) return query.error();
  return UqlSearch(*query, flags);
}

Result<std::vector<UqlSearchResultItem>> UqlSearchBySpec(const std::string& itemsFind,
                                                         const commands::UqlSearchFlag& flags) {
  return UqlSearch(BuildUqlSpecQuery(itemsFind), flags);
}

Result<std::vector<UqlSearchResultItem>> UqlSearch(const std::string& query,
                                                   const commands::UqlSearchFlag& flags) {
  std::vector<UqlSearchResultItem> items;
  Result<void> done = UqlSearch(query, flags, CollectInto(items));
  if (!done) return done.error();
  return items;
}

Result<void> UqlSearch(const std::string& query, const commands::UqlSearchFlag& flags,
                       const UqlItemConsumer& onItem) {
  const config::StavoraDetails& details = flags.GetStavoraDetails();
  logger::Logger().Info("Searching Stavora using UQL query: " + query);
  transport::StreamedRequest request;
  request.method = "POST";
  request.url = details.Url + "api/search/uql";
  request.body = http::BodySource::Text(query);
  // The search changes nothing on the server, so it may be sent again.
  request.idempotence = transport::Idempotence::kIdempotent;
  UqlAnswerSink sink(onItem);
  const service::Client client = StavoraClient(details);
  transport::HttpReply reply = transport::SendStreamed(request, sink, client.Details());
  // Reported once more, as every POST of the request layer is.
  if (!reply.ok()) return cliutils::CheckError(*reply.error);
  if (!reply.response || reply.response->StatusCode != 200) return client.ReportStatus(reply);
  logger::Logger().Info(client.ResponseText(reply));
  Result<UqlAnswerSummary> summary = sink.Close();
  if (!summary) return cliutils::CheckError(summary.error());
  LogResultItems(*summary);
  return Ok();
}

Result<std::vector<UqlSearchResultItem>> SearchSpecEntry(const Files& entry,
                                                         const commands::UqlSearchFlag& flags) {
  std::vector<UqlSearchResultItem> items;
  Result<void> done = SearchSpecEntry(entry, flags, CollectInto(items));
  if (!done) return done.error();
  return items;
}

Result<void> SearchSpecEntry(const Files& entry, const commands::UqlSearchFlag& flags,
                             const UqlItemConsumer& onItem) {
  const std::string type = entry.GetSpecType();
  if (type == kUql) return UqlSearch(BuildUqlSpecQuery(entry.Uql.ItemsFind), flags, onItem);
  if (type.empty()) return Ok();
  Result<bool> recursive = cliutils::StringToBool(entry.Recursive, true);
  if (!recursive) return recursive.error();
  Result<std::string> query =
      BuildUqlSearchQuery(entry.Pattern, *recursive, entry.Props, DefaultReturnFields());
  if (!query) return query.error();
  return UqlSearch(*query, flags, onItem);
}

}  // namespace korvel::stavora::utils
