// The one start-up call that installs the services tables of the foundation
// and the settings layer from the engine's real objects: the contexts
// (rt/run/gctx.h) with their environment records, translators,
// override dictionaries, file tables, temporary files, timers, translation
// files, numeric and evaluator contexts and security managers, and the
// settings layer's own providers.
//
// engine_services_install() is called before any thread starts. It fills
// only its own entries and keeps those that other layers installed (before
// or after it), so calling it again changes nothing.
//
// Installed here (table: entries):
//   ENV_SERVICES          all: the settings layer's (env_services_install)
//   NUM_SETTINGS_SERVICES whole: xxl_numeric (settings layer)
//   EURO_TBL_SERVICES     open, read_line, close (settings layer)
//   FATAL_SERVICES        whole: current, background_mode, not_default, generated_id,
//                         is_app_server, appsrv_release, emergency_close,
//                         lock_detach, lockfile_stop (data layer), app_close
//                         (repository), engine_cleanup (repository's steps),
//                         msg_error_show (the context's message sink)
//   ENV_LOAD_SERVICES     whole: idle_timer_reset (the main context's idle
//                         timer)
//   CHAR_TABLES_SERVICES  whole (text_fill): conv_file_open (logical names,
//                         then the engine's folder), oem_switch
//   UTF8_SERVICES         whole (text_fill): evaluator_of, code_page_of (the
//                         context's evaluator)
//   LOCAL_LIB_SERVICES    whole (text_fill): ini_read (masked)
//   LOCAL_LIB_EXPR_SERVICES whole: functions_import (expression engine's
//                         expr_local_hook_install)
//   RAW_PRINT_SERVICES    whole: printer_at, context_number
//   TEMP_CTX_SERVICES     file_table, context_id, temp_path
//   IO_SERVICES           whole: file_table, fm_context (the context's
//                         data layer), is_default_context, command_run
//                         (rt_command_run)
//   PRINT_ATTR_SERVICES   whole: app_file (the current application's header)
//   TYPE_NUMBERS_SERVICES action_post, event_post (the default context's
//                         event manager)
//   TIMER_SERVICES        timer_fill: the modes and
//                         window part of the timer's context, the default
//                         context's table, its first main task's kind, the
//                         current task's name, and the post, fetch and
//                         queue test of its event manager
//   TRANSLATION_SERVICES  file_table, name_translate, current_file (languages)
//   INI_SERVICES          whole (ini_fill): num_ctx, message (the calling
//                         context's message sink)
//   LOGNAMES_SERVICES     whole (lognames_fill): current, main, translator,
//                         env, overrides, file_table, context_id,
//                         app_base_dir (the main application's header)
//   USR_SERVICES          whole (users_fill): users_path, translate_names, translate_forced,
//                         login_mode, background_mode, oem_convert,
//                         env_value, logon, saved_login, drop_saved_login;
//                         the open applications (app_*, comp_*) over the
//                         application table and the context's stack
//                         (usr_app_fill of repository/apps)
//   LANG_CTX_SERVICES     env, translation
// and, from the layers above the settings (fm_lower_services_install,
// const_services_install, props_services_install, rt_services_install):
//   PROPS_SERVICES        whole (props_services_install): the repository's
//                         block, storage_pick (data layer), the task
//                         chain's depth and expressions (runtime)
//   APP_SECTION_RUN_SERVICES whole (app_section_run_services_install)
//   FORMS_SERVICES        whole but wallpaper_app_dir (forms_fill: the
//                         context's formatter and event flags, the
//                         application table's file_def_release_ref in the
//                         calling thread's context)
//   NUM_SERVICES          whole: to_storage, from_storage (data layer)
//   SECTION_SERVICES      whole: dbms_slot, comm_slot, servers_changed (data
//                         layer)
//   LOAD_FAILURE_SERVICES driver_error_show (data layer)
//   COLLATE_SERVICES      gateway_record (data layer)
//   LOGNAMES_FM_SERVICES  whole: db_file_path, io_file_open, file_exists,
//                         file_move (data layer)
//   CONST_SERVICES        text, action_name, state_name (the constant file;
//                         empty until it is loaded)
//   KBDMAP_SERVICES       key_index_build (the event manager)
//   EXPR_SERVICES         the task tree's and chain's answers (task runtime)
//   FM_SERVICES, DB_ERR_SERVICES, FM_WAIT_SERVICES
//                         the running task, its transactions and exit codes,
//                         messages, timers, the database-error state and
//                         the event state (rt/data_layer_install.h)
// and from the run layer's context (run_services_install):
//   TASKDEF_SERVICES      whole: tree_depth, task_at, forms_at, node_append,
//                         node_push_kept, node_task, node_pop, app_root_task,
//                         context_stack, current_task, current_forms,
//                         temp_files
// The server's context table installs tables of its own, FATAL_SERVER_SERVICES,
// ENV_LOAD_SERVER_SERVICES and EVENT_QUEUE_SERVICES among them
// (ctx_mgr_services_install, request/mrg).
//
// Left empty, each with the default its header gives, because the provider
// is not built yet:
//   DISPLAY_SERVICES      the task screens and the window layer
//   BLOB_CELL_SERVICES    the built-in library's vector cells
//   PIC_SERVICES          the forms' display items and the task runtime's
//                         fields (pic_services_install fills them)
//   FATAL_WINDOW_SERVICES win_last_id, win_close_current,
//                         sys_error_box (window layer)
//   PROCESS_SERVICES      tile_windows (window layer)
//   TIMER_WINDOW_SERVICES frame_timer_set, frame_timer_kill (main frame).
//                         Until the frame stands, only the
//                         background tick list drives timers.
//   ENV_LOAD_WINDOW_SERVICES client_image_refresh (the frame's client area)
//   SECTION_UI_SERVICES   error_box (window layer), flat_ctl_browse
//                         (browser client), file_choose (screens)
//   USR_FRAME_WINDOW_SERVICES
//                         the error and fatal boxes, actions and the status
//                         bar (window system); USR_FRAME_SERVICES is the
//                         frame's own (usr_frame_services_install)
//   HTML_STYLE_SERVICES   the repository, the runtime, the window layer
//   COLOR_TABLE_WINDOW_SERVICES, FONT_TABLE_WINDOW_SERVICES
//                         the window layer; COLOR_TABLE_SERVICES and
//                         FONT_TABLE_SERVICES are the drawing layer's
//                         (draw_services_install)
// Tests only: the timers' clock and sleep (TIMER_TEST_POINTS).
#pragma once

void engine_services_install();
