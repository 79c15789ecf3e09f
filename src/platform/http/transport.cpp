#include "platform/http/transport.hpp"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>

#include "platform/http/easyhandle.hpp"

namespace korvel::http {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

// A share handle for TLS sessions and DNS answers, one lock per kind of data;
// with kept connections, for the connection cache too.
struct Transport::Share {
  CURLSH* handle = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  // Decides, at the first request, whether connections are shared; every
  // request passes it before it joins the share, so none is using it then.
  std::once_flag connections;

  Share() {
    handle = curl_share_init();
    curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(handle, CURLSHOPT_USERDATA, this);
    curl_share_setopt(handle, CURLSHOPT_LOCKFUNC, &Share::Lock);
    curl_share_setopt(handle, CURLSHOPT_UNLOCKFUNC, &Share::Unlock);
  }
  ~Share() { curl_share_cleanup(handle); }

  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Share*>(self)->locks[static_cast<size_t>(data)].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Share*>(self)->locks[static_cast<size_t>(data)].unlock();
  }
};

namespace {

// Adds every PEM certificate of pem to store; the first block that is not a
// certificate ends the text.
void AddPemCertificates(X509_STORE* store, const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    X509_STORE_add_cert(store, cert);  // the store keeps its own reference
    X509_free(cert);
  }
  ERR_clear_error();
  BIO_free(bio);
}

// The bundle and the folder libcurl loads by default (empty: none).
struct SystemRootPaths {
  std::string file;
  std::string folder;
};

std::optional<SystemRootPaths> DefaultRootPaths() {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> probe(curl_easy_init(), &curl_easy_cleanup);
  if (!probe) return std::nullopt;
  char* file = nullptr;
  char* folder = nullptr;
  curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &file);
  curl_easy_getinfo(probe.get(), CURLINFO_CAPATH, &folder);
  return SystemRootPaths{file != nullptr ? file : "", folder != nullptr ? folder : ""};
}

// Whether the files of paths are there to be read.
bool Readable(const SystemRootPaths& paths) {
  return (paths.file.empty() || ::access(paths.file.c_str(), R_OK) == 0) &&
         (paths.folder.empty() || ::access(paths.folder.c_str(), R_OK | X_OK) == 0);
}

// Loads the bundle and the folder of paths into store; false when one of
// them cannot be loaded.
bool LoadSystemRoots(X509_STORE* store, const SystemRootPaths& paths) {
  if (!paths.file.empty() && X509_STORE_load_file(store, paths.file.c_str()) != 1) return false;
  if (!paths.folder.empty() && X509_STORE_load_path(store, paths.folder.c_str()) != 1) return false;
  return true;
}

}  // namespace

// The trusted roots of a transport, parsed into one store that every TLS
// context of the transport shares (OpenSSL locks the store itself, so many
// handshakes may verify against it at once). Parsing a system bundle takes
// tens of milliseconds, so it runs on a thread of its own from the
// transport's first HTTPS request on, while that request's connection is set
// up; a server's certificate is verified once the parse is done.
struct Transport::Roots {
  // Whether the store starts from the system's roots.
  bool system = false;
  // PEM texts added to the store; released once parsed.
  std::vector<std::string> pems;
  std::once_flag started;
  // Null until started, and when libcurl must load the system's roots.
  X509_STORE* store = nullptr;
  // The certificates of pems alone beside the system's roots, parsed at
  // once; null without such certificates.
  X509_STORE* extras = nullptr;
  // Whether every root went into the store; valid once the parse started.
  std::shared_future<bool> parsed;

  ~Roots() {
    if (parsed.valid()) {
      parsed.wait();
      Forget(this);
    }
    X509_STORE_free(store);
    X509_STORE_free(extras);
  }

  // The store, its parse under way; null when libcurl must load the system's
  // roots on its own: when their files are not there to be read, so that
  // their failure reads as it always has.
  X509_STORE* Start() {
    std::call_once(started, [this] {
      SystemRootPaths paths;
      if (system) {
        std::optional<SystemRootPaths> found = DefaultRootPaths();
        if (!found || !Readable(*found)) return;
        paths = *found;
      }
      store = X509_STORE_new();
      if (store == nullptr) return;
      // The verification flags libcurl gives its own store.
      if (system)
        X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
      if (system && !pems.empty()) extras = ExtrasStore(pems);
      Remember(this);
      parsed = std::async(std::launch::async, [this, paths] {
                 const bool whole = !system || LoadSystemRoots(store, paths);
                 for (const std::string& pem : pems) AddPemCertificates(store, pem);
                 pems.clear();
                 pems.shrink_to_fit();
                 ERR_clear_error();
                 return whole;
               }).share();
    });
    return store;
  }

  // Gives a new TLS context the store, and the verification that waits for it.
  static CURLcode Install(CURL*, void* sslContext, void* self) {
    auto* context = static_cast<SSL_CTX*>(sslContext);
    SSL_CTX_set1_cert_store(context, static_cast<Roots*>(self)->store);
    SSL_CTX_set_cert_verify_callback(context, &Roots::Verify, self);
    return CURLE_OK;
  }

  // OpenSSL's verification of a server's chain: a chain to one of the
  // extra certificates needs none of the system's roots, so it is taken at
  // once; any other is verified against the whole store once it is parsed,
  // which then decides, as it always did.
  static int Verify(X509_STORE_CTX* chain, void* self) {
    auto* roots = static_cast<Roots*>(self);
    if (roots->extras != nullptr && VerifiesAgainst(roots->extras, chain)) return 1;
    if (!roots->parsed.get()) {
      X509_STORE_CTX_set_error(chain, X509_V_ERR_UNSPECIFIED);
      return 0;
    }
    return X509_verify_cert(chain);
  }

  // A store of the certificates of pems, with the flags of the whole one.
  static X509_STORE* ExtrasStore(const std::vector<std::string>& pems) {
    X509_STORE* made = X509_STORE_new();
    if (made == nullptr) return nullptr;
    X509_STORE_set_flags(made, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
    for (const std::string& pem : pems) AddPemCertificates(made, pem);
    return made;
  }

  // Whether chain's certificate verifies against trusted with the settings
  // of chain (purpose, host, depth, time); if so, chain holds the verified
  // chain and no error, as if it had been verified itself.
  static bool VerifiesAgainst(X509_STORE* trusted, X509_STORE_CTX* chain) {
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> trial(X509_STORE_CTX_new(),
                                                                          &X509_STORE_CTX_free);
    if (!trial || X509_STORE_CTX_init(trial.get(), trusted, X509_STORE_CTX_get0_cert(chain),
                                      X509_STORE_CTX_get0_untrusted(chain)) != 1)
      return false;
    X509_VERIFY_PARAM_set1(X509_STORE_CTX_get0_param(trial.get()),
                           X509_STORE_CTX_get0_param(chain));
    const int ssl = SSL_get_ex_data_X509_STORE_CTX_idx();
    X509_STORE_CTX_set_ex_data(trial.get(), ssl, X509_STORE_CTX_get_ex_data(chain, ssl));
    const bool verified = X509_verify_cert(trial.get()) == 1;
    if (verified) {
      X509_STORE_CTX_set0_verified_chain(chain, X509_STORE_CTX_get1_chain(trial.get()));
      X509_STORE_CTX_set_error(chain, X509_V_OK);
    }
    ERR_clear_error();
    return verified;
  }

  // The parses under way are waited for at exit, before OpenSSL's own
  // clean-up (registered earlier, so run later) frees what they use. The
  // list outlives every transport: it is never destroyed.
  static std::mutex& ParsingMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
  }
  static std::vector<Roots*>& Parsing() {
    static auto* parsing = new std::vector<Roots*>;
    return *parsing;
  }
  static void Remember(Roots* roots) {
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(&Roots::WaitAll); });
    std::lock_guard<std::mutex> lock(ParsingMutex());
    Parsing().push_back(roots);
  }
  static void Forget(Roots* roots) {
    std::lock_guard<std::mutex> lock(ParsingMutex());
    std::erase(Parsing(), roots);
  }
  static void WaitAll() {
    std::lock_guard<std::mutex> lock(ParsingMutex());
    for (Roots* roots : Parsing()) roots->parsed.wait();
  }
};

namespace {

std::atomic<bool> keptConnections{false};
std::mutex defaultsMutex;
Limits defaultLimits;
std::shared_ptr<Transport> defaultTransport;

Limits DefaultLimits() {
  std::lock_guard<std::mutex> lock(defaultsMutex);
  return defaultLimits;
}

bool IsHttps(const std::string& url) { return strncasecmp(url.c_str(), "https:", 6) == 0; }

}  // namespace

void SetKeptConnections(bool kept) { keptConnections = kept; }

bool KeptConnections() { return keptConnections; }

void SetDefaultLimits(const Limits& limits) {
  std::lock_guard<std::mutex> lock(defaultsMutex);
  defaultLimits = limits;
}

Transport::Transport(std::unique_ptr<Roots> roots)
    : share_(std::make_unique<Share>()), roots_(std::move(roots)) {
  GlobalInit();
}

Transport::Transport() : Transport(std::make_unique<Roots>()) { roots_->system = true; }

Transport::~Transport() = default;

Result<std::shared_ptr<Transport>> Transport::FromPemCertificates(
    const std::vector<std::string>& pems) {
  auto roots = std::make_unique<Roots>();
  roots->pems = pems;
  return std::shared_ptr<Transport>(new Transport(std::move(roots)));
}

Result<std::shared_ptr<Transport>> Transport::FromCaFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error("open " + path + ": cannot read the file");
  std::stringstream text;
  text << in.rdbuf();
  return FromPemCertificates({text.str()});
}

std::shared_ptr<Transport> Transport::WithSystemRootsAnd(const std::vector<std::string>& pems) {
  auto roots = std::make_unique<Roots>();
  roots->system = true;
  roots->pems = pems;
  return std::shared_ptr<Transport>(new Transport(std::move(roots)));
}

void EasyHandleSetup::Apply(const Transport& transport, CURL* easy, const std::string& url) {
  const Limits limits = transport.limits_ ? *transport.limits_ : DefaultLimits();
  Transport::Share& share = *transport.share_;
  std::call_once(share.connections, [&share] {
    if (KeptConnections()) curl_share_setopt(share.handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  });
  curl_easy_setopt(easy, CURLOPT_SHARE, share.handle);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, limits.connectTimeoutSeconds);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, limits.lowSpeedBytes);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, limits.stallSeconds);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  // No store kept by libcurl between requests: a thread's handle serves
  // requests of several transports, and a store cached by one request would
  // stand in for the roots of the next one.
  curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, 0L);
  // Plain HTTP never parses the roots.
  if (!IsHttps(url)) return;
  if (transport.roots_->Start() != nullptr) {
    // The one store replaces the files libcurl would read again for every
    // connection.
    curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &Transport::Roots::Install);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, transport.roots_.get());
  }
}

void SetDefaultTransport(std::shared_ptr<Transport> transport) {
  std::lock_guard<std::mutex> lock(defaultsMutex);
  defaultTransport = std::move(transport);
}

std::shared_ptr<Transport> DefaultTransport() {
  std::lock_guard<std::mutex> lock(defaultsMutex);
  if (!defaultTransport) defaultTransport = std::make_shared<Transport>();
  return defaultTransport;
}

}  // namespace korvel::http
