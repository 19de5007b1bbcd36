// Fuzz target of the window layer's image readers (PNG, JPEG, GIF, BMP, ICO,
// CUR). Input: one byte choosing bitmap, icon or cursor, then the file.
// A picture that loads must have a sane size and draw into a context.
#include <cstdint>
#include <cstdlib>

#include "platform/w32/gdi.h"
#include "platform/w32/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace w32;
  if (size < 2) return 0;
  UINT type = data[0] % 3;
  HANDLE h = load_image_memory(data + 1, size - 1, type, 0, 0);
  if (!h) return 0;
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP target = CreateBitmap(8, 8, 1, 32, nullptr);
  HGDIOBJ old = SelectObject(dc, target);
  if (type == IMAGE_BITMAP) {
    BITMAP bm{};
    if (!GetObject(h, sizeof bm, &bm) || bm.bmWidth <= 0 || bm.bmHeight <= 0) abort();
    HDC src = CreateCompatibleDC(nullptr);
    HGDIOBJ o2 = SelectObject(src, h);
    StretchBlt(dc, 0, 0, 8, 8, src, 0, 0, bm.bmWidth, bm.bmHeight, SRCCOPY);
    SelectObject(src, o2);
    DeleteDC(src);
    DeleteObject(h);
  } else {
    DrawIconEx(dc, 0, 0, static_cast<HICON>(h), 8, 8, 0, nullptr, DI_NORMAL);
    DestroyIcon(static_cast<HICON>(h));
  }
  SelectObject(dc, old);
  DeleteObject(target);
  DeleteDC(dc);
  return 0;
}
