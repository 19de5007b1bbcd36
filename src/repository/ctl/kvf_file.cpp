#include "repository/ctl/kvf_file.h"

#include <algorithm>
#include <cstring>

#include "base/core/byte_codec.h"
#include "base/core/memory.h"
#include "base/text/char_tables.h"
#include "repository/ctl/ctl_cipher.h"
#include "repository/ctl/ctl_key.h"
#include "repository/ctl/ctl_record.h"
#include "repository/ctl/ktf_file.h"
#include "settings/env_file.h"
#include "settings/lognames.h"

namespace {

// Slot of a section's lookup table, or -1 for a section without one.
int index_slot(int32_t section) {
  switch (section) {
    case 10: return 0;
    case 8: return 1;
    case 17: return 2;
    default: return -1;
  }
}

// The CRC-32 table of the reflected polynomial 0xEDB88320.
struct CRC_TABLE {
  uint32_t t[256];
  constexpr CRC_TABLE() : t() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
  }
};
constexpr CRC_TABLE kCrc;

// The damage of the flat file this thread opened last.
thread_local std::string t_last_damage;

// The running CRC over n bytes that start at file offset at, the checksum
// slot's bytes taken as zero.
uint32_t crc_update(uint32_t crc, int64_t at, const uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const int64_t o = at + static_cast<int64_t>(i);
    const uint8_t b = o >= KVF_CHECKSUM_AT && o < KVF_CHECKSUM_AT + 4 ? 0 : p[i];
    crc = kCrc.t[(crc ^ b) & 0xFF] ^ (crc >> 8);
  }
  return crc;
}

}  // namespace

uint32_t kvf_checksum(const uint8_t* file, std::size_t size) {
  return ~crc_update(0xFFFFFFFFu, 0, file, size);
}

void kvf_seal(std::vector<uint8_t>& file) {
  if (file.size() < static_cast<std::size_t>(KVF_HEADER_LEN) || file.size() > UINT32_MAX) return;
  bytes::put_le16(file.data() + 2, KVF_CHECKED_MARK);
  bytes::put_le32(file.data() + KVF_LENGTH_AT, static_cast<uint32_t>(file.size()));
  bytes::put_le32(file.data() + KVF_CHECKSUM_AT, kvf_checksum(file.data(), file.size()));
}

KVF_FILE::KVF_FILE(KTF_TABLE* main) : main_(main) {}

KVF_FILE::~KVF_FILE() { kvf_close(); }

std::unique_ptr<KVF_FILE> kvf_new_for_settings() {
  auto f = std::make_unique<KVF_FILE>(nullptr);
  f->descriptor_ = std::make_unique<APP_LIST_ROW>();
  return f;
}

std::string KVF_FILE::file_name() const {
  return descriptor_ ? kvf_file_name(descriptor_->ctl_name.c_str(), descriptor_->prefix.c_str()) : std::string();
}

int32_t KVF_FILE::kvf_open(const char* path, char mode) {
  kvf_close();
  // Through the environment's file opener: the file table's codes pass
  // through. The flat form is only read.
  const int rc = env_file_open(&file_, path ? path : "", 'R', mode == 'R' ? 'R' : 'N', 'S');
  if (rc != 0) {
    file_.close();
    return rc;
  }
  const int64_t size = file_.size();
  if (size < 0) {
    file_.close();
    return KVF_OPEN_FAILED;
  }
  size_ = size;
  return after_open();
}

int32_t KVF_FILE::open_bytes(const uint8_t* data, std::size_t size) {
  kvf_close();
  memory_.assign(data, data + size);
  in_memory_ = true;
  size_ = static_cast<int64_t>(size);
  return after_open();
}

int32_t KVF_FILE::after_open() {
  for (int i = 0; i < 3; ++i) {
    index_[i].clear();
    index_loaded_[i] = false;
  }
  index_loads_ = 0;
  own_word_ = 0;
  checked_ = false;
  damage_.clear();
  t_last_damage.clear();
  open_ = true;
  if (!read_bytes(0, header_, KVF_HEADER_LEN)) {
    if (size_ < KVF_HEADER_LEN)
      damage_ = "it is cut: " + std::to_string(size_) + " bytes, shorter than its header of " +
                std::to_string(KVF_HEADER_LEN);
    t_last_damage = damage_;
    kvf_close();
    return KVF_READ_FAILED;
  }
  if (bytes::get_le16(header_) != KVF_SIGNATURE) {
    kvf_close();
    return KVF_NOT_FLAT;
  }
  // The checked form is checked whole before anything is read from it; a
  // file of the earlier form has zeros where the checked form's words go.
  const uint16_t form = bytes::get_le16(header_ + 2);
  if (form == KVF_CHECKED_MARK) {
    damage_ = seal_check();
    checked_ = damage_.empty();
  } else if (form != 0 || bytes::get_le32(header_ + KVF_CHECKSUM_AT) != 0 || bytes::get_le32(header_ + KVF_LENGTH_AT) != 0) {
    damage_ = "its header is damaged";
  }
  if (!damage_.empty()) {
    t_last_damage = damage_;
    kvf_close();
    return KVF_DAMAGED;
  }
  recognised_ = true;
  enciphered_ = true;
  // The header record carries the file's cipher word; the other records
  // are read with it.
  if (section_offset(KTF_KIND_HEADER) != 0 && section_count(KTF_KIND_HEADER) == 0) {
    uint8_t head[KTF_HEADER_LEN];
    if (read_at(section_offset(KTF_KIND_HEADER), KTF_KIND_HEADER, head, KTF_HEADER_LEN) == 0)
      own_word_ = bytes::get_le32(head + KTF_HEADER_WORD_AT);
  }
  if (main_) main_->cipher_word = own_word_;
  return 0;
}

int32_t KVF_FILE::kvf_close() {
  int32_t r = 0;
  if (file_.open() && file_.close() != 0) r = 1;
  memory_.clear();
  in_memory_ = false;
  open_ = false;
  size_ = 0;
  for (int i = 0; i < 3; ++i) {
    index_[i].clear();
    index_loaded_[i] = false;
  }
  return r;
}

bool KVF_FILE::read_bytes(int64_t offset, uint8_t* out, int64_t n) {
  if (!open_ || offset < 0 || n < 0 || offset > size_ || n > size_ - offset) return false;
  if (n == 0) return true;
  if (in_memory_) {
    std::memcpy(out, memory_.data() + offset, static_cast<std::size_t>(n));
    return true;
  }
  return file_.read_at(offset, out, n);
}

std::string KVF_FILE::seal_check() {
  const uint32_t written = bytes::get_le32(header_ + KVF_LENGTH_AT);
  if (size_ != static_cast<int64_t>(written))
    return size_ < static_cast<int64_t>(written)
               ? "it is cut: " + std::to_string(size_) + " of its " + std::to_string(written) + " bytes"
               : "it is " + std::to_string(size_) + " bytes long, not the " + std::to_string(written) + " written";
  uint32_t crc = 0xFFFFFFFFu;
  if (in_memory_) {
    crc = crc_update(crc, 0, memory_.data(), memory_.size());
  } else {
    std::vector<uint8_t> chunk(std::min<int64_t>(size_, int64_t{1} << 20));
    for (int64_t at = 0; at < size_;) {
      const int64_t n = std::min<int64_t>(static_cast<int64_t>(chunk.size()), size_ - at);
      if (!read_bytes(at, chunk.data(), n)) return "it cannot be read whole";
      crc = crc_update(crc, at, chunk.data(), static_cast<std::size_t>(n));
      at += n;
    }
  }
  if (~crc != bytes::get_le32(header_ + KVF_CHECKSUM_AT)) return "its bytes do not match its checksum";
  return std::string();
}

uint32_t KVF_FILE::section_offset(int32_t k) const {
  return k >= 0 && k < KVF_SECTIONS ? bytes::get_le32(header_ + 4 + 8 * k) : 0;
}

uint32_t KVF_FILE::section_count(int32_t k) const {
  return k >= 0 && k < KVF_SECTIONS ? bytes::get_le32(header_ + 8 + 8 * k) : 0;
}

uint32_t KVF_FILE::cipher_word() const { return main_ && main_->cipher_word ? main_->cipher_word : own_word_; }

void KVF_FILE::note_damage(int64_t offset, uint8_t kind, const char* what) {
  if (!damage_.empty()) return;
  damage_ = "its record of kind " + std::to_string(kind) + " at offset " + std::to_string(offset) + " " + what +
            " (the file has " + std::to_string(size_) + " bytes)";
  t_last_damage = damage_;
}

const std::string& kvf_last_damage() { return t_last_damage; }

int KVF_FILE::read_at(int64_t offset, uint8_t kind, uint8_t* buffer, int32_t length) {
  if (length <= 0 || !buffer) return 1;
  if (kvf_packs(kind, length)) {
    // The packed form is never longer than the bound; near the end of the
    // file only what is there is read.
    const int64_t want = std::min<int64_t>(lzss_pack_bound(static_cast<std::size_t>(length)), size_ - offset);
    if (want < 4 || !read_bytes(offset, nullptr, 0)) {
      note_damage(offset, kind, "lies past its end");
      return 1;
    }
    std::vector<uint8_t> stored(static_cast<std::size_t>(want));
    if (!read_bytes(offset, stored.data(), want)) return 1;
    if (!kvf_unpack(coder_, stored.data(), static_cast<int32_t>(want), buffer, length)) {
      note_damage(offset, kind, "does not unpack to its length");
      return 1;
    }
  } else if (!read_bytes(offset, buffer, length)) {
    note_damage(offset, kind, "runs past its end");
    return 1;
  }
  if (enciphered_) ktf_cipher_flat(buffer, length, kind, 0, kind == KTF_KIND_HEADER ? 0 : cipher_word());
  return 0;
}

int KVF_FILE::section_read(int32_t section, uint8_t cipher_kind, uint8_t* buffer, int32_t length) {
  if (section < 1 || section >= KVF_SECTIONS) return 1;
  const uint32_t off = section_offset(section);
  if (off == 0) return 1;
  return read_at(off, cipher_kind, buffer, length);
}

const std::vector<uint8_t>* KVF_FILE::index_of(int32_t section) {
  const int slot = index_slot(section);
  if (slot < 0) return nullptr;
  if (!index_loaded_[slot]) {
    const uint32_t count = section_count(section);
    const int64_t bytes_n = static_cast<int64_t>(count) * KVF_ENTRY_LEN;
    const uint32_t off = section_offset(section);
    if (off == 0 || bytes_n <= 0 || bytes_n > size_ || bytes_n > INT32_MAX || !read_bytes(off, nullptr, 0)) {
      note_damage(off, static_cast<uint8_t>(section), "has a lookup table that runs past its end");
      return nullptr;
    }
    std::vector<uint8_t> table(static_cast<std::size_t>(bytes_n));
    if (!read_bytes(off, table.data(), bytes_n)) {
      note_damage(off, static_cast<uint8_t>(section), "has a lookup table that runs past its end");
      return nullptr;
    }
    if (enciphered_) ktf_cipher_flat(table.data(), static_cast<int32_t>(bytes_n), KTF_KIND_INDEX, 0, cipher_word());
    index_[slot] = std::move(table);
    index_loaded_[slot] = true;
    ++index_loads_;
  }
  return &index_[slot];
}

int64_t KVF_FILE::find(int32_t section, uint32_t key1, const uint32_t* key2) {
  const std::vector<uint8_t>* t = index_of(section);
  if (!t) return -1;
  const uint8_t* e = t->data();
  std::size_t lo = 0, hi = t->size() / KVF_ENTRY_LEN;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    const uint8_t* m = e + mid * KVF_ENTRY_LEN;
    const uint32_t a = bytes::get_le32(m), b = bytes::get_le32(m + 4);
    int c = a < key1 ? -1 : a > key1 ? 1 : 0;
    if (c == 0 && key2) c = b < *key2 ? -1 : b > *key2 ? 1 : 0;
    if (c == 0) return bytes::get_le32(m + 8);
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return -1;
}

int64_t KVF_FILE::find_one(int32_t section, uint32_t key1) { return find(section, key1, nullptr); }

int64_t KVF_FILE::find_two(int32_t section, uint32_t key1, uint32_t key2) { return find(section, key1, &key2); }

int64_t KVF_FILE::record_offset(int32_t section, const uint8_t* key) {
  if (!open_ || section < 0 || section >= KVF_SECTIONS || section_offset(section) == 0) return -1;
  if (section_count(section) == 0) return section_offset(section);
  if (index_slot(section) < 0) return -1;
  if (!index_of(section)) return -2;
  uint32_t k1 = 0, k2 = 0;
  key_unpack(key, &k1, &k2);
  return section == 10 ? find_two(section, k1, k2) : find_one(section, k1);
}

int KVF_FILE::read_sized(int32_t section, const uint8_t* key, uint8_t** out) {
  *out = nullptr;
  const int64_t at = record_offset(section, key);
  if (at == -1) return 1;
  if (at < 0) return 0;
  const uint8_t kind = static_cast<uint8_t>(section);
  const uint32_t word = cipher_word();
  auto take = [&](std::vector<uint8_t>& rec) {
    uint8_t* b = static_cast<uint8_t*>(mem_zalloc(static_cast<int32_t>(rec.size())));
    std::memcpy(b, rec.data(), rec.size());
    *out = b;
    return 1;
  };
  // Packed (longer than 2000 bytes): the stream must unpack to the length
  // that its first word names.
  uint8_t raw[16];
  if (read_bytes(at, raw, 4)) {
    const uint32_t packed = bytes::get_le32(raw);
    if (packed > 4 && packed <= static_cast<uint64_t>(size_ - at) && packed <= (64u << 20) / 9) {
      std::vector<uint8_t> stored(packed);
      std::vector<uint8_t> rec(static_cast<std::size_t>(packed) * 9);
      if (read_bytes(at, stored.data(), packed)) {
        unsigned char* end = coder_.decode(stored.data() + 4, stored.data() + packed, rec.data(), rec.data() + rec.size());
        if (end && end - rec.data() > KVF_PACK_OVER) {
          rec.resize(static_cast<std::size_t>(end - rec.data()));
          if (enciphered_) ktf_cipher_flat(rec.data(), static_cast<int32_t>(rec.size()), kind, 0, word);
          if (bytes::get_le32(rec.data()) == rec.size()) return take(rec);
        }
      }
    }
  }
  // Plain: the deciphered first word is the length (a short record's cipher
  // covers only its own bytes, so each short length is tried).
  for (int32_t l : {16, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}) {
    uint8_t head[16];
    if (!read_bytes(at, head, l)) continue;
    if (enciphered_) ktf_cipher_flat(head, l, kind, 0, word);
    const uint32_t len = bytes::get_le32(head);
    if (l == 16 ? len < 16 || len > KVF_PACK_OVER : len != static_cast<uint32_t>(l)) continue;
    std::vector<uint8_t> rec(len);
    if (read_at(at, kind, rec.data(), static_cast<int32_t>(len)) == 0 && bytes::get_le32(rec.data()) == len) return take(rec);
  }
  return 0;
}

bool KVF_FILE::has_record(int32_t section, const uint8_t* key) {
  if (!open_ || section < 0 || section >= KVF_SECTIONS || section_offset(section) == 0) return false;
  if (section_count(section) == 0) return true;
  uint32_t k1 = 0, k2 = 0;
  key_unpack(key, &k1, &k2);
  if (section == 10) return find_two(section, k1, k2) >= 0;
  if (section == 8 || section == 17) return find_one(section, k1) >= 0;
  return false;
}

int KVF_FILE::kvf_read(int32_t section, const uint8_t* key, uint8_t* buffer, int32_t size) {
  if (!open_ || section < 0 || section >= KVF_SECTIONS) return 1;
  uint32_t k1 = 0, k2 = 0;
  key_unpack(key, &k1, &k2);
  const uint32_t off = section_offset(section);
  const uint32_t count = section_count(section);
  if (off != 0 && count == 0) return read_at(off, static_cast<uint8_t>(section), buffer, size) == 0 ? 1 : 0;
  if (count == 0 || index_slot(section) < 0) return 1;
  const int64_t at = section == 10 ? find_two(section, k1, k2) : find_one(section, k1);
  if (at < 0) return index_of(section) ? 1 : 0;
  return read_at(at, static_cast<uint8_t>(section), buffer, size) == 0 ? 1 : 0;
}

int32_t kvf_path_expand(char* text, int32_t length) {
  return lognames_translate(text, KVF_NAME_MAX, length, 0, nullptr, 0);
}

std::string kvf_file_name(const char* ctl_name, const char* prefix) {
  std::string base = ctl_name ? ctl_name : "";
  while (!base.empty() && base.back() == ' ') base.pop_back();
  bool own = !base.empty();
  if (own && base.size() >= 4 && text_same_nocase(base.c_str() + base.size() - 4, ".KTF")) base.resize(base.size() - 4);
  if (!own) {
    base = prefix ? prefix : "";
    while (!base.empty() && base.back() == ' ') base.pop_back();
  }
  char buf[KVF_NAME_MAX + 2];
  std::memset(buf, ' ', sizeof buf);
  const std::size_t n = std::min<std::size_t>(base.size(), KVF_NAME_MAX);
  std::memcpy(buf, base.data(), n);
  int32_t len = static_cast<int32_t>(n);
  buf[len] = 0;
  len = kvf_path_expand(buf, len);
  if (len < 0) len = 0;
  len = std::min<int32_t>(len, KVF_NAME_MAX);
  std::string out(buf, static_cast<std::size_t>(len));
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out + (own ? ".kvf" : "CTL.kvf");
}

int kvf_exists(const char* path) {
  ENV_FILE f;
  const int rc = env_file_open(&f, path ? path : "", 'R', 'R', 'S');
  f.close();
  return rc == 0 ? 0 : 1;
}

int kvf_prepare_name(const char* ctl_name, const char* prefix, std::string* out) {
  std::string own = ctl_name ? ctl_name : "";
  while (!own.empty() && own.back() == ' ') own.pop_back();
  if (!own.empty() && own.size() >= 4 && text_same_nocase(own.c_str() + own.size() - 4, ".kvf")) {
    char buf[KVF_NAME_MAX + 2] = {};
    const int32_t n = static_cast<int32_t>(std::min<std::size_t>(own.size(), KVF_NAME_MAX));
    std::memcpy(buf, own.data(), static_cast<std::size_t>(n));
    const int32_t len = std::clamp<int32_t>(kvf_path_expand(buf, n), 0, KVF_NAME_MAX);
    *out = std::string(buf, static_cast<std::size_t>(len));
  } else {
    *out = kvf_file_name(ctl_name, prefix);
  }
  return kvf_exists(out->c_str()) == 0;
}
