// One rights check of the security manager in an application of n rights
// (the right asked for in the middle of the table), through the
// application table's rights table of the slot, in a real context.
#include <benchmark/benchmark.h>

#include <string>

#include "repository/apps/apps_fixture.h"
#include "settings/users/usr_rights.h"
#include "settings/users/usr_security.h"
#include "support/engine_ctx.h"

namespace {

struct WORLD {
  ENGINE_CTX host;
  USR_SECURITY& sec = host.ctx().security;

  explicit WORLD(int32_t n) {
    apps_test::table_reset();
    CTL_APP* main = ctl_vec().get_app(0);
    RIGHT_ENTRY* r = main->sec.rights.alloc(n);
    for (int32_t i = 0; i < n; ++i) {
      r[i].set_id(i + 1);
      r[i].set_name(("Right " + std::to_string(i + 1)).c_str());
      r[i].set_key(("KEY" + std::to_string(i + 1)).c_str());
    }
    main->rights_generation_move();
    main->open_count = 1;
    rights_app_open(sec);
    rights_byte_set(sec, n / 2, 1);
  }
  ~WORLD() {
    ctl_vec().get_app(0)->open_count = 0;
    apps_test::table_reset();
  }
};

void BM_RightsCheck(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0));
  WORLD w(n);
  const int32_t right = n / 2 + 1;
  if (rights_check(w.sec, right, -1) != 1) state.SkipWithError("the right is not held");
  for (auto _ : state) benchmark::DoNotOptimize(rights_check(w.sec, right, -1));
}
BENCHMARK(BM_RightsCheck)->Arg(20)->Arg(200)->Arg(2000);

}  // namespace

