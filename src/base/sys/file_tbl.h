// The file handle table: files opened through the engine's own layer are
// addressed by a small index into the table of their context, never by the
// system's descriptor. Every operation answers a small numeric code.
//
// Codes: 0 success; 1 close, seek or delete failed; 2 move failed, or end of
// file in read_line; 3 file missing, or its time unreadable; 4 open failed or
// bad access letter; 5 read failed or nothing read; 6 write failed; 7 current
// folder not readable; 8 current folder not settable; 10 copy failed; 11 file
// already exists (create-new); 12 create failed.
#pragma once

#include <cstdint>

class CRITSEC;

enum FILE_RESULT : int {
  FILE_OK = 0,
  FILE_ERR_CLOSE = 1,  // also seek and delete
  FILE_ERR_MOVE = 2,
  FILE_EOF = 2,        // read_line at the end of the file
  FILE_ERR_MISSING = 3,
  FILE_ERR_OPEN = 4,
  FILE_ERR_READ = 5,
  FILE_ERR_WRITE = 6,
  FILE_ERR_CWD_GET = 7,
  FILE_ERR_CWD_SET = 8,
  FILE_ERR_COPY = 10,
  FILE_ERR_EXISTS = 11,
  FILE_ERR_CREATE = 12,
};

// Mode bits of files that open() creates (before the umask); files that hold
// secrets are created with FILE_MODE_PRIVATE.
inline constexpr unsigned FILE_MODE_DEFAULT = 0666;
inline constexpr unsigned FILE_MODE_PRIVATE = 0600;

// Bytes that read_line reads ahead at a time.
inline constexpr int32_t FILE_LINE_READ_AHEAD = 65536;

class FILE_TBL {
 public:
  // With the lock flag set, adding, freeing and looking up slots are
  // serialised by a tracked critical section (the process-wide table of the
  // shared lock file); reads, writes and seeks run outside it.
  explicit FILE_TBL(int lock_flag = 0);
  // Frees the entries; open descriptors are not closed.
  ~FILE_TBL();
  FILE_TBL(const FILE_TBL&) = delete;
  FILE_TBL& operator=(const FILE_TBL&) = delete;

  // Takes the first free slot (one more slot when none is free), stores the
  // descriptor and returns the index.
  int add_handle(int handle);
  void free_slot(int index);
  // The descriptor of an index in use (-1 otherwise), positioned where the
  // table's own reads left the file. Use it at once: a later read_line may
  // read ahead again.
  int handle(int index);
  // The same, for the shared lock file.
  int lock_file_handle(int index);

  // Access letters: 'R' read; 'W' write, create always; 'C' write, create new
  // only; 'A' write, append; 'F' write, append, write-through; 'D' read and
  // write. Share letters 'A', 'R', 'W', 'N' (the system has no share modes:
  // they are checked, not enforced). A missing file is created for 'A', 'F'
  // and 'D'; an existing file is truncated only by 'W'. Files are created
  // with create_mode.
  int open(int* index, const char* name, char access, char share, unsigned create_mode = FILE_MODE_DEFAULT);
  // Closes and frees the slot (freed also when the close fails): 0 or 1.
  int close(int index);
  // Up to n bytes at the file position: 0 and the count, or 5 when the read
  // fails or reaches the end at once.
  int read(int index, void* buffer, int32_t n, int32_t* count);
  int write(int index, const void* data, int32_t n);
  int write_eol(int index);
  int write_line(int index, const void* data, int32_t n);
  // Origin 1 from the start, 2 from the current position, 3 from the end:
  // 0 and the new position, or 1.
  int seek(int index, int origin, int64_t distance, int64_t* position);
  // One text line at the file position: CR, LF, CR LF (and any run of CRs,
  // with or without a LF after it) end a line; a Ctrl-Z byte means the end
  // of the file; a double-byte character is never split. At most capacity
  // bytes of the line are copied (no terminator; the rest of a longer line is
  // skipped). 0 and the copied length, or 2 at the end of the file (also at
  // a Ctrl-Z, where the file position then stays). The file position moves
  // to just after the line's end-of-line bytes.
  int read_line(int index, char* buffer, int32_t capacity, int32_t* length);

  int32_t slot_count() const { return slot_count_; }
  int32_t highest_used() const { return highest_; }
  bool in_use(int index);

 private:
  struct LINE_BUF;
  struct ENTRY {
    int in_use;
    int handle;
    LINE_BUF* lines;  // read-ahead of read_line, made at its first use
  };
  ENTRY* entry(int index);
  void lock();
  void unlock();
  static void settle(ENTRY* e);
  static void drop_lines(ENTRY* e);

  CRITSEC* lock_ = nullptr;
  ENTRY** slots_ = nullptr;
  int32_t slot_count_ = 0;
  int32_t highest_ = -1;
};
