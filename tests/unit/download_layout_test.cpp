#include <gtest/gtest.h>

#include "stavora/commands/download.hpp"

namespace korvel::stavora::commands {

TEST(DownloadLayout, LocalFolderAndNameFromTarget) {
  // Item repo, folder a/b, name x.zip.
  struct Row {
    std::string target;
    bool flat;
    std::string folder, name;
  };
  const Row rows[] = {
      {"out/", false, "out/a/b", "x.zip"},
      {"out/", true, "out", "x.zip"},
      {"", false, "a/b", "x.zip"},
      {"", true, "", "x.zip"},
      {"out/y.zip", true, "out", "y.zip"},
      {"out/y.zip", false, "out/a/b", "y.zip"},
      {"out/a/b/", true, "out/a/b", "x.zip"},  // out/{1}/ after group 1 = a/b
      {"out\\win\\", true, "out\\win", "x.zip"},
  };
  for (const Row& r : rows) {
    const auto [folder, name] = getLocalPathAndFile("x.zip", "a/b", r.target, r.flat);
    EXPECT_EQ(folder, r.folder) << r.target << " flat=" << r.flat;
    EXPECT_EQ(name, r.name) << r.target;
  }
  // A root-folder item adds nothing to the folder.
  EXPECT_EQ(getLocalPathAndFile("x.zip", ".", "out/", false).first, "out");
}

TEST(DownloadLayout, JoinPathCleans) {
  struct Row {
    std::vector<std::string> pieces;
    std::string want;
  };
  const Row rows[] = {
      {{"", ""}, ""},
      {{"out", "a//b"}, "out/a/b"},
      {{"out", "."}, "out"},
      {{"out/x", ".."}, "out"},
      {{"", "x.zip"}, "x.zip"},
      {{"/abs", "a"}, "/abs/a"},
      {{"../up", "a"}, "../up/a"},
      {{"a", "../.."}, ".."},
  };
  for (const Row& r : rows) EXPECT_EQ(JoinPath(r.pieces), r.want);
}

TEST(DownloadLayout, RefusesServerPathsThatLeaveTheTarget) {
  struct Row {
    std::string path, name;
    bool ok;
  };
  const Row rows[] = {
      {"a/b", "x.zip", true},
      {".", "x.zip", true},
      {"a..b", "x..zip", true},
      {"../etc", "x", false},
      {"a/../../b", "x", false},
      {"/etc", "passwd", false},
      {"a", "../x", false},
      {"a", "b/x", false},
      {"a", "..", false},
      {"..", "x", false},
      {"a", std::string("..\0", 3), false},
  };
  for (const Row& r : rows) {
    utils::UqlSearchResultItem item;
    item.Repo = "repo";
    item.Path = r.path;
    item.Name = r.name;
    auto checked = CheckServerItem(item);
    EXPECT_EQ(checked.has_value(), r.ok) << r.path << " " << r.name;
    if (!checked) {
      EXPECT_NE(checked.error().message.find(r.name), std::string::npos);
    }
  }
}

TEST(DownloadSplit, CandidateBySizeAndOptions) {
  struct Row {
    int64_t size, minSplit, splitCount;
    bool want;
  };
  const Row rows[] = {
      {5119999, 5120, 3, false}, {5120000, 5120, 3, true}, {5120000, 5120, 0, false},
      {5120000, -1, 3, false},   {0, 0, 3, true},          {10, INT64_MAX, 3, false},
  };
  for (const Row& r : rows) {
    DownloadFlags flags;
    flags.MinSplitSize = r.minSplit;
    flags.SplitCount = r.splitCount;
    EXPECT_EQ(IsSplitCandidate(r.size, flags), r.want)
        << r.size << " " << r.minSplit << " " << r.splitCount;
  }
}

}  // namespace korvel::stavora::commands
