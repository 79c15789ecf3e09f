// Shared pieces of the ov end-to-end tests: a recording fake Ovento (REST API
// under /api/, download server under /dl/), a fresh HOME/TMPDIR, and a work
// folder the child runs in.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/base64/base64.hpp"
#include "support/fake_server.hpp"
#include "support/process.hpp"
#include "support/tempdir.hpp"

namespace korvel::e2e {

using testsupport::FakeServer;
using testsupport::ProcessResult;
using testsupport::RecordedRequest;
using testsupport::Reply;

inline const std::string kHint = "You can read the documentation at https://korvel.dev/docs";

class OvFixture : public ::testing::Test {
 protected:
  // Runs korvel ov <args> in the work folder against the fake, with the
  // offer to configure switched off; stdinText, when given, is the input
  // (options.cwd, when not given, is the work folder).
  ProcessResult Ov(std::vector<std::string> args,
                   std::optional<std::string> stdinText = std::nullopt,
                   testsupport::ProcessOptions options = {}) const {
    args.insert(args.begin(), "ov");
    options.env.insert({{"KORVEL_CLI_OFFER_CONFIG", "false"},
                        {"KORVEL_CLI_OVENTO_API_URL", server.Url("/api")},
                        {"KORVEL_CLI_OVENTO_DOWNLOAD_URL", server.Url("/dl/")}});
    options.stdinText = std::move(stdinText);
    if (options.cwd.empty()) options.cwd = work.path();
    return home.Run(args, options);
  }

  // The one request the fake saw; fails the test when there were others.
  RecordedRequest Only() const {
    std::vector<RecordedRequest> seen = server.Requests();
    EXPECT_EQ(seen.size(), 1u);
    return seen.empty() ? RecordedRequest{} : seen.front();
  }

  // "Basic " and base64 of userAndPassword.
  static std::string Basic(const std::string& userAndPassword) {
    return "Basic " + base64::Encode(userAndPassword);
  }

  // How often needle occurs in text.
  static int Count(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1))
      ++n;
    return n;
  }

  FakeServer server;
  testsupport::KorvelHome home;
  testsupport::TempDir work{"korvel-ov-work-"};
};

}  // namespace korvel::e2e
