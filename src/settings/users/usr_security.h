// USR_SECURITY: the security manager of one context: the login against the
// users file, the supervisor state, the forced logout, the user
// administration behind UserAdd, UserDel, RightAdd and GroupAdd, and the
// rights bytes of the open applications (usr_rights.h).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/core/critsec.h"
#include "base/text/mstring.h"
#include "settings/users/secnames.h"
#include "settings/users/usr_file.h"
#include "settings/users/usr_services.h"

// Constant-file texts of the supervisor and of the messages.
enum : int32_t {
  USR_TEXT_SUPER_ID = 1112, USR_TEXT_SUPER_NAME = 1113, USR_TEXT_SUPER_ID_H = 1114,
  USR_TEXT_SUPER_NAME_H = 1115, USR_MSG_FOREIGN_CHANGE = 1116, USR_TEXT_SUPER_GROUP = 1122,
  USR_MSG_WRONG_LOGIN = 1132, USR_MSG_FILE_ERROR = 1594,
};
inline constexpr const char* USR_SUPER_GROUP_NAME = "SUPERVISOR GROUP    ";

class USR_SECURITY {
 public:
  explicit USR_SECURITY(GCTX* owner = nullptr);
  USR_SECURITY(const USR_SECURITY&) = delete;
  USR_SECURITY& operator=(const USR_SECURITY&) = delete;

  // The context that holds this manager (the services are asked for it).
  GCTX* owner() const { return owner_; }
  void set_owner(GCTX* owner) { owner_ = owner; }
  // The owner's logon block (USR_SERVICES::logon; a manager without a
  // context gets the calling thread's blank block).
  USR_LOGON logon();

  // ---- users file ----
  int file_open(int write_mode, int reload);
  int file_close(int commit);

  // ---- logins ----
  int login(char* id30, char* password20, char* name30, int strict, int keep_rights);
  // login() by a caller holding `serial`, the lock the users file's
  // process-wide state is used under: the user's stored password is read
  // and every check made under it, the password's hash derived with it
  // released (taken again before the checks).
  int login(std::unique_lock<std::recursive_mutex>& serial, char* id30, char* password20, char* name30, int strict,
            int keep_rights);
  int apply_login(int use_saved);
  int login_file(char* id30, char* password20, char* name30, int strict, int check_password,
                 int at_startup);
  int verify_file(char* id30, char* password20, char* name30, int show_error);
  int login_rights(char* id30, char* password20, char* name30, int keep_rights);
  void force_logout();

  int is_supervisor() const { return supervisor_; }
  int logged_in() const { return logged_in_; }
  int directory_login() const { return directory_login_; }
  void set_directory_login(int value) { directory_login_ = value; }
  void supervisor_on();
  void supervisor_off();
  int32_t user_position() const { return user_position_; }

  // ---- administration (counted texts) ----
  int user_add(const char* id, int32_t id_len, const char* name, int32_t name_len,
               const char* password, int32_t password_len, const char* note, int32_t note_len);
  int user_delete(const char* id, int32_t id_len);
  int user_grant(int as_key, const char* id, int32_t id_len, const char* value, int32_t value_len);

  // ---- directory logins ----
  std::vector<std::string> directory_groups;
  void directory_groups_free() { groups_free(); }

  // The automatic login of the operating-system user (mode 'D'; also the
  // letter 'F' at start-up): 1 when logged in.
  int domain_login_auto();
  // A domain logon through the system's account services: 1 when accepted.
  // The texts are cut at their last non-blank character in place.
  int domain_logon(char* id, char* password);
  // One bind of the directory as the bind user, listing the user's groups:
  // 1 when it succeeded. Trailing white space is removed from the texts and
  // the names are completed into distinguished names in place.
  int ldap_logon(Mstring& user, Mstring& bind_user, Mstring& bind_password);
  // The LDAP login of the operating-system user with the service account
  // ("%LDAP_USER%", "%LDAP_PASS%").
  int ldap_login_auto();
  // Completes a user name into a distinguished name through
  // "LdapConnectionString" (in place).
  void ldap_user_dn(Mstring& user);
  // Releases the directory groups.
  void groups_free() { directory_groups.clear(); }
  // Whether the directory groups hold the supervisor group
  // ("DirectorySupervisorGroup", by default "SUPERVISOR GROUP").
  bool directory_supervisor();

  int32_t directory_error() const { return directory_error_; }
  void set_directory_error(int32_t code) { directory_error_ = code; }
  int32_t crypto_error() const { return crypto_error_; }
  void set_crypto_error(int32_t code) { crypto_error_ = code; }

  // ---- rights state (usr_rights.h) ----
  int32_t access_granted[USR_APP_SLOTS] = {};
  int32_t super_right[USR_APP_SLOTS] = {};
  int32_t public_access[USR_APP_SLOTS] = {};
  std::vector<uint8_t> rights;  // one byte per right of all open applications
  // Whether a slot's block is in the rights bytes (from rights_app_open to
  // rights_app_close). A slot without its block denies its rights.
  bool block_loaded[USR_APP_SLOTS] = {};
  // Fourth-key (team) flags are process-wide.
  static int32_t team_access[USR_APP_SLOTS];

 private:
  friend int usr_security_test_user_position(USR_SECURITY&, int32_t);
  bool is_reserved_id(const char* id, int32_t len);
  bool supervisor_by_id(const char* id30);
  int supervisor_by_groups(int32_t position);
  void clear_login_fields(char* id30, char* password20, char* name30);
  // Blanks the current login of the logon block and its texts.
  void blank_current_login();
  // Domain logon (mode 'D') or LDAP logon (mode 'L') of a typed login: 1
  // when verified.
  int directory_logon(char mode, const char* id30, const char* password20);
  // What login() checks before the users file: 1 when it accepts the login
  // without looking (the current login again), -1 when it looks in the
  // users file, 0 otherwise.
  int login_road(const char* id30, const char* password20);
  // Moves the user position through the conversions committed since this
  // manager last looked (usr_file_layouts).
  void follow_layouts();

  GCTX* owner_;
  size_t layout_;
  int32_t logged_in_ = 0;
  int32_t directory_login_ = 0;
  int32_t user_position_ = 0;
  int32_t supervisor_ = 0;
  int32_t directory_error_ = 0;
  int32_t crypto_error_ = 0;
  // The record verify_file accepted for the login under way (login), so that
  // its login_file finds it by id without deriving the hash again; -1 outside.
  struct VERIFIED {
    int32_t position = -1;
    char id[30];
    const char* password = nullptr;  // the caller's buffer, never copied
  } verified_;
};

// Key of the directory group that makes a directory user a supervisor, and
// its default.
inline constexpr const char* USR_DIR_SUPER_GROUP_KEY = "DirectorySupervisorGroup";
inline constexpr const char* USR_DIR_SUPER_GROUP_DEFAULT = "SUPERVISOR GROUP";
// Environment key that lets an LDAP bind go in clear to a server off this
// machine that offers no TLS ("Y"); by default such a bind is refused.
inline constexpr const char* USR_LDAP_ALLOW_PLAIN_KEY = "LdapAllowPlain";
// Message of the automatic domain login when the user's groups are not
// available.
inline constexpr int32_t USR_MSG_DOMAIN_GROUPS = 1121;

// Escapes the user value in place for the attribute named in the connection
// string: nothing when the string holds "@" or no "="; otherwise the value
// is escaped in full for a distinguished name, whatever the attribute.
void ldap_dn_escape(Mstring& user, const char* connection_string);


// Sets a terminated text of the logon block ("User", "Password"), cut to its
// room.
void usr_logon_text_set(char* field, int32_t room, const std::string& text);

// ---- process-wide current-user copy ----
int usr_current_user_load(int32_t position);
void usr_current_user_set(const USR_USER_EL& user);
const USR_USER_EL* usr_current_user();

// ---- secured names ----
// The table itself, its lookup and release, and the security lock are in
// settings/secnames.h (the logical-name translator consults it).
int secnames_load(USR_SECURITY& sec, int reload);
int32_t secnames_count();

void usr_security_startup();
void usr_security_cleanup();
