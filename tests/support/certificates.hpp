// Test certificate authorities and the server certificates they sign, made
// with the openssl command in a temporary folder that goes with the object.
//
//   korvel::testsupport::TestAuthority company;
//   korvel::testsupport::TlsIdentity server = company.Issue("IP:127.0.0.1");
//   korvel::testsupport::FakeServer https(server);   // trusted by company's certificate
#pragma once

#include <string>
#include <string_view>

#include "support/tempdir.hpp"

namespace korvel::testsupport {

// A certificate and its private key, as PEM files.
struct TlsIdentity {
  std::string certPath;
  std::string keyPath;
};

class TestAuthority {
 public:
  // A new self-signed authority named commonName; throws std::runtime_error
  // when the openssl command fails.
  explicit TestAuthority(std::string_view commonName = "korvel test authority");

  // The authority's own certificate (file path and text).
  const std::string& CertificatePath() const { return identity_.certPath; }
  std::string CertificatePem() const;

  // A new server certificate for subjectAltName ("IP:127.0.0.1",
  // "DNS:elsewhere.test", ...), signed by this authority.
  TlsIdentity Issue(std::string_view subjectAltName) const;

 private:
  TempDir dir_;
  TlsIdentity identity_;
  mutable int issued_ = 0;
};

}  // namespace korvel::testsupport
