// Round trips against the running sandbox: the Ovento REST API and download server.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "support/sandbox_process.hpp"

using sandboxtest::RandomBytes;
using Json = nlohmann::json;

namespace {

// A zip archive of the given entries: odd entries deflated, even ones stored.
std::string MakeZip(const std::vector<std::pair<std::string, std::string>>& entries) {
  // The local headers and packed data gather in out while cd collects the matching directory
  // records. The directory goes behind all the data, because its records hold offsets known only
  // once each entry is placed.
  std::string out, cd;
  // Zip numbers are little-endian, so the low byte goes first: 0x0403 is written as 03 04.
  auto u16 = [](std::string& s, uint16_t v) {
    s += static_cast<char>(v & 0xff), s += static_cast<char>(v >> 8);
  };
  auto u32 = [&](std::string& s, uint32_t v) {
    u16(s, v & 0xffff), u16(s, static_cast<uint16_t>(v >> 16));
  };
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& [name, data] = entries[i];
    // Method 8 is deflate and 0 is stored, so a one-entry archive holds its data unpacked. The
    // damaged-archive test below relies on that.
    uint16_t method = i % 2 ? 8 : 0;
    std::string packed = data;
    if (method == 8) {
      z_stream z{};
      // Negative window bits give a raw deflate stream with no zlib header or checksum around it,
      // which is the form a zip entry holds.
      deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
      // deflateBound gives the worst-case size, so the single deflate call with Z_FINISH has room
      // to complete. The surplus is cut off afterwards by total_out.
      packed.resize(deflateBound(&z, data.size()));
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
      z.avail_in = static_cast<uInt>(data.size());
      z.next_out = reinterpret_cast<Bytef*>(packed.data());
      z.avail_out = static_cast<uInt>(packed.size());
      deflate(&z, Z_FINISH);
      packed.resize(z.total_out);
      deflateEnd(&z);
    }
    // The checksum covers the unpacked data, even when the entry is deflated.
    uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    // Taken before the header is appended, so it points at the header's first byte. The first
    // entry has offset 0.
    uint32_t offset = static_cast<uint32_t>(out.size());
    // The fixed part of this local header is 30 bytes: 18 here, 8 for the two sizes and 4 for the
    // name and extra lengths. The name and then the data follow it directly.
    u32(out, 0x04034b50), u16(out, 20), u16(out, 0), u16(out, method), u32(out, 0), u32(out, crc);
    u32(out, static_cast<uint32_t>(packed.size())), u32(out, static_cast<uint32_t>(data.size()));
    u16(out, static_cast<uint16_t>(name.size())), u16(out, 0);
    out += name + packed;
    // The directory record repeats the local header's values and adds the entry's offset. A reader
    // finds entries through these records, so both copies have to agree.
    u32(cd, 0x02014b50), u16(cd, 20), u16(cd, 20), u16(cd, 0), u16(cd, method), u32(cd, 0),
        u32(cd, crc);
    u32(cd, static_cast<uint32_t>(packed.size())), u32(cd, static_cast<uint32_t>(data.size()));
    u16(cd, static_cast<uint16_t>(name.size())), u16(cd, 0), u16(cd, 0), u16(cd, 0), u16(cd, 0),
        u32(cd, 0);
    u32(cd, offset);
    cd += name;
  }
  uint32_t cdOffset = static_cast<uint32_t>(out.size());
  out += cd;
  // The end record is 22 bytes, as it carries no comment. It gives the entry count twice, then the
  // directory's size and offset. The cut-archive test slices by that length.
  u32(out, 0x06054b50), u16(out, 0), u16(out, 0), u16(out, static_cast<uint16_t>(entries.size()));
  u16(out, static_cast<uint16_t>(entries.size())), u32(out, static_cast<uint32_t>(cd.size())),
      u32(out, cdOffset);
  u16(out, 0);
  return out;
}

// Starts a fresh sandbox on its own temporary data folder for every test and fills it with
// repository acme/main and package tool, which the tests take as given. Requests to the REST API
// go through Call, which turns a reply into a plain Answer; downloads go through client_ directly
// with the dl_ prefix. Both use the account's credentials, so tests of other callers build their
// own clients.
class OventoTest : public ::testing::Test {
 protected:
  // A failed ASSERT in here makes GoogleTest skip the test body, so the tests can use the pointers
  // and the package without checking them again.
  void SetUp() override {
    // The low limit lets small test files show both ways of downloading: 10 bytes are served
    // directly, while 50000 bytes are answered with a redirect.
    sandbox_ = std::make_unique<sandboxtest::SandboxProcess>(
        dir_.Path() / "data", std::vector<std::string>{"--redirect-min-size", "1000"});
    ASSERT_TRUE(sandbox_->Running());
    // Paths are appended to these prefixes without a slash between, so the prefixes have to end in
    // one.
    api_ = sandbox_->Prefix("ovento-api");
    dl_ = sandbox_->Prefix("ovento-download");
    // The Ovento client authenticates with the user and the API key.
    client_ = sandbox_->Client(false);
    client_->set_basic_auth(sandbox_->user, sandbox_->apiKey);
    // The repository has to come first, since creating a package in a missing one answers 404.
    ASSERT_EQ(Call("POST", "repos/acme/main").status, 201);
    ASSERT_EQ(Call("POST", "packages/acme/main",
                   R"({"name":"tool","licenses":["MIT"],"vcs_url":"http://x/"})")
                  .status,
              201);
  }

  // Holds copies of the status and body, so it stays usable after the HTTP result is gone. A
  // status of -1 means that no response arrived.
  struct Answer {
    int status = -1;
    std::string body;
    // With exceptions off, a body that is not JSON gives a discarded value instead of throwing, so
    // a wrong reply shows up as a failed expectation.
    Json json() const { return Json::parse(body, nullptr, false); }
    // Gives an empty string when the body is no JSON object or has no message, so tests can simply
    // check for emptiness.
    std::string message() const {
      Json j = json();
      return j.is_object() && j.contains("message") ? j["message"].get<std::string>() : "";
    }
  };

  // Sends one request to a path relative to the API prefix. The body is used for POST, PATCH and
  // PUT and ignored for GET, HEAD and DELETE. A method name not listed here is sent as PUT, so a
  // typing error in a test would turn into an upload.
  Answer Call(const std::string& method, const std::string& path, const std::string& body = "") {
    std::string p = api_ + path;
    httplib::Result r = method == "GET"      ? client_->Get(p.c_str())
                        : method == "HEAD"   ? client_->Head(p.c_str())
                        : method == "DELETE" ? client_->Delete(p.c_str())
                        : method == "POST"   ? client_->Post(p.c_str(), body, "application/json")
                        : method == "PATCH"
                            ? client_->Patch(p.c_str(), body, "application/json")
                            : client_->Put(p.c_str(), body, "application/octet-stream");
    // The result is false when the connection failed. Reading the status then would dereference
    // nothing, so the default Answer is returned and the caller's comparison fails with -1.
    return r ? Answer{r->status, r->body} : Answer{};
  }

  // Members are destroyed in reverse order: the client goes first, then the process, then the
  // folder. Keep dir_ above sandbox_, so that the data folder outlives the process working in it.
  sandboxtest::TempDir dir_;
  std::unique_ptr<sandboxtest::SandboxProcess> sandbox_;
  std::unique_ptr<httplib::Client> client_;
  std::string api_, dl_;
};

// HEAD replies carry no body, so the status alone has to tell present from missing. The table has
// a hit and a miss for the repository, the package and the version, plus a package looked up in a
// missing repository.
TEST_F(OventoTest, ExistenceChecks) {
  struct Case {
    std::string path;
    int status;
  };
  EXPECT_EQ(Call("POST", "packages/acme/main/tool/versions", R"({"name":"1.0"})").status, 201);
  for (const auto& c : std::vector<Case>{{"repos/acme/main", 200},
                                         {"repos/acme/other", 404},
                                         {"packages/acme/main/tool", 200},
                                         {"packages/acme/main/nope", 404},
                                         {"packages/acme/other/tool", 404},
                                         {"packages/acme/main/tool/versions/1.0", 200},
                                         {"packages/acme/main/tool/versions/2.0", 404}}) {
    // The path is added to the message because the loop shares one line among all cases.
    EXPECT_EQ(Call("HEAD", c.path).status, c.status) << c.path;
  }
}

// Follows one package from creation to deletion. The steps build on each other: the 404 for
// _latest needs a package without versions, and the 409 needs the earlier creation.
TEST_F(OventoTest, PackagesAndVersionsLifecycle) {
  auto shown = Call("GET", "packages/acme/main/tool");
  ASSERT_EQ(shown.status, 200);
  EXPECT_EQ(shown.json()["licenses"], Json::array({"MIT"}));
  // SetUp already made this package, so a second creation is a conflict and not an update.
  EXPECT_EQ(Call("POST", "packages/acme/main", R"({"name":"tool"})").status, 409);
  auto missingRepo = Call("POST", "packages/acme/none", R"({"name":"x"})");
  EXPECT_EQ(missingRepo.status, 404);
  EXPECT_FALSE(missingRepo.message().empty());
  // Both refusals are 400: valid JSON without the required name, and a body that does not parse at
  // all.
  EXPECT_EQ(Call("POST", "packages/acme/main", R"({"desc":"no name"})").status, 400);
  EXPECT_EQ(Call("POST", "packages/acme/main", "not json").status, 400);

  auto updated = Call("PATCH", "packages/acme/main/tool", R"({"desc":"new","labels":["a","b"]})");
  ASSERT_EQ(updated.status, 200);
  EXPECT_EQ(updated.json()["desc"], "new");
  EXPECT_EQ(updated.json()["licenses"], Json::array({"MIT"})) << "members not sent stay";

  EXPECT_EQ(Call("GET", "packages/acme/main/tool/versions/_latest").status, 404);
  // The version's members come back under the names they were sent with, including the mixed-case
  // VcsTag.
  auto v1 = Call("POST", "packages/acme/main/tool/versions",
                 R"({"name":"1.0","desc":"first","VcsTag":"v1"})");
  ASSERT_EQ(v1.status, 201);
  EXPECT_EQ(v1.json()["VcsTag"], "v1");
  EXPECT_EQ(Call("POST", "packages/acme/main/tool/versions", R"({"name":"1.0"})").status, 409);
  ASSERT_EQ(Call("POST", "packages/acme/main/tool/versions", R"({"name":"2.0"})").status, 201);
  // The version created last is the latest here, while the package lists its versions in order of
  // creation.
  EXPECT_EQ(Call("GET", "packages/acme/main/tool/versions/_latest").json()["name"], "2.0");
  EXPECT_EQ(Call("GET", "packages/acme/main/tool").json()["versions"], Json::array({"1.0", "2.0"}));

  // Only released is sent, so desc must still hold the value given at creation.
  auto patched =
      Call("PATCH", "packages/acme/main/tool/versions/1.0", R"({"released":"2026-12-01"})");
  ASSERT_EQ(patched.status, 200);
  EXPECT_EQ(patched.json()["released"], "2026-12-01");
  EXPECT_EQ(patched.json()["desc"], "first");

  EXPECT_EQ(Call("PUT", "content/acme/main/tool/1.0/a.txt", "a").status, 201);
  // The upload above carried no publish parameter, so publishing the version finds exactly that
  // one file and reports a count of 1.
  auto published = Call("POST", "content/acme/main/tool/1.0/publish");
  EXPECT_EQ(published.status, 200);
  EXPECT_EQ(published.json()["files"], 1);
  EXPECT_EQ(Call("GET", "packages/acme/main/tool/versions/1.0").json()["published"], true);
  EXPECT_EQ(Call("POST", "content/acme/main/tool/9.9/publish").status, 404);

  // Deleting one version leaves the package in place, which the next DELETE then removes together
  // with version 1.0 and its file.
  EXPECT_EQ(Call("DELETE", "packages/acme/main/tool/versions/2.0").status, 200);
  EXPECT_EQ(Call("GET", "packages/acme/main/tool/versions/2.0").status, 404);
  EXPECT_EQ(Call("DELETE", "packages/acme/main/tool").status, 200);
  auto gone = Call("GET", "packages/acme/main/tool");
  EXPECT_EQ(gone.status, 404);
  EXPECT_NE(gone.message().find("tool"), std::string::npos);
  EXPECT_EQ(Call("DELETE", "packages/acme/main/tool").status, 404);
  // The package's files went with it.
  EXPECT_EQ(client_->Get((dl_ + "acme/main/a.txt").c_str())->status, 404);
}

// Upload options travel in the path as ;name=value pairs after the file name. They are not part of
// the stored name: the file sent with ;override=1 is fetched as plain dir/a.txt.
TEST_F(OventoTest, UploadParametersAndFileList) {
  // The version is made by the first upload into it.
  EXPECT_EQ(Call("PUT", "content/acme/main/tool/1.0/dir/a.txt", "first").status, 201);
  EXPECT_EQ(Call("HEAD", "packages/acme/main/tool/versions/1.0").status, 200);
  auto again = Call("PUT", "content/acme/main/tool/1.0/dir/a.txt", "second");
  EXPECT_EQ(again.status, 409);
  EXPECT_FALSE(again.message().empty());
  // The refused upload must leave the old content alone. The file is also still unpublished at
  // this point, yet the account itself can download it.
  EXPECT_EQ(client_->Get((dl_ + "acme/main/dir/a.txt").c_str())->body, "first");
  EXPECT_EQ(Call("PUT", "content/acme/main/tool/1.0/dir/a.txt;override=1", "second").status, 201);
  EXPECT_EQ(client_->Get((dl_ + "acme/main/dir/a.txt").c_str())->body, "second");

  // Several parameters can follow one another. A comma belongs to the value, so deb_component
  // comes back as the single string "main,contrib".
  EXPECT_EQ(
      Call("PUT",
           "content/acme/main/tool/1.0/pool/main/t/tool/t.deb;publish=1;deb_distribution=wheezy;"
           "deb_component=main,contrib;deb_architecture=i386",
           "deb")
          .status,
      201);
  auto files = Call("GET", "packages/acme/main/tool/versions/1.0/files");
  ASSERT_EQ(files.status, 200);
  std::map<std::string, Json> byPath;
  // Keyed by path, so the checks do not depend on the order of the list.
  for (const auto& f : files.json()) byPath[f["path"]] = f;
  ASSERT_EQ(byPath.size(), 2u);
  EXPECT_EQ(byPath["dir/a.txt"]["published"], false);
  // Six bytes is the length of "second", so the list describes the replacement and not the five
  // bytes of "first".
  EXPECT_EQ(byPath["dir/a.txt"]["size"], 6);
  const Json& deb = byPath["pool/main/t/tool/t.deb"];
  EXPECT_EQ(deb["published"], true);
  EXPECT_EQ(deb["deb_distribution"], "wheezy");
  EXPECT_EQ(deb["deb_component"], "main,contrib");
  EXPECT_EQ(deb["deb_architecture"], "i386");

  // An upload creates a missing version but not a missing package.
  EXPECT_EQ(Call("PUT", "content/acme/main/nope/1.0/a.txt", "x").status, 404);
  // The two parent steps would climb out of the version's path, and an unknown parameter is an
  // error rather than being ignored.
  EXPECT_EQ(Call("PUT", "content/acme/main/tool/1.0/../../x", "x").status, 400);
  EXPECT_EQ(Call("PUT", "content/acme/main/tool/1.0/b.txt;bogus=1", "x").status, 400);
  EXPECT_EQ(Call("GET", "packages/acme/main/tool/versions/9/files").status, 404);
}

// Uploading with explode=1 stores an archive's entries instead of the archive. The test first
// unpacks a good one, then sends broken ones to version 2.0, which must not come into being
// through any of them.
TEST_F(OventoTest, ExplodeUnpacksArchivesAndRefusesEscapingNames) {
  // As the second entry this one is deflated while its neighbours are stored, so both methods are
  // unpacked. Its size also puts its download above the redirect limit.
  std::string big = RandomBytes(300000, 5);
  std::string zip =
      MakeZip({{"a.txt", "stored entry"}, {"sub/b.bin", big}, {"sub/c.txt", "third"}});
  ASSERT_EQ(
      Call("PUT", "content/acme/main/tool/1.0/unpacked/bundle.zip;explode=1;publish=1", zip).status,
      201);
  // Entries land in the folder the archive was sent to, here unpacked/, and bundle.zip itself is
  // not among the files.
  std::set<std::string> paths;
  for (const auto& f : Call("GET", "packages/acme/main/tool/versions/1.0/files").json())
    paths.insert(f["path"]);
  EXPECT_EQ(paths,
            (std::set<std::string>{"unpacked/a.txt", "unpacked/sub/b.bin", "unpacked/sub/c.txt"}));
  client_->set_follow_location(true);  // large files come from a signed address
  auto b = client_->Get((dl_ + "acme/main/unpacked/sub/b.bin").c_str());
  ASSERT_TRUE(b);
  // Compared as a bool, so that a failure does not print 300000 bytes of binary data.
  EXPECT_TRUE(b->body == big);
  EXPECT_EQ(client_->Get((dl_ + "acme/main/unpacked/a.txt").c_str())->body, "stored entry");

  // The last archive pairs a good entry with a bad one, to show that ok.txt is not kept either.
  // Its second name goes down into a/ and then up twice, ending one level above the start.
  for (const std::string& bad :
       {MakeZip({{"../evil.txt", "x"}}), MakeZip({{"/abs.txt", "x"}}),
        MakeZip({{"ok.txt", "x"}, {"a/../../evil.txt", "y"}}), std::string("not a zip")}) {
    auto r = Call("PUT", "content/acme/main/tool/2.0/x.zip;explode=1", bad);
    EXPECT_EQ(r.status, 400) << r.body;
  }
  // Cut archives: the directory, or an entry's data, lies past the end.
  std::string whole =
      MakeZip({{"one.txt", std::string(5000, 'a')}, {"two.txt", std::string(5000, 'b')}});
  // The first cut leaves 12 of the end record's 22 bytes. The half falls inside the first entry's
  // stored data. At 40 bytes there are the 30-byte header, the 7-byte name and just 3 of the 5000
  // data bytes.
  for (size_t cut : {whole.size() - 10, whole.size() / 2, size_t{40}}) {
    std::string part = whole.substr(0, cut);
    // With the end record put back the file still looks like a zip, but the directory offset in it
    // now points past the data, so the reader has to check bounds.
    if (cut != whole.size() - 10) part += whole.substr(whole.size() - 22);  // keep the end record
    EXPECT_EQ(Call("PUT", "content/acme/main/tool/2.0/cut.zip;explode=1", part).status, 400) << cut;
  }
  // A damaged entry (its CRC no longer matches) is refused whole.
  std::string damaged = MakeZip({{"ok.txt", "good content"}});
  // Skips the 30-byte header and the 6 bytes of "ok.txt" to reach the first content byte, turning
  // "good" into "food"'s neighbour "food" no more than by one bit: 'g' becomes 'f'.
  damaged[30 + 6] ^= 1;
  EXPECT_EQ(Call("PUT", "content/acme/main/tool/2.0/d.zip;explode=1", damaged).status, 400);
  // A version appears with its first stored file, so a 404 here proves that none of the refused
  // archives left even one entry behind.
  EXPECT_EQ(Call("GET", "packages/acme/main/tool/versions/2.0/files").status, 404)
      << "nothing was stored";
}

// Follows a large download through both steps: the download server checks the account and answers
// with a signed address, and that address then serves the bytes to whoever holds it.
TEST_F(OventoTest, DownloadServerRedirectsLargeFilesToASignedAddressThatServesRanges) {
  std::string small = "small file", large = RandomBytes(50000, 9);
  ASSERT_EQ(Call("PUT", "content/acme/main/tool/1.0/small.txt;publish=1", small).status, 201);
  ASSERT_EQ(Call("PUT", "content/acme/main/tool/1.0/dir/large.bin;publish=1", large).status, 201);

  // HEAD describes the large file itself, with its size and a SHA-1 of 40 hex digits, although a
  // GET of the same path is redirected.
  auto head = client_->Head((dl_ + "acme/main/dir/large.bin").c_str());
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->get_header_value("Content-Length"), "50000");
  EXPECT_EQ(head->get_header_value("X-Checksum-Sha1").size(), 40u);
  EXPECT_EQ(client_->Get((dl_ + "acme/main/small.txt").c_str())->body, small);

  // This test does not switch on following redirects, so the 302 and its Location can be read.
  auto redirect = client_->Get((dl_ + "acme/main/dir/large.bin").c_str());
  ASSERT_EQ(redirect->status, 302);
  std::string location = redirect->get_header_value("Location");
  // A match at position 0 means "starts with". The expected start is the sandbox's own address,
  // cut off before the "/stavora/" path.
  ASSERT_EQ(location.rfind(
                sandbox_->Url("stavora").substr(0, sandbox_->Url("stavora").find("/stavora/")), 0),
            0u);
  // The test's client is already bound to the host, so only the path and what follows it,
  // signature included, is kept.
  std::string signedPath = location.substr(location.find("/ovento/"));

  // The signed address needs no credentials, and serves ranges.
  auto anonymous = sandbox_->Client(false);
  // Both ends of an HTTP range are inclusive, so 100-199 is 100 bytes, matching substr(100, 100).
  auto part = anonymous->Get(signedPath.c_str(), {{"Range", "bytes=100-199"}});
  ASSERT_EQ(part->status, 206);
  EXPECT_TRUE(part->body == large.substr(100, 100));
  EXPECT_TRUE(anonymous->Get(signedPath.c_str())->body == large);

  // A changed signature or path is refused.
  std::string tampered = signedPath;
  // Picks a character that surely differs: '0' becomes '1' and anything else becomes '0'.
  tampered.back() = tampered.back() == '0' ? '1' : '0';
  EXPECT_EQ(anonymous->Get(tampered.c_str())->status, 403);
  std::string otherFile = signedPath;
  // Both names are 9 characters long, so only the file name changes. The signature was made for
  // the other path and must not fit this one.
  otherFile.replace(otherFile.find("large.bin"), 9, "small.txt");
  EXPECT_EQ(anonymous->Get(otherFile.c_str())->status, 403);
  // Without a signature or credentials the answer is 401, unlike the 403 for a signature that does
  // not match.
  EXPECT_EQ(anonymous->Get((dl_ + "acme/main/small.txt").c_str())->status, 401);
  EXPECT_EQ(client_->Get((dl_ + "acme/main/none.txt").c_str())->status, 404);
}

// The order matters for the count: one download through the signed address and one through the
// download server come before the log is read.
TEST_F(OventoTest, SignedUrlsAndDownloadLogs) {
  ASSERT_EQ(Call("PUT", "content/acme/main/tool/1.0/a.txt;publish=1", "content a").status, 201);
  auto signedUrl = Call("POST", "signed_url/acme/main/a.txt", R"({"valid_for_secs":"3600"})");
  ASSERT_EQ(signedUrl.status, 200);
  std::string url = signedUrl.json()["url"];
  auto anonymous = sandbox_->Client(false);
  EXPECT_EQ(anonymous->Get(url.substr(url.find("/ovento/")).c_str())->body, "content a");
  // The file is looked up even with an empty body. A lifetime that is not a number is refused as
  // well.
  EXPECT_EQ(Call("POST", "signed_url/acme/main/none.txt", "").status, 404);
  EXPECT_EQ(Call("POST", "signed_url/acme/main/a.txt", R"({"valid_for_secs":"soon"})").status, 400);
  EXPECT_EQ(Call("POST", "signed_url/acme/main/a.txt", R"({"expiry":1000})").status, 400)
      << "expiry in the past";

  ASSERT_EQ(client_->Get((dl_ + "acme/main/a.txt").c_str())->status, 200);
  auto logs = Call("GET", "packages/acme/main/tool/logs/");
  ASSERT_EQ(logs.status, 200);
  ASSERT_EQ(logs.json().size(), 1u);
  // Both successful downloads are counted; requests to signed_url, refused or not, are no
  // downloads.
  EXPECT_EQ(logs.json()[0]["downloads"], 2);
  // The log's name is taken from the list, so the test needs no knowledge of how it is formed.
  auto log =
      Call("GET", "packages/acme/main/tool/logs/" + logs.json()[0]["name"].get<std::string>());
  ASSERT_EQ(log.status, 200);
  EXPECT_EQ(log.body.rfind("time,client,path\n", 0), 0u);
  // A log line ends with the client's address and the path inside the repository, without the
  // acme/main prefix.
  EXPECT_NE(log.body.find(",127.0.0.1,a.txt\n"), std::string::npos);
  EXPECT_EQ(Call("GET", "packages/acme/main/tool/logs/downloads-1999-01-01.csv").status, 404);
  EXPECT_EQ(Call("GET", "packages/acme/main/none/logs/").status, 404);
}

// Ends the agent that gpg starts for a home folder, whatever the test's outcome.
struct GpgHome {
  // Creates missing parent folders too. The signature test depends on this, as it writes its files
  // into the parent of the gpg home.
  explicit GpgHome(const std::filesystem::path& p) : path(p) {
    std::filesystem::create_directories(path);
    // gpg complains about a home folder that other users can access.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }
  ~GpgHome() { sandboxtest::RunCommand({"gpgconf", "--homedir", path.string(), "--kill", "all"}); }
  // Returns gpg's exit status, which is 0 for a good signature. Batch mode keeps it from waiting
  // for answers at a prompt.
  int Run(std::vector<std::string> args) const {
    std::vector<std::string> argv = {"gpg", "--homedir", path.string(), "--batch", "--quiet"};
    argv.insert(argv.end(), args.begin(), args.end());
    return sandboxtest::RunCommand(argv).status;
  }
  std::filesystem::path path;
};

// Signs one file by itself and then the whole version, and lets a separate gpg with an empty key
// ring judge the results.
TEST_F(OventoTest, SignaturesAreOpenPgpAndVerifyWithTheServersPublicKey) {
  const std::string content = RandomBytes(70000, 2);
  ASSERT_EQ(Call("PUT", "content/acme/main/tool/1.0/a.bin", content).status, 201);
  ASSERT_EQ(Call("PUT", "content/acme/main/tool/1.0/b.txt", "b").status, 201);
  // The detached signature is stored beside the file, under its name with .asc added.
  ASSERT_EQ(Call("POST", "gpg/acme/main/a.bin", R"({ "passphrase": "ignored" })").status, 200);
  auto sig = client_->Get((dl_ + "acme/main/a.bin.asc").c_str());
  ASSERT_EQ(sig->status, 200);
  EXPECT_EQ(sig->body.rfind("-----BEGIN PGP SIGNATURE-----\n", 0), 0u);

  // By now the version holds a.bin, b.txt and a.bin.asc. The count of 2 covers the first two.
  auto version = Call("POST", "gpg/acme/main/tool/versions/1.0");
  ASSERT_EQ(version.status, 200);
  EXPECT_EQ(version.json()["files"], 2) << "the existing signature is not signed again";
  EXPECT_EQ(Call("POST", "gpg/acme/main/none.txt").status, 404);

  // The system's gpg checks the signatures against the exported key.
  auto tmp = dir_.Path() / "verify";
  GpgHome gpg(tmp / "gnupg");
  auto write = [&](const std::string& name, const std::string& data) {
    // The temporary stream is closed at the end of this statement, so the data is on disk before
    // gpg opens the file.
    std::ofstream(tmp / name, std::ios::binary) << data;
    return (tmp / name).string();
  };
  std::string key = write("key.asc", Call("GET", "gpg/public_key").body);
  // Has to come before any check, because gpg cannot verify a signature whose public key it lacks.
  ASSERT_EQ(gpg.Run({"--import", key}), 0);
  std::string a = write("a.bin", content), aSig = write("a.bin.asc", sig->body);
  EXPECT_EQ(gpg.Run({"--verify", aSig, a}), 0);
  std::string b = write("b.txt", "b"),
              bSig = write("b.txt.asc", client_->Get((dl_ + "acme/main/b.txt.asc").c_str())->body);
  EXPECT_EQ(gpg.Run({"--verify", bSig, b}), 0);
  std::string changed = write("changed.bin", content + "x");
  // One extra byte must break the signature, which shows that the zero results above depend on the
  // content.
  EXPECT_NE(gpg.Run({"--verify", aSig, changed}), 0);
}

// Runs through the life of download keys, which exist separately for each user or organisation.
// Passwords get special care: a generated one appears only in the creation reply, and one chosen
// by the caller is not sent back.
TEST_F(OventoTest, AccessKeysForUsersAndOrganisations) {
  auto created = Call(
      "POST", "users/alice/download_keys",
      R"({"id":"k1","expiry":"","existence_check":{"url":"http://check/","cache_for_secs":"60"},)"
      R"("white_cidrs":["10.0.0.0/8"],"black_cidrs":["1.2.3.4/32"]})");
  ASSERT_EQ(created.status, 201);
  EXPECT_EQ(created.json()["id"], "k1");
  EXPECT_FALSE(created.json()["password"].get<std::string>().empty())
      << "a generated password is shown once";
  auto withPassword =
      Call("POST", "orgs/acme/download_keys", R"({"id":"k2","password":"chosen","expiry":""})");
  ASSERT_EQ(withPassword.status, 201);
  EXPECT_EQ(withPassword.body.find("chosen"), std::string::npos)
      << "a chosen password is never echoed";

  EXPECT_EQ(Call("POST", "users/alice/download_keys", R"({"id":"k1","expiry":""})").status, 409);
  // A key needs an id. The next two are refused for an address part above 255 and for an expiry
  // that is not a number.
  EXPECT_EQ(Call("POST", "users/alice/download_keys", R"({"expiry":""})").status, 400);
  EXPECT_EQ(
      Call("POST", "users/alice/download_keys", R"({"id":"k3","white_cidrs":["999.1.1.1/8"]})")
          .status,
      400);
  EXPECT_EQ(Call("POST", "users/alice/download_keys", R"({"id":"k3","expiry":"tomorrow"})").status,
            400);

  auto list = Call("GET", "users/alice/download_keys");
  // A single key in the list also shows that none of the refused requests stored anything.
  ASSERT_EQ(list.json().size(), 1u);
  EXPECT_FALSE(list.json()[0].contains("password"));
  EXPECT_EQ(Call("GET", "orgs/acme/download_keys/k2").json()["id"], "k2");
  EXPECT_EQ(Call("GET", "orgs/acme/download_keys/k1").status, 404) << "keys belong to their owner";

  // The expiry is sent and returned as a string of digits. The address ranges were not sent and
  // stay as they were.
  auto updated = Call("PATCH", "users/alice/download_keys/k1",
                      R"({"expiry":"1893456000000","password":"new"})");
  ASSERT_EQ(updated.status, 200);
  EXPECT_EQ(updated.json()["expiry"], "1893456000000");
  EXPECT_EQ(updated.json()["white_cidrs"], Json::array({"10.0.0.0/8"}));
  // The id names the key in its path and cannot be changed by an update.
  EXPECT_EQ(Call("PATCH", "users/alice/download_keys/k1", R"({"id":"renamed"})").status, 400);
  EXPECT_EQ(Call("DELETE", "users/alice/download_keys/k1").status, 200);
  EXPECT_EQ(Call("DELETE", "users/alice/download_keys/k1").status, 404);
}

TEST_F(OventoTest, EntitlementsOnTheThreeScopes) {
  // The key and the version come first: an entitlement naming an unknown key is refused, and the
  // third scope needs an existing version.
  ASSERT_EQ(Call("POST", "orgs/acme/download_keys", R"({"id":"key1","expiry":""})").status, 201);
  ASSERT_EQ(Call("POST", "packages/acme/main/tool/versions", R"({"name":"1.0"})").status, 201);
  // The same routes hang below a repository, a package and a version. Each round deletes what it
  // made, so every scope is tested with one entitlement in its list.
  for (std::string scope :
       {"repos/acme/main", "packages/acme/main/tool", "packages/acme/main/tool/versions/1.0"}) {
    auto created = Call("POST", scope + "/entitlements",
                        R"({"access":"r","download_keys":["key1"],"path":"a/b"})");
    ASSERT_EQ(created.status, 201) << scope << ": " << created.body;
    std::string id = created.json()["id"];
    auto list = Call("GET", scope + "/entitlements");
    ASSERT_EQ(list.json().size(), 1u) << scope;
    EXPECT_EQ(list.json()[0]["id"], id);
    auto updated = Call("PATCH", scope + "/entitlements/" + id, R"({"access":"rw"})");
    ASSERT_EQ(updated.status, 200) << scope;
    EXPECT_EQ(updated.json()["access"], "rw");
    EXPECT_EQ(updated.json()["path"], "a/b") << "members not sent stay";
    EXPECT_EQ(Call("GET", scope + "/entitlements/" + id).json()["download_keys"],
              Json::array({"key1"}));
    EXPECT_EQ(Call("DELETE", scope + "/entitlements/" + id).status, 200);
    EXPECT_EQ(Call("GET", scope + "/entitlements/" + id).status, 404);
  }
  EXPECT_EQ(Call("POST", "repos/acme/main/entitlements", R"({"access":"x"})").status, 400);
  // A key id that does not exist is an error in the request, hence 400, while a missing repository
  // or version in the path gives 404.
  EXPECT_EQ(
      Call("POST", "repos/acme/main/entitlements", R"({"access":"r","download_keys":["nokey"]})")
          .status,
      400);
  EXPECT_EQ(Call("GET", "repos/acme/none/entitlements").status, 404);
  EXPECT_EQ(Call("GET", "packages/acme/main/tool/versions/9/entitlements").status, 404);
}

// A key opens a file only if the password, expiry, client address, entitlement and path all fit.
// The four keys share one password, so each refusal below comes from the one condition that
// differs.
TEST_F(OventoTest, AccessKeysDownloadWhereAnEntitlementLetsThem) {
  ASSERT_EQ(Call("PUT", "content/acme/main/tool/1.0/pub/a.txt;publish=1", "entitled").status, 201);
  ASSERT_EQ(
      Call("PUT", "content/acme/main/tool/1.0/private/b.txt;publish=1", "not entitled").status,
      201);
  ASSERT_EQ(
      Call("POST", "orgs/acme/download_keys", R"({"id":"ci","password":"s3cret","expiry":""})")
          .status,
      201);
  ASSERT_EQ(
      Call("POST", "orgs/acme/download_keys", R"({"id":"other","password":"s3cret","expiry":""})")
          .status,
      201);
  ASSERT_EQ(
      Call("POST", "orgs/acme/download_keys", R"({"id":"old","password":"s3cret","expiry":"1000"})")
          .status,
      201);
  ASSERT_EQ(Call("POST", "orgs/acme/download_keys",
                 R"({"id":"far","password":"s3cret","expiry":"","white_cidrs":["10.0.0.0/8"]})")
                .status,
            201);
  // Lists every key but "other", and covers only paths below pub/, which leaves private/b.txt out.
  ASSERT_EQ(Call("POST", "packages/acme/main/tool/entitlements",
                 R"({"access":"r","download_keys":["ci","old","far"],"path":"pub/"})")
                .status,
            201);

  // Each call builds a new client, so the account's own credentials are never sent along. The user
  // name is the key's id, an @ and the owner, as in "ci@acme".
  auto as = [&](const std::string& user, const std::string& password, const std::string& path) {
    httplib::Client c("127.0.0.1", sandbox_->Port());
    c.set_basic_auth(user, password);
    auto r = c.Get((dl_ + path).c_str());
    return r ? r->status : -1;
  };
  EXPECT_EQ(as("ci@acme", "s3cret", "acme/main/pub/a.txt"), 200);
  EXPECT_EQ(as("ci@acme", "wrong", "acme/main/pub/a.txt"), 401);
  EXPECT_EQ(as("ci@acme", "s3cret", "acme/main/private/b.txt"), 401) << "outside the entitled path";
  EXPECT_EQ(as("other@acme", "s3cret", "acme/main/pub/a.txt"), 401) << "a key no entitlement lists";
  EXPECT_EQ(as("old@acme", "s3cret", "acme/main/pub/a.txt"), 401) << "an expired key";
  EXPECT_EQ(as("far@acme", "s3cret", "acme/main/pub/a.txt"), 401)
      << "an address outside the allowed ranges";
  // The account gets 404 for a missing file; a key gets 401, so it cannot tell a missing file from
  // a forbidden one.
  EXPECT_EQ(as("ci@acme", "s3cret", "acme/main/pub/none.txt"), 401)
      << "a key learns nothing about other paths";
  // A key opens the download server only: the REST API still needs the account.
  httplib::Client api("127.0.0.1", sandbox_->Port());
  api.set_basic_auth("ci@acme", "s3cret");
  EXPECT_EQ(api.Get((api_ + "packages/acme/main/tool").c_str())->status, 401);
  // Deleting the entitlement closes the door again.
  std::string id = Call("GET", "packages/acme/main/tool/entitlements").json()[0]["id"];
  ASSERT_EQ(Call("DELETE", "packages/acme/main/tool/entitlements/" + id).status, 200);
  EXPECT_EQ(as("ci@acme", "s3cret", "acme/main/pub/a.txt"), 401);
}

// The same content is stored in two repositories. Deleting one of them must not take away the
// bytes the other still serves.
TEST_F(OventoTest, DeletingARepositoryTakesEverythingInIt) {
  ASSERT_EQ(Call("POST", "repos/acme/keep").status, 201);
  ASSERT_EQ(Call("POST", "packages/acme/keep", R"({"name":"tool"})").status, 201);
  ASSERT_EQ(Call("PUT", "content/acme/keep/tool/1.0/same.txt", "same content").status, 201);
  ASSERT_EQ(Call("PUT", "content/acme/main/tool/1.0/a.txt", "same content").status, 201);
  ASSERT_EQ(Call("POST", "repos/acme/main/entitlements", R"({"access":"r"})").status, 201);
  EXPECT_EQ(Call("DELETE", "repos/acme/main").status, 200);
  EXPECT_EQ(Call("HEAD", "repos/acme/main").status, 404);
  EXPECT_EQ(Call("HEAD", "packages/acme/main/tool").status, 404);
  EXPECT_EQ(client_->Get((dl_ + "acme/main/a.txt").c_str())->status, 404);
  EXPECT_EQ(Call("DELETE", "repos/acme/main").status, 404);
  // Made again, it starts empty; the other repository and its content are untouched.
  ASSERT_EQ(Call("POST", "repos/acme/main").status, 201);
  // An entitlement left behind under the old name would turn up here and give access to the new
  // repository.
  EXPECT_EQ(Call("GET", "repos/acme/main/entitlements").json().size(), 0u);
  EXPECT_EQ(client_->Get((dl_ + "acme/keep/same.txt").c_str())->body, "same content");
}

TEST_F(OventoTest, RestartKeepsOventoData) {
  ASSERT_EQ(Call("PUT", "content/acme/main/tool/1.0/a.txt;publish=1", "kept").status, 201);
  // The first process has to end before the next one starts, because a data folder serves one
  // process at a time. Status 0 means a clean exit.
  EXPECT_EQ(sandbox_->Stop(), 0);
  sandboxtest::SandboxProcess again(dir_.Path() / "data");
  ASSERT_TRUE(again.Running());
  // The new process has its own address, so the fixture's client and prefixes are of no use from
  // here on.
  auto c = again.Client(false);
  c->set_basic_auth(again.user, again.apiKey);
  EXPECT_EQ(
      c->Get((again.Prefix("ovento-api") + "packages/acme/main/tool/versions/1.0").c_str())->status,
      200);
  EXPECT_EQ(c->Get((again.Prefix("ovento-download") + "acme/main/a.txt").c_str())->body, "kept");
}

}  // namespace
