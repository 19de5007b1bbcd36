#include "base/sys/file_tbl.h"

#include <cstring>
#include <string>

#include "base/core/byte_codec.h"
#include "base/core/critsec.h"
#include "base/core/memory.h"
#include "base/text/char_tables.h"
#include "base/text/local_lib.h"
#include "platform/file.h"
#include "platform/path.h"

namespace {

constexpr int32_t INITIAL_SLOTS = 5;
constexpr unsigned char CR = '\r';
constexpr unsigned char LF = '\n';
constexpr unsigned char CTRL_Z = 26;

// Marks the bytes that stop the scan of a line's text.
struct STOP_TABLE {
  bool stop[256] = {};
  constexpr STOP_TABLE() {
    stop[CR] = true;
    stop[LF] = true;
    stop[CTRL_Z] = true;
  }
};
constexpr STOP_TABLE STOPS;

// The first byte of [p, end) that is CR, LF or Ctrl-Z, or end.
inline const unsigned char* find_stop(const unsigned char* p, const unsigned char* end) {
  // Eight bytes at a time: a word holds a stop byte when any of its bytes is
  // below 32 and then one of the three; most text bytes are not below 32.
  while (end - p >= 8) {
    const uint64_t w = bytes::get_le64(p);
    constexpr uint64_t ones = 0x0101010101010101ull;
    constexpr uint64_t highs = 0x8080808080808080ull;
    // High bit set in each byte that is below 0x20.
    uint64_t below = (w - ones * 0x20) & ~w & highs;
    if (below) break;
    p += 8;
  }
  while (p < end && !STOPS.stop[*p]) ++p;
  return p;
}

}  // namespace

// The read-ahead of read_line. The system's file position stands at the end
// of the bytes read (end_pos when known); the table's position is pos bytes
// into them.
struct FILE_TBL::LINE_BUF {
  unsigned char* data;
  int32_t len;
  int32_t pos;
  int64_t end_pos;  // file offset just after data[len - 1]; -1 unknown
};

FILE_TBL::FILE_TBL(int lock_flag) {
  if (lock_flag) lock_ = new CRITSEC;
  slots_ = static_cast<ENTRY**>(mem_zalloc(static_cast<int32_t>(INITIAL_SLOTS * sizeof(ENTRY*))));
  slot_count_ = INITIAL_SLOTS;
}

FILE_TBL::~FILE_TBL() {
  for (int32_t i = 0; i < slot_count_; ++i) {
    if (ENTRY* e = slots_[i]) {
      drop_lines(e);
      mem_release(e);
    }
  }
  mem_release(slots_);
  delete lock_;
}

void FILE_TBL::lock() {
  if (lock_) critsec_enter(lock_);
}

void FILE_TBL::unlock() {
  if (lock_) critsec_leave(lock_);
}

FILE_TBL::ENTRY* FILE_TBL::entry(int index) {
  lock();
  ENTRY* e = index >= 0 && index < slot_count_ ? slots_[index] : nullptr;
  if (e && !e->in_use) e = nullptr;
  unlock();
  return e;
}

bool FILE_TBL::in_use(int index) { return entry(index) != nullptr; }

int FILE_TBL::add_handle(int handle) {
  lock();
  int32_t i = 0;
  for (; i < slot_count_; ++i) {
    if (!slots_[i]) slots_[i] = static_cast<ENTRY*>(mem_zalloc(sizeof(ENTRY)));
    if (!slots_[i]->in_use) break;
  }
  if (i == slot_count_) {
    slots_ = static_cast<ENTRY**>(
        mem_block_resize(slots_, static_cast<int32_t>((slot_count_ + 1) * sizeof(ENTRY*))));
    ++slot_count_;
    slots_[i] = static_cast<ENTRY*>(mem_zalloc(sizeof(ENTRY)));
  }
  ENTRY* e = slots_[i];
  e->in_use = 1;
  e->handle = handle;
  if (i > highest_) highest_ = i;
  unlock();
  return i;
}

void FILE_TBL::free_slot(int index) {
  lock();
  if (index >= 0 && index < slot_count_ && slots_[index]) {
    ENTRY* e = slots_[index];
    drop_lines(e);
    e->handle = 0;
    e->in_use = 0;
  }
  unlock();
}

void FILE_TBL::drop_lines(ENTRY* e) {
  if (e->lines) {
    mem_release(e->lines->data);
    mem_release(e->lines);
    e->lines = nullptr;
  }
}

// Puts the system's file position back where the table's reads stand and
// empties the read-ahead.
void FILE_TBL::settle(ENTRY* e) {
  LINE_BUF* b = e->lines;
  if (!b) return;
  int32_t ahead = b->len - b->pos;
  if (ahead > 0) {
    if (b->end_pos >= 0)
      plat::file_seek(e->handle, b->end_pos - ahead, plat::seek_from::start);
    else
      plat::file_seek(e->handle, -static_cast<int64_t>(ahead), plat::seek_from::current);
  }
  b->len = b->pos = 0;
  b->end_pos = -1;
}

int FILE_TBL::handle(int index) {
  ENTRY* e = entry(index);
  if (!e) return -1;
  settle(e);
  return e->handle;
}

int FILE_TBL::lock_file_handle(int index) { return handle(index); }

int FILE_TBL::open(int* index, const char* name, char access, char share, unsigned create_mode) {
  unsigned rw;
  switch (access) {
    case 'R': rw = plat::open_read; break;
    case 'D': rw = plat::open_read_write; break;
    case 'A': case 'C': case 'F': case 'W': rw = plat::open_write; break;
    default: return FILE_ERR_OPEN;
  }
  if (access == 'F') rw |= plat::open_sync;
  // Appends go to the end as it is at each write: another process appending
  // to the same file is never overwritten.
  if (access == 'A' || access == 'F') rw |= plat::open_append;
  unsigned creation = access == 'W' ? plat::open_create | plat::open_truncate
                      : access == 'C' ? plat::open_create | plat::open_exclusive
                                      : 0u;
  bool share_ok = share == 'A' || share == 'R' || share == 'W' || share == 'N';
  int fd = -1;
  plat::file_error why = plat::file_error::other;
  if (share_ok && name) {
    fd = plat::file_open(name, rw | creation, create_mode);
    if (fd < 0) why = plat::last_file_error();
  }
  if (fd < 0) {
    if (access == 'R') return FILE_ERR_OPEN;
    if (access == 'C') return why == plat::file_error::exists ? FILE_ERR_EXISTS : FILE_ERR_CREATE;
    // Create only a file that is missing: an existing one is never emptied
    // by the second attempt.
    if (!share_ok || !name || access == 'W' || why != plat::file_error::not_found) return FILE_ERR_OPEN;
    fd = plat::file_open(name, rw | plat::open_create, create_mode);
    if (fd < 0) return FILE_ERR_OPEN;
  }
  *index = add_handle(fd);
  if (access == 'A' || access == 'F') plat::file_seek(fd, 0, plat::seek_from::end);
  return FILE_OK;
}

int FILE_TBL::close(int index) {
  ENTRY* e = entry(index);
  if (!e) return FILE_ERR_CLOSE;
  int fd = e->handle;
  free_slot(index);
  return plat::file_close(fd) == 0 ? FILE_OK : FILE_ERR_CLOSE;
}

int FILE_TBL::read(int index, void* buffer, int32_t n, int32_t* count) {
  ENTRY* e = entry(index);
  if (!e || n < 0) return FILE_ERR_READ;
  settle(e);
  int64_t r = n > 0 ? plat::file_read(e->handle, buffer, n) : 0;
  if (r <= 0) {
    if (count) *count = 0;
    return FILE_ERR_READ;
  }
  if (count) *count = static_cast<int32_t>(r);
  return FILE_OK;
}

int FILE_TBL::write(int index, const void* data, int32_t n) {
  ENTRY* e = entry(index);
  if (!e || n < 0) return FILE_ERR_WRITE;
  settle(e);
  if (n == 0) return FILE_OK;
  return plat::file_write(e->handle, data, n) == n ? FILE_OK : FILE_ERR_WRITE;
}

int FILE_TBL::write_eol(int index) { return write(index, "\r\n", 2); }

// The line and its end in one write, so that a line appended by another
// process never lands between them.
int FILE_TBL::write_line(int index, const void* data, int32_t n) {
  if (n < 0 || (n > 0 && !data)) return FILE_ERR_WRITE;
  std::string line(static_cast<const char*>(data), static_cast<std::size_t>(n));
  line += "\r\n";
  return write(index, line.data(), static_cast<int32_t>(line.size()));
}

int FILE_TBL::seek(int index, int origin, int64_t distance, int64_t* position) {
  ENTRY* e = entry(index);
  if (!e || origin < 1 || origin > 3) return FILE_ERR_CLOSE;
  LINE_BUF* b = e->lines;
  if (b && b->len > 0 && b->end_pos >= 0 && origin != 3) {
    // Inside the read-ahead a seek moves only the table's position.
    int64_t start = b->end_pos - b->len;
    int64_t target = origin == 1 ? distance : start + b->pos + distance;
    if (target < 0) return FILE_ERR_CLOSE;
    if (target >= start && target <= b->end_pos) {
      b->pos = static_cast<int32_t>(target - start);
      if (position) *position = target;
      return FILE_OK;
    }
  }
  settle(e);
  plat::seek_from from = origin == 1 ? plat::seek_from::start
                         : origin == 2 ? plat::seek_from::current
                                       : plat::seek_from::end;
  int64_t r = plat::file_seek(e->handle, distance, from);
  if (r < 0) return FILE_ERR_CLOSE;
  if (position) *position = r;
  return FILE_OK;
}

int FILE_TBL::read_line(int index, char* buffer, int32_t capacity, int32_t* length) {
  ENTRY* e = entry(index);
  if (!e) return FILE_EOF;
  LINE_BUF* b = e->lines;
  if (!b) {
    b = static_cast<LINE_BUF*>(mem_zalloc(sizeof(LINE_BUF)));
    b->data = static_cast<unsigned char*>(mem_zalloc(FILE_LINE_READ_AHEAD));
    b->end_pos = -1;
    e->lines = b;
  }
  if (capacity < 0) capacity = 0;
  // Without a double-byte library every byte is a character of its own.
  const bool dbcs = local_entry(LOCAL_STR_CHR_1ST_BYT) != nullptr;
  int32_t copied = 0;
  bool scanned = false;   // some byte of this line was taken
  bool after_cr = false;  // one or more CRs ended the text
  bool trail = false;     // the next byte belongs to a double-byte character

  auto take = [&](const unsigned char* from, int32_t n) {
    int32_t room = capacity - copied;
    if (n > room) n = room;
    if (n > 0) {
      std::memcpy(buffer + copied, from, static_cast<size_t>(n));
      copied += n;
    }
  };

  for (;;) {
    if (b->pos == b->len) {
      if (b->end_pos < 0) b->end_pos = plat::file_seek(e->handle, 0, plat::seek_from::current);
      int64_t r = plat::file_read(e->handle, b->data, FILE_LINE_READ_AHEAD);
      if (r <= 0) {
        b->len = b->pos = 0;
        if (!scanned) {
          if (length) *length = 0;
          return FILE_EOF;
        }
        break;  // the end of the file ends the line
      }
      b->len = static_cast<int32_t>(r);
      b->pos = 0;
      if (b->end_pos >= 0) b->end_pos += r;
    }
    const unsigned char* data = b->data;
    const unsigned char* p = data + b->pos;
    const unsigned char* end = data + b->len;
    if (trail) {
      take(p, 1);
      ++b->pos;
      trail = false;
      continue;
    }
    if (after_cr) {
      unsigned char c = *p;
      if (c == CTRL_Z) {
        if (length) *length = 0;
        return FILE_EOF;
      }
      if (c == CR) {
        ++b->pos;
        continue;
      }
      if (c == LF) ++b->pos;
      break;  // a LF ends the line; any other byte stays for the next line
    }
    const unsigned char* q;
    if (!dbcs) {
      q = find_stop(p, end);
      if (q != p) {
        take(p, static_cast<int32_t>(q - p));
        scanned = true;
      }
      b->pos = static_cast<int32_t>(q - data);
      if (q == end) continue;
    } else {
      q = p;
      while (q < end && !STOPS.stop[*q]) {
        // The library reads the text as a terminated string: hand it the
        // byte and its follower (one stands in for a follower not read yet).
        const char pair[3] = {static_cast<char>(q[0]), q + 1 < end ? static_cast<char>(q[1]) : '\x01', '\0'};
        if (dbcs_is_lead(pair, 0)) {
          if (q + 1 == end) {
            // The second byte comes with the next read.
            ++q;
            trail = true;
            break;
          }
          q += 2;
        } else {
          ++q;
        }
      }
      if (q != p) {
        take(p, static_cast<int32_t>(q - p));
        scanned = true;
      }
      b->pos = static_cast<int32_t>(q - data);
      if (q == end) continue;
    }
    unsigned char c = *q;
    if (c == CTRL_Z) {
      // The Ctrl-Z stays: every later read_line ends here too.
      if (length) *length = 0;
      return FILE_EOF;
    }
    scanned = true;
    ++b->pos;
    if (c == LF) break;
    after_cr = true;
  }
  if (length) *length = copied;
  return FILE_OK;
}
