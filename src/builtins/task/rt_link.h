// The runtime's entries of the built-in frame's services (BUILTINS_SERVICES,
// frame.h): msg_show (the context's message sink), pending_exit (the
// runtime's exit code), var_write_facts (the variable's kind, its field's
// modifiable flag, its task's mode), var_changed (the variable's record
// marked modified and the change announced through the operation layer)
// and exit_request (the runtime's exit code, mode letter and scope; the
// runtime keeps no level count yet, so the levels are not passed on),
// right_check (the security
// manager's rights of the current user); and the tree entries of
// CTRL_BUILTIN_SERVICES (ctrl_funcs.h). This file is the one provider of
// these entries: each is set outright.
#pragma once

struct BUILTINS_SERVICES;

void builtins_rt_services_fill(BUILTINS_SERVICES& services);
// Fills the installed table; called once at start-up with the registration.
void builtins_rt_services_install();
