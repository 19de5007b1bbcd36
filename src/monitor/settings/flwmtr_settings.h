// The monitor's own settings file, "qnflwmtr.ini" in the current directory:
// the window's placement, the filter flags and the breakpoints; the lists
// the remote monitor's login stored and the tests the remote pass makes
// against them.
#pragma once

#include <cstdint>

class GCTX;

inline constexpr const char* FLWMTR_SETTINGS_FILE = "qnflwmtr.ini";
inline constexpr const char* FLWMTR_PLACE_SECTION = "QUARN_FLWMTR";
// The flags' section without a start application, or with "LoadMonitor".
inline constexpr const char* FLWMTR_DEFAULT_APP = "DefaultFlowMonitorApp";
inline constexpr int FLWMTR_BREAKS_MAX = 50;
inline constexpr int FLWMTR_BREAK_VALUE_MAX = 199;
inline constexpr int FLWMTR_BREAK_TEXT_MAX = 99;
inline constexpr int FLWMTR_REMOTE_LIST_MAX = 255;

// The monitor window's placement as the file keeps it: the show command and
// the normal rectangle. The window takes it when it opens (the maximised
// position at minus its frame's width and height, the minimised one at 0, 0)
// and puts its own back before the settings are saved.
struct FLWMTR_PLACEMENT {
  int32_t show = 1;
  int32_t left = 80, top = 32, right = 670, bottom = 538;
};

// A breakpoint: the task's key, the location in it, how many passes stop
// and how many are left before the next stop.
struct FLWMTR_BREAK {
  int32_t task_key[2] = {};
  int32_t location_key = 0;
  int32_t count = 0;
  int32_t remaining = 0;
  char location[FLWMTR_BREAK_TEXT_MAX + 1] = {};
};
struct FLWMTR_BREAKS {
  FLWMTR_BREAK entries[FLWMTR_BREAKS_MAX];
  int32_t count = 0;
};

// Process-wide, guarded by the log lock (flwmtr_log_lock).
FLWMTR_PLACEMENT& flwmtr_placement();
FLWMTR_BREAKS& flwmtr_breaks();

// The start application's name (the systems-list entry that the main
// context's StartApplication chooses), null when there is none or its name
// is empty.
const char* flwmtr_start_app_name();
// The section of the filter flags.
const char* flwmtr_flags_section();

void flwmtr_place_load();
void flwmtr_place_save();
// Clears the 13 local flags and reads them (defaults: "N" for LogMSG,
// TransCacheMSG and Debug, "Y" for the others).
void flwmtr_flags_load();
// Writes flags 0-10 as "Y" or "N".
void flwmtr_flags_save();
// Reads BRK0, BRK1, ... of the start application into the table and, while
// the main monitor is in window mode (whose stop saves them), empties each
// key read; a value with fewer than four commas or numbers that do not
// read is skipped (a trace line names the key). Nothing without a start
// application, and nothing while the table holds breakpoints whose keys an
// earlier load emptied and no save has written back (reading the emptied
// keys would lose them).
void flwmtr_breaks_load();
// Writes BRK0 ... BRK(n-1) for the n breakpoints of the table.
void flwmtr_breaks_save();
// Empties the table and forgets what an earlier load emptied (tests).
void flwmtr_breaks_forget();
// The main frame's application events: after an application's control
// file opened, the breakpoints are loaded while the monitor is on; when
// the application closes, the monitor is stopped unless "LoadMonitor" is
// on, else its breakpoints are saved while it is on.
void flwmtr_app_opened();
void flwmtr_app_closing();
// The whole file: placement, flags, and breakpoints with a start application.
void flwmtr_settings_load();
void flwmtr_settings_save();
// Whether the last load or save of the file failed (0 none, else the
// INI layer's code); a failed write leaves the file as it was.
int flwmtr_settings_error();

// The remote monitor's application and user lists (comma-separated, at
// most 255 characters each, longer ones cut), stored by its login.
void flwmtr_remote_lists_set(const char* applications, const char* users);
// The application passes: an item is "*", or, with a start application, an
// item equals the start application's name upper-cased.
int flwmtr_remote_app_ok(GCTX* context);
// The user passes: the list is empty, or an item is "*", or an item
// upper-cased equals the context's user upper-cased.
int flwmtr_remote_user_ok(GCTX* context);
