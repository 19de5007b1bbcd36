#include "platform/lazy/lazy_lib.h"

#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <unistd.h>

#include <cstring>

namespace plat {
namespace {

std::atomic<load_failure_hook> g_hook{nullptr};
// Set while this thread's hook runs: a failure inside the report itself
// ends the process without reporting again.
thread_local bool t_reporting = false;

// The folder of the running program, empty when unknown.
std::string program_folder() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::string();
  const std::string exe(buf, static_cast<std::size_t>(n));
  const std::size_t slash = exe.rfind('/');
  return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

// Symbols bound on first use, as for a library the executable names. The
// library's symbols stay out of the global scope: the libraries that need
// it name it themselves. A module of the engine's own is named by its
// build's path: the copy beside the running program comes first.
void* open_lib(const char* soname, std::string* why) {
  void* h = nullptr;
  if (const char* slash = std::strrchr(soname, '/')) {
    const std::string folder = program_folder();
    if (!folder.empty()) h = dlopen((folder + slash).c_str(), RTLD_LAZY | RTLD_LOCAL);
  }
  if (!h) h = dlopen(soname, RTLD_LAZY | RTLD_LOCAL);
  if (!h && why) {
    const char* e = dlerror();
    *why = e ? e : "unknown reason";
  }
  return h;
}

void write_all(const std::string& s) {
  const char* p = s.data();
  size_t left = s.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// A stub cannot return a failure to its caller: the process ends, saying
// which library or function was missing. _exit, as other threads may run
// and the caller's state is unknown.
[[noreturn]] void give_up(const char* what, const char* soname, const std::string& why) {
  write_all(std::string(program_invocation_short_name) + ": " + what + " " + soname + ": " + why + "\n");
  ::_exit(1);
}

}  // namespace

load_failure_hook set_load_failure_hook(load_failure_hook hook) { return g_hook.exchange(hook); }

void load_failure_report(load_failure kind, const char* library, const char* entry) {
  load_failure_hook hook = g_hook.load();
  if (!hook || t_reporting) return;
  t_reporting = true;
  hook(kind, library, entry);
  t_reporting = false;
}

bool lazy_available(const char* soname, std::string* why) { return open_lib(soname, why) != nullptr; }

bool lazy_available_or_report(const char* soname) {
  if (open_lib(soname, nullptr)) return true;
  load_failure_report(load_failure::library, soname, nullptr);
  return false;
}

}  // namespace plat

extern "C" void* qn_lazy_resolve(plat::lazy_lib* lib, unsigned index) {
  void* h = lib->handle.load(std::memory_order_acquire);
  if (!h) {
    std::string why;
    h = plat::open_lib(lib->soname, &why);
    if (!h) {
      plat::load_failure_report(plat::load_failure::library, lib->soname, nullptr);
      plat::give_up("cannot load", lib->soname, why);
    }
    // Two threads may both open it: the loader returns the same handle.
    lib->handle.store(h, std::memory_order_release);
  }
  const char* name = lib->names + lib->offsets[index];
  dlerror();
  void* f = dlsym(h, name);
  if (!f) {
    const char* e = dlerror();
    const std::string reason = e ? e : "no such function";
    plat::load_failure_report(plat::load_failure::entry, lib->soname, name);
    plat::give_up("cannot find", (std::string(name) + " in " + lib->soname).c_str(), reason);
  }
  __atomic_store_n(&lib->slots[index], f, __ATOMIC_RELEASE);
  return f;
}
