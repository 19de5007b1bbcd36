// The runtime's answers to the program call's client commands and to the
// application table: the task path of the context a stack belongs to (the
// top level, a task by runtime id, the current runtime id), its system
// messages and action enabling. Start-up calls it once, before any thread
// starts; entries other layers installed are kept.
#pragma once

void prg_call_services_install();
