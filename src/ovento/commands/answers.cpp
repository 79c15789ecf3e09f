/*
 * Decides whether an answer counts as a success, then prints it or turns it into an error. Both
 * concluding functions call WholeAnswer first, because the status and body may be read only once
 * the request is known to have succeeded and its body to be complete. They differ in how the
 * status line is shown and how a refusal is worded.
 */
#include "ovento/commands/answers.hpp"

#include "ovento/utils/messages.hpp"
#include "utils/cliutils/errors.hpp"
#include "utils/cliutils/logger/logger.hpp"
#include "utils/cliutils/text.hpp"

namespace korvel::ovento::commands {

// Changes the account in place, and a user already set wins over the subject.
void UseSubjectAsUser(config::OventoDetails& account, const std::string& subject) {
  if (account.User.empty()) account.User = subject;
}

// Needs a reply that has a response, so call it only after WholeAnswer has passed.
Error RefusedWithMessage(const transport::HttpReply& reply) {
  return cliutils::CheckError(
      Error::HttpStatus(reply.response->StatusCode,
                        reply.response->Status + ". " + utils::ReadOventoMessage(reply.body)));
}

void PrintBody(const transport::HttpReply& reply) {
  logger::PrintLine(cliutils::IndentJson(reply.body));
}

Result<void> WholeAnswer(const transport::HttpReply& reply) {
  if (!reply.ok()) return *reply.error;
  // A body can fail after its head arrived, so a good status alone does not prove the answer is
  // whole.
  if (reply.bodyError) {
    return cliutils::CheckError(
        Error::Transport("The answer broke off (" + reply.bodyError->message + ")"));
  }
  return Ok();
}

Result<void> Conclude(const service::Client& client, const transport::HttpReply& reply,
                      Answer answer, int success) {
  KORVEL_TRY(WholeAnswer(reply));
  const bool accepted = answer == Answer::kAlwaysShown || reply.response->StatusCode == success;
  if (!accepted) {
    return answer == Answer::kShow ? client.ReportStatus(reply) : RefusedWithMessage(reply);
  }
  if (answer != Answer::kShow) logger::Logger().Info(client.ResponseText(reply));
  if (answer != Answer::kDelete) PrintBody(reply);
  return Ok();
}

Result<void> ConcludePrinted(const service::Client& client, const transport::HttpReply& reply,
                             int success, Printed printed) {
  KORVEL_TRY(WholeAnswer(reply));
  // The match is exact: with 201 expected, a 200 is refused and nothing is printed.
  if (reply.response->StatusCode != success) return RefusedWithMessage(reply);
  logger::PrintLine(client.ResponseText(reply));
  if (printed == Printed::kStatusAndBody) PrintBody(reply);
  return Ok();
}

}  // namespace korvel::ovento::commands
