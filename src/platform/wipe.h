// Overwriting memory that held a credential or key material, in a way the
// compiler does not remove (the C library's explicit_bzero).
#pragma once

#include <cstddef>
#include <string>

namespace plat {

void secret_wipe_buffer(void* data, std::size_t n);
// Overwrites the text's bytes, then empties it.
void secret_wipe(std::string& text);

}  // namespace plat
