#include "settings/setting_layer.h"

#include <cstring>
#include <initializer_list>

#include "base/core/memory.h"
#include "settings/db_sections.h"
#include "settings/env_record.h"

namespace {

// Bound to the process-wide words that nothing sets.
const int32_t g_unset_word = 0;

}  // namespace

int32_t setting_decimal_value(const char* text) {
  int64_t v = 0;
  bool negative = false, overflow = false;
  for (const char* p = text; *p; ++p) {
    if (*p >= '0' && *p <= '9') {
      v = v * 10 + (*p - '0');
      if (v > INT32_MAX) overflow = true, v = 0;
    } else if (*p == '-') {
      negative = true;
    }
  }
  if (overflow) return 0;
  return static_cast<int32_t>(negative ? -v : v);
}

int32_t setting_yes_no_value(const char* text) {
  if (text[0] == 'Y') return 1;
  if (text[0] == 'N') return 0;
  return setting_decimal_value(text);
}

void SETTING_LAYER::put(int n, const void* bytes, int32_t len) {
  void* copy = mem_zalloc(len);
  std::memcpy(copy, bytes, static_cast<size_t>(len));
  if (slot_[n]) mem_release(slot_[n]);
  slot_[n] = copy;
}

void SETTING_LAYER::set(int n, char value) { put(n, &value, 1); }
void SETTING_LAYER::set_int(int n, int32_t value) { put(n, &value, 4); }
void SETTING_LAYER::set_str(int n, const char* text) {
  put(n, text, static_cast<int32_t>(std::strlen(text)) + 1);
}

void SETTING_LAYER::clear(int n) {
  if (slot_[n]) mem_release(slot_[n]);
  slot_[n] = nullptr;
}

void SETTING_LAYER::clear_all() {
  for (auto& s : slot_) s = nullptr;
}

void SETTING_LAYER::free_all() {
  for (int n = 0; n < SETTING_COUNT; ++n) clear(n);
}

void SETTING_LAYER::bind_env() {
  clear_all();
  ENV_RECORD& r = *owner_;
  ENV_KEYS& k = r.k;
  ENV_GLOBALS& g = env_globals();
  void** s = slot_;
  s[0] = k.owner;
  s[1] = &k.date_mode;
  s[2] = &k.date;
  s[3] = r.user_name;
  s[4] = r.password;
  s[5] = r.user_id;
  s[6] = r.user_id_text;
  s[7] = r.password_text;
  s[8] = r.user_note;
  s[9] = &k.input_password;
  s[10] = &k.input_date;
  s[11] = &k.start_application;
  s[15] = &k.application_startup;
  s[16] = &k.terminal;
  s[17] = &g.multi_user_copy;
  s[18] = &k.multi_user;
  s[19] = &r.default_dbms;
  s[20] = &r.temp_dbms_number;
  s[21] = k.default_database;
  s[22] = k.temp_database;
  s[23] = &k.loaded;
  s[24] = &k.isam_transaction;
  s[25] = &k.deadlock_prevent;
  s[26] = &k.thousand_separator;
  s[27] = &k.decimal_separator;
  s[28] = &k.date_separator;
  s[29] = &k.time_separator;
  s[30] = k.screen_mode_prompt;
  s[31] = &k.century;
  s[32] = &k.batch_paint_time;
  s[33] = &k.range_pop_time;
  s[34] = &k.temp_pop_time;
  s[35] = &k.idle_time;
  s[36] = &k.rtf_buffer_size;
  s[37] = &g.enable_new_toolkit;
  s[38] = k.dir_src_toolkit;
  s[39] = &k.menu_close_timeout;
  s[40] = &k.server_timeout;
  s[41] = &k.task_cache_size;
  s[44] = &k.confirm_auto_exit;
  s[45] = &k.allow_create_in_modify;
  s[46] = &k.allow_update_in_query;
  s[51] = &k.copyright_messages;
  s[52] = k.rt_user_copyright;
  s[54] = &k.resident_ini;
  s[56] = &k.rt_toolbar_gui;
  s[60] = &g.load_resident_files_copy;
  s[61] = &k.load_resident_files;
  s[63] = &k.display_full_msgs;
  s[64] = &k.center_screen_in_online;
  s[65] = &k.reposition_after_modify;
  for (int i = 0; i < ACCESS_SWITCH_COUNT; ++i) s[66 + i] = &g.access[i];
  s[85] = k.logo_file;
  s[86] = k.const_file;
  s[87] = k.help_file;
  s[89] = k.color_definition_file;
  s[90] = k.font_definition_file;
  s[91] = k.keyboard_mapping_file;
  s[92] = k.document_template_file;
  s[93] = k.oem2ansi_file;
  s[94] = k.collating_file;
  s[95] = &g.collating_word;
  s[97] = k.starting_language;
  s[98] = k.html_style;
  s[99] = k.print_attr;
  s[100] = k.temp_path;
  s[101] = k.users_path;
  s[102] = k.startup_users_file;
  s[103] = k.users_file;
  s[104] = k.euro_file;
  s[105] = k.web_document_path;
  s[106] = k.web_document_alias;
  s[107] = k.internet_dispatcher_path;
  s[108] = &g.activate_requests_server;
  s[109] = &g.activate_requests_server_work;
  s[110] = &g.requests_server_can_replace_ctl;
  s[111] = g.messaging_server;
  s[113] = &k.requester_timeout;
  s[114] = &k.indent_characters;
  s[115] = &k.file_handles;
  s[116] = &g.local_lib_flag;
  s[118] = k.command_processor;
  s[119] = k.lock_file;
  s[120] = &k.lock_mode;
  s[121] = &k.def_vis_edit;
  s[122] = &k.lock_within_tran;
  s[123] = &k.context_inactivity_timeout;
  s[124] = &k.context_unload_timeout;
  s[125] = k.resource_lock_file_path;
  s[126] = &k.retry_operation_time;
  s[128] = &k.tooltip_timeout;
  s[129] = &k.io_timing;
  s[130] = &k.http_timeout;
  s[131] = k.browser_client_sub_version;
  s[132] = &k.use_signed_browser_client;
  s[133] = k.ansi2unicode;
  s[134] = &k.close_printed_tables_in_subtasks;
  s[135] = &k.generic_text_printing;
  s[136] = &k.high_resolution_print;
  s[137] = &k.merge_trim;
  s[138] = &k.original_image_load;
  s[139] = &k.print_data_trim;
  s[140] = &k.pscript_print_nt;
  s[141] = &k.special_conv_add_slash;
  s[142] = &k.special_full_expand_print;
  s[143] = &k.special_full_text;
  s[144] = &k.special_last_line_print;
  s[145] = &k.special_printer_oem;
  s[146] = &k.special_trim_aligned_data;
  s[147] = &g.access_checker_messages;
  s[148] = k.ctl_cache_files_path;
  s[149] = k.ctl_cache_files_alias;
  s[150] = &k.special_null_terminate_blobs;
  s[151] = k.ldap_address;
  s[152] = k.ldap_connection_string;
  s[153] = k.ldap_domain_context;
  s[154] = k.ssl_ca_certificates;
  s[155] = k.ssl_client_certificate_file;
  s[156] = k.ssl_client_certificate_password;
  s[157] = k.browser_client_technology_err;
  s[158] = &k.special_beep_on_warning;
  s[159] = &k.special_log_to_vis_in_io;
  for (int n : {42, 43, 49, 50, 53, 55, 58, 59, 88, 96, 117}) s[n] = const_cast<int32_t*>(&g_unset_word);
  // 12, 13, 14, 47, 48, 57, 62, 112 and 127 stay empty: they read 0, a blank
  // or an empty text.
}

void SETTING_LAYER::set_component_item(int kind, const char* text) {
  static constexpr int numbers[9] = {31, 32, 45, 46, 24, 35, 64, 65, 1};
  if (kind < 0 || kind > 8 || !text || !*text) return;
  const int n = numbers[kind];
  switch (kind) {
    case 0: case 1: case 5:
      set_int(n, setting_decimal_value(text));
      break;
    case 8:
      set_str(n, text);
      break;
    default:
      set_num(n, setting_yes_no_value(text));
      break;
  }
}

void SETTING_LAYER::apply_comp_env_items(const COMP_ENV_ITEMS& items, int32_t count,
                                         const char* text_block) {
  char work[256];
  for (int32_t i = 0; i < count; ++i) {
    const COMP_ENV_ITEM& item = items[i];
    int32_t len = item.length < 0 ? 0 : item.length > 255 ? 255 : item.length;
    if (len > 0) std::memcpy(work, text_block + item.offset, static_cast<size_t>(len));
    work[len] = 0;
    set_component_item(item.kind, work);
  }
}

void SETTING_LAYER::set_runtime_item(int n, const char* text) {
  if (!text || !*text) return;
  switch (n) {
    case 0: case 26: case 27: case 28: case 29: case 98: case 129: case 131: case 133:
    case 151: case 152: case 153: case 154: case 155: case 156:
      set_str(n, text);
      break;
    case 16: case 33: case 34: case 36: case 123: case 124: case 126: case 130:
      set_int(n, setting_decimal_value(text));
      break;
    case 132: case 134: case 135: case 136: case 137: case 138: case 139: case 140: case 141:
    case 142: case 143: case 144: case 145: case 146: case 150: case 158: case 159:
      set_num(n, setting_yes_no_value(text));
      break;
    case 22: {
      set_str(22, text);
      set_int(20, db_dbms_of(owner_ ? &owner_->databases : nullptr, text));
      break;
    }
    default:
      break;
  }
}
