#include "utils/config/security.hpp"

#include <vector>

#include "platform/fileio/fileio.hpp"
#include "platform/http/transport.hpp"
#include "utils/config/config.hpp"
#include "utils/ioutils/fileutils.hpp"

namespace korvel::config {

Result<std::string> GetKorvelSecurityDir() {
  Result<std::string> home = GetKorvelHomeDir();
  if (!home) return home;
  return *home + "security/";
}

namespace {

// The texts of the readable files in dir, in name order; none when dir does
// not exist.
std::vector<std::string> ReadTrustedCertificates(const std::string& dir) {
  std::vector<std::string> pems;
  Result<std::vector<std::string>> files = ioutils::ListFiles(dir);
  if (!files) return pems;
  for (const std::string& path : *files) {
    Result<std::string> pem = fileio::ReadSmallFile(path, ioutils::kMaxSmallFileBytes);
    if (pem) pems.push_back(std::move(*pem));
  }
  return pems;
}

}  // namespace

void TrustSecurityFolder() {
  // Checked first, so that a run without a home says nothing about it here.
  if (ioutils::GetHomeDir().empty()) return;
  Result<std::string> dir = GetKorvelSecurityDir();
  if (!dir) return;
  http::SetDefaultTransport(http::Transport::WithSystemRootsAnd(ReadTrustedCertificates(*dir)));
}

}  // namespace korvel::config
