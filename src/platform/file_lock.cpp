/*
 * Takes and drops locks through one fcntl helper that never waits, and compares device and inode
 * numbers to tell whether an open descriptor is still the file at a path.
 */
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/path.h"

namespace plat {

namespace {
bool ofd_lock(int fd, short type) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  // Length 0 means up to the end of the file, however far it grows.
  fl.l_len = 0;
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}
}  // namespace

bool file_lock_try(int fd, bool exclusive) { return fd >= 0 && ofd_lock(fd, exclusive ? F_WRLCK : F_RDLCK); }

void file_unlock(int fd) {
  if (fd >= 0) ofd_lock(fd, F_UNLCK);
}

bool file_is_current(int fd, std::string_view path) {
  auto p = os_path(path);
  struct stat a, b;
  if (!p || fstat(fd, &a) != 0 || stat(p->c_str(), &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace plat
