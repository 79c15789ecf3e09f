#include "platform/http/transport.hpp"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <strings.h>

#include <array>
#include <atomic>
#include <fstream>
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

// Loads the bundle and the folder that libcurl loads by default into store,
// with the verification flags libcurl gives its own store; false when one of
// them cannot be loaded.
bool LoadSystemRoots(X509_STORE* store) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> probe(curl_easy_init(), &curl_easy_cleanup);
  if (!probe) return false;
  char* file = nullptr;
  char* folder = nullptr;
  curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &file);
  curl_easy_getinfo(probe.get(), CURLINFO_CAPATH, &folder);
  if (file != nullptr && X509_STORE_load_file(store, file) != 1) return false;
  if (folder != nullptr && X509_STORE_load_path(store, folder) != 1) return false;
  X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  return true;
}

}  // namespace

// The trusted roots of a transport, parsed for its first HTTPS request into
// one store that every TLS context of the transport shares. OpenSSL locks the
// store itself, so many handshakes may verify against it at once.
struct Transport::Roots {
  // Whether the store starts from the system's roots.
  bool system = false;
  // PEM texts added to the store; released once parsed.
  std::vector<std::string> pems;
  std::once_flag parsed;
  // Null until parsed, and when the system's roots could not be loaded.
  X509_STORE* store = nullptr;

  ~Roots() { X509_STORE_free(store); }

  // The parsed store, or null when libcurl must load the system's roots on
  // its own (so that their failure reads as it always has).
  X509_STORE* Store() {
    std::call_once(parsed, [this] {
      X509_STORE* made = X509_STORE_new();
      if (made == nullptr) return;
      if (system && !LoadSystemRoots(made)) {
        ERR_clear_error();
        X509_STORE_free(made);
        return;
      }
      for (const std::string& pem : pems) AddPemCertificates(made, pem);
      pems.clear();
      pems.shrink_to_fit();
      store = made;
    });
    return store;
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

// Gives the context the transport's store in place of the one libcurl made.
CURLcode InstallStore(CURL*, void* sslContext, void* store) {
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslContext), static_cast<X509_STORE*>(store));
  return CURLE_OK;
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
  // Plain HTTP never parses the roots.
  if (!IsHttps(url)) return;
  if (X509_STORE* store = transport.roots_->Store()) {
    // The parsed store replaces the files libcurl would read again for
    // every connection.
    curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &InstallStore);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, store);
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
