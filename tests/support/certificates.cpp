/*
 * Makes a certificate authority and the server certificates it signs by running the openssl
 * command. The constructor creates the self-signed pair, and Issue then uses that pair to sign a
 * request built from a new key. All files lie in the object's temporary folder, so the paths
 * handed out are good only while the TestAuthority lives.
 */
#include "support/certificates.hpp"

#include <stdexcept>
#include <vector>

#include "support/process.hpp"

namespace korvel::testsupport {

namespace {

// Runs the openssl command with args; throws when it fails.
void Openssl(const std::vector<std::string>& args) {
  ProcessResult r = RunProcess("/usr/bin/openssl", args);
  if (r.status != 0) throw std::runtime_error("openssl " + args.at(0) + " failed: " + r.err);
}

// The arguments that make a new P-256 key into keyPath (quick to generate).
std::vector<std::string> NewKey(const std::string& keyPath) {
  return {"-newkey", "ec",      "-pkeyopt", "ec_paramgen_curve:prime256v1",
          "-nodes",  "-keyout", keyPath};
}

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

TestAuthority::TestAuthority(std::string_view commonName) : dir_("korvel-test-ca-") {
  identity_ = {dir_.Path("ca.pem").string(), dir_.Path("ca.key").string()};
  // CA:TRUE and keyCertSign mark the certificate as one that may sign others; verifiers can refuse
  // a chain whose issuer lacks them.
  Openssl(Concat({"req", "-x509"}, Concat(NewKey(identity_.keyPath),
                                          {"-out", identity_.certPath, "-days", "2", "-subj",
                                           "/CN=" + std::string(commonName), "-addext",
                                           "basicConstraints=critical,CA:TRUE", "-addext",
                                           "keyUsage=critical,keyCertSign,cRLSign"})));
}

std::string TestAuthority::CertificatePem() const { return dir_.ReadFile("ca.pem"); }

TlsIdentity TestAuthority::Issue(std::string_view subjectAltName) const {
  // The counter is raised first, so the files are server1, server2 and so on, and a later
  // certificate never overwrites an earlier one. It is mutable because Issue is const.
  const std::string name = "server" + std::to_string(++issued_);
  TlsIdentity server{dir_.Path(name + ".pem").string(), dir_.Path(name + ".key").string()};
  const std::string request = dir_.Path(name + ".csr").string();
  // The extensions are given in a file at signing time, since "openssl x509 -req" does not by
  // default take them over from the request. Clients compare the address they connect to with
  // subjectAltName.
  const std::string extensions =
      dir_.WriteFile(name + ".ext",
                     "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"
                     "subjectAltName=" +
                         std::string(subjectAltName) + "\n")
          .string();
  Openssl(Concat({"req"}, Concat(NewKey(server.keyPath),
                                 {"-out", request, "-subj", "/CN=korvel test server"})));
  Openssl({"x509", "-req", "-in", request, "-CA", identity_.certPath, "-CAkey", identity_.keyPath,
           "-CAcreateserial", "-days", "2", "-extfile", extensions, "-out", server.certPath});
  return server;
}

}  // namespace korvel::testsupport
