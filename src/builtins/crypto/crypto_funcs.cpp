// Cipher, DeCipher and EncryptionError; BlobToBase64, BlobFromBase64,
// UTF8FromAnsi and UTF8ToAnsi.
//
// Cipher (algorithm, data, key [, mode [, vector]]) encrypts a BLOB:
//   algorithm 1 AES-128 (16-byte key), 2 AES-192 (24), 3 AES-256 (32),
//   4 Triple DES with three keys (24); mode "CBC" (the default), "ECB",
//   "CFB", "OFB", or "CTR" (AES only); CBC and ECB pad with PKCS#7.
// Without a vector argument a random vector of the algorithm's block size
// is drawn and put before the output, and DeCipher without one reads it
// back from the front of its data; with one, the vector is used as given
// and nothing is added. ECB takes no vector. The result is null on failure
// and EncryptionError tells why: -1 unknown algorithm, -2 wrong key length,
// -3 unknown mode, -4 wrong vector length, -5 data that does not decrypt,
// -6 the library refused.
#include <cstdint>
#include <cstring>
#include <string>

#include "base/core/blob.h"
#include "base/hooks/const_access.h"
#include "base/sys/load_failure.h"
#include "base/text/utf8.h"
#include "builtins/frame.h"
#include "builtins/register.h"
#include "platform/wipe.h"
#include "builtins/side_state.h"
#include "expr/func_tab.h"
#include "platform/cipher.h"

namespace {

enum : int {
  OP_BLOBTOBASE64 = 402,
  OP_BLOBFROMBASE64 = 403,
  OP_CIPHER = 453,
  OP_DECIPHER = 454,
  OP_ENCRYPTIONERROR = 458,
  OP_UTF8FROMANSI = 463,
  OP_UTF8TOANSI = 464,
};

// System messages of the encryption error codes -1 to -6.
constexpr int32_t MSG_CRYPTO_FIRST = 1664;
constexpr int32_t CRYPTO_TEXT_ROOM = 121;

// A BLOB argument's bytes; a null argument takes back its counted null.
std::string blob_bytes(EXP_CTX& ctx, int k) {
  EXP_CELL& c = builtin_arg(ctx, k);
  if (c.is_null) {
    builtin_null_consumed(ctx);
    return std::string();
  }
  const BLOB_TYPE* b = builtin_arg_blob(ctx, k);
  if (!b || !b->data) return std::string();
  return std::string(reinterpret_cast<const char*>(b->data), b->length);
}

void ret_bytes(EXP_CTX& ctx, const std::string& bytes) {
  if (!blob_length_fits(bytes.size())) {
    builtin_ret_null(ctx, 'O');
    return;
  }
  BLOB_TYPE* out = builtin_ret_blob(ctx);
  out->kind = 0;
  out->length = static_cast<uint32_t>(bytes.size());
  if (out->length) {
    blob_alloc_data(out);
    std::memcpy(out->data, bytes.data(), bytes.size());
  }
}

void cipher(EXP_CTX& ctx, int32_t argc, bool encrypt) {
  // The library loads at its first use: a missing one is reported by the
  // load-failure hook, and the result is null.
  DLL_EXT_HOOK_SCOPE hook;
  if (!plat::cipher_library()) {
    builtin_ret_null(ctx, 'O');
    return;
  }
  const int32_t algorithm = builtin_arg_int(ctx, 1);
  std::string data = blob_bytes(ctx, 2);
  std::string key = blob_bytes(ctx, 3);
  std::string out;
  // The key, the plaintext (data or result) and their copies are wiped on
  // every way out.
  struct WIPE {
    std::string &a, &b, &c;
    ~WIPE() {
      plat::secret_wipe(a);
      plat::secret_wipe(b);
      plat::secret_wipe(c);
    }
  } wipe{data, key, out};
  std::string mode = "CBC";
  if (argc > 3) mode = builtin_arg_string(ctx, 4);
  const int32_t iv_len = plat::cipher_iv_length(algorithm, mode);
  std::string iv;
  bool iv_given = false;
  if (argc > 4) {
    iv = blob_bytes(ctx, 5);
    iv_given = true;
  }
  int32_t code = plat::CIPHER_OK;
  if (!iv_given && iv_len > 0) {
    if (encrypt) {
      iv.resize(static_cast<std::size_t>(iv_len));
      if (!plat::random_bytes(reinterpret_cast<unsigned char*>(iv.data()), iv_len)) code = plat::CIPHER_FAILED;
    } else if (data.size() < static_cast<std::size_t>(iv_len)) {
      code = plat::CIPHER_BAD_DATA;
    } else {
      iv = data.substr(0, static_cast<std::size_t>(iv_len));
      std::string rest = data.substr(static_cast<std::size_t>(iv_len));
      plat::secret_wipe(data);
      data.swap(rest);
    }
  }
  if (code == plat::CIPHER_OK) code = plat::cipher_run(algorithm, mode, key, iv, data, encrypt, &out);
  if (code == plat::CIPHER_OK && encrypt && !iv_given && iv_len > 0) out.insert(0, iv);
  builtin_side(ctx).crypto_error = code;
  if (code != plat::CIPHER_OK) {
    builtin_ret_null(ctx, 'O');
    return;
  }
  ret_bytes(ctx, out);
}

void body_cipher(EXP_CTX& ctx, int32_t argc) { cipher(ctx, argc, true); }
void body_decipher(EXP_CTX& ctx, int32_t argc) { cipher(ctx, argc, false); }

void body_encryptionerror(EXP_CTX& ctx, int32_t) {
  const int32_t code = builtin_side(ctx).crypto_error;
  char text[CRYPTO_TEXT_ROOM] = {};
  int n = 0;
  if (code <= -1 && code >= -6) n = const_text_get(MSG_CRYPTO_FIRST - 1 - code, text, CRYPTO_TEXT_ROOM - 1);
  while (n > 0 && text[n - 1] == ' ') --n;
  if (n <= 0) {
    builtin_ret_null(ctx, 'A');
    return;
  }
  ctx.ret_alpha(text, n);
}

// ---- Base64 ------------------------------------------------------------------------------

void base64(EXP_CTX& ctx, bool encode) {
  EXP_CELL& a = builtin_arg(ctx, 1);
  const BLOB_TYPE* in = a.is_null ? nullptr : builtin_arg_blob(ctx, 1);
  if (!in) {
    if (a.is_null) builtin_null_consumed(ctx);
    builtin_ret_null(ctx, 'O');
    return;
  }
  std::string out;
  bool ok = true;
  if (encode) {
    // Four characters for every three bytes, counted in 64 bits: a text
    // that no BLOB holds is refused before it is made.
    const uint64_t n = in->data ? in->length : 0;
    if (!blob_length_fits((n + 2) / 3 * 4)) {
      builtin_ret_null(ctx, 'O');
      return;
    }
    out = plat::base64_encode(in->data, static_cast<std::size_t>(n));
  } else {
    ok = plat::base64_decode(reinterpret_cast<const char*>(in->data), in->data ? in->length : 0, &out);
  }
  if (!ok || out.empty()) {
    builtin_ret_null(ctx, 'O');
    return;
  }
  ret_bytes(ctx, out);
}

void body_blobtobase64(EXP_CTX& ctx, int32_t) { base64(ctx, true); }
void body_blobfrombase64(EXP_CTX& ctx, int32_t) { base64(ctx, false); }

// ---- UTF-8 ----------------------------------------------------------------------------------

void utf8(EXP_CTX& ctx, bool from_ansi) {
  EXP_CELL& a = builtin_arg(ctx, 1);
  if (a.is_null) {
    builtin_null_consumed(ctx);
    builtin_ret_null(ctx, 'O');
    return;
  }
  std::string t = builtin_arg_string(ctx, 1);
  while (!t.empty() && t.back() == ' ') t.pop_back();
  UTF8_STR s(ctx.owner);
  std::string out;
  if (from_ansi) {
    if (!t.empty()) {
      s.from_ansi(t.c_str(), static_cast<int32_t>(t.size()));
      s.trim();
      out.assign(s.c_str(), s.length());
    }
  } else {
    s.assign(t.c_str());
    out = s.to_ansi();
  }
  ret_bytes(ctx, out);
}

void body_utf8fromansi(EXP_CTX& ctx, int32_t) { utf8(ctx, true); }
void body_utf8toansi(EXP_CTX& ctx, int32_t) { utf8(ctx, false); }

}  // namespace

void builtins_crypto_register() {
  func_body_set(OP_CIPHER, body_cipher);
  func_body_set(OP_DECIPHER, body_decipher);
  func_body_set(OP_ENCRYPTIONERROR, body_encryptionerror);
  func_body_set(OP_BLOBTOBASE64, body_blobtobase64);
  func_body_set(OP_BLOBFROMBASE64, body_blobfrombase64);
  func_body_set(OP_UTF8FROMANSI, body_utf8fromansi);
  func_body_set(OP_UTF8TOANSI, body_utf8toansi);
}
