// Display back ends: headless (image surfaces only; the default) and X11
// (each top-level window shown as an X window of its own, painted from its
// surface; X key and mouse events enter the same queues as injected input).
#pragma once

#include <string>

#include "platform/w32/types.h"

namespace w32 {

// Chooses the back end from the "DisplayBackend" setting's value: "X11"
// opens the display named by DISPLAY; with DISPLAY unset the layer stays
// headless. "Headless" or an empty value is the default. FALSE (and
// headless) for an unknown value or a display that does not open.
BOOL set_display_backend(LPCSTR setting);
// "X11" or "Headless".
LPCSTR display_backend();
// Back to headless: X windows closed, the display's thread stopped.
void close_display_backend();

namespace detail {

// A top-level window's pixels changed (a paint ended, a DC was released).
void present(HWND h);
// Waits until the back end has shown every change made so far (X11: every
// window placed and painted, and the server caught up). True at once when
// headless.
bool display_settle(int timeout_ms);

// The X11 CLIPBOARD selection (nothing when headless). Owns it with the
// given text (UTF-8), or gives it up for null.
void x11_clipboard_own(const std::string* utf8);
// 1 when another X client owns it, 0 when none or we do, -1 when headless.
int x11_clipboard_foreign();
// The owner's text as UTF-8; false when there is none in time.
bool x11_clipboard_fetch(std::string* utf8, int timeout_ms);

}  // namespace detail

}  // namespace w32
