// Test support of the window layer: pumping, snapshots, a window-tree dump,
// a message trace and recorders. Input is injected with keybd_event and
// mouse_event (input.h); the clock is swapped with set_clock (clock.h).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/w32/types.h"

namespace w32::testkit {

// Retrieves and dispatches every message of the calling thread's queue,
// paint and due timers included, until none is left. Returns how many were
// dispatched; stops after `limit` (a window that never validates its update
// region would otherwise keep it going).
int run_until_idle(int limit = 100000);

// Writes a PNG of the window (with its frame) or, for a null window, of the
// whole screen with the top-level windows in z-order. False when it cannot.
bool snapshot_png(HWND h, const std::string& path);
// The same pixels, 0x00RRGGBB, top row first.
std::vector<uint32_t> snapshot(HWND h, int* width, int* height);

// One line per window, indented by depth: class, text, window rectangle in
// screen coordinates, and "hidden"/"disabled" where so.
std::string window_tree();

// Called before every window procedure call made through SendMessage or
// DispatchMessage; an empty function removes it.
void set_message_hook(std::function<void(HWND, UINT, WPARAM, LPARAM)> fn);

// Called with every SelectObject (under the drawing lock: the hook draws
// nothing); an empty function removes it.
void set_select_hook(std::function<void(HDC, HGDIOBJ)> fn);
// Pens, brushes, fonts, bitmaps, regions and palettes alive, stock objects
// left out.
int gdi_object_count();

// Every SetCursor since the last clear.
std::vector<HCURSOR> cursors_set();
void clear_recorders();

// The modal driver: called when a modal loop (a message box, a dialog, a
// menu) starts and waits for its answer. It returns the answer (for a box,
// the button id); the answer then reaches the loop as the user's command
// would. Without a driver nobody can answer, so the loop fails at once,
// returning 0, and is counted here.
struct modal_info {
  std::string kind;  // "MessageBox"
  HWND hwnd;
  std::string text;
  std::string caption;
  UINT flags;
};
void set_modal_driver(std::function<int(const modal_info&)> fn);
std::vector<std::string> unanswered_modals();  // "kind: caption", since the last clear

// Beeps: MessageBeep types, or "Beep(frequency, duration)".
std::vector<std::string> beeps();

// Input shorthands.
void key(int vk, bool down);
void key_press(int vk);  // down then up
void type_text(const std::string& ansi);
void mouse_move(int x, int y);
void click(int x, int y, bool right = false);

}  // namespace w32::testkit
