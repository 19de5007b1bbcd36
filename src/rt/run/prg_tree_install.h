// The task tree's answers to the program call's client commands (entries of
// PRG_CALL_SERVICES, which prg_call_services_install answers whole), and to
// the application table (entries of APPS_SERVICES, which
// apps_services_install answers whole): the application's main program
// begun and ended, the tree's per-application slots, the component start
// and the context's start letter.
#pragma once

#include <cstdint>

class CTL_APP;
class CTL_STACK;

// The main program of an application, loaded at its open: its node leaves
// the chain at once (the tree holds it only while it runs; the definition is
// marked TASK_DEF::kept), or null when none could be made.
void* prg_tree_main_begin(CTL_STACK* c, CTL_APP* app);
// The kept node ended (as the current level when it is one) and freed.
void prg_tree_main_finish(CTL_STACK* c, CTL_APP* app, void* kept, int release);
// The tree's per-application slot made (it takes the application's main
// program) and released.
void prg_tree_slot_set(CTL_STACK* c, int32_t app);
void prg_tree_slot_release(CTL_STACK* c, int32_t app);
// 1 when the context's runtime has started the application.
int prg_tree_started(CTL_STACK* c, int32_t app);
// A component's application opened while the context runs: its own
// components marked for start, then its main program; nothing before the
// runtime's start.
void prg_tree_comp_start(CTL_STACK* c, int32_t app, int32_t comp);
// The context's "ApplicationStartup" letter (upper case; none: 'N').
char prg_tree_app_startup(CTL_STACK* c);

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
