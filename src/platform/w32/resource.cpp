// Resource packs: the manifest reader and the lookup behind the loaders.
#include "platform/w32/resource.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/w32/state.h"

namespace w32 {

namespace {

struct entry {
  detail::res_kind kind;
  bool by_id;
  unsigned id;
  std::string name;
  std::string path;
};

struct pack {
  std::string folder;
  std::vector<entry> entries;
};

struct pack_tables {
  std::map<uintptr_t, std::unique_ptr<pack>> packs;
  uintptr_t next = 0x70000000;  // never reused
};

pack_tables& PT() {
  static auto* t = new pack_tables;
  return *t;
}

thread_local std::string last_pack_error;

bool kind_of(const std::string& s, detail::res_kind* k) {
  static const std::pair<const char*, detail::res_kind> kinds[] = {{"bitmap", detail::res_kind::bitmap},
                                                                   {"icon", detail::res_kind::icon},
                                                                   {"cursor", detail::res_kind::cursor},
                                                                   {"dialog", detail::res_kind::dialog}};
  for (const auto& [n, v] : kinds)
    if (strcasecmp(s.c_str(), n) == 0) {
      *k = v;
      return true;
    }
  return false;
}

// A plain file name: no folder part, not "." or "..", printable.
bool plain_file(const std::string& f) {
  if (f.empty() || f == "." || f == ".." || f.size() > 255) return false;
  for (unsigned char c : f)
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
  return true;
}

bool numeric(const std::string& s, unsigned* v) {
  if (s.empty() || s.size() > 5) return false;
  unsigned n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  if (n == 0 || n > 0xFFFF) return false;
  *v = n;
  return true;
}

// The bytes of a file that opens for reading (none read from a folder).
bool read_whole(const std::string& path, std::string* out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out->append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

// The blank-separated words of a manifest line (blanks as the C locale has
// them: space, tab, line feed, vertical tab, form feed, carriage return);
// at most max are taken, and *more tells whether another followed.
int words_of(std::string_view line, std::string_view* out, int max, bool* more) {
  auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  int n = 0;
  *more = false;
  std::size_t i = 0;
  while (true) {
    while (i < line.size() && blank(line[i])) ++i;
    if (i == line.size()) return n;
    if (n == max) {
      *more = true;
      return n;
    }
    const std::size_t start = i;
    while (i < line.size() && !blank(line[i])) ++i;
    out[n++] = line.substr(start, i - start);
  }
}

HINSTANCE fail(DWORD code, const std::string& why) {
  last_pack_error = why;
  SetLastError(code);
  return nullptr;
}

}  // namespace

HINSTANCE LoadResourcePack(LPCSTR folder) {
  if (!folder || !*folder) return fail(ERROR_INVALID_PARAMETER, "no folder");
  std::string dir = folder;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  std::string text;
  if (!read_whole(dir + "/manifest", &text)) return fail(ERROR_FILE_NOT_FOUND, dir + "/manifest: cannot be read");
  auto p = std::make_unique<pack>();
  p->folder = dir;
  int n = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line(text.data() + at, end - at);
    at = end + 1;
    ++n;
    if (n > 100000) return fail(ERROR_BAD_FORMAT, "manifest: too many lines");
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos || line[first] == '#') continue;
    std::string_view words[3];
    bool more = false;
    const int count = words_of(line, words, 3, &more);
    auto where = [n] { return "manifest line " + std::to_string(n) + ": "; };
    if (count < 3 || more) return fail(ERROR_BAD_FORMAT, where() + "wants kind, key and file");
    const std::string kind(words[0]), key(words[1]), file(words[2]);
    entry e{};
    if (!kind_of(kind, &e.kind)) return fail(ERROR_BAD_FORMAT, where() + "unknown kind \"" + kind + "\"");
    if (!plain_file(file)) return fail(ERROR_BAD_FORMAT, where() + "\"" + file + "\" is not a file of the pack");
    e.by_id = numeric(key, &e.id);
    if (!e.by_id) {
      if (key[0] >= '0' && key[0] <= '9') return fail(ERROR_BAD_FORMAT, where() + "id \"" + key + "\" out of range");
      e.name = key;
    }
    e.path = dir + "/" + file;
    p->entries.push_back(std::move(e));
  }
  detail::guard g(detail::lock());
  uintptr_t h = PT().next;
  PT().next += 4;
  PT().packs.emplace(h, std::move(p));
  last_pack_error.clear();
  return reinterpret_cast<HINSTANCE>(h);
}

BOOL FreeResourcePack(HINSTANCE h) {
  detail::guard g(detail::lock());
  if (!PT().packs.erase(reinterpret_cast<uintptr_t>(h))) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

namespace detail {

bool is_pack(HINSTANCE h) {
  guard g(lock());
  return PT().packs.count(reinterpret_cast<uintptr_t>(h)) != 0;
}

bool pack_find(HINSTANCE h, res_kind kind, LPCSTR name, std::string* path) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  guard g(lock());
  auto it = PT().packs.find(reinterpret_cast<uintptr_t>(h));
  if (it == PT().packs.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  bool by_id = IS_INTRESOURCE(name);
  unsigned id = by_id ? static_cast<unsigned>(reinterpret_cast<uintptr_t>(name)) : 0;
  // "#123" names the id 123, as the resource calls read it.
  if (!by_id && name[0] == '#' && numeric(name + 1, &id)) by_id = true;
  for (const entry& e : it->second->entries) {
    if (e.kind != kind || e.by_id != by_id) continue;
    if (by_id ? e.id == id : strcasecmp(e.name.c_str(), name) == 0) {
      *path = e.path;
      return true;
    }
  }
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return false;
}

std::string pack_error() { return last_pack_error; }

}  // namespace detail

}  // namespace w32
