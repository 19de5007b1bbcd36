#include "base/sys/translation_file.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/core/locked_exchange.h"
#include "base/core/memory.h"
#include "base/sys/file_path.h"
#include "base/sys/file_tbl.h"
#include "base/text/char_tables.h"
#include "base/text/str_hash.h"
#include "platform/loggw.h"

namespace {

std::mutex g_mutex;
TRANSLATION_SERVICES g_services;

// An 8-character number field; other characters are skipped.
uint32_t hex_field(const char* p) {
  uint32_t v = 0;
  for (int i = 0; i < 8; ++i) {
    const int d = hex_digit(p[i]);
    if (d >= 0) v = (v << 4) | static_cast<uint32_t>(d);
  }
  return v;
}

// The stored text (terminated after its stored_len bytes) equals the first
// length bytes of text, the comparison stopping at a terminator both share.
bool same_text(const char* stored, int32_t stored_len, const char* text, int32_t length) {
  if (stored_len >= length && std::memcmp(stored, text, static_cast<size_t>(length)) == 0) return true;
  for (int32_t i = 0; i < length; ++i) {
    const char a = i < stored_len ? stored[i] : '\0';
    if (a != text[i]) return false;
    if (a == '\0') return true;
  }
  return true;
}

// A region of n bytes at offset lies inside a file of size bytes.
bool inside(uint32_t offset, uint32_t n, int64_t size) {
  return static_cast<int64_t>(offset) + static_cast<int64_t>(n) <= size && offset <= 0x7FFFFFFFu &&
         n <= 0x7FFFFFFFu;
}

}  // namespace

TRANSLATION_SERVICES translation_services_set(const TRANSLATION_SERVICES& s) {
  return locked_exchange(g_mutex, g_services, s);
}

TRANSLATION_SERVICES translation_services() {
  std::lock_guard<std::mutex> g(g_mutex);
  return g_services;
}

TRANSLATION_FILE::TRANSLATION_FILE(GCTX* context) : context_(context) {}

TRANSLATION_FILE::~TRANSLATION_FILE() { close(); }

FILE_TBL* TRANSLATION_FILE::table() const {
  return translation_services().file_table(context_);
}

void TRANSLATION_FILE::close() {
  if (file_ >= 0) {
    if (FILE_TBL* t = table()) t->close(file_);
    file_ = -1;
  }
  if (index_) mem_release(index_);
  index_ = nullptr;
  count_ = 0;
  if (data_) mem_release(data_);
  data_ = nullptr;
  size_ = 0;
}

bool TRANSLATION_FILE::read_whole(FILE_TBL* t, const char* path) {
  int64_t size = 0, pos = 0;
  if (t->seek(file_, 3, 0, &size) != FILE_OK || size < 0) return false;
  if (size > TRANS_FILE_MAX) {
    loggw_put(LOGGW_DEFAULT, -1.0, "Translation file %s: %lld bytes, more than the %lld read into memory",
              path, static_cast<long long>(size), static_cast<long long>(TRANS_FILE_MAX));
    return false;
  }
  if (t->seek(file_, 1, 0, &pos) != FILE_OK || pos != 0) return false;
  size_ = static_cast<int32_t>(size);
  data_ = size_ > 0 ? static_cast<char*>(mem_zalloc(size_)) : nullptr;
  int32_t got = 0;
  while (got < size_) {
    int32_t c = 0;
    if (t->read(file_, data_ + got, size_ - got, &c) != FILE_OK || c <= 0) return false;
    got += c;
  }
  return true;
}

int TRANSLATION_FILE::open(const char* name) {
  const TRANSLATION_SERVICES s = translation_services();
  if (!name) {
    name = s.current_file(context_);
    if (!name) return 0;
  }
  close();
  FILE_TBL* t = s.file_table(context_);
  if (!t) return 0;
  char path[FILE_NAME_ROOM];
  s.name_translate(context_, name, path, static_cast<int32_t>(sizeof path));
  if (t->open(&file_, path, 'R', 'A') != FILE_OK) {
    file_ = -1;
    return 0;
  }

  // The trailer gives the count; the index lies just before it.
  bool ok = read_whole(t, path) && size_ >= TRANS_TRAILER_SIZE;
  const uint32_t count = ok ? hex_field(data_ + size_ - TRANS_TRAILER_SIZE) : 0;
  const int64_t index_bytes = static_cast<int64_t>(count) * TRANS_RECORD_SIZE;
  const int64_t index_start = static_cast<int64_t>(size_) - TRANS_TRAILER_SIZE - index_bytes;
  ok = ok && index_start >= 0;
  if (ok && count > 0) {
    index_ = static_cast<ENTRY*>(mem_zalloc(static_cast<int32_t>(sizeof(ENTRY) * count)));
    for (uint32_t i = 0; ok && i < count; ++i) {
      const char* r = data_ + index_start + static_cast<int64_t>(i) * TRANS_RECORD_SIZE;
      const uint32_t src_off = hex_field(r + 9), tr_off = hex_field(r + 18);
      const uint32_t src_len = hex_field(r + 27), tr_len = hex_field(r + 36);
      // Texts lie in the text area, before the index.
      ok = inside(src_off, src_len, index_start) && inside(tr_off, tr_len, index_start);
      ENTRY& e = index_[i];
      e.hash = hex_field(r);
      e.source_offset = static_cast<int32_t>(src_off);
      e.translation_offset = static_cast<int32_t>(tr_off);
      e.source_length = static_cast<int32_t>(src_len);
      e.translation_length = static_cast<int32_t>(tr_len > TRANS_TEXT_MAX ? TRANS_TEXT_MAX : tr_len);
    }
  }
  if (!ok) {
    close();
    return 0;
  }
  count_ = static_cast<int32_t>(count);
  return 1;
}

int32_t TRANSLATION_FILE::find(uint32_t hash, int32_t low, int32_t high) const {
  while (low <= high && low >= 0 && high < count_) {
    const int32_t middle = low + (high - low) / 2;
    const uint32_t h = index_[middle].hash;
    if (h == hash) return middle;
    if (low == high) return 0;
    if (hash > h) {
      low = middle + 1;
    } else {
      if (low >= middle) return 0;
      high = middle - 1;
    }
  }
  return 0;
}

const char* TRANSLATION_FILE::translate(const char* text, int32_t length) {
  if (count_ == 0 || length <= 0 || !text) return text;
  const uint32_t h = hash_variant_a(text, length);
  int32_t r = 0;
  if (index_[0].hash != h) {
    r = find(h, 0, count_ - 1);
    if (r == 0) return text;
    while (r > 0 && index_[r - 1].hash == h) --r;
  }
  for (; r < count_ && index_[r].hash == h; ++r) {
    ENTRY& e = index_[r];
    if (e.source_length > TRANS_TEXT_MAX) continue;
    if (!same_text(data_ + e.source_offset, e.source_length, text, length)) continue;
    int32_t n = e.translation_length;
    std::memcpy(text_, data_ + e.translation_offset, static_cast<size_t>(n));
    // The last byte must not be the first half of a character: ask with a
    // stand-in byte after it, as the test looks at the pair.
    text_[n] = '?';
    if (n > 0 && dbcs_is_lead(text_, n - 1)) e.translation_length = --n;
    text_[n] = 0;
    return text_;
  }
  return text;
}
