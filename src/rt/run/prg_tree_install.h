// The task tree's answers to the program call's client commands (entries of
// PRG_CALL_SERVICES, which prg_call_services_install answers whole), and
// the installer of the application's main program begin and end
// (APPS_SERVICES::main_prg_begin and main_prg_finish: the main program
// loaded at the application's open and kept, marked TASK_DEF::kept, off the
// chain until it runs; freed when the application ends it) and the deletion
// of its task cache (APPS_SERVICES::task_cache_delete). Entries other
// layers installed are kept. Called by run_services_install.
#pragma once

#include <cstdint>

class CTL_STACK;

// The current runtime task's application (the task layer's current one
// without a task); -1 without a context.
int32_t prg_tree_current_app(CTL_STACK* c);
// Selects the task with the runtime id, application roots left out; false
// when the tree has none.
bool prg_tree_select_without_roots(CTL_STACK* c, int32_t id);
// Re-roots the tree under the application's root (its walker kept until
// the command's run ends).
void prg_tree_push_app_root(CTL_STACK* c, int32_t app);
// Moves to the tree's depth.
void prg_tree_goto_depth(CTL_STACK* c);
// Undoes the last move along the path.
void prg_tree_path_back(CTL_STACK* c);
// The tree holds a task with the runtime id.
bool prg_tree_task_in_tree(CTL_STACK* c, int32_t id);
// Drops the path's last entry and the kept walker.
void prg_tree_path_drop_last(CTL_STACK* c);
// Ends the re-rooting: the application root pushed for it goes when
// nothing hangs under it.
void prg_tree_walker_end(CTL_STACK* c);

void prg_tree_services_install();
