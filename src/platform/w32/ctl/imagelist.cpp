// Image lists: images of one size with their masks, added from bitmaps
// (with a mask bitmap or a transparent colour), drawn with the ILD_ styles.
#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "platform/w32/ctl/commctrl.h"
#include "platform/w32/image.h"

namespace w32 {

struct IMAGELIST {
  int cx = 0, cy = 0;
  UINT flags = 0;
  COLORREF bk = CLR_NONE;
  struct image {
    std::vector<uint32_t> px;  // 0x00RRGGBB, top row first
    std::vector<bool> opaque;
  };
  std::vector<image> images;
};

namespace {

std::mutex& mx() {
  static std::mutex m;
  return m;
}
std::set<HIMAGELIST>& lists() {
  static auto* s = new std::set<HIMAGELIST>;
  return *s;
}
bool live(HIMAGELIST il) {
  std::lock_guard<std::mutex> g(mx());
  return il && lists().count(il);
}

// The pixels of a bitmap, top row first; empty when it is no bitmap.
std::vector<uint32_t> pixels_of(HBITMAP b, int* w, int* h) {
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  if (!b || !GetDIBits(nullptr, b, 0, 0, nullptr, &bi, DIB_RGB_COLORS)) return {};
  *w = bi.bmiHeader.biWidth;
  *h = bi.bmiHeader.biHeight;
  if (*w <= 0 || *h <= 0) return {};
  std::vector<uint32_t> px(static_cast<size_t>(*w) * static_cast<size_t>(*h));
  bi.bmiHeader.biHeight = -*h;  // top-down
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  if (GetDIBits(nullptr, b, 0, static_cast<UINT>(*h), px.data(), &bi, DIB_RGB_COLORS) != *h) return {};
  for (uint32_t& p : px) p &= 0xFFFFFF;
  return px;
}

uint32_t rgb_of(COLORREF c) { return (static_cast<uint32_t>(GetRValue(c)) << 16) | (GetGValue(c) << 8) | GetBValue(c); }

// Cuts a bitmap into images; `transparent(x, y)` says which pixels are.
template <class F>
int add_images(HIMAGELIST il, const std::vector<uint32_t>& px, int w, int h, F transparent) {
  int n = w / il->cx;
  if (n <= 0) return -1;
  std::lock_guard<std::mutex> g(mx());
  int first = static_cast<int>(il->images.size());
  for (int k = 0; k < n; ++k) {
    IMAGELIST::image im;
    im.px.assign(static_cast<size_t>(il->cx) * il->cy, 0);
    im.opaque.assign(static_cast<size_t>(il->cx) * il->cy, false);
    for (int y = 0; y < std::min(h, il->cy); ++y)
      for (int x = 0; x < il->cx; ++x) {
        int sx = k * il->cx + x;
        size_t d = static_cast<size_t>(y) * il->cx + x;
        im.px[d] = px[static_cast<size_t>(y) * w + sx];
        im.opaque[d] = !(il->flags & ILC_MASK) || !transparent(sx, y);
      }
    il->images.push_back(std::move(im));
  }
  return first;
}

uint32_t blend(uint32_t a, uint32_t b, int part_b_of_4) {
  auto ch = [&](int s) {
    int x = static_cast<int>((a >> s) & 0xFF), y = static_cast<int>((b >> s) & 0xFF);
    return static_cast<uint32_t>((x * (4 - part_b_of_4) + y * part_b_of_4) / 4) << s;
  };
  return ch(16) | ch(8) | ch(0);
}

}  // namespace

HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int, int) {
  if (cx <= 0 || cy <= 0 || cx > 4096 || cy > 4096) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* il = new IMAGELIST;
  il->cx = cx;
  il->cy = cy;
  il->flags = flags;
  std::lock_guard<std::mutex> g(mx());
  lists().insert(il);
  return il;
}

BOOL ImageList_Destroy(HIMAGELIST il) {
  std::lock_guard<std::mutex> g(mx());
  if (!il || !lists().erase(il)) return FALSE;
  delete il;
  return TRUE;
}

int ImageList_Add(HIMAGELIST il, HBITMAP image, HBITMAP mask) {
  if (!live(il)) return -1;
  int w = 0, h = 0, mw = 0, mh = 0;
  std::vector<uint32_t> px = pixels_of(image, &w, &h);
  if (px.empty()) return -1;
  std::vector<uint32_t> m = mask ? pixels_of(mask, &mw, &mh) : std::vector<uint32_t>{};
  return add_images(il, px, w, h, [&](int x, int y) {
    return !m.empty() && x < mw && y < mh && m[static_cast<size_t>(y) * mw + x] != 0;
  });
}

int ImageList_AddMasked(HIMAGELIST il, HBITMAP image, COLORREF mask) {
  if (!live(il)) return -1;
  int w = 0, h = 0;
  std::vector<uint32_t> px = pixels_of(image, &w, &h);
  if (px.empty()) return -1;
  uint32_t key = rgb_of(mask);
  return add_images(il, px, w, h,
                    [&](int x, int y) { return mask != CLR_NONE && px[static_cast<size_t>(y) * w + x] == key; });
}

BOOL ImageList_Remove(HIMAGELIST il, int i) {
  if (!live(il)) return FALSE;
  std::lock_guard<std::mutex> g(mx());
  if (i == -1) {
    il->images.clear();
    return TRUE;
  }
  if (i < 0 || i >= static_cast<int>(il->images.size())) return FALSE;
  il->images.erase(il->images.begin() + i);
  return TRUE;
}

int ImageList_GetImageCount(HIMAGELIST il) {
  if (!live(il)) return 0;
  std::lock_guard<std::mutex> g(mx());
  return static_cast<int>(il->images.size());
}

BOOL ImageList_GetIconSize(HIMAGELIST il, int* cx, int* cy) {
  if (!live(il) || !cx || !cy) return FALSE;
  *cx = il->cx;
  *cy = il->cy;
  return TRUE;
}

COLORREF ImageList_SetBkColor(HIMAGELIST il, COLORREF c) {
  if (!live(il)) return CLR_NONE;
  std::lock_guard<std::mutex> g(mx());
  COLORREF old = il->bk;
  il->bk = c;
  return old;
}

COLORREF ImageList_GetBkColor(HIMAGELIST il) { return live(il) ? il->bk : CLR_NONE; }

// Opaque pixels are drawn over the context (transparent ones are left, or
// filled with the list's background colour unless ILD_TRANSPARENT); the
// blend styles mix in the highlight colour; ILD_MASK draws the mask itself.
BOOL ImageList_Draw(HIMAGELIST il, int i, HDC dc, int x, int y, UINT style) {
  if (!live(il) || !dc) return FALSE;
  std::vector<uint32_t> px;
  std::vector<bool> opaque;
  int cx, cy;
  COLORREF bk;
  {
    std::lock_guard<std::mutex> g(mx());
    if (i < 0 || i >= static_cast<int>(il->images.size())) return FALSE;
    px = il->images[static_cast<size_t>(i)].px;
    opaque = il->images[static_cast<size_t>(i)].opaque;
    cx = il->cx;
    cy = il->cy;
    bk = il->bk;
  }
  bool masked = il->flags & ILC_MASK;
  if (style & ILD_MASK) {
    for (size_t k = 0; k < px.size(); ++k) px[k] = opaque[k] ? 0x000000 : 0xFFFFFF;
    std::fill(opaque.begin(), opaque.end(), true);
  } else {
    int part = (style & ILD_BLEND50) ? 2 : (style & ILD_BLEND25) ? 1 : 0;
    if (part) {
      uint32_t hl = rgb_of(GetSysColor(COLOR_HIGHLIGHT));
      for (uint32_t& p : px) p = blend(p, hl, part);
    }
    if (!masked || (style & ILD_IMAGE)) {
      std::fill(opaque.begin(), opaque.end(), true);
    } else if (!(style & ILD_TRANSPARENT) && bk != CLR_NONE) {
      uint32_t b = rgb_of(bk == CLR_DEFAULT ? GetSysColor(COLOR_WINDOW) : bk);
      for (size_t k = 0; k < px.size(); ++k)
        if (!opaque[k]) px[k] = b;
      std::fill(opaque.begin(), opaque.end(), true);
    }
  }
  // Runs of opaque pixels, one row at a time, from a bitmap of the image.
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = cx;
  bi.bmiHeader.biHeight = -cy;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP b = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!b || !bits) return FALSE;
  auto* out = static_cast<uint32_t*>(bits);
  for (size_t k = 0; k < px.size(); ++k) out[k] = 0xFF000000u | px[k];
  HDC mem = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(mem, b);
  for (int row = 0; row < cy; ++row) {
    int col = 0;
    while (col < cx) {
      while (col < cx && !opaque[static_cast<size_t>(row) * cx + col]) ++col;
      int start = col;
      while (col < cx && opaque[static_cast<size_t>(row) * cx + col]) ++col;
      if (col > start) BitBlt(dc, x + start, y + row, col - start, 1, mem, start, row, SRCCOPY);
    }
  }
  SelectObject(mem, old);
  DeleteDC(mem);
  DeleteObject(b);
  return TRUE;
}

HIMAGELIST ImageList_LoadImage(HINSTANCE inst, LPCSTR name, int cx, int grow, COLORREF mask, UINT type, UINT flags) {
  if (type != IMAGE_BITMAP || cx <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* bmp = static_cast<HBITMAP>(LoadImage(inst, name, IMAGE_BITMAP, 0, 0, flags));
  if (!bmp) return nullptr;
  BITMAP info{};
  GetObject(bmp, sizeof info, &info);
  HIMAGELIST il = ImageList_Create(cx, std::max(1, static_cast<int>(info.bmHeight)),
                                   (mask == CLR_NONE ? 0u : ILC_MASK) | ILC_COLOR32, 0, grow);
  if (il && ImageList_AddMasked(il, bmp, mask) < 0) {
    ImageList_Destroy(il);
    il = nullptr;
  }
  if (!(flags & LR_SHARED)) DeleteObject(bmp);
  return il;
}

}  // namespace w32
