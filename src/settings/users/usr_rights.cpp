/*
 * Turns the keys a user holds into one byte per right, 1 for held and 0 for denied, and answers
 * access tests from those bytes. The bytes of the open applications lie back to back in sec.rights
 * in slot order, so a block's position follows from the blocks loaded before it. A load opens a
 * zeroed block, applies the user's keys and then the keys of the user's groups, and closes the
 * block again if access is not granted. Most functions work on the current application slot, which
 * the loops over all slots switch by push and pop. In background mode the result of a load is kept
 * in a process-wide cache guarded by its own lock.
 */
#include "settings/users/usr_rights.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/core/memory.h"
#include "base/hooks/const_access.h"
#include "platform/loggw.h"

// Static, so the team flags are shared by all USR_SECURITY objects: setting or clearing one here
// shows through every other object.
int32_t USR_SECURITY::team_access[USR_APP_SLOTS] = {};

namespace {

// Zero bytes count as blanks, and n = 0 gives true. A blank application key means that no key is
// needed.
bool blank(const char* p, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    if (p[i] != ' ' && p[i] != '\0') return false;
  return true;
}

// A blank application key matches any user key. The padding makes "AB" followed by zeros equal to
// a user key stored as "AB" and eight blanks; key10 must be padded that way already and hold 10
// bytes.
bool key_match(char* app_key, const char* key10) {
  // the application key is padded with blanks in place before comparing
  for (int i = 0; i < 10; ++i)
    if (app_key[i] == '\0') app_key[i] = ' ';
  return blank(app_key, 10) || std::memcmp(app_key, key10, 10) == 0;
}

bool slot_ok(int32_t a) { return a >= 0 && a < USR_APP_SLOTS; }

// Bounds of a slot's block within the rights bytes (empty without a block).
void block_of(USR_SECURITY& sec, int32_t a, size_t* off, size_t* len) {
  // Without this test the offset would point at the block of a later slot, and a fill would change
  // another application's rights.
  if (!sec.block_loaded[a]) {
    *off = *len = 0;
    return;
  }
  // Negative values become 0 before the cast, as they would turn into huge sizes. The offset is
  // then cut to the array and the length to what is left: with 5 bytes, offset 3 and 4 rights, the
  // block is bytes 3 and 4.
  const auto o = static_cast<size_t>(std::max(0, rights_app_offset(sec, a)));
  const auto n = static_cast<size_t>(std::max(0, usr_app_right_count(sec.owner(), a)));
  *off = std::min(o, sec.rights.size());
  *len = std::min(n, sec.rights.size() - *off);
}

void block_fill(USR_SECURITY& sec, int32_t a, uint8_t v) {
  size_t off, len;
  block_of(sec, a, &off, &len);
  std::fill_n(sec.rights.begin() + static_cast<std::ptrdiff_t>(off), len, v);
}

// Zeroes the bytes of all open applications, not just the current one, so nothing granted earlier
// outlives a failed read.
void deny_unreadable(USR_SECURITY& sec) {
  std::fill(sec.rights.begin(), sec.rights.end(), uint8_t{0});
  loggw_put(LOGGW_DEFAULT, 0.0, "security file: rights not loaded, the file cannot be read");
}

// Guards the element vector below; the cache methods take it around their access to the vector.
CRITSEC g_cache_lock;
std::vector<USR_RGHT_CACHE::ELEMENT>& cache_elements() {
  static std::vector<USR_RGHT_CACHE::ELEMENT> v;
  return v;
}

// Compares all n bytes, so both ids must be padded alike. The cast to unsigned char is needed
// because toupper is undefined for negative char values.
bool id_equal_nocase(const char* a, const char* b, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Compares field by field, which keeps any padding bytes in the structure out of the result.
bool credential_equal(const USR_PASSWORD& a, const USR_PASSWORD& b) {
  return a.iterations == b.iterations && std::memcmp(a.salt, b.salt, 16) == 0 &&
         std::memcmp(a.hash, b.hash, 32) == 0 && std::memcmp(a.clear, b.clear, 20) == 0;
}


// Reads the logged-in user's record and note (the file is open).
bool read_user_for_rights(USR_SECURITY& sec, USR_USER_EL* user) {
  if (!usr_user_read(user, sec.user_position())) return false;
  if (!usr_note_read(*user, sec.logon().note)) {
    // The note belongs to the logon, so a failed read blanks it rather than leaving the text of an
    // earlier user there.
    std::memset(sec.logon().note, ' ', 256);
    return false;
  }
  return true;
}

// A user known by the directory has no record read from the users file here. Only the id is filled
// in, and the groups come from sec.directory_groups when rights_groups_apply runs.
USR_USER_EL directory_user(const char* id30) {
  USR_USER_EL u = usr_user_blank();
  std::memcpy(u.id, id30, 30);
  return u;
}

}  // namespace

// ---- the access test ----

int rights_check(USR_SECURITY& sec, int32_t obj, int32_t comp) {
  // The two reserved numbers are settled first, so they hold even without a current application.
  if (obj == RIGHT_NEVER_ALLOWED) return 0;
  if (obj == RIGHT_ALWAYS_ALLOWED) return 1;
  GCTX* ctx = sec.owner();
  const int32_t a = usr_app_current(ctx);
  if (!slot_ok(a)) return 1;
  int32_t table = a, position = -1;
  // A right of a component is looked up in the table of the component's own slot, not in that of
  // the current application. With obj 0 the table stays that of the current application and the
  // answer below is 1.
  if (comp >= 0) {
    position = usr_comp_position(ctx, a, comp);
    if (obj != 0) {
      if (position < 0) return 1;
      const int32_t cs = usr_comp_app_slot(ctx, a, position);
      // The component is part of the application but has no usable slot, so its rights cannot be
      // looked up and are denied.
      if (!slot_ok(cs)) return 0;
      table = cs;
    }
  }
  // The table with its own size: the entries may be loaded again on
  // another thread meanwhile.
  int32_t count = 0;
  const USR_RIGHT* t = usr_app_rights(ctx, table, &count);
  // Without its block (never loaded, refused, unreadable file, forced
  // logout) an application's rights are denied.
  const bool loaded = sec.block_loaded[table];
  // The super right is that of the current application, even when the table is a component's. It
  // counts only while the table's block is loaded.
  if (count <= 0 || !t || obj == 0 || (loaded && sec.super_right[a])) return 1;
  const int32_t base = rights_app_offset(sec, table);
  int32_t number = obj;
  // The reference carries the component's published number, which is translated into the number
  // used in the component's table. A result of 0 means there is no such right, and access is
  // denied.
  if (comp >= 0) {
    number = usr_comp_published_right(ctx, a, position, obj);
    if (number == 0) return 0;
  }
  // Table entry i belongs to byte i of the block. With base 12 and a match at i = 3, the answer is
  // byte 15 of sec.rights.
  for (int32_t i = 0; i < count; ++i) {
    if (t[i].number == number) {
      if (!loaded) return 0;
      const int64_t p = int64_t{base} + i;
      return p >= 0 && p < static_cast<int64_t>(sec.rights.size()) ? sec.rights[static_cast<size_t>(p)] : 0;
    }
  }
  // A number that is not in the table guards nothing and is allowed, with or without a loaded
  // block.
  return 1;
}

// The first reference with a number decides alone. The second is tested only when obj1 is 0, and
// two zeros allow access.
int rights_check_pair(USR_SECURITY& sec, int32_t obj1, int32_t comp1, int32_t obj2, int32_t comp2) {
  if (obj1 != 0) return rights_check(sec, obj1, comp1);
  if (obj2 != 0) return rights_check(sec, obj2, comp2);
  return 1;
}

// ---- blocks ----

int32_t rights_app_offset(USR_SECURITY& sec, int32_t slot) {
  // Only loaded slots take up room. If slot 0 has 4 rights, slot 1 is not loaded and slot 2 has 6,
  // slot 2 starts at 4 and slot 3 at 10. A right count that changes while its block is loaded
  // would therefore move all later blocks.
  int32_t off = 0;
  for (int32_t s = 0; s < slot && s < USR_APP_SLOTS; ++s)
    if (sec.block_loaded[s]) off += std::max(0, usr_app_right_count(sec.owner(), s));
  return off;
}

// Gives the current slot a block with all rights denied and resets its flags. It can be called
// again for an open slot, which then keeps its block and has it zeroed.
void rights_app_open(USR_SECURITY& sec) {
  const int32_t a = usr_app_current(sec.owner());
  if (!slot_ok(a)) return;
  if (sec.block_loaded[a]) {
    block_fill(sec, a, 0);
  } else {
    const auto off = std::min(static_cast<size_t>(rights_app_offset(sec, a)), sec.rights.size());
    const auto n = static_cast<size_t>(std::max(0, usr_app_right_count(sec.owner(), a)));
    // Inserting at the computed offset keeps the blocks in slot order and moves later blocks up,
    // which rights_app_offset relies on.
    sec.rights.insert(sec.rights.begin() + static_cast<std::ptrdiff_t>(off), n, uint8_t{0});
    sec.block_loaded[a] = true;
  }
  USR_SECURITY::team_access[a] = 0;
  sec.public_access[a] = 0;
  sec.super_right[a] = 0;
  USR_APP_KEYS k = usr_app_keys(sec.owner(), a);
  // An application without an access key is open to anyone, even before a login.
  sec.access_granted[a] = blank(k.access, 10) ? 1 : 0;
}

void rights_app_close(USR_SECURITY& sec) {
  const int32_t a = usr_app_current(sec.owner());
  if (!slot_ok(a) || !sec.block_loaded[a]) return;
  size_t off, len;
  // The bounds are taken while block_loaded is still set, because block_of reports an empty block
  // afterwards and nothing would be erased.
  block_of(sec, a, &off, &len);
  sec.rights.erase(sec.rights.begin() + static_cast<std::ptrdiff_t>(off),
                   sec.rights.begin() + static_cast<std::ptrdiff_t>(off + len));
  sec.block_loaded[a] = false;
}

void rights_open_all(USR_SECURITY& sec) {
  for (int32_t s = 0; s < USR_APP_SLOTS; ++s) {
    if (!usr_app_used(sec.owner(), s)) continue;
    // rights_app_open works on the current slot, so the slot is made current just for the call.
    usr_app_push_current(sec.owner(), s);
    rights_app_open(sec);
    usr_app_pop_current(sec.owner());
  }
}

void rights_close_all(USR_SECURITY& sec) {
  for (int32_t s = USR_APP_SLOTS - 1; s >= 0; --s) {
    if (!usr_app_used(sec.owner(), s)) continue;
    usr_app_push_current(sec.owner(), s);
    rights_app_close(sec);
    usr_app_pop_current(sec.owner());
  }
  // The loop skips slots no longer in use. Clearing the array and the flags here removes blocks
  // such slots may still have.
  sec.rights.clear();
  std::fill_n(sec.block_loaded, USR_APP_SLOTS, false);
}

// Rebuilds the block of the current application for the logged-in user. Returns 1 with the block
// in place, or 0 with the block closed when the file or record cannot be read or access is not
// granted.
int rights_app_load(USR_SECURITY& sec) {
  GCTX* ctx = sec.owner();
  rights_app_open(sec);
  if (sec.logged_in()) {
    // Logged in but without a record in the users file: the blocks stay open with all rights
    // denied, and this counts as a finished load. Mode 'L' is exempt because it works without a
    // record.
    if (sec.user_position() <= 0 && usr_login_mode(ctx) != 'L') {
      std::fill(sec.rights.begin(), sec.rights.end(), uint8_t{0});
      return 1;
    }
    if (!sec.file_open(0, 0)) {
      deny_unreadable(sec);
      rights_app_close(sec);
      return 0;
    }
    if (usr_login_mode(ctx) == 'L') {
      rights_user_apply(sec, directory_user(sec.logon().id), 0);
    } else {
      USR_USER_EL user;
      if (!read_user_for_rights(sec, &user)) {
        sec.file_close(0);
        deny_unreadable(sec);
        rights_app_close(sec);
        return 0;
      }
      rights_user_apply(sec, user, 0);
      if (sec.is_supervisor()) usr_current_user_set(user);
    }
    sec.file_close(0);
  } else {
    // Nobody is logged in, so the access test below passes only for an application without an
    // access key.
    std::memset(sec.logon().note, ' ', 256);
  }
  if (rights_access_ok(sec)) return 1;
  rights_app_close(sec);
  return 0;
}

// The counterpart of rights_app_load for all slots in use. The file is opened and the user read
// once, and the same record is then applied slot by slot. The result speaks for the current
// application only.
int rights_load_all(USR_SECURITY& sec, const char* id30) {
  GCTX* ctx = sec.owner();
  rights_open_all(sec);
  auto each_slot = [&](const USR_USER_EL& user) {
    for (int32_t s = 0; s < USR_APP_SLOTS; ++s) {
      if (!usr_app_used(ctx, s)) continue;
      usr_app_push_current(ctx, s);
      rights_user_apply(sec, user, 0);
      usr_app_pop_current(ctx);
    }
  };
  bool denied = false;
  if (sec.logged_in()) {
    if (sec.user_position() <= 0 && usr_login_mode(ctx) != 'L') {
      std::fill(sec.rights.begin(), sec.rights.end(), uint8_t{0});
      return 1;
    }
    if (!sec.file_open(0, 0)) {
      deny_unreadable(sec);
      denied = true;
    } else if (usr_login_mode(ctx) == 'L') {
      // During a login the new id is not yet stored in the logon, so the id handed in takes
      // precedence over the stored one.
      each_slot(directory_user(id30 ? id30 : sec.logon().id));
      sec.file_close(0);
    } else {
      USR_USER_EL user;
      if (!read_user_for_rights(sec, &user)) {
        deny_unreadable(sec);
        denied = true;
      } else {
        each_slot(user);
        if (sec.is_supervisor()) usr_current_user_set(user);
      }
      sec.file_close(0);
    }
  } else {
    std::memset(sec.logon().note, ' ', 256);
  }
  // Without a current application there is no access flag to test, so only a failed read makes the
  // load fail.
  if (!slot_ok(usr_app_current(ctx))) return denied ? 0 : 1;
  if (!denied && rights_access_ok(sec)) return 1;
  rights_app_close(sec);
  return 0;
}

// ---- applying keys ----

void rights_user_apply(USR_SECURITY& sec, const USR_USER_EL& user, int flags_only) {
  GCTX* ctx = sec.owner();
  const int32_t a = usr_app_current(ctx);
  if (!slot_ok(a)) return;
  USR_APP_KEYS k = usr_app_keys(ctx, a);
  // Blank keys are granted here as well, since a user without any keys never reaches
  // rights_key_apply.
  if (blank(k.access, 10)) sec.access_granted[a] = 1;
  if (blank(k.public_access, 10)) sec.public_access[a] = 1;
  if (blank(k.team, 10)) USR_SECURITY::team_access[a] = 1;
  const bool cache = rights_cache_active(sec);
  if (cache) {
    const int32_t i = USR_RGHT_CACHE::find(user, a);
    if (i >= 0) {
      // The snapshot already holds the effect of keys and groups, so both steps are skipped.
      USR_RGHT_CACHE::restore(sec, i);
      return;
    }
  }
  rights_keys_apply(sec, user.keys, flags_only);
  const char mode = usr_login_mode(ctx);
  // With the super right set there is nothing left for groups to add. Directory users go on even
  // without member entries, because their groups are matched by name.
  if (!sec.super_right[a] &&
      (user.members.count > 0 || (mode == 'D' && sec.directory_login()) || mode == 'L'))
    rights_groups_apply(sec, user.members, flags_only, 0);
  // Added only after keys and groups have run, so that the snapshot is complete.
  if (cache) USR_RGHT_CACHE::add(sec, user, a);
}

// Passes flags_only = 1: the access, public, team and super flags are refreshed while the keys
// leave the right bytes alone.
void rights_current_user_apply(USR_SECURITY& sec) {
  if (const USR_USER_EL* u = usr_current_user()) rights_user_apply(sec, *u, 1);
}

// An empty list is a success; 0 means that the list could not be loaded.
int rights_keys_apply(USR_SECURITY& sec, const USR_LIST& keys, int flags_only) {
  if (keys.count <= 0) return 1;
  std::vector<USR_KEY_EL>* list = nullptr;
  if (!usr_list_load(USR_KIND_KEY, keys, &list)) return 0;
  for (const auto& k : *list) rights_key_apply(sec, k.key, flags_only);
  // The list is handed back with commit 0. The copy keeps the caller's list head, which is const,
  // out of that call.
  USR_LIST copy = keys;
  usr_list_save(USR_KIND_KEY, 0, copy, list);
  return 1;
}

// Applies one key. The tests are independent, so one key may grant access, the team flag and
// several rights together. Flags and bytes are only ever set here, so the order of a user's keys
// does not matter.
void rights_key_apply(USR_SECURITY& sec, const char* key10, int flags_only) {
  GCTX* ctx = sec.owner();
  const int32_t a = usr_app_current(ctx);
  if (!slot_ok(a)) return;
  USR_APP_KEYS k = usr_app_keys(ctx, a);
  if (key_match(k.access, key10)) sec.access_granted[a] = 1;
  if (key_match(k.public_access, key10)) sec.public_access[a] = 1;
  if (key_match(k.team, key10)) USR_SECURITY::team_access[a] = 1;
  // The blank test is essential: key_match accepts any key for a blank application key, and every
  // key would otherwise grant the super right.
  if (!blank(k.super_right, 10) && key_match(k.super_right, key10)) {
    sec.super_right[a] = 1;
    if (!flags_only) block_fill(sec, a, 1);
  }
  if (flags_only) return;
  size_t off, len;
  block_of(sec, a, &off, &len);
  int32_t count = 0;
  const USR_RIGHT* t = usr_app_rights(ctx, a, &count);
  // Block and table may differ in length, so only entries present in both are visited.
  len = std::min(len, static_cast<size_t>(count));
  for (size_t i = 0; i < len; ++i)
    if (std::memcmp(t[i].key, key10, 10) == 0) sec.rights[off + i] = 1;
}

namespace {
// Returns 1 only in a supervisor search, when the group has one of the two supervisor names.
// Otherwise it applies the group's keys and returns 0, so the loops in rights_groups_apply go
// through all groups.
int group_apply(USR_SECURITY& sec, const USR_GROUP_EL& g, int flags_only, int supervisor_search) {
  if (supervisor_search) {
    char name[20];
    std::memset(name, ' ', 20);
    const int n = const_text_get(USR_TEXT_SUPER_GROUP, name, 20);
    return (n > 0 && std::memcmp(g.name, name, 20) == 0) || std::memcmp(g.name, USR_SUPER_GROUP_NAME, 20) == 0;
  }
  rights_keys_apply(sec, g.keys, flags_only);
  return 0;
}
}  // namespace

// With supervisor_search set no rights change and 1 means a supervisor group was found. Without it
// the keys of the groups are applied and the result is 0.
int rights_groups_apply(USR_SECURITY& sec, const USR_LIST& members, int flags_only, int supervisor_search) {
  std::vector<USR_MEMBER_EL>* mem = nullptr;
  std::vector<USR_GROUP_EL>* groups = nullptr;
  if (!usr_list_load(USR_KIND_MEMBER, members, &mem)) return 0;
  usr_shared_items_set(true);
  const int loaded = usr_list_load(USR_KIND_GROUP, usr_dir()->groups, &groups);
  usr_shared_items_set(false);
  USR_LIST mcopy = members;
  if (!loaded) {
    usr_list_save(USR_KIND_MEMBER, 0, mcopy, mem);
    return 0;
  }
  int result = 0;
  for (const auto& m : *mem) {
    auto g = std::find_if(groups->begin(), groups->end(), [&](const USR_GROUP_EL& e) { return e.number == m.group; });
    if (g != groups->end() && (result = group_apply(sec, *g, flags_only, supervisor_search)) == 1) break;
  }
  const char mode = usr_login_mode(sec.owner());
  // Directory logins are also matched by group name, after the numbered memberships and only if
  // those gave no supervisor.
  if (result != 1 && ((mode == 'D' && sec.directory_login()) || mode == 'L')) {
    for (const auto& g : *groups) {
      std::string name(g.name, 20);
      // The length 2 is passed because the zero byte is part of the set and would otherwise end
      // it. "SALES" with 15 blanks becomes "SALES", and an all-blank name becomes empty, as npos +
      // 1 is 0.
      name.erase(name.find_last_not_of(" \0", std::string::npos, 2) + 1);
      bool listed = std::find(sec.directory_groups.begin(), sec.directory_groups.end(), name) !=
                    sec.directory_groups.end();
      if (listed && (result = group_apply(sec, g, flags_only, supervisor_search)) == 1) break;
    }
  }
  USR_LIST gcopy = usr_dir()->groups;
  usr_list_save(USR_KIND_GROUP, 0, gcopy, groups);
  usr_list_save(USR_KIND_MEMBER, 0, mcopy, mem);
  return result;
}

// Each number is followed by a comma, the last one too: rights 3 and 8 give "3,8,". No rights give
// an empty string, and a failed allocation gives null.
char* rights_list_text(USR_SECURITY& sec) {
  std::string text;
  if (usr_app_used(sec.owner(), 0)) {
    size_t off, len;
    block_of(sec, 0, &off, &len);
    int32_t count = 0;
    const USR_RIGHT* t = usr_app_rights(sec.owner(), 0, &count);
    len = std::min(len, static_cast<size_t>(count));
    for (size_t i = 0; i < len; ++i)
      if (sec.rights[off + i] == 1) text += std::to_string(t[i].number) + ",";
  }
  char* out = static_cast<char*>(mem_zalloc(static_cast<int32_t>(text.size() + 1)));
  if (out) std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

// ---- flags of the current application ----

#define CUR_SLOT(sec) const int32_t a = usr_app_current((sec).owner()); if (!slot_ok(a))
// CUR_SLOT ends in an open if, so the first return on each of these lines is its body and runs
// only without a valid current slot.
int rights_access_ok(USR_SECURITY& sec) { CUR_SLOT(sec) return 0; return sec.access_granted[a] || sec.super_right[a]; }
int rights_public_ok(USR_SECURITY& sec) { CUR_SLOT(sec) return 0; return sec.super_right[a] || sec.public_access[a]; }
int rights_super(USR_SECURITY& sec) { CUR_SLOT(sec) return 0; return sec.super_right[a]; }
// Fills the block too, so code that reads the bytes, such as rights_list_text, agrees with the
// flag.
void rights_super_set(USR_SECURITY& sec) { CUR_SLOT(sec) return; sec.super_right[a] = 1; block_fill(sec, a, 1); }
void rights_super_clear(USR_SECURITY& sec) { CUR_SLOT(sec) return; sec.super_right[a] = 0; }
void rights_public_set(USR_SECURITY& sec) { CUR_SLOT(sec) return; sec.public_access[a] = 1; }
void rights_public_clear(USR_SECURITY& sec) { CUR_SLOT(sec) return; sec.public_access[a] = 0; }
int rights_team(USR_SECURITY& sec) { CUR_SLOT(sec) return 0; return USR_SECURITY::team_access[a]; }
void rights_team_set(USR_SECURITY& sec) { CUR_SLOT(sec) return; USR_SECURITY::team_access[a] = 1; }
void rights_team_clear(USR_SECURITY& sec) { CUR_SLOT(sec) return; USR_SECURITY::team_access[a] = 0; }
#undef CUR_SLOT
void rights_team_clear_all() { std::fill_n(USR_SECURITY::team_access, USR_APP_SLOTS, 0); }

// The position counts from the start of the whole array, not from a slot's block. Positions
// outside the array are ignored.
void rights_byte_set(USR_SECURITY& sec, int32_t position, uint8_t value) {
  if (position >= 0 && static_cast<size_t>(position) < sec.rights.size()) sec.rights[static_cast<size_t>(position)] = value;
}

// The value 1 reaches only the block of the current application, while any other value is written
// to the blocks of all applications.
void rights_fill(USR_SECURITY& sec, uint8_t value) {
  if (value == 1) {
    const int32_t a = usr_app_current(sec.owner());
    if (slot_ok(a)) block_fill(sec, a, 1);
  } else {
    std::fill(sec.rights.begin(), sec.rights.end(), value);
  }
}

// Modes 'D' and 'L' stay out because their rights also depend on the directory groups, which a
// cache element does not record.
bool rights_cache_active(USR_SECURITY& sec) {
  const char mode = usr_login_mode(sec.owner());
  return usr_background_mode(sec.owner()) && mode != 'D' && mode != 'L';
}

// ---- the cache ----

int32_t USR_RGHT_CACHE::find(const USR_USER_EL& user, int32_t slot) {
  if (!slot_ok(slot)) return -1;
  critsec_enter(&g_cache_lock);
  int32_t found = -1;
  auto& v = cache_elements();
  for (size_t i = 0; i < v.size(); ++i) {
    // The slot must be the one the element was saved for. The first match wins, and the index
    // means nothing after clear().
    if (v[i].in_use && v[i].loaded[slot] && id_equal_nocase(v[i].user_id, user.id, 30) &&
        credential_equal(v[i].credential, user.password)) {
      found = static_cast<int32_t>(i);
      break;
    }
  }
  critsec_leave(&g_cache_lock);
  return found;
}

// Always appends, so a user loaded for three slots gets three elements. The snapshot covers all
// slots, but only the given one is marked as loaded. It is built before the lock is taken, which
// keeps the copying outside it.
void USR_RGHT_CACHE::add(USR_SECURITY& sec, const USR_USER_EL& user, int32_t slot) {
  if (!slot_ok(slot)) return;
  ELEMENT e{};
  std::memcpy(e.user_id, user.id, 30);
  e.credential = user.password;
  e.rights = sec.rights;
  std::copy_n(sec.access_granted, USR_APP_SLOTS, e.access);
  std::copy_n(sec.super_right, USR_APP_SLOTS, e.super);
  std::copy_n(sec.public_access, USR_APP_SLOTS, e.pub);
  std::copy_n(USR_SECURITY::team_access, USR_APP_SLOTS, e.team);
  e.in_use = 1;
  e.loaded[slot] = 1;
  critsec_enter(&g_cache_lock);
  cache_elements().push_back(std::move(e));
  critsec_leave(&g_cache_lock);
}

void USR_RGHT_CACHE::restore(USR_SECURITY& sec, int32_t index) {
  critsec_enter(&g_cache_lock);
  auto& v = cache_elements();
  if (index >= 0 && static_cast<size_t>(index) < v.size()) {
    const ELEMENT& e = v[static_cast<size_t>(index)];
    // never beyond the current array: a different set of open applications
    // takes only what fits
    std::copy_n(e.rights.begin(), std::min(e.rights.size(), sec.rights.size()), sec.rights.begin());
    // The flags of all slots are replaced, not only those of the slot searched for, and the team
    // flags change for all USR_SECURITY objects.
    std::copy_n(e.access, USR_APP_SLOTS, sec.access_granted);
    std::copy_n(e.super, USR_APP_SLOTS, sec.super_right);
    std::copy_n(e.pub, USR_APP_SLOTS, sec.public_access);
    std::copy_n(e.team, USR_APP_SLOTS, USR_SECURITY::team_access);
  }
  critsec_leave(&g_cache_lock);
}

void USR_RGHT_CACHE::clear() {
  critsec_enter(&g_cache_lock);
  cache_elements().clear();
  critsec_leave(&g_cache_lock);
}

int32_t USR_RGHT_CACHE::count() {
  critsec_enter(&g_cache_lock);
  const auto n = static_cast<int32_t>(cache_elements().size());
  critsec_leave(&g_cache_lock);
  return n;
}
