// Shared pieces of the sv upload, download and build end-to-end tests: a
// recording fake Stavora, a fresh HOME/TMPDIR, and a work folder the child
// runs in.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/fake_server.hpp"
#include "support/process.hpp"
#include "support/tempdir.hpp"
#include "utils/ioutils/fileutils.hpp"

namespace korvel::e2e {

namespace fs = std::filesystem;
using testsupport::FakeServer;
using testsupport::RecordedRequest;
using testsupport::Reply;

class SvFixture : public ::testing::Test {
 protected:
  SvFixture() { server.On("GET", "/", Reply::Text(200, "pong")); }

  // Runs korvel sv <args> --url=<fake> in the work folder.
  testsupport::ProcessResult Sv(std::vector<std::string> args,
                                std::map<std::string, std::string> env = {}) const {
    args.insert(args.begin(), "sv");
    // Right after the command, so that a "--" in args leaves it an option.
    if (args.size() > 1 && args[1].rfind("build-c", 0) != 0)
      args.insert(args.begin() + 2, "--url=" + server.Url("/"));
    testsupport::ProcessOptions options;
    options.env = std::move(env);
    options.env.emplace("KORVEL_CLI_OFFER_CONFIG", "false");
    options.cwd = work.path();
    return home.Run(args, options);
  }

  // Requests other than the ping.
  std::vector<RecordedRequest> Calls(const std::string& method) const {
    std::vector<RecordedRequest> out;
    for (auto& r : server.Requests()) {
      if (r.method == method && !(method == "GET" && r.path == "/")) out.push_back(r);
    }
    return out;
  }

  // The build store folder of a build.
  fs::path BuildDir(const std::string& name, const std::string& number) const {
    return home.Tmp() / "korvel" / "builds" / (name + "_" + number);
  }

  // The partial files of a build (names starting with "temp").
  std::vector<fs::path> Partials(const std::string& name, const std::string& number) const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(BuildDir(name, number), ec)) {
      if (e.path().filename().string().rfind("temp", 0) == 0) out.push_back(e.path());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  static int Count(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1))
      ++n;
    return n;
  }

  static ioutils::FileDetails Sums(const fs::path& path) {
    return *ioutils::GetFileDetails(path.string());
  }

  FakeServer server;
  testsupport::KorvelHome home;
  testsupport::TempDir work{"korvel-sv-work-"};
};

}  // namespace korvel::e2e
