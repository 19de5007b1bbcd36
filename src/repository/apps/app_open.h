// Opening and closing applications: the repositories of the current
// application acquired and released, the repository open and close steps,
// the open of a context's current application from its control file, the
// components' applications opened depth first (shared by control file,
// cycles refused) and closed again.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "repository/apps/ctl_app.h"
#include "repository/ctl/ktf_file.h"

class FM_CTX;
class COLOR_TABLE;
class FONT_TABLE;
class USR_SECURITY;
class ENV_RECORD;
class EURO_TBL;
class GCTX;

// What one context brings to the opens: its stack, its data layer, the
// applications-list row of the main application and the control-file path
// of a flat one, and the values saved around an open (kept here, so that
// two contexts never restore each other's).
struct APP_CTX {
  APP_CTX() { stack.owner = this; }
  APP_CTX(const APP_CTX&) = delete;
  APP_CTX& operator=(const APP_CTX&) = delete;

  CTL_STACK stack;
  GCTX* owner = nullptr;  // the runtime context that holds this one, null outside a context
  FM_CTX* fm = nullptr;
  APP_LIST_ROW main_row;
  std::string main_flat_path;  // the main application's flat control file
  std::string main_app_name;   // its name in the applications list
  int may_create_main = 0;     // a missing main control file is written anew
  // A server context whose open was the main slot's application's first:
  // what the open made for the application lives in this context, which
  // outlives its end until the application's last close.
  bool first_opener = false;
  int background = 0;
  int db_open_flag = 0;        // the environment's database-open word
  int db_open_saved = 0;
  // The context's databases: 1 and the DBMS index of the named database,
  // table_dbms 1 for a DBMS whose flag bit 0 is clear; 0 when unknown.
  // None: every database is unknown.
  int (*db_find)(APP_CTX* ctx, const char* name, int32_t* dbms, int* table_dbms) = nullptr;
  // The security manager's application login: 1 allowed. None: allowed.
  int (*app_login)(APP_CTX* ctx, CTL_APP* app) = nullptr;
  // The context's security manager: rights checks, the secured names
  // reloaded and the rights table prepared by a full open. Null: no user
  // checks (every right held).
  USR_SECURITY* security = nullptr;
  // The opens of each slot's application that this context holds (its own
  // opens and its joins of applications already open): its rights block of
  // the slot comes with its first and goes with its last.
  int32_t rights_holds[CTL_VEC::SLOTS] = {};
  // The context's tables that the application header's files (and on
  // close the environment's files) load; null: that file is not applied.
  COLOR_TABLE* colors = nullptr;
  FONT_TABLE* fonts = nullptr;
  EURO_TBL* euro = nullptr;
  int apply_kbdmap = 0;  // the keyboard map (process-wide) follows this context
  // The context's environment record ("ColorDefinitionFile",
  // "FontDefinitionFile", "KeyboardMappingFile", "WebDocumentPath"); null:
  // none of them is read.
  ENV_RECORD* env = nullptr;
};

// Flag bits of a level: key 4 granted, in use (pushed with the use flag),
// frozen (no refresh from the application record).
inline constexpr int32_t TDLX_KEY4 = 0x20;
inline constexpr int32_t TDLX_IN_USE = 0x800;
inline constexpr int32_t TDLX_FROZEN = 0x200;

// Acquisition of a repository of the context's current application: a level
// pushed (frozen above a frozen level), the blocks refreshed from the record,
// and with the use flag a bookmark and, for the first user, the entries
// loaded. 1 acquired, 0 refused (everything undone).
int tdlx_obj_acquire(APP_CTX& ctx, REPOS* obj, int use);
// The inverse; a release without its acquisition ends the process.
void tdlx_obj_release(APP_CTX& ctx, REPOS* obj, int use);

// The repository open steps: 0, or 182 (version), 183 (flag byte), 184
// (rights), 185 (login refused), 192 (another repository). A failure leaves
// no level behind.
int tdlx_repos_open(APP_CTX& ctx, int full);
void tdlx_repos_close(APP_CTX& ctx, int full);
int tdlx_repos_abort(APP_CTX& ctx, int code);
// The colour, font, keyboard-map and (full open) currency files the main
// application's header names, and two existence checks; a failure shows
// its message (196, 197, 179, 180, 1670, 203, 204) and the next is tried.
void app_header_files_apply(APP_CTX& ctx, int full);

// Places in the application header of the files it names (261 bytes each).
enum : int32_t {
  APP_HDR_KBDMAP_AT = 68,
  APP_HDR_COLORS_AT = 329,
  APP_HDR_CHECK2_AT = 590,
  APP_HDR_CHECK1_AT = 851,
  APP_HDR_FONTS_AT = 1112,
  APP_HDR_EURO_AT = 1373,
  APP_HDR_HTML_STYLE_AT = 1634,  // the HTML style file
  APP_HDR_PRINT_ATTR_AT = 1895,  // the print attribute file
  APP_HDR_BASE_DIR_AT = 2678,    // the base directory: a new application's "WebDocumentPath"
};
inline constexpr int32_t APP_HDR_FILE_LEN = 261;
// The text of application app's header at offset at (one of the places
// above) as stored: up to its NUL, trailing blanks cut, logical names left
// in (its readers expand them). Empty when the application has no header
// loaded.
std::string app_header_text(int32_t app, int32_t at);

// A single program of the current application as an object of its own.
class PRG_OBJECT : public REPOS {
 public:
  PRG_OBJECT() : REPOS(REPOS_KIND_PROGRAMS, SECT_PROGRAM, TASK_REC_SIZE) {}
  int has_entries() const override { return entry != nullptr; }
  int32_t isn_at(int32_t pos) const override { return pos == 1 && entry ? entry->id() : 0; }
  int32_t pos_of(int32_t id) const override { return entry && id != 0 && entry->id() == id ? 1 : 0; }
  void* entries() override { return entry; }
  TASK_REC* entry = nullptr;  // the program's entry in the programs repository
};
// Stores the program's 1-based position in the kind field, the single flag,
// and section 15 when it is set.
void tdlx_single_program_set(REPOS* obj, int32_t position, int single);

// Every object counts as this station's.
inline int tdlx_obj_is_mine(const uint8_t*) { return 1; }
inline uint32_t tdlx_program_snapshot_id(APP_CTX&, int32_t) { return 0; }
// The process-wide compare-all switch (left alone in background mode): the
// previous value.
// The current application's null arithmetic (its header's byte, read at
// the open): 1 on, 0 off, -1 with no open application.
int app_null_arithmetic(APP_CTX& ctx);

int tdlx_compare_all_set(int value);
int tdlx_compare_all();
inline void tdlx_actions_update(REPOS*) {}
// Disables internal actions 263, 264 and 266, then 388 and 389.
void tdlx_actions_disable(APP_CTX& ctx);
void tdlx_main_program_actions_disable(APP_CTX& ctx);
// Enables internal action 389 when key 1 of the current application's
// programs is granted and obj is null or of section 6, 9 or 15.
void tdlx_main_program_actions(APP_CTX& ctx, REPOS* obj);

// The menu details of the current application's menus (section 3 into the
// work array), and their release.
int tdlx_menu_details_load(APP_CTX& ctx, REPOS* obj);
void tdlx_menu_details_free(APP_CTX& ctx, REPOS* obj);

// Closes, depth first, the applications of app's components; those whose
// count reaches 0 are deleted (callers hold the table lock).
void app_components_close(APP_CTX& ctx, CTL_APP* app);

// Opens the application on top of the context's stack: 0, or 193, 2267, 175,
// 2269, or the repository open's code. An application already open is
// joined: counted, and the context's rights block of it and of its loaded
// components' applications loaded by the context's own user (185 when the
// login refuses it: nothing counted). A control file that the open created
// (the main application's, when the context asks for creation) first gets a
// new application (app_new_write). With start, the application's main
// program is started and the context's task tree gets its slot.
int app_ctx_open(APP_CTX& ctx, int start);
// Writes a new application into the just created control file of the
// current application: the record, two menus (4000, 4001), their headers,
// the application header (through its open, which stays open). 0, or 191.
int app_new_write(APP_CTX& ctx, const std::string& app_name);
// The start flag that component opens pass: the main program of a
// component's application starts once task loading stands.
inline constexpr int APP_COMP_START = 0;
// Counts the current application's opens down; at 0 closes it, and depth
// first every component application whose count reaches 0 (deleted). The
// context's rights blocks of the application and of its components'
// applications go with the context's last hold of each. Runs
// under the table lock; a caller that deletes the application itself
// (close_current) holds the lock over both, so that no other context finds
// the closed application in between.
void app_close(APP_CTX& ctx, int full);
// The context's colour and font tables and the keyboard map reloaded from
// the environment's "ColorDefinitionFile", "FontDefinitionFile" and
// "KeyboardMappingFile" (as an application closes).
void env_files_reload(APP_CTX& ctx);

// The application of a component (shared by control file and database): its
// slot, or -1 (the component then publishes nothing).
int32_t comp_open(QUARN_COMP* comp, COMP_INFO* info, APP_CTX& ctx, int force);
// A control-file name with its logical names expanded (at most 261
// characters).
std::string ctl_name_expand(const std::string& name);
// Slot of an open application using that control file (database null: a
// flat one), or -1.
int32_t find_by_file(const std::string& name, const char* database);
// 1 when the components of application a reach the main application or a
// again.
int comp_cycle(int32_t a);
// Opens the components' applications of the current application (all, or
// with on-demand loading allowed only the immediate ones unless force_all).
void load_components(APP_CTX& ctx, int force_all);

// Opens the application of the component at global index c when a
// reference needs it (not the current component, not the current
// application) and starts it in the context unless its task tree has;
// its slot, or -1.
int32_t comp_app_open_for(int32_t c, APP_CTX& ctx);

// Components loaded at run time: the folder they may be loaded from (the
// folder of the main application's flat control file; empty: none may be
// loaded), the load of the component application of a flat control file
// into the current application's dynamic components (its slot and, in
// *comp, its entry of the global component table; -1 when it cannot be
// opened or is the current application, nothing left behind), and the
// position of the program of application a whose name is name (0 none).
std::string dyn_comp_folder();
int32_t dyn_comp_load(APP_CTX& ctx, const char* control_file, int32_t* comp);
int32_t prg_pos_by_name(int32_t a, const char* name);

// A component that is not loaded opened when a reference first needs it,
// and started in the context (unless its task tree has started it).
void comp_load_on_demand(QUARN_COMP* comp, COMP_INFO* info, APP_CTX& ctx);
// The components a task lists (their ids in the current application's
// components repository): each opened when it is not, then started in the
// context unless its task tree has started it.
void task_comp_ids_open(const int32_t* ids, int32_t n, APP_CTX& ctx);
