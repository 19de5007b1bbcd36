#include "settings/ini/ini_registry.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/core/byte_codec.h"
#include "base/core/critsec.h"
#include "base/text/char_tables.h"
#include "base/text/local_lib.h"
#include "platform/file.h"
#include "platform/loggw.h"
#include "settings/ini/ini_file.h"

namespace {

constexpr char kMagic[8] = {'Q', 'N', 'R', 'E', 'G', 1, 0, 0};
CRITSEC g_reg_lock;

struct ENTRY {
  std::string key, name;
  uint32_t type = 0;
  std::string data;
};

bool same_name(const std::string& a, const std::string& b) {
  return text_same_nocase(a.data(), static_cast<int32_t>(a.size()), b.data(), static_cast<int32_t>(b.size()));
}

void put32(std::string& out, uint32_t v) {
  uint8_t b[4];
  bytes::put_le32(b, v);
  out.append(reinterpret_cast<const char*>(b), 4);
}

struct READER {
  const std::string& s;
  size_t pos = 0;
  bool u32(uint32_t* v) {
    if (s.size() - pos < 4) return false;
    *v = bytes::get_le32(reinterpret_cast<const uint8_t*>(s.data() + pos));
    pos += 4;
    return true;
  }
  bool text(std::string* out) {
    uint32_t n;
    if (!u32(&n) || s.size() - pos < n) return false;
    out->assign(s, pos, n);
    pos += n;
    return true;
  }
};

enum class LOAD { ok, missing, damaged };

LOAD load(std::vector<ENTRY>* entries) {
  entries->clear();
  const std::string path = reg_store_path();
  std::string data;
  switch (ini_read_whole(path.c_str(), REG_STORE_MAX, &data)) {
    case INI_READ::ok:
      break;
    case INI_READ::too_big:
      loggw_put(LOGGW_DEFAULT, 0, "registry store %s is larger than %lld bytes: not read", path.c_str(),
                static_cast<long long>(REG_STORE_MAX));
      return LOAD::damaged;
    case INI_READ::failed:
      return plat::last_file_error() == plat::file_error::not_found ? LOAD::missing : LOAD::damaged;
  }
  if (data.size() < sizeof kMagic || std::memcmp(data.data(), kMagic, sizeof kMagic) != 0) return LOAD::damaged;
  READER r{data, sizeof kMagic};
  uint32_t count;
  if (!r.u32(&count)) return LOAD::damaged;
  for (uint32_t i = 0; i < count; ++i) {
    ENTRY e;
    if (!r.text(&e.key) || !r.text(&e.name) || !r.u32(&e.type) || !r.text(&e.data)) {
      entries->clear();
      return LOAD::damaged;
    }
    entries->push_back(std::move(e));
  }
  if (r.pos != data.size()) {
    entries->clear();
    return LOAD::damaged;
  }
  return LOAD::ok;
}

bool save(const std::vector<ENTRY>& entries) {
  std::string out(kMagic, sizeof kMagic);
  put32(out, static_cast<uint32_t>(entries.size()));
  for (const ENTRY& e : entries) {
    put32(out, static_cast<uint32_t>(e.key.size()));
    out += e.key;
    put32(out, static_cast<uint32_t>(e.name.size()));
    out += e.name;
    put32(out, e.type);
    put32(out, static_cast<uint32_t>(e.data.size()));
    out += e.data;
  }
  if (static_cast<int64_t>(out.size()) > REG_STORE_MAX) {
    loggw_put(LOGGW_DEFAULT, 0, "registry store %s would be larger than %lld bytes: not written",
              reg_store_path().c_str(), static_cast<long long>(REG_STORE_MAX));
    return false;
  }
  plat::file_replacement work;
  if (!work.begin(reg_store_path(), plat::file_mode_private)) return false;
  if (plat::file_write(work.fd(), out.data(), static_cast<int64_t>(out.size())) != static_cast<int64_t>(out.size())) {
    work.abort();
    return false;
  }
  return work.commit();
}

}  // namespace

std::string reg_key_path(const char* subkey) {
  char key[128];
  std::snprintf(key, sizeof key, REG_VERSION_KEY_FORMAT, local_language_letter() == 'J' ? REG_MAKER_J : REG_MAKER);
  std::string path(key);
  if (subkey && *subkey) {
    path += '\\';
    path += subkey;
  }
  return path;
}

std::string reg_store_path() {
  char ini[INI_NAME_MAX + 1];
  ini_resolved_path(ini);
  std::string path(ini);
  const size_t sep = path.find_last_of("\\/");
  const size_t dot = path.rfind('.');
  if (dot != std::string::npos && (sep == std::string::npos || dot > sep)) path.resize(dot);
  return path + ".REG";
}

int reg_value_read(const char* name, void* buffer, int32_t length, const char* subkey) {
  if (!name || !buffer || length <= 0) return 0;
  critsec_enter(&g_reg_lock);
  std::vector<ENTRY> entries;
  load(&entries);
  critsec_leave(&g_reg_lock);
  const std::string key = reg_key_path(subkey);
  for (const ENTRY& e : entries) {
    if (!same_name(e.key, key) || !same_name(e.name, name)) continue;
    switch (e.type) {
      case REG_SZ:
      case REG_BINARY:
      case REG_MULTI_SZ: {
        std::memset(buffer, 0, static_cast<size_t>(length));
        const size_t n = std::min(e.data.size(), static_cast<size_t>(length));
        std::memcpy(buffer, e.data.data(), n);
        return 1;
      }
      case REG_DWORD: {
        // The whole word is set: a shorter stored value leaves zeros.
        const size_t word = std::min(static_cast<size_t>(length), size_t{4});
        std::memset(buffer, 0, word);
        const size_t n = std::min(e.data.size(), word);
        std::memcpy(buffer, e.data.data(), n);
        return 1;
      }
      default:
        return 0;
    }
  }
  return 0;
}

int reg_value_write(const char* name, const void* data, int32_t length, uint32_t type, const char* subkey) {
  if (!name || length < 0 || (length > 0 && !data)) return REG_ERR_STORE;
  critsec_enter(&g_reg_lock);
  std::vector<ENTRY> entries;
  int result = 0;
  if (load(&entries) == LOAD::damaged) {
    result = REG_ERR_STORE;
  } else {
    const std::string key = reg_key_path(subkey);
    ENTRY* found = nullptr;
    for (ENTRY& e : entries)
      if (same_name(e.key, key) && same_name(e.name, name)) found = &e;
    if (!found) {
      entries.push_back(ENTRY{key, name, 0, {}});
      found = &entries.back();
    }
    found->type = type;
    found->data.assign(static_cast<const char*>(data), static_cast<size_t>(length));
    if (!save(entries)) result = REG_ERR_STORE;
  }
  critsec_leave(&g_reg_lock);
  return result;
}
