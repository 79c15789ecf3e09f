// Many clients at once on overlapping names: uploads, downloads, deletes,
// copies and checksum deploys. No answer may be a server failure, and
// afterwards every stored item's content must match its recorded SHA-1.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "support/sandbox_process.hpp"
#include "util.hpp"

using sandboxtest::RandomBytes;
using sandboxtest::SandboxProcess;
using sandboxtest::TempDir;
using Json = nlohmann::json;

namespace {

// Uses the helper library's own digest; the MD5 is computed along with it and dropped.
std::string Sha1Of(const std::string& data) {
  sandbox::Digests d;
  d.Update(data.data(), data.size());
  std::string md5, sha1;
  d.Final(md5, sha1);
  return sha1;
}

// Threads race on a few names with contents known beforehand, so a mixed or truncated download
// shows up as an unknown SHA-1. Once the threads have ended, the item list, the served contents
// and the files on disk are compared with each other.
TEST(LoadTest, ManyClientsOnOverlappingNamesKeepEveryItemWhole) {
  TempDir dir;
  SandboxProcess sandbox(dir.Path() / "data");
  ASSERT_TRUE(sandbox.Running());
  const std::string sv = sandbox.Prefix("stavora");

  std::vector<std::string> contents;
  std::set<std::string> known;  // SHA-1 of every content a client may send
  for (unsigned i = 0; i < 8; ++i) {
    // Sizes run from 1000 to 211000 bytes in steps of 30000, so small and larger bodies compete
    // for the same names.
    contents.push_back(RandomBytes(1000 + i * 30000, 100 + i));
    known.insert(Sha1Of(contents.back()));
  }
  // The directory follows from the file number because 3 divides 12, which leaves just 12 distinct
  // names for all clients. For example, 14 gives load/dir2/f2.bin.
  auto nameOf = [](unsigned n) {
    return "load/dir" + std::to_string(n % 3) + "/f" + std::to_string(n % 12) + ".bin";
  };

  constexpr int kClients = 200;
  constexpr int kRequestsEach = 50;
  // At most 200 * 50 = 10000 requests are made; the deadline cuts the loops short on a slow
  // machine.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(25);
  std::atomic<int> requests{0}, failures{0}, noAnswer{0}, badContent{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    // The client number is captured by value because the loop changes it while threads start. The
    // rest is captured by reference, which holds because the threads are joined before those
    // variables go out of scope.
    clients.emplace_back([&, c] {
      auto client = sandbox.Client();
      // Each thread has its own generator, as std::mt19937 is not safe to share, and its own seed:
      // client 2 starts from 15839.
      std::mt19937 gen(static_cast<unsigned>(c) * 7919u + 1);
      for (int i = 0; i < kRequestsEach && std::chrono::steady_clock::now() < deadline; ++i) {
        std::string path = sv + nameOf(gen());
        const std::string& content = contents[gen() % contents.size()];
        int op = static_cast<int>(gen() % 5);
        // Source and target are drawn independently, so a copy may name the same item twice or a
        // source that has just been deleted.
        std::string other = sv + "api/copy/" + nameOf(gen()) + "?to=" + nameOf(gen());
        httplib::Result r =
            op == 0 ? client->Put(path.c_str(), {{"X-Checksum-Sha1", Sha1Of(content)}}, content,
                                  "application/octet-stream")
            : op == 1
                ? client->Put(path.c_str(),
                              {{"X-Checksum-Deploy", "true"}, {"X-Checksum-Sha1", Sha1Of(content)}},
                              "", "application/octet-stream")
            : op == 2 ? client->Delete(path.c_str())
            : op == 3 ? client->Post(other.c_str(), "", "text/plain")
                      : client->Get(path.c_str());
        // Comparing with the header alone would miss damaged content whose recorded digest is
        // equally wrong, so the digest must also be one of the eight known ones.
        if (op == 4 && r && r->status == 200) {
          std::string sha1 = Sha1Of(r->body);
          if (sha1 != r->get_header_value("X-Checksum-Sha1") || !known.count(sha1)) ++badContent;
        }
        ++requests;
        if (!r) {
          ++noAnswer;
        } else if (r->status >= 500) {
          ++failures;
          ADD_FAILURE() << r->status << " " << r->body;
        }
      }
    });
  }
  for (auto& t : clients) t.join();
  std::cout << "load: " << requests << " requests from " << kClients << " clients, " << failures
            << " server failures, " << noAnswer << " without an answer, " << badContent
            << " wrong downloads\n";
  RecordProperty("requests", requests.load());
  // Shows that the clients got beyond one request each on average before the deadline.
  EXPECT_GT(requests, kClients);
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(noAnswer, 0);
  EXPECT_EQ(badContent, 0);

  // Every item that is left serves content matching its recorded SHA-1.
  auto client = sandbox.Client();
  auto q =
      client->Post((sv + "api/search/uql").c_str(), R"(items.find({"repo":"load"}))", "text/plain");
  ASSERT_TRUE(q);
  ASSERT_EQ(q->status, 200) << q->body;
  Json items = Json::parse(q->body)["results"];
  for (const auto& item : items) {
    // Puts the full name together again from the three listed fields, for example "load", "dir2"
    // and "f2.bin".
    std::string name = item["repo"].get<std::string>() + "/" + item["path"].get<std::string>() +
                       "/" + item["name"].get<std::string>();
    auto got = client->Get((sv + name).c_str());
    ASSERT_TRUE(got) << name;
    ASSERT_EQ(got->status, 200) << name << ": " << got->body;
    EXPECT_EQ(Sha1Of(got->body), item["actual_sha1"].get<std::string>()) << name;
  }
  // Every stored content file holds what its name says, and no other is kept.
  std::set<std::string> referred;
  // A set, because several items may share one content: the names number 12 but the contents only
  // 8.
  for (const auto& item : items) referred.insert(item["actual_sha1"].get<std::string>());
  std::set<std::string> onDisk;
  for (const auto& e :
       std::filesystem::recursive_directory_iterator(dir.Path() / "data" / "blobs")) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream data;
    data << in.rdbuf();
    EXPECT_EQ(Sha1Of(data.str()), e.path().filename().string());
    onDisk.insert(e.path().filename().string());
  }
  // Equality fails in both directions: on a file that no item refers to, and on an item whose file
  // is gone.
  EXPECT_EQ(onDisk, referred);
}

}  // namespace
