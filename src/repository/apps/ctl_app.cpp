// The application table, the application object and the context's stack.
#include "repository/apps/ctl_app.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/core/byte_codec.h"
#include "base/core/memory.h"
#include "fm/ctx/fm_ctx.h"
#include "settings/users/usr_rights.h"
#include "props/field/fld_def.h"
#include "props/model/model.h"

namespace {

// Keeps the applications in a table of slots, builds and tears down each application object, and
// tracks through a context's stack which one is current. CTL_VEC hands out slots and reserves
// entries in the global component table, where a component is found by the index of the
// application it has loaded. A CTL_APP owns its repositories and the parsed records of its
// components, and its destructor takes its components out of that table. What lies outside, such
// as main programs and messages, is called through g_services, so those hooks must be set before
// they are needed. Locks are taken table first, then application.
APPS_SERVICES g_services;
APPS_WINDOW_SERVICES g_window;

CRITSEC g_run_state_lock;
uint8_t g_run_state = 0;

}  // namespace

// Reads a fixed-width name field: it ends at the first NUL or at n, then trailing blanks go. A
// field of "AB", blanks, a NUL and leftovers gives "AB", and a blank field gives an empty string.
std::string stored_name(const uint8_t* p, std::size_t n) {
  std::size_t k = 0;
  while (k < n && p[k] != 0) ++k;
  while (k > 0 && p[k - 1] == ' ') --k;
  return std::string(reinterpret_cast<const char*>(p), k);
}

APPS_SERVICES apps_services_set(const APPS_SERVICES& services) {
  // The previous set is returned so that a caller can put it back later. No lock is taken.
  return std::exchange(g_services, services);
}
const APPS_SERVICES& apps_services() { return g_services; }

APPS_WINDOW_SERVICES apps_window_services_set(const APPS_WINDOW_SERVICES& services) {
  return std::exchange(g_window, services);
}
const APPS_WINDOW_SERVICES& apps_window_services() { return g_window; }

// ---- CTL_STACK ----

void CTL_STACK::push_pair(int32_t app, int32_t comp) {
  if (depth_ >= DEPTH) throw ILLEGAL_BOUNDERY();
  // The depth is raised first, so pairs lie at 1 to DEPTH and depth 0 means empty.
  ++depth_;
  elems_[depth_] = {app, comp};
}

int32_t CTL_STACK::pop() {
  if (depth_ <= 0) throw ILLEGAL_BOUNDERY();
  // Returns only the application. The component index pushed with it is dropped, so a caller that
  // needs it must read it before the pop.
  return elems_[depth_--].app;
}

// ---- TDLX_CTX ----

void TDLX_CTX::revisions_copy(uint32_t out[8]) const { std::memcpy(out, revisions_, sizeof revisions_); }

void TDLX_CTX::revision_set(int32_t index, uint32_t value) {
  if (index >= 0 && index < 8) revisions_[index] = value;
}

void TDLX_CTX::revisions_capture(CTL_APP& app, int background) {
  // A background caller keeps the revisions it already has.
  if (background) return;
  for (int32_t k = 1; k <= 8; ++k)
    revisions_[k - 1] = bytes::get_le32(app.repos_by_kind(k)->tdlx() + TDLX_REVISION_AT);
}

// ---- CTL_APP ----

int CTL_APP::repos_update_allowed(REPOS* repos, USR_SECURITY* security) {
  // A null repository or one without flag 1 is refused before rights are looked at. With the flag
  // set and no security object, the update is allowed.
  if (!repos || !repos->flags_test(1)) return 0;
  if (!security) return 1;
  const COMP_REF k = repos->key(1), fallback = sec.programs.key(1);
  return rights_check_pair(*security, k.obj, k.comp, fallback.obj, fallback.comp) != 0;
}

void CTL_APP::main_prg_start(CTL_STACK& context) {
  if (main_prg) return;
  const APPS_SERVICES& s = apps_services();
  main_prg_node = s.main_prg_begin(&context, this);
  // Stays 0 when main_prg_begin returns null, so a later call tries again and main_prg_end does
  // nothing.
  main_prg = main_prg_node != nullptr;
}

void CTL_APP::main_prg_end(CTL_STACK& context, int release) {
  if (!main_prg) return;
  const APPS_SERVICES& s = apps_services();
  s.main_prg_finish(&context, this, main_prg_node, release);
  // Cleared only after main_prg_finish, which is given the node. From here a second end does
  // nothing and a start can begin anew.
  main_prg_node = nullptr;
  main_prg = 0;
  s.tree_slot_release(&context, own_index);
}

void CTL_APP::main_prg_restart(CTL_STACK& context, int, int release, int reload) {
  const APPS_SERVICES& s = apps_services();
  main_prg_end(context, release);
  // main_prg_end returns early when no main program was running and then leaves the slot alone, so
  // it is released here as well.
  s.tree_slot_release(&context, own_index);
  main_prg_start(context);
  s.tree_slot_set(&context, own_index);
  if (reload) {
    // Emptying and loading happen under one lock, so a thread that takes the lock does not find
    // the list empty in between.
    lock();
    sec.models.models().splice(0, sec.models.models().count(), 0);
    sec.models.load(sec);
    unlock();
  }
}

void CTL_APP::task_cache_free() {
  if (task_cache) apps_services().task_cache_delete(task_cache);
  task_cache = nullptr;
}

namespace {
// The last generation handed out to an application's rights entries.
std::atomic<uint64_t> g_rights_generations{0};
}  // namespace

void CTL_APP::rights_generation_move() {
  // The counter is shared by all applications, so a number is not given out twice, even to a new
  // application in a reused slot. The first is 1, which leaves 0 unused.
  rights_generation_.store(g_rights_generations.fetch_add(1, std::memory_order_relaxed) + 1, std::memory_order_release);
}

CTL_APP::CTL_APP() {
  rights_generation_move();
  // Every access key of the record names object 0 of no component.
  for (int32_t at : {int32_t(APP_REC_FILES_KEY5_AT), int32_t(APP_REC_PRGS_KEY5_AT), int32_t(APP_REC_COMPS_KEY5_AT)}) {
    app_record_word_set(sec.record, at, 0);
    app_record_word_set(sec.record, at + 4, -1);
  }
  for (int32_t k = 1; k <= 8; ++k) {
    // The eight headers are 60 bytes apart, each with four 8-byte keys from offset 28: the object,
    // then the component. For k = 2 and i = 1 the object word is at 60 + 28 + 8 = 96 past the
    // first header, and the component word is at 100.
    const int32_t hdr = APP_REC_HDRS_AT + 60 * (k - 1);
    for (int32_t i = 0; i < 4; ++i) {
      app_record_word_set(sec.record, hdr + 28 + 8 * i, 0);
      app_record_word_set(sec.record, hdr + 32 + 8 * i, -1);
    }
  }
  sec.comp_table = &ctl_vec().comp_table();
  set_kinds();
}

CTL_APP::~CTL_APP() {
  task_cache_free();
  // The slot's next application must not find this one's definitions.
  ctl_vec().lock();
  field_cache().drop_app(sec.app_index);
  ctl_vec().unlock();
  if (sec.ctl) {
    sec.ctl->close();
    delete sec.ctl;
    sec.ctl = nullptr;
  }
  if (own_fm) own_fm->fm_term();
  // The components' entries of the global table go with their objects.
  COMP_TABLE& t = ctl_vec().comp_table();
  // Entries are set to null, not removed, so the other components keep their indexes and
  // comp_table_reserve can give the gaps out again.
  for (QUARN_COMP*& s : t.slots) {
    for (int32_t p = 0; p < comp_count(); ++p)
      if (s == comp_at(p)) s = nullptr;
    for (QUARN_COMP* q : dynamic)
      if (s == q) s = nullptr;
  }
  // Must follow the loop above, which would otherwise leave the table pointing at freed objects.
  for (QUARN_COMP* q : dynamic) delete q;
  dynamic.clear();
}

void CTL_APP::set_kinds() {
  lock();
  static constexpr int32_t kinds[] = {2, 3, 4, 5, 6, 7, 8, 1};
  for (int32_t k : kinds) repos_by_kind(k)->set_kind(k, 0);
  unlock();
}

void CTL_APP::reset_positions() {
  // Nothing in this system keeps a current entry or folder of a repository
  // between opens: the bookmarks are pushed and popped by each acquisition
  // (the calling context's own are dropped here).
  for (int32_t k = 1; k <= 8; ++k) {
    REPOS* r = repos_by_kind(k);
    REPOS::BOOKMARK b;
    while (r->bookmark_pop(&b)) {
    }
  }
}

// Walks depth first and lists each application once, itself first. If 0 uses 1 and 2, and 1 uses
// 2, the result is 0, 1, 2. The outermost call passes no visited list and gets its own.
int CTL_APP::collect_apps(std::vector<int32_t>* out, std::vector<bool>* visited, int32_t app) {
  std::vector<bool> own;
  if (!visited) {
    own.assign(static_cast<std::size_t>(ctl_vec().count()) + 1, false);
    visited = &own;
  }
  // Flags are kept at app + 1, so application -1 has a place too. The application is marked before
  // its components are walked, which ends the recursion when two applications use each other.
  if (static_cast<std::size_t>(app) + 1 >= visited->size()) visited->resize(static_cast<std::size_t>(app) + 2, false);
  out->push_back(app);
  (*visited)[static_cast<std::size_t>(app) + 1] = true;
  CTL_APP* a = ctl_vec().get_app(app);
  if (!a) return 0;
  auto walk = [&](QUARN_COMP* c) {
    const int32_t i = c ? c->app_index() : -1;
    // A missing component, or one with no application loaded, has no index to follow.
    if (i < 0 || i >= CTL_VEC::SLOTS) return;
    if (static_cast<std::size_t>(i) + 1 < visited->size() && (*visited)[static_cast<std::size_t>(i) + 1]) return;
    collect_apps(out, visited, i);
  };
  for (int32_t p = 0; p < a->comp_count(); ++p) walk(a->comp_at(p));
  for (QUARN_COMP* c : a->dynamic) walk(c);
  return 0;
}

COMP_INFO* CTL_APP::comp_info(int32_t p) {
  return p >= 0 && static_cast<std::size_t>(p) < infos_.size() ? infos_[static_cast<std::size_t>(p)].get() : nullptr;
}

void CTL_APP::comp_infos_load() {
  infos_.clear();
  // One object is added per component even when its record gives nothing, so that comp_info(p) and
  // comp_at(p) speak of the same component.
  for (int32_t p = 0; p < comp_count(); ++p) {
    auto info = std::make_unique<COMP_INFO>();
    info->read_from(*comp_at(p));  // a record the loader accepted is whole
    infos_.push_back(std::move(info));
  }
}

// The scans do not stop at a match, so the last of several equal names wins, unlike the lookups in
// COMP_INFO. 0 means none.
uint32_t CTL_APP::obj_id_by_name(int32_t kind, const std::string& name) {
  uint32_t found = 0;
  switch (kind) {
    case 1: {
      MODEL_VEC& m = sec.models.models();
      for (uint32_t i = 0; i < m.count(); ++i)
        if (name == m[i].name()) found = static_cast<uint32_t>(m[i].id());
      break;
    }
    case 2:
      // Files are counted from 1, the repositories below from 0. Their names carry a length and
      // are compared byte for byte, without cutting blanks.
      for (int32_t n = 1; n <= sec.files.count() && sec.files.has_entries(); ++n) {
        const DSRC_DEF* d = sec.files.entry(n);
        if (d->texts && static_cast<std::size_t>(d->name_len) == name.size() &&
            std::memcmp(d->texts, name.data(), name.size()) == 0)
          found = d->number;
      }
      break;
    case 3:
      for (int32_t n = 0; n < sec.programs.count() && sec.programs.has_entries(); ++n) {
        const TASK_REC* t = sec.programs.entry(n);
        if (stored_name(t->image + TASK_REC::NAME_AT, TASK_REC::NAME_LEN) == name) found = static_cast<uint32_t>(t->id());
      }
      break;
    case 4:
      for (int32_t n = 0; n < sec.helps.count() && sec.helps.has_entries(); ++n) {
        const HELP_ENTRY* h = sec.helps.entry(n);
        if (stored_name(h->image + HELP_ENTRY::NAME_AT, HELP_ENTRY::NAME_LEN) == name) found = static_cast<uint32_t>(h->id());
      }
      break;
    case 5:
      for (int32_t n = 0; n < sec.rights.count() && sec.rights.has_entries(); ++n) {
        const RIGHT_ENTRY* r = sec.rights.entry(n);
        if (stored_name(r->image + RIGHT_ENTRY::NAME_AT, RIGHT_ENTRY::NAME_LEN) == name) found = static_cast<uint32_t>(r->id());
      }
      break;
    default:
      break;  // events belong to the main program of the task runtime
  }
  return found;
}

int32_t CTL_APP::kind_count(int32_t kind) {
  lock();
  REPOS* r = repos_by_kind(kind);
  int32_t n = r ? (kind == 1 ? static_cast<int32_t>(sec.models.models().count()) : r->count()) : 0;
  // Adds what the components publish: 10 own programs and components with 3 and 4 give 17. Kinds 7
  // and 8 gain nothing, since COMP_INFO counts only 1 to 6.
  for (const auto& info : infos_) n += info->kind_count(kind);
  unlock();
  return n;
}

void CTL_APP::set_descriptor(const COMP_INFO& comp) {
  lock();
  // Starts from a fresh row, so nothing of an earlier application stays in the fields not set
  // below.
  row = APP_ROW{};
  row.prefix = comp.app_prefix();
  row.ctl_table = comp.ctl_table_name();
  row.app_name = comp.app_file();
  row.ctl_file = comp.app_file();
  row.database = comp.app_db();
  row.flat = static_cast<int32_t>(comp.flat);
  row.filled = true;
  unlock();
  reset_positions();
}

// ---- CTL_VEC ----

namespace {

// The application whose components the components reader of this thread
// is reading (-1: none, the entries are appended).
thread_local int32_t g_reading_app = -1;

// The global table's reservations for the components reader: the table's
// policy, without a message (the reader tells a full table itself). The
// reader runs inside an open, under the table lock its caller holds (and
// under the application's lock, which must not be held before it).
int32_t comp_table_reserve_hook(COMP_TABLE&, int32_t n) {
  int32_t grow = 0, pos = -1;
  // Turns the status of comp_table_reserve (0 for success) into a position, or -1 when there is no
  // room. The growth is not passed on.
  return ctl_vec().comp_table_reserve(g_reading_app, n, &grow, &pos) ? -1 : pos;
}

}  // namespace

// Returns the previous value so that a nested read can restore it. It holds for the calling thread
// only.
int32_t comp_table_reading_app_set(int32_t a) {
  const int32_t was = g_reading_app;
  g_reading_app = a;
  return was;
}

// No application is made here: the CTL_APP constructor calls ctl_vec(), which would enter the
// static table again while it is still being built. ensure_main does it later.
CTL_VEC::CTL_VEC() {
  comps_.limit = 1 << 20;
  comps_.reserve = comp_table_reserve_hook;
}

CTL_VEC::~CTL_VEC() { comps_.slots.clear(); }

CTL_VEC& ctl_vec() {
  static CTL_VEC table;
  return table;
}

void CTL_VEC::ensure_main() {
  if (slots_[0]) return;
  slots_[0] = new CTL_APP();
  slots_[0]->own_index = 0;
  slots_[0]->sec.app_index = 0;
  high_ = 1;
  comps_.slots.clear();
}

void CTL_VEC::close_current(CTL_STACK& context) {
  // The stack is only read, so the closed application's index stays on top until the caller pops
  // it.
  const int32_t i = context.top();
  // The destructor takes this lock again, so the code relies on a thread being able to enter it
  // twice.
  lock();
  delete slots_[i];
  slots_[i] = nullptr;
  unlock();
}

int CTL_VEC::push_app(int32_t a, CTL_STACK& context, QUARN_COMP** out) {
  // Returns 0 when nothing was pushed, so a caller should pop only after a 1. out is not written
  // in this case.
  if (context.depth() > 0 && context.top() == a) return 0;
  QUARN_COMP* found = nullptr;
  int32_t index = -1;
  for (int32_t i = 0; i < comp_count(); ++i) {
    QUARN_COMP* c = comps_.slots[static_cast<std::size_t>(i)];
    if (c && c->app_index() == a) {
      found = c;
      index = i;
      break;
    }
  }
  // The index is the component's place in the global table, or -1 when no component has this
  // application loaded.
  context.push_pair(a, index);
  if (found && out) *out = found;
  return 1;
}

int CTL_VEC::comp_table_reserve(int32_t a, int32_t n, int32_t* grow, int32_t* pos) {
  auto& slots = comps_.slots;
  if (n < 0) return 1;
  if (a == 0 && !slots.empty()) {
    // The first run of n free entries among the main application's 128
    // (entries not made yet count as free), so that no component's entry
    // is written over.
    const int32_t want = std::max<int32_t>(n, 1);
    for (int32_t i = 0; i + want <= MAIN_COMPS; ++i) {
      int32_t k = 0;
      while (k < want && (i + k >= comp_count() || !slots[static_cast<std::size_t>(i + k)])) ++k;
      if (k < want) {
        // i + k is the used entry that ended the run, and the loop's own step goes past it. If 0
        // and 1 are free, 2 is used and 3 are wanted, the search goes on at 3.
        i += k;
        continue;
      }
      // The table may still be shorter than the main application's share, so it is lengthened just
      // enough to hold the run.
      if (i + want > comp_count()) slots.resize(static_cast<std::size_t>(i + want), nullptr);
      *pos = i;
      *grow = 0;
      return 0;
    }
    return 1;
  }
  if (a != 0) {
    // The first run of n free entries behind the main application's (a
    // run may reach past the end): entries of closed applications are
    // taken again, so that opening and closing never grows the table.
    // Before the main application's entries exist (the table shorter than
    // them) the run is looked for from the start, where such entries were
    // appended, so that none moves behind the main application's.
    for (int32_t i = comp_count() >= MAIN_COMPS ? MAIN_COMPS : 0; i <= comp_count(); ++i) {
      int32_t k = 0;
      while (k < n && (i + k >= comp_count() || !slots[static_cast<std::size_t>(i + k)])) ++k;
      if (k < n) {
        i += k;
        continue;
      }
      if (static_cast<int64_t>(i) + n > comps_.limit) return 1;
      // Only the part past the end is new. With 130 entries, 129 free and 3 wanted, the run starts
      // at 129 and adds 129 + 3 - 130 = 2.
      const int32_t added = std::max(0, i + n - comp_count());
      if (added > 0) slots.resize(static_cast<std::size_t>(i + n), nullptr);
      *pos = i;
      *grow = added;
      return 0;
    }
  }
  // Reached by the main application while the table is empty. It gets its whole share at once, or
  // n entries if that is more, starting at 0.
  const int32_t p = a == 0 ? 0 : comp_count();
  const int32_t g = a == 0 ? std::max<int32_t>(MAIN_COMPS, n) : n;
  if (static_cast<int64_t>(comp_count()) + g > comps_.limit) return 1;
  *pos = p;
  *grow = g;
  slots.insert(slots.begin() + p, static_cast<std::size_t>(g), nullptr);
  return 0;
}

// Reserves like the hook but tells the user when it fails. grow and pos are then left as they
// were.
int CTL_VEC::comp_table_alloc(int32_t a, int32_t n, int32_t* grow, int32_t* pos, CTL_STACK* context) {
  int32_t g = 0, p = 0;
  if (comp_table_reserve(a, n, &g, &p)) {
    g_services.message(context, 221, nullptr);
    return 1;
  }
  *grow = g;
  *pos = p;
  return 0;
}

int32_t CTL_VEC::slot_take() {
  if (high_ + 1 >= SLOTS) return -1;
  for (int32_t i = 0; i < SLOTS; ++i)
    if (!slots_[i]) {
      slots_[i] = new CTL_APP();
      slots_[i]->own_index = i;
      slots_[i]->sec.app_index = i;
      // high_ is one past the highest slot taken. Filling slot 2 again while high_ is 5 leaves it
      // at 5.
      if (i > high_ - 1) high_ = i + 1;
      changed_ = true;
      return i;
    }
  return -1;
}

bool CTL_VEC::take_changed() {
  lock();
  // Read and cleared under one lock, so two callers cannot both take the same change.
  const bool was = changed_;
  changed_ = false;
  unlock();
  return was;
}

void CTL_VEC::slot_free(int32_t i) {
  // An empty slot is harmless, since deleting null does nothing. The slot is cleared after the
  // destructor has run, so the pointer is still in the table meanwhile.
  delete slots_[i];
  slots_[i] = nullptr;
}

// ---- run state ----

uint8_t app_run_state_get() {
  critsec_enter(&g_run_state_lock);
  const uint8_t s = g_run_state;
  critsec_leave(&g_run_state_lock);
  return s;
}

void app_run_state_set(uint8_t state) {
  critsec_enter(&g_run_state_lock);
  g_run_state = state;
  critsec_leave(&g_run_state_lock);
}

int app_run_state_check(CTL_STACK* context) {
  // Works on a copy, so the lock is not held while app_startup runs.
  const uint8_t s = app_run_state_get();
  if (s == 3) return 1;
  if (s != 1) return 0;
  // Only state 1 asks the service, and R or B counts as yes. State 3 is yes without asking, and
  // the remaining states are no.
  const char c = g_services.app_startup(context);
  return c == 'R' || c == 'B';
}

MODEL& app_model_at(MODELS_REPOS& repos, int32_t index) {
  // A negative index gives the first model. The upper end is not checked, so the caller keeps
  // index below app_model_count and the list must not be empty.
  return repos.models()[static_cast<uint32_t>(index < 0 ? 0 : index)];
}
int32_t app_model_count(MODELS_REPOS& repos) { return static_cast<int32_t>(repos.models().count()); }


int CTL_VEC::file_def_read(DSRC_DEF* def, int leave_unresolved, int32_t third, CTL_STACK* context) {
  CTL_APP* app = current(context);
  // Without a current application or a definition nothing is read, and the result is 0.
  if (!app || !def) return 0;
  SECTION_ARGS a;
  a.file = def;
  a.leave_unresolved = leave_unresolved;
  a.third = third;
  return ctl_section_read(app->sec, SECT_FILE_DETAIL, app->sec.files.snapshot_id(), a);
}

int CTL_VEC::file_def_release(DSRC_DEF* def, CTL_STACK* context) {
  CTL_APP* app = current(context);
  if (!app || !def) return 0;
  SECTION_ARGS a;
  a.file = def;
  return ctl_section_release(app->sec, SECT_FILE_DETAIL, a);
}

void CTL_APP::lock() {
  // Table lock first, then the application's own. Two threads taking them in opposite orders could
  // wait for each other forever.
  ctl_vec().lock();
  critsec_enter(&sec.lock);
}

void CTL_APP::unlock() {
  // Released in reverse order. Each lock() needs exactly one unlock(), on early returns too.
  critsec_leave(&sec.lock);
  ctl_vec().unlock();
}
