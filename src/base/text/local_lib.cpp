#include "base/text/local_lib.h"

#include <unistd.h>
#include <utility>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/core/counted_array.h"
#include "base/core/memory.h"
#include "base/hooks/env_access.h"
#include "platform/dynlib.h"
#include "platform/path.h"

namespace {

constexpr const char* ENTRY_NAMES[LOCAL_ENTRY_COUNT] = {
    "local_init", "local_trm", "local_set_callback", "local_str_chr_1_byt", "local_str_chr_1st_byt",
    "local_str_chr_2nd_byt", "local_str_chr_local_1_byt", "local_str_ini", "local_str_trm",
    "local_str_qn_2_native", "local_str_qn_4_native", "local_str_set_cst_ini", "local_str_upper",
    "local_str_lower", "local_str_conv_edit_code", "local_str_specific_2byte", "local_memcmp",
    "local_memcmp_as400", "local_ime_init", "local_ime_get_result_str", "local_need_simulation",
    "local_kbd_trans", "local_set_readonly_edit", "local_date_2_a_pic", "local_date_a_2_i",
    "local_pic_date_prs", "local_pic_date_prs2", "local_pic_alph_prs", "local_pic_trans_4_pic",
    "local_pic_draw", "local_chk_pic_as400", "local_is_char_valid", "local_is_char_valid_as400",
    "local_functions", "local_exp_execute", "local_print_ini", "local_print_trm", "local_print_open",
    "local_print_close", "local_print_chr", "local_print_eol", "local_print_tof", "local_print_pass_through",
    "local_set_devmode", "local_start_print_view", "local_end_print_view", "local_set_printer_dc",
    "local_trim_print_queue", "local_print_cancel", "local_print_line", "local_dit_put_in_buf",
    "local_draw_text", "local_machine_ini", "local_machine_trm", "local_get_machine_type",
    "local_get_language", "local_help_about", "local_quarn_flag", "local_default_font_face",
    "local_check_resource", "local_str_cnv_dbcs_code", "local_mime_get_info",
    "local_mime_get_required_buf_size", "local_mime_encode_string"};

// Written only by load and unload (start-up and shutdown, main thread).
void* g_cells[LOCAL_ENTRY_COUNT] = {};
plat::dynlib g_library;
std::atomic<int> g_active{0};
bool g_load_done = false;
std::atomic<char> g_letter_library{0};
std::atomic<char> g_letter_const_file{0};
LOCAL_LIB_SERVICES g_installed;
LOCAL_LIB_EXPR_SERVICES g_expr_installed;

// The library reads the value as a C string: it ends after the characters
// copied (an absent key leaves the buffer empty, not as it was).
int32_t service_ini_read(const char* section, const char* key, char* buffer, int32_t size) {
  const int32_t n = g_installed.ini_read(section, key, buffer, size);
  if (buffer && n >= 0 && n < size) buffer[n] = 0;
  return n;
}

void* service_array_append(void** array, int32_t element_size, int32_t* count) {
  if (!array || !count || element_size <= 0) return nullptr;
  return array_append(*array, element_size, *count);
}

void* service_array_splice(void** array, int32_t element_size, int32_t* count, int32_t position, int32_t removed,
                           int32_t inserted) {
  if (!array || !count || element_size <= 0) return nullptr;
  return array_splice(*array, element_size, *count, position, removed, inserted);
}

const LOCAL_SERVICES g_services = {6,
                                   mem_zalloc,
                                   service_ini_read,
                                   local_setting_query,
                                   mem_release,
                                   service_array_append,
                                   service_array_splice};

const char* locale_name() {
  for (const char* var : {"LC_ALL", "LANG"}) {
    const char* v = std::getenv(var);
    if (v && *v) return v;
  }
  return "";
}

// Opens a module of the engine's folder when it is there. Neither an absent
// module (an edition without one) nor one that does not load is reported:
// the next name is tried, or the engine runs without the library.
bool open_if_present(const std::string& name) {
  auto path = plat::os_path(plat::engine_folder() + "/" + name);
  if (!path || ::access(path->c_str(), F_OK) != 0) return false;
  return g_library.open(*path, false);
}

char letter_of(int32_t value) {
  char c = static_cast<char>(value & 0xFF);
  return c == ' ' ? 0 : c;
}

}  // namespace

const char* local_entry_name(int entry) {
  return entry >= 0 && entry < LOCAL_ENTRY_COUNT ? ENTRY_NAMES[entry] : nullptr;
}

void* local_entry(LOCAL_ENTRY entry) {
  return entry >= 0 && entry < LOCAL_ENTRY_COUNT ? g_cells[entry] : nullptr;
}

const char* local_locale_code(const char* name) {
  if (!name) return nullptr;
  std::string language;
  for (const char* p = name; *p && *p != '_' && *p != '-' && *p != '.' && *p != '@'; ++p)
    language += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  if (language == "th") return "TH";
  if (language == "ja") return "JP";
  if (language == "ko") return "KR";
  if (language == "zh") return "CH";
  return nullptr;
}

void local_dll_load() {
  if (g_load_done) return;
  g_load_done = true;
  for (auto& cell : g_cells) cell = nullptr;

  bool loaded = false;
  if (const char* code = local_locale_code(locale_name()))
    loaded = open_if_present(std::string("QNLCL9") + code + ".so");
  if (!loaded) loaded = open_if_present("QNLOCAL9.so");
  if (!loaded) return;

  // Entries the library lacks are normal: look them up without reporting.
  auto init = reinterpret_cast<local_init_fn>(g_library.symbol("local_init", false));
  if (init && init(&g_services, 0) == 0) {
    g_library.close();
    return;
  }
  for (int e = 0; e < LOCAL_ENTRY_COUNT; ++e) g_cells[e] = g_library.symbol(ENTRY_NAMES[e], false);
  g_active.store(1);

  if (auto fn = local_entry_as<local_set_callback_fn>(LOCAL_SET_CALLBACK)) fn(&g_services);
  if (auto fn = local_entry_as<local_get_language_fn>(LOCAL_GET_LANGUAGE)) g_letter_library.store(letter_of(fn()));
  if (local_entry(LOCAL_FUNCTIONS))
    g_expr_installed.functions_import();
}

void local_dll_unload() {
  if (!g_active.exchange(0)) return;
  for (auto& cell : g_cells) cell = nullptr;
  g_library.close();
}

int local_dll_active() { return g_active.load(); }

int local_flag_ask(const char* key, int default_value) {
  auto fn = local_entry_as<local_quarn_flag_fn>(LOCAL_QUARN_FLAG);
  return fn && key ? fn(key) : default_value;
}

char local_language_letter() {
  char c = g_letter_library.load();
  return c ? c : g_letter_const_file.load();
}

void local_language_letter_set(char letter) { g_letter_const_file.store(letter == ' ' ? 0 : letter); }

int32_t local_setting_query(const char* text) {
  if (!text || text[0] != 'E' || !text[1] || text[2]) return 0;
  auto value = [](const char* key) {
    const char* v = env_value(key);
    return v ? v : "";
  };
  auto first = [](const char* v) {
    return static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(*v)));
  };
  switch (text[1]) {
    case 'S': {  // NewIMECtrl: N, Y, R or K; anything else is N
      unsigned char c = first(value("NewIMECtrl"));
      return c == 'Y' || c == 'R' || c == 'K' ? c : 'N';
    }
    case 'O':  // IMEAUtoOff
      return first(value("IMEAUtoOff")) == 'Y' ? 1 : 0;
    case 'D': {  // PrintQueueDelimit: a NUL or blank is '/'
      unsigned char c = static_cast<unsigned char>(*value("PrintQueueDelimit"));
      return c == 0 || c == ' ' ? '/' : c;
    }
    case 'C': {  // PrintCancel: on when blank or beginning with Y
      const char* v = value("PrintCancel");
      while (*v == ' ') ++v;
      return *v == 0 || first(v) == 'Y' ? 1 : 0;
    }
    default:
      return 0;
  }
}

LOCAL_LIB_SERVICES local_lib_services_set(const LOCAL_LIB_SERVICES& services) {
  return std::exchange(g_installed, services);
}

LOCAL_LIB_EXPR_SERVICES local_lib_expr_services_set(const LOCAL_LIB_EXPR_SERVICES& services) {
  return std::exchange(g_expr_installed, services);
}
