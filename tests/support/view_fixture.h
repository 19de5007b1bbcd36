// Task views for the view tests: an evaluator over a table of expressions
// written as small functions (the task's expression table), and the value
// helpers they use.
#pragma once

#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "base/value/num.h"
#include "rt/view/task_view.h"
#include "support/fm_fields.h"
#include "support/num_text.h"

// The table of a view's virtual fields: a number (signed 4 bytes), and with
// alpha an alpha field of 10 after it.
struct VIEW_VIRTUALS {
  TEST_DSRC src;
  FM_OPEN_FILE ofr{};
  explicit VIEW_VIRTUALS(bool alpha = false) : src(alpha ? 2 : 1, 0, 0, 0, 0) {
    for (int32_t i = 0; i < src.d.field_count; ++i) fld_def_free(&src.d.fields[i]);
    fld_make(&src.d.fields[0], FLD_SPEC{'N', 4, 4, 9, 0});
    if (alpha) fld_make(&src.d.fields[1], FLD_SPEC{'A', 1, 10});
    ofr.def = &src.d;
    ofr.slot = -1;
  }
};

// One expression of the table.
struct TEST_EXPR {
  // Writes the value into out (size bytes of the field's attribute); sets
  // *is_null.
  std::function<void(const FLD_DEF*, uint8_t*, int32_t, int*)> fill;
  int32_t ref = -1;     // a plain reference to task field ref
  bool cndrange = false;
  bool off = false;     // a CndRange whose condition is false
  std::function<int()> logical;
  int32_t number = 0;
  std::string text;
};

inline void test_put_num(uint8_t* out, int32_t size, int32_t v) {
  const NUM_TYPE n = num_int(v);
  std::memcpy(out, n.b, static_cast<std::size_t>(size < NUM_SIZE ? size : NUM_SIZE));
}
inline int32_t test_get_num(const uint8_t* p) {
  NUM_TYPE n;
  std::memcpy(n.b, p, NUM_SIZE);
  return num_to_long(n, NUM_PREC_STD);
}
inline void test_put_alpha(uint8_t* out, int32_t size, const std::string& s) {
  std::memset(out, ' ', static_cast<std::size_t>(size));
  std::memcpy(out, s.data(), s.size() < static_cast<std::size_t>(size) ? s.size() : static_cast<std::size_t>(size));
}

class TEST_VIEW_EVAL : public VIEW_EVAL {
 public:
  std::map<int32_t, TEST_EXPR> exprs;
  TASK_VIEW* view = nullptr;
  int32_t evaluations = 0;

  TEST_EXPR& at(int32_t n) { return exprs[n]; }
  void num(int32_t n, int32_t v) {
    exprs[n].fill = [v](const FLD_DEF*, uint8_t* o, int32_t s, int* z) {
      test_put_num(o, s, v);
      *z = 0;
    };
  }
  void alpha(int32_t n, std::string v) {
    exprs[n].fill = [v](const FLD_DEF*, uint8_t* o, int32_t s, int* z) {
      test_put_alpha(o, s, v);
      *z = 0;
    };
  }
  void null(int32_t n) {
    exprs[n].fill = [](const FLD_DEF*, uint8_t*, int32_t, int* z) { *z = 1; };
  }
  void ref(int32_t n, int32_t field) { exprs[n].ref = field; }

  bool value(int32_t n, const FLD_DEF* f, uint8_t* out, int32_t size, int* is_null) override {
    ++evaluations;
    auto it = exprs.find(n);
    if (it == exprs.end()) return false;
    if (it->second.ref >= 0 && view) {
      uint8_t* st = nullptr;
      const uint8_t* v = view->field_value(it->second.ref, &st);
      if (!v) return false;
      std::memcpy(out, v, static_cast<std::size_t>(size));
      *is_null = st && *st ? 1 : 0;
      return true;
    }
    if (!it->second.fill) return false;
    it->second.fill(f, out, size, is_null);
    return true;
  }
  int logical(int32_t n) override {
    auto it = exprs.find(n);
    return it == exprs.end() || !it->second.logical ? 1 : it->second.logical();
  }
  int32_t number(int32_t n) override { return exprs.count(n) ? exprs[n].number : 0; }
  std::string text(int32_t n) override { return exprs.count(n) ? exprs[n].text : std::string(); }
  bool is_cndrange(int32_t n) override { return exprs.count(n) && exprs[n].cndrange; }
  bool cndrange_is_off(int32_t n) override { return exprs.count(n) && exprs[n].cndrange && exprs[n].off; }
  bool field_ref(int32_t n, int32_t* field) override {
    if (!exprs.count(n) || exprs[n].ref < 0) return false;
    *field = exprs[n].ref;
    return true;
  }
};

// Prepares and opens a view as the task start does (its evaluator reads
// the view's fields) under the transaction letter, with the reuse letter
// ('r' a retained view); 1 when open and defined.
inline int test_view_start(TASK_VIEW& v, TEST_VIEW_EVAL& eval, char trans = 'W', char reuse = 'n') {
  eval.view = &v;
  v.trans_letter = trans;
  v.view_cursors_prepare(reuse);
  v.view_segs_build(0);
  v.view_cache_words_set(1);
  if (!v.view_open(0)) return 0;
  v.view_crsrs_define();
  return 1;
}

// In a typed test whose fixture has orders(t), eval and a: the view of
// table t (its data file open), started, through the statements given.
#define WITH_ORDERS_VIEW(t, ...)                                                \
  do {                                                                          \
    ASSERT_EQ(fm_datafile_open(*this->a, &(t).ofr, nullptr, 'W', 'W', 'N'), 0); \
    VIEW_DEF d = this->orders(t);                                               \
    {                                                                           \
      TASK_VIEW v(&d, &this->eval, this->a.get());                              \
      this->eval.view = &v;                                                     \
      ASSERT_EQ(test_view_start(v, this->eval), 1);                             \
      __VA_ARGS__;                                                              \
      this->eval.view = nullptr;                                                \
      v.view_crsrs_undefine();                                                  \
      v.view_crsrs_release('n');                                                \
    }                                                                           \
    fm_datafile_close(*this->a, &(t).ofr);                                      \
  } while (0)
