#include "platform/os_probe.h"

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/process.h"

namespace plat {

void os_release(int* major, int* minor) {
  *major = 0;
  *minor = 0;
  utsname u{};
  if (uname(&u) != 0) return;
  std::sscanf(u.release, "%d.%d", major, minor);
}

std::string ui_language() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    if (!v || !*v) continue;
    std::string s(v);
    if (s == "C" || s == "POSIX" || s.rfind("C.", 0) == 0) return {};
    const size_t end = s.find_first_of("_.@");
    return s.substr(0, end);
  }
  return {};
}

int64_t private_committed_bytes() {
  std::FILE* f = std::fopen("/proc/self/maps", "r");
  if (!f) return 0;
  int64_t total = 0;
  char line[512];
  while (std::fgets(line, sizeof line, f)) {
    unsigned long long from = 0, to = 0;
    char perms[8] = {};
    if (std::sscanf(line, "%llx-%llx %7s", &from, &to, perms) != 3) continue;
    if (perms[1] == 'w' && perms[3] == 'p') total += static_cast<int64_t>(to - from);
  }
  std::fclose(f);
  return total;
}

bool desktop_present() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (w && *w);
}

namespace {

bool executable_file(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

bool is_program(const std::string& name) {
  if (name.empty()) return false;
  if (name.find('/') != std::string::npos) return executable_file(name);
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  size_t start = 0;
  while (start <= dirs.size()) {
    const size_t end = dirs.find(':', start);
    const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty() && executable_file(dir + "/" + name)) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

int open_document(const std::string& document, const std::vector<std::string>& environment) {
  const bool url = document.find("://") != std::string::npos || document.rfind("mailto:", 0) == 0;
  struct stat st{};
  if (!url && stat(document.c_str(), &st) != 0) return ENOENT;
  if (!desktop_present()) return ENXIO;
  int code = 0;
  return spawn({"xdg-open", document}, "", environment, false, &code);
}

}  // namespace plat
