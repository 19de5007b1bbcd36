// The view's decisions that need no database: the cursor-preparation
// table, the range decision table, the position cache, the SQL range built
// from token streams and the join cursor's conditions and aliases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "fm/def/stor_conv.h"
#include "fm/fm_services.h"
#include "rt/run/gctx.h"
#include "rt/task/rt_task.h"
#include "rt/view/view_hold.h"
#include "rt/view/link_write.h"
#include "rt/view/pos_cache.h"
#include "rt/view/sql_range.h"
#include "support/fm_env.h"
#include "support/monitor_file.h"
#include "support/sql_gw_fixture.h"
#include "support/view_fixture.h"

namespace {

// Shared ground for the tests that need a view: definitions over two small tables, an evaluator
// that answers expressions by number, and a log capture. No database is opened, so tests set words
// such as `opened` or `lock_mode` by hand. Members are built in declaration order, so the
// environment exists before the log and tables that come after it.
class ViewUnits : public ::testing::Test {
 protected:
  void SetUp() override { log_ = std::make_unique<MONITOR_FILE>(env_.rec); }
  // The log was attached to `env_.rec`, so it is detached here while the environment is still
  // alive.
  void TearDown() override { log_.reset(); }
  // The lines of the engine's activity log since the last clear.
  std::vector<std::string> trace() const { return log_->texts(); }
  void trace_clear() const { log_->clear(); }
  FM_TEST_ENV env_;
  std::unique_ptr<MONITOR_FILE> log_;
  // A task over customers (ID, NAME, CITY) with a link to cities.
  VIEW_DEF base(char kind = 'O', char access = 'W', char open = 'N') {
    // Fields 0 to 2 are columns 1 to 3 of the main table and field 3 is the virtual one. Tests
    // address fields by these positions, so a field inserted before them would shift every
    // expectation. The second table entry stands ready for `add_link`, whose links use table
    // reference 2.
    VIEW_DEF d;
    d.task_kind = kind;
    d.main_ref = 1;
    d.main_table = &customers.ofr;
    d.virtual_table = &virt.ofr;
    d.tables = {VIEW_TABLE{1, access, open, 'N', 'W'}, VIEW_TABLE{2, 'R', 'N', 'N', 'W'}};
    for (int c = 1; c <= 3; ++c) {
      VIEW_FIELD f;
      f.column = c;
      d.fields.push_back(f);
    }
    // Kind 'V' makes this a field of the virtual table, so it ends up in the virtual cursor and
    // not among the main cursor's fields.
    VIEW_FIELD v;
    v.kind = 'V';
    v.column = 1;
    d.fields.push_back(v);
    return d;
  }
  // Appends a link and one field for each pair in `locates`, where a pair holds the expression
  // numbers of the lower and upper locate and 0 means no bound. On a plain `base()`, `{{7, 7}}`
  // gives field 4, column 1 of the link's table, with both bounds taken from expression 7.
  void add_link(VIEW_DEF& d, char kind, int32_t key, std::vector<std::pair<int32_t, int32_t>> locates) {
    VIEW_LINK l;
    l.kind = kind;
    l.key = key;
    l.table_ref = 2;
    l.table = &cities.ofr;
    // Read before the loop appends anything: a link's fields are one contiguous run, given by its
    // first position and its count.
    l.first_field = static_cast<int32_t>(d.fields.size());
    int32_t col = 1;
    for (auto [from, to] : locates) {
      VIEW_FIELD f;
      // Link numbers in `source` count from 1. The link itself is pushed after the loop, so the
      // size is still the number of earlier links and the first link gets 1.
      f.source = static_cast<int32_t>(d.links.size()) + 1;
      f.column = col++;
      f.locate_from = from;
      f.locate_to = to;
      d.fields.push_back(f);
    }
    l.field_count = static_cast<int32_t>(locates.size());
    d.links.push_back(l);
  }
  // True as soon as one of the three write options is set, so an expectation of false covers
  // update, delete and insert together.
  static bool writes(const VIEW_CRSR* c) {
    return c->rec.options.is_flag_set(OPT_UPDATE) || c->rec.options.is_flag_set(OPT_DELETE) ||
           c->rec.options.is_flag_set(OPT_INSERT);
  }

  FM_MODEL_DEFAULTS defaults_;
  SQL_TABLE customers{"customers"};
  SQL_TABLE cities{"cities"};
  VIEW_VIRTUALS virt{true};
  // Numbers in `locate_from`, `range_from` and their partners are looked up here. A test gives an
  // expression its answer first, for example `eval.num(7, 3)` makes expression 7 the number 3.
  TEST_VIEW_EVAL eval;
};

// ---- cursor preparation ----

TEST_F(ViewUnits, PreparationTable) {
  // Each row changes one setting of the first row, which has all three write options. Read access,
  // open letter D or transaction letter O each take all three away, while the batch kind keeps
  // them and changes just the kind word.
  struct CASE {
    const char* what;
    char kind, access, open, trans;
    bool update, remove, insert;
  } cases[] = {
      {"written table", 'O', 'W', 'N', 'W', true, true, true},
      {"read access", 'O', 'R', 'N', 'W', false, false, false},
      {"written, open letter D", 'O', 'W', 'D', 'W', false, false, false},
      {"read-only transaction", 'O', 'W', 'N', 'O', false, false, false},
      {"batch written table", 'B', 'W', 'N', 'W', true, true, true},
  };
  for (const CASE& c : cases) {
    VIEW_DEF d = base(c.kind, c.access, c.open);
    TASK_VIEW v(&d, &eval, nullptr);
    // The transaction letter must be set before the preparation, because the write options are
    // decided there: the same written table loses them under 'O'.
    v.trans_letter = c.trans;
    v.view_cursors_prepare('n');
    // A fatal check, since the lines below dereference the pointer.
    ASSERT_NE(v.main, nullptr) << c.what;
    const VIEW_CRSR* m = v.main->main;
    ASSERT_NE(m, nullptr) << c.what;
    EXPECT_EQ(m->rec.options.is_flag_set(OPT_UPDATE) != 0, c.update) << c.what;
    EXPECT_EQ(m->rec.options.is_flag_set(OPT_DELETE) != 0, c.remove) << c.what;
    EXPECT_EQ(m->rec.options.is_flag_set(OPT_INSERT) != 0, c.insert) << c.what;
    EXPECT_EQ(m->kind_word, c.kind == 'B' ? 2 : 1) << c.what;
    EXPECT_EQ(m->rec.key_index, 0) << c.what;
    // The list holds columns counted from 0, not positions in the view. The two happen to agree
    // here; the test of appended key segments tells them apart.
    EXPECT_EQ(m->fields, (std::vector<int32_t>{0, 1, 2})) << c.what;
    // The virtual cursor: no key and never a write.
    ASSERT_NE(v.main->virt, nullptr) << c.what;
    EXPECT_EQ(v.main->virt->rec.key_index, 0xFF) << c.what;
    EXPECT_FALSE(writes(v.main->virt)) << c.what;
    EXPECT_EQ(v.main->second, nullptr) << c.what;
  }
}

TEST_F(ViewUnits, SecondCursorOnlyForNonBatchTasksWithALocate) {
  // Six combinations, of which two give a second cursor: kinds 'O' and 'R' with a locate. The
  // batch kind has none even when a field has a locate.
  for (char kind : {'O', 'B', 'R'}) {
    for (bool locate : {false, true}) {
      VIEW_DEF d = base(kind);
      // A lower bound on a single field is enough to call for the second cursor; the expression
      // itself need not be defined for the preparation.
      if (locate) d.fields[1].locate_from = 5;
      TASK_VIEW v(&d, &eval, nullptr);
      v.view_cursors_prepare('n');
      const bool wanted = locate && kind != 'B';
      ASSERT_EQ(v.main->second != nullptr, wanted) << kind << locate;
      if (wanted) {
        // The second cursor stays out of the record cache by both the option and the handle -1,
        // and it carries no blobs.
        EXPECT_TRUE(v.main->second->rec.options.is_flag_set(OPT_NO_CACHE));
        EXPECT_EQ(v.main->second->rec.cache_handle, -1);
        EXPECT_EQ(v.main->second->rec.blob_count, 0);
      }
    }
  }
}

// A cursor must fetch every segment of its key even when the view does not select the column. Such
// columns come after the view's own fields and are marked 0 in `in_view`.
TEST_F(ViewUnits, KeySegmentsNotInTheViewAreAppended) {
  VIEW_DEF d = base();
  d.fields.erase(d.fields.begin(), d.fields.begin() + 1);  // NAME, CITY, V
  d.fields.erase(d.fields.begin() + 1);                      // NAME, V
  d.key = 2;                                                 // (CITY, ID)
  TASK_VIEW v(&d, &eval, nullptr);
  v.view_cursors_prepare('n');
  // NAME is column 2 and so 1 in the list. The key's segments CITY and ID follow as 2 and 0, in
  // key order and not in column order.
  EXPECT_EQ(v.main->main->fields, (std::vector<int32_t>{1, 2, 0}));
  EXPECT_EQ(v.main->main->in_view, (std::vector<uint8_t>{1, 0, 0}));
  // Keys count from 1 in the definition and from 0 in the record, so key 2 becomes index 1.
  EXPECT_EQ(v.main->main->rec.key_index, 1);
}

// A freed cursor's lists serve the thread's next cursor: empty, every
// other member as a new cursor's; a record buffer past 64 KiB is let go,
// and another thread has its own room.
TEST_F(ViewUnits, AFreedCursorsListsServeTheNextCursorEmpty) {
  VIEW_CRSR* c = view_crsr_new();
  // The lists and scalars are given values a new cursor does not have, so anything carried over to
  // the next cursor shows up below.
  c->fields = {1, 2, 3, 4, 5, 6, 7, 8};
  c->in_view.assign(8, 1);
  c->values.assign(100, 7);
  c->status.assign(9, 1);
  c->bounded.resize(3);
  c->range.resize(2);
  c->source = 2;
  c->table_open = 1;
  c->rec.key_index = 3;
  // Kept as an address to compare and not read through after the cursor is freed.
  const int32_t* room = c->fields.data();
  view_crsr_delete(c);
  VIEW_CRSR* d = view_crsr_new();
  // Constructed directly and not through `view_crsr_new`, so it gives the plain default values to
  // compare with, whatever the thread has kept.
  const VIEW_CRSR fresh;
  EXPECT_EQ(d->fields.data(), room) << "the room served";
  EXPECT_TRUE(d->fields.empty() && d->in_view.empty() && d->flags.empty() && d->values.empty() &&
              d->status.empty() && d->changed.empty() && d->bounded.empty() && d->locate.empty() &&
              d->range.empty());
  EXPECT_EQ(d->source, fresh.source);
  EXPECT_EQ(d->table_open, fresh.table_open);
  EXPECT_EQ(d->rec.key_index, fresh.rec.key_index);
  EXPECT_EQ(d->rec.cache_handle, fresh.rec.cache_handle);
  EXPECT_EQ(d->rec.values, nullptr);
  // One MiB is well past the 64 KiB limit, so freeing this cursor must drop the buffer and the
  // next cursor starts with capacity 0.
  d->values.assign(std::size_t{1} << 20, 0);
  view_crsr_delete(d);
  VIEW_CRSR* e = view_crsr_new();
  EXPECT_EQ(e->values.capacity(), 0u) << "a large record buffer is not kept";
  view_crsr_delete(e);
  // The main thread has just freed a cursor, so a room shared between threads could serve it here.
  // Capacity 0 shows that the new thread starts with nothing. The join keeps the thread from
  // outliving the test.
  std::thread([] {
    VIEW_CRSR* t = view_crsr_new();
    EXPECT_EQ(t->fields.capacity(), 0u) << "another thread's room";
    view_crsr_delete(t);
  }).join();
}

// The data layer's item lists of a cursor are made in the room of a freed
// cursor's or of the cursor's own earlier lists: each commit hands exactly
// its own lists (null where a list is empty, no item of an earlier longer
// list), and two cursors at once hand lists of their own.
TEST_F(ViewUnits, ACursorsItemListsHoldOnlyItsLastCommit) {
  // Builds the cursor's own segments from triples of slot, from kind and to flag, the form in
  // which the cases are written.
  auto segs = [](std::initializer_list<std::tuple<int32_t, uint8_t, uint8_t>> l) {
    std::vector<VIEW_SEG> out;
    for (auto [slot, from, to] : l) {
      VIEW_SEG s;
      s.slot = slot;
      s.from = from;
      s.to = to;
      out.push_back(s);
    }
    return out;
  };
  using ITEMS = std::vector<std::tuple<int32_t, uint8_t, uint8_t>>;
  // Reads the data layer's items back as triples. A null pointer gives an empty list whatever the
  // count says, so `check` tests the pointers separately.
  auto items = [](const FM_SEG_ITEM* p, int32_t n) {
    ITEMS out;
    for (int32_t i = 0; p && i < n; ++i) out.emplace_back(p[i].field, p[i].low_kind, p[i].high_flag);
    return out;
  };
  // The order of the cases matters: long, shorter, empty, then longer again, so that leftovers of
  // one commit would be seen in the next. The wanted triples equal the input except where the from
  // kind is 2. There the high flag is cleared, so `{2, 2, 1}` is handed over as `{2, 2, 0}`.
  const struct {
    const char* what;
    std::vector<VIEW_SEG> bounded, locate, range;
    ITEMS want_bounded, want_locate, want_range;
  } cases[] = {
      {"three lists", segs({{0, 1, 1}, {1, 2, 0}}), segs({{2, 1, 0}}), segs({{0, 0, 1}, {1, 1, 1}, {2, 2, 1}}),
       {{0, 1, 1}, {1, 2, 0}}, {{2, 1, 0}}, {{0, 0, 1}, {1, 1, 1}, {2, 2, 0}}},
      {"shorter lists", segs({{2, 1, 0}}), {}, segs({{1, 0, 1}}), {{2, 1, 0}}, {}, {{1, 0, 1}}},
      {"no lists", {}, {}, {}, {}, {}, {}},
      {"longer lists again", segs({{0, 2, 1}, {1, 1, 1}, {2, 1, 0}}), segs({{0, 1, 1}, {1, 1, 1}}), {},
       {{0, 2, 0}, {1, 1, 1}, {2, 1, 0}}, {{0, 1, 1}, {1, 1, 1}}, {}},
  };
  // Fills the three lists and then commits. The record's pointers and counts are checked after
  // `lists_commit`, which makes the items from the lists as they stand at that moment.
  auto commit = [](VIEW_CRSR* c, const std::vector<VIEW_SEG>& b, const std::vector<VIEW_SEG>& l,
                   const std::vector<VIEW_SEG>& r) {
    c->bounded = b;
    c->locate = l;
    c->range = r;
    c->lists_commit();
  };
  // The names differ between the two sides: `bounded` becomes `segs`, `locate` becomes
  // `range_from` and `range` becomes `range_to`. An empty list must be a null pointer and not just
  // a count of 0.
  auto check = [&](const VIEW_CRSR* c, const ITEMS& b, const ITEMS& l, const ITEMS& r) {
    EXPECT_EQ(items(c->rec.segs, c->rec.seg_count), b);
    EXPECT_EQ(items(c->rec.range_from, c->rec.range_from_count), l);
    EXPECT_EQ(items(c->rec.range_to, c->rec.range_to_count), r);
    EXPECT_EQ(c->rec.segs == nullptr, b.empty());
    EXPECT_EQ(c->rec.range_from == nullptr, l.empty());
    EXPECT_EQ(c->rec.range_to == nullptr, r.empty());
  };
  // The first pass frees the cursor before each case and makes a new one; the second keeps one
  // cursor through all cases. The item lists are thus rebuilt both in a freed cursor's room and in
  // the cursor's own.
  for (const bool fresh_each : {true, false}) {
    VIEW_CRSR* c = view_crsr_new();
    for (const auto& k : cases) {
      SCOPED_TRACE(std::string(k.what) + (fresh_each ? ", a cursor made in a freed one's room" : ", one cursor"));
      if (fresh_each) {
        // The first case frees the cursor made just above the loop, so it too starts in a freed
        // one's room.
        view_crsr_delete(c);
        c = view_crsr_new();
      }
      commit(c, k.bounded, k.locate, k.range);
      check(c, k.want_bounded, k.want_locate, k.want_range);
    }
    view_crsr_delete(c);
  }
  // Two cursors at once, the second made while the first still holds its lists.
  VIEW_CRSR* a = view_crsr_new();
  commit(a, cases[0].bounded, cases[0].locate, cases[0].range);
  // The first cursor is still alive, so its room must not be handed to this one. Both sets of
  // lists are checked after the second commit, and their item pointers must differ.
  VIEW_CRSR* b = view_crsr_new();
  commit(b, cases[3].bounded, cases[3].locate, cases[3].range);
  check(a, cases[0].want_bounded, cases[0].want_locate, cases[0].want_range);
  check(b, cases[3].want_bounded, cases[3].want_locate, cases[3].want_range);
  EXPECT_NE(a->rec.segs, b->rec.segs);
  // Freeing the first cursor gives its room back, which must leave the lists of the second as they
  // were.
  view_crsr_delete(a);
  check(b, cases[3].want_bounded, cases[3].want_locate, cases[3].want_range);
  view_crsr_delete(b);
}

// A view prepared in the room of another view's cursors has the cursors a
// view prepared where no cursor was freed has.
TEST_F(ViewUnits, CursorsPreparedInTheRoomOfFreedOnesAreAsNew) {
  // Holds copies and no pointers, because the view and its cursors are gone when `prepare` returns
  // and the comparison comes later.
  struct LISTS {
    std::vector<int32_t> fields;
    std::vector<uint8_t> in_view, flags, values, status, changed;
    int32_t values_len = 0, field_count = 0;
    uint8_t key = 0;
  };
  auto lists_of = [](const VIEW_CRSR* c) {
    return LISTS{c->fields, c->in_view, c->flags, c->values, c->status, c->changed,
                 c->rec.values_len, c->rec.field_count, c->rec.key_index};
  };
  // The view selects NAME and V and uses key 2 (CITY, ID), so its main cursor has one field of the
  // view and two appended key segments. That exercises `in_view` with both of its values.
  VIEW_DEF second = base();
  second.fields.erase(second.fields.begin(), second.fields.begin() + 1);
  second.fields.erase(second.fields.begin() + 1);
  second.key = 2;
  auto prepare = [&](LISTS* main, LISTS* virt) {
    TASK_VIEW v(&second, &eval, nullptr);
    v.view_cursors_prepare('n');
    *main = lists_of(v.main->main);
    *virt = lists_of(v.main->virt);
  };
  LISTS want_main, want_virt;
  // Rooms belong to a thread, so a new thread has no freed cursors and gives the reference result.
  // The join comes before the results are read.
  std::thread([&] { prepare(&want_main, &want_virt); }).join();
  {
    // An unlike view is prepared first on this thread, with more fields in the view, another key
    // and a link.
    VIEW_DEF first = base();
    add_link(first, 'R', 1, {{1, 1}, {0, 0}});
    TASK_VIEW v(&first, &eval, nullptr);
    v.view_cursors_prepare('n');
    ASSERT_NE(v.main->main, nullptr);
    // The record buffer and the status bytes are filled with values other than zero, so that bytes
    // left behind in a reused list would differ from the reference.
    std::memset(v.main->main->values.data(), 0x5A, v.main->main->values.size());
    std::fill(v.main->main->status.begin(), v.main->main->status.end(), 1);
  }
  LISTS got_main, got_virt;
  // Runs on the thread whose earlier view has just ended, so these cursors may be made in its
  // cursors' room.
  prepare(&got_main, &got_virt);
  for (auto [got, want] : {std::pair{&got_main, &want_main}, std::pair{&got_virt, &want_virt}}) {
    EXPECT_EQ(got->fields, want->fields);
    EXPECT_EQ(got->in_view, want->in_view);
    EXPECT_EQ(got->flags, want->flags);
    EXPECT_EQ(got->values, want->values);
    EXPECT_EQ(got->status, want->status);
    EXPECT_EQ(got->changed, want->changed);
    EXPECT_EQ(got->values_len, want->values_len);
    EXPECT_EQ(got->field_count, want->field_count);
    EXPECT_EQ(got->key, want->key);
  }
}

// A definition cleared in place is a new definition (its lists' room
// kept), and a write state sized again for a view is the state a new one
// sized for it is, whatever the state held before.
TEST_F(ViewUnits, AClearedDefinitionAndAWriteStateSizedAgainAreAsNew) {
  // The values differ from a new definition's wherever possible, and each list gets at least one
  // entry, so a member that the clear skipped would be noticed.
  VIEW_DEF d = base('B', 'W', 'D');
  add_link(d, 'J', 2, {{1, 2}, {3, 0}});
  d.links[0].key_locates = {{1, 4}};
  d.steps = {VIEW_STEP{3, 0}, VIEW_STEP{1, 4}};
  d.sql_range = {1, 2, 3};
  d.header_flags = TASK_HDR_SQL_RANGE;
  d.key = 3;
  d.lock_letter = 'I';
  d.fetch_expr = 9;
  // The address of the field list's storage. Finding it unchanged after the clear shows that the
  // list was emptied without giving up its memory.
  const VIEW_FIELD* room = d.fields.data();
  view_def_clear(d);
  const VIEW_DEF fresh;
  EXPECT_EQ(d.fields.data(), room) << "the room kept";
  EXPECT_TRUE(d.fields.empty() && d.links.empty() && d.tables.empty() && d.steps.empty() && d.sql_range.empty());
  EXPECT_EQ(d.task_kind, fresh.task_kind);
  EXPECT_EQ(d.header_flags, fresh.header_flags);
  EXPECT_EQ(d.key, fresh.key);
  EXPECT_EQ(d.lock_letter, fresh.lock_letter);
  EXPECT_EQ(d.fetch_expr, fresh.fetch_expr);
  EXPECT_EQ(d.main_table, nullptr);
  EXPECT_EQ(d.virtual_table, nullptr);

  // The used state holds four read copies, while these link counts need one, two and four. Sizing
  // therefore has to shrink the list in two rounds and keep its length in the last, clearing the
  // old copies each time.
  for (size_t links : {size_t{0}, size_t{1}, size_t{3}}) {
    VIEW_DEF v_def = base();
    for (size_t l = 0; l < links; ++l) add_link(v_def, 'R', 1, {{1, 1}});
    TASK_VIEW v(&v_def, &eval, nullptr);
    LINK_WRITE_STATE used;
    // Every list starts with a wrong length or wrong values, so the result can match a fresh state
    // if it was reset in full.
    used.stored.assign(5, 1);
    used.enabled.assign(5, 0);
    used.left_changed.assign(2, 1);
    used.read.resize(4);
    for (auto& k : used.read) k.values.assign(20, 0x33), k.status.assign(4, 1);
    used.left.resize(2);
    used.left[1].values.assign(8, 1);
    LINK_WRITE_STATE fresh_state;
    link_write_init(v, used);
    link_write_init(v, fresh_state);
    EXPECT_EQ(used.stored, fresh_state.stored) << links;
    EXPECT_EQ(used.enabled, fresh_state.enabled) << links;
    EXPECT_EQ(used.left_changed, fresh_state.left_changed) << links;
    // There is one read copy more than there are links.
    ASSERT_EQ(used.read.size(), links + 1);
    ASSERT_EQ(used.read.size(), fresh_state.read.size());
    ASSERT_EQ(used.left.size(), fresh_state.left.size());
    for (const auto* list : {&used.read, &used.left})
      for (const LINK_WRITE_STATE::COPY& k : *list) EXPECT_TRUE(k.values.empty() && k.status.empty()) << links;
  }
}

// A definition with no table and no fields still gets its `main` object, but neither cursor is
// made in it and the log stays empty.
TEST_F(ViewUnits, NoSourcesNoCursorsNoTrace) {
  VIEW_DEF d;
  TASK_VIEW v(&d, &eval, nullptr);
  v.view_cursors_prepare('n');
  EXPECT_EQ(v.main->main, nullptr);
  EXPECT_EQ(v.main->virt, nullptr);
  EXPECT_EQ(trace(), std::vector<std::string>{});
}

TEST_F(ViewUnits, TraceLinesAndReuseOfOpenedSources) {
  VIEW_DEF d = base();
  add_link(d, 'R', 1, {{7, 7}});
  eval.num(7, 3);
  TASK_VIEW v(&d, &eval, nullptr);
  // The log names the main cursor first, then the virtual one, then each link by its number from
  // 1.
  v.view_cursors_prepare('r');
  EXPECT_EQ(trace(), (std::vector<std::string>{">>>>  Preparing main crsr , db - 7", ">>>>  Preparing Virtual crsr",
                                               ">>>>  Preparing crsr 1, db - 7"}));
  // The main table's data file is not open: its cursors go at close anyway.
  EXPECT_EQ(v.main->release_on_close, 1);
  trace_clear();
  // Marking the sources as opened by hand stands in for a real open. The second preparation must
  // find them and log nothing, the virtual cursor included.
  v.main->opened = 1;
  v.links[0].opened = 1;
  v.view_cursors_prepare('r');
  EXPECT_EQ(trace(), std::vector<std::string>{});
}

TEST_F(ViewUnits, LinkRecordCacheWords) {
  struct CASE {
    const char* what;
    // Expressions 7 and 8 are given the values 1 and 2. `{7, 7}` therefore binds the key to one
    // value and `{7, 8}` is a true range, while `{0, 0}` has no bound at all. With cache letter
    // 'O' the first gets word 0 and the others -1.
    std::vector<std::pair<int32_t, int32_t>> locates;
    bool virtual_locate;
    char cache;
    int32_t word;
    int fetch_ok;
  } cases[] = {
      {"key bound by equal values", {{7, 7}}, false, 'O', 0, 1},
      {"one range of unequal bounds", {{7, 8}}, false, 'O', -1, 1},
      {"nothing bound", {{0, 0}}, false, 'O', -1, 1},
      {"a virtual field with a locate", {{7, 7}}, true, 'O', -1, 0},
      {"cache letter Y", {{7, 7}}, false, 'Y', 1, 1},
      {"cache letter N", {{7, 7}}, false, 'N', -1, 1},
  };
  eval.num(7, 1);
  eval.num(8, 2);
  for (const CASE& c : cases) {
    VIEW_DEF d = base();
    add_link(d, 'R', 1, c.locates);
    if (c.virtual_locate) {
      // The field joins the link by its `source` and by the raised count. It has to follow the
      // link's last field directly, as the count runs on from `first_field`: fields 4 and 5 then
      // belong to the link. Its locate turns `fetch_word_ok` to 0.
      VIEW_FIELD f;
      f.kind = 'V';
      f.source = 1;
      f.column = 2;
      f.locate_from = 7;
      d.fields.push_back(f);
      ++d.links[0].field_count;
    }
    // Entry 1 is the link's table, as links use table reference 2.
    d.tables[1].cache = c.cache;
    TASK_VIEW v(&d, &eval, nullptr);
    v.view_cursors_prepare('n');
    // The words are written into the cursors, so the cursors have to be prepared first.
    v.view_cache_words_set(1);
    EXPECT_EQ(v.links[0].crsr->rec.cache_handle, c.word) << c.what;
    EXPECT_EQ(v.links[0].fetch_word_ok, c.fetch_ok) << c.what;
    EXPECT_TRUE(v.links[0].crsr->rec.options.is_flag_set(OPT_ONE_RECORD)) << c.what;
    // A link of a read table never writes.
    EXPECT_FALSE(writes(v.links[0].crsr)) << c.what;
  }
}

// The main cursor's record-cache word: none in a batch; otherwise a cache
// when the data view's cache letter is 'D' ('T' takes the main file's
// default letter) or the transaction letter is 'D' or 'N'.
TEST_F(ViewUnits, MainRecordCacheWordFollowsTheViewsCacheLetter) {
  struct CASE {
    char kind;
    char letter;
    uint8_t option;  // the main file's option letter
    char trans;
    int32_t word;
  } cases[] = {
      {'O', 'D', 0, 'P', 1},   {'O', 'N', 0, 'P', -1},  {'O', 'N', 0, 'D', 1},   {'O', 'N', 0, 'N', 1},
      {'O', 'T', 'D', 'P', 1}, {'O', 'T', 'N', 'P', -1}, {'O', 'T', 0, 'P', -1},  {'R', 'T', 'D', 'P', 1},
      {'B', 'D', 'D', 'D', -1}, {'B', 'T', 'D', 'P', -1},
  };
  // The option letter belongs to the table's definition and not to the view, so each case changes
  // it in place and the old letter is put back after the loop.
  DSRC_DEF* const def = customers.ofr.def;
  const uint8_t kept = def->option_letter;
  for (const CASE& c : cases) {
    // Names the case by its four letters, for example "OT0P". An option of 0 is shown as '0',
    // since a zero byte in the text would be hard to read.
    const std::string what{c.kind, c.letter, static_cast<char>(c.option ? c.option : '0'), c.trans};
    SCOPED_TRACE(what);
    VIEW_DEF d = base(c.kind);
    d.cache_letter = c.letter;
    def->option_letter = c.option;
    TASK_VIEW v(&d, &eval, nullptr);
    v.trans_letter = c.trans;
    v.view_cursors_prepare('n');
    ASSERT_NE(v.main, nullptr);
    ASSERT_NE(v.main->main, nullptr);
    v.view_cache_words_set(1);
    EXPECT_EQ(v.main->main->rec.cache_handle, c.word);
  }
  def->option_letter = kept;
}

TEST_F(ViewUnits, ExactBoundsFromOneExpressionUnlessAPattern) {
  // Both expressions serve as lower and upper bound of CITY. "Oslo" gives an exact segment, kind
  // 2, but "Os*" is a pattern that several values can match, so its segment stays a range with
  // kind 1.
  eval.alpha(5, "Oslo");
  eval.alpha(6, "Os*");
  for (auto [expr, exact] : {std::pair{5, true}, std::pair{6, false}}) {
    VIEW_DEF d = base();
    d.fields[2].range_from = d.fields[2].range_to = expr;
    TASK_VIEW v(&d, &eval, nullptr);
    v.view_cursors_prepare('n');
    v.view_segs_build(0);
    const VIEW_CRSR* m = v.main->main;
    // The one bounded field is CITY, slot 2. Its kind must reach both the cursor's own list and
    // the item handed to the data layer.
    ASSERT_EQ(m->bounded.size(), 1u);
    EXPECT_EQ(m->bounded[0].slot, 2);
    EXPECT_EQ(m->bounded[0].from, exact ? 2 : 1);
    EXPECT_EQ(m->rec.seg_count, 1);
    EXPECT_EQ(m->rec.segs[0].low_kind, exact ? 2 : 1);
  }
}

// ---- the range decision table ----

TEST_F(ViewUnits, FieldInRangeDecisionTable) {
  VIEW_DEF d = base();
  TASK_VIEW v(&d, &eval, nullptr);
  eval.view = &v;
  v.view_cursors_prepare('n');
  // Field 3 is the virtual number V.
  auto set_field = [&](bool is_null, int32_t value) {
    // `field_value` gives the place of the value and, through its second argument, the place of
    // the status byte. Both are written straight into the view's buffers, as a fetch would leave
    // them.
    uint8_t* st = nullptr;
    uint8_t* p = v.field_value(3, &st);
    test_put_num(p, NUM_SIZE, value);
    *st = is_null ? 1 : 0;
  };
  // A null field passes if either bound is null and fails against active bounds that are not null.
  // A field with a value fails when both bounds are null. A bound that is off is skipped on its
  // own side: 9 against 10 to 20 passes with the lower bound off, as it is still below 20. The
  // bounds themselves are within the range.
  struct CASE {
    const char* what;
    bool from, to;       // bound present
    bool from_off, to_off, from_null, to_null;
    int32_t lo, hi;
    bool field_null;
    int32_t value;
    int result;
  } cases[] = {
      {"no bounds", false, false, false, false, false, false, 0, 0, false, 5, 1},
      {"both bounds off", true, true, true, true, false, false, 10, 20, false, 5, 1},
      {"null field, null from bound", true, true, false, false, true, false, 0, 20, true, 0, 1},
      {"null field, null to bound", true, true, false, false, false, true, 10, 0, true, 0, 1},
      {"null field, two bounds", true, true, false, false, false, false, 10, 20, true, 0, 0},
      {"null field, from off, to active", true, true, true, false, false, false, 10, 20, true, 0, 0},
      {"both bounds null, field set", true, true, false, false, true, true, 0, 0, false, 5, 0},
      {"below from", true, true, false, false, false, false, 10, 20, false, 9, 0},
      {"on from", true, true, false, false, false, false, 10, 20, false, 10, 1},
      {"on to", true, true, false, false, false, false, 10, 20, false, 20, 1},
      {"above to", true, true, false, false, false, false, 10, 20, false, 21, 0},
      {"above to, to off", true, true, false, true, false, false, 10, 20, false, 21, 1},
      {"below from, from off", true, true, true, false, false, false, 10, 20, false, 9, 1},
      {"from only", true, false, false, false, false, false, 10, 0, false, 99, 1},
      {"to only, above", false, true, false, false, false, false, 0, 20, false, 21, 0},
  };
  for (const CASE& c : cases) {
    // A bound that the case does not have stays a null pointer, which is different from a bound
    // whose null flag is set.
    RANGE_VAL r;
    if (c.from) {
      // The block is allocated on the heap because `range_val_release` frees it at the end of the
      // case. Lower and upper bound get separate blocks here.
      r.from = static_cast<uint8_t*>(mem_zalloc(NUM_SIZE));
      test_put_num(r.from, NUM_SIZE, c.lo);
    }
    if (c.to) {
      r.to = static_cast<uint8_t*>(mem_zalloc(NUM_SIZE));
      test_put_num(r.to, NUM_SIZE, c.hi);
    }
    r.from_off = c.from_off;
    r.to_off = c.to_off;
    r.from_null = c.from_null;
    r.to_null = c.to_null;
    set_field(c.field_null, c.value);
    EXPECT_EQ(v.field_in_range(3, r, nullptr), c.result) << c.what;
    range_val_release(&r);
  }
}

// When both bounds name the same expression it is stored once and both pointers show the same
// block. Copying and releasing must respect that, or the block would be freed twice.
TEST_F(ViewUnits, RangeEvaluationSharesOneBlockAndHonoursCndRangeOff) {
  VIEW_DEF d = base();
  d.fields[3].range_from = d.fields[3].range_to = 5;
  eval.num(5, 4);
  eval.at(5).cndrange = true;
  TASK_VIEW v(&d, &eval, nullptr);
  eval.view = &v;
  v.view_cursors_prepare('n');
  v.view_ranges_eval();
  // A reference to the view's own entry, so it also shows the result of the second evaluation
  // below.
  RANGE_VAL& r = v.ranges[3];
  ASSERT_NE(r.from, nullptr);
  EXPECT_EQ(r.from, r.to);
  EXPECT_EQ(test_get_num(r.from), 4);
  uint8_t* st = nullptr;
  test_put_num(v.field_value(3, &st), NUM_SIZE, 5);
  // The bounds are both 4 and the field is 5, so it is out of range until the condition turns the
  // bounds off.
  EXPECT_EQ(v.field_in_range(3, r, nullptr), 0);
  // The CndRange's condition turns false: the bound does not apply.
  eval.at(5).off = true;
  // The condition is read during evaluation, so the ranges must be evaluated again before the
  // changed flag has an effect.
  v.view_ranges_eval();
  EXPECT_EQ(v.field_in_range(3, v.ranges[3], nullptr), 1);
  // A copy of a shared pair shares one new block; released once.
  RANGE_VAL copy;
  range_val_copy(&copy, &r, NUM_SIZE);
  EXPECT_NE(copy.from, r.from);
  EXPECT_EQ(copy.from, copy.to);
  // The release also sets the pointers to null, so the value can be used or released again.
  range_val_release(&copy);
  EXPECT_EQ(copy.from, nullptr);
}

// The range lists a released view left serve the next view empty: no
// bound of the earlier view's is ever one of the new view's.
TEST_F(ViewUnits, RangeListsFromTheRoomOfAReleasedViewAreAsNew) {
  VIEW_DEF ranged = base();
  ranged.fields[3].range_from = ranged.fields[3].range_to = 5;
  eval.num(5, 4);
  TASK_VIEW::RANGES_ROOM room;
  {
    TASK_VIEW was(&ranged, &eval, nullptr);
    eval.view = &was;
    was.view_cursors_prepare('n');
    was.view_ranges_eval();
    ASSERT_NE(was.ranges[3].from, nullptr);
    // The second list gets a block of its own, so that giving the room back has to release the
    // bounds of both lists.
    was.ranges2[3].from = pair_block_new(NUM_SIZE);
    // The lists move to the room without their entries: both sides are empty afterwards and what
    // remains is capacity, enough for the same definition again.
    was.ranges_room_give(room);
    EXPECT_TRUE(was.ranges.empty());
    EXPECT_TRUE(was.ranges2.empty());
  }
  EXPECT_TRUE(room.ranges.empty());
  EXPECT_TRUE(room.ranges2.empty());
  ASSERT_GE(room.ranges.capacity(), ranged.fields.size());
  {
    TASK_VIEW v(&ranged, &eval, nullptr, &room);  // takes the room's capacity
    EXPECT_EQ(v.ranges.size(), ranged.fields.size());
  }
  VIEW_DEF plain = base(), wider = base();
  VIEW_FIELD extra;
  extra.column = 1;
  // The extra fields go behind the virtual field, so field 3 is still the one tested while the
  // lists must grow from four entries to six.
  wider.fields.push_back(extra);
  wider.fields.push_back(extra);
  const struct {
    const char* what;
    const VIEW_DEF* def;
  } cases[] = {{"the same definition", &ranged}, {"no range", &plain}, {"more fields", &wider}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Entries left in the room (flags only: no blocks to own) are not taken.
    TASK_VIEW::RANGES_ROOM kept;
    // The two stale entries have all four flags set and are fewer than the fields of each
    // definition here. The new view must reset them as well as add the rest.
    kept.ranges.assign(2, RANGE_VAL{nullptr, nullptr, 1, 1, 1, 1});
    kept.ranges2.assign(2, RANGE_VAL{nullptr, nullptr, 1, 1, 1, 1});
    TASK_VIEW v(c.def, &eval, nullptr, &kept);
    ASSERT_EQ(v.ranges.size(), c.def->fields.size());
    ASSERT_EQ(v.ranges2.size(), c.def->fields.size());
    for (std::size_t f = 0; f < v.ranges.size(); ++f)
      for (const RANGE_VAL* r : {&v.ranges[f], &v.ranges2[f]}) {
        EXPECT_EQ(r->from, nullptr) << f;
        EXPECT_EQ(r->to, nullptr) << f;
        EXPECT_EQ(r->from_null + r->to_null + r->from_off + r->to_off, 0) << f;
      }
    eval.view = &v;
    v.view_cursors_prepare('n');
    v.view_ranges_eval();
    uint8_t* st = nullptr;
    // The value 5 lies outside the bound 4. The view with the range must therefore refuse it, and
    // the other two, which have no range, must accept it.
    test_put_num(v.field_value(3, &st), NUM_SIZE, 5);
    // Only a range of the view's own definition bounds the field.
    EXPECT_EQ(v.field_in_range(3, v.ranges[3], nullptr), c.def == &ranged ? 0 : 1);
    EXPECT_EQ(v.ranges[3].from != nullptr, c.def == &ranged);
  }
}

// ---- the position cache ----

VAL_BUF pos_of(int32_t n) {
  // Makes an 8-byte position whose first four bytes hold `n`, so different numbers give different
  // positions. The value block passes to the caller, who must release it with `VAL_BUF::free`.
  VAL_BUF v{};
  VAL_BUF::setup(&v, 8);
  uint8_t b[8] = {};
  std::memcpy(b, &n, 4);
  VAL_BUF::set_raw(&v, b);
  return v;
}

TEST(PosCache, ClearResetsCellIdsButNotRowIds) {
  // The first argument is the number of link columns beside column 0; the second turns on the
  // index that keeps row ids.
  POS_CACHE c(1, 1);
  VAL_BUF a = pos_of(1), b = pos_of(2);
  c.row_append(&a);
  c.row_append(&b);
  // Rows and cell ids count from 1, row ids from 0. The two rows thus have cell ids 1 and 2 and
  // row ids 0 and 1.
  EXPECT_EQ(c.cell_id_at(1), 1);
  EXPECT_EQ(c.cell_id_at(2), 2);
  EXPECT_EQ(c.row_id_at(2), 1);
  c.clear();
  EXPECT_EQ(c.rows(), 0u);
  c.row_append(&b);
  // After the clear, cell ids start again at 1, but the row id goes on to 2. An id handed out
  // before the clear therefore never names a different row after it.
  EXPECT_EQ(c.cell_id_at(1), 1);
  EXPECT_EQ(c.row_id_at(1), 2);
  EXPECT_EQ(c.row_id_of_pos(&b), 2);
  EXPECT_EQ(c.pos_of_row_id(2), c.row_pos(1));
  VAL_BUF::free(&a);
  VAL_BUF::free(&b);
}

TEST(PosCache, InsertAfterCurrentWithNoneCurrentGoesToTheFront) {
  POS_CACHE c(0, 0);
  VAL_BUF a = pos_of(1), b = pos_of(2), x = pos_of(3);
  c.row_append(&a);
  c.row_append(&b);
  // The rows become x, a, b and the new one is current. `row_index_of` counts from 0 while
  // `cur_row` counts from 1, so a is index 1 in row 2.
  c.row_insert_after_cur(&x);
  EXPECT_EQ(c.cur_row(), 1u);
  EXPECT_TRUE(VAL_BUF::equal(c.first_pos(), &x));
  EXPECT_EQ(c.row_index_of(&a), 1);
  // After row 2: the new row is row 3 and current.
  c.set_cur_row(2);
  VAL_BUF y = pos_of(4);
  // The rows are now x, a, y, b, with y in row 3 at index 2.
  c.row_insert_after_cur(&y);
  EXPECT_EQ(c.cur_row(), 3u);
  EXPECT_EQ(c.row_index_of(&y), 2);
  // Deleting row 3 makes the row before it current, not the one that moves up into its place.
  c.row_delete_cur();
  EXPECT_EQ(c.cur_row(), 2u);
  EXPECT_EQ(c.row_index_of(&y), -1);
  // Without keep-index every row-id question answers as empty.
  EXPECT_EQ(c.row_id_at(1), POS_CACHE::NO_ROW_ID);
  EXPECT_EQ(c.index_of_row_id(0), -1);
  for (VAL_BUF* v : {&a, &b, &x, &y}) VAL_BUF::free(v);
}

TEST(PosCache, ToScreenRowsCopiesAtMostTheRows) {
  POS_CACHE c(2, 0);
  VAL_BUF p[3] = {pos_of(1), pos_of(2), pos_of(3)};
  for (VAL_BUF& v : p) c.row_append(&v);
  VAL_BUF screen[10] = {};
  // The targets are set up to the size of a position beforehand, and all ten must be freed
  // afterwards even though three are filled.
  for (VAL_BUF& s : screen) VAL_BUF::setup(&s, 8);
  int32_t filled = 0, cur = 0;
  // The screen has room for ten rows but the cache holds three. The call returns 3, `filled` is 4,
  // one past the last copied row, and `cur` comes back as 1.
  EXPECT_EQ(c.to_screen_rows(screen, 10, &filled, &cur), 3u);
  EXPECT_EQ(filled, 4);
  EXPECT_EQ(cur, 1);
  EXPECT_TRUE(VAL_BUF::equal(&screen[2], &p[2]));
  // Link columns: cells beyond the given one are empty; outside is null.
  EXPECT_EQ(c.cell(1, 1)->size, 0u);
  // Row 4 is past the last row and column 3 past the two link columns, so both give null. An
  // unused cell within the grid is a cell of size 0 instead.
  EXPECT_EQ(c.cell(4, 0), nullptr);
  EXPECT_EQ(c.cell(1, 3), nullptr);
  // A deep copy shares no value block.
  POS_CACHE* d = c.dup();
  EXPECT_EQ(d->rows(), 3u);
  EXPECT_NE(d->row_pos(1), c.row_pos(1));
  EXPECT_TRUE(VAL_BUF::equal(d->row_pos(3), &p[2]));
  delete d;
  for (VAL_BUF& s : screen) VAL_BUF::free(&s);
  for (VAL_BUF& v : p) VAL_BUF::free(&v);
}

TEST(PosCache, FindByCellIdLooksAtCellZeroOnly) {
  POS_CACHE c(1, 1);
  VAL_BUF a = pos_of(1), k = pos_of(9);
  // Cell ids are given out across all columns, so a cell in a link column uses one up. The search
  // by id and `row_index_of` both look at column 0 alone and do not find this cell.
  c.row_append_col(&k, 1);  // cell id 1 in column 1
  c.row_append(&a);         // cell id 2 in column 0
  EXPECT_EQ(c.find_by_cell_id(1), nullptr);
  EXPECT_EQ(c.find_by_cell_id(2), c.row_pos(2));
  EXPECT_EQ(c.row_index_of(&k), -1);
  c.set_cur_row(2);
  c.cur_flag_set('X');
  EXPECT_EQ(c.cur_flag(), 'X');
  // Row 5 does not exist in a cache of two rows, so the flag reads as 0 and not as the 'X' of row
  // 2.
  c.set_cur_row(5);
  EXPECT_EQ(c.cur_flag(), 0);
  VAL_BUF::free(&a);
  VAL_BUF::free(&k);
}

// ---- the SQL range ----

struct TOKENS {
  // The stream as the range builder reads it. Numbers take two bytes, high byte first, and fields
  // count from 1. `text("A = ")` gives the text code, 0, 4 and the four characters. Column and
  // parameter numbers are written with a high byte of 0, so the helpers reach up to 255.
  std::vector<uint8_t> b;
  TOKENS& text(const std::string& s) {
    b.push_back(SQL_TOK_TEXT);
    b.push_back(static_cast<uint8_t>(s.size() >> 8));
    b.push_back(static_cast<uint8_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  TOKENS& column(int f) {
    b.insert(b.end(), {SQL_TOK_COLUMN, 0, static_cast<uint8_t>(f)});
    return *this;
  }
  TOKENS& param(int f, uint8_t flags = 0, int level = 0) {
    b.insert(b.end(), {SQL_TOK_PARAM, flags, 0, static_cast<uint8_t>(level), 0, static_cast<uint8_t>(f)});
    return *this;
  }
};

// Answers the builder's questions about fields from a plain list. The builder asks with numbers
// counted from 0, so token field 1 is entry 0 and is shown as "COL1".
class FIELDS_OF : public SQL_RANGE_FIELDS {
 public:
  struct F {
    explicit F(int n) : def(FLD_SPEC{'A', 1, 20}), is_null(n) {}
    TEST_FIELD def;
    std::vector<uint8_t> value;
    int is_null;
  };
  // Each entry is held by pointer, so the definitions handed out by `param` stay in place when the
  // list grows.
  std::vector<std::unique_ptr<F>> fields;
  void number(int32_t v) {
    auto f = std::make_unique<F>(0);
    // The constructor has already made an alpha definition, which is released before the numeric
    // one takes its place.
    fld_def_free(&f->def.f);
    fld_make(&f->def.f, FLD_SPEC{'N', 4, 4, 9, 0});
    f->value.assign(NUM_SIZE, 0);
    test_put_num(f->value.data(), NUM_SIZE, v);
    fields.push_back(std::move(f));
  }
  void alpha(const std::string& v, bool is_null = false) {
    auto f = std::make_unique<F>(is_null ? 1 : 0);
    // The value is padded with blanks to the field's 20 characters. The text is copied whole, so
    // it must not be longer than that.
    f->value.assign(20, ' ');
    std::memcpy(f->value.data(), v.data(), v.size());
    fields.push_back(std::move(f));
  }
  int32_t dbms = -1;
  int32_t main_dbms() override { return dbms; }
  bool param(int32_t level, int32_t f, const FLD_DEF** def, const uint8_t** value, int* is_null,
             int32_t* source_dbms) override {
    // Knows task level 0 alone. For another level or a field outside the list it returns false and
    // leaves the outputs untouched.
    if (level != 0 || f < 0 || f >= static_cast<int32_t>(fields.size())) return false;
    *source_dbms = -1;
    *def = &fields[static_cast<std::size_t>(f)]->def.f;
    *value = fields[static_cast<std::size_t>(f)]->value.data();
    *is_null = fields[static_cast<std::size_t>(f)]->is_null;
    return true;
  }
  std::string column(int32_t f) override { return "COL" + std::to_string(f + 1); }
};

// Writes the range with numbered placeholders. The callback gets the parameter's index from 0, so
// the first one is shown as "?1".
std::string shown(const SQL_RANGE& r) {
  return sql_range_text(r, [](int32_t i) { return "?" + std::to_string(i + 1); });
}

TEST_F(ViewUnits, SqlRangeGoldens) {
  FIELDS_OF f;
  f.alpha("x", true);   // 1: null
  f.alpha("Oslo");      // 2
  f.alpha("", false);   // 3: blank
  // Before a null parameter, "=" or "<>" and what follows it in the text is replaced by " IS NULL
  // " or " IS NOT NULL ", and no parameter is bound. The blank in front of the operator stays, so
  // " = " gives two blanks and "=" gives one. "<=" and ">=" also contain "=" but must keep their
  // parameter.
  struct CASE {
    const char* what;
    TOKENS t;
    const char* text;  // null: no range
    int32_t params;
  } cases[] = {
      {"equals before a null", TOKENS().column(1).text(" = ").param(1), "COL1  IS NULL ", 0},
      {"equals without blanks", TOKENS().column(1).text("=").param(1).text(" AND 1=1"), "COL1 IS NULL  AND 1=1", 0},
      {"not equal before a null", TOKENS().column(1).text(" <> ").param(1), "COL1  IS NOT NULL ", 0},
      {"less or equal keeps the parameter", TOKENS().column(1).text(" <= ").param(1), "COL1 <= ?1", 1},
      {"greater or equal keeps the parameter", TOKENS().column(1).text(" >= ").param(1), "COL1 >= ?1", 1},
      {"a value", TOKENS().column(2).text(" = ").param(2), "COL2 = ?1", 1},
      {"blank parameters only", TOKENS().param(3).text("  ").param(3), nullptr, 0},
      {"blank parameter in a condition", TOKENS().column(3).text(" = ").param(3), "COL3 = ?1", 1},
  };
  for (CASE& c : cases) {
    // The returned range belongs to the caller, so both paths below delete it. Null means that
    // there is no range, as when the stream has nothing but blank parameters and blank text.
    SQL_RANGE* r = sql_range_from_tokens(c.t.b.data(), static_cast<int32_t>(c.t.b.size()), f);
    if (!c.text) {
      EXPECT_EQ(r, nullptr) << c.what;
      delete r;
      continue;
    }
    ASSERT_NE(r, nullptr) << c.what;
    EXPECT_EQ(shown(*r), c.text) << c.what;
    EXPECT_EQ(r->param_count(), c.params) << c.what;
    delete r;
  }
}

TEST_F(ViewUnits, SqlRangeValuesAreBoundNeverWritten) {
  FIELDS_OF f;
  f.alpha("a'b; --c");
  f.alpha("42");
  // Field 1 is used twice, once without and once with the "no quote" flag, and each use becomes a
  // parameter of its own: ?1 and ?3.
  TOKENS t = TOKENS().column(1).text(" = ").param(1).text(" OR ").column(2).text(" = ").param(2, 1).text(" OR ").
             column(1).text(" = ").param(1, 1);
  SQL_RANGE* r = sql_range_from_tokens(t.b.data(), static_cast<int32_t>(t.b.size()), f);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(shown(*r), "COL1 = ?1 OR COL2 = ?2 OR COL1 = ?3");
  ASSERT_EQ(r->param_count(), 3);
  // The value is 20 characters long with trailing blanks, so the comparison takes the first eight,
  // the length of the text. The quote and the dashes arrive unchanged in the value and do not
  // appear in the range text.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r->value(0)), 8), "a'b; --c");
  // "No quote" holds only for a value that reads as a number.
  EXPECT_EQ(r->no_quote, (std::vector<uint8_t>{0, 1, 0}));
  // Both sides get parentheses, because AND binds tighter than OR: without them the new condition
  // would apply to the last term alone.
  sql_range_cond_add(r, "COL3 > 1");
  EXPECT_EQ(shown(*r), "(COL1 = ?1 OR COL2 = ?2 OR COL1 = ?3) AND (COL3 > 1)");
  delete r;
  // A damaged stream gives no range.
  TOKENS bad = TOKENS().text("A = ");
  // Byte 2 is the low byte of the text length. It now claims 200 characters where four follow, so
  // the builder must stop at the end of the stream and return null.
  bad.b[2] = 200;
  EXPECT_EQ(sql_range_from_tokens(bad.b.data(), static_cast<int32_t>(bad.b.size()), f), nullptr);
  const uint8_t unknown[] = {9, 0, 0};
  EXPECT_EQ(sql_range_from_tokens(unknown, 3, f), nullptr);
}

TEST_F(ViewUnits, SqlRangeParameterOfAnotherDbmsTakesItsStorage) {
  FIELDS_OF f;
  f.number(42);
  TOKENS t = TOKENS().column(1).text(" = ").param(1);
  // Same DBMS as the main source's (-1 here): the field as it is.
  SQL_RANGE* r = sql_range_from_tokens(t.b.data(), static_cast<int32_t>(t.b.size()), f);
  ASSERT_NE(r, nullptr);
  // `param` reports -1 as the source of each field. While the main DBMS is -1 too, no conversion
  // is called for and the signed number keeps its storage.
  EXPECT_EQ(r->fields[0].storage, STOR_SIGNED);
  delete r;
  // A virtual number into DBMS 16: a string number before the DBMS's choice.
  f.dbms = 16;
  r = sql_range_from_tokens(t.b.data(), static_cast<int32_t>(t.b.size()), f);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->fields[0].storage, STOR_STRING_NUMBER);
  EXPECT_EQ(r->slots[0].length, NUM_SIZE);
  delete r;
}

TEST_F(ViewUnits, NoSqlRangeInTransactionLettersDAndN) {
  VIEW_DEF d = base();
  d.header_flags |= TASK_HDR_SQL_RANGE;
  // Column token 2 is field 1 of the view, NAME, which appears quoted in the text built below.
  d.sql_range = TOKENS().column(2).text(" > 'A'").b;
  for (char letter : {'W', 'D', 'N'}) {
    TASK_VIEW v(&d, &eval, nullptr);
    v.trans_letter = letter;
    v.view_cursors_prepare('n');
    // The range is built into a prepared cursor, so the preparation comes first. Under letters 'D'
    // and 'N' the cursor's range stays null although the definition has both the flag and the
    // tokens.
    v.sql_range_build(v.main->main);
    EXPECT_EQ(v.main->main->sql_range != nullptr, letter == 'W') << letter;
    if (letter == 'W') {
      EXPECT_EQ(v.main->main->sql_range->text, "\"NAME\" > 'A'");
    }
  }
}

// ---- the join cursor ----

TEST_F(ViewUnits, JoinConditionsAliasesAndLockMode) {
  VIEW_DEF d = base();
  // The link's first field is located by the main CITY field (field 2).
  add_link(d, 'J', 1, {{9, 9}});
  eval.ref(9, 2);
  TASK_VIEW v(&d, &eval, nullptr);
  v.view_cursors_prepare('n');
  ASSERT_NE(v.join, nullptr);
  EXPECT_EQ(v.join_count, 2);
  EXPECT_EQ(v.join_cond_field_ok(4), 1);
  char alias[4] = {};
  // The alias follows the field's table: A for the main table, B for the first link. The result is
  // the length written, and the text is read by that length.
  EXPECT_EQ(v.join_alias(alias, 0, 2), 2);
  EXPECT_EQ(std::string(alias, 2), "A.");
  EXPECT_EQ(v.join_alias(alias, 4, 2), 2);
  EXPECT_EQ(std::string(alias, 2), "B.");
  // The join numbers the columns of its tables in one row. The main table's three take 0 to 2, so
  // the link's first column is 3.
  EXPECT_EQ(v.join_col_of_field(4), 3);
  // The view is served by the join unless records are locked and the
  // database does not execute the join itself.
  v.join_lock_word = 0;
  v.lock_mode = 0;
  EXPECT_EQ(v.view_is_joined(), 1);
  v.lock_mode = 1;
  EXPECT_EQ(v.view_is_joined(), 0);
  v.join_lock_word = 1;
  EXPECT_EQ(v.view_is_joined(), 1);
  // An expression other than a plain field reference is no condition.
  eval.at(9).ref = -1;
  EXPECT_EQ(v.join_cond_field_ok(4), 0);
}

// ---- locks, positions, snapshots ----

TEST(ViewLocks, BackOffBetweenTriesOfALockedRecord) {
  // The wait doubles from 50 with each try and stops growing at 200, which the third try reaches.
  EXPECT_EQ(view_lock_backoff(1), 50);
  EXPECT_EQ(view_lock_backoff(2), 100);
  EXPECT_EQ(view_lock_backoff(3), 200);
  EXPECT_EQ(view_lock_backoff(9), 200);
}

TEST_F(ViewUnits, LocksReleaseDecisions) {
  VIEW_DEF d = base();
  TASK_VIEW v(&d, &eval, nullptr);
  v.view_cursors_prepare('n');
  // Outside multi-user mode the lock mode is always 0.
  v.view_lock_mode_set(1);
  EXPECT_EQ(v.lock_mode, 0);
  EXPECT_FALSE(v.main->main->rec.options.is_flag_set(OPT_LOCK));
  // A task-level handler section leaves everything as it is.
  v.lock_mode = 1;
  v.main_locked = 0;
  v.lock_pending = 1;
  v.section_kind = 'T';
  v.view_locks_release(1, 1, 1);
  EXPECT_EQ(v.lock_pending, 1);
  // Otherwise the pending and held words are cleared; a hold ends with
  // the exit mode 'h' outside any transaction.
  v.section_kind = 0;
  v.lock_hold = 1;
  v.exit_code = 5;
  v.view_locks_release(1, 1, 1);
  EXPECT_EQ(v.lock_pending, 0);
  EXPECT_EQ(v.lock_hold, 0);
  EXPECT_EQ(v.exit_code, 0);
  // Lock mode 0 and no hold: nothing happens.
  v.lock_mode = 0;
  v.lock_pending = 1;
  v.view_locks_release(1, 1, 1);
  EXPECT_EQ(v.lock_pending, 1);
}

TEST_F(ViewUnits, PositionRenewalReplacesTheFirstMatchOnly) {
  VIEW_DEF d = base('R');
  add_link(d, 'R', 1, {{7, 7}});
  TASK_VIEW v(&d, &eval, nullptr);
  v.view_cursors_prepare('n');
  POS_CACHE cache(1, 1);
  v.pos_cache = &cache;
  VAL_BUF old_pos = pos_of(5), new_pos = pos_of(9), other = pos_of(6);
  VAL_BUF::assign(&v.position, &old_pos);
  // The cursor's position is set up again with 8 bytes, the size of the test positions, before a
  // value is assigned.
  VAL_BUF::free(v.main->main->rec.position);
  VAL_BUF::setup(v.main->main->rec.position, 8);
  VAL_BUF::assign(v.main->main->rec.position, &old_pos);
  // The old position stands in column 0 of rows 2 and 3 and in the link column of row 2. A move in
  // the main table must change row 2, column 0, and leave the other two.
  cache.row_append(&other);
  cache.row_append(&old_pos);
  cache.row_append(&old_pos);
  cache.cell_set(2, &old_pos, 1, 0, 0);  // the link's column of row 2
  // The table passed decides what is renewed. For the main table that is the view's position, the
  // main cursor's position and the first matching row of the cache.
  v.position_renew(&old_pos, &new_pos, &customers.ofr);
  EXPECT_TRUE(VAL_BUF::equal(&v.position, &new_pos));
  EXPECT_TRUE(VAL_BUF::equal(v.main->main->rec.position, &new_pos));
  EXPECT_TRUE(VAL_BUF::equal(cache.row_pos(2), &new_pos));
  EXPECT_TRUE(VAL_BUF::equal(cache.row_pos(3), &old_pos));
  // The client row id stays.
  EXPECT_EQ(cache.row_id_at(2), 1);
  // The link's table moved a record: only the link's column is renewed.
  v.position_renew(&old_pos, &new_pos, &cities.ofr);
  EXPECT_TRUE(VAL_BUF::equal(cache.cell(2, 1), &new_pos));
  EXPECT_TRUE(VAL_BUF::equal(cache.row_pos(3), &old_pos));
  // A record that disappeared leaves no current position.
  v.position_invalidate(&new_pos, &customers.ofr);
  EXPECT_TRUE(v.position.is_null);
  for (VAL_BUF* p : {&old_pos, &new_pos, &other}) VAL_BUF::free(p);
}


// The data layer tells the runtime that a record moved (the deferred flush
// wrote it): the running task's view follows, a task without one or no
// task at all asks nothing.
TEST_F(ViewUnits, TheDataLayersMoveReachesTheRunningTasksView) {
  GCTX ctx{GCTX_DEFAULT_ID};
  GCTX_USE use{&ctx};
  RT_TASK task;
  VIEW_HOLD hold;
  hold.def = base('B');
  // The view is given the address of the held definition, so the definition is filled first and
  // has to stay in place as long as the view.
  hold.view = std::make_unique<TASK_VIEW>(&hold.def, &eval, nullptr);
  TASK_VIEW& v = *hold.view;
  v.view_cursors_prepare('n');
  VAL_BUF old_pos = pos_of(5), new_pos = pos_of(9);
  VAL_BUF::assign(&v.position, &old_pos);
  VAL_BUF::free(v.main->main->rec.position);
  VAL_BUF::setup(v.main->main->rec.position, 8);
  VAL_BUF::assign(v.main->main->rec.position, &old_pos);
  // Calls the function registered for the data layer, so the whole way is tested: from the context
  // to its running task, to that task's view and on to the renewal.
  const auto moved = fm_services().task_pos_moved;
  moved(&ctx, &old_pos, &new_pos, &customers.ofr);  // no running task
  ctx.tree.cur.rt = &task;
  moved(&ctx, &old_pos, &new_pos, &customers.ofr);  // a task without a view
  EXPECT_TRUE(VAL_BUF::equal(&v.position, &old_pos));
  // From here the task has a view. A move in the link's table must still leave the main position
  // alone, as that table is not the view's main one.
  task.views = &hold;
  moved(&ctx, &old_pos, &new_pos, &cities.ofr);  // another table's record
  EXPECT_TRUE(VAL_BUF::equal(&v.position, &old_pos));
  moved(&ctx, &old_pos, &new_pos, &customers.ofr);
  EXPECT_TRUE(VAL_BUF::equal(&v.position, &new_pos));
  EXPECT_TRUE(VAL_BUF::equal(v.main->main->rec.position, &new_pos));
  // The task and the view are locals, so the pointers to them are taken out before they go out of
  // scope.
  task.views = nullptr;
  ctx.tree.cur.rt = nullptr;
  VAL_BUF::free(&old_pos);
  VAL_BUF::free(&new_pos);
}
TEST_F(ViewUnits, ResetKeepsVirtualFieldsThatReceivedCallArguments) {
  VIEW_DEF d = base();
  d.fields[3].column = 1;  // V: the virtual number, no argument flag
  VIEW_FIELD a;
  a.kind = 'V';
  a.column = 2;            // the virtual alpha, an argument field
  a.arg_flag = 1;
  d.fields.push_back(a);
  // With no arguments both fields are reset. With arguments and word 0 both are kept, the number
  // too, although it has no argument flag. With word 1 the flag decides, so the alpha is kept and
  // the number reset.
  struct CASE {
    int32_t args;
    int32_t arg_word;
    bool number_kept, alpha_kept;
  } cases[] = {{0, 0, false, false}, {1, 0, true, true}, {1, 1, false, true}, {2, 0, true, true}};
  for (const CASE& c : cases) {
    d.virtual_arg_word = c.arg_word;
    TASK_VIEW v(&d, &eval, nullptr);
    v.view_cursors_prepare('n');
    v.call_arg_count = c.args;
    uint8_t* st = nullptr;
    // The values are written after the preparation, as a caller's arguments would be, and read
    // again after the reset.
    test_put_num(v.field_value(3, &st), NUM_SIZE, 77);
    test_put_alpha(v.field_value(4, &st), 10, "given");
    v.virtual_fields_reset();
    EXPECT_EQ(test_get_num(v.field_value(3, &st)) == 77, c.number_kept) << c.args << c.arg_word;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(v.field_value(4, &st)), 5) == "given", c.alpha_kept)
        << c.args << c.arg_word;
  }
}

TEST_F(ViewUnits, KeyChangedComparesEverySegmentAndItsNullState) {
  VIEW_DEF d = base();
  TASK_VIEW v(&d, &eval, nullptr);
  v.view_cursors_prepare('n');
  uint8_t* st = nullptr;
  test_put_num(v.field_value(0, &st), NUM_SIZE, 4);
  test_put_alpha(v.field_value(2, &st), 8, "Oslo");
  // Key indexes count from 0 here. Field 0 is ID and field 2 is CITY, the two segments of this
  // key.
  v.key_save(1);  // (CITY, ID)
  EXPECT_EQ(v.key_changed(1), 0);
  // A key that was never saved counts as unchanged, so a caller has to save it before the answer
  // means anything.
  EXPECT_EQ(v.key_changed(0), 0);  // not the key saved
  test_put_num(v.field_value(0, &st), NUM_SIZE, 5);
  EXPECT_EQ(v.key_changed(1), 1);
  // Putting the old value back makes the key unchanged again: the values are compared, and no mark
  // is set when a field is written.
  test_put_num(v.field_value(0, &st), NUM_SIZE, 4);
  EXPECT_EQ(v.key_changed(1), 0);
  uint8_t* city_status = nullptr;
  // Changes the status byte and leaves "Oslo" in the value, so the difference found is the null
  // state alone.
  v.field_value(2, &city_status);
  *city_status = 1;
  EXPECT_EQ(v.key_changed(1), 1);
  // A change of a field outside the key changes nothing.
  *city_status = 0;
  test_put_alpha(v.field_value(1, &st), 10, "Other");
  EXPECT_EQ(v.key_changed(1), 0);
  // Keys are kept each on its own: keeping key 1 leaves key 2's values.
  v.key_save(0);
  test_put_num(v.field_value(0, &st), NUM_SIZE, 6);
  EXPECT_EQ(v.key_changed(0), 1);
  EXPECT_EQ(v.key_changed(1), 1);
  // Saves all keys at once with ID at 6, after which neither counts as changed.
  v.keys_save();
  EXPECT_EQ(v.key_changed(0), 0);
  EXPECT_EQ(v.key_changed(1), 0);
}

TEST_F(ViewUnits, RepositionFailsInAnOnlineTask) {
  VIEW_DEF d = base('O');
  TASK_VIEW v(&d, &eval, nullptr);
  v.view_cursors_prepare('n');
  // The failure is reported three ways: by the return value, by the exit code and by the exit
  // letter 'f'.
  EXPECT_EQ(v.record_reposition(1), VIEW_ABORT);
  EXPECT_EQ(v.exit_code, VIEW_ABORT);
  EXPECT_EQ(v.exit_letter, 'f');
}

TEST_F(ViewUnits, SnapshotWithoutRepositionBringsTheLinkKeysBack) {
  VIEW_DEF d = base();
  add_link(d, 'R', 1, {{7, 7}});
  TASK_VIEW v(&d, &eval, nullptr);
  v.view_cursors_prepare('n');
  VAL_BUF k1 = pos_of(1), k2 = pos_of(2);
  // The link's key is set up again with 8 bytes so that it can take the test positions.
  VAL_BUF::free(&v.links[0].key);
  VAL_BUF::setup(&v.links[0].key, 8);
  VAL_BUF::assign(&v.links[0].key, &k1);
  v.links[0].lock_held = 1;
  v.link_active[0] = 0;
  VIEW_SNAPSHOT* s = v.view_state_save();
  // After the snapshot the key, the lock word and the active byte all get the opposite values, so
  // each one must really come from the snapshot afterwards.
  VAL_BUF::assign(&v.links[0].key, &k2);
  v.links[0].lock_held = 0;
  v.link_active[0] = 1;
  v.view_state_restore(s, 0, 1);
  EXPECT_TRUE(VAL_BUF::equal(&v.links[0].key, &k1));
  EXPECT_EQ(v.links[0].lock_held, 1);
  EXPECT_EQ(v.link_active[0], 0);
  VAL_BUF::free(&k1);
  VAL_BUF::free(&k2);
}

TEST_F(ViewUnits, RetainedRecordKeepsItsCursorsUnlessMarked) {
  VIEW_DEF d = base();
  add_link(d, 'R', 1, {{7, 7}});
  TASK_VIEW v(&d, &eval, nullptr);
  v.view_cursors_prepare('r');
  // The preparation marks the main source for release because its data file is not open. The mark
  // is taken off by hand, so the main source is retained and the link is released.
  v.main->release_on_close = 0;
  v.main->opened = 1;
  v.links[0].opened = 1;
  v.links[0].release_on_close = 1;
  trace_clear();
  v.view_crsrs_release('r');
  // The main cursor stays; the link marked for release goes.
  EXPECT_NE(v.main->main, nullptr);
  EXPECT_EQ(v.links[0].crsr, nullptr);
  // One line in the log shows that neither the main nor the virtual cursor was released along with
  // the link's.
  EXPECT_EQ(trace(), (std::vector<std::string>{">>>>  Releasing crsr 1, db - 7"}));
  // The link-active bytes are kept for the next run's comparison.
  EXPECT_EQ(v.link_active_saved, v.link_active);
  // Nothing was really opened, so the mark is taken back before the view ends.
  v.main->opened = 0;
}

}  // namespace
