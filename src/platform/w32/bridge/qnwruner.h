// The entries of the GUI-test bridge module (libqnwruner.so), as the engine
// takes them by name after loading it in GUI-test mode.
#pragma once

#include <cstdint>

#include "platform/w32/types.h"

extern "C" {

// The engine's window-inspection entry points handed over at init: first
// and next control of a window, the control at a point, a control's and a
// window's property reader, and one word more.
struct QNWRUNER_ENTRIES {
  void* words[6];
};

// 1 when another process already runs with the bridge (one instance only).
int winruner_dll_already_up();
// Takes the entries and the environment word. With QNWRUNER_SCRIPT set it
// starts the script runner on a thread of its own. Returns 1.
int winruner_dll_init(const QNWRUNER_ENTRIES* entries, intptr_t environment);
int winruner_dll_init_language(int language);
// Every message of the engine's control windows passes here first.
w32::LRESULT winruner_handler(int kind, w32::HWND h, w32::UINT msg, w32::WPARAM wp, w32::LPARAM lp, int a, int b,
                              int c, int d);
void winruner_set_status_text(const char* text);

}
