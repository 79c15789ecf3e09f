/*
 * Sends the requests of one service with its profile's access details and turns failures into
 * errors for the user. The calls that take a path build the address with Url and go through Send,
 * which like PutArtifact ends in SendHeld, where the answer is held in memory; Stream and Search
 * pass the body to the caller's sink instead. Uploads, downloads and file lookups go to the
 * transfer functions directly. The status of an answer is not judged on the way: callers do that,
 * with StatusFailure, ReportStatus or Refuse to word the error.
 */
#include "service/client.hpp"

#include <utility>

#include "transport/httputils.hpp"
#include "transport/transfers.hpp"
#include "utils/cliutils/errors.hpp"
#include "utils/cliutils/logger/logger.hpp"

namespace korvel::service {

namespace {

using cliutils::CheckError;

// The access of a request: the profile's, with headers laid over its own.
http::ClientDetails WithHeaders(const http::ClientDetails& access, const ExtraHeaders& headers) {
  // Works on a clone, so that the extra headers apply to this request alone and the profile stays
  // as it was. A header given under a name the profile already uses replaces that value.
  http::ClientDetails details = access.Clone();
  for (const auto& [name, value] : headers) details.Headers[name] = value;
  return details;
}

// Reports a failed request; an answer passes unchanged.
Result<http::Reply> Reported(Result<http::Reply> reply) {
  if (!reply) return CheckError(reply.error());
  return reply;
}

// Client::Send of a request sent again after a failure as idempotence allows.
Result<http::Reply> SendHeld(const Profile& profile, std::string_view method,
                             const std::string& url, const std::optional<std::string>& content,
                             const ExtraHeaders& headers, Redirects redirects,
                             transport::Idempotence idempotence) {
  const bool follow = redirects == Redirects::kFollow;
  const http::ClientDetails access = WithHeaders(profile.Access, headers);
  // A limit of 0 means no cap, and the plain send then fills the body itself.
  if (profile.BodyLimit == 0)
    return Reported(transport::Send(method, url, content, follow, access, idempotence));
  // With a limit the answer is streamed into a capped sink, which has to outlive the call below.
  http::CappedSink sink(profile.BodyLimit);
  Result<http::Reply> reply = transport::SendStreamed(
      transport::MakeRequest(method, url, content, follow, idempotence), sink, access);
  // The body was collected in the sink, so it is moved into the reply; callers read Body the same
  // way with or without a limit. After a failure, what the sink had received is dropped.
  if (reply) reply->Body = std::move(sink.body);
  return Reported(std::move(reply));
}

// Client::Stream of a request sent again after a failure as idempotence allows.
Result<http::Reply> SendStreamed(const Profile& profile, std::string_view method,
                                 const std::string& url, const std::optional<std::string>& content,
                                 http::BodySink& sink, const ExtraHeaders& headers,
                                 transport::Idempotence idempotence) {
  // Redirects are followed here without a choice (the true argument), and the profile's BodyLimit
  // is not applied: how much to accept is up to the caller's sink.
  return Reported(
      transport::SendStreamed(transport::MakeRequest(method, url, content, true, idempotence), sink,
                              WithHeaders(profile.Access, headers)));
}

}  // namespace

// Sets the name, address and login only; the other fields, such as BodyLimit and ReadMessage, keep
// the defaults of Profile.
Profile BasicProfile(std::string name, std::string baseUrl, std::string user,
                     std::string password) {
  Profile profile;
  profile.Name = std::move(name);
  profile.BaseUrl = std::move(baseUrl);
  profile.Access.User = std::move(user);
  profile.Access.Password = std::move(password);
  return profile;
}

bool KeepsConnections() { return transport::KeepsConnections(); }

Result<void> CheckSettings() {
  if (Result<void> checked = transport::CheckSettings(); !checked)
    return CheckError(checked.error());
  return Ok();
}

Client::Client(Profile profile) : profile_(std::move(profile)) {
  // A notice set by the caller is kept. Setting the fallback in the constructor puts it into the
  // access details that every later request uses or clones.
  if (!profile_.Access.RetryNotice)
    profile_.Access.RetryNotice = [](const std::string& line) { logger::Logger().Info(line); };
}

Result<http::Reply> Client::Send(std::string_view method, const std::string& url,
                                 const std::optional<std::string>& content,
                                 const ExtraHeaders& headers, Redirects redirects) const {
  // kByMethod leaves it to the HTTP method whether the request may be sent again after a failure.
  // Search and PutArtifact state this themselves instead.
  return SendHeld(profile_, method, url, content, headers, redirects,
                  transport::Idempotence::kByMethod);
}

Result<http::Reply> Client::Stream(std::string_view method, const std::string& url,
                                   const std::optional<std::string>& content, http::BodySink& sink,
                                   const ExtraHeaders& headers) const {
  return SendStreamed(profile_, method, url, content, sink, headers,
                      transport::Idempotence::kByMethod);
}

// A POST marked as idempotent, so it may be sent again after a failure. Use it only for queries
// that change nothing on the server; other POST requests belong in Send, Stream or Post.
Result<http::Reply> Client::Search(const std::string& url, const std::string& query,
                                   http::BodySink& sink) const {
  return SendStreamed(profile_, "POST", url, query, sink, {}, transport::Idempotence::kIdempotent);
}

// Differs from Put in taking a full address and headers, and in declaring the request repeatable
// rather than leaving that to the method.
Result<http::Reply> Client::PutArtifact(const std::string& url,
                                        const std::optional<std::string>& content,
                                        const ExtraHeaders& headers) const {
  return SendHeld(profile_, "PUT", url, content, headers, Redirects::kFollow,
                  transport::Idempotence::kIdempotent);
}

Result<http::Reply> Client::Get(std::string_view path) const {
  return Send("GET", Url(path), std::nullopt);
}

Result<http::Reply> Client::Head(std::string_view path) const {
  return Send("HEAD", Url(path), std::nullopt);
}

Result<http::Reply> Client::Post(std::string_view path,
                                 const std::optional<std::string>& content) const {
  return Send("POST", Url(path), content);
}

Result<http::Reply> Client::Put(std::string_view path,
                                const std::optional<std::string>& content) const {
  return Send("PUT", Url(path), content);
}

Result<http::Reply> Client::Patch(std::string_view path,
                                  const std::optional<std::string>& content) const {
  return Send("PATCH", Url(path), content);
}

Result<http::Reply> Client::Delete(std::string_view path) const {
  return Send("DELETE", Url(path), std::nullopt);
}

Result<http::Reply> Client::Upload(const std::string& localPath, const std::string& url,
                                   const ExtraHeaders& headers) const {
  return Reported(transport::UploadFile(localPath, url, WithHeaders(profile_.Access, headers)));
}

// Uses the profile's access without extra headers, and reports a failure under the service's name.
Result<ioutils::FileDetails> Client::HeadFile(const std::string& url) const {
  Result<ioutils::FileDetails> remote = transport::GetRemoteFileDetails(url, profile_.Access);
  if (!remote) return ReportServerFailure(Name(), remote.error());
  return remote;
}

Result<http::Reply> Client::Download(const std::string& url, const std::string& localDir,
                                     const std::string& fileName) const {
  Result<transport::Downloaded> done = transport::DownloadFile(
      {.Url = url, .LocalDir = localDir, .FileName = fileName}, profile_.Access);
  if (!done) return ReportServerFailure(Name(), done.error());
  return done->Answer;
}

// The request is taken by value because its Service is overwritten with this client's name,
// whatever the caller had put there.
Result<digest::Digests> Client::Fetch(FetchRequest request) const {
  request.Service = Name();
  return FetchFile(request, profile_.Access);
}

std::string Client::ResponseText(const http::Reply& reply) const {
  return Name() + " response: " + reply.Status;
}

void Client::LogResponse(const http::Reply& reply, const std::string& prefix) const {
  logger::Logger().Info(prefix + ResponseText(reply));
}

void Client::PrintResponse(const http::Reply& reply) const {
  logger::PrintMessage(ResponseText(reply));
}

// Only builds the error, for callers that may yet decide not to report it; ReportStatus builds the
// same one and reports it. The status code is kept, so a caller can tell a 404 from a 500.
Error Client::StatusFailure(const http::Reply& reply) const {
  return Error::HttpStatus(reply.StatusCode, ResponseText(reply));
}

Error Client::ReportStatus(const http::Reply& reply) const {
  return CheckError(StatusFailure(reply));
}

// Unlike ReportStatus, leaves out the service's name and adds the server's own message if
// ReadMessage finds one in the body. With prefix "Upload failed: ", status "403 Forbidden" and
// message "quota exceeded" the text is "Upload failed: 403 Forbidden. quota exceeded"; without a
// message it ends after the status.
Error Client::Refuse(const http::Reply& reply, const std::string& prefix) const {
  std::optional<std::string> message;
  if (profile_.ReadMessage != nullptr) message = profile_.ReadMessage(reply.Body);
  return CheckError(Error::HttpStatus(
      reply.StatusCode, prefix + (message ? reply.Status + ". " + *message : reply.Status)));
}

// An answer can have a good status and still lack part of its body, so check this before relying
// on Body. The error is of the transport kind, not a status failure.
Result<void> Client::Whole(const http::Reply& reply) const {
  if (!reply.CutShort) return Ok();
  return CheckError(Error::Transport("The answer broke off (" + *reply.CutShort + ")"));
}

}  // namespace korvel::service
