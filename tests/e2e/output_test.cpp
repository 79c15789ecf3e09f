// Results that cannot be written: a full disk behind stdout fails the
// command; a reader that goes away (`| head -1`) ends it as the pipe's signal
// would, leaving nothing of the run behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>

#include "ov_fixture.hpp"
#include "platform/digest/digest.hpp"
#include "sv_support.hpp"

namespace korvel::e2e {
namespace {

using testing::HasSubstr;
using testsupport::ProcessOptions;

namespace fs = std::filesystem;

// Every file and folder under root, relative to it.
std::set<std::string> Entries(const fs::path& root) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    out.insert(e.path().lexically_relative(root).string());
  return out;
}

class Output : public OvFixture {
 protected:
  ProcessOptions ToFullDisk() const {
    ProcessOptions options;
    options.stdoutFile = "/dev/full";
    return options;
  }
};

TEST_F(Output, ResultThatCannotBeWrittenFailsTheCommand) {
  server.On("GET", "/api/packages/s/r/p", Reply::Text(200, R"({"name":"p"})"));
  server.On("POST", "/api/signed_url/s/r/a.zip", Reply::Text(200, R"({"url":"https://x"})"));
  server.On("GET", "/", Reply::Text(200, "pong"));
  server.On("POST", "/api/search/uql", Reply::Text(200, testsupport::UqlAnswer({{"x", ".", "a"}})));
  ProcessOptions svOptions = ToFullDisk();
  svOptions.env.emplace("KORVEL_CLI_OFFER_CONFIG", "false");
  struct Case {
    std::string name;
    ProcessResult run;
  };
  const Case cases[] = {
      {"ov ps", Ov({"ps", "s/r/p", "--user=u", "--key=k"}, std::nullopt, ToFullDisk())},
      {"ov us", Ov({"us", "s/r/a.zip", "--user=u", "--key=k"}, std::nullopt, ToFullDisk())},
      {"sv search", home.Run({"sv", "search", "x/", "--url=" + server.Url("/")}, svOptions)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.run.status, 1);
    EXPECT_THAT(c.run.err, HasSubstr("[Error:] The output could not be written: No space left"));
  }
  // The same commands to a stdout that takes everything end well.
  EXPECT_EQ(Ov({"ps", "s/r/p", "--user=u", "--key=k"}).status, 0);
}

// A split download writes a line for each range before the file is put in
// place: the reader is gone by then.
TEST_F(Output, ReaderThatGoesAwayLeavesNothingOfTheRunBehind) {
  const std::string content(5120000, 'n');
  digest::DigestStream d;
  d.Update(content);
  const std::string sha1 = d.Finish()->Sha1;
  const std::string signedUrl = server.Url("/signed/one.bin");
  server.On("GET", "/dl/s/r/one.bin", [content, sha1, signedUrl](const RecordedRequest& r) {
    if (r.method != "HEAD") return Reply::Redirect(302, signedUrl);
    Reply reply = Reply::Ranged(content, r);
    reply.headers.emplace_back("X-Checksum-Sha1", sha1);
    return reply;
  });
  server.On("GET", "/signed/one.bin", [content](const RecordedRequest& r) {
    Reply reply = Reply::Ranged(content, r);
    reply.delay = std::chrono::milliseconds(500);
    return reply;
  });
  work.WriteFile("one.bin", "old");
  ProcessOptions options;
  options.stdoutLimit = 1;  // as `| head -c 1`
  ProcessResult r = Ov({"dlf", "s/r/one.bin", "--user=u", "--key=k"}, std::nullopt, options);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 141) << r.err;
  EXPECT_EQ(work.ReadFile("one.bin"), "old");
  EXPECT_EQ(Entries(work.path()), std::set<std::string>{"one.bin"});
  EXPECT_EQ(Entries(home.Tmp()), std::set<std::string>{});
}

}  // namespace
}  // namespace korvel::e2e
