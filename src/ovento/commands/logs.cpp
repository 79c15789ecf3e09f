#include "ovento/commands/logs.hpp"

#include "ovento/commands/answers.hpp"
#include "ovento/utils/checks.hpp"
#include "platform/http/request.hpp"
#include "transport/transfers.hpp"
#include "utils/cliutils/errors.hpp"
#include "utils/cliutils/logger/logger.hpp"

namespace korvel::ovento::commands {

namespace {

bool IsPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// The failure of a log download: a refusal by status reads as the status
// line alone; an answer that was not the whole log as "Ovento <reason>".
Error DownloadFailure(const transport::DownloadReply& reply) {
  const Error& error = *reply.error;
  if (error.kind != ErrorKind::kHttpStatus) return error;
  const bool refused = reply.response && (error.status < 200 || error.status > 299);
  return cliutils::CheckError(Error::HttpStatus(
      error.status, refused ? reply.response->Status : "Ovento " + error.message));
}

}  // namespace

Result<void> LogsList(const utils::VersionDetails& details, config::OventoDetails& account) {
  UseSubjectAsUser(account, details.Subject);
  Result<std::string> path = utils::LogsPath(details);
  if (!path) return path.error();
  const service::Client client = utils::OventoClient(account);
  const transport::HttpReply reply = client.Get(*path);
  KORVEL_TRY(WholeAnswer(reply));
  if (reply.response->StatusCode != 200) return RefusedWithMessage(reply);
  logger::PrintLine(client.ResponseText(reply));
  PrintBody(reply);
  return Ok();
}

Result<void> DownloadLog(const utils::VersionDetails& details, const std::string& logName,
                         config::OventoDetails& account) {
  if (!IsPlainFileName(logName)) {
    return cliutils::CheckError(Error("The log name \"" + logName +
                                      "\" is not a plain file name: it may not hold \"/\", be "
                                      "empty, \".\" or \"..\""));
  }
  UseSubjectAsUser(account, details.Subject);
  Result<std::string> path = utils::LogsPath(details);
  if (!path) return path.error();
  const service::Client client = utils::OventoClient(account);
  const std::string url = client.BaseUrl() + *path + http::EscapePathSegment(logName);
  transport::DownloadReply reply = transport::DownloadFile(url, "", logName, client.Details());
  if (!reply.ok()) return DownloadFailure(reply);
  transport::HttpReply answer;
  answer.response = reply.response;
  logger::PrintLine(client.ResponseText(answer));
  return Ok();
}

}  // namespace korvel::ovento::commands
