// A stand-in of the task runtime's variables for the decoded-form tests,
// which steer the reads themselves: a chain of tasks (root first, the
// current task last), each with its variables and its expression table,
// put over the start-up's tables for the lifetime of the object (the
// entries it does not answer stay the runtime's and the built-ins'). Counters
// show how often variables were read.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/core/blob.h"
#include "base/core/memory.h"
#include "expr/exp_ctx.h"
#include "expr/exp_services.h"
#include "support/exp_code_builder.h"
#include "support/exp_task_rig.h"
#include "support/num_text.h"

struct FAKE_VAR {
  char attr = 'N';
  std::string text;          // alpha value (its length is the variable's length)
  NUM_TYPE number{};         // N, D, T
  uint8_t logical = 0;
  BLOB_TYPE blob;            // O
  uint8_t is_null = 0;
  int32_t field_style = 0;
  uint8_t rich_edit = 0;
  int32_t decimals = 0;
  std::string record_text;   // the value in the record buffers (alpha), read when asked
  int reads = 0;
  int record_reads = 0;

  static FAKE_VAR alpha(const std::string& s) {
    FAKE_VAR v;
    v.attr = 'A';
    v.text = s;
    return v;
  }
  static FAKE_VAR num(const NUM_TYPE& n) {
    FAKE_VAR v;
    v.attr = 'N';
    v.number = n;
    return v;
  }
  static FAKE_VAR logic(bool b) {
    FAKE_VAR v;
    v.attr = 'B';
    v.logical = b ? 1 : 0;
    return v;
  }
  // Only the attribute and the null flag are set; the value members keep their defaults, which a
  // reader that ignores the flag would see.
  static FAKE_VAR null_of(char attr) {
    FAKE_VAR v;
    v.attr = attr;
    v.is_null = 1;
    return v;
  }
};

struct FAKE_TASK {
  std::vector<FAKE_VAR> vars;
  std::vector<EXP_ENTRY> entries;
  std::vector<uint8_t> pool;

  // Appends an expression; its 1-based number.
  int32_t add_expr(const XCODE& code, int32_t flags = 0) {
    EXP_ENTRY e{};
    e.length = code.size();
    // Offsets count from 1, so this is taken before the code is appended: after a first expression
    // of 5 bytes at offset 1, the second starts at 6.
    e.offset = static_cast<int32_t>(pool.size()) + 1;
    e.flags = flags;
    pool.insert(pool.end(), code.b.begin(), code.b.end());
    entries.push_back(e);
    return static_cast<int32_t>(entries.size());
  }
};

// Task handles given to the evaluator are the addresses of the elements of chain, cast to the
// runtime's types. They may only be passed back to these callbacks, and resizing chain makes
// earlier ones invalid.
class FAKE_EXPR_RT {
 public:
  std::vector<FAKE_TASK> chain;   // root first; the current task last
  int null_arithmetic = 0;        // 1 on, 0 off, -1 no application
  int handler_task = -1;          // chain index of the handler's task, or -1
  bool cache_on = false;
  std::map<int32_t, EXP_CACHE_ENTRY> cache;
  int collects = 0;

  explicit FAKE_EXPR_RT(int tasks = 1) : chain(static_cast<std::size_t>(tasks)) {
    self() = this;
    exp_rig_tables_install();
    // The table is copied after the rig's tables are installed, so that the entries not replaced
    // below keep the rig's answers.
    EXPR_SERVICES s = expr_services();
    s.task_path_collect = collect;
    s.task_at_level = task_at_level;
    s.task_var_count = var_count;
    s.var_read = var_read;
    s.var_cell = var_cell;
    // Its tasks are no runtime tasks: levels are looked up by the pair and
    // read through var_cell, never from field records.
    s.task_level = nullptr;
    s.var_cell_plain = nullptr;
    s.chain_pos_of = chain_pos_of;
    s.locate_field = locate_field;
    s.null_arithmetic = null_arith;
    s.expr_table = expr_table;
    s.current_task = current_task;
    s.cache_enabled = cache_enabled;
    s.cache_entry = cache_entry;
    s.var_default_fill = var_default_fill;
    s.generation_start = generation_start;
    s.generation_parent = generation_parent;
    previous_ = expr_services_set(s);
  }
  ~FAKE_EXPR_RT() {
    expr_services_set(previous_);
    // What the cache entries and the variables' blobs hold is released here, while chain and cache
    // still exist.
    for (auto& [n, e] : cache) exp_cache_entry_clear(e);
    for (auto& t : chain)
      for (auto& v : t.vars) blob_free_data(&v.blob, 1);
    self() = nullptr;
  }
  FAKE_EXPR_RT(const FAKE_EXPR_RT&) = delete;
  FAKE_EXPR_RT& operator=(const FAKE_EXPR_RT&) = delete;

  FAKE_TASK& current() { return chain.back(); }
  // Variable `index` (1-based) of the task `level` levels up.
  FAKE_VAR& var(int level, int index) { return chain[chain.size() - 1 - static_cast<std::size_t>(level)].vars[index - 1]; }

 private:
  static FAKE_EXPR_RT*& self() {
    static FAKE_EXPR_RT* p = nullptr;
    return p;
  }
  static FAKE_TASK* task_ptr(std::size_t i) { return &self()->chain[i]; }
  // Turns a handle back into its place in chain by the distance from the first element, which
  // holds only for handles that def or rtt made from the present chain.
  static std::size_t index_of(TASK_DEF* t) {
    return static_cast<std::size_t>(reinterpret_cast<FAKE_TASK*>(t) - self()->chain.data());
  }
  static TASK_DEF* def(std::size_t i) { return reinterpret_cast<TASK_DEF*>(task_ptr(i)); }
  static RT_TASK* rtt(std::size_t i) { return reinterpret_cast<RT_TASK*>(task_ptr(i)); }

  // Fills root first and stops at room, so when room is smaller than the chain it is the current
  // task's end that is left out. The result is the number written.
  static int32_t collect(EXP_CTX&, TASK_DEF** tasks, RT_TASK** rts, int32_t room) {
    FAKE_EXPR_RT& f = *self();
    ++f.collects;
    int32_t n = 0;
    for (std::size_t i = 0; i < f.chain.size() && n < room; ++i, ++n) {
      tasks[n] = def(i);
      rts[n] = rtt(i);
    }
    return n;
  }
  static bool task_at_level(EXP_CTX&, int32_t level, TASK_DEF** task, RT_TASK** rt) {
    FAKE_EXPR_RT& f = *self();
    if (f.chain.empty()) return false;
    std::size_t i;
    // The handler level goes to the handler's task when one is set. Other levels count up from the
    // current task, and one outside the chain gives the root: with three tasks, level 0 is element
    // 2, level 2 is element 0 and level 5 is element 0 too.
    if (level == EXP_HANDLER_VAR && f.handler_task >= 0)
      i = static_cast<std::size_t>(f.handler_task);
    else if (level < 0 || static_cast<std::size_t>(level) >= f.chain.size())
      i = 0;
    else
      i = f.chain.size() - 1 - static_cast<std::size_t>(level);
    *task = def(i);
    *rt = rtt(i);
    return true;
  }
  // var_read with the value put into the cell (objects through var_read).
  static bool var_cell(EXP_CTX& ctx, TASK_DEF* t, RT_TASK* rt, int32_t index, char letter, int record_flag,
                       EXP_CELL* cell, EXP_VAR* out) {
    // Indexes are 1-based and not checked here, so the caller must stay between 1 and the count
    // var_count gives.
    FAKE_VAR& v = self()->chain[index_of(t)].vars[static_cast<std::size_t>(index - 1)];
    switch (exp_type_class(v.attr)) {
      case 'A': {
        // A letter other than 'N' asks for the value in the record buffers. Only alpha variables
        // keep a separate one; the other classes give the same value for any letter.
        std::string& text = letter != 'N' ? v.record_text : v.text;
        if (letter != 'N') ++v.record_reads;
        cell->type = 'A';
        // The cell points at the variable's own text instead of a copy, so the text must outlive
        // the cell's use.
        cell->storage = CELL_BORROWED;
        cell->length = static_cast<int32_t>(text.size());
        cell->data = text.data();
        break;
      }
      case 'N':
        cell->type = 'N';
        cell->num() = v.number;
        break;
      case 'B':
        cell->type = 'B';
        exp_num_set_logical(cell->num(), v.logical);  // as the runtime fills a cell
        break;
      default:
        *out = EXP_VAR{};
        // The value comes back in out and the cell is left untouched. Returning here also keeps
        // the count right, since var_read counts the read itself.
        return var_read(ctx, t, rt, index, letter, record_flag, out);
    }
    ++v.reads;
    cell->is_null = v.is_null;
    return true;
  }
  static int32_t var_count(EXP_CTX&, TASK_DEF* t) {
    return static_cast<int32_t>(self()->chain[index_of(t)].vars.size());
  }
  static bool var_read(EXP_CTX&, TASK_DEF* t, RT_TASK*, int32_t index, char letter, int, EXP_VAR* out) {
    FAKE_VAR& v = self()->chain[index_of(t)].vars[static_cast<std::size_t>(index - 1)];
    ++v.reads;
    out->attr = v.attr;
    out->is_null = v.is_null;
    out->field_style = v.field_style;
    out->rich_edit = v.rich_edit;
    out->decimals = v.decimals;
    // Both this and value point into the variable, so a write through them changes the variable
    // that later reads see.
    out->null_flag = &v.is_null;
    switch (exp_type_class(v.attr)) {
      case 'A':
        if (letter != 'N') {
          ++v.record_reads;
          out->value = v.record_text.data();
          out->length = static_cast<int32_t>(v.record_text.size());
        } else {
          out->value = v.text.data();
          out->length = static_cast<int32_t>(v.text.size());
        }
        break;
      case 'N':
        out->value = &v.number;
        out->length = NUM_SIZE;
        break;
      case 'B':
        out->value = &v.logical;
        out->length = 1;
        break;
      case 'O':
        out->value = &v.blob;
        out->length = EXP_BLOB_LEN;
        break;
      // For another class value and length stay as the caller passed them, though the call still
      // answers true.
      default:
        break;
    }
    return true;
  }
  // Numbers the variables of the whole chain in one run from the root. With tasks of 3, 2 and 4
  // variables, variable 2 of the current task is 2 + 3 + 2 = 7, and variable 2 one level up is 5.
  // Index 0 stays 0, meaning no variable.
  static int32_t chain_pos_of(EXP_CTX&, int32_t level, int32_t index, int) {
    FAKE_EXPR_RT& f = *self();
    if (index == 0) return 0;
    // Apart from the main level, the level must be below the chain's length, as the unsigned
    // subtraction would wrap.
    const std::size_t at = level == EXP_LEVEL_MAIN ? 0 : f.chain.size() - 1 - static_cast<std::size_t>(level);
    int32_t n = index;
    for (std::size_t i = 0; i < at; ++i) n += static_cast<int32_t>(f.chain[i].vars.size());
    return n;
  }
  // The inverse of chain_pos_of. With tasks of 3, 2 and 4 variables, 7 becomes 4 and then 2 as the
  // first two tasks are passed, which gives position 2 in the third.
  static void locate_field(EXP_CTX&, TASK_DEF** task, RT_TASK** rt, int32_t* position, int32_t flat, int) {
    FAKE_EXPR_RT& f = *self();
    *position = 0;
    for (std::size_t i = 0; i < f.chain.size() && flat > 0; ++i) {
      const auto count = static_cast<int32_t>(f.chain[i].vars.size());
      *task = def(i);
      if (flat <= count) {
        *rt = rtt(i);
        *position = flat;
        return;
      }
      // When the number runs past the last variable, position stays 0 while task has already been
      // set to the last one tried, so only a position above 0 tells that the field was found.
      flat -= count;
    }
  }
  static int null_arith(EXP_CTX&) { return self()->null_arithmetic; }
  static bool expr_table(EXP_CTX&, EXP_ENTRY** entries, int32_t* count, const uint8_t** pool, int32_t* len) {
    // The pointers go straight into the current task's vectors, so they hold only until add_expr
    // is called on it again.
    FAKE_TASK& t = self()->current();
    *entries = t.entries.data();
    *count = static_cast<int32_t>(t.entries.size());
    *pool = t.pool.data();
    *len = static_cast<int32_t>(t.pool.size());
    return true;
  }
  static bool current_task(EXP_CTX&, TASK_DEF** task, RT_TASK** rt) {
    const std::size_t i = self()->chain.size() - 1;
    *task = def(i);
    *rt = rtt(i);
    return true;
  }
  static bool cache_enabled(EXP_CTX&) { return self()->cache_on; }
  // Makes the entry on first request. The key is the expression number alone, so tasks share
  // entries, and the pointer stays valid as others are added because map elements do not move.
  static EXP_CACHE_ENTRY* cache_entry(EXP_CTX&, TASK_DEF*, RT_TASK*, int32_t n) {
    auto& c = self()->cache;
    auto it = c.find(n);
    if (it == c.end()) {
      EXP_CACHE_ENTRY e{};
      // Runs the blob's constructor in place, so that it starts in the state BLOB_TYPE sets up for
      // itself.
      new (&e.blob) BLOB_TYPE();
      it = c.emplace(n, e).first;
    }
    return &it->second;
  }
  // Only numeric classes get a default, zero; the other classes keep the value they have.
  static void var_default_fill(EXP_CTX&, EXP_VAR& var) {
    if (var.value && exp_type_class(var.attr) == 'N') num_from_int(*static_cast<NUM_TYPE*>(var.value), 0);
  }
  // A walk up the generations starts at the handler's task when one is set, else at the current
  // task, and generation_parent takes each further step.
  static bool generation_start(EXP_CTX&, TASK_DEF** task, RT_TASK** rt) {
    FAKE_EXPR_RT& f = *self();
    if (f.chain.empty()) return false;
    const std::size_t i = f.handler_task >= 0 ? static_cast<std::size_t>(f.handler_task) : f.chain.size() - 1;
    *task = def(i);
    *rt = rtt(i);
    return true;
  }
  static bool generation_parent(EXP_CTX&, TASK_DEF** task, RT_TASK** rt, bool* counted) {
    const std::size_t i = index_of(*task);
    // The root has no parent: false ends the walk and leaves the caller's handles on the root.
    // From element 2 the steps give 1, then 0, then false.
    if (i == 0) return false;
    *task = def(i - 1);
    *rt = rtt(i - 1);
    *counted = true;
    return true;
  }

  EXPR_SERVICES previous_;
};
