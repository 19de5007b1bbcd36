// A fake of the application repository's task definitions (not built yet)
// and of the context's members that the task tree asks for: definitions
// with their field ids, expressions and variable values, the
// applications' main programs, the per-application mode and the stack of
// current applications. Installed as the task
// services for the lifetime of the object (one at a time).
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "expr/exp_ctx.h"
#include "props/field/fld_def.h"
#include "props/list/prop_list.h"
#include "repository/task/task_def.h"
#include "rt/task/field_rt.h"
#include "rt/task/rt_task.h"
#include "rt/task/task_services.h"
#include "rt/task/task_tree.h"
#include "support/exp_code_builder.h"

// A field definition of the stand-in, released with it.
struct FAKE_FIELD_DEF {
  FLD_DEF def{};
  explicit FAKE_FIELD_DEF(char attribute) { fld_def_init(&def, attribute); }
  ~FAKE_FIELD_DEF() { fld_def_free(&def); }
  FAKE_FIELD_DEF(const FAKE_FIELD_DEF&) = delete;
  FAKE_FIELD_DEF& operator=(const FAKE_FIELD_DEF&) = delete;
};

struct FAKE_TASK_DEF {
  // A real definition at the head (def() is its address): what the runtime
  // reads of the definition itself (its handler table and user events)
  // is found there; the rest of the record is the stand-in's.
  TASK_DEF real;
  std::string name;
  bool app_task = false;  // program number 1 and a non-zero first word
  std::vector<int32_t> field_ids;
  std::vector<EXP_ENTRY> entries;
  std::vector<uint8_t> pool;
  std::vector<NUM_TYPE> numbers;  // variable values (numbers), by position
  std::vector<std::string> texts;  // alpha variables' values by position; none or empty: a number
  // Variables given their own attribute and value buffer (a logical byte,
  // a blob, a date's number), by 1-based position: see own().
  std::map<int32_t, std::pair<char, void*>> owned;
  // Made by fields(), values() and own(), by position: the records the
  // record read answers (pointing into numbers and texts), the variables'
  // definitions and their null flags. Values, flags and definitions may be
  // changed in place; the vectors themselves are replaced only through
  // those three.
  std::vector<EXP_VAR> records;
  std::vector<std::unique_ptr<FAKE_FIELD_DEF>> defs;
  std::vector<uint8_t> null_flags;
  // The field records of the runtime tasks opened on the definition
  // (open()), as the task open builds them: record 0 leads with the field
  // count, record n points at variable n's definition, value and null flag.
  std::vector<std::pair<RT_TASK*, std::unique_ptr<FIELD_RT[]>>> opened;
  int header = 0, extra = 0;  // their addresses stand for the records

  TASK_DEF* def() { return reinterpret_cast<TASK_DEF*>(this); }
  static FAKE_TASK_DEF* of(const TASK_DEF* t) {
    return reinterpret_cast<FAKE_TASK_DEF*>(const_cast<TASK_DEF*>(t));
  }
  // n fields with ids 1000 + position.
  FAKE_TASK_DEF& fields(int32_t n) {
    field_ids.clear();
    for (int32_t i = 1; i <= n; ++i) field_ids.push_back(1000 + i);
    numbers.assign(static_cast<std::size_t>(n), NUM_TYPE{});
    texts.clear();
    owned.clear();
    index_records();
    return *this;
  }
  // The variables' values: numbers, and the alpha variables' texts by
  // position (none or empty: the number).
  FAKE_TASK_DEF& values(std::vector<NUM_TYPE> n, std::vector<std::string> t = {}) {
    numbers = std::move(n);
    texts = std::move(t);
    index_records();
    return *this;
  }
  // Variable n (1-based) of attribute `attribute` whose value lies at
  // `value` (a number's NUM_TYPE, a logical byte, a BLOB_TYPE).
  FAKE_TASK_DEF& own(int32_t n, char attribute, void* value) {
    owned[n] = {attribute, value};
    index_records();
    return *this;
  }
  // The runtime task's field records built from the variables.
  void open(RT_TASK& rt) {
    opened.emplace_back(&rt, nullptr);
    index_records();
  }
  void index_records() {
    const std::size_t n = numbers.size();
    records.assign(n, EXP_VAR{});
    defs.clear();
    null_flags.assign(n, 0);
    for (std::size_t at = 0; at < n; ++at) {
      EXP_VAR& r = records[at];
      const auto mine = owned.find(static_cast<int32_t>(at) + 1);
      const bool text = mine == owned.end() && at < texts.size() && !texts[at].empty();
      if (mine != owned.end()) {
        r.attr = mine->second.first;
        r.value = mine->second.second;
      } else if (text) {
        r.attr = 'A';
        r.value = texts[at].data();
      } else {
        r.attr = 'N';
        r.value = &numbers[at];
      }
      defs.push_back(std::make_unique<FAKE_FIELD_DEF>(r.attr));
      FLD_DEF& d = defs.back()->def;
      if (text) d.props->PropById(PROP_TYPE_LENGTH)->SetInt(static_cast<int32_t>(texts[at].size()), d.props);
      r.length = exp_type_class(r.attr) == 'O' ? EXP_BLOB_LEN : fld_def_value_size(&d);
    }
    for (auto& [rt, recs] : opened) {
      recs.reset(new FIELD_RT[n + 1]{});
      recs[0].lead = n;
      for (std::size_t at = 0; at < n; ++at) {
        FIELD_RT& f = recs[at + 1];
        f.def = &defs[at]->def;
        f.value = records[at].value;
        f.null_flag = &null_flags[at];
      }
      rt_task_fields_set(*rt, recs.get(), static_cast<int32_t>(n));
    }
  }
  FLD_DEF& field_def(int32_t n) { return defs[static_cast<std::size_t>(n - 1)]->def; }
  int32_t add_expr(const XCODE& code) {
    EXP_ENTRY e{};
    e.length = code.size();
    e.offset = static_cast<int32_t>(pool.size()) + 1;
    pool.insert(pool.end(), code.b.begin(), code.b.end());
    entries.push_back(e);
    return static_cast<int32_t>(entries.size());
  }
};

class FAKE_TASK_DEFS {
 public:
  static inline FAKE_TASK_DEFS* instance = nullptr;

  std::vector<std::unique_ptr<FAKE_TASK_DEF>> defs;
  TASK_TREE* tree = nullptr;
  bool per_app = false;
  std::vector<int32_t> app_stack{0};
  std::map<int32_t, std::pair<TASK_DEF*, CTRL_LIST_HOLDER*>> main_programs;

  FAKE_TASK_DEFS() {
    instance = this;
    TASK_SERVICES s;
    s.task_tree = [](GCTX*) { return instance->tree; };
    s.tree_per_app = [](GCTX*) { return instance->per_app; };
    s.current_app = [](GCTX*) { return instance->app_stack.back(); };
    s.app_push = [](GCTX*, int32_t app) { instance->app_stack.push_back(app); };
    s.app_pop = [](GCTX*) {
      if (instance->app_stack.size() > 1) instance->app_stack.pop_back();
    };
    s.task_is_app = [](const TASK_DEF* t) { return FAKE_TASK_DEF::of(t)->app_task; };
    s.task_header = [](TASK_DEF* t) -> void* { return &FAKE_TASK_DEF::of(t)->header; };
    s.task_extra = [](TASK_DEF* t) -> void* { return &FAKE_TASK_DEF::of(t)->extra; };
    s.field_count = [](const TASK_DEF* t) { return static_cast<int32_t>(FAKE_TASK_DEF::of(t)->field_ids.size()); };
    s.field_id = [](const TASK_DEF* t, int32_t n) {
      const auto& ids = FAKE_TASK_DEF::of(t)->field_ids;
      return n >= 1 && n <= static_cast<int32_t>(ids.size()) ? ids[static_cast<std::size_t>(n - 1)] : 0;
    };
    s.expr_table = [](TASK_DEF* t, EXP_ENTRY** e, int32_t* count, const uint8_t** pool, int32_t* len) {
      FAKE_TASK_DEF* d = FAKE_TASK_DEF::of(t);
      *e = d->entries.data();
      *count = static_cast<int32_t>(d->entries.size());
      *pool = d->pool.data();
      *len = static_cast<int32_t>(d->pool.size());
      return true;
    };
    s.app_main_program = [](GCTX*, int32_t app, TASK_DEF** t, CTRL_LIST_HOLDER** c) {
      auto it = instance->main_programs.find(app);
      if (it == instance->main_programs.end()) return false;
      *t = it->second.first;
      *c = it->second.second;
      return true;
    };
    s.var_read = [](GCTX*, TASK_DEF* t, RT_TASK*, int32_t n, char, int, EXP_VAR* out) {
      const std::vector<EXP_VAR>& records = FAKE_TASK_DEF::of(t)->records;
      const auto at = static_cast<std::size_t>(static_cast<uint32_t>(n) - 1u);
      if (at >= records.size()) return false;
      const EXP_VAR& r = records[at];
      out->attr = r.attr;
      out->is_null = 0;
      out->length = r.length;
      out->value = r.value;
      return true;
    };
    previous_ = task_services_set(s);
  }
  ~FAKE_TASK_DEFS() {
    task_services_set(previous_);
    instance = nullptr;
  }
  FAKE_TASK_DEFS(const FAKE_TASK_DEFS&) = delete;
  FAKE_TASK_DEFS& operator=(const FAKE_TASK_DEFS&) = delete;

  FAKE_TASK_DEF* make(const std::string& name) {
    defs.push_back(std::make_unique<FAKE_TASK_DEF>());
    defs.back()->name = name;
    return defs.back().get();
  }

 private:
  TASK_SERVICES previous_;
};
