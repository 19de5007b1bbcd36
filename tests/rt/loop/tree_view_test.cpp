// A tree form over a self-referencing SQLite table of 200 nodes, four
// levels deep, read in the order of its (PARENT, NAME) key, with the
// scripted screen's tree control. Every shape is checked against the
// table's own rows read with a plain sqlite3 query.
#include <sqlite3.h>

#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "fm/cycle/trans_exec.h"
#include "rt/loop/tree_view.h"
#include "support/fake_screen.h"
#include "support/loop_rig.h"
#include "support/multi_user_scope.h"
#include "support/online_sqlite_fixture.h"
#include "support/view_fixture.h"

namespace {

// "nodes": ID (N), PARENT (N), NAME (A 10); key 1 on ID, key 2 on
// (PARENT, NAME).
struct NODE_TABLE {
  TEST_DSRC src{3, 2, 3, 0, 0};
  FM_OPEN_FILE ofr{};
  NODE_TABLE() {
    const char* names[3] = {"ID", "PARENT", "NAME"};
    const FLD_SPEC specs[3] = {FLD_SPEC{'N', 4, 4, 9, 0}, FLD_SPEC{'N', 4, 4, 9, 0}, FLD_SPEC{'A', 1, 10}};
    sql_def_fill(src, 7, "Nodes", "nodes", "SALES", specs, names, 3);
    src.unique_first_key();
    src.d.keys[1].first_seg = 1;
    src.d.keys[1].seg_count = 2;
    src.d.segs[1].field = 1;
    src.d.segs[2].field = 2;
    ofr.def = &src.d;
    ofr.slot = -1;
  }
  ~NODE_TABLE() {
    mem_release(ofr.phys_name);
    mem_release(ofr.dsrc_name);
  }
};

// The tree of the table: 4 top nodes (parent 0), 16 below them, 64 below
// those, and the other 116 spread over the third level. Names are unique
// and do not follow the ids.
int32_t parent_of(int32_t id) {
  if (id <= 4) return 0;
  if (id <= 20) return 1 + (id - 5) / 4;
  if (id <= 84) return 5 + (id - 21) / 4;
  return 21 + (id - 85) % 64;
}
std::string name_of(int32_t id) {
  char b[16];
  std::snprintf(b, sizeof b, "K%04d", (id * 37) % 211);
  return b;
}

// A record of the table to insert rows with.
struct NODE_ROWS {
  FM_OPREC rec{};
  int32_t fields[3] = {0, 1, 2};
  VAL_BUF position{};
  std::vector<uint8_t> values, changed = std::vector<uint8_t>(3, 1);
  explicit NODE_ROWS(NODE_TABLE& t) {
    sql_view_init(rec, &t.ofr, 3, fields, 255, &position);
    values.assign(static_cast<std::size_t>(rec.values_len), 0);
    rec.values = values.data();
    rec.changed = changed.data();
  }
  ~NODE_ROWS() { sql_view_free(rec, &position); }
  void insert(FM_CTX& c, int32_t id) {
    test_put_num(values.data() + rec.slots[0].offset, NUM_SIZE, id);
    test_put_num(values.data() + rec.slots[1].offset, NUM_SIZE, parent_of(id));
    test_put_alpha(values.data() + rec.slots[2].offset, 10, name_of(id));
    ASSERT_EQ(c.fm_exec('I', &rec, 1), 0) << id;
  }
};

// A plain connection to the database file, another user of the table.
struct RAW {
  sqlite3* db = nullptr;
  explicit RAW(const std::string& loc) {
    sqlite3_open(loc.c_str(), &db);
    sqlite3_busy_timeout(db, 2000);
  }
  ~RAW() { sqlite3_close(db); }
  void exec(const std::string& sql) { ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql; }
  // The children of a parent in the view's order.
  std::vector<int32_t> children(int32_t parent) {
    std::vector<int32_t> out;
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT ID FROM \"nodes\" WHERE PARENT = ? ORDER BY NAME", -1, &s, nullptr);
    sqlite3_bind_int(s, 1, parent);
    while (sqlite3_step(s) == SQLITE_ROW) out.push_back(sqlite3_column_int(s, 0));
    sqlite3_finalize(s);
    return out;
  }
};

class TreeView : public ONLINE_SQLITE_FIXTURE {
 protected:
  static constexpr int32_t ROOT = 901, SHOW = 902, PRELOAD = 903, AUTO = 904, KEEP = 905;

  void SetUp() override {
    ONLINE_SQLITE_FIXTURE::SetUp();
    // The 200 rows, then the table open for the forms on the data layer of
    // the rig's context (started as a context's start does), whose
    // transaction steps count the read transactions begun.
    {
      NODE_ROWS rows(tb);
      ASSERT_EQ(view_open_on(*a, tb, rows), 0);
      for (int32_t id = 1; id <= 200; ++id) rows.insert(*a, id);
      view_close_on(*a, tb, rows);
    }
    ASSERT_EQ(fm().file_slots, nullptr) << "the rig's context started its data layer";
    fm().fm_init();
    ASSERT_EQ(fm_datafile_open(fm(), &tb.ofr, nullptr, 'W', 'W', 'N'), 0);
    read_begins = 0;
    kept_point_ = fm_trans_test_point_set([](int kind, int32_t, int32_t) -> int32_t {
      if (kind == TRANS_READ_BEGIN) ++read_begins;
      return 0;
    });
    def.task_kind = 'O';
    def.main_ref = 1;
    def.main_table = &tb.ofr;
    def.virtual_table = &virt.ofr;
    def.key = 2;
    def.tables = {VIEW_TABLE{1, 'W', 'N', 'N', 'W'}};
    VIEW_FIELD id, parent, name;
    id.column = 1;
    parent.column = 2;
    name.column = 3;
    def.fields = {id, parent, name};
    eval.num(ROOT, 0);
  }
  void TearDown() override {
    fm_trans_test_point_set(kept_point_);
    if (tb.ofr.open_count) fm_datafile_close(fm(), &tb.ofr);
    fm().fm_term();
    ONLINE_SQLITE_FIXTURE::TearDown();
  }
  FM_CTX& fm() { return rig->ctx().fm; }

  // A tree form over the table, its view started and the tree set up.
  struct FORM {
    TASK_VIEW v;
    ONLINE_TASK t;
    TREE_VIEW tree;
    FAKE_SCREEN screen{10};
    explicit FORM(TreeView& fx, TREE_DEF d) : v(&fx.def, &fx.eval, &fx.fm()) {
      t.view = &v;
      t.ctx = &fx.rig->ctx();
      t.events = &fx.rig->ev();
      tree.def = d;
      t.tree = &tree;
      EXPECT_EQ(test_view_start(v, fx.eval), 1);
      EXPECT_TRUE(tree_setup(t));
    }
    ~FORM() {
      v.view_crsrs_undefine();
      v.view_crsrs_release('n');
    }
    int32_t id(TREE_ITEM i) { return test_get_num(screen.items.at(i).node->id_value); }
    std::vector<int32_t> ids(const std::vector<TREE_ITEM>& v) {
      std::vector<int32_t> out;
      for (TREE_ITEM i : v) out.push_back(id(i));
      return out;
    }
    TREE_ITEM item_of(int32_t node) {
      for (auto& [i, it] : screen.items)
        if (id(i) == node) return i;
      return 0;
    }
    int32_t shown() {
      uint8_t* st = nullptr;
      return test_get_num(v.field_value(0, &st));
    }
    // Every loaded level matches the table: the same children in the
    // view's order. The nodes checked.
    int32_t matches(RAW& raw, TREE_ITEM parent, int32_t parent_id) {
      const std::vector<TREE_ITEM>& kids = screen.children_of(parent);
      const bool loaded = !parent || screen.items.at(parent).node->children_loaded;
      if (!loaded) {
        EXPECT_TRUE(kids.empty());
        return 0;
      }
      EXPECT_EQ(ids(kids), raw.children(parent_id)) << "children of " << parent_id;
      int32_t n = static_cast<int32_t>(kids.size());
      for (TREE_ITEM c : kids) n += matches(raw, c, id(c));
      return n;
    }
  };
  TREE_DEF tree_def(bool show_root = false, bool preload = false) {
    TREE_DEF d;
    d.node_field = 0;
    d.parent_field = 1;
    d.root_expr = ROOT;
    if (show_root) d.show_root_expr = SHOW;
    if (preload) d.preload_expr = PRELOAD;
    return d;
  }
  EVENT_REC ev(uint16_t code, int32_t w2 = 0, int32_t w3 = 0) {
    EVENT_REC e{};
    event_rec_set(e, code);
    e.w(2) = w2;
    e.w(3) = w3;
    return e;
  }
  // The read transactions the data layer began.
  int32_t reads(FAKE_SCREEN&) { return read_begins; }
  static inline int32_t read_begins = 0;
  FM_TRANS_TEST_POINT kept_point_ = nullptr;

  NODE_TABLE tb;
  VIEW_VIRTUALS virt;
  TEST_VIEW_EVAL eval;
  VIEW_DEF def;
};

TEST_F(TreeView, TheTopLevelIsTheRootValuesChildrenAndShowRootGivesTheOneRecord) {
  RAW raw(location);
  {
    FORM form(*this, tree_def());
    ASSERT_EQ(tree_root_load(form.t, 0), 1);
    EXPECT_EQ(form.ids(form.screen.top), raw.children(0));
    EXPECT_EQ(form.tree.nodes, 4);
    // The first top node is selected and its record shown.
    EXPECT_EQ(form.screen.selected, form.screen.top.front());
    EXPECT_EQ(form.shown(), raw.children(0).front());
    EXPECT_EQ(form.screen.freezes, 0);
    for (TREE_ITEM i : form.screen.top) EXPECT_EQ(form.screen.items[i].node->children_loaded, 0);
  }
  eval.num(ROOT, 3);
  eval.at(SHOW).logical = [] { return 1; };
  FORM form(*this, tree_def(true));
  ASSERT_EQ(tree_root_load(form.t, 0), 1);
  ASSERT_EQ(form.screen.top.size(), 1u);
  EXPECT_EQ(form.id(form.screen.top[0]), 3);
  EXPECT_EQ(form.tree.nodes, 1);
  // Its children are the level below it.
  ASSERT_TRUE(tree_action(form.t, ev(378, form.screen.top[0])));
  EXPECT_EQ(form.ids(form.screen.children_of(form.screen.top[0])), raw.children(3));
  EXPECT_TRUE(form.screen.items[form.screen.top[0]].open);
  EXPECT_EQ(form.tree.nodes, 5);
}

TEST_F(TreeView, ExpandingALoadedNodeDoesNotReadAgainAndCollapseKeepsItsChildren) {
  RAW raw(location);
  FORM form(*this, tree_def());
  ASSERT_EQ(tree_root_load(form.t, 0), 1);
  const TREE_ITEM top = form.item_of(2);
  ASSERT_NE(top, 0);
  const int32_t before = reads(form.screen);
  ASSERT_TRUE(tree_action(form.t, ev(378, top)));
  EXPECT_EQ(reads(form.screen), before + 1);
  const std::vector<int32_t> kids = raw.children(2);
  EXPECT_EQ(form.ids(form.screen.children_of(top)), kids);
  // Without keep-view the expanded node's record is shown.
  EXPECT_EQ(form.shown(), 2);
  EXPECT_EQ(form.tree.nodes, 8);
  ASSERT_TRUE(tree_action(form.t, ev(379, top)));
  EXPECT_FALSE(form.screen.items[top].open);
  // Another user deletes a child: the loaded level is not read again.
  raw.exec("DELETE FROM \"nodes\" WHERE ID = " + std::to_string(kids[1]));
  ASSERT_TRUE(tree_action(form.t, ev(378, top)));
  EXPECT_EQ(reads(form.screen), before + 1);
  EXPECT_EQ(form.ids(form.screen.children_of(top)), kids);
  EXPECT_TRUE(form.screen.items[top].open);
  // A keep-view expansion of another node leaves the record as it was.
  const TREE_ITEM other = form.item_of(4);
  VAL_BUF kept{};
  loop_key_copy(kept, form.v.position);
  EXPECT_EQ(tree_expand(form.t, other, 1), 1);
  EXPECT_EQ(form.ids(form.screen.children_of(other)), raw.children(4));
  EXPECT_EQ(form.shown(), 2);
  EXPECT_TRUE(VAL_BUF::equal(&kept, &form.v.position));
  VAL_BUF::free(&kept);
  // A node without children is told so.
  for (int32_t n : {1, 5, 21}) ASSERT_TRUE(tree_action(form.t, ev(378, form.item_of(n))));
  const TREE_ITEM leaf = form.item_of(85);
  ASSERT_NE(leaf, 0);
  ASSERT_TRUE(tree_action(form.t, ev(378, leaf)));
  EXPECT_TRUE(form.screen.children_of(leaf).empty());
  EXPECT_FALSE(form.screen.items[leaf].has_children);
  EXPECT_TRUE(form.screen.items[form.item_of(21)].has_children);
}

TEST_F(TreeView, ARefreshAfterAnotherUserDeletesANodeRemovesItsSubtreeAndKeepsTheOrder) {
  RAW raw(location);
  eval.at(PRELOAD).logical = [] { return 1; };
  FORM form(*this, tree_def(false, true));
  ASSERT_EQ(tree_root_load(form.t, 0), 1);
  // Preloaded: the whole table is in the tree.
  EXPECT_EQ(form.tree.nodes, 200);
  EXPECT_EQ(form.matches(raw, 0, 0), 200);
  // Some nodes open; the current node deep in the tree.
  for (int32_t n : {1, 6, 3}) form.screen.items[form.item_of(n)].open = true;
  const int32_t gone = 7;  // a second-level node: 4 children and their 8 below
  const TREE_ITEM keep = form.item_of(40);
  ASSERT_EQ(tree_item_show(form.t, keep), 1);
  EXPECT_EQ(form.shown(), 40);
  const int32_t subtree = 1 + form.screen.subtree(form.item_of(gone));
  ASSERT_EQ(subtree, 13);
  raw.exec("DELETE FROM \"nodes\" WHERE ID = " + std::to_string(gone));
  // A new node whose name sorts between its siblings, and a renamed one
  // that moves to the front of its level.
  const std::vector<int32_t> under = raw.children(21);
  raw.exec("INSERT INTO \"nodes\" (ID, PARENT, NAME) VALUES (500, 21, 'K0100A    ')");
  raw.exec("UPDATE \"nodes\" SET NAME = 'A         ' WHERE ID = " + std::to_string(under.back()));
  ASSERT_TRUE(tree_action(form.t, ev(294)));
  EXPECT_EQ(form.item_of(gone), 0);
  EXPECT_EQ(form.tree.nodes, 200 - subtree + 1);
  EXPECT_EQ(form.matches(raw, 0, 0), 200 - subtree + 1);
  EXPECT_EQ(form.ids(form.screen.children_of(form.item_of(21))), raw.children(21));
  EXPECT_EQ(form.ids(form.screen.children_of(form.item_of(21))).front(), under.back());
  // The open nodes stay open, the old record's node is current again.
  for (int32_t n : {1, 6, 3}) EXPECT_TRUE(form.screen.items[form.item_of(n)].open) << n;
  EXPECT_EQ(form.screen.selected, keep);
  EXPECT_EQ(form.shown(), 40);
  EXPECT_TRUE(form.screen.messages.empty());
  // The current node goes with its parent: the first top node is selected
  // with message 94.
  const TREE_ITEM deep = form.item_of(21 + 64);  // under 21
  ASSERT_EQ(tree_item_show(form.t, deep), 1);
  raw.exec("DELETE FROM \"nodes\" WHERE ID = 21");
  ASSERT_TRUE(tree_action(form.t, ev(294)));
  EXPECT_EQ(form.item_of(21), 0);
  EXPECT_EQ(form.item_of(85), 0);
  EXPECT_EQ(form.screen.messages, std::vector<int32_t>{94});
  EXPECT_EQ(form.screen.selected, form.screen.top.front());
  EXPECT_EQ(form.shown(), raw.children(0).front());
  EXPECT_EQ(form.tree.nodes, static_cast<int32_t>(form.screen.items.size()));
}

TEST_F(TreeView, AutoExpandOpensEveryNodeAndAKeptTreeIsNotReadAgain) {
  RAW raw(location);
  bool keep = false;
  eval.at(AUTO).logical = [] { return 1; };
  eval.at(KEEP).logical = [&keep] { return keep ? 1 : 0; };
  TREE_DEF d = tree_def();
  d.auto_expand_expr = AUTO;
  d.keep_tree_expr = KEEP;
  FORM form(*this, d);
  ASSERT_EQ(tree_root_load(form.t, 0), 1);
  EXPECT_EQ(form.matches(raw, 0, 0), 200);
  // Every node with children is open; a leaf is told it has none.
  for (auto& [item, it] : form.screen.items) EXPECT_TRUE(it.children.empty() || it.open) << form.id(item);
  EXPECT_FALSE(form.screen.items[form.item_of(85)].has_children);
  const int32_t reads_before = reads(form.screen);
  const TREE_ITEM deep = form.item_of(150);
  ASSERT_EQ(tree_item_show(form.t, deep), 1);
  // Kept by the keep-tree expression: the same items, the selected record shown.
  keep = true;
  form.tree.nodes = 0;
  ASSERT_EQ(tree_root_load(form.t, 0), 1);
  EXPECT_EQ(reads(form.screen), reads_before);
  EXPECT_EQ(form.tree.nodes, 200);
  EXPECT_EQ(form.item_of(150), deep);
  EXPECT_EQ(form.shown(), 150);
  // Kept while a drop (410) is queued for the tree's window with the
  // keep-tree word set.
  keep = false;
  form.tree.keep_tree = true;
  EVENT_REC drop = ev(410);
  rig->ev().event_post(drop, 0, false, 0);
  ASSERT_EQ(tree_root_load(form.t, 0), 1);
  EXPECT_EQ(reads(form.screen), reads_before);
  while (rig->ev().queue_count()) rig->ev().take_next();
  // Otherwise the tree is read anew.
  ASSERT_EQ(tree_root_load(form.t, 0), 1);
  EXPECT_GT(reads(form.screen), reads_before);
  EXPECT_EQ(form.matches(raw, 0, 0), 200);
  EXPECT_NE(form.item_of(150), deep);
}

TEST_F(TreeView, SelectingANodeWhoseRecordWasDeletedMovesOnToTheFallback) {
  RAW raw(location);
  FORM form(*this, tree_def());
  ASSERT_EQ(tree_root_load(form.t, 0), 1);
  const TREE_ITEM top = form.item_of(3);
  ASSERT_TRUE(tree_action(form.t, ev(378, top)));
  const std::vector<int32_t> kids = raw.children(3);
  const TREE_ITEM victim = form.item_of(kids[0]);
  ASSERT_TRUE(tree_action(form.t, ev(378, victim)));
  const int32_t before = form.tree.nodes;
  const int32_t below = form.screen.subtree(victim);
  raw.exec("DELETE FROM \"nodes\" WHERE ID = " + std::to_string(kids[0]));
  EVENT_REC e = ev(381, victim, form.item_of(kids[2]));
  ASSERT_TRUE(tree_action(form.t, e));
  EXPECT_EQ(form.item_of(kids[0]), 0);
  EXPECT_EQ(form.tree.nodes, before - below - 1);
  EXPECT_EQ(form.screen.selected, form.item_of(kids[2]));
  EXPECT_EQ(form.shown(), kids[2]);
  // A plain selection shows the node's record.
  ASSERT_TRUE(tree_action(form.t, ev(381, form.item_of(kids[1]))));
  EXPECT_EQ(form.shown(), kids[1]);
  EXPECT_EQ(form.screen.selected, form.item_of(kids[1]));
}

// Event 381 for a node whose record another context holds locked: the
// node stays, and the selection goes back to the node still shown.
TEST_F(TreeView, SelectingANodeAnotherUserHoldsPutsTheSelectionBack) {
  MULTI_USER_SCOPE<decltype(env_.rec)> multi(env_.rec);
  FORM form(*this, tree_def());
  form.t.lock_letter = 'I';
  ASSERT_EQ(tree_root_load(form.t, 0), 1);
  const TREE_ITEM was = form.item_of(2), held = form.item_of(1);
  ASSERT_TRUE(tree_action(form.t, ev(381, was)));
  ASSERT_EQ(form.shown(), 2);
  // Context b reads node 1 (the first by ID) under lock and keeps it.
  NODE_TABLE tb2;
  NODE_ROWS other(tb2);
  other.rec.options.set_flag(OPT_LOCK);
  ASSERT_EQ(view_open_on(*b, tb2, other), 0);
  b->fm_opts_push('r', 'm');
  ASSERT_EQ(b->fm_exec('o', &other.rec, 1), 0);
  ASSERT_EQ(b->fm_exec('F', &other.rec, 1), 0);
  ASSERT_EQ(test_get_num(other.values.data() + other.rec.slots[0].offset), 1);
  const int32_t nodes = form.tree.nodes;
  form.screen.selected = held;  // the user clicked it
  ASSERT_TRUE(tree_action(form.t, ev(381, held, form.item_of(3))));
  EXPECT_EQ(form.screen.selected, was);
  EXPECT_EQ(form.shown(), 2);
  EXPECT_EQ(form.item_of(1), held);
  EXPECT_EQ(form.tree.nodes, nodes);
  // Let go, the node can be selected.
  other.rec.options2.set_flag(OPT2_NO_TRANS);
  EXPECT_EQ(b->fm_exec('u', &other.rec, 1), 0);
  b->fm_exec('c', &other.rec, 1);
  form.screen.selected = held;
  ASSERT_TRUE(tree_action(form.t, ev(381, held)));
  EXPECT_EQ(form.screen.selected, held);
  EXPECT_EQ(form.shown(), 1);
  b->fm_opts_pop();
  view_close_on(*b, tb2, other);
}

// The tree control layer asks whether the mouse is over a tree control of
// the running task's form.
TEST_F(TreeView, TheClickOnTreeTestNamesTheControlUnderTheMouse) {
  FORM form(*this, tree_def());
  form.screen.control_types = {{4, CTRL_TYPE_TREE}, {2, 1}};
  EXPECT_EQ(tree_click_on_tree(), 0);  // no loop runs on this thread
  loop_current_set(&form.t);
  struct CASE {
    int32_t control;
    int expected;
  };
  for (const CASE& c : {CASE{4, 1}, CASE{2, 0}, CASE{7, 0}, CASE{-1, 0}}) {
    form.screen.mouse_control = c.control;
    EXPECT_EQ(tree_click_on_tree(), c.expected) << c.control;
  }
  loop_current_set(nullptr);
}

TEST_F(TreeView, TheKeyFilterTurnsNavigationIntoTreeMoves) {
  FORM form(*this, tree_def());
  ASSERT_EQ(tree_root_load(form.t, 0), 1);
  EVENT_CTX& ec = rig->ev();
  for (uint16_t c : {64, 65, 67, 381}) ec.action_enable(c, false);
  struct CASE {
    uint16_t code;
    char move;  // 0: consumed without a move
  };
  const CASE cases[] = {{64, 'U'}, {65, 'D'}, {66, 'u'}, {67, 'd'}, {72, 'F'}, {73, 'L'}, {314, 'D'}, {318, 'D'},
                        {316, 0},  {320, 0},  {383, 'P'}, {385, 'p'}, {386, 'n'}, {313, 0}};
  for (const CASE& c : cases) {
    form.screen.moves.clear();
    EVENT_REC e = ev(c.code);
    EXPECT_TRUE(tree_key_filter(form.t, e)) << c.code;
    EXPECT_EQ(e.code, 0) << c.code;
    EXPECT_EQ(form.screen.moves, c.move ? std::vector<char>{c.move} : std::vector<char>{}) << c.code;
  }
  EVENT_REC other = ev(33);
  EXPECT_FALSE(tree_key_filter(form.t, other));
  EXPECT_EQ(other.code, 33);
  // 384 opens the current node and moves to its first child (381 posted).
  while (ec.queue_count()) ec.take_next();
  form.screen.selected = form.item_of(1);
  EVENT_REC open = ev(384);
  ASSERT_TRUE(tree_key_filter(form.t, open));
  const TREE_ITEM first = form.screen.children_of(form.item_of(1)).front();
  EXPECT_TRUE(form.screen.items[form.item_of(1)].open);
  EXPECT_EQ(form.screen.selected, first);
  ASSERT_EQ(ec.queue_count(), 1);
  ASSERT_EQ(ec.event_get(0, 1, 1), 1);
  EXPECT_EQ(ec.current.code, 381);
  EXPECT_EQ(ec.current.w(2), first);
}

TEST_F(TreeView, TheBuiltInsReadTheCurrentNodesLevelAndValues) {
  RAW raw(location);
  eval.at(PRELOAD).logical = [] { return 1; };
  EXPECT_FALSE(tree_form_active(nullptr));
  EXPECT_EQ(tree_level(nullptr), 0);
  FORM form(*this, tree_def(false, true));
  ASSERT_EQ(tree_root_load(form.t, 0), 1);
  ASSERT_TRUE(tree_form_active(&form.t));
  ASSERT_NE(tree_value_field(&form.t), nullptr);
  EXPECT_EQ(tree_level(&form.t), 1);
  // Node 100: parent 21 + 15 = 36, then 8, then 1, then the root value 0.
  form.screen.selected = form.item_of(100);
  EXPECT_EQ(tree_level(&form.t), 4);
  const std::map<int32_t, int32_t> up = {{0, 100}, {1, 36}, {2, 8}, {3, 1}, {4, 0}};
  for (const auto& [levels, want] : up) {
    const uint8_t* v = nullptr;
    int is_null = 1;
    ASSERT_TRUE(tree_value(&form.t, levels, &v, &is_null)) << levels;
    ASSERT_EQ(is_null, 0);
    EXPECT_EQ(test_get_num(v), want) << levels;
  }
  const uint8_t* v = nullptr;
  int is_null = 0;
  EXPECT_FALSE(tree_value(&form.t, 5, &v, &is_null));
  // The move to the node holding a value: selected, 381 posted for it.
  EVENT_CTX& ec = rig->ev();
  ec.action_enable(381, false);
  while (ec.queue_count()) ec.take_next();
  auto holds = [](int32_t want) {
    return [want](const uint8_t* p, int null) { return !null && test_get_num(p) == want; };
  };
  ASSERT_TRUE(tree_node_goto(&form.t, holds(150)));
  EXPECT_EQ(form.screen.selected, form.item_of(150));
  ASSERT_EQ(ec.queue_count(), 1);
  ASSERT_EQ(ec.event_get(0, 1, 1), 1);
  ASSERT_TRUE(tree_action(form.t, ec.current));
  EXPECT_EQ(form.shown(), 150);
  EXPECT_FALSE(tree_node_goto(&form.t, holds(999)));
}

// A tree form is not created in mode 'C': message 167 and the mode is
// chosen again, by the mode menu (its 'C' refused once more), or without
// one the first allowed of 'M' and 'E'.
TEST_F(TreeView, CreateModeOnATreeFormChoosesTheModeAgain) {
  for (const bool menu : {false, true}) {
    SCOPED_TRACE(menu ? "the mode menu" : "no mode menu");
    FORM form(*this, tree_def());
    ONLINE_TASK& t = form.t;
    t.rows_per_page = 1;
    t.ops = {LOOP_OP{OP_FIELD, 0}};
    t.fields.resize(3);
    t.fields[0].control = 0;
    LOOP_HOST host(*t.ctx, form.v);
    static std::vector<char> g_menu;
    g_menu = {'C', 'E'};
    LOOP_WINDOW_SERVICES kept = loop_window_services();
    if (menu) {
      LOOP_WINDOW_SERVICES w = kept;
      // The mode menu (the window system) is not built: a stand-in.
      w.mode_menu = [](ONLINE_TASK&) {
        const char m = g_menu.front();
        g_menu.erase(g_menu.begin());
        return m;
      };
      loop_window_services_set(w);
    }
    t.mode = 'C';
    char mode = 0;
    form.screen.then(14, [&](ONLINE_TASK& task) { mode = task.mode; });
    t.online_loop();
    loop_window_services_set(kept);
    EXPECT_TRUE(form.screen.script.empty());
    EXPECT_EQ(mode, menu ? 'E' : 'M');
    EXPECT_EQ(form.screen.messages, menu ? (std::vector<int32_t>{167, 167}) : std::vector<int32_t>{167});
    EXPECT_TRUE(g_menu.empty() || !menu);
  }
}

// The key dialog (124) on a tree form reads the tree again from its root:
// the level opened before is not loaded any more, the nodes are the top
// level's.
TEST_F(TreeView, TheKeyDialogReloadsTheTreeFromItsRoot) {
  RAW raw(location);
  FORM form(*this, tree_def());
  ONLINE_TASK& t = form.t;
  t.rows_per_page = 1;
  t.ops = {LOOP_OP{OP_FIELD, 0}};
  t.fields.resize(3);
  t.fields[0].control = 0;
  LOOP_HOST host(*t.ctx, form.v);
  LOOP_SCREENS_SERVICES kept = loop_screens_services();
  LOOP_SCREENS_SERVICES s = kept;
  // The key dialog (the screens) is not built: a stand-in choosing nothing.
  s.mode_dialog = [](ONLINE_TASK&, char) { return 'N'; };
  loop_screens_services_set(s);
  const std::vector<int32_t> top = raw.children(0);
  int32_t opened = 0;
  form.screen.then(384, [&](ONLINE_TASK&) { EXPECT_EQ(form.tree.nodes, static_cast<int32_t>(top.size())); });
  form.screen.then(124, [&](ONLINE_TASK&) {
    opened = form.tree.nodes;
    EXPECT_TRUE(form.screen.items[form.item_of(top[0])].node->children_loaded);
  });
  form.screen.then(14, [&](ONLINE_TASK&) {
    EXPECT_EQ(form.tree.nodes, static_cast<int32_t>(top.size()));
    EXPECT_EQ(form.ids(form.screen.top), top);
    EXPECT_FALSE(form.screen.items[form.item_of(top[0])].node->children_loaded);
  });
  t.online_loop();
  loop_screens_services_set(kept);
  EXPECT_TRUE(form.screen.script.empty());
  EXPECT_GT(opened, static_cast<int32_t>(top.size()));
}

TEST_F(TreeView, TheRecordLoopWorksOnTheSelectedNode) {
  RAW raw(location);
  FORM form(*this, tree_def());
  ONLINE_TASK& t = form.t;
  FAKE_SCREEN& screen = form.screen;
  t.rows_per_page = 1;
  t.index_flags = 0;
  t.ops = {LOOP_OP{OP_FIELD, 0}, LOOP_OP{OP_FIELD, 1}, LOOP_OP{OP_FIELD, 2}};
  t.fields.resize(3);
  for (int32_t i = 0; i < 3; ++i) t.fields[static_cast<std::size_t>(i)].control = i;
  // The view hangs from the rig's current runtime task: its update unit
  // writes the record.
  LOOP_HOST host(*t.ctx, form.v);
  const std::vector<int32_t> top = raw.children(0);
  // The first top node is the loop's record; 65 moves to the next one.
  screen.then(65, [&](ONLINE_TASK& task) {
    EXPECT_EQ(task.mode, 'M');
    EXPECT_EQ(form.ids(screen.top), top);
    EXPECT_EQ(form.id(screen.selected), top[0]);
    EXPECT_EQ(form.shown(), top[0]);
  });
  // 378 opens it; 384 opens it (already loaded) and moves to its first child.
  screen.then(378, [&](ONLINE_TASK&) {
    EXPECT_EQ(form.id(screen.selected), top[1]);
    EXPECT_EQ(form.shown(), top[1]);
  });
  screen.then(384, [&](ONLINE_TASK&) {
    EXPECT_TRUE(screen.items[screen.selected].open);
    EXPECT_EQ(form.ids(screen.children_of(screen.selected)), raw.children(top[1]));
    EXPECT_EQ(form.shown(), top[1]);
  });
  const int32_t child = raw.children(top[1]).front();
  // 37: a new sibling after the current node; left unchanged, 33 drops it.
  int32_t before_new = 0;
  screen.then(37, [&](ONLINE_TASK& task) {
    EXPECT_EQ(task.mode, 'M');
    EXPECT_EQ(form.id(screen.selected), child);
    before_new = form.tree.nodes;
  });
  screen.then(33, [&](ONLINE_TASK& task) {
    EXPECT_EQ(task.mode, 'C');
    const TREE_ITEM fresh = screen.selected;
    EXPECT_EQ(screen.items[fresh].parent, form.item_of(top[1]));
    const std::vector<TREE_ITEM>& level = screen.children_of(form.item_of(top[1]));
    ASSERT_GE(level.size(), 2u);
    EXPECT_EQ(level[0], form.item_of(child));
    EXPECT_EQ(level[1], fresh);
    EXPECT_TRUE(screen.items[fresh].node->position.is_null);
    EXPECT_EQ(form.tree.nodes, before_new + 1);
  });
  // 380: a new child record under the current node, typed and written.
  FAKE_SCREEN::STEP typed;
  typed.code = 63;
  typed.check = [&](ONLINE_TASK& task) {
    EXPECT_EQ(task.mode, 'C');
    EXPECT_EQ(screen.items[screen.selected].parent, form.item_of(child));
    // The level it joins was read first.
    EXPECT_EQ(form.tree.nodes, 4 + 4 + static_cast<int32_t>(raw.children(child).size()) + 1);
  };
  typed.type = [&](ONLINE_TASK& task, int32_t) {
    uint8_t* st = nullptr;
    test_put_num(task.view->field_value(0, &st), NUM_SIZE, 600);
    test_put_num(task.view->field_value(1, &st), NUM_SIZE, child);
    test_put_alpha(task.view->field_value(2, &st), 10, "A0600");  // first of its level
  };
  screen.then(380, [&](ONLINE_TASK& task) {
    // The unchanged record was not written; its node went.
    EXPECT_EQ(task.mode, 'M');
    EXPECT_EQ(form.tree.nodes, before_new);
    EXPECT_EQ(form.ids(screen.children_of(form.item_of(top[1]))), raw.children(top[1]));
    EXPECT_EQ(form.id(screen.selected), child);
    EXPECT_EQ(form.shown(), child);
  });
  screen.step(typed);
  screen.then(63);
  // 293 ends the create: the record is inserted, its node holds its key.
  screen.then(293);
  std::vector<int32_t> shown_level;
  int32_t nodes = 0, next = 0;
  screen.then(36, [&](ONLINE_TASK& task) {
    EXPECT_EQ(task.mode, 'M');
    ASSERT_EQ(raw.children(child).front(), 600);
    const TREE_ITEM fresh = form.item_of(600);
    ASSERT_NE(fresh, 0);
    EXPECT_EQ(screen.selected, fresh);
    EXPECT_FALSE(screen.items[fresh].node->position.is_null);
    EXPECT_EQ(form.shown(), 600);
    // The new node came last under its parent; a refresh would sort it.
    shown_level = form.ids(screen.children_of(form.item_of(child)));
    ASSERT_GE(shown_level.size(), 2u);
    EXPECT_EQ(shown_level.back(), 600);
    next = shown_level[shown_level.size() - 2];
    nodes = form.tree.nodes;
    screen.answers = {ASK_YES};
  });
  // 36 answered Yes: the record and its node go; the node before it is current.
  screen.then(294, [&](ONLINE_TASK&) {
    EXPECT_EQ(raw.children(child).size(), shown_level.size() - 1);
    EXPECT_EQ(form.item_of(600), 0);
    EXPECT_EQ(form.tree.nodes, nodes - 1);
    EXPECT_EQ(form.id(screen.selected), next);
    EXPECT_EQ(form.shown(), next);
    // Another user deletes that node's record: the refresh removes it.
    raw.exec("DELETE FROM \"nodes\" WHERE ID = " + std::to_string(next));
  });
  screen.then(14, [&](ONLINE_TASK&) {
    EXPECT_EQ(form.item_of(next), 0);
    EXPECT_EQ(screen.messages, std::vector<int32_t>{94});
    EXPECT_EQ(form.id(screen.selected), top[0]);
    EXPECT_EQ(form.matches(raw, 0, 0), form.tree.nodes);
  });
  t.online_loop();
  EXPECT_TRUE(screen.script.empty());
  EXPECT_FALSE(rig->ev().hook_present(rt_tree_key_hook));
}

// The tree control's marks, which the window system keeps (not built): the
// marked items in mark order, unmarked as their items go; the delete
// question answered Yes with the record it was asked on logged, and the
// record each control input stood on. Installed over the scripted screen
// while it lives.
struct TREE_MARKS {
  static inline TREE_MARKS* instance = nullptr;
  FAKE_SCREEN& screen;
  std::vector<TREE_ITEM> marked;
  std::vector<int32_t> asked_on, inputs_on;
  LOOP_WINDOW_SERVICES kept_window = loop_window_services();
  LOOP_SCREENS_SERVICES kept_screens = loop_screens_services();
  static int32_t shown(ONLINE_TASK& t) {
    uint8_t* st = nullptr;
    return test_get_num(t.view->field_value(0, &st));
  }
  explicit TREE_MARKS(FAKE_SCREEN& s) : screen(s) {
    instance = this;
    LOOP_WINDOW_SERVICES w = kept_window;
    w.tree_marks_list = [](ONLINE_TASK&, std::vector<TREE_ITEM>* items) {
      std::erase_if(instance->marked, [](TREE_ITEM i) { return !instance->screen.items.count(i); });
      *items = instance->marked;
    };
    w.tree_mark_set = [](ONLINE_TASK&, TREE_ITEM item, bool on) {
      std::erase(instance->marked, item);
      if (on && instance->screen.items.count(item)) instance->marked.push_back(item);
    };
    w.marks_clear = [](ONLINE_TASK&) { instance->marked.clear(); };
    w.ask = [](ONLINE_TASK& t, int32_t, int32_t) {
      instance->asked_on.push_back(shown(t));
      return ASK_YES;
    };
    loop_window_services_set(w);
    LOOP_SCREENS_SERVICES sc = kept_screens;
    sc.control_input = [](ONLINE_TASK& t, int32_t field, char letter) {
      instance->inputs_on.push_back(shown(t));
      return instance->kept_screens.control_input(t, field, letter);
    };
    loop_screens_services_set(sc);
  }
  ~TREE_MARKS() {
    loop_screens_services_set(kept_screens);
    loop_window_services_set(kept_window);
    instance = nullptr;
  }
  TREE_MARKS(const TREE_MARKS&) = delete;
  TREE_MARKS& operator=(const TREE_MARKS&) = delete;
};

// A replay over a tree's marks goes to each marked item in mark order (the
// selected node too when it is marked), shows its record there and
// re-posts the action for it: 36 deletes each marked node's record, 133
// passes through each and the marks come back. An item that went before
// the replay reached it (the child of a node the replay deleted) ends the
// replay with 344.
TEST_F(TreeView, AReplayGoesToEachMarkedItemOfTheTree) {
  RAW raw(location);
  const std::vector<int32_t> top = raw.children(0);
  ASSERT_EQ(top.size(), 4u);
  const int32_t kid = raw.children(top[1]).front();
  // The table as it was, put back before each case.
  raw.exec("CREATE TABLE \"kept\" AS SELECT * FROM \"nodes\"");
  struct CASE {
    const char* name;
    std::vector<int32_t> marks;  // node ids in mark order (top[0] is selected)
    uint16_t code;               // what the user applied to the marks
    std::vector<int32_t> asked;  // the records the delete question was asked on
    std::vector<int32_t> inputs; // the records each control input stood on
    std::vector<int32_t> top_after;
    std::vector<int32_t> marked_after;
  };
  const CASE cases[] = {
      {"a delete over another node and the selected one", {top[2], top[0]}, 36, {top[2], top[0]},
       {top[0], top[2], top[0], top[1]}, {top[1], top[3]}, {}},
      {"133 through two nodes", {top[3], top[0]}, 133, {}, {top[0], top[3], top[0], top[0]}, top, {top[3], top[0]}},
      {"a delete whose node's child is marked after it", {top[1], kid}, 36, {top[1]}, {top[0], top[1], top[2], top[2]},
       {top[0], top[2], top[3]}, {}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    raw.exec("DELETE FROM \"nodes\"; INSERT INTO \"nodes\" SELECT * FROM \"kept\" ORDER BY rowid");
    FORM form(*this, tree_def());
    ONLINE_TASK& t = form.t;
    FAKE_SCREEN& screen = form.screen;
    t.rows_per_page = 1;
    t.index_flags = 0;
    t.ops = {LOOP_OP{OP_FIELD, 0}};
    t.fields.resize(3);
    t.fields[0].control = 0;
    // A tree that lets the user mark nodes; marking needs the position
    // cache serving the view.
    POS_CACHE cache{0, 0};
    t.cache = &cache;
    form.v.pos_cache = &cache;
    t.marking_kind = 1;
    t.marking_value = true;
    LOOP_HOST host(*t.ctx, form.v);
    TREE_MARKS marks(screen);
    screen.then(84, [&](ONLINE_TASK& task) {
      EXPECT_TRUE(task.marking);
      EXPECT_EQ(form.id(screen.selected), top[0]);
      // The child's level read (its record kept as it was).
      ASSERT_EQ(tree_expand(task, form.item_of(top[1]), 1), 1);
      EXPECT_EQ(form.shown(), top[0]);
      for (int32_t id : c.marks) marks.marked.push_back(form.item_of(id));
      event_rec_set(screen.mark_event, c.code);
    });
    screen.then(14, [&](ONLINE_TASK& task) {
      EXPECT_FALSE(task.marks.running || task.marks.finished);
      EXPECT_EQ(task.events->queue_count(), 0u);
      EXPECT_EQ(screen.in_use, (std::vector<bool>{true, false}));
      EXPECT_EQ(form.ids(screen.top), c.top_after);
      EXPECT_EQ(form.ids(marks.marked), c.marked_after);
    });
    t.online_loop();
    EXPECT_TRUE(screen.script.empty());
    EXPECT_EQ(marks.asked_on, c.asked);
    EXPECT_EQ(marks.inputs_on, c.inputs);
    EXPECT_EQ(raw.children(0), c.top_after);
    EXPECT_EQ(raw.children(top[1]).empty(), false) << "a deleted node's children stay in the table";
    EXPECT_TRUE(t.mark_items.empty());
  }
}

}  // namespace
