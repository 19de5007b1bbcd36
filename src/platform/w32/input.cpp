// Keys, mouse, key state, double clicks, hover tracking, carets, cursors,
// keyboard layouts and code pages.
#include "platform/w32/input.h"

#include <iconv.h>

#include <cerrno>

#include <algorithm>
#include <cstring>
#include <cstdlib>

#include "platform/w32/metrics.h"
#include "platform/w32/state.h"

namespace w32 {
namespace detail {

namespace {

// One key of a layout. The tables are searched from the front and the first match wins, so the
// order of entries decides which key answers when two share a scan code or a character.
struct key_def {
  BYTE vk;
  BYTE scan;
  uint32_t normal;  // the character, as a code point; 0 for none
  uint32_t shift;
};

struct layout {
  uintptr_t hkl;
  const char* id;
  std::vector<key_def> keys;
};

// The keys common to both layouts (no characters or the same ones).
std::vector<key_def> common_keys() {
  // VK_SHIFT stands before VK_LSHIFT although both have scan code 0x2A, so MapVirtualKeyEx turns
  // 0x2A into VK_SHIFT. Scan code 0x36 belongs to VK_RSHIFT alone.
  std::vector<key_def> k = {
      {VK_ESCAPE, 0x01, 27, 27}, {VK_BACK, 0x0E, 8, 8}, {VK_TAB, 0x0F, 9, 9}, {VK_RETURN, 0x1C, 13, 13},
      {VK_CONTROL, 0x1D, 0, 0}, {VK_SHIFT, 0x2A, 0, 0}, {VK_MENU, 0x38, 0, 0}, {VK_SPACE, 0x39, ' ', ' '},
      {VK_CAPITAL, 0x3A, 0, 0}, {VK_NUMLOCK, 0x45, 0, 0}, {VK_SCROLL, 0x46, 0, 0}, {VK_HOME, 0x47, 0, 0},
      {VK_UP, 0x48, 0, 0}, {VK_PRIOR, 0x49, 0, 0}, {VK_LEFT, 0x4B, 0, 0}, {VK_RIGHT, 0x4D, 0, 0},
      {VK_END, 0x4F, 0, 0}, {VK_DOWN, 0x50, 0, 0}, {VK_NEXT, 0x51, 0, 0}, {VK_INSERT, 0x52, 0, 0},
      {VK_DELETE, 0x53, 0, 0}, {VK_MULTIPLY, 0x37, '*', '*'}, {VK_ADD, 0x4E, '+', '+'},
      {VK_SUBTRACT, 0x4A, '-', '-'}, {0x7A, 0x57, 0, 0}, {VK_F12, 0x58, 0, 0}, {VK_LSHIFT, 0x2A, 0, 0},
      {VK_RSHIFT, 0x36, 0, 0},
  };
  // The first ten function keys have consecutive scan codes, 0x3B to 0x44. The eleventh and
  // twelfth do not follow on, so they are listed in the table above.
  for (int i = 0; i < 10; ++i) k.push_back(key_def{static_cast<BYTE>(VK_F1 + i), static_cast<BYTE>(0x3B + i), 0, 0});
  // Indexed by the digit, so the string starts with the character of Shift+0. On the keyboard 0
  // comes after 9: 1 has scan code 0x02, 9 has 0x0A and 0 has 0x0B.
  const char* shifted = ")!@#$%^&*(";
  for (int d = 0; d < 10; ++d)
    k.push_back(key_def{static_cast<BYTE>('0' + d), static_cast<BYTE>(d == 0 ? 0x0B : 0x01 + d),
                        static_cast<uint32_t>('0' + d), static_cast<uint32_t>(shifted[d])});
  return k;
}

// Letter rows by scan code.
constexpr const char* rows[] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
// The scan code of the first key in each of the rows; the keys after it count up by one. E is the
// third key of the first row, so it gets 0x10 + 2 = 0x12.
constexpr BYTE row_scan[] = {0x10, 0x1E, 0x2C};

// Builds the table from the common keys, then letters, then punctuation. The virtual key of a
// letter is its capital's character code, which is why c serves as both the key and the shifted
// character.
layout make_us() {
  layout l{0x04090409, "00000409", common_keys()};
  for (int r = 0; r < 3; ++r)
    for (int i = 0; rows[r][i]; ++i) {
      char c = rows[r][i];
      l.keys.push_back(key_def{static_cast<BYTE>(c), static_cast<BYTE>(row_scan[r] + i),
                               static_cast<uint32_t>(c - 'A' + 'a'), static_cast<uint32_t>(c)});
    }
  const key_def oem[] = {
      {VK_OEM_1, 0x27, ';', ':'}, {VK_OEM_PLUS, 0x0D, '=', '+'}, {VK_OEM_COMMA, 0x33, ',', '<'},
      {VK_OEM_MINUS, 0x0C, '-', '_'}, {VK_OEM_PERIOD, 0x34, '.', '>'}, {VK_OEM_2, 0x35, '/', '?'},
      {VK_OEM_3, 0x29, '`', '~'}, {VK_OEM_4, 0x1A, '[', '{'}, {VK_OEM_5, 0x2B, '\\', '|'},
      {VK_OEM_6, 0x1B, ']', '}'}, {VK_OEM_7, 0x28, '\'', '"'},
  };
  l.keys.insert(l.keys.end(), std::begin(oem), std::end(oem));
  return l;
}

// The Hebrew layout: letters give Hebrew letters, shifted ones Latin capitals.
layout make_hebrew() {
  layout l{0x040D040D, "0000040D", common_keys()};
  struct {
    char latin;
    uint32_t heb;
  } letters[] = {
      {'Q', '/'},    {'W', '\''},   {'E', 0x05E7}, {'R', 0x05E8}, {'T', 0x05D0}, {'Y', 0x05D8}, {'U', 0x05D5},
      {'I', 0x05DF}, {'O', 0x05DD}, {'P', 0x05E4}, {'A', 0x05E9}, {'S', 0x05D3}, {'D', 0x05D2}, {'F', 0x05DB},
      {'G', 0x05E2}, {'H', 0x05D9}, {'J', 0x05D7}, {'K', 0x05DC}, {'L', 0x05DA}, {'Z', 0x05D6}, {'X', 0x05E1},
      {'C', 0x05D1}, {'V', 0x05D4}, {'B', 0x05E0}, {'N', 0x05DE}, {'M', 0x05E6},
  };
  // Walks the same rows as the US layout, so a key keeps its virtual key and scan code in both
  // layouts and just the unshifted character differs. The key E, for example, gives U+05E7.
  for (int r = 0; r < 3; ++r)
    for (int i = 0; rows[r][i]; ++i) {
      char c = rows[r][i];
      uint32_t h = 0;
      for (auto& e : letters)
        if (e.latin == c) h = e.heb;
      l.keys.push_back(key_def{static_cast<BYTE>(c), static_cast<BYTE>(row_scan[r] + i), h, static_cast<uint32_t>(c)});
    }
  const key_def oem[] = {
      {VK_OEM_1, 0x27, 0x05E3, ':'}, {VK_OEM_PLUS, 0x0D, '=', '+'}, {VK_OEM_COMMA, 0x33, 0x05EA, '>'},
      {VK_OEM_MINUS, 0x0C, '-', '_'}, {VK_OEM_PERIOD, 0x34, 0x05E5, '<'}, {VK_OEM_2, 0x35, '.', '?'},
      {VK_OEM_3, 0x29, ';', '~'}, {VK_OEM_4, 0x1A, ']', '}'}, {VK_OEM_5, 0x2B, '\\', '|'},
      {VK_OEM_6, 0x1B, '[', '{'}, {VK_OEM_7, 0x28, ',', '"'},
  };
  l.keys.insert(l.keys.end(), std::begin(oem), std::end(oem));
  return l;
}

// Built on first use and kept on the heap until the process ends, so references and key pointers
// taken from it stay valid. The US layout must stay first: index 0 is the default elsewhere.
const std::vector<layout>& layouts() {
  static auto* v = new std::vector<layout>{make_us(), make_hebrew()};
  return *v;
}

// A null or unknown handle gives the US layout, so callers can pass a queue's layout before one
// has been chosen.
const layout& layout_of(HKL h) {
  for (const layout& l : layouts())
    if (reinterpret_cast<HKL>(l.hkl) == h) return l;
  return layouts()[0];
}

const key_def* key_of(const layout& l, UINT vk) {
  for (const key_def& k : l.keys)
    if (k.vk == vk) return &k;
  return nullptr;
}

// Writes one to three bytes, which covers code points up to U+FFFF; the layout tables stay below
// that. U+05D0, for example, becomes 0xD7 0x90.
std::string utf8_of(uint32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

// The code page belongs to the thread: SetThreadACP in one thread leaves the conversions of the
// others alone.
thread_local UINT thread_acp = CP_UTF8;

// Null means that there is no converter for the page. The two conversion functions then pass bytes
// through unchanged, and SetThreadACP refuses the page unless it is CP_UTF8.
const char* iconv_name(UINT cp) {
  switch (cp) {
    case 1252: return "CP1252";
    case 1255: return "CP1255";
    case 932: return "CP932";
    case 949: return "CP949";
  }
  return nullptr;
}


// The state of the one mouse, shared by all threads, plus the down state of all keys. Hold lock()
// while using it.
struct mouse_state {
  POINT pos{0, 0};
  HWND last_click_hwnd = nullptr;
  UINT last_click_msg = 0;
  uint64_t last_click_time = 0;
  POINT last_click_pt{0, 0};
  bool last_was_double = false;
  HWND under = nullptr;
  // TrackMouseEvent.
  HWND track = nullptr;
  // The TME_HOVER and TME_LEAVE requests still pending for track. When the last one is cleared,
  // track goes back to null.
  DWORD track_flags = 0;
  DWORD hover_ms = 400;
  // When the mouse last moved more than two pixels from hover_pt. Smaller jitter leaves both
  // fields alone and so does not put off the hover message.
  uint64_t moved_at = 0;
  POINT hover_pt{0, 0};
  HCURSOR cursor = nullptr;
  int show_count = 0;
  // Bit 0x80 marks a key or mouse button that is down, indexed by virtual key. It changes as soon
  // as input is injected, before any thread reads the message.
  BYTE async[256] = {};
};

mouse_state& M() {
  static auto* m = new mouse_state;
  return *m;
}

// Reads the shared state, so the caller must hold the lock. Button events update that state first,
// so a left press carries MK_LBUTTON and its release does not.
WPARAM mk_flags() {
  WPARAM k = 0;
  if (M().async[VK_LBUTTON] & 0x80) k |= MK_LBUTTON;
  if (M().async[VK_RBUTTON] & 0x80) k |= MK_RBUTTON;
  if (M().async[VK_MBUTTON] & 0x80) k |= MK_MBUTTON;
  if (M().async[VK_SHIFT] & 0x80) k |= MK_SHIFT;
  if (M().async[VK_CONTROL] & 0x80) k |= MK_CONTROL;
  return k;
}

// Where input goes: the foreground window's thread, or the caller's.
queue* input_queue() {
  wnd* f = find(foreground_window());
  if (f && f->q) return f->q;
  return current_queue();
}

}  // namespace

// Converts n bytes between two encodings. If iconv has no such pair, the input comes back
// unchanged and *opened, when asked for, is false.
std::string convert(const char* to, const char* from, const char* s, size_t n, bool* opened) {
  iconv_t cd = iconv_open(to, from);
  if (opened) *opened = cd != reinterpret_cast<iconv_t>(-1);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(s, n);
  std::string out;
  char buf[256];
  char* in = const_cast<char*>(s);
  size_t left = n;
  while (left > 0) {
    char* o = buf;
    size_t room = sizeof buf;
    size_t r = iconv(cd, &in, &left, &o, &room);
    // What was converted is saved before the error is looked at, because iconv can fill part of
    // the buffer and still fail.
    out.append(buf, static_cast<size_t>(o - buf));
    if (r == static_cast<size_t>(-1)) {
      // E2BIG means just that the 256-byte buffer is full. It has been emptied into out, so the
      // loop goes on from where the input pointer now stands.
      if (errno == E2BIG) continue;
      // A byte the code page does not define becomes '?'; a cut sequence at
      // the end too.
      out += '?';
      // Stepping over one byte guarantees progress; without it the same bad byte would fail again
      // without end.
      if (left > 0) {
        ++in;
        --left;
      }
    }
  }
  // Some converters (1255) hold back a letter that a mark could follow.
  char* o = buf;
  size_t room = sizeof buf;
  iconv(cd, nullptr, nullptr, &o, &room);
  out.append(buf, static_cast<size_t>(o - buf));
  iconv_close(cd);
  return out;
}

// A negative length means that the text ends at a null byte. A null pointer gives an empty string.
std::string to_utf8(const char* s, int len) {
  if (!s) return {};
  size_t n = len < 0 ? strlen(s) : static_cast<size_t>(len);
  const char* name = iconv_name(thread_acp);
  if (!name) return std::string(s, n);
  return convert("UTF-8", name, s, n);
}

std::string from_utf8(const std::string& s) {
  const char* name = iconv_name(thread_acp);
  if (!name) return s;
  return convert(name, "UTF-8", s.data(), s.size());
}

// Turns a key press into bytes of the thread's code page, using the caller's 256-entry key table.
// Returns the number of bytes written, cut to size, or 0 if the key gives no character.
int vk_to_chars(UINT vk, const BYTE* keys, char* out, int size) {
  queue* q;
  {
    guard g(lock());
    q = current_queue();
  }
  const layout& l = layout_of(q->layout);
  const key_def* k = key_of(l, vk);
  if (!k) return 0;
  bool shift = keys[VK_SHIFT] & 0x80, caps = keys[VK_CAPITAL] & 0x01;
  bool ctrl = keys[VK_CONTROL] & 0x80, alt = keys[VK_MENU] & 0x80;
  uint32_t cp = 0;
  // Ctrl and Alt together give no character, and this must be tested before the Ctrl branch, which
  // would otherwise make a control character.
  if (ctrl && alt) return 0;
  if (ctrl) {
    // Ctrl with a letter gives its place in the alphabet: Ctrl+A is 1 and Ctrl+Z is 26. The layout
    // plays no part here.
    if (vk >= 'A' && vk <= 'Z') cp = vk - 'A' + 1;
    else if (vk == VK_RETURN) cp = 10;
    else if (vk == VK_BACK) cp = 127;
    else if (vk == VK_SPACE) cp = ' ';
    else if (vk == VK_OEM_4) cp = 27;
    else return 0;
  } else if (vk >= 'A' && vk <= 'Z') {
    // In the Hebrew layout Shift or Caps Lock switches a letter key to Latin. The two then cancel
    // out: Shift+A or Caps Lock+A gives A, and both together give a.
    bool latin = l.hkl == 0x04090409 || shift || caps;
    if (!latin) {
      cp = k->normal;
    } else {
      bool upper = shift != caps;
      cp = upper ? vk : vk - 'A' + 'a';
    }
  } else {
    cp = shift ? k->shift : k->normal;
  }
  if (!cp) return 0;
  std::string bytes = from_utf8(utf8_of(cp));
  if (bytes.empty() || bytes == "?") return cp == '?' ? (out[0] = '?', 1) : 0;
  int n = std::min(static_cast<int>(bytes.size()), size);
  memcpy(out, bytes.data(), static_cast<size_t>(n));
  return n;
}

// Posts the hover message once the mouse has rested for hover_ms. It acts just for the queue that
// owns the tracked window, and the caller must already hold the lock.
void input_tick(guard&, queue* q) {
  mouse_state& m = M();
  if (!(m.track_flags & TME_HOVER) || !m.track) return;
  wnd* w = find(m.track);
  if (!w || w->q != q) return;
  if (now() - m.moved_at < m.hover_ms) return;
  POINT o = client_origin(w);
  MSG msg{m.track, WM_MOUSEHOVER, mk_flags(),
          MAKELPARAM(static_cast<unsigned>(m.pos.x - o.x), static_cast<unsigned>(m.pos.y - o.y)),
          static_cast<DWORD>(now()), m.pos};
  // A hover request is used up by one message; the window must ask again for another. A pending
  // leave request stays, and so keeps track set.
  m.track_flags &= ~TME_HOVER;
  if (!m.track_flags) m.track = nullptr;
  q->posted.push_back(msg);
}

// Clears the caret if it belongs to this window, so that the queue does not keep a handle to it. A
// caret of another window is left alone.
void caret_forget(queue* q, HWND h) {
  if (q->caret.hwnd == h) q->caret = caret_state{};
}

}  // namespace detail

using namespace detail;

// ---- keys -----------------------------------------------------------------

void keybd_event(BYTE vk, BYTE scan, DWORD flags, ULONG_PTR) {
  // Updates the shared key state first, then works out the message from it. The state changes even
  // when no window can receive the key.
  guard g(lock());
  queue* q = input_queue();
  bool up = flags & KEYEVENTF_KEYUP;
  // A caller may leave the scan code at 0; it is then taken from the layout of the receiving
  // queue, as the message and the left/right choice for Shift below both use it.
  if (!scan) {
    const key_def* k = key_of(layout_of(q->layout), vk);
    if (k) scan = k->scan;
  }
  BYTE& st = M().async[vk];
  // Must be read before the bit changes: a press of a key that is already down is a repeat, which
  // sets bit 30 below.
  bool was_down = st & 0x80;
  if (up)
    st &= static_cast<BYTE>(~0x80);
  else
    st |= 0x80;
  bool ext = flags & KEYEVENTF_EXTENDEDKEY;
  // Keeps the general Shift key and its two sides in step. A plain VK_SHIFT counts as the left one
  // unless its scan code is 0x36.
  if (vk == VK_LSHIFT || vk == VK_RSHIFT) M().async[VK_SHIFT] = st;
  if (vk == VK_SHIFT) M().async[scan == 0x36 ? VK_RSHIFT : VK_LSHIFT] = st;
  bool alt = M().async[VK_MENU] & 0x80;
  bool ctrl = M().async[VK_CONTROL] & 0x80;
  // With no focus window the key goes to the active window, and the test below then makes it a
  // system key message.
  HWND target = q->focus ? q->focus : q->active;
  if (!target) return;
  // Alt makes a key a system key, but Alt with Ctrl does not, so that such combinations arrive as
  // ordinary keys.
  bool sys = !q->focus || (alt && !ctrl) || vk == VK_F10;
  // When Alt is released its state bit is already clear, so the test above cannot see it and the
  // case is decided here.
  if (vk == VK_MENU && up) sys = !ctrl;
  UINT msg = up ? (sys ? WM_SYSKEYUP : WM_KEYUP) : (sys ? WM_SYSKEYDOWN : WM_KEYDOWN);
  // Repeat count 1 in the low word, the scan code from bit 16, the extended flag in bit 24. With
  // scan code 0x1E a first press gives 0x001E0001 and the release, with bits 30 and 31 set,
  // 0xC01E0001.
  LPARAM lp = 1 | (static_cast<LPARAM>(scan) << 16) | (ext ? (1L << 24) : 0);
  if (alt && !(vk == VK_MENU && !up)) lp |= 1L << 29;
  if (alt && vk == VK_MENU && up) lp |= 1L << 29;
  if (up || was_down) lp |= 1L << 30;
  if (up) lp |= static_cast<LPARAM>(1UL << 31);
  lp &= 0xFFFFFFFF;
  post_input(q, MSG{target, msg, vk, lp, static_cast<DWORD>(now()), M().pos});
}

// ---- mouse ----------------------------------------------------------------

namespace {

// The injection flags and the window messages of one button. A nonclient message of 0 means that
// there is none, and route_mouse then posts nothing.
struct button_msgs {
  DWORD down_flag, up_flag;
  UINT down, up, dbl, ncdown, ncup, ncdbl;
  int vk;
};

// The index is the button number that mouse_event hands to route_mouse, so the two loops and this
// order belong together.
constexpr button_msgs buttons[] = {
    {MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP, WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_NCLBUTTONDOWN,
     WM_NCLBUTTONUP, WM_NCLBUTTONDBLCLK, VK_LBUTTON},
    {MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_RIGHTUP, WM_RBUTTONDOWN, WM_RBUTTONUP, WM_RBUTTONDBLCLK, WM_NCRBUTTONDOWN,
     WM_NCRBUTTONUP, WM_NCRBUTTONDOWN, VK_RBUTTON},
    {MOUSEEVENTF_MIDDLEDOWN, MOUSEEVENTF_MIDDLEUP, WM_MBUTTONDOWN, WM_MBUTTONUP, WM_MBUTTONDBLCLK, 0, 0, 0,
     VK_MBUTTON},
};

// Sends the hit test and cursor messages for the window under the mouse and
// posts one mouse message to it.
void route_mouse(int button, bool down, bool move) {
  // The button is -1 for a move. The lock is held in short stretches and released around
  // SendMessage, which runs window code that may destroy the target; hence the repeated IsWindow
  // and find checks.
  POINT pt;
  HWND target;
  LRESULT hit = HTCLIENT;
  {
    guard g(lock());
    pt = M().pos;
    queue* q = input_queue();
    target = q->capture;
  }
  bool captured = target != nullptr;
  if (!captured) target = WindowFromPoint(pt);
  // Leaving a tracked window.
  {
    guard g(lock());
    mouse_state& m = M();
    // The old window is told before the new target gets anything. The request is then dropped, so
    // one request brings at most one leave message.
    if (m.track && m.track != target && (m.track_flags & TME_LEAVE)) {
      if (wnd* tw = find(m.track)) {
        if (tw->q) tw->q->posted.push_back(MSG{m.track, WM_MOUSELEAVE, 0, 0, static_cast<DWORD>(now()), pt});
        wake(tw->q);
      }
      m.track = nullptr;
      m.track_flags = 0;
    }
    // TrackMouseEvent compares against this to see whether the mouse is over the window that asks.
    m.under = target;
    if (move) {
      // The distance is taken from hover_pt, not from the last move, so slow drift adds up: from x
      // = 100, a move to 102 is ignored and one to 103 restarts the wait.
      if (std::abs(pt.x - m.hover_pt.x) > 2 || std::abs(pt.y - m.hover_pt.y) > 2) {
        m.moved_at = now();
        m.hover_pt = pt;
      }
    }
  }
  if (!target) return;
  // A window with the capture skips the hit test, activation and cursor messages. Its hit stays
  // HTCLIENT, so it gets client messages even when the mouse is outside it.
  if (!captured) {
    hit = SendMessage(target, WM_NCHITTEST, 0, MAKELPARAM(static_cast<unsigned>(pt.x), static_cast<unsigned>(pt.y)));
    if (!IsWindowEnabled(target)) return;
  }
  const button_msgs* b = button >= 0 ? &buttons[button] : nullptr;
  UINT cmsg = move ? WM_MOUSEMOVE : (down ? b->down : b->up);
  if (!captured && (move || down)) {
    if (down && IsWindow(target)) {
      HWND root = GetAncestor(target, GA_ROOT);
      DWORD pid;
      // Activation is tried just for a press on a window of the calling thread whose root is not
      // active yet.
      if (root && root != GetActiveWindow() && GetWindowThreadProcessId(root, &pid) == GetCurrentThreadId()) {
        LRESULT r = SendMessage(target, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(root), MAKELPARAM(static_cast<unsigned>(hit), cmsg));
        if (r != MA_NOACTIVATE && r != MA_NOACTIVATEANDEAT && IsWindow(root)) {
          guard g(lock());
          activate(g, root, WA_CLICKACTIVE);
        }
        // The two "eat" answers swallow the click: the function ends before the button message is
        // posted, whether or not the window was activated.
        if (r == MA_ACTIVATEANDEAT || r == MA_NOACTIVATEANDEAT) return;
      }
    }
    if (!IsWindow(target)) return;
    SendMessage(target, WM_SETCURSOR, reinterpret_cast<WPARAM>(target), MAKELPARAM(static_cast<unsigned>(hit), cmsg));
  }
  guard g(lock());
  wnd* w = find(target);
  if (!w || !w->q) return;
  mouse_state& m = M();
  bool client = hit == HTCLIENT;
  UINT msg;
  if (move) {
    msg = client ? WM_MOUSEMOVE : WM_NCMOUSEMOVE;
  } else {
    msg = client ? (down ? b->down : b->up) : (down ? b->ncdown : b->ncup);
    if (!msg) return;
    if (down) {
      uint64_t t = now();
      // In the client area the window class must ask for double clicks with CS_DBLCLKS; on the
      // frame they need no such style.
      bool dbl_ok = client ? (w->cls && (w->cls->wc.style & CS_DBLCLKS)) : true;
      bool near = std::abs(pt.x - m.last_click_pt.x) <= GetSystemMetrics(SM_CXDOUBLECLK) &&
                  std::abs(pt.y - m.last_click_pt.y) <= GetSystemMetrics(SM_CYDOUBLECLK);
      // A press right after a double click cannot be a double click itself, so three quick presses
      // give down, double, down.
      bool is_double = dbl_ok && !m.last_was_double && m.last_click_hwnd == target &&
                       m.last_click_msg == msg && t - m.last_click_time <= GetDoubleClickTime() && near;
      if (is_double) msg = client ? b->dbl : b->ncdbl;
      m.last_was_double = is_double;
      m.last_click_hwnd = target;
      // Stores the plain press message, since msg may have just become the double click one and
      // the next press is compared before that change.
      m.last_click_msg = client ? b->down : b->ncdown;
      m.last_click_time = t;
      m.last_click_pt = pt;
    }
  }
  WPARAM wp;
  LPARAM lp;
  // Client messages carry button flags and coordinates relative to the client area; nonclient ones
  // carry the hit code and screen coordinates.
  if (client) {
    POINT o = client_origin(w);
    wp = mk_flags();
    lp = MAKELPARAM(static_cast<unsigned>(pt.x - o.x), static_cast<unsigned>(pt.y - o.y));
  } else {
    wp = static_cast<WPARAM>(hit);
    lp = MAKELPARAM(static_cast<unsigned>(pt.x), static_cast<unsigned>(pt.y));
  }
  // Moves are merged: a waiting move of the same window is replaced.
  if (msg == WM_MOUSEMOVE || msg == WM_NCMOUSEMOVE) {
    // Searches from the newest entry and stops at the first that is not a move. A move after a
    // click is therefore not merged into one before it, which would put them out of order.
    for (auto it = w->q->input.rbegin(); it != w->q->input.rend(); ++it) {
      if (it->message == msg && it->hwnd == target) {
        *it = MSG{target, msg, wp, lp, static_cast<DWORD>(now()), pt};
        return;
      }
      if (it->message != WM_MOUSEMOVE && it->message != WM_NCMOUSEMOVE) break;
    }
  }
  post_input(w->q, MSG{target, msg, wp, lp, static_cast<DWORD>(now()), pt});
}

}  // namespace

void mouse_event(DWORD flags, DWORD dx, DWORD dy, DWORD data, ULONG_PTR) {
  // The move comes first, so buttons in the same call act at the new position. Presses and
  // releases follow button by button, and the wheel comes last.
  if (flags & MOUSEEVENTF_MOVE) {
    {
      guard g(lock());
      if (flags & MOUSEEVENTF_ABSOLUTE) {
        M().pos = POINT{static_cast<LONG>(dx), static_cast<LONG>(dy)};
      } else {
        M().pos.x += static_cast<LONG>(dx);
        M().pos.y += static_cast<LONG>(dy);
      }
      // Relative moves can run past the edge; the position is held within the screen, at most
      // SCREEN_W - 1 and SCREEN_H - 1.
      M().pos.x = std::clamp<LONG>(M().pos.x, 0, SCREEN_W - 1);
      M().pos.y = std::clamp<LONG>(M().pos.y, 0, SCREEN_H - 1);
    }
    route_mouse(-1, false, true);
  }
  for (int i = 0; i < 3; ++i) {
    const button_msgs& b = buttons[i];
    if (flags & b.down_flag) {
      {
        // The state must change before routing, as the flags in the posted message are read from
        // it. The inner block releases the lock before route_mouse sends messages.
        guard g(lock());
        M().async[b.vk] |= 0x80;
      }
      route_mouse(i, true, false);
    }
    if (flags & b.up_flag) {
      {
        guard g(lock());
        M().async[b.vk] &= static_cast<BYTE>(~0x80);
      }
      route_mouse(i, false, false);
    }
  }
  // The wheel goes to the focus window, not the one under the mouse. The low 16 bits of data
  // become the high word, so a turn of -120 travels as 0xFF88.
  if (flags & MOUSEEVENTF_WHEEL) {
    guard g(lock());
    queue* q = input_queue();
    HWND t = q->focus ? q->focus : q->active;
    if (t)
      post_input(q, MSG{t, WM_MOUSEWHEEL, MAKEWPARAM(static_cast<unsigned>(mk_flags()), data & 0xFFFF),
                        MAKELPARAM(static_cast<unsigned>(M().pos.x), static_cast<unsigned>(M().pos.y)),
                        static_cast<DWORD>(now()), M().pos});
  }
}

BOOL GetCursorPos(POINT* p) {
  if (!p) return FALSE;
  guard g(lock());
  *p = M().pos;
  return TRUE;
}

BOOL SetCursorPos(int x, int y) {
  {
    guard g(lock());
    // Just the stored position changes; no move message is routed from here.
    M().pos = POINT{std::clamp(x, 0, SCREEN_W - 1), std::clamp(y, 0, SCREEN_H - 1)};
  }
  return TRUE;
}

UINT GetDoubleClickTime() { return 500; }

BOOL TrackMouseEvent(TRACKMOUSEEVENT* t) {
  if (!t || t->cbSize != sizeof(TRACKMOUSEEVENT)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  guard g(lock());
  mouse_state& m = M();
  // Cancelling clears the named requests, and just when this window is the tracked one. It
  // succeeds either way.
  if (t->dwFlags & TME_CANCEL) {
    if (m.track == t->hwndTrack) {
      m.track_flags &= ~(t->dwFlags & (TME_HOVER | TME_LEAVE));
      if (!m.track_flags) m.track = nullptr;
    }
    return TRUE;
  }
  if (!find(t->hwndTrack)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if ((t->dwFlags & TME_LEAVE) && m.under != t->hwndTrack) {
    // Not under the mouse: the leave comes at once.
    wnd* w = find(t->hwndTrack);
    if (w->q) w->q->posted.push_back(MSG{t->hwndTrack, WM_MOUSELEAVE, 0, 0, static_cast<DWORD>(now()), m.pos});
    return TRUE;
  }
  // There is one tracking slot, so a new request replaces that of any other window, and the hover
  // wait starts afresh.
  m.track = t->hwndTrack;
  m.track_flags = t->dwFlags & (TME_HOVER | TME_LEAVE);
  m.hover_ms = t->dwHoverTime == HOVER_DEFAULT ? 400 : t->dwHoverTime;
  m.moved_at = now();
  m.hover_pt = m.pos;
  return TRUE;
}

short GetKeyState(int vk) {
  guard g(lock());
  // Reads the calling thread's own key table, while GetAsyncKeyState reads the shared one. The low
  // bit is the toggle state, as for Caps Lock.
  BYTE k = current_queue()->keys[vk & 0xFF];
  return static_cast<short>(((k & 0x80) ? 0x8000 : 0) | (k & 0x01));
}

short GetAsyncKeyState(int vk) {
  guard g(lock());
  return static_cast<short>((M().async[vk & 0xFF] & 0x80) ? 0x8000 : 0);
}

BOOL GetKeyboardState(BYTE* keys) {
  if (!keys) return FALSE;
  guard g(lock());
  memcpy(keys, current_queue()->keys, 256);
  return TRUE;
}

// ---- layouts --------------------------------------------------------------

HKL LoadKeyboardLayout(LPCSTR id, UINT flags) {
  if (!id) return nullptr;
  // The id is compared without regard to case, so "0000040d" finds the Hebrew layout. With
  // KLF_ACTIVATE it also becomes the calling thread's layout.
  for (const layout& l : layouts()) {
    if (strcasecmp(l.id, id) == 0) {
      HKL h = reinterpret_cast<HKL>(l.hkl);
      if (flags & KLF_ACTIVATE) ActivateKeyboardLayout(h, 0);
      return h;
    }
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return nullptr;
}

HKL GetKeyboardLayout(DWORD thread) {
  guard g(lock());
  queue* q = thread ? queue_of_thread(thread) : current_queue();
  if (!q) return nullptr;
  // A queue without a chosen layout reports the US one, which matches what layout_of falls back
  // to.
  return q->layout ? q->layout : reinterpret_cast<HKL>(layouts()[0].hkl);
}

// Changes the layout of the calling thread alone and returns the former one. An unknown handle
// changes nothing and gives null.
HKL ActivateKeyboardLayout(HKL h, UINT) {
  for (const layout& l : layouts()) {
    if (reinterpret_cast<HKL>(l.hkl) == h) {
      guard g(lock());
      queue* q = current_queue();
      HKL old = q->layout ? q->layout : reinterpret_cast<HKL>(layouts()[0].hkl);
      q->layout = h;
      return old;
    }
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return nullptr;
}

short VkKeyScanEx(char ch, HKL h) {
  // The byte is read in the thread's code page and its UTF-8 form decoded again. In page 1255,
  // 0xE0 becomes 0xD7 0x90 and then U+05D0, which the Hebrew layout has on T.
  std::string u = to_utf8(&ch, 1);
  uint32_t cp = static_cast<unsigned char>(u.empty() ? 0 : u[0]);
  if (u.size() == 2) cp = ((u[0] & 0x1Fu) << 6) | (u[1] & 0x3Fu);
  if (u.size() == 3) cp = ((u[0] & 0x0Fu) << 12) | ((u[1] & 0x3Fu) << 6) | (u[2] & 0x3Fu);
  const layout& l = layout_of(h);
  for (const key_def& k : l.keys) {
    if (k.vk == VK_LSHIFT || k.vk == VK_RSHIFT) continue;
    bool letter = k.vk >= 'A' && k.vk <= 'Z';
    if (letter && l.hkl == 0x04090409) {
      // The low byte of the result is the key; 0x100 adds Shift and 0x200 adds Ctrl. On the US
      // layout 'a' gives 0x41 and 'A' gives 0x141.
      if (cp == static_cast<uint32_t>(k.vk - 'A' + 'a')) return k.vk;
      if (cp == k.vk) return static_cast<short>(0x100 | k.vk);
      continue;
    }
    if (k.normal == cp && cp) return k.vk;
    if (k.shift == cp && cp) return static_cast<short>(0x100 | k.vk);
  }
  // Reached after the table search, so character 13 is reported as the Return key, not as Ctrl+M.
  // Character 1 has no key and becomes Ctrl+A, 0x241.
  if (cp >= 1 && cp <= 26) return static_cast<short>(0x200 | ('A' + cp - 1));
  return -1;
}

short VkKeyScan(char ch) { return VkKeyScanEx(ch, GetKeyboardLayout(0)); }

UINT MapVirtualKeyEx(UINT code, UINT type, HKL h) {
  const layout& l = layout_of(h);
  switch (type) {
    case MAPVK_VK_TO_VSC:
      for (const key_def& k : l.keys)
        if (k.vk == code) return k.scan;
      return 0;
    case MAPVK_VSC_TO_VK:
      for (const key_def& k : l.keys)
        if (k.scan == code) return k.vk;
      return 0;
    case MAPVK_VK_TO_CHAR:
      for (const key_def& k : l.keys)
        if (k.vk == code) {
          if (code >= 'A' && code <= 'Z') return code;
          // Characters beyond ASCII are reported as 0, such as the Hebrew letter on VK_OEM_1.
          return k.normal < 0x80 ? k.normal : 0;
        }
      return 0;
  }
  return 0;
}

UINT MapVirtualKey(UINT code, UINT type) { return MapVirtualKeyEx(code, type, GetKeyboardLayout(0)); }

// ---- caret ----------------------------------------------------------------

BOOL CreateCaret(HWND h, HBITMAP bmp, int w, int ht) {
  guard g(lock());
  wnd* win = find(h);
  // A caret belongs to the thread's queue, so the window must be one of the calling thread's.
  // Creating one replaces the caret that the queue had.
  if (!win || win->q != current_queue()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  caret_state& c = current_queue()->caret;
  c = caret_state{};
  c.hwnd = h;
  // A width or height of zero or less falls back to the thickness of a window border.
  c.w = w > 0 ? w : GetSystemMetrics(SM_CXBORDER);
  c.h = ht > 0 ? ht : GetSystemMetrics(SM_CYBORDER);
  c.bitmap = bmp;
  return TRUE;
}

BOOL DestroyCaret() {
  guard g(lock());
  caret_state& c = current_queue()->caret;
  if (!c.hwnd) return FALSE;
  c = caret_state{};
  return TRUE;
}

BOOL ShowCaret(HWND h) {
  guard g(lock());
  caret_state& c = current_queue()->caret;
  // A null window means whichever one owns this thread's caret. The count cannot drop below 0, and
  // two HideCaret calls need two ShowCaret calls to undo them.
  if (!c.hwnd || (h && h != c.hwnd) || c.hide_count == 0) return FALSE;
  --c.hide_count;
  return TRUE;
}

BOOL HideCaret(HWND h) {
  guard g(lock());
  caret_state& c = current_queue()->caret;
  if (!c.hwnd || (h && h != c.hwnd)) return FALSE;
  ++c.hide_count;
  return TRUE;
}

BOOL SetCaretPos(int x, int y) {
  guard g(lock());
  caret_state& c = current_queue()->caret;
  if (!c.hwnd) return FALSE;
  c.pos = POINT{x, y};
  return TRUE;
}

BOOL GetCaretPos(POINT* p) {
  guard g(lock());
  caret_state& c = current_queue()->caret;
  if (!p || !c.hwnd) return FALSE;
  *p = c.pos;
  return TRUE;
}

UINT GetCaretBlinkTime() { return 530; }

// ---- cursors and code pages -----------------------------------------------

HCURSOR SetCursor(HCURSOR c) {
  guard g(lock());
  HCURSOR old = M().cursor;
  M().cursor = c;
  cursor_recorded(c);
  return old;
}

HCURSOR GetCursor() {
  guard g(lock());
  return M().cursor;
}

int ShowCursor(BOOL show) {
  guard g(lock());
  // Returns the new count, which starts at 0 and may go negative: the first hide returns -1.
  return show ? ++M().show_count : --M().show_count;
}

UINT GetACP() { return thread_acp; }

BOOL SetThreadACP(UINT cp) {
  // Refuses pages without a converter name, since to_utf8 and from_utf8 would otherwise pass their
  // bytes through unconverted.
  if (cp != CP_UTF8 && !iconv_name(cp)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  thread_acp = cp;
  return TRUE;
}

}  // namespace w32
