// The INI and environment built-ins: entries of the INI file and of the
// context's run-time overrides, logical-name substitution and the process's
// environment variables. Every read or write of the INI lines runs between
// ini_lock and ini_unlock with the file held open.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/core/memory.h"
#include "base/text/char_tables.h"
#include "base/text/mstring.h"
#include "base/text/secret_fields.h"
#include "base/sys/translation_file.h"
#include "builtins/frame.h"
#include "builtins/http/http_funcs.h"
#include "builtins/xml/xml_funcs.h"
#include "builtins/register.h"
#include "expr/func_tab.h"
#include "platform/loggw.h"
#include "platform/wipe.h"
#include "rt/run/gctx.h"
#include "settings/collate.h"
#include "settings/env_context.h"
#include "settings/env_record.h"
#include "settings/env_sections.h"
#include "settings/ini/ini_file.h"
#include "settings/kbdmap.h"
#include "settings/lognames.h"
#include "settings/param_dict.h"
#include "settings/sect_hooks.h"
#include "settings/users/usr_security.h"

namespace {

enum : int {
  OP_ENV = 54,
  OP_INIGET = 55,
  OP_INIPUT = 56,
  OP_INIGETLN = 241,
  OP_TRANSLATE = 373,
  OP_OSENVGET = 490,
  OP_OSENVSET = 491,
  OP_TRANSLATENR = 499,
};

constexpr std::size_t ENTRY_MAX = 1023;
constexpr int32_t VALUE_ROOM = 1024;
constexpr int32_t SETTING_TEXT_MAX = 260;
constexpr const char* ENV_SECTION = "QUARN_ENV";
constexpr const char* GATEWAYS_SECTION = "QUARN_GATEWAYS";

void trim_right(std::string& s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
}

// An alpha argument cut to the entry limit, trailing blanks removed.
std::string entry_arg(EXP_CTX& ctx, int k) {
  std::string s = builtin_arg_string(ctx, k);
  if (s.size() > ENTRY_MAX) s.resize(ENTRY_MAX);
  trim_right(s);
  return s;
}

void ret(EXP_CTX& ctx, const std::string& s) { ctx.ret_alpha(s.data(), static_cast<int32_t>(s.size())); }

// The INI file held open under the INI lock for one step.
class INI_HOLD {
 public:
  INI_HOLD() {
    ini_lock();
    ini_open(0);
  }
  ~INI_HOLD() {
    ini_close();
    ini_unlock();
  }
  INI_HOLD(const INI_HOLD&) = delete;
  INI_HOLD& operator=(const INI_HOLD&) = delete;
};

// Section and key of an entry name ("[section]key", QUARN_ENV when the
// section is missing), as ini_parse_option splits it.
struct ENTRY_NAME {
  std::string section, key, value;
};
ENTRY_NAME split_entry(const std::string& text) {
  std::vector<char> work(text.begin(), text.end());
  work.push_back(0);
  char* cursor = work.data();
  char *section = nullptr, *key = nullptr, *value = nullptr;
  ini_parse_option(&cursor, &section, &key, &value);
  ENTRY_NAME e;
  if (section) e.section = section;
  if (key) e.key = key;
  if (value) e.value = value;
  trim_right(e.key);
  trim_right(e.value);
  return e;
}

std::string yes_no(int32_t v) { return v ? "Y" : "N"; }
std::string decimal(int32_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%" PRId32, v);
  return buf;
}

// ---- Env ------------------------------------------------------------------------

void body_env(EXP_CTX& ctx, int32_t) {
  const std::string a = builtin_arg_string(ctx, 1);
  char c = a.empty() ? ' ' : a[0];
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  ENV_RECORD* env = env_current();
  if (!env) {
    ret(ctx, " ");
    return;
  }
  switch (c) {
    case 'D': {
      const char d = env->setting_char(SET_DATE_MODE);
      ctx.ret_alpha(&d, 1);
      return;
    }
    case 'O': {
      const char* owner = env->setting_str(SET_OWNER);
      ctx.ret_alpha_ref(owner ? owner : "", owner ? static_cast<int32_t>(std::strlen(owner)) : 0);
      return;
    }
    case 'P': {
      const char p = env->k.input_password;
      ctx.ret_alpha(&p, 1);
      return;
    }
    default:
      ret(ctx, " ");
  }
}

// ---- INIGet -------------------------------------------------------------------------

// The run-time settings of the component table, answered from the record.
bool runtime_setting_text(const ENV_RECORD& env, int number, std::string& out) {
  switch (number) {
    case SET_DATE_MODE:
      out.assign(1, env.setting_char(number));
      return true;
    case SET_ISAM_TRANSACTION:
    case SET_ALLOW_CREATE_IN_MODIFY:
    case SET_ALLOW_UPDATE_IN_QUERY:
    case SET_CENTER_SCREEN:
    case SET_REPOSITION_AFTER_MODIFY:
      out = yes_no(env.setting_num(number));
      return true;
    case SET_CENTURY:
    case SET_BATCH_PAINT_TIME:
    case SET_IDLE_TIME:
      out = decimal(env.setting_int(number));
      return true;
    default:
      return false;
  }
}

// The settings of the environment-record table. False for the keys that
// have no delivery form (the caller then reads no file).
bool record_setting_text(const ENV_RECORD& env, int number, std::string& out) {
  switch (number) {
    case SET_OWNER:
    case SET_TEMP_DATABASE:
    case SET_HTML_STYLE:
    case SET_BROWSER_SUB_VERSION:
    case SET_ANSI2UNICODE:
    case SET_LDAP_ADDRESS:
    case SET_LDAP_CONNECTION_STRING:
    case SET_LDAP_DOMAIN_CONTEXT:
    case SET_SSL_CLIENT_CERT_FILE: {
      const char* s = env.setting_str(number);
      out.assign(s ? s : "");
      if (out.size() > static_cast<std::size_t>(SETTING_TEXT_MAX)) out.resize(SETTING_TEXT_MAX);
      trim_right(out);
      return true;
    }
    case SET_SSL_CA_CERTIFICATES: {
      const Mstring whole(env.setting_str(number) ? env.setting_str(number) : "");
      out.assign(whole.c_str(), whole.length());
      return true;
    }
    case SET_SSL_CLIENT_CERT_PASSWORD:
      out.clear();
      return true;
    case SET_TERMINAL:
    case SET_RANGE_POP_TIME:
    case SET_TEMP_POP_TIME:
    case SET_RTF_BUFFER_SIZE:
    case SET_CONTEXT_INACTIVITY:
    case SET_CONTEXT_UNLOAD:
    case SET_RETRY_OPERATION_TIME:
    case SET_HTTP_TIMEOUT:
      out = decimal(env.setting_int(number));
      return true;
    case SET_THOUSAND_SEP:
    case SET_DECIMAL_SEP:
    case SET_DATE_SEP:
    case SET_TIME_SEP:
    case SET_IO_TIMING:
      out.assign(1, env.setting_char(number));
      return true;
    case SET_USE_SIGNED_BROWSER:
    case SET_CLOSE_PRINTED_TABLES:
    case SET_GENERIC_TEXT_PRINTING:
    case SET_HIGH_RESOLUTION_PRINT:
    case SET_MERGE_TRIM:
    case SET_ORIGINAL_IMAGE_LOAD:
    case SET_PRINT_DATA_TRIM:
    case SET_PSCRIPT_PRINT_NT:
    case SET_CONV_ADD_SLASH:
    case SET_FULL_EXPAND_PRINT:
    case SET_FULL_TEXT:
    case SET_LAST_LINE_PRINT:
    case SET_PRINTER_OEM:
      out = yes_no(env.setting_num(number));
      return true;
    default:
      return false;
  }
}

// The four sections answered from the context's lists: true when the key
// names an entry, its stored value in out.
bool list_entry_text(ENV_RECORD& env, const ENTRY_NAME& e, std::string& out) {
  Mstring text;
  if (text_same_nocase(e.section.c_str(), "QUARN_PRINTERS")) {
    const int32_t i = env.printer_index(e.key.c_str());  // from 1; 0 when none
    const PRINTER_DEF* p = i > 0 ? env.printer_at(i - 1) : nullptr;
    if (!p) return false;
    printer_format_value(p, text);
  } else if (text_same_nocase(e.section.c_str(), "QUARN_SERVICES")) {
    const SERVICE_DEF* s = env.find_service(e.key.c_str());
    if (!s) return false;
    service_def_format(*s, text);
  } else if (text_same_nocase(e.section.c_str(), "QUARN_DATABASES")) {
    std::string key = e.key;
    if (sect_language_letter() == 'H') mem_reverse(key.data(), static_cast<int32_t>(key.size()));
    const DB_DEF* d = db_find(&env, key.c_str());
    if (!d) return false;
    db_def_format(*d, text);
  } else if (text_same_nocase(e.section.c_str(), "QUARN_SERVERS")) {
    const SERVER_DEF* s = env.find_server(e.key.c_str());
    if (!s) return false;
    server_def_format(*s, text);
  } else {
    return false;
  }
  out.assign(text.c_str(), text.length());
  return true;
}

void body_iniget(EXP_CTX& ctx, int32_t) {
  std::string name = entry_arg(ctx, 1);
  if (name.empty() || name[0] != '[') name = std::string("[") + ENV_SECTION + "]" + name;
  const ENTRY_NAME e = split_entry(name);
  const bool env_section = text_same_nocase(e.section.c_str(), ENV_SECTION);
  if (env_section && text_same_nocase(e.key.c_str(), "PASSWORD")) {
    ret(ctx, "");
    return;
  }
  ENV_RECORD* env = env_current();
  std::string value;
  bool found = false;
  if (env && env->overrides) {
    int32_t length = 0;
    void* data = nullptr;
    if (env->overrides->get(name.c_str(), &length, &data, nullptr, nullptr) && data) {
      value.assign(static_cast<const char*>(data), static_cast<std::size_t>(length));
      found = true;
    }
  }
  {
    INI_HOLD hold;
    if (env && list_entry_text(*env, e, value)) found = true;
  }
  if (env && env_section) {
    int kind = 0, number = 0;
    if (ENV_RECORD::component_key_lookup(e.key.c_str(), &kind, &number)) {
      if (runtime_setting_text(*env, number, value)) found = true;
    } else if (ENV_RECORD::runtime_key_lookup(e.key.c_str(), &number, nullptr)) {
      if (record_setting_text(*env, number, value)) found = true;
      // Keys without a delivery form read no file: the override or nothing.
      if (!found) value.clear();
      found = true;
    }
  }
  if (!found) {
    INI_HOLD hold;
    std::vector<char> buf(VALUE_ROOM);
    const int32_t n = ini_read(e.section.c_str(), e.key.c_str(), buf.data(), VALUE_ROOM);
    value.assign(buf.data(), static_cast<std::size_t>(n > 0 ? n : 0));
  }
  // Credentials never leave for the application.
  if (ini_secret_field(e.section.c_str(), e.key.c_str()) >= 0 && !value.empty()) {
    const int32_t n = ini_secret_mask(e.section.c_str(), e.key.c_str(), value.data(),
                                      static_cast<int32_t>(value.size()));
    value.resize(static_cast<std::size_t>(n > 0 ? n : 0));
  }
  ret(ctx, value);
}

// ---- INIPut ----------------------------------------------------------------------------

// Only the evaluating context's supervisor; a context of no owner has none.
bool is_supervisor(EXP_CTX& ctx) { return ctx.owner && ctx.owner->security.is_supervisor(); }

// The reloads the change flags of a written text ask for.
void reload_changed(ENV_RECORD& env, int32_t changes) {
  if (changes & INI_CHG_ENV) env.load();
  if (changes & (INI_CHG_DEFAULT_DB | INI_CHG_TEMP_DB)) {
    char name[VALUE_ROOM + 1] = {};
    int found = 0;
    if (changes & INI_CHG_DEFAULT_DB) {
      const int32_t n = ini_read(ENV_SECTION, "DefaultDatabase", name, VALUE_ROOM);
      name[n > 0 ? n : 0] = 0;
      env.default_dbms = db_kind_by_name(&env, name, &found);
    }
    if (changes & INI_CHG_TEMP_DB) {
      const int32_t n = ini_read(ENV_SECTION, "TempDatabase", name, VALUE_ROOM);
      name[n > 0 ? n : 0] = 0;
      env.temp_dbms_number = db_kind_by_name(&env, name, &found);
    }
  }
  if (changes & INI_CHG_KBDMAP) {
    char name[VALUE_ROOM + 1] = {};
    const int32_t n = ini_read(ENV_SECTION, "KeyboardMappingFile", name, VALUE_ROOM);
    name[n > 0 ? n : 0] = 0;
    while (n > 0 && name[0] && name[std::strlen(name) - 1] == ' ') name[std::strlen(name) - 1] = 0;
    kbdmap_load(name);
  }
  if (changes & INI_CHG_COLLATE) collate_tables_load();
  if (changes & INI_CHG_SERVICES) {
    env.free_services();
    env.load_services();
  }
  if (changes & INI_CHG_LOGNAMES) {
    env.free_logical_names();
    env.load_logical_names();
  }
  if (changes & INI_CHG_PRINTERS) {
    env.free_printers();
    env.load_printers();
  }
  if (changes & INI_CHG_SYSTEMS) {
    system_table_free();
    system_table_load(&env.system_lines);
  }
}

// The settings of QUARN_ENV that switch the engine's protections on or off
// or bound what outside input may cost: the INI file's (an administrator's)
// only, never an expression's.
const char* const kSafetyKeys[] = {
    USR_LDAP_ALLOW_PLAIN_KEY, "SSLCACertificates", HTTP_REPLY_LIMIT_KEY, XML_ENTITY_LIMIT_KEY, XML_DEPTH_LIMIT_KEY,
};

bool safety_key(const char* section, const char* key) {
  if (!section || !key || !text_same_nocase(section, ENV_SECTION)) return false;
  for (const char* k : kSafetyKeys)
    if (text_same_nocase(key, k)) return true;
  return false;
}

// Whether any option of a settings text passes the test (section, key with
// trailing blanks removed); an included settings file ("@", whose options
// are not seen here) answers at_include.
template <class TEST>
bool any_option(const std::string& text, bool at_include, TEST test) {
  std::vector<char> work(text.begin(), text.end());
  work.push_back(0);
  char* p = work.data();
  for (;;) {
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p) return false;
    if (*p == '@') return at_include;
    if (*p == '/' || *p == '-') ++p;
    char *section = nullptr, *key = nullptr, *value = nullptr;
    const int more = ini_parse_option(&p, &section, &key, &value);
    std::string k = key ? key : "";
    trim_right(k);
    if (test(section ? section : ENV_SECTION, k.c_str())) return true;
    if (!more) return false;
  }
}

// Whether any option of a settings text names a safety setting. (An
// included settings file is a supervisor's only: see touches_gateways.)
bool touches_safety(const std::string& text) { return any_option(text, false, safety_key); }

// Whether any option of a settings text writes the gateways section, or the
// text includes a settings file.
bool touches_gateways(const std::string& text) {
  return any_option(text, true, [](const char* section, const char*) {
    return text_same_nocase(section, GATEWAYS_SECTION);
  });
}

void body_iniput(EXP_CTX& ctx, int32_t) {
  std::string text = entry_arg(ctx, 1);
  const bool write = builtin_arg_logical(ctx, 2);
  if (text.find('=') == std::string::npos) {
    ctx.ret_logical(false);
    return;
  }
  if (text[0] != '[') text = std::string("[") + ENV_SECTION + "]" + text;
  const ENTRY_NAME e = split_entry(text);
  // The gateway modules the engine loads are named in their section: a
  // supervisor's change only.
  if (touches_gateways(text) && !is_supervisor(ctx)) {
    ctx.ret_logical(false);
    return;
  }
  if (touches_safety(text)) {
    loggw_put(LOGGW_DEFAULT, 0, "INIPut: a safety setting is changed in the INI file only");
    ctx.ret_logical(false);
    return;
  }
  ENV_RECORD* env = env_current();
  if (!env) {
    ctx.ret_logical(false);
    return;
  }
  const bool applied = env->apply_runtime_settings(text.c_str(), write);
  if (write && applied) {
    char user_id[30], password[20], user_name[30];
    std::memcpy(user_id, env->user_id, sizeof user_id);
    std::memcpy(password, env->password, sizeof password);
    std::memcpy(user_name, env->user_name, sizeof user_name);
    ini_lock();
    ini_open(0);
    const int32_t changes = ini_parse_settings(text.c_str(), 0, 1);
    reload_changed(*env, changes);
    ini_flush();
    ini_close();
    if (text.size() > 1 && text.compare(1, 14, "QUARN_LANGUAGE") == 0) {
      if (ctx.owner) ctx.owner->translation.open(nullptr);
    }
    if (ENV_RECORD* main = env_main(); main && main != env) main->copy_from(*env);
    ini_unlock();
    std::memcpy(env->user_id, user_id, sizeof user_id);
    std::memcpy(env->password, password, sizeof password);
    std::memcpy(env->user_name, user_name, sizeof user_name);
    plat::secret_wipe_buffer(password, sizeof password);
    env->store_login();
  }
  bool result = true;
  if (applied) {
    const char* s = e.section.c_str();
    const char* k = e.key.c_str();
    const char* v = e.value.c_str();
    if (text_same_nocase(s, "QUARN_SERVICES")) {
      result = env->set_service_line(k, v) != 0;
    } else if (text_same_nocase(s, "QUARN_DATABASES")) {
      result = env->set_database_line(k, v) != 0;
    } else if (text_same_nocase(s, "QUARN_SERVERS")) {
      result = env->set_server_line(k, v) != 0;
    } else if (text_same_nocase(s, "QUARN_SYSTEMS")) {
      result = env->set_system_line(k, v) != 0;
      INI_HOLD hold;
      system_table_free();
      system_table_load(&env->system_lines);
    } else if (text_same_nocase(s, "QUARN_PRINTERS")) {
      result = env->set_printer_override(k, v) != 0;
      INI_HOLD hold;
      env->free_printers();
      env->load_printers();
    }
  }
  ctx.ret_logical(result);
}

// ---- INIGetLn ------------------------------------------------------------------------------

void body_inigetln(EXP_CTX& ctx, int32_t) {
  std::string text = builtin_arg_string(ctx, 1);
  if (text.size() > ENTRY_MAX) text.resize(ENTRY_MAX);
  const int32_t n = builtin_arg_int(ctx, 2);
  const std::size_t open = text.find('[');
  const std::size_t close = open == std::string::npos ? open : text.find(']', open + 1);
  if (close == std::string::npos || n <= 0) {
    ret(ctx, "");
    return;
  }
  const std::string section = text.substr(open + 1, close - open - 1);
  const bool dbcs = sect_language_letter() == 'J';
  char key[VALUE_ROOM + 1] = {};
  std::vector<char> value(VALUE_ROOM + 1);
  INI_HOLD hold;
  int32_t count = 0;
  for (int32_t len = ini_section_first(section.c_str(), key, VALUE_ROOM, value.data(), VALUE_ROOM);
       len > 0 || (dbcs && key[0]);
       len = ini_section_next(section.c_str(), key, VALUE_ROOM, value.data(), VALUE_ROOM)) {
    if (++count < n) continue;
    std::string v(value.data(), static_cast<std::size_t>(len > 0 ? len : 0));
    trim_right(v);
    // The walk hands values out as they are: credentials are masked here.
    const int32_t m = ini_secret_mask(section.c_str(), key, v.data(), static_cast<int32_t>(v.size()));
    v.resize(static_cast<std::size_t>(m > 0 ? m : 0));
    ret(ctx, std::string(key) + "=" + v);
    return;
  }
  ret(ctx, "");
}

// ---- Translate, TranslateNR --------------------------------------------------------------------

void translate(EXP_CTX& ctx, int remove_unknown) {
  const std::string text = builtin_arg_string(ctx, 1);
  std::size_t size = std::max<std::size_t>(text.size(), 261);
  std::vector<char> buf;
  for (;;) {
    buf.assign(size + 1, 0);
    std::memcpy(buf.data(), text.data(), text.size());
    int32_t missing = 0;
    lognames_translate(buf.data(), static_cast<int32_t>(size), static_cast<int32_t>(text.size()), LOGNAMES_PUBLIC,
                       &missing, remove_unknown);
    if (missing <= 0) break;
    size += static_cast<std::size_t>(missing);
  }
  buf[size] = 0;
  ctx.ret_alpha(buf.data(), static_cast<int32_t>(std::strlen(buf.data())));
}
void body_translate(EXP_CTX& ctx, int32_t) { translate(ctx, 1); }
void body_translate_nr(EXP_CTX& ctx, int32_t) { translate(ctx, 0); }

// ---- OSEnvGet, OSEnvSet ---------------------------------------------------------------------------

void body_osenvget(EXP_CTX& ctx, int32_t) {
  const std::string name = entry_arg(ctx, 1);
  // A variable of the secret table (the supervisor's password) is not handed out.
  const char* v = name.empty() || secret_env_var(name.c_str()) ? nullptr : std::getenv(name.c_str());
  ret(ctx, v ? std::string(v) : std::string());
}

// The variables that the engine's libraries (and the programs it starts)
// read for their protections: TLS checks and trusted authorities, proxies,
// loaded modules. Names ending in "*" stand for every name they begin with.
const char* const kProtectedEnvVars[] = {
    "LDAP*",         // OpenLDAP: LDAPTLS_REQCERT, LDAPTLS_CACERT, LDAPCONF, LDAPRC, LDAPURI, ...
    "OPENSSL_*",     // OPENSSL_CONF, OPENSSL_MODULES, OPENSSL_ENGINES
    "SSL_CERT_FILE", "SSL_CERT_DIR",
    "CURL_*",        // CURL_CA_BUNDLE, CURL_SSL_BACKEND, CURL_HOME
    "http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY",
    "PGSSL*", "PGREQUIRESSL", "PGGSSENCMODE", "PGREQUIREAUTH", "PGSERVICEFILE", "PGSYSCONFDIR",
    "LD_*",          // LD_PRELOAD, LD_LIBRARY_PATH, LD_AUDIT
    "GCONV_PATH",    // iconv's modules
    "KRB5*",
    "SASL_PATH",
};

bool protected_env_var(const std::string& name) {
  for (const char* p : kProtectedEnvVars) {
    const std::size_t n = std::strlen(p);
    if (p[n - 1] == '*' ? name.compare(0, n - 1, p, n - 1) == 0 : name == p) return true;
  }
  return false;
}

void body_osenvset(EXP_CTX& ctx, int32_t) {
  const std::string name = entry_arg(ctx, 1);
  std::string value = builtin_arg_string(ctx, 2);
  trim_right(value);
  if (protected_env_var(name)) {
    loggw_put(LOGGW_DEFAULT, 0, "OSEnvSet: %s is not set: the engine's protections read it", name.c_str());
    ctx.ret_logical(false);
    return;
  }
  const bool ok = !name.empty() && name.find('=') == std::string::npos && ::setenv(name.c_str(), value.c_str(), 1) == 0;
  ctx.ret_logical(ok);
}

}  // namespace

void builtins_ini_register() {
  func_body_set(OP_ENV, body_env);
  func_body_set(OP_INIGET, body_iniget);
  func_body_set(OP_INIPUT, body_iniput);
  func_body_set(OP_INIGETLN, body_inigetln);
  func_body_set(OP_TRANSLATE, body_translate);
  func_body_set(OP_TRANSLATENR, body_translate_nr);
  func_body_set(OP_OSENVGET, body_osenvget);
  func_body_set(OP_OSENVSET, body_osenvset);
}
