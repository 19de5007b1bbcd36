// Numbered settings: one layer of 160 slots. A context has three of them in
// its environment record (top, runtime, base) and a resolved table naming,
// per number, the layer that answers.
//
// Top and runtime layers own heap copies of their values; the base layer
// points into the owning record (and at process-wide words) and owns nothing.
// An empty slot reads as 0, a blank or an empty text: the numbers that have
// no base binding are safe to read.
#pragma once

#include <cstdint>

#include "settings/comp_env.h"

class ENV_RECORD;

constexpr int SETTING_COUNT = 160;

class SETTING_LAYER {
 public:
  // owner: the record this layer belongs to (embedded in the owning context).
  explicit SETTING_LAYER(ENV_RECORD* owner) : owner_(owner) {}
  ~SETTING_LAYER() = default;
  SETTING_LAYER(const SETTING_LAYER&) = delete;
  SETTING_LAYER& operator=(const SETTING_LAYER&) = delete;

  // Base layer: points every bound slot at the owner's field (or a
  // process-wide word). Call again after the record replaces an owned text.
  void bind_env();
  // Empties every slot without freeing (base layer, teardown).
  void clear_all();
  // Frees the copies of every set slot and empties it (top, runtime layers).
  void free_all();

  char get_char(int n) const {
    const char* p = static_cast<const char*>(slot_[n]);
    return p ? *p : ' ';
  }
  int32_t get_int(int n) const {
    const int32_t* p = static_cast<const int32_t*>(slot_[n]);
    return p ? *p : 0;
  }
  int32_t get_num(int n) const { return get_int(n); }
  const char* get_str(int n) const {
    const char* p = static_cast<const char*>(slot_[n]);
    return p ? p : "";
  }
  const void* get_ptr(int n) const { return slot_[n] ? slot_[n] : ""; }

  void set(int n, char value);
  void set_int(int n, int32_t value);
  void set_num(int n, int32_t value) { set_int(n, value); }
  void set_str(int n, const char* text);
  void clear(int n);
  bool is_set(int n) const { return slot_[n] != nullptr; }

  // A component keyword-table row (kind 0 to 8) from its text.
  void set_component_item(int kind, const char* text);
  // The first count items of a component, in order, their texts taken from
  // the component's text block (cut to 255 characters). An index beyond the
  // list throws the list's ILLEGAL_BOUNDERY.
  void apply_comp_env_items(const COMP_ENV_ITEMS& items, int32_t count, const char* text_block);
  // A runtime keyword-table setting from its text.
  void set_runtime_item(int n, const char* text);

  ENV_RECORD* owner() const { return owner_; }

 private:
  void put(int n, const void* bytes, int32_t len);

  void* slot_[SETTING_COUNT] = {};
  ENV_RECORD* owner_;
};

// Yes/no text of component and run-time items: "Y" 1, "N" 0 (upper case
// only), otherwise the decimal value.
int32_t setting_yes_no_value(const char* text);
// The decimal value of a text: digits collected, '-' anywhere negates; 0
// when it does not fit 32 bits.
int32_t setting_decimal_value(const char* text);
