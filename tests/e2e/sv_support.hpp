// Shared pieces of the sv end-to-end tests: a run against a fake server
// with a fresh home, and canned query answers.
#pragma once

#include <string>
#include <vector>

#include "support/fake_server.hpp"
#include "support/process.hpp"

namespace korvel::testsupport {

// A query answer holding items given as {repo, path, name}.
inline std::string UqlAnswer(const std::vector<std::vector<std::string>>& items) {
  std::string body = "{\"results\": [";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) body += ",";
    body += "{\"repo\": \"" + items[i][0] + "\", \"path\": \"" + items[i][1] + "\", \"name\": \"" +
            items[i][2] + "\", \"actual_md5\": \"m\", \"actual_sha1\": \"s\", \"size\": 1}";
  }
  return body + "], \"range\": {\"total\": " + std::to_string(items.size()) + "}}";
}

// Runs korvel in home with the offer to configure switched off.
inline ProcessResult RunSv(const KorvelHome& home, std::vector<std::string> args,
                           ProcessOptions options = {}) {
  options.env.emplace("KORVEL_CLI_OFFER_CONFIG", "false");
  args.insert(args.begin(), "sv");
  return home.Run(args, options);
}

// The requests of server with the given method.
inline std::vector<RecordedRequest> RequestsOf(const FakeServer& server,
                                               const std::string& method) {
  std::vector<RecordedRequest> out;
  for (const RecordedRequest& r : server.Requests()) {
    if (r.method == method) out.push_back(r);
  }
  return out;
}

}  // namespace korvel::testsupport
