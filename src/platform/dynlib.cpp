/*
 * Opens shared libraries with the system loader, looks up their entries and closes them again when
 * the owning object goes. A name is brought into system syntax, placed under the folder of the
 * running executable unless absolute, and matched for letter case before loading. Each object owns
 * at most one handle, and moving passes it on.
 */
#include "platform/dynlib.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include "platform/path.h"

namespace plat {

namespace {
std::string find_engine_folder() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  // readlink writes no terminator, so the length comes from its result.
  std::string exe(buf, static_cast<std::size_t>(n));
  auto slash = exe.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return exe.substr(0, slash);
}

}  // namespace

const std::string& engine_folder() {
  static const std::string folder = find_engine_folder();
  return folder;
}

dynlib::~dynlib() { close(); }

dynlib::dynlib(dynlib&& o) noexcept
    : handle_(o.handle_), path_(std::move(o.path_)), error_(std::move(o.error_)) {
  // The source gives up the handle, or its destructor would close the module a second time.
  o.handle_ = nullptr;
}

dynlib& dynlib::operator=(dynlib&& o) noexcept {
  if (this != &o) {
    close();
    handle_ = o.handle_;
    path_ = std::move(o.path_);
    error_ = std::move(o.error_);
    o.handle_ = nullptr;
  }
  return *this;
}

// The module held before is closed first, even if the new one then fails to load.
bool dynlib::open(const std::string& name, bool report_failure) {
  close();
  error_.clear();
  std::optional<std::string> os = os_path_syntax(name);
  if (!os || os->empty()) {
    error_ = "invalid module path";
    path_ = name;
    if (report_failure) load_failure_report(load_failure::library, name.c_str(), nullptr);
    return false;
  }
  std::string full = (*os)[0] == '/' ? *os : engine_folder() + "/" + *os;
  // Resolve letter case like every other path the engine hands to the system.
  if (auto resolved = os_path(full)) full = *resolved;
  path_ = full;
  // RTLD_NOW makes unresolved symbols fail here and not at a later call.
  handle_ = ::dlopen(full.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* e = ::dlerror();
    error_ = e ? e : "cannot load module";
    if (report_failure) load_failure_report(load_failure::library, name.c_str(), nullptr);
    return false;
  }
  return true;
}

void dynlib::close() {
  if (handle_) ::dlclose(handle_);
  handle_ = nullptr;
}

// A closed module or a null entry name gives null without a report.
void* dynlib::symbol(const char* entry, bool report_failure) const {
  if (!handle_ || !entry) return nullptr;
  ::dlerror();
  void* p = ::dlsym(handle_, entry);
  if (!p && report_failure) load_failure_report(load_failure::entry, path_.c_str(), entry);
  return p;
}

}  // namespace plat
