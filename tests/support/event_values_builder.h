// Builds value lists of queued events for tests: texts as alpha values and
// byte strings as blob values ('O').
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "base/core/blob.h"
#include "base/core/memory.h"
#include "rt/event/event_rec.h"

struct EVENT_VALUE_SPEC {
  char type;          // 'A' or 'O'
  std::string bytes;  // the alpha text or the blob's data
};

inline EVENT_VALUES* event_values_make(const std::vector<EVENT_VALUE_SPEC>& specs) {
  auto* v = static_cast<EVENT_VALUES*>(mem_zalloc(static_cast<int32_t>(sizeof(EVENT_VALUES))));
  const auto n = static_cast<int32_t>(specs.size());
  v->count = n;
  if (n == 0) return v;
  v->types = static_cast<char*>(mem_zalloc(n));
  v->sizes = static_cast<int32_t*>(mem_zalloc(4 * n));
  v->flags = static_cast<uint8_t*>(mem_zalloc(n));
  int32_t total = 0;
  for (const EVENT_VALUE_SPEC& s : specs)
    total += s.type == 'O' ? static_cast<int32_t>(sizeof(BLOB_TYPE)) : static_cast<int32_t>(s.bytes.size());
  v->data_size = total;
  v->data = total ? static_cast<uint8_t*>(mem_zalloc(total)) : nullptr;
  int32_t at = 0;
  for (int32_t i = 0; i < n; ++i) {
    const EVENT_VALUE_SPEC& s = specs[static_cast<std::size_t>(i)];
    v->types[i] = s.type;
    v->flags[i] = static_cast<uint8_t>(i + 1);
    if (s.type == 'O') {
      BLOB_TYPE b;
      b.length = static_cast<uint32_t>(s.bytes.size());
      blob_alloc_data(&b);
      if (!s.bytes.empty()) std::memcpy(b.data, s.bytes.data(), s.bytes.size());
      b.key1 = 99;
      std::memcpy(v->data + at, static_cast<const void*>(&b), sizeof b);
      v->sizes[i] = static_cast<int32_t>(sizeof b);
    } else {
      if (!s.bytes.empty()) std::memcpy(v->data + at, s.bytes.data(), s.bytes.size());
      v->sizes[i] = static_cast<int32_t>(s.bytes.size());
    }
    at += v->sizes[i];
  }
  return v;
}

// The blob of value i (an 'O' value) as a copy of its record.
inline BLOB_TYPE event_values_blob(const EVENT_VALUES& v, int32_t i) {
  int32_t at = 0;
  for (int32_t k = 0; k < i; ++k) at += v.sizes[k];
  BLOB_TYPE b;
  std::memcpy(static_cast<void*>(&b), v.data + at, sizeof b);
  return b;
}
