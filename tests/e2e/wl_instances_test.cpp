// wl sv-instances add and remove against the recording fake: the argument
// and option checks, the exact requests, the error answers and the
// confirmation of remove.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "conf_support.hpp"
#include "support/fake_server.hpp"
#include "support/terminal.hpp"

namespace korvel::testsupport {
namespace {

using testing::HasSubstr;
using testing::Not;

// The encoded pair must match the --user=wu and --password=wp that Words appends; changing either
// there means encoding this value again.
const char* const kAuth = "Basic d3U6d3A=";  // wu:wp

// Both parameters are taken by value, so a caller can reuse its own options for a second run
// without finding the switch or the leading "wl" left in them.
ProcessResult RunWl(const KorvelHome& home, std::vector<std::string> args,
                    ProcessOptions options = {}) {
  options.env.emplace("KORVEL_CLI_OFFER_CONFIG", "false");
  args.insert(args.begin(), "wl");
  return home.Run(args, options);
}

// The words of add or remove: more (the name first, as typed), then the connection options.
std::vector<std::string> Words(std::vector<std::string> words, const std::vector<std::string>& more,
                               const FakeServer& server, const std::string& path) {
  // The connection options go last, so the name stays the first word after add or remove, and a
  // test that wants no --url has to spell out its words instead of using this helper.
  words.insert(words.end(), more.begin(), more.end());
  words.insert(words.end(), {"--url=" + server.Url(path), "--user=wu", "--password=wp"});
  return words;
}

std::vector<std::string> Add(const FakeServer& server, const std::vector<std::string>& more) {
  return Words({"sv-instances", "add"}, more, server, "/wl");
}

// Remove differs from Add on purpose of coverage: it uses the short spelling "svi" and a base path
// ending in a slash. The tests expect /wl/api/v1/instances from both, so the two helpers together
// check that the paths are joined with exactly one slash.
std::vector<std::string> Remove(const FakeServer& server, const std::vector<std::string>& more) {
  return Words({"svi", "remove"}, more, server, "/wl/");
}

// One server without routes serves all the cases. It records a request even when it has no route
// for it, so the single count at the end covers the whole table and the extra run after it.
TEST(WlInstances, ArgumentAndOptionChecksSendNothing) {
  FakeServer server;
  const std::string hint = "You can read the documentation at ";
  const std::vector<std::string> sv = {"--sv-url=http://sv/", "--sv-user=a", "--sv-password=p"};
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The two cases about --url are written out word by word, because Add and Remove would append
  // that option. The names ".", ".." and "" are refused although the argument count is right.
  const Case cases[] = {
      {Add(server, {"one", "two", "--sv-url=u", "--sv-user=a", "--sv-password=p"}),
       "Wrong number of arguments. " + hint},
      {Add(server, {"--sv-url=u", "--sv-user=a", "--sv-password=p"}),
       "Wrong number of arguments. " + hint},
      {Add(server, {"name", "--sv-user=a", "--sv-password=p"}), "The --sv-url option is mandatory"},
      {Add(server, {"name", "--sv-url=u", "--sv-password=p"}), "The --sv-user option is mandatory"},
      {Add(server, {"name", "--sv-url=u", "--sv-user=a"}), "The --sv-password option is mandatory"},
      {{"svi", "add", "name", "--sv-url=u", "--sv-user=a", "--sv-password=p"},
       "The --url option is mandatory"},
      {Remove(server, {"--quiet=true"}), "Wrong number of arguments. " + hint},
      {Remove(server, {"a", "b", "--quiet=true"}), "Wrong number of arguments. " + hint},
      {Remove(server, {"..", "--quiet=true"}),
       "The instance name cannot be empty, \".\" or \"..\""},
      {Remove(server, {".", "--quiet=true"}), "The instance name cannot be empty, \".\" or \"..\""},
      {Remove(server, {"", "--quiet=true"}), "The instance name cannot be empty, \".\" or \"..\""},
      {{"svi", "remove", "name", "--quiet=true"}, "The --url option is mandatory"},
  };
  // A new home for every case keeps settings stored by one run from supplying an option that the
  // next case leaves out.
  for (const Case& c : cases) {
    KorvelHome home;
    ProcessResult r = RunWl(home, c.args);
    EXPECT_EQ(r.status, 1) << c.message << "\n" << r.out;
    // Only the start is compared, since the hint ends just before the address that the program
    // prints.
    EXPECT_THAT(r.out, testing::StartsWith("[Error:] " + c.message)) << r.out;
  }
  // An option's value is the word after it, never another option.
  KorvelHome home;
  // If the parser took the next word as the value, "--sv-user=a" would become the URL. Just the
  // status and the absence of a request are checked here, not the wording.
  ProcessResult r =
      RunWl(home, Add(server, {"name", "--sv-url", "--sv-user=a", "--sv-password=p"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(server.RequestCount(), 0u);
}

// The cases lack --url as well as one --sv- option, yet the message has to name the --sv- option.
// That pins the order: the instance options are checked before the connection is looked at.
TEST(WlInstances, MissingInstanceOptionsFailBeforeTheOfferToConfigure) {
  const std::vector<std::string> cases[] = {
      {"wl", "svi", "add", "name", "--sv-user=a", "--sv-password=p"},
      {"wl", "svi", "add", "name", "--sv-url=u", "--sv-password=p"},
      {"wl", "svi", "add", "name", "--sv-url=u", "--sv-user=a"},
  };
  ProcessOptions options;
  // With the variable unset the offer is not switched off, which is why home.Run is called
  // directly: RunWl would set the variable again.
  options.unsetEnv = {"KORVEL_CLI_OFFER_CONFIG"};
  for (const std::vector<std::string>& args : cases) {
    KorvelHome home;
    ProcessResult r = home.Run(args, options);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_THAT(r.out, testing::StartsWith("[Error:] The --sv-")) << r.out;
    // Reaching the connection step can store a section even when the offer is off or declined, as
    // later tests show. A missing .korvel folder therefore proves that the run stopped earlier.
    EXPECT_FALSE(std::filesystem::exists(home.Home() / ".korvel"));
  }
}

// The body is compared as text, so key order and the lack of spaces are part of what is checked.
// Optional fields appear only when their options are given, and location comes before description
// whatever order the options had.
TEST(WlInstances, AddPostsTheCompactBodyWithBasicAuthentication) {
  FakeServer server;
  server.On("POST", "/wl/api/v1/instances", Reply::Text(201, ""));
  KorvelHome home;
  ProcessResult r = RunWl(home, Add(server, {"inst-1", "--sv-url=http://sv:8081/stavora",
                                             "--sv-user=admin", "--sv-password=secret"}));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "Wardline response: 201 Created\n");
  ASSERT_EQ(server.RequestCount(), 1u);
  RecordedRequest post = server.Requests().at(0);
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.target, "/wl/api/v1/instances");
  EXPECT_EQ(post.Header("Authorization"), kAuth);
  EXPECT_EQ(post.Header("Content-Type"), "application/json");
  EXPECT_FALSE(post.HasHeader("X-Korvel-Sva-Api"));
  EXPECT_EQ(post.body, R"({"name":"inst-1","url":"http://sv:8081/stavora","username":"admin",)"
                       R"("password":"secret"})");

  // Registering the same method and path again replaces the first reply, so the second run meets
  // 204 and shows that this status counts as success too.
  server.On("POST", "/wl/api/v1/instances", Reply::Text(204, ""));
  ProcessResult full =
      RunWl(home, Add(server, {"i2", "--sv-url=u", "--sv-user=a", "--sv-password=p",
                               "--desc=First one", "--location=Lab \"A\"\\1\n"}));
  ASSERT_EQ(full.status, 0) << full.out;
  EXPECT_EQ(full.out, "Wardline response: 204 No Content\n");
  EXPECT_EQ(server.Requests().back().body,
            R"({"name":"i2","url":"u","username":"a","password":"p",)"
            R"("location":"Lab \"A\"\\1\n","description":"First one"})");
}

// The Stavora password need not stand in the process list: the variable gives
// it when the option is absent, and on a terminal it is asked for without echo.
TEST(WlInstances, StavoraPasswordFromTheVariableOrAskedWithoutEcho) {
  // Three sources are tried in turn: the variable alone, the option together with the variable,
  // and the prompt when neither is there.
  FakeServer server;
  server.On("POST", "/wl/api/v1/instances", Reply::Text(201, ""));
  KorvelHome home;
  ProcessOptions options;
  options.env.emplace("KORVEL_CLI_WARDLINE_SV_PASSWORD", "from-env");
  ProcessResult r = RunWl(home, Add(server, {"i", "--sv-url=u", "--sv-user=a"}), options);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(server.Requests().back().body,
            R"({"name":"i","url":"u","username":"a","password":"from-env"})");
  EXPECT_THAT(r.out, Not(HasSubstr("from-env")));
  // The options still carry the variable, so "opt" in the body shows that the option wins over it.
  r = RunWl(home, Add(server, {"i", "--sv-url=u", "--sv-user=a", "--sv-password=opt"}), options);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_THAT(server.Requests().back().body, HasSubstr(R"("password":"opt")"));

  // A fresh set of options leaves the password variable out, otherwise nothing would be asked.
  // RunOnTerminal does not go through RunWl, so the offer switch and the leading "wl" are added by
  // hand.
  ProcessOptions terminal;
  terminal.env.emplace("KORVEL_CLI_OFFER_CONFIG", "false");
  std::vector<std::string> words = Add(server, {"i", "--sv-url=u", "--sv-user=a"});
  words.insert(words.begin(), "wl");
  TerminalResult t =
      RunOnTerminal(home, words, terminal, {{"Stavora admin password: ", "typed-secret", true}});
  ASSERT_TRUE(t.completed) << t.transcript;
  EXPECT_EQ(t.status, 0) << t.transcript;
  // The transcript holds what the terminal showed, so the typed password would turn up here if
  // echo were left on.
  EXPECT_THAT(t.transcript, Not(HasSubstr("typed-secret")));
  EXPECT_THAT(server.Requests().back().body, HasSubstr(R"("password":"typed-secret")"));
}

TEST(WlInstances, ValueThatIsNotUtf8FailsBeforeAnyRequest) {
  FakeServer server;
  // The route would answer 201, so a request that slipped through would end with status 0 and fail
  // the test at once.
  server.On("POST", "/wl/api/v1/instances", Reply::Text(201, ""));
  KorvelHome home;
  // Each value breaks UTF-8 in another way: \xe9 opens a sequence that never continues, \xc0\xaf
  // is an overlong form, and \xff occurs in no valid text. The last one repeats --sv-user after a
  // good value, so the later occurrence has to be checked as well.
  for (const std::string option : {"--desc=caf\xe9", "--location=\xc0\xaf", "--sv-user=a\xff"}) {
    SCOPED_TRACE(option);
    ProcessResult r = RunWl(home, Add(server, {"inst-1", "--sv-url=http://sv/", "--sv-user=admin",
                                               "--sv-password=p", option}));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out,
              "[Error:] Failed to execute request. You can read the documentation at "
              "https://korvel.dev/docs\n");
  }
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST(WlInstances, RefusalShowsStatusAndServerMessagesAndFails) {
  struct Case {
    int status;
    std::string body, line;
  };
  // Messages are found under keys in any letter case. Details follow their message after spaces
  // and entries are joined with ", ", so the first case gives "Bad name a b, Exists". An empty
  // message is dropped. Without any message the body itself is shown, with its final newline
  // removed and a control character written as \x07. Even 200 counts as a refusal of add.
  const Case cases[] = {
      {400,
       R"({"errors": [{"message": "Bad name", "details": ["a", "b"]}, {"Message": "Exists"}]})",
       "400 Bad Request. Bad name a b, Exists"},
      {409, R"({"ERRORS": [{"message": ""}, {"MESSAGE": "Taken", "Type": "conflict"}]})",
       "409 Conflict. Taken"},
      {500, "<html>down</html>\n", "500 Internal Server Error. <html>down</html>"},
      {502, "", "502 Bad Gateway"},
      {400, R"({"errors": []})", R"(400 Bad Request. {"errors": []})"},
      {400, "bell\x07", "400 Bad Request. bell\\x07"},
      {200, R"({"ok": true})", R"(200 OK. {"ok": true})"},
  };
  for (const Case& c : cases) {
    FakeServer server;
    server.On("POST", "/wl/api/v1/instances", Reply::Text(c.status, c.body));
    KorvelHome home;
    ProcessResult r =
        RunWl(home, Add(server, {"n", "--sv-url=u", "--sv-user=a", "--sv-password=p"}));
    EXPECT_EQ(r.status, 1) << c.line;
    EXPECT_EQ(r.out, "[Error:] " + c.line + "\n");
  }
  // A huge body is cut short to one readable line.
  FakeServer server;
  // The body is 1 << 20, that is 1048576, characters long, while the printed output must stay
  // under 2000 and end in "...".
  server.On("POST", "/wl/api/v1/instances", Reply::Text(500, std::string(1 << 20, 'x')));
  KorvelHome home;
  ProcessResult r = RunWl(home, Add(server, {"n", "--sv-url=u", "--sv-user=a", "--sv-password=p"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_LT(r.out.size(), 2000u);
  EXPECT_THAT(r.out, HasSubstr("xxx...\n"));
}

TEST(WlInstances, ServerThatClosesOrIsNotThereFailsWithOneErrorLine) {
  // Closed after the request, before any answer.
  RawServer closing([](int, const RecordedRequest&) {});
  // Closed in the middle of an error answer's body.
  RawServer cut([](int fd, const RecordedRequest&) {
    // The head announces 100 bytes but only the 5 bytes {"err follow before RawServer closes the
    // connection, so the client sees a broken body, not a short one.
    RawServer::WriteAll(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 100\r\n\r\n{\"err");
  });
  // The third address needs no server object: it counts on nothing listening on port 1 of the
  // loopback address.
  const std::string urls[] = {closing.Url("/"), cut.Url("/"), "http://127.0.0.1:1/"};
  for (const std::string& url : urls) {
    KorvelHome home;
    ProcessResult r = RunWl(home, {"svi", "remove", "n", "--url=" + url, "--quiet=true"});
    EXPECT_EQ(r.status, 1) << url;
    // MatchesRegex must match the whole output, and the class excludes newlines, so a second line
    // of any kind fails the test.
    EXPECT_THAT(r.out, testing::MatchesRegex("\\[Error:\\] [^\n]+\n")) << r.out;
  }
}

TEST(WlInstances, RemoveAsksUnlessQuietIsTrue) {
  FakeServer server;
  server.On("DELETE", "/wl/api/v1/instances/inst-1", Reply::Text(204, ""));
  struct Case {
    std::vector<std::string> more;
    std::string answer;
    bool asked, sent;
  };
  // An empty answer counts as no, and "YES" is accepted in capitals. The last case gives the value
  // as a separate word and in the short form "T". Where nothing is asked, standard input is left
  // empty.
  const Case cases[] = {
      {{}, "n\n", true, false},
      {{}, "\n", true, false},
      {{}, "YES\n", true, true},
      {{"--quiet=yes"}, "y\n", true, true},  // "yes" is no boolean true
      {{"--quiet=true"}, "", false, true},
      {{"--quiet", "T"}, "", false, true},
  };
  for (const Case& c : cases) {
    // The server is shared by the cases, so its record is emptied first and the count below
    // belongs to this case alone.
    server.ClearRequests();
    KorvelHome home;
    std::vector<std::string> more = {"inst-1"};
    more.insert(more.end(), c.more.begin(), c.more.end());
    ProcessOptions options;
    options.stdinText = c.answer;
    ProcessResult r = RunWl(home, Remove(server, more), options);
    // A declined removal is no error: the status is 0 whether or not a request was sent.
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string question = "Remove Instance,  inst-1? (y/n): ";
    // rfind with position 0 can only match at the very start, so this compares "the output begins
    // with the question" with what the case expects.
    EXPECT_EQ(r.out.rfind(question, 0) == 0, c.asked) << r.out;
    EXPECT_EQ(server.RequestCount(), c.sent ? 1u : 0u) << c.answer;
    if (!c.sent) continue;
    EXPECT_THAT(r.out, HasSubstr("Wardline response: 204 No Content\n"));
    RecordedRequest del = server.Requests().at(0);
    EXPECT_EQ(del.method, "DELETE");
    EXPECT_EQ(del.target, "/wl/api/v1/instances/inst-1");
    EXPECT_EQ(del.Header("Authorization"), kAuth);
    EXPECT_EQ(del.body, "");
  }
}

TEST(WlInstances, RemoveEncodesTheNameAsOneSegment) {
  FakeServer server;
  server.Fallback([](const RecordedRequest&) { return Reply::Text(204, ""); });
  KorvelHome home;
  // The slashes, "?", "#", the space and "%" must all arrive escaped, while the dots stay as they
  // are. An unescaped slash would split the name into segments, and "/../" could then lead to
  // another resource.
  ProcessResult r = RunWl(home, Remove(server, {"a/../b?c#d e%", "--quiet=true"}));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(server.Requests().at(0).target, "/wl/api/v1/instances/a%2F..%2Fb%3Fc%23d%20e%25");

  // The new fallback replaces the old one for the second run. Only the message of the error entry
  // is printed, not its type.
  server.Fallback([](const RecordedRequest&) {
    return Reply::Text(404, R"({"errors":[{"message":"No such instance","type":"not_found"}]})");
  });
  ProcessResult missing = RunWl(home, Remove(server, {"gone", "--quiet=true"}));
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "[Error:] 404 Not Found. No such instance\n");
}

TEST(WlInstances, StoredSectionFillsWhatTheOptionsLeaveOut) {
  FakeServer server;
  server.On("DELETE", "/wl/api/v1/instances/n", Reply::Text(204, ""));
  KorvelHome home;
  // This run stores su, sp and the URL in the home folder; the two removals below depend on it, as
  // they name no server.
  ASSERT_EQ(RunWl(home, {"config", "--interactive=false", "--url=" + server.Url("/wl"), "--user=su",
                         "--password=sp"})
                .status,
            0);
  ASSERT_EQ(RunWl(home, {"svi", "remove", "n", "--quiet=true"}).status, 0);
  EXPECT_EQ(server.Requests().back().Header("Authorization"), "Basic c3U6c3A=");
  // An option replaces its stored field only.
  ASSERT_EQ(RunWl(home, {"svi", "remove", "n", "--quiet=true", "--user=wu"}).status, 0);
  // The header decodes to wu:sp: the user comes from the option and the password is still the
  // stored one.
  EXPECT_EQ(server.Requests().back().Header("Authorization"), "Basic d3U6c3A=");
}

TEST(WlInstances, OfferSwitchedOffStoresAnEmptySectionAndUsesTheOptions) {
  FakeServer server;
  server.On("DELETE", "/wl/api/v1/instances/n", Reply::Text(204, ""));
  KorvelHome home;
  ProcessResult r = RunWl(home, Remove(server, {"n", "--quiet=true"}));
  ASSERT_EQ(r.status, 0) << r.out;
  // The exact comparison also shows that no word of the offer was printed.
  EXPECT_EQ(r.out, "Wardline response: 204 No Content\n");
  EXPECT_THAT(ConfText(home), HasSubstr("\"Wardline\": {}"));
}

TEST(WlInstances, OfferDeclinedIsMadeOnce) {
  FakeServer server;
  server.On("DELETE", "/wl/api/v1/instances/n", Reply::Text(204, ""));
  KorvelHome home;
  ProcessOptions options;
  options.stdinText = "n\n";
  std::vector<std::string> args = {"wl", "svi",          "remove",
                                   "n",  "--quiet=true", "--url=" + server.Url("/wl/")};
  // RunWl would switch the offer off, so the command is run directly, with "n" waiting on standard
  // input.
  ProcessResult r = home.Run(args, options);
  ASSERT_EQ(r.status, 0) << r.out;
  // The answer comes from a pipe and is not echoed, so the server's response follows the question
  // on the same line.
  EXPECT_EQ(r.out,
            "The CLI commands require the Wardline URL and authentication details\n"
            "Configuring Korvel CLI with these parameters now will save you having to include "
            "them as command options.\nYou can also configure these parameters later using the "
            "'config' command.\nConfigure now? (y/n): Wardline response: 204 No Content\n");
  EXPECT_THAT(ConfText(home), HasSubstr("\"Wardline\": {}"));
  // The second run uses the same home, where the empty section stored by the first run marks the
  // question as settled.
  EXPECT_THAT(home.Run(args).out, Not(HasSubstr("Configure now")));
}

}  // namespace
}  // namespace korvel::testsupport
