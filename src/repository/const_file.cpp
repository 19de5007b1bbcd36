// The constant file reader.
#include "repository/const_file.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/core/byte_codec.h"
#include "base/core/containers.h"
#include "base/core/fatal.h"
#include "base/core/init_counter.h"
#include "base/core/lzss.h"
#include "base/hooks/const_access.h"
#include "base/hooks/env_access.h"
#include "base/text/char_tables.h"
#include "base/text/local_lib.h"
#include "base/text/mstring.h"
#include "props/field/fld_def.h"
#include "props/forms/dsp.h"
#include "props/model/model.h"
#include "base/sys/file_tbl.h"
#include "settings/env_file.h"
#include "settings/kbdmap.h"

namespace {

// Numbered setting of the constant file's name.
constexpr int SETTING_CONST_FILE = 86;
// The opener's code when the default server's communication is not loaded.
constexpr int CONST_OPEN_SERVER_COMM = 4001;

// A section of the file as read: the bytes are the file's (not cleared
// before the read fills them).
struct BYTES {
  std::unique_ptr<uint8_t[]> bytes;
  std::size_t n = 0;
  // An empty section still gets one byte, so data() is non-null after any allocate() and pointer
  // arithmetic on a section of size 0 has a base.
  void allocate(std::size_t size) {
    bytes.reset(new uint8_t[size ? size : 1]);
    n = size;
  }
  const uint8_t* data() const { return bytes.get(); }
  uint8_t* data() { return bytes.get(); }
  const uint8_t* begin() const { return bytes.get(); }
  std::size_t size() const { return n; }
};

// One loaded file. const_file_load fills it privately and publishes it through g_state once its
// checks pass. After that only the dialog fields (dialogs, decoded, next) change, under
// g_dialog_lock. The block has to stay as long as the state, because later dialogs are still
// decoded from it.
struct CONST_STATE {
  uint8_t header[CONST_HEADER_SIZE];
  uint8_t states[CONST_STATE_TABLE_SIZE];
  uint8_t actions[CONST_ACTION_TABLE_SIZE];
  BYTES index;
  BYTES pool;
  BYTES menu_index;
  BYTES menus;
  // The dialog block: its images are decoded on first use, in order (an
  // image starts where the one before it ends, and only its decoding finds
  // that end). decoded counts the images read, next is where the next one
  // starts; the forms are made with the first use.
  BYTES block;
  uint32_t dialog_count = 0;
  bool skip_dialogs = false;
  VEC_TMPL<DSP>* dialogs = nullptr;
  std::atomic<uint32_t> decoded{0};
  std::size_t next = 0;
  std::vector<uint8_t> text93;
  uint32_t text_count = 0;
  uint32_t menu_count = 0;
};

// Counts the loads, so the first one reads the file and the last unload frees it. After a
// successful first_use(), each path of const_file_load calls unlock() before it returns or ends
// the process.
INIT_COUNTER g_counter;
CRITSEC g_text_lock;
// Held while dialogs are decoded.
CRITSEC g_dialog_lock;
// Null until a load has succeeded and again after the last unload. The accessors test it and
// answer with 0, null or blanks, while dsp_get throws.
CONST_STATE* g_state = nullptr;
// The current built-in dialog is each context's own (a context is its
// thread): a session's dialog never becomes another's.
thread_local int32_t g_current_dialog = 0;
// Read once, at the load, and copied into the state as skip_dialogs. Setting it later leaves a
// file that is already loaded as it was.
bool g_skip_dialogs = false;

// Without an installed window service the pieces go to stderr back to back and end in one newline,
// so callers must put any spacing into the texts themselves.
void error_box(std::initializer_list<const char*> texts) {
  std::vector<const char*> v(texts);
  const FATAL_WINDOW_SERVICES& f = fatal_window_services();
  if (f.sys_error_box) f.sys_error_box(static_cast<int>(v.size()), v.data());
  else {
    for (const char* t : v) std::fputs(t, stderr);
    std::fputc('\n', stderr);
  }
}

[[noreturn]] void read_failure() {
  abnormal_termination(CONST_MSG_READ_ERROR, 0, 0);
  std::abort();  // the fatal exit does not return for the main context
}

// The open constant file (through the environment's file opener, or a
// local file without an environment), read from its start.
struct FILE_SOURCE {
  ENV_FILE file;
  int64_t at = 0;
  bool open() const { return file.open(); }
  void close() { file.close(); }
  // The file's size in bytes (0 when unknown).
  uint64_t size() const {
    const int64_t n = file.size();
    return n > 0 ? static_cast<uint64_t>(n) : 0;
  }
};

// The reader callback for const_read_chunked, with ctx a FILE_SOURCE. The position moves only
// after a successful read, so successive calls walk through the sections in file order.
bool fd_reader(void* ctx, uint8_t* dest, uint32_t n) {
  auto* src = static_cast<FILE_SOURCE*>(ctx);
  if (!src->file.read_at(src->at, dest, n)) return false;
  src->at += n;
  return true;
}

bool read_exact(FILE_SOURCE& src, uint8_t* dest, std::size_t n) {
  return n == 0 || fd_reader(&src, dest, static_cast<uint32_t>(n));
}

// The size comes from the file's header, so it is checked against the bytes left before anything
// is allocated. A damaged size then fails here instead of asking for a huge buffer.
bool read_block(FILE_SOURCE& src, BYTES& into, uint64_t size, uint64_t remaining) {
  if (size > remaining) return false;
  into.allocate(static_cast<std::size_t>(size));
  return size == 0 || const_read_chunked(fd_reader, &src, into.data(), static_cast<uint32_t>(size));
}

// Unpacks text n into dest (length bytes); the scratch area is the caller's.
int32_t unpack_text(char* dest, int32_t n) {
  // An unknown number and an empty text both come back with length 0 and leave dest untouched. The
  // length is a single byte in the index, so dest needs room for at most 255 bytes; no terminator
  // is written.
  const CONST_TEXT_ENTRY e = const_text_entry(n);
  if (e.length == 0) {
    return 0;
  }
  const CONST_STATE& s = *g_state;
  // The stored bytes run at most to the pool's end.
  const std::size_t start = e.offset - 1;
  // Offsets count from 1. With a pool of 100 bytes, offset 98 and length 10, start is 97 and avail
  // is 3. The load checks only where a text starts, so this clipping keeps the read inside the
  // pool.
  const std::size_t avail = std::min<std::size_t>(e.length, s.pool.size() - start);
  // Without an escape byte the stored bytes are the text itself.
  if (avail == static_cast<std::size_t>(e.length) && !std::memchr(s.pool.data() + start, 0, avail)) {
    std::memcpy(dest, s.pool.data() + start, avail);
    return e.length;
  }
  // The unpacker takes a two-byte big-endian count followed by the stored bytes. avail never
  // exceeds the one-byte length, so 2 + 255 bytes are enough.
  uint8_t packed[2 + 255];
  bytes::put_be16(packed, static_cast<uint16_t>(avail));
  std::memcpy(packed + 2, s.pool.data() + start, avail);
  text_rle_unpack(dest, e.length, packed, static_cast<int32_t>(avail + 2));
  return e.length;
}

// Copies a fixed-width table name into out, blank-padded to width, and returns its length without
// trailing blanks or zero bytes. "ABC" in a width of 8 gives 3 and five blanks.
int32_t name_of(const uint8_t* table, int32_t stride, int32_t slot, char* out, int32_t width) {
  if (!out || width <= 0) return 0;
  std::memset(out, ' ', static_cast<std::size_t>(width));
  // This test must come before table is used: the callers pass a null table when no file is
  // loaded.
  if (!g_state) return 0;
  const uint8_t* name = table + static_cast<std::size_t>(slot) * static_cast<std::size_t>(stride);
  int32_t n = std::min(width, CONST_NAME_WIDTH);
  std::memcpy(out, name, static_cast<std::size_t>(n));
  while (n > 0 && (out[n - 1] == ' ' || out[n - 1] == 0)) --n;
  // Turns zero bytes at the end of the stored name into blanks, so out holds only the name and
  // padding.
  for (int32_t i = n; i < width; ++i) out[i] = ' ';
  return n;
}

}  // namespace

// Reads size bytes in full chunks and then the rest: two chunks plus 5 bytes make three calls, the
// last for 5. An exact multiple makes no short call, and size 0 succeeds without calling the
// reader. On failure dest may be partly filled.
bool const_read_chunked(bool (*reader)(void* ctx, uint8_t* dest, uint32_t n), void* ctx, uint8_t* dest,
                        uint32_t size) {
  uint32_t done = 0;
  while (size - done >= CONST_READ_CHUNK) {
    if (!reader(ctx, dest + done, CONST_READ_CHUNK)) return false;
    done += CONST_READ_CHUNK;
  }
  return size - done == 0 || reader(ctx, dest + done, size - done);
}

// Returns 1 when the file is loaded, also when an earlier call did it, and 0 when it cannot be
// opened or has another version. A file that is short or inconsistent does not return at all but
// ends the process through read_failure. Failures give their use back to the counter first.
int const_file_load() {
  if (!g_counter.first_use()) return 1;
  const char* name = env_setting_str(SETTING_CONST_FILE);
  FILE_SOURCE src;
  const int opened = env_file_open(&src.file, name, 'R', 'R', 'S');
  if (opened != FILE_OK || !src.open()) {
    src.close();
    const std::string shown =
        std::string(name ? name : "") + (opened == CONST_OPEN_SERVER_COMM ? CONST_MSG_SERVER_COMM : CONST_MSG_CANNOT_OPEN);
    error_box({shown.c_str()});
    g_counter.release(true);
    g_counter.unlock();
    abnormal_termination(shown.c_str(), 0, 0);
    return 0;
  }
  uint64_t remaining = src.size();
  auto* s = new CONST_STATE;
  // Does not return, since read_failure ends the process. The code after each call can therefore
  // rely on the check having passed.
  auto fail_read = [&] {
    src.close();
    delete s;
    g_counter.release(true);
    g_counter.unlock();
    read_failure();
  };
  // remaining is what the file still holds and shrinks with each section, so every size is tested
  // against the bytes really left. A file of unknown size counts as 0 and fails here.
  if (remaining < CONST_HEADER_SIZE || !read_exact(src, s->header, CONST_HEADER_SIZE)) fail_read();
  remaining -= CONST_HEADER_SIZE;
  const uint8_t* h = s->header;
  if (bytes::get_le32(h) != CONST_FILE_VERSION) {
    src.close();
    delete s;
    error_box({CONST_MSG_VERSION, CONST_MSG_VERSION_SUPPORTED, "9", ".", "40"});
    g_counter.release(true);
    g_counter.unlock();
    return 0;
  }
  s->text_count = bytes::get_le32(h + 4);
  const uint32_t pool_size = bytes::get_le32(h + 8);
  s->menu_count = bytes::get_le32(h + 12);
  const uint32_t menu_pool = bytes::get_le32(h + 16);
  const uint32_t block_size = bytes::get_le32(h + 24);
  const uint32_t dialog_count = bytes::get_le32(h + 28);
  const uint64_t fixed = CONST_STATE_TABLE_SIZE + CONST_ACTION_TABLE_SIZE;
  if (remaining < fixed || !read_exact(src, s->states, CONST_STATE_TABLE_SIZE) ||
      !read_exact(src, s->actions, CONST_ACTION_TABLE_SIZE))
    fail_read();
  remaining -= fixed;
  // The product is formed in 64 bits. In 32 bits a damaged count could wrap to a small size and
  // pass the check against remaining.
  if (!read_block(src, s->index, uint64_t{s->text_count} * CONST_INDEX_ENTRY, remaining)) fail_read();
  remaining -= s->index.size();
  if (!read_block(src, s->pool, pool_size, remaining)) fail_read();
  remaining -= s->pool.size();
  if (!read_block(src, s->menu_index, uint64_t{s->menu_count} * CONST_MENU_ENTRY, remaining)) fail_read();
  remaining -= s->menu_index.size();
  if (!read_block(src, s->menus, menu_pool, remaining)) fail_read();
  remaining -= s->menus.size();
  if (!read_block(src, s->block, block_size, remaining)) fail_read();
  src.close();

  // Every text and menu must lie inside its pool.
  for (uint32_t i = 0; i < s->text_count; ++i) {
    const uint8_t* e = s->index.data() + std::size_t{i} * CONST_INDEX_ENTRY;
    const uint32_t off = bytes::get_le32(e);
    // Offsets count from 1, so 0 is invalid and the pool's size is the last valid start. Empty
    // texts may hold any offset because their bytes are never read.
    if (e[4] != 0 && (off == 0 || off > s->pool.size())) fail_read();
  }
  // Menu offsets count from 0, unlike text offsets. One equal to the pool's size passes and gives
  // const_menu_image 0 available bytes.
  for (uint32_t i = 0; i < s->menu_count; ++i)
    if (bytes::get_le32(s->menu_index.data() + std::size_t{i} * CONST_MENU_ENTRY + 8) > s->menus.size())
      fail_read();
  // Dialogs: decoded on first use (dialog_get); every form takes its
  // fixed part at least.
  if (dialog_count > s->block.size() / 18 + 1 && dialog_count != 0) fail_read();
  // A block of 180 bytes lets at most 180 / 18 + 1 = 11 dialogs through. The form vector is later
  // sized by this count, so it must be bounded here.
  s->dialog_count = dialog_count;
  // With "/qnconst" in background mode the dialogs stay empty forms.
  s->skip_dialogs = g_skip_dialogs && fatal_services().background_mode();
  // The packed copy of text 93.
  if (s->text_count >= 93) {
    const uint8_t* e = s->index.data() + 92 * CONST_INDEX_ENTRY;
    const uint32_t off = bytes::get_le32(e);
    // The test of off keeps off - 1 from wrapping when an empty text has offset 0. As in
    // unpack_text, the length is cut at the pool's end.
    const std::size_t len = std::min<std::size_t>(e[4], off ? s->pool.size() - (off - 1) : 0);
    if (len) s->text93.assign(s->pool.begin() + (off - 1), s->pool.begin() + (off - 1) + len);
  }
  // Published only after every section is read and checked, so the accessors do not repeat the
  // checks on offsets.
  g_state = s;
  // Resets the loading thread's number only, as the variable is thread-local. Other threads keep
  // theirs, which is why dsp_cur tests the number against the count at each use.
  g_current_dialog = 0;
  local_language_letter_set(static_cast<char>(bytes::get_le32(h + CONST_OFF_LANGUAGE) & 0xFF));
  set_case_tables(1, h + CONST_OFF_UPPER, h + CONST_OFF_LOWER);
  g_counter.unlock();
  return 1;
}

// Only the release of the last use frees the state. Pointers handed out before, such as those of
// const_text_ptr, const_menu_image, const_text93 and dsp_get, point into it and must not be used
// afterwards.
void const_file_unload() {
  if (g_counter.count() == 0) return;
  if (!g_counter.release(true)) return;
  CONST_STATE* s = g_state;
  g_state = nullptr;
  if (s) {
    // dialogs is a plain pointer that the state's own destructor does not free. It is null when no
    // dialog was ever asked for.
    delete s->dialogs;
    delete s;
  }
  set_case_tables(0);
}

namespace {

// Dialog n (1-based) of the loaded file, its image and those before it
// decoded when not yet (keep-windows off: the block holds no window
// words). A damaged image ends the process with the read error, as a
// damaged file does at the load. Throws outside the block's count.
DSP* dialog_get(CONST_STATE& s, uint32_t n) {
  if (n < 1 || n > s.dialog_count) throw VEC_TMPL<DSP>::ILLEGAL_BOUNDERY();
  // The path without a lock: the acquire load pairs with the release stores below, so a thread
  // that sees a count of at least n also sees that form finished.
  if (n <= s.decoded.load(std::memory_order_acquire)) return s.dialogs->at(n - 1);
  CS_GUARD guard(&g_dialog_lock);
  guard.enter();
  if (!s.dialogs) s.dialogs = new VEC_TMPL<DSP>(s.dialog_count);
  if (s.skip_dialogs) {
    // No image is read in this mode. Marking all dialogs as decoded sends later calls down the
    // path without a lock.
    s.decoded.store(s.dialog_count, std::memory_order_release);
    return s.dialogs->at(n - 1);
  }
  // decoded is read again under the lock, as another thread may have moved it on meanwhile. With 2
  // decoded and n = 5 the loop reads images 2, 3 and 4 (from 0); if n is already covered it does
  // nothing.
  for (uint32_t i = s.decoded.load(std::memory_order_relaxed); i < n; ++i) {
    DSP* d = s.dialogs->at(i);
    const uint8_t* cur = s.block.data() + s.next;
    if (d->read_image(cur, s.block.size() - s.next, false) != DSP_IMAGE_OK) {
      // The lock is given up first because read_failure does not return, so the guard's destructor
      // would not run.
      guard.leave();
      read_failure();
    }
    // read_image moves cur past the image it read, and that end is where the next image starts.
    s.next = static_cast<std::size_t>(cur - s.block.data());
    d->props()->SetIsDialog(true);
    for (int32_t k = 0; k < d->dit_count(); ++k) d->item(k)->props()->SetIsDialog(true);
    d->ready_items();
    // Stored last, after the form's items are ready. Stored earlier, it would let a thread on the
    // path without a lock pick up a half-made form.
    s.decoded.store(i + 1, std::memory_order_release);
  }
  return s.dialogs->at(n - 1);
}

}  // namespace

void const_file_qnconst_set(bool on) { g_skip_dialogs = on; }

int const_file_loaded() { return g_state ? 1 : 0; }

// Decodes every dialog of the file, which gives up decoding on first use. With language letter 'H'
// all are mirrored, otherwise those whose mirror mode property is not 0. Mirrored dialogs are not
// recorded here, so a second call mirrors them again.
void const_dialogs_mirror() {
  if (!g_state || g_state->dialog_count == 0) return;
  const bool hebrew = local_language_letter() == 'H';
  for (uint32_t i = 1; i <= g_state->dialog_count; ++i) {
    DSP* d = dialog_get(*g_state, i);
    if (hebrew || pacc_get<PACC::WORD>(d->props(), PROP_TYPE_MIRROR_MODE, false) != 0) d->mirror();
  }
}

int32_t const_file_language() { return g_state ? bytes::get_le32s(g_state->header + CONST_OFF_LANGUAGE) : 0; }
int32_t const_text_count() { return g_state ? static_cast<int32_t>(g_state->text_count) : 0; }
int32_t const_menu_count() { return g_state ? static_cast<int32_t>(g_state->menu_count) : 0; }
int32_t const_dialog_count() { return g_state ? static_cast<int32_t>(g_state->dialog_count) : 0; }

CONST_TEXT_ENTRY const_text_entry(int32_t n) {
  if (!g_state || n <= 0 || static_cast<uint32_t>(n) > g_state->text_count) return {0, 0};
  const uint8_t* e = g_state->index.data() + static_cast<std::size_t>(n - 1) * CONST_INDEX_ENTRY;
  return {bytes::get_le32(e), e[4]};
}

// The offset counts from 1, so one equal to the pool's size gives the last byte. The pointer goes
// into the loaded pool and carries no length or terminator.
const uint8_t* const_text_ptr(uint32_t offset) {
  if (!g_state || offset == 0 || offset > g_state->pool.size()) return nullptr;
  return g_state->pool.data() + (offset - 1);
}

int32_t const_msg_len(int32_t n) { return const_text_entry(n).length; }

// Gives the bytes as stored, which may hold escape sequences. const_msg_len is the length after
// unpacking, not the count of bytes to read here.
const uint8_t* const_msg_packed(int32_t n) {
  const CONST_TEXT_ENTRY e = const_text_entry(n);
  return e.length ? const_text_ptr(e.offset) : nullptr;
}

int32_t const_msg_get(char* dest, int32_t n) {
  if (!dest || const_msg_len(n) == 0) return 0;
  CS_GUARD guard(&g_text_lock);
  guard.enter();
  return unpack_text(dest, n);
}

int32_t const_msg_to_mstring(Mstring& out, int32_t n) {
  const int32_t len = const_msg_len(n);
  out.reserve(static_cast<uint32_t>(len) + 1);
  const int32_t got = const_msg_get(out.data(), n);
  out.data()[got] = 0;
  out.set_length(got);
  return got;
}

// The buffer belongs to the thread and the next call on it overwrites the text. Two calls in one
// argument list give the same pointer; const_msg_cstr with separate buffers keeps both texts.
const char* const_msg_str(int32_t n) {
  thread_local char scratch[CONST_STR_ROOM];
  std::memset(scratch, 0, sizeof scratch);
  const int32_t len = std::min(const_msg_get(scratch, n), CONST_STR_ROOM - 1);
  scratch[len] = 0;
  return scratch;
}

CONST_TEXT_BUF& const_msg_cstr(CONST_TEXT_BUF& buf, int32_t n) {
  const int32_t len = std::min(const_msg_get(buf.text, n), CONST_STR_ROOM - 1);
  buf.text[len] = 0;
  return buf;
}

const uint8_t* const_text93(int32_t* length) {
  const bool has = g_state && !g_state->text93.empty();
  if (length) *length = has ? static_cast<int32_t>(g_state->text93.size()) : 0;
  return has ? g_state->text93.data() : nullptr;
}

// Pairs the characters of codes with the comma-separated items of list. Modes 'I' and 'P' turn a
// hot key into its code: codes "YN", list "&Yes,&No" and value 'n' give 'N'. Other modes turn a
// code into its item's hot key and may copy the item's text. The first match wins, and 0 means
// none.
char choice_list_map(char mode, const char* codes, char value, const char* list, char* out, int32_t out_len) {
  if (!codes || !list) return 0;
  auto upper = [](char c) {
    char t[1] = {c};
    str_upper_n(t, 1);
    return t[0];
  };
  const char* item = list;
  for (const char* code = codes; *code; ++code) {
    // A list with fewer items than codes ends the search; the codes left over have no item.
    if (!*item) return 0;
    const char* end = item;
    while (*end && *end != ',') ++end;
    const int32_t item_len = static_cast<int32_t>(end - item);
    // The hot key: after the first '&' that is not a double-byte trail byte.
    char hot = item_len > 0 ? item[0] : 0;
    for (int32_t i = 0; i + 1 < item_len; ++i)
      if (item[i] == '&' && !dbcs_is_trail(item, i)) {
        hot = item[i + 1];
        break;
      }
    if (mode == 'I' || mode == 'P') {
      // Hot keys are compared without regard to case, while the codes in the branch below must
      // match exactly.
      if (upper(hot) == upper(value)) return *code;
    } else if (*code == value) {
      if (out && out_len > 0 && std::strchr("&ENXY", mode)) {
        std::memset(out, ' ', static_cast<std::size_t>(out_len));
        int32_t o = 0;
        for (int32_t i = 0; i < item_len && o < out_len; ++i) {
          char c = item[i];
          if (mode != '&' && c == '&') {
            // Outside mode '&' a single '&' is dropped and a double one gives one: "&Yes" becomes
            // "Yes" and "R&&D" becomes "R&D".
            if (i + 1 < item_len && item[i + 1] == '&') ++i;
            else continue;
          }
          // A double-byte character whose lead byte falls on the last column would be cut in half,
          // so a blank takes its place.
          if (dbcs_is_lead(item, i) && o == out_len - 1) c = ' ';
          out[o++] = c;
        }
      }
      return hot;
    }
    // After the last item this stays on the terminator, so the next code finds no item and the
    // search returns 0.
    item = *end ? end + 1 : end;
  }
  return 0;
}

char const_msg_choice(char mode, const char* codes, char value, int32_t n, char* out, int32_t out_len) {
  char text[512] = {};
  const int32_t len = const_msg_get(text, n);
  // A text has at most 255 bytes, so the terminator fits. A missing text leaves an empty list, for
  // which the result is 0 and out is not touched.
  text[len] = 0;
  return choice_list_map(mode, codes, value, text, out, out_len);
}

int32_t const_action_name(int32_t action, char* out, int32_t width) {
  if (action < 1 || action >= CONST_ACTION_COUNT) {
    if (out && width > 0) std::memset(out, ' ', static_cast<std::size_t>(width));
    return 0;
  }
  return name_of(g_state ? g_state->actions : nullptr, CONST_ACTION_ENTRY, action, out, width);
}

int32_t const_state_name(int32_t state, char* out, int32_t width) {
  if (state < 1 || state >= CONST_STATE_SLOTS) {
    if (out && width > 0) std::memset(out, ' ', static_cast<std::size_t>(width));
    return 0;
  }
  return name_of(g_state ? g_state->states : nullptr, CONST_NAME_WIDTH, state, out, width);
}

int32_t const_action_kind(int32_t action) {
  if (!g_state || action < 0 || action >= CONST_ACTION_COUNT) return 0;
  // The kind is byte 18 of the action's entry. Action 0 is accepted here, though const_action_name
  // refuses it.
  return g_state->actions[static_cast<std::size_t>(action) * CONST_ACTION_ENTRY + 18];
}

const uint8_t* const_menu_image(int32_t n, std::size_t* available) {
  if (available) *available = 0;
  if (!g_state || n < 1 || static_cast<uint32_t>(n) > g_state->menu_count) return nullptr;
  const uint32_t off = bytes::get_le32(g_state->menu_index.data() + static_cast<std::size_t>(n - 1) * 12 + 8);
  // This is the room up to the pool's end, not the menu's own length: offset 150 in a pool of 200
  // gives 50, which may take in later menus.
  if (available) *available = g_state->menus.size() - off;
  return g_state->menus.data() + off;
}

DSP* dsp_get(int32_t n) {
  // Throws without a file or for a number outside the count, where dsp_cur returns null instead.
  if (!g_state || n < 1) throw VEC_TMPL<DSP>::ILLEGAL_BOUNDERY();
  return dialog_get(*g_state, static_cast<uint32_t>(n));
}

int32_t dsp_set_cur(int32_t n) {
  // Zero and negative numbers leave the current dialog as it is, yet n is returned either way. The
  // upper limit is not checked until dsp_cur uses the number.
  if (n > 0) g_current_dialog = n;
  return n;
}

int32_t dsp_cur_number() { return g_current_dialog; }

DSP* dsp_cur() {
  const int32_t n = g_current_dialog;
  if (n <= 0 || !g_state || static_cast<uint32_t>(n) > g_state->dialog_count) return nullptr;
  return dialog_get(*g_state, static_cast<uint32_t>(n));
}

DIT* dsp_cur_item(int32_t item) {
  DSP* d = dsp_cur();
  if (!d || item < 1 || item > d->dit_count()) return nullptr;
  return d->item(item - 1);
}

// Writes up to three help numbers, so out needs room for three. If item 2 has help 5, base is 100
// and window_help is 7, the chain is -105, -7 and -help_id_finder. An item's negative help is
// added to base unchanged. An item without help adds nothing, even when base is negative.
int32_t dsp_help_chain(int32_t* out, int32_t item, int32_t base, int32_t window_help) {
  int32_t n = 0;
  if (item > 0) {
    DIT* d = dsp_cur_item(item);
    const int32_t h = d ? d->get_help_scr_tk() : 0;
    if (h > 0) out[n++] = -(base + h);
    else if (h < 0) out[n++] = base + h;
  } else if (base < 0) {
    out[n++] = base;
  }
  if (window_help != 0) out[n++] = -window_help;
  out[n++] = -help_id_finder;
  return n;
}

void const_services_install() {
  CONST_SERVICES texts;
  texts.text = [](int number, char* dest, int cap) {
    char buf[256];
    const int32_t len = const_msg_get(buf, number);
    // Cuts the text to the caller's room and adds no terminator: 14 bytes with a cap of 10 copy
    // and return 10. The caller must use the returned length.
    const int32_t n = std::min<int32_t>(len, cap);
    std::memcpy(dest, buf, static_cast<std::size_t>(n));
    return static_cast<int>(n);
  };
  texts.action_name = [](int action, char* out, int width) {
    return static_cast<int>(const_action_name(action, out, width));
  };
  texts.state_name = [](int state, char* out, int width) { return static_cast<int>(const_state_name(state, out, width)); };
  const_services_set(texts);
}

const char* attr_default_null_display(char attribute) {
  PROP_LIST* l = model_defaults().list(MODEL_FIELD, fld_attr_model_number(attribute));
  const char* t = l->PropById(PROP_TYPE_NULL_DISPLAY, true)->GetStr();
  // A property without a string gives an empty one, so callers need no null test.
  return t ? t : "";
}
