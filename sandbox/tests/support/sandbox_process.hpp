// Runs the built korvel-sandbox for a test: a fresh data folder, generated
// credentials, the start-up lines read back, SIGTERM at the end.
#pragma once

#include <httplib.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sandboxtest {

// A temporary folder removed with everything in it at the end of its scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class SandboxProcess {
 public:
  // Starts the sandbox on a free port with the data folder dataDir and the
  // given extra arguments. Fails the calling test (ADD_FAILURE) when it does not come up.
  SandboxProcess(const std::filesystem::path& dataDir, std::vector<std::string> extraArgs = {});
  ~SandboxProcess();
  // Sends SIGTERM and waits (bounded) for the exit; gives the exit status.
  int Stop();
  // Ends the process with SIGKILL, as a crash would, and waits for it.
  void Kill();
  bool Running() const { return pid_ > 0; }

  // Base address of a service from the start-up lines ("stavora", "ovento-api", ...).
  std::string Url(const std::string& service) const;
  // Path part of a service's base address, e.g. "/stavora/".
  std::string Prefix(const std::string& service) const;
  int Port() const { return port_; }
  const std::map<std::string, std::string>& Lines() const { return lines_; }

  // A client for the listener, with the generated user and password.
  std::unique_ptr<httplib::Client> Client(bool withCredentials = true) const;

  std::string user = "tester";
  std::string password;
  std::string apiKey;

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::map<std::string, std::string> lines_;
};

// Runs a program (no shell) with a time limit of 30 seconds; gives its exit
// status (-1 when it had to be killed) and standard output.
struct CommandResult {
  int status = -1;
  std::string out;
};
CommandResult RunCommand(const std::vector<std::string>& argv);

// Sends bytes on a fresh connection to 127.0.0.1:port and gives what comes
// back until the server closes the connection or the wait is over. With
// endWrite the sending side is shut down after the bytes, so the server sees
// the end of the stream; without it the connection stays open as a slow client's would.
std::string RawExchange(int port, const std::string& bytes, bool endWrite,
                        std::chrono::milliseconds wait);

// Opens a connection to 127.0.0.1:port; gives the socket, or -1.
int ConnectLoopback(int port);

// Random bytes of the given length (test content).
std::string RandomBytes(size_t n, unsigned seed);

}  // namespace sandboxtest
