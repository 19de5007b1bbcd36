// References followed between applications and lists: data-file
// definitions through component references over real control files, the
// events repository's keys, runtime menu entries found and deleted, and
// the file name an HTML control gets.
#include "repository/apps/app_refs.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app_files_fixture.h"
#include "base/core/byte_codec.h"
#include "base/hooks/env_access.h"
#include "base/text/local_lib.h"
#include "props/forms/forms_services.h"
#include "rt/apps_install.h"
#include "support/engine_ctx.h"

using namespace apps_test;

namespace {

// ---- data-file definitions through references --------------------------------

// Main: files Customers (10) and Orders (20); component Stock (id 1): files
// Items (30) and Moves (40).
class FileRefs : public AppOpen {
 protected:
  // Writes both applications to disk before opening: Stock first, then Main with the component
  // that leads to it. A file's place in its list becomes its one-based entry, so number 20 is
  // entry 2 of Main and number 40 is entry 2 of Stock. The same object number in two references is
  // thus told apart by the component alone.
  void SetUp() override {
    AppOpen::SetUp();
    COMP_INFO* stock = comp(1, "Stock", "stock");
    stock->item_add(COMP_KIND_FILE, 7, "Moves");
    APP_SPEC s{{{7, "Count"}}, {}};
    s.files = {{30, "Items"}, {40, "Moves"}};
    write_app(path("stock"), s);
    APP_SPEC m{{{1, "Start"}}, {stock}};
    m.files = {{10, "Customers"}, {20, "Orders"}};
    write_app(path("main"), m);
    ctx_for(ctx_, "main");
    ASSERT_EQ(app_ctx_open(ctx_, 0), 0);
    // Set only once the open has succeeded. A failed ASSERT leaves SetUp early but TearDown still
    // runs, and it must not close an application that never opened.
    open_ = true;
    main_ = ctl_vec().get_app(0);
    ASSERT_EQ(main_->comp_count(), 1);
    stock_app_ = main_->comp_at(0)->app_index();
    // Index 0 is Main itself, so a loaded component has to sit at a higher index.
    ASSERT_GT(stock_app_, 0);
    stock_ = ctl_vec().get_app(stock_app_);
    g0_ = main_->comp_at(0)->comp_index();
  }
  void TearDown() override {
    if (open_) app_close(ctx_, 1);
    AppOpen::TearDown();
  }
  CTL_STACK& stack() { return ctx_.stack; }

  APP_CTX ctx_;
  bool open_ = false;
  CTL_APP* main_ = nullptr;
  CTL_APP* stock_ = nullptr;
  int32_t stock_app_ = -1;
  int32_t g0_ = -1;
};

TEST_F(FileRefs, OwnAndComponentFilesLoadAndReleaseWithTheStackAsItWas) {
  const int32_t depth = stack().depth();
  DSRC_DEF* orders = file_def_load_ref(stack(), {2, COMP_OWN});
  // The pointer compared is the table's own entry, so the use count read through it is the one
  // that later loads and releases change.
  ASSERT_EQ(orders, main_->sec.files.entry(2));
  EXPECT_EQ(orders->number, 20u);
  EXPECT_EQ(orders->use_count, 1);
  ASSERT_NE(orders->fields, nullptr);
  EXPECT_EQ(stack().depth(), depth);

  DSRC_DEF* moves = file_def_load_ref(stack(), {2, g0_});
  ASSERT_EQ(moves, stock_->sec.files.entry(2));
  EXPECT_EQ(moves->number, 40u);
  EXPECT_EQ(moves->use_count, 1);
  EXPECT_EQ(stack().depth(), depth);
  // Main's index 0 is on top again after a load from the component; a leftover index would make
  // later own references resolve in Stock.
  EXPECT_EQ(stack().top(), 0);
  // A second load returns the same entry and only raises the count, so two releases are needed
  // before the definition goes.
  EXPECT_EQ(file_def_load_ref(stack(), {2, g0_}), moves);
  EXPECT_EQ(moves->use_count, 2);

  // A component's file: the application index taken off the stack; an own
  // file: its component index.
  EXPECT_EQ(file_def_release_ref(stack(), {2, g0_}), stock_app_);
  EXPECT_EQ(moves->use_count, 1);
  EXPECT_EQ(file_def_release_ref(stack(), {2, g0_}), stock_app_);
  // Two loads and two releases: the count goes 2, 1, 0, and the fields are dropped only at 0.
  EXPECT_EQ(moves->use_count, 0);
  EXPECT_EQ(moves->fields, nullptr);
  // Nothing is loaded any more: nothing released, nothing below zero.
  EXPECT_EQ(file_def_release_ref(stack(), {2, g0_}), stock_app_);
  EXPECT_EQ(moves->use_count, 0);
  // Orders was loaded once at the start of the test and is untouched by Stock's releases, so this
  // one release takes it from 1 to 0.
  EXPECT_EQ(file_def_release_ref(stack(), {2, COMP_OWN}), COMP_OWN);
  EXPECT_EQ(orders->use_count, 0);
  EXPECT_EQ(stack().depth(), depth);
}

// Both calls must leave the stack and the counts alone when a reference leads nowhere. The release
// result still tells the cases apart: an object number of 0 or below comes back itself, a number
// past the two files gives the same answer as a valid one, and an unknown component gives
// COMP_NONE.
TEST_F(FileRefs, ReferencesThatNameNoFile) {
  const int32_t depth = stack().depth();
  struct CASE {
    COMP_REF ref;
    int32_t released;
  };
  // (A reference into a component that is not loaded never reaches the
  // own application's file of that number.)
  for (const CASE& c : {CASE{{0, COMP_OWN}, 0}, CASE{{-3, COMP_OWN}, -3}, CASE{{3, COMP_OWN}, COMP_OWN},
                        CASE{{3, g0_}, stock_app_}, CASE{{1, 99}, COMP_NONE}, CASE{{1, COMP_NONE}, COMP_NONE}}) {
    EXPECT_EQ(file_def_load_ref(stack(), c.ref), nullptr) << c.ref.obj << "/" << c.ref.comp;
    EXPECT_EQ(file_def_release_ref(stack(), c.ref), c.released) << c.ref.obj << "/" << c.ref.comp;
    EXPECT_EQ(stack().depth(), depth);
  }
  // Neither of Main's files was counted up by a failed load or pushed below zero by the release
  // that followed it.
  for (int32_t i = 1; i <= 2; ++i) EXPECT_EQ(main_->sec.files.entry(i)->use_count, 0);
}

TEST_F(FileRefs, AFullStackLoadsNothing) {
  while (stack().depth() < CTL_STACK::DEPTH) stack().push(0);
  // The reference itself is valid; it fails because the stack has no room for the component's
  // application index. The count must stay 0, since the caller gets no definition to release.
  EXPECT_EQ(file_def_load_ref(stack(), {2, g0_}), nullptr);
  EXPECT_EQ(stock_->sec.files.entry(2)->use_count, 0);
  EXPECT_EQ(stack().depth(), CTL_STACK::DEPTH);
  while (stack().depth() > 1) stack().pop();
}

// ---- the events repository ---------------------------------------------------

class EventKeys : public ::testing::Test {
 protected:
  // Slot 0 exists after the reset, so the slot taken here is 1. The keys for slot 0 hold a 0 at
  // position 3 and 41 twice, at positions 2 and 5, to cover an event without a key and a
  // duplicate.
  void SetUp() override {
    table_reset();
    ctl_vec().lock();
    ASSERT_EQ(ctl_vec().slot_take(), 1);
    ctl_vec().unlock();
    keys_set(ctl_vec().get_app(0), {40, 41, 0, 42, 41});
    keys_set(ctl_vec().get_app(1), {7});
  }
  void TearDown() override { table_reset(); }
  // Gives the application one menu per key, with the key stored as a little-endian word in the
  // menu's header. keys[0] is found at position 1.
  static void keys_set(CTL_APP* a, const std::vector<int32_t>& keys) {
    MENU** m = a->sec.menus.alloc(static_cast<int32_t>(keys.size()));
    for (std::size_t i = 0; i < keys.size(); ++i) {
      m[i] = menu_new();
      bytes::put_le32(m[i]->header + MENU::ID_AT, static_cast<uint32_t>(keys[i]));
    }
  }
};

// With no context, application 0 answers: key 7 exists only in application 1 and is not found.
// Positions count from 1, and 0, -1 and 6 lie outside the five events. A key of 0 can therefore
// mean either a bad position or an event without a key, as at position 3.
TEST_F(EventKeys, PositionsAndKeysBothWays) {
  struct CASE {
    int32_t pos, key;
  };
  for (const CASE& c : {CASE{0, 0}, CASE{1, 40}, CASE{2, 41}, CASE{3, 0}, CASE{4, 42}, CASE{5, 41}, CASE{6, 0},
                        CASE{-1, 0}})
    EXPECT_EQ(event_key_at(c.pos, nullptr), c.key) << c.pos;
  struct BACK {
    int32_t key, pos;
  };
  // The first match counts; an unknown key is 0.
  for (const BACK& c : {BACK{40, 1}, BACK{41, 2}, BACK{42, 4}, BACK{99, 0}, BACK{7, 0}})
    EXPECT_EQ(event_pos_by_key(c.key, nullptr), c.pos) << c.key;
}

// The application index on top of the stack chooses the table: with 1 pushed, key 7 is found and
// application 0's key 40 is not.
TEST_F(EventKeys, TheContextsCurrentApplicationAnswers) {
  CTL_STACK ctx;
  ctx.push(1);
  EXPECT_EQ(event_pos_by_key(7, &ctx), 1);
  EXPECT_EQ(event_pos_by_key(40, &ctx), 0);
  EXPECT_EQ(event_key_at(1, &ctx), 7);
  EXPECT_EQ(event_key_at(2, &ctx), 0);
  // An application without loaded events, and a slot without one.
  ctl_vec().get_app(1)->sec.menus.release();
  EXPECT_EQ(event_pos_by_key(7, &ctx), 0);
  EXPECT_EQ(event_key_at(1, &ctx), 0);
  ctx.push(5);
  EXPECT_EQ(event_key_at(1, &ctx), 0);
  // Key 0 must not match anything when there is no event table to search.
  EXPECT_EQ(event_pos_by_key(0, &ctx), 0);
}

// ---- runtime menus -----------------------------------------------------------

struct MENU_FREE {
  // Lets a unique_ptr free the menu through menu_free, also when a failed assertion leaves the
  // test early.
  void operator()(MENU* m) const { menu_free(m); }
};
using MENU_PTR = std::unique_ptr<MENU, MENU_FREE>;

// Writes the entry's record range straight into its image, so a test can also set ranges that the
// record table does not cover. The first record counts from 0.
void args_set(MENU_ITEM& e, int32_t first, int32_t count) {
  bytes::put_le32(e.image + MENU_ITEM_ARGS_FIRST_AT, static_cast<uint32_t>(first));
  bytes::put_le32(e.image + MENU_ITEM_ARGS_COUNT_AT, static_cast<uint32_t>(count));
}
int32_t args_first(const MENU_ITEM& e) { return bytes::get_le32s(e.image + MENU_ITEM_ARGS_FIRST_AT); }
int32_t args_count(const MENU_ITEM& e) { return bytes::get_le32s(e.image + MENU_ITEM_ARGS_COUNT_AT); }

// Entries (id, first record, record count), the i-th record's bytes all i;
// entry 11 is a sub-menu with entries of its own.
MENU_PTR menu_with(const std::vector<std::array<int32_t, 3>>& entries, int32_t rows) {
  MENU_PTR m(menu_new());
  MENU_ITEM* items = menu_items_set(m.get(), static_cast<int32_t>(entries.size()));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    items[i].set_id(entries[i][0]);
    items[i].set_text(("entry " + std::to_string(entries[i][0])).c_str());
    args_set(items[i], entries[i][1], entries[i][2]);
    if (entries[i][0] == 11) {
      // The sub-menu's own records are filled with 0xee, a value no outer record has here, so a
      // mix-up of the two tables would show in rows_of. The raw pointer is handed to the entry and
      // not freed here.
      MENU* sub = menu_new();
      MENU_ITEM* s = menu_items_set(sub, 2);
      s[0].set_text("inner");
      std::vector<uint8_t> r(MENU_ROW_SIZE * 2, 0xee);
      menu_rows_set(sub, r.data(), 2);
      menu_item_set_sub(&items[i], sub);
    }
  }
  std::vector<uint8_t> r;
  // The fill value is the record's original index: a record of 4s that turns up second is still
  // known as record 4.
  for (int32_t i = 0; i < rows; ++i) r.insert(r.end(), MENU_ROW_SIZE, static_cast<uint8_t>(i));
  menu_rows_set(m.get(), r.data(), rows);
  return m;
}

std::vector<int32_t> ids_of(const MENU* m) {
  std::vector<int32_t> ids;
  for (int32_t i = 0; i < m->item_count(); ++i) ids.push_back(m->items[i].id());
  return ids;
}
// Returns each record's original index, taken from its first byte. Comparing the remaining bytes
// with it catches a move by the wrong number of bytes, which would leave a record mixed from two.
std::vector<int32_t> rows_of(const MENU* m) {
  std::vector<int32_t> rows;
  for (int32_t i = 0; i < m->row_count(); ++i) {
    const uint8_t* r = m->rows + static_cast<std::ptrdiff_t>(i) * MENU_ROW_SIZE;
    for (int32_t j = 1; j < MENU_ROW_SIZE; ++j) EXPECT_EQ(r[j], r[0]) << "row " << i;
    rows.push_back(r[0]);
  }
  return rows;
}

// Positions count from 1 and 0 means not found, also for a null or empty menu. Id 11 stands at
// positions 2 and 4, and the first one wins.
TEST(MenuEntries, PositionOfTheFirstEntryWithAnId) {
  MENU_PTR m = menu_with({{10, 0, 0}, {11, 0, 0}, {12, 0, 0}, {11, 0, 0}}, 0);
  struct CASE {
    int32_t id, pos;
  };
  for (const CASE& c : {CASE{10, 1}, CASE{11, 2}, CASE{12, 3}, CASE{13, 0}, CASE{0, 0}})
    EXPECT_EQ(menu_entry_pos(m.get(), c.id), c.pos) << c.id;
  EXPECT_EQ(menu_entry_pos(nullptr, 10), 0);
  MENU_PTR empty(menu_new());
  EXPECT_EQ(menu_entry_pos(empty.get(), 0), 0);
}

// Deleting the entry that owns three records moves every later entry's
// records down by three; the earlier ones, and entries without records,
// keep their index.
TEST(MenuEntries, DeletingAnEntryTakesItsRecordsAndMovesTheLaterOnesDown) {
  // Seven records: entry 10 owns 0, entry 11 owns 1 to 3, entry 12 owns 4 and 5, entry 13 owns 6.
  // Entry 14 owns none, yet its index 9 lies past the table.
  MENU_PTR m = menu_with({{10, 0, 1}, {11, 1, 3}, {12, 4, 2}, {14, 9, 0}, {13, 6, 1}}, 7);
  menu_entry_delete(menu_entry_pos(m.get(), 11), m.get());
  EXPECT_EQ(ids_of(m.get()), (std::vector<int32_t>{10, 12, 14, 13}));
  EXPECT_EQ(rows_of(m.get()), (std::vector<int32_t>{0, 4, 5, 6}));
  struct CASE {
    int32_t first, count;
  };
  // With records 1 to 3 gone, entry 12 goes from 4 to 1 and entry 13 from 6 to 3, while entry 14
  // keeps its 9 because its count is 0.
  const CASE want[] = {{0, 1}, {1, 2}, {9, 0}, {3, 1}};
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(args_first(m->items[i]), want[i].first) << i;
    EXPECT_EQ(args_count(m->items[i]), want[i].count) << i;
    // The entries move to new places in the array, but each must still point back to its menu.
    EXPECT_EQ(m->items[i].owner, m.get());
  }
  char text[MENU_ITEM::TEXT_ROOM];
  m->items[1].text(text, sizeof text);
  EXPECT_STREQ(text, "entry 12");

  // The first entry, then the last one, then the rest.
  menu_entry_delete(1, m.get());
  EXPECT_EQ(ids_of(m.get()), (std::vector<int32_t>{12, 14, 13}));
  EXPECT_EQ(rows_of(m.get()), (std::vector<int32_t>{4, 5, 6}));
  // Entry 10 took one record with it, so entry 12 moves from 1 to 0 and entry 13 from 3 to 2.
  EXPECT_EQ(args_first(m->items[0]), 0);
  EXPECT_EQ(args_first(m->items[2]), 2);
  menu_entry_delete(3, m.get());
  EXPECT_EQ(rows_of(m.get()), (std::vector<int32_t>{4, 5}));
  // Positions shift after each deletion, so deleting position 1 twice removes entry 12 with both
  // remaining records, then entry 14, which has none.
  menu_entry_delete(1, m.get());
  menu_entry_delete(1, m.get());
  EXPECT_EQ(m->item_count(), 0);
  // An emptied menu has a null item pointer, not an array of length zero.
  EXPECT_EQ(m->items, nullptr);
  EXPECT_EQ(m->row_count(), 0);
}

TEST(MenuEntries, PositionsOutsideAndDamagedRecordWordsChangeNothingOutsideTheTable) {
  MENU_PTR m = menu_with({{10, 0, 2}, {11, 5, 100}, {12, 2, 1}}, 3);
  // Positions are valid from 1 to 3 here; 0, the not-found answer of menu_entry_pos, can be passed
  // on and deletes nothing.
  for (int32_t pos : {0, -1, 4}) {
    menu_entry_delete(pos, m.get());
    EXPECT_EQ(m->item_count(), 3) << pos;
  }
  menu_entry_delete(1, nullptr);
  // Records beyond the table: none are taken.
  menu_entry_delete(2, m.get());
  EXPECT_EQ(ids_of(m.get()), (std::vector<int32_t>{10, 12}));
  // Entry 11 claimed 100 records from index 5 of a table of three. The entry goes, the table stays
  // whole.
  EXPECT_EQ(rows_of(m.get()), (std::vector<int32_t>{0, 1, 2}));
  // A count that runs past the end takes what is there.
  args_set(m->items[1], 1, 50);
  menu_entry_delete(2, m.get());
  // From index 1 only two of the claimed 50 records exist; both are removed and record 0 remains.
  EXPECT_EQ(rows_of(m.get()), (std::vector<int32_t>{0}));
}

// ---- the user-event reference check --------------------------------------------

TEST(UserEventAccept, OwnAlwaysAComponentsOnlyWhenPublished) {
  table_reset();
  CTL_VEC& v = ctl_vec();
  v.lock();
  ASSERT_EQ(v.slot_take(), 1);
  v.unlock();
  COMP_INFO c;
  c.id = 3;
  c.name = "Events";
  // Only Ping is published. Its item number 990 differs from its event position 1, so the
  // acceptance below cannot come from comparing those two numbers.
  c.item_add(COMP_KIND_EVNT, 990, "Ping");
  comps_set(v.get_app(0), {&c});
  v.get_app(0)->comp_at(0)->set_app_index(1);
  const int32_t g = v.get_app(0)->comp_at(0)->comp_index();
  // The events of the component's root task in the context's tree, named
  // as the runtime answers them.
  ENGINE_CTX rig;
  // Installs the runtime's services for the event lookup. The previous set is put back at the end,
  // so other tests do not run with these.
  const APPS_SERVICES saved = apps_services_set(rt_apps_services());
  TASK_DEF root;
  for (const char* name : {"Ping", "Pong"}) {
    USER_EVENT e;
    std::strncpy(e.text, name, sizeof e.text);
    root.events.push_back(e);
  }
  // The context is given the address of a local task, which has to stay alive through the checks.
  // Its events are Ping at 1 and Pong at 2.
  rig.app_root_set(1, &root);
  CTL_STACK* ctx = &rig.stack();
  EXPECT_EQ(user_event_ref_accept({2, COMP_OWN}, ctx), 1);
  // A reference without a component is accepted without looking for the event: number 5 is beyond
  // both events of the tree.
  EXPECT_EQ(user_event_ref_accept({5, COMP_NONE}, ctx), 1);
  EXPECT_EQ(user_event_ref_accept({1, g}, ctx), 1);
  EXPECT_EQ(user_event_ref_accept({2, g}, ctx), 0);  // not published
  EXPECT_EQ(user_event_ref_accept({3, g}, ctx), 0);  // no such event
  apps_services_set(saved);
  table_reset();
}

// ---- HTML control file names ---------------------------------------------------

class HtmlFileName : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the services are replaced, because the replacements reach the fixture only
    // through this pointer.
    self() = this;
    // The main application's header names the base directory; the
    // context's logical names and settings are the real ones.
    table_reset();
    APP_HDR* h = ctl_vec().get_app(0)->sec.header.alloc(1);
    std::memcpy(h->bytes + APP_HDR_BASE_DIR_AT, "/srv/app/", 9);
    rig_.logical_name_set("IMG", "pics");
    add_slash(true);
    // Starts from the services in force and swaps a single function, so the others keep working;
    // the forms services below are handled the same way.
    APPS_WINDOW_SERVICES a = apps_window_services();
    a.win_prop_get = [](int32_t win, int32_t prop) {
      self()->asked.push_back({win, prop});
      // Property 49 is answered with the style the test chose, any other with -1.
      return prop == 49 ? self()->style : -1;
    };
    saved_apps_ = apps_window_services_set(a);
    FORMS_WINDOW_SERVICES f = forms_window_services();
    f.win_ctrl_prop_set = [](int32_t win, int32_t ctrl, int32_t count, const WIN_CTRL_PROP* p) {
      ASSERT_EQ(count, 1);
      ASSERT_EQ(p->prop, 15);
      // The text is taken by its given length, so the check does not rely on a terminating zero.
      self()->set.push_back({win, ctrl, std::string(reinterpret_cast<const char*>(p->value),
                                                    static_cast<std::size_t>(p->length))});
    };
    saved_forms_ = forms_window_services_set(f);
    saved_lang_ = local_language_letter();
  }
  void TearDown() override {
    apps_window_services_set(saved_apps_);
    forms_window_services_set(saved_forms_);
    local_language_letter_set(saved_lang_);
    table_reset();
    // Cleared last, once the callbacks that use it are no longer installed.
    self() = nullptr;
  }
  // "SpecialConvAddSlash" of the context, as a run-time setting.
  void add_slash(bool on) {
    ASSERT_TRUE(rig_.ctx().env.apply_runtime_settings(on ? "SpecialConvAddSlash=Y" : "SpecialConvAddSlash=N", false));
    // Reads the setting back, so a setting that did not take effect fails here and not as a
    // puzzling file name later.
    ASSERT_EQ(env_setting_int(141), on ? 1 : 0);
  }
  // Sets one name on window 3, control 8 and returns the text that reached the control. The
  // control must be set exactly once, and the result must equal the length of that text. When
  // nothing was set, "?" is returned, which matches no expected name and avoids reading an empty
  // list.
  std::string name_set(const std::string& text, int make_absolute, int path_flag) {
    set.clear();
    const int32_t n = html_ctrl_file_name_set(3, 8, text.data(), static_cast<int32_t>(text.size()), make_absolute,
                                              path_flag);
    EXPECT_EQ(set.size(), 1u) << text;
    if (set.empty()) return "?";
    EXPECT_EQ(set[0].win, 3);
    EXPECT_EQ(set[0].ctrl, 8);
    EXPECT_EQ(n, static_cast<int32_t>(set[0].text.size())) << text;
    return set[0].text;
  }
  // Captureless lambdas can be stored as plain function pointers but cannot hold the fixture, so
  // they fetch it from this static.
  static HtmlFileName*& self() {
    static HtmlFileName* p = nullptr;
    return p;
  }
  struct SET {
    int32_t win, ctrl;
    std::string text;
  };
  struct ASKED {
    int32_t win, prop;
  };
  std::vector<SET> set;
  std::vector<ASKED> asked;
  int32_t style = WIN_STYLE_HTML_FORM;
  ENGINE_CTX rig_;
  APPS_WINDOW_SERVICES saved_apps_;
  FORMS_WINDOW_SERVICES saved_forms_;
  char saved_lang_ = ' ';
};

// The slash goes only in front of a relative name. A bracketed prefix, a URL, a leading slash or
// backslash and an empty name stay as they are. For "%IMG%/a.gif   " the logical name is replaced
// and the trailing blanks are cut, giving "pics/a.gif", and then the slash is added.
TEST_F(HtmlFileName, ARelativeNameOnABrowserFormGetsALeadingSlash) {
  local_language_letter_set('E');
  struct CASE {
    const char* text;
    const char* expected;
  };
  for (const CASE& c : {CASE{"img/logo.gif", "/img/logo.gif"}, CASE{"[img]logo.gif", "[img]logo.gif"},
                        CASE{"http://host/logo.gif", "http://host/logo.gif"}, CASE{"/abs.gif", "/abs.gif"}, CASE{"\\abs.gif", "\\abs.gif"},
                        CASE{"%IMG%/a.gif   ", "/pics/a.gif"}, CASE{"", ""}}) {
    EXPECT_EQ(name_set(c.text, 0, 1), c.expected) << c.text;
  }
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked[0].win, 3);
  EXPECT_EQ(asked[0].prop, 49);
  // The other style bit of an HTML page counts too.
  style = WIN_STYLE_HTML_PAGE;
  EXPECT_EQ(name_set("a.gif", 0, 1), "/a.gif");
}

// Switches off one condition at a time while the others hold: the language, the setting, the path
// flag, the window style. The setting is turned on again before the last two, or it alone would
// explain the missing slash.
TEST_F(HtmlFileName, NoSlashInJapaneseModeWithoutTheSettingOrThePathFlagOrOffABrowserForm) {
  local_language_letter_set('J');
  EXPECT_EQ(name_set("img/logo.gif", 0, 1), "img/logo.gif");
  local_language_letter_set('E');
  add_slash(false);
  EXPECT_EQ(name_set("img/logo.gif", 0, 1), "img/logo.gif");
  add_slash(true);
  EXPECT_EQ(name_set("img/logo.gif", 0, 0), "img/logo.gif");
  style = 0x1000;
  EXPECT_EQ(name_set("img/logo.gif", 0, 1), "img/logo.gif");
  // Logical names are substituted on every road.
  EXPECT_EQ(name_set("%IMG%/b.gif", 0, 0), "pics/b.gif");
}

// The base directory comes from the application header filled in SetUp. The path flag is on as
// well, but the joined name already starts with a slash and gets no second one. Bracketed names
// and URLs are not joined.
TEST_F(HtmlFileName, MakeAbsolutePutsTheBaseDirectoryInFront) {
  local_language_letter_set('E');
  EXPECT_EQ(name_set("img/logo.gif", 1, 1), "/srv/app/img/logo.gif");
  EXPECT_EQ(name_set("[img]logo.gif", 1, 1), "[img]logo.gif");
  EXPECT_EQ(name_set("ftp://h/x.wav", 1, 1), "ftp://h/x.wav");
}

// The limit of 260 includes the added slash. From 300 characters, 260 remain without it and 259
// with it; a name of 259 plus the slash fits exactly and loses nothing.
TEST_F(HtmlFileName, AtMost260CharactersAndTheSlashKeepsTheFirst259) {
  local_language_letter_set('E');
  const std::string long_name(300, 'a');
  EXPECT_EQ(name_set(long_name, 0, 0), std::string(260, 'a'));
  EXPECT_EQ(name_set(long_name, 0, 1), "/" + std::string(259, 'a'));
  EXPECT_EQ(name_set(std::string(259, 'b'), 0, 1), "/" + std::string(259, 'b'));
}

}  // namespace
