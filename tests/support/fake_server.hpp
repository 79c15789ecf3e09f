// A recording fake HTTP(S) server for tests, on 127.0.0.1 with an ephemeral
// port. Each test scripts the answers by method and path and afterwards
// inspects every request the server saw.
//
//   korvel::testsupport::FakeServer server;                 // or FakeServer(Tls::On)
//   server.On("GET", "/repo/a.zip", Reply::Text(200, "content"));
//   server.On("PUT", "/repo/b.zip", [](const RecordedRequest& r) { return Reply::Text(201, r.body);
//   });
//   ... run the client against server.Url("/repo/a.zip") ...
//   EXPECT_EQ(server.Requests().at(0).Header("User-Agent"), "korvelcli/1.5.0");
//
// Unscripted requests get 404 "not found". Routes match the method ("*" for
// any) and the raw path: the request target before "?", with ";" matrix
// parameters removed from every segment, not percent-decoded (so a route for
// a file named "a b" is "/a%20b"). A later On() for the same method and path
// replaces the earlier one. Handlers run on the server's threads: guard any
// state they share with the test.
//
// For faults that a well-behaved HTTP library cannot produce on purpose (a
// header that never ends, arbitrary bytes), RawServer hands the connection's
// socket to the test.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/certificates.hpp"

namespace korvel::testsupport {

// One request as the server received it.
struct RecordedRequest {
  std::string method;
  // The request target exactly as sent: path, matrix parameters and query.
  std::string target;
  // The route path of target (see above).
  std::string path;
  // Header names as the client sent them (the order is the server library's).
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The client's port: requests sent on one kept connection share it.
  int remotePort = 0;

  // The first header named name (letter case ignored), or empty.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  // How many headers are named name.
  size_t HeaderCount(std::string_view name) const;
};

// A scripted answer.
struct Reply {
  int status = 200;
  // Sent as given; "Content-Type" defaults to text/plain. "Content-Length"
  // is computed from body; give it here only for HEAD answers, which never
  // carry a body (a HEAD falls back to the GET route and gets its headers).
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Waits this long before answering (cut short when the server stops).
  std::chrono::milliseconds delay{0};
  // Announces body.size() bytes but sends only the first truncateAt of them,
  // then closes the connection (a dropped connection, a short body).
  std::optional<size_t> truncateAt;
  // With truncateAt: waits this long after the partial body before closing
  // (a stalled transfer; cut short when the server stops).
  std::chrono::milliseconds stallBeforeClose{0};

  // status with body as text/plain.
  static Reply Text(int status, std::string body);
  // status with "Location: location".
  static Reply Redirect(int status, std::string location);
  // Serves content the way a file server does: with a single "Range:
  // bytes=a-b" header in request, 206 with that slice and "Content-Range";
  // else 200 with the whole content. Always "Accept-Ranges: bytes".
  static Reply Ranged(const std::string& content, const RecordedRequest& request);
};

// Makes the answer to one request.
using Handler = std::function<Reply(const RecordedRequest&)>;

// The fake HTTP or HTTPS server; stops when destroyed.
class FakeServer {
 public:
  // Whether the server speaks HTTPS.
  enum class Tls { Off, On };

  // Starts listening on an ephemeral port of 127.0.0.1; with Tls::On it
  // serves the self-signed certificate of CertificatePath().
  explicit FakeServer(Tls tls = Tls::Off);
  // Speaks HTTPS with identity's certificate, on port of 127.0.0.1 (0: an
  // ephemeral one). Giving the port of a server just stopped stands for the
  // same server coming back with another certificate.
  explicit FakeServer(const TlsIdentity& identity, int port = 0);
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  // The port the server listens on.
  int Port() const { return port_; }
  // "http://127.0.0.1:<port>" (or https) followed by target.
  std::string Url(std::string_view target = "") const;

  // Answers method and path with a fixed reply, or with what handler returns.
  void On(std::string method, std::string path, Reply reply);
  void On(std::string method, std::string path, Handler handler);
  // Answers every request that no route matches (default: 404 "not found").
  void Fallback(Handler handler);

  // Every request received so far, in arrival order.
  std::vector<RecordedRequest> Requests() const;
  // How many requests were received so far.
  size_t RequestCount() const;
  // Forgets the requests received so far.
  void ClearRequests();

  // The self-signed certificate (PEM file path and text) that Tls::On serves,
  // made once per test process with the openssl command, valid for 127.0.0.1.
  static const std::string& CertificatePath();
  // The text of the certificate file.
  static std::string CertificatePem();

 private:
  struct Route {
    std::string method;
    std::string path;
    Handler handler;
  };
  struct Impl;

  // Plain HTTP when identity is null.
  FakeServer(const TlsIdentity* identity, int port);
  Reply Dispatch(const RecordedRequest& request);

  std::unique_ptr<Impl> impl_;
  std::atomic<bool> stopping_{false};  // ends delays and stalls early
  bool tls_ = false;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<Route> routes_;
  Handler fallback_;
  std::vector<RecordedRequest> requests_;
  std::thread thread_;
};

// A server that reads each request's head, records it, and hands the socket
// to handler, which writes whatever bytes it likes; the connection is closed
// when handler returns. The request body is not read.
class RawServer {
 public:
  // Writes the answer to one request straight on the socket fd.
  using RawHandler = std::function<void(int fd, const RecordedRequest& request)>;

  // Starts listening on an ephemeral port of 127.0.0.1.
  explicit RawServer(RawHandler handler);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  // The port the server listens on.
  int Port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by target.
  std::string Url(std::string_view target = "") const;
  // Every request head received so far, in arrival order.
  std::vector<RecordedRequest> Requests() const;

  // Writes all of data to fd; false when the peer has gone.
  static bool WriteAll(int fd, std::string_view data);

 private:
  void AcceptLoop();
  void Serve(int fd);

  RawHandler handler_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::thread> connections_;
  std::thread thread_;
};

// "http://127.0.0.1:<port>" followed by target: an address where nothing
// listens (the port was bound and released), for refused connections.
std::string RefusedUrl(std::string_view target = "");

}  // namespace korvel::testsupport
