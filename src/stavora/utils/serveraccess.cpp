#include "stavora/utils/serveraccess.hpp"

#include <algorithm>
#include <filesystem>

#include "platform/http/transport.hpp"
#include "stavora/utils/ssh.hpp"
#include "transport/transfers.hpp"
#include "utils/cliutils/errors.hpp"
#include "utils/cliutils/logger/logger.hpp"
#include "utils/config/security.hpp"

namespace korvel::stavora::utils {

Result<void> PreCommandSetup(const commands::CommonFlag& flags) {
  config::StavoraDetails& details = flags.GetStavoraDetails();
  // Failures have been logged where they arose; the command's own requests
  // report what follows from them.
  if (!details.SshKeyPath.empty()) {
    Result<void> exchanged = SshAuthentication(details);
    // Without the exchange an SSH address leaves nothing to send requests
    // to: stop here rather than let every later request fail on it.
    const bool sshAddress =
        details.Url.rfind("ssh://", 0) == 0 || details.Url.rfind("SSH://", 0) == 0;
    if (!exchanged && sshAddress) return exchanged;
  }
  if (!flags.IsDryRun()) (void)PingStavora(details);
  return Ok();
}

Result<void> PingStavora(config::StavoraDetails& details) {
  try {
    logger::Logger().Info("Pinging Stavora...");
    (void)transport::SendGet(details.Url, true, CreateHttpClientDetails(details));
  } catch (const cliutils::PanicFault&) {
    // In "panic" mode a failed ping switches the command to the extra
    // certificates; the fault itself is not shown.
    Result<std::shared_ptr<http::Transport>> transport = InitTransport();
    if (!transport) return transport.error();
    details.Transport = std::move(*transport);
  }
  logger::Logger().Info("Done pinging Stavora.");
  return Ok();
}

Result<std::shared_ptr<http::Transport>> InitTransport() {
  Result<std::string> dir = config::GetKorvelSecurityDir();
  if (!dir) return dir.error();
  std::vector<std::string> pems;
  std::error_code ec;
  if (std::filesystem::exists(*dir, ec)) {
    std::vector<std::string> names;
    for (auto it = std::filesystem::directory_iterator(*dir, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
      names.push_back(it->path().filename().string());
    }
    if (ec) {
      return cliutils::CheckError(Error("Could not list " + *dir + ": " + ec.message()));
    }
    std::sort(names.begin(), names.end());
    logger::PrintMessage("Loading certificates...");
    for (const std::string& name : names) {
      Result<std::string> pem = ioutils::ReadFile(*dir + name);
      if (!pem) return pem.error();
      pems.push_back(std::move(*pem));
    }
  }
  Result<std::shared_ptr<http::Transport>> transport = http::Transport::FromPemCertificates(pems);
  if (!transport) return cliutils::CheckError(transport.error());
  return transport;
}

transport::HttpReply GetEncryptedPasswordFromStavora(config::StavoraDetails& details) {
  (void)PingStavora(details);
  return transport::SendGet(details.Url + "api/security/encryptedPassword", true,
                            CreateHttpClientDetails(details));
}

Result<transport::HttpResponse> UploadFile(const std::string& localPath, const std::string& url,
                                           const config::StavoraDetails& details,
                                           const std::optional<ioutils::FileDetails>& fileDetails,
                                           const transport::HttpClientDetails& clientDetails) {
  ioutils::FileDetails checksums;
  if (fileDetails) {
    checksums = *fileDetails;
  } else {
    Result<ioutils::FileDetails> computed = ioutils::GetFileDetails(localPath);
    if (!computed) return computed.error();
    checksums = std::move(*computed);
  }
  std::map<std::string, std::string> headers = {{"X-Checksum-Sha1", checksums.Sha1},
                                                {"X-Checksum-Md5", checksums.Md5}};
  headers = AddAuthHeaders(std::move(headers), details);
  transport::HttpClientDetails client = clientDetails.Clone();
  for (auto& [name, value] : headers) client.Headers[name] = value;
  return transport::UploadFile(localPath, url, client);
}

}  // namespace korvel::stavora::utils
