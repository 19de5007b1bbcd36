// Wiping of secrets.
#include "platform/wipe.h"

#include <openssl/crypto.h>

namespace plat {

void secret_wipe_buffer(void* data, std::size_t n) {
  if (data && n) OPENSSL_cleanse(data, n);
}

void secret_wipe(std::string& text) {
  secret_wipe_buffer(text.data(), text.size());
  text.clear();
}

}  // namespace plat
