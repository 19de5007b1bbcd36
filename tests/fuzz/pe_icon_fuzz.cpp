// Fuzz target of the PE icon reader: the first icon of a program or library
// file. What it gives must be one well-formed icon entry and load as an
// icon or not at all.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gui/frame/draw/pe_icon.h"
#include "platform/w32/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> ico = pe_first_icon(data, size);
  if (ico.empty()) return 0;
  if (ico.size() < 22) abort();
  uint32_t len = 0, off = 0;
  std::memcpy(&len, ico.data() + 14, 4);
  std::memcpy(&off, ico.data() + 18, 4);
  if (off != 22 || len != ico.size() - 22 || ico[0] != 0 || ico[2] != 1 || ico[4] != 1) abort();
  if (w32::HANDLE h = w32::load_image_memory(ico.data(), ico.size(), w32::IMAGE_ICON, 0, 0))
    w32::DestroyIcon(static_cast<w32::HICON>(h));
  return 0;
}
