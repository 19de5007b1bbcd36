// The main frame's life between start-up and shut-down: the frame's
// action level, the log-in, the start-up application opened and its main
// program run, the main loop (fetch an event, let the event manager
// dispatch it, end on 28, ask on 14), and the frame's run states with the
// actions each state enables.
//
// The frame window, its menus and its status bar belong to the window
// system and the screens: reached through STARTUP_WINDOW_SERVICES and
// STARTUP_SCREENS_SERVICES; in background mode none is needed.
#pragma once

#include <cstdint>
#include <string>

class GCTX;
class ENV_RECORD;

// Zero-ended lists of internal event codes.
extern const uint16_t FRAME_LEVEL_ACTIONS[];
extern const uint16_t FRAME_NOAPP_ACTIONS[];
extern const uint16_t FRAME_OPEN_ACTIONS[];
extern const uint16_t FRAME_MAIN_ACTIONS[];
extern const uint16_t FRAME_WINDOW_ACTIONS[];

// Whether the environment permits a frame action (a code whose permission
// is 0 is disabled when a state list is applied).
bool frame_action_permitted(GCTX* ctx, uint16_t code);

// The frame level's enabled actions made exactly the list minus the
// forbidden ones.
void frame_actions_apply(const uint16_t* list, GCTX* ctx);
// In the frame level: every code of the list disabled, and with enable
// enabled again. Only for the default context.
void frame_actions_reset(GCTX* ctx, const uint16_t* list, int enable);
// The list of the current run state applied. Only for the default context.
void frame_actions_by_state(GCTX* ctx);

void frame_state_idle(GCTX* ctx, int refresh);
void frame_state_open(int refresh);
// Starts the main program of the application on top of the context's
// stack: 1, or 0 when the runtime could not start it.
int app_run_main(GCTX* ctx, int refresh);

// The status text of a constant-file text and a text (text 170 followed by
// the version); empty in background mode, where nothing is shown.
std::string frame_status_app(int32_t text_id, const char* text, int reset);

// Opens applications-list entry index (1-based) in the context and, unless
// the start mode says otherwise, runs its main program. 0, a message
// number, -1 (the main program failed), or 20000 when refused.
int32_t app_open(int32_t index, int* refused, GCTX* ctx, int32_t close_arg, char start_mode);
// Closes the current application of the process for the context.
void app_close(GCTX* ctx, int32_t close_arg);
// The current application of the process (0 none).
int32_t app_current();

// The main loop's own reaction to the event just dispatched (419 and 423
// open web pages, 156 the help, 14 asks to exit outside background mode, 28
// exits): whether the loop ends.
bool frame_loop_ends(GCTX* ctx);

// The frame's run: 0.
int run_frame(GCTX* ctx, int show_command);

// The applications-list number last opened through the application dialog
// or as the start-up application (0 before any). Read and written by the
// security dialogs, which wait for the window system.
int32_t frame_last_app_get();
void frame_last_app_set(int32_t number);

// The frame level indexes (for tests): the base level and the level the
// state operations switch to.
int32_t frame_base_level();
int32_t frame_action_level();
