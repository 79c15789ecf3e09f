/*
 * Asks the service about an item with HEAD and gives the answer either raw or as a yes or no. The
 * public functions differ only in the path builder they hand to Head or Exists, so a new kind of
 * item needs just its own path function. The client is passed in, which lets one client serve
 * several checks in a row.
 */
#include "ovento/utils/checks.hpp"

namespace korvel::ovento::utils {

namespace {

using PathOf = Result<std::string> (*)(const VersionDetails&);

// Returns a reply only when the transport got an answer, whatever its status; a path that cannot
// be built fails before any request is made.
Result<transport::HttpReply> Head(PathOf pathOf, const VersionDetails& details,
                                  const service::Client& client) {
  Result<std::string> path = pathOf(details);
  if (!path) return path.error();
  transport::HttpReply reply = client.Head(*path);
  if (!reply.ok()) return *reply.error;
  return reply;
}

// Reads response without testing it, relying on Head to have turned a reply without an answer into
// an error.
Result<transport::HttpResponse> Response(Result<transport::HttpReply> reply) {
  if (!reply) return reply.error();
  return *reply->response;
}

Result<bool> Exists(PathOf pathOf, const VersionDetails& details, const service::Client& client) {
  Result<transport::HttpReply> reply = Head(pathOf, details, client);
  if (!reply) return reply.error();
  // Only 200 and 404 settle the question. A 401 or 500 must become an error and not false, or a
  // caller could take an item it merely failed to see for a missing one and try to create it.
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
  transport::HttpClientDetails auth;
  auth.User = details.User;
  auth.Password = details.Key;
  return service::Client("Ovento", details.ApiUrl, std::move(auth), details.DownloadServerUrl);
}

Result<transport::HttpResponse> HeadRepo(const VersionDetails& details,
                                         const service::Client& client) {
  return Response(Head(RepoPath, details, client));
}

Result<transport::HttpResponse> HeadPackage(const VersionDetails& details,
                                            const service::Client& client) {
  return Response(Head(PackagePath, details, client));
}

Result<transport::HttpResponse> HeadVersion(const VersionDetails& details,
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
