// Writes a users file of version 1 (clear-text passwords, 124-byte user
// records) from the record layout, with the library's scrambler: the files
// that older installations keep.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/core/byte_codec.h"
#include "settings/users/usr_file.h"

class USR_V1_FILE {
 public:
  struct LIST {
    int16_t count = 0;
    int32_t first = -1;
    uint32_t key = 0;
  };
  struct USER {
    std::string id, name, password, note;
    std::vector<std::string> keys;
    std::vector<int16_t> groups;
  };
  struct GROUP {
    int16_t number;
    std::string name;
    std::vector<std::string> keys;
  };
  struct SECNAME {
    std::string name, value;
  };

  std::vector<USER> users;
  std::vector<GROUP> groups;
  std::vector<SECNAME> secnames;
  uint32_t stamp = 0x1234ABCDu;

  // The file's bytes.
  std::vector<uint8_t> bytes() {
    out_.assign(132, 0);
    std::memcpy(out_.data(), "QNUSER", 6);
    bytes::put_le16(out_.data() + 6, 1);
    LIST user_list{0, -1, 0x11111111u}, group_list{0, -1, 0x22222222u}, secname_list{0, -1, 0x33333333u};
    std::vector<std::vector<uint8_t>> recs;
    for (const auto& u : users) {
      std::vector<uint8_t> r(124, 0);
      field(r.data(), 30, u.id);
      field(r.data() + 30, 30, u.name);
      field(r.data() + 60, 20, u.password);
      LIST note{0, -1, 0x44444444u};
      if (!u.note.empty()) {
        std::vector<uint8_t> n(264, 0);
        field(n.data(), 256, u.note);
        const int32_t pos = end();
        link(n, -1, pos);
        append(n, static_cast<uint32_t>(pos) ^ note.key);
        note = {1, pos, note.key};
      }
      list_put(r.data() + 80, note);
      list_put(r.data() + 92, key_list(u.keys, 0x55555555u));
      std::vector<std::vector<uint8_t>> members;
      for (int16_t g : u.groups) {
        std::vector<uint8_t> m(12, 0);
        bytes::put_le16(m.data(), static_cast<uint16_t>(g));
        members.push_back(m);
      }
      list_put(r.data() + 104, chain(members, 0x66666666u));
      recs.push_back(r);
    }
    user_list = chain(recs, user_list.key);
    recs.clear();
    for (const auto& g : groups) {
      std::vector<uint8_t> r(44, 0);
      bytes::put_le16(r.data(), static_cast<uint16_t>(g.number));
      field(r.data() + 4, 20, g.name);
      list_put(r.data() + 24, key_list(g.keys, 0x77777777u));
      recs.push_back(r);
    }
    group_list = chain(recs, group_list.key);
    recs.clear();
    for (const auto& s : secnames) {
      std::vector<uint8_t> r(268, 0);
      field(r.data(), 129, s.name);
      field(r.data() + 129, 129, s.value);
      recs.push_back(r);
    }
    secname_list = chain(recs, secname_list.key);

    uint8_t* d = out_.data() + 8;
    bytes::put_le32(d, stamp);
    int16_t last = 0;
    for (const auto& g : groups) last = std::max(last, g.number);
    bytes::put_le16(d + 4, static_cast<uint16_t>(last));
    bytes::put_le32(d + 8, static_cast<uint32_t>(end()));
    bytes::put_le32(d + 12, static_cast<uint32_t>(end()));
    list_put(d + 16, user_list);
    list_put(d + 28, group_list);
    list_put(d + 40, secname_list);
    for (int i = 0; i < 6; ++i) list_put(d + 52 + 12 * i, LIST{0, -1, 0x01010101u * static_cast<uint32_t>(i + 1)});
    usr_scramble(d, 124, 1, 8u ^ USR_DIR_KEY);
    return out_;
  }

 private:
  int32_t end() const { return static_cast<int32_t>(out_.size()); }
  static void field(uint8_t* p, size_t width, const std::string& text) {
    std::memset(p, ' ', width);
    std::memcpy(p, text.data(), std::min(width, text.size()));
  }
  static void list_put(uint8_t* p, const LIST& l) {
    bytes::put_le16(p, static_cast<uint16_t>(l.count));
    bytes::put_le16(p + 2, 0);
    bytes::put_le32(p + 4, static_cast<uint32_t>(l.first));
    bytes::put_le32(p + 8, l.key);
  }
  static void link(std::vector<uint8_t>& r, int32_t next, int32_t prev) {
    bytes::put_le32(r.data() + r.size() - 8, static_cast<uint32_t>(next));
    bytes::put_le32(r.data() + r.size() - 4, static_cast<uint32_t>(prev));
  }
  void append(std::vector<uint8_t> r, uint32_t key) {
    usr_scramble(r.data(), static_cast<int32_t>(r.size()), 1, key);
    out_.insert(out_.end(), r.begin(), r.end());
  }
  // Appends the records as one doubly linked list; its descriptor.
  LIST chain(std::vector<std::vector<uint8_t>>& recs, uint32_t key) {
    if (recs.empty()) return LIST{0, -1, key};
    std::vector<int32_t> pos;
    int32_t at = end();
    for (const auto& r : recs) {
      pos.push_back(at);
      at += static_cast<int32_t>(r.size());
    }
    const size_t n = recs.size();
    for (size_t i = 0; i < n; ++i) {
      link(recs[i], i + 1 < n ? pos[i + 1] : -1, i > 0 ? pos[i - 1] : pos[n - 1]);
      append(recs[i], static_cast<uint32_t>(pos[i]) ^ key);
    }
    return LIST{static_cast<int16_t>(n), pos[0], key};
  }
  LIST key_list(const std::vector<std::string>& keys, uint32_t key) {
    std::vector<std::vector<uint8_t>> recs;
    for (const auto& k : keys) {
      std::vector<uint8_t> r(20, 0);
      field(r.data(), 10, k);
      recs.push_back(r);
    }
    return chain(recs, key);
  }

  std::vector<uint8_t> out_;
};
