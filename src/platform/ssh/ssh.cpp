/*
 * Runs one command on a remote host through libssh and collects what it prints. Run works in a
 * fixed order: the private key is parsed before any connection is made, the host key is checked
 * before the user authenticates, and the channel for the command comes last. Each libssh handle
 * goes into an owning pointer once it is known to be non-null, so every early return frees what
 * exists by then, newest first: channel, session, key.
 */
#include "platform/ssh/ssh.hpp"

#include <libssh/libssh.h>

#include <chrono>
#include <memory>

namespace korvel::ssh {

namespace {

struct KeyDeleter {
  void operator()(ssh_key key) const { ssh_key_free(key); }
};
// Also runs for a session whose options were refused or whose connection failed, since Run returns
// early with the session already owned.
struct SessionDeleter {
  void operator()(ssh_session session) const {
    ssh_disconnect(session);
    ssh_free(session);
  }
};
// A channel belongs to its session and must go first, which holds because Run declares channel
// after session.
struct ChannelDeleter {
  void operator()(ssh_channel channel) const {
    ssh_channel_close(channel);
    ssh_channel_free(channel);
  }
};
using Key = std::unique_ptr<std::remove_pointer_t<ssh_key>, KeyDeleter>;
using Session = std::unique_ptr<std::remove_pointer_t<ssh_session>, SessionDeleter>;
using Channel = std::unique_ptr<std::remove_pointer_t<ssh_channel>, ChannelDeleter>;

std::string Where(const RemoteCommand& r) { return r.host + ":" + std::to_string(r.port); }

}  // namespace

Result<std::string> Run(const RemoteCommand& r) {
  ssh_key rawKey = nullptr;
  // No passphrase and no callback to ask for one are given, so an encrypted key fails here.
  if (ssh_pki_import_privkey_base64(r.privateKey.c_str(), nullptr, nullptr, nullptr, &rawKey) !=
          SSH_OK ||
      rawKey == nullptr) {
    return Error("Could not read the SSH key file " + r.keyPath +
                 ": not an unencrypted private key in a supported format");
  }
  Key key(rawKey);

  ssh_session raw = ssh_new();
  if (raw == nullptr) return Error("Could not start an SSH session");
  // Only the session object is made at this point; disconnecting it is harmless.
  Session session(raw);
  // libssh reads option values through untyped pointers, so each variable needs the type its
  // option expects; the address of an int in place of this long could make it read past the
  // variable.
  long timeout = r.timeoutSeconds;
  int port = r.port;
  // Keeps libssh from applying its configuration files, which could change the settings made here.
  bool processConfig = false;
  const int verbosity = SSH_LOG_NOLOG;
  if (ssh_options_set(raw, SSH_OPTIONS_HOST, r.host.c_str()) != SSH_OK ||
      ssh_options_set(raw, SSH_OPTIONS_PORT, &port) != SSH_OK ||
      ssh_options_set(raw, SSH_OPTIONS_USER, r.user.c_str()) != SSH_OK ||
      ssh_options_set(raw, SSH_OPTIONS_KNOWNHOSTS, r.knownHostsPath.c_str()) != SSH_OK ||
      ssh_options_set(raw, SSH_OPTIONS_PROCESS_CONFIG, &processConfig) != SSH_OK ||
      ssh_options_set(raw, SSH_OPTIONS_TIMEOUT, &timeout) != SSH_OK ||
      ssh_options_set(raw, SSH_OPTIONS_LOG_VERBOSITY, &verbosity) != SSH_OK) {
    return Error("Invalid SSH connection settings for " + Where(r) + ": " + ssh_get_error(raw));
  }
  if (ssh_connect(raw) != SSH_OK) {
    return Error("Could not connect to the SSH server at " + Where(r) + ": " + ssh_get_error(raw));
  }

  // Must stay ahead of the authentication, so that a server with an unexpected key never gets a
  // login attempt.
  switch (ssh_session_is_known_server(raw)) {
    case SSH_KNOWN_HOSTS_OK:
      break;
    case SSH_KNOWN_HOSTS_CHANGED:
    // The server showed a key of another type than the one listed for it; this is refused like a
    // changed key.
    case SSH_KNOWN_HOSTS_OTHER:
      return Error("The host key of the SSH server at " + Where(r) +
                   " differs from the one listed in " + r.knownHostsPath +
                   "; refusing to connect.");
    case SSH_KNOWN_HOSTS_NOT_FOUND:
    case SSH_KNOWN_HOSTS_UNKNOWN:
      return Error("The host key of the SSH server at " + Where(r) + " is not listed in " +
                   r.knownHostsPath + "; refusing to connect. Add the server's key there first.");
    default:
      return Error("Could not check the host key of the SSH server at " + Where(r) + ": " +
                   ssh_get_error(raw));
  }

  if (ssh_userauth_publickey(raw, nullptr, key.get()) != SSH_AUTH_SUCCESS) {
    return Error("SSH public-key authentication as " + r.user + " at " + Where(r) +
                 " failed: " + ssh_get_error(raw));
  }

  ssh_channel rawChannel = ssh_channel_new(raw);
  if (rawChannel == nullptr) {
    return Error("Could not open an SSH channel: " + std::string(ssh_get_error(raw)));
  }
  Channel channel(rawChannel);
  if (ssh_channel_open_session(rawChannel) != SSH_OK) {
    return Error("Could not open an SSH session: " + std::string(ssh_get_error(raw)));
  }
  if (ssh_channel_request_exec(rawChannel, r.command.c_str()) != SSH_OK) {
    return Error("Could not run \"" + r.command + "\" over SSH: " + ssh_get_error(raw));
  }

  std::string output;
  char buffer[16384];
  // Counts silence, not total run time: with 30 seconds, a command that prints something every 20
  // seconds is never stopped by it.
  const auto limit = std::chrono::seconds(r.timeoutSeconds);
  auto lastData = std::chrono::steady_clock::now();
  while (true) {
    // Reads standard output only (the 0) and waits at most a second, so that the checks below run
    // even while the command is silent.
    int n = ssh_channel_read_timeout(rawChannel, buffer, sizeof buffer, 0, 1000);
    if (n == SSH_ERROR) {
      return Error("The SSH session ended early: " + std::string(ssh_get_error(raw)));
    }
    if (n > 0) {
      output.append(buffer, static_cast<size_t>(n));
      // Output of exactly maxOutput bytes passes, and one byte more fails. The check follows the
      // append, so output can exceed the limit by at most one buffer.
      if (output.size() > r.maxOutput) {
        return Error("The answer of \"" + r.command + "\" is larger than " +
                     std::to_string(r.maxOutput) + " bytes");
      }
      lastData = std::chrono::steady_clock::now();
      continue;
    }
    // Checked before the time limit, so that a command that has finished is not taken for a silent
    // one.
    if (ssh_channel_is_eof(rawChannel) || ssh_channel_is_closed(rawChannel)) break;
    if (std::chrono::steady_clock::now() - lastData > limit) {
      return Error("No answer from \"" + r.command + "\" over SSH within " +
                   std::to_string(r.timeoutSeconds) + " seconds");
    }
  }
  ssh_channel_send_eof(rawChannel);
  return output;
}

}  // namespace korvel::ssh
