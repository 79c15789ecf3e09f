#include "signing.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <mutex>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "util.hpp"

namespace sandbox {

namespace {

std::mutex keyMutex;

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Loads the key, making it (mode 0600) when missing.
PKey LoadKey(Context& ctx) {
  std::lock_guard<std::mutex> lock(keyMutex);
  auto path = ctx.opts.dataDir / "signing_key.pem";
  if (FILE* f = std::fopen(path.c_str(), "r")) {
    EVP_PKEY* k = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    if (!k) throw std::runtime_error("cannot read " + path.string());
    return PKey(k, EVP_PKEY_free);
  }
  EVP_PKEY* k = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (!k) throw std::runtime_error("cannot make a signing key");
  PKey key(k, EVP_PKEY_free);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot create " + path.string());
  FILE* f = fdopen(fd, "w");
  bool ok = f && PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
  if (f) std::fclose(f);
  if (!ok) throw std::runtime_error("cannot write " + path.string());
  return key;
}

}  // namespace

std::string SignatureFor(Context& ctx, const std::filesystem::path& file) {
  PKey key = LoadKey(ctx);
  // The digest is computed over a stream, so files of any size are signed in bounded memory.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr);
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("stored content is missing");
  std::vector<char> buf(1024 * 1024);
  ssize_t n;
  while ((n = ::read(fd, buf.data(), buf.size())) > 0) EVP_DigestUpdate(md.get(), buf.data(), static_cast<size_t>(n));
  ::close(fd);
  if (n < 0) throw std::runtime_error("cannot read stored content");
  unsigned char digest[32];
  unsigned int len = 0;
  EVP_DigestFinal_ex(md.get(), digest, &len);

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char sig[64];
  size_t sigLen = sizeof sig;
  if (EVP_DigestSignInit(sctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(sctx.get(), sig, &sigLen, digest, len) != 1) {
    throw std::runtime_error("signing failed");
  }
  unsigned char b64[128];
  int b64Len = EVP_EncodeBlock(b64, sig, static_cast<int>(sigLen));
  return std::string(reinterpret_cast<char*>(b64), static_cast<size_t>(b64Len)) + "\n";
}

std::string SigningPublicKeyPem(Context& ctx) {
  PKey key = LoadKey(ctx);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_PUBKEY(bio.get(), key.get());
  char* data = nullptr;
  long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(len));
}

}  // namespace sandbox
