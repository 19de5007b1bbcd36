#include "settings/env_record.h"


#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "base/core/fixed_text.h"
#include "base/core/memory.h"
#include "base/sys/file_path.h"
#include "base/text/char_tables.h"
#include "base/text/secret_fields.h"
#include "settings/env_fields.h"
#include "settings/ini/ini_file.h"
#include "settings/lognames.h"
#include "settings/lognames_fm.h"
#include "settings/sect_hooks.h"

namespace {

ENV_GLOBALS make_globals() {
  ENV_GLOBALS g{};
  g.special_max_timers = 120;
  g.special_background_delay_action_interval = 100;
  g.exception_message_box_display = 1;
  g.browser_client_technology = 'J';
  g.special_set_param_remove_empty_strings = 1;
  g.concurrency_limit = 1;
  return g;
}

ENV_GLOBALS g_env_globals = make_globals();
ENV_LOAD_SERVICES g_hooks;
ENV_LOAD_SERVER_SERVICES g_server_hooks;
ENV_LOAD_WINDOW_SERVICES g_window_hooks;

struct KEY_ROW {
  const char* key;
  int number;
};

constexpr KEY_ROW COMPONENT_KEYS[9] = {
    {"Century", 31}, {"BatchPaintTime", 32}, {"AllowCreateInModify", 45},
    {"AllowUpdateInQuery", 46}, {"ISAMTransaction", 24}, {"IdleTime", 35},
    {"CenterScreenInOnline", 64}, {"RepositionAfterModify", 65}, {"DateMode", 1},
};

constexpr KEY_ROW RUNTIME_KEYS[41] = {
    {"Owner", 0}, {"TempDatabase", 22}, {"DateSeparator", 28}, {"TimeSeparator", 29},
    {"HTMLStyle", 98}, {"ContextInactivityTimeout", 123}, {"ContextUnloadTimeout", 124},
    {"RetryOperationTime", 126}, {"IOTiming", 129}, {"HTTPTimeout", 130},
    {"UseSignedBrowserClient", 132}, {"BrowserClientSubVersion", 131}, {"Ansi2Unicode", 133},
    {"ClosePrintedTablesInSubtasks", 134}, {"GenericTextPrinting", 135},
    {"HighResolutionPrint", 136}, {"MergeTrim", 137}, {"OriginalImageLoad", 138},
    {"PrintDataTrim", 139}, {"PScriptPrintNT", 140}, {"DecimalSeparator", 27},
    {"ThousandSeparator", 26}, {"RtfBufferSize", 36}, {"SpecialConvAddSlash", 141},
    {"SpecialFullExpandPrint", 142}, {"SpecialFullText", 143}, {"SpecialLastLinePrint", 144},
    {"SpecialPrinterOEM", 145}, {"SpecialLogToVisInIO", 159}, {"SpecialTrimAlignedData", 146},
    {"SpecialNullTerminateBlobs", 150}, {"LdapAddress", 151}, {"LdapConnectionString", 152},
    {"LdapDomainContext", 153}, {"SSLCACertificates", 154}, {"SSLClientCertificateFile", 155},
    {"SSLClientCertificatePassword", 156}, {"SpecialBeepOnWarning", 158}, {"Terminal", 16},
    {"RangePopTime", 33}, {"TempPopTime", 34},
};

}  // namespace

ENV_GLOBALS& env_globals() { return g_env_globals; }
ENV_LOAD_SERVICES env_load_services_set(const ENV_LOAD_SERVICES& services) {
  return std::exchange(g_hooks, services);
}

const ENV_LOAD_SERVICES& env_load_services() { return g_hooks; }

ENV_LOAD_SERVER_SERVICES env_load_server_services_set(const ENV_LOAD_SERVER_SERVICES& services) {
  return std::exchange(g_server_hooks, services);
}

const ENV_LOAD_SERVER_SERVICES& env_load_server_services() { return g_server_hooks; }

ENV_LOAD_WINDOW_SERVICES env_load_window_services_set(const ENV_LOAD_WINDOW_SERVICES& services) {
  return std::exchange(g_window_hooks, services);
}

const ENV_LOAD_WINDOW_SERVICES& env_load_window_services() { return g_window_hooks; }

void env_globals_free() {
  if (g_env_globals.checker_message_table) mem_release(g_env_globals.checker_message_table);
  g_env_globals.checker_message_table = nullptr;
}

// ---- construction ----

ENV_RECORD::ENV_RECORD(GCTX* owner_ctx)
    : runtime(this), top(this), owner(owner_ctx), base(this), k{} {
  set_construction_values();
  std::memset(user_id, ' ', sizeof user_id);
  std::memset(password, ' ', sizeof password);
  std::memset(user_name, ' ', sizeof user_name);
  std::memset(user_note, ' ', sizeof user_note);
  std::memset(saved_user_id, ' ', sizeof saved_user_id);
  std::memset(saved_password, ' ', sizeof saved_password);
  store_login();
  base.bind_env();
  for (auto& r : resolved) r = &base;
}

void ENV_RECORD::set_construction_values() {
  k.retry_operation_time = 600;
  k.font_width = 10;
  k.font_height = 16;
  k.use_signed_browser_client = 1;
  k.new_ime_ctrl = 'N';
  k.print_queue_delimit = '/';
  k.print_cancel = 1;
  k.default_date = -1;
  k.mail_connection_timeout = -1;
  k.mail_operation_timeout = -1;
  k.import_create_err_handler = 'N';
  k.special_paint_form_in_create = 1;
  k.merge_flush_size = 51200;
  k.special_com_change_props = 1;
  k.special_null_terminate_blobs = 1;
  k.special_beep_on_warning = 1;
  k.special_v10_export = 1;
}

ENV_RECORD::~ENV_RECORD() {
  free_section_lists();
  runtime.free_all();
  top.free_all();
  free_printers();
  free_printer_overrides();
  free_logical_names();
  reset();
  runtime.clear_all();
  top.clear_all();
  base.clear_all();
}

// ---- resolution ----

void ENV_RECORD::resolve(int n) {
  resolved[n] = top.is_set(n) ? &top : runtime.is_set(n) ? &runtime : &base;
}

void ENV_RECORD::rebind_settings() {
  for (int n = 0; n < SETTING_COUNT; ++n) resolve(n);
}

void ENV_RECORD::drop_top_layer() {
  for (int n = 0; n < SETTING_COUNT; ++n) {
    if (top.is_set(n)) top.clear(n);
    resolved[n] = runtime.is_set(n) ? &runtime : &base;
  }
}

bool ENV_RECORD::component_key_lookup(const char* key, int* kind, int* number) {
  for (int i = 0; i < 9; ++i) {
    if (text_same_nocase(COMPONENT_KEYS[i].key, key)) {
      if (kind) *kind = i;
      if (number) *number = COMPONENT_KEYS[i].number;
      return true;
    }
  }
  return false;
}

bool ENV_RECORD::runtime_key_lookup(const char* key, int* number, bool* kept_out_of_file) {
  for (const KEY_ROW& row : RUNTIME_KEYS) {
    if (text_same_nocase(row.key, key)) {
      if (number) *number = row.number;
      if (kept_out_of_file) *kept_out_of_file = row.number == 152;
      return true;
    }
  }
  return false;
}

void ENV_RECORD::key_written(const char* key) {
  if (!key) return;
  int n = -1;
  if (!component_key_lookup(key, nullptr, &n) && !runtime_key_lookup(key, &n, nullptr)) return;
  runtime.clear(n);
  resolved[n] = &base;
  if (n == SET_TEMP_DATABASE) {
    runtime.clear(SET_TEMP_DBMS);
    resolved[SET_TEMP_DBMS] = &base;
  }
}

// ---- logon ----

namespace {

void padded_to_text(char* dst, const char* src, int width) {
  const int32_t len = str_trim_len(src, width);
  std::memcpy(dst, src, static_cast<size_t>(len));
  dst[len] = 0;
}

}  // namespace

void ENV_RECORD::store_login() {
  padded_to_text(user_id_text, user_id, 30);
  padded_to_text(password_text, password, 20);
}

void ENV_RECORD::save_login() {
  std::memcpy(saved_user_id, user_id, sizeof saved_user_id);
  std::memcpy(saved_password, password, sizeof saved_password);
  saved_login = 1;
}

void ENV_RECORD::clear_saved_login() {
  if (!saved_login) return;
  saved_login = 0;
  std::memset(saved_user_id, ' ', sizeof saved_user_id);
  std::memset(saved_password, ' ', sizeof saved_password);
}

// ---- reset and copy ----

void ENV_RECORD::reset() {
  for (int32_t i = 0; i < ENV_FIELD_COUNT; ++i) {
    const ENV_FIELD& f = ENV_FIELDS[i];
    if ((f.flags & EF_GLOBAL) || (f.kind != EK_TEXT && f.kind != EK_DERIVED)) continue;
    char*& text = *static_cast<char**>(env_field_addr(f, k));
    if (text) mem_release(text);
    text = nullptr;
  }
  k.default_date = -1;
  // Owned texts are gone: the base layer must not keep their addresses.
  base.bind_env();
}

namespace {

char* text_copy(const char* src, int32_t buffer) {
  const int32_t len = static_cast<int32_t>(std::strlen(src));
  const int32_t size = buffer > len ? buffer : len + 1;
  char* t = static_cast<char*>(mem_zalloc(size));
  std::memcpy(t, src, static_cast<size_t>(len));
  return t;
}

}  // namespace

void ENV_RECORD::copy(const ENV_RECORD& source) {
  reset();
  for (int32_t i = 0; i < ENV_FIELD_COUNT; ++i) {
    const ENV_FIELD& f = ENV_FIELDS[i];
    if (f.flags & (EF_GLOBAL | EF_NO_COPY)) continue;
    void* dst = env_field_addr(f, k);
    const void* src = env_field_addr(f, source.k);
    switch (f.kind) {
      case EK_TEXT:
      case EK_DERIVED: {
        const char* s = *static_cast<char* const*>(src);
        int32_t buffer = 0;
        if (f.offset == offsetof(ENV_KEYS, directory_binding) ||
            f.offset == offsetof(ENV_KEYS, domain_name))
          buffer = 262;
        else if (f.offset == offsetof(ENV_KEYS, ctl_cache_files_path))
          buffer = 261;
        *static_cast<char**>(dst) = s ? text_copy(s, buffer) : nullptr;
        break;
      }
      case EK_FIXED:
      case EK_OWNER:
        std::memcpy(dst, src, static_cast<size_t>(f.kind == EK_OWNER ? f.param + 1 : f.param));
        break;
      case EK_CHAR:
        *static_cast<char*>(dst) = *static_cast<const char*>(src);
        break;
      default:
        std::memcpy(dst, src, 4);
        break;
    }
  }
  base.bind_env();
}

void ENV_RECORD::copy_from(const ENV_RECORD& other) {
  if (&other == this || (owner && owner == other.owner)) return;
  copy(other);
  copy_services(other);
  copy_printers(other);
  copy_logical_names(other);
  default_dbms = other.default_dbms;
  temp_dbms_number = other.temp_dbms_number;
}

// ---- formatting ----

namespace {

void put_text(char* out, int32_t size, const char* text, int32_t len) {
  if (size <= 0) return;
  if (len > size - 1) len = size - 1;
  if (len > 0) std::memcpy(out, text, static_cast<size_t>(len));
  out[len] = 0;
}

void put_cstr(char* out, int32_t size, const char* text) {
  put_text(out, size, text ? text : "", text ? static_cast<int32_t>(std::strlen(text)) : 0);
}

// A credential as it may be shown: masked as the table of secret fields says.
void mask_secret(const ENV_FIELD& f, const char* value, char* out, int32_t size) {
  put_cstr(out, size, value);
  if (size <= 0) return;
  const int32_t n = secret_mask(f.section, f.key, out, static_cast<int32_t>(std::strlen(out)));
  out[n < 0 ? 0 : n] = 0;
}

}  // namespace

bool ENV_RECORD::format_value(const char* key, char* out, int32_t size) const {
  const ENV_FIELD* f = env_field_find(key);
  if (!f) return false;
  char work[32];
  if (f->fix == FX_USER) {
    put_cstr(out, size, user_id_text);
  } else if (f->fix == FX_PASSWORD) {
    mask_secret(*f, password_text, out, size);
  } else {
    const void* p = env_field_addr(*f, k);
    switch (f->kind) {
      case EK_TEXT:
      case EK_DERIVED:
        if (f->flags & EF_SECRET)
          mask_secret(*f, *static_cast<char* const*>(p), out, size);
        else
          put_cstr(out, size, *static_cast<char* const*>(p));
        break;
      case EK_OWNER:
        put_cstr(out, size, static_cast<const char*>(p));
        break;
      case EK_FIXED:
        put_text(out, size, static_cast<const char*>(p), str_trim_len(static_cast<const char*>(p), f->param));
        break;
      case EK_BUF:
        put_text(out, size, static_cast<const char*>(p),
                 static_cast<int32_t>(strnlen(static_cast<const char*>(p), f->param)));
        break;
      case EK_CHAR:
        put_text(out, size, static_cast<const char*>(p), 1);
        break;
      case EK_CHARW: {
        char c = static_cast<char>(*static_cast<const int32_t*>(p));
        put_text(out, size, &c, 1);
        break;
      }
      case EK_YES:
      case EK_NOTNO:
        put_cstr(out, size, *static_cast<const int32_t*>(p) ? "Y" : "N");
        break;
      case EK_UINT:
        std::snprintf(work, sizeof work, "%" PRIu32, *static_cast<const uint32_t*>(p));
        put_cstr(out, size, work);
        break;
      default:
        std::snprintf(work, sizeof work, "%" PRId32, *static_cast<const int32_t*>(p));
        put_cstr(out, size, work);
        break;
    }
  }
  return true;
}

// ---- logical names ----

namespace {

constexpr int32_t kEntrySize = static_cast<int32_t>(sizeof(LOGNAME_ENTRY));

char* text_copy_n(const char* text, int32_t length) {
  if (length < 0) length = 0;
  auto* copy = static_cast<char*>(mem_zalloc(length + 1));
  if (length > 0) std::memcpy(copy, text, static_cast<std::size_t>(length));
  return copy;
}



}  // namespace

void ENV_RECORD::free_logical_names() {
  for (int32_t i = 0; i < logical_name_count; ++i) {
    mem_release(logical_names[i].name);
    mem_release(logical_names[i].value);
  }
  mem_release(logical_names);
  logical_names = nullptr;
  logical_name_count = 0;
}

void ENV_RECORD::load_logical_names() {
  free_logical_names();
  mem_array_room(logical_names, 0);
  char key[LOGNAMES_LOAD_ROOM];
  char value[LOGNAMES_LOAD_ROOM];
  const int32_t room = LOGNAMES_LOAD_ROOM - 1;
  std::vector<LOGNAME_ENTRY> read;
  for (int32_t len = ini_section_first(LOGNAMES_SECTION, key, LOGNAMES_LOAD_ROOM, value, room); len > 0;
       len = ini_section_next(LOGNAMES_SECTION, key, LOGNAMES_LOAD_ROOM, value, room)) {
    if (len > room) len = room;
    key[LOGNAMES_LOAD_ROOM - 1] = '\0';
    read.push_back(LOGNAME_ENTRY{text_copy_n(key, static_cast<int32_t>(std::strlen(key))), text_copy_n(value, len)});
  }
  // Sorted once; of names equal without regard to case the first read wins.
  sect_sort_unique(read, [](const LOGNAME_ENTRY& e) { return e.name; },
                   [](LOGNAME_ENTRY& e) {
                     mem_release(e.name);
                     mem_release(e.value);
                   });
  mem_array_room(logical_names, static_cast<int32_t>(read.size()));
  if (!read.empty()) std::memcpy(logical_names, read.data(), read.size() * sizeof(LOGNAME_ENTRY));
  logical_name_count = static_cast<int32_t>(read.size());
}

void ENV_RECORD::copy_logical_names(const ENV_RECORD& source) {
  if (&source == this) return;
  free_logical_names();
  if (!source.logical_names) return;
  mem_array_room(logical_names, source.logical_name_count);
  for (int32_t i = 0; i < source.logical_name_count; ++i) {
    const LOGNAME_ENTRY& e = source.logical_names[i];
    logical_names[i].name = text_copy_n(e.name, static_cast<int32_t>(std::strlen(e.name)));
    logical_names[i].value = text_copy_n(e.value, static_cast<int32_t>(std::strlen(e.value)));
  }
  logical_name_count = source.logical_name_count;
}

namespace {

// A file part that names a folder of its own; on this platform "/" is a
// separator as well as a real backslash.
bool names_folder(const char* path, int32_t file_part) {
  for (const char* p = path + file_part; *p; ++p)
    if (*p == '/' || (*p == '\\' && path_is_separator(path, static_cast<int32_t>(p - path)))) return true;
  return false;
}

}  // namespace

int ENV_RECORD::text_file_open(int32_t* handle, const char* name, char access, char share, char kind,
                               char flag) {
  if (!name || !*name) return FILE_ERR_MISSING;
  const LOGNAMES_FM_SERVICES& s = lognames_fm_services();
  char path[LOGNAMES_PATH_SIZE + 1] = {};
  char database[LOGNAMES_PATH_SIZE] = {};
  int32_t file_part = 0;
  s.db_file_path(name, path, &file_part, database, 0);
  path[LOGNAMES_PATH_SIZE] = '\0';
  database[LOGNAMES_PATH_SIZE - 1] = '\0';
  if (std::strcmp(database, "DEFAULT") != 0) return FILE_ERR_MISSING;
  if (file_part < 0 || file_part > static_cast<int32_t>(std::strlen(path))) file_part = 0;

  // A file part that names a folder of its own is opened as it is.
  const bool has_folder = names_folder(path, file_part);
  const int exists = s.file_exists(name);
  if (exists == 0 || has_folder) return s.io_file_open(owner, handle, name, access, share, kind, flag);
  char in_engine[FILE_NAME_ROOM];
  program_dir_file(in_engine, name);
  return s.io_file_open(owner, handle, in_engine, access, share, kind, flag);
}
