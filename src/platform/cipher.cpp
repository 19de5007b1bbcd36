// Symmetric encryption and Base64 over OpenSSL.
#include "platform/cipher.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <strings.h>

#include <memory>

#include "platform/lazy/lazy_lib.h"

namespace plat {

namespace {

// A null result covers both an unknown number and an unknown mode, so callers that need to tell
// them apart check the number first. CFB feeds back whole blocks (128 bits for AES, 64 for Triple
// DES), and CTR exists for AES only: algorithm 4 with "CTR" gives null.
const EVP_CIPHER* cipher_of(int32_t algorithm, const std::string& mode) {
  auto is = [&](const char* m) { return strcasecmp(mode.c_str(), m) == 0; };
  switch (algorithm) {
    case 1:
      return is("CBC") ? EVP_aes_128_cbc() : is("ECB") ? EVP_aes_128_ecb() : is("CFB") ? EVP_aes_128_cfb128()
             : is("OFB") ? EVP_aes_128_ofb() : is("CTR") ? EVP_aes_128_ctr() : nullptr;
    case 2:
      return is("CBC") ? EVP_aes_192_cbc() : is("ECB") ? EVP_aes_192_ecb() : is("CFB") ? EVP_aes_192_cfb128()
             : is("OFB") ? EVP_aes_192_ofb() : is("CTR") ? EVP_aes_192_ctr() : nullptr;
    case 3:
      return is("CBC") ? EVP_aes_256_cbc() : is("ECB") ? EVP_aes_256_ecb() : is("CFB") ? EVP_aes_256_cfb128()
             : is("OFB") ? EVP_aes_256_ofb() : is("CTR") ? EVP_aes_256_ctr() : nullptr;
    case 4:
      return is("CBC") ? EVP_des_ede3_cbc() : is("ECB") ? EVP_des_ede3_ecb() : is("CFB") ? EVP_des_ede3_cfb64()
             : is("OFB") ? EVP_des_ede3_ofb() : nullptr;
    default:
      return nullptr;
  }
}

bool known_algorithm(int32_t algorithm) { return algorithm >= 1 && algorithm <= 4; }

}  // namespace

bool cipher_library() { return lazy_available_or_report(QUARN_SONAME_CRYPTO); }

int32_t cipher_iv_length(int32_t algorithm, const std::string& mode) {
  const EVP_CIPHER* c = cipher_of(algorithm, mode);
  return c ? EVP_CIPHER_iv_length(c) : -1;
}

// The checks run in the order algorithm, mode, key, vector, data, and the first that fails names
// the error. out is cleared before the inputs are read, so it must not be the same string as key,
// iv or data.
int32_t cipher_run(int32_t algorithm, const std::string& mode, const std::string& key, const std::string& iv,
                   const std::string& data, bool encrypt, std::string* out) {
  out->clear();
  if (!known_algorithm(algorithm)) return CIPHER_BAD_ALGORITHM;
  const EVP_CIPHER* c = cipher_of(algorithm, mode);
  if (!c) return CIPHER_BAD_MODE;
  // The library reads a fixed number of bytes through the bare key and vector pointers, so both
  // lengths must match exactly before the init call.
  if (static_cast<int>(key.size()) != EVP_CIPHER_key_length(c)) return CIPHER_BAD_KEY;
  const int iv_len = EVP_CIPHER_iv_length(c);
  if (iv_len > 0 && static_cast<int>(iv.size()) != iv_len) return CIPHER_BAD_IV;
  const int block = EVP_CIPHER_block_size(c);
  // Stream modes report a block size of 1 and take any length; for AES-CBC, 17 bytes of ciphertext
  // are refused here.
  if (!encrypt && block > 1 && data.size() % static_cast<std::size_t>(block) != 0) return CIPHER_BAD_DATA;
  // The library takes lengths as int; the margin of 64 also leaves room for the padding added to
  // the total.
  if (data.size() > static_cast<std::size_t>(INT32_MAX - 64)) return CIPHER_BAD_DATA;
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx) return CIPHER_FAILED;
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  const auto* v = iv_len > 0 ? reinterpret_cast<const unsigned char*>(iv.data()) : nullptr;
  if (EVP_CipherInit_ex(ctx.get(), c, nullptr, k, v, encrypt ? 1 : 0) != 1) return CIPHER_FAILED;
  // Padding can add a whole block: 16 bytes under AES-CBC get a 48-byte buffer, the update writes
  // 16, the final step 16 more, and the result is cut to 32.
  out->resize(data.size() + static_cast<std::size_t>(block) + 16);
  int n = 0, tail = 0;
  auto* o = reinterpret_cast<unsigned char*>(out->data());
  if (EVP_CipherUpdate(ctx.get(), o, &n, reinterpret_cast<const unsigned char*>(data.data()),
                       static_cast<int>(data.size())) != 1) {
    out->clear();
    return CIPHER_FAILED;
  }
  if (EVP_CipherFinal_ex(ctx.get(), o + n, &tail) != 1) {
    out->clear();
    // When decrypting, the final step fails on padding that does not check out, which a wrong key
    // can cause as well as damaged data.
    return encrypt ? CIPHER_FAILED : CIPHER_BAD_DATA;
  }
  out->resize(static_cast<std::size_t>(n + tail));
  return CIPHER_OK;
}

bool random_bytes(unsigned char* out, int32_t n) { return n <= 0 || RAND_bytes(out, n) == 1; }

std::string base64_encode(const unsigned char* data, std::size_t n) {
  static const char A[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((n + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as i + 2 < n because n - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < n; i += 3) {
    const uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    out += A[v >> 18];
    out += A[(v >> 12) & 63];
    out += A[(v >> 6) & 63];
    out += A[v & 63];
  }
  // One or two bytes remain, and the missing ones count as zero: "M" becomes "TQ==" and "Ma"
  // becomes "TWE=".
  if (i < n) {
    uint32_t v = uint32_t{data[i]} << 16;
    if (i + 1 < n) v |= uint32_t{data[i + 1]} << 8;
    out += A[v >> 18];
    out += A[(v >> 12) & 63];
    out += i + 1 < n ? A[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// On false, out may hold the bytes decoded before the fault. Padding is counted but not required,
// so "TWE" and "TWE=" both give "Ma", while "TWF=" fails because its two leftover bits are 01.
bool base64_decode(const char* text, std::size_t n, std::string* out) {
  out->clear();
  out->reserve(n / 4 * 3);
  uint32_t acc = 0;
  int bits = 0, pad = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text[i];
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else if (c == '=') {
      ++pad;
      continue;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      continue;
    } else {
      return false;
    }
    if (pad) return false;  // data after padding
    // Older bits fall off the top of acc; only the lowest "bits" bits are still waiting for
    // output.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out->push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // Leftover bits must be the zero fill of a final group, and padding at most two.
  if (pad > 2 || bits >= 6 || (acc & ((1u << bits) - 1)) != 0) return false;
  return true;
}

}  // namespace plat
