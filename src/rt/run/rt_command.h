// The launch of an operating-system command for the runtime (the data
// layer's command road of the default context comes here too).
#pragma once

#include <cstdint>

class GCTX;

// Starts the command line (split by the engine, never by a shell) with the
// engine's environment less its secrets; with wait 'Y' waits and writes the
// exit code to out. show is the window's show mode (1 hidden, 2 normal,
// 3 maximised, 4 minimised): there is no window here, so it changes
// nothing. 0, or the launcher's error code.
int32_t rt_command_run(GCTX* ctx, const char* command, char wait, int32_t show, int32_t* out);
