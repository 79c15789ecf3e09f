/*
 * Sends a request to Wardline and turns the answer into success or a readable error.
 * SendToWardline collects the body in a capped sink and compares the status with the accepted
 * ones; for any other status ReadWardlineHttpMessage extracts the text. The decoders are strict:
 * one member of the wrong type makes the whole body count as plain text, which is then quoted as a
 * printable excerpt.
 */
#include "wardline/utils/wardlinehttp.hpp"

#include <algorithm>
#include <optional>

#include "platform/http/request.hpp"
#include "utils/cliutils/errors.hpp"
#include "utils/cliutils/json.hpp"
#include "utils/cliutils/logger/logger.hpp"
#include "utils/cliutils/text.hpp"

namespace korvel::wardline::utils {

namespace {

using cliutils::FindMember;
using cliutils::Json;

// How much of a body that is no error answer a message quotes.
constexpr size_t kBodyExcerpt = 1024;

// A text member; absent reads as empty. Nothing when it is there but no text.
std::optional<std::string> TextMember(const Json& entry, std::string_view key) {
  const Json* value = FindMember(entry, key);
  if (value == nullptr || value->is_null()) return std::string();
  if (!value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// Members that are missing or null are tolerated, while a wrong type rejects the entry. The type
// member is checked and kept too, although the message text does not use it.
std::optional<HttpResponse> DecodeEntry(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  HttpResponse response;
  std::optional<std::string> message = TextMember(entry, "message");
  std::optional<std::string> type = TextMember(entry, "type");
  if (!message || !type) return std::nullopt;
  response.Message = std::move(*message);
  response.Type = std::move(*type);
  const Json* details = FindMember(entry, "details");
  if (details != nullptr && !details->is_null()) {
    if (!details->is_array()) return std::nullopt;
    for (const Json& detail : *details) {
      if (!detail.is_string()) return std::nullopt;
      response.Details.push_back(detail.get<std::string>());
    }
  }
  return response;
}

// The "errors" list of body; nothing when body is no such answer.
std::optional<std::vector<HttpResponse>> DecodeErrors(std::string_view body) {
  // With exceptions turned off, text that is not JSON yields a discarded value, which the next
  // line tests.
  Json root = Json::parse(body, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return std::nullopt;
  std::vector<HttpResponse> entries;
  const Json* errors = FindMember(root, "errors");
  // An object without errors gives an empty list, not nothing: the body was understood but names
  // no failure.
  if (errors == nullptr || errors->is_null()) return entries;
  if (!errors->is_array()) return std::nullopt;
  for (const Json& entry : *errors) {
    std::optional<HttpResponse> decoded = DecodeEntry(entry);
    if (!decoded) return std::nullopt;
    entries.push_back(std::move(*decoded));
  }
  return entries;
}

// The most of an answer's body kept: Wardline's answers are short, and a
// server that sends pages of text cannot make the client hold them all.
constexpr size_t kBodyKept = size_t{64} * 1024;

// Keeps the first kBodyKept bytes of the body and lets the rest pass.
class CappedSink : public http::BodySink {
 public:
  bool Write(const char* data, size_t size) override {
    // The inner min keeps the subtraction from wrapping below zero. With 65000 bytes held and 1000
    // arriving, 536 are appended, reaching 65536; after that each call appends none.
    body.append(data, std::min(size, kBodyKept - std::min(kBodyKept, body.size())));
    // Reports success even when bytes were dropped, since reaching the cap is no failure.
    return true;
  }
  std::string body;
};

// Trailing line breaks go first, so that they neither use up the excerpt nor end the message.
std::string BodyAsText(std::string_view body) {
  while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.remove_suffix(1);
  return cliutils::Printable(body, kBodyExcerpt);
}

}  // namespace

transport::HttpClientDetails WardlineClientDetails(const config::WardlineDetails& details) {
  transport::HttpClientDetails client;
  client.User = details.User;
  client.Password = details.Password;
  client.Headers["Content-Type"] = "application/json";
  return client;
}

// Joins the entries with ", " and puts each detail after its message: "Bad" with details "a" and
// "b", then "Worse", reads "Bad a b, Worse". Control characters are removed from both, as the text
// comes from the server.
std::string ReadWardlineHttpMessage(std::string_view body) {
  std::optional<std::vector<HttpResponse>> errors = DecodeErrors(body);
  if (!errors) return BodyAsText(body);
  std::string out;
  for (const HttpResponse& entry : *errors) {
    // An entry without a message is skipped together with its details.
    if (entry.Message.empty()) continue;
    if (!out.empty()) out += ", ";
    out += cliutils::WithoutControls(entry.Message);
    for (const std::string& detail : entry.Details) out += " " + cliutils::WithoutControls(detail);
  }
  // A valid answer that yields no message still has its body quoted, so the reader sees what the
  // server sent.
  return out.empty() ? BodyAsText(body) : out;
}

Result<void> SendToWardline(std::string_view method, const std::string& url,
                            const std::optional<std::string>& body,
                            const config::WardlineDetails& details,
                            const std::vector<int>& accepted) {
  transport::StreamedRequest request;
  request.method = std::string(method);
  request.url = url;
  if (body) request.body = http::BodySource::Text(*body);
  CappedSink sink;
  transport::HttpReply reply =
      transport::SendStreamed(request, sink, WardlineClientDetails(details));
  // Without a reply there is no status to judge, and response must not be dereferenced.
  if (!reply.ok()) return *reply.error;
  const transport::HttpResponse& response = *reply.response;
  if (std::find(accepted.begin(), accepted.end(), response.StatusCode) != accepted.end()) {
    logger::PrintLine("Wardline response: " + response.Status);
    return Ok();
  }
  std::string message = ReadWardlineHttpMessage(sink.body);
  // The status stands alone when the body gave no text, which avoids a dangling ". " at the end.
  return cliutils::CheckError(Error::HttpStatus(
      response.StatusCode, message.empty() ? response.Status : response.Status + ". " + message));
}

}  // namespace korvel::wardline::utils
