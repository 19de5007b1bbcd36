// Resource packs: a folder holding a manifest and the files it names
// (pictures, cursors, icons, dialog templates). Data only: no name from a
// pack or from the caller ever loads a library. A pack's handle is the
// HINSTANCE that LoadImage, LoadBitmap, LoadIcon, LoadCursor and the dialog
// calls take.
//
// The manifest ("manifest" in the folder) has one entry a line:
//     kind key file
// kind is bitmap, icon, cursor or dialog; key a number (an id, as
// MAKEINTRESOURCE names it) or a name (compared without case); file a plain
// file name inside the folder. Blank lines and lines starting with '#' are
// skipped. A line that breaks these rules refuses the whole pack.
#pragma once

#include <string>

#include "platform/w32/image.h"
#include "platform/w32/types.h"

namespace w32 {

inline constexpr DWORD ERROR_RESOURCE_DATA_NOT_FOUND = 1812;
inline constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
inline constexpr DWORD ERROR_BAD_FORMAT = 11;

// Null when the folder has no readable, valid manifest (GetLastError says
// why; pack_error the line).
HINSTANCE LoadResourcePack(LPCSTR folder);
BOOL FreeResourcePack(HINSTANCE pack);

namespace detail {

enum class res_kind { bitmap, icon, cursor, dialog };

// The path of an entry, or false (with the last error set).
bool pack_find(HINSTANCE pack, res_kind kind, LPCSTR name, std::string* path);
bool is_pack(HINSTANCE pack);
// The reason the last LoadResourcePack of the thread failed, with its line.
std::string pack_error();

}  // namespace detail

}  // namespace w32
