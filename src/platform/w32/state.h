// The window layer's shared state: classes, windows and per-thread queues,
// all guarded by one lock. Window procedures are always called with the lock
// released; code that calls one looks the window up again afterwards.
#pragma once

#include <cairo.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/w32/region.h"
#include "platform/w32/user.h"

namespace w32::detail {

std::mutex& lock();
using guard = std::unique_lock<std::mutex>;

inline constexpr int SCREEN_W = 1024;
inline constexpr int SCREEN_H = 768;

struct wnd_class {
  ATOM atom = 0;
  std::string name;
  std::string menu_name;
  WNDCLASSEX wc{};
  std::vector<BYTE> extra;
  int windows = 0;
};

struct timer {
  HWND hwnd;
  UINT_PTR id;
  UINT elapse;
  TIMERPROC fn;
  uint64_t due;
};

struct queue;

// A message sent across threads, waiting in the target's queue.
struct sent_msg {
  HWND hwnd;
  UINT msg;
  WPARAM wp;
  LPARAM lp;
  LRESULT result = 0;
  bool done = false;
  queue* from = nullptr;
};

struct caret_state {
  HWND hwnd = nullptr;
  int w = 0, h = 0;
  POINT pos{0, 0};
  int hide_count = 1;
  HBITMAP bitmap = nullptr;
};

struct queue {
  DWORD tid = 0;
  std::condition_variable cv;
  std::deque<MSG> posted;
  std::deque<MSG> input;
  std::deque<std::shared_ptr<sent_msg>> sent;
  std::vector<std::shared_ptr<sent_msg>> answering;  // sent messages being answered, innermost last
  std::vector<timer> timers;
  bool quit = false;
  int quit_code = 0;
  HWND active = nullptr;
  HWND focus = nullptr;
  HWND capture = nullptr;
  caret_state caret;
  BYTE keys[256] = {};
  DWORD msg_time = 0;
  POINT msg_pos{0, 0};
  UINT_PTR next_thread_timer = 1;
  HKL layout = nullptr;
};

struct wnd {
  HWND h = nullptr;
  wnd_class* cls = nullptr;
  WNDPROC proc = nullptr;
  DWORD style = 0;
  DWORD ex = 0;
  std::string text;
  HWND parent = nullptr;  // the desktop for top-level windows
  HWND owner = nullptr;
  std::vector<HWND> children;  // top of the z-order first
  RECT wr{};                   // window rectangle in the parent's client coordinates
  RECT cr{};                   // client rectangle, same coordinates
  LONG_PTR id = 0;             // control id, or the menu of a top-level window
  LONG_PTR userdata = 0;
  HINSTANCE inst = nullptr;
  std::vector<BYTE> extra;
  std::map<std::string, void*> props;
  queue* q = nullptr;
  bool destroying = false;
  bool created = false;
  // Painting: the update region in client coordinates, and what the next
  // BeginPaint owes (a frame, an erase).
  region update;
  bool nc_pending = false;
  bool erase_pending = false;
  bool internal_paint = false;
  RECT normal{};  // the restored rectangle of a minimised or maximised window
  POINT min_pos{-1, -1};
  POINT max_pos{-1, -1};
  bool restore_max = false;  // minimised from maximised: a restore maximises again
  // The pixels of a top-level window (children draw into their root's).
  cairo_surface_t* surface = nullptr;
  HFONT font = nullptr;
  // Scroll bars of the non-client area.
  struct scroll {
    int min = 0, max = 100, page = 0, pos = 0, track = 0;
    bool shown = false;
  } hs, vs;
  HMENU menu_bar() const { return (style & WS_CHILD) ? nullptr : reinterpret_cast<HMENU>(id); }
};

// The classes the system provides, registered once before the first window
// or class lookup (without the lock).
void system_classes();
void register_mdi_class();
void register_dialog_class();
void register_button_class();  // ctl/
void register_static_class();
void register_scrollbar_class();
void register_edit_class();
void register_listbox_class();
void register_combobox_class();
void register_statusbar_class();
void register_treeview_class();
void register_tooltip_class();
void register_updown_class();
void register_richedit_class();
void register_toolbar_class();
void register_rebar_class();

// Lookups, under the lock. Null for a handle that never was or is destroyed.
wnd* find(HWND h);
wnd* checked(HWND h);  // find, setting ERROR_INVALID_WINDOW_HANDLE when null
wnd* owned(HWND h, queue* q);  // checked, and of the queue's thread (else ERROR_WINDOW_OF_OTHER_THREAD)
queue* current_queue();
queue* queue_of_thread(DWORD tid);
HWND desktop();
wnd_class* find_class(LPCSTR name);
HWND root_of(HWND h);
POINT client_origin(wnd* w);  // screen position of the client area's top-left
POINT window_origin(wnd* w);  // screen position of the window's top-left
bool visible_chain(wnd* w);   // the window and all its parents visible
void wake(queue* q);
void wake_all();
uint64_t now();
// Wakes the GUI's own threads from outside (the virtual clock).
void notify_queues();

// Calls a window's procedure with the lock released (the lock is held on
// entry and on return).
LRESULT call_proc(guard& g, HWND h, UINT msg, WPARAM wp, LPARAM lp);
// SendMessage with the lock held on entry and on return.
LRESULT send(guard& g, HWND h, UINT msg, WPARAM wp, LPARAM lp);
// Puts an input message into the queue of the window's thread.
void post_input(queue* q, const MSG& m);

// Messages seen by the trace hook (tests): every call of a window procedure
// through SendMessage or DispatchMessage.
using trace_fn = std::function<void(HWND, UINT, WPARAM, LPARAM)>;
void set_trace(trace_fn fn);

// Painting helpers of the drawing side.
void nc_metrics(DWORD style, DWORD ex, bool menu, RECT* insets);
void ensure_surface(wnd* w);
void drop_surface(wnd* w);
void invalidate(wnd* w, const region& client_rgn, bool erase, bool frame, bool children);
void paint_nonclient(HWND h);
void erase_background(HWND h, HDC dc);
LRESULT def_hittest(HWND h, POINT screen);
// Activation and focus moves with the lock held (they send messages).
void activate(guard& g, HWND h, WPARAM how);
void set_focus(guard& g, HWND h);
void release_capture(guard& g);
void forget_window(guard& g, HWND h);  // input state after a window is destroyed or hidden
void caret_forget(queue* q, HWND h);
void forget_thread_windows(queue* q);
HWND foreground_window();
void cursor_recorded(HCURSOR c);  // the test recorder of SetCursor
void beep_recorded(const std::string& what);
void modal_unanswered(const std::string& what);
// Keyboard or mouse input for a window other than `w` and its children (a
// modal loop swallows it).
inline bool input_elsewhere(const MSG& m, HWND w) {
  bool input = (m.message >= WM_KEYFIRST && m.message <= WM_KEYLAST) ||
               (m.message >= WM_MOUSEFIRST && m.message <= WM_MOUSELAST) ||
               (m.message >= WM_NCMOUSEMOVE && m.message <= WM_NCRBUTTONUP);
  return input && m.hwnd != w && !IsChild(w, m.hwnd);
}
// Nested modal loops (boxes, dialogs) of the calling thread, and their limit.
inline constexpr int MAX_MODAL_DEPTH = 16;
int& modal_depth();
// The modal driver's answer for a loop, or -1 with no driver.
int modal_answer(const std::string& kind, HWND h, const std::string& text, const std::string& caption, UINT flags);
// The menu bar's keyboard loop: Alt plus a mnemonic opens that item's popup.
void key_menu(HWND h, int ch);  // ch 0: F10, the bar selected without a popup
// The window's system menu as a modal popup; the chosen command is sent as
// WM_SYSCOMMAND.
void system_menu(HWND h);
void drop_system_menu(HWND h);
// Text of the thread's ANSI code page as UTF-8, and back ('?' for what
// the code page cannot hold).
std::string to_utf8(const char* s, int len);
// Text from one iconv encoding to another, '?' for what the source does not
// define; the text unchanged when the pair cannot be opened (`opened` false).
std::string convert(const char* to, const char* from, const char* s, size_t n, bool* opened = nullptr);
std::string from_utf8(const std::string& s);  // at thread exit, without messages
// The bytes of the character that `lead` starts in code page cp.
int char_bytes(UINT cp, unsigned char lead);
// The next (dir > 0) or previous character start from byte `at` of text in
// the thread's ANSI code page, `from` a character start at or before it
// (where walking back begins); at the text's end it stays there.
size_t char_step(const std::string& t, size_t from, size_t at, int dir);
// Right-to-left text: the embedding level of each byte of text in the
// thread's ANSI code page (odd levels run right to left), the paragraph
// right to left or not; and the visual order of runs of the given levels
// (their indexes, left to right).
std::vector<unsigned char> bidi_levels(const char* s, size_t len, bool rtl);
std::vector<size_t> bidi_visual_order(const std::vector<unsigned char>& run_levels);
// The face names the layer draws, each with whether it is of fixed pitch.
std::vector<std::pair<std::string, bool>> font_faces();
// The characters a key makes under the thread's layout, in the ANSI code page.
int vk_to_chars(UINT vk, const BYTE* keys, char* out, int size);
// Hover tracking, checked as the queue is read.
void input_tick(guard& g, queue* q);

}  // namespace w32::detail
