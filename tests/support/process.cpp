/*
 * Starts a program with fork and exec, feeds its standard input, collects its output and reports
 * how it ended. RunProcess prepares folders, strings and descriptors before the fork, so that
 * ExecChild needs no allocation in the child. The parent then closes its copies of the child's
 * ends, learns over a status pipe whether exec worked, and polls until the child is reaped and
 * both output streams are closed, or the deadline passes. A closed Fd is the shared sign that a
 * stream is finished. RunKorvel and KorvelHome only choose the program and folders and take the
 * same path.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>

extern char** environ;

namespace korvel::testsupport {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A file descriptor closed with the object.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Close(); }
  // Release leaves other at -1, so exactly one object closes the descriptor.
  Fd(Fd&& other) noexcept : fd_(other.Release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      Close();
      fd_ = other.Release();
    }
    return *this;
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Either end may stay empty: input from a file uses only read, and output to a file keeps only
// write.
struct Pipe {
  Fd read;
  Fd write;
};

// A pseudo-terminal as a pipe: the child writes on the slave side, the test
// reads the master side. columns 0 leaves the size unset.
Pipe MakeTerminal(unsigned short columns) {
  int master = -1;
  int slave = -1;
  struct winsize size {};
  size.ws_row = 24;
  size.ws_col = columns;
  // openpty takes no close-on-exec flag, so the fcntl calls below add it to both sides. The dup2
  // copies made in the child do not inherit the flag and survive exec.
  if (::openpty(&master, &slave, nullptr, nullptr, columns > 0 ? &size : nullptr) != 0) {
    throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
  }
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave, F_SETFD, FD_CLOEXEC);
  return Pipe{Fd(master), Fd(slave)};
}

// Close-on-exec is what makes the status pipe work: a successful exec closes the child's write
// end, and the parent reads end of file.
Pipe MakePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
  }
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

void SetNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// A write to the pipe of a child that already ended must give EPIPE, not end the test.
void IgnoreSigpipeOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction current {};
    // Only the default action is replaced, so a handler that the test process installed stays in
    // place. The change applies to the whole process; ExecChild resets it for the child.
    if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
      ::signal(SIGPIPE, SIG_IGN);
    }
  });
}

bool IsScrubbed(std::string_view name) {
  static constexpr std::string_view kProxies[] = {"http_proxy", "https_proxy", "all_proxy",
                                                  "no_proxy",   "HTTP_PROXY",  "HTTPS_PROXY",
                                                  "ALL_PROXY",  "NO_PROXY"};
  // This is a prefix test, while the proxy names below must match whole: "HTTP_PROXY" is removed,
  // "HTTP_PROXY_X" and "Http_Proxy" are kept.
  if (name.rfind("KORVEL_CLI_", 0) == 0) return true;
  for (std::string_view proxy : kProxies) {
    if (name == proxy) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> BuildEnvironment(const fs::path& home, const fs::path& tmpdir,
                                          const ProcessOptions& options) {
  // The map holds one value per name, so each later step overrides the earlier ones, and the
  // result comes out sorted by name.
  std::map<std::string, std::string> vars;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    // The first "=" splits the entry: "A=b=c" gives name "A" and value "b=c". Entries with no "="
    // or an empty name are dropped.
    size_t eq = text.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    std::string name(text.substr(0, eq));
    if (IsScrubbed(name)) continue;
    vars[name] = std::string(text.substr(eq + 1));
  }
  vars["HOME"] = home.string();
  vars["TMPDIR"] = tmpdir.string();
  for (const auto& [name, value] : options.env) vars[name] = value;
  for (const std::string& name : options.unsetEnv) vars.erase(name);
  std::vector<std::string> result;
  result.reserve(vars.size());
  for (const auto& [name, value] : vars) result.push_back(name + "=" + value);
  return result;
}

namespace {

// The pointers lead into texts, which must stay alive and unchanged while they are used. The null
// at the end is the terminator that execve requires.
std::vector<char*> PointersOf(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Runs in the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void ExecChild(int stdinFd, int stdoutFd, int stderrFd, int errorFd, const char* cwd,
                            const char* program, char* const* argv, char* const* envp) {
  ::setpgid(0, 0);
  // Ignored signals and the signal mask survive exec, so both are reset here; otherwise the
  // program would inherit the ignored SIGPIPE. SIGKILL and SIGSTOP cannot be changed.
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &byDefault, nullptr);
  }
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  int reported = 0;
  // The copies to 0, 1 and 2 must come before the close_range calls, which close the source
  // descriptors. With errorFd 9, these close 3 to 8 and everything from 10 up, leaving only the
  // status pipe open.
  if (::dup2(stdinFd, STDIN_FILENO) < 0 || ::dup2(stdoutFd, STDOUT_FILENO) < 0 ||
      ::dup2(stderrFd, STDERR_FILENO) < 0) {
    reported = errno;
  } else if (cwd[0] != '\0' && ::chdir(cwd) != 0) {
    reported = errno;
  } else {
    // Descriptors the test process opened without close-on-exec stay out of the child.
    if (errorFd > 3) ::close_range(3, static_cast<unsigned>(errorFd - 1), 0);
    ::close_range(static_cast<unsigned>(errorFd + 1), ~0U, 0);
    ::execve(program, argv, envp);
    // execve returns only on failure, so reaching the write below always means that the program
    // did not start.
    reported = errno;
  }
  ssize_t ignored = ::write(errorFd, &reported, sizeof reported);
  (void)ignored;
  ::_exit(127);
}

// Reads what is available on fd into sink; closes fd on end of file or error.
void Drain(Fd& fd, std::string& sink) {
  // fd must be non-blocking: the loop reads until EAGAIN, and a blocking read would hold up the
  // other streams and the deadline check.
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n > 0) {
      sink.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // A terminal's master side reports EIO, not end of file, once the slave side is closed, so an
    // error counts as a normal end here.
    fd.Close();
    return;
  }
}

int MillisUntil(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return 0;
  // The cap of 50 ms makes the caller's loop look for the child's exit regularly, since no polled
  // descriptor announces it. With 30000 ms left this gives 50, with 20 left it gives 20.
  return static_cast<int>(std::min<long long>(left.count(), 50));
}

}  // namespace

ProcessResult RunProcess(const fs::path& program, const std::vector<std::string>& args,
                         const ProcessOptions& options) {
  IgnoreSigpipeOnce();
  std::optional<TempDir> scratch;
  fs::path home = options.home;
  fs::path tmpdir = options.tmpdir;
  if (home.empty() || tmpdir.empty()) {
    scratch.emplace("korvel-run-");
    if (home.empty()) home = scratch->MakeDir("home");
    if (tmpdir.empty()) tmpdir = scratch->MakeDir("tmp");
  }
  fs::path cwd = options.cwd.empty() ? home : options.cwd;

  // argv and envp point into argvText and envText, so neither vector may change between here and
  // the fork.
  std::vector<std::string> argvText;
  argvText.push_back(program.string());
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<std::string> envText = BuildEnvironment(home, tmpdir, options);
  std::vector<char*> argv = PointersOf(argvText);
  std::vector<char*> envp = PointersOf(envText);
  std::string programText = program.string();
  std::string cwdText = cwd.string();

  Pipe out = MakePipe();
  if (!options.stdoutFile.empty()) {
    // The assignment closes the pipe's own write end. The file must already exist, as it is
    // neither created nor truncated. Closing out.read tells the loop below that there is no output
    // to wait for.
    out.write = Fd(::open(options.stdoutFile.c_str(), O_WRONLY | O_CLOEXEC));
    if (!out.write.valid()) throw std::runtime_error("cannot open " + options.stdoutFile.string());
    out.read.Close();
  }
  Pipe err = options.stderrTerminal ? MakeTerminal(options.stderrColumns) : MakePipe();
  Pipe status = MakePipe();
  Pipe in;
  if (!options.stdinFile.empty()) {
    in.read = Fd(::open(options.stdinFile.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.read.valid()) throw std::runtime_error("cannot open " + options.stdinFile.string());
  } else if (options.stdinText) {
    in = MakePipe();
  } else {
    in.read = Fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!in.read.valid()) throw std::runtime_error("cannot open /dev/null");
  }

  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    ExecChild(in.read.get(), out.write.get(), err.write.get(), status.write.get(), cwdText.c_str(),
              programText.c_str(), argv.data(), envp.data());
  }
  ::setpgid(pid, pid);  // also done by the child; whichever runs first wins the race
  // While the parent held these write ends open, neither the status pipe nor the output pipes
  // could reach end of file.
  in.read.Close();
  out.write.Close();
  err.write.Close();
  status.write.Close();

  ProcessResult result;
  int execErrno = 0;
  {
    // The status pipe closes on a successful exec, or carries errno when it failed.
    ssize_t n;
    // Blocks until the child has either replaced itself or failed. Zero bytes mean success, a
    // whole int is the errno.
    do {
      n = ::read(status.read.get(), &execErrno, sizeof execErrno);
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(sizeof execErrno)) execErrno = 0;
  }

  SetNonBlocking(out.read.get());
  SetNonBlocking(err.read.get());
  std::string_view pending;
  if (options.stdinText && options.stdinFile.empty()) {
    // A view into options.stdinText that shrinks as bytes are written. Empty text closes the pipe
    // at once, so the child reads end of file.
    pending = *options.stdinText;
    SetNonBlocking(in.write.get());
    if (pending.empty()) in.write.Close();
  }

  Clock::time_point deadline = Clock::now() + options.timeout;
  bool killed = false;
  bool reaped = false;
  int waitStatus = 0;
  for (;;) {
    if (!reaped) {
      pid_t done = ::waitpid(pid, &waitStatus, WNOHANG);
      if (done == pid) reaped = true;
    }
    // Both conditions are needed: output may still be in the pipes after the child ends, and a
    // child may close its output long before it exits.
    if (reaped && !out.read.valid() && !err.read.valid()) break;
    // The deadline can pass twice: first the group is killed and 5 more seconds are granted, then
    // reading is given up. A 60 s timeout therefore ends after about 65 s at the latest in this
    // branch.
    if (Clock::now() >= deadline) {
      if (!killed) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        killed = true;
        // Stays false when the child itself had already ended and only a descendant kept the pipes
        // open.
        result.timedOut = !reaped;
        // Leave a short, bounded time to collect what was written before the kill.
        deadline = Clock::now() + std::chrono::seconds(5);
        in.write.Close();
        continue;
      }
      // Something outside the group still holds the pipes: stop reading.
      out.read.Close();
      err.read.Close();
      if (!reaped) {
        ::waitpid(pid, &waitStatus, 0);
        reaped = true;
      }
      break;
    }

    pollfd fds[3];
    nfds_t count = 0;
    if (out.read.valid()) fds[count++] = {out.read.get(), POLLIN, 0};
    if (err.read.valid()) fds[count++] = {err.read.get(), POLLIN, 0};
    if (in.write.valid()) fds[count++] = {in.write.get(), POLLOUT, 0};
    // With no descriptor left, poll simply sleeps, which paces the waitpid checks.
    int ready = ::poll(fds, count, MillisUntil(deadline));
    if (ready < 0 && errno != EINTR) break;
    for (nfds_t i = 0; ready > 0 && i < count; ++i) {
      // poll also reports hang-ups and errors that were not asked for, which is how end of file
      // and a vanished reader reach the branches below.
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == out.read.get()) {
        Drain(out.read, result.out);
        // Drain may have read past the limit, so the surplus is cut: with a limit of 10 and 4096
        // bytes read, 10 remain.
        if (options.stdoutLimit && result.out.size() >= *options.stdoutLimit) {
          result.out.resize(*options.stdoutLimit);
          out.read.Close();
        }
      } else if (fds[i].fd == err.read.get()) {
        Drain(err.read, result.err);
      } else if (fds[i].fd == in.write.get()) {
        ssize_t n = ::write(in.write.get(), pending.data(), pending.size());
        if (n > 0) pending.remove_prefix(static_cast<size_t>(n));
        // A partial write keeps the rest for the next round. EPIPE means that the child stopped
        // reading, which is not treated as a failure.
        if ((n < 0 && errno != EAGAIN && errno != EINTR) || pending.empty()) in.write.Close();
      }
    }
  }
  if (!reaped) ::waitpid(pid, &waitStatus, 0);

  // Tested before the wait status, because a program may itself exit with 127; only a failed start
  // adds the message to err.
  if (execErrno != 0) {
    result.status = 127;
    result.err += "cannot run " + programText + ": " + std::strerror(execErrno);
    return result;
  }
  if (WIFEXITED(waitStatus)) {
    // Only one of the two fields is set: a child killed at the deadline keeps status -1 and has
    // signal 9.
    result.status = WEXITSTATUS(waitStatus);
  } else if (WIFSIGNALED(waitStatus)) {
    result.signal = WTERMSIG(waitStatus);
  }
  return result;
}

fs::path KorvelBinary() {
#ifdef KORVEL_BINARY
  return fs::path(KORVEL_BINARY);
#else
  throw std::runtime_error("the korvel binary is not part of this build");
#endif
}

ProcessResult RunKorvel(const std::vector<std::string>& args, const ProcessOptions& options) {
  return RunProcess(KorvelBinary(), args, options);
}

// root_ is declared first and so is built first, which the two MakeDir calls rely on.
KorvelHome::KorvelHome()
    : root_("korvel-home-"), home_(root_.MakeDir("home")), tmp_(root_.MakeDir("tmp")) {}

ProcessResult KorvelHome::Run(const std::vector<std::string>& args, ProcessOptions options) const {
  // options is a copy, so the caller's object stays unchanged. With both folders filled in,
  // RunProcess makes no temporary ones.
  if (options.home.empty()) options.home = home_;
  if (options.tmpdir.empty()) options.tmpdir = tmp_;
  return RunKorvel(args, options);
}

}  // namespace korvel::testsupport
