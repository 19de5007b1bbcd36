#include "base/sys/process.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/core/locked_exchange.h"
#include "base/text/secret_fields.h"
#include "platform/domain_auth.h"
#include "platform/process.h"
#include "platform/rq/rq.h"

extern char** environ;

namespace {

std::mutex g_services_lock;
PROCESS_SERVICES g_services;
thread_local int t_last_error = 0;

PROCESS_SERVICES services() {
  std::lock_guard<std::mutex> hold(g_services_lock);
  return g_services;
}

int32_t result_of(int error) {
  switch (error) {
    case 0:
      return PROCESS_OK;
    case ENOENT:
      return PROCESS_FILE_NOT_FOUND;
    case ENOTDIR:
      return PROCESS_PATH_NOT_FOUND;
    case ENOEXEC:
      return PROCESS_BAD_IMAGE;
    case plat::SPAWN_LOGON_FAILURE:
      return PROCESS_LOGON_FAILURE;
    case EPERM:
      return PROCESS_PRIVILEGE_NOT_HELD;
    case ENOMEM:
    case EAGAIN:
      return PROCESS_QUOTA;
    case EACCES:
      return PROCESS_ACCESS_DENIED;
    default:
      return error;
  }
}

const char* skip_blanks(const char* p) {
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

std::string directory_of(const char* directory) {
  std::string dir = directory ? directory : "";
  if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"') dir = dir.substr(1, dir.size() - 2);
  return dir;
}

// The engine's environment without the variables that hold secrets.
std::vector<std::string> child_environment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    const auto name_len = static_cast<int32_t>(eq ? eq - *e : std::strlen(*e));
    if (!secret_env_var(*e, name_len)) env.emplace_back(*e);
  }
  return env;
}

int32_t tile(const char* line) {
  // The second character after the word chooses the direction.
  const char* after = line + 11;
  bool horizontal = after[0] && (after[1] == 'H' || after[1] == 'h');
  PROCESS_SERVICES s = services();
  if (!s.tile_windows) return ENOSYS;
  // The broker library's delay lets the started program open its window.
  rqlib_delay(4000);
  return s.tile_windows(horizontal ? 1 : 0);
}

}  // namespace

PROCESS_SERVICES process_services_set(const PROCESS_SERVICES& s) {
  return locked_exchange(g_services_lock, g_services, s);
}

int process_last_error() { return t_last_error; }

int process_start_as_user(const char* user, const char* domain, const char* password, const char* command_line,
                          const char* directory, int32_t* exit_code, int wait) {
  std::string name = user ? user : "";
  // A domain is passed on in the domain\user form that directory-backed
  // logins understand.
  if (domain && *domain) name = std::string(domain) + "\\" + name;
  int code = 0;
  t_last_error = plat::spawn_as_user(name, password ? password : "",
                                     plat::split_command_line(command_line ? command_line : ""),
                                     directory_of(directory), wait != 0, &code);
  if (t_last_error) return 0;
  if (exit_code) *exit_code = code;
  return 1;
}

int32_t process_start(const char* command_line, const char* directory, const char* user, const char* password,
                      int32_t* out, int wait) {
  const char* line = skip_blanks(command_line ? command_line : "");
  int error = 0;
  if (!std::strncmp(line, "TileWindows", 11)) {
    error = tile(line);
  } else if (user && *user) {
    std::string given = user, domain;
    std::size_t slash = given.find('\\');
    if (slash != std::string::npos) {
      domain = given.substr(0, slash);
      given = given.substr(slash + 1);
    }
    int32_t code = 0;
    if (process_start_as_user(given.c_str(), domain.c_str(), password, line, directory, &code, wait)) {
      if (out) *out = code;
      return PROCESS_OK;
    }
    error = process_last_error();
    char found[256] = {};
    if (error == plat::SPAWN_LOGON_FAILURE && domain.empty() &&
        plat::domain_of_account(given.c_str(), found, static_cast<int32_t>(sizeof found)) && found[0]) {
      if (process_start_as_user(given.c_str(), found, password, line, directory, &code, wait)) {
        if (out) *out = code;
        return PROCESS_OK;
      }
      error = process_last_error();
    }
  } else {
    int code = 0;
    error = plat::spawn(plat::split_command_line(line), directory_of(directory), child_environment(), wait != 0,
                        &code);
    if (!error && wait && out) *out = code;
  }
  int32_t result = result_of(error);
  if (result != 0 && out) *out = result;
  return result;
}

int32_t process_start_argv(const std::vector<std::string>& argv, const char* directory, int32_t* out, int wait) {
  int code = 0;
  const int error =
      argv.empty() ? ENOENT : plat::spawn(argv, directory_of(directory), child_environment(), wait != 0, &code);
  if (!error && wait && out) *out = code;
  const int32_t result = result_of(error);
  if (result != 0 && out) *out = result;
  return result;
}

std::vector<std::string> process_child_environment() { return child_environment(); }

int process_terminate(int32_t pid) { return plat::terminate(pid) ? 1 : 0; }
