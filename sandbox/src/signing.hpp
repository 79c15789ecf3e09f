// The Ovento side's own signing key (Ed25519, DIR/signing_key.pem, made on
// first use) and the detached OpenPGP signatures it makes.
#pragma once

#include <filesystem>
#include <string>

#include "context.hpp"

namespace sandbox {

// The armored OpenPGP detached signature of a file.
std::string SignatureFor(Context& ctx, const std::filesystem::path& file);

// The public half of the signing key, as an armored OpenPGP public key.
std::string SigningPublicKey(Context& ctx);

}  // namespace sandbox
