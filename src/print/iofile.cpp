/*
 * Carries a task's file from its definition entry through open, writes or reads, page ends and
 * close. The open chooses the real target: a variable, a temporary file for a requester, a work
 * file, or the name itself. Writes to a local work file collect in the shared cells and go out in
 * blocks, other writes go straight on. A failure clears the open flag and is noted once, and the
 * close reads that flag to choose between renaming the work file and deleting it. Subtasks work on
 * a copy of the record that shares its counters, and hand it back at their end.
 */
#include "print/iofile.h"

#include <dirent.h>
#include <signal.h>
#include <strings.h>
#include <unistd.h>
#include <utility>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "base/core/blob.h"
#include "base/core/byte_codec.h"
#include "base/sys/file_path.h"
#include "base/sys/temp_files.h"
#include "base/text/local_lib.h"
#include "builtins/xml/xml_doc.h"
#include "builtins/xml/xml_funcs.h"
#include "fm/ctx/fm_ctx.h"
#include "fm/io/file_ops.h"
#include "fm/io/io_file.h"
#include "platform/path.h"
#include "print/requester.h"
#include "rt/run/gctx.h"
#include "settings/env_keys.h"

namespace {

// Cuts the trailing blanks and NULs of a padded field; a field of nothing else gives an empty
// string. The search set needs its explicit length of 2, since a NUL would otherwise end it after
// the blank.
std::string fixed_text(const uint8_t* p, int32_t n) {
  std::string s(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
  const std::size_t end = s.find_last_not_of(std::string(" \0", 2));
  return end == std::string::npos ? std::string() : s.substr(0, end + 1);
}

// A work-file name beside the target, unique in the process.
std::string work_name_of(const std::string& name) {
  static std::atomic<uint32_t> counter{0};
  char tail[48];
  // Process 123 writing out.txt gets out.txt.~123-1 first. stale_work_files_remove parses this
  // same pattern, so the two must change together.
  std::snprintf(tail, sizeof tail, ".~%ld-%u", static_cast<long>(::getpid()), ++counter);
  return name + tail;
}

// Notes the first failure of the file's output and its reason.
void output_lost(TASK_IOFILE& f, int error) {
  if (f.lost) return;
  f.lost = true;
  f.lost_errno = error;
}

// The work files of the target left by runs that ended before replacing
// it (a killed engine): "<name>.~<pid>-<n>" whose process is gone. Those of
// a live process are its own, and stay.
void stale_work_files_remove(const std::string& name) {
  const std::optional<std::string> os = plat::os_path(name);
  if (!os || os->empty()) return;
  const std::size_t slash = os->rfind('/');
  // "/a/b.txt" gives the folder "/a", "/b.txt" gives "/", and a bare "b.txt" gives the current
  // folder.
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : os->substr(0, slash);
  const std::string prefix = (slash == std::string::npos ? *os : os->substr(slash + 1)) + ".~";
  DIR* d = ::opendir(folder.c_str());
  if (!d) return;
  while (const dirent* e = ::readdir(d)) {
    const char* n = e->d_name;
    if (std::strncmp(n, prefix.c_str(), prefix.size()) != 0) continue;
    char* end = nullptr;
    errno = 0;
    const long pid = std::strtol(n + prefix.size(), &end, 10);
    // Files of this process are skipped because another of its records may still be writing one. A
    // name without a positive process number and a dash after it is not a work file.
    if (errno || pid <= 0 || pid == static_cast<long>(::getpid()) || *end != '-') continue;
    char* tail = nullptr;
    std::strtoul(end + 1, &tail, 10);
    if (tail == end + 1 || *tail) continue;
    // Signal 0 sends nothing and merely tests whether the process exists. Any error but ESRCH,
    // such as EPERM for another user's process, means it may be alive, so its file stays.
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    ::unlink((folder + "/" + n).c_str());
  }
  ::closedir(d);
}

// Appending has to extend the existing file, so it is not staged through a work file. The excluded
// kinds and a requester's temporary file are written directly as well.
bool replace_mode(const TASK_IOFILE& f) {
  return f.access == 'W' && f.kind != 'P' && f.kind != 'C' && f.kind != 'D' && f.kind != 'V' && !f.temp_name;
}

REQUESTER_SERVICES g_requester;

// A requester file's output handed to the reply of its context's request,
// and the file deleted. A file that cannot be read adds nothing.
void requester_deliver(TASK_IOFILE& f) {
  // The file is read whole before anything is handed over, so a read error halfway adds no partial
  // output. Clearing the name at the end makes the next open of this record create a new temporary
  // file, since an empty name on kind 'R' counts as the requester.
  const std::optional<std::string> os = plat::os_path(f.name);
  GCTX* ctx = f.fm ? f.fm->owner : nullptr;
  if (os && !os->empty()) {
    if (FILE* in = std::fopen(os->c_str(), "rb")) {
      std::string data;
      char buf[65536];
      size_t n = 0;
      while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) data.append(buf, n);
      const bool failed = std::ferror(in) != 0;
      std::fclose(in);
      if (!failed && !data.empty() && ctx)
        g_requester.reply_output_add(ctx, data.data(), data.size());
    }
    ::unlink(os->c_str());
  }
  f.name.clear();
  f.temp_name = false;
}

}  // namespace

REQUESTER_SERVICES requester_services_set(const REQUESTER_SERVICES& services) {
  return std::exchange(g_requester, services);
}
const REQUESTER_SERVICES& requester_services() { return g_requester; }

bool iofile_requester_name(char kind, const std::string& name) {
  if (kind != 'R') return false;
  const size_t first = name.find_first_not_of(' ');
  if (first == std::string::npos) return true;
  const size_t last = name.find_last_not_of(' ');
  return last - first + 1 == 9 && ::strncasecmp(name.c_str() + first, "REQUESTER", 9) == 0;
}

bool iofile_console_name(const std::string& name) {
  if (name.empty()) return true;
  // The data layer's test answers 0 for a match.
  return io_is_console_name(name.c_str()) == 0;
}

void iofile_from_entry(TASK_IOFILE& f, const uint8_t* e) {
  f.kind = static_cast<char>(e[IOF_KIND_AT]);
  f.media = static_cast<char>(e[IOF_MEDIA_AT]);
  f.access = static_cast<char>(e[IOF_ACCESS_AT]);
  // Any access letter other than 'R' and 'A' is taken as writing.
  if (f.access != 'R' && f.access != 'A') f.access = 'W';
  f.printer = e[IOF_PRINTER_AT];
  std::memcpy(f.share_name, e + IOF_SHARE_NAME_AT, sizeof f.share_name);
  f.head_level = bytes::get_le32s(e + IOF_HEAD_LEVEL_AT);
  f.foot_level = bytes::get_le32s(e + IOF_FOOT_LEVEL_AT);
  if (f.kind == 'V') {
    f.var_level = bytes::get_le32s(e + IOF_HEAD_FORM_AT);
    f.var_field = bytes::get_le32s(e + IOF_FOOT_FORM_AT);
  }
  f.name = fixed_text(e + IOF_NAME_AT, IOF_NAME_LEN);
  const int32_t len = bytes::get_le32s(e + IOF_PAGE_LEN_AT);
  f.cells->page_len = len > 0 ? len : 0;
  // Paged media without a page length: 60 lines.
  if (f.cells->page_len == 0 && f.media == 'P' && f.kind != 'C') f.cells->page_len = 60;
}

int32_t iofile_open(TASK_IOFILE& f, int32_t mode) {
  IOFILE_CELLS& c = *f.cells;
  // A repeated open reports the present state without a second attempt. The level is raised
  // further down before anything is tried, so a failed open is not retried until iofile_close sets
  // the level back to 0.
  if (c.open_level >= mode) return f.open;
  const bool full = c.open_level == 0 && mode == 2;
  const bool deferred = c.open_level == 0 && mode == 1;
  // Counters are reset on the way out of the closed state. The step from prepared to open skips
  // this, so what was counted or requested in between is kept.
  if (full || deferred) {
    c.handle = -1;
    c.break_requested = 0;
    c.page_no = 1;
    c.position = 0;
    c.page_pending = 1;
    c.footer_written = 0;
    c.end_of_page = 0;
    f.open = 0;
    f.forms_on_page = 0;
    f.last_form = nullptr;
    f.read_pos = 0;
    f.read_status = 1;
  }
  c.open_level = mode;
  if (f.name_failed) return f.open = 0;  // its name could not be computed: nothing opens
  // A console in background mode has no window and takes no output; it is
  // never a file of its name.
  if (f.kind == 'C' && iofile_console_name(f.name) && env_globals().background_mode != 0) return f.open = 0;
  if (deferred) return f.open = 1;
  if (f.kind == 'V') return f.open = f.var ? 1 : 0;
  if (!f.fm) return f.open = 0;
  if ((full || c.open_level == 2) && !f.temp_name && iofile_requester_name(f.kind, f.name)) {
    // The requester's output goes to a private temporary file (0600,
    // created exclusively) that the close hands to the reply.
    char made[FILE_NAME_ROOM + 8] = {};
    if (temp_file_name_make(f.fm->owner ? &f.fm->owner->temp_files : nullptr, made) != 0) return f.open = 0;
    f.name = made;
    // Set before replace_mode is asked, which then leaves this file to be written under its own
    // name.
    f.temp_name = true;
  }
  std::string target = f.name;
  if (replace_mode(f)) {
    stale_work_files_remove(f.name);
    f.work_name = work_name_of(f.name);
    target = f.work_name;
  }
  int32_t slot = -1;
  const char access = f.kind == 'D' && f.access == 'W' ? 'A' : f.access;
  // Cleared so that an older error is not reported as the reason; 0 afterwards means the system
  // gave none.
  errno = 0;
  const int32_t r = io_file_open(*f.fm, IO_OPEN{&slot, target.c_str(), access, 'N', f.kind, f.printer});
  if (r != 0) {
    if (f.access != 'R') output_lost(f, errno);
    // Without a work name the close has nothing to rename or delete.
    f.work_name.clear();
    f.last_io = r;
    return f.open = 0;
  }
  f.slot = slot;
  c.handle = slot;
  // iofile_close undoes this under the same access and media test; the two conditions must stay
  // alike.
  if (f.access == 'R' && f.media != 'N') io_file_bind_reader(*f.fm, slot);
  return f.open = 1;
}

namespace {

// Output that may be gathered: a local work file written without printer
// attributes, outside the double-byte language mode (whose conversion pads
// each write).
bool gathered(const TASK_IOFILE& f, uint8_t attribute) {
  return attribute == 0 && !f.work_name.empty() && f.fm && f.slot >= 0 && f.slot < f.fm->file_slot_count &&
         f.fm->file_slots && f.fm->file_slots[f.slot].server_type == 0 && local_language_letter() != 'J';
}

}  // namespace

// The buffer is emptied whether or not the write succeeds, so lost output is not sent twice. A
// failure clears the open flag, which makes the close drop the work file instead of renaming it.
int32_t iofile_flush(TASK_IOFILE& f) {
  std::string& p = f.cells->pending;
  if (p.empty()) return 0;
  if (!f.fm || f.slot < 0) {
    p.clear();
    return f.last_io = 6;
  }
  errno = 0;
  const int32_t r = io_file_write(*f.fm, IO_WRITE{f.slot, p.data(), static_cast<int32_t>(p.size()), 0, 0});
  p.clear();
  if (r != 0) {
    output_lost(f, errno);
    f.open = 0;
  }
  return f.last_io = r;
}

int32_t iofile_write(TASK_IOFILE& f, const char* data, int32_t length, int32_t line, uint8_t attribute) {
  if (!f.open) return f.last_io = 6;
  if (f.kind != 'V' && length >= 0 && (length == 0 || data) && gathered(f, attribute)) {
    std::string& p = f.cells->pending;
    p.append(data, static_cast<std::size_t>(length));
    if (line) p.append("\r\n", 2);
    // The whole buffer goes out once it holds 65536 bytes or more, so one block can be larger than
    // that.
    return p.size() >= IOFILE_BLOCK ? iofile_flush(f) : (f.last_io = 0);
  }
  // Text gathered earlier must reach the file before this direct write, for example one with a
  // printer attribute, or the output would change order.
  if (!f.cells->pending.empty() && iofile_flush(f) != 0) return f.last_io;
  if (f.kind == 'V') {
    if (!f.var) return f.last_io = 6;
    if (f.conversion == 1 && f.fm && length > 0) {
      std::string converted(static_cast<std::size_t>(length), ' ');
      const int32_t n = io_text_convert(*f.fm, data, converted.data(), 1, length, 'V');
      // The converted text has as much room as the source, and the clamp turns a negative count
      // into nothing appended.
      f.var->append(converted.data(), static_cast<std::size_t>(std::clamp(n, 0, length)));
    } else {
      f.var->append(data, static_cast<std::size_t>(std::max(length, 0)));
    }
    if (line) f.var->append("\r\n");
    return f.last_io = 0;
  }
  if (!f.fm || f.slot < 0) return f.last_io = 6;
  errno = 0;
  const int32_t r = io_file_write(*f.fm, IO_WRITE{f.slot, data, length, line, attribute});
  if (r != 0) {
    output_lost(f, errno);
    f.open = 0;
  }
  return f.last_io = r;
}

// In a variable holding "a", CR, LF, "b", the first call returns "a" and moves to position 3, the
// second returns "b", the third returns 2. A lone CR or LF ends a line too, and a line end at the
// very end of the text gives no extra empty line.
int32_t iofile_read_line(TASK_IOFILE& f, std::string* out) {
  out->clear();
  if (!f.open) return 5;
  if (f.kind == 'V') {
    if (!f.var || f.read_pos >= f.var->size()) return 2;
    const std::string& v = *f.var;
    std::size_t end = v.find_first_of("\r\n", f.read_pos);
    if (end == std::string::npos) end = v.size();
    out->assign(v, f.read_pos, end - f.read_pos);
    if (f.conversion == 1 && f.fm && !out->empty()) {
      std::string converted(out->size(), ' ');
      const int32_t n = io_text_convert(*f.fm, out->data(), converted.data(), 2, static_cast<int32_t>(out->size()), 'V');
      converted.resize(static_cast<std::size_t>(std::clamp<int32_t>(n, 0, static_cast<int32_t>(converted.size()))));
      *out = converted;
    }
    if (end < v.size() && v[end] == '\r') ++end;
    if (end < v.size() && v[end] == '\n') ++end;
    f.read_pos = end;
    return 0;
  }
  if (!f.fm || f.slot < 0) return 5;
  char buf[4096];
  int32_t n = 0;
  const int32_t r = io_file_read(*f.fm, f.slot, buf, static_cast<int32_t>(sizeof buf), &n, 1);
  if (r == 0) out->assign(buf, static_cast<std::size_t>(n));
  return r;
}

int32_t iofile_read(TASK_IOFILE& f, int32_t width, std::string* out) {
  out->clear();
  int32_t r = 5;
  if (width < 0) {
    // nothing to read into
  } else if (f.kind == 'V' || !f.open || !f.fm || f.slot < 0) {
    r = iofile_read_line(f, out);
    // The line has been consumed by now, so what is cut off here does not come with the next read.
    if (static_cast<int32_t>(out->size()) > width) out->resize(static_cast<std::size_t>(width));
  } else {
    std::string buf(static_cast<std::size_t>(width), ' ');
    int32_t n = 0;
    r = io_file_read(*f.fm, f.slot, buf.data(), width, &n, f.media != 'N' ? 1 : 0);
    if (r == 0) out->assign(buf, 0, static_cast<std::size_t>(std::clamp(n, 0, width)));
  }
  // Reaching the end counts as 0 just as an error does; the cause is not kept.
  return f.read_status = r == 0 ? 1 : 0;
}

int32_t iofile_page_end(TASK_IOFILE& f) {
  IOFILE_CELLS& c = *f.cells;
  if (f.media == 'P' && f.open) {
    if (f.kind == 'C' && iofile_console_name(f.name)) {
      // A console page is filled with empty lines: at position 10 of 24, 14 are written. The
      // writes leave the position alone, so the loop counts on its own.
      for (int32_t i = c.position; i < c.page_len; ++i) iofile_write(f, "", 0, 1, 0);
    } else if (f.kind != 'P') {
      // Files take the form feed as a character; printer devices as their
      // own page end.
      iofile_write(f, "\f", 1, 0, 0);
    } else if (f.fm && f.slot >= 0) {
      f.open = io_file_ctl(*f.fm, f.slot, 7) == 0 ? 1 : 0;
    }
  }
  // The counters advance even when nothing was written, as on unpaged media or a closed file. They
  // lie in the shared cells, so the copies of a shared file see the new page too, while
  // forms_on_page changes in this record alone.
  c.break_requested = 0;
  c.footer_written = 0;
  ++c.page_no;
  c.position = 0;
  c.page_pending = 1;
  c.end_of_page = 1;
  f.forms_on_page = 0;
  return 1;
}

int32_t iofile_xml_flush(TASK_IOFILE& f) {
  if (!f.xml || !f.xml->ok() || f.access == 'R') return 0;
  if (f.kind == 'D') return f.xml->save(f.name.c_str(), nullptr);
  if (f.kind != 'V' || !f.var) return 0;
  BLOB_TYPE blob;
  const int32_t r = f.xml->save("", &blob);
  // The variable's former text is replaced, not extended. The blob's bytes are copied, so the blob
  // is released afterwards in either case.
  if (r == 0) f.var->assign(reinterpret_cast<const char*>(blob.data), blob.data ? blob.length : 0);
  blob_free_data(&blob, 1);
  return r;
}

// The order matters: the XML document is written first, then gathered output is flushed, the slot
// closed, and last the work file renamed or deleted. Each failure of the flush or the slot's close
// lowers sound before that final choice.
void iofile_close(TASK_IOFILE& f, bool sound) {
  IOFILE_CELLS& c = *f.cells;
  if (f.xml_entry && f.level_offset == 0) {
    // The document the XML built-ins built is the file's: its own hold on
    // the file ends here, the file's flush writes it.
    XML_IO_ENTRY& x = *f.xml_entry;
    if (x.io_slot >= 0 && x.io_ctx) io_file_close(*x.io_ctx, x.io_slot);
    x.io_slot = -1;
    x.io_ctx = nullptr;
    // The document moves to the file unless the file already carries one.
    if (x.doc && !f.xml) f.xml = std::shared_ptr<XML_DOC>(std::move(x.doc));
    f.xml_entry.reset();
  }
  if (f.level_offset == 0 && sound) iofile_xml_flush(f);
  f.xml.reset();
  if (f.fm && f.slot >= 0) {
    // The flush writes through the slot, so it has to come before the slot is closed.
    if (iofile_flush(f) != 0) sound = false;
    if (f.access == 'R' && f.media != 'N') io_file_unbind_reader(*f.fm, f.slot);
    errno = 0;
    const int32_t r = io_file_close(*f.fm, f.slot);
    if (r != 0) {
      // A written file's close is where a full disk may show first.
      if (f.access != 'R') output_lost(f, errno);
      sound = false;
    }
    f.slot = -1;
  }
  // The slot is closed by now, so the reply gets the complete output. A subtask's copy, with a
  // level offset above 0, leaves the delivery to the owner.
  if (f.temp_name && f.level_offset == 0) requester_deliver(f);
  if (!f.work_name.empty() && f.fm) {
    FILE_TBL* files = io_file_table(*f.fm);
    // An earlier failed write has cleared the open flag, so even a close asked for as sound
    // discards the incomplete work file.
    if (sound && f.open) {
      errno = 0;
      if (fm_file_move(files, f.work_name.c_str(), f.name.c_str()) != 0) {
        output_lost(f, errno);
        std::remove(f.work_name.c_str());
      }
    } else {
      std::remove(f.work_name.c_str());
    }
    f.work_name.clear();
  }
  c.handle = -1;
  c.open_level = 0;
  f.open = 0;
}

// The copy takes the same slot number and work name as the owner, and both records point to the
// same counters. After this just one of them may close the file, which iofile_unshare arranges by
// emptying the copy.
void iofile_share(TASK_IOFILE& f, const TASK_IOFILE& owner, int32_t levels, TASK_IOFILE* snapshot) {
  *snapshot = owner;
  f = owner;
  f.level_offset = levels;
}

namespace {
bool same_record(const TASK_IOFILE& a, const TASK_IOFILE& b) {
  // The cells are compared by address, so counters that moved on during the subtask do not count
  // as a change. A difference in the other fields shows that the owner's record was altered
  // meanwhile.
  return a.cells == b.cells && a.open == b.open && a.forms_on_page == b.forms_on_page &&
         a.last_form == b.last_form && a.slot == b.slot && a.name == b.name && a.work_name == b.work_name &&
         a.read_pos == b.read_pos && a.var == b.var;
}
}  // namespace

bool iofile_unshare(TASK_IOFILE& f, TASK_IOFILE& owner, const TASK_IOFILE& snapshot) {
  bool copied = false;
  if (same_record(owner, snapshot)) {
    // The owner may itself be a copy from a higher level, so its own offset outlives the
    // assignment.
    const int32_t keep = owner.level_offset;
    owner = f;
    owner.level_offset = keep;
    copied = true;
  }
  f.name.clear();
  f.work_name.clear();
  f.slot = -1;
  f.open = 0;
  // New cells keep a later close of this emptied record from resetting the owner's counters. The
  // cleared slot and work name likewise keep it from closing or renaming the owner's file, whether
  // or not the record was copied back.
  f.cells = std::make_shared<IOFILE_CELLS>();
  return copied;
}

std::string iofile_lost_text(const TASK_IOFILE& f) {
  if (!f.lost) return {};
  std::string name = f.name;
  if (const std::optional<std::string> os = plat::os_path(f.name); os && !os->empty()) {
    name = *os;
    if (name[0] != '/') {
      char here[4096];
      // A relative name is completed for the message: out.txt in /work becomes /work/out.txt. If
      // the current folder cannot be read, the name stays relative.
      if (::getcwd(here, sizeof here)) name = std::string(here) + "/" + name;
    }
  }
  std::string text = "the output file " + name + " could not be written";
  if (f.lost_errno != 0) text += std::string(": ") + std::strerror(f.lost_errno);
  if (!f.work_name.empty() || f.access == 'W') text += " (the previous file is kept)";
  return text;
}
