/*
 * Runs logins and logouts and lets a supervisor add, delete and extend users. A login is first
 * verified against the users file or the directory; only then does login_rights close all rights
 * blocks and load them for the new user, and if that fails the previous login is loaded again. The
 * position, login and supervisor state live in the object, while id, password and name live in the
 * logon of its owner. Access to the users file is bracketed by file_open and file_close, whose
 * argument says whether changes are committed. The current user record is one global copy.
 */
#include "settings/users/usr_security.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "base/hooks/const_access.h"
#include "platform/wipe.h"
#include "settings/users/usr_rights.h"

namespace {

// One record for the whole process, filled when a supervisor logs in or has rights loaded.
USR_USER_EL g_current_user;
bool g_current_user_set = false;

// Action numbers for usr_action_enable. The two security actions are enabled for a supervisor
// only, the third for any user found in the file.
enum : int32_t { ACT_LOGGED_IN = 91, ACT_SECURITY_A = 192, ACT_SECURITY_B = 196 };

bool blank(const char* p, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    if (p[i] != ' ' && p[i] != '\0') return false;
  return true;
}

// Makes a fixed field: longer text is cut at width, shorter text is filled with blanks, and a null
// src or a len of 0 leaves it all blank. No terminating zero is written.
void pad(char* dst, int32_t width, const char* src, int32_t len) {
  std::memset(dst, ' ', static_cast<size_t>(width));
  if (src && len > 0) std::memcpy(dst, src, static_cast<size_t>(std::min(width, len)));
}

int32_t trimmed_len(const char* p, int32_t n) {
  while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\0')) --n;
  return n;
}

// An empty constant never matches. The buffer is blanked first so that a short text compares equal
// to a padded field; width must not exceed 64.
bool text_equal_padded(int32_t number, const char* field, int32_t width) {
  char t[64];
  std::memset(t, ' ', sizeof t);
  const int n = const_text_get(number, t, width);
  return n > 0 && std::memcmp(t, field, static_cast<size_t>(width)) == 0;
}

std::string trimmed(const char* p, int32_t n) { return std::string(p, static_cast<size_t>(trimmed_len(p, n))); }

}  // namespace


USR_SECURITY::USR_SECURITY(GCTX* owner) : owner_(owner), layout_(usr_file_layouts()) {}

// The result holds pointers to the owner's fields, so writing through a temporary, as in
// memcpy(logon().id, ...), changes the real logon.
USR_LOGON USR_SECURITY::logon() { return usr_services().logon(owner_); }

// Cuts the text to room - 1 bytes and zeroes the rest, which always ends it and leaves nothing of
// a longer earlier text. With room 21 and "ABC", 18 zero bytes follow. The room must be at least
// 1.
void usr_logon_text_set(char* field, int32_t room, const std::string& text) {
  const size_t n = std::min(text.size(), static_cast<size_t>(room - 1));
  std::memcpy(field, text.data(), n);
  std::memset(field + n, 0, static_cast<size_t>(room) - n);
}

void USR_SECURITY::blank_current_login() {
  const USR_LOGON l = logon();
  std::memset(l.id, ' ', 30);
  plat::secret_wipe_buffer(l.password, 20);
  std::memset(l.password, ' ', 20);
  std::memset(l.name, ' ', 30);
  // The fixed fields are blank already; this call is for the user and password texts, which it
  // clears whatever the arguments.
  clear_login_fields(nullptr, nullptr, nullptr);
}

int USR_SECURITY::directory_logon(char mode, const char* id30, const char* password20) {
  if (mode == 'D') {
    char id[31], pw[21];
    // The fields carry no terminating zero, so they are copied into buffers one byte larger.
    std::memcpy(id, id30, 30);
    std::memcpy(pw, password20, 20);
    id[30] = pw[20] = '\0';
    const int r = domain_logon(id, pw);
    plat::secret_wipe_buffer(pw, sizeof pw);
    return r;
  }
  Mstring user, bind_user, bind_password;
  user.assign_n(id30, 30);
  bind_user.assign_n(id30, 30);
  bind_password.assign_n(password20, 20);
  const int r = ldap_logon(user, bind_user, bind_password);
  // Wipes the local copy of the password; the caller's buffer stays as it is.
  plat::secret_wipe_buffer(bind_password.data(), bind_password.length());
  return r;
}

void USR_SECURITY::supervisor_on() { supervisor_ = 1; }
void USR_SECURITY::supervisor_off() { supervisor_ = 0; }

// The second supervisor id is accepted only when the language is 'H'.
bool USR_SECURITY::supervisor_by_id(const char* id30) {
  return text_equal_padded(USR_TEXT_SUPER_ID, id30, 30) ||
         (usr_language(owner_) == 'H' && text_equal_padded(USR_TEXT_SUPER_ID_H, id30, 30));
}

// A search only: the last argument makes rights_groups_apply look for a supervisor group without
// applying keys. The users file must be open.
int USR_SECURITY::supervisor_by_groups(int32_t position) {
  USR_USER_EL user;
  if (!usr_user_read(&user, position)) return 0;
  return rights_groups_apply(*this, user.members, 1, 1);
}

// Both sides are compared without trailing blanks, so an id of any length up to 30 can be passed
// unpadded. Anything after 30 bytes is ignored.
bool USR_SECURITY::is_reserved_id(const char* id, int32_t len) {
  auto reserved = [&](int32_t number) {
    char t[30];
    const int n = const_text_get(number, t, 30);
    const int32_t tl = trimmed_len(t, n), il = trimmed_len(id, std::min<int32_t>(len, 30));
    return n > 0 && tl == il && std::memcmp(t, id, static_cast<size_t>(tl)) == 0;
  };
  return reserved(USR_TEXT_SUPER_ID) || (usr_language(owner_) == 'H' && reserved(USR_TEXT_SUPER_ID_H));
}

void USR_SECURITY::clear_login_fields(char* id30, char* password20, char* name30) {
  if (id30) std::memset(id30, ' ', 30);
  // The wipe comes first and the blanks after it, because an empty field consists of blanks.
  if (password20) plat::secret_wipe_buffer(password20, 20), std::memset(password20, ' ', 20);
  if (name30) std::memset(name30, ' ', 30);
  const USR_LOGON l = logon();
  l.user_text[0] = '\0';
  plat::secret_wipe_buffer(l.password_text, USR_PASSWORD_TEXT_SIZE);
  std::memset(l.password_text, 0, USR_PASSWORD_TEXT_SIZE);
}

// ---- logins ----

int USR_SECURITY::verify_file(char* id30, char* password20, char* name30, int show_error) {
  if (!file_open(0, 0)) return 0;
  const int32_t old = user_position_;
  // If no user is found this leaves -1 in user_position_. It is put back here only when an error
  // is shown; otherwise the caller has to restore it, as login does.
  user_position_ = usr_user_find(id30, password20, name30, true);
  const bool found = user_position_ != -1;
  if (!found && show_error) {
    usr_message(owner_, USR_MSG_WRONG_LOGIN);
    user_position_ = old;
  }
  file_close(0);
  return found ? 1 : 0;
}

// Makes the user found in the file the logged-in one and works out the supervisor state. All
// earlier state is reset before the look-up, so a failed login leaves nobody logged in once the
// file is open.
int USR_SECURITY::login_file(char* id30, char* password20, char* name30, int strict, int check_password,
                             int at_startup) {
  user_position_ = 0;
  if (!file_open(0, 0)) return 0;
  supervisor_ = 0;
  const int32_t a = usr_app_current(owner_);
  if (a >= 0 && a < USR_APP_SLOTS) public_access[a] = 0;
  // The team flags are shared, so this clears them in all slots for all security objects.
  rights_team_clear_all();
  usr_action_enable(owner_, ACT_SECURITY_A, false);
  usr_action_enable(owner_, ACT_SECURITY_B, false);
  usr_action_enable(owner_, ACT_LOGGED_IN, false);
  logged_in_ = 0;

  const char mode = usr_login_mode(owner_);
  int32_t found = -1;
  // At startup with nothing in the logon there is nobody to look up in these modes, so the search
  // is left out.
  const bool skip = at_startup && (mode == 'F' || mode == 'D') && blank(logon().id, 30) &&
                    blank(logon().password, 20);
  if (!skip) {
    // the login under way verified this user's password a moment ago: the
    // record found by id must be the one verified, or the hash is derived
    const bool verified = check_password && verified_.position != -1 && password20 == verified_.password &&
                          std::memcmp(id30, verified_.id, 30) == 0;
    if (verified) found = usr_user_find(id30, password20, name30, false);
    // Also covers a record that moved since it was verified: another position leads to a second
    // look-up that checks the password if asked to.
    if (!verified || found != verified_.position)
      found = usr_user_find(id30, password20, name30, check_password != 0);
  }
  if (found != -1) {
    user_position_ = found;
    logged_in_ = 1;
    directory_login_ = 0;
    usr_action_enable(owner_, ACT_LOGGED_IN, true);
    // The id is tested first; the groups are read only if it is not a supervisor id. Both need the
    // file, which is still open here.
    if (supervisor_by_id(id30) || supervisor_by_groups(found)) {
      supervisor_ = 1;
      usr_action_enable(owner_, ACT_SECURITY_A, true);
      usr_action_enable(owner_, ACT_SECURITY_B, true);
      usr_action_enable(owner_, ACT_LOGGED_IN, true);
      usr_current_user_load(found);
    }
  } else if (strict || !blank(id30, 30) || !blank(password20, 20)) {
    usr_message(owner_, USR_MSG_WRONG_LOGIN);
    clear_login_fields(id30, password20, name30);
  }
  file_close(0);
  return found != -1 ? 1 : 0;
}

// Switches the rights to the given user. The buffers must be writable, since login_file blanks
// them on a failed login. In directory modes there is no file login, and the outcome depends on
// the load.
int USR_SECURITY::login_rights(char* id30, char* password20, char* name30, int keep_rights) {
  const char mode = usr_login_mode(owner_);
  int result = mode == 'D' || mode == 'L' ? 1 : login_file(id30, password20, name30, 0, 1, 0);
  rights_close_all(*this);
  // The blocks are always rebuilt (an application without one denies its
  // rights), and a refused load is no successful login.
  const int loaded = rights_load_all(*this, id30);
  // With a start application pending, the result of the load alone decides.
  if (!keep_rights && usr_start_application_pending(owner_)) return loaded;
  if (!loaded) return 0;
  if (!blank(id30, 30)) return result;
  // A blank login succeeds although login_file found nobody.
  return blank(password20, 20) ? 1 : result;
}

// Tells which way a login will go: 1 when these are already the current credentials, -1 when a
// password has to be checked against the users file, and 0 for a blank or directory login.
int USR_SECURITY::login_road(const char* id30, const char* password20) {
  const bool blank_login = blank(id30, 30) && blank(password20, 20);
  const char mode = usr_login_mode(owner_);
  const bool directory = mode == 'D' || mode == 'L';
  // A directory login with a blank password is never taken as already current. CRYPTO_memcmp takes
  // the same time wherever the passwords differ.
  if (!blank_login && std::memcmp(id30, logon().id, 30) == 0 &&
      CRYPTO_memcmp(password20, logon().password, 20) == 0 && !(directory && blank(password20, 20)))
    return 1;
  return !blank_login && !directory ? -1 : 0;
}

// Derives the password hash with the lock released, so other threads are not held up by that work.
// The lock must be held on entry and is held again on return. As the mutex is recursive, the
// unlock has this effect only if the thread holds it once.
int USR_SECURITY::login(std::unique_lock<std::recursive_mutex>& serial, char* id30, char* password20, char* name30,
                        int strict, int keep_rights) {
  if (login_road(id30, password20) != -1) return login(id30, password20, name30, strict, keep_rights);
  // The user's salt and count, read as the login's own look-up would find
  // the user; a users file that does not open fails the login as there.
  USR_USER_EL user;
  char id[30];
  std::memcpy(id, id30, sizeof id);
  if (!file_open(0, 0)) return 0;
  const int32_t found = usr_user_find(id, nullptr, nullptr, false);
  const bool read = found != -1 && usr_user_read(&user, found);
  file_close(0);
  USR_PASSWORD_AHEAD ahead;
  if (read) {
    // Other threads may change this object or the file from here to lock(). Nothing read before is
    // relied on afterwards except the derived hash: login looks the user up again.
    serial.unlock();
    ahead.derive(user.password, password20);
    serial.lock();
    ahead.use();
  }
  // The copied record contains the stored password data, so it is wiped whether or not a user was
  // read.
  plat::secret_wipe_buffer(&user.password, sizeof user.password);
  return login(id30, password20, name30, strict, keep_rights);
}

// Verifies first and changes the rights only afterwards, so a wrong password costs the present
// user nothing. Returns 1 at once if the login is already current.
int USR_SECURITY::login(char* id30, char* password20, char* name30, int strict, int keep_rights) {
  const bool blank_login = blank(id30, 30) && blank(password20, 20);
  const char mode = usr_login_mode(owner_);
  const bool directory = mode == 'D' || mode == 'L';
  if (login_road(id30, password20) == 1) {
    if (name30) std::memcpy(name30, logon().name, 30);
    return 1;
  }
  // Kept because verify_file overwrites the position even when it finds nobody.
  const int32_t old = user_position_;
  int verified;
  bool file_verified = false;
  if (directory)
    verified = directory_logon(mode, id30, password20);
  else
    file_verified = (verified = verify_file(id30, password20, name30, 0)) == 1;
  // Without strict, a blank login is accepted as a login as nobody, whatever the check said.
  if (!strict && blank_login) verified = 1;
  if (!verified) {
    user_position_ = old;
    return 0;
  }
  // Lets login_file skip a second password check for the same user. The note is valid for the next
  // call only.
  if (file_verified && user_position_ != -1) {
    verified_.position = user_position_;
    std::memcpy(verified_.id, id30, 30);
    verified_.password = password20;
  }
  int r = login_rights(id30, password20, name30, keep_rights);
  // Cleared before the fallback below, so the earlier user is checked in full rather than by this
  // note.
  verified_ = VERIFIED{};
  if (!r) {
    // The earlier login is loaded again from the logon, which login does not update itself. Copies
    // are passed because login_rights may blank its buffers.
    char cid[30], cpw[20], cname[30];
    std::memcpy(cid, logon().id, 30);
    std::memcpy(cpw, logon().password, 20);
    std::memcpy(cname, logon().name, 30);
    login_rights(cid, cpw, cname, keep_rights);
    plat::secret_wipe_buffer(cpw, sizeof cpw);
    return 0;
  }
  if (directory && name30) std::memcpy(name30, id30, 30);
  return r;
}

// Takes the saved login if asked for and present, otherwise the texts entered in the logon.
// Returns 0 if nothing changed and 1 if a different login was tried, even when its rights did not
// load.
int USR_SECURITY::apply_login(int use_saved) {
  char id[30], pw[20], name[30];
  std::memset(name, ' ', 30);
  if (!(use_saved == 1 && usr_saved_login(owner_, id, pw))) {
    const USR_LOGON l = logon();
    // strnlen stops at the field size, so a text that fills its field without a terminating zero
    // is not read past the end.
    pad(id, 30, l.user_text, static_cast<int32_t>(strnlen(l.user_text, USR_USER_TEXT_SIZE)));
    pad(pw, 20, l.password_text, static_cast<int32_t>(strnlen(l.password_text, USR_PASSWORD_TEXT_SIZE)));
    usr_drop_saved_login(owner_);
  }
  if (std::memcmp(id, logon().id, 30) == 0 && CRYPTO_memcmp(pw, logon().password, 20) == 0) {
    plat::secret_wipe_buffer(pw, sizeof pw);
    return 0;
  }
  const char mode = usr_login_mode(owner_);
  if (mode == 'D' || mode == 'L') {
    // In mode 'D' a changed password with the same id keeps the groups already read; mode 'L'
    // reads them anew each time.
    if (mode == 'L' || std::memcmp(id, logon().id, 30) != 0) {
      directory_groups_free();
      if (mode == 'D') domain_login_auto();
      else if (directory_login_) ldap_login_auto();
      else directory_logon(mode, id, pw);
    }
    std::memcpy(name, id, 30);
  }
  // The logon takes over the new values only after a successful load; until then it still
  // describes the earlier login.
  if (login_rights(id, pw, name, 0)) {
    std::memcpy(logon().id, id, 30);
    std::memcpy(logon().password, pw, 20);
    std::memcpy(logon().name, name, 30);
    usr_status_user(owner_, trimmed(id, 30));
  }
  plat::secret_wipe_buffer(pw, sizeof pw);
  return 1;
}

// Ends the login from outside, with a message. Rights listed for the current application are
// denied afterwards because its block is closed and rights_check finds none.
void USR_SECURITY::force_logout() {
  usr_message(owner_, USR_MSG_FOREIGN_CHANGE);
  if (supervisor_) {
    supervisor_ = 0;
    usr_action_enable(owner_, ACT_SECURITY_A, false);
    usr_action_enable(owner_, ACT_SECURITY_B, false);
    usr_action_enable(owner_, ACT_LOGGED_IN, false);
  }
  const int32_t a = usr_app_current(owner_);
  if (a >= 0 && a < USR_APP_SLOTS) {
    super_right[a] = 0;
    public_access[a] = 0;
    team_access[a] = 0;
    // Works out the slot's range from the loaded flags and clears only this one; blocks of other
    // applications stay in the array.
    rights_app_close(*this);
  }
  usr_event_post_front(owner_, 24);
  usr_event_post_front(owner_, 185);
  logged_in_ = 0;
  user_position_ = 0;
  blank_current_login();
  usr_drop_saved_login(owner_);
  usr_status_user(owner_, "");
}

// ---- administration ----

int USR_SECURITY::user_add(const char* id, int32_t id_len, const char* name, int32_t name_len,
                           const char* password, int32_t password_len, const char* note, int32_t note_len) {
  // Only a supervisor may add users, and not in mode 'D'.
  if (!supervisor_ || usr_login_mode(owner_) == 'D' || !id || id_len <= 0) return 0;
  if (is_reserved_id(id, id_len)) return 0;
  if (!file_open(1, 0)) return 0;
  char id30[30];
  pad(id30, 30, id, id_len);
  // The id must be new. This runs before anything is loaded or written, so the file can be closed
  // without a commit.
  if (usr_user_find(id30, nullptr, nullptr, false) != -1) {
    file_close(0);
    return 0;
  }
  std::vector<USR_USER_EL>* users = nullptr;
  if (!usr_list_load(USR_KIND_USER, usr_dir()->users, &users)) {
    file_close(0);
    return 0;
  }
  USR_USER_EL u = usr_user_blank();
  std::memcpy(u.id, id30, 30);
  pad(u.name, 30, name, name_len);
  char pw20[20];
  pad(pw20, 20, password, password_len);
  // Passwords are stored in upper case, so a login has to present the same form.
  for (char& c : pw20) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  usr_password_set(u.password, pw20);
  plat::secret_wipe_buffer(pw20, sizeof pw20);
  int commit = 1;
  if (note && note_len > 0 && !blank(note, note_len)) {
    char text[256];
    pad(text, 256, note, note_len);
    // A note that cannot be written turns commit to 0, and the new user is then not saved either.
    commit = usr_note_write(u, text);
  }
  users->push_back(u);
  const int r = usr_list_save(USR_KIND_USER, commit, usr_dir()->users, users) && commit;
  // Success needs both the saved list and the commit made by file_close.
  return file_close(r) && r ? 1 : 0;
}

int USR_SECURITY::user_delete(const char* id, int32_t id_len) {
  const char mode = usr_login_mode(owner_);
  if (!supervisor_ || mode == 'D' || mode == 'L' || !id || id_len <= 0) return 0;
  if (is_reserved_id(id, id_len)) return 0;
  // Trimming first lets "BOB" and "BOB" with blanks count as the same id. A supervisor cannot
  // delete the user who is logged in.
  const int32_t il = trimmed_len(id, std::min<int32_t>(id_len, 30));
  if (il == trimmed_len(logon().id, 30) && std::memcmp(id, logon().id, static_cast<size_t>(il)) == 0)
    return 0;
  if (!file_open(1, 0)) return 0;
  char id30[30];
  pad(id30, 30, id, id_len);
  const int32_t pos = usr_user_find(id30, nullptr, nullptr, false);
  std::vector<USR_USER_EL>* users = nullptr;
  if (pos == -1 || !usr_list_load(USR_KIND_USER, usr_dir()->users, &users)) {
    file_close(0);
    return 0;
  }
  // The file position identifies the record in the list, as it is what usr_user_find returned.
  auto it = std::find_if(users->begin(), users->end(), [&](const USR_USER_EL& u) { return u.pos == pos; });
  int ok = it != users->end();
  if (ok) {
    // Keys, memberships and note belong to the user and go first. If one step fails the rest are
    // skipped, and the list is handed back with commit 0, so the file is closed without a commit.
    ok = usr_list_release(USR_KIND_KEY, it->keys) && usr_list_release(USR_KIND_MEMBER, it->members) &&
         usr_note_delete(*it);
    usr_pos_free(pos);
    users->erase(it);
  }
  ok = usr_list_save(USR_KIND_USER, ok, usr_dir()->users, users) && ok;
  return file_close(ok) && ok ? 1 : 0;
}

// Gives a user one more key, or membership in an existing group when as_key is 0. Returns 1 if the
// user has it at the end, including a membership held before; an unknown user or group gives 0.
int USR_SECURITY::user_grant(int as_key, const char* id, int32_t id_len, const char* value, int32_t value_len) {
  if (!supervisor_ || usr_login_mode(owner_) == 'D' || !id || id_len <= 0) return 0;
  if (!file_open(1, 0)) return 0;
  char id30[30];
  pad(id30, 30, id, id_len);
  const int32_t pos = usr_user_find(id30, nullptr, nullptr, false);
  USR_USER_EL user;
  if (pos == -1 || !usr_user_read(&user, pos)) {
    file_close(0);
    return 0;
  }
  int ok = 0;
  bool changed = true;
  if (as_key) {
    std::vector<USR_KEY_EL>* keys = nullptr;
    if (usr_list_load(USR_KIND_KEY, user.keys, &keys)) {
      USR_KEY_EL k;
      pad(k.key, 10, value, value_len);
      keys->push_back(k);
      // duplicates: the first of equal keys stays
      for (size_t i = 0; i < keys->size(); ++i) {
        // After an erase the next key moves to index j, so j stays. Keys A, B and a newly added A
        // end as A, B.
        for (size_t j = i + 1; j < keys->size();) {
          if (std::memcmp((*keys)[i].key, (*keys)[j].key, 10) == 0) {
            usr_pos_free((*keys)[j].pos);
            keys->erase(keys->begin() + static_cast<std::ptrdiff_t>(j));
          } else {
            ++j;
          }
        }
      }
      ok = usr_list_save(USR_KIND_KEY, 1, user.keys, keys);
    }
  } else {
    std::vector<USR_MEMBER_EL>* members = nullptr;
    std::vector<USR_GROUP_EL>* groups = nullptr;
    if (usr_list_load(USR_KIND_MEMBER, user.members, &members)) {
      if (usr_list_load(USR_KIND_GROUP, usr_dir()->groups, &groups)) {
        char name20[20];
        pad(name20, 20, value, value_len);
        auto g = std::find_if(groups->begin(), groups->end(),
                              [&](const USR_GROUP_EL& e) { return std::memcmp(e.name, name20, 20) == 0; });
        // The number and the known flag are copied out now because g points into the list, which
        // is handed back just below.
        const int16_t number = g != groups->end() ? g->number : 0;
        const bool known = g != groups->end();
        USR_LIST gl = usr_dir()->groups;
        usr_list_save(USR_KIND_GROUP, 0, gl, groups);
        if (!known) {
          usr_list_save(USR_KIND_MEMBER, 0, user.members, members);
        } else if (std::any_of(members->begin(), members->end(), [&](const USR_MEMBER_EL& m) { return m.group == number; })) {
          usr_list_save(USR_KIND_MEMBER, 0, user.members, members);
          // Already a member: a success without a change, so the record is not written and the
          // file closes without a commit.
          ok = 1;
          changed = false;
        } else {
          USR_MEMBER_EL m;
          m.group = number;
          members->push_back(m);
          ok = usr_list_save(USR_KIND_MEMBER, 1, user.members, members);
        }
      } else {
        usr_list_save(USR_KIND_MEMBER, 0, user.members, members);
      }
    }
  }
  // The user record contains the heads of the key and member lists, so it has to be written after
  // either list was saved.
  if (ok && changed) ok = usr_user_write(user, pos);
  const int commit = ok && changed;
  return file_close(commit) && ok ? 1 : 0;
}

// ---- current user and secured names ----

int usr_current_user_load(int32_t position) {
  // Position 0 means no user. The record is set only after a successful read, so a failure keeps
  // the one set before.
  if (position == 0) return 0;
  USR_USER_EL u;
  if (!usr_user_read(&u, position)) return 0;
  usr_current_user_set(u);
  return 1;
}
void usr_current_user_set(const USR_USER_EL& user) {
  g_current_user = user;
  g_current_user_set = true;
}
// Null until a record has been set. The pointer leads to the global record itself, so its contents
// change with the next set.
const USR_USER_EL* usr_current_user() { return g_current_user_set ? &g_current_user : nullptr; }

// Fills the table of secured names from the file, with trailing blanks removed. Returns 0 if the
// file or list cannot be read.
int secnames_load(USR_SECURITY& sec, int reload) {
  if (!sec.file_open(0, reload)) return 0;
  std::vector<USR_SECNAME_EL>* list = nullptr;
  if (!usr_list_load(USR_KIND_SECNAME, usr_dir()->secnames, &list)) {
    sec.file_close(0);
    return 0;
  }
  // Emptied only once the new list is there, so a failed load keeps the names already in the
  // table.
  secnames_free();
  for (const auto& e : *list) {
    const std::string name = trimmed(e.name, 129), value = trimmed(e.value, 129);
    secnames_add(name.data(), static_cast<int32_t>(name.size()), value.data(), static_cast<int32_t>(value.size()));
  }
  USR_LIST copy = usr_dir()->secnames;
  usr_list_save(USR_KIND_SECNAME, 0, copy, list);
  sec.file_close(0);
  return 1;
}

int32_t secnames_count() { return secnames_table().count; }

void usr_security_startup() {}

void usr_security_cleanup() {
  usr_file_cache_drop();
  secnames_free();
}
