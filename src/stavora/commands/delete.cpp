/*
 * Deletes what the entries of a spec select, either as a whole folder or item by item. Delete
 * takes the entries in order and turns each into a list of items, a single folder item or the
 * search results, which deleteFiles then sends as DELETE requests. One ChangeTotals is shared by
 * all entries and returned at the end.
 */
#include "stavora/commands/delete.hpp"

#include "platform/http/request.hpp"
#include "stavora/utils/serveraccess.hpp"
#include "utils/cliutils/logger/logger.hpp"
#include "utils/cliutils/text.hpp"

namespace korvel::stavora::commands {

Result<bool> isDirectoryDelete(const utils::Files& entry) {
  Result<bool> recursive = cliutils::StringToBool(entry.Recursive, true);
  if (!recursive) return recursive;
  // Properties can select only some of the files below a folder, so an entry that has them goes
  // through the search instead.
  return *recursive && utils::IsSimpleDirectoryPath(entry.Pattern) && entry.Props.empty();
}

Result<void> deleteFiles(const std::vector<utils::UqlSearchResultItem>& items,
                         const DeleteFlags& flags, cliutils::ChangeTotals& totals) {
  const config::StavoraDetails& details = flags.SvaDetails;
  const service::Client client = utils::StavoraClient(details);
  for (const utils::UqlSearchResultItem& item : items) {
    KORVEL_TRY_ASSIGN(url, utils::BuildStavoraUrl(details.Url, item.GetFullUrl(), {}));
    // A "user:password@" part of the server address stays out of the log.
    const std::string shown = http::WithoutUserInfo(*url);
    // The URL is built before this branch, so a dry run also fails on one that cannot be built.
    // Items it lists count as succeeded.
    if (flags.DryRun) {
      logger::Logger().Info("[Dry run] Deleting: " + shown);
      ++totals.Succeeded;
      continue;
    }
    logger::Logger().Info("Deleting: " + shown);
    KORVEL_TRY_ASSIGN(reply, client.Send("DELETE", *url, std::nullopt));
    client.LogResponse(*reply);
    int status = reply->StatusCode;
    // Replies of 204, 404 and 200 give two succeeded and one refused; a request that gets no reply
    // has already returned above.
    if (status >= 200 && status < 300) {
      ++totals.Succeeded;
    } else {
      ++totals.Refused;
    }
  }
  return Ok();
}

Result<cliutils::ChangeTotals> Delete(const utils::SpecFiles& spec, DeleteFlags flags) {
  KORVEL_TRY(utils::PreCommandSetup(flags.SvaDetails, flags.DryRun));
  cliutils::ChangeTotals totals;
  // Each entry is deleted before the next is searched. A failure returns the error instead of the
  // totals, and earlier deletions stay done.
  for (const utils::Files& entry : spec.Files) {
    KORVEL_TRY_ASSIGN(directory, isDirectoryDelete(entry));
    std::vector<utils::UqlSearchResultItem> items;
    if (*directory) {
      // The folder itself, with everything below it, in one request.
      utils::UqlSearchResultItem folder;
      folder.Path = entry.Pattern;
      items.push_back(std::move(folder));
    } else {
      // An entry that names nothing selects nothing, so it deletes nothing.
      Result<std::vector<utils::UqlSearchResultItem>> found =
          utils::SearchSpecEntry(entry, flags.SvaDetails);
      if (!found) return found.error();
      items = std::move(*found);
    }
    KORVEL_TRY(deleteFiles(items, flags, totals));
  }
  return totals;
}

}  // namespace korvel::stavora::commands
