// What the users file, the security manager and the rights ask of the
// context and of the layers above them: the environment and logon block of a
// context, its message sink, the frame's actions and the status bar, the
// event queue, and the open applications with their rights tables, keys and
// components.
//
// The runtime answers USR_SERVICES whole at start-up, before any thread
// starts (the open applications through the application table's fill,
// usr_app_fill); the frame answers USR_FRAME_SERVICES. The settings' tests
// run on the start-up's tables and a real context, recording only the
// entries that wait for the window system (USR_FRAME_WINDOW_SERVICES). Every entry takes the
// context that asks (the owner of the security manager, or of the
// users-file session); entries about process-wide facts ignore it.
#pragma once

#include <cstdint>
#include <string>

class GCTX;

// One entry of an application's rights table.
struct USR_RIGHT {
  int32_t number = 0;   // the right's id
  char name[30] = {};
  char key[10] = {};    // blank-padded
  uint8_t is_public = 0;
};

// The four keys of an application header (10 characters each, blank-padded).
struct USR_APP_KEYS {
  char access[10];
  char super_right[10];
  char public_access[10];
  char team[10];
};

inline constexpr int32_t USR_APP_SLOTS = 200;
// Room of the terminated "User" and "Password" texts of a logon block.
inline constexpr int32_t USR_USER_TEXT_SIZE = 31;
inline constexpr int32_t USR_PASSWORD_TEXT_SIZE = 21;

// The logon block of a context (fields of its environment record).
struct USR_LOGON {
  char* id;             // 30 characters, blank-padded
  char* password;       // 20
  char* name;           // 30
  char* note;           // 256
  char* user_text;      // "User": terminated, USR_USER_TEXT_SIZE bytes of room
  char* password_text;  // "Password": terminated, USR_PASSWORD_TEXT_SIZE bytes
};

struct USR_SERVICES {
  // ---- environment ----
  // The users-file path in effect ("StartupUsersFile" during start-up when
  // set, else "UsersPath") of the context's record, before logical names
  // are substituted; empty without a context (the default file in the
  // engine's folder).
  std::string (*users_path)(GCTX* ctx) = nullptr;
  // Logical names substituted in a text through the context's translator, a
  // reference to an undefined name cut out.
  std::string (*translate_names)(GCTX* ctx, const std::string& text) = nullptr;
  // The same with forced translation (secured names give their values).
  std::string (*translate_forced)(GCTX* ctx, const std::string& text) = nullptr;
  // "SystemLogin" of the context's record as one letter ('F' already read
  // as 'N'); 'N' without a context.
  char (*login_mode)(GCTX* ctx) = nullptr;
  // Whether the engine runs as the application server.
  bool (*background_mode)(GCTX* ctx) = nullptr;
  // Converts a record's text field between the OEM and the ANSI code pages
  // in place when a conversion file is configured (else nothing changes).
  void (*oem_convert)(GCTX* ctx, char* text, int32_t length, bool to_ansi) = nullptr;
  // The value of an environment key (the context's record, else its
  // section as written), null when unset or without a context.
  const char* (*env_value)(GCTX* ctx, const char* key) = nullptr;

  // ---- logon block ----
  // The context's logon block (fields of its environment record); without a
  // context a blank block of the calling thread.
  USR_LOGON (*logon)(GCTX* ctx) = nullptr;
  // The saved login of the built-in Logon: true with its id (30) and
  // password (20); false when there is none.
  bool (*saved_login)(GCTX* ctx, char* id30, char* password20) = nullptr;
  // Drops the context's saved login.
  void (*drop_saved_login)(GCTX* ctx) = nullptr;

  // ---- messages and frame ----
  // Shows a numbered system message through the context's message sink
  // (nothing without a context).
  void (*message)(GCTX* ctx, int32_t number) = nullptr;
  // A text without a message number through the message sink (nothing
  // without a context).
  void (*message_text)(GCTX* ctx, const std::string& text) = nullptr;
  // A line of the activity log (the flow monitor's message).
  void (*log_line)(GCTX* ctx, const std::string& text) = nullptr;
  // Posts an internal event at the front of the context's event queue
  // (nothing without a context).
  void (*event_post_front)(GCTX* ctx, int32_t event) = nullptr;

  // ---- open applications ----
  // The application table's answers (usr_app_fill of repository/apps).
  // Slot of the application on top of the context's application stack, -1
  // when none is open.
  int32_t (*app_current)(GCTX* ctx) = nullptr;
  // Whether a slot of the application table holds an open application.
  bool (*app_used)(GCTX* ctx, int32_t slot) = nullptr;
  // The rights table of a slot's application and its size. The table comes
  // with its own size (count, when not null): the entries may be loaded
  // again on another thread between two calls.
  int32_t (*app_right_count)(GCTX* ctx, int32_t slot) = nullptr;
  const USR_RIGHT* (*app_rights)(GCTX* ctx, int32_t slot, int32_t* count) = nullptr;
  // The four keys of a slot's application header.
  USR_APP_KEYS (*app_keys)(GCTX* ctx, int32_t slot) = nullptr;
  // Makes another slot current for a while (rights of all applications),
  // and back.
  void (*app_push_current)(GCTX* ctx, int32_t slot) = nullptr;
  void (*app_pop_current)(GCTX* ctx) = nullptr;
  // Components of an application: the position of a component index in the
  // slot's components table (below 0 when unknown); the slot of the loaded
  // component application at that position (-1 when not loaded); the right
  // number in the component application of a published right id (the last
  // published item whose id matches; 0 when none).
  int32_t (*comp_position)(GCTX* ctx, int32_t slot, int32_t comp_index) = nullptr;
  int32_t (*comp_app_slot)(GCTX* ctx, int32_t slot, int32_t position) = nullptr;
  int32_t (*comp_published_right)(GCTX* ctx, int32_t slot, int32_t position, int32_t id) = nullptr;
};

// Installs the table (copied) and returns the previous one. Called at
// start-up before any thread starts, or by tests.
USR_SERVICES usr_services_set(const USR_SERVICES& services);
const USR_SERVICES& usr_services();

// What the users file and the security manager ask of the frame: the start
// application still to be opened. Answered whole by
// usr_frame_services_install (gui/frame/startup.h).
struct USR_FRAME_SERVICES {
  // Whether the "StartApplication" has still to be opened (the frame's
  // start-up state).
  bool (*start_application_pending)(GCTX* ctx) = nullptr;
};

USR_FRAME_SERVICES usr_frame_services_set(const USR_FRAME_SERVICES& services);
const USR_FRAME_SERVICES& usr_frame_services();

// What they ask of the window system: the error boxes, the frame's actions
// and the status bar. None: it is not built yet; each entry says what then
// happens.
struct USR_FRAME_WINDOW_SERVICES {
  // A message in an error box (interactive mode). None: message.
  void (*error_box)(GCTX* ctx, int32_t number) = nullptr;
  // The system error box shown before the fatal exit (the users file could
  // not be created). None: only the fatal exit's own report.
  void (*fatal_box)(GCTX* ctx, const std::string& text) = nullptr;
  // Enables or disables a frame action. None: nothing happens.
  void (*action_enable)(GCTX* ctx, int32_t action, bool on) = nullptr;
  // Shows the user id in the status bar. None: nothing is shown.
  void (*status_user)(GCTX* ctx, const std::string& id) = nullptr;
};

USR_FRAME_WINDOW_SERVICES usr_frame_window_services_set(const USR_FRAME_WINDOW_SERVICES& services);
const USR_FRAME_WINDOW_SERVICES& usr_frame_window_services();

// The entries called (the waiting frame entries with their defaults applied;
// the logon block is the security manager's: USR_SECURITY::logon).
std::string usr_users_path(GCTX* ctx);
std::string usr_translate_names(GCTX* ctx, const std::string& text);
std::string usr_translate_forced(GCTX* ctx, const std::string& text);
std::string usr_engine_folder(GCTX* ctx);
char usr_login_mode(GCTX* ctx);
char usr_language(GCTX* ctx);
bool usr_background_mode(GCTX* ctx);
void usr_oem_convert(GCTX* ctx, char* text, int32_t length, bool to_ansi);
const char* usr_env_value(GCTX* ctx, const char* key);
bool usr_saved_login(GCTX* ctx, char* id30, char* password20);
void usr_drop_saved_login(GCTX* ctx);
bool usr_start_application_pending(GCTX* ctx);
void usr_message(GCTX* ctx, int32_t number);
void usr_message_text(GCTX* ctx, const std::string& text);
void usr_error_box(GCTX* ctx, int32_t number);
void usr_fatal_box(GCTX* ctx, const std::string& text);
void usr_log_line(GCTX* ctx, const std::string& text);
void usr_action_enable(GCTX* ctx, int32_t action, bool on);
void usr_event_post_front(GCTX* ctx, int32_t event);
void usr_status_user(GCTX* ctx, const std::string& id);
int32_t usr_app_current(GCTX* ctx);
bool usr_app_used(GCTX* ctx, int32_t slot);
int32_t usr_app_right_count(GCTX* ctx, int32_t slot);
const USR_RIGHT* usr_app_rights(GCTX* ctx, int32_t slot, int32_t* count = nullptr);
USR_APP_KEYS usr_app_keys(GCTX* ctx, int32_t slot);
void usr_app_push_current(GCTX* ctx, int32_t slot);
void usr_app_pop_current(GCTX* ctx);
int32_t usr_comp_position(GCTX* ctx, int32_t slot, int32_t comp_index);
int32_t usr_comp_app_slot(GCTX* ctx, int32_t slot, int32_t position);
int32_t usr_comp_published_right(GCTX* ctx, int32_t slot, int32_t position, int32_t id);
