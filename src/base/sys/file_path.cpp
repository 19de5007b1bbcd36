/*
 * Edits stored paths in place and runs whole-file operations on top of the plat layer. Path scans
 * go through is_sep_at, so a backslash byte inside a double-byte character does not split a name.
 * Results are built in a std::string and then cut into the caller's fixed buffer by copy_cut.
 * Copying, and moving across file systems, share copy_file, which fills a replacement and commits
 * it only after all the content is written.
 */
#include "base/sys/file_path.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/text/local_lib.h"
#include "platform/dynlib.h"
#include "platform/file.h"

namespace {

// Copies a text of at most room - 1 bytes and its terminator.
void copy_cut(char* out, const std::string& text, int32_t room) {
  // Without room for the terminator nothing is written. Otherwise the result is always terminated:
  // room 5 turns "abcdef" into "abcd".
  if (room <= 0) return;
  std::size_t n = text.size() < static_cast<std::size_t>(room - 1) ? text.size() : static_cast<std::size_t>(room - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

std::string stored_form(std::string text) {
  for (char& c : text)
    if (c == '/') c = '\\';
  return text;
}

// The cheap byte comparison runs first, so the library is asked only about slashes and
// backslashes. It gets the whole text and an index, because the preceding bytes decide whether a
// byte is a second half.
bool is_sep_at(const char* text, int32_t i) {
  return (text[i] == '\\' || text[i] == '/') && path_is_separator(text, i);
}

// Copies an open source into the replacement of a target; false on a read
// or write failure.
bool copy_into(int from, plat::file_replacement& to) {
  std::vector<char> buf(65536);
  for (;;) {
    int64_t r = plat::file_read(from, buf.data(), static_cast<int64_t>(buf.size()));
    if (r < 0) return false;
    if (r == 0) return true;
    // A short write counts as failure, so a partly written copy is not committed.
    if (plat::file_write(to.fd(), buf.data(), r) != r) return false;
  }
}

bool copy_file(const char* old_name, const char* new_name) {
  if (!old_name || !new_name) return false;
  int from = plat::file_open(old_name, plat::open_read);
  if (from < 0) return false;
  std::optional<plat::file_info> info = plat::file_fstat(from);
  plat::file_replacement to;
  bool ok = info && to.begin(new_name, info->mode & 0777) && copy_into(from, to);
  plat::file_close(from);
  // The time is set after the last write, which would otherwise change it, and before commit. A
  // failure here does not fail the copy.
  if (ok) plat::file_set_mtime(to.fd(), info->mtime_ns);
  return ok && to.commit();
}

}  // namespace

int path_is_separator(const char* text, int32_t i) {
  auto whole = local_entry_as<local_byte_test_fn>(LOCAL_STR_CHR_1_BYT);
  if (!whole || !text || i < 0) return 1;
  return whole(text, i) != 0 ? 1 : 0;
}

int path_dir_part(char* text) {
  int32_t n = static_cast<int32_t>(std::strlen(text));
  // Scanning from the end keeps the separator itself: "C:\data\x.txt" becomes "C:\data\", and
  // "C:x" becomes "C:".
  for (int32_t i = n - 1; i >= 0; --i) {
    if (text[i] == ':' || is_sep_at(text, i)) {
      text[i + 1] = '\0';
      return 1;
    }
  }
  text[0] = '\0';
  return 0;
}

int path_dir_or_current(char* text) {
  if (path_dir_part(text)) return 1;
  char cwd[FILE_NAME_ROOM];
  int rc = dir_get_current(cwd);
  if (rc != FILE_OK) return rc;
  std::string dir = cwd;
  if (dir.empty() || dir.back() != '\\') dir += '\\';
  // Checked again because the added backslash can turn a folder of 260 characters, which
  // dir_get_current accepts, into 261.
  if (dir.size() > static_cast<std::size_t>(FILE_NAME_MAX)) return FILE_ERR_CWD_GET;
  copy_cut(text, dir, FILE_NAME_ROOM);
  return FILE_OK;
}

void program_dir_file(char* out, const char* name) {
  std::string full = stored_form(plat::engine_folder());
  if (full.empty() || full.back() != '\\') full += '\\';
  full += name ? name : "";
  copy_cut(out, full, FILE_NAME_ROOM);
}

void path_full(char* text, int32_t capacity) {
  if (!text || capacity <= 0 || !*text) return;
  std::string in = text;
  std::string prefix;  // "X:" or empty
  std::string rest;
  // A drive letter always leads to a path from that drive's root: "C:a" becomes "C:\a".
  if (in.size() >= 2 && in[1] == ':' && ((in[0] >= 'A' && in[0] <= 'Z') || (in[0] >= 'a' && in[0] <= 'z'))) {
    prefix = in.substr(0, 2);
    rest.assign(1, '\\');
    rest.append(in, 2, std::string::npos);
  } else if (is_sep_at(in.c_str(), 0)) {
    rest = in;
  } else {
    char cwd[FILE_NAME_ROOM];
    if (dir_get_current(cwd) != FILE_OK) return;
    std::string dir = cwd;
    if (dir.size() >= 2 && dir[1] == ':') {
      prefix = dir.substr(0, 2);
      dir.erase(0, 2);
    }
    rest = dir + "\\" + in;
  }
  // Split at real separators, dropping empty and "." parts and resolving "..".
  std::vector<std::string> parts;
  std::string part;
  bool trailing = false;
  const char* r = rest.c_str();
  int32_t n = static_cast<int32_t>(rest.size());
  auto flush = [&]() {
    if (part == "..") {
      // A ".." at the root has nothing to remove and is dropped, so "C:\..\a" gives "C:\a".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    part.clear();
  };
  for (int32_t i = 0; i < n; ++i) {
    if (is_sep_at(r, i)) {
      flush();
      trailing = true;
    } else {
      part += r[i];
      trailing = false;
    }
  }
  // The last part has no separator after it, so it is flushed here.
  flush();
  std::string out = prefix + "\\";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '\\';
    out += parts[i];
  }
  if (trailing && !parts.empty()) out += '\\';
  copy_cut(text, out, capacity);
}

int dir_get_current(char* buffer) {
  std::optional<std::string> cwd = plat::dir_current();
  if (!cwd) return FILE_ERR_CWD_GET;
  std::string dir = stored_form(*cwd);
  // An overlong folder is refused, since a cut one would name a different place.
  if (dir.size() > static_cast<std::size_t>(FILE_NAME_MAX)) return FILE_ERR_CWD_GET;
  copy_cut(buffer, dir, FILE_NAME_ROOM);
  return FILE_OK;
}

int dir_set_current(const char* path) {
  return path && plat::dir_change(path) == 0 ? FILE_OK : FILE_ERR_CWD_SET;
}

int file_delete(const char* name) {
  return name && plat::file_unlink(name) == 0 ? FILE_OK : FILE_ERR_CLOSE;
}

int file_move(const char* old_name, const char* new_name) {
  if (!old_name || !new_name) return FILE_ERR_MOVE;
  if (plat::file_rename(old_name, new_name) == 0) return FILE_OK;
  // Only a cross-device failure leads to the copy; folders are refused there.
  if (plat::last_file_error() != plat::file_error::cross_device) return FILE_ERR_MOVE;
  std::optional<plat::file_info> info = plat::file_stat(old_name);
  if (!info || info->is_dir || !copy_file(old_name, new_name)) return FILE_ERR_MOVE;
  // When this delete fails the move reports an error although the new file is already in place.
  return plat::file_unlink(old_name) == 0 ? FILE_OK : FILE_ERR_MOVE;
}

int file_copy(const char* old_name, const char* new_name) {
  return copy_file(old_name, new_name) ? FILE_OK : FILE_ERR_COPY;
}

int file_check_exists(const char* name) {
  return name && *name && plat::file_stat(name) ? FILE_OK : FILE_ERR_MISSING;
}

int64_t file_size_get(const char* name) {
  if (!name || !*name) return 0;
  std::optional<plat::file_info> info = plat::file_stat(name);
  return info ? info->size : 0;
}

int file_time_get(const char* name, uint32_t* high, uint32_t* low) {
  int fd = name ? plat::file_open(name, plat::open_read) : -1;
  if (fd < 0) return FILE_ERR_OPEN;
  std::optional<plat::file_info> info = plat::file_fstat(fd);
  plat::file_close(fd);
  if (!info) return FILE_ERR_MISSING;
  // 100 ns units since 1601-01-01 UTC.
  constexpr int64_t EPOCH_1601 = 116444736000000000LL;
  int64_t ns = info->mtime_ns;
  // Integer division truncates toward zero, so times before 1970 are rounded down by hand: -101 ns
  // gives -(200 / 100) = -2 units, not -1.
  int64_t units = (ns >= 0 ? ns / 100 : -((-ns + 99) / 100)) + EPOCH_1601;
  uint64_t u = static_cast<uint64_t>(units);
  if (high) *high = static_cast<uint32_t>(u >> 32);
  if (low) *low = static_cast<uint32_t>(u & 0xFFFFFFFFu);
  return FILE_OK;
}

void file_handles_set(int32_t n) {
  if (n > 0) plat::file_handles_raise(n);
}
