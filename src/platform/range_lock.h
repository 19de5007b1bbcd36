// Exclusive byte-range locks on an open file description (fcntl OFD locks),
// the system's counterpart of a lock on a range of a shared file. A lock
// belongs to the descriptor that took it, not to the process, so locks of
// two descriptors conflict even inside one process. Through one descriptor
// the kernel would merge overlapping requests; an in-process table of the
// ranges held through each descriptor refuses them instead, so that two
// threads sharing a descriptor conflict as two processes do.
#pragma once

#include <cstdint>

namespace plat {

// Locks [offset, offset + length) without waiting: false when the range
// overlaps one held through this descriptor or by another open file
// description (of this or another process), or length is 0.
bool range_lock(int fd, uint64_t offset, uint64_t length);
// Releases a range taken with exactly that offset and length through this
// descriptor: false when no such range is held.
bool range_unlock(int fd, uint64_t offset, uint64_t length);
// Forgets every range of the descriptor (call before closing it: the close
// releases the system's locks).
void range_locks_forget(int fd);
// Ranges held through the descriptor.
int32_t range_lock_count(int fd);

}  // namespace plat
