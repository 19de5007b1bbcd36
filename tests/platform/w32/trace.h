// A tracing window procedure for the message-order tests.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/w32/user.h"

namespace w32test {

using namespace w32;

struct traced {
  HWND hwnd;
  UINT msg;
  WPARAM wp;
  LPARAM lp;
};

// Guards trace_log only; the answer pointer is read and set without it.
inline std::mutex& trace_mx() {
  static std::mutex m;
  return m;
}
// Grows with every traced message until trace_clear is called; SetUp of the fixtures does not
// empty it.
inline std::vector<traced>& trace_log() {
  static std::vector<traced> v;
  return v;
}
// Answers of the traced procedure to a message, when set.
inline LRESULT (*&trace_answer())(HWND, UINT, WPARAM, LPARAM, bool*) {
  static LRESULT (*fn)(HWND, UINT, WPARAM, LPARAM, bool*) = nullptr;
  return fn;
}

inline LRESULT CALLBACK_traced(HWND h, UINT m, WPARAM w, LPARAM l) {
  {
    // The lock is held for the append alone. An answer or DefWindowProc can send further messages
    // that re-enter this procedure on the same thread, and a std::mutex cannot be locked twice.
    std::lock_guard<std::mutex> g(trace_mx());
    trace_log().push_back(traced{h, m, w, l});
  }
  if (trace_answer()) {
    bool handled = false;
    LRESULT r = trace_answer()(h, m, w, l, &handled);
    // The result counts only when the answer sets handled; otherwise it is dropped.
    if (handled) return r;
  }
  return DefWindowProc(h, m, w, l);
}

inline void trace_clear() {
  std::lock_guard<std::mutex> g(trace_mx());
  trace_log().clear();
}

// The messages one window got, in order.
inline std::vector<UINT> trace_of(HWND h) {
  std::lock_guard<std::mutex> g(trace_mx());
  std::vector<UINT> out;
  for (auto& t : trace_log())
    if (t.hwnd == h) out.push_back(t.msg);
  return out;
}

// All messages as (window, message), in order.
inline std::vector<std::pair<HWND, UINT>> trace_all() {
  std::lock_guard<std::mutex> g(trace_mx());
  std::vector<std::pair<HWND, UINT>> out;
  for (auto& t : trace_log()) out.emplace_back(t.hwnd, t.msg);
  return out;
}

// Must run before a "Traced" window is created. Later calls only return the name, so each fixture
// may call it in every SetUp.
inline const char* traced_class() {
  static bool done = false;
  if (!done) {
    WNDCLASS wc{};
    // Without this style the window would get no double click messages.
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = CALLBACK_traced;
    wc.cbWndExtra = 2 * sizeof(LONG_PTR);
    wc.lpszClassName = "Traced";
    RegisterClass(&wc);
    done = true;
  }
  return "Traced";
}

}  // namespace w32test
