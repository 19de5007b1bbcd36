// Memory blocks: zero-filled blocks that carry their own length.
//
// A block has a 16-byte header so that user addresses stay 16-aligned; the
// 32-bit signed length word stands directly before the user address. The
// containers read that word as the capacity of their element buffer and
// raise or lower it by growing or shrinking the block with mem_block_resize
// (never by writing it). The allocation behind a resized block may be larger
// than its length word says: the room word before the length word keeps its
// real size, so that a block that grows step by step is reallocated only
// geometrically. mem_block_resize hands out the bytes beyond the length word
// zeroed (mem_block_grow leaves them to a container that fills every element
// it hands out). A shrink wipes the bytes it gives up and a release the bytes
// of the length word, so no byte the block held is left unwiped.
#pragma once

#include <cstdint>
#include <cstddef>

constexpr std::size_t MEM_HEADER_SIZE = 16;

void* mem_zalloc(int32_t length);
void* mem_zalloc_array(int32_t length);
void  mem_release(void* block);
void* mem_alloc_fill(int32_t length, unsigned char value);
void* mem_alloc_zero(int32_t length);
void* mem_dup(int32_t length, const void* source);
int32_t mem_init();
int32_t mem_term();
// The fatal "Out of memory" exit (code 0, end-context switch set) of every
// allocation that the heap cannot supply.
[[noreturn]] void mem_out_of_memory();

// The length word of a block (usable bytes). Read it; mem_block_resize
// changes it.
inline int32_t& mem_block_len(void* block) {
  return *reinterpret_cast<int32_t*>(static_cast<unsigned char*>(block) - sizeof(int32_t));
}
inline int32_t mem_block_len(const void* block) {
  return *reinterpret_cast<const int32_t*>(static_cast<const unsigned char*>(block) - sizeof(int32_t));
}

// The bytes the allocation behind a block holds (at least its length word).
inline int32_t mem_block_room(const void* block) {
  return *reinterpret_cast<const int32_t*>(static_cast<const unsigned char*>(block) - 2 * sizeof(int32_t));
}

// Gives a block (null allocates) new_length usable bytes, keeps its contents,
// zero-fills the added bytes and writes the new length word. The allocation
// grows by at least half its room when it must grow, and shrinks when the
// length falls below a quarter of it. Exhaustion goes through the fatal
// exit. new_length 0 releases the block and returns null. (Growth within the
// room is done in line; mem_block_realloc is the rest, which leaves the added
// bytes as they are when zero_added is false.)
void* mem_block_realloc(void* block, int32_t new_length, bool zero_added = true);
inline void* mem_block_resize(void* block, int32_t new_length) {
  if (block) {
    const int32_t length = mem_block_len(block);
    if (new_length >= length && new_length <= mem_block_room(block)) {
      __builtin_memset(static_cast<unsigned char*>(block) + length, 0, static_cast<std::size_t>(new_length - length));
      mem_block_len(block) = new_length;
      return block;
    }
  }
  return mem_block_realloc(block, new_length);
}

// As mem_block_resize for a block that grows, except that bytes added within
// the allocation's room are not zeroed: for containers that fill every
// element they hand out.
inline void* mem_block_grow(void* block, int32_t new_length) {
  if (block && new_length >= mem_block_len(block) && new_length <= mem_block_room(block)) {
    mem_block_len(block) = new_length;
    return block;
  }
  return mem_block_realloc(block, new_length, false);
}

// Room for at least count elements of T in the memory block of an array
// (a block of one element for none, so that an empty table is an allocated
// array); a block that must grow at least doubles.
template <class T>
void mem_array_room(T*& array, int32_t count) {
  const int32_t want = (count < 1 ? 1 : count) * static_cast<int32_t>(sizeof(T));
  if (!array) {
    array = static_cast<T*>(mem_zalloc(want));
    return;
  }
  const int32_t have = mem_block_len(array);
  if (have >= want) return;
  array = static_cast<T*>(mem_block_resize(array, have * 2 > want ? have * 2 : want));
}

// ---- memory routines ---------------------------------------------------------

void mem_reverse(void* buffer, int32_t length);
// The destination's first byte is the source's last.
void mem_copy_reversed(void* destination, const void* source, int32_t length);
// The first position where the text lies completely inside the buffer, or
// null. `nocase`: letters compared regardless of case. `whole_word`: the match
// must start the buffer or follow white space, and end the buffer or be
// followed by white space, '=' or a NUL byte. Reads nothing outside
// [buffer, buffer + buffer_length) and [text, text + text_length).
const char* mem_find_text(const char* buffer, int32_t buffer_length, const char* text, int32_t text_length,
                          int nocase, int whole_word);
