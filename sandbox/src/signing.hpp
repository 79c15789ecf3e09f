// The Ovento side's own signing key (Ed25519, DIR/signing_key.pem, made on
// first use) and the detached signatures it makes.
#pragma once

#include <filesystem>
#include <string>

#include "context.hpp"

namespace sandbox {

// The base64 Ed25519 signature of the SHA-256 digest of a file, and a line break.
std::string SignatureFor(Context& ctx, const std::filesystem::path& file);

// The public half of the signing key, PEM.
std::string SigningPublicKeyPem(Context& ctx);

}  // namespace sandbox
