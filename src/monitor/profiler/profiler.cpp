#include "monitor/profiler/profiler.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/hooks/const_access.h"
#include "base/text/local_lib.h"
#include "base/value/dates.h"
#include "base/value/times.h"
#include "platform/wall_clock.h"
#include "repository/app/repos.h"
#include "repository/apps/ctl_app.h"
#include "rt/run/gctx.h"

namespace {

constexpr int32_t MSG_TIME_PICTURE = 2547;
constexpr char CRLF[] = "\r\n";

// Serialises the timing report's writing: contexts append to one file.
std::mutex g_report_lock;

const char* const TIMING_HEAD[5][4] = {
    {"+-----+------------------------------+------------------------------+--------------------+",
     "--------------+-----+------------+---+---------",
     "---+-------+------------+------------+------------+------------+-------+", "------------+-------+------------+"},
    {"|  #  |Task                          |Task                          |Task                |",
     "Start/End Task|Event|   Total    |Res|    Sort ",
     "   | # of  |    Task    |    Task    |   Open     |   Close    | # of  ", "|  Average   | # of  |  Average   |"},
    {"|     |Number                        |Name                          |Component Name      |",
     "              |     |   Task     |   |    Time", "    | Open  |    Open    |    Close   |   Files    |   Files    | View",
     "  |  Update    | View  |  Load      |"},
    {"|     |                              |                              |                    |",
     "              |     |   Time     |   |        ", "    | Files |    Time    |    Time    |   Time     |   Time     |",
     "Updates|  Time      | Loads |  Time      |"},
    {nullptr, nullptr, nullptr, nullptr},
};
constexpr char MODULE_SEP[] =
    "+-----+------------------------------+--------------------+----+--------------------+---+------------------------+"
    "------------------------+";
constexpr char MODULE_HEAD[] =
    "|  #  |Task Number                   |Task Component Name |File|Table Component Name|New|Original Open Mode      "
    "|Open Mode               |";

std::string padded(std::string s, size_t width) {
  if (s.size() > width) s.resize(width);
  s.append(width - s.size(), ' ');
  return s;
}

std::string right(int64_t v, int width) {
  char b[32];
  std::snprintf(b, sizeof b, "%*lld", width, static_cast<long long>(v));
  return b;
}

void separator(std::string& out) {
  for (const char* piece : TIMING_HEAD[0]) out += piece;
  out += CRLF;
}

// A time cell: 12 blanks for 0 or less, else the seconds through the time
// picture, ".", and the milliseconds.
std::string time_cell(int64_t ms, const PROF_REPORT_INPUT& in) {
  if (ms <= 0) return std::string(12, ' ');
  char t[16] = {};
  const int n = time_to_text(t, 8, static_cast<TIME_SECS>(ms / 1000), in.time_picture.c_str());
  std::string s(t, static_cast<size_t>(std::clamp(n, 0, 8)));
  s = padded(s, 8);
  char m[8];
  std::snprintf(m, sizeof m, ".%03d", static_cast<int>(ms % 1000));
  return padded(s + m, 12);
}

std::string access_text(char c) {
  switch (c) {
    case 'A': return "Append";
    case 'D': return "Direct";
    case 'R': return "Read  ";
    case 'W': return "Write ";
    default: return std::string(1, c) + "     ";
  }
}
std::string share_text(char c) {
  switch (c) {
    case 'N': return "None ";
    case 'R': return "Read ";
    case 'W': return "Write";
    default: return std::string(1, c) + "    ";
  }
}
std::string mode_text(char c) {
  switch (c) {
    case 'A': return "Accelerated";
    case 'D': return "Damaged    ";
    case 'F': return "Fast       ";
    case 'N': return "Normal     ";
    case 'R': return "Reindex    ";
    default: return std::string(1, c) + "          ";
  }
}

std::string component(const PROF_REPORT_INPUT& in, int32_t app) {
  if (app == 0 || !in.component) return std::string(20, ' ');
  return padded(in.component(app), 20);
}

// The dotted path of the level at the top of the stack: from the nearest
// open program below it (level 1 when none is a program).
std::string task_path(const PROF_TABLE& t, const std::vector<std::pair<int32_t, int32_t>>& stack) {
  if (stack.empty()) return "";
  const size_t top = stack.size() - 1;
  size_t from = 0;
  for (size_t i = top; i-- > 0;) {
    if (t.rows[static_cast<size_t>(stack[i].second)].program) {
      from = i;
      break;
    }
  }
  std::string path;
  for (size_t i = from; i <= top; ++i) {
    if (!path.empty()) path += '.';
    path += std::to_string(stack[i].first);
  }
  return path;
}

std::string date_line(const PROF_REPORT_INPUT& in) { return "Debug Information created at " + in.when; }

}  // namespace

// ---- the table -------------------------------------------------------------------------------------

void prof_row_add(PROF_TABLE& t, int start, int event, int program, int task, int elapsed_ms) {
  if (start) {
    if (t.truncated || static_cast<int32_t>(t.stack.size()) >= PROF_TABLE::MAX_DEPTH) {
      t.truncated = true;
      ++t.skipped;
      return;
    }
  } else if (t.skipped > 0) {
    --t.skipped;
    return;
  } else if (t.stack.empty()) {
    return;  // an end without its start (the profile began inside the task)
  }
  const int32_t index = static_cast<int32_t>(t.rows.size());
  t.rows.emplace_back();
  PROF_ENTRY& r = t.rows.back();
  r.start = start ? 1 : 0;
  r.event = event;
  r.program = program;
  r.task = task;
  r.total = elapsed_ms;
  if (start) {
    t.stack.emplace_back(task, index);
    r.depth = static_cast<int32_t>(t.stack.size());
    t.current = index;
    return;
  }
  r.depth = static_cast<int32_t>(t.stack.size());
  PROF_ENTRY& s = t.rows[static_cast<size_t>(t.stack.back().second)];
  s.total = elapsed_ms;
  s.marks[PROF_VIEW_LOAD] = s.load_count < 1 ? 0 : static_cast<int32_t>(s.load_total / s.load_count);
  s.marks[PROF_UPDATE] = s.update_count < 1 ? 0 : static_cast<int32_t>(s.update_total / s.update_count);
  t.stack.pop_back();
  t.current = t.stack.empty() ? -1 : t.stack.back().second;
}

void prof_mark(PROF_TABLE& t, int measure, int start, int64_t now) {
  if (t.current < 0 || measure < 1 || measure > 7 || t.skipped > 0) return;
  PROF_ENTRY& r = t.rows[static_cast<size_t>(t.current)];
  if (start) {
    r.started[measure] = now;
    if (measure == PROF_VIEW_LOAD) ++r.load_count;
    if (measure == PROF_UPDATE) ++r.update_count;
    return;
  }
  if (r.started[measure] == 0) return;  // an end without its start
  const int64_t d = now - r.started[measure];
  r.started[measure] = 0;
  if (measure == PROF_VIEW_LOAD) r.load_total += d;
  else if (measure == PROF_UPDATE) r.update_total += d;
  else r.marks[measure] = static_cast<int32_t>(d);
}

void prof_info(PROF_TABLE& t, const char* name, int resident, int declared_files, int app) {
  if (t.current < 0 || t.skipped > 0) return;
  PROF_ENTRY& r = t.rows[static_cast<size_t>(t.current)];
  r.resident = resident ? 'Y' : 'N';
  r.name = name ? std::string(name, strnlen(name, 30)) : std::string();
  r.app = app;
  r.declared_files = declared_files;
  if (r.files.capacity() == 0 && declared_files > 0) r.files.reserve(static_cast<size_t>(declared_files));
}

void prof_file(PROF_TABLE& t, const PROF_FILE_REC& record) {
  if (t.rows.empty() || t.current < 0 || t.skipped > 0) return;
  t.rows[static_cast<size_t>(t.current)].files.push_back(record);
}

// ---- the reports -----------------------------------------------------------------------------------

std::string prof_timing_report(const PROF_TABLE& t, const PROF_REPORT_INPUT& in) {
  std::string out;
  if (in.context_id != -1.0) {
    char b[96];
    std::snprintf(b, sizeof b, " ********************* Context %-.0f *********************", in.context_id);
    out += CRLF;
    out += b;
    out += CRLF;
  }
  out += CRLF + date_line(in) + CRLF;
  for (int line = 0; line < 4; ++line) {
    for (const char* piece : TIMING_HEAD[line]) out += piece;
    out += CRLF;
  }
  separator(out);
  std::vector<std::pair<int32_t, int32_t>> stack;
  for (size_t i = 0; i < t.rows.size(); ++i) {
    const PROF_ENTRY& r = t.rows[i];
    if (r.start) stack.emplace_back(r.task, static_cast<int32_t>(i));
    if (stack.empty()) continue;
    const int32_t start_index = stack.back().second;
    const PROF_ENTRY& s = t.rows[static_cast<size_t>(start_index)];
    std::string name = s.name;
    if (in.language == 'H') std::reverse(name.begin(), name.end());
    out += '|';
    out += right(static_cast<int64_t>(i) + 1, 5) + "|";
    out += padded(r.program ? std::to_string(r.task) : task_path(t, stack), 30) + "|";
    out += padded(name, 30) + "|";
    out += component(in, s.app) + "|";
    char se[32];
    std::snprintf(se, sizeof se, "%s(%-5d)  ", r.start ? "Start" : "End  ", start_index + 1);
    out += se;
    out += "|";
    out += r.event ? "Event" : "     ";
    if (!r.start) stack.pop_back();
    if (r.start) {
      out += '|';
      out += time_cell(r.total, in);
      out += '|';
      out += std::string(r.resident == 'Y' ? " Y " : "   ");
      out += '|';
      out += time_cell(r.marks[PROF_SORT], in);
      out += '|';
      out += (r.declared_files < 1 ? std::string(7, ' ') : right(r.declared_files, 7));
      out += '|';
      out += time_cell(r.marks[PROF_TASK_OPEN], in);
      out += '|';
      out += time_cell(r.marks[PROF_TASK_CLOSE], in);
      out += '|';
      out += time_cell(r.marks[PROF_FILES_OPEN], in);
      out += '|';
      out += time_cell(r.marks[PROF_FILES_CLOSE], in);
      out += '|';
      out += right(r.update_count, 7);
      out += '|';
      out += time_cell(r.marks[PROF_UPDATE], in);
      out += '|';
      out += right(r.load_count, 7);
      out += '|';
      out += time_cell(r.marks[PROF_VIEW_LOAD], in);
      out += "|";
    } else {
      out += "|            |   |            |       |            |            |";
      out += "            |            |       |            |       |            |";
    }
    out += CRLF;
  }
  separator(out);
  if (t.truncated) out += std::string("profile truncated") + CRLF;
  return out;
}

std::string prof_module_report(const PROF_TABLE& t, const PROF_REPORT_INPUT& in) {
  std::string out;
  bool head = false;
  std::vector<std::pair<int32_t, int32_t>> stack;
  for (size_t i = 0; i < t.rows.size(); ++i) {
    const PROF_ENTRY& r = t.rows[i];
    if (!r.start) {
      if (!stack.empty()) stack.pop_back();
      continue;
    }
    stack.emplace_back(r.task, static_cast<int32_t>(i));
    if (r.files.empty()) continue;
    if (!head) {
      out += CRLF + date_line(in) + CRLF;
      out += std::string(MODULE_SEP) + CRLF + MODULE_HEAD + CRLF + MODULE_SEP + CRLF;
      head = true;
    }
    const std::string path = padded(r.program ? std::to_string(r.task) : task_path(t, stack), 30);
    for (const PROF_FILE_REC& f : r.files) {
      out += '|';
      out += right(static_cast<int64_t>(i) + 1, 5) + "|" + path + "|" + component(in, r.app) + "|";
      out += right(in.file_position ? in.file_position(f.app, f.file) : 0, 4) + "|";
      out += component(in, f.app) + "|";
      out += f.created ? "New" : "   ";
      out += '|';
      out += access_text(f.orig_access) + " " + share_text(f.orig_share) + " " + mode_text(f.orig_mode);
      if (f.created)
        out += "|                        |";
      else {
        out += '|';
        out += access_text(f.open_access) + " " + share_text(f.open_share) + " " + mode_text(f.open_mode) + "|";
      }
      out += CRLF;
    }
  }
  if (head) out += std::string(MODULE_SEP) + CRLF;
  if (head && t.truncated) out += std::string("profile truncated") + CRLF;
  return out;
}

// ---- the context's table -------------------------------------------------------------------------

namespace {

void table_release(void* table) { delete static_cast<PROF_TABLE*>(table); }

PROF_TABLE* table_of(GCTX* c, bool make) {
  if (!c) return nullptr;
  RT& rt = c->rt;
  if (!rt.profiler && make) {
    rt.profiler = new PROF_TABLE;
    rt.profiler_release = table_release;
  }
  return static_cast<PROF_TABLE*>(rt.profiler);
}

std::string component_name(int32_t app) {
  CTL_APP* a = app > 0 && app < CTL_VEC::SLOTS ? ctl_vec().get_app(app) : nullptr;
  if (!a) return "";
  const std::string& f = a->row.ctl_file;
  const size_t cut = f.find_last_of("/\\");
  return cut == std::string::npos ? f : f.substr(cut + 1);
}

int32_t file_position(int32_t app, int32_t file) {
  CTL_APP* a = app >= 0 && app < CTL_VEC::SLOTS ? ctl_vec().get_app(app) : nullptr;
  REPOS* files = a ? a->repos_by_kind(REPOS_KIND_FILES) : nullptr;
  return files ? files->pos_of(file) : 0;
}

// Appends text to a report file, never through a link; false when it
// cannot be opened.
bool append(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t at = 0;
  while (at < text.size()) {
    const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
    if (n <= 0) break;
    at += static_cast<size_t>(n);
  }
  ::close(fd);
  return true;
}

void on_task_row(int start, int event, int program, int task, int elapsed_ms) {
  GCTX* c = gctx_current();
  PROF_TABLE* t = table_of(c, true);
  if (!t) return;
  prof_row_add(*t, start, event, program, task, elapsed_ms);
  if (prof_run_ended(*t)) prof_reports_write(*c, *t);
}

void on_time_mark(int measure, int start) {
  if (PROF_TABLE* t = table_of(gctx_current(), false)) prof_mark(*t, measure, start, prof_ticks());
}

void on_task_info(const char* name, int resident, int declared_files, int app) {
  if (PROF_TABLE* t = table_of(gctx_current(), false)) prof_info(*t, name, resident, declared_files, app);
}

void on_file_open(const PROF_FILE_REC& record) {
  if (PROF_TABLE* t = table_of(gctx_current(), false)) prof_file(*t, record);
}

}  // namespace

void prof_reports_write(GCTX& context, PROF_TABLE& t) {
  PROF_REPORT_INPUT in;
  in.context_id = context.context_id();
  char d[16] = {}, h[16] = {};
  date_to_text(d, 8, date_today(), "DD/MM/YY", false);
  const plat::LOCAL_TIME now = plat::local_time_now();
  time_to_text(h, 5, now.hour * 3600 + now.minute * 60 + now.second, "HH:MM");
  in.when = std::string(d, strnlen(d, 8)) + " " + std::string(h, strnlen(h, 5));
  in.language = local_language_letter();
  char pic[16] = {};
  const int n = const_text_get(MSG_TIME_PICTURE, pic, 8);
  std::string p(pic, static_cast<size_t>(std::clamp(n, 0, 8)));
  while (!p.empty() && (p.back() == ' ' || p.back() == '\0')) p.pop_back();
  if (!p.empty()) in.time_picture = p;
  in.component = component_name;
  in.file_position = file_position;
  const RT& rt = context.rt;
  const std::string module_name = rt.trace_cfg[0] ? std::string(rt.trace_cfg) : "QNPROFM.LOG";
  const std::string timing_name = rt.trace_log[0] ? std::string(rt.trace_log) : "QNPROFT.LOG";
  const std::string module = prof_module_report(t, in);
  if (!module.empty()) append(module_name, module);
  {
    std::lock_guard<std::mutex> hold(g_report_lock);
    append(timing_name, prof_timing_report(t, in));
  }
  t = PROF_TABLE{};
}

void profiler_install() {
  PROF_SERVICES s;
  s.task_row = on_task_row;
  s.time_mark = on_time_mark;
  s.task_info = on_task_info;
  s.file_open = on_file_open;
  prof_services_set(s);
}
