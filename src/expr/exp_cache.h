// The field-expression cache of a runtime task: one entry per expression
// of its task definition, kept by the task's runtime record (RT_TASK) and
// read and written by the evaluator (EXP_CTX::field_cache_get / _put).
#pragma once

#include <cstdint>
#include <vector>

#include "base/core/blob.h"
#include "base/value/num.h"

struct EXP_ENTRY;

// One entry (per expression number).
struct EXP_CACHE_ENTRY {
  uint8_t valid;
  uint8_t is_null;
  char type;          // the value's type letter
  char* text;         // alpha: an owned memory block (NUL-terminated)
  int32_t text_len;
  int32_t logical;
  NUM_TYPE number;
  BLOB_TYPE blob;     // objects: an owned copy
};
// Releases what an entry owns and marks it not valid.
void exp_cache_entry_clear(EXP_CACHE_ENTRY& entry);

// The entries of one runtime task. A copied record starts without entries
// of its own; the entries are released with the record.
class EXP_CACHE_SLOTS {
 public:
  EXP_CACHE_SLOTS() = default;
  EXP_CACHE_SLOTS(const EXP_CACHE_SLOTS&) {}
  EXP_CACHE_SLOTS& operator=(const EXP_CACHE_SLOTS& other) {
    if (this != &other) release();
    return *this;
  }
  ~EXP_CACHE_SLOTS() { release(); }

  // The task starts (with the cache switched on) over its count expressions:
  // without entries (or with entries for another count) one entry each,
  // none valid; else the entries of the expressions not stable for the
  // whole run (flag EXP_FLAG_STABLE clear) are made not valid, the others
  // keep the values of the earlier run.
  void start(const EXP_ENTRY* entries, int32_t count);
  // Entry n (1-based), or null outside the entries.
  EXP_CACHE_ENTRY* entry(int32_t n) {
    return n >= 1 && n <= static_cast<int32_t>(slots_.size()) ? &slots_[static_cast<std::size_t>(n - 1)] : nullptr;
  }
  int32_t count() const { return static_cast<int32_t>(slots_.size()); }
  void release();

 private:
  std::vector<EXP_CACHE_ENTRY> slots_;
};
