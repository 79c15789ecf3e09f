#include "ovento/commands/answers.hpp"

#include "ovento/utils/messages.hpp"
#include "utils/cliutils/errors.hpp"
#include "utils/cliutils/logger/logger.hpp"
#include "utils/ioutils/answers.hpp"

namespace korvel::ovento::commands {

void UseSubjectAsUser(config::OventoDetails& account, const std::string& subject) {
  if (account.User.empty()) account.User = subject;
}

Error RefusedWithMessage(const ioutils::HttpReply& reply) {
  return cliutils::CheckError(
      Error::HttpStatus(reply.response->StatusCode,
                        reply.response->Status + ". " + utils::ReadOventoMessage(reply.body)));
}

Result<void> WholeAnswer(const ioutils::HttpReply& reply) {
  if (!reply.ok()) return *reply.error;
  if (reply.bodyError) {
    return cliutils::CheckError(
        Error::Transport("The answer broke off (" + reply.bodyError->message + ")"));
  }
  return Ok();
}

namespace {

// Sends call with its answer going to sink; the body of an answer that is
// not printed ends up in the reply.
ioutils::HttpReply Exchange(const service::Client& client, const Call& call,
                            ioutils::PrintedAnswerSink& sink) {
  ioutils::HttpReply reply = client.Stream(call.method, call.path, call.content, sink);
  sink.Close();
  reply.body = std::move(sink.body);
  return reply;
}

}  // namespace

Result<void> Conclude(const service::Client& client, const Call& call, Answer answer, int success) {
  auto accepted = [&](int code) { return answer == Answer::kAlwaysShown || code == success; };
  ioutils::PrintedAnswerSink sink(
      [&](const http::ResponseHead& head) {
        return accepted(head.code) && answer != Answer::kDelete;
      },
      [&](const http::ResponseHead& head) {
        if (answer != Answer::kShow) logger::Logger().Info(client.ResponseText(head.status));
      });
  const ioutils::HttpReply reply = Exchange(client, call, sink);
  KORVEL_TRY(WholeAnswer(reply));
  if (!accepted(reply.response->StatusCode)) {
    return answer == Answer::kShow ? client.ReportStatus(reply) : RefusedWithMessage(reply);
  }
  if (answer == Answer::kDelete) logger::Logger().Info(client.ResponseText(reply));
  return Ok();
}

Result<void> ConcludePrinted(const service::Client& client, const Call& call, int success,
                             Printed printed) {
  ioutils::PrintedAnswerSink sink(
      [&](const http::ResponseHead& head) {
        return head.code == success && printed == Printed::kStatusAndBody;
      },
      [&](const http::ResponseHead& head) { logger::PrintLine(client.ResponseText(head.status)); });
  const ioutils::HttpReply reply = Exchange(client, call, sink);
  KORVEL_TRY(WholeAnswer(reply));
  if (reply.response->StatusCode != success) return RefusedWithMessage(reply);
  if (!sink.Printing()) logger::PrintLine(client.ResponseText(reply));
  return Ok();
}

}  // namespace korvel::ovento::commands
