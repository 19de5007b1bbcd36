// Memory whose addresses fit in 32 bits, for structures handed to code that
// keeps 4-byte addresses. Pages are mapped private and zero-filled.
#pragma once

#include <cstddef>

namespace plat {

// At least `size` bytes (1 when 0) below 4 GB, or null when the address
// space there is exhausted. Release with low_unmap and the same size.
void* low_map(std::size_t size);
void low_unmap(void* block, std::size_t size);

}  // namespace plat
