// The engine's resource pack "qnresrc" (pictures, cursors, the program icon
// and dialog templates) and the process-wide handles loaded from it on
// their first use; and the one loader of a named picture: "@name" from the pack,
// "@pack.name" from another pack of the resource folder, any other text a
// file. Packs are data only: no name ever loads a library.
#pragma once

#include <cstdint>
#include <string>

#include "platform/w32/image.h"
#include "platform/w32/resource.h"

inline constexpr int32_t RES_BITMAP_FIRST = 211;
inline constexpr int32_t RES_BITMAP_COUNT = 15;
inline constexpr int32_t RES_LIB_CURSOR_COUNT = 10;
inline constexpr int32_t RES_SYS_CURSOR_COUNT = 13;
inline constexpr int32_t RES_PROGRAM_ICON = 401;
inline constexpr int32_t RES_LIBRARY_NAME_MAX = 261;
inline constexpr const char* RES_LIBRARY = "qnresrc";

// The resource folder: "resources" in the engine's folder; every pack is a
// folder of it.
std::string res_folder();

// Loads the pack and lets its handles load: true when the pack names every
// bitmap 211 to 225 and every library cursor with a readable file (false
// also without the pack). A handle is read from its file on its first use
// (one that does not decode is null); the icons and the system cursors
// whatever the result.
bool res_library_load();
// Deletes the bitmaps, destroys the library cursors and the icons that
// were loaded; they stay null until the next load. The pack stays loaded.
void res_library_free();
// The pack's handle (null until loaded).
w32::HINSTANCE res_library();

// The handles, loaded on the first call (null before the load, after the
// free, or when the file does not decode).
w32::HBITMAP res_bitmap(int32_t id);  // 211 to 225
// Library cursors in this order: 302, "ZOOM", "ZOOM_OUT", 301, "DIVIDERV",
// "DIVIDER_SPLIT", "DIVIDER_LINE", "TableSize", "TableVSize", "TableNewDev".
w32::HCURSOR res_lib_cursor(int32_t n);
// System cursors: arrow, no, wait, up arrow, cross, size WE, size NS, size
// all, size NWSE, size NESW, I-beam, application starting, help.
w32::HCURSOR res_sys_cursor(int32_t n);
w32::HICON res_program_icon(bool large);

w32::HANDLE res_picture_load(const char* name, int transparent, int map3d, int icon);
w32::HBITMAP res_bitmap_load(const char* name, int transparent, int map3d);
w32::HICON res_icon_load(const char* name, int transparent, int map3d);
int gdi_object_delete(w32::HGDIOBJ handle);
int res_icon_destroy(w32::HICON handle);
