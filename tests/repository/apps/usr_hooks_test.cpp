// The security manager's view of the application table through the real
// installer: the rights table of a slot built once per load of its
// entries (a reader on another thread keeping its table across reloads),
// and the stack pushes refused on a full stack counted per
// context.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "apps_fixture.h"
#include "repository/apps/hooks.h"
#include "settings/users/usr_rights.h"
#include "settings/users/usr_security.h"
#include "settings/users/usr_services.h"

using namespace apps_test;

namespace {

// The contexts of these tests are their stacks.
GCTX* ctx_of(CTL_STACK& s) { return reinterpret_cast<GCTX*>(&s); }

class UsrHooks : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = usr_services();
    USR_SERVICES filled = usr_services();
    usr_app_fill(filled, [](GCTX* ctx) { return reinterpret_cast<CTL_STACK*>(ctx); });
    usr_services_set(filled);
    table_reset();
  }
  void TearDown() override {
    for (int32_t s = 0; s < CTL_VEC::SLOTS; ++s)
      if (CTL_APP* a = ctl_vec().get_app(s)) a->open_count = 0;
    table_reset();
    usr_services_set(saved_);
  }
  USR_SERVICES saved_;
};

// Rights with their keys, as a load of the rights repository leaves them.
void rights_load(CTL_APP* a, const std::vector<std::pair<int32_t, std::string>>& rights) {
  RIGHT_ENTRY* r = a->sec.rights.alloc(static_cast<int32_t>(rights.size()));
  for (std::size_t i = 0; i < rights.size(); ++i) {
    r[i].set_id(rights[i].first);
    r[i].set_name(("Right " + std::to_string(rights[i].first)).c_str());
    r[i].set_key(rights[i].second.c_str());
  }
  a->rights_generation_move();
}

std::vector<std::pair<int32_t, std::string>> table_of(GCTX* ctx, int32_t slot) {
  std::vector<std::pair<int32_t, std::string>> out;
  const USR_RIGHT* t = usr_app_rights(ctx, slot);
  for (int32_t i = 0; t && i < usr_app_right_count(ctx, slot); ++i)
    out.emplace_back(t[i].number, std::string(t[i].key, 10));
  return out;
}

// Every check reads the one table built from the loaded entries; a load of
// the entries again (a new generation) gives the new rights, and a new
// application in the slot never reads its predecessor's table.
TEST_F(UsrHooks, TheTableIsBuiltOncePerLoadOfTheEntries) {
  CTL_STACK stack;
  GCTX* ctx = ctx_of(stack);
  CTL_APP* main = ctl_vec().get_app(0);
  main->open_count = 1;
  rights_load(main, {{1, "INVOICES"}, {2, "TOTALS"}});
  using T = std::vector<std::pair<int32_t, std::string>>;
  EXPECT_EQ(table_of(ctx, 0), (T{{1, "INVOICES  "}, {2, "TOTALS    "}}));
  const USR_RIGHT* first = usr_app_rights(ctx, 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(usr_app_rights(ctx, 0), first);

  rights_load(main, {{1, "TOTALS"}, {2, "INVOICES"}, {3, "MOVES"}});
  EXPECT_EQ(table_of(ctx, 0), (T{{1, "TOTALS    "}, {2, "INVOICES  "}, {3, "MOVES     "}}));
  const USR_RIGHT* second = usr_app_rights(ctx, 0);
  EXPECT_EQ(usr_app_rights(ctx, 0), second);

  // Another slot's table leaves this one where it is.
  CTL_VEC& v = ctl_vec();
  v.lock();
  const int32_t other = v.slot_take();
  v.unlock();
  ASSERT_GT(other, 0);
  v.get_app(other)->open_count = 1;
  rights_load(v.get_app(other), {{7, "STOCK"}});
  EXPECT_EQ(table_of(ctx, other), (T{{7, "STOCK     "}}));
  EXPECT_EQ(usr_app_rights(ctx, 0), second);

  // The slot's application gone and another in its place.
  v.lock();
  v.slot_free(other);
  ASSERT_EQ(v.slot_take(), other);
  v.unlock();
  v.get_app(other)->open_count = 1;
  RIGHT_ENTRY* r = v.get_app(other)->sec.rights.alloc(1);
  r[0].set_id(8);
  r[0].set_key("COUNT");
  EXPECT_EQ(table_of(ctx, other), (T{{8, "COUNT     "}}));
  // Entries released: no table.
  main->sec.rights.release();
  main->rights_generation_move();
  EXPECT_EQ(usr_app_rights(ctx, 0), nullptr);
  EXPECT_EQ(usr_app_right_count(ctx, 0), 0);
}

// A reader on another thread holds the table it was handed while the
// entries are loaded three times again and each new table is built: the
// table it holds keeps its rights.
TEST_F(UsrHooks, AReaderKeepsItsTableAcrossThreeReloads) {
  CTL_STACK stack;
  GCTX* ctx = ctx_of(stack);
  CTL_APP* main = ctl_vec().get_app(0);
  main->open_count = 1;
  rights_load(main, {{1, "INVOICES"}, {2, "TOTALS"}});
  std::atomic<int> stage{0};  // 1: the reader holds its table; 2: the reloads are done
  std::atomic<int32_t> wrong{0}, reads{0};
  std::thread reader([&] {
    const USR_RIGHT* t = usr_app_rights(ctx, 0);
    stage = 1;
    auto check = [&] {
      if (!t || t[0].number != 1 || t[1].number != 2 || std::memcmp(t[0].key, "INVOICES  ", 10) != 0 ||
          std::memcmp(t[1].key, "TOTALS    ", 10) != 0)
        ++wrong;
      ++reads;
    };
    while (stage.load() < 2) check();
    check();
  });
  while (stage.load() == 0) std::this_thread::yield();
  using T = std::vector<std::pair<int32_t, std::string>>;
  for (int32_t n = 1; n <= 3; ++n) {
    rights_load(main, {{10 * n, "MOVES"}, {10 * n + 1, "STOCK"}, {10 * n + 2, "COUNT"}});
    EXPECT_EQ(table_of(ctx, 0), (T{{10 * n, "MOVES     "}, {10 * n + 1, "STOCK     "}, {10 * n + 2, "COUNT     "}}));
  }
  stage = 2;
  reader.join();
  EXPECT_EQ(wrong, 0) << reads;
}

// The checks of one thread while another loads and releases the entries
// many times, as the repository does, under the object's lock: every load
// has right 2 (denied to this user) and never right 99 (in no table, so
// allowed), in a table of 64 rights or of 2. Each check reads one table
// with its own size, whatever load comes between.
TEST_F(UsrHooks, ChecksWhileTheEntriesAreLoadedAgainOnAnotherThread) {
  CTL_STACK stack;
  stack.push(0);
  GCTX* ctx = ctx_of(stack);
  CTL_APP* main = ctl_vec().get_app(0);
  main->open_count = 1;
  auto reload = [main](int32_t count) {
    main->lock();
    main->sec.rights.release();
    if (count > 0) {
      RIGHT_ENTRY* r = main->sec.rights.alloc(count);
      for (int32_t i = 0; i < count; ++i) {
        r[i].set_id(i + 1);
        r[i].set_key("MOVES");
      }
    }
    main->rights_generation_move();
    main->unlock();
  };
  reload(64);
  USR_SECURITY sec(ctx);
  sec.block_loaded[0] = true;
  sec.rights.assign(64, uint8_t{0});
  std::atomic<bool> done{false};
  std::atomic<int32_t> wrong{0}, checks{0};
  std::thread checker([&] {
    while (!done.load()) {
      if (rights_check(sec, 2, -1) > 1 || rights_check(sec, 99, -1) != 1) ++wrong;
      ++checks;
    }
  });
  // At least 3000 loads, and on until the checker has made 1000 checks.
  for (int32_t n = 0; n < 3000 || (checks.load() < 1000 && n < 1000000); ++n)
    reload(n % 3 == 0 ? 64 : n % 3 == 1 ? 0 : 2);
  done = true;
  checker.join();
  EXPECT_EQ(wrong, 0) << checks;
  reload(2);
  EXPECT_EQ(rights_check(sec, 2, -1), 0);
  EXPECT_EQ(rights_check(sec, 99, -1), 1);
}

// Two contexts on one thread: a push refused on the full stack of one is
// that context's, so the other's pop still pops its own push.
TEST_F(UsrHooks, RefusedPushesAreEachContextsOwn) {
  ctl_vec().get_app(0)->open_count = 1;
  CTL_STACK full, other;
  while (full.depth() < CTL_STACK::DEPTH) full.push(0);
  usr_app_push_current(ctx_of(full), 0);  // refused
  EXPECT_EQ(full.depth(), CTL_STACK::DEPTH);
  const int32_t before = other.depth();
  usr_app_push_current(ctx_of(other), 0);
  EXPECT_EQ(other.depth(), before + 1);
  usr_app_pop_current(ctx_of(other));
  EXPECT_EQ(other.depth(), before);
  // The full stack's pop takes back its refused push, not an element.
  usr_app_pop_current(ctx_of(full));
  EXPECT_EQ(full.depth(), CTL_STACK::DEPTH);
  usr_app_pop_current(ctx_of(full));
  EXPECT_EQ(full.depth(), CTL_STACK::DEPTH - 1);
}

}  // namespace
