/*
 * Checks how the configuration is encoded, decoded and kept in a file under the home folder. A
 * save reads the existing file, replaces one section and writes the whole text again, so the other
 * sections survive and a file that cannot be decoded blocks the save. The tests also cover what
 * surrounds the text: mode 0600, a failed write, a symbolic link in place of the file, and a user
 * without a home. Those using FreshHome get their own HOME, so they never share a file.
 */
#include "utils/config/config.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <set>

#include "support/scoped.hpp"
#include "support/tempdir.hpp"
#include "utils/ioutils/fileutils.hpp"

namespace korvel::config {
namespace {

using korvel::testsupport::ScopedCwd;
using korvel::testsupport::ScopedEnv;
using korvel::testsupport::TempDir;
namespace fs = std::filesystem;

// A fresh home folder for one test.
struct FreshHome {
  // Must stay above home: members are initialized in declaration order, and home takes its value
  // from dir.
  TempDir dir;
  ScopedEnv home{"HOME", dir.path().string()};
  std::string ConfPath() const { return dir.Path(".korvel/korvel-cli.conf").string(); }
  // Dereferences the read result directly, so the file must exist when this is called.
  std::string Content() const { return *ioutils::ReadFile(ConfPath()); }
  mode_t Mode() const {
    // Zeroed so that a missing file yields mode 0 and fails a comparison with 0600.
    struct stat st {};
    ::stat(ConfPath().c_str(), &st);
    // Keeps the permission bits and drops the file type, so 0100600 becomes 0600.
    return st.st_mode & 0777;
  }
};

// Values chosen to stress the encoder: the URL holds &, < and >, the password a quote and a
// backslash. SshAuthHeaders carries the marker "run-only", which the tests search for to show that
// it never reaches the file.
StavoraDetails FullStavora() {
  StavoraDetails d;
  d.Url = "https://sv.example/a?x=1&y=<2>/";
  d.User = "admin";
  d.Password = "p\"w\\d";
  d.ApiKey = "KEY";
  d.SshKeyPath = "/home/u/.ssh/id";
  d.SshAuthHeaders = {{"Authorization", "Bearer run-only"}};
  return d;
}

// The whole text is compared because key names do not follow the field names throughout:
// DefPackageLicenses is written as "defPackageLicense", and "Wardline" is capitalized while the
// other sections are not.
TEST(EncodeConfig, ExactTextKeyOrderEmptyFieldsOmittedHtmlSafeNoFinalNewline) {
  Config config;
  config.Stavora = FullStavora();
  OventoDetails ovento;
  // ApiUrl and DownloadServerUrl are filled in yet missing from the expected text: they live for
  // one run and are not stored.
  ovento.ApiUrl = "https://api.run-only";
  ovento.DownloadServerUrl = "https://dl.run-only";
  ovento.User = "me";
  ovento.DefPackageLicenses = "MIT,Apache-2.0";
  config.Ovento = ovento;
  // A section that is present but empty is written as {}, unlike an absent one, which leaves no
  // key at all.
  config.Wardline = WardlineDetails{};
  EXPECT_EQ(EncodeConfig(config),
            "{\n"
            "  \"stavora\": {\n"
            "    \"url\": \"https://sv.example/a?x=1\\u0026y=\\u003c2\\u003e/\",\n"
            "    \"user\": \"admin\",\n"
            "    \"password\": \"p\\\"w\\\\d\",\n"
            "    \"apiKey\": \"KEY\",\n"
            "    \"sshKeyPath\": \"/home/u/.ssh/id\"\n"
            "  },\n"
            "  \"ovento\": {\n"
            "    \"user\": \"me\",\n"
            "    \"defPackageLicense\": \"MIT,Apache-2.0\"\n"
            "  },\n"
            "  \"Wardline\": {}\n"
            "}");
  EXPECT_EQ(EncodeConfig(Config{}), "{}");
}

// "URL" and "url" both match the Url field, and the exact name supplies the result, u2. A null
// string field reads as empty, while a null section reads as absent.
TEST(DecodeConfig, ExactThenCaseInsensitiveNamesExtraKeysIgnoredNullSectionAbsent) {
  auto config = DecodeConfig(R"({
      "STAVORA": {"URL": "u1", "url": "u2", "Password": "pw", "extra": 5, "apiKey": null},
      "ovento": null,
      "wardline": {"user": "w"},
      "other": [1, 2]})");
  ASSERT_TRUE(config.has_value()) << config.error().message;
  ASSERT_TRUE(config->Stavora.has_value());
  EXPECT_EQ(config->Stavora->Url, "u2");
  EXPECT_EQ(config->Stavora->Password, "pw");
  EXPECT_EQ(config->Stavora->ApiKey, "");
  EXPECT_FALSE(config->Ovento.has_value());
  ASSERT_TRUE(config->Wardline.has_value());
  EXPECT_EQ(config->Wardline->User, "w");

  // A bare null is a valid document meaning no sections, not a decoding error.
  auto null = DecodeConfig("null");
  ASSERT_TRUE(null.has_value());
  EXPECT_FALSE(null->Stavora || null->Ovento || null->Wardline);
  // Escaped characters read back as themselves.
  EXPECT_EQ(DecodeConfig(R"({"stavora":{"url":"a\u0026b\u003c\u003e"}})")->Stavora->Url, "a&b<>");
}

// The last text is "{}", a NUL byte and "garbage", 2 + 1 + 7 = 10 bytes. It must fail, so decoding
// may not stop at the NUL and accept the valid start.
TEST(DecodeConfig, TextOfAnotherShapeFails) {
  for (const std::string& text :
       std::vector<std::string>{"", "{", "not json", "[1]", "\"text\"", R"({"stavora": 3})",
                                R"({"stavora": {"url": 3}})", R"({"ovento": {"key": ["a"]}})",
                                std::string("{}\0garbage", 10)}) {
    EXPECT_FALSE(DecodeConfig(text).has_value()) << text;
  }
}

TEST(ConfigFile, RoundTripKeepsOtherSectionsAndWritesMode0600) {
  FreshHome home;
  // With no file, the existence check answers false and a read gives empty details, both as
  // successes, and neither creates the file.
  EXPECT_FALSE(*IsStavoraConfExists());
  EXPECT_EQ(ReadStavoraConf()->Url, "");
  EXPECT_FALSE(fs::exists(home.ConfPath()));

  ASSERT_TRUE(SaveStavoraConf(FullStavora()).has_value());
  EXPECT_EQ(home.Mode(), 0600u);
  EXPECT_EQ(home.Content().find("\"ovento\""), std::string::npos);
  EXPECT_EQ(home.Content().find("run-only"), std::string::npos);
  EXPECT_TRUE(*IsStavoraConfExists());
  EXPECT_FALSE(*IsOventoConfExists());

  OventoDetails ovento;
  ovento.User = "me";
  ovento.Key = "k";
  ovento.ApiUrl = "https://run-only";
  // Saving a second and third section must leave the first untouched; the reads below confirm it
  // field by field.
  ASSERT_TRUE(SaveOventoConf(ovento).has_value());
  WardlineDetails wardline;
  wardline.Url = "https://wl/";
  ASSERT_TRUE(SaveWardlineConf(wardline).has_value());

  auto stavora = ReadStavoraConf();
  EXPECT_EQ(stavora->Url, FullStavora().Url);
  EXPECT_EQ(stavora->Password, FullStavora().Password);
  EXPECT_EQ(stavora->SshKeyPath, FullStavora().SshKeyPath);
  // The headers were set when saving, but a read starts from the file and so returns none.
  EXPECT_TRUE(stavora->SshAuthHeaders.empty());
  EXPECT_EQ(ReadOventoConf()->Key, "k");
  EXPECT_EQ(ReadOventoConf()->ApiUrl, "");
  EXPECT_EQ(ReadWardlineConf()->Url, "https://wl/");

  // "clear": a section with every field empty stays as {}.
  ASSERT_TRUE(SaveStavoraConf(StavoraDetails{}).has_value());
  // Existence means that the section is present, not that it has content, so a cleared section
  // still counts.
  EXPECT_TRUE(*IsStavoraConfExists());
  EXPECT_EQ(
      home.Content(),
      "{\n  \"stavora\": {},\n  \"ovento\": {\n    \"user\": \"me\",\n    \"key\": \"k\"\n  },\n"
      "  \"Wardline\": {\n    \"url\": \"https://wl/\"\n  }\n}");
}

// The read accepts "Stavora" and "Url" in any case. The save then writes the standard key names
// and drops "colour" and "extra", because the text is rebuilt from the known fields.
TEST(ConfigFile, HandWrittenFileIsReadThenRewrittenCanonicallyWithNarrowedMode) {
  FreshHome home;
  home.dir.WriteFile(
      ".korvel/korvel-cli.conf",
      "{\"Stavora\":{\"Url\":\"http://x/\",\"colour\":\"red\"},\"extra\":{\"a\":1}}\n");
  ::chmod(home.ConfPath().c_str(), 0644);
  EXPECT_EQ(ReadStavoraConf()->Url, "http://x/");
  WardlineDetails wardline;
  wardline.User = "w";
  ASSERT_TRUE(SaveWardlineConf(wardline).has_value());
  EXPECT_EQ(home.Content(),
            "{\n  \"stavora\": {\n    \"url\": \"http://x/\"\n  },\n"
            "  \"Wardline\": {\n    \"user\": \"w\"\n  }\n}");
  // The file was 0644 before the save, so the mode must be narrowed on existing files as well as
  // set on new ones.
  EXPECT_EQ(home.Mode(), 0600u);
}

// The text breaks off inside an object. Treating it as empty would let the next save wipe settings
// the user could still repair by hand, so reads, the existence check and saves all fail, and the
// error names the path.
TEST(ConfigFile, UndecodableFileIsReportedAndNeverOverwritten) {
  FreshHome home;
  const std::string broken = "{\"stavora\": {\"url\": \"http://x/\",";
  home.dir.WriteFile(".korvel/korvel-cli.conf", broken);
  auto read = ReadStavoraConf();
  ASSERT_FALSE(read.has_value());
  EXPECT_NE(read.error().message.find(home.ConfPath()), std::string::npos) << read.error().message;
  EXPECT_FALSE(IsStavoraConfExists().has_value());
  EXPECT_FALSE(SaveStavoraConf(FullStavora()).has_value());
  EXPECT_FALSE(SaveOventoConf(OventoDetails{}).has_value());
  EXPECT_EQ(home.Content(), broken);
}

TEST(ConfigFile, FailedWriteLeavesTheOldFileAndNoTemporaryFile) {
  FreshHome home;
  ASSERT_TRUE(SaveStavoraConf(FullStavora()).has_value());
  const std::string before = home.Content();
  // A file size limit below the new text makes the write fail as a full disk would.
  StavoraDetails bigger = FullStavora();
  bigger.Password.assign(4096, 'x');
  // The size limit applies to a whole process, and a lowered hard limit cannot normally be raised
  // again, so the save runs in a child.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child reports through its exit status, where 0 means that the save failed as wanted. It
  // leaves with _exit so that the parent's test cleanup does not run a second time.
  if (pid == 0) {
    // By default this signal kills the process; ignored, the oversized write returns an error that
    // the save has to handle.
    std::signal(SIGXFSZ, SIG_IGN);
    // 64 bytes is far below the 4096-character password, so the new text cannot fit.
    rlimit limit{64, 64};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::_exit(SaveStavoraConf(bigger).has_value() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // WIFEXITED comes first so that a child killed by a signal does not pass as a clean failure.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the save should have failed";
  EXPECT_EQ(home.Content(), before);
  std::set<std::string> entries;
  for (const auto& entry : fs::directory_iterator(home.dir.Path(".korvel").string()))
    entries.insert(entry.path().filename().string());
  // The lock file may stay between saves; any further entry would be a leftover temporary file.
  EXPECT_EQ(entries, (std::set<std::string>{"korvel-cli.conf", "korvel-cli.conf.lock"}));
}

TEST(ConfigFile, LinkedFileIsReadAndSavedThroughTheLinkWhichStays) {
  FreshHome home;
  home.dir.MakeDir(".korvel");
  home.dir.WriteFile("dotfiles/korvel.conf", "{\"ovento\": {\"user\": \"o\"}}");
  // A relative link resolves from the folder that holds it, so this leads from .korvel to dotfiles
  // beside it.
  fs::create_symlink("../dotfiles/korvel.conf", home.ConfPath());
  EXPECT_EQ(ReadOventoConf()->User, "o");
  ASSERT_TRUE(SaveStavoraConf(FullStavora()).has_value());
  // Renaming a new file onto the link's own path would replace the link, so the save has to
  // resolve it first.
  ASSERT_TRUE(fs::is_symlink(home.ConfPath()));
  const std::string target = home.dir.Path("dotfiles/korvel.conf").string();
  // The third OventoDetails field is User, so the "o" already in the linked file must survive the
  // save of another section.
  EXPECT_EQ(home.dir.ReadFile("dotfiles/korvel.conf"),
            EncodeConfig(Config{FullStavora(), OventoDetails{"", "", "o", "", ""}, std::nullopt}));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The temporary file was made beside the target and is gone.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(home.dir.Path("dotfiles")))
    ++entries;
  // A count of one also shows that the lock file is not placed beside the target.
  EXPECT_EQ(entries, 1u);

  // A link to a file not written yet reads as no configuration; saving creates it.
  fs::remove(home.ConfPath());
  fs::create_symlink("../dotfiles/new.conf", home.ConfPath());
  EXPECT_FALSE(*IsStavoraConfExists());
  ASSERT_TRUE(SaveWardlineConf(WardlineDetails{}).has_value());
  EXPECT_TRUE(fs::is_symlink(home.ConfPath()));
  EXPECT_EQ(home.dir.ReadFile("dotfiles/new.conf"), "{\n  \"Wardline\": {}\n}");
}

TEST(ConfigFile, NoHomeDirectoryGivesTheHomeMessage) {
  // A user that the user database does not know, with HOME unset, has no home.
  constexpr unsigned kUnknownUser = 54321;
  // The user database is the fallback when HOME is unset, so an entry for this id would supply a
  // home and void the test.
  ASSERT_EQ(::getpwuid(kUnknownUser), nullptr);
  EXPECT_TRUE(korvel::testsupport::RunUnprivileged(
      [] {
        ::unsetenv("HOME");
        auto dir = GetKorvelHomeDir();
        // The checks are folded into one bool for the caller. The order matters: error() is read
        // after the result is known to be a failure.
        return !dir.has_value() &&
               dir.error().message ==
                   "Couldn't find home directory. Make sure your HOME environment variable is "
                   "set." &&
               !ReadStavoraConf().has_value() && !SaveOventoConf({}).has_value();
      },
      kUnknownUser));
}

}  // namespace
}  // namespace korvel::config
