#include "base/core/memory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "base/core/fatal.h"

namespace {

std::atomic<int32_t> g_mem_users{0};

void mem_start_hook() {}
void mem_end_hook() {}

unsigned char* raw_of(void* block) { return static_cast<unsigned char*>(block) - MEM_HEADER_SIZE; }

int32_t& room_of(void* block) {
  return *reinterpret_cast<int32_t*>(static_cast<unsigned char*>(block) - 2 * sizeof(int32_t));
}

constexpr int32_t MAX_ROOM = INT32_MAX - static_cast<int32_t>(MEM_HEADER_SIZE);

// Reallocates to exactly `room` usable bytes; the bytes beyond the length
// word are left for the caller to zero.
void* reallocate(void* block, int32_t room) {
  auto* raw = static_cast<unsigned char*>(std::realloc(raw_of(block), MEM_HEADER_SIZE + static_cast<std::size_t>(room)));
  if (!raw) mem_out_of_memory();
  void* moved = raw + MEM_HEADER_SIZE;
  room_of(moved) = room;
  return moved;
}

bool is_white(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

unsigned char lower_ascii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

}  // namespace

void mem_out_of_memory() {
  abnormal_termination("Out of memory", 0, 1);
  std::abort();  // the fatal exit does not return with the end-context switch set
}

namespace {

// Blocks up to this size (header included) come from malloc, whose
// per-thread cache calloc does not use, and are zeroed here; larger ones
// from calloc, which takes fresh pages as they are.
constexpr std::size_t SMALL_BLOCK = 1024;

// A block of length bytes with its header set, its bytes zeroed unless the
// caller fills them all (zero false).
void* block_new(int32_t length, bool zero) {
  const std::size_t size = MEM_HEADER_SIZE + static_cast<std::size_t>(length);
  unsigned char* raw;
  if (size <= SMALL_BLOCK) {
    raw = static_cast<unsigned char*>(std::malloc(size));
    if (!raw) mem_out_of_memory();
    // Kept apart: the compiler would join the malloc and the memset into
    // the calloc this avoids.
    __asm__ volatile("" : "+r"(raw));
    std::memset(raw, 0, zero ? size : MEM_HEADER_SIZE);
  } else {
    raw = static_cast<unsigned char*>(std::calloc(1, size));
    if (!raw) mem_out_of_memory();
  }
  void* block = raw + MEM_HEADER_SIZE;
  room_of(block) = length;
  mem_block_len(block) = length;
  return block;
}

}  // namespace

void* mem_zalloc(int32_t length) {
  if (length <= 0) return nullptr;
  return block_new(length, true);
}

void* mem_zalloc_array(int32_t length) { return mem_zalloc(length); }

void mem_release(void* block) {
  if (!block) return;
  // Bytes beyond the length word hold nothing of the block's: a shrink wipes
  // what it gives up.
  const int32_t length = mem_block_len(block);
  if (length > 0) std::memset(block, 0xFF, static_cast<std::size_t>(length));
  std::free(raw_of(block));
}

void* mem_alloc_fill(int32_t length, unsigned char value) {
  void* block = mem_zalloc(length);
  if (block && value != 0) std::memset(block, value, static_cast<std::size_t>(length));
  return block;
}

void* mem_alloc_zero(int32_t length) { return mem_alloc_fill(length, 0); }

void* mem_dup(int32_t length, const void* source) {
  if (length <= 0) return nullptr;
  void* block = block_new(length, false);
  std::memcpy(block, source, static_cast<std::size_t>(length));
  return block;
}

int32_t mem_init() {
  int32_t before = g_mem_users.fetch_add(1);
  if (before == 0) mem_start_hook();
  return before;
}

int32_t mem_term() {
  int32_t after = g_mem_users.fetch_sub(1) - 1;
  if (after == 0) mem_end_hook();
  return after;
}

void* mem_block_realloc(void* block, int32_t new_length, bool zero_added) {
  if (new_length <= 0) {
    mem_release(block);
    return nullptr;
  }
  if (!block) return mem_zalloc(new_length);
  const int32_t old_length = mem_block_len(block);
  const int32_t room = room_of(block);
  if (new_length < old_length)
    std::memset(static_cast<unsigned char*>(block) + new_length, 0xFF, static_cast<std::size_t>(old_length - new_length));
  if (new_length > room) {
    const int32_t step = room / 2 < MAX_ROOM - room ? room + room / 2 : MAX_ROOM;
    block = reallocate(block, new_length > step ? new_length : step);
  } else if (new_length < room / 4) {
    block = reallocate(block, new_length);
  }
  if (zero_added && new_length > old_length)
    std::memset(static_cast<unsigned char*>(block) + old_length, 0, static_cast<std::size_t>(new_length - old_length));
  mem_block_len(block) = new_length;
  return block;
}

void mem_reverse(void* buffer, int32_t length) {
  auto* b = static_cast<unsigned char*>(buffer);
  for (int32_t i = 0, j = length - 1; i < j; ++i, --j) {
    unsigned char t = b[i];
    b[i] = b[j];
    b[j] = t;
  }
}

void mem_copy_reversed(void* destination, const void* source, int32_t length) {
  auto* d = static_cast<unsigned char*>(destination);
  const auto* s = static_cast<const unsigned char*>(source);
  for (int32_t i = 0; i < length; ++i) d[i] = s[length - 1 - i];
}

const char* mem_find_text(const char* buffer, int32_t buffer_length, const char* text, int32_t text_length,
                          int nocase, int whole_word) {
  if (!buffer || !text || buffer_length < 0 || text_length < 0 || text_length > buffer_length) return nullptr;
  const auto* b = reinterpret_cast<const unsigned char*>(buffer);
  const auto* t = reinterpret_cast<const unsigned char*>(text);
  for (int32_t pos = 0; pos + text_length <= buffer_length; ++pos) {
    int32_t i = 0;
    if (nocase) {
      while (i < text_length && lower_ascii(b[pos + i]) == lower_ascii(t[i])) ++i;
    } else {
      while (i < text_length && b[pos + i] == t[i]) ++i;
    }
    if (i < text_length) continue;
    if (whole_word) {
      if (pos > 0 && !is_white(b[pos - 1])) continue;
      int32_t end = pos + text_length;
      if (end < buffer_length && !is_white(b[end]) && b[end] != '=' && b[end] != '\0') continue;
    }
    return buffer + pos;
  }
  return nullptr;
}
