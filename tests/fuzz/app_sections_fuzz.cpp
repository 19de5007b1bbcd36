// Fuzz target of the section loaders: damaged section records.
//
// Input: a selector byte (low nibble the section, bit 7 the table form with
// folder lists), a count byte, then the record bytes. Selector 10: the
// bytes are a whole flat control file, opened as the main application
// through the application open (the application record's counts, then
// every repository), and closed again. Every record the
// loader asks for is served from the bytes in turn (a read longer than
// what is left fails). The loader must answer 0 or 1, read nothing outside
// its records, and leave what it loaded releasable.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/core/byte_codec.h"
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "repository/app/repos.h"
#include "repository/apps/app_open.h"
#include "settings/ini/ini_file.h"
#include "repository/app/sections.h"
#include "repository/folder/folders.h"

namespace {

class SOURCE : public SECTION_SINK {
 public:
  SOURCE(const uint8_t* d, size_t n, bool table) : data_(d), left_(n), table_(table) {}
  int put(uint8_t, const uint8_t*, const uint8_t*, int32_t, int, uint32_t) override { return 1; }
  bool flat_form() const override { return !table_; }
  int get(uint8_t, const uint8_t*, uint8_t* buf, int32_t len, uint32_t) override {
    if (len < 0 || static_cast<size_t>(len) > left_) return 0;
    if (len > 0) std::memcpy(buf, data_, static_cast<size_t>(len));
    data_ += len;
    left_ -= static_cast<size_t>(len);
    return 1;
  }

 private:
  const uint8_t* data_;
  size_t left_;
  bool table_;
};

void check(int r) {
  if (r != 0 && r != 1) std::abort();
}

// A few words of the input set the sizes the loaders take from elsewhere
// (the application record, the entry of a file or a help).
int32_t word(const uint8_t*& d, size_t& n) {
  if (n < 2) return 0;
  const int32_t v = bytes::get_le16(d);
  d += 2;
  n -= 2;
  return v;
}

// The bytes as the main application's flat control file: the open answers
// 0 (then closed) or one of its codes, and leaves the main application
// closed and without levels either way.
void open_as_main(const uint8_t* data, size_t size) {
  // The engine's settings file the open reads: an empty one, once.
  struct SETTINGS {
    std::string dir, path;
    SETTINGS() {
      char d[] = "/tmp/quarn_fuzz_XXXXXX";
      if (!::mkdtemp(d)) return;
      dir = d;
      path = dir + "/QUARN.INI";
      FILE* f = std::fopen(path.c_str(), "wb");
      if (!f) return;
      std::fputs("[QUARN]\r\n", f);
      std::fclose(f);
      std::string option = "/INI=" + path;
      ini_take_file_option(option.data());
      ini_open(0);
    }
    ~SETTINGS() {
      if (!path.empty()) ::unlink(path.c_str());
      if (!dir.empty()) ::rmdir(dir.c_str());
    }
  };
  static const SETTINGS settings;
  if (settings.path.empty()) return;
  const int fd = ::memfd_create("ctl", 0);
  if (fd < 0) return;
  for (size_t at = 0; at < size;) {
    const ssize_t w = ::write(fd, data + at, size - at);
    if (w <= 0) {
      ::close(fd);
      return;
    }
    at += static_cast<size_t>(w);
  }
  CTL_VEC& v = ctl_vec();
  v.lock();
  v.ensure_main();
  v.unlock();
  APP_CTX ctx;
  ctx.main_row.flat = 1;
  ctx.main_flat_path = "/proc/self/fd/" + std::to_string(fd);
  const int e = app_ctx_open(ctx, 0);
  CTL_APP* main = v.get_app(0);
  if (e == 0) {
    app_close(ctx, 1);
  } else if (e != 182 && e != 183 && e != 184 && e != 185 && e != 192 && e != 193 && e != 2267 && e != 2269) {
    std::abort();
  }
  if (!main || main->open_count != 0) std::abort();
  for (int32_t k = 1; k <= REPOS_KINDS; ++k)
    if (main->repos_by_kind(k)->flags_depth() != 0) std::abort();
  v.lock();
  v.close_current(ctx.stack);
  v.ensure_main();
  v.unlock();
  ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t sel = data[0];
  const int32_t count = data[1] % 40;
  data += 2;
  size -= 2;
  const bool table = (sel & 0x80) != 0;
  SECTION_APP app;
  FOLDERS folders;
  folders.resize(table ? sel >> 4 & 3 : 0);
  SECTION_ARGS a;
  a.count = count;
  a.folders = &folders;
  switch (sel & 0x0F) {
    case 10:
      open_as_main(data, size);
      break;
    case 0: {  // menus
      a.length = word(data, size);
      SOURCE src(data, size, table);
      app.sink = &src;
      std::vector<MENU*> menus(static_cast<size_t>(count), nullptr);
      a.entries = menus.data();
      check(ctl_section_read(app, SECT_MENUS, 0, a));
      std::vector<uint8_t> again;
      for (MENU* m : menus)
        if (m) menu_pack(m, again);
      ctl_section_release(app, SECT_MENUS, a);
      break;
    }
    case 1: {  // files
      SOURCE src(data, size, table);
      app.sink = &src;
      DSRC_DEF* defs = app.files.alloc(count);
      a.entries = defs + 1;
      check(ctl_section_read(app, SECT_FILES, 0, a));
      ctl_section_release(app, SECT_FILES, a);
      break;
    }
    case 2: {  // one file's detail
      if (size < 4) return 0;
      DSRC_DEF* d = app.files.alloc(1) + 1;
      d->number = 1;
      d->field_count = data[0] % 8;
      d->key_count = data[1] % 8;
      d->seg_count = data[2] % 8;
      d->fkey_count = data[3] % 4;
      data += 4;
      size -= 4;
      bytes::put_le32(d->reserved166, static_cast<uint32_t>(word(data, size)));
      bytes::put_le32(d->reserved166 + 4, static_cast<uint32_t>(word(data, size) % 512));
      SOURCE src(data, size, table);
      app.sink = &src;
      a.file = d;
      const int r = ctl_section_read(app, SECT_FILE_DETAIL, 0, a);
      check(r);
      if (r) {
        std::vector<uint8_t> rec = dsrc_fields_pack(d, 0, 0);
        ctl_section_release(app, SECT_FILE_DETAIL, a);
      }
      if (d->use_count != 0 || d->fields) std::abort();
      break;
    }
    case 3: {  // programs, flat form
      app.programs.hdr().letters_size = word(data, size);
      SOURCE src(data, size, false);
      app.sink = &src;
      a.entries = app.programs.alloc(count);
      check(ctl_section_read(app, SECT_PROGRAMS, 0, a));
      break;
    }
    case 4: {  // rights
      SOURCE src(data, size, table);
      app.sink = &src;
      a.entries = app.rights.alloc(count);
      a.key_word = 0x12345678u;
      check(ctl_section_read(app, SECT_RIGHTS, 0, a));
      break;
    }
    case 5: {  // helps, then each help's property list
      SOURCE src(data, size, table);
      app.sink = &src;
      HELP_ENTRY* h = app.helps.alloc(count);
      a.entries = h;
      if (ctl_section_read(app, SECT_HELPS, 0, a) == 1)
        for (int32_t i = 0; i < count; ++i) {
          h[i].set_props_size(h[i].props_size() % 4096);
          help_props_read(app, &h[i]);
        }
      break;
    }
    case 6: {  // components
      app.comps.hdr().count = count;
      const int32_t n = word(data, size);
      SOURCE src(data, size, table);
      app.sink = &src;
      COMP_TABLE t;
      app.comp_table = &t;
      check(app.comps.load(app, n));
      break;
    }
    case 7: {  // models
      app.models.hdr().count = count;
      app.models.hdr().models_size = word(data, size);
      SOURCE src(data, size, table);
      app.sink = &src;
      check(app.models.load(app));
      break;
    }
    case 8: {  // the application header
      SOURCE src(data, size, table);
      app.sink = &src;
      APP_HDR h;
      a.buffer = &h;
      check(ctl_section_read(app, SECT_APP_HDR, 0, a));
      break;
    }
    default: {  // one help's property list alone
      HELP_ENTRY h;
      h.set_kind("IUPWTX"[count % 6]);
      h.set_props_size(static_cast<int32_t>(size));
      SOURCE src(data, size, table);
      app.sink = &src;
      a.help = &h;
      check(ctl_section_read(app, SECT_HELP_PROPS, 0, a));
      help_props_free(&h);
      break;
    }
  }
  return 0;
}
