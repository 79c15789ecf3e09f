// The HTTP(S) front of the sandbox: one listener, every service below its
// own prefix, credentials checked before any handler runs.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "context.hpp"

namespace sandbox {

class HttpFront {
 public:
  explicit HttpFront(Context& ctx);
  ~HttpFront();
  // Binds the listening socket; throws with the reason on failure. Gives the port.
  int Bind();
  // Serves until Stop(); call from its own thread.
  void Serve();
  void Stop();
  // The base address of each service, in start-up line order.
  std::vector<std::pair<std::string, std::string>> BaseUrls() const;

 private:
  void Route(const httplib::Request& req, httplib::Response& res, const Reader* reader);
  Context& ctx_;
  std::unique_ptr<httplib::Server> server_;
  std::atomic<bool> served_{false};
  std::function<int()> socket_;  // the listening socket
};

}  // namespace sandbox
