// The key fields of an environment record (sections "QUARN_ENV",
// "QUARN_SPECIALS", "QUARN_DEFAULTS" and "QUARN_JAVA") and the process-wide
// environment values shared by every context.
//
// Flags are 32-bit words holding 0 or 1. Owned texts are memory blocks
// (base/memory.h) owned by the record, null when never loaded.
#pragma once

#include <cstdint>

struct ENV_KEYS {
  char owner[261];
  char date_mode;
  char system_login;
  int32_t century;
  int32_t date;
  char input_password;
  char input_date;
  int32_t start_application;
  int32_t application_startup;  // a character in a word
  int32_t terminal;
  int32_t multi_user;
  char* default_database;
  char* temp_database;
  int32_t loaded;  // 1 at every load
  int32_t isam_transaction;
  int32_t deadlock_prevent;
  char thousand_separator;
  char decimal_separator;
  char date_separator;
  char time_separator;
  char screen_mode_prompt[260];  // blank-padded
  uint32_t batch_paint_time;
  int32_t range_pop_time;
  int32_t temp_pop_time;
  int32_t idle_time;
  int32_t menu_close_timeout;
  int32_t retry_operation_time;
  int32_t server_timeout;
  uint32_t task_cache_size;
  int32_t enable_create_class_file;
  char io_timing;
  int32_t palettes_always_on_top;
  int32_t dockable_palettes;
  int32_t single_expand_palettes;
  char automatic_property_sheet;
  int32_t load_cleared;  // 0 at every load
  int32_t confirm_auto_exit;
  int32_t allow_create_in_modify;
  int32_t allow_update_in_query;
  int32_t locate_mode_query_warning;
  char flow_modify;
  int32_t copyright_messages;
  char* rt_user_copyright;
  int32_t resident_ini;
  int32_t rt_toolbar_gui;
  int32_t load_resident_files;
  int32_t display_full_msgs;
  int32_t center_screen_in_online;
  int32_t reposition_after_modify;
  int32_t mouse_close_behavior;
  int32_t mouse_on_exit;
  char* logo_file;
  char* const_file;
  char* directory_binding;  // 262-byte buffer: "%Directory_Binding%"
  char* domain_name;        // 262-byte buffer: "%Domain_Name%"
  char* wsdl_files_path;
  char* browser_client_script;
  char* print_data_html_template;
  char* print_data_xml_template;
  char* dir_src_toolkit;
  char* help_file;
  char* color_definition_file;
  char* font_definition_file;
  char* keyboard_mapping_file;
  char* document_template_file;
  char* oem2ansi_file;
  char* ansi2unicode;
  char* collating_file;
  char* starting_language;
  char* html_style;
  char* print_attr;
  char* temp_path;
  char* users_path;
  char* startup_users_file;
  char* euro_file;
  char* drop_user_formats;
  int32_t requester_timeout;
  int32_t load_balancing_priority;
  char* internet_dispatcher_path;
  char* web_document_alias;
  char* web_document_path;
  char* ctl_cache_files_path;
  char* ctl_cache_files_alias;
  char* browser_client_technology_err;
  int32_t indent_characters;
  int32_t file_handles;
  char* command_processor;
  char* lock_file;
  char* resource_lock_file_path;
  char lock_mode;
  int32_t lock_within_tran;
  int32_t def_vis_edit;
  int32_t default_color;
  int32_t default_font;
  int32_t tooltip_timeout;
  char* users_file;  // in effect: "StartupUsersFile", else "UsersPath"
  // QUARN_SPECIALS
  int32_t special_discount;
  int32_t special_printer_oem;
  int32_t special_log_to_vis_in_io;
  int32_t perform_windows_oem2ansi;
  int32_t special_old_test_env;
  int32_t special_full_expand_print;
  int32_t special_conv_add_slash;
  int32_t special_full_text;
  int32_t special_lock_version;
  uint32_t font_width;
  uint32_t font_height;
  uint32_t special_table_critical_lock_wait;
  uint32_t special_record_critical_lock_wait;
  int32_t special_temp_under_test;
  int32_t special_temp_in_web_dir;
  int32_t shift_edit_cursor;
  int32_t generic_text_printing;
  int32_t special_centered_floating_window;
  int32_t special_static_table_new_dim;
  char* authoring_tool_path;
  int32_t close_printed_tables_in_subtasks;
  int32_t no_edit_calc;
  int32_t special_last_line_print;
  char* mdi_client_image_file;
  char* mdi_client_image_style;
  int32_t def7_edit_height;
  int32_t clear_current_action;
  int32_t print_data_trim;
  int32_t special_trim_aligned_data;
  int32_t use_buddhist_date_mode_for_db;
  int32_t merge_trim;
  uint32_t rtf_buffer_size;
  int32_t pscript_print_nt;
  char* background_import_file;
  int32_t xxl_numeric_size;
  int32_t team_development_for_components;
  int32_t special_map_by_variable;
  int32_t use_signed_browser_client;
  char* browser_client_sub_version;
  char* http_proxy_address;
  int32_t http_timeout;
  int32_t max_book_marks;
  int32_t max_crf_results;
  uint32_t context_inactivity_timeout;
  uint32_t context_unload_timeout;
  int32_t load_monitor;
  int32_t remote_flow_monitor;
  char* remote_flow_monitor_address;
  char* remote_flow_monitor_certificate;  // the channel's TLS certificate chain (PEM)
  char* remote_flow_monitor_key;          // and its private key (PEM, mode 0600)
  char* monitor2file;
  char* general_error_log;
  int32_t original_image_load;
  int32_t secure_browser_client;
  char* browser_client_com_version;
  int32_t compress_browser_xml;  // -1 off, 0 default, 3 on
  uint32_t ctx_max_shutdown_time;
  int32_t use_lead_tools;
  int32_t high_resolution_print;
  int32_t mle_textbase_compatible;
  int32_t new_ime_ctrl;         // a character in a word
  int32_t ime_auto_off;
  int32_t print_queue_delimit;  // a character in a word
  int32_t print_cancel;
  int32_t default_date;
  // QUARN_DEFAULTS: "NullAlphaDisplay" ... "NullBlobDisplay"
  char* null_display[7];
  char* merge_prefix;
  char* merge_suffix;
  int32_t special_skip_in_multi_edit;
  int32_t mail_connection_timeout;
  int32_t mail_operation_timeout;
  int32_t db_connections_utilization_threshold;
  char* ldap_address;
  char* ldap_connection_string;
  char* ldap_domain_context;
  // The directory group whose members are supervisors (empty: "SUPERVISOR GROUP").
  char* directory_supervisor_group;
  int32_t special_modified_decimal_separator;
  int32_t import_create_err_handler;  // a character in a word
  int32_t special_paint_form_in_create;
  int32_t image_cache_size;
  int32_t image_cache_check_time;
  int32_t special_table_2d_print;
  int32_t special_numpad_plus_get_character;
  int32_t merge_flush_size;
  // QUARN_JAVA
  char* java_home;
  char* classpath;
  char* jvm_args;
  char* java_serial_filter;
  int32_t special_com_change_props;
  char* mail_charset;
  int32_t enable_expression_cache;
  int32_t special_trim_trailing_nulls;
  int32_t special_no_splash;
  int32_t special_gui_lnf;
  int32_t special_modal_tool_window;
  int32_t special_dynamic_context_menu;
  int32_t special_null_terminate_blobs;
  int32_t foreground_context_management;  // a character in a word
  int32_t special_old_sort_format;
  int32_t special_single_item_radio;
  int32_t special_access_phantom_by_handler;
  int32_t special_exit_control_on_click;
  int32_t special_palette_change_infinite_loop;
  int32_t special_3d_style;
  int32_t special_eng_logon;
  int32_t special_flat_2d_combo;
  int32_t special_tab_control;
  int32_t special_async_com_events;
  char* ssl_ca_certificates;  // 4097-byte zero-filled buffer
  char* ssl_client_certificate_file;
  char* ssl_client_certificate_password;
  int32_t mdi_client_edge;
  int32_t xml_cache_factor;
  int32_t special_negative_packed_decimal_notation;
  int32_t special_beep_on_warning;
  int32_t special_no_check_index_in_deferred;
  int32_t special_soap_xml_header;
  int32_t special_oem_printer_frame_chars;
  int32_t special_quarn_lock_display_terminal;
  int32_t special_table_compute_placement;
  int32_t special_export_right_string;
  int32_t special_v10_export;
  int32_t special_automatic_db_reconnect;
};

// Access switches in the order of the numbered settings 66 to 84.
enum ENV_ACCESS {
  ACCESS_APPLICATIONS, ACCESS_ENVIRONMENT, ACCESS_COLORS, ACCESS_FONTS, ACCESS_KEYBOARD_MAPPING,
  ACCESS_SERVERS, ACCESS_SERVICES, ACCESS_VISUAL_CONNECTION, ACCESS_COMMUNICATIONS, ACCESS_DBMS,
  ACCESS_DATABASES, ACCESS_LOGICAL_NAMES, ACCESS_PRINTERS, ACCESS_HTML_STYLES,
  ACCESS_PRINT_ATTRIBUTES, ACCESS_LOGON, ACCESS_LANGUAGES, ACCESS_TOOLKIT, ALLOW_TESTING,
  ACCESS_SWITCH_COUNT
};

// Process-wide values: one set per process, written by the loads, read by
// every context as they are.
struct ENV_GLOBALS {
  int32_t enable_new_toolkit;
  char checker_level;
  char checker_groups;
  int32_t checker_jump_auto;
  int32_t access[ACCESS_SWITCH_COUNT];
  int32_t access_checker_messages;
  char* checker_message_table;
  char activate_requests_server;       // as read
  char activate_requests_server_work;  // working copy
  char requests_server_can_replace_ctl;
  char messaging_server[128];
  int32_t max_concurrent_requests;
  int32_t concurrency_limit;  // -1: no limit
  char filters[128];
  int32_t special_max_timers;
  int32_t special_background_delay_action_interval;
  int32_t special_event_q_size_limit;
  int32_t special_event_q_max_interval;
  uint32_t remote_flow_port_number;
  int32_t ldap_timeout;
  int32_t exception_message_box_display;
  int32_t disable_browser_task_cache;
  char browser_client_technology;
  int32_t browser_client_recovery_time;
  int32_t special_crash_report;
  int32_t special_beep_on_request;
  int32_t special_set_param_remove_empty_strings;
  int32_t special_pre94sp5_mail;
  int32_t special_mail_buffer;
  int32_t special_force_clr1;
  char special_default_transaction_mode;
  int32_t alpha_to_logical_compatible;
  int32_t special_empty_line_space;
  int32_t background_mode;
  int32_t new_ime_ctrl;
  int32_t ime_auto_off;
  int32_t print_queue_delimit;
  int32_t print_cancel;
  // Words bound by the numbered settings: copies made by start-up after the
  // first load (17 "MultiUser", 60 "LoadResidentFiles"), the collating
  // tables' word (95) and the local-language library's flag (116).
  int32_t multi_user_copy;
  int32_t load_resident_files_copy;
  int32_t collating_word;
  int32_t local_lib_flag;
};

ENV_GLOBALS& env_globals();
