// The control-file builder: collects records (kind, key string, bytes) and
// writes them as a flat control file, or through a control-file object into
// its table form (packing and cipher as the object does them).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class KTF_FILE;

struct CTL_RECORD {
  uint8_t kind = 0;
  std::vector<uint8_t> key;  // the key string: a length byte, then the bytes
  std::vector<uint8_t> bytes;
};

class CTL_BUILDER {
 public:
  // Adds a record; 0 on success, else a message: a key string longer than
  // eight bytes, or a record whose row keys are those of one already added
  // (also the same kind and key twice; 0 and 65280 encode alike).
  std::string add(uint8_t kind, const std::vector<uint8_t>& key, const std::vector<uint8_t>& bytes);
  // Key strings of one (4 bytes) or two (8 bytes) 32-bit values.
  static std::vector<uint8_t> key1(uint32_t a);
  static std::vector<uint8_t> key2(uint32_t a, uint32_t b);

  // Writes the flat form atomically (a temporary file beside it, then a
  // rename). Sections 8, 10 and 17 get a lookup table (their records need a
  // 4- or 8-byte key); every other kind 1..19 is one record with an empty
  // key. The cipher word is the header's (kind 1, offset 800; 0 without a
  // header), as the reader takes it. Empty on success, else a message.
  std::string write_flat(const std::string& path) const;
  // The flat form as bytes.
  std::string flat_bytes(std::vector<uint8_t>& out) const;
  // Writes every record through the open control file (header first); empty
  // on success, else a message naming the record that failed.
  std::string write_table(KTF_FILE& file) const;

  const std::vector<CTL_RECORD>& records() const { return records_; }

 private:
  std::vector<CTL_RECORD> records_;
};

// The 804-byte header record of a new application: row length n, packing,
// the name (cut to 30, blank-padded), version 940, and the words a new
// application starts with.
std::vector<uint8_t> ctl_header_record(int32_t n, int32_t packing, const std::string& name);
