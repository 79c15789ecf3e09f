/*
 * Answers one command over SSH for one user with a listed public key. Serve accepts connections
 * and gives those within the limit a thread running HandleSession, which does the key exchange and
 * then pumps libssh events. The callbacks only record progress in a SessionState, and the reply is
 * written once a command has come in. Serve and Stop share the session list under mutex_, and
 * stop_ ends the loops. Serve has to have returned before the service is destroyed, since Stop
 * joins the session threads but not Serve's own.
 */
#include "sshservice.hpp"

#include <fcntl.h>
#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "httpx.hpp"
#include "util.hpp"

namespace sandbox {

namespace fs = std::filesystem;

namespace {

constexpr const char* kUser = "admin";
constexpr const char* kCommand = "korvel-authenticate";
constexpr size_t kMaxSessions = 32;

// Makes an Ed25519 host key with its public half beside it, when missing.
fs::path EnsureHostKey(const fs::path& dir) {
  fs::path priv = dir / "ssh_host_ed25519_key";
  if (fs::exists(priv)) return priv;
  ssh_key key = nullptr;
  if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK)
    throw std::runtime_error("cannot make an SSH host key");
  // Created 0600 before the key is written into it.
  int fd = ::open(priv.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    ssh_key_free(key);
    throw std::runtime_error("cannot create " + priv.string());
  }
  ::close(fd);
  char* b64 = nullptr;
  bool ok = ssh_pki_export_privkey_file(key, nullptr, nullptr, nullptr, priv.c_str()) == SSH_OK &&
            ssh_pki_export_pubkey_base64(key, &b64) == SSH_OK;
  if (ok) {
    std::ofstream pub(dir / "ssh_host_ed25519_key.pub");
    pub << ssh_key_type_to_char(ssh_key_type(key)) << " " << b64 << " korvel-sandbox\n";
    ok = static_cast<bool>(pub);
  }
  ssh_string_free_char(b64);
  ssh_key_free(key);
  if (!ok) {
    // An existing private file counts as success at the next start, so a half-written one must not
    // stay behind.
    fs::remove(priv);
    throw std::runtime_error("cannot write the SSH host key");
  }
  return priv;
}

// Progress of one connection. It lives on HandleSession's stack while libssh keeps pointers to it
// and to channelCallbacks, so it has to outlast the channel and the session.
struct SessionState {
  SshService* service = nullptr;
  bool authenticated = false;
  ssh_channel channel = nullptr;
  bool gotExec = false;
  std::string command;
  ssh_channel_callbacks_struct channelCallbacks{};
};

// One login may call this twice: first to ask whether the key would do, with no signature yet,
// then with the signature checked. Only the second sets authenticated, so merely naming a listed
// public key opens nothing.
int OnAuthPubkey(ssh_session, const char* user, struct ssh_key_struct* pubkey, char state,
                 void* userdata) {
  auto* st = static_cast<SessionState*>(userdata);
  if (std::string(user) != kUser || !st->service->Authorized(pubkey)) return SSH_AUTH_DENIED;
  if (state == SSH_PUBLICKEY_STATE_NONE) return SSH_AUTH_SUCCESS;  // the key would be accepted
  if (state == SSH_PUBLICKEY_STATE_VALID) {
    st->authenticated = true;
    return SSH_AUTH_SUCCESS;
  }
  return SSH_AUTH_DENIED;
}

// Records the command and leaves the reply to HandleSession, which sees gotExec when its poll
// returns.
int OnExec(ssh_session, ssh_channel, const char* command, void* userdata) {
  auto* st = static_cast<SessionState*>(userdata);
  st->command = command ? command : "";
  st->gotExec = true;
  return SSH_OK;
}

ssh_channel OnChannelOpen(ssh_session session, void* userdata) {
  auto* st = static_cast<SessionState*>(userdata);
  // One channel per connection, and none before login; a null return refuses the request.
  if (!st->authenticated || st->channel) return nullptr;
  st->channel = ssh_channel_new(session);
  if (!st->channel) return nullptr;
  st->channelCallbacks.userdata = st;
  st->channelCallbacks.channel_exec_request_function = OnExec;
  ssh_callbacks_init(&st->channelCallbacks);
  ssh_set_channel_callbacks(st->channel, &st->channelCallbacks);
  return st->channel;
}

}  // namespace

SshService::SshService(Context& ctx, const std::string& stavoraUrl)
    : ctx_(ctx), stavoraUrl_(stavoraUrl) {
  ssh_init();
  fs::path hostKey = EnsureHostKey(ctx.opts.dataDir);
  if (!fs::exists(ctx.opts.authorizedKeys))
    throw std::runtime_error("no authorized-keys file " + ctx.opts.authorizedKeys);
  bind_ = ssh_bind_new();
  int port = ctx.opts.sshPort;
  ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_BINDADDR, ctx.opts.host.c_str());
  ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_BINDPORT, &port);
  ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_HOSTKEY, hostKey.c_str());
  if (ssh_bind_listen(bind_) != SSH_OK) {
    // The text belongs to bind_, so it is copied before the free. The destructor does not run when
    // a constructor throws, hence the free here.
    std::string why = ssh_get_error(bind_);
    ssh_bind_free(bind_);
    bind_ = nullptr;
    throw std::runtime_error("cannot listen for SSH: " + why);
  }
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  // Asks the socket for its port, so that with sshPort 0 Port() gives the one the system picked.
  getsockname(ssh_bind_get_fd(bind_), reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = addr.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port)
                                     : ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
}

SshService::~SshService() {
  Stop();
  if (bind_) ssh_bind_free(bind_);
  ssh_finalize();
}

bool SshService::Authorized(struct ssh_key_struct* key) const {
  std::ifstream in(ctx_.opts.authorizedKeys);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string word, previous;
    // A line is [options] type base64 [comment]: find a known type followed by its key.
    while (words >> word) {
      // For "no-pty ssh-ed25519 AAAA me" the first word is no key type and is passed over; at the
      // third word previous is ssh-ed25519, so that word is decoded and compared. The line ends
      // there, match or not, and a word starting with # ends it earlier.
      if (!previous.empty() && previous[0] != '#' &&
          ssh_key_type_from_name(previous.c_str()) != SSH_KEYTYPE_UNKNOWN) {
        ssh_key candidate = nullptr;
        if (ssh_pki_import_pubkey_base64(word.c_str(), ssh_key_type_from_name(previous.c_str()),
                                         &candidate) == SSH_OK) {
          bool same = ssh_key_cmp(candidate, key, SSH_KEY_CMP_PUBLIC) == 0;
          ssh_key_free(candidate);
          if (same) return true;
        }
        break;
      }
      if (!word.empty() && word[0] == '#') break;
      previous = word;
    }
  }
  return false;
}

std::string SshService::AuthenticateOutput() {
  std::string token = ctx_.auth.IssueToken(ctx_.opts.tokenTtlSeconds);
  return DumpJson(Json{{"href", stavoraUrl_}, {"headers", {{kTokenHeader, token}}}}) + "\n";
}

// Owns the session and frees it at the end, so the caller must not touch it afterwards.
void SshService::HandleSession(ssh_session session) {
  long timeout = 10;
  ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &timeout);
  SessionState st;
  st.service = this;
  ssh_server_callbacks_struct cb{};
  cb.userdata = &st;
  cb.auth_pubkey_function = OnAuthPubkey;
  cb.channel_open_request_session_function = OnChannelOpen;
  ssh_callbacks_init(&cb);
  ssh_set_server_callbacks(session, &cb);
  ssh_set_auth_methods(session, SSH_AUTH_METHOD_PUBLICKEY);
  // The callbacks and the allowed method are set before this, since login requests may arrive as
  // soon as the keys are agreed.
  if (ssh_handle_key_exchange(session) == SSH_OK) {
    ssh_event event = ssh_event_new();
    ssh_event_add_session(event, session);
    // Bounded: a client that stalls is dropped after 30 seconds.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The 200 ms polls let stop_ be noticed; login and command share the one deadline, which
    // starts after the key exchange.
    while (!st.gotExec && !stop_ && std::chrono::steady_clock::now() < deadline) {
      if (ssh_event_dopoll(event, 200) == SSH_ERROR) break;
      if (!ssh_is_connected(session)) break;
    }
    // A command can come only over a channel, and OnChannelOpen gives one only after login, so
    // authenticated needs no second test.
    if (st.gotExec && st.channel) {
      if (st.command == kCommand) {
        std::string out = AuthenticateOutput();
        ssh_channel_write(st.channel, out.data(), static_cast<uint32_t>(out.size()));
        ssh_channel_request_send_exit_status(st.channel, 0);
      } else {
        std::string err = "korvel-sandbox: only \"" + std::string(kCommand) + "\" can run here\n";
        ssh_channel_write_stderr(st.channel, err.data(), static_cast<uint32_t>(err.size()));
        ssh_channel_request_send_exit_status(st.channel, 1);
      }
      ssh_channel_send_eof(st.channel);
      ssh_channel_close(st.channel);
      // The client hangs up once it has the output and the close; waiting for
      // that (at most two seconds) lets it end cleanly with the exit status.
      for (int i = 0; i < 20 && ssh_is_connected(session); ++i) {
        if (ssh_event_dopoll(event, 100) == SSH_ERROR) break;
      }
    }
    ssh_event_remove_session(event, session);
    ssh_event_free(event);
  }
  if (st.channel) ssh_channel_free(st.channel);
  ssh_disconnect(session);
  ssh_free(session);
}

void SshService::Serve() {
  int fd = ssh_bind_get_fd(bind_);
  while (!stop_) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    ssh_session session = ssh_new();
    if (ssh_bind_accept(bind_, session) != SSH_OK) {
      ssh_free(session);
      continue;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (ReapSessions() >= kMaxSessions) {
      // Bounded: a flood of connections cannot start unbounded threads.
      ssh_disconnect(session);
      ssh_free(session);
      continue;
    }
    // Shared by the thread and the list entry, since the entry may be moved while the thread runs.
    // It is set last, so the join in ReapSessions returns almost at once.
    auto done = std::make_shared<std::atomic<bool>>(false);
    sessions_.push_back(Session{std::thread([this, session, done] {
                                  HandleSession(session);
                                  *done = true;
                                }),
                                done});
  }
}

size_t SshService::ReapSessions() {
  size_t running = 0;
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    if (*it->done) {
      it->thread.join();
      it = sessions_.erase(it);
    } else {
      ++running;
      ++it;
    }
  }
  return running;
}

void SshService::Stop() {
  stop_ = true;
  std::vector<Session> sessions;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Taken out under the lock and joined without it, so Serve is not held up. The destructor's
    // own Stop joins a session that Serve added after an earlier swap.
    sessions.swap(sessions_);
  }
  for (auto& session : sessions) {
    if (session.thread.joinable()) session.thread.join();
  }
}

}  // namespace sandbox
