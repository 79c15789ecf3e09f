// sv config and the resolution of connection details: what is stored, how
// secrets are shown, the offer to configure and password encryption.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "sv_support.hpp"

namespace korvel::testsupport {
namespace {

using testing::HasSubstr;
using testing::Not;

// Reads the stored configuration back as raw text, so the tests below can check what is on disk
// apart from what the command prints. A missing file gives an empty string, so a negative check on
// this text proves nothing by itself; tests that expect no file ask std::filesystem::exists
// instead.
std::string ConfText(const KorvelHome& home) {
  std::ifstream in(home.Home() / ".korvel" / "korvel-cli.conf");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(SvConfig, NonInteractiveSavesWithTrailingSlashMode0600AndNoPrompt) {
  KorvelHome home;
  ProcessResult r = RunSv(home, {"config", "--interactive=false", "--url=http://h:1/sv", "--user=u",
                                 "--password=p", "--enc-password=false"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.err, "");
  // The URL went in without a final slash and must come back with one, because a repository path
  // is joined straight onto it later.
  EXPECT_THAT(ConfText(home), HasSubstr("\"url\": \"http://h:1/sv/\""));
  EXPECT_THAT(ConfText(home), HasSubstr("\"password\": \"p\""));
  struct stat st {};
  ASSERT_EQ(::stat((home.Home() / ".korvel" / "korvel-cli.conf").c_str(), &st), 0);
  // st_mode also carries the file type, so the mask keeps just the permission bits. 0600 lets the
  // owner alone read the file, which matters here because the password was stored as typed.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ProcessResult show = RunSv(home, {"config", "show"});
  EXPECT_EQ(show.out, "Url: http://h:1/sv/\nUser: u\nPassword: ***\n");
  // "c" has to work as a short form of "config". Clearing keeps the section as an empty object
  // rather than removing it, and show then prints nothing at all, not even labels.
  ProcessResult clear = RunSv(home, {"c", "clear"});
  EXPECT_EQ(clear.status, 0);
  EXPECT_THAT(ConfText(home), HasSubstr("\"stavora\": {}"));
  EXPECT_EQ(RunSv(home, {"config", "show"}).out, "");
}

TEST(SvConfig, ShowNeverPrintsTheApiKey) {
  KorvelHome home;
  ASSERT_EQ(RunSv(home, {"config", "--interactive=false", "--url=http://h/", "--apikey=very-secret",
                         "--enc-password=false"})
                .status,
            0);
  ProcessResult show = RunSv(home, {"config", "show"});
  // Comparing the whole output rather than searching in it proves two things: the key is masked,
  // and no User or Password line appears for values that were not given.
  EXPECT_EQ(show.out, "Url: http://h/\nAPI key: ***\n");

  // Configures the same home a second time, now with credentials inside the URL. The expected
  // output has neither the API key line of the first run nor the user part of the URL, so show
  // must strip that part before printing.
  ASSERT_EQ(RunSv(home, {"config", "--interactive=false", "--url=http://u:s3cret@h/",
                         "--enc-password=false"})
                .status,
            0);
  EXPECT_EQ(RunSv(home, {"config", "show"}).out, "Url: http://h/\n");
}

TEST(SvConfig, TwoAuthenticationMethodsAreRefusedAndNothingSaved) {
  KorvelHome home;
  ProcessResult r = RunSv(home, {"config", "--interactive=false", "--url=http://h/", "--user=u",
                                 "--password=p", "--apikey=k", "--enc-password=false"});
  EXPECT_EQ(r.status, 1);
  // Equality means the refusal is the only thing on standard output.
  EXPECT_EQ(r.out,
            "[Error:] Only one authentication method is allowd: Username/Password, API key or RSA "
            "tokens.\n");
  // The home is new, so a file here could only come from the refused command: the check for
  // conflicting methods has to run before anything is written.
  EXPECT_FALSE(std::filesystem::exists(home.Home() / ".korvel" / "korvel-cli.conf"));
}

TEST(SvConfig, PasswordIsReplacedByItsEncryptedForm) {
  FakeServer server;
  server.On("GET", "/api/security/encryptedPassword", Reply::Text(200, "ENCRYPTED"));
  KorvelHome home;
  // --enc-password is left out here, so this also fixes the default: a password is sent for
  // encryption unless the option turns that off.
  ProcessResult r = RunSv(home, {"config", "--interactive=false", "--url=" + server.Url("/"),
                                 "--user=u", "--password=plain-pass"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_THAT(r.out, HasSubstr("[Info:] \nEncrypting password...\n"));
  EXPECT_THAT(r.out, HasSubstr("[Info:] Done encrypting password.\n"));
  EXPECT_THAT(ConfText(home), HasSubstr("\"password\": \"ENCRYPTED\""));
  // Finding the encrypted form is not enough, since the typed password might still be stored
  // elsewhere in the file.
  EXPECT_THAT(ConfText(home), Not(HasSubstr("plain-pass")));
  RecordedRequest get = RequestsOf(server, "GET").back();
  EXPECT_EQ(get.target, "/api/security/encryptedPassword");
  // The encrypted form does not exist yet when it is asked for, so this request has to
  // authenticate with the password as typed.
  EXPECT_EQ(get.Header("Authorization"), "Basic dTpwbGFpbi1wYXNz");
}

TEST(SvConfig, EncryptionRefusedSavesNothing) {
  // 409 has its own message, which tells the user how to go on without encryption; 500 stands for
  // other failures, which report the status line. Server and home are made anew in the loop, so
  // the second round cannot see a file left by the first.
  for (int status : {409, 500}) {
    FakeServer server;
    server.On("GET", "/api/security/encryptedPassword", Reply::Text(status, "no"));
    KorvelHome home;
    ProcessResult r = RunSv(home, {"config", "--interactive=false", "--url=" + server.Url("/"),
                                   "--user=u", "--password=p"});
    EXPECT_EQ(r.status, 1);
    if (status == 409) {
      EXPECT_THAT(r.out,
                  HasSubstr("[Error:] \nYour Stavora server is not configured to encrypt "
                            "passwords.\nYou may use \"sva config --enc-password=false\"\n"));
    } else {
      EXPECT_THAT(r.out, HasSubstr("[Error:] \nStavora response: 500 Internal Server Error\n"));
    }
    EXPECT_FALSE(std::filesystem::exists(home.Home() / ".korvel" / "korvel-cli.conf"));
  }
}

// Whatever the endpoint answers is stored and sent as the password from then
// on, so only a short line of UTF-8 text is taken.
TEST(SvConfig, UnusableEncryptedPasswordFailsAndSavesNothing) {
  struct Case {
    std::string answer;
    // Serves twice: as the reason expected inside the error message and as the label when a check
    // fails.
    std::string why;
  };
  // 5 * 1024 is 5120 bytes, above the limit of 4096. The answer with a NUL needs its explicit
  // length of 10 (3 + 1 + 6), because a string built from the bare literal would end at "ENC" and
  // be accepted. The CR LF case would otherwise put a second line into whatever the password is
  // written to.
  const Case cases[] = {
      {"", "the answer is empty"},
      {std::string(5 * 1024, 'e'), "the answer is longer than 4096 bytes"},
      {"ENC\r\nX-Injected: 1", "the answer holds control characters"},
      {std::string("ENC\0RYPTED", 10), "the answer holds control characters"},
      {"ENC\xff\xfeRYPTED", "the answer is not valid UTF-8"},
      {"ENC\xed\xa0\x80", "the answer is not valid UTF-8"},  // a surrogate
  };
  for (const Case& c : cases) {
    FakeServer server;
    server.On("GET", "/api/security/encryptedPassword", Reply::Text(200, c.answer));
    KorvelHome home;
    ProcessResult r = RunSv(home, {"config", "--interactive=false", "--url=" + server.Url("/"),
                                   "--user=u", "--password=plain-pass"});
    EXPECT_EQ(r.status, 1) << c.why << r.out;
    EXPECT_THAT(r.out,
                HasSubstr("[Error:] The Stavora server's encrypted password cannot be used: " +
                          c.why + ". Nothing was saved.\n"));
    // The success line may be printed only after the answer has been checked, not as soon as the
    // server has replied with 200.
    EXPECT_THAT(r.out, Not(HasSubstr("Done encrypting")));
    EXPECT_FALSE(std::filesystem::exists(home.Home() / ".korvel" / "korvel-cli.conf")) << c.why;
  }
  // Text beyond ASCII is a valid answer.
  FakeServer server;
  // \xc3\xa9 is one character in two bytes. Both bytes are above 0x7f, so a check that took high
  // bytes for control characters would wrongly refuse this answer.
  server.On("GET", "/api/security/encryptedPassword", Reply::Text(200, "ENC-\xc3\xa9t\xc3\xa9"));
  KorvelHome home;
  ProcessResult r = RunSv(home, {"config", "--interactive=false", "--url=" + server.Url("/"),
                                 "--user=u", "--password=plain-pass"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_THAT(ConfText(home), HasSubstr("\"password\": \"ENC-\xc3\xa9t\xc3\xa9\""));
}

TEST(SvConfig, SshAddressWithMissingKeyWarnsAndSaves) {
  KorvelHome home;
  ProcessResult r = RunSv(home, {"config", "--url=ssh://127.0.0.1:1339",
                                 "--ssh-key-path=/no/such/key", "--enc-password=false"});
  ASSERT_EQ(r.status, 0) << r.out;
  // A key file that cannot be found is no error: the status stays 0, the path is stored as given,
  // and this warning is all that is printed. The URL gets its final slash for ssh as well.
  EXPECT_EQ(r.out, "Warning: Could not find SSH key file at: /no/such/key\n");
  EXPECT_THAT(ConfText(home), HasSubstr("\"sshKeyPath\": \"/no/such/key\""));
  EXPECT_THAT(ConfText(home), HasSubstr("\"url\": \"ssh://127.0.0.1:1339/\""));
}

TEST(SvDetails, OfferDeclinedStoresEmptySectionOnce) {
  FakeServer server;
  server.On("POST", "/api/search/uql", Reply::Text(200, R"({"results": []})"));
  KorvelHome home;
  ProcessOptions options;
  // Answers the single y/n question. The search itself still runs after the refusal, with the URL
  // from the command line.
  options.stdinText = "n\n";
  ProcessResult r = home.Run({"sv", "search", "repo", "--url=" + server.Url("/")}, options);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_THAT(r.out, testing::StartsWith(
                         "The CLI commands require the Stavora URL and authentication details\n"
                         "Configuring Korvel CLI with these parameters now will save you having to "
                         "include them as command options.\nYou can also configure these "
                         "parameters later using the 'config' command.\nConfigure now? (y/n): "));
  // The empty section is how the refusal is remembered. The second run finds it and must not ask
  // again; without it the offer would return with every command.
  EXPECT_THAT(ConfText(home), HasSubstr("\"stavora\": {}"));
  ProcessResult again = home.Run({"sv", "search", "repo", "--url=" + server.Url("/")});
  EXPECT_THAT(again.out, Not(HasSubstr("Configure now")));
}

TEST(SvDetails, OfferAcceptedConfiguresAndTheCommandUsesIt) {
  FakeServer server;
  server.On("POST", "/api/search/uql", Reply::Text(200, R"({"results": []})"));
  KorvelHome home;
  ProcessOptions options;
  // Three answers in the order of the prompts: "y" takes the offer, the empty line keeps the URL
  // shown in brackets, and "typed-key" is the API key. Once a key is given, no user name or
  // password is needed, so the input ends there.
  options.stdinText = "y\n\ntyped-key\n";
  ProcessResult r = home.Run({"sv", "search", "repo", "--url=" + server.Url("/")}, options);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The value prompts are expected on standard error, while the y/n offer in the test above is on
  // standard output. The default in brackets comes from the --url option of the interrupted
  // command.
  EXPECT_THAT(r.err, HasSubstr("Stavora URL [" + server.Url("/") + "]: "));
  EXPECT_THAT(ConfText(home), HasSubstr("\"apiKey\": \"typed-key\""));
  // The first POST is the search of this same run, so the new settings must take effect at once
  // and not just from the next command on.
  EXPECT_EQ(RequestsOf(server, "POST").at(0).Header("X-Korvel-Sva-Api"), "typed-key");
}

TEST(SvDetails, OfferVariableThatIsNoBooleanFails) {
  KorvelHome home;
  ProcessOptions options;
  // A value that cannot be read as a boolean must stop the command; falling back to a default
  // would hide the mistake.
  options.env["KORVEL_CLI_OFFER_CONFIG"] = "perhaps";
  ProcessResult r = home.Run({"sv", "search", "repo", "--url=http://127.0.0.1:1/"}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out,
              HasSubstr("[Error:] can't parse environment variable KORVEL_CLI_OFFER_CONFIG\n"));
}

TEST(SvDetails, UrlOptionOverridesStoredUrlWhileStoredCredentialsApply) {
  FakeServer server;
  server.On("POST", "/api/search/uql", Reply::Text(200, R"({"results": []})"));
  KorvelHome home;
  // The stored URL points at a different port from the fake server's, so the search below can
  // reach the server only if --url takes its place.
  ASSERT_EQ(RunSv(home, {"config", "--interactive=false", "--url=http://127.0.0.1:1/", "--user=su",
                         "--password=sp", "--enc-password=false"})
                .status,
            0);
  ProcessResult r = RunSv(home, {"search", "repo", "--url=" + server.Url("/")});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(RequestsOf(server, "POST").at(0).Header("Authorization"), "Basic c3U6c3A=");
  // A complete method on the command line wins over the stored one.
  ProcessResult key = RunSv(home, {"search", "repo", "--url=" + server.Url("/"), "--apikey=k"});
  ASSERT_EQ(key.status, 0);
  // Authentication is taken as a whole from one source. Mixing the key with the stored user and
  // password would send two methods at once, so the Authorization header must be gone. back()
  // picks the second search, as the first one is still in the log.
  EXPECT_FALSE(RequestsOf(server, "POST").back().HasHeader("Authorization"));
  EXPECT_EQ(RequestsOf(server, "POST").back().Header("X-Korvel-Sva-Api"), "k");
}

}  // namespace
}  // namespace korvel::testsupport
