/*
 * Checks where a download lands: the local folder and file name worked out from the item, the
 * target and the flat switch, and how path pieces are joined and cleaned.
 */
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
  // A target ending in a slash or backslash is a folder; otherwise its last part renames the file.
  // Without flat, the item's folder is added: out/y.zip gives out/a/b and y.zip.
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
  // Cleaning may climb above the start: "a" with "../.." gives "..". An empty piece adds no slash,
  // so "x.zip" stays relative.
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

}  // namespace korvel::stavora::commands
