// USR_SECURITY: the security manager of one context: the login against the
// users file, the supervisor state, the forced logout, the user
// administration behind UserAdd, UserDel, RightAdd and GroupAdd, and the
// rights bytes of the open applications (usr_rights.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/critsec.h"
#include "settings/usr_file.h"
#include "settings/usr_host.h"

// Constant-file texts of the supervisor and of the messages.
enum : int32_t {
  USR_TEXT_SUPER_ID = 1112, USR_TEXT_SUPER_NAME = 1113, USR_TEXT_SUPER_ID_H = 1114,
  USR_TEXT_SUPER_NAME_H = 1115, USR_MSG_FOREIGN_CHANGE = 1116, USR_TEXT_SUPER_GROUP = 1122,
  USR_MSG_WRONG_LOGIN = 1132, USR_MSG_FILE_ERROR = 1594,
};
inline constexpr const char* USR_SUPER_GROUP_NAME = "SUPERVISOR GROUP    ";

class USR_SECURITY {
 public:
  explicit USR_SECURITY(USR_HOST* host = nullptr) : host_(host) {}
  ~USR_SECURITY();
  USR_SECURITY(const USR_SECURITY&) = delete;
  USR_SECURITY& operator=(const USR_SECURITY&) = delete;

  USR_HOST* host() const { return host_; }
  void set_host(USR_HOST* host) { host_ = host; }

  // ---- users file ----
  int file_open(int write_mode, int reload);
  int file_close(int commit);

  // ---- logins ----
  int login(char* id30, char* password20, char* name30, int strict, int keep_rights);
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
  // The directory login service (domain and LDAP) plugs in here: it verifies
  // a login in modes 'D' and 'L' and fills the directory groups. Without one,
  // those logins are refused.
  struct DIRECTORY {
    virtual ~DIRECTORY() = default;
    // Domain logon (mode 'D') or LDAP logon (mode 'L'): 1 when verified.
    virtual int logon(USR_SECURITY& sec, char mode, const char* id30, const char* password20) = 0;
    // The automatic login of the operating-system or directory user.
    virtual int auto_login(USR_SECURITY& sec, char mode) = 0;
  };
  static void directory_set(DIRECTORY* service);
  std::vector<std::string> directory_groups;
  void directory_groups_free() { directory_groups.clear(); }
  int32_t directory_error = 0;
  int32_t crypto_error = 0;

  // ---- rights state (usr_rights.h) ----
  int32_t access_granted[USR_APP_SLOTS] = {};
  int32_t super_right[USR_APP_SLOTS] = {};
  int32_t public_access[USR_APP_SLOTS] = {};
  std::vector<uint8_t> rights;  // one byte per right of all open applications
  // Fourth-key (team) flags are process-wide.
  static int32_t team_access[USR_APP_SLOTS];

 private:
  friend int usr_security_test_user_position(USR_SECURITY&, int32_t);
  bool is_reserved_id(const char* id, int32_t len);
  bool supervisor_by_id(const char* id30);
  int supervisor_by_groups(int32_t position);
  void clear_login_fields(char* id30, char* password20, char* name30);

  USR_HOST* host_;
  int32_t logged_in_ = 0;
  int32_t directory_login_ = 0;
  int32_t user_position_ = 0;
  int32_t supervisor_ = 0;
};

// The security lock: held around the built-in functions, the secured-names
// lookup and the server login path.
void security_lock();
void security_unlock();

// ---- process-wide current-user copy ----
int usr_current_user_load(int32_t position);
void usr_current_user_set(const USR_USER_EL& user);
const USR_USER_EL* usr_current_user();

// ---- secured names ----
struct USR_SECNAME_ENTRY {
  std::string name;
  std::string value;
};
int secnames_load(USR_SECURITY& sec, int reload);
void secnames_free();
const USR_SECNAME_ENTRY* secnames_find(const char* text, int32_t length);
int32_t secnames_count();

void usr_security_startup();
void usr_security_cleanup();
