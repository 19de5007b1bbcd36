// Environment load and save: the record's keys between the INI file and
// memory, through the typed INI readers and writers.
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <initializer_list>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/core/fixed_text.h"
#include "base/core/init_counter.h"
#include "base/core/memory.h"
#include "base/text/char_tables.h"
#include "base/text/local_lib.h"
#include "base/value/dates.h"
#include "platform/path.h"
#include "settings/db_sections.h"
#include "settings/env_context.h"
#include "settings/env_fields.h"
#include "settings/env_record.h"
#include "settings/ini/ini_file.h"
#include "settings/ini/ini_typed.h"

namespace {

// The once-only guard's counter: the first load of the process holds it.
INIT_COUNTER g_load_counter;
// Set at the very end of the first load with release order; env_first_load_done() reads it with
// acquire order, so a caller that sees true also sees the values that load wrote.
std::atomic<bool> g_first_load_done{false};

// The two rules differ on anything but Y and N: a blank, which read_char() starts from, is off
// under yes_rule() and on under not_no_rule().
bool yes_rule(char c) { return c == 'Y' || c == 'y'; }
bool not_no_rule(char c) { return !(c == 'N' || c == 'n'); }

// Process-wide words are shared by every context: a reload writes only what
// changed, so equal values read by other contexts are never rewritten.
template <class T>
void store(T& dst, T value) {
  if (dst != value) dst = value;
}

// Copies text into a new block of at least buffer bytes; a longer text gets its length plus one.
// "%Domain_Name%" with 262 takes 13 characters of a 262-byte block. The terminator comes from the
// zero fill.
char* owned(const char* text, int32_t buffer = 0) {
  const int32_t len = static_cast<int32_t>(std::strlen(text));
  char* t = static_cast<char*>(mem_zalloc(buffer > len ? buffer : len + 1));
  std::memcpy(t, text, static_cast<size_t>(len));
  return t;
}

// Takes ownership of text and releases the old block, so text must not point into the block the
// slot still holds.
void replace(char*& slot, char* text) {
  if (slot) mem_release(slot);
  slot = text;
}

bool empty(const char* t) { return !t || !*t; }

bool file_exists(const std::string& stored) {
  auto p = plat::os_path(stored);
  return p && ::access(p->c_str(), F_OK) == 0;
}


// Carries out one load as a single pass over ENV_FIELDS. Each entry's kind picks the reader and
// its fix code the special rule. Several rules use values that other entries store in k_ or g_, so
// the order of the table matters: moving an entry can make a rule work on values not yet read.
class LOADER {
 public:
  LOADER(ENV_RECORD& r, bool first) : r_(r), k_(r.k), g_(env_globals()), first_(first),
                                      letter_(local_language_letter()) {}

  void run() {
    for (int32_t i = 0; i < ENV_FIELD_COUNT; ++i) {
      const ENV_FIELD& f = ENV_FIELDS[i];
      if ((f.flags & EF_J_ONLY) && letter_ != 'J') continue;
      if ((f.flags & EF_FIRST) && !first_) continue;
      field(f);
    }
  }

 private:
  char read_char(const ENV_FIELD& f) {
    char c = ' ';
    ini_read_char(f.section, f.key, &c);
    return c;
  }

  // T must be the field's real stored type, since the address comes untyped from the table; a
  // wider T would overwrite the neighbouring field. Global fields go through store() to avoid
  // needless writes.
  template <class T>
  void put(const ENV_FIELD& f, T value) {
    T& dst = *static_cast<T*>(env_field_addr(f, k_));
    if (f.flags & EF_GLOBAL)
      store(dst, value);
    else
      dst = value;
  }

  void put_flag(const ENV_FIELD& f, bool on) { put<int32_t>(f, on ? 1 : 0); }

  void field(const ENV_FIELD& f) {
    switch (f.kind) {
      case EK_WORD:
        if (f.offset == offsetof(ENV_KEYS, loaded)) k_.loaded = 1;
        if (f.offset == offsetof(ENV_KEYS, load_cleared)) k_.load_cleared = 0;
        return;
      case EK_DERIVED:
        return;
      case EK_TEXT:
        text(f);
        return;
      case EK_OWNER: {
        int32_t n = ini_read(f.section, f.key, k_.owner, f.param);
        // Clamps the returned length before using it as an index: a negative result gives an empty
        // owner, and one above f.param ends the text at f.param.
        k_.owner[n < 0 ? 0 : n > f.param ? f.param : n] = 0;
        return;
      }
      case EK_FIXED:
        fixed(f);
        return;
      case EK_BUF: {
        char* buf = static_cast<char*>(env_field_addr(f, k_));
        char work[128];
        int32_t n = ini_read(f.section, f.key, work, f.param - 1);
        if (n < 0) n = 0;
        if (n > f.param - 1) n = f.param - 1;
        if (f.fix == FX_MESSAGING) n = str_trim_len(work, n);
        // A reload while the server is stopping leaves the filters as they are.
        if (f.fix == FX_FILTERS && !first_ && stopping()) return;
        work[n] = 0;
        // Compares n + 1 bytes so the terminator counts: "AB" replacing "ABC" is seen as a change,
        // while an equal text is not written again.
        if (std::memcmp(buf, work, static_cast<size_t>(n) + 1) != 0) std::memcpy(buf, work, static_cast<size_t>(n) + 1);
        return;
      }
      case EK_CHAR:
      case EK_CHARW:
        character(f);
        return;
      case EK_YES:
      case EK_NOTNO:
        flag(f);
        return;
      case EK_INT:
      case EK_UINT:
        number(f);
        return;
      case EK_DATE: {
        int32_t d = 0;
        ini_read_date(f.section, f.key, &d, 0);
        // A date of 0, also the starting value, means today; the default date below uses -1 as its
        // floor instead.
        k_.date = d == 0 ? date_today() : d;
        return;
      }
      case EK_DATE_LONG: {
        int32_t d = -1;
        ini_read_date(f.section, f.key, &d, 1);
        k_.default_date = d < -1 ? -1 : d;
        return;
      }
    }
  }

  void fixed(const ENV_FIELD& f) {
    if (f.fix == FX_USER) {
      ini_read(f.section, f.key, r_.user_id, 30);
    } else if (f.fix == FX_PASSWORD) {
      ini_read(f.section, f.key, r_.password, 20);
      // The password is put in upper case before store_login() runs, so the login is stored from
      // the final text.
      str_upper_n(r_.password, 20);
      r_.store_login();
    } else {
      ini_read(f.section, f.key, static_cast<char*>(env_field_addr(f, k_)), f.param);
    }
  }

  void character(const ENV_FIELD& f) {
    char c = read_char(f);
    switch (f.fix) {
      case FX_SYSTEM_LOGIN: if (c == 'F') c = 'N'; break;
      // Background mode is switched on here by the first load alone, and no rule in this class
      // switches it off. The concurrency limit and the exception message box rule depend on it.
      case FX_APP_STARTUP: if (first_ && c == 'B') store(g_.background_mode, 1); break;
      case FX_CHECKER_LEVEL: if (c != 'E' && c != 'W' && c != 'R') c = 'R'; break;
      case FX_CHECKER_GROUPS: if (c != 'O' && c != 'M' && c != 'B') c = 'O'; break;
      case FX_ACTIVATE_RS:
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // The working copy is refreshed along with the value as read, which put() stores below.
        store(g_.activate_requests_server_work, c);
        break;
      case FX_BLANK_Y: if (c == ' ') c = 'Y'; break;
      case FX_IMPORT_ERR: if (c != 'Y' && c != 'N' && c != 'T') c = 'N'; break;
      case FX_NEW_IME:
        if (c != 'N' && c != 'Y' && c != 'R' && c != 'K') c = 'N';
        store(g_.new_ime_ctrl, static_cast<int32_t>(c));
        break;
      case FX_PQ_DELIM:
        if (c == 0 || c == ' ') c = '/';
        store(g_.print_queue_delimit, static_cast<int32_t>(c));
        break;
      case FX_BCT: {
        // Drops the character already read and reads the whole text, keeping its first letter in
        // upper case: "edge" gives 'E', while an empty or unlisted value gives 'J'. Note that
        // ini_read_text() takes the key before the section, the reverse of ini_read().
        char* t = ini_read_text(f.key, f.section, 261);
        text_upper(t);
        c = (t[0] == 'N' || t[0] == 'J' || t[0] == 'A' || t[0] == 'E') ? t[0] : 'J';
        mem_release(t);
        break;
      }
      default: break;
    }
    // The cast through unsigned char keeps a high character positive in its word: byte 0xE9 is
    // stored as 233, not -23.
    if (f.kind == EK_CHARW)
      put<int32_t>(f, static_cast<unsigned char>(c));
    else
      put<char>(f, c);
  }

  void flag(const ENV_FIELD& f) {
    const char c = read_char(f);
    bool on = f.kind == EK_YES ? yes_rule(c) : not_no_rule(c);
    switch (f.fix) {
      case FX_ACCESS_CHECKER: on = c == ' ' || yes_rule(c); break;
      case FX_MOUSE_CLOSE: on = !(c == 'K' || c == 'k'); break;
      case FX_MOUSE_ON_EXIT:
        put_flag(f, on);
        // Reading this key also turns off the process-wide toolkit access switch, whatever the key
        // holds.
        store(g_.access[ACCESS_TOOLKIT], 0);
        return;
      case FX_IME_AUTO: store(g_.ime_auto_off, on ? 1 : 0); break;
      case FX_PRINT_CANCEL:
        on = c == ' ' || c == 'Y';
        store(g_.print_cancel, on ? 1 : 0);
        break;
      // The local language letter decides what a blank means: here it is on for 'J' and off
      // otherwise, and the next case is the reverse.
      case FX_J_NOTNO: on = letter_ == 'J' ? not_no_rule(c) : yes_rule(c); break;
      case FX_J_YES: on = letter_ == 'J' ? yes_rule(c) : not_no_rule(c); break;
      case FX_EXC_MSGBOX:
        // A blank turns the box off when the requests server is active in background mode, and on
        // otherwise. Both of those values must therefore be loaded before this field.
        on = (g_.activate_requests_server == 'Y' && g_.background_mode && c == ' ') ? false
                                                                                   : not_no_rule(c);
        break;
      case FX_BLANK_OFF_YES: on = c != ' ' && yes_rule(c); break;
      case FX_BLANK_OFF_NOTNO: on = c != ' ' && not_no_rule(c); break;
      case FX_ON_WHEN_N: on = !not_no_rule(c); break;
      case FX_V10:
        // Writes just for an explicit N; any other character leaves the field as it was.
        if (!not_no_rule(c)) put_flag(f, false);
        return;
      default: break;
    }
    put_flag(f, on);
  }

  void number(const ENV_FIELD& f) {
    if (f.fix == FX_COMPRESS) {
      char* t = ini_read_text(f.key, f.section, 261);
      text_upper(t);
      int32_t v = 0;
      // Three states, not a flag: "no" gives -1, "yes" gives 3, and an empty or unknown text stays
      // at the default 0.
      if (!std::strcmp(t, "N") || !std::strcmp(t, "NO")) v = -1;
      else if (!std::strcmp(t, "Y") || !std::strcmp(t, "YES")) v = 3;
      mem_release(t);
      put<int32_t>(f, v);
      return;
    }
    if (f.fix == FX_MAX_CONC) {
      if (!first_ && stopping()) return;
      int v = 0;
      ini_read_int(f.section, f.key, &v);
      store(g_.max_concurrent_requests, static_cast<int32_t>(v));
      // The first load sets the limit: in background mode 0 becomes -1, no limit, and 8 stays 8;
      // otherwise it is 1. A reload can lower the limit but not raise it: in background mode with
      // a limit of 10, a new 5 takes effect, while 20 or 0 leaves 10. max_concurrent_requests
      // takes the new value in each case.
      const int32_t limit = g_.background_mode ? (v == 0 ? -1 : v) : 1;
      const bool lower = v != 0 && (g_.concurrency_limit < 0 || v < g_.concurrency_limit);
      if (first_ || lower) store(g_.concurrency_limit, limit);
      return;
    }
    if (f.kind == EK_UINT) {
      unsigned v = 0;
      const int got = ini_read_uint(f.section, f.key, &v);
      // The default applies when the reader reports nothing read, so a 0 written in the file is
      // kept; FX_ZERO_TO replaces 0 from either source.
      if (f.fix == FX_UINT_DEF && !got) v = static_cast<unsigned>(f.param);
      if (f.fix == FX_ZERO_TO && v == 0) v = static_cast<unsigned>(f.fix_arg);
      put<uint32_t>(f, v);
      if (f.fix == FX_TASK_CACHE && !first_) {
        env_load_services().idle_timer_reset(0);
      }
      return;
    }
    int v = 0;
    if (f.param != 0)
      ini_read_int_def(f.section, f.key, &v, f.param);
    else
      ini_read_int(f.section, f.key, &v);
    switch (f.fix) {
      case FX_ZERO_TO: if (v == 0) v = f.fix_arg; break;
      // A zero or negative value is ignored and the field keeps what it held.
      case FX_POSITIVE: if (v <= 0) return; break;
      // 0 means the middle priority 3; other values are clamped to 1 to 5, so -4 gives 1 and 9
      // gives 5.
      case FX_LBP: v = v == 0 ? 3 : v < 1 ? 1 : v > 5 ? 5 : v; break;
      case FX_XML_CACHE: if (v < 1 || v > 8) v = 2; break;
      case FX_TOOLTIP:
        put<int32_t>(f, v);
        // Works out the users file in effect while handling this unrelated key, so both source
        // texts must be loaded before it. The record gets its own copy, because the source blocks
        // are released separately.
        replace(k_.users_file, owned(!empty(k_.startup_users_file) ? k_.startup_users_file
                                       : k_.users_path ? k_.users_path : ""));
        return;
      default: break;
    }
    put<int32_t>(f, v);
  }

  void text(const ENV_FIELD& f) {
    // The block returned belongs to this method until replace() hands it to the slot; a rule that
    // changes the text must release the old block, which swap() does.
    char* t = ini_read_text(f.key, f.section, f.param);
    switch (f.fix) {
      case FX_CONST_FILE:
        // Puts both placeholders back at each load, in buffers with room for a longer text to be
        // written later.
        replace(k_.directory_binding, owned("%Directory_Binding%", 262));
        replace(k_.domain_name, owned("%Domain_Name%", 262));
        break;
      case FX_WSDL: script_name(); break;
      case FX_DIR_SRC: t = toolkit_folder(t); break;
      case FX_CHECKER_TABLE: if (!*t) t = swap(t, "Support\\chk_std.dat"); break;
      case FX_DISPATCHER: if (!*t) t = swap(t, "/Quarn94Scripts/QNRQISPI94.dll"); break;
      case FX_WEB_ALIAS:
        if (!*t && k_.internet_dispatcher_path) {
          const char* path = k_.internet_dispatcher_path;
          const char* slash = std::strrchr(path, '/');
          // The default alias is the dispatcher path without its last part:
          // "/Quarn94Scripts/QNRQISPI94.dll" gives "/Quarn94Scripts". A path whose one slash comes
          // first, such as "/a.dll", would give an empty alias and is left alone.
          if (slash && slash != path) t = swap(t, std::string(path, static_cast<size_t>(slash - path)).c_str());
        }
        break;
      case FX_SSL_CA: t = swap(t, t, 4097); break;
      case FX_CTL_PATH:
        if (!*t) {
          char cwd[4096];
          std::string v;
          // If the working folder can't be read, the path stays empty, still in a 261-byte buffer.
          if (::getcwd(cwd, sizeof cwd)) v = std::string(cwd) + "\\Browser_Client_Cache";
          t = swap(t, v.c_str(), 261);
        } else {
          t = swap(t, t, 261);
        }
        break;
      case FX_CTL_ALIAS: if (!*t) t = swap(t, "/Quarn94Cache"); break;
      case FX_BCT_ERR: if (!*t) t = swap(t, "/Browser_Client_Tech_err.htm"); break;
      case FX_JAVA_HOME:
        if (!*t) {
          if (const char* env = std::getenv("JAVA_HOME")) t = swap(t, env);
        }
        break;
      case FX_NULL_DISPLAY:
        // An unset display text is kept as null, not as an empty string, so readers of
        // null_display must allow for null.
        if (!*t) mem_release(t), t = nullptr;
        break;
      case FX_MERGE_AFFIX:
        if (!*t) t = swap(t, f.fix_arg ? ">" : "<!$");
        // Cuts the prefix or suffix to five characters in place; the block keeps its size.
        if (std::strlen(t) > 5) t[5] = 0;
        break;
      default: break;
    }
    char*& slot = *static_cast<char**>(env_field_addr(f, k_));
    if (f.flags & EF_GLOBAL) {
      replace(slot, t);
    } else {
      replace(slot, t);
    }
    // Looks up both database numbers once the slot is filled, since the lookup uses the names
    // stored in the record.
    if (f.fix == FX_TEMP_DB_TEXT) {
      r_.default_dbms = db_dbms_of(&r_.databases, k_.default_database);
      r_.temp_dbms_number = db_dbms_of(&r_.databases, k_.temp_database);
    }
  }

  static char* swap(char* old, const char* value, int32_t buffer = 0) {
    // Copies before releasing, which is why callers may pass the old block as its own value just
    // to get a larger buffer.
    char* t = owned(value, buffer);
    mem_release(old);
    return t;
  }

  char* toolkit_folder(char* t) {
    // With the new toolkit enabled, the configured folder stands if it holds quarn.ini; then the
    // c: and d: folders are tried, and the e: folder is returned without a check.
    if (!g_.enable_new_toolkit) return t;
    if (file_exists(std::string(t) + "\\quarn.ini")) return t;
    for (const char* folder : {"c:\\850", "d:\\850"})
      if (file_exists(std::string(folder) + "\\quarn.ini")) return swap(t, folder);
    return swap(t, "e:\\850");
  }

  void script_name() {
    std::string suffix = "ENG";
    if (k_.const_file) {
      if (const char* dot = std::strrchr(k_.const_file, '.')) {
        suffix = dot + 1;
        for (char& c : suffix) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // Every extension starting with JP becomes JPN, so "const.jpx" gives "QNBCL940_08JPN" and
        // "const.ger" gives "QNBCL940_08GER". Without a const file or a dot the suffix is ENG.
        if (suffix.compare(0, 2, "JP") == 0) suffix = "JPN";
      }
    }
    replace(k_.browser_client_script, owned(("QNBCL940_08" + suffix).c_str()));
  }

  static bool stopping() {
    return env_load_server_services().appsrv_stopping();
  }

  ENV_RECORD& r_;
  ENV_KEYS& k_;
  ENV_GLOBALS& g_;
  const bool first_;
  const char letter_;
};

}  // namespace

bool env_first_load_done() { return g_first_load_done.load(std::memory_order_acquire); }

void ENV_RECORD::load() {
  // The services come first, because the field rules call them. The guard then tells the first
  // load from a reload, and reset() clears the way before the pass over the fields.
  env_services_install();
  INIT_ONCE_GUARD guard(&g_load_counter);
  const bool first = guard.begin(0) == 1;
  reset();
  LOADER(*this, first).run();
  if (!first) {
    const ENV_LOAD_WINDOW_SERVICES& h = env_load_window_services();
    if (h.client_image_refresh) {
      // Binds this record while the hook runs, so the refresh works with the environment just
      // reloaded.
      ENV_BINDING bind(this);
      h.client_image_refresh(0);
    }
  }
  base.bind_env();
  if (first) g_first_load_done.store(true, std::memory_order_release);
}
