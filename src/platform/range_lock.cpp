#include "platform/range_lock.h"

#include <fcntl.h>

#include <map>
#include <mutex>
#include <unordered_map>

namespace plat {

namespace {

// Held ranges of each descriptor: start -> length. Ranges of one
// descriptor never overlap, so the neighbours of a start decide.
struct HELD {
  std::mutex m;
  std::unordered_map<int, std::map<uint64_t, uint64_t>> ranges;
};

HELD& held() {
  static HELD* h = new HELD;  // outlives every static destructor that may still unlock
  return *h;
}

bool overlaps(const std::map<uint64_t, uint64_t>& r, uint64_t offset, uint64_t length) {
  auto it = r.lower_bound(offset);
  if (it != r.end() && it->first < offset + length) return true;
  if (it != r.begin()) {
    --it;
    if (it->first + it->second > offset) return true;
  }
  return false;
}

bool ofd(int fd, short type, uint64_t offset, uint64_t length) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

constexpr uint64_t MAX_END = static_cast<uint64_t>(INT64_MAX);

}  // namespace

bool range_lock(int fd, uint64_t offset, uint64_t length) {
  if (fd < 0 || length == 0 || offset > MAX_END || length > MAX_END - offset) return false;
  HELD& h = held();
  std::lock_guard<std::mutex> g(h.m);
  auto& r = h.ranges[fd];
  if (overlaps(r, offset, length)) return false;
  if (!ofd(fd, F_WRLCK, offset, length)) return false;
  r.emplace(offset, length);
  return true;
}

bool range_unlock(int fd, uint64_t offset, uint64_t length) {
  if (fd < 0) return false;
  HELD& h = held();
  std::lock_guard<std::mutex> g(h.m);
  auto d = h.ranges.find(fd);
  if (d == h.ranges.end()) return false;
  auto it = d->second.find(offset);
  if (it == d->second.end() || it->second != length) return false;
  ofd(fd, F_UNLCK, offset, length);
  d->second.erase(it);
  if (d->second.empty()) h.ranges.erase(d);
  return true;
}

void range_locks_forget(int fd) {
  HELD& h = held();
  std::lock_guard<std::mutex> g(h.m);
  h.ranges.erase(fd);
}

int32_t range_lock_count(int fd) {
  HELD& h = held();
  std::lock_guard<std::mutex> g(h.m);
  auto d = h.ranges.find(fd);
  return d == h.ranges.end() ? 0 : static_cast<int32_t>(d->second.size());
}

}  // namespace plat
