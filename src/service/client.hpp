// The client of one service: its name as failure texts show it, its base
// addresses and the authentication every request carries. Requests go
// through the request layer; a refusal by status is worded here, once, as
// "<Service> response: <status line>".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "transport/httputils.hpp"

namespace korvel::service {

class Client {
 public:
  // name is the service as users know it ("Stavora"); baseUrl and
  // downloadUrl end with "/" (downloadUrl is empty for a service without a
  // separate download server).
  Client(std::string name, std::string baseUrl, transport::HttpClientDetails details,
         std::string downloadUrl = "");

  const std::string& Name() const { return name_; }
  const std::string& BaseUrl() const { return baseUrl_; }
  const std::string& DownloadUrl() const { return downloadUrl_; }
  const transport::HttpClientDetails& Details() const { return details_; }

  // "<Name> response: <status line>" of reply (an empty status line when no
  // answer arrived).
  std::string ResponseText(const transport::HttpReply& reply) const;
  // That text as a kHttpStatus failure carrying the status code; not logged.
  Error StatusFailure(const transport::HttpReply& reply) const;
  // StatusFailure passed through CheckError, so it is logged once.
  Error ReportStatus(const transport::HttpReply& reply) const;

  // Requests on the REST API: path is appended to BaseUrl() as it stands.
  // Each is the request layer's Send of that method, redirects followed
  // where the method allows: a failure is in the reply, logged once.
  transport::HttpReply Get(std::string_view path, bool followRedirect = true) const;
  transport::HttpReply Head(std::string_view path) const;
  transport::HttpReply Post(std::string_view path, const std::optional<std::string>& content) const;
  transport::HttpReply Put(std::string_view path, const std::optional<std::string>& content) const;
  transport::HttpReply Patch(std::string_view path,
                             const std::optional<std::string>& content) const;
  transport::HttpReply Delete(std::string_view path) const;

 private:
  std::string Url(std::string_view path) const { return baseUrl_ + std::string(path); }

  std::string name_;
  std::string baseUrl_;
  transport::HttpClientDetails details_;
  std::string downloadUrl_;
};

}  // namespace korvel::service
