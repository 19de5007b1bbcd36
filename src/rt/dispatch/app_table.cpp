/*
 * Answers index-based questions about the application table. Each function takes the table's lock
 * before its first read and keeps it until it returns, and app_at, the shared range check, relies
 * on its caller holding it. Results leave as numbers or a string copy, so no caller keeps a
 * pointer into the table after the lock is gone.
 */
#include "rt/dispatch/app_table.h"

#include "repository/apps/comp_info.h"
#include "repository/apps/ctl_app.h"

namespace {

class TABLE_LOCK {
 public:
  TABLE_LOCK() { ctl_vec().lock(); }
  ~TABLE_LOCK() { ctl_vec().unlock(); }
  TABLE_LOCK(const TABLE_LOCK&) = delete;
  TABLE_LOCK& operator=(const TABLE_LOCK&) = delete;
};

CTL_APP* app_at(int32_t app) {
  return app >= 0 && app < CTL_VEC::SLOTS && app < ctl_vec().count() ? ctl_vec().get_app(app) : nullptr;
}

}  // namespace

int32_t dispatch_app_count() {
  TABLE_LOCK lock;
  const int32_t n = ctl_vec().count();
  // With an empty table a caller's loop still visits index 0, which dispatch_app_loaded then
  // reports as not loaded.
  return n < 1 ? 1 : n;
}

bool dispatch_app_loaded(int32_t app) {
  TABLE_LOCK lock;
  return app_at(app) != nullptr;
}

int32_t dispatch_app_components(int32_t app, int32_t* apps, int32_t* comps, int32_t max) {
  TABLE_LOCK lock;
  CTL_APP* a = app_at(app);
  if (!a || !apps || !comps) return 0;
  int32_t n = 0;
  const auto put = [&](QUARN_COMP* c) {
    if (n >= max) return;
    // A null component takes a slot as -1 and -1.
    apps[n] = c ? c->app_index() : -1;
    comps[n] = c ? c->comp_index() : -1;
    ++n;
  };
  for (int32_t p = 0; p < a->comp_count(); ++p) put(a->comp_at(p));
  for (QUARN_COMP* c : a->dynamic) put(c);
  return n;
}

int32_t dispatch_comp_app_index(int32_t comp) {
  TABLE_LOCK lock;
  const QUARN_COMP* q = ctl_vec().comp(comp);
  if (!q || q->app_index() < 0) return -1;
  return app_at(q->app_index()) ? q->app_index() : -1;
}

std::string dispatch_app_comp_name(int32_t app) {
  if (app <= 0) return {};
  TABLE_LOCK lock;
  CTL_VEC& v = ctl_vec();
  for (int32_t i = 0; i < v.comp_count(); ++i) {
    const QUARN_COMP* q = v.comp(i);
    if (!q || q->app_index() != app) continue;
    // A component without info does not end the search.
    if (const COMP_INFO* info = v.comp_info_at(i, nullptr, nullptr)) return info->name;
  }
  return {};
}
