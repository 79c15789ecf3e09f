// Running queries against the server.
#include "stavora/utils/serveraccess.hpp"
#include "stavora/utils/uql.hpp"
#include "utils/cliutils/errors.hpp"
#include "utils/cliutils/logger/logger.hpp"
#include "utils/cliutils/text.hpp"
#include "utils/ioutils/httputils.hpp"

namespace korvel::stavora::utils {

namespace {

void LogResultItems(const UqlSearchResult& result) {
  if (!result.HasResults) return;
  size_t n = result.Results.size();
  logger::Logger().Info("Found " + std::to_string(n) + (n == 1 ? " artifact." : " artifacts."));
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
  return UqlSearch(
      "items.find(" + itemsFind + ").include(" + JoinReturnFields(DefaultReturnFields()) + ")",
      flags);
}

Result<std::vector<UqlSearchResultItem>> UqlSearch(const std::string& query,
                                                   const commands::UqlSearchFlag& flags) {
  const config::StavoraDetails& details = flags.GetStavoraDetails();
  const std::string url = details.Url + "api/search/uql";
  logger::Logger().Info("Searching Stavora using UQL query: " + query);
  ioutils::HttpReply reply = ioutils::SendPost(url, query, CreateHttpClientDetails(details));
  if (!reply.ok()) return *reply.error;
  if (!reply.response || reply.response->StatusCode != 200) {
    return cliutils::CheckError(
        Error("Stavora response: " + (reply.response ? reply.response->Status : std::string())));
  }
  logger::Logger().Info("Stavora response:", reply.response->Status);
  Result<UqlSearchResult> parsed = ParseUqlSearchResponse(reply.body);
  if (!parsed) return cliutils::CheckError(parsed.error());
  LogResultItems(*parsed);
  return std::move(parsed->Results);
}

Result<std::vector<UqlSearchResultItem>> SearchSpecEntry(const Files& entry,
                                                         const commands::UqlSearchFlag& flags) {
  const std::string type = entry.GetSpecType();
  if (type == kUql) return UqlSearchBySpec(entry.Uql.ItemsFind, flags);
  if (type.empty()) return std::vector<UqlSearchResultItem>{};
  Result<bool> recursive = cliutils::StringToBool(entry.Recursive, true);
  if (!recursive) return recursive.error();
  return UqlSearchDefaultReturnFields(entry.Pattern, *recursive, entry.Props, flags);
}

}  // namespace korvel::stavora::utils
