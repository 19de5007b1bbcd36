// Advisory whole-file locks on open file descriptions (fcntl OFD locks): a
// lock belongs to the descriptor that took it and goes with its close.
#pragma once

#include <string_view>

namespace plat {

// Takes a shared or exclusive lock on the whole file without waiting; false
// when another open file description holds a conflicting one.
bool file_lock_try(int fd, bool exclusive);
void file_unlock(int fd);
// True when the descriptor still refers to the file that the path names now
// (not replaced by a rename since it was opened).
bool file_is_current(int fd, std::string_view path);

}  // namespace plat
