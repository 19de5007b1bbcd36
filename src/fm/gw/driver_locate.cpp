// DRIVER_LOCATE: gateway modules and plain libraries from the gateway folder.
#include "fm/gw/driver_locate.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "base/core/fatal.h"
#include "base/hooks/flwmtr.h"
#include "base/text/char_tables.h"
#include "fm/fm_services.h"
#include "fm/gw/gw_abi.h"
#include "platform/dynlib.h"
#include "settings/ini/ini_file.h"

extern char** environ;

// The communication gateway's entry record (fm/remote/comm_abi.h).
struct COMM_ENTRY;

namespace {

constexpr int32_t NAME_ROOM = 128;    // a cached module's name (with the NUL)
constexpr int32_t VALUE_ROOM = 261;   // the configured gateway name
constexpr int32_t DBMS_MODULES = 30;

// A database gateway's load of the libraries it calls (fm_libraries_load).
using LIBRARIES_FN = int32_t (*)();

struct MODULE_REC {
  std::unique_ptr<plat::dynlib> module;
  char name[NAME_ROOM];  // upper case, with extension
  void* entry;           // the entry's address, null for plain libraries
  char type;
  // A database gateway's libraries not loaded yet (gw_dbms_ready), or null.
  LIBRARIES_FN libraries = nullptr;
};

std::mutex g_lock;
std::vector<MODULE_REC>* g_cache = nullptr;
void* g_dbms_modules[DBMS_MODULES] = {};
// The module each DBMS index's gateway was last found in (a module may serve
// several indexes).
plat::dynlib* g_dbms_found[DBMS_MODULES] = {};
std::string* g_folder = nullptr;

std::vector<MODULE_REC>& cache() {
  if (!g_cache) g_cache = new std::vector<MODULE_REC>();
  return *g_cache;
}

void say(const char* format, const char* arg) {
  char text[400];
  std::snprintf(text, sizeof text, format, arg);
  gw_load_message(text);
}

// The entry of a module is called through its own function type.
using COMM_GET_FN = COMM_ENTRY* (*)();
using DBMS_GET_FN = DBMS_ENTRY* (*)();
using BIND_FN = void* (*)();

// Loads a gateway's libraries: false when one cannot be (the caller reports
// it as the module's load failure).
bool libraries_load(LIBRARIES_FN fn) { return fn() != 0; }

void* call_entry(char type, void* entry) {
  switch (type) {
    case DRIVER_COMM: return reinterpret_cast<COMM_GET_FN>(entry)();
    case DRIVER_DBMS: return reinterpret_cast<DBMS_GET_FN>(entry)();
    default: return reinterpret_cast<BIND_FN>(entry)();
  }
}

const char* entry_name(char type) {
  switch (type) {
    case DRIVER_COMM: return "comm_info_get";
    case DRIVER_DBMS: return "fm_info_get";
    case DRIVER_USER: return "QUARN_BIND";
    default: return nullptr;
  }
}

// The module file of a checked name (upper case, with its extension):
// lib + the name before the extension in lower case + .so.
std::string module_file(const char* name) {
  std::string stem(name);
  const std::size_t dot = stem.rfind('.');
  if (dot != std::string::npos) stem.resize(dot);
  for (char& c : stem)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return "lib" + stem + ".so";
}

}  // namespace

void gw_folder_set(const std::string& folder) {
  std::lock_guard<std::mutex> g(g_lock);
  if (!g_folder) g_folder = new std::string();
  *g_folder = folder;
  while (g_folder->size() > 1 && g_folder->back() == '/') g_folder->pop_back();
}

std::string gw_folder() {
  std::lock_guard<std::mutex> g(g_lock);
  return g_folder && !g_folder->empty() ? *g_folder : plat::engine_folder();
}

void gw_cache_init() {
  std::lock_guard<std::mutex> g(g_lock);
  cache();
}

void gw_cache_free() {
  std::lock_guard<std::mutex> g(g_lock);
  delete g_cache;
  g_cache = nullptr;
  for (void*& m : g_dbms_modules) m = nullptr;
  for (plat::dynlib*& m : g_dbms_found) m = nullptr;
}

void* gw_dbms_module(int32_t index) {
  std::lock_guard<std::mutex> g(g_lock);
  return index >= 0 && index < DBMS_MODULES ? g_dbms_modules[index] : nullptr;
}

bool gw_dbms_ready(int32_t index) {
  std::unique_lock<std::mutex> g(g_lock);
  if (index < 0 || index >= DBMS_MODULES || !g_dbms_found[index] || !g_cache) return false;
  for (MODULE_REC& r : *g_cache) {
    if (r.type != DRIVER_DBMS || r.module.get() != g_dbms_found[index]) continue;
    if (!r.libraries) return true;
    if (!libraries_load(r.libraries)) {
      char file[NAME_ROOM];
      std::memcpy(file, r.name, sizeof file);
      g.unlock();
      say(DRIVER_LOAD_FAILED_FORMAT, file);
      return false;
    }
    r.libraries = nullptr;
    return true;
  }
  return false;
}

void gw_message(const char* text) {
  const FM_SERVICES& s = fm_services();
  if (fm_background_mode()) {
    s.msg_show_text(nullptr, text);
  } else if (const FM_WINDOW_SERVICES& w = fm_window_services(); w.error_box) {
    w.error_box(text);
  } else {
    fm_trace("%s", text);
  }
}

void gw_load_message(const char* text) {
  if (fm_background_mode())
    flwmtr_error(nullptr, "%s", text);
  else
    gw_message(text);
}

void gw_key(char type, int32_t number, char* out) {
  const int n = number - 1 < 0 ? 0 : (number - 1) % 100;
  const char* stem = type == DRIVER_COMM ? "QNCOMM" : "QNDB";
  const std::size_t len = std::strlen(stem);
  std::memcpy(out, stem, len);
  out[len] = static_cast<char>('0' + n / 10);
  out[len + 1] = static_cast<char>('0' + n % 10);
  out[len + 2] = 0;
}

int32_t gw_name_lookup(const char* key, char* out, bool* bits16) {
  *bits16 = false;
  out[0] = 0;
  int32_t n;
  ini_lock();
  n = ini_read(GATEWAYS_SECTION, key, out, VALUE_ROOM);
  ini_unlock();
  while (n > 0 && out[n - 1] == ' ') --n;
  out[n] = 0;
  if (n == 0 && environ) {
    // The first entry of the environment longer than the key that begins
    // with it (letter case aside); its value follows one more character.
    const int32_t klen = static_cast<int32_t>(std::strlen(key));
    for (char** e = environ; *e; ++e) {
      // Longer than the key: its length up to one past the key's is enough.
      if (::strnlen(*e, static_cast<std::size_t>(klen) + 1) <= static_cast<std::size_t>(klen) ||
          !text_same_nocase(*e, klen, key, klen))
        continue;
      const char* value = *e + klen + 1;
      n = static_cast<int32_t>(std::strlen(value));
      if (n > VALUE_ROOM) n = VALUE_ROOM;
      std::memcpy(out, value, static_cast<std::size_t>(n));
      out[n] = 0;
      break;
    }
  }
  if (char* comma = std::strchr(out, ',')) {
    if (comma != out && std::strlen(comma) > 5) {
      char mark[VALUE_ROOM + 1];
      std::snprintf(mark, sizeof mark, "%s", comma + 1);
      str_upper_n(mark, static_cast<int32_t>(std::strlen(mark)));
      *bits16 = std::strcmp(mark, "16BIT") == 0;
    }
    *comma = 0;
  }
  return static_cast<int32_t>(std::strlen(out));
}

void* DRIVER_LOCATE(char type, const void* name) {
  const char* entry = nullptr;
  char file[VALUE_ROOM + 8] = {};
  int32_t number = 0;
  bool bits16 = false;
  switch (type) {
    case DRIVER_COMM:
    case DRIVER_DBMS: {
      number = name ? *static_cast<const uint8_t*>(name) : 0;
      const int32_t top = type == DRIVER_COMM ? 10 : DBMS_MODULES;
      if (number < 1 || number > top) return nullptr;
      char key[16];
      gw_key(type, number, key);
      gw_name_lookup(key, file, &bits16);
      break;
    }
    case DRIVER_LIBRARY:
    case DRIVER_USER:
      std::snprintf(file, VALUE_ROOM + 1, "%s", name ? static_cast<const char*>(name) : "");
      break;
    default:
      abnormal_termination(DRIVER_BAD_TYPE_TEXT, static_cast<unsigned char>(type), 0);
      return nullptr;
  }
  entry = entry_name(type);
  int32_t len = static_cast<int32_t>(std::strlen(file));
  while (len > 0 && file[len - 1] == ' ') --len;
  file[len] = 0;
  if (len == 0) return nullptr;
  str_upper_n(file, len);
  // Modules load from the gateway folder only: a path or a drive is refused.
  if (std::strpbrk(file, "/\\:")) {
    say(DRIVER_BAD_NAME_FORMAT, file);
    return nullptr;
  }
  const char* dot = std::strrchr(file, '.');
  if (!dot) {
    std::strcat(file, ".DLL");
  } else if (std::strcmp(dot + 1, "DLL") != 0 && std::strcmp(dot + 1, "EXE") != 0) {
    say(DRIVER_BAD_NAME_FORMAT, file);
    return nullptr;
  }
  if (bits16) {
    say(DRIVER_16BIT_FORMAT, file);
    return nullptr;
  }
  if (std::strlen(file) >= static_cast<std::size_t>(NAME_ROOM)) {
    say(DRIVER_BAD_NAME_FORMAT, file);
    return nullptr;
  }

  void* call = nullptr;
  // Outside background mode a gateway's libraries load with it, so that one
  // that cannot be loaded is reported at once, as a module that does not load.
  const bool libraries_now = type == DRIVER_DBMS && !fm_background_mode();
  {
    std::unique_lock<std::mutex> g(g_lock);
    for (MODULE_REC& r : cache()) {
      if (r.type != type || std::strcmp(r.name, file) != 0) continue;
      if (type == DRIVER_LIBRARY) return r.module.get();
      if (libraries_now && r.libraries) {
        if (!libraries_load(r.libraries)) {
          g.unlock();
          say(DRIVER_LOAD_FAILED_FORMAT, file);
          return nullptr;
        }
        r.libraries = nullptr;
      }
      if (type == DRIVER_DBMS) g_dbms_found[number - 1] = r.module.get();
      call = r.entry;
      break;
    }
    if (!call) {
      const std::string folder = g_folder && !g_folder->empty() ? *g_folder : plat::engine_folder();
      auto module = std::make_unique<plat::dynlib>();
      if (!module->open(folder + "/" + module_file(file), false)) {
        g.unlock();
        say(DRIVER_LOAD_FAILED_FORMAT, file);
        return nullptr;
      }
      if (type != DRIVER_LIBRARY) {
        call = module->symbol(entry, false);
        if (!call) {
          module->close();
          g.unlock();
          say(DRIVER_LOAD_FAILED_FORMAT, file);
          return nullptr;
        }
      }
      LIBRARIES_FN libraries = nullptr;
      if (type == DRIVER_DBMS) {
        libraries = reinterpret_cast<LIBRARIES_FN>(module->symbol(FM_LIBRARIES_LOAD_ENTRY, false));
        if (libraries && libraries_now) {
          if (!libraries_load(libraries)) {
            module->close();
            g.unlock();
            say(DRIVER_LOAD_FAILED_FORMAT, file);
            return nullptr;
          }
          libraries = nullptr;
        }
      }
      MODULE_REC rec;
      std::memcpy(rec.name, file, std::strlen(file) + 1);
      rec.libraries = libraries;
      rec.entry = call;
      rec.type = type;
      rec.module = std::move(module);
      plat::dynlib* handle = rec.module.get();
      cache().push_back(std::move(rec));
      if (type == DRIVER_LIBRARY) return handle;
      if (type == DRIVER_DBMS) {
        g_dbms_modules[number - 1] = handle;
        g_dbms_found[number - 1] = handle;
        if (number == 17) ::setenv(AS400_GATEWAY_VARIABLE, file, 1);
      }
    }
  }
  return call_entry(type, call);
}
