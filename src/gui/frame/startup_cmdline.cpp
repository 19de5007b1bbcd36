#include "gui/frame/startup_cmdline.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/text/char_tables.h"
#include "gui/frame/startup.h"
#include "platform/dynlib.h"
#include "settings/db_sections.h"
#include "settings/env_context.h"
#include "settings/env_record.h"
#include "settings/ini/ini_file.h"
#include "settings/sys_sections.h"

namespace {

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string trimmed(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

// The application prefix of an entry: the last component of its directory.
std::string entry_prefix(const SYSTEM_DEF& def) {
  std::string d = def.directory ? def.directory : "";
  while (!d.empty() && (d.back() == '/' || d.back() == '\\')) d.pop_back();
  const size_t cut = d.find_last_of("/\\");
  return cut == std::string::npos ? d : d.substr(cut + 1);
}

// The last component of a path.
std::string base_name(const std::string& path) {
  const size_t cut = path.find_last_of("/\\");
  std::string b = cut == std::string::npos ? path : path.substr(cut + 1);
  return b;
}

ENV_RECORD* env_of_process() {
  ENV_RECORD* env = env_current();
  return env ? env : env_main();
}

const char* text_or_empty(const char* s) { return s ? s : ""; }

}  // namespace

int32_t cmdline_trimmed_len(char* text) {
  if (!text) return 0;
  const size_t total = std::strlen(text);
  size_t lead = 0;
  while (lead < total && text[lead] == ' ') ++lead;
  if (lead) {
    std::memmove(text, text + lead, total - lead);
    std::memset(text + total - lead, ' ', lead);
  }
  size_t n = total;
  while (n > 0 && text[n - 1] == ' ') --n;
  return static_cast<int32_t>(n);
}

bool cmdline_is_version(const char* text, int32_t n) {
  if (!text || n <= 0) return false;
  for (const char* word : {"VERSION", "VER", "version", "ver"})
    if (std::strncmp(text, word, static_cast<size_t>(n)) == 0) return true;
  return false;
}

bool cmdline_is_qnconst(const char* text, int32_t length) {
  if (!text || length <= 0) return false;
  return std::strncmp(text, "/QNCONST", 8) == 0 || std::strncmp(text, "/qnconst", 8) == 0;
}

int32_t system_find(const char* name, int* two_char, int non_flat) {
  const std::string n = name ? name : "";
  const int two = n.size() == 2;
  if (two_char) *two_char = two;
  const SYSTEM_TABLE& t = system_table();
  for (uint32_t i = 0; i < t.count(); ++i) {
    const SYSTEM_DEF& d = t[i];
    if ((d.flat_kind != 0) == (non_flat != 0)) continue;
    const std::string against = two ? entry_prefix(d) : std::string(text_or_empty(d.control_location));
    if (text_same_nocase(against.c_str(), n.c_str())) return static_cast<int32_t>(i) + 1;
  }
  return -1;
}

int32_t system_add(const char* name, int two_char, int non_flat) {
  const std::string n = name ? name : "";
  SYSTEM_DEF def{};
  sect_text_set(&def.name, n.c_str(), 30);
  const std::string prefix = two_char ? n : base_name(n).substr(0, 2);
  sect_text_set(&def.directory, prefix.c_str(), 260);
  sect_text_set(&def.control_location, two_char ? "" : n.c_str(), 260);
  ENV_RECORD* env = env_of_process();
  const char* db = env ? env->k.default_database : nullptr;
  def.dbms = env ? env->default_dbms : 0;
  sect_text_set(&def.database, text_or_empty(db));
  sect_text_set(&def.table, "");
  sect_text_set(&def.code, "");
  def.flat_kind = non_flat ? 0 : 1;
  return system_table().append(def);
}

CTL_CHOICE ctl_file_from_cmdline(const char* cmdline) {
  CTL_CHOICE out;
  const std::string line = cmdline ? cmdline : "";
  // Words begin at a "/" that starts the line or follows a blank, so that
  // the paths of this platform keep their own slashes.
  const auto word_start = [&](size_t i) { return line[i] == '/' && (i == 0 || line[i - 1] == ' '); };
  size_t start = 0;
  while (start < line.size() && !word_start(start)) ++start;
  while (start < line.size()) {
    size_t end = start + 1;
    while (end < line.size() && !word_start(end)) ++end;
    const std::string word = trimmed(line.substr(start + 1, end - start - 1));
    start = end;
    if (word.size() <= 3) continue;
    const bool ktf = word.compare(0, 3, "KTF") == 0;
    const bool kvf = word.compare(0, 3, "KVF") == 0;
    if (!ktf && !kvf) continue;
    out.decided = 1;
    out.flat = kvf;
    const size_t eq = word.find('=');
    if (eq == std::string::npos) return out;
    const std::string name = trimmed(word.substr(eq + 1));
    const std::string up = upper(name);
    if (ktf && up.find(".KVF") != std::string::npos) {
      out.refused = name + " - Application could not be loaded.";
      startup_warning(out.refused.c_str());
      return out;
    }
    const int non_flat = ktf ? 1 : 0;
    int two = 0;
    int32_t found = system_find(name.c_str(), &two, non_flat);
    if (found < 0 && up.size() > 2 && up.compare(2, 7, ktf ? "CTL.KTF" : "CTL.KVF") == 0 &&
        up.size() == 9) {
      int two_prefix = 0;
      found = system_find(name.substr(0, 2).c_str(), &two_prefix, non_flat);
    }
    if (found < 0) found = system_add(name.c_str(), two, non_flat);
    const int32_t count = static_cast<int32_t>(system_table().count());
    out.application = found > count ? 0 : found;
    if (ENV_RECORD* env = env_of_process()) env->k.start_application = out.application;
    return out;
  }
  return out;
}

std::string crash_report_dir() {
  ENV_RECORD* env = env_of_process();
  std::string dir = env ? text_or_empty(env->k.temp_path) : "";
  if (!dir.empty()) {
    char full[PATH_MAX];
    if (::realpath(dir.c_str(), full)) dir = full;
  } else {
    char cwd[PATH_MAX];
    dir = ::getcwd(cwd, sizeof cwd) ? cwd : ".";
  }
  if (dir.empty() || (dir.back() != '/' && dir.back() != '\\')) dir += '/';
  return dir;
}

namespace {

std::string web_file(const char* web, const char* name) {
  std::string w = text_or_empty(web);
  if (w.empty()) return std::string(".\\scripts\\") + name;
  if (w.back() != '\\' && w.back() != '/') w += '\\';
  return w + name;
}

// The names after each "@" of the command line: to the next blank, or
// between quotes when the name begins with one; empty names add nothing.
std::vector<std::string> at_files(const std::string& line) {
  std::vector<std::string> out;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '@') continue;
    size_t b = i + 1;
    std::string name;
    if (b < line.size() && (line[b] == '"' || line[b] == '\'')) {
      const char q = line[b];
      const size_t e = line.find(q, b + 1);
      name = line.substr(b + 1, (e == std::string::npos ? line.size() : e) - b - 1);
      i = e == std::string::npos ? line.size() : e;
    } else {
      const size_t e = line.find(' ', b);
      name = line.substr(b, (e == std::string::npos ? line.size() : e) - b);
      i = e == std::string::npos ? line.size() : e;
    }
    if (!name.empty()) out.push_back(name);
  }
  return out;
}

}  // namespace

int crash_report_ini_write(const char* cmdline, std::string* dir_out) {
  const std::string dir = crash_report_dir();
  if (dir_out) *dir_out = dir;
  ENV_RECORD* env = env_of_process();
  const char* web = env ? env->k.web_document_path : nullptr;
  std::string text;
  const auto line = [&](const std::string& s) { text += s + "\r\n"; };
  line("[QuarnEnvVariables]");
  line("TempPath=" + dir);
  line("[FilesToAdd]");
  line("File001=" + dir + "CRASH.DMP,Crash Dump,DMP File");
  line("File002=" + dir + "ERRORLOG.TXT,Crash log,Text Document");
  line(std::string("File003=") + text_or_empty(ini_file_name_get()) + ",quarn ini,Text Document");
  line("File004=qnreq.ini,requester ini from root,Text Document");
  line("File005=" + web_file(web, "qnreq.ini") + ",requester ini from scripts,Text Document");
  line("File006=qnrb.ini,broker ini,Text Document");
  line("File007=qnerror.log,quarn errors log,Text Document");
  line("File008=memory_errors.log,quarn memory errors log,Text Document");
  line("File009=qrb.log,broker log,Text Document");
  line("File010=" + web_file(web, "REQ.log") + ",requester log from scripts,Text Document");
  line("File011=req.log,requester log from root,Text Document");
  int number = 12;
  const char* monitor = env ? env->k.monitor2file : nullptr;
  if (monitor && *monitor) {
    line(std::string("File012=") + monitor + ",Monitor Log,Text Document");
    number = 13;
  }
  for (const std::string& f : at_files(cmdline ? cmdline : "")) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "File0%d=", number++);
    line(buf + f + ",More Quarn ini,Text Document");
  }
  const std::string path = dir + "XCrashReport.ini";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return 4;
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t w = ::write(fd, text.data() + done, text.size() - done);
    if (w <= 0) {
      ::close(fd);
      return 5;
    }
    done += static_cast<size_t>(w);
  }
  return ::close(fd) == 0 ? 0 : 5;
}

int crash_report_record(void* info, const char* tag) {
  ENV_RECORD* env = env_of_process();
  if (!env || !env_globals().special_crash_report) return 0;
  static plat::dynlib lib;  // stays loaded once found
  if (!lib.is_open() && !lib.open(STARTUP_CRASH_REPORT_MODULE, false)) return 0;
  using record_fn = int (*)(void*, const char*, const char*);
  auto fn = reinterpret_cast<record_fn>(lib.symbol("QNRecordExceptionInfo", false));
  if (!fn) return 0;
  std::string dir;
  if (crash_report_ini_write(startup_state().command_line.c_str(), &dir) != 0) return 0;
  return fn(info, tag, dir.c_str());
}
