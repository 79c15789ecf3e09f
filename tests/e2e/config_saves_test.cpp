// The configuration file under parallel runs in one home, and homes where it
// cannot be written: saves keep each other's sections, reads never fail on a
// save, and a save that cannot be done fails only the command that saves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>
#include <vector>

#include "conf_support.hpp"
#include "support/fake_server.hpp"
#include "support/scoped.hpp"

namespace korvel::testsupport {
namespace {

using testing::HasSubstr;
using testing::Not;

ProcessResult Quiet(const std::vector<std::string>& args, const std::filesystem::path& home) {
  ProcessOptions options;
  options.home = home;
  options.env.emplace("KORVEL_CLI_OFFER_CONFIG", "false");
  return RunKorvel(args, options);
}

TEST(ConfigSaves, ParallelSavesOfTheThreeSectionsKeepEveryOneAndReadersNeverFail) {
  const std::vector<std::vector<std::string>> saves = {
      {"ov", "config", "--interactive=false", "--user=ou", "--key=ok"},
      {"wl", "config", "--interactive=false", "--url=http://127.0.0.1:1/", "--user=wu",
       "--password=wp"},
      {"sv", "config", "--interactive=false", "--url=http://127.0.0.1:1/", "--user=su",
       "--password=sp", "--enc-password=false"},
  };
  // Readers of the file that is being created and replaced.
  const std::vector<std::string> read = {"wl", "config", "show"};
  constexpr int kRounds = 30;
  constexpr int kReaders = 8;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    KorvelHome home;
    std::vector<ProcessResult> saved(saves.size());
    std::vector<ProcessResult> reads(kReaders);
    std::vector<std::thread> runs;
    for (size_t i = 0; i < saves.size(); ++i)
      runs.emplace_back([&, i] { saved[i] = Quiet(saves[i], home.Home()); });
    for (int i = 0; i < kReaders; ++i)
      runs.emplace_back([&, i] { reads[i] = Quiet(read, home.Home()); });
    for (std::thread& run : runs) run.join();
    for (const ProcessResult& r : saved) ASSERT_EQ(r.status, 0) << r.out;
    for (const ProcessResult& r : reads) ASSERT_EQ(r.status, 0) << r.out;
    const std::string text = ConfText(home);
    EXPECT_THAT(text, HasSubstr("\"key\": \"ok\""));
    EXPECT_THAT(text, HasSubstr("\"password\": \"wp\""));
    EXPECT_THAT(text, HasSubstr("\"password\": \"sp\""));
  }
}

// Nothing can be made under /sys, whoever runs the test.
TEST(ConfigSaves, UnwritableHomeIsNamedWithTheCauseAndFailsOnlyTheSavingCommand) {
  FakeServer server;
  server.On("DELETE", "/wl/api/v1/instances/n", Reply::Text(204, ""));
  ProcessResult save =
      Quiet({"ov", "config", "--interactive=false", "--user=u", "--key=k"}, "/sys");
  EXPECT_EQ(save.status, 1);
  EXPECT_THAT(save.out, HasSubstr("[Error:] cannot create the folder /sys/.korvel/: "));
  EXPECT_THAT(save.out, Not(HasSubstr(".part")));
  // A command that only would have stored the empty section goes on and ends well.
  ProcessResult remove = Quiet({"wl", "svi", "remove", "n", "--quiet=true",
                                "--url=" + server.Url("/wl"), "--user=wu", "--password=wp"},
                               "/sys");
  EXPECT_EQ(remove.status, 0) << remove.out;
  EXPECT_THAT(remove.out, Not(HasSubstr("[Error:]")));
  EXPECT_EQ(server.RequestCount(), 1u);
}

}  // namespace
}  // namespace korvel::testsupport
