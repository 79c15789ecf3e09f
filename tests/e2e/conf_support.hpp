// The configuration file of a test's home: its path, its text, and a text
// written there by hand.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/process.hpp"

namespace korvel::testsupport {

inline std::filesystem::path ConfPath(const KorvelHome& home) {
  return home.Home() / ".korvel" / "korvel-cli.conf";
}

inline std::string ConfText(const KorvelHome& home) {
  std::ifstream in(ConfPath(home));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteConf(const KorvelHome& home, const std::string& text) {
  std::filesystem::create_directories(ConfPath(home).parent_path());
  std::ofstream(ConfPath(home)) << text;
}

}  // namespace korvel::testsupport
