/*
 * Keeps one Ed25519 signing key on disk and makes OpenPGP signatures and the matching public key
 * from it. Both public functions go through LoadKey, which reads the PEM file or creates it, and
 * then hand the key and its creation time to the openpgp functions. The key is loaded anew for
 * each call, so no key is kept in memory between calls.
 */
#include "signing.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>

#include "openpgp.hpp"
#include "util.hpp"

namespace sandbox {

namespace {

std::mutex keyMutex;

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

struct SigningKey {
  PKey key;
  uint32_t created;  // part of the key's OpenPGP identity, so kept beside it
};

// Loads the key, making it (mode 0600) when missing.
SigningKey LoadKey(Context& ctx) {
  // Held over both the look-up and the creation, so two first calls at once cannot each make a
  // key.
  std::lock_guard<std::mutex> lock(keyMutex);
  auto path = ctx.opts.dataDir / "signing_key.pem";
  auto timePath = ctx.opts.dataDir / "signing_key.created";
  if (FILE* f = std::fopen(path.c_str(), "r")) {
    EVP_PKEY* k = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    uint32_t created = 0;
    std::ifstream(timePath) >> created;
    if (!k || created == 0)
      throw std::runtime_error("cannot read the signing key " + path.string());
    return SigningKey{PKey(k, EVP_PKEY_free), created};
  }
  EVP_PKEY* k = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (!k) throw std::runtime_error("cannot make a signing key");
  SigningKey key{PKey(k, EVP_PKEY_free), static_cast<uint32_t>(NowSeconds())};
  // Written before the key: if the run ends between the two, the key file is still missing and the
  // next call makes both afresh, while a key without its time would be refused above.
  std::ofstream(timePath) << key.created << "\n";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot create " + path.string());
  FILE* f = fdopen(fd, "w");
  bool ok = f && PEM_write_PrivateKey(f, key.key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
  if (f) std::fclose(f);
  if (!ok) throw std::runtime_error("cannot write " + path.string());
  return key;
}

}  // namespace

std::string SignatureFor(Context& ctx, const std::filesystem::path& file) {
  SigningKey key = LoadKey(ctx);
  return openpgp::ArmoredSignature(key.key.get(), key.created, file);
}

std::string SigningPublicKey(Context& ctx) {
  SigningKey key = LoadKey(ctx);
  return openpgp::ArmoredPublicKey(key.key.get(), key.created,
                                   "korvel-sandbox <sandbox@localhost>");
}

}  // namespace sandbox
