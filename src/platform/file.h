// Files and folders: a small POSIX-backed API. Every path argument is a
// stored path (backslashes, drive letters, any letter case) and goes through
// os_path() before it reaches the system.
//
// Calls return -1 (or false) on failure; last_file_error() then tells the
// kind of failure. Every descriptor is opened close-on-exec.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

enum open_flags : unsigned {
  open_read = 1u,
  open_write = 2u,
  open_read_write = 3u,
  open_create = 4u,      // create when missing
  open_truncate = 8u,    // empty an existing file
  open_exclusive = 16u,  // with open_create: fail when the name exists
  open_sync = 32u,       // write-through: each write reaches the disk
  open_append = 64u,     // every write goes to the end of the file, whole
  open_no_follow = 128u, // fail when the last name of the path is a symbolic link
};

// Mode of a created file before the process's umask; secrets use file_mode_private.
inline constexpr unsigned file_mode_default = 0666;
inline constexpr unsigned file_mode_private = 0600;

enum class file_error { none, not_found, exists, access, is_dir, no_space, cross_device, other };
// The kind of the calling thread's last failure.
file_error last_file_error();

// A descriptor, or -1. Opening a folder fails (is_dir).
int file_open(std::string_view path, unsigned flags, unsigned mode = file_mode_default);
// Reads until n bytes or the end of the file: the count, 0 at the end, -1.
int64_t file_read(int fd, void* buffer, int64_t n);
// Reads up to n bytes at an offset without moving the file position: the
// count (short only at the end of the file), or -1.
int64_t file_read_at(int fd, void* buffer, int64_t n, int64_t offset);
// Writes all n bytes: n, or -1.
int64_t file_write(int fd, const void* data, int64_t n);
enum class seek_from { start, current, end };
// The new position, or -1 (a position before the start fails).
int64_t file_seek(int fd, int64_t distance, seek_from from);
int file_close(int fd);
int file_sync(int fd);

struct file_info {
  bool is_dir = false;
  int64_t size = 0;
  int64_t mtime_ns = 0;  // last write, nanoseconds since 1970 UTC
  unsigned mode = 0;     // permission bits
  uint64_t device = 0;   // with inode: the file's identity (a path that names
  uint64_t inode = 0;    // another file now gives another pair)
};
std::optional<file_info> file_stat(std::string_view path);
std::optional<file_info> file_fstat(int fd);
// file_stat of a path already in the system's form (os_path's result).
std::optional<file_info> file_stat_system(const std::string& system_path);
// Sets the last-write time of an open file.
int file_set_mtime(int fd, int64_t mtime_ns);

// Renames, replacing an existing file of the new name; names on different
// file systems fail with file_error::cross_device. A new name that differs
// from the old one only in letter case renames the file to that case.
int file_rename(std::string_view old_path, std::string_view new_path);
int file_unlink(std::string_view path);
int dir_make(std::string_view path, unsigned mode = 0777);
int dir_remove(std::string_view path);
// The names in a folder ("." and ".." left out), in no particular order.
std::optional<std::vector<std::string>> dir_list(std::string_view path);
// The current folder in the system's form, or nothing.
std::optional<std::string> dir_current();
int dir_change(std::string_view path);

// Raises the soft limit of open descriptors to n (never above the hard
// limit, never lowered); the limit in force afterwards.
int64_t file_handles_raise(int64_t n);

// Creates a new file "<folder><prefix><number><suffix>" with a number that no
// existing file uses (exclusive create, at most max_tries numbers, taken from
// a process-wide sequence), open for reading and writing. The descriptor, and
// the name as folder + rest in *name; -1 when no name was free or the folder
// is not writable. The folder text is used as given and should end with a
// separator.
int file_create_unique(std::string_view folder, std::string_view prefix, std::string_view suffix,
                       unsigned mode, std::string* name, int max_tries = 32767);

// What a replacement gives its work file when the target exists: the mode
// asked for, or the owner, group and mode of the file it replaces (a group
// that cannot be kept takes the group's permissions away).
enum class existing_target { given_mode, keep_owner_and_mode };

// Replaces a file atomically: the new content goes into a work file in the
// target's folder (created exclusively), which commit() syncs and renames
// onto the target. Until commit() succeeds the old file stays as it was; a
// replacement that is not committed removes its work file.
//
// A work file is named "." target-name "~qn" host "-" pid "-" random (host: 8
// hex digits of the machine's name). Every begin() first removes the work
// files of the same target that a process of this machine left when it
// died (its pid no longer runs); those of live processes and of other
// machines stay.
class file_replacement {
 public:
  file_replacement() = default;
  ~file_replacement();
  file_replacement(const file_replacement&) = delete;
  file_replacement& operator=(const file_replacement&) = delete;

  // Opens the work file for the target; false when it cannot be made. mode
  // is the new file's (and, with given_mode, also an existing target's).
  bool begin(std::string_view target, unsigned mode = file_mode_default,
             existing_target existing = existing_target::given_mode);
  // The work file's descriptor (write with file_write), -1 before begin.
  int fd() const { return fd_; }
  // Syncs, closes and renames the work file onto the target, then syncs the
  // folder. False (and the work file removed) on any failure.
  bool commit();
  // Drops the work file; the target is untouched.
  void abort();
  // The work file's system path, empty when none is open.
  const std::string& work_path() const { return work_; }
  // Removes the work files of the target left by dead processes of this
  // machine; the number removed.
  static int sweep(std::string_view target);

 private:
  int fd_ = -1;
  std::string work_;
  std::string target_;
};

}  // namespace plat
