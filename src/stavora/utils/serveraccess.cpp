#include "stavora/utils/serveraccess.hpp"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <thread>

#include "platform/http/transport.hpp"
#include "stavora/utils/ssh.hpp"
#include "utils/cliutils/errors.hpp"
#include "utils/cliutils/logger/logger.hpp"
#include "utils/config/security.hpp"

namespace korvel::stavora::utils {

namespace {

// The SSH exchange when the details name a key. Its failures have been
// logged; only one on an ssh:// address is returned: without the exchange
// that address leaves nothing to send requests to, so the command stops
// rather than let every later request fail on it.
Result<void> Authenticate(config::StavoraDetails& details) {
  if (details.SshKeyPath.empty()) return Ok();
  Result<void> exchanged = SshAuthentication(details);
  const bool sshAddress =
      details.Url.rfind("ssh://", 0) == 0 || details.Url.rfind("SSH://", 0) == 0;
  if (!exchanged && sshAddress) return exchanged;
  return Ok();
}

// PingStavora, telling whether the server answered.
Result<bool> Ping(config::StavoraDetails& details) {
  bool answered = false;
  try {
    logger::Logger().Info("Pinging Stavora...");
    answered = StavoraClient(details).Send("GET", details.Url, std::nullopt).has_value();
  } catch (const cliutils::PanicFault&) {
    // In "panic" mode a failed ping switches the command to the extra
    // certificates; the fault itself is not shown.
    KORVEL_TRY_ASSIGN(transport, InitTransport());
    details.Transport = std::move(*transport);
  }
  logger::Logger().Info("Done pinging Stavora.");
  return answered;
}

// What queries did on a thread of their own, their output held.
struct QueriedAhead {
  Result<void> result = Ok();
  logger::HeldOutput output;
  std::exception_ptr fault;
};

}  // namespace

Result<void> PreCommandSetup(config::StavoraDetails& details, bool dryRun) {
  // Failures have been logged where they arose; the command's own requests
  // report what follows from them. An unusable setting would fail every
  // request alike, so it ends the command at once.
  KORVEL_TRY(service::CheckSettings());
  KORVEL_TRY(Authenticate(details));
  if (!dryRun) (void)PingStavora(details);
  return Ok();
}

Result<void> PreCommandSetupThen(config::StavoraDetails& details, bool dryRun,
                                 const std::function<Result<void>()>& local,
                                 const std::function<Result<void>()>& queries) {
  KORVEL_TRY(service::CheckSettings());
  KORVEL_TRY(Authenticate(details));
  if (dryRun || cliutils::IsPanicMode() || !service::KeepsConnections()) {
    if (!dryRun) (void)PingStavora(details);
    KORVEL_TRY(local());
    return queries();
  }
  QueriedAhead ahead;
  std::thread thread([&ahead, &queries] {
    logger::HoldingOutput holding(ahead.output);
    try {
      ahead.result = queries();
    } catch (...) {
      ahead.fault = std::current_exception();
    }
  });
  Result<bool> answered = Ping(details);
  thread.join();
  if (ahead.fault) std::rethrow_exception(ahead.fault);
  if (!answered) return answered.error();
  KORVEL_TRY(local());
  if (!*answered) return queries();
  ahead.output.Write();
  return ahead.result;
}

Result<void> PingStavora(config::StavoraDetails& details) {
  KORVEL_TRY(Ping(details));
  return Ok();
}

Result<std::shared_ptr<http::Transport>> InitTransport() {
  KORVEL_TRY_ASSIGN(dir, config::GetKorvelSecurityDir());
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
      KORVEL_TRY_ASSIGN(pem, ioutils::ReadFile(*dir + name));
      pems.push_back(std::move(*pem));
    }
  }
  Result<std::shared_ptr<http::Transport>> transport = http::Transport::FromPemCertificates(pems);
  if (!transport) return cliutils::CheckError(transport.error());
  return transport;
}

Result<http::Reply> GetEncryptedPasswordFromStavora(config::StavoraDetails& details) {
  KORVEL_TRY(service::CheckSettings());
  (void)PingStavora(details);
  return StavoraClient(details).Get("api/security/encryptedPassword");
}

Result<http::Reply> UploadFile(const std::string& localPath, const std::string& url,
                               const service::Client& client,
                               const std::optional<ioutils::FileDetails>& fileDetails,
                               service::ExtraHeaders headers) {
  ioutils::FileDetails checksums;
  if (fileDetails) {
    checksums = *fileDetails;
  } else {
    KORVEL_TRY_ASSIGN(computed, ioutils::GetFileDetails(localPath));
    checksums = std::move(*computed);
  }
  headers["X-Checksum-Sha1"] = checksums.Sha1;
  headers["X-Checksum-Md5"] = checksums.Md5;
  return client.Upload(localPath, url, headers);
}

}  // namespace korvel::stavora::utils
