// Rights: the keys a user holds, directly or through groups, turned into one
// byte per right of every open application, and the access test on a right
// reference. In background mode rights loads are cached per user and
// application slot.
#pragma once

#include <cstdint>
#include <vector>

#include "base/core/critsec.h"
#include "settings/users/usr_security.h"

// Reserved object numbers of right references (fixed with the application
// definitions that carry them).
inline constexpr int32_t RIGHT_NEVER_ALLOWED = 0x7FFFFFFE;
inline constexpr int32_t RIGHT_ALWAYS_ALLOWED = 0x7FFFFFFF;

// The access test: object number = right number (0: no right), component
// index (-1: the application itself). 1 allowed, 0 denied.
int rights_check(USR_SECURITY& sec, int32_t obj, int32_t comp);
int rights_check_pair(USR_SECURITY& sec, int32_t obj1, int32_t comp1, int32_t obj2, int32_t comp2);

int32_t rights_app_offset(USR_SECURITY& sec, int32_t slot);
void rights_app_open(USR_SECURITY& sec);
int rights_app_load(USR_SECURITY& sec);
void rights_app_close(USR_SECURITY& sec);
void rights_open_all(USR_SECURITY& sec);
void rights_close_all(USR_SECURITY& sec);
int rights_load_all(USR_SECURITY& sec, const char* id30);
void rights_user_apply(USR_SECURITY& sec, const USR_USER_EL& user, int flags_only);
void rights_current_user_apply(USR_SECURITY& sec);
int rights_keys_apply(USR_SECURITY& sec, const USR_LIST& keys, int flags_only);
void rights_key_apply(USR_SECURITY& sec, const char* key10, int flags_only);
int rights_groups_apply(USR_SECURITY& sec, const USR_LIST& members, int flags_only, int supervisor_search);
// The rights held in slot 0 as "n,n,...": a memory block the caller releases.
char* rights_list_text(USR_SECURITY& sec);

int rights_access_ok(USR_SECURITY& sec);
int rights_public_ok(USR_SECURITY& sec);
int rights_super(USR_SECURITY& sec);
void rights_super_set(USR_SECURITY& sec);
void rights_super_clear(USR_SECURITY& sec);
void rights_public_set(USR_SECURITY& sec);
void rights_public_clear(USR_SECURITY& sec);
int rights_team(USR_SECURITY& sec);
void rights_team_set(USR_SECURITY& sec);
void rights_team_clear(USR_SECURITY& sec);
void rights_team_clear_all();
void rights_byte_set(USR_SECURITY& sec, int32_t position, uint8_t value);
void rights_fill(USR_SECURITY& sec, uint8_t value);

bool rights_cache_active(USR_SECURITY& sec);

// Saved rights of one user for the applications loaded so far. The user is
// known by id and by the stored password hash, so a changed password misses.
class USR_RGHT_CACHE {
 public:
  struct ELEMENT {
    char user_id[30];
    USR_PASSWORD credential;
    std::vector<uint8_t> rights;
    int32_t access[USR_APP_SLOTS];
    int32_t super[USR_APP_SLOTS];
    int32_t pub[USR_APP_SLOTS];
    int32_t team[USR_APP_SLOTS];
    int32_t in_use;
    int32_t loaded[USR_APP_SLOTS];
  };
  // Index of the element, -1 when none.
  static int32_t find(const USR_USER_EL& user, int32_t slot);
  static void add(USR_SECURITY& sec, const USR_USER_EL& user, int32_t slot);
  static void restore(USR_SECURITY& sec, int32_t index);
  static void clear();
  static int32_t count();
};
