// HTTPS: the sandbox with a certificate made for the test, a client that trusts only it.
#include <gtest/gtest.h>

#include "support/sandbox_process.hpp"

using sandboxtest::RunCommand;

namespace {

TEST(TlsTest, ServesHttpsWithTheGivenCertificate) {
  sandboxtest::TempDir dir;
  auto cert = (dir.Path() / "cert.pem").string(), key = (dir.Path() / "key.pem").string();
  ASSERT_EQ(RunCommand({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                        "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                        "subjectAltName=IP:127.0.0.1"})
                .status,
            0);
  sandboxtest::SandboxProcess sandbox(dir.Path() / "data", {"--tls-cert", cert, "--tls-key", key});
  ASSERT_TRUE(sandbox.Running());
  EXPECT_EQ(sandbox.Url("stavora").rfind("https://127.0.0.1:", 0), 0u) << sandbox.Url("stavora");

  httplib::SSLClient c("127.0.0.1", sandbox.Port());
  c.set_ca_cert_path(cert.c_str());
  c.enable_server_certificate_verification(true);
  c.set_basic_auth(sandbox.user, sandbox.password);
  ASSERT_EQ(
      c.Put((sandbox.Prefix("stavora") + "repo/a.txt").c_str(), "over tls", "text/plain")->status,
      201);
  auto r = c.Get((sandbox.Prefix("stavora") + "repo/a.txt").c_str());
  ASSERT_TRUE(r) << httplib::to_string(r.error());
  EXPECT_EQ(r->body, "over tls");

  // Plain HTTP on the TLS port gets no answer from the services.
  httplib::Client plain("127.0.0.1", sandbox.Port());
  plain.set_read_timeout(5);
  auto p = plain.Get(sandbox.Prefix("stavora").c_str());
  EXPECT_TRUE(!p || p->status != 200);
}

}  // namespace
