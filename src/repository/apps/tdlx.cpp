// Repositories acquired and released; the repository open and close steps
// of an application and the files its header names.
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <string>

#include "base/core/byte_codec.h"
#include "base/core/fatal.h"
#include "base/value/euro_tbl.h"
#include "fm/fm_services.h"
#include "repository/apps/app_open.h"
#include "settings/color_table.h"
#include "settings/font_table.h"
#include "settings/kbdmap.h"
#include "settings/lognames.h"
#include "settings/users/secnames.h"
#include "settings/users/usr_rights.h"

namespace {

// Opens and closes an application's repositories and counts who uses them. An acquisition pushes a
// level for the calling context and, with use set, a bookmark; the first bookmark of all contexts
// loads the entries from the control file and the last release unloads them. tdlx_repos_open
// strings these together in a fixed order around the login and the loading of components, and
// tdlx_repos_close undoes them with the same use values. The code works on the application at the
// top of the context's stack, so that application must be pushed first. The rest applies the files
// that the main application's header names.
enum : int32_t { ERR_VERSION = 182, ERR_FLAG = 183, ERR_RIGHTS = 184, ERR_LOGIN = 185, ERR_REPOS = 192 };
constexpr int32_t APP_FORMAT_VERSION = 940;
constexpr int32_t APP_REC_FLAG_AT = 8;
constexpr int32_t APP_REC_PACKING_AT = 4;
constexpr int32_t PRG_TDLX_AT = 68;

std::atomic<int> g_compare_all{0};

CTL_APP* current(APP_CTX& ctx) { return ctl_vec().get_app(ctx.stack.top()); }

// A context without security data counts as holding the key.
int key_granted(APP_CTX& ctx, const COMP_REF& k) {
  return !ctx.security || rights_check(*ctx.security, k.obj, k.comp) != 0;
}

// The header block of a kind from the record into the repository.
void refresh(CTL_APP* app, REPOS* obj) {
  // A frozen level keeps the header it has, even if the record has been read anew.
  if (obj->flags_test(TDLX_FROZEN)) return;
  if (obj->single()) {
    auto* p = static_cast<PRG_OBJECT*>(obj);
    // For a single program kind() is not a kind but the program's position from 1, so it indexes
    // the programs' entries.
    p->entry = app->sec.programs.entry(obj->kind() - 1);
    std::memcpy(obj->tdlx(), p->entry->image + PRG_TDLX_AT, TDLX_SIZE);
    const int32_t at[4] = {TASK_REC::KEYS_AT, TASK_REC::KEYS_AT + 8, TASK_REC::KEYS_AT + 16, TASK_REC::KEYS_AT + 24};
    auto ref_at = [p](int32_t o) { return COMP_REF{bytes::get_le32s(p->entry->image + o), bytes::get_le32s(p->entry->image + o + 4)}; };
    // The four references stored in a row go to keys 0, 1 and 3 and to key5; key 2 is not set
    // here.
    obj->key(0) = ref_at(at[0]);
    obj->key(1) = ref_at(at[1]);
    obj->key(3) = ref_at(at[2]);
    obj->key5() = ref_at(at[3]);
    return;
  }
  const int32_t k = obj->kind();
  // Kinds count from 1 and the record's blocks from 0, so kind 3 reads the block at 2 * TDLX_SIZE.
  std::memcpy(obj->tdlx(), app->sec.record.bytes + APP_REC_TDLX_AT + TDLX_SIZE * (k - 1), TDLX_SIZE);
  repos_hdr_read(&obj->hdr(), app->sec.record.bytes + APP_REC_HDRS_AT + REPOS_HDR_SIZE * (k - 1));
  // Offset 0 stands for a kind without a key5 in the record; its repository keeps the one it has.
  const int32_t key5 = k == REPOS_KIND_FILES ? APP_REC_FILES_KEY5_AT
                       : k == REPOS_KIND_PROGRAMS ? APP_REC_PRGS_KEY5_AT
                       : k == REPOS_KIND_COMPS ? APP_REC_COMPS_KEY5_AT
                                               : 0;
  if (key5) obj->key5() = {app_record_word(app->sec.record, key5), app_record_word(app->sec.record, key5 + 4)};
  // Only the application in slot 0 records its revisions here.
  if (app->own_index == 0) app->tdlx.revision_set(k - 1, bytes::get_le32(obj->tdlx() + TDLX_REVISION_AT));
}

// The application owns the folders and the repository only points to them, so a new set replaces
// the old one in both places. Outside the table form the set is empty.
FOLDERS* folders_new(CTL_APP* app, REPOS* obj) {
  auto& f = app->folders[obj->kind()];
  f = std::make_unique<FOLDERS>();
  f->resize(app->sec.table_form() ? obj->hdr().folder_count : 0);
  obj->set_folders(f.get());
  return f.get();
}

void unload(CTL_APP* app, REPOS* obj) {
  if (obj->single()) return;  // a single program keeps its entries
  SECTION_APP& s = app->sec;
  // The pointer is cleared before the folders are destroyed, so the repository never refers to
  // freed ones.
  obj->set_folders(nullptr);
  app->folders[obj->kind()].reset();
  switch (obj->kind()) {
    case REPOS_KIND_MODELS: s.models.models().splice(0, s.models.models().count(), 0); break;
    case REPOS_KIND_FILES: s.files.release(); break;
    case REPOS_KIND_PROGRAMS: s.programs.release(); break;
    case REPOS_KIND_HELPS: s.helps.release(); break;
    case REPOS_KIND_RIGHTS:
      s.rights.release();
      // Moves the generation because rights tables are built from these entries and shared by
      // contexts; without it they would go on being used for entries that are gone. load does the
      // same.
      app->rights_generation_move();
      break;
    case REPOS_KIND_MENUS: s.menus.release(); break;
    case REPOS_KIND_APP_HDR: s.header.release(); break;
    case REPOS_KIND_COMPS:
      s.comps.clear(&s);
      // The component infos derive from the table just cleared and have to be rebuilt with it.
      app->comp_infos_load();
      break;
    default: break;
  }
}

// The entries of a repository from the control file: 1 loaded, 0 when a
// read failed, -1 when a count of the record cannot be (more entries or
// folders than their section's record can hold): nothing is allocated
// for it.
int load(CTL_APP* app, REPOS* obj) {
  // A single program's entry belongs to the programs repository, so there is nothing of its own to
  // read.
  if (obj->single()) return 1;
  SECTION_APP& s = app->sec;
  const uint32_t snap = obj->snapshot_id();
  SECTION_ARGS a;
  int ok = 1;
  // The entry array sized to the header's count (which the allocation
  // must not change), and the arguments of its section; false when the
  // count or the folder count cannot be.
  auto prepare = [&](auto& repos, int32_t n, int32_t stored_size, bool with_folders) {
    const REPOS_HDR h = repos.hdr();
    // Checked before alloc, so a damaged count cannot cause a huge allocation.
    if (!section_count_fits(s, n, stored_size)) return false;
    if (with_folders && s.table_form() && !section_count_fits(s, h.folder_count, FOLDER_CLASS::STORED_SIZE))
      return false;
    repos.alloc(n);
    repos.hdr() = h;
    a.count = h.count;
    a.entries = repos.entries();
    if (with_folders) a.folders = folders_new(app, obj);
    return true;
  };
  switch (obj->kind()) {
    case REPOS_KIND_MODELS:
      ok = s.models.load(s);
      break;
    case REPOS_KIND_FILES:
      if (!prepare(s.files, s.files.hdr().count, FILE_ENTRY_SIZE, true)) return -1;
      a.entries = s.files.entry(1);  // slot 0 is reserved
      ok = ctl_section_read(s, SECT_FILES, snap, a);
      break;
    case REPOS_KIND_PROGRAMS:
      // The table form lists only the ids (4 bytes each).
      if (!prepare(s.programs, s.programs.hdr().count, s.table_form() ? 4 : TASK_REC_SIZE, true)) return -1;
      ok = ctl_section_read(s, SECT_PROGRAMS, snap, a);
      break;
    case REPOS_KIND_HELPS:
      if (!prepare(s.helps, s.helps.hdr().count, HELP_ENTRY_SIZE, true)) return -1;
      ok = ctl_section_read(s, SECT_HELPS, snap, a);
      break;
    case REPOS_KIND_RIGHTS:
      if (!prepare(s.rights, s.rights.hdr().count, RIGHT_ENTRY_SIZE, true)) return -1;
      a.key_word = static_cast<uint32_t>(app_record_word(s.record, APP_REC_RIGHTS_KEY_AT));
      ok = ctl_section_read(s, SECT_RIGHTS, snap, a);
      app->rights_generation_move();
      break;
    case REPOS_KIND_MENUS:
      a.length = app_record_word(s.record, APP_REC_MENUS_LEN_AT);
      // Every menu stores at least its header.
      if (a.length < 0 || !section_count_fits(s, s.menus.hdr().count, MENU_HDR_SIZE) ||
          int64_t{s.menus.hdr().count} * MENU_HDR_SIZE > a.length ||
          !prepare(s.menus, s.menus.hdr().count, MENU_HDR_SIZE, false))
        return -1;
      ok = ctl_section_read(s, SECT_MENUS, snap, a);
      break;
    case REPOS_KIND_APP_HDR:
      prepare(s.header, 1, 0, false);
      // The application header is read as one raw block, so the entry arguments filled by prepare
      // are dropped and only the buffer is passed.
      a = SECTION_ARGS{};
      a.buffer = s.header.entry(0);
      ok = ctl_section_read(s, SECT_APP_HDR, snap, a);
      break;
    case REPOS_KIND_COMPS: {
      const int32_t size = app_record_word(s.record, APP_REC_COMPS_LEN_AT);
      if (size != 0 || obj->hdr().folders_size != 0) {
        // Tells the component reader which application it works for; the earlier value is put back
        // because one load may run inside another.
        const int32_t was = comp_table_reading_app_set(app->own_index);
        ok = s.comps.load(s, size);
        comp_table_reading_app_set(was);
      }
      // Runs even when the table is empty and nothing was read, so that infos of an earlier load
      // do not remain.
      app->comp_infos_load();
      break;
    }
    default: break;
  }
  return ok;
}

// load, with whatever a damaged record still makes a reader throw (an
// allocation refused, a count out of a container's range) taken for a
// count that cannot be: no exception leaves an open.
int load_guarded(CTL_APP* app, REPOS* obj) {
  try {
    return load(app, obj);
  } catch (...) {
    return -1;
  }
}

// Pushes a level of the calling context (frozen above a frozen level of
// its own); the first level of all contexts takes the object's header from
// the record (later ones find it there already, so that an acquisition
// never rewrites what other contexts read).
int level_push(CTL_APP* app, REPOS* obj) {
  app->lock();
  // Must be taken before the push, which raises the total and would make this never true.
  const int first = obj->levels_total() == 0;
  const int frozen = obj->flags_depth() != 0 && obj->flags_test(TDLX_FROZEN);
  // The new level inherits only the frozen state; flags such as TDLX_IN_USE belong to the level
  // that set them.
  obj->flags_push(frozen ? TDLX_FROZEN : 0);
  if (first) refresh(app, obj);
  app->unlock();
  return 1;
}

// 0 done, 1 no level to pop.
int level_pop(CTL_APP* app, REPOS* obj) {
  app->lock();
  const int none = obj->flags_depth() == 0;
  if (!none) obj->flags_pop();
  app->unlock();
  return none;
}

// The single() test is needed because a single program at the position equal to REPOS_KIND_MENUS
// would otherwise pass for the menus.
bool is_menus(const REPOS* obj) { return !obj->single() && obj->kind() == REPOS_KIND_MENUS; }

}  // namespace

// Makes the object stand for one program: its kind then holds the program's position, which
// refresh and tdlx_obj_acquire rely on.
void tdlx_single_program_set(REPOS* obj, int32_t position, int single) { obj->set_kind(position, single); }

// Reads the header of every menu into a work buffer that replaces any earlier one. Having no menus
// counts as success; 0 means the buffer or the read failed.
int tdlx_menu_details_load(APP_CTX& ctx, REPOS* obj) {
  CTL_APP* app = current(ctx);
  const int32_t n = obj->count();
  mem_release(obj->menu_hdr_work);
  obj->menu_hdr_work = nullptr;
  obj->menu_hdr_count = 0;
  if (n <= 0) return 1;
  void* buf = nullptr;
  ctl_section_alloc(SECT_MENU_HDRS, n, &buf);
  if (!buf) return 0;
  // Attached before the read, so tdlx_menu_details_free still finds and frees the buffer if the
  // read fails.
  obj->menu_hdr_work = static_cast<uint8_t*>(buf);
  obj->menu_hdr_count = n;
  SECTION_ARGS a;
  a.count = n;
  a.buffer = buf;
  return ctl_section_read(app->sec, SECT_MENU_HDRS, obj->snapshot_id(), a);
}

void tdlx_menu_details_free(APP_CTX& ctx, REPOS* obj) {
  CTL_APP* app = current(ctx);
  SECTION_ARGS a;
  a.count = obj->menu_hdr_count;
  a.buffer = obj->menu_hdr_work;
  // What the headers hold is released first, with the count kept from loading; only then is the
  // buffer itself freed.
  ctl_section_release(app->sec, SECT_MENU_HDRS, a);
  void* buf = obj->menu_hdr_work;
  ctl_section_free(SECT_MENU_HDRS, &buf);
  obj->menu_hdr_work = nullptr;
  obj->menu_hdr_count = 0;
}

// Gives 1 when acquired and 0 with everything undone. Without use only the level is taken and no
// entries are loaded. Each success needs one tdlx_obj_release with the same use value.
int tdlx_obj_acquire(APP_CTX& ctx, REPOS* obj, int use) {
  CTL_APP* app = current(ctx);
  // Tested before a level is pushed, so this exit leaves nothing to undo.
  if (obj->single() && (obj->kind() <= 0 || obj->kind() > app->sec.programs.count())) return 0;
  level_push(app, obj);
  app->lock();
  // Reads the block that level_push may just have refreshed, so it has to follow it. Only a
  // foreground context on the main application reads at a snapshot; others use 0.
  obj->set_snapshot_id(!ctx.background && ctx.stack.top() == 0
                           ? static_cast<uint32_t>(bytes::get_le32(obj->tdlx() + TDLX_SNAPSHOT_AT))
                           : 0);
  if (use) {
    obj->flags_set(TDLX_IN_USE);
    obj->bookmark_push(0, 0);
    // A total of 1 means this is the first user among all contexts; later ones share the loaded
    // entries.
    const int loaded = obj->bookmarks_total() == 1 ? load_guarded(app, obj) : 1;
    // A failed read (0) is fatal only for a flat control file; an impossible count (-1) is fatal
    // in both forms.
    if (loaded < 0 || (loaded == 0 && app->sec.flat())) {
      unload(app, obj);
      obj->flags_clear(TDLX_IN_USE);
      REPOS::BOOKMARK b;
      obj->bookmark_pop(&b);
      level_pop(app, obj);
      app->unlock();
      return 0;
    }
  }
  // The menu headers depend on levels, not on use, so they are loaded even for an acquisition
  // without use.
  if (is_menus(obj) && obj->levels_total() == 1) tdlx_menu_details_load(ctx, obj);
  if (key_granted(ctx, obj->key5())) obj->flags_set(TDLX_KEY4);
  app->unlock();
  return 1;
}

// Releases one level of the calling context. A release without a matching acquisition ends the
// process, since the counts could no longer be relied on.
void tdlx_obj_release(APP_CTX& ctx, REPOS* obj, int use) {
  CTL_APP* app = current(ctx);
  app->lock();
  if (use) {
    REPOS::BOOKMARK b;
    if (!obj->bookmark_pop(&b)) abnormal_termination("TDLX - Trying to free unallocated object", 0, 1);
  }
  app->unlock();
  if (level_pop(app, obj)) abnormal_termination("TDLX - Trying to free Object with no browse revision", 0, 1);
  app->lock();
  // The totals are tested after both pops, so they count only the remaining holders: entries go
  // with the last bookmark, menu headers with the last level.
  if (use && obj->bookmarks_total() == 0) unload(app, obj);
  if (is_menus(obj) && obj->levels_total() == 0) tdlx_menu_details_free(ctx, obj);
  app->unlock();
}

// Gives 0 or 1 as taken from the header when the application was opened, or -1 when there is no
// current application.
int app_null_arithmetic(APP_CTX& ctx) {
  const CTL_APP* app = current(ctx);
  return app ? app->null_arithmetic.load(std::memory_order_relaxed) : -1;
}

// Gives the previous value, so a caller can put it back. In background mode nothing changes and
// the present value is returned.
int tdlx_compare_all_set(int value) {
  if (fm_background_mode()) return g_compare_all.load();
  return g_compare_all.exchange(value);
}
int tdlx_compare_all() { return g_compare_all.load(); }

void tdlx_main_program_actions_disable(APP_CTX& ctx) {
  const APPS_SERVICES& s = apps_services();
  for (int32_t a : {388, 389}) s.action_enable(&ctx.stack, a, 0);
}

void tdlx_actions_disable(APP_CTX& ctx) {
  const APPS_SERVICES& s = apps_services();
  for (int32_t a : {263, 264, 266}) s.action_enable(&ctx.stack, a, 0);
  tdlx_main_program_actions_disable(ctx);
}

// Enables action 389 if the programs' key 1 is held and obj, when given, is of the files, the
// programs or a single program. Otherwise the action stays as it was.
void tdlx_main_program_actions(APP_CTX& ctx, REPOS* obj) {
  CTL_APP* app = current(ctx);
  if (!key_granted(ctx, app->sec.programs.key(1))) return;
  if (obj && obj->section() != SECT_FILES && obj->section() != SECT_PROGRAMS && obj->section() != SECT_PROGRAM) return;
  apps_services().action_enable(&ctx.stack, 389, 1);
}

// Pops every level the calling context holds on kinds 1 to 8 and gives the code back, so a failing
// step can return its result directly. Levels of other contexts stay.
int tdlx_repos_abort(APP_CTX& ctx, int code) {
  CTL_APP* app = current(ctx);
  for (int32_t k = 1; k <= 8; ++k) {
    // TDLX_IN_USE on the current level tells whether that level was taken with use, which the
    // release has to repeat.
    REPOS* r = app->repos_by_kind(k);
    while (r->flags_depth() > 0) tdlx_obj_release(ctx, r, r->flags_test(TDLX_IN_USE));
  }
  return code;
}

namespace {

// The application record (again) and the control file's packing from it;
// true when it was read.
bool record_read(SECTION_APP& s) {
  const bool failed = app_record_read_failed(s) != 0;
  s.ctl->set_packing(app_record_word(s.record, APP_REC_PACKING_AT) != 0);
  return !failed;
}

// A context without a login function passes.
int login(APP_CTX& ctx, CTL_APP* app) { return !ctx.app_login || ctx.app_login(&ctx, app); }

}  // namespace

// Gives 0 or an ERR_ code, with this context's levels released again on failure. The rights come
// first because the login follows them, and the components before the files and programs.
int tdlx_repos_open(APP_CTX& ctx, int full) {
  // The open's levels stand until the application's close, by any context.
  REPOS_APP_LEVELS open_levels;
  CTL_APP* app = current(ctx);
  SECTION_APP& s = app->sec;
  app->tdlx.set_flags(0);
  if (!record_read(s)) return ERR_VERSION;  // an unreadable record has no version
  if (app_record_word(s.record, APP_REC_VERSION_AT) != APP_FORMAT_VERSION) return ERR_VERSION;
  if (s.record.bytes[APP_REC_FLAG_AT] != 0) return ERR_FLAG;
  // Nothing is held yet at this point, so a failure returns without tdlx_repos_abort.
  if (!tdlx_obj_acquire(ctx, &s.rights, 1)) return ERR_RIGHTS;
  if (!tdlx_obj_acquire(ctx, &s.header, 1)) return tdlx_repos_abort(ctx, ERR_REPOS);
  const APP_HDR* h = s.header.entry(0);
  // Copied out because the header is released again before the login; the application keeps its
  // own copies.
  for (int i = 0; i < 4; ++i) std::memcpy(app->texts[i], h->bytes + APP_HDR_SECRET_AT[i], APP_HDR_SECRET_LEN);
  app->null_arithmetic.store(h->bytes[APP_HDR_NULL_ARITH_AT] != 0 ? 1 : 0, std::memory_order_relaxed);
  tdlx_obj_release(ctx, &s.header, 1);
  if (!login(ctx, app)) return tdlx_repos_abort(ctx, ERR_LOGIN);
  app->tdlx.set_flags(0);
  // The record is read a second time after the login, so what follows works from its present
  // contents.
  if (!record_read(s)) return tdlx_repos_abort(ctx, ERR_VERSION);
  if (!ctx.background && full && ctx.security) {
    secnames_free();
    secnames_load(*ctx.security, 1);
  }
  if (full) {
    if (ctx.security) rights_app_open(*ctx.security);
    // Dropping and retaking the rights loads their entries anew, unless another context still uses
    // them.
    tdlx_obj_release(ctx, &s.rights, 1);
    if (!tdlx_obj_acquire(ctx, &s.rights, 1)) return tdlx_repos_abort(ctx, ERR_RIGHTS);
  }
  (void)login(ctx, app);
  if (!tdlx_obj_acquire(ctx, &s.header, 1) || !tdlx_obj_acquire(ctx, &s.comps, 1))
    return tdlx_repos_abort(ctx, ERR_REPOS);
  // Needs the component table acquired just above.
  load_components(ctx, 0);
  // The menus are taken without use: their headers are read but not their entries.
  if (!tdlx_obj_acquire(ctx, &s.files, 1) || !tdlx_obj_acquire(ctx, &s.programs, 1) ||
      !tdlx_obj_acquire(ctx, &s.helps, 1) || !tdlx_obj_acquire(ctx, &s.menus, 0) ||
      !tdlx_obj_acquire(ctx, &s.models, 1)) {
    // The components' applications opened above go too: nothing stays half open.
    ctl_vec().lock();
    // Comes before the abort, which unloads the component table that names these applications.
    app_components_close(ctx, app);
    ctl_vec().unlock();
    return tdlx_repos_abort(ctx, ERR_REPOS);
  }
  app_header_files_apply(ctx, full);
  return 0;
}

// Releases what tdlx_repos_open holds, each with the same use value (0 for the menus), or
// tdlx_obj_release ends the process. Without full only the rights are released.
void tdlx_repos_close(APP_CTX& ctx, int full) {
  REPOS_APP_LEVELS open_levels;
  SECTION_APP& s = current(ctx)->sec;
  if (full) {
    tdlx_obj_release(ctx, &s.files, 1);
    tdlx_obj_release(ctx, &s.programs, 1);
    tdlx_obj_release(ctx, &s.helps, 1);
    tdlx_obj_release(ctx, &s.menus, 0);
    tdlx_obj_release(ctx, &s.comps, 1);
    tdlx_obj_release(ctx, &s.models, 1);
    tdlx_obj_release(ctx, &s.header, 1);
  }
  tdlx_obj_release(ctx, &s.rights, 1);
}

namespace {

void show(APP_CTX& ctx, int32_t n, const char* text) {
  apps_services().message(&ctx.stack, n, text);
}

// The header's file name at offset at with its logical names expanded;
// empty when the field is.
std::string header_file(const APP_HDR* h, int32_t at) {
  // One byte longer than the field, which need not end in a NUL when it is filled completely.
  char buf[APP_HDR_FILE_LEN + 1] = {};
  std::memcpy(buf, h->bytes + at, APP_HDR_FILE_LEN);
  buf[APP_HDR_FILE_LEN] = 0;
  int32_t len = static_cast<int32_t>(std::strlen(buf));
  while (len > 0 && buf[len - 1] == ' ') buf[--len] = 0;
  if (len == 0) return std::string();
  len = lognames_translate(buf, APP_HDR_FILE_LEN, len, 1, nullptr, 1);
  // The returned length is forced into 0 to APP_HDR_FILE_LEN before it is used on buf, so a
  // negative one gives an empty name.
  if (len < 0) len = 0;
  if (len > APP_HDR_FILE_LEN) len = APP_HDR_FILE_LEN;
  return std::string(buf, static_cast<std::size_t>(len));
}

// Anything stat can reach counts, a directory included.
bool file_exists(const std::string& name) {
  struct stat st;
  return ::stat(name.c_str(), &st) == 0;
}

}  // namespace

// Gives the text as stored, without expanding logical names. It acquires nothing, so it is empty
// unless the header is loaded already; at must leave room for a whole field within the header.
std::string app_header_text(int32_t app, int32_t at) {
  CTL_APP* a = ctl_vec().get_app(app);
  if (!a || at < 0 || at + APP_HDR_FILE_LEN > APP_HDR_SIZE || !a->sec.header.has_entries() || a->sec.header.count() < 1)
    return std::string();
  const uint8_t* p = a->sec.header.entry(0)->bytes + at;
  std::size_t len = 0;
  while (len < static_cast<std::size_t>(APP_HDR_FILE_LEN) && p[len] != 0) ++len;
  while (len > 0 && p[len - 1] == ' ') --len;
  return std::string(reinterpret_cast<const char*>(p), len);
}

// Applies the files of the main application whichever application is current. A file that fails is
// reported by a message and does not stop the others.
void app_header_files_apply(APP_CTX& ctx, int full) {
  CTL_APP* main = ctl_vec().get_app(0);
  if (!main || !main->sec.ctl) return;
  // Slot 0 goes on the stack because acquire and release find their application there; each exit
  // from here on has to pop it.
  ctx.stack.push(0);
  if (!tdlx_obj_acquire(ctx, &main->sec.header, 1)) {
    ctx.stack.pop();
    return;
  }
  const APP_HDR* h = main->sec.header.entry(0);
  std::string f;
  // The first two files are only checked for existence; nothing is loaded from them.
  if (!(f = header_file(h, APP_HDR_CHECK1_AT)).empty() && !file_exists(f)) show(ctx, 196, f.c_str());
  if (!(f = header_file(h, APP_HDR_CHECK2_AT)).empty() && !file_exists(f)) show(ctx, 197, f.c_str());
  if (!(f = header_file(h, APP_HDR_COLORS_AT)).empty() && ctx.colors && !ctx.colors->set_file(f.c_str()))
    show(ctx, 179, f.c_str());
  if (!(f = header_file(h, APP_HDR_FONTS_AT)).empty() && ctx.fonts && !ctx.fonts->set_file(f.c_str()))
    show(ctx, 180, f.c_str());
  if (!(f = header_file(h, APP_HDR_KBDMAP_AT)).empty() && ctx.apply_kbdmap) {
    kbdmap_app_map_set(true);
    if (!kbdmap_load(f.c_str())) show(ctx, 1670, f.c_str());
  }
  // Loaded only on a full open. A file that cannot be loaded gives message 203, one that loads but
  // sets bad gives 204.
  if (full && !(f = header_file(h, APP_HDR_EURO_AT)).empty() && ctx.euro) {
    int32_t bad = 0;
    if (!euro_file_load(ctx.euro, f.c_str(), &bad)) show(ctx, 203, f.c_str());
    else if (bad) show(ctx, 204, f.c_str());
  }
  // Released before the pop, while the main application is still the current one.
  tdlx_obj_release(ctx, &main->sec.header, 1);
  ctx.stack.pop();
}
