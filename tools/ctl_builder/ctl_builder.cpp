/*
 * Gathers records in memory and turns them into a flat image, a flat file or writes on an open
 * control file. Key checks happen on entry in add, so the writers can read a key's length byte
 * without testing for an empty vector. flat_bytes lays the sections out in ascending kind and
 * patches their positions into the zeroed header as it goes; write_flat then puts that image on
 * disk. write_table skips the flat layout and passes the records one by one to the file object.
 * The writers leave the records unchanged, so one builder can serve several outputs.
 */
#include "ctl_builder/ctl_builder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/core/byte_codec.h"
#include "base/core/lzss.h"
#include "repository/ctl/ctl_cipher.h"
#include "repository/ctl/ctl_key.h"
#include "repository/ctl/ctl_record.h"
#include "repository/ctl/ktf_file.h"
#include "repository/ctl/kvf_file.h"

namespace {

bool indexed(uint8_t kind) { return kind == 8 || kind == 10 || kind == 17; }

}  // namespace

// Five bytes: the length byte and four for the value, the proportion that add checks.
std::vector<uint8_t> CTL_BUILDER::key1(uint32_t a) {
  std::vector<uint8_t> k(5);
  key_pack4(k.data(), a);
  return k;
}

std::vector<uint8_t> CTL_BUILDER::key2(uint32_t a, uint32_t b) {
  std::vector<uint8_t> k(9);
  key_pack8(k.data(), a, b);
  return k;
}

std::string CTL_BUILDER::add(uint8_t kind, const std::vector<uint8_t>& key, const std::vector<uint8_t>& bytes) {
  // An empty key is stored as a lone zero length byte, so key[0] exists in every stored record.
  std::vector<uint8_t> k = key.empty() ? std::vector<uint8_t>{0} : key;
  // The length byte must agree with the vector: a length of 4 needs exactly 5 bytes. This has to
  // come before the collision test, which gets only a bare pointer.
  if (k[0] > KTF_KEY_MAX || k.size() != static_cast<std::size_t>(k[0]) + 1)
    return "record of kind " + std::to_string(kind) + ": a key string holds a length byte and at most eight bytes";
  for (const CTL_RECORD& r : records_)
    if (r.kind == kind && ktf_keys_collide(r.key.data(), k.data()))
      return "record of kind " + std::to_string(kind) + ": its row key is already taken by an earlier record";
  records_.push_back(CTL_RECORD{kind, std::move(k), bytes});
  return "";
}

std::string CTL_BUILDER::flat_bytes(std::vector<uint8_t>& out) const {
  // The cipher word is looked up before any section is stored, because the header record may have
  // been added after records that need it. A header too short to hold the word leaves it 0.
  uint32_t word = 0;
  out.assign(KVF_HEADER_LEN, 0);
  bytes::put_le16(out.data(), KVF_SIGNATURE);
  LZSS coder;
  for (const CTL_RECORD& r : records_)
    if (r.kind == KTF_KIND_HEADER && r.bytes.size() >= static_cast<std::size_t>(KTF_HEADER_LEN))
      word = bytes::get_le32(r.bytes.data() + KTF_HEADER_WORD_AT);
  std::vector<uint8_t> stored;
  for (int kind = 1; kind < KVF_SECTIONS; ++kind) {
    std::vector<const CTL_RECORD*> of;
    for (const CTL_RECORD& r : records_)
      if (r.kind == kind) of.push_back(&r);
    if (of.empty()) continue;
    if (!indexed(static_cast<uint8_t>(kind))) {
      if (of.size() > 1 || of[0]->key[0] != 0)
        return "section " + std::to_string(kind) + " holds one record with an empty key";
      // Each kind owns eight header bytes from 4 + 8 * kind: a position, then an entry count that
      // only indexed sections fill. Kind 10 uses 84 and 88. The position is the image size before
      // the bytes are appended.
      bytes::put_le32(out.data() + 4 + 8 * kind, static_cast<uint32_t>(out.size()));
      const CTL_RECORD& r = *of[0];
      // The header goes in with word 0, since the word for the other records has to be read out of
      // it first.
      kvf_store(coder, r.kind, r.bytes.data(), static_cast<int32_t>(r.bytes.size()), true,
                kind == KTF_KIND_HEADER ? 0 : word, stored);
      out.insert(out.end(), stored.begin(), stored.end());
      continue;
    }
    struct ENTRY {
      uint32_t a, b, at;
    };
    std::vector<ENTRY> entries;
    for (const CTL_RECORD* r : of) {
      if (r->key[0] != 4 && r->key[0] != 8)
        return "section " + std::to_string(kind) + ": records need a key of one or two 32-bit values";
      uint32_t a = 0, b = 0;
      key_unpack(r->key.data(), &a, &b);
      // Only kind 10 is looked up by both values. For kinds 8 and 17 the second is dropped, so
      // keys (5, 1) and (5, 2) both become (5, 0) and are refused as duplicates below.
      if (kind != 10) b = 0;
      entries.push_back(ENTRY{a, b, static_cast<uint32_t>(out.size())});
      kvf_store(coder, r->kind, r->bytes.data(), static_cast<int32_t>(r->bytes.size()), true, word, stored);
      out.insert(out.end(), stored.begin(), stored.end());
    }
    // Only the table is sorted; the record bytes stay in the order they were added, and each entry
    // carries its own position. Sorting also brings equal keys together, so comparing neighbours
    // finds every duplicate.
    std::sort(entries.begin(), entries.end(),
              [](const ENTRY& x, const ENTRY& y) { return x.a != y.a ? x.a < y.a : x.b < y.b; });
    for (std::size_t i = 1; i < entries.size(); ++i)
      if (entries[i].a == entries[i - 1].a && entries[i].b == entries[i - 1].b)
        return "section " + std::to_string(kind) + ": two records share a key";
    std::vector<uint8_t> table(entries.size() * KVF_ENTRY_LEN);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      bytes::put_le32(table.data() + i * KVF_ENTRY_LEN, entries[i].a);
      bytes::put_le32(table.data() + i * KVF_ENTRY_LEN + 4, entries[i].b);
      bytes::put_le32(table.data() + i * KVF_ENTRY_LEN + 8, entries[i].at);
    }
    // The table is enciphered as one block once all entries are filled in. It follows its records,
    // so the header slot of an indexed section points at the table and not at the first record.
    ktf_cipher_flat(table.data(), static_cast<int32_t>(table.size()), KTF_KIND_INDEX, 1, word);
    bytes::put_le32(out.data() + 4 + 8 * kind, static_cast<uint32_t>(out.size()));
    bytes::put_le32(out.data() + 8 + 8 * kind, static_cast<uint32_t>(entries.size()));
    out.insert(out.end(), table.begin(), table.end());
  }
  // The image only grows, so no position taken above exceeds the final size, and this one test
  // covers all the 32-bit position casts.
  if (out.size() > UINT32_MAX) return "the flat file would be larger than 4 GiB";
  kvf_seal(out);
  return "";
}

std::string CTL_BUILDER::write_flat(const std::string& path) const {
  std::vector<uint8_t> out;
  std::string err = flat_bytes(out);
  if (!err.empty()) return err;
  const std::string tmp = path + ".tmpXXXXXX";
  // mkstemp overwrites the six X characters in place, so it needs a writable, zero-terminated
  // copy. The file sits beside the target because rename cannot cross file systems.
  std::vector<char> name(tmp.begin(), tmp.end());
  name.push_back(0);
  const int fd = mkstemp(name.data());
  if (fd < 0) return "cannot create a file beside " + path;
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t w = ::write(fd, out.data() + done, out.size() - done);
    if (w <= 0) break;
    done += static_cast<std::size_t>(w);
  }
  // The data is flushed before the rename, so the final name is not given to contents still
  // waiting to reach the disk. mkstemp creates the file for its owner only, hence the change of
  // mode that follows.
  const bool ok = done == out.size() && ::fsync(fd) == 0;
  ::fchmod(fd, 0644);
  ::close(fd);
  if (!ok || std::rename(name.data(), path.c_str()) != 0) {
    ::unlink(name.data());
    return "cannot write " + path;
  }
  return "";
}

std::string CTL_BUILDER::write_table(KTF_FILE& file) const {
  // The header is put at the front whatever its place in records_; the others keep the order they
  // were added in.
  std::vector<const CTL_RECORD*> order;
  for (const CTL_RECORD& r : records_)
    if (r.kind == KTF_KIND_HEADER) order.insert(order.begin(), &r);
    else order.push_back(&r);
  for (const CTL_RECORD* r : order) {
    // A copy is patched, so the stored header keeps its own row length and can be written to
    // another table with a different one.
    std::vector<uint8_t> b = r->bytes;
    // The header names the row length of the table it is written into.
    if (r->kind == KTF_KIND_HEADER && b.size() >= 4) bytes::put_le32(b.data(), static_cast<uint32_t>(file.row_len()));
    if (!file.record_io(r->kind, r->key.data(), b.data(), static_cast<int32_t>(b.size()), KTF_WRITE))
      return "record of kind " + std::to_string(r->kind) + " could not be written";
  }
  return "";
}

std::vector<uint8_t> ctl_header_record(int32_t n, int32_t packing, const std::string& name) {
  std::vector<uint8_t> h(KTF_HEADER_LEN, 0);
  bytes::put_le32(h.data(), static_cast<uint32_t>(n));
  bytes::put_le32(h.data() + KTF_HEADER_PACKING_AT, static_cast<uint32_t>(packing));
  // Blanks first, then the name over them: "DEMO" becomes four letters and 26 blanks, with no
  // terminating zero.
  std::memset(h.data() + 10, ' ', 30);
  std::memcpy(h.data() + 10, name.data(), std::min<std::size_t>(name.size(), 30));
  bytes::put_le32(h.data() + KTF_HEADER_VERSION_AT, KTF_VERSION);
  // Access keys: object 0, component -1.
  for (int32_t at : {52, 60, 68}) bytes::put_le32(h.data() + at + 4, 0xFFFFFFFFu);
  // Eight blocks of 60 bytes from 320, each with four object and component pairs at its offset 28.
  // The last component lands at 796 to 799, just before the cipher word at 800, which stays 0.
  for (int k = 0; k < 8; ++k)
    for (int a = 0; a < 4; ++a) bytes::put_le32(h.data() + 320 + 60 * k + 28 + 8 * a + 4, 0xFFFFFFFFu);
  bytes::put_le32(h.data() + 92, 3);
  bytes::put_le32(h.data() + 620, 2);
  bytes::put_le32(h.data() + 624, 4000);
  return h;
}
