#include "platform/signals/signals.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace korvel::signals {

namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// What a signal must undo. The signal thread takes the lock and keeps it until
// the process ends, so nothing is created, renamed or forgotten meanwhile.
struct Cleanup {
  std::mutex mutex;
  std::vector<std::string> paths;
  int terminalFd = -1;
  struct termios terminal {};
  std::function<void()> hook;
};

// Never destroyed: the signal thread may still use it while the process exits.
Cleanup& TheCleanup() {
  static Cleanup* cleanup = new Cleanup();
  return *cleanup;
}

}  // namespace

void EndRunAsSignaled(int signal) {
  Cleanup& cleanup = TheCleanup();
  cleanup.mutex.lock();
  // Newest first: files made inside a registered folder go before it.
  for (auto path = cleanup.paths.rbegin(); path != cleanup.paths.rend(); ++path) {
    std::error_code ignored;
    std::filesystem::remove_all(*path, ignored);
  }
  if (cleanup.terminalFd >= 0) ::tcsetattr(cleanup.terminalFd, TCSANOW, &cleanup.terminal);
  if (cleanup.hook) cleanup.hook();
  ::_exit(128 + signal);
}

namespace {

void WaitForSignal(sigset_t set) {
  int signal = 0;
  while (::sigwait(&set, &signal) != 0) {
  }
  EndRunAsSignaled(signal);
}

}  // namespace

void HandleEndingSignals() {
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kEndingSignals) {
    // A signal ignored from the start (nohup, a background job) stays ignored.
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
      sigaddset(&set, signal);
  }
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  try {
    std::thread(WaitForSignal, set).detach();
  } catch (const std::exception&) {  // no thread left, or no memory for one
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  }
}

std::string CreateRemovable(const std::function<std::string()>& create) {
  Cleanup& cleanup = TheCleanup();
  std::lock_guard lock(cleanup.mutex);
  std::string path = create();
  if (!path.empty()) cleanup.paths.push_back(path);
  return path;
}

void ForgetRemovable(const std::string& path) {
  Cleanup& cleanup = TheCleanup();
  std::lock_guard lock(cleanup.mutex);
  for (auto it = cleanup.paths.begin(); it != cleanup.paths.end(); ++it) {
    if (*it == path) {
      cleanup.paths.erase(it);
      return;
    }
  }
}

void RestoreTerminalOnSignal(int fd, const struct termios& settings) {
  Cleanup& cleanup = TheCleanup();
  std::lock_guard lock(cleanup.mutex);
  cleanup.terminal = settings;
  cleanup.terminalFd = fd;
}

void ForgetTerminal() {
  Cleanup& cleanup = TheCleanup();
  std::lock_guard lock(cleanup.mutex);
  cleanup.terminalFd = -1;
}

void OnEndingSignal(std::function<void()> hook) {
  Cleanup& cleanup = TheCleanup();
  std::lock_guard lock(cleanup.mutex);
  cleanup.hook = std::move(hook);
}

}  // namespace korvel::signals
