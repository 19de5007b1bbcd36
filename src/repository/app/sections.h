// The section layer: between the records of an application's control file
// and its repositories. One reader, one writer and one release, switched by
// the section type, with the arguments of each type in SECTION_ARGS; the
// allocation helpers; the application record's read and save; the menus'
// stored form; the help entries' property lists; the packed field
// definitions of a data-file detail.
//
// Every stored section is read through bounds-checked codecs: counts, sizes
// and offsets are checked against the record's bytes, and a damaged section
// fails its read (0) leaving nothing half-loaded in the repository.
#pragma once

#include <cstdint>
#include <vector>

#include "base/core/critsec.h"
#include "repository/app/repos.h"

class GCTX;
struct COMP_REF;
struct FLD_DEF;
class KTF_FILE;
struct ENV_RECORD;

// Where the writers' records go instead of the control file: a collector
// (the application builder's flat form, golden tests). put is one record
// operation of the control file's (mode KTF_WRITE or KTF_DELETE); 1 success.
class SECTION_SINK {
 public:
  virtual ~SECTION_SINK() = default;
  virtual int put(uint8_t kind, const uint8_t* key, const uint8_t* bytes, int32_t length, int mode,
                  uint32_t snapshot_id) = 0;
  // A plain read of length bytes (not the kind-15 set, not the sized kind
  // 10): 1 read, 0 failed, -1 not the sink's (the control file reads it).
  virtual int get(uint8_t /*kind*/, const uint8_t* /*key*/, uint8_t* /*buffer*/, int32_t /*length*/,
                  uint32_t /*snapshot_id*/) {
    return -1;
  }
  // The records are for the flat form (programs as one record with their
  // letter lists, no folder lists).
  virtual bool flat_form() const = 0;
  // The most bytes one record read from the sink can hold; -1: no bound
  // (the control file's, when there is one).
  virtual int64_t record_bound() const { return -1; }
};

// Section types.
enum : int32_t {
  SECT_APP_RECORD = 1,
  SECT_MENUS = 2,
  SECT_MENU_HDRS = 3,
  SECT_FILES = 6,
  SECT_FILE_DETAIL = 8,
  SECT_PROGRAMS = 9,
  SECT_TASK = 10,
  SECT_RIGHTS = 12,
  SECT_APP_HDR = 13,
  SECT_PROGRAM = 15,
  SECT_HELPS = 16,
  SECT_HELP_PROPS = 17,
  SECT_COMPS = 18,
  SECT_MODELS = 19,
};

// A task definition's stored record (kind 10, key (program id, task id)):
// the bytes are the task set-up's; here only their length is checked (the
// record's first word is its stored size, at least 4).
struct SECTION_TASK {
  int32_t program_id = 0;
  int32_t task_id = 0;
  std::vector<uint8_t> record;
};

// The global component table of the application table: slots handed out
// in runs; a run that does not fit fails (COMP_TABLE_FULL_MSG).
inline constexpr int32_t COMP_TABLE_FULL_MSG = 221;
struct COMP_TABLE {
  std::vector<QUARN_COMP*> slots;
  int32_t limit = 1024;
  // The owner's reservation policy (set with the table, before threads
  // start): the first of n free entries, or -1. None: n entries appended.
  int32_t (*reserve)(COMP_TABLE& table, int32_t n) = nullptr;
  // First index of n free slots, or -1.
  int32_t alloc(int32_t n);
};

// What the section layer asks of the task runtime: 1 when the context's
// current task is a program's main task. Answered whole by
// app_section_run_services_install (rt/apps_install.h); 0 while no task is
// current.
struct APP_SECTION_RUN_SERVICES {
  int (*main_task_current)(GCTX* ctx) = nullptr;
};
APP_SECTION_RUN_SERVICES app_section_run_services_set(const APP_SECTION_RUN_SERVICES& services);
const APP_SECTION_RUN_SERVICES& app_section_run_services();

// The application as the section layer sees it: its control-file object,
// its lock, its record and its eight repositories.
class SECTION_APP {
 public:
  SECTION_APP() = default;
  SECTION_APP(const SECTION_APP&) = delete;
  SECTION_APP& operator=(const SECTION_APP&) = delete;

  KTF_FILE* ctl = nullptr;
  int32_t app_index = 0;
  CRITSEC lock;
  APP_RECORD record;
  FILE_REPOS files;
  PRG_REPOS programs;
  HELP_REPOS helps;
  RIGHT_REPOS rights;
  EVENT_REPOS menus;
  APP_HDR_REPOS header;
  COMP_REPOS comps;
  MODELS_REPOS models;
  COMP_TABLE* comp_table = nullptr;  // null: none (components get index -1)
  GCTX* ctx = nullptr;               // the context whose message sink shows the layer's messages
  int background = 0;                // no menus in background mode
  int closing = 0;
  int per_app = 0;                   // the context's per-level application flag
  ENV_RECORD* env = nullptr;         // the databases a file's DBMS is taken from (null: none)
  SECTION_SINK* sink = nullptr;      // null: the writers write the control file

  // The repository of kind 1..8, or null.
  REPOS* repos_by_kind(int32_t kind);
  // The control file is the flat form (read only).
  bool flat() const;
  // The records written or read are in the table form (folder lists, one
  // record per program).
  bool table_form() const;
  // The header blocks of every repository into the record, and back.
  void hdrs_to_record();
  void hdrs_from_record();
};

// The arguments of one section operation; each type reads the members its
// row names.
struct SECTION_ARGS {
  int32_t count = 0;
  void* entries = nullptr;     // TASK_REC*, HELP_ENTRY*, RIGHT_ENTRY*, DSRC_DEF* (slot 1), MENU**, uint8_t*
  FOLDERS* folders = nullptr;  // table form only
  void* buffer = nullptr;      // APP_RECORD*, APP_HDR*, menu headers
  int32_t length = 0;          // menus: total stored length
  int32_t* out_length = nullptr;
  uint32_t key_word = 0;       // rights: reader's key word
  uint32_t* key_ptr = nullptr; // rights: writer's key word
  DSRC_DEF* file = nullptr;    // type 8
  int leave_unresolved = 0;    // type 8
  int32_t third = 0;           // type 8: the sharing test's word
  TASK_REC* program = nullptr; // type 15
  HELP_ENTRY* help = nullptr;  // type 17
  SECTION_TASK* task = nullptr;
};

// 1 when the record(s) were read, else 0 (also for a damaged record).
int ctl_section_read(SECTION_APP& app, int32_t type, uint32_t snapshot_id, const SECTION_ARGS& args);
// 1 on success, 0 on failure; 0 at once for a flat control file.
int ctl_section_write(SECTION_APP& app, int32_t type, uint32_t snapshot_id, const SECTION_ARGS& args);
// 1.
int ctl_section_release(SECTION_APP& app, int32_t type, const SECTION_ARGS& args);
// Allocates *buffer (zeroed): type 1 804 bytes, 13 2948, 2 count x 8 (menu pointers),
// 3 count x 68, 6 count x 200, 9 count x 204, 12 count x 88, 16 count x 84;
// other types nothing. 1.
int ctl_section_alloc(int32_t type, int32_t count, void** buffer);
// Frees *buffer and nulls it for types 1, 2, 3, 6, 9, 12, 13 and 16; 1.
int ctl_section_free(int32_t type, void** buffer);

// The most bytes one record of the application's control file (or sink)
// can hold, -1 when that is not known. Counts read from stored records are
// checked against it before anything is allocated for them.
int64_t section_record_bound(const SECTION_APP& app);
// True when count entries of entry_size stored bytes each fit in one record
// (count not negative).
bool section_count_fits(const SECTION_APP& app, int64_t count, int64_t entry_size);

// Presets the version word to 9999, reads type 1 with snapshot id 0, then
// merges the header blocks into the repositories. Inverted result, as
// named: 1 when the read FAILED, 0 when it succeeded.
int app_record_read_failed(SECTION_APP& app);
// Writes type 1 with snapshot id 0 (after copying the header blocks in);
// 1 on success.
int app_record_save(SECTION_APP& app);

// ---- menus -------------------------------------------------------------------

// The process-wide menu table: the first ten slots are the system's own.
inline constexpr int32_t MENU_TABLE_SYSTEM = 10;
std::vector<MENU*>& menu_table();
// Appends count slots and reads type 2 into them (nothing in background
// mode); 1 on success.
int menus_load(SECTION_APP& app, int32_t count);
// Releases the application's count menus from slot 10 and removes the slots.
void menus_release(SECTION_APP& app, int32_t count);
// One menu from len bytes: the new menu and *used, or null when the bytes
// do not hold a whole menu (nothing is kept).
MENU* menu_unpack(const uint8_t* bytes, std::size_t len, int32_t* used);
// Appends the stored form of menu (recursively) to out.
void menu_pack(const MENU* menu, std::vector<uint8_t>& out);
// The path of menu texts to item id ("a;b;item"), cut to stay below size;
// id -1 or not found: empty. *out_len the length written.
void menu_item_path(SECTION_APP& app, int32_t item_id, char* buffer, int32_t* out_len, int32_t size);

// ---- help property lists -----------------------------------------------------------

// Reads type 17 when the entry's stored size is at least 1; 1.
int help_props_read(SECTION_APP& app, HELP_ENTRY* help);
// Creates the property list from the kind letter ('I', 'U', 'P', 'W', 'T';
// any other creates none).
void help_props_create(HELP_ENTRY* help);
void help_props_free(HELP_ENTRY* help);
// The model type of a kind letter, 0 for none.
int32_t help_model_type(char kind);

// ---- field definitions of a data-file detail ----------------------------------------

// The stored words of a definition kept in its reserved bytes: the packed
// fields' size and the stored size of the key text area.
int32_t dsrc_packed_fields_size(const DSRC_DEF* def);
int32_t dsrc_names_stored_size(const DSRC_DEF* def);
// Sums the packed size of every field, stores and returns it.
int32_t dsrc_fields_size(DSRC_DEF* def);
// A new buffer of every field packed, in order.
std::vector<uint8_t> dsrc_fields_pack(DSRC_DEF* def, uint32_t snapshot_id, int resolve);
// Gives every field a property list and unpacks the fields from len bytes;
// false when the bytes do not hold them.
bool dsrc_fields_props_create(DSRC_DEF* def, const uint8_t* bytes, std::size_t len);
void dsrc_fields_props_resolve(DSRC_DEF* def, int resolve, int32_t from_app, int32_t to_app);
// The stored size of the key text area := its working size.
void dsrc_text_size_reset(DSRC_DEF* def);

// ---- scrambling of rights and of the header fields -----------------------------------

// direction 1 scrambles, 0 unscrambles; the same key undoes itself.
void rights_scramble(uint8_t* entry, uint32_t key, int direction);
void app_hdr_scramble(uint8_t* field, int32_t len, uint32_t key, int direction);
// The fresh value the writers XOR into their key words (replaceable for
// golden tests: a non-null fn gives the values; returns the previous one).
using SECTION_KEY_FN = uint32_t (*)();
SECTION_KEY_FN section_key_source_set(SECTION_KEY_FN fn);

