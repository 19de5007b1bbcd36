#include "platform/w32/testing.h"

#include <cstring>

#include "platform/w32/gdi_state.h"
#include "platform/w32/input.h"

namespace w32 {
namespace detail {

namespace {

struct recorders {
  std::vector<HCURSOR> cursors;
  std::vector<std::string> beeps;
  std::vector<std::string> unanswered;
  std::function<int(const testkit::modal_info&)> driver;
};

recorders& R() {
  static auto* r = new recorders;
  return *r;
}

}  // namespace

void cursor_recorded(HCURSOR c) { R().cursors.push_back(c); }

void beep_recorded(const std::string& what) {
  guard g(lock());
  R().beeps.push_back(what);
}

void modal_unanswered(const std::string& what) {
  guard g(lock());
  R().unanswered.push_back(what);
}

int modal_answer(const std::string& kind, HWND h, const std::string& text, const std::string& caption, UINT flags) {
  std::function<int(const testkit::modal_info&)> fn;
  {
    guard g(lock());
    fn = R().driver;
  }
  if (!fn) return -1;
  return fn(testkit::modal_info{kind, h, text, caption, flags});
}

}  // namespace detail

namespace testkit {

using namespace detail;

int run_until_idle(int limit) {
  int n = 0;
  MSG m;
  while (n < limit && PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
    if (m.message == WM_QUIT) {
      // Put it back for the loop that owns the queue.
      PostQuitMessage(static_cast<int>(m.wParam));
      break;
    }
    TranslateMessage(&m);
    DispatchMessage(&m);
    ++n;
  }
  return n;
}

std::vector<uint32_t> snapshot(HWND h, int* width, int* height) {
  guard g(lock());
  std::vector<uint32_t> out;
  cairo_surface_t* img = nullptr;
  int W = SCREEN_W, H = SCREEN_H;
  if (!h) {
    img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, W, H);
    cairo_t* cr = cairo_create(img);
    cairo_set_source_surface(cr, screen_surface(), 0, 0);
    cairo_paint(cr);
    wnd* d = find(desktop());
    for (auto it = d->children.rbegin(); it != d->children.rend(); ++it) {
      wnd* w = find(*it);
      if (!w || !(w->style & WS_VISIBLE) || !w->surface) continue;
      cairo_set_source_surface(cr, w->surface, w->wr.left, w->wr.top);
      cairo_paint(cr);
    }
    cairo_destroy(cr);
  } else {
    wnd* w = find(h);
    if (!w) return out;
    wnd* root = find(root_of(h));
    if (!root || !root->surface) return out;
    W = w->wr.right - w->wr.left;
    H = w->wr.bottom - w->wr.top;
    if (W <= 0 || H <= 0) return out;
    POINT ro = window_origin(root), wo = window_origin(w);
    img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, W, H);
    cairo_t* cr = cairo_create(img);
    cairo_set_source_surface(cr, root->surface, ro.x - wo.x, ro.y - wo.y);
    cairo_paint(cr);
    cairo_destroy(cr);
  }
  cairo_surface_flush(img);
  const unsigned char* data = cairo_image_surface_get_data(img);
  int stride = cairo_image_surface_get_stride(img);
  out.resize(static_cast<size_t>(W) * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      out[static_cast<size_t>(y) * W + x] = reinterpret_cast<const uint32_t*>(data + y * stride)[x] & 0xFFFFFF;
  cairo_surface_destroy(img);
  if (width) *width = W;
  if (height) *height = H;
  return out;
}

bool snapshot_png(HWND h, const std::string& path) {
  int w = 0, ht = 0;
  std::vector<uint32_t> px = snapshot(h, &w, &ht);
  if (px.empty()) return false;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, ht);
  cairo_surface_flush(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < ht; ++y)
    memcpy(data + y * stride, &px[static_cast<size_t>(y) * w], static_cast<size_t>(w) * 4);
  cairo_surface_mark_dirty(s);
  bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  return ok;
}

namespace {

void dump(HWND h, int depth, std::string& out) {
  wnd* w = find(h);
  if (!w) return;
  POINT o = window_origin(w);
  out += std::string(static_cast<size_t>(depth) * 2, ' ');
  out += (w->cls ? w->cls->name : std::string("#32769")) + " \"" + w->text + "\" (" + std::to_string(o.x) + "," +
         std::to_string(o.y) + ")-(" + std::to_string(o.x + w->wr.right - w->wr.left) + "," +
         std::to_string(o.y + w->wr.bottom - w->wr.top) + ")";
  if (!(w->style & WS_VISIBLE)) out += " hidden";
  if (w->style & WS_DISABLED) out += " disabled";
  out += "\n";
  for (HWND c : w->children) dump(c, depth + 1, out);
}

}  // namespace

std::string window_tree() {
  guard g(lock());
  std::string out;
  for (HWND c : find(desktop())->children) dump(c, 0, out);
  return out;
}

void set_message_hook(std::function<void(HWND, UINT, WPARAM, LPARAM)> fn) { set_trace(std::move(fn)); }

std::vector<HCURSOR> cursors_set() {
  guard g(lock());
  return R().cursors;
}

void clear_recorders() {
  guard g(lock());
  R().cursors.clear();
  R().beeps.clear();
  R().unanswered.clear();
}

void set_modal_driver(std::function<int(const modal_info&)> fn) {
  guard g(lock());
  R().driver = std::move(fn);
}

std::vector<std::string> unanswered_modals() {
  guard g(lock());
  return R().unanswered;
}

std::vector<std::string> beeps() {
  guard g(lock());
  return R().beeps;
}

void key(int vk, bool down) { keybd_event(static_cast<BYTE>(vk), 0, down ? 0 : KEYEVENTF_KEYUP, 0); }

void key_press(int vk) {
  key(vk, true);
  key(vk, false);
}

void type_text(const std::string& ansi) {
  for (char c : ansi) {
    short s = VkKeyScan(c);
    if (s == -1) continue;
    bool shift = (s >> 8) & 1, ctrl = (s >> 8) & 2;
    if (shift) key(VK_SHIFT, true);
    if (ctrl) key(VK_CONTROL, true);
    key_press(s & 0xFF);
    if (ctrl) key(VK_CONTROL, false);
    if (shift) key(VK_SHIFT, false);
  }
}

void mouse_move(int x, int y) {
  mouse_event(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, static_cast<DWORD>(x), static_cast<DWORD>(y), 0, 0);
}

void click(int x, int y, bool right) {
  mouse_move(x, y);
  mouse_event(right ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_LEFTDOWN, 0, 0, 0, 0);
  mouse_event(right ? MOUSEEVENTF_RIGHTUP : MOUSEEVENTF_LEFTUP, 0, 0, 0, 0);
}

}  // namespace testkit
}  // namespace w32
