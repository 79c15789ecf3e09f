#include "platform/base64/base64.hpp"

#include <openssl/evp.h>

namespace korvel::base64 {

std::string Encode(std::string_view data) {
  // Every 3 input bytes, the last group padded, become 4 characters; the
  // encoder also writes a terminating NUL, dropped by the resize.
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(data.data()),
                                static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace korvel::base64
