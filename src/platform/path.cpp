#include "platform/path.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <mutex>
#include <vector>

namespace plat {

namespace {
std::mutex g_mutex;
std::string g_drives[26];

int drive_index(char letter) {
  unsigned char c = static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(letter)));
  return c >= 'A' && c <= 'Z' ? c - 'A' : -1;
}

bool exists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

// The entry of dir whose name equals part without regard to case (the first
// in name order when several do), or empty.
std::string find_nocase(const std::string& dir, const std::string& part) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return {};
  std::string best;
  while (dirent* e = ::readdir(d)) {
    if (::strcasecmp(e->d_name, part.c_str()) == 0 && (best.empty() || best > e->d_name)) best = e->d_name;
  }
  ::closedir(d);
  return best;
}
}  // namespace

void path_set_drive(char letter, const std::string& folder) {
  int i = drive_index(letter);
  if (i < 0) return;
  std::string f = folder;
  for (char& c : f) if (c == '\\') c = '/';
  while (f.size() > 1 && f.back() == '/') f.pop_back();
  std::lock_guard<std::mutex> lk(g_mutex);
  g_drives[i] = f;
}

void path_clear_drives() {
  std::lock_guard<std::mutex> lk(g_mutex);
  for (auto& d : g_drives) d.clear();
}

std::string path_drive(char letter) {
  int i = drive_index(letter);
  if (i < 0) return {};
  std::lock_guard<std::mutex> lk(g_mutex);
  return g_drives[i];
}

std::optional<std::string> os_path_syntax(std::string_view stored) {
  std::string out;
  if (stored.size() >= 2 && stored[1] == ':' && drive_index(stored[0]) >= 0 &&
      std::isalpha(static_cast<unsigned char>(stored[0]))) {
    std::string root = path_drive(stored[0]);
    if (root.empty()) return std::nullopt;
    stored.remove_prefix(2);
    out = root;
    // "X:name" is relative to the drive's folder as well.
    if (!stored.empty() && stored[0] != '\\' && stored[0] != '/' && out != "/") out += '/';
    if (out == "/" && !stored.empty() && (stored[0] == '\\' || stored[0] == '/')) out.clear();
  }
  for (char c : stored) out += c == '\\' ? '/' : c;
  return out;
}

std::optional<std::string> os_path(std::string_view stored) {
  std::optional<std::string> syn = os_path_syntax(stored);
  if (!syn || syn->empty() || exists(*syn)) return syn;
  const std::string& p = *syn;
  std::string out;
  std::size_t pos = 0;
  if (p[0] == '/') {
    out = "/";
    pos = 1;
  }
  bool lost = false;  // once a part exists under no case, the rest is kept as written
  while (pos <= p.size()) {
    std::size_t next = p.find('/', pos);
    if (next == std::string::npos) next = p.size();
    std::string part = p.substr(pos, next - pos);
    std::string dir = out;
    if (!part.empty() && part != "." && part != ".." && !lost) {
      std::string cand = dir + part;
      if (!exists(cand)) {
        std::string found = find_nocase(dir.empty() ? "." : dir, part);
        if (found.empty()) {
          lost = true;
        } else {
          part = found;
        }
      }
    }
    out += part;
    if (next < p.size()) out += '/';
    pos = next + 1;
  }
  return out;
}

}  // namespace plat
