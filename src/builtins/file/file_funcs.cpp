// The file, directory and I/O-file built-ins. Every failure shows in the
// value (false, 0, an empty text or an empty BLOB); none shows a message.
// File names are alpha arguments without their trailing blanks, cut to
// FILE_NAME_MAX characters; paths use '/' as their separator.
#include "builtins/file/file_funcs.h"

#include <dirent.h>
#include <sys/stat.h>
#include <utility>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/core/blob.h"
#include "base/core/memory.h"
#include "base/sys/file_tbl.h"
#include "base/value/num.h"
#include "builtins/frame.h"
#include "builtins/register.h"
#include "builtins/side_state.h"
#include "builtins/vec/vector_val.h"
#include "expr/exp_ctx.h"
#include "expr/func_tab.h"
#include "fm/ctx/fm_ctx.h"
#include "fm/io/file_ops.h"
#include "fm/io/io_file.h"
#include "rt/run/gctx.h"
#include "settings/env_keys.h"
#include "settings/lognames.h"

namespace {

enum : int {
  OP_EOF = 122,
  OP_EOP = 123,
  OP_PAGE = 124,
  OP_LINE = 125,
  OP_IOEXIST = 126,
  OP_IOSIZE = 127,
  OP_IODEL = 128,
  OP_IOREN = 129,
  OP_IOCOPY = 130,
  OP_FILEDLG = 196,
  OP_IOCURR = 198,
  OP_BLB2FILE = 217,
  OP_FILE2OLE = 234,
  OP_FILELISTGET = 492,
  OP_FILE2BLB = 216,
  OP_FILE2REQ = 214,
  OP_BLOB2REQ = 496,
  OP_DIRFIRST = 255,
  OP_DIRNEXT = 256,
};

// End-of-file question of io_file_ctl.
constexpr int32_t CTL_AT_END = 8;
// Mode of the on-demand open of an output file.
constexpr int32_t OPEN_ON_DEMAND_MODE = 2;
constexpr int32_t DIALOG_ROOM = FILE_NAME_MAX + 1;

FILE_BUILTIN_PRINT_SERVICES g_print;
FILE_BUILTIN_REQUEST_SERVICES g_request;
FILE_BUILTIN_SCREENS_SERVICES g_screens;
FILE_BUILTIN_INTEGRATION_SERVICES g_integration;

void trim_right(std::string& s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
}

// An alpha argument as a file name: cut, trailing blanks removed.
std::string name_arg(EXP_CTX& ctx, int k) {
  std::string s = builtin_arg_string(ctx, k);
  if (s.size() > static_cast<std::size_t>(FILE_NAME_MAX)) s.resize(FILE_NAME_MAX);
  trim_right(s);
  return s;
}

// Logical names substituted, unknown references cut out, within `room`
// characters.
std::string translated(const std::string& text, int32_t room) {
  std::vector<char> buf(static_cast<std::size_t>(room) + 1, 0);
  const std::size_t n = std::min(text.size(), static_cast<std::size_t>(room));
  std::memcpy(buf.data(), text.data(), n);
  const int32_t length = lognames_translate(buf.data(), room, static_cast<int32_t>(n), 0, nullptr, 1);
  return std::string(buf.data(), static_cast<std::size_t>(std::max<int32_t>(length, 0)));
}

// The data layer of the evaluator's context; null while the context has
// none started (the file operations then fail).
FM_CTX* fm_of(EXP_CTX& ctx) {
  GCTX* owner = ctx.owner;
  return owner && owner->fm_started() ? &owner->fm : nullptr;
}

// ---- IOExist, IODel, IORen, IOCopy -------------------------------------------------------

void file_op(EXP_CTX& ctx, uint8_t kind, bool two_names) {
  const std::string first = name_arg(ctx, 1);
  const std::string second = two_names ? name_arg(ctx, 2) : std::string();
  FM_CTX* fm = fm_of(ctx);
  ctx.ret_logical(fm && fm_file_op(*fm, kind, first.c_str(), second.c_str()) == 0);
}

void body_ioexist(EXP_CTX& ctx, int32_t) { file_op(ctx, FM_FOP_EXISTS, false); }
void body_iodel(EXP_CTX& ctx, int32_t) { file_op(ctx, FM_FOP_DELETE, false); }
void body_ioren(EXP_CTX& ctx, int32_t) { file_op(ctx, FM_FOP_RENAME, true); }
void body_iocopy(EXP_CTX& ctx, int32_t) { file_op(ctx, FM_FOP_COPY, true); }

// ---- IOSize ---------------------------------------------------------------------------

// The size of an open I/O file. The data layer's position stops at the
// largest 32-bit value; a local file at that mark is asked for its real end.
int64_t open_file_size(FM_CTX& fm, int32_t slot) {
  int32_t position = 0;
  if (io_file_info(fm, slot, 3, 0, &position) != 0) return 0;
  if (position < INT32_MAX || slot < 0 || slot >= fm.file_slot_count) return position;
  const FILE_SLOT& s = fm.file_slots[slot];
  FILE_TBL* table = io_file_table(fm);
  int64_t end = 0;
  if (s.server_type != 0 || !table || s.handle >= IO_DEVICE_BASE || table->seek(s.handle, 3, 0, &end) != 0)
    return position;
  return end;
}

void body_iosize(EXP_CTX& ctx, int32_t) {
  const std::string name = name_arg(ctx, 1);
  ctx.ret_int(0);
  FM_CTX* fm = fm_of(ctx);
  if (!fm) return;
  int32_t slot = -1;
  if (io_file_open(*fm, IO_OPEN{&slot, name.c_str(), 'R', 'A', 'S', 0}) != 0) return;
  const int64_t size = open_file_size(*fm, slot);
  io_file_close(*fm, slot);
  if (size <= INT32_MAX) {
    ctx.ret_int(static_cast<int32_t>(size));
  } else if (size <= static_cast<int64_t>(UINT32_MAX)) {
    num_from_uint(ctx.cur_cell->num(), static_cast<uint32_t>(size));
  } else {
    ctx.num().from_int64(ctx.cur_cell->num(), static_cast<uint32_t>(size & 0xFFFFFFFF),
                         static_cast<int32_t>(size >> 32));
  }
}

// ---- FileListGet -------------------------------------------------------------------------

struct DIR_ENTRY {
  std::string name;
  bool is_dir;
};

// The entries of a directory in name order, "." and ".." left out. An entry
// is a directory only when it is one itself: a symbolic link is not.
std::vector<DIR_ENTRY> list_dir(const std::string& dir) {
  std::vector<DIR_ENTRY> out;
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return out;
  while (const dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    bool is_dir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      is_dir = ::lstat((dir.empty() ? std::string(e->d_name) : dir + e->d_name).c_str(), &st) == 0 &&
               S_ISDIR(st.st_mode);
    }
    out.push_back(DIR_ENTRY{e->d_name, is_dir});
  }
  ::closedir(d);
  std::sort(out.begin(), out.end(), [](const DIR_ENTRY& a, const DIR_ENTRY& b) { return a.name < b.name; });
  return out;
}

// The names are gathered first and stored once the count is known, so the
// vector's cells grow only once.
struct LIST_SCAN {
  std::vector<std::string>& names;
  std::string pattern_dir;   // the pattern's own directory part, with its '/'
  std::string pattern_name;  // what names are matched against
  bool recursive;

  // Subdirectories first (when recursive), then the files of the directory
  // itself; names relative to the starting directory. Without a directory
  // part in the pattern, one listing serves both.
  void scan(const std::string& base, const std::string& rel, bool nested) {
    const std::string here = nested ? rel + "/" : std::string();
    std::vector<DIR_ENTRY> listing;
    if (recursive) {
      listing = list_dir(base + here);
      for (const DIR_ENTRY& e : listing)
        if (e.is_dir) scan(base, here + e.name, true);
    }
    if (!recursive || !pattern_dir.empty()) listing = list_dir(base + here + pattern_dir);
    for (const DIR_ENTRY& e : listing)
      if (!e.is_dir && file_pattern_match(pattern_name.c_str(), e.name.c_str())) names.push_back(here + e.name);
  }
};

// The pieces of a "|"-separated filter, without surrounding blanks, up to
// the first empty one; "*" for an empty filter.
std::vector<std::string> split_filters(const std::string& filters) {
  if (filters.empty()) return {"*"};
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= filters.size()) {
    std::size_t bar = filters.find('|', at);
    if (bar == std::string::npos) bar = filters.size();
    std::string piece = filters.substr(at, bar - at);
    const std::size_t first = piece.find_first_not_of(' ');
    if (first == std::string::npos) break;
    piece = piece.substr(first, piece.find_last_not_of(' ') - first + 1);
    out.push_back(piece);
    at = bar + 1;
  }
  return out;
}

void body_filelistget(EXP_CTX& ctx, int32_t) {
  std::string directory = translated(name_arg(ctx, 1), FILE_NAME_MAX);
  if (directory.empty()) directory.push_back('.');
  const std::string filters = name_arg(ctx, 2);
  const bool recursive = builtin_arg_logical(ctx, 3);
  VECTOR_VAL v;
  file_list_build(v, directory, filters, recursive);
  BLOB_TYPE* out = builtin_ret_blob(ctx);
  v.to_blob(out);
}

// ---- FileDLG ---------------------------------------------------------------------------

void body_filedlg(EXP_CTX& ctx, int32_t) {
  if (env_globals().background_mode != 0) {
    ctx.ret_alpha("", 0);
    return;
  }
  std::string filter = builtin_arg_string(ctx, 1);
  if (filter.size() > static_cast<std::size_t>(FILE_NAME_MAX)) filter.resize(FILE_NAME_MAX);
  filter = filter.substr(0, std::strlen(filter.c_str()));
  const std::string path = translated(name_arg(ctx, 2), FILE_NAME_MAX);

  // The directory part starts the returned name; the file part follows
  // the filter text and its NUL, cut so that both fit.
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string part = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::size_t room = static_cast<std::size_t>(FILE_NAME_MAX) - std::min<std::size_t>(filter.size() + 1, FILE_NAME_MAX);
  if (part.size() > room) part.resize(room);
  std::vector<char> field(DIALOG_ROOM, 0);
  std::memcpy(field.data(), filter.data(), filter.size());
  std::memcpy(field.data() + std::min<std::size_t>(filter.size() + 1, FILE_NAME_MAX), part.data(), part.size());
  std::vector<char> name(DIALOG_ROOM, 0);
  std::memcpy(name.data(), dir.data(), std::min<std::size_t>(dir.size(), FILE_NAME_MAX));

  const uint8_t storage = ctx.cur_cell->storage;
  if (g_screens.file_open_dialog) g_screens.file_open_dialog(field.data(), 1, name.data(), DIALOG_ROOM);
  ctx.cur_cell->storage = storage;
  name.back() = 0;
  const std::string chosen(name.data());
  const std::string initial = slash == std::string::npos ? path : dir;
  if (chosen == initial)
    ctx.ret_alpha("", 0);
  else
    ctx.ret_alpha(chosen.data(), static_cast<int32_t>(chosen.size()));
}

// ---- Blb2File, File2OLE ------------------------------------------------------------------

void body_blb2file(EXP_CTX& ctx, int32_t) {
  EXP_CELL& a = builtin_arg(ctx, 1);
  const BLOB_TYPE* blob = a.is_null || a.type != 'O' ? nullptr : builtin_arg_blob(ctx, 1);
  const std::string name = name_arg(ctx, 2);
  FM_CTX* fm = fm_of(ctx);
  if (a.is_null) builtin_null_consumed(ctx);
  if (!blob || !blob->data || blob->length == 0 || !fm) {
    ctx.ret_logical(false);
    return;
  }
  int32_t slot = -1;
  bool ok = io_file_open(*fm, IO_OPEN{&slot, name.c_str(), 'W', 'N', 'S', 0}) == 0;
  if (ok) {
    ok = io_file_write(*fm, IO_WRITE{slot, blob->data, static_cast<int32_t>(blob->length), 0, 0}) == 0;
    io_file_close(*fm, slot);
  }
  ctx.ret_logical(ok);
}

void body_file2ole(EXP_CTX& ctx, int32_t) {
  const std::string name = translated(name_arg(ctx, 1), FILE_NAME_MAX - 1);
  const bool link = builtin_arg_logical(ctx, 2);
  std::string bytes;
  const bool made = g_integration.object_from_file && g_integration.object_from_file(name.c_str(), link, &bytes);
  BLOB_TYPE* out = builtin_ret_blob(ctx);
  if (made && !bytes.empty()) {
    out->length = static_cast<uint32_t>(bytes.size());
    blob_alloc_data(out);
    std::memcpy(out->data, bytes.data(), bytes.size());
    return;
  }
  ctx.cur_cell->is_null = 1;
  ++ctx.null_count;
}

// ---- EOF, EOP, Page, Line, IOCurr ----------------------------------------------------------

// The task's I/O file of the two arguments, an output file to be opened on
// demand opened first; false when there is none.
bool io_file_of(EXP_CTX& ctx, FILE_IO_REF* f) {
  const int32_t generation = builtin_arg_int(ctx, 1);
  const int32_t number = builtin_arg_int(ctx, 2);
  if (generation < 0) return false;
  const int32_t count = g_print.task_io_count(ctx, generation);
  if (number < 1 || number > count || !g_print.task_io_file(ctx, generation, number, f)) return false;
  if (f->rt_kind == 'O' && !f->open && f->open_on_demand)
    g_print.io_file_open(ctx, f, OPEN_ON_DEMAND_MODE);
  return true;
}

void body_eof(EXP_CTX& ctx, int32_t) {
  FILE_IO_REF f;
  if (!io_file_of(ctx, &f) || !f.record) {
    ctx.ret_logical(true);
    return;
  }
  if (f.access == 'R' && *f.record) {
    bool at_end = true;
    if (f.def_kind == 'V') {
      at_end = g_print.io_variable_at_end(ctx, f);
    } else if (FM_CTX* fm = fm_of(ctx)) {
      at_end = io_file_ctl(*fm, f.slot, CTL_AT_END) != 0;
    }
    if (at_end) *f.record = 0;
  }
  ctx.ret_logical(*f.record == 0);
}

void body_eop(EXP_CTX& ctx, int32_t) {
  FILE_IO_REF f;
  ctx.ret_logical(io_file_of(ctx, &f) ? f.end_of_page && *f.end_of_page != 0 : true);
}

void counter(EXP_CTX& ctx, bool page) {
  FILE_IO_REF f;
  const int32_t* value = io_file_of(ctx, &f) ? (page ? f.page : f.line) : nullptr;
  ctx.ret_int(value ? *value : 0);
}
void body_page(EXP_CTX& ctx, int32_t) { counter(ctx, true); }
void body_line(EXP_CTX& ctx, int32_t) { counter(ctx, false); }

void body_iocurr(EXP_CTX& ctx, int32_t) { ctx.ret_int(g_print.io_current(ctx)); }

}  // namespace

FILE_BUILTIN_PRINT_SERVICES file_builtin_print_services_set(const FILE_BUILTIN_PRINT_SERVICES& services) {
  return std::exchange(g_print, services);
}

FILE_BUILTIN_REQUEST_SERVICES file_builtin_request_services_set(const FILE_BUILTIN_REQUEST_SERVICES& services) {
  return std::exchange(g_request, services);
}

FILE_BUILTIN_SCREENS_SERVICES file_builtin_screens_services_set(const FILE_BUILTIN_SCREENS_SERVICES& services) {
  return std::exchange(g_screens, services);
}

FILE_BUILTIN_INTEGRATION_SERVICES file_builtin_integration_services_set(
    const FILE_BUILTIN_INTEGRATION_SERVICES& services) {
  const FILE_BUILTIN_INTEGRATION_SERVICES old = g_integration;
  g_integration = services;
  return old;
}

bool file_pattern_match(const char* p, const char* s) {
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*s) {
    if (*p == '?' || (*p && *p != '*' && *p == *s)) {
      ++p;
      ++s;
    } else if (*p == '*') {
      star = p++;
      resume = s;
    } else if (star) {
      p = star + 1;
      s = ++resume;
    } else {
      return false;
    }
  }
  while (*p == '*') ++p;
  return *p == 0;
}

void file_list_build(VECTOR_VAL& out, const std::string& directory, const std::string& filters, bool recursive) {
  const int32_t size = FILE_LIST_CELL;
  std::vector<char> blank(FILE_LIST_CELL, 0);
  blank[0] = ' ';
  out.build(1, "A", &size, blank.data(), false, true, false);
  std::string base = directory;
  if (!base.empty() && base.back() != '/') base += '/';
  std::vector<std::string> names;
  LIST_SCAN scan{names, std::string(), std::string(), recursive};
  for (const std::string& pattern : split_filters(filters)) {
    const std::size_t slash = pattern.rfind('/');
    scan.pattern_dir = slash == std::string::npos ? std::string() : pattern.substr(0, slash + 1);
    scan.pattern_name = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
    scan.scan(base, std::string(), false);
  }
  if (names.empty() || !out.grow(static_cast<uint32_t>(names.size()))) return;
  std::vector<char> cell(FILE_LIST_CELL);
  uint32_t row = 1;
  for (const std::string& name : names) {
    std::fill(cell.begin(), cell.end(), ' ');
    std::memcpy(cell.data(), name.data(), std::min(name.size(), cell.size()));
    out.set_cell(row++, cell.data(), nullptr);
  }
}

// ---- DirFirst, DirNext, File2Blb ----------------------------------------------------------

// The next name of the context's open search; the search is closed after
// its last name.
void dir_next_name(EXP_CTX& ctx) {
  BUILTIN_SIDE& side = builtin_side(ctx);
  if (side.dir_next >= side.dir_names.size()) {
    side.dir_names.clear();
    side.dir_next = 0;
    ctx.ret_alpha("", 0);
    return;
  }
  const std::string name = side.dir_names[side.dir_next++];
  ctx.ret_alpha(name.data(), static_cast<int32_t>(name.size()));
}

// DirFirst (mask): a new search of the mask's folder for the names that
// match its last part ("*", "?"), in name order; the first of them.
void body_dirfirst(EXP_CTX& ctx, int32_t) {
  const std::string mask = translated(name_arg(ctx, 1), FILE_NAME_MAX);
  BUILTIN_SIDE& side = builtin_side(ctx);
  side.dir_names.clear();
  side.dir_next = 0;
  if (!mask.empty()) {
    const std::size_t slash = mask.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : mask.substr(0, slash + 1);
    const std::string pattern = slash == std::string::npos ? mask : mask.substr(slash + 1);
    VECTOR_VAL names;
    if (!pattern.empty()) file_list_build(names, folder, pattern, false);
    std::vector<char> cell(FILE_LIST_CELL);
    for (uint32_t i = 1; i <= names.cell_count(); ++i) {
      if (!names.get_cell(i, cell.data(), nullptr)) break;
      std::string name(cell.data(), cell.size());
      trim_right(name);
      side.dir_names.push_back(name);
    }
    std::sort(side.dir_names.begin(), side.dir_names.end());
  }
  dir_next_name(ctx);
}

void body_dirnext(EXP_CTX& ctx, int32_t) { dir_next_name(ctx); }

// File2Blb (name): a new BLOB of the file's bytes as the data layer reads
// them; null when the file cannot be read.
void body_file2blb(EXP_CTX& ctx, int32_t) {
  const std::string name = name_arg(ctx, 1);
  FM_CTX* fm = fm_of(ctx);
  char* data = nullptr;
  int32_t length = 0;
  if (!fm || name.empty() || io_file_load(*fm, name.c_str(), &data, &length) != 0) {
    mem_release(data);
    builtin_ret_null(ctx, 'O');
    return;
  }
  BLOB_TYPE* out = builtin_ret_blob(ctx);
  out->length = static_cast<uint32_t>(std::max<int32_t>(length, 0));
  blob_alloc_data(out);
  if (length > 0) std::memcpy(out->data, data, static_cast<std::size_t>(length));
  mem_release(data);
}

// File2Req (name) and Blob2Req (BLOB): the bytes attached to the answer of
// the request being served; only while the requests server is active.
bool requests_server_active() {
  const char letter = env_globals().activate_requests_server_work;
  return letter == 'Y' || letter == 'y';
}

void body_file2req(EXP_CTX& ctx, int32_t) {
  const std::string name = name_arg(ctx, 1);
  FM_CTX* fm = fm_of(ctx);
  bool attached = false;
  if (requests_server_active() && fm && !name.empty()) {
    char* data = nullptr;
    int32_t length = 0;
    if (io_file_load(*fm, name.c_str(), &data, &length) == 0)
      attached = g_request.answer_attach(ctx, reinterpret_cast<const unsigned char*>(data),
                                          static_cast<uint32_t>(std::max<int32_t>(length, 0)));
    mem_release(data);
  }
  ctx.ret_logical(attached);
}

void body_blob2req(EXP_CTX& ctx, int32_t) {
  EXP_CELL& a = builtin_arg(ctx, 1);
  if (a.is_null) builtin_null_consumed(ctx);
  const BLOB_TYPE* blob = a.is_null ? nullptr : builtin_arg_blob(ctx, 1);
  ctx.ret_logical(requests_server_active() && blob && blob->data &&
                  g_request.answer_attach(ctx, blob->data, blob->length));
}

void builtins_file_register() {
  func_body_set(OP_FILE2REQ, body_file2req);
  func_body_set(OP_BLOB2REQ, body_blob2req);
  func_body_set(OP_DIRFIRST, body_dirfirst);
  func_body_set(OP_DIRNEXT, body_dirnext);
  func_body_set(OP_FILE2BLB, body_file2blb);
  func_body_set(OP_EOF, body_eof);
  func_body_set(OP_EOP, body_eop);
  func_body_set(OP_PAGE, body_page);
  func_body_set(OP_LINE, body_line);
  func_body_set(OP_IOEXIST, body_ioexist);
  func_body_set(OP_IOSIZE, body_iosize);
  func_body_set(OP_IODEL, body_iodel);
  func_body_set(OP_IOREN, body_ioren);
  func_body_set(OP_IOCOPY, body_iocopy);
  func_body_set(OP_FILEDLG, body_filedlg);
  func_body_set(OP_IOCURR, body_iocurr);
  func_body_set(OP_BLB2FILE, body_blb2file);
  func_body_set(OP_FILE2OLE, body_file2ole);
  func_body_set(OP_FILELISTGET, body_filelistget);
}
