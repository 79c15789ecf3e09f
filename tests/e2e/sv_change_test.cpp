// sv delete, move and copy against the recording fake: which requests go out,
// the confirmation dialogue, dry runs and the exit statuses of refusals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "sv_support.hpp"

namespace korvel::testsupport {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

// Keeps the order of arrival and the raw form of each target, with its escapes and query, as in
// "/api/copy/repo/a.zip?to=repo2%2Fa.zip". Tests can thus compare encoding and order in one step.
std::vector<std::string> Targets(const std::vector<RecordedRequest>& requests) {
  std::vector<std::string> targets;
  for (const RecordedRequest& r : requests) targets.push_back(r.target);
  return targets;
}

// A whole folder can be removed by the server in one step, so neither a search nor one request per
// file is needed.
TEST(SvDelete, FolderInOneRequestWithoutQuery) {
  FakeServer server;
  server.On("DELETE", "/repo/dir/", Reply::Text(204, ""));
  KorvelHome home;
  ProcessResult r =
      RunSv(home, {"delete", "repo/dir/", "--quiet=true", "--url=" + server.Url("/")});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(RequestsOf(server, "POST").empty());
  EXPECT_THAT(Targets(RequestsOf(server, "DELETE")), ElementsAre("/repo/dir/"));
  EXPECT_THAT(r.out, HasSubstr("[Info:] Deleting: " + server.Url("/repo/dir/") +
                               "\n[Info:] Stavora response: 204 No Content\n"));
}

// Either option means that only some of the folder's content may go, so the one-request way is
// closed: the items are searched first and then deleted one by one.
TEST(SvDelete, NonRecursiveOrWithPropsQueriesAndDeletesEachItemInOrder) {
  for (const std::string option : {"--recursive=false", "--props=a=b"}) {
    FakeServer server;
    // The second item lies in the repository root (path ".") and has a space in its name, so it
    // must be requested as /repo/a%20b.zip.
    server.On("POST", "/api/search/uql",
              Reply::Text(200, UqlAnswer({{"repo", "dir", "b.zip"}, {"repo", ".", "a b.zip"}})));
    server.On("DELETE", "/repo/dir/b.zip", Reply::Text(200, ""));
    server.On("DELETE", "/repo/a%20b.zip", Reply::Text(200, ""));
    KorvelHome home;
    ProcessResult r =
        RunSv(home, {"del", "repo/dir/", option, "--quiet=true", "--url=" + server.Url("/")});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(RequestsOf(server, "POST").size(), 1u) << option;
    // The order is that of the search answer. Sorted targets would come the other way round, since
    // "a%20b.zip" precedes "dir".
    EXPECT_THAT(Targets(RequestsOf(server, "DELETE")),
                ElementsAre("/repo/dir/b.zip", "/repo/a%20b.zip"))
        << option;
  }
}

TEST(SvDelete, ConfirmationListsPathsAndHonoursTheAnswer) {
  struct Case {
    std::vector<std::string> extra;
    std::optional<std::string> answer;
    size_t wantDeletes;
  };
  // Only the start of the answer counts and its case does not: "YES please" deletes both items,
  // while "n" deletes none.
  const Case cases[] = {
      {{}, "y\n", 2},
      {{}, "YES please\n", 2},
      {{}, "n\n", 0},
      // "yes" is not a boolean, so the question is still asked.
      {{"--quiet=yes"}, "no\n", 0},
  };
  for (const Case& c : cases) {
    FakeServer server;
    server.On("POST", "/api/search/uql",
              Reply::Text(200, UqlAnswer({{"repo", "a", "x.zip"}, {"repo", ".", "y.zip"}})));
    server.On("DELETE", "*", Reply::Text(204, ""));
    server.Fallback([](const RecordedRequest&) { return Reply::Text(204, ""); });
    KorvelHome home;
    std::vector<std::string> args = {"delete", "repo/*.zip", "--url=" + server.Url("/")};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    ProcessOptions options;
    options.stdinText = c.answer;
    ProcessResult r = RunSv(home, args, options);
    // Declining is a normal end, so the status is 0 whichever answer was given.
    EXPECT_EQ(r.status, 0) << r.out;
    // Items are listed as repository paths without the server address, and a path of "." is
    // dropped: "repo/y.zip", not "repo/./y.zip".
    EXPECT_THAT(r.out, HasSubstr("\n  repo/a/x.zip\n  repo/y.zip\nAre you sure you want to delete "
                                 "the above files? (y/n): "));
    EXPECT_EQ(RequestsOf(server, "DELETE").size(), c.wantDeletes) << c.answer.value_or("<none>");
  }
}

// With nothing to delete the question would be pointless, so the command ends well without reading
// an answer.
TEST(SvDelete, NothingFoundAsksNothing) {
  FakeServer server;
  server.On("POST", "/api/search/uql", Reply::Text(200, R"({"results": []})"));
  KorvelHome home;
  ProcessResult r = RunSv(home, {"delete", "repo/*.zip", "--url=" + server.Url("/")});
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.out, Not(HasSubstr("Are you sure")));
  EXPECT_TRUE(RequestsOf(server, "DELETE").empty());
}

// Walks through the three exit statuses: 0 when nothing failed, 2 when some items were deleted and
// others refused, 1 when none was deleted.
TEST(SvDelete, DryRunSendsNoDeleteAndRefusalsSetTheStatus) {
  FakeServer server;
  server.On("POST", "/api/search/uql",
            Reply::Text(200, UqlAnswer({{"r", ".", "a"}, {"r", ".", "b"}, {"r", ".", "c"}})));
  server.On("DELETE", "/r/a", Reply::Text(204, ""));
  server.On("DELETE", "/r/b", Reply::Text(403, "no"));
  server.On("DELETE", "/r/c", Reply::Text(404, "gone"));
  KorvelHome home;
  const std::string url = "--url=" + server.Url("/");
  ProcessResult dry = RunSv(home, {"delete", "r/*", "--quiet=true", "--dry-run", url});
  EXPECT_EQ(dry.status, 0);
  EXPECT_THAT(dry.out, HasSubstr("[Info:] [Dry run] Deleting: " + server.Url("/r/a") + "\n"));
  EXPECT_TRUE(RequestsOf(server, "DELETE").empty());
  EXPECT_TRUE(RequestsOf(server, "GET").empty()) << "a dry run sends no ping";

  ProcessResult some = RunSv(home, {"delete", "r/*", "--quiet=true", url});
  // Only "a" is deleted, while "b" gets 403 and "c" 404, which makes a partial failure. A 404
  // counts as a refusal here, not as already deleted.
  EXPECT_EQ(some.status, 2) << some.out;
  // All three requests go out, so a refusal of "b" does not keep "c" from being tried.
  EXPECT_EQ(RequestsOf(server, "DELETE").size(), 3u);
  EXPECT_THAT(some.out, HasSubstr("[Info:] Stavora response: 403 Forbidden\n"));

  // Setting the route again replaces the earlier 204. Now all three items fail and the status
  // changes from 2 to 1.
  server.On("DELETE", "/r/a", Reply::Text(500, ""));
  ProcessResult all = RunSv(home, {"delete", "r/*", "--quiet=true", url});
  EXPECT_EQ(all.status, 1) << all.out;
}

// An answer item without a name would make its path the folder, so the
// delete would remove the folder with everything in it.
TEST(SvDelete, AnswerItemWithoutANameDeletesNothing) {
  FakeServer server;
  server.On("POST", "/api/search/uql",
            Reply::Text(200, R"({"results": [{"repo": "r", "path": "dir"}]})"));
  // The folder's delete would be accepted if it were sent, so a wrong request shows up in the
  // count below instead of being hidden by a refusal.
  server.On("DELETE", "/r/dir", Reply::Text(204, ""));
  KorvelHome home;
  ProcessResult r = RunSv(home, {"delete", "r/dir/*", "--quiet=true", "--url=" + server.Url("/")});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_THAT(
      r.out,
      HasSubstr("[Error:] Malformed search answer: an entry of \"results\" has no \"name\""));
  EXPECT_TRUE(RequestsOf(server, "DELETE").empty());
}

// Shows how target, flat and placeholders form the destination of one found item, repo/a/b/x.zip.
TEST(SvMove, DestinationsOfTheWorkedExamples) {
  struct Case {
    std::string target;
    std::string flat;
    std::string pattern;
    std::string wantTo;  // query-escaped
  };
  // Without flat the item's folder is kept: repo2/ gives repo2/a/b/x.zip, with flat repo2/x.zip. A
  // bare "repo2" acts like "repo2/". A target that ends in a file name renames the item, and
  // without flat the folder goes in before that name: repo2/dir/a/b/new.zip. In the last case (*)
  // matches "a/b" and {1} puts it back, even though flat is on.
  const Case cases[] = {
      {"repo2/", "false", "repo/a/*.zip", "repo2%2Fa%2Fb%2Fx.zip"},
      {"repo2/", "true", "repo/a/*.zip", "repo2%2Fx.zip"},
      {"repo2", "false", "repo/a/*.zip", "repo2%2Fa%2Fb%2Fx.zip"},
      {"repo2/dir/new.zip", "false", "repo/a/*.zip", "repo2%2Fdir%2Fa%2Fb%2Fnew.zip"},
      {"repo2/dir/new.zip", "true", "repo/a/*.zip", "repo2%2Fdir%2Fnew.zip"},
      {"repo2/{1}/", "true", "repo/(*)/*.zip", "repo2%2Fa%2Fb%2Fx.zip"},
  };
  for (const Case& c : cases) {
    FakeServer server;
    server.On("POST", "/api/search/uql", Reply::Text(200, UqlAnswer({{"repo", "a/b", "x.zip"}})));
    server.Fallback([](const RecordedRequest&) { return Reply::Text(200, ""); });
    KorvelHome home;
    ProcessResult r =
        RunSv(home, {"mv", c.pattern, c.target, "--flat=" + c.flat, "--url=" + server.Url("/")});
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<RecordedRequest> posts = RequestsOf(server, "POST");
    // The first POST is the search and the second the move, so the index below relies on there
    // being exactly these two.
    ASSERT_EQ(posts.size(), 2u) << c.target;
    EXPECT_EQ(posts[1].target, "/api/move/repo/a/b/x.zip?to=" + c.wantTo)
        << c.target << " " << c.flat;
    EXPECT_THAT(r.out, HasSubstr("[Info:] Moved 1 artifacts in Stavora\n"));
  }
}

// A source without wildcards names its item already, so the copy is sent without a search. No
// total is logged on this path, unlike for items found by a search.
TEST(SvCopy, SimpleEntrySendsNoQueryAndLogsNoTotal) {
  FakeServer server;
  server.On("POST", "/api/copy/repo/a.zip", Reply::Text(200, ""));
  KorvelHome home;
  ProcessResult r = RunSv(home, {"cp", "repo/a.zip", "repo2/", "--url=" + server.Url("/")});
  ASSERT_EQ(r.status, 0) << r.out;
  // A target ending in "/" is a folder, so the file name is added: repo2/ becomes repo2/a.zip,
  // with the slash escaped in the query.
  EXPECT_THAT(Targets(RequestsOf(server, "POST")),
              ElementsAre("/api/copy/repo/a.zip?to=repo2%2Fa.zip"));
  EXPECT_THAT(r.out, HasSubstr("[Info:] Copying artifact: repo/a.zip to repo2/a.zip\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("Copied")));
}

// The items still have to be searched for, so one POST goes out. The total counts what would have
// been copied, although no copy was requested.
TEST(SvCopy, DryRunPrintsEachItemAndTheTotal) {
  FakeServer server;
  server.On("POST", "/api/search/uql",
            Reply::Text(200, UqlAnswer({{"repo", "a", "x.zip"}, {"repo", ".", "y.zip"}})));
  KorvelHome home;
  ProcessResult r =
      RunSv(home, {"copy", "repo/*.zip", "dst/", "--dry-run", "--url=" + server.Url("/")});
  ASSERT_EQ(r.status, 0) << r.out;
  // The dry run lines carry no "[Info:]" mark, unlike the total after them. The item from the
  // repository root goes directly into dst/.
  EXPECT_THAT(r.out, HasSubstr("\n[Dry run] Copying artifact: repo/a/x.zip to dst/a/x.zip\n"
                               "[Dry run] Copying artifact: repo/y.zip to dst/y.zip\n"
                               "[Info:] Copied 2 artifacts in Stavora\n"));
  EXPECT_EQ(RequestsOf(server, "POST").size(), 1u) << "only the query";
}

// Follows the same status rule as delete: 2 when some items were moved, 1 when none was.
TEST(SvMove, RefusedItemsAreLeftOutOfTheTotalAndSetTheStatus) {
  FakeServer server;
  server.On("POST", "/api/search/uql",
            Reply::Text(200, UqlAnswer({{"r", ".", "a"}, {"r", ".", "b"}, {"r", ".", "c"}})));
  server.On("POST", "/api/move/r/a", Reply::Text(200, ""));
  server.On("POST", "/api/move/r/b", Reply::Text(409, "conflict"));
  server.On("POST", "/api/move/r/c", Reply::Text(200, ""));
  KorvelHome home;
  ProcessResult r = RunSv(home, {"move", "r/*", "s/", "--url=" + server.Url("/")});
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_THAT(r.out, HasSubstr("[Info:] Stavora response: 409 Conflict\n"));
  // "c" comes after the refused "b" and is still moved, so the total is two of three.
  EXPECT_THAT(r.out, HasSubstr("[Info:] Moved 2 artifacts in Stavora\n"));

  // The 409 for "b" still stands, so with these two routes changed no item succeeds. The total is
  // still logged, as zero.
  server.On("POST", "/api/move/r/a", Reply::Text(404, ""));
  server.On("POST", "/api/move/r/c", Reply::Text(500, ""));
  ProcessResult none = RunSv(home, {"move", "r/*", "s/", "--url=" + server.Url("/")});
  EXPECT_EQ(none.status, 1) << none.out;
  EXPECT_THAT(none.out, HasSubstr("[Info:] Moved 0 artifacts in Stavora\n"));
}

// In a spec, flat is free text and is not checked before the run starts. The search therefore goes
// out, and the error comes before any move: the single POST is the search.
TEST(SvMove, BadFlatTextOfASpecEntryEndsTheMove) {
  FakeServer server;
  server.On("POST", "/api/search/uql", Reply::Text(200, UqlAnswer({{"r", ".", "a"}})));
  KorvelHome home;
  auto spec = home.Root().WriteFile(
      "s.json", R"({"files": [{"pattern": "r/*", "target": "s/", "flat": "maybe"}]})");
  ProcessResult r = RunSv(home, {"move", "--spec=" + spec.string(), "--url=" + server.Url("/")});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr("[Error:] "));
  EXPECT_EQ(RequestsOf(server, "POST").size(), 1u);
}

// A server address may carry "user:password@": the password must not reach
// any line the commands print, successes and failures alike.
TEST(SvAddress, PasswordInTheServerAddressIsNeverPrinted) {
  FakeServer server;
  server.On("PUT", "/repo/f.bin", Reply::Text(201, ""));
  server.On("DELETE", "/repo/f.bin", Reply::Text(204, ""));
  // The doubled backslash leaves a JSON escape in the answer, so the item's name ends in a real
  // control character once it is parsed.
  server.On("POST", "/api/search/uql",
            Reply::Text(200, UqlAnswer({{"repo", ".", "f.bin"}, {"repo", ".", "bad\\u0001"}})));
  server.On("PUT", "/api/build/", Reply::Text(204, ""));
  KorvelHome home;
  // The stream is a temporary that closes at the end of the statement, so the content is written
  // before the upload reads it. The commands run in this folder, which lets them name the file
  // without a path.
  std::ofstream(home.Tmp() / "f.bin") << "content";
  std::string url = server.Url("/");
  // Puts the credentials directly after the three characters of "://", ahead of the host.
  url.insert(url.find("://") + 3, "u:s3cret@");
  ProcessOptions options;
  options.cwd = home.Tmp();
  // The order matters: the upload records build b/1, and without that record the last command
  // would find nothing to publish.
  const std::vector<std::vector<std::string>> runs = {
      {"upload", "f.bin", "repo/", "--build-name=b", "--build-number=1", "--url=" + url},
      {"delete", "repo/*", "--quiet=true", "--url=" + url},
      {"build-publish", "b", "1", "--url=" + url},
  };
  std::string printed;
  for (const auto& args : runs) {
    ProcessResult r = RunSv(home, args, options);
    // Both streams are searched, because an error could carry the address to either of them.
    EXPECT_THAT(r.out + r.err, Not(HasSubstr("s3cret"))) << args[0];
    printed += r.out;
  }
  // The addresses themselves must still be printed, only without the credentials; a command that
  // logged nothing would otherwise pass.
  EXPECT_THAT(printed, HasSubstr("Uploading artifact: " + server.Url("/repo/f.bin;")));
  EXPECT_THAT(printed, HasSubstr("[Info:] Deleting: " + server.Url("/repo/f.bin") + "\n"));
  // A control character in a name is escaped, so that item is addressable too.
  EXPECT_THAT(printed, HasSubstr("[Info:] Deleting: " + server.Url("/repo/bad%01") + "\n"));
  EXPECT_THAT(printed, HasSubstr("under " + server.Url("/webapp/builds/b/1")));
  // The item with the control character has no route of its own, yet its request has to be sent.
  EXPECT_EQ(RequestsOf(server, "DELETE").size(), 2u);
  // One PUT for the uploaded file and one for the build document.
  EXPECT_EQ(RequestsOf(server, "PUT").size(), 2u);
}

}  // namespace
}  // namespace korvel::testsupport
