#include "ovento/commands/answers.hpp"

#include "utils/cliutils/logger/logger.hpp"
#include "utils/cliutils/text.hpp"

namespace korvel::ovento::commands {

namespace {

bool Accepted(Answer answer, int code, int success) {
  switch (answer) {
    case Answer::kCreate:
      return code / 100 == 2 || code == 409;
    case Answer::kSign:
      return code / 100 == 2;
    default:
      return code == success;
  }
}

}  // namespace

void UseSubjectAsUser(config::OventoDetails& account, const std::string& subject) {
  if (account.User.empty()) account.User = subject;
}

void PrintBody(const http::Reply& reply) { logger::PrintLine(cliutils::IndentJson(reply.Body)); }

Result<void> WholeAnswer(const service::Client& client, const Result<http::Reply>& reply) {
  if (!reply) return reply.error();
  return client.Whole(*reply);
}

Result<void> Conclude(const service::Client& client, const Result<http::Reply>& reply,
                      Answer answer, int success) {
  KORVEL_TRY(WholeAnswer(client, reply));
  if (!Accepted(answer, reply->StatusCode, success)) {
    return answer == Answer::kShow ? client.ReportStatus(*reply) : client.Refuse(*reply);
  }
  if (answer != Answer::kShow) client.LogResponse(*reply);
  if (answer != Answer::kDelete) PrintBody(*reply);
  return Ok();
}

Result<void> ConcludePrinted(const service::Client& client, const Result<http::Reply>& reply,
                             int success, Printed printed) {
  KORVEL_TRY(WholeAnswer(client, reply));
  if (reply->StatusCode != success) return client.Refuse(*reply);
  client.PrintResponse(*reply);
  if (printed == Printed::kStatusAndBody) PrintBody(*reply);
  return Ok();
}

}  // namespace korvel::ovento::commands
