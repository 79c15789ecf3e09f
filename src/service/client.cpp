#include "service/client.hpp"

#include <utility>

#include "utils/cliutils/errors.hpp"

namespace korvel::service {

Client::Client(std::string name, std::string baseUrl, transport::HttpClientDetails details,
               std::string downloadUrl)
    : name_(std::move(name)),
      baseUrl_(std::move(baseUrl)),
      details_(std::move(details)),
      downloadUrl_(std::move(downloadUrl)) {}

std::string Client::ResponseText(const transport::HttpReply& reply) const {
  return name_ + " response: " + (reply.response ? reply.response->Status : std::string());
}

Error Client::StatusFailure(const transport::HttpReply& reply) const {
  return Error::HttpStatus(reply.response ? reply.response->StatusCode : 0, ResponseText(reply));
}

Error Client::ReportStatus(const transport::HttpReply& reply) const {
  return cliutils::CheckError(StatusFailure(reply));
}

transport::HttpReply Client::Get(std::string_view path, bool followRedirect) const {
  return transport::SendGet(Url(path), followRedirect, details_);
}

transport::HttpReply Client::Head(std::string_view path) const {
  return transport::Send("HEAD", Url(path), std::nullopt, true, details_);
}

transport::HttpReply Client::Post(std::string_view path,
                                  const std::optional<std::string>& content) const {
  return transport::Send("POST", Url(path), content, true, details_);
}

transport::HttpReply Client::Put(std::string_view path,
                                 const std::optional<std::string>& content) const {
  return transport::Send("PUT", Url(path), content, true, details_);
}

transport::HttpReply Client::Patch(std::string_view path,
                                   const std::optional<std::string>& content) const {
  return transport::Send("PATCH", Url(path), content, true, details_);
}

transport::HttpReply Client::Delete(std::string_view path) const {
  return transport::Send("DELETE", Url(path), std::nullopt, true, details_);
}

}  // namespace korvel::service
