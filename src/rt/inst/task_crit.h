// Range and locate criteria of a task instance: value pairs, the criteria
// lists of a cursor record, the working set of a range or locate entry
// (begin, fill, merge, key choice, cursor definition, store, end), the
// limits evaluated at task start, and the key choice and key switch.
//
// The cursor records here are the instance's own description of a cursor's
// criteria (its key, options, field list and three criteria lists); the data
// view opens, defines and releases the cursor they describe
// (rt/inst/crit_view.h).
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "rt/task/range_pair.h"
#include "rt/task/task_inst.h"

// ---- value pairs -----------------------------------------------------------

// One pair per task field, with the field's value size.
class PAIR_TABLE {
 public:
  explicit PAIR_TABLE(std::vector<int32_t> sizes);
  PAIR_TABLE(const PAIR_TABLE& other);
  PAIR_TABLE& operator=(const PAIR_TABLE&) = delete;
  ~PAIR_TABLE();
  int32_t count() const { return static_cast<int32_t>(pairs_.size()); }
  RANGE_PAIR& at(int32_t i) { return pairs_[static_cast<size_t>(i)]; }
  const RANGE_PAIR& at(int32_t i) const { return pairs_[static_cast<size_t>(i)]; }
  int32_t size(int32_t i) const { return sizes_[static_cast<size_t>(i)]; }
  // Whether any pair holds a value.
  bool any() const;

 private:
  std::vector<RANGE_PAIR> pairs_;
  std::vector<int32_t> sizes_;
};
using PAIR_TABLE_PTR = std::unique_ptr<PAIR_TABLE>;

// ---- cursor records --------------------------------------------------------

enum : int { CRIT_FIRST = 0, CRIT_LOCATE = 1, CRIT_RANGE = 2 };
// Item states: 0 not in force, 1 in force, 2 set by the task definition.
struct CRIT_ITEM {
  int32_t pos = 0;   // position in the cursor's field list
  uint8_t from_state = 0;
  uint8_t to_state = 0;
  int32_t size = 0;  // the field's value size
};

// A criteria list: items and their pairs, parallel. A pair's address holds
// until the list grows or shrinks. Copies are deep.
class CRIT_LIST {
 public:
  CRIT_LIST() = default;
  CRIT_LIST(const CRIT_LIST& other);
  CRIT_LIST& operator=(const CRIT_LIST& other);
  ~CRIT_LIST();
  int32_t count() const { return static_cast<int32_t>(items.size()); }
  RANGE_PAIR* append(int32_t pos, int32_t size);
  void remove(int32_t at);
  void clear();

  std::vector<CRIT_ITEM> items;
  std::vector<RANGE_PAIR> pairs;
};

inline constexpr uint32_t CRSR_OPT_LOCATE_LIST = 1u << 5;  // the locate list is in force
inline constexpr uint32_t CRSR_OPT_LOCATE = 1u << 11;      // a locate cursor

// A list of indexes held in its owner up to ROOM entries, on the heap
// beyond. Copies are deep.
template <size_t ROOM_>
class INDEX_LIST {
 public:
  static constexpr size_t ROOM = ROOM_;
  INDEX_LIST() = default;
  INDEX_LIST(std::initializer_list<int32_t> v) { assign(v.begin(), v.size()); }
  INDEX_LIST(const std::vector<int32_t>& v) { assign(v.data(), v.size()); }
  INDEX_LIST(const INDEX_LIST& other) { assign(other.data(), other.size()); }
  INDEX_LIST& operator=(const INDEX_LIST& other) {
    if (this != &other) assign(other.data(), other.size());
    return *this;
  }
  INDEX_LIST& operator=(std::initializer_list<int32_t> v) {
    assign(v.begin(), v.size());
    return *this;
  }
  INDEX_LIST& operator=(const std::vector<int32_t>& v) {
    assign(v.data(), v.size());
    return *this;
  }
  void assign(const int32_t* src, size_t n) {
    if (n > ROOM) {
      heap_ = std::make_unique_for_overwrite<int32_t[]>(n);
      std::memcpy(heap_.get(), src, n * sizeof(int32_t));
    } else {
      heap_.reset();
      if (n) std::memcpy(room_, src, n * sizeof(int32_t));
    }
    size_ = n;
  }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const int32_t* data() const { return heap_ ? heap_.get() : room_; }
  int32_t operator[](size_t i) const { return data()[i]; }
  const int32_t* begin() const { return data(); }
  const int32_t* end() const { return data() + size_; }
  // Whether the entries are held on the heap (more than ROOM).
  bool on_heap() const { return heap_ != nullptr; }

 private:
  int32_t room_[ROOM] = {};
  std::unique_ptr<int32_t[]> heap_;
  size_t size_ = 0;
};

// A cursor record's field list.
using CRSR_FIELDS = INDEX_LIST<16>;

struct CRSR_CRIT {
  int32_t cursor_word = 0;
  uint32_t options = 0;
  char locate_dir = 'A';
  uint8_t key_index = 0;             // key number - 1
  CRSR_FIELDS field_index;           // per cursor field position: the source's field index (0-based)
  CRIT_LIST lists[3];                // first, locate, range
  // The position of a source field in the field list; -1 when not carried.
  int32_t pos_of(int32_t source_index) const;
};

// ---- keys -----------------------------------------------------------------

inline constexpr uint32_t KEY_BUILT = 0x80;   // built at run time (a sort)
inline constexpr uint32_t KEY_HIDDEN = 0x100; // no longer offered
inline constexpr uint32_t KEY_SWITCH = 0x200; // switched to without re-opening on a criteria definition

// A key's segments.
using KEY_SEGS = INDEX_LIST<4>;

struct TASK_KEY {
  uint32_t flags = 0;
  KEY_SEGS segments;  // the source's field indexes (0-based) of its segments
};

// ---- the instance's criteria state ------------------------------------------

struct TASK_CRIT {
  // The live cursors (null until the view opens them) and the templates
  // kept in the view record.
  std::unique_ptr<CRSR_CRIT> main, locate;
  std::unique_ptr<CRSR_CRIT> tmpl[2];
  // The record whose criteria the data view's cursors serve (not owned);
  // null when the view serves none.
  const CRSR_CRIT* served = nullptr;
  bool view_has_rows = false;
  int32_t view_changed = 0;
  // Pair tables (null when absent): range pairs of fields outside the main
  // source (the main pair table), range pairs of virtual fields of links,
  // locate pairs of fields that are not main-source columns, and the static
  // range pairs taken at the first range entry.
  PAIR_TABLE_PTR range_pairs, link_pairs, locate_pairs, static_pairs;
  std::vector<uint8_t> link_refetch, link_range_present, link_locate_present;  // per link
  uint8_t virtual_range = 0;
  int32_t incr_locate_offset = 0;
  std::string locate_cond, range_cond;  // the condition texts, each stored twice

  std::vector<TASK_KEY> keys;  // the main source's keys (the instance's copy)
  int32_t keys_at_open = 0;
  int32_t key = 0;              // current key (1-based), 0 none
  int32_t first_buildable = 0;  // the first key a sort may build
  std::vector<int32_t> built;   // the runtime-built keys' entries, in list order
  int32_t built_current = -1;   // index in `built`, -1 none
  uint8_t built_in_use = 0;
  bool key_chosen = false;
  std::vector<uint8_t> position, view_position;
  bool position_null = false;
};

// The instance's criteria state, made on first use; null without instance.
TASK_CRIT* task_crit(RT_TASK* rt);

// Compares two values of a main-source field (<0, 0, >0) by the data
// layer's comparison of its storage class; bytes when the field has none.
int crit_value_compare(GCTX* ctx, RT_TASK* rt, int32_t field, const uint8_t* a, const uint8_t* b);

// ---- pairs of a working set ----------------------------------------------------

// The working set of one range or locate entry.
struct RANGE_EDIT {
  bool locate = false;
  std::unique_ptr<CRSR_CRIT> crsr;
  PAIR_TABLE_PTR pairs;  // fields outside the main source; null when none
  bool new_cursor = false;
};

// Whether field i (0-based) is a column of the main source.
bool field_is_main_column(const TASK_SPEC& spec, int32_t i);
// The pair of field i in list `list` of the edit's cursor copy; null when absent.
RANGE_PAIR* pair_in_list(RT_TASK& rt, RANGE_EDIT& e, int32_t i, int list);
RANGE_PAIR* pair_in_edit(RT_TASK& rt, RANGE_EDIT& e, int32_t i, int list);
// Finds or creates the pair (i1 1-based); with drop, the drop rule.
RANGE_PAIR* pair_get(RT_TASK& rt, RANGE_EDIT& e, int32_t i1, bool to_pass, bool drop, int list);
RANGE_PAIR* pair_list_upsert(RT_TASK& rt, RANGE_EDIT& e, int32_t i1, bool to_pass, bool drop, int list, bool keep);
// The range that applies while locating / the entered locate pair.
const RANGE_PAIR* locate_static_pair(RT_TASK& rt, int32_t i);
const RANGE_PAIR* locate_entered_pair(RT_TASK& rt, int32_t i);
// The value to show for one bound: false when there is none.
bool pair_value_get(RT_TASK& rt, RANGE_EDIT& e, uint8_t* out, int32_t i1, bool to_pass, uint8_t* out_null);
// Narrows an entered pair by a static one; `value` is the field's value block.
void pair_intersect(GCTX* ctx, RT_TASK& rt, int32_t i, RANGE_PAIR& entered, const RANGE_PAIR* stat,
                    uint8_t* value);
void pair_bound_merge(GCTX* ctx, RT_TASK& rt, int32_t i, uint8_t*& bound, uint8_t& bound_off, uint8_t* other,
                      const uint8_t* stat, uint8_t stat_off, bool lower);

// ---- the working set ------------------------------------------------------------

// Builds the working set on the entry's cursor; returns the new-cursor flag.
bool criteria_edit_begin(GCTX* ctx, RT_TASK& rt, RANGE_EDIT& e, bool locate);
void criteria_pairs_copy(RT_TASK& rt, RANGE_EDIT& e, const PAIR_TABLE* pairs, bool new_cursor);
// Narrows the edit's pairs by the static ones and takes the cursor copy
// into the slot of the entry's cursor (the old cursor released).
void criteria_merge(GCTX* ctx, RT_TASK& rt, RANGE_EDIT& e);
// The key that fits the ranged fields best; 0 none.
int32_t criteria_best_key(RT_TASK& rt, const RANGE_EDIT& e);
// Switches to `key` when set and opens and defines the cursor copy: 0 or
// the data layer's error.
int32_t criteria_crsr_define(GCTX* ctx, RT_TASK& rt, RANGE_EDIT& e, int32_t key);
// The runtime record's locate values (RT_TASK::locate_limits) made the
// locate table's pairs; null without a table.
void locate_limits_set(RT_TASK& rt, TASK_CRIT& c);
// Hands the edit's pairs to the task's table (range or locate).
void criteria_store(RT_TASK& rt, RANGE_EDIT& e);
void criteria_edit_end(RANGE_EDIT& e);
// Narrows, chooses a key (best_key true and no key chosen by the user),
// defines the cursor and, when that succeeds, stores the pairs and makes the
// copy the task's cursor. On a failure the task keeps its cursor and its
// pairs. Returns the definition's result.
int32_t criteria_apply(GCTX* ctx, RT_TASK& rt, RANGE_EDIT& e, bool best_key);

// ---- limits ------------------------------------------------------------------

// Evaluates the range and locate expressions of the fields into their pairs.
// An instance without later state (TASK_INST_EXT) whose task has no keys,
// links, ranges, locates, virtual ranges or conditions gets none here: its
// criteria would be a fresh record's, which their first use makes.
void limits_init(GCTX* ctx, RT_TASK& rt);
bool limits_compute(GCTX* ctx, RT_TASK& rt, bool allocate, bool recompute);
void pair_eval(GCTX* ctx, RT_TASK& rt, RANGE_PAIR& pair, int32_t from_expr, int32_t to_expr, int32_t i);
// The expression's stored text twice; empty without an expression.
std::string text_expr_copy(GCTX* ctx, int32_t expr);

// ---- keys -------------------------------------------------------------------

int32_t temp_keys_before(const TASK_CRIT& c, int32_t key);
// Re-opens a cursor record on a key: 0 or the data layer's error.
int32_t crsr_reopen_on_key(GCTX* ctx, RT_TASK& rt, CRSR_CRIT* c, int32_t key, bool positioned);
int32_t key_switch(GCTX* ctx, RT_TASK& rt, int32_t key, bool both);
// Runs the key list of the screens; 0 or the key switch's error.
int32_t key_choose(GCTX* ctx, RT_TASK& rt);
