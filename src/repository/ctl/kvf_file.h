// The flat, read-only form of a control file: a 164-byte header of section
// offsets (signature word 0xAFAF, then for section kinds 0..19 the u32 file
// offset and the u32 entry count), one-record sections, and the sections 8,
// 10 and 17 with a lookup table of 12-byte entries (key 1, key 2, record
// offset) sorted by key. Every offset, count and length is checked against
// the file: a damaged file is refused, never read past its end.
//
// The checked form: header bytes 2..3 hold KVF_CHECKED_MARK, bytes 4..7
// (the slot of section kind 0, which has no section) the CRC-32 of the
// whole file taken with those four bytes as zero, bytes 8..11 the file's
// length. A file whose bytes 2..11 are all zero is of the earlier,
// unchecked form and is read as before; anything else there is damage.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/core/lzss.h"
#include "settings/env_file.h"

inline constexpr int32_t KVF_HEADER_LEN = 164;
inline constexpr int32_t KVF_SECTIONS = 20;
inline constexpr uint16_t KVF_SIGNATURE = 0xAFAF;
inline constexpr int32_t KVF_ENTRY_LEN = 12;
inline constexpr int32_t KVF_NOT_FLAT = -10;  // open: the file has no signature word
inline constexpr int32_t KVF_DAMAGED = -11;   // open: the checked form's length or checksum disagrees
inline constexpr uint16_t KVF_CHECKED_MARK = 0x4B43;
inline constexpr int32_t KVF_CHECKSUM_AT = 4;
inline constexpr int32_t KVF_LENGTH_AT = 8;
inline constexpr int32_t KVF_OPEN_FAILED = 4;
inline constexpr int32_t KVF_READ_FAILED = 5;
inline constexpr int32_t KVF_NAME_MAX = 260;

struct APP_LIST_ROW;
struct KTF_TABLE;

class KVF_FILE {
 public:
  // main: the table whose cipher word the flat file uses (may be null: the
  // file keeps its own word, taken from its header record at open).
  explicit KVF_FILE(KTF_TABLE* main = nullptr);
  ~KVF_FILE();
  KVF_FILE(const KVF_FILE&) = delete;
  KVF_FILE& operator=(const KVF_FILE&) = delete;

  // Opens path (logical names and a "(" database ")" prefix allowed)
  // through the environment's file opener: 0, the opener's error (the file
  // table's codes), KVF_OPEN_FAILED (not a plain file), KVF_READ_FAILED, or
  // KVF_NOT_FLAT, KVF_DAMAGED (damage() says why). The file is only ever
  // read.
  int32_t kvf_open(const char* path, char mode);
  // The same over bytes in memory (copied).
  int32_t open_bytes(const uint8_t* data, std::size_t size);
  // 0, or 1 when the file could not be closed.
  int32_t kvf_close();
  // Frees the lookup tables and closes the file.
  void kvf_release() { kvf_close(); }
  bool is_open() const { return open_; }
  // The file's size in bytes (0 when not open).
  int64_t size() const { return open_ ? size_ : 0; }
  bool recognised() const { return recognised_; }
  // Why the last open refused the file as damaged (KVF_DAMAGED or
  // KVF_READ_FAILED on a file shorter than its header), or the first
  // damage a read of the open file met (a record past the file's end or
  // one that does not unpack); empty otherwise.
  const std::string& damage() const { return damage_; }
  // Whether the open file is of the checked form.
  bool checked() const { return checked_; }

  // Section k's record (key null: both values 0) into buffer, size bytes:
  // 1 when read or when there was nothing to read (a key not found, a
  // section without a record), 0 when a read failed.
  int kvf_read(int32_t section, const uint8_t* key, uint8_t* buffer, int32_t size);
  // 1 when the section is present and has a record for the key.
  bool has_record(int32_t section, const uint8_t* key);
  // A record whose first word is its own length (kind 10): *out receives
  // a block of that length (mem_zalloc; the caller releases it), or null
  // when there is no such record. 1, or 0 when the record is damaged.
  int read_sized(int32_t section, const uint8_t* key, uint8_t** out);

  // One record at a file offset: 0 success, 1 failure (out of the file,
  // damaged packing).
  int read_at(int64_t offset, uint8_t kind, uint8_t* buffer, int32_t length);
  // Section kinds 1..19 only: 0 success, 1 failure or no such section.
  int section_read(int32_t section, uint8_t cipher_kind, uint8_t* buffer, int32_t length);
  // Lookup-table searches: the record offset, or -1.
  int64_t find_one(int32_t section, uint32_t key1);
  int64_t find_two(int32_t section, uint32_t key1, uint32_t key2);

  uint32_t section_offset(int32_t k) const;
  uint32_t section_count(int32_t k) const;
  uint32_t cipher_word() const;
  // The application descriptor of an object made for the settings editor
  // (kvf_new_for_settings), which fills it; null for an application's file.
  APP_LIST_ROW* descriptor() { return descriptor_.get(); }
  // The flat file name of that descriptor (kvf_file_name); empty without one.
  std::string file_name() const;
  // How many times a lookup table was read (each at most once per open).
  int32_t index_loads() const { return index_loads_; }

 private:
  int32_t after_open();
  bool read_bytes(int64_t offset, uint8_t* out, int64_t n);
  // The checked form's length and checksum against the file: empty when
  // they agree, else why not.
  std::string seal_check();
  // The first damage a read met, kept for damage().
  void note_damage(int64_t offset, uint8_t kind, const char* what);
  const std::vector<uint8_t>* index_of(int32_t section);
  int64_t find(int32_t section, uint32_t key1, const uint32_t* key2);
  // The offset of a section's record: -1 none, -2 the lookup table is damaged.
  int64_t record_offset(int32_t section, const uint8_t* key);

  bool open_ = false;
  bool recognised_ = false;
  bool enciphered_ = false;
  bool checked_ = false;
  std::string damage_;
  // Opened through the environment's file opener.
  ENV_FILE file_;
  std::vector<uint8_t> memory_;
  bool in_memory_ = false;
  int64_t size_ = 0;
  uint8_t header_[KVF_HEADER_LEN] = {};
  std::vector<uint8_t> index_[3];  // sections 10, 8, 17
  bool index_loaded_[3] = {false, false, false};
  int32_t index_loads_ = 0;
  KTF_TABLE* main_ = nullptr;
  uint32_t own_word_ = 0;
  LZSS coder_;
  std::unique_ptr<APP_LIST_ROW> descriptor_;

  friend std::unique_ptr<KVF_FILE> kvf_new_for_settings();
};

// The damage() of the flat file the calling thread opened last, kept
// after that object is gone (an application whose open failed).
const std::string& kvf_last_damage();

// The CRC-32 (IEEE 802.3, reflected) of a flat file's bytes, the four
// bytes of the checksum slot taken as zero.
uint32_t kvf_checksum(const uint8_t* file, std::size_t size);
// Puts the checked form's mark, length and checksum into a complete flat
// file's bytes (at least the header; at most 4 GiB less one).
void kvf_seal(std::vector<uint8_t>& file);

// A flat-file object for the settings editor, which names and browses flat
// control files with it: no main table (an opened file keeps its own cipher
// word) and an empty descriptor.
std::unique_ptr<KVF_FILE> kvf_new_for_settings();

// The flat file name of an application: its control-file name without a
// final ".KTF" (any case) plus ".kvf", or, with no control-file name, its
// prefix plus "CTL.kvf"; logical names substituted (at most 260 characters).
std::string kvf_file_name(const char* ctl_name, const char* prefix);
// Logical names substituted in place (at most 260 characters); the length.
int32_t kvf_path_expand(char* text, int32_t length);
// 0 when the named file could be opened for reading through the
// environment's file opener (and was closed again).
int kvf_exists(const char* path);
// The flat file of an application: its own control-file name with logical
// names substituted, else kvf_file_name; 1 when that file exists.
int kvf_prepare_name(const char* ctl_name, const char* prefix, std::string* out);
