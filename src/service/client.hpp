// The one door to a service's server. Every request of a namespace goes
// through its Client, which reports each failed request exactly once and is
// the only place that words "<Service> response: <status line>". What a
// request needs beyond its address (credentials, extra headers, TLS, the
// exchange that performs it) comes from the service's Profile.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/digest/digest.hpp"
#include "platform/http/reply.hpp"
#include "platform/result.hpp"
#include "service/fetch.hpp"
#include "utils/ioutils/fileutils.hpp"

namespace korvel::service {

// Reads the server's message out of a refusal's body; nothing when there is
// none to show after the status line.
using MessageReader = std::optional<std::string> (*)(std::string_view body);

// One service as its client knows it.
struct Profile {
  std::string Name;         // as users know it: "Stavora"
  std::string BaseUrl;      // the REST API, ending with "/"
  std::string DownloadUrl;  // the download server, ending with "/"; may be empty
  http::ClientDetails Access;
  // How a refusal's message is read; null: a refusal shows its status line alone.
  MessageReader ReadMessage = nullptr;
  // The most of an answer's body Send keeps (the connection is dropped after
  // it), for a service whose answers are short; 0 keeps what Send keeps.
  size_t BodyLimit = 0;
};

// The profile of name at baseUrl, authenticated with user and password.
Profile BasicProfile(std::string name, std::string baseUrl, std::string user, std::string password);

// Whether requests keep their connections for the next ones
// (KORVEL_CLI_KEEP_ALIVE), so that requests sent side by side leave a
// connection each for the requests after them.
bool KeepsConnections();

// Reports, and gives, the failure of a setting of the environment that
// every request takes (KORVEL_CLI_KEEP_ALIVE, KORVEL_CLI_RETRIES, ...), for
// a command to end on before it sends anything: each of its requests would
// fail on it and report it again.
Result<void> CheckSettings();

// Whether a request follows a redirect answer (where its method allows).
enum class Redirects { kFollow, kStop };

// Headers laid over the profile's for one request.
using ExtraHeaders = std::map<std::string, std::string>;

class Client {
 public:
  // A client of profile; unless the profile's access says otherwise, each
  // retry of a request is told on an "[Info:] " line.
  explicit Client(Profile profile);

  const std::string& Name() const { return profile_.Name; }
  const std::string& BaseUrl() const { return profile_.BaseUrl; }
  const std::string& DownloadUrl() const { return profile_.DownloadUrl; }
  const http::ClientDetails& Details() const { return profile_.Access; }

  // Sends method to url (a whole address); the answer's body is read into
  // the reply. A failure (no usable answer) is reported and returned; a
  // status is an answer, for the caller to judge.
  Result<http::Reply> Send(std::string_view method, const std::string& url,
                           const std::optional<std::string>& content,
                           const ExtraHeaders& headers = {},
                           Redirects redirects = Redirects::kFollow) const;
  // Send with the answer's body streamed into sink (the reply's Body stays
  // empty). A body that breaks off is not a failure here: see CutShort.
  Result<http::Reply> Stream(std::string_view method, const std::string& url,
                             const std::optional<std::string>& content, http::BodySink& sink,
                             const ExtraHeaders& headers = {}) const;
  // Stream of a POST that changes nothing on the server (a search), so that
  // it is sent again after a failure worth a retry, as a GET is.
  Result<http::Reply> Search(const std::string& url, const std::string& query,
                             http::BodySink& sink) const;
  // Send of a PUT that stores an artifact (its checksum deploy): storing it
  // twice stores it once, so it is sent again after a failure worth a retry,
  // as a GET is.
  Result<http::Reply> PutArtifact(const std::string& url, const std::optional<std::string>& content,
                                  const ExtraHeaders& headers = {}) const;

  // Send on the REST API: path is appended to BaseUrl() as it stands.
  Result<http::Reply> Get(std::string_view path) const;
  Result<http::Reply> Head(std::string_view path) const;
  Result<http::Reply> Post(std::string_view path, const std::optional<std::string>& content) const;
  Result<http::Reply> Put(std::string_view path, const std::optional<std::string>& content) const;
  Result<http::Reply> Patch(std::string_view path, const std::optional<std::string>& content) const;
  Result<http::Reply> Delete(std::string_view path) const;

  // PUT of the local file at localPath to url, streamed, with headers; no
  // redirect is followed. Failures are reported; a status is an answer.
  Result<http::Reply> Upload(const std::string& localPath, const std::string& url,
                             const ExtraHeaders& headers = {}) const;

  // HEAD of a file: its size, checksums and range support. A 404 reads
  // "<Name> response: <status line>"; every failure is reported.
  Result<ioutils::FileDetails> HeadFile(const std::string& url) const;

  // The whole file at url into localDir/fileName, through a temporary file
  // renamed into place. A refusal by status is an answer (nothing written);
  // every other failure is reported.
  Result<http::Reply> Download(const std::string& url, const std::string& localDir,
                               const std::string& fileName) const;

  // One file fetched whole or in ranges (FetchFile, with this service's name
  // and access); every failure is reported once.
  Result<digest::Digests> Fetch(FetchRequest request) const;

  // "<Name> response: <status line>".
  std::string ResponseText(const http::Reply& reply) const;
  // That line as an Info line, after prefix.
  void LogResponse(const http::Reply& reply, const std::string& prefix = "") const;
  // That line where the log lines go, at every log level.
  void PrintResponse(const http::Reply& reply) const;

  // "<Name> response: <status line>" as a kHttpStatus failure; not reported.
  Error StatusFailure(const http::Reply& reply) const;
  // StatusFailure, reported.
  Error ReportStatus(const http::Reply& reply) const;
  // "<status line>. <server's message>" read from the reply's body by the
  // profile's reader (the status line alone when it gives nothing), after
  // prefix, reported.
  Error Refuse(const http::Reply& reply, const std::string& prefix = "") const;
  // A reply whose body broke off, reported as "The answer broke off (<why>)";
  // a whole one passes.
  Result<void> Whole(const http::Reply& reply) const;

 private:
  std::string Url(std::string_view path) const { return profile_.BaseUrl + std::string(path); }

  Profile profile_;
};

}  // namespace korvel::service
