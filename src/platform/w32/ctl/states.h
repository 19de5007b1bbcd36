// The per-window state of a control class, kept in a table by window.
// Procedures run unlocked, so each call works on its own window's state
// only (its own thread); the table's lock covers finding and dropping.
#pragma once

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/w32/ctl/commctrl.h"
#include "platform/w32/user.h"

namespace w32::detail {

template <class T>
class state_table {
 public:
  T* get(HWND h) {
    std::lock_guard<std::mutex> g(m_);
    auto it = map_.find(h);
    return it == map_.end() ? nullptr : it->second.get();
  }
  T* make(HWND h) {
    auto p = std::make_unique<T>();
    T* raw = p.get();
    std::lock_guard<std::mutex> g(m_);
    map_[h] = std::move(p);
    return raw;
  }
  T* put(HWND h, std::unique_ptr<T> p) {
    T* raw = p.get();
    std::lock_guard<std::mutex> g(m_);
    map_[h] = std::move(p);
    return raw;
  }
  void drop(HWND h) {
    std::unique_ptr<T> gone;
    {
      std::lock_guard<std::mutex> g(m_);
      auto it = map_.find(h);
      if (it == map_.end()) return;
      gone = std::move(it->second);
      map_.erase(it);
    }
  }

 private:
  std::mutex m_;
  std::map<HWND, std::unique_ptr<T>> map_;
};

// One table per state type, made on first use and kept for the process.
template <class T>
state_table<T>& states_of() {
  static auto* t = new state_table<T>;
  return *t;
}

// Registers one of the system's control classes: global, with `words`
// window words (the dialog manager's and a subclass's), and its cursor.
inline void register_control(LPCSTR name, WNDPROC proc, UINT style, HCURSOR cursor = nullptr, int words = 2) {
  WNDCLASS wc{};
  wc.style = style | CS_GLOBALCLASS;
  wc.lpfnWndProc = proc;
  wc.cbWndExtra = words * static_cast<int>(sizeof(LONG_PTR));
  wc.lpszClassName = name;
  wc.hCursor = cursor;
  RegisterClass(&wc);
}

// The text and font messages of a control keeping its font in window word
// `word` and painting itself whole in WM_PAINT; true when `msg` was one.
inline bool text_and_font(HWND h, UINT msg, WPARAM wp, LPARAM lp, int word, LRESULT* r) {
  switch (msg) {
    case WM_SETTEXT:
      *r = DefWindowProc(h, msg, wp, lp);
      InvalidateRect(h, nullptr, TRUE);
      return true;
    case WM_SETFONT:
      SetWindowLongPtr(h, word, static_cast<LONG_PTR>(wp));
      if (lp) InvalidateRect(h, nullptr, TRUE);
      *r = 0;
      return true;
    case WM_GETFONT:
      *r = GetWindowLongPtr(h, word);
      return true;
    case WM_ERASEBKGND:
      *r = 1;
      return true;
  }
  return false;
}

// The word a double click selects at byte `at` of the line [a, b) of t: the
// run of one class around it (spaces and tabs; else, with `by_space`, any
// other bytes, or word characters, or other signs) and the spaces after it.
inline std::pair<size_t, size_t> word_at(const std::string& t, size_t at, size_t a, size_t b, bool by_space) {
  if (a >= b) return {a, a};
  at = std::clamp(at, a, b - 1);
  auto cls = [&](char c) {
    auto u = static_cast<unsigned char>(c);
    if (c == ' ' || c == '\t') return 0;
    if (by_space || u >= 0x80 || std::isalnum(u) || c == '_') return 1;
    return 2;
  };
  int k = cls(t[at]);
  size_t lo = at, hi = at + 1;
  while (lo > a && cls(t[lo - 1]) == k) --lo;
  while (hi < b && cls(t[hi]) == k) ++hi;
  if (k != 0)
    while (hi < b && cls(t[hi]) == 0) ++hi;
  return {lo, hi};
}

// WM_COMMAND with the notification code to the window's parent.
inline void command_parent(HWND h, UINT code) {
  if (HWND p = GetParent(h))
    SendMessage(p, WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(GetDlgCtrlID(h)), code), reinterpret_cast<LPARAM>(h));
}

// EM_GETSEL: the selection's ends through the pointers given, and in the
// result's two words (cut to 0xFFFF).
inline LRESULT get_sel(size_t lo, size_t hi, WPARAM wp, LPARAM lp) {
  if (wp) *reinterpret_cast<DWORD*>(wp) = static_cast<DWORD>(lo);
  if (lp) *reinterpret_cast<DWORD*>(lp) = static_cast<DWORD>(hi);
  return MAKELPARAM(static_cast<unsigned>(std::min<size_t>(lo, 0xFFFF)),
                    static_cast<unsigned>(std::min<size_t>(hi, 0xFFFF)));
}

// The edit classes' mouse selection: on a press the focus and the capture
// are taken; a move counts only while the press holds the capture. True
// when the message moves the caret.
inline bool press_or_drag(HWND h, UINT msg, bool& selecting) {
  if (msg == WM_MOUSEMOVE) return selecting && GetCapture() == h;
  if (GetFocus() != h) SetFocus(h);
  SetCapture(h);
  selecting = true;
  return true;
}
inline void release_press(HWND h, bool& selecting) {
  if (!selecting) return;
  selecting = false;
  if (GetCapture() == h) ReleaseCapture();
}

// The edit classes' focus: the caret `caret_h` high made and placed, or
// dropped, the control redrawn and EN_SETFOCUS or EN_KILLFOCUS sent.
template <class Place>
void gain_focus(HWND h, bool& focus, int caret_h, Place place, UINT code) {
  focus = true;
  CreateCaret(h, nullptr, 1, caret_h);
  place();
  ShowCaret(h);
  InvalidateRect(h, nullptr, TRUE);
  command_parent(h, code);
}
inline void lose_focus(HWND h, bool& focus, UINT code) {
  focus = false;
  DestroyCaret();
  InvalidateRect(h, nullptr, TRUE);
  command_parent(h, code);
}

// The end of the procedure of a control that paints itself whole: no
// erasing (its paint fills), WM_PAINT by `paint`, the rest to DefWindowProc.
template <class Paint>
LRESULT self_painted(HWND h, UINT msg, WPARAM wp, LPARAM lp, Paint paint) {
  if (msg == WM_ERASEBKGND) return 1;
  if (msg == WM_PAINT) {
    paint();
    return 0;
  }
  return DefWindowProc(h, msg, wp, lp);
}

// WM_NOTIFY to the window's parent with the header filled; its answer.
inline LRESULT notify_parent(HWND h, NMHDR* hdr, UINT code) {
  hdr->hwndFrom = h;
  hdr->idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(h));
  hdr->code = code;
  HWND p = GetParent(h);
  return p ? SendMessage(p, WM_NOTIFY, hdr->idFrom, reinterpret_cast<LPARAM>(hdr)) : 0;
}


}  // namespace w32::detail
