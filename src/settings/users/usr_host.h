// What the users file, the security manager and the rights need of the
// context and of the layers above them (environment logon block, messages,
// frame actions, the open applications with their rights tables and keys).
// The context installs its implementation; tests install a fake.
#pragma once

#include <cstdint>
#include <string>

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

class USR_HOST {
 public:
  virtual ~USR_HOST() = default;

  // ---- environment ----
  // The users-file path in effect ("StartupUsersFile" during start-up when
  // set, else "UsersPath"), before logical names are substituted.
  virtual std::string users_path() = 0;
  // Logical names substituted in a path.
  virtual std::string translate_names(const std::string& text) { return text; }
  // The folder of the engine's executable, ending with a separator.
  virtual std::string engine_folder() = 0;
  // "SystemLogin" as one letter ('F' already read as 'N').
  virtual char login_mode() = 0;
  // The local-language letter.
  virtual char language() = 0;
  virtual bool background_mode() { return false; }
  // Converts a record's text field between the OEM and the ANSI code pages
  // in place when a conversion file is configured.
  virtual void oem_convert(char* /*text*/, int32_t /*length*/, bool /*to_ansi*/) {}
  // The value of an environment key (null when unset).
  virtual const char* env_value(const char* /*key*/) { return nullptr; }

  // The context's logon block: blank-padded id (30), password (20), name (30)
  // and note (256); terminated "User" and "Password" texts; the saved login.
  virtual char* logon_id() = 0;
  virtual char* logon_password() = 0;
  virtual char* logon_name() = 0;
  virtual char* logon_note() = 0;
  virtual std::string& user_text() = 0;
  virtual std::string& password_text() = 0;
  virtual bool saved_login(char* id30, char* password20) = 0;
  virtual void drop_saved_login() = 0;
  // Whether the "StartApplication" has still to be opened.
  virtual bool start_application_pending() { return false; }

  // ---- messages and frame ----
  virtual void message(int32_t number) = 0;
  // The system error box before the fatal exit (the creation failure).
  virtual void fatal_box(const std::string& text) = 0;
  virtual void action_enable(int32_t action, bool on) = 0;
  // Posts an internal event at the front of the context's event queue.
  virtual void event_post_front(int32_t event) = 0;
  virtual void status_user(const std::string& id) = 0;
  // A text shown without a message number through the message sink, and a
  // line of the context's log.
  virtual void message_text(const std::string& /*text*/) {}
  virtual void log_line(const std::string& /*text*/) {}
  // A message in an error box (interactive mode).
  virtual void error_box(int32_t number) { message(number); }
  // Logical names substituted with forced translation (secured names give
  // their values).
  virtual std::string translate_forced(const std::string& text) { return translate_names(text); }

  // ---- open applications ----
  // Slot of the application on top of the application stack, -1 when none.
  virtual int32_t app_current() = 0;
  virtual bool app_used(int32_t slot) = 0;
  virtual int32_t app_right_count(int32_t slot) = 0;
  virtual const USR_RIGHT* app_rights(int32_t slot) = 0;
  virtual USR_APP_KEYS app_keys(int32_t slot) = 0;
  // Makes another slot current for a while (rights of all applications).
  virtual void app_push_current(int32_t slot) = 0;
  virtual void app_pop_current() = 0;
  // Components of an application: the position of a component index in the
  // slot's components table (below 0 when unknown); the slot of the loaded
  // component application at that position (-1 when not loaded); the right
  // number in the component application of a published right id (the last
  // published item whose id matches; 0 when none).
  virtual int32_t comp_position(int32_t slot, int32_t comp_index) = 0;
  virtual int32_t comp_app_slot(int32_t slot, int32_t position) = 0;
  virtual int32_t comp_published_right(int32_t slot, int32_t position, int32_t id) = 0;
};
