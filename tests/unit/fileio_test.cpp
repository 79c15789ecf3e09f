#include "platform/fileio/fileio.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <vector>

#include "support/tempdir.hpp"

namespace korvel::fileio {
namespace {

using korvel::testsupport::TempDir;
namespace fs = std::filesystem;

// Runs check in a child that the alarm ends after 10 s, so a read that would
// wait forever fails the test instead of hanging it.
bool EndsInTimeAndHolds(const std::function<bool()>& check) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(10);
    ::_exit(check() ? 0 : 1);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(ErrnoText, KnownAndUnknownNumbers) {
  const std::vector<std::pair<int, std::string>> cases = {
      {ENOENT, "No such file or directory"},
      {EACCES, "Permission denied"},
      {ENOSPC, "No space left on device"},
      {9999, "Unknown error 9999"},
  };
  for (const auto& [err, text] : cases) EXPECT_EQ(ErrnoText(err), text);
  EXPECT_EQ(SystemFailure("open", "/x", ENOENT), "open /x: No such file or directory");
}

TEST(TempFile, CommitNewPlacesOnlyUnderAFreeNameAndLeavesNoHiddenFile) {
  TempDir dir;
  const std::string taken = dir.Path("taken").string();
  const std::string free = dir.Path("free").string();
  UniqueFd old(::open(taken.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_EQ(WriteAll(old.get(), "old"), 0);
  {
    TempFile file;
    ASSERT_TRUE(file.Create(dir.Path("details").string(), 0600, ".details"));
    EXPECT_TRUE(file.path().ends_with(".details")) << file.path();
    ASSERT_EQ(WriteAll(file.fd(), "new"), 0);
    Result<bool> first = file.CommitNew(taken);
    ASSERT_TRUE(first);
    EXPECT_FALSE(*first);
    Result<bool> second = file.CommitNew(free);
    ASSERT_TRUE(second);
    EXPECT_TRUE(*second);
  }
  EXPECT_EQ(*ReadSmallFile(taken, 100), "old");
  EXPECT_EQ(*ReadSmallFile(free, 100), "new");
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(dir.path())) files += entry.is_regular_file();
  EXPECT_EQ(files, 2u);
}

// The hidden name is the program's business; the user asked for the destination.
TEST(TempFile, FolderThatTakesNoFileIsNamedThroughTheDestination) {
  TempFile file;
  Result<void> created = file.Create("/proc/a.bin", 0600);
  ASSERT_FALSE(created);
  EXPECT_THAT(created.error().message, ::testing::StartsWith("cannot write /proc/a.bin: "));
  EXPECT_THAT(created.error().message, ::testing::Not(::testing::HasSubstr(".part")));
}

TEST(ReadSmallFile, RegularFilesUpToTheCapOnly) {
  TempDir dir;
  const std::string text(5000, 'x');
  const std::string file = dir.WriteFile("f", text).string();
  EXPECT_EQ(*ReadSmallFile(file, 5000), text);
  EXPECT_EQ(*ReadSmallFile(dir.WriteFile("empty", "").string(), 0), "");
  fs::create_symlink("f", dir.Path("link"));
  EXPECT_EQ(*ReadSmallFile(dir.Path("link").string(), 5000), text);

  auto over = ReadSmallFile(file, 4999);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message,
            "read " + file + ": the file is too large; the limit is 4999 bytes");
}

TEST(ReadSmallFile, PipesDevicesFoldersAndMissingFilesAreRefusedWithoutWaiting) {
  TempDir dir;
  const std::string fifo = dir.Path("fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A link to an endless device: following it must not read forever.
  fs::create_symlink("/dev/zero", dir.Path("zero"));
  struct Case {
    std::string path;
    std::string want;
  };
  const Case cases[] = {
      {fifo, "open " + fifo + ": a named pipe, not a regular file"},
      {dir.Path("zero").string(),
       "open " + dir.Path("zero").string() + ": a device, not a regular file"},
      {dir.path().string(), "read " + dir.path().string() + ": Is a directory"},
      {dir.Path("missing").string(),
       "open " + dir.Path("missing").string() + ": No such file or directory"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(EndsInTimeAndHolds([&] {
      auto read = ReadSmallFile(c.path, 1 << 20);
      return !read.has_value() && read.error().message == c.want;
    })) << c.path;
  }
}

TEST(OpenRegularForReading, GivesABlockingDescriptorOfTheFile) {
  TempDir dir;
  const std::string file = dir.WriteFile("f", "abc").string();
  auto fd = OpenRegularForReading(file);
  ASSERT_TRUE(fd.has_value());
  EXPECT_EQ(::fcntl(fd->get(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(*ReadToEnd(fd->get(), file, 3), "abc");
}

TEST(ResolveLinks, FollowsChainsRelativeToEachLinkAndStopsAtLoops) {
  TempDir dir;
  dir.MakeDir("dots/sub");
  dir.WriteFile("dots/sub/real.conf", "{}");
  fs::create_symlink("sub/real.conf", dir.Path("dots/middle"));
  fs::create_symlink(dir.Path("dots/middle"), dir.Path("first"));
  fs::create_symlink("dots/not-yet", dir.Path("dangling"));
  fs::create_symlink("loop", dir.Path("loop"));
  struct Case {
    std::string path;
    std::string want;
  };
  const std::string root = dir.path().string();
  const Case cases[] = {
      {root + "/first", root + "/dots/sub/real.conf"},
      {root + "/dots/sub/real.conf", root + "/dots/sub/real.conf"},
      {root + "/dangling", root + "/dots/not-yet"},
      {root + "/nothing", root + "/nothing"},
  };
  for (const Case& c : cases) EXPECT_EQ(*ResolveLinks(c.path), c.want) << c.path;
  auto loop = ResolveLinks(root + "/loop");
  ASSERT_FALSE(loop.has_value());
  EXPECT_TRUE(Contains(loop.error().message, "Too many levels of symbolic links"))
      << loop.error().message;
}

}  // namespace
}  // namespace korvel::fileio
