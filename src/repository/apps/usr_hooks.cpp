// The application side of the security manager's services: the slots of
// the application table, the rights repository's entries as rights tables,
// the header's four keys, the components and their published rights.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "repository/apps/comp_info.h"
#include "repository/apps/ctl_app.h"
#include "repository/apps/hooks.h"
#include "settings/users/usr_services.h"

namespace {

// The right's key: the first 10 characters of its key text; the public
// byte behind the key.
constexpr int32_t RIGHT_KEY_LEN = 10;
constexpr int32_t RIGHT_PUBLIC_AT = 74;

CTL_STACK* (*g_stack_of)(GCTX*) = nullptr;

CTL_STACK* stack_of(GCTX* ctx) { return g_stack_of ? g_stack_of(ctx) : nullptr; }

CTL_APP* app_at(int32_t slot) { return slot >= 0 && slot < CTL_VEC::SLOTS ? ctl_vec().get_app(slot) : nullptr; }

// An application that is open, or being opened or closed (its rights
// repository acquired): a slot whose object only stands is none.
bool app_open_now(CTL_APP* a) {
  return a && (a->open_count.load(std::memory_order_acquire) > 0 || a->sec.rights.levels_total() > 0);
}

// The rights repository's entries, when loaded.
const RIGHT_ENTRY* right_entries(CTL_APP* a) {
  if (!a || !a->sec.rights.has_entries()) return nullptr;
  return static_cast<const RIGHT_ENTRY*>(a->sec.rights.entries());
}

// The tables are the application object's (CTL_APP::rights_tables): one
// built at the first check after each load or release of its entries (none
// loaded: an empty table), only read after that, and kept until the object
// goes.
using RIGHTS_TABLE = CTL_APP::RIGHTS_TABLE;

std::unique_ptr<const RIGHTS_TABLE> table_build(uint64_t generation, const RIGHT_ENTRY* e, int32_t count) {
  auto t = std::make_unique<RIGHTS_TABLE>();
  t->generation = generation;
  t->rights.assign(e ? static_cast<std::size_t>(std::max(count, int32_t{0})) : 0, USR_RIGHT{});
  for (std::size_t i = 0; i < t->rights.size(); ++i) {
    USR_RIGHT& r = t->rights[i];
    const uint8_t* image = e[i].image;
    r.number = e[i].id();
    std::memcpy(r.name, image + RIGHT_ENTRY::NAME_AT, sizeof r.name);
    std::memcpy(r.key, image + RIGHT_ENTRY::KEY_AT, RIGHT_KEY_LEN);
    for (char& c : r.key)
      if (c == '\0') c = ' ';
    r.is_public = image[RIGHT_PUBLIC_AT] != 0 ? 1 : 0;
  }
  return t;
}

// The slot's table of its current entries, null without an application.
// The published table of the current generation is read without a lock; a
// new one is built under the object's lock, which the loads and releases
// of the entries hold, so that generation, count and entries are of one
// load.
const RIGHTS_TABLE* rights_snapshot(int32_t slot) {
  CTL_APP* a = app_at(slot);
  if (!a) return nullptr;
  const RIGHTS_TABLE* t = a->rights_table.load(std::memory_order_acquire);
  if (t && t->generation == a->rights_generation()) return t;
  a->lock();
  const uint64_t generation = a->rights_generation();
  t = a->rights_table.load(std::memory_order_acquire);
  if (!t || t->generation != generation) {
    const RIGHT_ENTRY* e = right_entries(a);
    a->rights_tables.push_back(table_build(generation, e, e ? a->sec.rights.count() : 0));
    t = a->rights_tables.back().get();
    a->rights_table.store(t, std::memory_order_release);
  }
  a->unlock();
  return t;
}

int32_t right_count(int32_t slot) {
  const RIGHTS_TABLE* t = rights_snapshot(slot);
  return t ? static_cast<int32_t>(t->rights.size()) : 0;
}

const USR_RIGHT* rights_table(int32_t slot, int32_t* count) {
  const RIGHTS_TABLE* t = rights_snapshot(slot);
  const int32_t n = t ? static_cast<int32_t>(t->rights.size()) : 0;
  if (count) *count = n;
  return n > 0 ? t->rights.data() : nullptr;
}

USR_APP_KEYS header_keys(int32_t slot) {
  USR_APP_KEYS k;
  CTL_APP* a = app_at(slot);
  char* fields[4] = {k.access, k.super_right, k.public_access, k.team};
  for (int i = 0; i < 4; ++i) {
    if (a)
      std::memcpy(fields[i], a->texts[i], 10);
    else
      std::memset(fields[i], 0xFF, 10);
  }
  return k;
}

QUARN_COMP* comp_of(int32_t slot, int32_t position) {
  CTL_APP* a = app_at(slot);
  return a && position >= 0 && position < a->comp_count() ? a->comp_at(position) : nullptr;
}

int32_t comp_position(int32_t slot, int32_t comp_index) {
  CTL_APP* a = app_at(slot);
  if (!a || comp_index < 0) return -1;
  for (int32_t p = 0; p < a->comp_count(); ++p)
    if (QUARN_COMP* q = a->comp_at(p); q && q->comp_index() == comp_index) return p;
  return -1;
}

int32_t comp_app_slot(int32_t slot, int32_t position) {
  QUARN_COMP* q = comp_of(slot, position);
  const int32_t s = q ? q->app_index() : -1;
  return app_at(s) ? s : -1;
}

// The last published right whose id matches gives the right's number in
// the component's application.
int32_t comp_published_right(int32_t slot, int32_t position, int32_t id) {
  CTL_APP* a = app_at(slot);
  COMP_INFO* info = a && comp_of(slot, position) ? a->comp_info(position) : nullptr;
  if (!info) return 0;
  int32_t number = 0;
  for (int32_t n = 1; n <= info->kind_count(COMP_KIND_RGHT); ++n)
    if (static_cast<int32_t>(info->item_id(COMP_KIND_RGHT, n)) == id)
      number = static_cast<int32_t>(info->item_obj(COMP_KIND_RGHT, n));
  return number;
}

}  // namespace

void usr_app_fill(USR_SERVICES& s, CTL_STACK* (*stack_of_ctx)(GCTX* ctx)) {
  g_stack_of = stack_of_ctx;
  s.app_current = [](GCTX* ctx) -> int32_t {
    CTL_STACK* st = stack_of(ctx);
    const int32_t slot = st ? st->top() : -1;
    return app_open_now(app_at(slot)) ? slot : -1;
  };
  s.app_used = [](GCTX*, int32_t slot) {
    CTL_APP* a = app_at(slot);
    return a && a->open_count.load(std::memory_order_acquire) > 0;
  };
  s.app_right_count = [](GCTX*, int32_t slot) { return right_count(slot); };
  s.app_rights = [](GCTX*, int32_t slot, int32_t* count) { return rights_table(slot, count); };
  s.app_keys = [](GCTX*, int32_t slot) { return header_keys(slot); };
  s.app_push_current = [](GCTX* ctx, int32_t slot) {
    CTL_STACK* st = stack_of(ctx);
    if (!st) return;
    if (st->depth() < CTL_STACK::DEPTH)
      st->push(slot);
    else
      ++st->pushes_refused;
  };
  s.app_pop_current = [](GCTX* ctx) {
    CTL_STACK* st = stack_of(ctx);
    if (!st) return;
    if (st->pushes_refused > 0)
      --st->pushes_refused;
    else if (st->depth() > 0)
      st->pop();
  };
  s.comp_position = [](GCTX*, int32_t slot, int32_t comp_index) { return comp_position(slot, comp_index); };
  s.comp_app_slot = [](GCTX*, int32_t slot, int32_t position) { return comp_app_slot(slot, position); };
  s.comp_published_right = [](GCTX*, int32_t slot, int32_t position, int32_t id) {
    return comp_published_right(slot, position, id);
  };
}
