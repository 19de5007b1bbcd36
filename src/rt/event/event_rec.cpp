/*
 * Compares event records and manages the value lists that travel with queued events. Release and
 * copy both walk the packed data through one helper, which turns the size array into running
 * offsets and hands over those of the blob headers. The headers are moved in and out with memcpy,
 * because a packed offset need not be aligned.
 */
#include "rt/event/event_rec.h"

#include <cstring>

#include "base/core/blob.h"
#include "base/core/memory.h"

bool event_rec_equal(const EVENT_REC& a, const EVENT_REC& b) {
  return a.code == b.code && a.ch == b.ch && a.second == b.second && a.target == b.target &&
         std::memcmp(a.word, b.word, sizeof a.word) == 0;
}


namespace {

// Walks the 'O' values of a list: offset of each inside the packed data,
// skipped when its record would not lie wholly inside the data.
template <class F>
void for_each_blob(const EVENT_VALUES& v, F&& f) {
  if (!v.types || !v.sizes || !v.data) return;
  int64_t offset = 0;
  for (int32_t i = 0; i < v.count; ++i) {
    const int32_t size = v.sizes[i];
    // A negative size ends the walk, since no later offset can be derived from it.
    if (size < 0) return;
    // With sizes 4, 10 and an 'O' in third place, the header is read at offset 14. A skipped
    // header still advances the offset.
    if (v.types[i] == 'O' && offset + static_cast<int64_t>(sizeof(BLOB_TYPE)) <= v.data_size)
      f(static_cast<std::size_t>(offset));
    offset += size;
  }
}

template <class T>
T* dup_array(const T* source, int32_t count) {
  if (!source || count <= 0) return nullptr;
  return static_cast<T*>(mem_dup(static_cast<int32_t>(sizeof(T)) * count, source));
}

}  // namespace

void event_values_release(EVENT_VALUES* values) {
  if (!values) return;
  if (!values->single_block) {
    for_each_blob(*values, [&](std::size_t at) {
      BLOB_TYPE blob;
      std::memcpy(static_cast<void*>(&blob), values->data + at, sizeof blob);
      blob_free_data(&blob, 1);
      std::memcpy(values->data + at, static_cast<const void*>(&blob), sizeof blob);
    });
    mem_release(values->types);
    mem_release(values->sizes);
    mem_release(values->flags);
  }
  mem_release(values->data);
  mem_release(values);
}

EVENT_VALUES* event_values_copy(const EVENT_VALUES* values) {
  if (!values) return nullptr;
  auto* copy = static_cast<EVENT_VALUES*>(mem_zalloc(static_cast<int32_t>(sizeof(EVENT_VALUES))));
  copy->count = values->count;
  copy->types = dup_array(values->types, values->count);
  copy->sizes = dup_array(values->sizes, values->count);
  copy->flags = dup_array(values->flags, values->count);
  copy->data = dup_array(values->data, values->data_size);
  copy->data_size = copy->data ? values->data_size : 0;
  // The copy's arrays are separate blocks even when the source was a single block, so release must
  // free each one.
  copy->single_block = 0;
  for_each_blob(*copy, [&](std::size_t at) {
    BLOB_TYPE source;
    std::memcpy(static_cast<void*>(&source), values->data + at, sizeof source);
    BLOB_TYPE fresh;
    // The duplicated bytes still hold the source's blob pointer. Overwriting them with a fresh
    // header keeps the two lists from freeing the same data.
    fresh.length = source.length;
    if (source.data && source.length) {
      blob_alloc_data(&fresh);
      std::memcpy(fresh.data, source.data, source.length);
    }
    std::memcpy(copy->data + at, static_cast<const void*>(&fresh), sizeof fresh);
  });
  return copy;
}
