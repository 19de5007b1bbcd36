// The users file: header, directory and typed records in doubly linked
// lists, each record scrambled with its position XOR its list's key.
//
// The file state is process-wide (one session at a time): an open session
// holds the security lock on its thread until it is closed, so that a
// session of another thread (the remote monitor's login) waits for it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum : int32_t {
  USR_KIND_HEADER = 0, USR_KIND_DIR = 1, USR_KIND_KEY = 2, USR_KIND_GROUP = 3,
  USR_KIND_MEMBER = 4, USR_KIND_USER = 5, USR_KIND_NOTE = 6, USR_KIND_SECNAME = 7,
};

// File versions: 1 keeps passwords as clear text (read only), 2 keeps salted
// PBKDF2-HMAC-SHA256 hashes and is what a new file gets.
inline constexpr uint16_t USR_VERSION_CLEAR = 1;
inline constexpr uint16_t USR_VERSION_HASHED = 2;
inline constexpr const char* USR_DEFAULT_FILE = "usr_std.dat";
// The directory record's fixed list key (the record at offset 8 is scrambled
// with 8 XOR this key).
inline constexpr uint32_t USR_DIR_KEY = 0x5A17C3E9u;
// Every open reads the whole file into memory; a larger file is refused.
inline constexpr int64_t USR_MAX_FILE_SIZE = int64_t{64} << 20;
// Where a new file takes its supervisor password from; without either a
// random one is made and written once into a new private file beside the
// users file (its name + USR_PASSWORD_FILE_SUFFIX, or with "-<n>" after it
// when that name is taken); only that file's name is logged.
inline constexpr const char* USR_SUPERVISOR_PASSWORD_KEY = "SupervisorPassword";
inline constexpr const char* USR_SUPERVISOR_PASSWORD_VAR = "QNSUPERPWD";
inline constexpr const char* USR_PASSWORD_FILE_SUFFIX = ".password";
// A version-1 file is converted to version 2 by its first committed write
// session; the original (clear-text passwords) is kept in a new private file
// named after the users file + this suffix (or with "-<n>" after it).
inline constexpr const char* USR_CLEAR_BACKUP_SUFFIX = ".v1.bak";
// PBKDF2 iteration counts: what the writer gives new passwords, and the
// most a stored password may carry (a record beyond it is refused, so a
// crafted count cannot stall a login).
inline constexpr uint32_t USR_DEFAULT_ITERATIONS = 100000;
inline constexpr uint32_t USR_MAX_ITERATIONS = 1000000;

struct USR_LIST {
  int16_t count = 0;
  int32_t first = -1;
  uint32_t key = 0;
};

struct USR_DIR {
  uint32_t stamp = 0;
  int16_t last_group = 0;
  int32_t committed_end = 0;
  int32_t end = 0;
  USR_LIST users, groups, secnames;
  // Free lists: users, groups, keys, memberships, notes, secured names.
  USR_LIST free_users, free_groups, free_keys, free_members, free_notes, free_secnames;
};

struct USR_KEY_EL {
  char key[10];
  int32_t right_obj = 0;   // the right the key resolves to (rights screens)
  int32_t right_comp = -1;
  int32_t pos = -1;
};

struct USR_GROUP_EL {
  int16_t number = 0;
  char name[20];
  USR_LIST keys;
  int32_t pos = -1;
};

struct USR_MEMBER_EL {
  int16_t group = 0;
  int32_t pos = -1;
};

// A stored password: a salted hash, or in a version-1 file the clear text.
struct USR_PASSWORD {
  uint32_t iterations = 0;
  uint8_t salt[16] = {};
  uint8_t hash[32] = {};
  uint8_t clear[20] = {};  // version 1 only
};

struct USR_USER_EL {
  char id[30];
  char name[30];
  USR_PASSWORD password;
  USR_LIST note, keys, members;
  int32_t pos = -1;
};

struct USR_SECNAME_EL {
  char name[129];
  char value[129];
  int32_t pos = -1;
};

// A blank user element (blank texts, no password, empty lists, no position).
USR_USER_EL usr_user_blank();

// ---- file state ----
bool usr_file_is_open();
bool usr_file_write_mode();
uint16_t usr_file_version();
USR_DIR* usr_dir();
// Record size of a kind in the open file (the user record depends on the version).
int32_t usr_rec_size(int32_t kind);

// ---- records ----
int usr_rec_read(int32_t kind, uint8_t* buffer, int32_t position, uint32_t list_key);
int usr_rec_write(int32_t kind, uint8_t* buffer, int32_t position, uint32_t list_key);
void usr_scramble(uint8_t* buffer, int32_t length, int direction, uint32_t key);
// One 88-byte rights entry of a control file.
void usr_rights_entry_scramble(uint8_t* entry, int direction, uint32_t key);

// ---- lists (kinds 2, 3, 4, 5, 7) ----
// The caller owns the loaded elements until usr_list_save.
int usr_list_load(int32_t kind, const USR_LIST& list, std::vector<USR_KEY_EL>** out);
int usr_list_load(int32_t kind, const USR_LIST& list, std::vector<USR_GROUP_EL>** out);
int usr_list_load(int32_t kind, const USR_LIST& list, std::vector<USR_MEMBER_EL>** out);
int usr_list_load(int32_t kind, const USR_LIST& list, std::vector<USR_USER_EL>** out);
int usr_list_load(int32_t kind, const USR_LIST& list, std::vector<USR_SECNAME_EL>** out);
int usr_list_save(int32_t kind, int commit, USR_LIST& list, std::vector<USR_KEY_EL>* els);
int usr_list_save(int32_t kind, int commit, USR_LIST& list, std::vector<USR_GROUP_EL>* els);
int usr_list_save(int32_t kind, int commit, USR_LIST& list, std::vector<USR_MEMBER_EL>* els);
int usr_list_save(int32_t kind, int commit, USR_LIST& list, std::vector<USR_USER_EL>* els);
int usr_list_save(int32_t kind, int commit, USR_LIST& list, std::vector<USR_SECNAME_EL>* els);
int usr_list_release(int32_t kind, USR_LIST& list);
// While set, a groups list loaded during an edit of the groups returns the
// elements being edited.
void usr_shared_items_set(bool on);

// ---- space and edits ----
int32_t usr_pos_alloc();
void usr_pos_free(int32_t position);
void usr_edit_push(int32_t kind);
void usr_edit_pop();
int32_t usr_edit_depth();
USR_LIST* usr_list_main(int32_t kind);
USR_LIST* usr_list_free(int32_t kind);
int32_t usr_group_new_number(int32_t kind);
void usr_new_stamp();
uint32_t usr_remembered_stamp();

// ---- users and notes ----
// Finds the user by id (30 bytes) and, with check_password and a password
// given, by its password (20 bytes, verified against the stored hash).
int32_t usr_user_find(char* id30, char* password20, char* name30, bool check_password);
int usr_user_read(USR_USER_EL* out, int32_t position);
int usr_user_write(const USR_USER_EL& user, int32_t position);
int usr_note_read(USR_USER_EL& user, char* text256);
int usr_note_write(USR_USER_EL& user, const char* text256);
int usr_note_delete(USR_USER_EL& user);

// ---- passwords ----
// Stores a salted hash of the 20-byte password (clear text in a version-1 file).
void usr_password_set(USR_PASSWORD& stored, const char* password20);
// False for a count of 0 or beyond USR_MAX_ITERATIONS.
bool usr_password_check(const USR_PASSWORD& stored, const char* password20);
// PBKDF2 iteration count given to passwords set from now on (process-wide;
// at most USR_MAX_ITERATIONS).
void usr_password_iterations_set(uint32_t iterations);
// How many salted hashes usr_password_check derived in this process (those
// derived ahead by USR_PASSWORD_AHEAD included).
size_t usr_password_hashes();

// A password's hash derived ahead of its check (outside the lock the check
// runs under): once in use on a thread, and until destroyed, that thread's
// usr_password_check of the same password against the same salt and count
// compares the stored hash with it instead of deriving it again.
class USR_PASSWORD_AHEAD {
 public:
  USR_PASSWORD_AHEAD() = default;
  ~USR_PASSWORD_AHEAD();
  USR_PASSWORD_AHEAD(const USR_PASSWORD_AHEAD&) = delete;
  USR_PASSWORD_AHEAD& operator=(const USR_PASSWORD_AHEAD&) = delete;

  // Derives the hash of password20 under stored's salt and count; nothing
  // for a count usr_password_check refuses. Touches no state of the users
  // file: safe on any thread.
  void derive(const USR_PASSWORD& stored, const char* password20);
  // In use on the calling thread until destroyed.
  void use();
  // Whether it stands for the check of password20 against stored; then
  // *match is that check's result.
  bool answers(const USR_PASSWORD& stored, const char* password20, bool* match) const;

 private:
  bool derived_ = false;
  bool in_use_ = false;
  uint32_t iterations_ = 0;
  uint8_t salt_[16] = {};
  uint8_t password_[20] = {};
  uint8_t hash_[32] = {};
};

// How many conversions of a version-1 file this process committed (records
// moved each time; security managers follow their user's record).
size_t usr_file_layouts();

// Drops the background read cache (and the rights cache with it).
void usr_file_cache_drop();
