#include "ovento/utils/checks.hpp"

namespace korvel::ovento::utils {

namespace {

using PathOf = Result<std::string> (*)(const VersionDetails&);

Result<ioutils::HttpReply> Head(PathOf pathOf, const VersionDetails& details,
                                const service::Client& client) {
  Result<std::string> path = pathOf(details);
  if (!path) return path.error();
  ioutils::HttpReply reply = client.Head(*path);
  if (!reply.ok()) return *reply.error;
  return reply;
}

Result<ioutils::HttpResponse> Response(Result<ioutils::HttpReply> reply) {
  if (!reply) return reply.error();
  return *reply->response;
}

Result<bool> Exists(PathOf pathOf, const VersionDetails& details, const service::Client& client) {
  Result<ioutils::HttpReply> reply = Head(pathOf, details, client);
  if (!reply) return reply.error();
  switch (reply->response->StatusCode) {
    case 200:
      return true;
    case 404:
      return false;
    default:
      return client.ReportStatus(*reply);
  }
}

}  // namespace

service::Client OventoClient(const config::OventoDetails& details) {
  ioutils::HttpClientDetails auth;
  auth.User = details.User;
  auth.Password = details.Key;
  return service::Client("Ovento", details.ApiUrl, std::move(auth), details.DownloadServerUrl);
}

Result<ioutils::HttpResponse> HeadRepo(const VersionDetails& details,
                                       const service::Client& client) {
  return Response(Head(RepoPath, details, client));
}

Result<ioutils::HttpResponse> HeadPackage(const VersionDetails& details,
                                          const service::Client& client) {
  return Response(Head(PackagePath, details, client));
}

Result<ioutils::HttpResponse> HeadVersion(const VersionDetails& details,
                                          const service::Client& client) {
  return Response(Head(VersionPath, details, client));
}

Result<bool> IsRepoExist(const VersionDetails& details, const service::Client& client) {
  return Exists(RepoPath, details, client);
}

Result<bool> IsPackageExist(const VersionDetails& details, const service::Client& client) {
  return Exists(PackagePath, details, client);
}

Result<bool> IsVersionExist(const VersionDetails& details, const service::Client& client) {
  return Exists(VersionPath, details, client);
}

}  // namespace korvel::ovento::utils
