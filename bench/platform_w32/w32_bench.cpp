// Message traffic and drawing through the window layer, each beside the
// direct way: a deque of std::function for the queue, cairo and pango for
// the drawing (same surface size, same shapes, same font and text).
#include <benchmark/benchmark.h>
#include <pango/pangocairo.h>

#include <strings.h>

#include <cstring>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/w32/ctl/controls.h"
#include "platform/w32/ctl/richedit.h"
#include "platform/w32/gdi.h"
#include "platform/w32/user.h"

namespace {

using namespace w32;

constexpr int MESSAGES = 1000000;
long counted = 0;

LRESULT count_proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_USER) {
    counted += static_cast<long>(w);
    return 0;
  }
  return DefWindowProc(h, m, w, l);
}

HWND counter_window() {
  static HWND h = nullptr;
  if (!h) {
    WNDCLASS wc{};
    wc.lpfnWndProc = count_proc;
    wc.lpszClassName = "BenchCounter";
    RegisterClass(&wc);
    h = CreateWindowEx(0, "BenchCounter", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  }
  return h;
}

void BM_Messages_Layer(benchmark::State& st) {
  HWND h = counter_window();
  for (auto _ : st) {
    counted = 0;
    // In batches, as a busy program posts and drains.
    for (int done = 0; done < MESSAGES; done += 1000) {
      for (int i = 0; i < 1000; ++i) PostMessage(h, WM_USER, 1, 0);
      MSG m;
      for (int i = 0; i < 1000; ++i) {
        GetMessage(&m, nullptr, 0, 0);
        DispatchMessage(&m);
      }
    }
    benchmark::DoNotOptimize(counted);
  }
  st.SetItemsProcessed(st.iterations() * MESSAGES);
}

void BM_Messages_Deque(benchmark::State& st) {
  std::deque<std::function<void()>> q;
  for (auto _ : st) {
    counted = 0;
    for (int done = 0; done < MESSAGES; done += 1000) {
      for (int i = 0; i < 1000; ++i) q.emplace_back([] { counted += 1; });
      for (int i = 0; i < 1000; ++i) {
        auto f = std::move(q.front());
        q.pop_front();
        f();
      }
    }
    benchmark::DoNotOptimize(counted);
  }
  st.SetItemsProcessed(st.iterations() * MESSAGES);
}

constexpr int SHAPES = 50;

void BM_Draw_Layer(benchmark::State& st) {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bmp = CreateBitmap(400, 300, 1, 32, nullptr);
  HGDIOBJ ob = SelectObject(dc, bmp);
  LOGFONT lf{};
  lf.lfHeight = -12;
  strcpy(lf.lfFaceName, "DejaVu Sans");
  HFONT f = CreateFontIndirect(&lf);
  SelectObject(dc, f);
  HBRUSH b = CreateSolidBrush(RGB(200, 220, 255));
  SelectObject(dc, b);
  SetBkMode(dc, TRANSPARENT);
  for (auto _ : st) {
    for (int i = 0; i < SHAPES; ++i) {
      Rectangle(dc, i * 5, i * 3, i * 5 + 60, i * 3 + 40);
      MoveToEx(dc, i * 7, 0, nullptr);
      LineTo(dc, 399 - i * 3, 299);
      TextOut(dc, i * 4, i * 5, "Quarn sample text", 17);
    }
  }
  SelectObject(dc, GetStockObject(SYSTEM_FONT));
  SelectObject(dc, GetStockObject(WHITE_BRUSH));
  SelectObject(dc, ob);
  DeleteObject(f);
  DeleteObject(b);
  DeleteObject(bmp);
  DeleteDC(dc);
  st.SetItemsProcessed(st.iterations() * SHAPES * 3);
}

void BM_Draw_CairoPango(benchmark::State& st) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 400, 300);
  cairo_t* cr = cairo_create(s);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* d = pango_font_description_from_string("DejaVu Sans 12px");
  pango_layout_set_font_description(layout, d);
  for (auto _ : st) {
    for (int i = 0; i < SHAPES; ++i) {
      cairo_rectangle(cr, i * 5 + 0.5, i * 3 + 0.5, 59, 39);
      cairo_set_source_rgb(cr, 0.78, 0.86, 1.0);
      cairo_fill_preserve(cr);
      cairo_set_source_rgb(cr, 0, 0, 0);
      cairo_set_line_width(cr, 1);
      cairo_stroke(cr);
      cairo_move_to(cr, i * 7 + 0.5, 0.5);
      cairo_line_to(cr, 399.5 - i * 3, 299.5);
      cairo_stroke(cr);
      pango_layout_set_text(layout, "Quarn sample text", -1);
      cairo_move_to(cr, i * 4, i * 5);
      pango_cairo_show_layout(cr, layout);
    }
  }
  pango_font_description_free(d);
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_destroy(s);
  st.SetItemsProcessed(st.iterations() * SHAPES * 3);
}

BENCHMARK(BM_Messages_Layer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Messages_Deque)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Draw_Layer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Draw_CairoPango)->Unit(benchmark::kMillisecond);

// 10,000 strings into a sorted list box, beside a std::multiset of the
// same strings in the same order (case folded, then by bytes).
std::vector<std::string> words() {
  std::vector<std::string> w;
  unsigned x = 12345;
  for (int i = 0; i < 10000; ++i) {
    x = x * 1103515245u + 12345u;
    w.push_back("item " + std::to_string(x % 100000));
  }
  return w;
}

void BM_SortedList_Layer(benchmark::State& st) {
  std::vector<std::string> w = words();
  for (auto _ : st) {
    HWND l = CreateWindowEx(0, "ListBox", "", WS_POPUP | LBS_SORT, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
    for (const std::string& s : w) SendMessage(l, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s.c_str()));
    benchmark::DoNotOptimize(SendMessage(l, LB_GETCOUNT, 0, 0));
    DestroyWindow(l);
  }
}

void BM_SortedList_Multiset(benchmark::State& st) {
  std::vector<std::string> w = words();
  auto less = [](const std::string& a, const std::string& b) {
    int c = strcasecmp(a.c_str(), b.c_str());
    return c ? c < 0 : strcmp(a.c_str(), b.c_str()) < 0;
  };
  for (auto _ : st) {
    std::multiset<std::string, decltype(less)> m(less);
    for (const std::string& s : w) m.insert(s);
    benchmark::DoNotOptimize(m.size());
  }
}

BENCHMARK(BM_SortedList_Layer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortedList_Multiset)->Unit(benchmark::kMillisecond);

}  // namespace


// A 1 MB RTF document of formatted paragraphs (fonts, sizes, bold, italic,
// colours, alignment, indents, Unicode escapes).
const std::string& rtf_megabyte() {
  static std::string doc = [] {
    std::string d = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}{\\f1 Times New Roman;}}"
                    "{\\colortbl ;\\red200\\green0\\blue0;}\r\n";
    for (int i = 0; d.size() < (1u << 20); ++i) {
      d += (i % 3 == 0) ? "\\pard\\qc " : "\\pard\\li360\\fi-180 ";
      d += "\\f1\\fs24 Paragraph " + std::to_string(i) + " has {\\b bold}, {\\i italic} and {\\cf1 red} words, ";
      d += "caf\\u233?s and plain text to fill its line.\\par\r\n";
    }
    d += "}";
    return d;
  }();
  return doc;
}

struct bench_feed {
  const std::string* data;
  size_t at;
};
DWORD bench_in(DWORD_PTR cookie, BYTE* buf, LONG cb, LONG* pcb) {
  auto* f = reinterpret_cast<bench_feed*>(cookie);
  size_t n = std::min(static_cast<size_t>(cb), f->data->size() - f->at);
  memcpy(buf, f->data->data() + f->at, n);
  f->at += n;
  *pcb = static_cast<LONG>(n);
  return 0;
}
DWORD bench_out(DWORD_PTR cookie, BYTE* buf, LONG cb, LONG* pcb) {
  reinterpret_cast<std::string*>(cookie)->append(reinterpret_cast<char*>(buf), static_cast<size_t>(cb));
  *pcb = cb;
  return 0;
}

void stream_bench(benchmark::State& st, UINT format) {
  const std::string& doc = rtf_megabyte();
  HWND e = CreateWindowEx(0, RICHEDIT_CLASS10A, "", WS_POPUP | ES_MULTILINE, 0, 0, 400, 300, nullptr, nullptr,
                          nullptr, nullptr);
  size_t out_size = 0;
  for (auto _ : st) {
    bench_feed f{&doc, 0};
    EDITSTREAM in{reinterpret_cast<DWORD_PTR>(&f), 0, bench_in};
    SendMessage(e, EM_STREAMIN, format, reinterpret_cast<LPARAM>(&in));
    std::string out;
    EDITSTREAM es{reinterpret_cast<DWORD_PTR>(&out), 0, bench_out};
    SendMessage(e, EM_STREAMOUT, format, reinterpret_cast<LPARAM>(&es));
    out_size = out.size();
    benchmark::DoNotOptimize(out_size);
  }
  DestroyWindow(e);
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * doc.size()));
  st.counters["out_bytes"] = static_cast<double>(out_size);
}

// The same bytes streamed in and out as RTF, and as plain text.
void BM_RichEdit_StreamRtf(benchmark::State& st) { stream_bench(st, SF_RTF); }
void BM_RichEdit_StreamPlainText(benchmark::State& st) { stream_bench(st, SF_TEXT); }
BENCHMARK(BM_RichEdit_StreamRtf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RichEdit_StreamPlainText)->Unit(benchmark::kMillisecond);

