// FM_CTX: the data-layer context that every runtime context embeds: the
// file slots of its open tables and I/O files, its cursor and join
// entries, the option stack, its gateway object of each DBMS, the counters
// of open tables and files and the state of the retry loop.
//
// The context belongs to the thread that runs its owner. Its construction
// sets the start values; fm_init completes it (the first one of the process
// builds the DBMS table) and fm_term undoes it (the last one releases the
// table). A context that is destroyed without fm_term runs it then.
#pragma once

#include <cstdint>
#include <string>

#include "fm/def/dsrc_def.h"
#include "fm/def/oprec.h"
#include "fm/gw/dbms_table.h"
#include "settings/db_sections.h"

class GCTX;
struct IO_STATE;
struct SERVER_DEF;

// One entry of a file slot's access stack: the letters of one open.
struct FM_ACCESS {
  uint8_t access;
  uint8_t share;
  uint8_t mode;
};

// One open table or I/O file of a context.
struct FILE_SLOT {
  uint8_t in_use;
  uint8_t server;        // row of the configured servers (0xFF: a server of the context's own list)
  uint8_t server_type;   // its communication type: 0 local
  uint8_t dbms;
  uint8_t mode_letter;   // 'S' sequential file, 'P' printer device
  int32_t open_depth;    // entries in use on the access stack
  FM_ACCESS* access_stack;
  int32_t lock_file;     // the file's number in the shared lock file
  int32_t lock_key;      // word mixed into every record-lock key of the file
  int32_t lock_flags;    // bit 0: record locks go through the shared lock file
  int32_t handle;        // file handle or device number
  uint32_t file_flags;
  int32_t file_hash;
  int32_t db_index;
  int32_t mode_locked;   // a file-mode lock was taken for the slot
  int32_t printer;       // I/O files: the printer number (from 1), 0 none
  DB_DEF db;             // the data layer's own copy of the database row
};

// Cursor entry of a data view.
struct FM_CURSOR_ENTRY {
  int32_t in_use;
  FM_CURSOR* cursor;
  int32_t lock_records;
  int32_t reread;
};

// Join-statement entry (kept by the joined cursor operations).
struct FM_JOIN_ENTRY {
  int32_t in_use;
  void* statement;
  void* members;
  void* group;
};

inline constexpr int32_t FM_OPT_STACK = 1024;

// The option letters' bits, looked up by letter: an upper-case letter sets
// its bit, a lower-case one clears it; tests holds the bits of the letters
// fm_opts_test answers (A, M, O, R, T, U, Y); 0 for any other letter.
struct FM_OPT_LETTERS {
  uint8_t sets[256] = {};
  uint8_t clears[256] = {};
  uint8_t tests[256] = {};
};

constexpr FM_OPT_LETTERS fm_opt_letters_build() {
  FM_OPT_LETTERS t;
  const char letters[] = "TAORUMYP";
  for (int i = 0; i < 8; ++i) {
    const uint8_t bit = static_cast<uint8_t>(1u << i);
    const uint8_t up = static_cast<uint8_t>(letters[i]);
    const uint8_t low = static_cast<uint8_t>(up - 'A' + 'a');
    t.sets[up] = bit;
    t.clears[low] = bit;
    if (letters[i] != 'P') t.tests[up] = bit;
  }
  return t;
}

inline constexpr FM_OPT_LETTERS fm_opt_letters = fm_opt_letters_build();
inline constexpr uint8_t FM_OPT_START = 0xAA;

class FM_CTX {
 public:
  explicit FM_CTX(GCTX* owner);
  ~FM_CTX();
  FM_CTX(const FM_CTX&) = delete;
  FM_CTX& operator=(const FM_CTX&) = delete;

  // Completes the context; the first context of the process builds the
  // DBMS table.
  void fm_init();
  // Undoes fm_init: a cursor still defined is released at its gateway, the
  // gateway objects are released through their DBMS, the slots and entries
  // freed; the last context releases the DBMS table. 0.
  int32_t fm_term();

  // ---- the option stack ----
  // A copy of the top byte becomes the new top, with letter1 and letter2
  // applied (upper case sets, lower case clears); the new depth. A push at
  // the stack's limit is refused (the depth stays).
  int32_t fm_opts_push(char letter1, char letter2) {
    if (opt_depth < 1 || opt_depth >= FM_OPT_STACK) return opt_depth;
    const uint8_t top = opt_stack[opt_depth - 1];
    const FM_OPT_LETTERS& t = fm_opt_letters;
    const uint8_t l1 = static_cast<uint8_t>(letter1), l2 = static_cast<uint8_t>(letter2);
    opt_stack[opt_depth++] = static_cast<uint8_t>((((top | t.sets[l1]) & ~t.clears[l1]) | t.sets[l2]) & ~t.clears[l2]);
    return opt_depth;
  }
  void fm_opts_pop() {
    if (opt_depth > 1) --opt_depth;
  }
  // The bit of the current option byte for A, M, O, R, T, U or Y; 0 for
  // any other letter.
  int32_t fm_opts_test(char letter) const {
    return opt_depth < 1 ? 0 : opt_stack[opt_depth - 1] & fm_opt_letters.tests[static_cast<uint8_t>(letter)];
  }
  uint8_t fm_opts_current() const { return opt_depth >= 1 ? opt_stack[opt_depth - 1] : 0; }

  // ---- the record operations ----
  // Runs operation letter on the record, with the error policy unless
  // no_policy is set; the final status (0 success).
  int32_t fm_exec(char letter, FM_OPREC* rec, int no_policy);

  int32_t fm_dbms_error2() const { return error_words[1]; }
  // With tables_only: tables open for record access; else also data files.
  bool fm_has_open_tables(bool tables_only) const;

  // ---- members ----
  void* b_files = nullptr;     // interface-B data files
  void* b_cursors = nullptr;
  int32_t b_file_count = 5;
  int32_t b_cursor_count = 0;
  int32_t gateway_word = 0;
  int32_t file_slot_count = 5;
  FILE_SLOT* file_slots = nullptr;
  // The database copy of the last slot freed, whose texts the next data
  // file's open takes where its database's row still gives them (fm/txn).
  DB_DEF closed_db{};
  // The record of the last plain cursor a table close freed, its field
  // list, segment list, null flags, offset table and conversion plan kept
  // for the next cursor's setup to fill (fm/ctx/datafile.cpp); null when
  // none.
  FM_CURSOR* spare_cursor = nullptr;
  // The access stack of the last slot freed, for the next first open
  // (fm/txn/file_open.cpp); null when none.
  FM_ACCESS* closed_access = nullptr;
  // The last lock-table key of a file (its path and DBMS) and its hash: the
  // next open of the same file takes the hash without hashing the key.
  char file_key[263] = {};
  // Where the database of the last data file's open lives, as
  // db_location_kept read it from the row of change count located_stamp
  // (0: nothing kept; a row text naming a logical name is never kept).
  uint64_t located_stamp = 0;
  std::string located;
  // The database row db_row_kept found last: for the data source row_def
  // naming row_name, in the settings record row_env, while no row changed
  // since row_changes (db_rows_changes); null when none is kept.
  const DB_DEF* row_found = nullptr;
  const DSRC_DEF* row_def = nullptr;
  const void* row_env = nullptr;
  uint64_t row_changes = 0;
  char row_name[132] = {};
  // What db_server_resolve made last of a name naming no logical name
  // (server_name; empty: nothing kept): the full path, where its file part
  // begins and its server part.
  char server_name[262] = {};
  char server_full[262] = {};
  char server_part[262] = {};
  int32_t server_rest = 0;
  // The server row it found last for the server text server_wanted, in the
  // settings record server_env, while no server row changed since
  // server_changes (server_rows_changes); null when none is kept.
  SERVER_DEF* server_found = nullptr;
  int32_t server_index = 0;
  const void* server_env = nullptr;
  uint64_t server_changes = 0;
  std::string server_wanted;
  int32_t file_key_len = -1;
  int32_t file_key_hash = 0;
  FM_JOIN_ENTRY* join_entries = nullptr;
  FLD_DEF scratch_field{};
  int32_t open_tables = 0;
  int32_t open_datafiles = 0;
  int32_t done = 1;
  // The I/O files' conversion buffer, line reader and printer devices
  // (fm/io), made on first use; fm_term frees them through io_release.
  IO_STATE* io = nullptr;
  void (*io_release)(FM_CTX& ctx) = nullptr;
  DSRC_SCRATCH text_scratch{};
  void* trans_records = nullptr;
  int32_t trans_count = 0;
  uint8_t opt_stack[FM_OPT_STACK] = {FM_OPT_START};
  int32_t opt_depth = 1;
  void* interrupt_callback = nullptr;  // set and cleared by the task runtime
  int32_t msg_toggle = 0;
  int32_t ctl_table = 0;
  int32_t base_delay = 0;
  int32_t lock_step = 0;
  int32_t answered = 0;
  // The context's lock-message switch: lock conflicts are shown only while
  // it is non-zero; fm_exec sets it to 1 after each wait round.
  int32_t lock_messages = 1;
  // 1 while fm_exec or a transaction step waits on a lock.
  int32_t wait_mark = 0;
  // 1 when the wait round that gave up on a lock already said so (in the
  // background, the run's one line naming the lock and the wait).
  int32_t lock_gave_up_shown = 0;
  // The context is attached to the process-wide lock table (lock_attach).
  int32_t locks_attached = 0;
  // The terminal that holds the lock the lock manager reported last, 0
  // when unknown (the lock-conflict report names it).
  int32_t lock_holder_terminal = 0;
  FM_CURSOR_ENTRY* cursor_entries = nullptr;
  int32_t cursor_count = 2;
  int32_t join_count = 2;
  DB_GATEWAY* gateways[DBMS_COUNT] = {};
  uint8_t last_access = 0;  // the letters of the last data-file open
  uint8_t last_share = 0;
  GCTX* owner = nullptr;
  int32_t error_words[2] = {0, 0};
  // Members of the owner that other parts of the layer use; the owner sets them.
  void* file_table = nullptr;
  void* settings_helper = nullptr;
  void* table_props = nullptr;
  void* window_layer = nullptr;
  double context_id = 0;
  int32_t last_error = 0;
  int32_t error_slot = 0;
  // The value buffers of the last plain cursor released (its values,
  // before values, changed and before flags), wiped, for the next define
  // (fm_cursor_buffers_take); null where none.
  void* spare_buffers[4] = {};

 private:
  // fm_exec after the operation's first run failed with status (def: the
  // record's table before it ran): the error policy, the retries and the
  // final status.
  int32_t fm_exec_failed(char letter, FM_OPREC* rec, DSRC_DEF* def, int no_policy, int32_t status, bool known,
                         uint8_t opt);
  bool initialised_ = false;
};

// The process's server-link table (kept by fm/remote): one connection entry per configured
// server (rebuilt when the servers change); its count.
int32_t db_table_reset();
int32_t db_table_count();
// Frees the table (the last context of the process).
void db_links_free();

// The user-interface call-backs of the data layer, set once by start-up:
// the printer retry question, and the credential and password-change
// dialogs of the remote log-ons.
using FM_PRINTER_RETRY_FN = int (*)(GCTX* ctx);
using FM_CREDENTIALS_FN = int (*)(GCTX* ctx, char* user, int32_t user_room, char* password, int32_t password_room,
                                  const char* name);
struct FM_UI_CALLBACKS {
  FM_PRINTER_RETRY_FN printer_retry = nullptr;
  FM_CREDENTIALS_FN credentials = nullptr;
  FM_CREDENTIALS_FN password_change = nullptr;
};
void fm_ui_callbacks_set(FM_PRINTER_RETRY_FN printer_retry, FM_CREDENTIALS_FN credentials,
                         FM_CREDENTIALS_FN password_change);
const FM_UI_CALLBACKS& fm_ui_callbacks();

// Contexts of the process that completed fm_init and did not end.
int32_t fm_users();
