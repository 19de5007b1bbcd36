#include "gui/frame/draw/res_library.h"

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "gui/frame/draw/pe_icon.h"
#include "platform/dynlib.h"
#include "platform/w32/gdi.h"
#include "platform/w32/input.h"
#include "platform/w32/metrics.h"

using namespace w32;

namespace {

// Load flags the loader passes on (the layer draws every picture as a DIB
// already).
constexpr UINT LR_LOADTRANSPARENT = 0x0020;
constexpr UINT LR_LOADMAP3DCOLORS = 0x1000;
constexpr UINT LR_CREATEDIBSECTION = 0x2000;

constexpr size_t ICON_FILE_MAX = 64u << 20;

struct res_handles {
  HINSTANCE library = nullptr;
  HCURSOR sys_cursors[RES_SYS_CURSOR_COUNT] = {};
  HBITMAP bitmaps[RES_BITMAP_COUNT] = {};
  HCURSOR lib_cursors[RES_LIB_CURSOR_COUNT] = {};
  HICON icon_small = nullptr;
  HICON icon_large = nullptr;
};

res_handles& R() {
  static res_handles r;
  return r;
}

LPCSTR lib_cursor_name(int32_t n) {
  static const char* const names[RES_LIB_CURSOR_COUNT] = {nullptr,         "ZOOM",         "ZOOM_OUT",
                                                         nullptr,         "DIVIDERV",     "DIVIDER_SPLIT",
                                                         "DIVIDER_LINE",  "TableSize",    "TableVSize",
                                                         "TableNewDev"};
  if (n == 0) return MAKEINTRESOURCE(302);
  if (n == 3) return MAKEINTRESOURCE(301);
  return names[n];
}

// A resource name: all digits name an id.
LPCSTR resource_name(const std::string& s) {
  if (s.empty() || s.size() > 5 || s.find_first_not_of("0123456789") != std::string::npos) return s.c_str();
  const unsigned long id = std::stoul(s);
  return id >= 1 && id <= 0xFFFF ? MAKEINTRESOURCE(id) : s.c_str();
}

// A pack name is a plain folder name of the resource folder.
bool plain_name(const std::string& s) {
  if (s.empty() || s.size() > static_cast<size_t>(RES_LIBRARY_NAME_MAX) || s == "." || s == "..") return false;
  return s.find_first_of("/\\") == std::string::npos;
}

bool ends_with_nocase(const std::string& s, const char* tail) {
  const size_t n = std::strlen(tail);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != tail[i]) return false;
  return true;
}

// The first icon of a file: an icon file, or a program or library read by
// the PE reader; anything else none.
HICON extract_icon(const std::string& path) {
  if (ends_with_nocase(path, ".ico"))
    return static_cast<HICON>(LoadImage(nullptr, path.c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE));
  if (!ends_with_nocase(path, ".exe") && !ends_with_nocase(path, ".dll")) return nullptr;
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) > ICON_FILE_MAX)
    return nullptr;
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const std::vector<uint8_t> ico = pe_first_icon(bytes.data(), bytes.size());
  if (ico.empty()) return nullptr;
  return static_cast<HICON>(load_image_memory(ico.data(), ico.size(), IMAGE_ICON, 0, 0));
}

}  // namespace

std::string res_folder() { return plat::engine_folder() + "/resources"; }

HINSTANCE res_library() { return R().library; }

bool res_library_load() {
  res_handles& r = R();
  if (!r.library) r.library = LoadResourcePack((res_folder() + "/" + RES_LIBRARY).c_str());
  bool ok = r.library != nullptr;
  if (r.library) {
    static const LPCSTR sys[RES_SYS_CURSOR_COUNT] = {IDC_ARROW,  IDC_NO,      IDC_WAIT,    IDC_UPARROW, IDC_CROSS,
                                                     IDC_SIZEWE, IDC_SIZENS,  IDC_SIZEALL, IDC_SIZENWSE,
                                                     IDC_SIZENESW, IDC_IBEAM, IDC_APPSTARTING, IDC_HELP};
    for (int32_t i = 0; i < RES_SYS_CURSOR_COUNT; ++i) r.sys_cursors[i] = LoadCursor(nullptr, sys[i]);
    for (int32_t i = 0; i < RES_BITMAP_COUNT; ++i) {
      if (!r.bitmaps[i]) r.bitmaps[i] = LoadBitmap(r.library, MAKEINTRESOURCE(RES_BITMAP_FIRST + i));
      ok = ok && r.bitmaps[i];
    }
    for (int32_t i = 0; i < RES_LIB_CURSOR_COUNT; ++i) {
      if (!r.lib_cursors[i])
        r.lib_cursors[i] = static_cast<HCURSOR>(LoadImage(r.library, lib_cursor_name(i), IMAGE_CURSOR, 0, 0, 0));
      ok = ok && r.lib_cursors[i];
    }
  }
  if (r.library && !r.icon_small)
    r.icon_small = static_cast<HICON>(LoadImage(r.library, MAKEINTRESOURCE(RES_PROGRAM_ICON), IMAGE_ICON,
                                                GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
  if (r.library && !r.icon_large)
    r.icon_large = static_cast<HICON>(LoadImage(r.library, MAKEINTRESOURCE(RES_PROGRAM_ICON), IMAGE_ICON,
                                                GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
  return ok;
}

void res_library_free() {
  res_handles& r = R();
  for (HBITMAP& b : r.bitmaps) {
    gdi_object_delete(b);
    b = nullptr;
  }
  for (HCURSOR& c : r.lib_cursors) {
    if (c) DestroyCursor(c);
    c = nullptr;
  }
  res_icon_destroy(r.icon_small);
  res_icon_destroy(r.icon_large);
  r.icon_small = r.icon_large = nullptr;
}

HBITMAP res_bitmap(int32_t id) {
  const int32_t i = id - RES_BITMAP_FIRST;
  return i >= 0 && i < RES_BITMAP_COUNT ? R().bitmaps[i] : nullptr;
}
HCURSOR res_lib_cursor(int32_t n) { return n >= 0 && n < RES_LIB_CURSOR_COUNT ? R().lib_cursors[n] : nullptr; }
HCURSOR res_sys_cursor(int32_t n) { return n >= 0 && n < RES_SYS_CURSOR_COUNT ? R().sys_cursors[n] : nullptr; }
HICON res_program_icon(bool large) { return large ? R().icon_large : R().icon_small; }

HANDLE res_picture_load(const char* name, int transparent, int map3d, int icon) {
  UINT flags = icon ? 0 : LR_CREATEDIBSECTION;
  if (transparent) flags |= LR_LOADTRANSPARENT;
  if (map3d) flags |= LR_LOADMAP3DCOLORS;
  if (!name || !*name) return nullptr;
  const UINT type = icon ? IMAGE_ICON : IMAGE_BITMAP;
  if (name[0] == '@') {
    const std::string rest = name + 1;
    const size_t dot = rest.find('.');
    if (dot == std::string::npos) {
      if (!R().library) return nullptr;
      return LoadImage(R().library, resource_name(rest), type, 0, 0, flags);
    }
    const std::string pack = rest.substr(0, dot), res = rest.substr(dot + 1);
    if (!plain_name(pack) || res.empty()) return nullptr;
    HINSTANCE lib = LoadResourcePack((res_folder() + "/" + pack).c_str());
    if (!lib) return nullptr;
    HANDLE h = LoadImage(lib, resource_name(res), type, 0, 0, flags);
    FreeResourcePack(lib);
    return h;
  }
  if (!icon || transparent || map3d) return LoadImage(nullptr, name, type, 0, 0, flags | LR_LOADFROMFILE);
  return extract_icon(name);
}

HBITMAP res_bitmap_load(const char* name, int transparent, int map3d) {
  return static_cast<HBITMAP>(res_picture_load(name, transparent, map3d, 0));
}
HICON res_icon_load(const char* name, int transparent, int map3d) {
  return static_cast<HICON>(res_picture_load(name, transparent, map3d, 1));
}
int gdi_object_delete(HGDIOBJ h) { return h ? DeleteObject(h) : 0; }
int res_icon_destroy(HICON h) { return h ? DestroyIcon(h) : 0; }
