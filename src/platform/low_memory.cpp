// Low memory through mmap: MAP_32BIT where the kernel offers it (x86-64
// places such mappings in the first 2 GB), otherwise a hint near the bottom
// of the address space and a check of what the kernel gave.
#include "platform/low_memory.h"

#include <sys/mman.h>

#include <cstdint>

namespace plat {

namespace {

constexpr std::uint64_t LOW_LIMIT = std::uint64_t{1} << 32;

bool fits(const void* p, std::size_t size) {
  return reinterpret_cast<std::uintptr_t>(p) + size <= LOW_LIMIT;
}

}  // namespace

void* low_map(std::size_t size) {
  if (size == 0) size = 1;
  if (size >= LOW_LIMIT) return nullptr;
#ifdef MAP_32BIT
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
#else
  void* p = mmap(reinterpret_cast<void*>(std::uintptr_t{0x10000000}), size, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
#endif
  if (p == MAP_FAILED) return nullptr;
  if (!fits(p, size)) {
    munmap(p, size);
    return nullptr;
  }
  return p;
}

void low_unmap(void* block, std::size_t size) {
  if (!block) return;
  munmap(block, size == 0 ? 1 : size);
}

}  // namespace plat
