// What the package, version, signing and log operations share: the subject
// that stands in for a missing user, and how an answer is shown or refused.
#pragma once

#include <optional>
#include <string>

#include "platform/http/reply.hpp"
#include "platform/result.hpp"
#include "service/client.hpp"
#include "utils/config/config.hpp"

namespace korvel::ovento::commands {

// Makes subject the account's user when it has none, for every request the
// operation sends with it. Operations take their record or account by value,
// so the caller's copy stays as resolved.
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
  // Package creation: as kChange, with every 2xx a success, and 409 too
  // (the package exists already, which is what was asked for).
  kCreate,
  // URL signing: as kChange, with every 2xx a success.
  kSign,
};

// One request of an operation: method, path after the API address, body.
struct Call {
  std::string method;
  std::string path;
  std::optional<std::string> content = std::nullopt;
};

// Whether a whole answer came: the failure (reported by the client), or an
// answer cut short after its head, reported.
Result<void> WholeAnswer(const service::Client& client, const Result<http::Reply>& reply);

// Sends call and concludes its answer as answer says, against the success
// status: a body that is shown streams to stdout re-indented as it arrives
// (after the status line a change logs); a refusal's body is read up to
// ioutils::kErrorBodyCap for its message.
Result<void> Conclude(const service::Client& client, const Call& call, Answer answer,
                      int success = 200);

// What an entitlement or access-key operation prints on success.
enum class Printed {
  // The line "Ovento response: <status line>", then the body re-indented.
  kStatusAndBody,
  // That line alone.
  kStatus,
};

// Sends call; on the success status prints what printed says (the status
// line where the log lines go, at every level; the body on stdout, streamed
// as Conclude streams it), and on any other status the reported failure
// "<status line>. <server's message>". A cut-short answer is a failure.
Result<void> ConcludePrinted(const service::Client& client, const Call& call, int success,
                             Printed printed);

}  // namespace korvel::ovento::commands
