/*
 * Wraps the system's file and folder calls for the engine's stored paths and replaces whole files
 * atomically. Functions that take a stored path first turn it into a system path, then make the
 * call. A failure is noted as an errno value for the calling thread, which last_file_error sorts
 * into the engine's own classes. Replacement writes to a hidden work file beside the target: begin
 * creates it, the caller writes to it, and commit renames it over the target, while abort or the
 * destructor discards it. Work files left by dead processes are recognised by their names and
 * removed.
 */
#include "platform/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cctype>
#include <climits>
#include <cstdio>
#include <ctime>

#include "platform/path.h"

namespace plat {

namespace {

// Success does not reset this value, so it means something only right after a call that failed.
thread_local int t_errno = 0;

void fail(int e) { t_errno = e; }

// The system path of a stored path; nothing (and ENOENT) for an unmapped drive.
std::optional<std::string> sys_path(std::string_view stored) {
  std::optional<std::string> p = os_path(stored);
  if (!p || p->empty()) {
    fail(ENOENT);
    return std::nullopt;
  }
  return p;
}

// Expects a system path: "/a/b" gives "/a", "/a" gives "/" and a bare name gives ".".
std::string parent_of(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Stored paths may use either separator, so both are looked for; a path ending in one gives an
// empty name.
std::string last_part(std::string_view path) {
  std::size_t cut = path.find_last_of("\\/");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

file_info info_of(const struct stat& st) {
  file_info fi;
  fi.is_dir = S_ISDIR(st.st_mode);
  fi.size = static_cast<int64_t>(st.st_size);
  fi.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  // The mask drops the file type bits and keeps the permissions with the set-ID and sticky bits.
  fi.mode = static_cast<unsigned>(st.st_mode & 07777);
  fi.device = static_cast<uint64_t>(st.st_dev);
  fi.inode = static_cast<uint64_t>(st.st_ino);
  return fi;
}

// A rename survives a power loss only once its folder is written out too. This is best effort:
// failures are not reported.
void sync_dir(const std::string& dir) {
  int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d < 0) return;
  ::fsync(d);
  ::close(d);
}

std::atomic<uint32_t> g_unique{0};

}  // namespace

file_error last_file_error() {
  switch (t_errno) {
    case 0: return file_error::none;
    case ENOENT: case ENOTDIR: return file_error::not_found;
    case EEXIST: return file_error::exists;
    case EACCES: case EPERM: case EROFS: return file_error::access;
    case EISDIR: return file_error::is_dir;
    case ENOSPC: case EDQUOT: case EFBIG: return file_error::no_space;
    case EXDEV: return file_error::cross_device;
    default: return file_error::other;
  }
}

int file_open(std::string_view path, unsigned flags, unsigned mode) {
  std::optional<std::string> p = sys_path(path);
  if (!p) return -1;
  int of = O_CLOEXEC;
  // Exactly one of the three access modes must be chosen; other values are refused with EINVAL
  // before the file is touched.
  switch (flags & open_read_write) {
    case open_read: of |= O_RDONLY; break;
    case open_write: of |= O_WRONLY; break;
    case open_read_write: of |= O_RDWR; break;
    default: fail(EINVAL); return -1;
  }
  if (flags & open_create) of |= O_CREAT;
  if (flags & open_truncate) of |= O_TRUNC;
  if (flags & open_exclusive) of |= O_EXCL;
  if (flags & open_sync) of |= O_DSYNC;
  if (flags & open_append) of |= O_APPEND;
  if (flags & open_no_follow) of |= O_NOFOLLOW;
  int fd;
  do {
    fd = ::open(p->c_str(), of, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    fail(errno);
    return -1;
  }
  // A folder opened for reading succeeds on POSIX; it is no file.
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    fail(EISDIR);
    return -1;
  }
  return fd;
}

namespace {

// Reads until n bytes or the end of the file, at the file position (offset
// below 0) or at an offset.
int64_t read_loop(int fd, void* buffer, int64_t n, int64_t offset) {
  auto* out = static_cast<char*>(buffer);
  int64_t done = 0;
  while (done < n) {
    const size_t want = static_cast<size_t>(n - done);
    ssize_t r = offset < 0 ? ::read(fd, out + done, want) : ::pread(fd, out + done, want, static_cast<off_t>(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      fail(errno);
      // Bytes already read are not thrown away: if 4096 arrived before the error, 4096 is returned
      // and the error is only recorded. A count below n can therefore mean the end of the file or
      // a failure.
      return done > 0 ? done : -1;
    }
    if (r == 0) break;
    done += r;
  }
  return done;
}

}  // namespace

int64_t file_read(int fd, void* buffer, int64_t n) { return read_loop(fd, buffer, n, -1); }

int64_t file_read_at(int fd, void* buffer, int64_t n, int64_t offset) {
  // A negative offset must stop here, because read_loop would take it as a request to read at the
  // file position.
  if (offset < 0) {
    fail(EINVAL);
    return -1;
  }
  return read_loop(fd, buffer, n, offset);
}

// Returns the full count or -1. After -1 part of the data may already be in the file and the file
// position may have moved.
int64_t file_write(int fd, const void* data, int64_t n) {
  const auto* in = static_cast<const char*>(data);
  int64_t done = 0;
  while (done < n) {
    ssize_t w = ::write(fd, in + done, static_cast<size_t>(n - done));
    if (w < 0) {
      if (errno == EINTR) continue;
      fail(errno);
      return -1;
    }
    // A write that accepts nothing would otherwise repeat forever; it is reported as a full disk.
    if (w == 0) {
      fail(ENOSPC);
      return -1;
    }
    done += w;
  }
  return done;
}

int64_t file_seek(int fd, int64_t distance, seek_from from) {
  int whence = from == seek_from::start ? SEEK_SET : from == seek_from::current ? SEEK_CUR : SEEK_END;
  off_t r = ::lseek(fd, static_cast<off_t>(distance), whence);
  if (r < 0) {
    fail(errno);
    return -1;
  }
  return static_cast<int64_t>(r);
}

int file_close(int fd) {
  // Linux releases the descriptor even when close reports an error; never retry.
  if (::close(fd) != 0) {
    fail(errno);
    return -1;
  }
  return 0;
}

int file_sync(int fd) {
  if (::fsync(fd) != 0) {
    fail(errno);
    return -1;
  }
  return 0;
}

std::optional<file_info> file_stat(std::string_view path) {
  std::optional<std::string> p = sys_path(path);
  if (!p) return std::nullopt;
  struct stat st;
  if (::stat(p->c_str(), &st) != 0) {
    fail(errno);
    return std::nullopt;
  }
  return info_of(st);
}

std::optional<file_info> file_stat_system(const std::string& system_path) {
  struct stat st;
  if (::stat(system_path.c_str(), &st) != 0) {
    fail(errno);
    return std::nullopt;
  }
  return info_of(st);
}

std::optional<file_info> file_fstat(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    fail(errno);
    return std::nullopt;
  }
  return info_of(st);
}

int file_set_mtime(int fd, int64_t mtime_ns) {
  struct timespec ts[2];
  ts[0].tv_sec = 0;
  // UTIME_OMIT leaves the access time alone.
  ts[0].tv_nsec = UTIME_OMIT;
  ts[1].tv_sec = static_cast<time_t>(mtime_ns / 1000000000);
  ts[1].tv_nsec = static_cast<long>(mtime_ns % 1000000000);
  // Division rounds towards zero, so times before 1970 give a negative remainder, which the system
  // refuses. For -1 ns, 0 s and -1 ns become -1 s and 999999999 ns.
  if (ts[1].tv_nsec < 0) {
    ts[1].tv_nsec += 1000000000;
    --ts[1].tv_sec;
  }
  if (::futimens(fd, ts) != 0) {
    fail(errno);
    return -1;
  }
  return 0;
}

// An existing file under the new name is replaced, as rename does on POSIX.
int file_rename(std::string_view old_path, std::string_view new_path) {
  std::optional<std::string> from = sys_path(old_path);
  if (!from) return -1;
  std::optional<std::string> to = sys_path(new_path);
  if (!to) return -1;
  if (*to == *from) {
    // The new name found the old file without regard to case: rename to the
    // letter case as written.
    std::string written = last_part(new_path);
    std::string target = parent_of(*from) + "/" + written;
    // With nothing left to change, success only requires that the entry exists; lstat accepts a
    // symbolic link whose target is gone.
    if (written.empty() || target == *from) {
      struct stat st;
      if (::lstat(from->c_str(), &st) != 0) {
        fail(errno);
        return -1;
      }
      return 0;
    }
    // If "Data.txt" is renamed to "DATA.TXT", both names resolve to the first, and a plain rename
    // would do nothing. The target is rebuilt from the old folder and the name as written.
    to = target;
  }
  if (::rename(from->c_str(), to->c_str()) != 0) {
    fail(errno);
    return -1;
  }
  return 0;
}

int file_unlink(std::string_view path) {
  std::optional<std::string> p = sys_path(path);
  if (!p) return -1;
  if (::unlink(p->c_str()) != 0) {
    fail(errno);
    return -1;
  }
  return 0;
}

int dir_make(std::string_view path, unsigned mode) {
  std::optional<std::string> p = sys_path(path);
  if (!p) return -1;
  if (::mkdir(p->c_str(), static_cast<mode_t>(mode)) != 0) {
    fail(errno);
    return -1;
  }
  return 0;
}

int dir_remove(std::string_view path) {
  std::optional<std::string> p = sys_path(path);
  if (!p) return -1;
  if (::rmdir(p->c_str()) != 0) {
    fail(errno);
    return -1;
  }
  return 0;
}

// Names come in the order the system returns them, without the folder's path.
std::optional<std::vector<std::string>> dir_list(std::string_view path) {
  std::optional<std::string> p = sys_path(path);
  if (!p) return std::nullopt;
  DIR* d = ::opendir(p->c_str());
  if (!d) {
    fail(errno);
    return std::nullopt;
  }
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  ::closedir(d);
  return names;
}

std::optional<std::string> dir_current() {
  std::string buf(256, '\0');
  for (;;) {
    if (::getcwd(buf.data(), buf.size())) {
      // The buffer is larger than the path, so the string is cut at the terminator getcwd wrote.
      buf.resize(std::char_traits<char>::length(buf.c_str()));
      return buf;
    }
    // Only a buffer that is too small is worth another try, and growth has an upper bound.
    if (errno != ERANGE || buf.size() > 65536) {
      fail(errno);
      return std::nullopt;
    }
    buf.resize(buf.size() * 2);
  }
}

int dir_change(std::string_view path) {
  std::optional<std::string> p = sys_path(path);
  if (!p) return -1;
  if (::chdir(p->c_str()) != 0) {
    fail(errno);
    return -1;
  }
  return 0;
}

// Returns the soft limit in force afterwards, which may be below n. With soft 1024 and hard 4096,
// asking for 10000 gives 4096. The limit is not lowered, and zero or a negative n only queries it.
int64_t file_handles_raise(int64_t n) {
  struct rlimit rl;
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) {
    fail(errno);
    return -1;
  }
  if (n > 0 && (rl.rlim_cur == RLIM_INFINITY || static_cast<rlim_t>(n) > rl.rlim_cur)) {
    if (rl.rlim_cur != RLIM_INFINITY) {
      rlim_t want = static_cast<rlim_t>(n);
      if (rl.rlim_max != RLIM_INFINITY && want > rl.rlim_max) want = rl.rlim_max;
      if (want > rl.rlim_cur) {
        struct rlimit nl = rl;
        nl.rlim_cur = want;
        // rl changes only when the system accepts the new limit, so a refusal returns the old one.
        if (::setrlimit(RLIMIT_NOFILE, &nl) == 0) rl = nl;
      }
    }
  }
  return rl.rlim_cur == RLIM_INFINITY ? INT64_MAX : static_cast<int64_t>(rl.rlim_cur);
}

int file_create_unique(std::string_view folder, std::string_view prefix, std::string_view suffix,
                       unsigned mode, std::string* name, int max_tries) {
  // Folder and prefix are joined without a separator, so the folder must bring its own.
  std::string head = std::string(folder) + std::string(prefix);
  int last = EEXIST;
  for (int i = 0; i < max_tries; ++i) {
    // The shared counter gives threads different numbers, from 1 to 32767 and then 1 again.
    // Exclusive creation below settles clashes with files that already exist.
    uint32_t number = g_unique.fetch_add(1, std::memory_order_relaxed) % 32767u + 1u;
    std::string candidate = head + std::to_string(number) + std::string(suffix);
    int fd = file_open(candidate, open_read_write | open_create | open_exclusive, mode);
    if (fd >= 0) {
      if (name) *name = candidate;
      return fd;
    }
    last = t_errno;
    if (last != EEXIST) break;  // folder missing, not writable, ...
  }
  fail(last);
  return -1;
}

// ---- atomic replacement ----------------------------------------------------

file_replacement::~file_replacement() { abort(); }

namespace {

// 8 hex digits of the machine's name (FNV-1a), the work files' host part.
const std::string& host_code() {
  // The host part matters in shared folders, since a process number can be checked only on its own
  // machine. Work files of other hosts have another prefix and are left alone.
  static const std::string code = [] {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) name[0] = '\0';
    uint32_t h = 2166136261u;
    for (const char* p = name; *p; ++p) h = (h ^ static_cast<unsigned char>(*p)) * 16777619u;
    char text[9];
    std::snprintf(text, sizeof text, "%08x", h);
    return std::string(text);
  }();
  return code;
}

std::string work_prefix(const std::string& target_name) { return "." + target_name + "~qn" + host_code() + "-"; }

bool hex_digits(std::string_view s, size_t n) {
  if (s.size() != n) return false;
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// The writer's pid of a work file name after its prefix ("<pid>-<16 hex>"),
// or 0 when the rest is not of that form.
pid_t work_pid(std::string_view rest) {
  // At most ten digits are accepted, enough for INT_MAX and too few to overflow the long long.
  // "4242-0123456789abcdef" gives 4242.
  const size_t dash = rest.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash > 10 || !hex_digits(rest.substr(dash + 1), 16)) return 0;
  long long pid = 0;
  for (char c : rest.substr(0, dash)) {
    if (c < '0' || c > '9') return 0;
    pid = pid * 10 + (c - '0');
  }
  return pid > 0 && pid <= INT_MAX ? static_cast<pid_t>(pid) : 0;
}

// Signal 0 delivers nothing and only tests for existence; EPERM means the process exists but
// belongs to someone else.
bool process_alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

int sweep_dir(const std::string& dir, const std::string& target_name) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return 0;
  const std::string prefix = work_prefix(target_name);
  const pid_t self = ::getpid();
  int removed = 0;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    const pid_t pid = work_pid(name.substr(prefix.size()));
    // This process's own work files are skipped, since another replacement may still be writing to
    // one.
    if (pid == 0 || pid == self || process_alive(pid)) continue;
    const std::string path = (dir == "/" ? "" : dir) + "/" + std::string(name);
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(path.c_str()) == 0) ++removed;
  }
  ::closedir(d);
  return removed;
}

std::string random_hex16() {
  uint8_t raw[8] = {};
  size_t got = 0;
  while (got < sizeof raw) {
    const ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
    else if (n < 0 && errno != EINTR) break;
  }
  if (got < sizeof raw) {  // no random source: time and sequence still differ
    static std::atomic<uint64_t> seq{0};
    uint64_t v = static_cast<uint64_t>(::time(nullptr)) * 1000003u + seq.fetch_add(1);
    for (size_t i = got; i < sizeof raw; ++i) raw[i] = static_cast<uint8_t>(v >> (8 * (i % 8)));
  }
  char text[17];
  // Each call writes two digits and a terminator, which the next call overwrites; the 17th byte
  // takes the last one.
  for (size_t i = 0; i < sizeof raw; ++i) std::snprintf(text + 2 * i, 3, "%02x", raw[i]);
  return std::string(text, 16);
}

// Gives the work file the owner, group and mode of the file it replaces.
void keep_attributes(int fd, const struct stat& target) {
  unsigned mode = target.st_mode & 07777;
  // An unprivileged process cannot give the file to another owner, so the group alone is tried
  // next. If that fails too, mode 0664 becomes 0604. The mode is set last because a change of
  // owner can clear the set-ID bits.
  if (::fchown(fd, target.st_uid, target.st_gid) != 0 && ::fchown(fd, static_cast<uid_t>(-1), target.st_gid) != 0)
    mode &= ~070u;  // another group than the target's: none of the group's rights
  ::fchmod(fd, static_cast<mode_t>(mode));
}

}  // namespace

int file_replacement::sweep(std::string_view target) {
  std::optional<std::string> t = sys_path(target);
  if (!t) return 0;
  return sweep_dir(parent_of(*t), last_part(*t));
}

bool file_replacement::begin(std::string_view target, unsigned mode, existing_target existing) {
  // An unfinished replacement held by this object is discarded before the new one starts.
  abort();
  std::optional<std::string> t = sys_path(target);
  if (!t) return false;
  target_ = *t;
  const std::string dir = parent_of(target_);
  const std::string name = last_part(target_);
  sweep_dir(dir, name);
  struct stat st;
  const bool keep = existing == existing_target::keep_owner_and_mode && ::stat(target_.c_str(), &st) == 0 &&
                    S_ISREG(st.st_mode);
  // The work file lies in the target's own folder, so the final rename stays within one file
  // system. A target "a.db" written by process 4242 gets a name of the form ".a.db~qn", host code,
  // "-4242-" and 16 hex digits.
  const std::string head = (dir == "/" ? "" : dir) + "/" + work_prefix(name) + std::to_string(::getpid()) + "-";
  for (int i = 0; i < 100; ++i) {
    std::string work = head + random_hex16();
    int fd = ::open(work.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                    static_cast<mode_t>(keep ? file_mode_private : mode));
    if (fd >= 0) {
      if (keep) keep_attributes(fd, st);
      fd_ = fd;
      work_ = work;
      return true;
    }
    if (errno != EEXIST && errno != EINTR) {
      fail(errno);
      return false;
    }
  }
  fail(EEXIST);
  return false;
}

bool file_replacement::commit() {
  if (fd_ < 0) return false;
  // The contents must reach the disk before the rename, or a crash could leave the target's name
  // on an incomplete file.
  bool ok = ::fsync(fd_) == 0;
  if (!ok) fail(errno);
  // A close error is recorded only if the sync succeeded, so the first failure is the one
  // reported.
  if (::close(fd_) != 0 && ok) {
    fail(errno);
    ok = false;
  }
  fd_ = -1;
  if (ok && ::rename(work_.c_str(), target_.c_str()) != 0) {
    fail(errno);
    ok = false;
  }
  // Up to here the target has not changed; only the work file needs removing.
  if (!ok) {
    ::unlink(work_.c_str());
    work_.clear();
    return false;
  }
  work_.clear();
  // The replacement has already taken effect, so the folder sync does not influence the result.
  sync_dir(parent_of(target_));
  return true;
}

// After a commit both members are already cleared, so the destructor's call finds nothing to do.
// The same holds for repeated calls.
void file_replacement::abort() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!work_.empty()) {
    ::unlink(work_.c_str());
    work_.clear();
  }
}

}  // namespace plat
