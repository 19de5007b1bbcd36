// Installs the task tree's answers to the program call's client commands
// (PRG_CALL_SERVICES: current_app, select_without_roots, push_app_root,
// goto_depth, path_back, task_in_tree, path_drop_last, walker_end), and the
// application's main program begin and end
// (APPS_SERVICES::main_prg_begin and main_prg_finish: the main program
// loaded at the application's open and kept, marked TASK_DEF::kept, off the
// chain until it runs; freed when the application ends it) and the deletion
// of its task cache (APPS_SERVICES::task_cache_delete). Entries other
// layers installed are kept. Called by run_services_install.
#pragma once

void prg_tree_services_install();
