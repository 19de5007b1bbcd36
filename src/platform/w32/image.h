// Pictures, icons and cursors: PNG (libpng), JPEG (libjpeg), GIF (giflib),
// BMP, ICO and CUR (our own readers). Every reader checks each length,
// count and offset against the bytes it has: damaged data gives a null
// handle and the error ERROR_INVALID_DATA, never a partial picture.
#pragma once

#include <cstddef>
#include <string>

#include "platform/w32/types.h"

namespace w32 {

inline constexpr DWORD ERROR_INVALID_DATA = 13;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;

inline constexpr UINT IMAGE_BITMAP = 0;
inline constexpr UINT IMAGE_ICON = 1;
inline constexpr UINT IMAGE_CURSOR = 2;
inline constexpr UINT LR_DEFAULTCOLOR = 0x0000;
inline constexpr UINT LR_LOADFROMFILE = 0x0010;
inline constexpr UINT LR_DEFAULTSIZE = 0x0040;
inline constexpr UINT LR_SHARED = 0x8000;
inline constexpr UINT DI_MASK = 0x0001;
inline constexpr UINT DI_IMAGE = 0x0002;
inline constexpr UINT DI_NORMAL = 0x0003;

struct ICONINFO {
  BOOL fIcon;
  DWORD xHotspot;
  DWORD yHotspot;
  HBITMAP hbmMask;
  HBITMAP hbmColor;
};

// From a file (LR_LOADFROMFILE; the name is a path). Bitmaps come from any
// of the formats; icons and cursors from ICO or CUR files, or from any
// picture (hot spot at 0, 0). Without LR_LOADFROMFILE the name is looked up
// in the application's resource pack.
HANDLE LoadImage(HINSTANCE inst, LPCSTR name, UINT type, int cx, int cy, UINT flags);
HBITMAP LoadBitmap(HINSTANCE inst, LPCSTR name);
HICON LoadIcon(HINSTANCE inst, LPCSTR name);
HCURSOR LoadCursor(HINSTANCE inst, LPCSTR name);
HCURSOR LoadCursorFromFile(LPCSTR path);
BOOL DestroyIcon(HICON icon);
BOOL DestroyCursor(HCURSOR cursor);
BOOL GetIconInfo(HICON icon, ICONINFO* info);
BOOL DrawIcon(HDC dc, int x, int y, HICON icon);
BOOL DrawIconEx(HDC dc, int x, int y, HICON icon, int cx, int cy, UINT step, HBRUSH flicker, UINT flags);

// Our own: a picture held in memory (any of the formats, told by its first
// bytes), as LoadImage would make it from a file.
HANDLE load_image_memory(const void* data, size_t size, UINT type, int cx, int cy);
// Our own: writes a bitmap as a baseline JPEG file (quality 1..100).
BOOL save_jpeg(HBITMAP bmp, const std::string& path, int quality);
// Our own: writes a bitmap as a PNG file.
BOOL save_png(HBITMAP bmp, const std::string& path);

inline LPCSTR IDI_APPLICATION = MAKEINTRESOURCE(32512);
inline LPCSTR IDI_HAND = MAKEINTRESOURCE(32513);
inline LPCSTR IDI_QUESTION = MAKEINTRESOURCE(32514);
inline LPCSTR IDI_EXCLAMATION = MAKEINTRESOURCE(32515);
inline LPCSTR IDI_ASTERISK = MAKEINTRESOURCE(32516);

}  // namespace w32
