// The runtime's answers to the application table and its section layer:
// APPS_SERVICES (system messages, internal actions and user-event names of
// the context a stack belongs to; the main program an application keeps
// loaded, the task tree's per-application slots, the component start, the
// "ApplicationStartup" letter; the deletion of a task cache) and
// APP_SECTION_RUN_SERVICES (the context's current task is a program's main
// task), each answered whole. Start-up calls them once, before any thread
// starts.
#pragma once

// The application table's entries as the runtime answers them.
struct APPS_SERVICES;
APPS_SERVICES rt_apps_services();
void apps_services_install();
void app_section_run_services_install();
