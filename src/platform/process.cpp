#include "platform/process.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "platform/path.h"

extern char** environ;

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

struct pam_secret {
  const std::string* password;
};

int pam_answer(int count, const struct pam_message** messages, struct pam_response** responses, void* data) {
  if (count <= 0 || count > PAM_MAX_NUM_MSG) return PAM_CONV_ERR;
  auto* reply = static_cast<pam_response*>(std::calloc(static_cast<std::size_t>(count), sizeof(pam_response)));
  if (!reply) return PAM_BUF_ERR;
  const auto* secret = static_cast<const pam_secret*>(data);
  for (int i = 0; i < count; ++i) {
    int style = messages[i]->msg_style;
    if (style == PAM_PROMPT_ECHO_OFF || style == PAM_PROMPT_ECHO_ON) {
      reply[i].resp = ::strdup(secret->password->c_str());
      if (!reply[i].resp) {
        for (int j = 0; j < i; ++j) std::free(reply[j].resp);
        std::free(reply);
        return PAM_BUF_ERR;
      }
    }
  }
  *responses = reply;
  return PAM_SUCCESS;
}

bool pam_check(const std::string& user, const std::string& password) {
  pam_secret secret{&password};
  struct pam_conv conv = {pam_answer, &secret};
  pam_handle_t* handle = nullptr;
  if (::pam_start("quarn", user.c_str(), &conv, &handle) != PAM_SUCCESS) return false;
  int rc = ::pam_authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
  if (rc == PAM_SUCCESS) rc = ::pam_acct_mgmt(handle, PAM_SILENT);
  ::pam_end(handle, rc);
  return rc == PAM_SUCCESS;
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

int spawn(const std::vector<std::string>& argv, const std::string& cwd, bool wait, int* exit_code) {
  if (argv.empty()) return ENOENT;
  std::string program, dir;
  if (int e = resolve_program(argv[0], &program)) return e;
  if (int e = resolve_cwd(cwd, &dir)) return e;

  std::vector<std::string> texts = argv;
  texts[0] = program;
  std::vector<char*> args = c_vector(texts);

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
      rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, args.data(), environ);
    else
      rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, args.data(), environ);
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
  if (!pam_check(user, password)) return SPAWN_LOGON_FAILURE;
  const uid_t uid = pw.pw_uid;
  const gid_t gid = pw.pw_gid;
  const std::string home = pw.pw_dir ? pw.pw_dir : "/";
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

  std::vector<std::string> env_texts;
  for (char** e = environ; e && *e; ++e) {
    if (!std::strncmp(*e, "HOME=", 5) || !std::strncmp(*e, "USER=", 5) || !std::strncmp(*e, "LOGNAME=", 8)) continue;
    env_texts.emplace_back(*e);
  }
  env_texts.push_back("HOME=" + home);
  env_texts.push_back("USER=" + name);
  env_texts.push_back("LOGNAME=" + name);
  std::vector<char*> envp = c_vector(env_texts);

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
      for (int fd = 3; fd < 1024; ++fd)
        if (fd != report[1]) ::close(fd);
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
