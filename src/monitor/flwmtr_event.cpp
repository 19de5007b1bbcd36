#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/core/init_counter.h"
#include "monitor/flwmtr.h"
#include "monitor/flwmtr_texts.h"
#include "monitor/log_mask.h"
#include "monitor/monitor_services.h"
#include "monitor/remote/flwmtr_remote.h"
#include "monitor/settings/flwmtr_settings.h"
#include "rt/run/gctx.h"
#include "settings/env_record.h"

namespace {

// Codes shown at task depth 0.
bool shown_outside_tasks(int code, bool remote) {
  switch (code) {
    case 51: case 96: case 97: case 98: case 99: case 100: return true;
    case 102: return !remote;
    default: return false;
  }
}

int flow_op_kind(const void* data) { return data ? static_cast<const FLWMTR_FLOW_OP*>(data)->kind : 0; }

bool remote_setting_on(const FLWMTR* f) {
  const ENV_RECORD* e = f->env();
  return e && e->k.remote_flow_monitor != 0;
}

// The filters of the local (result 0 or 1) and the remote pass (0 or 2).
int pass_filter(FLWMTR* f, int word, const void* data, bool remote) {
  FLWMTR_STATE& st = flwmtr_state();
  const MONITOR_SERVICES& s = monitor_services();
  const int code = flwmtr_code(word);
  int& last = remote ? st.last_remote_code : st.last_local_code;
  if (!remote && code >= 11 && s.vars_refresh_arm) s.vars_refresh_arm();
  if (remote || flwmtr_on()) {
    if (f->task_depth == 0 && !shown_outside_tasks(code, remote)) return 0;
    if (code == 27 && last == 27) return 0;
    if (code == 41 && flow_op_kind(data) == 0) return 0;
  }
  if (remote) {
    if (!remote_setting_on(f) || !f->flag_test(word, 1)) return 0;
  } else if (!flwmtr_on() || !f->flag_test(word, 0)) {
    return 0;
  }
  last = code;
  return remote ? 2 : 1;
}

void remote_post(const std::string& line) {
  if (!flwmtr_state().remote_paused && flwmtr_remote_on()) flwmtr_remote_line(line.c_str());
}

std::string printf_text(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string printf_text(const char* format, ...) {
  char buf[FLWMTR_LINE_ROOM];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  return n < 0 ? std::string() : std::string(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
}

std::string id_head(double id) { return printf_text("%-14.0f :", id); }

bool same_date(const plat::LOCAL_TIME& a, const plat::LOCAL_TIME& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day;
}

// The context header before the first line of another context.
void context_header(FLWMTR* f, int pass, int write_flags) {
  FLWMTR_STATE& st = flwmtr_state();
  const MONITOR_SERVICES& s = monitor_services();
  const double id = f->context_id();
  if (id == st.last_context) return;
  if (id != 0 || (s.context_terminated && s.context_terminated(st.last_context))) {
    if (s.context_register) s.context_register(id);
  }
  if (f->owner && f->owner->generated_id()) return;
  const std::string header = printf_text(
      flwmtr_format_checked(f->text(FLWMTR_TXT_CONTEXT_HEADER, FLWMTR_CONTEXT_HEADER), FLWMTR_CONTEXT_HEADER), id);
  if (pass == 2) remote_post(header);
  if (!st.paused) {
    if (!f->window_mode()) {
      if (write_flags) flwmtr_file_write(header, write_flags, 0, 0, 0);
    } else {
      st.header_phase ^= 1;
      flwmtr_list_add(f->owner, header.c_str(), st.header_phase << 1);
    }
  }
  st.last_context = id;
}

// The context-list status changes that request lines carry.
void request_status(FLWMTR* f, const std::string& line) {
  const MONITOR_SERVICES& s = monitor_services();
  FLWMTR_STATE& st = flwmtr_state();
  if (!s.context_status) return;
  if (line.find("Started Request") != std::string::npos) s.context_status(st.last_context, 'r');
  if (line.find("Completed Request") != std::string::npos) s.context_status(st.last_context, 'p');
  const std::string released = f->text(FLWMTR_TXT_CONTEXT_RELEASED, FLWMTR_CONTEXT_RELEASED);
  if (released.empty()) return;
  const size_t at = line.find(released);
  if (at != std::string::npos) s.context_status(std::strtod(line.c_str() + at + released.size(), nullptr), 't');
}

}  // namespace

int FLWMTR::flag_test(int word, int remote) {
  const MONITOR_SERVICES& s = monitor_services();
  if (flwmtr_background() && owner && s.context_visible_now && !s.context_visible_now(owner)) return 1;
  const FLWMTR_SHARED_INT* flags = remote ? flwmtr_state().remote_flags : flwmtr_state().local_flags;
  const bool client = (word & FLWMTR_CLIENT) != 0;
  if (client && !flags[FLWMTR_FLAG_LOG_BROWSER]) return 0;
  const int flag = flwmtr_code_flag(flwmtr_code(word));
  return flag == FLWMTR_FLAG_ALWAYS ? 1 : flags[flag] != 0;
}

namespace {

// True when the flags certainly refuse the event (flag_test 0, leaving aside
// a hidden background context, which the caller rules out).
bool flags_refuse(const FLWMTR_SHARED_INT* flags, int word, int code) {
  if ((word & FLWMTR_CLIENT) && !flags[FLWMTR_FLAG_LOG_BROWSER].load()) return true;
  const int flag = flwmtr_code_flag(code);
  return flag != FLWMTR_FLAG_ALWAYS && !flags[flag].load();
}

// flwmtr_event_dropped_early, inlined into the entry.
inline __attribute__((always_inline)) bool dropped_early(int word) {
  const int code = flwmtr_code(word);
  // Errors and information texts are logged regardless.
  if (code == FLWMTR_ERROR || code == FLWMTR_INFO) return false;
  const bool on = flwmtr_on(), remote = flwmtr_remote_on();
  if (!on && !remote) return true;
  // The task depth counts these whatever the filters say.
  if ((code == 1 && (word & FLWMTR_START)) || (code == 2 && !(word & FLWMTR_START))) return false;
  const MONITOR_SERVICES& s = monitor_services();
  // A hidden background context passes every flag.
  if (flwmtr_background() && s.context_visible_now) return false;
  const FLWMTR_STATE& st = flwmtr_state();
  if (on) {
    // Called before the filters: the variables view, the window's stops.
    if (code >= 11 && s.vars_refresh_arm) return false;
    if (code == 41 && s.operation_check) return false;
    // An event nested in a forced one (on the thread that holds the lock) is
    // formatted whatever the filters say. Another thread that sees the switch
    // set only takes the locked road, where it finds it restored.
    if (st.forced_once.load()) return false;
    if (!flags_refuse(st.local_flags, word, code)) return false;
  }
  return !remote || flags_refuse(st.remote_flags, word, code);
}

}  // namespace

bool flwmtr_event_dropped_early(int word) { return dropped_early(word); }

void flwmtr_event_run(FLWMTR* f, int word, void* data) {
  if (dropped_early(word)) return;
  flwmtr_event_locked(f, word, data);
}

void flwmtr_event_locked(FLWMTR* f, int word, void* data) {
  if (!f) f = flwmtr_current();
  CS_GUARD hold(flwmtr_log_lock());
  hold.enter();
  FLWMTR_STATE& st = flwmtr_state();
  const MONITOR_SERVICES& s = monitor_services();
  const int code = flwmtr_code(word);
  const int flags = word & 0xFFFF;

  bool forced = false, name_was_empty = false;
  // An event logged while this one is formatted (the lock is re-entrant)
  // leaves the forced-once switch as it found it.
  const int outer_forced_once = st.forced_once;
  const bool regardless = code == FLWMTR_ERROR || code == FLWMTR_INFO;
  if (regardless) {
    if (!flwmtr_on()) {
      const char* name = f->monitor2file();
      if (!name) return;
      if (!*name) {
        f->file_override = 1;
        name_was_empty = true;
      }
      f->start(1);
      forced = true;
    }
    st.forced_once = 1;
  }

  const bool active = flwmtr_on() || flwmtr_remote_on() || forced;
  if (active && code == 1 && (flags & FLWMTR_START)) ++f->task_depth;

  if (flwmtr_on() || forced) {
    const int r = pass_filter(f, word, data, false);
    const bool window = f->window_mode();
    if (r == 1 || st.forced_once) {
      if (!window)
        f->format_event(code, flags, data, r, forced);
      else if (r == 1 && s.window_event)
        s.window_event(f->owner, word, data);
    }
    if (window && code == 41 && flow_op_kind(data) != 0 && s.operation_check)
      s.operation_check(f->owner, static_cast<const FLWMTR_FLOW_OP*>(data)->location_key);
  }

  if (flwmtr_remote_on()) {
    if (pass_filter(f, word, data, true) == 2 && flwmtr_remote_app_ok(f->owner) &&
        flwmtr_remote_user_ok(f->owner))
      f->format_event(code, flags, data, 2, forced);
  }

  if (forced) {
    f->stop();
    if (name_was_empty) f->file_override = 0;
  }
  if (regardless) st.forced_once = outer_forced_once;
  if (active && code == 2 && !(flags & FLWMTR_START) && f->task_depth > 0) --f->task_depth;
}

void FLWMTR::format_event(int code, int flags, void* data, int pass, int forced) {
  FLWMTR_STATE& st = flwmtr_state();
  int write_flags = 0;
  if (st.file_on && pass != 2) write_flags |= 1;
  if (code == FLWMTR_ERROR && st.errlog_on) write_flags |= 2;
  if (code == FLWMTR_RESET_HEADER) {
    st.last_context = -1.0;
    return;
  }
  const bool background = flwmtr_background();
  if (background && !forced) context_header(this, pass, write_flags);

  std::string text;
  plat::LOCAL_TIME stamp{};
  const int nest_before = nesting;
  const bool client = (flags & FLWMTR_CLIENT) != 0;
  if (!client) {
    event_text(code, flags, data, pass, text, stamp);
  } else {
    const auto* pair = static_cast<const FLWMTR_CLIENT_EVENT*>(data);
    if (pair && pair->text) text = pair->text;
    if (text.size() > FLWMTR_LINE_ROOM - 1) text.resize(FLWMTR_LINE_ROOM - 1);
    stamp = st.last_date;
    stamp.hour = stamp.minute = stamp.second = stamp.millisecond = 0;
    if (pair && pair->time)
      std::sscanf(pair->time, "%02d:%02d:%02d.%03d", &stamp.hour, &stamp.minute, &stamp.second,
                  &stamp.millisecond);
  }
  log_mask_secrets(text);
  log_line_breaks_replace(text);

  const size_t indent = 2 * static_cast<size_t>(std::min<int>(nest_before, nesting) + std::max(task_depth, 0));
  std::string line;
  if (background && forced) line = id_head(context_id());
  line += printf_text("%02d/%02d/%04d %02d:%02d:%02d.%03d%s", stamp.day, stamp.month, stamp.year, stamp.hour,
                      stamp.minute, stamp.second, stamp.millisecond, client ? "(c) " : "    ");
  line += " - ";
  size_t head = line.size();
  line.append(indent, ' ');
  line += text;

  if (code == FLWMTR_MESSAGE) request_status(this, line);
  if (pass == 2) remote_post(line);
  const bool window = window_mode();
  if (window && pass == 1 && !st.paused) flwmtr_list_add(owner, line.c_str(), (client ? 1 : 0) | (st.header_phase << 1));

  if (st.forced_once || !window) {
    if (background && window && !forced) {
      const std::string with_id = id_head(context_id());
      line.insert(0, with_id);
      head += with_id.size();
    }
    if (!window && !same_date(stamp, st.last_date) && !client) st.last_date = stamp;
    if (write_flags && !(code == FLWMTR_INFO && std::strstr(st.activity_path, FLWMTR_ACTIVITY_LOG)))
      flwmtr_file_write(line, write_flags, 1, head, indent);
  }
}

void flwmtr_list_add(GCTX* owner, const char* line, int item_data) {
  if (!line) return;
  const MONITOR_SERVICES& s = monitor_services();
  bool shown = true;
  if (flwmtr_background()) {
    if (s.cache_append) s.cache_append(owner, line);
    shown = !s.context_visible_last || s.context_visible_last();
  }
  FLWMTR* f = flwmtr_of(owner);
  if (flwmtr_on() && !f->window_mode() && !flwmtr_remote_on()) {
    flwmtr_file_write(line, 1, 0, 0, 0);
    return;
  }
  if (shown && s.window_line) s.window_line(line, item_data);
}
