// The SSH exchange of the Stavora side: public-key authentication of the
// user "admin" against an authorized-keys file, and the one command
// "korvel-authenticate", which prints the HTTP base address and a
// short-lived token header as JSON.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "context.hpp"

struct ssh_bind_struct;
struct ssh_session_struct;
struct ssh_key_struct;

namespace sandbox {

class SshService {
 public:
  // Makes the host key DIR/ssh_host_ed25519_key (and its .pub) on first start,
  // then binds. Throws with the reason on failure.
  SshService(Context& ctx, const std::string& stavoraUrl);
  ~SshService();
  int Port() const { return port_; }
  // Accepts connections until Stop(); call from its own thread.
  void Serve();
  void Stop();

  // The authorized-keys file holds this public key (re-read on every attempt).
  bool Authorized(::ssh_key_struct* key) const;
  // What "korvel-authenticate" prints.
  std::string AuthenticateOutput();
  bool Stopping() const { return stop_; }

 private:
  void HandleSession(::ssh_session_struct* session);
  Context& ctx_;
  std::string stavoraUrl_;
  ::ssh_bind_struct* bind_ = nullptr;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  struct Session {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  // Joins the sessions that have ended; gives how many still run. Lock held.
  size_t ReapSessions();
  std::mutex mutex_;
  std::vector<Session> sessions_;
};

}  // namespace sandbox
