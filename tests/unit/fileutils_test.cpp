#include "utils/ioutils/fileutils.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/digest/digest.hpp"
#include "support/scoped.hpp"
#include "support/tempdir.hpp"

namespace korvel::ioutils {
namespace {

using korvel::testsupport::ScopedCwd;
using korvel::testsupport::ScopedEnv;
using korvel::testsupport::TempDir;
namespace fs = std::filesystem;

// A tree with files, a subfolder, links to a file and to a folder, a broken link.
void MakeTree(const TempDir& dir) {
  dir.WriteFile("build/b.zip", "b");
  dir.WriteFile("build/a.zip", "a");
  dir.WriteFile("build/sub/c.zip", "c");
  dir.MakeDir("build/empty");
  fs::create_symlink("a.zip", dir.Path("build/link-file").string());
  fs::create_symlink("sub", dir.Path("build/link-dir").string());
  fs::create_symlink("missing", dir.Path("build/link-broken").string());
}

TEST(FileTests, FilesFoldersLinksAndMissingPaths) {
  TempDir dir;
  MakeTree(dir);
  struct Case {
    std::string path;
    bool exists, isFile, isDir;
  };
  const Case cases[] = {
      {"build/a.zip", true, true, false},         {"build/sub", true, false, true},
      {"build/link-file", true, true, false},     {"build/link-dir", true, false, true},
      {"build/link-broken", true, false, false},  {"build/nothing", false, false, false},
      {"build/a.zip/below", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string path = dir.Path(c.path).string();
    EXPECT_EQ(IsPathExists(path), c.exists);
    auto isFile = IsFileExists(path);
    ASSERT_TRUE(isFile.has_value()) << isFile.error().message;
    EXPECT_EQ(*isFile, c.isFile);
    auto isDir = IsDir(path);
    ASSERT_TRUE(isDir.has_value());
    EXPECT_EQ(*isDir, c.isDir);
    EXPECT_EQ(*IsDirExists(path), c.isDir);
  }
}

TEST(FileTests, PermissionFailureCountsAsExistingAndIsReported) {
  TempDir dir;
  dir.WriteFile("locked/secret", "x");
  korvel::testsupport::GiveToUnprivileged(dir.path().string());
  ::chmod(dir.Path("locked").string().c_str(), 0);
  std::string path = dir.Path("locked/secret").string();
  EXPECT_TRUE(korvel::testsupport::RunUnprivileged([&] {
    auto isFile = IsFileExists(path);
    auto isDir = IsDir(path);
    return IsPathExists(path) && !isFile.has_value() &&
           isFile.error().message.find("Permission denied") != std::string::npos &&
           !isDir.has_value();
  }));
}

TEST(GetFileAndDirFromPath, SplitsAtTheLastSeparatorOfEitherKind) {
  struct Case {
    std::string path, file, dir;
  };
  const Case cases[] = {
      {"a/b/c.txt", "c.txt", "a/b"}, {"/c.txt", "c.txt", ""},
      {"a/b/", "", "a/b"},           {"c.txt", "c.txt", ""},
      {"a\\b\\c", "c", "a\\b"},      {"a/b\\c", "c", "a/b"},
      {"a\\b/c", "c", "a\\b"},       {"", "", ""},
  };
  for (const Case& c : cases) {
    auto [file, folder] = GetFileAndDirFromPath(c.path);
    EXPECT_EQ(file, c.file) << c.path;
    EXPECT_EQ(folder, c.dir) << c.path;
  }
}

TEST(GetHomeDir, HomeVariableFirstThenUserDatabase) {
  {
    ScopedEnv home("HOME", "/some/where");
    EXPECT_EQ(GetHomeDir(), "/some/where");
  }
  ScopedEnv home("HOME", "");
  // The user database's entry for root (the tests' user) or the current user.
  EXPECT_FALSE(GetHomeDir().empty());
  EXPECT_NE(GetHomeDir(), "/some/where");
}

TEST(ListFiles, NoFoldersSortedWithThePathAsGivenLinksThatLeadNowhereListed) {
  TempDir dir;
  MakeTree(dir);
  // A link onto itself cannot be followed: it is listed for its reader to meet.
  fs::create_symlink("link-loop", dir.Path("build/link-loop").string());
  auto absolute = ListFiles(dir.Path("build").string());
  ASSERT_TRUE(absolute.has_value());
  std::string b = dir.Path("build/").string();
  EXPECT_EQ(*absolute, (std::vector<std::string>{b + "a.zip", b + "b.zip", b + "link-broken",
                                                 b + "link-file", b + "link-loop"}));

  ScopedCwd cwd(dir.path().string());
  const std::vector<std::string> relative{"build/a.zip", "build/b.zip", "build/link-broken",
                                          "build/link-file", "build/link-loop"};
  EXPECT_EQ(*ListFiles("./build"), relative);
  EXPECT_EQ(*ListFiles("build/"), relative);
  ScopedCwd inner(dir.Path("build/sub").string());
  EXPECT_EQ(*ListFiles("./"), (std::vector<std::string>{"c.zip"}));
}

TEST(ListFiles, UnreadableOrMissingFolderListsEmpty) {
  TempDir dir;
  EXPECT_TRUE(ListFiles(dir.Path("missing").string())->empty());
  dir.WriteFile("locked/x", "x");
  korvel::testsupport::GiveToUnprivileged(dir.path().string());
  ::chmod(dir.Path("locked").string().c_str(), 0);
  std::string locked = dir.Path("locked").string();
  EXPECT_TRUE(korvel::testsupport::RunUnprivileged([&] {
    auto list = ListFiles(locked);
    return list.has_value() && list->empty();
  }));
}

TEST(ListFilesRecursive, WalkOrderCleanPathsAndLinksNotFollowed) {
  TempDir dir;
  MakeTree(dir);
  ScopedCwd cwd(dir.path().string());
  auto list = ListFilesRecursive("./build");
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(*list, (std::vector<std::string>{"./build", "build/a.zip", "build/b.zip", "build/empty",
                                             "build/link-broken", "build/link-dir",
                                             "build/link-file", "build/sub", "build/sub/c.zip"}));
  struct Case {
    std::string root;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"build/sub/", {"build/sub/", "build/sub/c.zip"}},
      {"build//sub/../sub", {"build//sub/../sub", "build/sub/c.zip"}},
      {"build/a.zip", {"build/a.zip"}},
      {"build/link-file", {"build/link-file"}},
      // A root that is a link to a folder is walked; links below it are not.
      {"build/link-dir", {"build/link-dir", "build/link-dir/c.zip"}},
  };
  for (const Case& c : cases) EXPECT_EQ(*ListFilesRecursive(c.root), c.want) << c.root;
  ScopedCwd inner(dir.Path("build/sub").string());
  EXPECT_EQ(*ListFilesRecursive("."), (std::vector<std::string>{".", "c.zip"}));
}

TEST(ListFilesRecursive, MissingRootFailsUnreadableFolderIsListedAndSkipped) {
  TempDir dir;
  auto missing = ListFilesRecursive(dir.Path("missing").string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().message.find("No such file or directory"), std::string::npos)
      << missing.error().message;

  dir.WriteFile("tree/a", "a");
  dir.WriteFile("tree/locked/hidden", "h");
  dir.WriteFile("tree/z", "z");
  korvel::testsupport::GiveToUnprivileged(dir.path().string());
  ::chmod(dir.Path("tree/locked").string().c_str(), 0);
  std::string root = dir.Path("tree").string();
  EXPECT_TRUE(korvel::testsupport::RunUnprivileged([&] {
    auto list = ListFilesRecursive(root);
    return list.has_value() &&
           *list == std::vector<std::string>{root, root + "/a", root + "/locked", root + "/z"};
  }));
}

std::string Hex(const EVP_MD* md, const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), out, &length, md, nullptr);
  return digest::ToHex({out, length});
}

// Bytes that differ from block to block, so a block hashed twice, skipped or
// out of order changes the digest.
std::string Pattern(size_t size) {
  std::string data(size, '\0');
  uint32_t x = 12345;
  for (char& c : data) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return data;
}

TEST(GetFileDetails, DigestsAndSizeOnBothSidesOfTheThreadThreshold) {
  TempDir dir;
  struct Case {
    std::string name;
    std::string content;
    std::string md5, sha1;
  };
  std::vector<Case> cases{
      {"empty", "", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "abc", "900150983cd24fb0d6963f7d28e17f72",
       "a9993e364706816aba3e25717850c26c9cd0d89d"},
  };
  for (size_t size : {digest::kBlockSize, digest::kBlockSize + 1,
                      static_cast<size_t>(digest::kParallelThreshold) - 1,
                      static_cast<size_t>(digest::kParallelThreshold),
                      static_cast<size_t>(digest::kParallelThreshold) * 3 + 777}) {
    std::string data = Pattern(size);
    cases.push_back(
        {"pattern-" + std::to_string(size), data, Hex(EVP_md5(), data), Hex(EVP_sha1(), data)});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto details = GetFileDetails(dir.WriteFile(c.name, c.content).string());
    ASSERT_TRUE(details.has_value()) << details.error().message;
    EXPECT_EQ(details->Md5, c.md5);
    EXPECT_EQ(details->Sha1, c.sha1);
    EXPECT_EQ(details->Size, static_cast<int64_t>(c.content.size()));
    EXPECT_FALSE(details->AcceptRanges.has_value());
  }
}

TEST(GetFileDetails, MissingFileFolderAndNamedPipeFail) {
  TempDir dir;
  // A pipe put where a file was listed: the checksum pass must refuse it, not
  // wait for a writer (the child is ended by its alarm if it waits).
  const std::string pipe = dir.Path("pipe").string();
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::alarm(10);
    auto details = GetFileDetails(pipe);
    ::_exit(!details.has_value() &&
                    details.error().message == "open " + pipe + ": a named pipe, not a regular file"
                ? 0
                : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  auto missing = GetFileDetails(dir.Path("nothing").string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().message.find(dir.Path("nothing").string()), std::string::npos);
  auto folder = GetFileDetails(dir.path().string());
  ASSERT_FALSE(folder.has_value());
  EXPECT_NE(folder.error().message.find("Is a directory"), std::string::npos);
}

TEST(DigestStream, UnevenChunksOnTwoThreadsMatchOneShotDigests) {
  std::string data = Pattern(5 * digest::kBlockSize + 4321);
  for (auto threads : {digest::Threads::kOne, digest::Threads::kTwo}) {
    digest::DigestStream stream(threads);
    size_t offset = 0;
    size_t step = 1;
    while (offset < data.size()) {
      size_t n = std::min(step, data.size() - offset);
      stream.Update(std::string_view(data).substr(offset, n));
      offset += n;
      step = step * 7 + 3;  // from tiny pieces to pieces larger than a block
    }
    auto digests = stream.Finish();
    ASSERT_TRUE(digests.has_value());
    EXPECT_EQ(digests->Md5, Hex(EVP_md5(), data));
    EXPECT_EQ(digests->Sha1, Hex(EVP_sha1(), data));
  }
}

TEST(ReadFile, WholeContentOrReportedFailure) {
  TempDir dir;
  std::string content = Pattern(200000);
  EXPECT_EQ(*ReadFile(dir.WriteFile("f", content).string()), content);
  EXPECT_FALSE(ReadFile(dir.Path("missing").string()).has_value());
}

TEST(TempDir, CreatedOncePrivateUnderTmpdirAndRemovedWithContent) {
  TempDir dir;
  ScopedEnv tmpdir("TMPDIR", dir.path().string());
  auto before = GetTempDirPath();
  ASSERT_FALSE(before.has_value());
  EXPECT_EQ(before.error().message, "Function cannot be used before 'tempDirPath' is created.");
  EXPECT_TRUE(RemoveTempDir().has_value());  // nothing to remove yet

  ASSERT_TRUE(CreateTempDirPath().has_value());
  auto path = GetTempDirPath();
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(path->rfind(dir.path().string() + "/korvel.cli.", 0), 0u) << *path;
  struct stat st {};
  ASSERT_EQ(::stat(path->c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto second = CreateTempDirPath();
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message, "'tempDirPath' has already been initialized.");
  EXPECT_EQ(*GetTempDirPath(), *path);

  dir.WriteFile(path->substr(dir.path().string().size() + 1) + "/part/0", "data");
  EXPECT_TRUE(RemoveTempDir().has_value());
  EXPECT_FALSE(IsPathExists(*path));
  EXPECT_EQ(*GetTempDirPath(), *path);  // the path is kept
  EXPECT_TRUE(RemoveTempDir().has_value());
}

}  // namespace
}  // namespace korvel::ioutils
