// Local files that are not what they seem: a configuration file or a build
// store file that is a named pipe, a device or far too large must fail the
// command at once with a line naming it, never hang it; a configuration file
// that others can read is still used, with one line saying how to fix it.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "e2e/sv_fixture.hpp"

namespace korvel::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Long enough for any real run; a run that waits on a pipe is killed.
constexpr std::chrono::seconds kBounded{20};

class SvLocalFiles : public SvFixture {
 protected:
  fs::path ConfPath() const { return home.Home() / ".korvel" / "korvel-cli.conf"; }

  testsupport::ProcessResult Bounded(std::vector<std::string> args) const {
    testsupport::ProcessOptions options;
    options.env.emplace("KORVEL_CLI_OFFER_CONFIG", "false");
    options.cwd = work.path();
    options.timeout = kBounded;
    args.insert(args.begin(), "sv");
    return home.Run(args, options);
  }
};

TEST_F(SvLocalFiles, ConfigurationThatIsNoSmallRegularFileFailsEveryCommandAtOnce) {
  fs::create_directories(ConfPath().parent_path());
  const std::string conf = ConfPath().string();
  struct Case {
    std::string what;
    std::function<void()> make;
    std::string message;
  };
  const Case cases[] = {
      {"named pipe", [&] { ASSERT_EQ(::mkfifo(conf.c_str(), 0600), 0); },
       "[Error:] open " + conf + ": a named pipe, not a regular file\n"},
      {"link to an endless device", [&] { fs::create_symlink("/dev/zero", conf); },
       "[Error:] open " + conf + ": a device, not a regular file\n"},
      {"2 MiB file",
       [&] {
         work.WriteFile("big.conf", "{" + std::string(2 << 20, ' ') + "}");
         fs::copy_file(work.Path("big.conf"), conf);
       },
       "[Error:] read " + conf + ": the file is too large; the limit is 1048576 bytes\n"},
  };
  for (const Case& c : cases) {
    fs::remove(conf);
    c.make();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"search", "repo/*", "--url=" + server.Url("/")},
          std::vector<std::string>{"config", "show"}}) {
      auto r = Bounded(args);
      EXPECT_FALSE(r.timedOut) << c.what << " " << args[0];
      EXPECT_EQ(r.status, 1) << c.what << " " << args[0] << r.out;
      EXPECT_THAT(r.out, HasSubstr(c.message)) << c.what;
    }
    EXPECT_TRUE(Calls("POST").empty()) << c.what;
  }
}

TEST_F(SvLocalFiles, ConfigurationOthersCanReadIsUsedWithOneLineOnItsMode) {
  server.On("POST", "/api/search/uql", Reply::Text(200, R"({"results": []})"));
  ASSERT_EQ(Sv({"config", "--interactive=false", "--user=u", "--password=top-secret",
                "--enc-password=false"})
                .status,
            0);
  const std::string conf = ConfPath().string();
  const std::string warning = "[Info:] The configuration file " + conf +
                              " holds a password or key and can be read by other users; make it "
                              "private with: chmod 600 " +
                              conf + "\n";
  for (mode_t mode : {0640, 0604}) {
    ASSERT_EQ(::chmod(conf.c_str(), mode), 0);
    auto r = Bounded({"search", "repo/*"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Count(r.out, warning), 1) << r.out;
    EXPECT_THAT(r.out, Not(HasSubstr("top-secret")));
  }
  EXPECT_EQ(Calls("POST").back().Header("Authorization"), "Basic dTp0b3Atc2VjcmV0");

  // Private again, or nothing secret in it: no line.
  ASSERT_EQ(::chmod(conf.c_str(), 0600), 0);
  EXPECT_THAT(Bounded({"search", "repo/*"}).out, Not(HasSubstr("can be read by other users")));
  ASSERT_EQ(Bounded({"config", "clear"}).status, 0);
  ASSERT_EQ(::chmod(conf.c_str(), 0644), 0);
  EXPECT_THAT(Bounded({"search", "repo/*", "--url=" + server.Url("/")}).out,
              Not(HasSubstr("can be read by other users")));
}

TEST_F(SvLocalFiles, NamedPipeInTheBuildStoreFailsPublishWithoutSending) {
  ASSERT_EQ(Sv({"build-collect-env", "b", "7"}).status, 0);
  const fs::path pipe = BuildDir("b", "7") / "temp999";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  auto r = Bounded({"build-publish", "b", "7", "--url=" + server.Url("/")});
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_THAT(r.out,
              HasSubstr("[Error:] open " + pipe.string() + ": a named pipe, not a regular file\n"));
  EXPECT_TRUE(Calls("PUT").empty());
}

}  // namespace
}  // namespace korvel::e2e
