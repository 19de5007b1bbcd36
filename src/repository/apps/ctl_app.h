// The application table: every open application (the main one in slot 0,
// the applications of its components in the first free slots), the global
// component table, each context's stack of current applications, and the
// component references and flat object numbering across components.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/core/critsec.h"
#include "repository/app/field_cache.h"
#include "repository/app/sections.h"
#include "repository/apps/comp_info.h"
#include "repository/ctl/ktf_file.h"
#include "repository/folder/folders.h"
#include "settings/users/usr_services.h"

class CTL_STACK;
class FM_CTX;
class USR_SECURITY;
struct APP_CTX;
class CTL_APP;

// What the application table asks of higher layers, answered whole by the
// task runtime (rt_apps_services, rt/apps_install.h): the runtime's own
// answers and those of the task definitions above this sub-folder.
struct APPS_SERVICES {
  // System message n of the constant file shown through the context's
  // message sink (text: an inserted name or null).
  void (*message)(CTL_STACK* context, int32_t n, const char* text) = nullptr;
  // The context's "ApplicationStartup" letter.
  char (*app_startup)(CTL_STACK* context) = nullptr;
  // Enables (on 1) or disables an internal action of the context's event
  // manager.
  void (*action_enable)(CTL_STACK* context, int32_t action, int on) = nullptr;
  // The main program of application app started in the context: its node
  // (task definition, form set), or null when it could not be made.
  void* (*main_prg_begin)(CTL_STACK* context, CTL_APP* app) = nullptr;
  // The node ended (with release, the current task's property references
  // and data-file definitions released first) and freed.
  void (*main_prg_finish)(CTL_STACK* context, CTL_APP* app, void* node, int release) = nullptr;
  // The context's task tree: its per-application slot given to, or taken
  // from, application app.
  void (*tree_slot_set)(CTL_STACK* context, int32_t app) = nullptr;
  void (*tree_slot_release)(CTL_STACK* context, int32_t app) = nullptr;
  // 1 when the context's task tree has started application app.
  int (*tree_started)(CTL_STACK* context, int32_t app) = nullptr;
  // Starts application app of global component comp in the context (its
  // immediate components, then its main program).
  void (*comp_start)(CTL_STACK* context, int32_t app, int32_t comp) = nullptr;
  // Deletes an application's task cache (task_cache_delete of the task
  // definitions).
  void (*task_cache_delete)(void* cache) = nullptr;
  // The 30-character name of the user event of reference (obj, comp) in
  // the context (user_event_name30 of the task definitions); 0 when there
  // is none.
  int (*event_name)(CTL_STACK* context, int32_t obj, int32_t comp, char name[30]) = nullptr;
};
// Installs the table (copied) and returns the previous one; called before
// threads start.
APPS_SERVICES apps_services_set(const APPS_SERVICES& services);
const APPS_SERVICES& apps_services();

// What the application table asks of the window system. None: it is not
// built yet; each entry says what happens while it is missing.
struct APPS_WINDOW_SERVICES {
  // The "Component Error" box with an OK button. None: the report stays in
  // the activity log only.
  void (*error_box)(const char* text) = nullptr;
  // The wait cursor shown (on 1) or the normal cursor back. None: nothing.
  void (*wait_cursor)(int on) = nullptr;
  // 1 when the context keeps a task tree per application (the frame's
  // per-application mode). None: 0.
  int (*tree_per_app)(CTL_STACK* context) = nullptr;
  // Window property prop of window win as a word (49: its style word).
  // None: 0.
  int32_t (*win_prop_get)(int32_t win, int32_t prop) = nullptr;
};
APPS_WINDOW_SERVICES apps_window_services_set(const APPS_WINDOW_SERVICES& services);
const APPS_WINDOW_SERVICES& apps_window_services();

// A context's stack of (application index, component index) pairs; its
// top is the context's current application. A new stack holds application 0.
class CTL_STACK {
 public:
  class ILLEGAL_BOUNDERY {};
  static constexpr int32_t ROOM = 70;
  static constexpr int32_t DEPTH = 50;

  CTL_STACK() { push(0); }
  CTL_STACK(const CTL_STACK&) = delete;
  CTL_STACK& operator=(const CTL_STACK&) = delete;

  void push(int32_t app) { push_pair(app, -1); }
  // At depth 50 throws ILLEGAL_BOUNDERY and leaves the stack unchanged.
  void push_pair(int32_t app, int32_t comp);
  // Throws ILLEGAL_BOUNDERY on an empty stack.
  int32_t pop();
  // Plain reads (an empty stack reads as application 0, component -1).
  int32_t top() const { return elems_[depth_].app; }
  int32_t top_second() const { return elems_[depth_].comp; }
  int32_t depth() const { return depth_; }

  // The context that owns the stack (null for a bare stack: nothing is
  // loaded on demand through it).
  APP_CTX* owner = nullptr;
  // The frame's menu state word, saved for the time of a program call in
  // the default context (prg_call_by_ref).
  int32_t saved_frame_word = 0;
  // The security manager's pushes refused on the full stack, so that their
  // pops leave the stack alone (usr_hooks.cpp).
  int32_t pushes_refused = 0;

 private:
  struct ELEM {
    int32_t app;
    int32_t comp;
  };
  // elems_[0] is the floor read by an empty stack; elements from 1.
  ELEM elems_[ROOM + 1] = {{0, -1}};
  int32_t depth_ = 0;
};

// Places in a repository's 28-byte TDLX block.
inline constexpr int32_t TDLX_SNAPSHOT_AT = 8;
inline constexpr int32_t TDLX_REVISION_AT = 12;

// The TDLX context of an application object: its index, the mode word (0
// in this system: no team development), the revisions of its eight kinds.
class TDLX_CTX {
 public:
  int32_t flags() const { return mode_; }
  void set_flags(int32_t mode) { mode_ = mode; }
  int32_t app_index() const { return app_index_; }
  void set_app_index(int32_t i) { app_index_ = i; }
  // out[0..7] := the revisions of kinds 1..8.
  void revisions_copy(uint32_t out[8]) const;
  // Index 0..7 (others ignored).
  void revision_set(int32_t index, uint32_t value);
  uint32_t revision(int32_t index) const { return index >= 0 && index < 8 ? revisions_[index] : 0; }
  // Outside background mode, each revision from the TDLX block of app's
  // repository of that kind.
  void revisions_capture(CTL_APP& app, int background);

 private:
  int32_t app_index_ = 0;
  int32_t mode_ = 0;
  uint32_t revisions_[8] = {};
};

// The 52-byte applications-list row of a component's application, as texts.
struct APP_ROW {
  std::string app_name;
  std::string prefix;
  std::string ctl_file;
  std::string snapshot_file;
  uint8_t dbms = 0;
  std::string database;
  std::string ctl_table;
  int32_t packing = 0;
  int32_t flat = 0;
  bool filled = false;
};

class CTL_APP {
 public:
  CTL_APP();
  ~CTL_APP();
  CTL_APP(const CTL_APP&) = delete;
  CTL_APP& operator=(const CTL_APP&) = delete;

  // The record, the eight repositories, the control file, the lock.
  SECTION_APP sec;
  APP_RECORD& app_record() { return sec.record; }
  REPOS* repos_by_kind(int32_t kind) { return sec.repos_by_kind(kind); }
  void set_kinds();
  void reset_positions();
  // The application's lock, taken after the table's lock (the one order of
  // the two on every path: the reference translations take the table's
  // lock under an application's).
  void lock();
  void unlock();

  // The applications reachable from app (app first, then depth first over
  // the components and the dynamic components, each once) appended to out.
  // visited: null to make a fresh set. 0, or -1 when the set cannot be made.
  static int collect_apps(std::vector<int32_t>* out, std::vector<bool>* visited, int32_t app);

  // The published items of the component at position p of the components
  // repository (taken apart when the components were loaded); null outside.
  COMP_INFO* comp_info(int32_t p);
  // Takes every component of the repository apart again.
  void comp_infos_load();
  int32_t comp_count() { return static_cast<int32_t>(sec.comps.vec().count()); }
  QUARN_COMP* comp_at(int32_t p) { return sec.comps.comp_at(p); }

  // The id of the last object of a kind whose name is exactly this one;
  // 0 when none.
  uint32_t obj_id_by_name(int32_t kind, const std::string& name);
  // The public count of a kind plus every component's published count.
  int32_t kind_count(int32_t kind);

  // One reference per entry of the kind's list: own entries (i + 1, -1),
  // then each component's published items (position in the component's
  // application, the component's position here); programs only where that
  // position exists.
  std::vector<COMP_REF> kind_list_refs(int32_t kind, bool own_only = false);

  // The folder count of the kind's repository.
  int32_t kind_folder_count(int32_t kind);
  // The list values of the kind (REPOS::list_get): own entries, then each
  // component's published items from its application's repository (for
  // programs only those that exist there).
  std::vector<void*> kind_list(int32_t kind, bool own_only = false);
  // The first list position (1-based) of each group: the objects in no
  // folder, each folder, each component; then one past the end.
  std::vector<int32_t> kind_list_groups(int32_t kind);
  // The help entry of a run-time reference (a component's from its
  // application, the context's stack naming it meanwhile), its property
  // list read when it has one: 1, or 0 (null out).
  int help_of_ref(const COMP_REF& ref, HELP_ENTRY** out, CTL_STACK* context);

  // Application-list row of a component's application.
  void set_descriptor(const COMP_INFO& comp);
  void free_descriptor() { row = APP_ROW{}; }

  // The model of an object word from 1 to the model count; null otherwise.
  MODEL* model_of_ref(const COMP_REF& ref);

  void set_menu_base(int32_t b) { menu_base = b; }

  // 1 when the rights check of the repository's second access key (falling
  // back to the programs repository's second key) allows it and the
  // repository's flag bit 0 is set. security null: no user checks.
  int repos_update_allowed(REPOS* repos, USR_SECURITY* security);

  // The main program (its node while it runs).
  int main_prg_active() const { return main_prg != 0; }
  void* main_prg_record() const { return main_prg_node; }
  void main_prg_start(CTL_STACK& context);
  void main_prg_end(CTL_STACK& context, int release);
  // Ends and starts it again; with reload the models are read again.
  void main_prg_restart(CTL_STACK& context, int rev_check, int release, int reload);
  // Deletes the task cache and clears its pointer.
  void task_cache_free();
  void set_closing(int32_t c) { closing = c; sec.closing = c; }
  // The generation of the rights repository's loaded entries: new with the
  // object and moved at each load and unload of the entries, never the
  // same for two objects or two loads, so that a table built from the
  // entries knows itself stale.
  uint64_t rights_generation() const { return rights_generation_.load(std::memory_order_acquire); }
  void rights_generation_move();
  // The security manager's rights tables built from the loaded entries
  // (usr_hooks.cpp), one per generation a check asked for (an empty one
  // while no entries are loaded), each kept while the object lives: a
  // reader still holding an older one, across any number of loads, never
  // finds it freed. The newest is published for the checks, which read it
  // without a lock; a table is built and the list changed under the
  // object's lock, which the loads and releases of the entries hold.
  struct RIGHTS_TABLE {
    uint64_t generation = 0;
    std::vector<USR_RIGHT> rights;
  };
  std::atomic<const RIGHTS_TABLE*> rights_table{nullptr};
  std::vector<std::unique_ptr<const RIGHTS_TABLE>> rights_tables;

  APP_ROW row;
  // The row the control-file object is bound to, and that object (owned).
  APP_LIST_ROW list_row;
  std::string flat_path;
  // Folder lists of the loaded repositories (kinds 1..8), owned.
  std::unique_ptr<FOLDERS> folders[9];
  std::vector<QUARN_COMP*> dynamic;  // components added at run time
  // Opens of the application by all contexts, changed under the table's
  // lock; read without it (the security manager's used slots), so counted
  // up once the open stands (release) and read with acquire.
  std::atomic<int32_t> open_count{0};
  int32_t own_index = 0;
  char texts[4][10] = {};
  // The header's null-arithmetic byte, taken at the open (-1 until then).
  std::atomic<int> null_arithmetic{-1};
  int32_t main_prg = 0;      // 1 while main_prg_node exists
  void* main_prg_node = nullptr;
  void* task_cache = nullptr;  // the task definitions' cache (deleted through the services)
  TDLX_CTX tdlx;
  // The data context of the control file: the application's own, so that
  // contexts that share the application never depend on the one that
  // opened it first.
  std::unique_ptr<FM_CTX> own_fm;
  int32_t closing = 0;
  int32_t menu_base = 0;

 private:
  std::vector<std::unique_ptr<COMP_INFO>> infos_;
  std::atomic<uint64_t> rights_generation_{0};
};

// One process-wide instance: slots, the high-water count, the global
// component table and its lock.
class CTL_VEC {
 public:
  static constexpr int32_t SLOTS = 200;
  static constexpr int32_t MAIN_COMPS = 128;

  CTL_VEC();
  ~CTL_VEC();
  CTL_VEC(const CTL_VEC&) = delete;
  CTL_VEC& operator=(const CTL_VEC&) = delete;

  CTL_APP* get_app(int32_t i) const { return slots_[i]; }
  int32_t count() const { return high_; }
  // The table lock (app_table_lock, shared with the field cache).
  void lock() { critsec_enter(&app_table_lock()); }
  void unlock() { critsec_leave(&app_table_lock()); }

  // Creates the main application in slot 0 when it is empty (and empties
  // the global component table). Callers hold the lock.
  void ensure_main();
  // Deletes the application on top of the context's stack; clears its slot.
  void close_current(CTL_STACK& context);
  // Makes application a current: 0 when it already is; else pushes (a, the
  // first component loaded into a, or -1) and gives that component.
  int push_app(int32_t a, CTL_STACK& context, QUARN_COMP** out = nullptr);
  // Reserves entries of the global component table; 0, or 1 when the main
  // application's 128 entries are all in use (message 221).
  int comp_table_alloc(int32_t a, int32_t n, int32_t* grow, int32_t* pos, CTL_STACK* context);
  // The reservation alone (no message): 0, or 1 when it cannot be made.
  // Callers hold the table lock (the opens do).
  // For the main application the first run of n free entries among its
  // 128; for others n entries appended. The components reader reserves
  // through it too (COMP_TABLE::alloc).
  int comp_table_reserve(int32_t a, int32_t n, int32_t* grow, int32_t* pos);

  COMP_TABLE& comp_table() { return comps_; }
  int32_t comp_count() const { return static_cast<int32_t>(comps_.slots.size()); }
  // Entry i of the global component table (null outside or free).
  QUARN_COMP* comp(int32_t i) const {
    return i >= 0 && i < comp_count() ? comps_.slots[static_cast<std::size_t>(i)] : nullptr;
  }

  // Slot changes of the opens (under the lock): the first free slot with a
  // new application, or -1 when the table is full.
  int32_t slot_take();
  void slot_free(int32_t i);
  // Takes and clears the changed flag, which slot_take sets whenever it adds
  // an application; under the lock.
  bool take_changed();
  void set_count(int32_t c) { high_ = c; }

  // References (run-time form) resolved to the application that holds them.
  int32_t resolve_ref_idx(COMP_REF* ref, CTL_STACK* context);
  // Position to id for kinds 1..5 (the object word for 6); a component's
  // object gives its public id.
  int32_t ref_id(COMP_REF* ref, int32_t kind);
  // The loaded definition of a data file of the current application
  // (section 8 with the files repository's snapshot id), and its release;
  // the section layer's result.
  int file_def_read(DSRC_DEF* def, int leave_unresolved, int32_t third, CTL_STACK* context);
  int file_def_release(DSRC_DEF* def, CTL_STACK* context);
  // Flat numbers of files and programs, and back.
  int32_t file_flat_num(const COMP_REF& ref, CTL_STACK* context) { return flat_num(ref, 2, context); }
  int32_t prg_flat_num(const COMP_REF& ref, CTL_STACK* context) { return flat_num(ref, 3, context); }
  void file_ref_from_num(COMP_REF* out, int32_t n, CTL_STACK* context) { ref_from_num(out, n, 2, context); }
  void prg_ref_from_num(COMP_REF* out, int32_t n, CTL_STACK* context) { ref_from_num(out, n, 3, context); }
  int32_t right_flat_num(const COMP_REF& ref, CTL_STACK* context);
  // Public number to position in the holding application (kinds 1..5; the
  // object word for 6); *holder the application, null when the component
  // is unknown or not loaded (the reference then becomes (0, -2), or for a
  // right the never-held right).
  int32_t ref_pos(CTL_APP** holder, COMP_REF* ref, int32_t kind, CTL_STACK* context = nullptr);
  // A stored reference (component id of application a's components, object
  // id or public id) to the run-time form (global index, position); d the
  // component word for an own reference.
  void comp_ref_from_stored(COMP_REF* ref, int32_t d, int32_t a, int32_t kind);
  // The run-time form back to the stored form of the main application.
  void comp_ref_to_stored(COMP_REF* ref, int32_t kind);
  // The component at global index i, its owner and its position there.
  COMP_INFO* comp_info_at(int32_t global, CTL_APP** owner, int32_t* position) {
    return info_of(global, owner, position);
  }
  // The flat number of a run-time reference's stored form; 0 when none.
  int32_t stored_flat_num(const COMP_REF& ref, int32_t kind, CTL_STACK* context);
  // "component." and the object's name, at most n - 1 characters.
  void ref_display_name(char* buf, const COMP_REF& ref, int32_t kind, int32_t n, CTL_STACK* context);
  void right_ref_from_num(COMP_REF* out, int32_t n, CTL_STACK* context);

 private:
  int32_t flat_num(const COMP_REF& ref, int32_t kind, CTL_STACK* context);
  void ref_from_num(COMP_REF* out, int32_t n, int32_t kind, CTL_STACK* context);
  CTL_APP* current(CTL_STACK* context) const { return slots_[context ? context->top() : 0]; }
  // The component at global index i with its application and its items.
  COMP_INFO* info_of(int32_t global, CTL_APP** owner, int32_t* position);

  COMP_TABLE comps_;
  CTL_APP* slots_[SLOTS] = {};
  int32_t high_ = 0;
  bool changed_ = false;
};

CTL_VEC& ctl_vec();

// Names the application whose components this thread's components reader
// reads next (-1: none); the previous one.
int32_t comp_table_reading_app_set(int32_t a);

// A fixed-width stored name with its trailing blanks (and what follows a
// NUL) cut.
std::string stored_name(const uint8_t* p, std::size_t n);

// The right value the rights check treats as a right never held.
inline constexpr int32_t RIGHT_NEVER_HELD = 0x7fffffff;

// The 1-based index, among the published events of the referenced
// component, of the event whose name is the referenced user event's; the
// object word for an own reference; 0 otherwise.
int32_t comp_event_index(const COMP_REF& ref, CTL_STACK* context);
// The key segments' lengths of a definition from its fields' lengths (at
// most the DBMS's key length), flag bit 1 set; a field whose model lies in
// a component that is not loaded leaves its segment alone; an alpha segment
// already shorter (flag bit 1 clear) keeps its length.
void dsrc_seg_lengths(DSRC_DEF* def);

// The process-wide run state (0..6, set by the frame) and whether components
// may be loaded on demand.
uint8_t app_run_state_get();
void app_run_state_set(uint8_t state);
int app_run_state_check(CTL_STACK* context);

// The model at a 0-based index of the models repository (negative: 0);
// throws VEC_TMPL<MODEL>::ILLEGAL_BOUNDERY outside.
MODEL& app_model_at(MODELS_REPOS& repos, int32_t index);
int32_t app_model_count(MODELS_REPOS& repos);

