/*
 * Writes OpenPGP version 4 packets from an Ed25519 key and wraps them in ASCII armor. Both armored
 * results take the same path: a fresh SHA-256 context is fed what is to be signed, SignaturePacket
 * adds its own trailer and finishes that context, and Armor encodes the finished packets as text.
 * The key's creation time is hashed into the fingerprint along with the key, so a caller has to
 * pass the same keyCreated each time, or signatures name a different key than the published one.
 * Nothing is kept between calls.
 */
#include "openpgp.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "util.hpp"

namespace sandbox::openpgp {

namespace {

using Bytes = std::string;

void Put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<char>((v >> 8) & 0xff));
  b.push_back(static_cast<char>(v & 0xff));
}

void Put32(Bytes& b, uint32_t v) {
  Put16(b, v >> 16);
  Put16(b, v & 0xffff);
}

// A multiprecision integer: bit count, then the bytes without leading zeros.
void PutMpi(Bytes& b, const unsigned char* p, size_t n) {
  while (n > 0 && *p == 0) ++p, --n;
  uint32_t bits = 0;
  if (n > 0) {
    // Whole bytes below the top one count 8 bits each, then the loop adds the bits used in the top
    // byte. Zero gives a count of 0 and no bytes.
    bits = static_cast<uint32_t>((n - 1) * 8);
    for (unsigned char top = *p; top; top >>= 1) ++bits;
  }
  Put16(b, bits);
  b.append(reinterpret_cast<const char*>(p), n);
}

// A packet in the new format.
Bytes Packet(int tag, const Bytes& body) {
  Bytes out(1, static_cast<char>(0xc0 | tag));
  size_t n = body.size();
  if (n < 192) {
    out.push_back(static_cast<char>(n));
  } else if (n < 8384) {
    // Two-byte lengths start at 192. For 1000, 808 is left, which is 3 * 256 + 40, so the bytes
    // are 195 and 40.
    n -= 192;
    out.push_back(static_cast<char>((n >> 8) + 192));
    out.push_back(static_cast<char>(n & 0xff));
  } else {
    out.push_back(static_cast<char>(0xff));
    Put32(out, static_cast<uint32_t>(n));
  }
  return out + body;
}

Bytes PublicKeyBody(EVP_PKEY* key, uint32_t created) {
  unsigned char raw[32];
  size_t len = sizeof raw;
  if (EVP_PKEY_get_raw_public_key(key, raw, &len) != 1 || len != 32)
    throw std::runtime_error("not an Ed25519 key");
  Bytes body;
  body.push_back(4);  // version
  Put32(body, created);
  body.push_back(22);  // EdDSA
  static const unsigned char oid[] = {0x2b, 0x06, 0x01, 0x04, 0x01,
                                      0xda, 0x47, 0x0f, 0x01};  // Ed25519
  body.push_back(sizeof oid);
  body.append(reinterpret_cast<const char*>(oid), sizeof oid);
  unsigned char point[33];
  point[0] = 0x40;  // native point format
  std::copy(raw, raw + 32, point + 1);
  // The 0x40 prefix keeps the top byte non-zero, so PutMpi strips nothing from the key even if it
  // starts with zeros. The count is 32 * 8 + 7 = 263 bits.
  PutMpi(body, point, sizeof point);
  return body;
}

Bytes Sha1(const Bytes& data) {
  unsigned char out[20];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out, &n, EVP_sha1(), nullptr);
  return Bytes(reinterpret_cast<char*>(out), n);
}

Bytes FingerprintBytes(EVP_PKEY* key, uint32_t created) {
  Bytes body = PublicKeyBody(key, created);
  // The fingerprint hashes this fixed prefix and a two-byte length, not the header that Packet
  // writes, so it does not depend on how the packet is framed.
  Bytes hashed(1, static_cast<char>(0x99));
  Put16(hashed, static_cast<uint32_t>(body.size()));
  return Sha1(hashed + body);
}

Bytes Subpacket(int type, const Bytes& data) {
  // The length counts the type byte too: the 21 bytes of the issuer fingerprint give 22.
  Bytes out(1, static_cast<char>(data.size() + 1));  // all of ours are shorter than 192
  out.push_back(static_cast<char>(type));
  return out + data;
}

// A version 4 signature packet of the given type over what ctx has hashed so far.
Bytes SignaturePacket(EVP_PKEY* key, uint32_t keyCreated, int type, const Bytes& extraSubpackets,
                      EVP_MD_CTX* ctx) {
  Bytes fpr = FingerprintBytes(key, keyCreated);
  Bytes hashedSub;
  Bytes t;
  Put32(t, static_cast<uint32_t>(NowSeconds()));
  hashedSub += Subpacket(2, t);                   // signature creation time
  hashedSub += Subpacket(33, Bytes(1, 4) + fpr);  // issuer fingerprint
  hashedSub += extraSubpackets;
  Bytes head;
  head.push_back(4);
  head.push_back(static_cast<char>(type));
  head.push_back(22);  // EdDSA
  head.push_back(8);   // SHA-256
  Put16(head, static_cast<uint32_t>(hashedSub.size()));
  head += hashedSub;
  Bytes trailer = head;
  trailer.push_back(4);
  trailer.push_back(static_cast<char>(0xff));
  // The length covers head alone, without the six trailer bytes added after it.
  Put32(trailer, static_cast<uint32_t>(head.size()));
  EVP_DigestUpdate(ctx, trailer.data(), trailer.size());
  unsigned char digest[32];
  unsigned int n = 0;
  EVP_DigestFinal_ex(ctx, digest, &n);

  // EdDSA signs the digest itself.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char sig[64];
  size_t sigLen = sizeof sig;
  if (EVP_DigestSignInit(sctx.get(), nullptr, nullptr, nullptr, key) != 1 ||
      EVP_DigestSign(sctx.get(), sig, &sigLen, digest, n) != 1 || sigLen != 64) {
    throw std::runtime_error("signing failed");
  }
  Bytes body = head;
  // The key ID is the last 8 of the 20 fingerprint bytes. It is added after the digest is made, so
  // the signature does not cover it.
  Bytes unhashed = Subpacket(16, fpr.substr(12));  // issuer key ID
  Put16(body, static_cast<uint32_t>(unhashed.size()));
  body += unhashed;
  body.push_back(static_cast<char>(digest[0]));
  body.push_back(static_cast<char>(digest[1]));
  // The two 32-byte halves go out as separate integers, and each loses its leading zero bytes.
  PutMpi(body, sig, 32);
  PutMpi(body, sig + 32, 32);
  return Packet(2, body);
}

uint32_t Crc24(const Bytes& data) {
  uint32_t crc = 0xb704ce;
  for (unsigned char c : data) {
    crc ^= static_cast<uint32_t>(c) << 16;
    for (int i = 0; i < 8; ++i) {
      crc <<= 1;
      // The constant has bit 24 set as well, so the exclusive-or clears the bit just shifted out
      // and keeps the value within 24 bits.
      if (crc & 0x1000000) crc ^= 0x1864cfb;
    }
  }
  return crc & 0xffffff;
}

std::string Base64(const Bytes& data) {
  // EVP_EncodeBlock also writes a terminating zero, hence the extra byte: 20 input bytes need 28 +
  // 1. The resize below cuts it off again.
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(data.data()),
                          static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string Armor(const std::string& kind, const Bytes& data) {
  std::string b64 = Base64(data);
  std::string out = "-----BEGIN PGP " + kind + "-----\n\n";
  for (size_t i = 0; i < b64.size(); i += 64) out += b64.substr(i, 64) + "\n";
  uint32_t crc = Crc24(data);
  Bytes c;
  c.push_back(static_cast<char>(crc >> 16));
  c.push_back(static_cast<char>((crc >> 8) & 0xff));
  c.push_back(static_cast<char>(crc & 0xff));
  return out + "=" + Base64(c) + "\n-----END PGP " + kind + "-----\n";
}

using MdCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

MdCtx NewSha256() {
  MdCtx ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  return ctx;
}

}  // namespace

std::string Fingerprint(EVP_PKEY* key, uint32_t keyCreated) {
  Bytes f = FingerprintBytes(key, keyCreated);
  std::string hex = ToHex(reinterpret_cast<const unsigned char*>(f.data()), f.size());
  for (auto& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return hex;
}

std::string ArmoredSignature(EVP_PKEY* key, uint32_t keyCreated,
                             const std::filesystem::path& file) {
  MdCtx ctx = NewSha256();
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("stored content is missing");
  std::vector<char> buf(size_t{1024} * 1024);
  ssize_t n;
  while ((n = ::read(fd, buf.data(), buf.size())) > 0)
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(n));
  ::close(fd);
  // The loop ends with 0 at the end of the file and a negative value on failure. Checking after
  // the close keeps the descriptor from leaking through the throw.
  if (n < 0) throw std::runtime_error("cannot read stored content");
  return Armor("SIGNATURE", SignaturePacket(key, keyCreated, 0x00, "", ctx.get()));
}

std::string ArmoredPublicKey(EVP_PKEY* key, uint32_t keyCreated, const std::string& userId) {
  Bytes keyBody = PublicKeyBody(key, keyCreated);
  MdCtx ctx = NewSha256();
  Bytes hashed(1, static_cast<char>(0x99));
  Put16(hashed, static_cast<uint32_t>(keyBody.size()));
  hashed += keyBody;
  // A certification hashes the key and then the user ID, each behind its own prefix and length,
  // which binds the two together.
  hashed.push_back(static_cast<char>(0xb4));
  Put32(hashed, static_cast<uint32_t>(userId.size()));
  hashed += userId;
  EVP_DigestUpdate(ctx.get(), hashed.data(), hashed.size());
  Bytes flags = Subpacket(27, Bytes(1, 0x03));  // may certify and sign
  Bytes cert = SignaturePacket(key, keyCreated, 0x13, flags, ctx.get());
  // Readers apply the certification to the key and user ID before it, so the three packets must
  // stay in this order.
  return Armor("PUBLIC KEY BLOCK", Packet(6, keyBody) + Packet(13, userId) + cert);
}

}  // namespace sandbox::openpgp
