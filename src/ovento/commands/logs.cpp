/*
 * Lists a package's download logs or fetches one of them into the current folder. Both functions
 * build the same address from the package and use a client made after the user is filled in; the
 * download adds the escaped log name to that address.
 */
#include "ovento/commands/logs.hpp"

#include "ovento/commands/answers.hpp"
#include "ovento/utils/checks.hpp"
#include "platform/http/request.hpp"
#include "utils/cliutils/errors.hpp"
#include "utils/cliutils/logger/logger.hpp"
#include "utils/strings/strings.hpp"

namespace korvel::ovento::commands {

Result<void> LogsList(const utils::VersionDetails& details, config::OventoDetails account) {
  UseSubjectAsUser(account, details.Subject);
  KORVEL_TRY_ASSIGN(path, utils::LogsPath(details));
  const service::Client client = utils::OventoClient(account);
  return ConcludePrinted(client, {"GET", *path}, 200, Printed::kStatusAndBody);
}

Result<void> DownloadLog(const utils::VersionDetails& details, const std::string& logName,
                         config::OventoDetails account) {
  // The name serves as both an address segment and a local file name, so it is checked before
  // either use.
  if (!strings::IsPlainName(logName)) {
    return cliutils::CheckError(Error("The log name \"" + logName +
                                      "\" is not a plain file name: it may not hold \"/\", be "
                                      "empty, \".\" or \"..\""));
  }
  UseSubjectAsUser(account, details.Subject);
  KORVEL_TRY_ASSIGN(path, utils::LogsPath(details));
  const service::Client client = utils::OventoClient(account);
  const std::string url = client.BaseUrl() + *path + http::EscapePathSegment(logName);
  // The local file gets the name as typed; only the address holds its escaped form. Any 2xx status
  // passes the check below: 206 / 100 is 2, while 404 / 100 is 4.
  KORVEL_TRY_ASSIGN(reply, client.Download(url, "", logName));
  // A refused log reads as its status line alone.
  if (reply->StatusCode / 100 != 2)
    return cliutils::CheckError(Error::HttpStatus(reply->StatusCode, reply->Status));
  client.PrintResponse(*reply);
  return Ok();
}

}  // namespace korvel::ovento::commands
