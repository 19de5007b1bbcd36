// The first icon of a program or library file (PE format), read as data:
// the resource directory's first group icon and its largest image, put
// together as an ICO file. Every offset, size and count is checked against
// the bytes; anything else gives an empty result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

std::vector<uint8_t> pe_first_icon(const uint8_t* data, size_t size);
