// Symmetric encryption through OpenSSL, by the engine's algorithm numbers:
//   1 AES-128 (16-byte key), 2 AES-192 (24), 3 AES-256 (32): 16-byte blocks
//     and vectors; modes "CBC", "ECB", "CFB", "OFB", "CTR";
//   4 Triple DES, three keys (24-byte key): 8-byte blocks and vectors;
//     modes "CBC", "ECB", "CFB", "OFB".
// CBC and ECB pad with PKCS#7; the stream modes do not pad. Modes compare
// without regard to case.
#pragma once

#include <cstdint>
#include <string>

namespace plat {

enum CIPHER_ERROR : int32_t {
  CIPHER_OK = 0,
  CIPHER_BAD_ALGORITHM = -1,
  CIPHER_BAD_KEY = -2,
  CIPHER_BAD_MODE = -3,
  CIPHER_BAD_IV = -4,
  CIPHER_BAD_DATA = -5,  // a decryption that does not unpad, or data of the wrong size
  CIPHER_FAILED = -6,    // the library refused the operation
};

// Whether the cryptography library can be loaded (it is loaded by its first
// use); one that cannot is reported through the load-failure hook, and
// nothing below may be called then.
bool cipher_library();

// The vector length of an algorithm and mode (0 for ECB, -1 when the pair is
// unknown).
int32_t cipher_iv_length(int32_t algorithm, const std::string& mode);

// Encrypts or decrypts data with key and vector (ignored for ECB; it must
// be cipher_iv_length bytes otherwise) into out. The error code.
int32_t cipher_run(int32_t algorithm, const std::string& mode, const std::string& key, const std::string& iv,
                   const std::string& data, bool encrypt, std::string* out);

// Cryptographically strong random bytes; false when the generator fails.
bool random_bytes(unsigned char* out, int32_t n);

// Base64 (RFC 4648, "+/" alphabet, "=" padding, no line breaks). decode
// skips white space and refuses any other byte outside the alphabet.
std::string base64_encode(const unsigned char* data, std::size_t n);
bool base64_decode(const char* text, std::size_t n, std::string* out);

}  // namespace plat
