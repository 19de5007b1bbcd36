// ENV_RECORD: the environment record of one runtime context: the logon block,
// the three settings layers with the resolved table, the login texts, the
// key fields of the environment sections (env_keys.h) and the per-context
// run-time state.
//
// The record belongs to its context and is used by that context's thread.
// The current thread's record is reached through env_current() (env_context.h).
#pragma once

#include <cstdint>

#include "settings/db_sections.h"
#include "settings/env_keys.h"
#include "settings/printers.h"
#include "settings/setting_layer.h"
#include "settings/srv_sections.h"
#include "settings/sys_sections.h"

class GCTX;
class PARAM_DICT;

// Section of the logical names in the INI file.
inline constexpr const char* LOGNAMES_SECTION = "QUARN_LOGICAL_NAMES";
// Room of the key and value buffers of the table's load (1023 characters).
inline constexpr int32_t LOGNAMES_LOAD_ROOM = 1024;

// One logical name: owned NUL-terminated texts (memory blocks).
struct LOGNAME_ENTRY {
  char* name;
  char* value;
};

// Numbered settings read through the named accessors.
enum : int {
  SET_OWNER = 0, SET_DATE_MODE = 1, SET_DATE = 2, SET_USER_NAME = 3, SET_PASSWORD_FIELD = 4,
  SET_USER_ID = 5, SET_USER_TEXT = 6, SET_PASSWORD_TEXT = 7, SET_TERMINAL = 16,
  SET_TEMP_DBMS = 20, SET_TEMP_DATABASE = 22, SET_ISAM_TRANSACTION = 24,
  SET_THOUSAND_SEP = 26, SET_DECIMAL_SEP = 27, SET_DATE_SEP = 28, SET_TIME_SEP = 29,
  SET_CENTURY = 31, SET_BATCH_PAINT_TIME = 32, SET_RANGE_POP_TIME = 33, SET_TEMP_POP_TIME = 34,
  SET_IDLE_TIME = 35, SET_RTF_BUFFER_SIZE = 36, SET_ALLOW_CREATE_IN_MODIFY = 45,
  SET_ALLOW_UPDATE_IN_QUERY = 46, SET_RESIDENT_INI = 54, SET_CENTER_SCREEN = 64,
  SET_REPOSITION_AFTER_MODIFY = 65, SET_HTML_STYLE = 98, SET_TEMP_PATH = 100, SET_USERS_FILE = 103,
  SET_CONTEXT_INACTIVITY = 123, SET_CONTEXT_UNLOAD = 124, SET_RETRY_OPERATION_TIME = 126, SET_IO_TIMING = 129,
  SET_HTTP_TIMEOUT = 130, SET_BROWSER_SUB_VERSION = 131, SET_USE_SIGNED_BROWSER = 132,
  SET_ANSI2UNICODE = 133, SET_CLOSE_PRINTED_TABLES = 134, SET_GENERIC_TEXT_PRINTING = 135,
  SET_HIGH_RESOLUTION_PRINT = 136, SET_MERGE_TRIM = 137, SET_ORIGINAL_IMAGE_LOAD = 138,
  SET_PRINT_DATA_TRIM = 139, SET_PSCRIPT_PRINT_NT = 140, SET_CONV_ADD_SLASH = 141,
  SET_FULL_EXPAND_PRINT = 142, SET_FULL_TEXT = 143, SET_LAST_LINE_PRINT = 144,
  SET_PRINTER_OEM = 145, SET_TRIM_ALIGNED_DATA = 146, SET_NULL_TERMINATE_BLOBS = 150,
  SET_LDAP_ADDRESS = 151, SET_LDAP_CONNECTION_STRING = 152, SET_LDAP_DOMAIN_CONTEXT = 153,
  SET_SSL_CA_CERTIFICATES = 154, SET_SSL_CLIENT_CERT_FILE = 155, SET_SSL_CLIENT_CERT_PASSWORD = 156,
  SET_BEEP_ON_WARNING = 158, SET_LOG_TO_VIS_IN_IO = 159,
};

// Services of higher layers that the load, the save and the run-time
// settings call, one table per provider, each installed whole before any
// thread starts; each *_set returns the previous table.
//
// The runtime's, answered by its env_load_fill (engine_services_install).
struct ENV_LOAD_SERVICES {
  // A reload restarts the main context's idle timer when it runs (over the
  // event layer).
  void (*idle_timer_reset)(int32_t) = nullptr;
};
ENV_LOAD_SERVICES env_load_services_set(const ENV_LOAD_SERVICES& services);
const ENV_LOAD_SERVICES& env_load_services();

// The application server's, answered by its context table's installer
// (ctx_mgr_services_install, request/mrg).
struct ENV_LOAD_SERVER_SERVICES {
  // Whether the application server has been told to stop (appsrv_stopping).
  bool (*appsrv_stopping)() = nullptr;
};
ENV_LOAD_SERVER_SERVICES env_load_server_services_set(const ENV_LOAD_SERVER_SERVICES& services);
const ENV_LOAD_SERVER_SERVICES& env_load_server_services();

// The window system's, which is not built: empty until it stands.
struct ENV_LOAD_WINDOW_SERVICES {
  // After a reload: the frame's client-area image follows the calling
  // context's "MDIClientImageFile" (control layer; create switch). None
  // (window system): there is no frame.
  void (*client_image_refresh)(int32_t create) = nullptr;
};
ENV_LOAD_WINDOW_SERVICES env_load_window_services_set(const ENV_LOAD_WINDOW_SERVICES& services);
const ENV_LOAD_WINDOW_SERVICES& env_load_window_services();

class ENV_RECORD {
 public:
  explicit ENV_RECORD(GCTX* owner = nullptr);
  ~ENV_RECORD();
  ENV_RECORD(const ENV_RECORD&) = delete;
  ENV_RECORD& operator=(const ENV_RECORD&) = delete;

  // ---- settings (resolved top, else runtime, else base) ----
  void rebind_settings();
  void drop_top_layer();
  char setting_char(int n) const { return resolved[n]->get_char(n); }
  int32_t setting_int(int n) const { return resolved[n]->get_int(n); }
  int32_t setting_num(int n) const { return resolved[n]->get_num(n); }
  const char* setting_str(int n) const { return resolved[n]->get_str(n); }
  const void* setting_ptr(int n) const { return resolved[n]->get_ptr(n); }
  // Points the resolved entry of one number at the layer that now answers.
  void resolve(int n);

  const char* owner_text() const { return setting_str(SET_OWNER); }
  char date_mode() const { return setting_char(SET_DATE_MODE); }
  int32_t temp_dbms() const { return setting_int(SET_TEMP_DBMS); }
  int32_t isam_transaction() const { return setting_num(SET_ISAM_TRANSACTION); }
  char thousand_separator() const { return setting_char(SET_THOUSAND_SEP); }
  char decimal_separator() const { return setting_char(SET_DECIMAL_SEP); }
  char date_separator() const { return setting_char(SET_DATE_SEP); }
  char time_separator() const { return setting_char(SET_TIME_SEP); }
  int32_t century() const { return setting_int(SET_CENTURY); }
  int32_t batch_paint_time() const { return setting_int(SET_BATCH_PAINT_TIME); }
  int32_t idle_time() const { return setting_int(SET_IDLE_TIME); }
  int32_t rtf_buffer_size() const { return setting_int(SET_RTF_BUFFER_SIZE); }
  int32_t allow_create_in_modify() const { return setting_num(SET_ALLOW_CREATE_IN_MODIFY); }
  int32_t allow_update_in_query() const { return setting_num(SET_ALLOW_UPDATE_IN_QUERY); }
  int32_t center_screen_in_online() const { return setting_num(SET_CENTER_SCREEN); }
  int32_t reposition_after_modify() const { return setting_num(SET_REPOSITION_AFTER_MODIFY); }
  const char* html_style() const { return setting_str(SET_HTML_STYLE); }
  int32_t context_inactivity_timeout() const { return setting_int(SET_CONTEXT_INACTIVITY); }
  int32_t context_unload_timeout() const { return setting_int(SET_CONTEXT_UNLOAD); }
  int32_t retry_operation_time() const { return setting_int(SET_RETRY_OPERATION_TIME); }
  char io_timing() const { return setting_char(SET_IO_TIMING); }
  int32_t http_timeout() const { return setting_int(SET_HTTP_TIMEOUT); }
  const char* browser_client_sub_version() const { return setting_str(SET_BROWSER_SUB_VERSION); }
  int32_t use_signed_browser_client() const { return setting_num(SET_USE_SIGNED_BROWSER); }
  const char* ansi2unicode() const { return setting_str(SET_ANSI2UNICODE); }
  int32_t close_printed_tables_in_subtasks() const { return setting_num(SET_CLOSE_PRINTED_TABLES); }
  int32_t generic_text_printing() const { return setting_num(SET_GENERIC_TEXT_PRINTING); }
  int32_t high_resolution_print() const { return setting_num(SET_HIGH_RESOLUTION_PRINT); }
  int32_t merge_trim() const { return setting_num(SET_MERGE_TRIM); }
  int32_t original_image_load() const { return setting_num(SET_ORIGINAL_IMAGE_LOAD); }
  int32_t print_data_trim() const { return setting_num(SET_PRINT_DATA_TRIM); }
  int32_t pscript_print_nt() const { return setting_num(SET_PSCRIPT_PRINT_NT); }
  int32_t conv_add_slash() const { return setting_num(SET_CONV_ADD_SLASH); }
  int32_t special_full_expand_print() const { return setting_num(SET_FULL_EXPAND_PRINT); }
  int32_t special_full_text() const { return setting_num(SET_FULL_TEXT); }
  int32_t special_last_line_print() const { return setting_num(SET_LAST_LINE_PRINT); }
  int32_t special_printer_oem() const { return setting_num(SET_PRINTER_OEM); }
  int32_t special_trim_aligned_data() const { return setting_num(SET_TRIM_ALIGNED_DATA); }
  int32_t special_null_terminate_blobs() const { return setting_num(SET_NULL_TERMINATE_BLOBS); }
  int32_t special_beep_on_warning() const { return setting_num(SET_BEEP_ON_WARNING); }
  int32_t special_log_to_vis_in_io() const { return setting_num(SET_LOG_TO_VIS_IN_IO); }

  // Keyword tables: found, the kind (row) and setting number; the
  // kept-out-of-file flag for the runtime table.
  static bool component_key_lookup(const char* key, int* kind, int* number);
  static bool runtime_key_lookup(const char* key, int* number, bool* kept_out_of_file);
  // Applies a settings text of the application's run-time INI access;
  // whether any option was taken.
  bool apply_runtime_settings(const char* text, bool store);
  // A typed INI writer wrote this environment key: its run-time value stops
  // hiding the record's.
  void key_written(const char* key);

  // ---- logon ----
  void store_login();
  void save_login();
  void clear_saved_login();
  void set_eof_marker(bool on) { eof_marker = on ? 1 : 0; }

  // ---- load, copy, save, reset ----
  void load();
  void reset();
  void copy(const ENV_RECORD& source);
  void copy_from(const ENV_RECORD& other);
  // Writes the given keys of "QUARN_ENV" (the changed rows of the settings
  // editor, in its table's order); "Date" only when it differs from
  // editor_start_date. The caller flushes the INI.
  void save(const char* const* keys, int32_t count, int32_t editor_start_date);

  // The value of an environment key as text ("Y"/"N" for flags, decimal for
  // numbers), into out (NUL-terminated, cut to size); password keys are
  // masked. False when the record has no such key.
  bool format_value(const char* key, char* out, int32_t size) const;

  // ---- logical names ----
  // Frees the table, then fills it from the section "QUARN_LOGICAL_NAMES"
  // (override lines first, then file lines), in ascending order of name
  // without regard to case; of names equal without regard to case the first
  // is kept. The caller holds the INI file open and the INI lock.
  void load_logical_names();
  // Frees every name and value and the array; count 0.
  void free_logical_names();
  // Replaces the table by copies of the source's entries, in their order.
  void copy_logical_names(const ENV_RECORD& source);

  // ---- printers (section "QUARN_PRINTERS", printers.h) ----
  // The table from the section with the overrides laid over it
  // (PRINTER_TABLE::load). The caller holds the INI file open and the INI
  // lock.
  void load_printers() { printers.load(&printer_overrides); }
  void free_printers() { printers.free(); }
  void copy_printers(const ENV_RECORD& source) { printers.copy(source.printers); }
  int set_printer_override(const char* name, const char* value) { return printer_overrides.set(name, value); }
  void free_printer_overrides() { printer_overrides.free(); }
  int32_t printer_index(const char* name) const { return printers.index(name); }
  PRINTER_DEF* printer_at(int32_t i) const { return printers.at(i); }

  // Opens a configuration text file through the I/O file layer of the
  // owning context. The name's logical names are translated and a leading
  // "(" database ")" selects its database: an empty name or a database
  // other than "DEFAULT" gives 3. A name under which no file exists, whose
  // file part holds no folder, is opened in the engine's folder. The I/O
  // layer's code (0 when opened) is returned. The data layer answers the
  // path, the existence test and the open (LOGNAMES_FM_SERVICES).
  int text_file_open(int32_t* handle, const char* name, char access, char share, char kind, char flag);

  // ---- section lines set at run time, services (the section files) ----
  int set_database_line(const char* key, const char* value) { return databases.set_line(key, value); }
  void free_databases() { databases.free(); }
  int set_system_line(const char* key, const char* value) { return system_lines.set_line(key, value); }
  int32_t system_line_index(const char* key) const { return system_lines.index(key); }
  SYSTEM_DEF* system_line_def(int32_t position) { return system_lines.def(position); }
  void free_system_lines() { system_lines.free(); }
  // The run-time servers first, then the process-wide table.
  SERVER_DEF* find_server(const char* name) const { return server_lookup(&servers, name); }
  int set_server_line(const char* key, const char* value) { return servers.set_line(key, value); }
  void free_servers() { servers.free(); }
  // A repeated name clears this record's ResidentINI setting before the
  // process ends (SERVICE_TABLE::load).
  void load_services() { services.load(&k.resident_ini); }
  void free_services() { services.free(); }
  void copy_services(const ENV_RECORD& other) { services.copy(other.services); }
  // The run-time services first, then the record's table.
  SERVICE_DEF* find_service(const char* name);
  int set_service_line(const char* key, const char* value) { return service_lines.set_line(key, value); }
  void free_service_lines() { service_lines.free(); }
  // Frees every section list and the services.
  void free_section_lists();

  // ---- data ----
  // Logon block (blank-padded).
  char user_id[30];
  char password[20];  // upper case
  char user_name[30];
  char user_note[256];
  // Resolved table, runtime and top layers.
  SETTING_LAYER* resolved[SETTING_COUNT];
  SETTING_LAYER runtime;
  SETTING_LAYER top;
  // Login texts and the saved login.
  char user_id_text[31];
  char password_text[21];
  char saved_user_id[30];
  char saved_password[20];
  int32_t saved_login = 0;
  GCTX* owner;
  SETTING_LAYER base;
  ENV_KEYS k;
  // DBMS numbers of the default and the temporary database (settings 19, 20).
  int32_t default_dbms = 0;
  int32_t temp_dbms_number = 0;
  // Whether a Ctrl-Z byte ends a text file read line by line (I/O file layer).
  int32_t eof_marker = 0;
  // The context's override dictionary (keys "[" section "]" key), given by
  // the context; run-time settings texts record their options there.
  PARAM_DICT* overrides = nullptr;
  // "SpecialConvAddSlash" of "QUARN_SPECIALS" (the key field itself).
  int32_t& special_conv_add_slash = k.special_conv_add_slash;

  // The logical-name table (the record's last two fields). Sorted, no two
  // names equal without regard to case; once loaded an empty table is an
  // allocated array of no entries.
  LOGNAME_ENTRY* logical_names = nullptr;
  int32_t logical_name_count = 0;
  // The printer table and the run-time printer overrides.
  PRINTER_TABLE printers;
  PRINTER_OVERRIDES printer_overrides;
  // The section lines set at run time, and the service table.
  DB_LIST databases;
  SYSTEM_LINES system_lines;
  SERVER_LIST servers;
  SERVICE_TABLE services;
  SERVICE_LIST service_lines;

 private:
  void set_construction_values();
};

// Frees the process-wide owned values at engine clean-up.
void env_globals_free();

// Whether the first environment load of the process has run.
bool env_first_load_done();
