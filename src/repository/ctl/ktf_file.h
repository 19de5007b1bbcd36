// The control-file object: reads, writes and deletes the records of an
// application's control file, in its table form (a table of the data layer
// whose rows hold a 12-byte row key and N bytes of a record's stored form,
// with a snapshot table beside it) or its flat form (KVF_FILE).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/core/critsec.h"
#include "base/core/lzss.h"
#include "fm/def/dsrc_def.h"
#include "fm/def/oprec.h"
#include "fm/def/val_buf.h"
#include "repository/ctl/ctl_key.h"

class FM_CTX;
class GCTX;
class KVF_FILE;
struct FLD_DEF;

// What the control file asks of the user interface, installed by the
// frame at start-up before other threads start.
struct KTF_SERVICES {
  // A Yes/No question (message box style 292: question icon, second button
  // the default); 1 for "Yes". None installed: "No".
  int (*question)(const char* text, int32_t style) = nullptr;
};
KTF_SERVICES ktf_services_set(const KTF_SERVICES& services);
const KTF_SERVICES& ktf_services();

// The process-wide placeholder field (attribute 'A', storage 1) of task
// columns without a field: built at start-up, released at exit.
void ktf_placeholder_init();
void ktf_placeholder_term();
const FLD_DEF* ktf_placeholder_field();

inline constexpr int32_t KTF_VERSION = 940;
inline constexpr int32_t KTF_HEADER_VERSION_AT = 40;
inline constexpr int32_t KTF_HEADER_PACKING_AT = 4;
// The header word that keeps the file's cipher word (one of the words the
// application header leaves to the implementer).
inline constexpr int32_t KTF_HEADER_WORD_AT = 800;
inline constexpr int32_t KTF_ROW_MAX = 16383;
inline constexpr int32_t KTF_ROW_DEFAULT = 2000;  // a DBMS that names no control-record length
inline constexpr int32_t KTF_ERR_VERSION = 13;
inline constexpr int32_t KTF_ERR_CHANGED = 12321;  // the record changed while it was read
inline constexpr int32_t KTF_ERR_DUPLICATE = 5;
inline constexpr int32_t KTF_NOT_FOUND = 60;
inline constexpr int32_t KTF_RETRIES = 6;

enum : int { KTF_READ = 0, KTF_WRITE = 1, KTF_DELETE = 2 };

// The fields of an application's row in the applications list that the
// control file uses (the in-object copy of the application).
struct APP_LIST_ROW {
  std::string prefix;
  std::string ctl_name;       // the control-file (table) name; empty: prefix + "CTL"
  std::string snapshot_name;  // empty: prefix + "SNP"
  int32_t dbms = 0;           // DBMS index of the application's database
  std::string database;
  int32_t packing = 0;
  int32_t flat = 0;
};

// One table of a control file.
struct KTF_TABLE {
  uint32_t cipher_word = 0;
  int flat = 0;
  FM_OPEN_FILE ofr{};
  DSRC_DEF def{};
  bool defined = false;
  std::string phys_name;
  FM_OPREC rec{};
  int32_t fields[4] = {0, 1, 2, 3};
  std::vector<uint8_t> values;
  std::vector<uint8_t> changed;
  VAL_BUF position{};
  int delete_on_close = 0;
  int32_t n = 0;  // row data length
  int buffers_ready = 0;
  bool snapshot = false;
  bool row_open = false;
};

class KTF_FILE {
 public:
  using WAIT_FN = void (*)(void* arg, int32_t ms);

  // The terminal number and "MultiUser" come from the calling thread's
  // environment record. In background mode the object runs on a private
  // data-layer context of its own (made from fm's owner, ended with the
  // object), so its tables, cursors and last error are not the caller's.
  explicit KTF_FILE(FM_CTX& fm);
  ~KTF_FILE();
  KTF_FILE(const KTF_FILE&) = delete;
  KTF_FILE& operator=(const KTF_FILE&) = delete;

  void set_entry(APP_LIST_ROW* entry) { entry_ = entry; }
  // Flat: the control file is read through a KVF_FILE at path.
  void set_flat(int flag, const char* path = nullptr);
  void set_may_create(int flag) { may_create_ = flag; }
  void delete_on_close() { main_.delete_on_close = 1; }
  void set_packing(int flag);
  // The row data length of a new file; 0 (the default): the DBMS's
  // "KTFRECLEN" option, or its control-record length.
  void set_new_row_len(int32_t n) { new_row_len_ = n; }
  // The wait between the retries of a record that changed while it was
  // read (default: the thread sleeps).
  void set_wait(WAIT_FN fn, void* arg) {
    wait_ = fn;
    wait_arg_ = arg;
  }

  // Opens the main table (mode 'R', 'W' or 'N'); created is 1 when the file
  // was missing. 1 success, 0 failure (last_error() says why).
  int open(char mode, int* created);
  int close();
  int snapshot_open(char mode, int* created);
  int snapshot_close();
  // Prepares the main table once and returns the last error (0, 13, or the
  // data layer's code, 61 for a missing table).
  int32_t probe(APP_LIST_ROW* entry);
  // Renames the application's control table to new_name (empty: the
  // prefix's default name). A table that exists is copied into the new one
  // once the user agrees (texts 1093, 1094, 1095); then, or when there was
  // no table, the entry takes the new name. 1 when the entry took it.
  int copy_to(const std::string& new_name);

  // One record operation (mode 0 read, 1 write, 2 delete) under the lock:
  // 1 success, 0 failure. Kind 15 reads fill set (count: in capacity, out
  // count; elements of element_size bytes, grown by 5 as needed). Kind 10
  // reads allocate *sized (mem_alloc, the caller releases) of the length
  // that the record's first word gives; length is then ignored.
  int record_io(uint8_t kind, const uint8_t* key, uint8_t* buffer, int32_t length, int mode, uint32_t snapshot_id = 0,
                int32_t* set_count = nullptr, int32_t element_size = 0, std::vector<uint8_t>* set = nullptr,
                uint8_t** sized = nullptr);
  // The most bytes one record of the open file can hold once unpacked: a
  // flat file's from its size; -1 for the table form (not known without
  // reading the rows).
  int64_t record_bound() const;
  int cipher_selftest();
  int snapshot_clear();

  KVF_FILE* flat_file() { return kvf_.get(); }
  KTF_TABLE& main_table() { return main_; }
  KTF_TABLE& snapshot_table() { return snap_; }
  const APP_LIST_ROW* entry() const { return entry_; }
  const std::string& file_name() const { return main_.phys_name; }
  int32_t last_error() const { return last_error_; }
  // The data-layer context the object uses (private in background mode).
  FM_CTX& data_context() { return fm_; }
  int32_t row_len() const { return main_.n; }
  // Rows inserted, updated and deleted since construction.
  int32_t rows_written() const { return rows_written_; }

  // The access and share letters of an open mode: 'R' reads and shares
  // reading, 'W' and 'N' write alone; without "MultiUser" nothing is shared.
  static void ktf_access_letters(char mode, bool multi_user, char* access, char* share);

  // "KTFRECLEN=n" in options: n when n + 12 <= 16383 and <= max_row, and
  // either max_row < 804 and n + 12 == max_row, or max_row >= 804 and
  // n >= 804; otherwise (and without the option) fallback. With message
  // set, a value out of range shows message 219 to the context.
  static int32_t rec_len_option(const char* options, int32_t max_row, int32_t fallback, bool message = false,
                                GCTX* context = nullptr);

 private:
  int table_open(KTF_TABLE& t, bool snapshot, char access, char share, int* created);
  int table_close(KTF_TABLE& t, bool remove);
  int table_prepare(KTF_TABLE& t, bool snapshot);
  void table_define(KTF_TABLE& t, bool snapshot, int32_t n);
  void table_release(KTF_TABLE& t);
  int table_io(KTF_TABLE& t, uint8_t kind, const uint8_t* key, uint8_t* buffer, int32_t length, int mode, uint32_t id,
               int32_t* set_count, int32_t element_size, std::vector<uint8_t>* set, uint8_t** sized);
  int rows_read(KTF_TABLE& t, uint8_t kind, uint8_t* dest, int32_t length, bool packed, uint8_t** sized);
  int rows_read_set(KTF_TABLE& t, int32_t* count, int32_t element_size, std::vector<uint8_t>* set);
  int rows_write(KTF_TABLE& t, uint8_t kind, const uint8_t* stored, int32_t length, uint32_t id);
  // A record's write or delete (inside the transaction table_io opens).
  int table_write(KTF_TABLE& t, uint8_t kind, uint8_t* buffer, int32_t length, int mode, uint32_t id, bool packed);
  int rows_delete(KTF_TABLE& t, uint32_t id, bool mark, uint8_t kind);
  int buffers_make(KTF_TABLE& t);
  // Opens the cursor over the range set; key receives the range's low key.
  bool cursor_open(KTF_TABLE& t, uint8_t key[KTF_ROW_KEY_LEN]);
  void range_set(KTF_TABLE& t, const uint8_t low[KTF_ROW_KEY_LEN], const uint8_t high[KTF_ROW_KEY_LEN], uint32_t lo_id,
                 uint32_t hi_id);
  int flat_read(uint8_t kind, const uint8_t* key, uint8_t* buffer, int32_t length, uint8_t** sized);
  std::string table_name(bool snapshot) const;
  bool station_lock_wanted() const;

  // Row access on the access record's values.
  uint8_t* row_key(KTF_TABLE& t);
  uint8_t* row_data(KTF_TABLE& t);
  uint32_t row_id(KTF_TABLE& t);
  void row_id_set(KTF_TABLE& t, uint32_t id);
  uint8_t* row_status(KTF_TABLE& t);

  std::unique_ptr<FM_CTX> own_fm_;  // the private context (background mode)
  FM_CTX& fm_;
  std::unique_ptr<KVF_FILE> kvf_;
  std::string flat_path_;
  KTF_TABLE main_;
  KTF_TABLE snap_;
  APP_LIST_ROW* entry_ = nullptr;
  int may_create_ = 0;
  int32_t last_error_ = 0;
  int packing_ = 0;
  std::vector<uint8_t> pack_buf_;
  std::unique_ptr<LZSS> coder_;
  int32_t new_row_len_ = 0;
  int32_t serial_ = 0;
  char terminal_[6] = {};  // the station's terminal number, 5 digits
  bool station_locked_ = false;
  int32_t rows_written_ = 0;
  WAIT_FN wait_ = nullptr;
  void* wait_arg_ = nullptr;
  CRITSEC lock_{};
};
