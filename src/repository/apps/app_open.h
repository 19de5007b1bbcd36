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

struct FM_CTX;

// What one context brings to the opens: its stack, its data layer, the
// applications-list row of the main application and the control-file path
// of a flat one, and the values saved around an open (kept here, so that
// two contexts never restore each other's).
struct APP_CTX {
  APP_CTX() { stack.owner = this; }
  APP_CTX(const APP_CTX&) = delete;
  APP_CTX& operator=(const APP_CTX&) = delete;

  CTL_STACK stack;
  FM_CTX* fm = nullptr;
  APP_LIST_ROW main_row;
  std::string main_flat_path;  // the main application's flat control file
  int may_create_main = 0;     // a missing main control file is written anew
  int background = 0;
  int db_open_flag = 0;        // the environment's database-open word
  int db_open_saved = 0;
  // The context's databases: 1 and the DBMS index of the named database,
  // table_dbms 1 for a DBMS whose flag bit 0 is clear; 0 when unknown.
  // None: every database is unknown.
  int (*db_find)(APP_CTX* ctx, const char* name, int32_t* dbms, int* table_dbms) = nullptr;
  // The security manager's application login: 1 allowed. None: allowed.
  int (*app_login)(APP_CTX* ctx, CTL_APP* app) = nullptr;
};

// In-use bit of a level pushed with the use flag.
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

// Opens the application on top of the context's stack: 0, or 193, 2267, 175,
// 2269, or the repository open's code.
int app_ctx_open(APP_CTX& ctx, int start);
// Counts the current application's opens down; at 0 closes it, and depth
// first every component application whose count reaches 0 (deleted). Runs
// under the table lock; a caller that deletes the application itself
// (close_current) holds the lock over both, so that no other context finds
// the closed application in between.
void app_close(APP_CTX& ctx, int full);

// The application of a component (shared by control file and database): its
// slot, or -1 (the component then publishes nothing).
int32_t comp_open(QUARN_COMP* comp, COMP_INFO* info, APP_CTX& ctx, int force);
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
// application); its slot, or -1.
int32_t comp_app_open_for(int32_t c, APP_CTX& ctx);

// A component that is not loaded opened when a reference first needs it.
void comp_load_on_demand(QUARN_COMP* comp, COMP_INFO* info, APP_CTX& ctx);
