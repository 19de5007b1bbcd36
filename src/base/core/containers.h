// Bounds-checked containers: VEC_TMPL (growable array of T in a memory
// block), VEC_TMPL_PTRS (growable array of pointers to T) and QN_STACK
// (growable stack of T on the general heap).
//
// Each instance has its own nested ILLEGAL_BOUNDERY, thrown by value when an
// index or a stack operation goes outside the elements that exist. Heap
// exhaustion while growing is fatal ("Out of memory").
//
// VEC_TMPL moves elements as raw bytes: element types keep no pointers into
// themselves. New elements are zero-filled bytes on which the default
// constructor runs.
#pragma once

#include <concepts>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "base/core/counted_array.h"
#include "base/core/memory.h"

template <class T>
class VEC_TMPL {
 public:
  class ILLEGAL_BOUNDERY {};

  // Elements added when the array must grow.
  static constexpr uint32_t GROWTH = 20;

  explicit VEC_TMPL(uint32_t n = 0) {
    if (n == 0) return;
    items_ = static_cast<T*>(mem_zalloc_array(bytes_for(n)));
    for (uint32_t i = 0; i < n; ++i) new (items_ + i) T();
    count_ = n;
  }
  ~VEC_TMPL() {
    if (count_ != 0) {
      destroy(0, count_);
      mem_release(items_);
    }
    mem_release(scratch_);
  }
  VEC_TMPL(const VEC_TMPL&) = delete;
  VEC_TMPL& operator=(const VEC_TMPL&) = delete;
  VEC_TMPL(VEC_TMPL&& o) noexcept
      : count_(o.count_), items_(o.items_), scratch_(o.scratch_), scratch_size_(o.scratch_size_) {
    o.count_ = 0;
    o.items_ = nullptr;
    o.scratch_ = nullptr;
    o.scratch_size_ = 0;
  }

  // Removes `removed` elements at `position` and inserts `inserted`
  // default-constructed ones there. Returns the element at the position, or
  // null when the vector became empty (the array is released).
  T* splice(uint32_t position, uint32_t removed, uint32_t inserted) {
    if (position > count_ || removed > count_ - position) throw ILLEGAL_BOUNDERY();
    const uint64_t new_count = static_cast<uint64_t>(count_) - removed + inserted;
    if (new_count == 0) {
      if (count_ != 0) destroy(0, count_);
      mem_release(items_);
      items_ = nullptr;
      count_ = 0;
      return nullptr;
    }
    const int32_t new_size = bytes_for(new_count);
    const int32_t capacity = items_ ? mem_block_len(items_) : 0;
    if (capacity < new_size) {
      // The new slots are zero-filled below; the rest of the reserve is
      // filled when elements are added there.
      const int32_t grown = bytes_for(new_count + GROWTH);
      items_ = static_cast<T*>(mem_block_grow(items_, grown));
    }
    destroy(position, removed);
    const uint32_t tail = count_ - position - removed;
    if (tail != 0) {
      const int32_t tail_bytes = bytes_for(tail);
      if (scratch_size_ < static_cast<uint32_t>(tail_bytes)) {
        scratch_ = mem_block_resize(scratch_, tail_bytes);
        scratch_size_ = static_cast<uint32_t>(tail_bytes);
      }
      std::memcpy(scratch_, raw(position + removed), static_cast<std::size_t>(tail_bytes));
      std::memcpy(raw(position + inserted), scratch_, static_cast<std::size_t>(tail_bytes));
    }
    if (inserted != 0) {
      std::memset(raw(position), 0, sizeof(T) * inserted);
      for (uint32_t i = 0; i < inserted; ++i) new (items_ + position + i) T();
    }
    count_ = static_cast<uint32_t>(new_count);
    return items_ + position;
  }

  T* append() { return splice(count_, 0, 1); }
  uint32_t count() const { return count_; }
  T* data() { return items_; }
  const T* data() const { return items_; }

  // Element access: any index outside 0 .. count - 1 throws.
  template <std::integral I>
  T* at(I index) {
    return items_ + checked(index);
  }
  template <std::integral I>
  const T* at(I index) const {
    return items_ + checked(index);
  }
  template <std::integral I>
  T& operator[](I index) {
    return items_[checked(index)];
  }
  template <std::integral I>
  const T& operator[](I index) const {
    return items_[checked(index)];
  }

 private:
  template <std::integral I>
  uint32_t checked(I index) const {
    if constexpr (std::is_signed_v<I>) {
      if (index < 0) throw ILLEGAL_BOUNDERY();
    }
    if (static_cast<uint64_t>(index) >= count_) throw ILLEGAL_BOUNDERY();
    return static_cast<uint32_t>(index);
  }
  static int32_t bytes_for(uint64_t n) {
    const uint64_t b = n * sizeof(T);
    if (b > static_cast<uint64_t>(INT32_MAX) - MEM_HEADER_SIZE) mem_out_of_memory();
    return static_cast<int32_t>(b);
  }
  unsigned char* raw(uint32_t index) { return reinterpret_cast<unsigned char*>(items_ + index); }
  void destroy(uint32_t from, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) items_[from + i].~T();
  }

  uint32_t count_ = 0;
  T* items_ = nullptr;
  void* scratch_ = nullptr;
  uint32_t scratch_size_ = 0;
};

template <class T>
class VEC_TMPL_PTRS {
 public:
  class ILLEGAL_BOUNDERY {};

  VEC_TMPL_PTRS() = default;
  ~VEC_TMPL_PTRS() {
    int32_t n = static_cast<int32_t>(count_);
    array_splice(items_, n, 0, n, 0);
  }
  VEC_TMPL_PTRS(const VEC_TMPL_PTRS&) = delete;
  VEC_TMPL_PTRS& operator=(const VEC_TMPL_PTRS&) = delete;

  // A new slot at the end, holding null, for the caller to fill.
  T** append() {
    int32_t n = static_cast<int32_t>(count_);
    T** slot = array_append(items_, n);
    count_ = static_cast<uint32_t>(n);
    return slot;
  }
  uint32_t count() const { return count_; }

  template <std::integral I>
  T** at(I index) {
    if constexpr (std::is_signed_v<I>) {
      if (index < 0) throw ILLEGAL_BOUNDERY();
    }
    if (static_cast<uint64_t>(index) >= count_) throw ILLEGAL_BOUNDERY();
    return items_ + index;
  }

 private:
  T** items_ = nullptr;
  uint32_t count_ = 0;
};

template <class T>
class QN_STACK {
 public:
  class ILLEGAL_BOUNDERY {};

  // Entries a new stack has room for, and the room added when it fills up.
  static constexpr int32_t GROWTH = 50;

  QN_STACK() : items_(allocate(GROWTH)), top_(0), capacity_(GROWTH) {}
  ~QN_STACK() { delete[] items_; }
  QN_STACK(const QN_STACK&) = delete;
  QN_STACK& operator=(const QN_STACK&) = delete;

  // Never refuses: when the array is full after the push it grows by 50.
  void push(const T& value) {
    items_[top_++] = value;
    if (top_ == capacity_) {
      if (capacity_ > INT32_MAX - GROWTH) mem_out_of_memory();
      T* grown = allocate(capacity_ + GROWTH);
      for (int32_t i = 0; i < top_; ++i) grown[i] = items_[i];
      delete[] items_;
      items_ = grown;
      capacity_ += GROWTH;
    }
  }
  T pop() {
    if (top_ <= 0) throw ILLEGAL_BOUNDERY();
    return items_[--top_];
  }
  int32_t count() const { return top_; }
  int32_t capacity() const { return capacity_; }

 private:
  static T* allocate(int32_t n) {
    T* p = new (std::nothrow) T[static_cast<std::size_t>(n)];
    if (!p) mem_out_of_memory();
    return p;
  }

  T* items_;
  int32_t top_;
  int32_t capacity_;
};
