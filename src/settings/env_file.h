// A file opened through the environment's file opener of the calling
// context (ENV_RECORD::text_file_open: logical names translated, a "("
// database ")" prefix naming the default database, a bare name with no file
// there looked for in the engine's folder); with no environment (tools,
// tests), a local file under the translated name. The descriptor is the
// file's own once opened: it leaves the owner's file table at the open, so
// a file shared by contexts (an application's control file) outlives the
// context that opened it.
#pragma once

#include <cstdint>

struct ENV_FILE {
  int fd = -1;

  bool open() const { return fd >= 0; }
  int descriptor() const { return fd; }
  // The file's size in bytes, -1 when unknown.
  int64_t size() const;
  // n bytes at an offset, without moving the file position: true when all
  // were read.
  bool read_at(int64_t offset, void* out, int64_t n) const;
  // 0, or 1 when the close failed; the file is closed either way.
  int close();
};

// The opener's code: 0 (FILE_OK) opened, else the I/O layer's error (the
// file is then closed).
int env_file_open(ENV_FILE* out, const char* name, char access, char share, char kind);
