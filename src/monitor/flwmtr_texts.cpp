/*
 * Turns an event code with its data into the text of a log line. FLWMTR::event_text finds the
 * code's row in a fixed table, adjusts the nesting depth, picks the start or end form and fills in
 * the data. Texts come from the application's constant file when it has them and from the built-in
 * strings otherwise. A format from the file is used only if it takes the same arguments as the
 * built-in one. Returned texts live in buffers of the monitor object that the next lookup
 * overwrites, so callers copy them first; operation names are cached for the process under a lock
 * of their own.
 */
#include "monitor/flwmtr_texts.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "base/sys/local_clock.h"
#include "base/text/local_lib.h"
#include "monitor/flwmtr.h"
#include "monitor/monitor_services.h"
#include "monitor/remote/flwmtr_remote.h"
#include "repository/const_file.h"
#include "settings/lognames.h"

namespace {

// Text <number> of the application repository's constant file into out (at
// most cap bytes, no NUL): its length (0 when the file has no such text), or
// -1 while no constant file is loaded (the built-in texts are used).
int repository_text(int number, char* out, int cap) {
  // Both -1 and 0 make callers fall back, as they test for a length above 0.
  if (!const_file_loaded()) return -1;
  char buf[256];
  const int32_t len = const_msg_get(buf, number);
  const int n = std::min<int>(cap, static_cast<int>(len));
  if (n <= 0) return 0;
  std::memcpy(out, buf, static_cast<size_t>(n));
  return n;
}

// The item of the constant file's choice list <list> at the position of the
// letter in the key letters (mode "E"): its length, 0 when none.
int repository_choice(const char* keys, int letter, int list, char* out, int cap) {
  if (!const_file_loaded() || cap <= 0) return 0;
  // A hit reports cap and not the item's own length. choice_text finds the real end with
  // trimmed_length, which relies on the rest of out being blanks or NULs.
  return const_msg_choice('E', keys, static_cast<char>(letter), list, out, cap) ? cap : 0;
}

constexpr FLWMTR_DATA_KIND N = FLWMTR_DATA_NONE;
constexpr FLWMTR_DATA_KIND T = FLWMTR_DATA_TEXT;

// Codes must be unique and lie within 0 to 103, because CODE_INDEX uses them as array positions.
// The conversions in a built-in text must match the arguments that event_text passes for that
// code, since they are also the yardstick for the file's texts. A null end text reuses the start
// form, while an empty one yields no line.
const FLWMTR_EVENT_TEXT kTable[] = {
    {1, N, 0, 2667, ">>Starts load %s Task - '%s' in %s mode", 2668, "Ends Load Task"},
    {2, N, 0, 2669, "Starts Closing %s Task - '%s'", 2670, "<<Ends Close Task"},
    {3, T, 0, 2671, "Open DB Table - '%s'", 0, nullptr},
    {4, N, 0, 2672, "Close DB", 0, nullptr},
    {5, T, 0, 2673, "Starts Open IO File - '%s'", 2674, "Ends Open IO File"},
    {6, T, 0, 2675, "Starts Close IO File - '%s'", 2676, "Ends Close IO File"},
    {11, N, 1, 2681, "Starts Task Prefix", 2682, "Ends Task Prefix"},
    {12, N, 1, 2683, "Starts Task  Suffix", 2684, "Ends Task Suffix"},
    {13, N, 1, 2685, "Starts Break Prefix", 2686, "Ends Break Prefix"},
    {14, N, 1, 2687, "Starts Break Suffix", 2688, "Ends Break Suffix"},
    {15, N, 1, 2689, "Starts Record Prefix", 2690, "Ends Record Prefix"},
    {16, N, 1, 2691, "Starts Record Suffix", 2692, "Ends Record Suffix"},
    {18, T, 1, 2693, "Starts Control Prefix - %s ", 2694, "Ends Control Prefix - %s "},
    {19, T, 1, 2695, "Starts Control Suffix - %s ", 2696, "Ends Control Suffix - %s "},
    {20, T, 1, 2677, ">>Starts (%s) Event", 2679, "<<Ends Event"},
    {21, T, 0, 0, "Starts Control Verification - %s", 0, "Ends Control Verification - %s"},
    {22, N, 0, 2702, "Sort Initiated", 0, ""},
    {23, N, 0, 2703, "Locate Initiated", 0, ""},
    {24, N, 0, 2704, "Range Initiated", 0, ""},
    {25, N, 0, 2705, "Key Change - Initiated", 0, ""},
    {26, FLWMTR_DATA_TRANS, 0, 0, "%s %d ", 0, ""},
    {27, N, 0, 2706, "Load records", 0, nullptr},
    {28, N, 0, 2707, "Starts Update", 2708, "Ends Update"},
    {29, N, 0, 2709, "Starts Delete", 2710, "Ends Delete"},
    {30, N, 0, 2711, "Starts Insert", 2712, "Ends Insert"},
    {31, T, 0, 2701, "Recomputes - '%s'", 0, ""},
    {32, T, 0, 0, "Starts Control Change - %s", 0, "Ends Control Change - %s"},
    {33, T, 0, 2721, ">>>> %s", 0, nullptr},
    {41, FLWMTR_DATA_FLOW_OP, 0, 2751, "   Flow - %s  '%s' %s  %s", 0, ""},
    {51, T, 0, 0, "%s", 0, nullptr},
    {61, T, 0, 0, "%s", 0, nullptr},
    {96, T, 0, 2722, ">>>>  USER Message >>>> %s", 0, nullptr},
    {97, T, 0, 2724, ">>>>  ERROR >>>> %s", 0, nullptr},
    {98, T, 0, 2721, ">>>> %s", 0, nullptr},
    {99, T, 0, 2723, ">>>>  DEBUG >>>> %s", 0, nullptr},
    {100, T, 0, 2725, ">>>>  INFORMATION >>>> %s", 0, nullptr},
    {102, FLWMTR_DATA_REQUEST, 0, 0, "Received request from User : %s on Host : %s", 0, nullptr},
    {103, T, 1, 2779, ">>Starts Variables from Task - %s", 2780, "<<Ends Variables from Task - %s"},
};
constexpr int kRows = static_cast<int>(sizeof kTable / sizeof kTable[0]);

// Row of each code 0-103, or -1.
struct CODE_INDEX {
  // One signed byte per code limits the table to 128 rows. Raising the highest code means changing
  // this size and the bound in flwmtr_event_text together.
  int8_t row[104];
  CODE_INDEX() {
    std::memset(row, -1, sizeof row);
    for (int i = 0; i < kRows; ++i) row[kTable[i].code] = static_cast<int8_t>(i);
  }
};
const CODE_INDEX kIndex;

// Indexed by kind minus 1. The numbers do not follow the kinds strictly: kind 3 is 2716 and kind 4
// is 2715.
const FLWMTR_NUMBERED_TEXT kTrans[7] = {
    {2713, "Write Physical Transaction"}, {2714, "Write Deferred Transaction"},
    {2716, "Write Nested Transaction"},   {2715, "Write Deferred Transaction - Retry"},
    {2717, "Read Transaction"},           {2718, "Commit Transaction"},
    {2719, "Abort Transaction"},
};

struct DIRECTION {
  char letter;
  FLWMTR_NUMBERED_TEXT text;
};
const DIRECTION kDirections[] = {
    {'1', {2748, "(Range From)"}},   {'2', {2749, "(Range To)"}},      {'C', {2747, "(Canceled)"}},
    {'F', {2744, "(Fast Forward)"}}, {'N', {2743, "(Step Forward)"}},  {'P', {2745, "(Step Backward)"}},
    {'R', {2746, "(Fast Backward)"}},
};

// Indexed by kind minus 1, so kind 1 is 633 and kind 14 is 640.
const int kOpNumbers[14] = {633, 630, 626, 625, 624, 623, 619, 617, 613, 610, 606, 603, 599, 640};

// Operation names, read once each from the constant file.
std::mutex g_op_lock;
// Room for 24 characters and a NUL. An empty slot means that the name is still to be read. Guarded
// by g_op_lock.
char g_op_names[14][25];

constexpr int kTextMax = FLWMTR_TEXT_ROOM - 1;
constexpr size_t kLineMax = FLWMTR_LINE_ROOM - 1;

// Copies at most max characters and a NUL.
void copy_cut(char* dest, const char* src, size_t max) {
  size_t n = src ? ::strnlen(src, max) : 0;
  std::memcpy(dest, src ? src : "", n);
  dest[n] = '\0';
}

std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string format_text(const char* format, ...) {
  char buf[FLWMTR_LINE_ROOM];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  if (n < 0) return std::string();
  // vsnprintf returns the length that the full text would have had, so a longer text is cut to
  // what the buffer really holds.
  return std::string(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
}

// One letter per argument that a printf format takes; false for "%n" or a
// broken conversion.
bool format_signature(const char* f, std::string& out) {
  while (*f) {
    if (*f++ != '%') continue;
    if (*f == '%') {
      ++f;
      continue;
    }
    while (*f && std::strchr("-+ #0'", *f)) ++f;
    if (*f == '*') {
      out += 'i';
      ++f;
    }
    while (std::isdigit(static_cast<unsigned char>(*f))) ++f;
    if (*f == '.') {
      ++f;
      if (*f == '*') {
        out += 'i';
        ++f;
      }
      while (std::isdigit(static_cast<unsigned char>(*f))) ++f;
    }
    std::string size;
    while (*f && std::strchr("hlLqjzt", *f)) size += *f++;
    const char c = *f;
    // The text ended inside a conversion, as with a lone percent sign at the end.
    if (!c) return false;
    ++f;
    if (std::strchr("diouxXc", c)) {
      // Types shorter than int are passed as int, so "%hd" and "%d" both give "i". Longer ones
      // keep their size letters: "%ld" gives "ll".
      out += size.empty() || size[0] == 'h' ? std::string("i") : "l" + size;
    } else if (std::strchr("eEfFgGaA", c)) {
      // "%f" and "%lf" both read a double; the capital L alone asks for a long double.
      out += size == "L" ? "D" : "d";
    } else if (c == 's' && size.empty()) {
      out += 's';
    } else if (c == 'p' && size.empty()) {
      out += 'p';
    } else {
      // Reached by "%n", which would write to memory, and by wide strings such as "%ls".
      return false;
    }
  }
  return true;
}

// The event text of a row's numbered text, as a printf format.
std::string numbered(FLWMTR* f, int number, const char* builtin) {
  if (!number) return builtin;
  return flwmtr_format_checked(f->text(number, builtin), builtin);
}

size_t trimmed_length(const char* s, size_t n) {
  while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\0')) --n;
  return n;
}

// A table or file name with its logical names translated.
std::string translated_name(const char* name) {
  char buf[LOGNAMES_PATH_SIZE + 1];
  copy_cut(buf, name, LOGNAMES_PATH_SIZE - 1);
  const int32_t n = lognames_translate(buf, LOGNAMES_PATH_SIZE - 1, static_cast<int32_t>(std::strlen(buf)), 0,
                                       nullptr, 0);
  return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

}  // namespace

const FLWMTR_EVENT_TEXT* flwmtr_event_text(int code) {
  if (code < 0 || code > 103 || kIndex.row[code] < 0) return nullptr;
  return &kTable[kIndex.row[code]];
}

const FLWMTR_EVENT_TEXT* flwmtr_event_texts(int* count) {
  if (count) *count = kRows;
  return kTable;
}

const FLWMTR_NUMBERED_TEXT* flwmtr_trans_text(int kind) { return kind >= 1 && kind <= 7 ? &kTrans[kind - 1] : nullptr; }

const FLWMTR_NUMBERED_TEXT* flwmtr_direction_text(int letter) {
  for (const DIRECTION& d : kDirections)
    if (d.letter == letter) return &d.text;
  return nullptr;
}

int flwmtr_op_number(int kind) { return kind >= 1 && kind <= 14 ? kOpNumbers[kind - 1] : 0; }

// Protects printf calls from texts out of a data file. Against the built-in "Open DB Table - '%s'"
// (signature "s"), a candidate with "%d" or with no conversion at all is refused and the built-in
// text returned. An empty candidate is accepted as it is; a null one gives the built-in text.
const char* flwmtr_format_checked(const char* candidate, const char* builtin) {
  if (!candidate || !*candidate) return candidate ? candidate : builtin;
  std::string want, got;
  if (!format_signature(builtin, want)) return builtin;
  return format_signature(candidate, got) && got == want ? candidate : builtin;
}

// Works in place, one character for one, so the length stays the same.
char* flwmtr_cr_to_blank(char* text) {
  if (!text) return text;
  for (char* p = text; *p; ++p)
    if (*p == '\r' || *p == '\n' || *p == '\t') *p = ' ';
  return text;
}

// Returns an empty string for an unknown kind and for a name the constant file does not supply;
// there is no built-in name. The result points into the shared cache, which flwmtr_op_names_reset
// clears, so event_text copies it at once.
const char* flwmtr_op_name(int kind) {
  const int number = flwmtr_op_number(kind);
  if (!number) return "";
  std::lock_guard<std::mutex> hold(g_op_lock);
  char* slot = g_op_names[kind - 1];
  // A failed read leaves the slot empty, so the next call tries again, for instance once a
  // constant file has been loaded.
  if (!*slot) {
    char buf[25];
    int n = repository_text(number, buf, 24);
    if (n > 0) {
      n = static_cast<int>(trimmed_length(buf, static_cast<size_t>(n < 24 ? n : 24)));
      std::memcpy(slot, buf, static_cast<size_t>(n));
      slot[n] = '\0';
    }
  }
  return slot;
}

void flwmtr_op_names_reset() {
  std::lock_guard<std::mutex> hold(g_op_lock);
  std::memset(g_op_names, 0, sizeof g_op_names);
}

const char* flwmtr_window_text(int number, const char* builtin) { return flwmtr_current()->text(number, builtin); }

// The result stays valid until the next text() call on this object, because it is held in msg_buf.
const char* FLWMTR::text(int number, const char* builtin) {
  char buf[FLWMTR_TEXT_ROOM];
  const int n = repository_text(number, buf, kTextMax);
  // A file that gives the number no text leaves the built-in one: a format
  // the file lacks would otherwise drop the event's own text from its line.
  if (n > 0) {
    const size_t len = static_cast<size_t>(n < kTextMax ? n : kTextMax);
    std::memcpy(msg_buf, buf, len);
    msg_buf[len] = '\0';
  } else {
    copy_cut(msg_buf, builtin, kTextMax);
  }
  return msg_buf;
}

const char* FLWMTR::choice_text(const char* keys, int letter, int list, const char* builtin) {
  char item[FLWMTR_TEXT_ROOM];
  int n = 0;
  // Letter 0 is excluded because strchr would match it with the NUL that ends keys.
  if (keys && letter > 0 && letter < 256 && std::strchr(keys, letter))
    n = repository_choice(keys, letter, list, item, kTextMax);
  if (n > kTextMax) n = kTextMax;
  size_t len = n > 0 ? trimmed_length(item, static_cast<size_t>(n)) : 0;
  size_t from = 0;
  // With language letter J an item may start with a letter and "=", which is skipped: "C=Name"
  // gives "Name". If nothing follows the prefix, the length equals from and the built-in text is
  // used.
  if (local_language_letter() == 'J' && len >= 2 && item[1] == '=') from = 2;
  if (len <= from) {
    copy_cut(choice_buf, builtin, kTextMax);
  } else {
    std::memcpy(choice_buf, item + from, len - from);
    choice_buf[len - from] = '\0';
  }
  return choice_buf;
}

// Shares choice_buf with task_mode_text, so the kind must be copied before the mode is asked for.
const char* FLWMTR::task_kind_text(int letter) {
  return choice_text(FLWMTR_TASK_KINDS, letter, FLWMTR_TASK_KIND_LIST, FLWMTR_CHOICE_UNKNOWN);
}

const char* FLWMTR::task_mode_text(int letter) {
  return choice_text(FLWMTR_TASK_MODES, letter, FLWMTR_TASK_MODE_LIST, FLWMTR_CHOICE_UNKNOWN);
}

// An empty out means that there is no line to write. The depth is adjusted before the text is
// chosen, so a bracketed stage is counted even if its line comes out empty.
void FLWMTR::event_text(int code, int flags, void* data, int pass, std::string& out, plat::LOCAL_TIME& stamp) {
  out.clear();
  stamp = local_clock_now();
  const FLWMTR_EVENT_TEXT* e = flwmtr_event_text(code);
  if (!e) return;
  const bool start = (flags & FLWMTR_START) != 0;
  // A propagated end of event 20 gets its own text and does not lower the depth.
  const bool propagated = code == 20 && !start && (flags & FLWMTR_PROPAGATED);
  if (e->bracketed) {
    if (start) {
      // Held within 0 to UINT16_MAX, so an end without a start cannot wrap the depth around.
      if (nesting < UINT16_MAX) ++nesting;
    } else if (!propagated && nesting > 0) {
      --nesting;
    }
  }
  int number = e->start_number;
  const char* builtin = e->start_text;
  if (!start && e->end_text) {
    number = e->end_number;
    builtin = e->end_text;
  }
  if (propagated) {
    number = FLWMTR_TXT_PROPAGATED;
    builtin = FLWMTR_PROPAGATED_TEXT;
  }
  if (!*builtin) return;
  const MONITOR_SERVICES& s = monitor_services();
  const char* text_data = e->data == FLWMTR_DATA_TEXT ? static_cast<const char*>(data) : nullptr;

  switch (code) {
    case 1:
    case 2: {
      // The end forms take no task data and go to the common formatting at the bottom.
      if (!start) break;
      FLWMTR_TASK_INFO task;
      const int known = monitor_task_info(owner, &task);
      // An unknown task is logged from a cleared record, not from what a failed lookup may have
      // left behind.
      if (!known) task = FLWMTR_TASK_INFO{};
      // The name field may be padded with blanks or NULs, which would otherwise show up inside the
      // quotes.
      work.assign_n(task.name, static_cast<uint32_t>(trimmed_length(task.name, sizeof task.name)));
      if (task.kind_word == 1 && task.current_record) {
        work.append_cstr(" (");
        work.append_n(task.app_name, static_cast<uint32_t>(::strnlen(task.app_name, sizeof task.app_name - 1)));
        work.append_cstr(")");
      }
      const std::string kind = task_kind_text(task.kind_letter);
      if (code == 2) {
        out = format_text(numbered(this, number, builtin).c_str(), kind.c_str(), work.c_str());
        return;
      }
      const std::string mode = task_mode_text(task.mode_letter);
      const std::string f = task.resident ? numbered(this, FLWMTR_TXT_RESIDENT_LOAD, FLWMTR_RESIDENT_LOAD)
                                          : numbered(this, number, builtin);
      out = format_text(f.c_str(), kind.c_str(), work.c_str(), mode.c_str());
      // The line then bears the time at which the task was loaded, not the time of logging.
      if (task.has_load_time) stamp = task.load_time;
      return;
    }
    case 3:
    case 5:
    case 6:
      // End forms such as "Ends Open IO File" have no place for a name, so translating it is
      // skipped.
      if (std::strstr(builtin, "%s")) {
        out = format_text(numbered(this, number, builtin).c_str(), translated_name(text_data).c_str());
        return;
      }
      break;
    case 26: {
      const auto* rec = static_cast<const FLWMTR_TRANS*>(data);
      const FLWMTR_NUMBERED_TEXT* kind = rec ? flwmtr_trans_text(rec->kind) : nullptr;
      // The format is the built-in one, so this is the single text() call and its buffer can be
      // passed directly. An unknown kind or null data gives no line.
      if (kind) out = format_text(builtin, text(kind->number, kind->text), rec->count);
      return;
    }
    case 41: {
      const auto* op = static_cast<const FLWMTR_FLOW_OP*>(data);
      if (!op) return;
      char name[40], direction[FLWMTR_TEXT_ROOM] = "", executed[40] = "";
      copy_cut(name, flwmtr_op_name(op->kind), 39);
      if (const FLWMTR_NUMBERED_TEXT* d = flwmtr_direction_text(op->direction))
        copy_cut(direction, text(d->number, d->text), kTextMax);
      if (!op->executed) copy_cut(executed, text(FLWMTR_TXT_NOT_EXECUTED, FLWMTR_NOT_EXECUTED), 39);
      if (op->text && *op->text)
        out = format_text(numbered(this, number, builtin).c_str(), name, op->text, direction, executed);
      else
        out = format_text(numbered(this, FLWMTR_TXT_FLOW_ALT, FLWMTR_FLOW_ALT).c_str(), name,
                          op->alt_text ? op->alt_text : "", direction, executed);
      return;
    }
    case 51:
      // Changes the caller's data itself, so it must be writable. With line breaks and tabs
      // blanked, the event stays on one line.
      flwmtr_cr_to_blank(static_cast<char*>(data));
      break;
    case 97:
      if (s.beep) s.beep();
      break;
    case 102: {
      if (!flwmtr_background()) return;
      const char* rec = static_cast<const char*>(data);
      char user[31] = "", host[16] = "";
      if (rec) {
        // The record is two fixed fields: 30 bytes of user and, from offset 30, 15 bytes of host.
        copy_cut(user, rec, 30);
        copy_cut(host, rec + 30, 15);
      }
      const double id = context_id();
      if (s.context_update) s.context_update(id, user, host);
      // Unlike the context update above, the remote side is told in pass 2 only, and just while it
      // is on and not paused.
      if (pass == 2 && !flwmtr_state().remote_paused && flwmtr_remote_on())
        flwmtr_remote_context(id, user, host, ' ');
      out = format_text(builtin, user, host);
      return;
    }
    default:
      break;
  }
  // Events without text data pass an empty string, which formats lacking "%s" ignore.
  out = format_text(numbered(this, number, builtin).c_str(), text_data ? text_data : "");
  if (out.size() > kLineMax) out.resize(kLineMax);
}
