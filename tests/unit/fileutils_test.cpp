#include "utils/ioutils/fileutils.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/digest/digest.hpp"
#include "support/scratch.hpp"

namespace korvel::ioutils {
namespace {

using korvel::testing::ScopedEnv;
using korvel::testing::ScratchDir;
namespace fs = std::filesystem;

// Changes the working folder for one scope.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~ScopedCwd() { fs::current_path(old_); }

 private:
  fs::path old_;
};

// A tree with files, a subfolder, links to a file and to a folder, a broken link.
void MakeTree(const ScratchDir& dir) {
  dir.Write("build/b.zip", "b");
  dir.Write("build/a.zip", "a");
  dir.Write("build/sub/c.zip", "c");
  dir.Mkdir("build/empty");
  fs::create_symlink("a.zip", dir.Path("build/link-file"));
  fs::create_symlink("sub", dir.Path("build/link-dir"));
  fs::create_symlink("missing", dir.Path("build/link-broken"));
}

TEST(FileTests, FilesFoldersLinksAndMissingPaths) {
  ScratchDir dir;
  MakeTree(dir);
  struct Case {
    std::string path;
    bool exists, isFile, isDir;
  };
  const Case cases[] = {
      {"build/a.zip", true, true, false},       {"build/sub", true, false, true},
      {"build/link-file", true, true, false},   {"build/link-dir", true, false, true},
      {"build/link-broken", true, false, false}, {"build/nothing", false, false, false},
      {"build/a.zip/below", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string path = dir.Path(c.path);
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
  ScratchDir dir;
  dir.Write("locked/secret", "x");
  korvel::testing::GiveToUnprivileged(dir.path());
  ::chmod(dir.Path("locked").c_str(), 0);
  std::string path = dir.Path("locked/secret");
  EXPECT_TRUE(korvel::testing::RunUnprivileged([&] {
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
      {"a/b/c.txt", "c.txt", "a/b"}, {"/c.txt", "c.txt", ""},   {"a/b/", "", "a/b"},
      {"c.txt", "c.txt", ""},        {"a\\b\\c", "c", "a\\b"}, {"a/b\\c", "c", "a/b"},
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

TEST(ListFiles, RegularFilesOnlySortedWithThePathAsGiven) {
  ScratchDir dir;
  MakeTree(dir);
  auto absolute = ListFiles(dir.Path("build"));
  ASSERT_TRUE(absolute.has_value());
  std::string b = dir.Path("build/");
  EXPECT_EQ(*absolute, (std::vector<std::string>{b + "a.zip", b + "b.zip", b + "link-file"}));

  ScopedCwd cwd(dir.path());
  EXPECT_EQ(*ListFiles("./build"),
            (std::vector<std::string>{"build/a.zip", "build/b.zip", "build/link-file"}));
  EXPECT_EQ(*ListFiles("build/"),
            (std::vector<std::string>{"build/a.zip", "build/b.zip", "build/link-file"}));
  ScopedCwd inner(dir.Path("build/sub"));
  EXPECT_EQ(*ListFiles("./"), (std::vector<std::string>{"c.zip"}));
}

TEST(ListFiles, UnreadableOrMissingFolderListsEmpty) {
  ScratchDir dir;
  EXPECT_TRUE(ListFiles(dir.Path("missing"))->empty());
  dir.Write("locked/x", "x");
  korvel::testing::GiveToUnprivileged(dir.path());
  ::chmod(dir.Path("locked").c_str(), 0);
  std::string locked = dir.Path("locked");
  EXPECT_TRUE(korvel::testing::RunUnprivileged([&] {
    auto list = ListFiles(locked);
    return list.has_value() && list->empty();
  }));
}

TEST(ListFilesRecursive, WalkOrderCleanPathsAndLinksNotFollowed) {
  ScratchDir dir;
  MakeTree(dir);
  ScopedCwd cwd(dir.path());
  auto list = ListFilesRecursive("./build");
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(*list, (std::vector<std::string>{"./build", "build/a.zip", "build/b.zip", "build/empty",
                                             "build/link-broken", "build/link-dir", "build/link-file",
                                             "build/sub", "build/sub/c.zip"}));
  struct Case {
    std::string root;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"build/sub/", {"build/sub/", "build/sub/c.zip"}},
      {"build//sub/../sub", {"build//sub/../sub", "build/sub/c.zip"}},
      {"build/a.zip", {"build/a.zip"}},
      {"build/link-file", {"build/link-file"}},
  };
  for (const Case& c : cases) EXPECT_EQ(*ListFilesRecursive(c.root), c.want) << c.root;
  ScopedCwd inner(dir.Path("build/sub"));
  EXPECT_EQ(*ListFilesRecursive("."), (std::vector<std::string>{".", "c.zip"}));
}

TEST(ListFilesRecursive, MissingRootFailsUnreadableFolderIsListedAndSkipped) {
  ScratchDir dir;
  auto missing = ListFilesRecursive(dir.Path("missing"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().message.find("No such file or directory"), std::string::npos)
      << missing.error().message;

  dir.Write("tree/a", "a");
  dir.Write("tree/locked/hidden", "h");
  dir.Write("tree/z", "z");
  korvel::testing::GiveToUnprivileged(dir.path());
  ::chmod(dir.Path("tree/locked").c_str(), 0);
  std::string root = dir.Path("tree");
  EXPECT_TRUE(korvel::testing::RunUnprivileged([&] {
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
  ScratchDir dir;
  struct Case {
    std::string name;
    std::string content;
    std::string md5, sha1;
  };
  std::vector<Case> cases{
      {"empty", "", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d"},
  };
  for (size_t size : {digest::kBlockSize, digest::kBlockSize + 1,
                      static_cast<size_t>(digest::kParallelThreshold) - 1,
                      static_cast<size_t>(digest::kParallelThreshold),
                      static_cast<size_t>(digest::kParallelThreshold) * 3 + 777}) {
    std::string data = Pattern(size);
    cases.push_back({"pattern-" + std::to_string(size), data, Hex(EVP_md5(), data), Hex(EVP_sha1(), data)});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto details = GetFileDetails(dir.Write(c.name, c.content));
    ASSERT_TRUE(details.has_value()) << details.error().message;
    EXPECT_EQ(details->Md5, c.md5);
    EXPECT_EQ(details->Sha1, c.sha1);
    EXPECT_EQ(details->Size, static_cast<int64_t>(c.content.size()));
    EXPECT_FALSE(details->AcceptRanges.has_value());
  }
}

TEST(GetFileDetails, MissingFileAndFolderFail) {
  ScratchDir dir;
  auto missing = GetFileDetails(dir.Path("nothing"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().message.find(dir.Path("nothing")), std::string::npos);
  auto folder = GetFileDetails(dir.path());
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
  ScratchDir dir;
  std::string content = Pattern(200000);
  EXPECT_EQ(*ReadFile(dir.Write("f", content)), content);
  EXPECT_FALSE(ReadFile(dir.Path("missing")).has_value());
}

TEST(TempDir, CreatedOncePrivateUnderTmpdirAndRemovedWithContent) {
  ScratchDir dir;
  ScopedEnv tmpdir("TMPDIR", dir.path());
  auto before = GetTempDirPath();
  ASSERT_FALSE(before.has_value());
  EXPECT_EQ(before.error().message, "Function cannot be used before 'tempDirPath' is created.");
  EXPECT_TRUE(RemoveTempDir().has_value());  // nothing to remove yet

  ASSERT_TRUE(CreateTempDirPath().has_value());
  auto path = GetTempDirPath();
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(path->rfind(dir.path() + "/korvel.cli.", 0), 0u) << *path;
  struct stat st {};
  ASSERT_EQ(::stat(path->c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto second = CreateTempDirPath();
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message, "'tempDirPath' has already been initialized.");
  EXPECT_EQ(*GetTempDirPath(), *path);

  dir.Write(path->substr(dir.path().size() + 1) + "/part/0", "data");
  EXPECT_TRUE(RemoveTempDir().has_value());
  EXPECT_FALSE(IsPathExists(*path));
  EXPECT_EQ(*GetTempDirPath(), *path);  // the path is kept
  EXPECT_TRUE(RemoveTempDir().has_value());
}

}  // namespace
}  // namespace korvel::ioutils
