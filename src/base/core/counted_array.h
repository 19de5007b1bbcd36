// Counted arrays: a memory block of fixed-size elements plus a separate
// element count owned by the caller.
//
// The block's length word is the capacity in bytes; an empty array is a null
// pointer with a count of 0. Growth adds headroom of 10 elements, at most
// 2048 bytes. Exhaustion is fatal ("Out of memory").
#pragma once

#include <cstdint>

// Replaces `removed` elements at `position` by `inserted` ones; only the
// difference is applied: new elements are zero-filled and inserted at the
// position, surplus ones are removed there (an equal number leaves the array
// untouched for the caller to overwrite). Returns the element at the
// position, or null when the array became empty (the block is released).
// The caller guarantees position <= count and removed <= count - position.
void* array_splice(void*& array, int32_t elem_size, int32_t& count, int32_t position, int32_t removed,
                   int32_t inserted);

// A new zero-filled element at the end.
void* array_append(void*& array, int32_t elem_size, int32_t& count);

// The headroom in bytes: 10 elements' worth, at most 2048 bytes.
constexpr int64_t array_headroom(int32_t elem_size) {
  return static_cast<int64_t>(elem_size) * 10 < 2048 ? static_cast<int64_t>(elem_size) * 10 : 2048;
}

// Gives the array a block of `bytes` plus headroom, keeping its contents, and
// writes that size into the block's length word.
void array_realloc(void*& array, int32_t elem_size, int32_t bytes);

// Typed forms: the element size is sizeof(T) unless given.
template <class T>
T* array_splice(T*& array, int32_t& count, int32_t position, int32_t removed, int32_t inserted,
                int32_t elem_size = static_cast<int32_t>(sizeof(T))) {
  void* raw = array;
  void* at = array_splice(raw, elem_size, count, position, removed, inserted);
  array = static_cast<T*>(raw);
  return static_cast<T*>(at);
}

template <class T>
T* array_append(T*& array, int32_t& count, int32_t elem_size = static_cast<int32_t>(sizeof(T))) {
  return array_splice(array, count, count, 0, 1, elem_size);
}
