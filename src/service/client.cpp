#include "service/client.hpp"

#include <utility>

#include "utils/cliutils/errors.hpp"

namespace korvel::service {

Client::Client(std::string name, std::string baseUrl, ioutils::HttpClientDetails details,
               std::string downloadUrl)
    : name_(std::move(name)),
      baseUrl_(std::move(baseUrl)),
      details_(std::move(details)),
      downloadUrl_(std::move(downloadUrl)) {}

std::string Client::ResponseText(const ioutils::HttpReply& reply) const {
  return ResponseText(reply.response ? reply.response->Status : std::string_view());
}

std::string Client::ResponseText(std::string_view status) const {
  return name_ + " response: " + std::string(status);
}

Error Client::StatusFailure(const ioutils::HttpReply& reply) const {
  return Error::HttpStatus(reply.response ? reply.response->StatusCode : 0, ResponseText(reply));
}

Error Client::ReportStatus(const ioutils::HttpReply& reply) const {
  return cliutils::CheckError(StatusFailure(reply));
}

ioutils::HttpReply Client::Get(std::string_view path, bool followRedirect) const {
  return ioutils::SendGet(Url(path), followRedirect, details_);
}

ioutils::HttpReply Client::Head(std::string_view path) const {
  return ioutils::Send("HEAD", Url(path), std::nullopt, true, details_);
}

ioutils::HttpReply Client::Post(std::string_view path,
                                const std::optional<std::string>& content) const {
  return ioutils::Send("POST", Url(path), content, true, details_);
}

ioutils::HttpReply Client::Put(std::string_view path,
                               const std::optional<std::string>& content) const {
  return ioutils::Send("PUT", Url(path), content, true, details_);
}

ioutils::HttpReply Client::Patch(std::string_view path,
                                 const std::optional<std::string>& content) const {
  return ioutils::Send("PATCH", Url(path), content, true, details_);
}

ioutils::HttpReply Client::Delete(std::string_view path) const {
  return ioutils::Send("DELETE", Url(path), std::nullopt, true, details_);
}

ioutils::HttpReply Client::Stream(std::string_view method, std::string_view path,
                                  const std::optional<std::string>& content,
                                  http::BodySink& sink) const {
  ioutils::StreamedRequest request;
  request.method = std::string(method);
  request.url = Url(path);
  request.body = ioutils::BodyFor(method, content);
  return ioutils::SendStreamed(request, sink, details_);
}

}  // namespace korvel::service
