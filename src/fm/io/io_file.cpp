// I/O files: open, close, reads with the line readers, writes with the
// printer attributes, control, positioning, whole-file load and save.
#include "fm/io/io_file.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/core/memory.h"
#include "base/hooks/flwmtr.h"
#include "base/sys/file_tbl.h"
#include "base/text/char_tables.h"
#include "base/text/local_lib.h"
#include "fm/ctx/dbms_start.h"
#include "fm/def/stor_conv.h"
#include "fm/fm_services.h"
#include "fm/io/io_remote.h"
#include "fm/io/io_services.h"
#include "fm/io/printer_dev.h"
#include "props/list/prop_list.h"
#include "settings/env_context.h"
#include "settings/env_record.h"
#include "settings/print_attr.h"
#include "settings/srv_sections.h"

// What one context keeps for its I/O files, built on first use and released by io_state_free. conv
// is a scratch block shared by the context's reads and writes, so its content counts only within
// one call.
struct IO_STATE {
  int32_t conv_size = 0;
  char* conv = nullptr;  // memory block
  IO_LINE_READER reader;
  PRN_DEVICES devices;
  FILE_TBL own_files;  // while no file table is installed for the context
};

namespace {

// These three tables are shared by the whole process. Each setter returns the table it replaces,
// so that a caller can put it back later.
IO_SERVICES g_services;
IO_PRINT_SERVICES g_print;
IO_MODULES_SERVICES g_modules;

ENV_RECORD* env_of() { return env_current() ? env_current() : env_main(); }

void release_state(FM_CTX& ctx) { io_state_free(ctx); }

void clear_errors(FM_CTX& ctx) { ctx.error_words[0] = ctx.error_words[1] = 0; }

// Gives the row of a slot number, or null when the number is out of range or the row is free. The
// pointer holds only until take_slot or free_slot resizes the array, so it must not be kept across
// an open or a close.
FILE_SLOT* io_slot(FM_CTX& ctx, int32_t slot) {
  if (slot < 0 || slot >= ctx.file_slot_count || !ctx.file_slots || !ctx.file_slots[slot].in_use) return nullptr;
  return &ctx.file_slots[slot];
}

bool is_remote(const FILE_SLOT& s) { return s.server_type != 0; }

// The block is replaced rather than resized, so earlier content is lost when it grows. A length of
// 0 still gets one byte.
char* conv_grow(IO_STATE& st, int32_t length) {
  if (length > st.conv_size || !st.conv) {
    mem_release(st.conv);
    st.conv = static_cast<char*>(mem_zalloc(length > 0 ? length : 1));
    st.conv_size = length > 0 ? length : 1;
  }
  return st.conv;
}

// Gives back a block larger than IO_CONV_KEEP_MAX so that one big transfer does not hold its
// memory; a smaller one stays for the next call. It must run after the last use of the converted
// data, which lies in this block.
void conv_settle(IO_STATE& st) {
  if (st.conv_size > IO_CONV_KEEP_MAX) {
    mem_release(st.conv);
    st.conv = nullptr;
    st.conv_size = 0;
  }
}

bool eof_mark_on() {
  const ENV_RECORD* env = env_of();
  return env && env->eof_marker;
}

// Reuses the first free row, else adds one at the end. The added row is cleared because the code
// reads zero fields as free, local and without a printer.
int32_t take_slot(FM_CTX& ctx) {
  for (int32_t i = 0; i < ctx.file_slot_count; ++i)
    if (!ctx.file_slots[i].in_use) return i;
  const int32_t old = ctx.file_slot_count;
  ctx.file_slots = static_cast<FILE_SLOT*>(
      mem_block_resize(ctx.file_slots, static_cast<int32_t>(sizeof(FILE_SLOT)) * (old + 1)));
  std::memset(static_cast<void*>(ctx.file_slots + old), 0, sizeof(FILE_SLOT));
  ctx.file_slot_count = old + 1;
  return old;
}

// Clears the row and trims free rows from the end, keeping at least those up to five. Free rows
// between used ones stay, because callers hold slot numbers: with 8 rows and row 5 the last in
// use, 6 remain.
void free_slot(FM_CTX& ctx, int32_t slot) {
  std::memset(static_cast<void*>(&ctx.file_slots[slot]), 0, sizeof(FILE_SLOT));
  int32_t n = ctx.file_slot_count;
  while (n > 5 && !ctx.file_slots[n - 1].in_use) --n;
  if (n != ctx.file_slot_count) {
    ctx.file_slots =
        static_cast<FILE_SLOT*>(mem_block_resize(ctx.file_slots, static_cast<int32_t>(sizeof(FILE_SLOT)) * n));
    ctx.file_slot_count = n;
  }
}

// The switch-on (on 1) or switch-off sequence of a print attribute for a
// printer; its length.
int32_t attribute_sequence(FM_CTX& ctx, int32_t printer, uint8_t attribute, int on, uint8_t* out, int32_t room) {
  if (!attribute) return 0;
  PRINT_ATTR_TABLE* table = g_print.print_attrs(ctx.owner);
  const ENV_RECORD* env = env_of();
  const PRINTER_DEF* p = env ? env->printer_at(printer - 1) : nullptr;
  // Printer numbers start at 1, hence the minus 1 above. A missing table, printer or sequence file
  // gives the length 0, which write_once takes as nothing to send.
  if (!table || !p || !p->sequence_file || !p->sequence_file[0]) return 0;
  int32_t n = 0;
  table->sequence(p->sequence_file, attribute, on, out, room, &n);
  return n;
}

}  // namespace

IO_SERVICES io_services_set(const IO_SERVICES& services) { return std::exchange(g_services, services); }
const IO_SERVICES& io_services() { return g_services; }

IO_PRINT_SERVICES io_print_services_set(const IO_PRINT_SERVICES& services) { return std::exchange(g_print, services); }
const IO_PRINT_SERVICES& io_print_services() { return g_print; }

IO_MODULES_SERVICES io_modules_services_set(const IO_MODULES_SERVICES& services) {
  return std::exchange(g_modules, services);
}
const IO_MODULES_SERVICES& io_modules_services() { return g_modules; }

// ---- the context's state ----

void io_state_init(FM_CTX& ctx) {
  if (ctx.io) return;
  ctx.io = new IO_STATE;
  ctx.io_release = release_state;
  ctx.io->reader.start(&ctx);
}

void io_state_free(FM_CTX& ctx) {
  IO_STATE* st = ctx.io;
  if (!st) return;
  // I/O files still open are closed with their context.
  for (int32_t i = 0; ctx.file_slots && i < ctx.file_slot_count; ++i)
    if (ctx.file_slots[i].in_use && ctx.file_slots[i].dbms == IO_NO_DBMS) io_file_close(ctx, i);
  // The files above are closed first because io_file_close reaches the reader and the devices
  // through ctx.io. If that were cleared earlier, io_state would build a new state in the middle
  // of the release.
  st->reader.stop();
  st->devices.close_all(ctx);
  mem_release(st->conv);
  ctx.io = nullptr;
  delete st;
}

IO_STATE& io_state(FM_CTX& ctx) {
  io_state_init(ctx);
  return *ctx.io;
}

IO_LINE_READER& io_line_reader(FM_CTX& ctx) { return io_state(ctx).reader; }

// The installed table wins and the context's own one stands in, so the result is not null. A
// handle means something only to the table that opened it, so the choice must not change while
// files are open.
FILE_TBL* io_file_table(FM_CTX& ctx) {
  if (FILE_TBL* t = g_services.file_table(ctx.owner)) return t;
  return &io_state(ctx).own_files;
}

// Asks without building the state: a context that has done no I/O gives 0.
int32_t io_conv_size(FM_CTX& ctx) { return ctx.io ? ctx.io->conv_size : 0; }

// ---- the line reader ----

void IO_LINE_READER::start(FM_CTX* ctx) {
  context = ctx;
  // -1 marks the reader as free; bind tests this value and release puts it back.
  bound = -1;
  buffered = 0;
  end_reached = 0;
  size = IO_READER_SIZE;
  buffer = nullptr;
  started = 1;
}

void IO_LINE_READER::release() {
  mem_release(buffer);
  buffer = nullptr;
  bound = -1;
  buffered = 0;
  next = 0;
  end_reached = 0;
}

void IO_LINE_READER::stop() {
  release();
  started = 0;
}

// The reader serves one file at a time. While it is bound, a further bind, even of the same file,
// gives 0 and changes nothing.
int IO_LINE_READER::bind(int32_t file) {
  if (bound != -1) return 0;
  buffer = static_cast<uint8_t*>(mem_zalloc(size));
  bound = file;
  buffered = 0;
  next = 0;
  end_reached = 0;
  return 1;
}

// A call for a file other than the bound one is ignored. Otherwise the buffer is dropped and the
// file moved to its end (origin 3, distance 0), so later reads on the handle find the end and not
// the line that would have come next.
void IO_LINE_READER::unbind(int32_t file) {
  if (bound == -1 || bound != file) return;
  release();
  if (context) {
    int64_t at = 0;
    if (FILE_TBL* t = io_file_table(*context)) t->seek(file, 3, 0, &at);
  }
}

// Reads ahead in blocks until a line end turns up, then seeks back over the bytes it did not use,
// so the next read starts at the following line. It needs no bound reader, at the price of reading
// again what it stepped back over.
int32_t io_read_line(FM_CTX& ctx, int32_t file, char* buffer, int32_t length, int32_t* count) {
  *count = 0;
  FILE_TBL* t = io_file_table(ctx);
  if (!t) return IO_EOF_LINE;
  const bool mark = eof_mark_on();
  char* block = nullptr;
  int32_t have = 0;      // bytes read into the block
  int32_t consumed = 0;  // bytes of the line including its line-end bytes
  int32_t text = 0;      // bytes of the line without them
  bool cr = false;
  bool done = false;
  bool trail = false;  // the next byte completes a double-byte character
  while (!done) {
    // The block grows and keeps the earlier bytes, because a line may span several reads and is
    // copied out in one piece at the end.
    block = static_cast<char*>(mem_block_resize(block, have + IO_READER_SIZE));
    int32_t n = 0;
    if (t->read(file, block + have, IO_READER_SIZE, &n) != 0 || n <= 0) {
      // Only a read that fails before any byte came is the end of the file; a last line without a
      // line end is still returned.
      if (have == 0) {
        mem_release(block);
        return IO_EOF_LINE;
      }
      break;
    }
    const int32_t end = have + n;
    for (int32_t i = have; i < end; ++i) {
      const uint8_t c = static_cast<uint8_t>(block[i]);
      // The second byte of a double-byte character is text whatever its value, so this test must
      // come before those for line ends and the end mark.
      if (trail) {
        trail = false;
        text = ++consumed;
        continue;
      }
      // A 13 without a 10 also ends the line, which shows only at the next other byte; that byte
      // is left for the next line. Repeated 13s are swallowed: "ab", 13, 13, 10 gives consumed = 5
      // and text = 2.
      if (cr && c != 13 && c != 10) {
        done = true;
        break;
      }
      if (c == IO_CTRL_Z && mark) {
        mem_release(block);
        int64_t at = 0;
        // Steps back from the end of the block to the mark itself, so the next line read meets it
        // again: with the mark at 2 and 10 bytes read, the distance is -8.
        t->seek(file, 2, static_cast<int64_t>(i) - end, &at);
        return IO_EOF_LINE;
      }
      if (c == 13) {
        cr = true;
        ++consumed;
        continue;
      }
      if (c == 10) {
        ++consumed;
        done = true;
        break;
      }
      if (dbcs_is_lead(block, i)) trail = true;
      text = ++consumed;
    }
    have = end;
  }
  // Back to just behind the consumed bytes.
  int64_t at = 0;
  // With 100 bytes read and 12 consumed, this moves by -88 from the current position.
  if (have > consumed) t->seek(file, 2, static_cast<int64_t>(consumed) - have, &at);
  // A line longer than length is cut. Its rest does not come with the next call, since the file
  // already stands behind the whole line.
  const int32_t k = std::min(text, length);
  if (k > 0) std::memcpy(buffer, block, static_cast<std::size_t>(k));
  *count = k;
  mem_release(block);
  return 0;
}

// Serves lines from the bound reader's buffer without a seek between them. The file's own position
// therefore runs ahead of the lines returned, and file must be the one the reader is bound to,
// which read_raw checks.
int32_t io_read_line_buffered(FM_CTX& ctx, int32_t file, char* buffer, int32_t length, int32_t* count) {
  *count = 0;
  IO_LINE_READER& rd = io_line_reader(ctx);
  FILE_TBL* t = io_file_table(ctx);
  // Nothing is consumed here, whereas io_read_line steps over a line even when length is 0.
  if (length == 0) return 0;
  if (!rd.buffer || !t) {
    rd.unbind(file);
    return IO_EOF_LINE;
  }
  const bool mark = eof_mark_on();
  // Refills the empty buffer: false at the end of the file.
  auto fill = [&]() -> bool {
    if (rd.end_reached) return false;
    int32_t n = 0;
    rd.next = 0;
    if (t->read(file, rd.buffer, rd.size, &n) != 0 || n <= 0) {
      rd.end_reached = 1;
      return false;
    }
    // A short read already tells that the end is reached and spares another try; the bytes that
    // did come are still served.
    if (n < rd.size) rd.end_reached = 1;
    rd.buffered = n;
    return true;
  };
  // No byte before the line begins means the end of the file. Running out later, inside the loop,
  // only ends the last line.
  if (rd.buffered == 0 && !fill()) {
    rd.unbind(file);
    return IO_EOF_LINE;
  }
  int32_t stored = 0;
  bool cr = false;
  for (;;) {
    if (rd.buffered == 0 && !fill()) break;
    const uint8_t c = rd.buffer[rd.next];
    if (c == IO_CTRL_Z && mark) {
      rd.unbind(file);
      return IO_EOF_LINE;
    }
    // c has only been looked at so far, so leaving now keeps it as the first byte of the next
    // line.
    if (cr && c != 13 && c != 10) break;
    ++rd.next;
    --rd.buffered;
    if (c == 13) {
      cr = true;
      continue;
    }
    if (c == 10) break;
    // Bytes beyond length are dropped but still consumed up to the line end, so the next call
    // starts on a new line.
    if (stored < length) buffer[stored++] = static_cast<char>(c);
  }
  *count = stored;
  return 0;
}

// ---- names ----

int32_t io_printer_number(int32_t* number, const char* name) {
  if (!name) return IO_ERR_REFUSED;
  if (text_same_nocase(name, "PRINTER") || text_same_nocase(name, "PRN") || text_same_nocase(name, "PRN:")) {
    *number = 1;
    return 0;
  }
  const ENV_RECORD* env = env_of();
  const int32_t n = env && name[0] ? env->printer_index(name) : 0;
  if (n <= 0) return IO_ERR_REFUSED;
  *number = n;
  return 0;
}

// The result is a code and not a truth value: 0 means the name matches. io_is_requester_name
// answers the same way with 6 for no.
int32_t io_is_console_name(const char* name) {
  return name && (text_same_nocase(name, "CONSOLE") || text_same_nocase(name, "CON") || text_same_nocase(name, "CON:"))
             ? 0
             : 4;
}

int32_t io_is_requester_name(const char* name) { return name && text_same_nocase(name, "REQUESTER") ? 0 : 6; }

// Converts by dressing up the context's scratch field with the wanted length and translation and
// running it through the storage conversion. Direction 1 goes to the stored form, as writes need;
// any other comes back from it, as reads need.
int32_t io_text_convert(FM_CTX& ctx, const void* source, void* destination, int32_t direction, int32_t length,
                        char kind) {
  if (length <= 0) return 0;
  FLD_DEF& f = ctx.scratch_field;
  const int32_t translation = kind == 'V' || kind == 'I' ? 2 : 1;
  // Length and translation exist both in the property list and as members; both are set so that
  // they agree.
  if (f.props) {
    f.props->PropById(PROP_TYPE_LENGTH, false)->SetInt(length, f.props);
    f.props->PropById(PROP_TYPE_TRANSLATION, false)->SetInt(translation, f.props);
  }
  f.length = length;
  f.translation = static_cast<uint8_t>(translation);
  STOR_CONV& conv = stor_conv_thread();
  return direction == 1 ? fld_to_storage(conv, &f, destination, source)
                        : fld_from_storage(conv, &f, source, destination);
}

// ---- open and close ----

int32_t io_file_open(FM_CTX& ctx, const IO_OPEN& rec) {
  clear_errors(ctx);
  IO_STATE& st = io_state(ctx);
  IO_NAME name;
  int32_t r = io_name_resolve(ctx, rec.name, &name);
  if (r != 0) return r;
  int32_t handle = -1;
  int32_t printer = rec.printer;
  const IO_NAME* where = &name;
  IO_NAME port{};
  bool remote = name.type != 0;
  bool is_printer = false;
  if (!remote && rec.kind == 'P') {
    const ENV_RECORD* env = env_of();
    const int32_t printers = env ? env->printers.count() : 0;
    // With no environment the count is 0 and every number is refused here, so env is not null
    // below.
    if (printer < 1 || printer > printers) return IO_ERR_PRINTER;
    int32_t named = 0;
    is_printer = io_printer_number(&named, name.path) == 0;
    // A name that is itself a printer wins over the number in the record, and the device is then
    // opened without a path.
    if (is_printer) printer = named;
    const PRINTER_DEF* p = env->printer_at(printer - 1);
    if (p && p->device && p->device[0]) {
      r = io_name_resolve(ctx, p->device, &port);
      if (r != 0) return r;
    }
    if (port.type != 0) {
      // The printer's port lies on a remote server: the open goes there.
      remote = true;
      where = &port;
    } else {
      r = is_printer ? st.devices.open(ctx, printer, nullptr, 'W', &handle)
                     : st.devices.open(ctx, printer, name.path, rec.access, &handle);
    }
  } else if (!remote) {
    FILE_TBL* t = io_file_table(ctx);
    int index = -1;
    r = t ? t->open(&index, name.path, rec.access, rec.share) : 4;
    handle = index;
  }
  if (!remote && r != 0) {
    if (flwmtr_active()) flwmtr_info(nullptr, " IO file '%s' cannot be OPENED ", name.path);
    return r;
  }
  if (remote) {
    std::string sent = name.full;
    std::vector<IO_REMOTE_ATTR> attrs;
    if (rec.kind == 'P') {
      // With nothing to print to, the server gets the printer's name and
      // the open's name together.
      const char* to_use = is_printer ? port.path : name.path;
      if (where == &port && !to_use[0]) sent = std::string(port.full) + name.full;
      PRINT_ATTR_TABLE* table = g_print.print_attrs(ctx.owner);
      for (int32_t i = 0; table && i < table->count; ++i)
        attrs.push_back(IO_REMOTE_ATTR{table->entries[i].name, table->entries[i].list, 0});
    }
    r = io_remote_open(ctx, *where, sent.c_str(), rec.access, rec.share, rec.kind, static_cast<uint8_t>(printer),
                       where == &port ? port.full : "", attrs.data(), static_cast<int32_t>(attrs.size()), &handle);
    if (r != 0) return r;
  }
  // Taken only after the open has succeeded, so a failure leaves no used row behind. The array may
  // move in the call, so the row is fetched after it.
  const int32_t slot = take_slot(ctx);
  FILE_SLOT& s = ctx.file_slots[slot];
  s.in_use = 1;
  s.handle = handle;
  s.server = static_cast<uint8_t>(where->row);
  s.server_type = static_cast<uint8_t>(where->type);
  // This value marks the row as an I/O file, which is how io_state_free knows what to close.
  s.dbms = IO_NO_DBMS;
  if (!remote) {
    s.mode_letter = static_cast<uint8_t>(rec.kind);
    s.printer = printer;
  }
  if (rec.slot) *rec.slot = slot;
  return 0;
}

int32_t io_file_close(FM_CTX& ctx, int32_t slot) {
  clear_errors(ctx);
  FILE_SLOT* s = io_slot(ctx, slot);
  if (!s) return IO_ERR_EOF;
  int32_t r = 0;
  if (is_remote(*s)) {
    r = io_remote_close(ctx, s->server, s->handle, static_cast<char>(s->mode_letter), s->printer);
  } else if (s->handle >= IO_DEVICE_BASE) {
    // Handles from IO_DEVICE_BASE up belong to the printer devices and lower ones to the file
    // table; the other calls on local slots split the same way.
    r = io_state(ctx).devices.close(ctx, s->handle);
  } else {
    IO_LINE_READER& rd = io_line_reader(ctx);
    // This comes before the close because unbinding still seeks on the handle. A reader left bound
    // would also serve its old buffer to a later file that gets the same handle number.
    if (rd.bound == s->handle) rd.unbind(s->handle);
    FILE_TBL* t = io_file_table(ctx);
    r = t ? t->close(s->handle) : 1;
  }
  // The row is freed even when the close reports a failure, so the slot number must not be used
  // again.
  free_slot(ctx, slot);
  return r;
}

// Hands an open local file to the caller: the row is freed while the handle stays open, and
// closing it is then the caller's task. Dropping a bound reader leaves the file at its end. Remote
// and printer files cannot be handed over; they are closed and give 4.
int32_t io_file_detach(FM_CTX& ctx, int32_t slot, int32_t* handle) {
  if (handle) *handle = -1;
  FILE_SLOT* s = io_slot(ctx, slot);
  if (!s) return IO_ERR_EOF;
  if (is_remote(*s) || s->handle >= IO_DEVICE_BASE) {
    io_file_close(ctx, slot);
    return 4;
  }
  IO_LINE_READER& rd = io_line_reader(ctx);
  if (rd.bound == s->handle) rd.unbind(s->handle);
  if (handle) *handle = s->handle;
  free_slot(ctx, slot);
  return 0;
}

// ---- read ----

namespace {

// A line comes from the bound reader when it holds this file, else from the unbuffered routine,
// and either one's code passes through. A failed block read becomes IO_ERR_READ, as does any read
// of a printer device.
int32_t read_raw(FM_CTX& ctx, const FILE_SLOT& s, char* into, int32_t length, int32_t* count, int32_t line) {
  FILE_TBL* t = io_file_table(ctx);
  *count = 0;
  if (s.handle >= IO_DEVICE_BASE || !t) return IO_ERR_READ;
  if (line) {
    IO_LINE_READER& rd = io_line_reader(ctx);
    return rd.bound == s.handle ? io_read_line_buffered(ctx, s.handle, into, length, count)
                                : io_read_line(ctx, s.handle, into, length, count);
  }
  return t->read(s.handle, into, length, count) == 0 ? 0 : IO_ERR_READ;
}

}  // namespace

int32_t io_file_read(FM_CTX& ctx, int32_t slot, void* buffer, int32_t length, int32_t* count, int32_t line) {
  clear_errors(ctx);
  *count = 0;
  FILE_SLOT* s = io_slot(ctx, slot);
  if (!s) return IO_ERR_EOF;
  if (length < 0) return IO_ERR_READ;
  if (is_remote(*s)) return io_remote_read(ctx, s->server, s->handle, static_cast<char*>(buffer), length, line, count);
  IO_STATE& st = io_state(ctx);
  char* out = static_cast<char*>(buffer);
  if (local_language_letter() == 'J') {
    // The stored form of a line can be longer than the converted one, so a line gets twice the
    // room. A block read must not take more than length bytes from the file.
    const int32_t room = line ? 2 * length : length;
    char* block = static_cast<char*>(mem_zalloc(room > 0 ? room : 1));
    int32_t n = 0;
    int32_t r = read_raw(ctx, *s, block, room, &n, line);
    if (r == 0) {
      if (s->mode_letter == 'S') {
        // A line read may bring more than length bytes because of the doubled room. The test keeps
        // the copy inside the caller's buffer and the blank fill below from getting a negative
        // size.
        if (n > length) {
          r = IO_ERR_READ;
        } else {
          std::memcpy(out, block, static_cast<std::size_t>(n));
          std::memset(out + n, ' ', static_cast<std::size_t>(length - n));
          *count = n;
        }
      } else {
        *count = oem_to_ansi_pad(out, length, block, n);
      }
    }
    mem_release(block);
    return r;
  }
  char* conv = conv_grow(st, length);
  int32_t n = 0;
  const int32_t r = read_raw(ctx, *s, conv, length, &n, line);
  if (r == 0) *count = n > 0 ? io_text_convert(ctx, conv, out, 2, n, static_cast<char>(s->mode_letter)) : 0;
  conv_settle(st);
  return r;
}

// ---- write ----

namespace {

// Sends data that is already converted. A file takes it as it is and ignores the attribute; a
// printer gets the switch-on sequence, the text, the switch-off sequence and then the line end.
// The first step that fails stops the rest.
int32_t write_once(FM_CTX& ctx, FILE_SLOT& s, const char* data, int32_t length, int32_t line, uint8_t attribute) {
  IO_STATE& st = io_state(ctx);
  if (s.handle < IO_DEVICE_BASE) {
    FILE_TBL* t = io_file_table(ctx);
    if (!t) return IO_ERR_WRITE;
    return (line ? t->write_line(s.handle, data, length) : t->write(s.handle, data, length)) == 0 ? 0 : IO_ERR_WRITE;
  }
  uint8_t on[512];
  uint8_t off[512];
  const int32_t on_n = attribute_sequence(ctx, s.printer, attribute, 1, on, sizeof on);
  if (on_n > 0) {
    const int32_t r = st.devices.write_raw(ctx, s.handle, on, on_n);
    if (r != 0) return r;
  }
  const int32_t off_n = attribute_sequence(ctx, s.printer, attribute, 0, off, sizeof off);
  // With a switch-off sequence the line ends behind it.
  const bool text_line = line && off_n == 0;
  int32_t r = text_line ? st.devices.write_line(ctx, s.handle, data, length)
                        : st.devices.write(ctx, s.handle, data, length);
  if (r != 0) return r;
  if (off_n > 0) {
    r = st.devices.write_raw(ctx, s.handle, off, off_n);
    if (r == 0 && line) r = st.devices.write_line(ctx, s.handle, "", 0);
  }
  return r;
}

}  // namespace

int32_t io_file_write(FM_CTX& ctx, const IO_WRITE& rec) {
  clear_errors(ctx);
  FILE_SLOT* s = io_slot(ctx, rec.slot);
  if (!s) return IO_ERR_EOF;
  // Null data is accepted only with the length 0, where nothing below reads it.
  if (rec.length < 0 || (rec.length > 0 && !rec.data)) return IO_ERR_WRITE;
  if (is_remote(*s))
    return io_printer_retry(ctx, [&] {
      return io_remote_write(ctx, s->server, s->handle, static_cast<const char*>(rec.data), rec.length, rec.line,
                             rec.attribute);
    });
  IO_STATE& st = io_state(ctx);
  const char* data = static_cast<const char*>(rec.data);
  char* block = nullptr;
  int32_t length = rec.length;
  if (local_language_letter() == 'J') {
    // The converted text may need up to twice the bytes, so 40 bytes get a block of 80. In mode
    // 'S' they are copied unconverted and length stays 40.
    block = static_cast<char*>(mem_zalloc(2 * length > 0 ? 2 * length : 1));
    if (s->mode_letter == 'S') {
      if (length) std::memcpy(block, data, static_cast<std::size_t>(length));
    } else {
      length = ansi_to_oem_pad(block, 2 * length, data, length);
    }
    data = block;
  } else if (length > 0) {
    char* conv = conv_grow(st, length);
    length = io_text_convert(ctx, data, conv, 1, length, static_cast<char>(s->mode_letter));
    data = conv;
  }
  // The conversion stays outside the retry, so a repeated attempt sends the same bytes. data may
  // point into block or conv, so both are released only afterwards.
  const int32_t r = io_printer_retry(ctx, [&] { return write_once(ctx, *s, data, length, rec.line, rec.attribute); });
  mem_release(block);
  conv_settle(st);
  return r;
}

int32_t io_file_write_text(FM_CTX& ctx, int32_t slot, const char* text, int32_t line, uint8_t attribute) {
  // A null text is written as an empty one; with line set, that still asks for a line end.
  const IO_WRITE w{slot, text, text ? static_cast<int32_t>(std::strlen(text)) : 0, line, attribute};
  return io_file_write(ctx, w);
}

// True asks for the print call to be repeated. Without an environment, or with its multi_user off,
// the answer is false at once and no message is shown.
bool io_printer_ask(FM_CTX& ctx) {
  const ENV_RECORD* env = env_of();
  if (!env || !env->k.multi_user) return false;
  fm_services().msg_show(ctx.owner, 240, nullptr, false);
  const FM_UI_CALLBACKS& ui = fm_ui_callbacks();
  // Yes (1) gives up; No, or no question to ask, repeats.
  const int answer = ui.printer_retry ? ui.printer_retry(ctx.owner) : 1;
  return answer != 1;
}

// ---- control and position ----

namespace {

// 1 at the end of the file.
int32_t at_end(FM_CTX& ctx, const FILE_SLOT& s) {
  IO_LINE_READER& rd = io_line_reader(ctx);
  if (rd.bound == s.handle && rd.bound != -1) {
    if (rd.buffered > 0) return 0;
    // With an empty buffer and the end not yet seen, the file stands exactly where the reader
    // would go on, so the one-byte probe below gives the right answer.
    if (rd.end_reached) {
      rd.unbind(s.handle);
      return 1;
    }
  }
  FILE_TBL* t = io_file_table(ctx);
  if (!t || s.handle >= IO_DEVICE_BASE) return 1;
  uint8_t c = 0;
  int32_t n = 0;
  if (t->read(s.handle, &c, 1, &n) != 0 || n != 1) return 1;
  int64_t at = 0;
  // Steps back over the probed byte, so that the test does not move the file.
  t->seek(s.handle, 2, -1, &at);
  // In mode 'S' every byte is data, so one more byte is enough to say no; in other modes a coming
  // IO_CTRL_Z counts as the end.
  if (s.mode_letter == 'S') return 0;
  return c == IO_CTRL_Z ? 1 : 0;
}

}  // namespace

// Code 7 is a form feed. For a local file any other code asks whether the end is reached, answered
// with IO_ERR_EOF or 0.
int32_t io_file_ctl(FM_CTX& ctx, int32_t slot, int32_t code) {
  clear_errors(ctx);
  if (slot == -1) return IO_ERR_EOF;
  FILE_SLOT* s = io_slot(ctx, slot);
  if (!s) return IO_ERR_EOF;
  if (is_remote(*s)) return io_remote_ctl(ctx, s->server, s->handle, static_cast<uint8_t>(code));
  if (code == 7) {
    // A form feed: only printer devices take one.
    if (s->handle < IO_DEVICE_BASE) return 0;
    IO_STATE& st = io_state(ctx);
    return io_printer_retry(ctx, [&] { return st.devices.form_feed(ctx, s->handle); });
  }
  return at_end(ctx, *s) ? IO_ERR_EOF : 0;
}

// Moves the file as well as reporting its place: origin 1 counts from the start, 2 from the
// current position and 3 from the end. Origin 2 with distance 0 only asks.
int32_t io_file_info(FM_CTX& ctx, int32_t slot, int32_t origin, int32_t distance, int32_t* position) {
  clear_errors(ctx);
  FILE_SLOT* s = io_slot(ctx, slot);
  if (!s) return IO_ERR_EOF;
  if (is_remote(*s))
    return io_remote_info(ctx, s->server, s->handle, static_cast<uint8_t>(origin), distance, position);
  FILE_TBL* t = io_file_table(ctx);
  if (!t || s->handle >= IO_DEVICE_BASE) return 1;
  int64_t at = 0;
  const int r = t->seek(s->handle, origin, distance, &at);
  // The result has 32 bits, so a position beyond INT32_MAX is reported as 2147483647 instead of
  // wrapping to a negative number.
  if (r == 0 && position) *position = static_cast<int32_t>(std::min<int64_t>(at, INT32_MAX));
  return r;
}

// ---- whole files ----

int32_t io_file_load(FM_CTX& ctx, const char* name, char** buffer, int32_t* length) {
  *buffer = nullptr;
  *length = 0;
  int32_t slot = -1;
  const int32_t r = io_file_open(ctx, IO_OPEN{&slot, name, 'R', 'A', 'S', 0});
  if (r != 0) return r;
  int32_t size = 0;
  // The distance 0 from the end gives the size but leaves the file there, so it must go back to
  // the start before the read. An empty file skips the block and leaves a null buffer with length
  // 0.
  if (io_file_info(ctx, slot, 3, 0, &size) == 0 && size > 0) {
    // Exactly size bytes with no terminator added: the caller must go by length and, once the
    // block is handed over, release it.
    char* block = static_cast<char*>(mem_zalloc(size));
    int32_t at = 0;
    int32_t n = 0;
    io_file_info(ctx, slot, 1, 0, &at);
    if (io_file_read(ctx, slot, block, size, &n, 0) == 0) {
      *buffer = block;
      *length = n;
    } else {
      mem_release(block);
    }
  }
  io_file_close(ctx, slot);
  return r;
}

int32_t io_file_save(FM_CTX& ctx, const char* name, const void* data, int32_t length) {
  int32_t slot = -1;
  // The same mode 'S' as in io_file_load, so that loading undoes the conversion made here.
  const int32_t r = io_file_open(ctx, IO_OPEN{&slot, name, 'W', 'N', 'S', 0});
  if (r != 0) return r;
  io_file_write(ctx, IO_WRITE{slot, data, length, 0, 0});
  io_file_close(ctx, slot);
  return r;
}

// Lets later line reads of a local file come from the buffer. Remote and printer slots are
// ignored, and when the reader already serves another file this one's lines go on unbuffered.
void io_file_bind_reader(FM_CTX& ctx, int32_t slot) {
  FILE_SLOT* s = io_slot(ctx, slot);
  if (!s || is_remote(*s) || s->handle >= IO_DEVICE_BASE) return;
  io_line_reader(ctx).bind(s->handle);
}

// Has no effect unless the reader serves this slot's file; if it does, the file is left at its
// end, so this is meant for when no more lines are wanted.
void io_file_unbind_reader(FM_CTX& ctx, int32_t slot) {
  FILE_SLOT* s = io_slot(ctx, slot);
  if (!s || is_remote(*s) || s->handle >= IO_DEVICE_BASE) return;
  io_line_reader(ctx).unbind(s->handle);
}
