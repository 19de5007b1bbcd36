// Paths and plain file operations. Names are stored paths (backslashes,
// drive letters, any letter case) of at most FILE_NAME_MAX characters; texts
// that these functions make use backslashes as separators.
//
// Codes as in base/file_tbl.h.
#pragma once

#include <cstdint>

#include "base/sys/file_tbl.h"

inline constexpr int32_t FILE_NAME_MAX = 260;
inline constexpr int32_t FILE_NAME_ROOM = FILE_NAME_MAX + 1;

// Whether the byte at position i is a whole character and not the second
// byte of a double-byte character (so a backslash there is a real
// separator): the local-language library's answer, 1 without a library.
int path_is_separator(const char* text, int32_t i);
// Cuts the text in place after its last real separator ('\' or '/') or
// colon: 1, or 0 with the text emptied when there is none.
int path_dir_part(char* text);
// path_dir_part; when the text has no folder it becomes the current folder
// followed by "\" (text holds FILE_NAME_ROOM bytes): that call's code, 0 or 7.
int path_dir_or_current(char* text);
// The engine executable's folder followed by the name, within FILE_NAME_MAX
// characters (out holds FILE_NAME_ROOM bytes).
void program_dir_file(char* out, const char* name);
// Replaces the text by its absolute form (the current folder in front of a
// relative path, "." and ".." parts resolved, '/' made '\'), cut to
// capacity - 1 characters; unchanged when it cannot be made absolute.
void path_full(char* text, int32_t capacity);

int dir_get_current(char* buffer);  // FILE_NAME_ROOM bytes: 0 or 7
int dir_set_current(const char* path);  // 0 or 8

int file_delete(const char* name);  // 0 or 1
// Renames; an existing file of the new name is replaced atomically. Across
// file systems the file is copied (atomically) and the old one deleted.
int file_move(const char* old_name, const char* new_name);  // 0 or 2
// Copies the content (and the permission bits and last-write time); an
// existing target is replaced atomically and stays as it was when the copy
// fails.
int file_copy(const char* old_name, const char* new_name);  // 0 or 10
// 0 when a file or folder of that name exists, else 3.
int file_check_exists(const char* name);
// Size in bytes, 0 when the name does not exist.
int64_t file_size_get(const char* name);
// The last-write time as a 64-bit count of 100 ns units since 1 January
// 1601 UTC, high word first: 0; 4 when the file cannot be opened for
// reading; 3 when its time cannot be read.
int file_time_get(const char* name, uint32_t* high, uint32_t* low);
// Raises the number of files the process may hold open to at least n.
void file_handles_set(int32_t n);
