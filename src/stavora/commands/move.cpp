/*
 * Moves or copies artifacts on the server with one POST per artifact, so no file content passes
 * through this process. Move and Copy both lead to MoveFilesWrapper, which sets up server access
 * first and then hands each entry to the helper for its spec type. All three helpers end in
 * moveFile and count into the same totals. An item the server refuses is counted and the run goes
 * on, while an error ends the run and drops the totals, though requests already carried out stay
 * in effect.
 */
#include "stavora/commands/move.hpp"

#include "stavora/utils/serveraccess.hpp"
#include "utils/cliutils/logger/logger.hpp"
#include "utils/cliutils/pathpatterns.hpp"
#include "utils/cliutils/text.hpp"
#include "utils/ioutils/fileutils.hpp"

namespace korvel::stavora::commands {

namespace {

struct MoveOptions {
  const char* MovingMsg;
  const char* MovedMsg;
  const char* Path;  // segment of the REST call
};

// Both records are static, so the returned reference stays valid for the life of the program.
const MoveOptions& moveMsgs(MoveType type) {
  static const MoveOptions kMove{"Moving", "Moved", "move"};
  static const MoveOptions kCopy{"Copying", "Copied", "copy"};
  return type == MoveType::Move ? kMove : kCopy;
}

// One move or copy; gives whether the server answered 200.
Result<bool> moveFile(const std::string& source, const std::string& destination,
                      const MoveFlags& flags, MoveType type) {
  const MoveOptions& words = moveMsgs(type);
  const std::string message =
      std::string(words.MovingMsg) + " artifact: " + source + " to " + destination;
  // A dry run ends before the address is built, so it counts every item that gets here as
  // succeeded without testing its address.
  if (flags.DryRun) {
    logger::PrintMessage("[Dry run] " + message);
    return true;
  }
  logger::Logger().Info(message);
  const config::StavoraDetails& details = flags.SvaDetails;
  // The source is part of the request path, while the destination travels as the "to" query
  // parameter.
  Result<std::string> url = utils::BuildStavoraUrl(
      details.Url, "api/" + std::string(words.Path) + "/" + source, {{"to", destination}});
  if (!url) return url.error();
  const service::Client client = utils::StavoraClient(details);
  KORVEL_TRY_ASSIGN(reply, client.Send("POST", *url, std::nullopt));
  client.LogResponse(*reply);
  // Any status but 200 gives false rather than an error, so the caller counts a refusal and
  // carries on with the next item.
  return reply->StatusCode == 200;
}

void Count(bool moved, cliutils::ChangeTotals& totals) {
  // The conditional yields a reference to one of the two counters, so the increment lands in
  // totals itself.
  ++(moved ? totals.Succeeded : totals.Refused);
}

Result<void> moveFiles(const std::string& regexp,
                       const std::vector<utils::UqlSearchResultItem>& items,
                       const utils::Files& entry, const MoveFlags& flags, MoveType type,
                       cliutils::ChangeTotals& totals) {
  // Counts this entry's items only, for the closing log line; totals keeps growing across entries.
  int64_t moved = 0;
  for (const utils::UqlSearchResultItem& item : items) {
    // Read inside the loop, so an entry without matches never has its flat value parsed.
    KORVEL_TRY_ASSIGN(flat, cliutils::StringToBool(entry.Flat, false));
    KORVEL_TRY_ASSIGN(destination, MoveDestination(regexp, entry.Target, *flat, item));
    KORVEL_TRY_ASSIGN(done, moveFile(item.GetFullUrl(), *destination, flags, type));
    if (*done) ++moved;
    Count(*done, totals);
  }
  logger::Logger().Info(std::string(moveMsgs(type).MovedMsg) + " " + std::to_string(moved) +
                        " artifacts in Stavora");
  return Ok();
}

Result<void> moveWildcard(const utils::Files& entry, const MoveFlags& flags, MoveType type,
                          cliutils::ChangeTotals& totals) {
  Result<std::vector<utils::UqlSearchResultItem>> items =
      utils::SearchSpecEntry(entry, flags.SvaDetails);
  if (!items) return items.error();
  // The pattern goes along as a regular expression because its groups supply the text for the
  // target's placeholders.
  return moveFiles(cliutils::PathToRegExp(entry.Pattern), *items, entry, flags, type, totals);
}

Result<void> moveUql(const utils::Files& entry, const MoveFlags& flags, MoveType type,
                     cliutils::ChangeTotals& totals) {
  Result<std::vector<utils::UqlSearchResultItem>> items =
      utils::UqlSearchBySpec(entry.Uql.ItemsFind, flags.SvaDetails);
  if (!items) return items.error();
  // A query entry is not matched by a pattern, so there are no groups to pass on.
  return moveFiles("", *items, entry, flags, type, totals);
}

// One named file: no query is sent.
Result<void> moveSimple(const utils::Files& entry, const MoveFlags& flags, MoveType type,
                        cliutils::ChangeTotals& totals) {
  std::string source = entry.Pattern;
  // Parentheses only mark groups and are not part of the stored name: "repo/(a).zip" asks for
  // "repo/a.zip", while the expression below is still built from the pattern with its groups.
  std::erase_if(source, [](char c) { return c == '(' || c == ')'; });
  Result<std::string> destination =
      cliutils::ReformatRegexp(cliutils::PathToRegExp(entry.Pattern), source, entry.Target);
  if (!destination) return destination.error();
  if (!destination->empty() && destination->back() == '/') {
    *destination += ioutils::GetFileAndDirFromPath(entry.Pattern).first;
  }
  KORVEL_TRY_ASSIGN(done, moveFile(source, *destination, flags, type));
  Count(*done, totals);
  return Ok();
}

}  // namespace

Result<std::string> MoveDestination(const std::string& regexp, const std::string& target, bool flat,
                                    const utils::UqlSearchResultItem& item) {
  std::string destination = target;
  if (!flat) {
    // With item path "a/b", target "dst/new.zip" becomes "dst/a/b/new.zip": the folder goes in
    // before the last element, which stays the file name. Without a slash the whole target is
    // taken as a folder, so "dst" becomes "dst/a/b/" and the item's name follows below.
    if (destination.find('/') != std::string::npos) {
      auto [name, dir] = ioutils::GetFileAndDirFromPath(destination);
      destination = cliutils::TrimPath(dir + "/" + item.Path + "/" + name);
    } else {
      destination = cliutils::TrimPath(destination + "/" + item.Path + "/");
    }
  }
  Result<std::string> filled = cliutils::ReformatRegexp(regexp, item.GetFullUrl(), destination);
  if (!filled) return filled;
  // Tested after the placeholders are filled, because only then is it known whether the
  // destination ends as a folder.
  if (!filled->empty() && filled->back() == '/') *filled += item.Name;
  return filled;
}

Result<cliutils::ChangeTotals> MoveFilesWrapper(const utils::SpecFiles& spec, MoveFlags flags,
                                                MoveType moveType) {
  // Has to come before the first entry, since the helpers get flags as const and rely on the
  // access details written here.
  KORVEL_TRY(utils::PreCommandSetup(flags.SvaDetails, flags.DryRun));
  cliutils::ChangeTotals totals;
  for (const utils::Files& entry : spec.Files) {
    const std::string type = entry.GetSpecType();
    Result<void> done = Ok();
    if (type == utils::kUql) {
      done = moveUql(entry, flags, moveType, totals);
    } else if (type == utils::kSimple) {
      done = moveSimple(entry, flags, moveType, totals);
    } else if (type == utils::kWildcard) {
      done = moveWildcard(entry, flags, moveType, totals);
    }
    if (!done) return done.error();
  }
  return totals;
}

Result<cliutils::ChangeTotals> Move(const utils::SpecFiles& spec, MoveFlags flags) {
  return MoveFilesWrapper(spec, std::move(flags), MoveType::Move);
}

Result<cliutils::ChangeTotals> Copy(const utils::SpecFiles& spec, MoveFlags flags) {
  return MoveFilesWrapper(spec, std::move(flags), MoveType::Copy);
}

}  // namespace korvel::stavora::commands
