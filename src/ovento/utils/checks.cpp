#include "ovento/utils/checks.hpp"

#include "ovento/utils/messages.hpp"

namespace korvel::ovento::utils {

namespace {

using PathOf = Result<std::string> (*)(const VersionDetails&);

Result<http::Reply> Head(PathOf pathOf, const VersionDetails& details,
                         const service::Client& client) {
  Result<std::string> path = pathOf(details);
  if (!path) return path.error();
  return client.Head(*path);
}

std::optional<std::string> OventoMessage(std::string_view body) { return ReadOventoMessage(body); }

Result<bool> Exists(PathOf pathOf, const VersionDetails& details, const service::Client& client) {
  Result<http::Reply> reply = Head(pathOf, details, client);
  if (!reply) return reply.error();
  switch (reply->StatusCode) {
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
  service::Profile profile;
  profile.Name = "Ovento";
  profile.BaseUrl = details.ApiUrl;
  profile.DownloadUrl = details.DownloadServerUrl;
  profile.Access.User = details.User;
  profile.Access.Password = details.Key;
  profile.ReadMessage = &OventoMessage;
  return service::Client(std::move(profile));
}

Result<http::Reply> HeadRepo(const VersionDetails& details, const service::Client& client) {
  return Head(RepoPath, details, client);
}

Result<http::Reply> HeadPackage(const VersionDetails& details, const service::Client& client) {
  return Head(PackagePath, details, client);
}

Result<http::Reply> HeadVersion(const VersionDetails& details, const service::Client& client) {
  return Head(VersionPath, details, client);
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
