/*
 * Reads and writes the line-based text files behind the settings tables. The reader finds an
 * environment record and its file table, opens a handle there and hands out bounded lines until
 * the end or an error. The writer collects lines in memory, passes them in chunks to a work file
 * and replaces the target in commit. Its first failure is kept, discards the work file and turns
 * later calls into no-ops.
 */
#include "settings/config_text.h"

#include <cstring>

#include "base/sys/file_path.h"
#include "base/sys/file_tbl.h"
#include "platform/loggw.h"
#include "settings/env_context.h"
#include "settings/env_record.h"
#include "settings/ini/ini_file.h"
#include "settings/lognames.h"

namespace {

constexpr size_t OUT_CHUNK = 65536;

// The INI layer's work-file writer serves here too.
bool write_all(int fd, const std::string& data) {
  const int64_t n = static_cast<int64_t>(data.size());
  // A short write counts as a failure.
  return ini_work_write(fd, data.data(), n) == n;
}

}  // namespace

ENV_RECORD* config_env(GCTX* owner) {
  const LOGNAMES_SERVICES& s = lognames_services();
  if (owner) {
    // An owner without a record falls through to the thread's record and then to the main one.
    if (ENV_RECORD* env = s.env(owner)) return env;
  }
  if (ENV_RECORD* env = env_current()) return env;
  return env_main();
}

// ---- reading ----

CONFIG_TEXT_IN::CONFIG_TEXT_IN(GCTX* owner, const char* name, bool eof_marker) {
  env_ = config_env(owner);
  if (!env_) {
    code_ = FILE_ERR_OPEN;
    return;
  }
  const LOGNAMES_SERVICES& s = lognames_services();
  // The record's own context comes first, because the record may have been found by fallback and
  // belong to a context other than owner.
  GCTX* ctx = env_->owner ? env_->owner : owner;
  if (!ctx) ctx = s.main();
  files_ = ctx ? s.file_table(ctx) : nullptr;
  if (!files_) {
    code_ = FILE_ERR_OPEN;
    return;
  }
  if (eof_marker) {
    // Switched on before the open and remembered in marker_, so that close switches it off even
    // when the open fails.
    env_->set_eof_marker(true);
    marker_ = true;
  }
  int32_t handle = -1;
  code_ = env_->text_file_open(&handle, name, 'R', 'R', 'S', 0);
  if (code_ == FILE_OK && handle >= 0) {
    handle_ = handle;
  } else {
    // Success without a usable handle is turned into an error, so open_code is never 0 for a
    // closed reader.
    if (code_ == FILE_OK) code_ = FILE_ERR_OPEN;
    close();
  }
}

CONFIG_TEXT_IN::~CONFIG_TEXT_IN() { close(); }

// Resets what it releases, so the destructor may run it again after an explicit close.
void CONFIG_TEXT_IN::close() {
  if (handle_ >= 0 && files_) files_->close(handle_);
  handle_ = -1;
  if (marker_ && env_) env_->set_eof_marker(false);
  marker_ = false;
}

bool CONFIG_TEXT_IN::next(char* buffer, int32_t capacity, int32_t* length) {
  if (length) *length = 0;
  if (buffer && capacity >= 0) buffer[0] = '\0';
  if (handle_ < 0 || !buffer || capacity < 0) return false;
  int32_t n = 0;
  const int rc = files_->read_line(handle_, buffer, capacity, &n);
  if (rc != FILE_OK) {
    // The end of the file leaves failed_ unset; that difference lets config_rows_read discard a
    // partly read table.
    if (rc != FILE_EOF) failed_ = true;
    return false;
  }
  if (n < 0) n = 0;
  if (n > capacity) n = capacity;
  buffer[n] = '\0';
  if (length) *length = n;
  return true;
}

bool CONFIG_TEXT_IN::next(std::string& line, int32_t capacity) {
  // One byte more than capacity, for the terminator the other overload writes at buffer[n] when n
  // equals capacity.
  line.assign(static_cast<size_t>(capacity > 0 ? capacity : 0) + 1, '\0');
  int32_t n = 0;
  const bool ok = next(line.data(), capacity, &n);
  line.resize(static_cast<size_t>(n));
  return ok;
}

// ---- writing ----

bool config_line_fits(std::string_view line, int32_t capacity) {
  if (capacity < 0 || line.size() > static_cast<size_t>(capacity)) return false;
  // The explicit length 4 is needed because the set contains a NUL, which would otherwise end it
  // after two characters.
  return line.find_first_of(std::string_view("\r\n\0\x1A", 4)) == std::string_view::npos;
}

void CONFIG_TEXT_OUT::refuse(const char* reason) {
  if (code_ != 0) return;
  loggw_put(LOGGW_DEFAULT, 0, "%s not written: %s", target_name_.c_str(), reason ? reason : "");
  fail(FILE_ERR_WRITE, work_name_.c_str());
}

CONFIG_TEXT_OUT::CONFIG_TEXT_OUT(const char* target, const char* work_name)
    : target_name_(target ? target : ""), work_name_(work_name ? work_name : "") {
  char path[FILE_NAME_ROOM] = {};
  if (target && *target) lognames_file_path(target, path);
  if (!*path) {
    fail(FILE_ERR_CREATE, work_name_.c_str());
    return;
  }
  // A saved table keeps the owner and mode an administrator gave its file.
  if (!work_.begin(path, plat::file_mode_default, plat::existing_target::keep_owner_and_mode))
    fail(FILE_ERR_CREATE, work_name_.c_str());
}

CONFIG_TEXT_OUT::~CONFIG_TEXT_OUT() {
  if (!committed_) work_.abort();
}

void CONFIG_TEXT_OUT::fail(int code, const char* shown) {
  // Keeps the first code and shows one message, however many steps fail afterwards.
  if (code_ != 0) return;
  code_ = code;
  work_.abort();
  ini_write_failed(shown);
}

void CONFIG_TEXT_OUT::line(const char* text, int32_t length) {
  if (code_ != 0) return;
  if (text && length > 0) pending_.append(text, static_cast<size_t>(length));
  pending_.append("\r\n");
  // Lines gather until 65536 bytes are pending; commit writes the remainder.
  if (pending_.size() < OUT_CHUNK) return;
  if (!write_all(work_.fd(), pending_)) fail(FILE_ERR_WRITE, work_name_.c_str());
  pending_.clear();
}

int CONFIG_TEXT_OUT::commit() {
  if (committed_) return code_;
  // Set even after a failure, where fail has already aborted the work file, so the destructor has
  // nothing left to undo. A second commit returns the same code.
  committed_ = true;
  if (code_ != 0) return code_;
  if (!pending_.empty() && !write_all(work_.fd(), pending_)) {
    fail(FILE_ERR_WRITE, work_name_.c_str());
    return code_;
  }
  pending_.clear();
  if (!work_.commit()) fail(FILE_ERR_MOVE, target_name_.c_str());
  return code_;
}
