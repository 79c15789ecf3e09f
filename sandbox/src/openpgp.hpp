// OpenPGP (RFC 4880, EdDSA as in RFC 4880bis) for an Ed25519 key: a detached,
// armored signature of a file, and the armored public key with one user ID.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace sandbox::openpgp {

// The detached signature of a binary file, streamed through SHA-256.
std::string ArmoredSignature(EVP_PKEY* key, uint32_t keyCreated, const std::filesystem::path& file);

// The public key packet, the user ID and its self-certification, armored.
std::string ArmoredPublicKey(EVP_PKEY* key, uint32_t keyCreated, const std::string& userId);

// The key's fingerprint (SHA-1 of the public key packet), upper-case hexadecimal.
std::string Fingerprint(EVP_PKEY* key, uint32_t keyCreated);

}  // namespace sandbox::openpgp
