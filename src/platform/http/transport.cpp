#include "platform/http/transport.hpp"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <array>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/http/easyhandle.hpp"

namespace korvel::http {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

// A share handle for TLS sessions and DNS answers, one lock per kind of data.
struct Transport::Share {
  CURLSH* handle = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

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

// Parsed certificates; every TLS context gets its own store holding them.
struct Transport::Roots {
  std::vector<X509*> certificates;
  ~Roots() {
    for (X509* cert : certificates) X509_free(cert);
  }
};

namespace {

std::mutex defaultLimitsMutex;
Limits defaultLimits;

Limits DefaultLimits() {
  std::lock_guard<std::mutex> lock(defaultLimitsMutex);
  return defaultLimits;
}

// Replaces the context's trust store with the transport's certificates only.
CURLcode InstallRoots(CURL*, void* sslContext, void* roots) {
  auto* ctx = static_cast<SSL_CTX*>(sslContext);
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return CURLE_OUT_OF_MEMORY;
  for (X509* cert : *static_cast<const std::vector<X509*>*>(roots))
    X509_STORE_add_cert(store, cert);
  SSL_CTX_set_cert_store(ctx, store);
  return CURLE_OK;
}

}  // namespace

void SetDefaultLimits(const Limits& limits) {
  std::lock_guard<std::mutex> lock(defaultLimitsMutex);
  defaultLimits = limits;
}

Transport::Transport() : share_(std::make_unique<Share>()) { GlobalInit(); }

Transport::~Transport() = default;

Result<std::shared_ptr<Transport>> Transport::FromPemCertificates(
    const std::vector<std::string>& pems) {
  auto roots = std::make_shared<Roots>();
  for (const std::string& pem : pems) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (bio == nullptr) return Error("cannot read certificates: out of memory");
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr))
      roots->certificates.push_back(cert);
    // The loop ends at the first block that is not a certificate, or at the end.
    ERR_clear_error();
    BIO_free(bio);
  }
  auto transport = std::make_shared<Transport>();
  transport->roots_ = std::move(roots);
  return transport;
}

Result<std::shared_ptr<Transport>> Transport::FromCaFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error("open " + path + ": cannot read the file");
  std::stringstream text;
  text << in.rdbuf();
  return FromPemCertificates({text.str()});
}

void EasyHandleSetup::Apply(const Transport& transport, CURL* easy) {
  const Limits limits = transport.limits_ ? *transport.limits_ : DefaultLimits();
  curl_easy_setopt(easy, CURLOPT_SHARE, transport.share_->handle);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, limits.connectTimeoutSeconds);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, limits.lowSpeedBytes);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, limits.stallSeconds);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (transport.roots_) {
    // Only our certificates: load no system bundle or folder at all.
    curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &InstallRoots);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &transport.roots_->certificates);
  }
}

std::shared_ptr<Transport> DefaultTransport() {
  static const std::shared_ptr<Transport> transport = std::make_shared<Transport>();
  return transport;
}

}  // namespace korvel::http
