#include "platform/process.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "platform/domain_auth.h"
#include "platform/path.h"

namespace plat {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool has_separator(const std::string& name) {
  return name.find('/') != std::string::npos || name.find('\\') != std::string::npos;
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int wait_for(pid_t pid, int* exit_code) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return errno;
  }
  if (exit_code) *exit_code = exit_code_of(status);
  return 0;
}

void reap_later(pid_t pid) {
  std::thread([pid] {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

// The working directory in the system's form; ENOTDIR when it is not there.
int resolve_cwd(const std::string& cwd, std::string* out) {
  out->clear();
  if (cwd.empty()) return 0;
  std::optional<std::string> os = os_path(cwd);
  struct stat st;
  if (!os || ::stat(os->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ENOTDIR;
  *out = *os;
  return 0;
}

// A program given with a path goes through the path adapter; a bare name is
// left to the PATH search.
int resolve_program(const std::string& name, std::string* out) {
  if (name.empty()) return ENOENT;
  if (!has_separator(name)) {
    *out = name;
    return 0;
  }
  std::optional<std::string> os = os_path(name);
  if (!os) return ENOENT;
  *out = *os;
  return 0;
}

// The PATH search done beforehand for the fork road (the child only execs).
int search_path(const std::string& name, std::string* out) {
  if (has_separator(name)) return resolve_program(name, out);
  const char* path = std::getenv("PATH");
  std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  int found_error = ENOENT;
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t colon = dirs.find(':', start);
    std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    std::string full = (dir.empty() ? std::string(".") : dir) + "/" + name;
    struct stat st;
    if (::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (::access(full.c_str(), X_OK) == 0) {
        *out = full;
        return 0;
      }
      found_error = EACCES;
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return found_error;
}

std::vector<char*> c_vector(std::vector<std::string>& texts) {
  std::vector<char*> v;
  v.reserve(texts.size() + 1);
  for (auto& t : texts) v.push_back(t.data());
  v.push_back(nullptr);
  return v;
}

// Closes every descriptor from first on; in a child between fork and exec,
// so only system calls. limit: the descriptor limit, read before the fork.
void close_from(int first, int limit) {
  if (::close_range(static_cast<unsigned>(first), ~0u, 0) == 0) return;
  for (int fd = first; fd < limit; ++fd) ::close(fd);
}

int open_file_limit() {
  struct rlimit rl;
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur > 1048576) return 1048576;
  return static_cast<int>(rl.rlim_cur);
}

}  // namespace

std::vector<std::string> split_command_line(std::string_view line) {
  std::vector<std::string> args;
  std::size_t i = 0, n = line.size();
  while (true) {
    while (i < n && is_blank(line[i])) ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    while (i < n && (quoted || !is_blank(line[i]))) {
      char c = line[i];
      if (c == '\\') {
        std::size_t slashes = 0;
        while (i < n && line[i] == '\\') ++slashes, ++i;
        if (i < n && line[i] == '"') {
          arg.append(slashes / 2, '\\');
          if (slashes % 2) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(slashes, '\\');
        }
        continue;
      }
      if (c == '"') {
        if (quoted && i + 1 < n && line[i + 1] == '"') {
          arg += '"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      arg += c;
      ++i;
    }
    args.push_back(std::move(arg));
  }
  return args;
}

int spawn(const std::vector<std::string>& argv, const std::string& cwd, const std::vector<std::string>& environment,
          bool wait, int* exit_code) {
  if (argv.empty()) return ENOENT;
  std::string program, dir;
  if (int e = resolve_program(argv[0], &program)) return e;
  if (int e = resolve_cwd(cwd, &dir)) return e;

  std::vector<std::string> texts = argv;
  texts[0] = program;
  std::vector<char*> args = c_vector(texts);
  std::vector<std::string> env_texts = environment;
  std::vector<char*> envp = c_vector(env_texts);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (int e = ::posix_spawn_file_actions_init(&actions)) return e;
  if (int e = ::posix_spawnattr_init(&attr)) {
    ::posix_spawn_file_actions_destroy(&actions);
    return e;
  }
  int rc = 0;
  if (!dir.empty()) rc = ::posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  if (!rc) rc = ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // The child starts with default signal handling and an empty mask.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  if (!rc) rc = ::posix_spawnattr_setsigdefault(&attr, &all);
  if (!rc) rc = ::posix_spawnattr_setsigmask(&attr, &none);
  if (!rc) rc = ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  if (!rc) {
    if (has_separator(argv[0]))
      rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, args.data(), envp.data());
    else
      rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, args.data(), envp.data());
  }
  ::posix_spawnattr_destroy(&attr);
  ::posix_spawn_file_actions_destroy(&actions);
  if (rc) return rc;
  if (wait) return wait_for(pid, exit_code);
  reap_later(pid);
  return 0;
}

bool can_switch_users() { return ::geteuid() == 0; }

int spawn_as_user(const std::string& user, const std::string& password, const std::vector<std::string>& argv,
                  const std::string& cwd, bool wait, int* exit_code) {
  if (!can_switch_users()) return EPERM;
  if (argv.empty()) return ENOENT;
  if (user.empty()) return SPAWN_LOGON_FAILURE;

  // Everything the child needs is prepared here: after fork it only makes
  // system calls.
  struct passwd pw;
  struct passwd* found = nullptr;
  std::vector<char> pwbuf(16384);
  if (::getpwnam_r(user.c_str(), &pw, pwbuf.data(), pwbuf.size(), &found) != 0 || !found)
    return SPAWN_LOGON_FAILURE;
  if (!domain_logon(nullptr, user.c_str(), password.c_str())) return SPAWN_LOGON_FAILURE;
  const uid_t uid = pw.pw_uid;
  const gid_t gid = pw.pw_gid;
  const std::string home = pw.pw_dir && *pw.pw_dir ? pw.pw_dir : "/";
  const std::string shell = pw.pw_shell && *pw.pw_shell ? pw.pw_shell : "/bin/sh";
  const std::string name = pw.pw_name;

  int count = 64;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  if (::getgrouplist(name.c_str(), gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count));
    if (::getgrouplist(name.c_str(), gid, groups.data(), &count) < 0) return EPERM;
  }
  groups.resize(static_cast<std::size_t>(count));

  std::string program, dir;
  if (int e = search_path(argv[0], &program)) return e;
  if (int e = resolve_cwd(cwd, &dir)) return e;
  std::vector<std::string> texts = argv;
  texts[0] = program;
  std::vector<char*> args = c_vector(texts);

  std::vector<std::string> env_texts = {"HOME=" + home, "SHELL=" + shell, "USER=" + name, "LOGNAME=" + name,
                                        std::string("PATH=") + SPAWN_USER_PATH};
  std::vector<char*> envp = c_vector(env_texts);
  const int fd_limit = open_file_limit();

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return errno;
  pid_t pid = ::fork();
  if (pid < 0) {
    int e = errno;
    ::close(report[0]);
    ::close(report[1]);
    return e;
  }
  if (pid == 0) {
    int e = 0;
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
      e = errno ? errno : EPERM;
    else if (uid != 0 && ::setuid(0) == 0)  // the switch must not be reversible
      e = EPERM;
    else if (!dir.empty() && ::chdir(dir.c_str()) != 0)
      e = ENOTDIR;
    if (!e) {
      // Every descriptor above 2 goes; the report pipe moves to 3 first and
      // closes itself at the exec.
      if (report[1] != 3 && ::dup3(report[1], 3, O_CLOEXEC) < 0) ::_exit(127);
      report[1] = 3;
      close_from(4, fd_limit);
      ::execve(program.c_str(), args.data(), envp.data());
      e = errno;
    }
    (void)!::write(report[1], &e, sizeof e);
    ::_exit(127);
  }
  ::close(report[1]);
  int child_error = 0;
  ssize_t got;
  while ((got = ::read(report[0], &child_error, sizeof child_error)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof child_error) && child_error) {
    wait_for(pid, nullptr);
    return child_error;
  }
  if (wait) return wait_for(pid, exit_code);
  reap_later(pid);
  if (exit_code) *exit_code = 0;
  return 0;
}

bool terminate(long pid) {
  if (pid <= 0 || pid == static_cast<long>(::getpid())) return false;
  return ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
}

}  // namespace plat
