// What the package, version, signing and log operations share: the subject
// that stands in for a missing user, and how an answer is shown or refused.
#pragma once

#include <string>

#include "platform/result.hpp"
#include "service/client.hpp"
#include "transport/httputils.hpp"
#include "utils/config/config.hpp"

namespace korvel::ovento::commands {

// Makes subject the account's user when it has none, for this request and
// every later one of the run.
void UseSubjectAsUser(config::OventoDetails& account, const std::string& subject);

// How an operation treats its answer.
enum class Answer {
  // Shows: the body is printed on success; a refusal reads "Ovento response: <status line>".
  kShow,
  // Changes: the status line is logged and the body printed on success; a
  // refusal reads "<status line>. <server's message>".
  kChange,
  // Deletes: as kChange, but nothing is printed.
  kDelete,
  // Never refused: the status line is logged and the body printed whatever the status.
  kAlwaysShown,
};

// Whether a whole answer came: the transport failure (logged by the request
// layer), or an answer cut short after its head, reported here.
Result<void> WholeAnswer(const transport::HttpReply& reply);

// WholeAnswer, then the outcome of reply's status against success as answer says.
Result<void> Conclude(const service::Client& client, const transport::HttpReply& reply,
                      Answer answer, int success = 200);

// "<status line>. <server's message>" as a logged failure.
Error RefusedWithMessage(const transport::HttpReply& reply);

// The body re-indented (as it came when it is not JSON), on stdout.
void PrintBody(const transport::HttpReply& reply);

// What an entitlement or access-key operation prints on success.
enum class Printed {
  // The line "Ovento response: <status line>", then the body re-indented.
  kStatusAndBody,
  // That line alone.
  kStatus,
};

// WholeAnswer, then on the success status what printed says, on stdout and
// not logged, and on any other status the logged failure "<status line>.
// <server's message>".
Result<void> ConcludePrinted(const service::Client& client, const transport::HttpReply& reply,
                             int success, Printed printed);

}  // namespace korvel::ovento::commands
