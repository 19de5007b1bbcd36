// Printer devices: the device table, the character translation and the
// writes through a printer job or into a file.
#include "fm/io/printer_dev.h"

#include <cctype>
#include <cstring>

#include "base/core/memory.h"
#include "base/sys/file_tbl.h"
#include "base/sys/raw_print.h"
#include "base/text/local_lib.h"
#include "fm/ctx/fm_ctx.h"
#include "fm/fm_services.h"
#include "fm/io/io_file.h"
#include "settings/env_context.h"
#include "settings/env_record.h"

namespace {

int hex_digit(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = std::tolower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The value of the hexadecimal digits of [p, end); other characters are
// skipped. -1 without a digit.
int32_t hex_value(const char* p, const char* end) {
  int32_t v = -1;
  for (; p < end; ++p) {
    const int d = hex_digit(static_cast<unsigned char>(*p));
    if (d < 0) continue;
    v = (v < 0 ? 0 : v) * 16 + d;
    if (v > 0xFFFF) v = 0xFFFF;
  }
  return v;
}

void parse_line(PRN_TRANSLATION* t, const char* line, int32_t n) {
  const char* end = line + n;
  const char* eq = static_cast<const char*>(std::memchr(line, '=', static_cast<std::size_t>(n)));
  if (!eq) return;
  const int32_t source = hex_value(line, eq);
  if (source < 0 || source > 255) return;
  uint8_t out[PRN_TRANS_LINE_MAX];
  int32_t count = 0;
  for (const char* p = eq + 1; p < end;) {
    const char* comma = static_cast<const char*>(std::memchr(p, ',', static_cast<std::size_t>(end - p)));
    const char* stop = comma ? comma : end;
    const int32_t v = hex_value(p, stop);
    if (v >= 0) out[count++] = static_cast<uint8_t>(v & 0xFF);
    p = comma ? comma + 1 : end;
  }
  mem_release(t->bytes[source]);
  t->bytes[source] = count ? static_cast<uint8_t*>(mem_dup(count, out)) : nullptr;
  t->count[source] = count;
  if (count > t->longest) t->longest = count;
  // A character that maps to nothing is dropped from the output.
  if (count == 0) t->count[source] = -1;
  t->any = true;
}

const PRINTER_DEF* printer_def(int32_t number) {
  const ENV_RECORD* env = env_current() ? env_current() : env_main();
  return env ? env->printer_at(number - 1) : nullptr;
}

}  // namespace

bool prn_translation_load(PRN_TRANSLATION* t, FILE_TBL* files, const char* path) {
  if (!files || !path || !path[0]) return false;
  int index = -1;
  if (files->open(&index, path, 'R', 'R') != 0) return false;
  char line[PRN_TRANS_LINE_MAX + 1];
  int32_t n = 0;
  for (;;) {
    const int r = files->read_line(index, line, PRN_TRANS_LINE_MAX, &n);
    if (r != 0) break;
    parse_line(t, line, n);
  }
  files->close(index);
  return true;
}

void prn_translation_free(PRN_TRANSLATION* t) {
  for (int i = 0; i < 256; ++i) {
    mem_release(t->bytes[i]);
    t->bytes[i] = nullptr;
    t->count[i] = 0;
  }
  t->longest = 0;
  t->any = false;
}

PRN_DEVICES::~PRN_DEVICES() {
  for (int32_t i = 0; i < count_; ++i) {
    if (rows_[i].translation) {
      prn_translation_free(rows_[i].translation);
      delete rows_[i].translation;
    }
  }
  mem_release(rows_);
}

PRN_DEVICE* PRN_DEVICES::at(int32_t device) {
  const int32_t i = device - IO_DEVICE_BASE;
  if (i < 0 || i >= count_ || !rows_[i].in_use) return nullptr;
  return &rows_[i];
}

int32_t PRN_DEVICES::open(FM_CTX& ctx, int32_t printer, const char* path, char access, int32_t* device) {
  FILE_TBL* files = io_file_table(ctx);
  int32_t handle = -1;
  int32_t kind = 0;
  if (path && path[0]) {
    int index = -1;
    if (!files || files->open(&index, path, access, 'N') != 0) return IO_ERR_PRINTER;
    handle = index;
  } else {
    int32_t slot = -1;
    if (!raw_print_open(ctx.owner, &slot, printer)) return IO_ERR_PRINTER;
    handle = slot;
    kind = printer;
  }
  int32_t i = 0;
  while (i < count_ && rows_[i].in_use) ++i;
  if (i == count_) {
    rows_ = static_cast<PRN_DEVICE*>(mem_block_resize(rows_, static_cast<int32_t>(sizeof(PRN_DEVICE)) * (count_ + 1)));
    std::memset(&rows_[count_], 0, sizeof(PRN_DEVICE));
    ++count_;
  }
  PRN_DEVICE& d = rows_[i];
  d = PRN_DEVICE{1, kind, handle, new PRN_TRANSLATION, 0, 0};
  if (const PRINTER_DEF* p = printer_def(printer)) prn_translation_load(d.translation, files, p->char_table_file);
  *device = IO_DEVICE_BASE + i;
  return 0;
}

int32_t PRN_DEVICES::close(FM_CTX& ctx, int32_t device) {
  PRN_DEVICE* d = at(device);
  if (!d) return IO_ERR_EOF;
  int32_t r = 0;
  if (d->kind) {
    raw_print_close(d->handle, ctx.owner);
  } else if (FILE_TBL* files = io_file_table(ctx)) {
    r = files->close(d->handle);
  }
  prn_translation_free(d->translation);
  delete d->translation;
  *d = PRN_DEVICE{};
  return r;
}

void PRN_DEVICES::close_all(FM_CTX& ctx) {
  for (int32_t i = 0; i < count_; ++i)
    if (rows_[i].in_use) close(ctx, IO_DEVICE_BASE + i);
}

int32_t PRN_DEVICES::put(FM_CTX& ctx, PRN_DEVICE* d, const char* text, int32_t length, bool translate) {
  const PRN_TRANSLATION* t = translate && d->translation && d->translation->any ? d->translation : nullptr;
  if (!d->kind) {
    FILE_TBL* files = io_file_table(ctx);
    if (!files) return IO_ERR_WRITE;
    if (!t) return files->write(d->handle, text, length) == 0 ? 0 : IO_ERR_WRITE;
    // The translated text, written a few thousand characters at a time.
    constexpr int32_t STEP = 4096;
    const int32_t widest = t->longest > 1 ? t->longest : 1;
    uint8_t* out = static_cast<uint8_t*>(mem_zalloc(STEP * widest));
    int r = 0;
    for (int32_t from = 0; from < length && r == 0; from += STEP) {
      const int32_t end = length - from < STEP ? length : from + STEP;
      int32_t n = 0;
      for (int32_t i = from; i < end; ++i) {
        const uint8_t c = static_cast<uint8_t>(text[i]);
        const int32_t k = t->count[c];
        if (k > 0) {
          std::memcpy(out + n, t->bytes[c], static_cast<std::size_t>(k));
          n += k;
        } else if (k == 0) {
          out[n++] = c;
        }
      }
      if (n) r = files->write(d->handle, out, n);
    }
    mem_release(out);
    return r == 0 ? 0 : IO_ERR_WRITE;
  }
  // A printer job takes the text character by character; a refusal keeps
  // the position for the next call with the same text.
  if (!translate) {
    for (int32_t i = 0; i < length; ++i)
      if (!raw_print_char(d->handle, static_cast<uint8_t>(text[i]))) return IO_ERR_REFUSED;
    return 0;
  }
  int32_t i = d->pending_text < length ? d->pending_text : 0;
  int32_t j = i == d->pending_text ? d->pending_bytes : 0;
  for (; i < length; ++i, j = 0) {
    const uint8_t c = static_cast<uint8_t>(text[i]);
    const int32_t k = t ? t->count[c] : 0;
    if (k < 0) continue;
    if (k == 0) {
      if (!raw_print_char(d->handle, c)) {
        d->pending_text = i;
        d->pending_bytes = 0;
        return IO_ERR_REFUSED;
      }
      continue;
    }
    for (; j < k; ++j) {
      if (!raw_print_char(d->handle, t->bytes[c][j])) {
        d->pending_text = i;
        d->pending_bytes = j;
        return IO_ERR_REFUSED;
      }
    }
  }
  d->pending_text = 0;
  d->pending_bytes = 0;
  return 0;
}

int32_t PRN_DEVICES::write(FM_CTX& ctx, int32_t device, const char* text, int32_t length) {
  PRN_DEVICE* d = at(device);
  if (!d) return IO_ERR_REFUSED;
  return put(ctx, d, text, length, true);
}

int32_t PRN_DEVICES::write_raw(FM_CTX& ctx, int32_t device, const void* data, int32_t length) {
  PRN_DEVICE* d = at(device);
  if (!d) return IO_ERR_REFUSED;
  return put(ctx, d, static_cast<const char*>(data), length, false);
}

int32_t PRN_DEVICES::write_line(FM_CTX& ctx, int32_t device, const char* text, int32_t length) {
  PRN_DEVICE* d = at(device);
  if (!d) return IO_ERR_REFUSED;
  int32_t r = put(ctx, d, text, length, true);
  if (r != 0) return r;
  if (d->kind && local_language_letter() == 'J') return raw_print_eol(d->handle) ? 0 : IO_ERR_REFUSED;
  return put(ctx, d, "\r\n", 2, false);
}

int32_t PRN_DEVICES::form_feed(FM_CTX& ctx, int32_t device) {
  PRN_DEVICE* d = at(device);
  if (!d) return IO_ERR_REFUSED;
  if (d->kind && !fm_background_mode()) return raw_print_page(d->handle) ? 0 : IO_ERR_REFUSED;
  return put(ctx, d, "\f", 1, false);
}
