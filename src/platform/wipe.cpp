// Wiping of secrets.
#include "platform/wipe.h"

#include <string.h>

namespace plat {

void secret_wipe_buffer(void* data, std::size_t n) {
  // the C library's wipe: never removed as a dead store, and it needs no
  // crypto library loaded
  if (data && n) explicit_bzero(data, n);
}

void secret_wipe(std::string& text) {
  secret_wipe_buffer(text.data(), text.size());
  text.clear();
}

}  // namespace plat
