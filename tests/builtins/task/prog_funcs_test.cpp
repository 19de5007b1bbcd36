// ProgIdx through the interpreter over the application table: the own
// programs of an application made by the application builder, then the
// programs its components publish (each component's application loaded in
// a slot of the table, one of them not loaded), by name and by public name.
#include "builtins/task/prog_funcs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "app_builder/app_build.h"
#include "app_builder/app_expr.h"
#include "app_builder/app_json.h"
#include "repository/apps/apps_fixture.h"
#include "rt/run/gctx.h"
#include "support/exp_run.h"

namespace {

constexpr uint16_t PROGIDX = 270;

const char* const kDesc = R"({"name": "Own", "database": "D", "files": [],
  "programs": [
    {"id": 1, "name": "Main", "kind": "B", "task": {"id": 1, "name": "Main"}},
    {"id": 2, "name": "Orders", "kind": "B", "task": {"id": 1, "name": "Orders"}},
    {"id": 3, "name": "A name of exactly thirty chars", "kind": "O", "task": {"id": 1, "name": "Long"}}]})";

class ProgIdx : public ::testing::Test {
 protected:
  void SetUp() override {
    apps_test::table_reset();
    APP_DESC d;
    ASSERT_EQ(app_desc_parse(kDesc, "own.json", d), "");
    ASSERT_EQ(app_compile_exprs(d), "");
    APP_BUILT built;
    ASSERT_EQ(app_fill(d, built), "");
    CTL_VEC& v = ctl_vec();
    v.lock();
    ASSERT_EQ(v.slot_take(), 1);
    ASSERT_EQ(v.slot_take(), 2);
    v.unlock();
    CTL_APP* main = v.get_app(0);
    // The main application's programs as the builder made them.
    const int32_t n = built.app.programs.count();
    ASSERT_EQ(n, 3);
    TASK_REC* recs = main->sec.programs.alloc(n);
    for (int32_t i = 0; i < n; ++i)
      std::memcpy(recs[i].image, built.app.programs.entry(i)->image, sizeof recs[i].image);
    // Component A (loaded in slot 1) publishes two of its programs under
    // public names of their own; component B (slot 2, not loaded) one.
    apps_test::programs_set(v.get_app(1), {{50, "Billing"}, {51, "Hidden"}, {52, "Ledger"}});
    COMP_INFO ca, cb;
    ca.id = 1;
    ca.name = "CompA";
    ca.item_add(COMP_KIND_PRG, 901, "Invoices");
    ca.item_add(COMP_KIND_PRG, 902, "Books");
    cb.id = 2;
    cb.name = "CompB";
    cb.item_add(COMP_KIND_PRG, 911, "Stock");
    apps_test::comps_set(main, {&ca, &cb});
    main->comp_at(0)->set_app_index(1);
    main->comp_at(1)->set_app_index(-1);
    // The published items bound to programs 50 and 52 of A.
    const std::map<std::string, uint32_t> a_ids = {{"Invoices", 50}, {"Books", 52}};
    main->comp_info(0)->resolve_items([&](int32_t kind, const std::string& name) -> uint32_t {
      auto it = a_ids.find(name);
      return kind == COMP_KIND_PRG && it != a_ids.end() ? it->second : 0;
    });
  }
  void TearDown() override { apps_test::table_reset(); }

  int32_t idx(const std::string& name, bool public_name) {
    return exp_run(ctx.evaluator, x_call(PROGIDX, {x_text(name), x_bool(public_name)}), 'N').as_int();
  }

  GCTX ctx{GCTX_DEFAULT_ID};
};

TEST_F(ProgIdx, OwnProgramsFirstThenThePublishedOnes) {
  struct CASE {
    const char* name;
    bool public_name;
    int32_t number;
  };
  const CASE cases[] = {
      {"Orders", false, 2},
      {"Orders      ", false, 2},  // trailing blanks do not count
      {"Orders", true, 2},
      {"orders", false, 0},        // the name is compared as it is
      {"Main", false, 1},
      {"A name of exactly thirty chars", false, 3},
      {"A name of exactly thirty chars and more", false, 3},  // 30 characters at most
      // Component A's published programs follow the own ones: by public
      // name, or by their names in A.
      {"Invoices", true, 4},
      {"Books", true, 5},
      {"Billing", false, 4},
      {"Ledger", false, 5},
      {"Invoices", false, 0},
      {"Billing", true, 0},
      {"Hidden", false, 0},        // A does not publish it
      // B's published program by its public name; B's application is not
      // loaded, so no name of it is known.
      {"Stock", true, 6},
      {"Stock", false, 0},
      {"", false, 0},
      {"Nothing", true, 0},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.public_name ? " (public)" : ""));
    EXPECT_EQ(idx(c.name, c.public_name), c.number);
  }
}

TEST_F(ProgIdx, TheNumbersAreTheOnesProgramCallsResolve) {
  for (int32_t n : {2, 4, 5}) {
    COMP_REF ref{0, COMP_NONE};
    ctl_vec().prg_ref_from_num(&ref, n, &ctx.ctl_stack());
    EXPECT_GT(ref.obj, 0) << n;
  }
  COMP_REF ref{0, COMP_NONE};
  ctl_vec().prg_ref_from_num(&ref, idx("Ledger", false), &ctx.ctl_stack());
  EXPECT_EQ(ref.comp, ctl_vec().get_app(0)->comp_at(0)->comp_index());
  EXPECT_EQ(ref.obj, 3);  // Ledger is A's third program
}

}  // namespace
