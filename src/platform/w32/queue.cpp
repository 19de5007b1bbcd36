// Per-thread message queues, sending and posting, timers and the clock.
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/clock.h"
#include "platform/thread.h"
#include "platform/w32/clock.h"
#include "platform/w32/input.h"
#include "platform/w32/state.h"

namespace w32 {
namespace detail {

namespace {

struct queues {
  std::unordered_map<DWORD, queue*> by_tid;
  std::vector<std::string> registered;
  trace_fn trace;
};

queues& Q() {
  static auto* q = new queues;
  return *q;
}

class monotonic : public clock {
 public:
  uint64_t now_ms() override { return plat::ticks_ms(); }
};

monotonic& mono() {
  static auto* m = new monotonic;
  return *m;
}

std::atomic<clock*>& installed() {
  static std::atomic<clock*> c{nullptr};
  return c;
}

void drop_queue(queue* q);

}  // namespace

void forget_thread_windows(queue* q);

namespace {

// Owns the calling thread's queue; at thread exit its windows go away
// without messages and the threads waiting on it get an answer of 0.
struct queue_holder {
  queue* q = nullptr;
  ~queue_holder() {
    if (q) drop_queue(q);
  }
};

thread_local queue_holder holder;

void drop_queue(queue* q) {
  guard g(lock());
  for (auto& s : q->sent) {
    s->done = true;
    if (s->from) s->from->cv.notify_all();
  }
  q->sent.clear();
  Q().by_tid.erase(q->tid);
  // Windows of the thread are removed from the tree and the table.
  forget_thread_windows(q);
  delete q;
}

}  // namespace

queue* current_queue() {
  if (!holder.q) {
    holder.q = new queue;
    holder.q->tid = plat::current_thread_id();
    Q().by_tid[holder.q->tid] = holder.q;
  }
  return holder.q;
}

queue* queue_of_thread(DWORD tid) {
  auto it = Q().by_tid.find(tid);
  return it == Q().by_tid.end() ? nullptr : it->second;
}

void wake(queue* q) {
  if (q) q->cv.notify_all();
}

void wake_all() {
  for (auto& [tid, q] : Q().by_tid) q->cv.notify_all();
}

uint64_t now() { return current_clock().now_ms(); }

void notify_queues() {
  guard g(lock());
  wake_all();
}

void set_trace(trace_fn fn) {
  guard g(lock());
  Q().trace = std::move(fn);
}

LRESULT call_proc(guard& g, HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  wnd* w = find(h);
  if (!w || !w->proc) return 0;
  WNDPROC p = w->proc;
  trace_fn tr = Q().trace;
  g.unlock();
  LRESULT r = 0;
  try {
    if (tr) tr(h, msg, wp, lp);
    r = p(h, msg, wp, lp);
  } catch (...) {
    g.lock();
    throw;
  }
  g.lock();
  return r;
}

namespace {

void answer_one(guard& g, queue* q) {
  std::shared_ptr<sent_msg> s = q->sent.front();
  q->sent.pop_front();
  q->answering.push_back(s);
  LRESULT r = 0;
  try {
    r = call_proc(g, s->hwnd, s->msg, s->wp, s->lp);
  } catch (...) {
    q->answering.pop_back();
    if (!s->done) {
      s->done = true;
      wake(s->from);
    }
    throw;
  }
  q->answering.pop_back();
  if (!s->done) {
    s->result = r;
    s->done = true;
    wake(s->from);
  }
}

void answer_sent(guard& g, queue* q) {
  while (!q->sent.empty()) answer_one(g, q);
}

}  // namespace

LRESULT send(guard& g, HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  wnd* w = find(h);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  queue* me = current_queue();
  if (w->q == me || !w->q) return call_proc(g, h, msg, wp, lp);
  auto s = std::make_shared<sent_msg>();
  s->hwnd = h;
  s->msg = msg;
  s->wp = wp;
  s->lp = lp;
  s->from = me;
  w->q->sent.push_back(s);
  wake(w->q);
  while (!s->done) {
    if (!me->sent.empty()) {
      answer_one(g, me);
      continue;
    }
    me->cv.wait(g);
  }
  return s->result;
}

void post_input(queue* q, const MSG& m) {
  q->input.push_back(m);
  wake(q);
}

namespace {

bool in_range(UINT m, UINT lo, UINT hi) {
  if (lo == 0 && hi == 0) return true;
  if (lo > hi) return m >= lo || m <= hi;
  return m >= lo && m <= hi;
}

bool hwnd_ok(HWND filt, HWND h) {
  if (!filt) return true;
  if (filt == reinterpret_cast<HWND>(-1)) return h == nullptr;
  if (h == filt) return true;
  wnd* w = find(h);
  while (w && (w->style & WS_CHILD)) {
    if (w->parent == filt) return true;
    w = find(w->parent);
  }
  return false;
}

void note_input(queue* q, const MSG& m) {
  auto set = [&](int vk, bool down) {
    BYTE& k = q->keys[vk & 0xFF];
    if (down) {
      if (!(k & 0x80)) k ^= 0x01;  // toggles on each press
      k |= 0x80;
    } else {
      k &= static_cast<BYTE>(~0x80);
    }
  };
  switch (m.message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYUP: {
      bool down = m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN;
      int vk = static_cast<int>(m.wParam & 0xFF);
      set(vk, down);
      bool ext = (m.lParam >> 24) & 1;
      if (vk == VK_SHIFT) set(((m.lParam >> 16) & 0xFF) == 0x36 ? VK_RSHIFT : VK_LSHIFT, down);
      if (vk == VK_CONTROL) set(ext ? VK_RCONTROL : VK_LCONTROL, down);
      if (vk == VK_MENU) set(ext ? VK_RMENU : VK_LMENU, down);
      break;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK: set(VK_LBUTTON, true); break;
    case WM_LBUTTONUP:
    case WM_NCLBUTTONUP: set(VK_LBUTTON, false); break;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
    case WM_NCRBUTTONDOWN: set(VK_RBUTTON, true); break;
    case WM_RBUTTONUP:
    case WM_NCRBUTTONUP: set(VK_RBUTTON, false); break;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONDBLCLK: set(VK_MBUTTON, true); break;
    case WM_MBUTTONUP: set(VK_MBUTTON, false); break;
  }
}

// The window of the thread, in tree order, that owes a WM_PAINT.
HWND paint_candidate(queue* q, HWND filt, HWND at) {
  wnd* w = find(at);
  if (!w) return nullptr;
  if (w->q == q && w->h != desktop() && (w->style & WS_VISIBLE) &&
      (!w->update.empty() || w->internal_paint) && hwnd_ok(filt, w->h))
    return w->h;
  if (w->h != desktop() && !(w->style & WS_VISIBLE)) return nullptr;
  for (auto it = w->children.rbegin(); it != w->children.rend(); ++it) {
    HWND c = paint_candidate(q, filt, *it);
    if (c) return c;
  }
  return nullptr;
}

bool peek(guard& g, MSG* out, HWND filt, UINT lo, UINT hi, UINT flags) {
  queue* q = current_queue();
  answer_sent(g, q);
  input_tick(g, q);
  bool remove = flags & PM_REMOVE;
  for (auto* list : {&q->posted, &q->input}) {
    for (auto it = list->begin(); it != list->end(); ++it) {
      if (!hwnd_ok(filt, it->hwnd) || !in_range(it->message, lo, hi)) continue;
      MSG m = *it;
      if (remove) list->erase(it);
      if (list == &q->input) note_input(q, m);
      q->msg_time = m.time;
      q->msg_pos = m.pt;
      *out = m;
      return true;
    }
  }
  DWORD t = static_cast<DWORD>(now());
  if (q->quit && in_range(WM_QUIT, lo, hi)) {
    *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q->quit_code), 0, t, q->msg_pos};
    if (remove) q->quit = false;
    return true;
  }
  if (in_range(WM_PAINT, lo, hi)) {
    HWND p = paint_candidate(q, filt, desktop());
    if (p) {
      wnd* w = find(p);
      if (remove && w->update.empty()) w->internal_paint = false;
      *out = MSG{p, WM_PAINT, 0, 0, t, q->msg_pos};
      return true;
    }
  }
  if (in_range(WM_TIMER, lo, hi)) {
    uint64_t n = now();
    timer* best = nullptr;
    for (timer& tm : q->timers)
      if (tm.due <= n && hwnd_ok(filt, tm.hwnd) && (!best || tm.due < best->due)) best = &tm;
    if (best) {
      *out = MSG{best->hwnd, WM_TIMER, best->id, reinterpret_cast<LPARAM>(best->fn), t, q->msg_pos};
      // Missed periods are not made up: one message, then a full period.
      if (remove) best->due = n + best->elapse;
      q->msg_time = t;
      return true;
    }
  }
  return false;
}

// Waits for anything new in the queue, or for the next timer of the real clock.
void wait_queue(guard& g, queue* q) {
  if (!q->sent.empty() || !q->posted.empty() || !q->input.empty() || q->quit) return;
  uint64_t next = UINT64_MAX;
  for (timer& t : q->timers) next = std::min(next, t.due);
  if (installed().load() || next == UINT64_MAX) {
    q->cv.wait(g);
    return;
  }
  uint64_t n = now();
  if (next <= n) return;
  q->cv.wait_for(g, std::chrono::milliseconds(next - n));
}

}  // namespace
}  // namespace detail

using namespace detail;

uint64_t virtual_clock::now_ms() { return now_.load(); }

void virtual_clock::advance(uint64_t ms) {
  now_ += ms;
  notify_queues();
}

void set_clock(clock* c) {
  installed().store(c);
  notify_queues();
}

clock& current_clock() {
  clock* c = installed().load();
  return c ? *c : mono();
}

DWORD GetTickCount() { return static_cast<DWORD>(current_clock().now_ms()); }

DWORD GetCurrentThreadId() { return plat::current_thread_id(); }

LRESULT SendMessage(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  guard g(lock());
  if (h == HWND_BROADCAST) {
    std::vector<HWND> all = find(desktop())->children;
    for (HWND c : all)
      if (find(c)) send(g, c, msg, wp, lp);
    return 0;
  }
  return send(g, h, msg, wp, lp);
}

namespace {

MSG make_msg(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  POINT pt{0, 0};
  GetCursorPos(&pt);
  return MSG{h, msg, wp, lp, static_cast<DWORD>(now()), pt};
}

}  // namespace

BOOL PostMessage(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (!h) return PostThreadMessage(GetCurrentThreadId(), msg, wp, lp);
  MSG m = make_msg(h, msg, wp, lp);
  guard g(lock());
  if (h == HWND_BROADCAST) {
    for (HWND c : find(desktop())->children) {
      wnd* w = find(c);
      if (w->q) {
        m.hwnd = c;
        w->q->posted.push_back(m);
        wake(w->q);
      }
    }
    return TRUE;
  }
  wnd* w = find(h);
  if (!w || !w->q) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  w->q->posted.push_back(m);
  wake(w->q);
  return TRUE;
}

BOOL PostThreadMessage(DWORD thread, UINT msg, WPARAM wp, LPARAM lp) {
  MSG m = make_msg(nullptr, msg, wp, lp);
  guard g(lock());
  if (thread == GetCurrentThreadId()) current_queue();
  queue* q = queue_of_thread(thread);
  if (!q) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  q->posted.push_back(m);
  wake(q);
  return TRUE;
}

void PostQuitMessage(int code) {
  guard g(lock());
  queue* q = current_queue();
  q->quit = true;
  q->quit_code = code;
  wake(q);
}

BOOL PeekMessage(MSG* msg, HWND h, UINT lo, UINT hi, UINT remove) {
  if (!msg) return FALSE;
  guard g(lock());
  if (h && h != reinterpret_cast<HWND>(-1) && !find(h)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return peek(g, msg, h, lo, hi, remove) ? TRUE : FALSE;
}

BOOL GetMessage(MSG* msg, HWND h, UINT lo, UINT hi) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  guard g(lock());
  queue* q = current_queue();
  for (;;) {
    if (h && h != reinterpret_cast<HWND>(-1) && !find(h)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return -1;
    }
    if (peek(g, msg, h, lo, hi, PM_REMOVE)) return msg->message == WM_QUIT ? FALSE : TRUE;
    wait_queue(g, q);
  }
}

BOOL WaitMessage() {
  guard g(lock());
  queue* q = current_queue();
  answer_sent(g, q);
  MSG m;
  if (peek(g, &m, nullptr, 0, 0, PM_NOREMOVE)) return TRUE;
  wait_queue(g, q);
  return TRUE;
}

DWORD GetQueueStatus(UINT flags) {
  guard g(lock());
  queue* q = current_queue();
  DWORD s = 0;
  if (!q->posted.empty()) s |= QS_POSTMESSAGE;
  for (const MSG& m : q->input) s |= (m.message >= WM_KEYFIRST && m.message <= WM_KEYLAST) ? QS_KEY
                                     : m.message == WM_MOUSEMOVE ? QS_MOUSEMOVE : QS_MOUSEBUTTON;
  if (!q->sent.empty()) s |= QS_SENDMESSAGE;
  if (paint_candidate(q, nullptr, desktop())) s |= QS_PAINT;
  uint64_t n = now();
  for (timer& t : q->timers)
    if (t.due <= n) s |= QS_TIMER;
  return s & flags;
}

BOOL InSendMessage() {
  guard g(lock());
  return current_queue()->answering.empty() ? FALSE : TRUE;
}

BOOL ReplyMessage(LRESULT result) {
  guard g(lock());
  queue* q = current_queue();
  if (q->answering.empty()) return FALSE;
  auto& s = q->answering.back();
  if (s->done) return FALSE;
  s->result = result;
  s->done = true;
  wake(s->from);
  return TRUE;
}

UINT RegisterWindowMessage(LPCSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  guard g(lock());
  auto& r = Q().registered;
  for (size_t i = 0; i < r.size(); ++i)
    if (strcasecmp(r[i].c_str(), name) == 0) return static_cast<UINT>(0xC000 + i);
  if (r.size() >= 0x4000) return 0;
  r.push_back(name);
  return static_cast<UINT>(0xC000 + r.size() - 1);
}

DWORD GetMessageTime() {
  guard g(lock());
  return current_queue()->msg_time;
}

DWORD GetMessagePos() {
  guard g(lock());
  POINT p = current_queue()->msg_pos;
  return static_cast<DWORD>(MAKELPARAM(static_cast<unsigned>(p.x), static_cast<unsigned>(p.y)));
}

LRESULT DispatchMessage(const MSG* m) {
  if (!m) return 0;
  guard g(lock());
  queue* q = current_queue();
  if (m->message == WM_TIMER && m->lParam) {
    // Only a procedure given to SetTimer is called from lParam.
    TIMERPROC fn = nullptr;
    for (timer& t : q->timers)
      if (t.hwnd == m->hwnd && t.id == m->wParam && reinterpret_cast<LPARAM>(t.fn) == m->lParam) fn = t.fn;
    if (fn) {
      g.unlock();
      fn(m->hwnd, WM_TIMER, m->wParam, GetTickCount());
      return 0;
    }
  }
  if (!m->hwnd) return 0;
  if (!owned(m->hwnd, q)) return 0;
  return call_proc(g, m->hwnd, m->message, m->wParam, m->lParam);
}

BOOL TranslateMessage(const MSG* m) {
  if (!m) return FALSE;
  if (m->message != WM_KEYDOWN && m->message != WM_SYSKEYDOWN) return FALSE;
  BYTE keys[256];
  GetKeyboardState(keys);
  char buf[8];
  int n = detail::vk_to_chars(static_cast<UINT>(m->wParam), keys, buf, sizeof buf);
  if (n <= 0) return FALSE;
  UINT cm = m->message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR;
  guard g(lock());
  queue* q = current_queue();
  // The characters come next, before any later key.
  auto at = q->posted.begin();
  for (int i = 0; i < n; ++i) {
    MSG c{m->hwnd, cm, static_cast<WPARAM>(static_cast<unsigned char>(buf[i])), m->lParam, m->time, m->pt};
    at = q->posted.insert(at, c) + 1;
  }
  return TRUE;
}

UINT_PTR SetTimer(HWND h, UINT_PTR id, UINT elapse, TIMERPROC fn) {
  guard g(lock());
  queue* q = current_queue();
  if (h) {
    if (!owned(h, q)) return 0;
  }
  elapse = std::clamp<UINT>(elapse, 10, 0x7FFFFFFF);
  uint64_t due = now() + elapse;
  if (!h && id == 0) {
    id = q->next_thread_timer++;
    while (std::any_of(q->timers.begin(), q->timers.end(),
                       [&](const timer& t) { return !t.hwnd && t.id == id; }))
      id = q->next_thread_timer++;
  }
  for (timer& t : q->timers) {
    if (t.hwnd == h && t.id == id) {
      t.elapse = elapse;
      t.fn = fn;
      t.due = due;
      return h ? (id ? id : 1) : id;
    }
  }
  q->timers.push_back(timer{h, id, elapse, fn, due});
  wake(q);
  return h ? (id ? id : 1) : id;
}

BOOL KillTimer(HWND h, UINT_PTR id) {
  guard g(lock());
  queue* q = current_queue();
  size_t before = q->timers.size();
  std::erase_if(q->timers, [&](const timer& t) { return t.hwnd == h && t.id == id; });
  return q->timers.size() != before;
}

}  // namespace w32
