#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "base/core/init_counter.h"
#include "monitor/flwmtr.h"
#include "platform/file.h"
#include "platform/path.h"
#include "settings/env_record.h"
#include "settings/lognames.h"

namespace {

constexpr unsigned kLogMode = 0640;

// One writer per log path. Its descriptor stays open between lines while
// the path still names the same file; a file that was removed or replaced
// is opened (made) again, so every line lands in the file the path names,
// as if it were opened for each line.
struct LOG_WRITER {
  int fd = -1;
  std::string system_path;  // the path in the system's form when opened
  uint64_t device = 0, inode = 0;
  bool failing = false;    // the last failure was reported
  bool maybe_cut = false;  // a failed write may have left part of a line

  void close() {
    if (fd >= 0) plat::file_close(fd);
    fd = -1;
  }
  ~LOG_WRITER() { close(); }
};

std::map<std::string, LOG_WRITER>& writers() {
  static std::map<std::string, LOG_WRITER> all;
  return all;
}

const char* failure_text(plat::file_error e) {
  switch (e) {
    case plat::file_error::no_space: return "the disk is full";
    case plat::file_error::access: return "permission denied";
    case plat::file_error::not_found: return "its folder does not exist";
    case plat::file_error::is_dir: return "it is a folder";
    default: return "the file cannot be written";
  }
}

// True when the file does not end with a line feed (a line left cut).
bool ends_unfinished(int fd) {
  const std::optional<plat::file_info> info = plat::file_fstat(fd);
  if (!info || info->size == 0) return false;
  char last = '\n';
  return plat::file_read_at(fd, &last, 1, info->size - 1) == 1 && last != '\n';
}

// The writer's descriptor for the file the path names now, or -1.
int writer_fd(LOG_WRITER& w, const char* path) {
  if (w.fd >= 0) {
    const std::optional<plat::file_info> now = plat::file_stat_system(w.system_path);
    if (now && now->device == w.device && now->inode == w.inode) return w.fd;
    w.close();
  }
  w.fd = plat::file_open(path, plat::open_read_write | plat::open_create | plat::open_append | plat::open_no_follow,
                        kLogMode);
  if (w.fd < 0) return -1;
  const std::optional<plat::file_info> info = plat::file_fstat(w.fd);
  w.device = info ? info->device : 0;
  w.inode = info ? info->inode : 0;
  w.system_path = plat::os_path(path).value_or(path);
  return w.fd;
}

// Appends the line and a line feed with one write. A failure is reported
// once on stderr, and the next line tries again.
void append_line(const char* path, const char* line, size_t length) {
  if (!path || !*path) return;
  LOG_WRITER& w = writers()[path];
  const int fd = writer_fd(w, path);
  bool ok = fd >= 0;
  if (ok) {
    std::string out;
    out.reserve(length + 2);
    if (w.maybe_cut && ends_unfinished(fd)) out += '\n';
    out.append(line, length);
    out += '\n';
    ok = plat::file_write(fd, out.data(), static_cast<int64_t>(out.size())) == static_cast<int64_t>(out.size());
  }
  if (ok) {
    w.failing = false;
    w.maybe_cut = false;
    return;
  }
  const plat::file_error error = plat::last_file_error();
  if (fd >= 0) w.maybe_cut = true;
  w.close();
  if (!w.failing) {
    w.failing = true;
    std::fprintf(stderr, "activity log: cannot write to %s: %s; lines are lost until it can be written again\n",
                 path, failure_text(error));
    std::fflush(stderr);
  }
}

void set_path(char* dest, const char* setting, const char* fallback) {
  std::snprintf(dest, FLWMTR_PATH_ROOM, "%s", setting && *setting ? setting : fallback);
  const int32_t n = lognames_translate(dest, FLWMTR_PATH_ROOM - 1, static_cast<int32_t>(std::strlen(dest)), 0,
                                       nullptr, 0);
  dest[n > 0 ? n : 0] = '\0';
}

}  // namespace

void flwmtr_log_names_init() {
  CS_GUARD hold(flwmtr_log_lock());
  hold.enter();
  FLWMTR_STATE& st = flwmtr_state();
  const ENV_RECORD* e = flwmtr_main()->env();
  const char* activity = e ? e->k.monitor2file : nullptr;
  const char* errors = e ? e->k.general_error_log : nullptr;
  st.file_on = activity && *activity;
  st.errlog_on = errors && *errors;
  set_path(st.activity_path, activity, FLWMTR_ACTIVITY_LOG);
  set_path(st.error_path, errors, FLWMTR_ERROR_LOG);
}

void flwmtr_log_names_free() {
  CS_GUARD hold(flwmtr_log_lock());
  hold.enter();
  FLWMTR_STATE& st = flwmtr_state();
  st.activity_path[0] = st.error_path[0] = '\0';
  st.file_on = st.errlog_on = 0;
  writers().clear();
}

void flwmtr_file_write(const std::string& line, int write_flags, int trim, size_t head_length,
                       size_t indent_length) {
  CS_GUARD hold(flwmtr_log_lock());
  hold.enter();
  const FLWMTR_STATE& st = flwmtr_state();
  if (write_flags & 1) append_line(st.activity_path, line.data(), line.size());
  if (write_flags & 2) {
    if (trim && head_length + indent_length <= line.size()) {
      std::string cut = line.substr(0, head_length);
      cut.append(line, head_length + indent_length, std::string::npos);
      append_line(st.error_path, cut.data(), cut.size());
    } else {
      append_line(st.error_path, line.data(), line.size());
    }
  }
}
