// korvel-sandbox: serves the Stavora, Ovento and Wardline APIs on one local
// port until SIGINT or SIGTERM.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "context.hpp"
#include "server.hpp"
#include "sshservice.hpp"

namespace {

// The defaults quoted here repeat those in Options and have to be changed together with them.
const char* kUsage = R"(Usage: korvel-sandbox --data DIR [options]

  --data DIR                 folder for the database and file contents (made when missing)
  --port N                   port to listen on; 0 (the default) picks a free one
  --host ADDR                address to listen on (default 127.0.0.1)
  --tls-cert FILE            serve HTTPS with this certificate (PEM) ...
  --tls-key FILE             ... and this private key (PEM)
  --user NAME                user name accepted with basic authentication
  --password TEXT            its password
  --api-key TEXT             API key (header X-Korvel-Sva-Api, or as the basic-authentication password)
  --no-password-encryption   answer 409 to api/security/encryptedPassword
  --no-ranges                serve whole files only, without Accept-Ranges
  --ssh-port N               also run the SSH exchange on this port (0 picks a free one)
  --authorized-keys FILE     public keys accepted for the SSH user "admin"
  --token-ttl SECONDS        lifetime of tokens handed out over SSH (default 600)
  --redirect-min-size BYTES  Ovento downloads of at least this size answer with a
                             redirect to a signed address (default 1048576)
  --threads N                most connections served at once (default 1024)
  --verbose                  log one line per request to standard error

The variables KORVEL_SANDBOX_USER, KORVEL_SANDBOX_PASSWORD and KORVEL_SANDBOX_API_KEY
stand in for --user, --password and --api-key. There are no built-in credentials.
)";

// Ends the process with status 2, for bad options and failed start-up alike. std::exit does not
// unwind the stack, so destructors of locals in the callers do not run.
[[noreturn]] void Die(const std::string& message) {
  std::cerr << "korvel-sandbox: " << message << "\n";
  // NOLINTNEXTLINE(concurrency-mt-unsafe): called only while no other thread runs
  std::exit(2);
}

long ParseNumber(const std::string& name, const std::string& text, long min, long max) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text.c_str(), &end, 10);
  // strtol leaves end at the first character it cannot use, so "80x" fails on the "x". Empty text
  // needs its own test because end then already points at the terminator, and errno catches values
  // too large for long.
  if (text.empty() || *end != '\0' || errno != 0 || v < min || v > max) {
    Die("--" + name + " needs a number from " + std::to_string(min) + " to " + std::to_string(max));
  }
  return v;
}

// The environment is read first and the arguments afterwards, so an option overrides its variable
// and the last of several equal options wins. Checks across options wait until after the loop,
// when the order of the arguments no longer matters.
sandbox::Options ParseOptions(int argc, char** argv) {
  sandbox::Options o;
  auto env = [](const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
  };
  o.creds.user = env("KORVEL_SANDBOX_USER");
  o.creds.password = env("KORVEL_SANDBOX_PASSWORD");
  o.creds.apiKey = env("KORVEL_SANDBOX_API_KEY");
  std::string data;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      // NOLINTNEXTLINE(concurrency-mt-unsafe): options are read before any thread starts
      std::exit(0);
    }
    if (!arg.starts_with("--")) Die("unexpected argument " + arg);
    std::string name = arg.substr(2), value;
    bool hasValue = false;
    // Accepts "--port=80" as well as "--port 80". Only the first "=" splits, so "--password=a=b"
    // gives the value "a=b".
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    // Refuses a value on a switch, so "--verbose=0" is an error rather than being taken as on.
    auto flag = [&] {
      if (hasValue) Die("--" + name + " takes no value");
    };
    // Takes the value after "=" or else consumes the following argument by advancing i, so it must
    // be called once per option. The following argument is taken even when it begins with "--".
    auto next = [&] {
      if (hasValue) return value;
      if (i + 1 >= argc) Die("--" + name + " needs a value");
      return std::string(argv[++i]);
    };
    if (name == "data") {
      data = next();
    } else if (name == "port") {
      // The bounds given to ParseNumber also make the narrowing to int lossless, here and for the
      // other int options.
      o.port = static_cast<int>(ParseNumber(name, next(), 0, 65535));
    } else if (name == "host") {
      o.host = next();
    } else if (name == "tls-cert") {
      o.tlsCert = next();
    } else if (name == "tls-key") {
      o.tlsKey = next();
    } else if (name == "user") {
      o.creds.user = next();
    } else if (name == "password") {
      o.creds.password = next();
    } else if (name == "api-key") {
      o.creds.apiKey = next();
    } else if (name == "no-password-encryption") {
      flag();
      o.passwordEncryption = false;
    } else if (name == "no-ranges") {
      flag();
      o.ranges = false;
    } else if (name == "ssh-port") {
      o.sshPort = static_cast<int>(ParseNumber(name, next(), 0, 65535));
    } else if (name == "authorized-keys") {
      o.authorizedKeys = next();
    } else if (name == "token-ttl") {
      o.tokenTtlSeconds = ParseNumber(name, next(), 1, 86400L * 30);
    } else if (name == "redirect-min-size") {
      o.redirectMinSize = ParseNumber(name, next(), 0, std::numeric_limits<long>::max());
    } else if (name == "threads") {
      o.threads = static_cast<int>(ParseNumber(name, next(), 1, 4096));
    } else if (name == "verbose") {
      flag();
      o.verbose = true;
    } else {
      Die("unknown option --" + name + " (see --help)");
    }
  }
  if (data.empty()) Die("--data DIR is required (see --help)");
  o.dataDir = data;
  bool basic = !o.creds.user.empty() && !o.creds.password.empty();
  // An API key alone is enough, and so is a full pair of user and password; half a pair without a
  // key is not.
  if (!basic && o.creds.apiKey.empty()) {
    Die("no credentials: give --user and --password, or --api-key (or their KORVEL_SANDBOX_* "
        "variables)");
  }
  if (o.creds.user.empty() != o.creds.password.empty() && o.creds.apiKey.empty()) {
    Die("--user and --password go together");
  }
  // Port 0 means any free port and still asks for the service; only the default of -1 leaves it
  // off.
  if (o.sshPort >= 0 && o.authorizedKeys.empty()) Die("--ssh-port needs --authorized-keys FILE");
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  // Signals are taken by one waiting thread; every other thread has them blocked.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // Must come before any thread is started, since new threads inherit this mask; an unblocked
  // thread could otherwise take the signal and end the process at once. A signal that arrives
  // during start-up stays pending until sigwait below.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // Writing to a connection the client has closed then returns an error instead of killing the
  // process.
  signal(SIGPIPE, SIG_IGN);

  sandbox::Options opts = ParseOptions(argc, argv);
  try {
    // A new data folder is the user's alone: it holds the server's keys and secret.
    if (std::filesystem::create_directories(opts.dataDir)) {
      // create_directories returns true only when it made the folder, so the permissions of an
      // existing one are left as they are.
      std::filesystem::permissions(opts.dataDir, std::filesystem::perms::owner_all);
    }
    // One process per data folder: start-up cleans DIR/tmp, which another one may be writing.
    int lockFd = open((opts.dataDir / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // LOCK_NB makes a second process fail at once instead of waiting. The descriptor is kept open
    // until the process ends, because closing it would release the lock; the kernel also releases
    // it after a crash, so a leftover lock file does no harm.
    if (lockFd < 0 || flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
      Die("the data folder " + opts.dataDir.string() + " is in use by another korvel-sandbox");
    }
    // Built only once the lock is held, because it opens the database and the store in the folder.
    // ctx is declared before front and ssh, which are given it, and so is destroyed after them.
    sandbox::Context ctx(opts);
    sandbox::HttpFront front(ctx);
    // Binding comes before the addresses are asked for, because with port 0 the real port is known
    // only then.
    front.Bind();
    std::string lines;
    for (const auto& [name, url] : front.BaseUrls()) lines += name + " " + url + "\n";
    std::unique_ptr<sandbox::SshService> ssh;
    if (opts.sshPort >= 0) {
      ssh = std::make_unique<sandbox::SshService>(ctx, front.BaseUrls().front().second);
      lines += "ssh " + std::to_string(ssh->Port()) + "\n";
    }
    // Printed in one piece once the ports are known, and flushed so that a program reading it
    // through a pipe gets the addresses right away.
    std::cout << lines << std::flush;

    // Serving runs on its own threads, which leaves the main thread free to wait for the stop
    // signal.
    std::thread http([&] { front.Serve(); });
    std::thread sshThread;
    if (ssh) sshThread = std::thread([&] { ssh->Serve(); });
    int sig = 0;
    sigwait(&stopSignals, &sig);
    // Both services are told to stop before either thread is joined; a join first would wait for a
    // Serve that nobody has ended.
    if (ssh) ssh->Stop();
    front.Stop();
    http.join();
    // Without SSH the thread object was never started, and joining it would throw.
    if (sshThread.joinable()) sshThread.join();
    // Runs after the join, when the SSH serving thread has ended, so Stop has to bear being called
    // twice.
    if (ssh) ssh->Stop();  // sessions accepted while stopping
  } catch (const std::exception& e) {
    // Start-up failures such as a secret that cannot be written end here, with their message and
    // status 2.
    Die(e.what());
  }
  return 0;
}
