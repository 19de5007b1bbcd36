/*
 * Opens the resource pack, serves its bitmaps, cursors and icons from slots filled on demand, and
 * loads pictures by name. res_library_load has to succeed in opening the pack before slot_get
 * gives out anything; one lock guards the slots and the switches that allow loading.
 * res_library_free empties the pack's slots and lowers their switch but keeps the pack open and
 * the system cursors loaded, so a later load can start again. res_picture_load bypasses the slots
 * and caches nothing.
 */
#include "gui/frame/draw/res_library.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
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

// A handle loaded on its first use; tried once a load was made.
template <class H>
struct res_slot {
  H handle = nullptr;
  // Stays set after a failed load too, so a missing resource is not looked for again until the
  // slot is reset.
  bool tried = false;
};

// The handles and whether they may be loaded: the pack's (bitmaps, library
// cursors, icons) from the load to the free, the system cursors from the
// first load on.
struct res_handles {
  std::mutex lock;
  HINSTANCE library = nullptr;
  bool pack_handles = false;
  bool sys_handles = false;
  res_slot<HCURSOR> sys_cursors[RES_SYS_CURSOR_COUNT];
  res_slot<HBITMAP> bitmaps[RES_BITMAP_COUNT];
  res_slot<HCURSOR> lib_cursors[RES_LIB_CURSOR_COUNT];
  res_slot<HICON> icons[2];  // small, large
};

res_handles& R() {
  static res_handles r;
  return r;
}

// The position is the number res_sys_cursor takes (0 the arrow, 10 the I-beam, 12 the help
// cursor), so reordering changes what callers get.
const LPCSTR SYS_CURSORS[RES_SYS_CURSOR_COUNT] = {IDC_ARROW,    IDC_NO,       IDC_WAIT,  IDC_UPARROW,
                                                  IDC_CROSS,    IDC_SIZEWE,   IDC_SIZENS, IDC_SIZEALL,
                                                  IDC_SIZENWSE, IDC_SIZENESW, IDC_IBEAM, IDC_APPSTARTING,
                                                  IDC_HELP};

LPCSTR lib_cursor_name(int32_t n) {
  // The null places 0 and 3 belong to cursors known by number and are answered below. The index is
  // not checked here; callers keep it under RES_LIB_CURSOR_COUNT.
  static const char* const names[RES_LIB_CURSOR_COUNT] = {nullptr,         "ZOOM",         "ZOOM_OUT",
                                                         nullptr,         "DIVIDERV",     "DIVIDER_SPLIT",
                                                         "DIVIDER_LINE",  "TableSize",    "TableVSize",
                                                         "TableNewDev"};
  if (n == 0) return MAKEINTRESOURCE(302);
  if (n == 3) return MAKEINTRESOURCE(301);
  return names[n];
}

// The slot's handle, loaded by load() on the first call while the switch
// allows it.
template <class H, class LOAD>
H slot_get(res_slot<H>& slot, bool res_handles::*allowed, LOAD load) {
  // The lock is held during the load, so two threads cannot both fill one slot. For the same
  // reason load() must not call a slot getter: the mutex is not recursive.
  res_handles& r = R();
  std::lock_guard<std::mutex> hold(r.lock);
  // The switch comes as a member pointer so that it is read under the lock. System cursors need
  // the open pack as well, although their loader ignores it.
  if (!(r.*allowed) || !r.library) return nullptr;
  if (!slot.tried) {
    slot.handle = load(r.library);
    slot.tried = true;
  }
  return slot.handle;
}

// Whether the pack names the resource and its file can be read.
bool present(HINSTANCE library, detail::res_kind kind, LPCSTR name) {
  std::string path;
  struct stat st{};
  return detail::pack_find(library, kind, name, &path) && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         st.st_size > 0 && ::access(path.c_str(), R_OK) == 0;
}

// A resource name: all digits name an id.
LPCSTR resource_name(const std::string& s) {
  // "302" and "00302" both become id 302, while "0" and "70000" stay names. The result may point
  // into s, so the string must outlive its use.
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
  // Only s is lowered, so the tail must be given in lower case; "SETUP.EXE" then matches ".exe".
  // The cast matters because tolower is undefined for negative char values.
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
  // Checked before the read below, which takes the whole file into memory. Requiring a regular
  // file also keeps out pipes and devices, which may have no end.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) > ICON_FILE_MAX)
    return nullptr;
  std::ifstream f(path, std::ios::binary);
  // The extra parentheses around the first iterator stop the line from being parsed as a function
  // declaration.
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
  std::lock_guard<std::mutex> hold(r.lock);
  // The pack stays open across res_library_free, so a repeated load reuses it.
  if (!r.library) r.library = LoadResourcePack((res_folder() + "/" + RES_LIBRARY).c_str());
  if (!r.library) return false;
  // Raised before the check below: when a resource is missing the result is false, yet those that
  // exist can still be fetched. The check stops at the first one missing and decodes no picture.
  r.pack_handles = r.sys_handles = true;
  bool ok = true;
  for (int32_t i = 0; i < RES_BITMAP_COUNT && ok; ++i)
    ok = present(r.library, detail::res_kind::bitmap, MAKEINTRESOURCE(RES_BITMAP_FIRST + i));
  for (int32_t i = 0; i < RES_LIB_CURSOR_COUNT && ok; ++i)
    ok = present(r.library, detail::res_kind::cursor, lib_cursor_name(i));
  return ok;
}

void res_library_free() {
  res_handles& r = R();
  std::lock_guard<std::mutex> hold(r.lock);
  // Handles given out earlier from these slots are invalid after this. Resetting a slot also
  // clears its tried mark, so the next res_library_load allows a fresh attempt.
  for (res_slot<HBITMAP>& b : r.bitmaps) {
    gdi_object_delete(b.handle);
    b = {};
  }
  // The system cursors are left alone, since LoadCursor gives shared cursors that must not be
  // destroyed.
  for (res_slot<HCURSOR>& c : r.lib_cursors) {
    if (c.handle) DestroyCursor(c.handle);
    c = {};
  }
  for (res_slot<HICON>& i : r.icons) {
    res_icon_destroy(i.handle);
    i = {};
  }
  // Lowered under the same lock as the deletions, so no other thread can refill a slot in between.
  r.pack_handles = false;
}

HBITMAP res_bitmap(int32_t id) {
  const int32_t i = id - RES_BITMAP_FIRST;
  if (i < 0 || i >= RES_BITMAP_COUNT) return nullptr;
  return slot_get(R().bitmaps[i], &res_handles::pack_handles,
                  [&](HINSTANCE lib) { return LoadBitmap(lib, MAKEINTRESOURCE(RES_BITMAP_FIRST + i)); });
}
HCURSOR res_lib_cursor(int32_t n) {
  if (n < 0 || n >= RES_LIB_CURSOR_COUNT) return nullptr;
  return slot_get(R().lib_cursors[n], &res_handles::pack_handles, [&](HINSTANCE lib) {
    return static_cast<HCURSOR>(LoadImage(lib, lib_cursor_name(n), IMAGE_CURSOR, 0, 0, 0));
  });
}
HCURSOR res_sys_cursor(int32_t n) {
  if (n < 0 || n >= RES_SYS_CURSOR_COUNT) return nullptr;
  return slot_get(R().sys_cursors[n], &res_handles::sys_handles, [&](HINSTANCE) { return LoadCursor(nullptr, SYS_CURSORS[n]); });
}
HICON res_program_icon(bool large) {
  // Each size has its own slot. The system metrics are read only when the slot is filled, so a
  // later change of them shows after a free and a new load.
  return slot_get(R().icons[large ? 1 : 0], &res_handles::pack_handles, [&](HINSTANCE lib) {
    return static_cast<HICON>(LoadImage(lib, MAKEINTRESOURCE(RES_PROGRAM_ICON), IMAGE_ICON,
                                        GetSystemMetrics(large ? SM_CXICON : SM_CXSMICON),
                                        GetSystemMetrics(large ? SM_CYICON : SM_CYSMICON), 0));
  });
}

HANDLE res_picture_load(const char* name, int transparent, int map3d, int icon) {
  UINT flags = icon ? 0 : LR_CREATEDIBSECTION;
  if (transparent) flags |= LR_LOADTRANSPARENT;
  if (map3d) flags |= LR_LOADMAP3DCOLORS;
  if (!name || !*name) return nullptr;
  const UINT type = icon ? IMAGE_ICON : IMAGE_BITMAP;
  if (name[0] == '@') {
    // "@ZOOM" is taken from the pack already open, while "@tools.12" opens the pack "tools" for
    // resource id 12. The split is at the first dot, so "@a.b.c" means resource "b.c" of pack "a".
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
    // The pack is open for this one picture only and is released whether or not the image was
    // found.
    FreeResourcePack(lib);
    return h;
  }
  // Only an icon request with neither option set goes on to extract_icon, which can look inside
  // .exe and .dll files. The rest are loaded as picture files.
  if (!icon || transparent || map3d) return LoadImage(nullptr, name, type, 0, 0, flags | LR_LOADFROMFILE);
  return extract_icon(name);
}

HBITMAP res_bitmap_load(const char* name, int transparent, int map3d) {
  return static_cast<HBITMAP>(res_picture_load(name, transparent, map3d, 0));
}
HICON res_icon_load(const char* name, int transparent, int map3d) {
  return static_cast<HICON>(res_picture_load(name, transparent, map3d, 1));
}
// Null is accepted and gives 0, the same as a failed delete. res_library_free relies on this for
// slots that were never filled.
int gdi_object_delete(HGDIOBJ h) { return h ? DeleteObject(h) : 0; }
int res_icon_destroy(HICON h) { return h ? DestroyIcon(h) : 0; }
