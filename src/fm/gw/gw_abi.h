// The interface between the engine and its database gateways: the entry
// record a gateway module hands out (DBMS_ENTRY), its two function tables
// (DBMS_OPS, interface A and interface B) and the per-context gateway object
// (DB_GATEWAY) whose slot table carries every table, cursor and record
// operation.
//
// A gateway is a shared module that exports
//     extern "C" DBMS_ENTRY* fm_info_get();
// The entry record belongs to the module; the engine reads it and writes
// only the members marked "engine". This is an in-process interface between
// modules built together with the engine: records hold host pointers and
// are never stored or sent.
//
// Every slot returns 0 for success or a data-layer status; 62 asks the
// engine for a database user name and password and a repeat of the call.
#pragma once

#include <cstdint>

struct DB_DEF;
struct DB_GATEWAY;
struct DSRC_DEF;
struct FM_CURSOR;
struct FM_JOIN_GROUP;
struct FM_OPEN_FILE;
struct FM_SQL_COND;

// The engine's log call-back handed to init: (text, context flag, context
// id, kind, extra). Kind 0 writes the text to the activity log of the
// calling thread's context (when the monitor or the log is on), kind 1 hands
// it to the monitor's second channel; 1 when the line was taken.
using FM_GW_LOG_FN = int32_t (*)(const char* text, int32_t context_flag, double context_id, int32_t kind,
                                 int32_t extra);

// The function table of one interface of a DBMS. The owner handed to
// object_create is the data-layer context for interface B and the context's
// gateway word for interface A; terminate receives the context's DBMS error
// words and gateway word (interface B gateways ignore them).
struct DBMS_OPS {
  int32_t (*init)(int32_t dbms, FM_GW_LOG_FN log, int32_t option);  // 0, 36 (log file active) or a status
  int32_t (*terminate)(int32_t dbms, int32_t* error_words, int32_t gateway_word);
  DB_GATEWAY* (*object_create)(int32_t* error_words, intptr_t owner);
  int32_t (*object_release)(DB_GATEWAY* object);
  void (*log_mode)(int32_t flag);
};

// Kind flags.
enum : uint32_t {
  DBMS_KIND_B = 0x1,                // interface B (else A)
  DBMS_KIND_SIGNED_FILL = 0x10,     // key range bounds filled with 128 and 127
  DBMS_KIND_LOCK_REPORTED = 0x800,  // the lock flag of a view's cursor entry is reported
  DBMS_KIND_TRANS5 = 0x4000,        // takes part in transactions of kind 5
};
// Open flags.
enum : uint32_t { DBMS_OPEN_IN_TRANS = 0x40 };
// Capability flags read by the engine.
enum : uint32_t {
  DBMS_CAP_NUM_KEY_TEXT = 0x100,       // numeric bounds of multi-segment keys as text
  DBMS_CAP_B_TRANS = 0x8000,           // an interface-B DBMS takes part in transactions
  DBMS_CAP_OPEN_IN_TRANS = 0x2000000,  // data files may open inside a transaction
  DBMS_CAP_OWN_LOCKS = 0x8000000,      // the DBMS locks records itself: files stay out of the shared lock file
};
// Flags at 140.
// DBMS_FLAG_NO_DESCENDING: the DBMS reads no key in descending order.
enum : uint32_t { DBMS_FLAG_ALLOW_NULL = 0x2, DBMS_FLAG_NO_DESCENDING = 0x4, DBMS_FLAG_DB_0X20 = 0x20 };

struct DBMS_ENTRY {
  int32_t use_count;          // engine
  int32_t started;            // engine: the init call returned 0 or 36
  const char* name;
  const char* version;        // shown in version listings
  int32_t version_min;        // engine interface versions accepted
  int32_t version_max;
  int32_t open_files;         // engine: data files of the DBMS open in the process
  uint32_t kind_flags;
  uint32_t open_flags;
  uint32_t capabilities;
  int32_t reserved40;
  int32_t max_fields;
  int32_t max_keys;
  int32_t max_segments;
  int32_t max_key_segments;
  int32_t max_alpha_length;
  int32_t max_key_length;
  int32_t limit68;
  int32_t min_record_length;
  int32_t ctl_record_length;
  int32_t limit80;
  int32_t limit84;
  int32_t lock_kind;          // read by the record locks
  const uint8_t* storage_limits;  // two bytes per storage type 1 to 30 (see dbms_storage_allows)
  const uint8_t* storage_prefs;   // storage types in order of preference, zero-terminated
  const DBMS_OPS* ops_a;
  int32_t (*sql_text)(const DSRC_DEF* def, int32_t option);
  const uint8_t* storage_desc_b;  // interface B: record header, fill byte, trailer, -, key extra, variable length
  const DBMS_OPS* ops_b;
  void* context_block;        // engine: replaced while the entry is in the DBMS table
  uint32_t flags;
  const char* log_path;       // engine: replaced by the expanded copy at start
  const char* option_text1;   // engine: replaced by the engine's texts while in the table
  const char* option_text2;
  char no_log;                // 'N': the DBMS writes no log file
  const char* default_location;
  // Added after the members above, which keep their places.
  int32_t max_record_size;    // the largest record in bytes; 0: the DBMS names none
  int32_t max_row_length;     // the largest row length a table may define; 0: none named
};

// ---- the gateway object ----------------------------------------------------------

// The object's first member points at the slot table of its interface,
// which lives in the module; every slot receives the object first.
struct DB_GATEWAY {
  const void* slots;
};

// The room of each text of the database information (slot 29, kind 1).
inline constexpr int32_t FM_DB_INFO_TEXT = 256;

// One argument of a database procedure call (slot 45): its value as text
// (null: SQL NULL) and the room for the value that comes back.
struct GW_PROC_PARAM {
  const char* text;
  char* out;          // out_room bytes, zero-terminated by the gateway
  int32_t out_room;
  int32_t out_state;  // set by the gateway: 0 nothing came back, 1 a value in out, 2 NULL
};

// Interface A slots, in slot order.
struct DB_GATEWAY_A {
  int32_t (*trans_step)(DB_GATEWAY*, int32_t letter, int32_t dbms);                          // 0
  int32_t (*table_exists)(DB_GATEWAY*, DSRC_DEF*, const char* name, const DB_DEF*);           // 1
  // refs: per foreign key of the first definition the definition of the
  // table it refers to (null where unknown), ref_count entries.
  int32_t (*table_rename)(DB_GATEWAY*, DSRC_DEF*, const char*, const DB_DEF*, DSRC_DEF*, const char*,
                          const DB_DEF*, int32_t flag, DSRC_DEF* const* refs, int32_t ref_count);  // 2
  int32_t (*table_pair_op)(DB_GATEWAY*, DSRC_DEF*, const char*, DSRC_DEF*, const DB_DEF*, const char*);  // 3
  int32_t (*file_op)(DB_GATEWAY*, DSRC_DEF*, const DB_DEF*, const char*, int32_t* result, char* text,
                     int32_t option);                                                         // 4
  int32_t (*table_delete)(DB_GATEWAY*, DSRC_DEF*, const char* name, const DB_DEF*);           // 5
  int32_t (*table_convert)(DB_GATEWAY*, DSRC_DEF*, const char*, const DB_DEF*, DSRC_DEF*, const char*,
                           const DB_DEF*, const char*, const char*, int32_t option, int32_t flag,
                           DSRC_DEF* const* refs, int32_t ref_count);                          // 6
  int32_t (*table_letter_op)(DB_GATEWAY*, DSRC_DEF*, const char*, const DB_DEF*, int32_t letter, int32_t,
                             int32_t, int32_t);                                                // 7
  int32_t (*table_info)(DB_GATEWAY*, FM_OPEN_FILE*, int32_t* result);                         // 8
  int32_t (*datafile_open)(DB_GATEWAY*, FM_OPEN_FILE*, const DB_DEF*, const char* path, int32_t access,
                           int32_t share, int32_t mode, DSRC_DEF** related);                   // 9
  int32_t (*datafile_close)(DB_GATEWAY*, FM_OPEN_FILE*);                                      // 10
  int32_t (*table_open)(DB_GATEWAY*, FM_CURSOR*, const DB_DEF*);                              // 11
  int32_t (*table_close)(DB_GATEWAY*, FM_CURSOR*);                                            // 12
  int32_t (*cursor_define)(DB_GATEWAY*, FM_CURSOR*);                                          // 13
  int32_t (*cursor_release)(DB_GATEWAY*, FM_CURSOR*);                                         // 14
  int32_t (*cursor_open)(DB_GATEWAY*, FM_CURSOR*);                                            // 15
  int32_t (*cursor_close)(DB_GATEWAY*, FM_CURSOR*);                                           // 16
  int32_t (*fetch)(DB_GATEWAY*, FM_CURSOR*);                                                  // 17
  int32_t (*fetch_step)(DB_GATEWAY*, FM_CURSOR*);                                             // 18
  int32_t (*get_again)(DB_GATEWAY*, FM_CURSOR*);                                              // 19
  int32_t (*update)(DB_GATEWAY*, FM_CURSOR*);                                                 // 20
  int32_t (*remove)(DB_GATEWAY*, FM_CURSOR*);                                                 // 21
  int32_t (*insert)(DB_GATEWAY*, FM_CURSOR*);                                                 // 22
  int32_t (*fetch_step2)(DB_GATEWAY*, FM_CURSOR*);                                            // 23
  // A statement without rows, each placeholder byte (1) of its text bound
  // to the next parameter of the condition (its field and stored value; a
  // null value binds NULL); values never enter the text. 42 when the
  // gateway binds no parameters.
  int32_t (*sql_exec_bound)(DB_GATEWAY*, const char* text, const DB_DEF* login, const FM_SQL_COND* params);  // 24
  int32_t (*sql_exec)(DB_GATEWAY*, char* text, DSRC_DEF*);                                    // 25
  int32_t (*stmt_letter)(DB_GATEWAY*, DSRC_DEF*, char*, const char*, int32_t letter, int32_t option);  // 26
  int32_t (*stmt_range)(DB_GATEWAY*, void*, void*, void*, void*);                             // 27
  int32_t (*error_text)(DB_GATEWAY*, const DB_DEF*, char* text512, int32_t option, int32_t* native);  // 28
  // Database information (kind 1: two texts of FM_DB_INFO_TEXT bytes;
  // kind 2: up to length bytes into the buffer); 42 for another kind.
  int32_t (*db_request)(DB_GATEWAY*, const DB_DEF* login, int32_t kind, char* text1, char* text2, char* buffer,
                        int32_t length);                                                       // 29
  int32_t (*cursor_op)(DB_GATEWAY*, FM_CURSOR*);                                              // 30
  int32_t (*db_op)(DB_GATEWAY*, const DB_DEF*);                                               // 31
  void* where_text[4];                                                                        // 32 to 35
  // The joined view: define the statement of a member group on a database
  // (the gateway registers the member cursors and sets the group's
  // member-lock flag), define and open its cursor, close, release, and drop
  // it; fetch next, read again and read the BLOB data through the leader's
  // cursor, each member's record into its cursor record.
  int32_t (*join_define)(DB_GATEWAY*, FM_JOIN_GROUP* group, const DB_DEF*);                  // 36
  int32_t (*join_cursor_define)(DB_GATEWAY*, FM_JOIN_GROUP* group);                           // 37
  int32_t (*join_open)(DB_GATEWAY*, FM_CURSOR* leader);                                       // 38
  int32_t (*join_close)(DB_GATEWAY*, FM_JOIN_GROUP* group);                                   // 39
  int32_t (*join_release)(DB_GATEWAY*, FM_JOIN_GROUP* group);                                 // 40
  int32_t (*join_table_close)(DB_GATEWAY*, FM_JOIN_GROUP* group);                             // 41
  int32_t (*join_fetch)(DB_GATEWAY*, FM_CURSOR* leader);                                      // 42
  int32_t (*join_read_again)(DB_GATEWAY*, FM_CURSOR* leader);                                 // 43
  int32_t (*join_blob_read)(DB_GATEWAY*, FM_CURSOR* leader);                                  // 44
  // A procedure of the database (mode 1 a stored procedure, 2 a function,
  // 0 a procedure whose kind the task does not say); name: identifier
  // parts joined by '.', each quoted by the gateway. Every argument whose
  // parameter comes back (INOUT, OUT) gets its value. 42 when the DBMS has
  // no procedures.
  int32_t (*proc_call)(DB_GATEWAY*, const DB_DEF* db, const char* name, int32_t mode, int32_t count,
                       GW_PROC_PARAM* params);                                                 // 45
};

// Interface B slots, in slot order.
struct DB_GATEWAY_B {
  int32_t (*trans_step)(DB_GATEWAY*, int32_t letter, int32_t dbms);                          // 0
  int32_t (*table_exists)(DB_GATEWAY*, DSRC_DEF*, const char* name, const DB_DEF*);           // 1
  int32_t (*table_rename)(DB_GATEWAY*, DSRC_DEF*, const char*, const DB_DEF*, DSRC_DEF*, const char*,
                          const DB_DEF*);                                                      // 2
  int32_t (*table_copy)(DB_GATEWAY*, DSRC_DEF*, const char*, DSRC_DEF*, const DB_DEF*, const char*,
                        int32_t option);                                                       // 3
  int32_t (*table_pair_op)(DB_GATEWAY*, DSRC_DEF*, const char*, DSRC_DEF*, const DB_DEF*, const char*);  // 4
  int32_t (*file_op)(DB_GATEWAY*, DSRC_DEF*, const DB_DEF*, const char*, int32_t* result, char* text,
                     int32_t option);                                                         // 5
  int32_t (*table_delete)(DB_GATEWAY*, DSRC_DEF*, const char* name, const DB_DEF*);           // 6
  int32_t (*table_letter_op)(DB_GATEWAY*, DSRC_DEF*, const char*, const DB_DEF*, int32_t letter, int32_t);  // 7
  int32_t (*table_info)(DB_GATEWAY*, FM_OPEN_FILE*, int32_t* result);                         // 8
  int32_t (*datafile_open)(DB_GATEWAY*, FM_OPEN_FILE*, const DB_DEF*, const char* path, int32_t access,
                           int32_t share, int32_t mode);                                       // 9
  int32_t (*datafile_close)(DB_GATEWAY*, FM_OPEN_FILE*);                                      // 10
  int32_t (*table_open)(DB_GATEWAY*, FM_CURSOR*);                                             // 11
  int32_t (*table_close)(DB_GATEWAY*, FM_CURSOR*);                                            // 12
  int32_t (*update)(DB_GATEWAY*, FM_CURSOR*);                                                 // 13
  int32_t (*remove)(DB_GATEWAY*, FM_CURSOR*);                                                 // 14
  int32_t (*insert)(DB_GATEWAY*, FM_CURSOR*);                                                 // 15
  int32_t (*cursor_step)(DB_GATEWAY*, FM_CURSOR*);                                            // 16
  int32_t (*fetch)(DB_GATEWAY*, FM_CURSOR*, int32_t flag);                                    // 17
  int32_t (*read_step)(DB_GATEWAY*, FM_CURSOR*, int32_t step);                                // 18
  int32_t (*exchange)(DB_GATEWAY*, FM_CURSOR*, int32_t direction);                            // 19
  int32_t (*field_convert)(DB_GATEWAY*, FM_CURSOR*, int32_t field, const void* source, void* destination);  // 20
  void* reserved21;                                                                           // 21
  // The text of the last error (the engine keeps at most 512 bytes of it).
  const char* (*error_text)(DB_GATEWAY*, DSRC_DEF*, int32_t* native, int32_t option);         // 22
  int32_t (*db_request)(DB_GATEWAY*, DSRC_DEF*, int32_t letter, int32_t, int32_t, int32_t flag);  // 23
  int32_t (*reread)(DB_GATEWAY*, FM_CURSOR*);                                                 // 24
  int32_t (*cursor_close)(DB_GATEWAY*, FM_CURSOR*);                                           // 25
  int32_t (*db_op)(DB_GATEWAY*, const DB_DEF*);                                               // 26
};

inline const DB_GATEWAY_A* gw_slots_a(const DB_GATEWAY* g) { return static_cast<const DB_GATEWAY_A*>(g->slots); }
inline const DB_GATEWAY_B* gw_slots_b(const DB_GATEWAY* g) { return static_cast<const DB_GATEWAY_B*>(g->slots); }

// The entry point of a database gateway module.
extern "C" {
using FM_INFO_GET_FN = DBMS_ENTRY* (*)();
}
inline constexpr const char* FM_INFO_GET_ENTRY = "fm_info_get";
// A module whose libraries load later than itself also exports
//     extern "C" int32_t fm_libraries_load();
// which loads them: 1, or 0 when one cannot be loaded. Such a module loads
// them itself again at its start (its init answers 1005 when they cannot
// be loaded). DRIVER_LOCATE and gw_dbms_ready call it.
inline constexpr const char* FM_LIBRARIES_LOAD_ENTRY = "fm_libraries_load";
