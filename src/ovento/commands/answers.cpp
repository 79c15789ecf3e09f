#include "ovento/commands/answers.hpp"

#include "utils/ioutils/answers.hpp"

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

Result<void> WholeAnswer(const service::Client& client, const Result<http::Reply>& reply) {
  if (!reply) return reply.error();
  return client.Whole(*reply);
}

namespace {

// An answer's head alone, for its status line.
http::Reply HeadOf(const http::ResponseHead& head) {
  http::Reply reply;
  reply.StatusCode = head.code;
  reply.Status = head.status;
  return reply;
}

// Sends call with its answer going to sink; the body of an answer that is
// not printed ends up in the reply.
Result<http::Reply> Exchange(const service::Client& client, const Call& call,
                             ioutils::PrintedAnswerSink& sink) {
  Result<http::Reply> reply =
      client.Stream(call.method, client.BaseUrl() + call.path, call.content, sink);
  sink.Close();
  if (reply) reply->Body = std::move(sink.body);
  return reply;
}

}  // namespace

Result<void> Conclude(const service::Client& client, const Call& call, Answer answer, int success) {
  ioutils::PrintedAnswerSink sink(
      [&](const http::ResponseHead& head) {
        return Accepted(answer, head.code, success) && answer != Answer::kDelete;
      },
      [&](const http::ResponseHead& head) {
        if (answer != Answer::kShow) client.LogResponse(HeadOf(head));
      });
  const Result<http::Reply> reply = Exchange(client, call, sink);
  KORVEL_TRY(WholeAnswer(client, reply));
  if (!Accepted(answer, reply->StatusCode, success)) {
    return answer == Answer::kShow ? client.ReportStatus(*reply) : client.Refuse(*reply);
  }
  if (answer == Answer::kDelete) client.LogResponse(*reply);
  return Ok();
}

Result<void> ConcludePrinted(const service::Client& client, const Call& call, int success,
                             Printed printed) {
  ioutils::PrintedAnswerSink sink(
      [&](const http::ResponseHead& head) {
        return head.code == success && printed == Printed::kStatusAndBody;
      },
      [&](const http::ResponseHead& head) { client.PrintResponse(HeadOf(head)); });
  const Result<http::Reply> reply = Exchange(client, call, sink);
  KORVEL_TRY(WholeAnswer(client, reply));
  if (reply->StatusCode != success) return client.Refuse(*reply);
  if (!sink.Printing()) client.PrintResponse(*reply);
  return Ok();
}

}  // namespace korvel::ovento::commands
