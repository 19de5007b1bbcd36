// What the built-ins that reach outside keep for one evaluator context: the
// messages of the last XML validation, the header of the last HTTP reply,
// the last directory and encryption error codes, the client-certificate
// store and the open directory search of DirFirst and DirNext. The context's vector_value member points at it; an entry left by
// a context that ended at the same address is recognised and emptied.
// Released with the context (builtin_side_release, the evaluator's context
// release).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class EXP_CTX;
class CLIENT_CERTS_STORE;

struct BUILTIN_SIDE {
  BUILTIN_SIDE();
  ~BUILTIN_SIDE();
  BUILTIN_SIDE(const BUILTIN_SIDE&) = delete;
  BUILTIN_SIDE& operator=(const BUILTIN_SIDE&) = delete;

  std::vector<std::u16string> validation;  // UTF-16 messages of the last XMLValidate
  bool has_header = false;                 // a last HTTP header exists
  std::string last_header;                 // the whole header block of the last reply
  int32_t ldap_error = 0;                  // the last LDAPGet's code
  int32_t crypto_error = 0;                // the last Cipher's or DeCipher's code
  std::unique_ptr<CLIENT_CERTS_STORE> certs;  // null until the first certificate is added
  std::vector<std::string> dir_names;      // the names the open search has still to give
  std::size_t dir_next = 0;                // the next of them
};

BUILTIN_SIDE& builtin_side(EXP_CTX& ctx);
void builtin_side_release(EXP_CTX& ctx);
