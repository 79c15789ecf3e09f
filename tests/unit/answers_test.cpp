#include "utils/ioutils/answers.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "support/fake_server.hpp"
#include "transport/httputils.hpp"

namespace korvel::ioutils {
namespace {

using testsupport::RawServer;

// What the kernel's socket buffers on loopback may hold beyond what the
// client read: far less than an endless answer.
constexpr size_t kBuffered = size_t{32} << 20;
constexpr size_t kEndless = size_t{256} << 20;

// A 200 answer whose body never ends (up to kEndless), counting what went out.
class EndlessList {
 public:
  EndlessList()
      : server_([this](int fd, const testsupport::RecordedRequest&) {
          std::string piece;
          for (int i = 0; piece.size() < (64 << 10); ++i)
            piece += R"({"n":)" + std::to_string(i) + "},";
          if (!RawServer::WriteAll(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n[")) return;
          while (sent_ < kEndless && RawServer::WriteAll(fd, piece)) sent_ += piece.size();
        }) {}
  std::string Url() const { return server_.Url("/list"); }
  size_t Sent() const { return sent_; }

 private:
  std::atomic<size_t> sent_{0};
  RawServer server_;
};

TEST(AnswerSinks, AnEndlessAnswerEndsAtTheCapAndTheConnectionIsDropped) {
  {
    EndlessList endless;
    http::CappedSink sink(size_t{1} << 20);
    Result<http::Reply> reply = transport::SendStreamed({"GET", endless.Url()}, sink, {});
    ASSERT_TRUE(reply.has_value());
    EXPECT_FALSE(reply->CutShort);
    EXPECT_TRUE(sink.Cut());
    EXPECT_EQ(sink.body.size(), size_t{1} << 20);
    EXPECT_LT(endless.Sent(), kBuffered);
  }
  {
    EndlessList endless;
    std::string shown;
    // Past the 1 MiB an answer is held before it streams.
    PrintedAnswerSink sink([](const http::ResponseHead&) { return true; }, {}, size_t{3} << 20,
                           [&shown](std::string_view text) {
                             shown.append(text);
                             return true;
                           });
    Result<http::Reply> reply = transport::SendStreamed({"GET", endless.Url()}, sink, {});
    sink.Close();
    ASSERT_TRUE(reply.has_value() && reply->CutShort);
    EXPECT_NE(reply->CutShort->find("the answer is larger than 3 MiB, more than is shown"),
              std::string::npos)
        << *reply->CutShort;
    EXPECT_EQ(shown.rfind("[\n  {\n    \"n\": 0\n  },\n", 0), 0u);
    EXPECT_EQ(shown.back(), '\n');
    EXPECT_LT(endless.Sent(), kBuffered);
  }
}

TEST(AnswerSinks, OnlyTheAnswerThatIsShownStreamsAfterItsLeadTheRestIsHeld) {
  testsupport::FakeServer server;
  server.On("GET", "/shown", testsupport::Reply::Text(200, "[1,2]"));
  server.On("GET", "/refused", testsupport::Reply::Text(404, R"({"message":"no"})"));
  for (const std::string path : {"/shown", "/refused"}) {
    std::string shown;
    PrintedAnswerSink sink(
        [](const http::ResponseHead& head) { return head.code == 200; },
        [&shown](const http::ResponseHead& head) { shown += head.status + "\n"; },
        kPrintedAnswerCap,
        [&shown](std::string_view text) {
          shown.append(text);
          return true;
        });
    Result<http::Reply> reply = transport::SendStreamed({"GET", server.Url(path)}, sink, {});
    sink.Close();
    ASSERT_TRUE(reply.has_value() && !reply->CutShort) << path;
    EXPECT_EQ(sink.Printing(), path == "/shown");
    EXPECT_EQ(shown, path == "/shown" ? "200 OK\n[\n  1,\n  2\n]\n" : "") << path;
    EXPECT_EQ(sink.body, path == "/shown" ? "" : R"({"message":"no"})") << path;
  }
}

}  // namespace
}  // namespace korvel::ioutils
