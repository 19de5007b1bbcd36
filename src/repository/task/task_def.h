// TASK_DEF, a task definition in running form: its 204-byte task record,
// its 452-byte task header and one table per kind of entry, each counted by
// a word of the header, plus the objects the tables own (the packed event
// descriptors of handlers and of the 88-byte entries, the texts of the text
// entries, the user events, the forms, the own fields). A program is a root
// task; each task holds the records of its sub-tasks.
//
// Entries keep the byte layout of the task image (little-endian words), so
// that the image (task_image.h) is their plain concatenation and the
// binding (task_bind.h) rewrites them in place. Named offsets below are the
// words the loader, the binding and the runtime read.
#pragma once

#include <cstdint>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "base/core/byte_codec.h"
#include "fm/def/dsrc_def.h"
#include "props/pack/prop_values.h"
#include "repository/app/repos.h"

class DSP;

// ---- the task header (452 bytes) --------------------------------------------

inline constexpr int32_t TASK_HDR_SIZE = 452;

struct TASK_HDR {
  uint8_t bytes[TASK_HDR_SIZE] = {};

  enum : int32_t {
    IMAGE_SIZE_AT = 0,
    MAIN_REF_AT = 4,        // COMP_REF of the main data source
    MAIN_KEY_AT = 12,       // main data-source index (key) number
    KEY_WORD16_AT = 16,
    MODE_AT = 20,           // the start mode letter: 'M', 'C', 'Q' (0: 'M')
    END_AT = 24,            // the end condition's expression, 0 none
    OPEN_AT = 28,           // 'R': the task's data files are only read
    RESULT_AT = 32,         // the result expression, 0 none
    FORM_EXPR_AT = 36,      // the form-number expression, 0 none
    CREATE_AT = 40,         // may create records: 'Y', 'N', the complement of an expression number (0: 'Y')
    END_WHEN_AT = 44,       // when the end condition is evaluated: 'I' before every operation's condition,
                            // 'B' before a record, 'A' after a record (0: 'B')
    MODE_EXPR_AT = 52,      // the mode expression, 0 none (the start mode letter decides)
    // Permissions, each a value-or-expression word: 'Y', 'N', or the
    // complement of an expression number; 0 the default ('N' for export,
    // ask-mode and close-window, 'Y' otherwise).
    PERM_MODIFY_AT = 56,
    PERM_DELETE_AT = 60,
    PERM_QUERY_AT = 64,
    PERM_LOCATE_AT = 68,
    PERM_RANGE_AT = 72,
    PERM_SORT_AT = 76,
    PERM_KEY_AT = 80,
    PERM_IO_AT = 84,
    PERM_EXPORT_AT = 88,
    PERM_ASK_MODE_AT = 92,
    OPEN_WINDOW_AT = 96,    // value-or-expression: the task opens its window (0: 'Y')
    // Words 100 to 116 hold letters in a default header: the batch's
    // words lie past them, where a default header leaves zero.
    BLOCK_SIZE_AT = 120,    // records per block of the batch: n > 0, the complement of an expression, 0 one
    REPEAT_AT = 124,        // the repeat condition's expression, 0 none
    DELETE_COND_AT = 128,   // the delete condition's expression, 0 none
    BATCH_EVENTS_AT = 132,  // value-or-expression: the batch looks at events between records (0: 'N')
    PER_CHECK_AT = 136,     // the records between two event checks, an expression; 0 none
    OPTION_AT = 140,        // value-or-expression: the option the task runs with (the data-layer option
                            // word; a batch then looks for the exit event at its exit step) (0: 'N')
    SUBTASKS_AT = 152,      // counts of the tables, see TASK_TAB
    FILE_REFS_AT = 156,
    FIELD_PAIRS_AT = 160,
    SEGMENTS_AT = 164,
    HANDLERS_AT = 168,
    OPS_AT = 172,
    EIGHTS_AT = 176,
    FIELDS_AT = 180,
    OWN_FIELDS_AT = 184,
    RUN_WORD_AT = 192,      // 0 in every image
    FOURS_AT = 196,
    TWENTIES_AT = 200,
    LINKS_AT = 204,
    SIXTEENS_AT = 208,
    CALLS_AT = 212,
    TEXTS_AT = 216,
    TWELVES_AT = 220,
    PAIRS16_AT = 224,
    ENTRY_FORM_A_AT = 228,
    ENTRY_FORM_B_AT = 232,
    TWELVES_B_AT = 236,
    PAIRS28_AT = 240,
    EXPRS_AT = 244,
    POOL_SIZE_AT = 252,
    BYTE_POOL_SIZE_AT = 256,
    ARG_ENTRIES_AT = 264,
    LAST_HANDLER_ID_AT = 288,
    LAST_FORM_ID_AT = 296,
    LAST_RANGE_ID_AT = 316,
    HANDLER_WORD_A_AT = 364,
    HANDLER_WORD_B_AT = 368,
    TRANS_MODE_AT = 376,    // byte: the transaction mode 'O', 'W', 'P', 'D', 'N' (0: 'W', the parent's, else the kind's)
    TRANS_BEGIN_AT = 377,   // byte: where the task transaction begins: 'T' the task, 'P' each record, 'N' none,
                            // 'U', 'S', 'L' the record's update, suffix or lock step (0: none)
    LOCK_AT = 378,          // byte: the lock letter 'M' none, 'I' at the fetch, 'O' on request, 'N' or 'B'
                            // at the update (0: 'M')
    OWN_BLOCK_SIZE_AT = 408,
    LETTER_WORD_AT = 412,
    RANGES_AT = 416,
    COMPS_AT = 420,
    INTERACTIVE_AT = 424,   // value-or-expression: an online or browser task runs interactively; 'N' ends
                            // it right after its initialisation (0: 'Y')
    CLOSE_OPTION_AT = 428,  // the close option word handed to the task's close (0 none)
    SQL_COND_AT = 432,      // the SQL condition's expression, run as query text and ANDed to the main
                            // source's condition on an SQL database (0 none)
  };

  int32_t word(int32_t at) const { return bytes::get_le32s(bytes + at); }
  // The end condition's evaluation letter ('B' when the header has none).
  char end_when() const { return bytes[END_WHEN_AT] ? static_cast<char>(bytes[END_WHEN_AT]) : 'B'; }
  // The letters of the transaction and the lock, blank when the header
  // names none.
  char letter(int32_t at) const { return bytes[at] ? static_cast<char>(bytes[at]) : ' '; }
  // A permission word: its default when the header holds 0.
  int32_t perm(int32_t at, char dflt) const { return word(at) ? word(at) : dflt; }
  void set_word(int32_t at, int32_t v) { bytes::put_le32(bytes + at, static_cast<uint32_t>(v)); }
  COMP_REF main_ref() const { return {word(MAIN_REF_AT), word(MAIN_REF_AT + 4)}; }
  void set_main_ref(const COMP_REF& r) {
    set_word(MAIN_REF_AT, r.obj);
    set_word(MAIN_REF_AT + 4, r.comp);
  }
};

// Task record flags.
inline constexpr uint32_t TASK_FLAG_RESIDENT = 0x20000;
inline constexpr uint32_t TASK_FLAG_SQL = 0x80000;
inline constexpr uint32_t TASK_FLAG_EXTRA = 0x100000;

inline constexpr int32_t TASK_EXTRA_SIZE = 8;
inline constexpr int32_t TASK_SQL_SIZE = 56;
// Words of the SQL statement record: the result columns' count and their
// first entry (1-based) among the text entries; each such entry names the
// column's task field (level at 4, field at 8, expression at 12).
inline constexpr int32_t TASK_SQL_COL_COUNT_AT = 40;
inline constexpr int32_t TASK_SQL_COL_FIRST_AT = 44;
inline constexpr int32_t TASK_SCRATCH_SIZE = 100;
// The largest image: anything above fails its operation.
inline constexpr int64_t TASK_IMAGE_MAX = 16777216;

// ---- the fixed-size tables --------------------------------------------------

// One per table of fixed-size entries, in the order of their image sections.
enum TASK_TAB : int32_t {
  TT_FILE_REFS = 0,    // 24 bytes: COMP_REF at 4
  TT_FIELD_PAIRS,      // 116 bytes: kind byte at 65
  TT_SEGMENTS,         // 12 bytes: field index at 4, length byte at 8, flags byte at 9
  TT_HANDLERS,         // 92 bytes (below)
  TT_OPS,              // 20 bytes: operation entries, task field at 4
  TT_EIGHTS,           // 8 bytes
  TT_FIELDS,           // 72 bytes: task fields (below)
  TT_FOURS,            // 4 bytes: dependent lists
  TT_TWENTIES,         // 20 bytes
  TT_LINKS,            // 44 bytes: link entries (below)
  TT_SIXTEENS,         // 16 bytes
  TT_CALLS,            // 132 bytes: kind letter at 100
  TT_TWELVES,          // 12 bytes: (level 4, field 8)
  TT_PAIRS16,          // 16 bytes: (level 0, field 4)
  TT_ENTRY_FORM_A,     // 24 bytes: (level 0, entry id 4), (level 8, form id 12)
  TT_ENTRY_FORM_B,     // 24 bytes: as TT_ENTRY_FORM_A
  TT_TWELVES_B,        // 12 bytes
  TT_PAIRS28,          // 28 bytes: (level 16, field 20)
  TT_ARG_ENTRIES,      // 88 bytes: kind byte at 4, a packed descriptor of its own
  TT_EXPRS,            // 16 bytes: EXP_ENTRY
  TT_RANGES,           // 16 bytes: range entries, id first
  TT_COMPS,            // 4 bytes: component indexes
  TT_CODE_POOL,        // bytes
  TT_TEXTS,            // 36 bytes: text entries (below)
  TT_BYTE_POOL,        // bytes
  TT_COUNT
};

struct TASK_TAB_DESC {
  int32_t size;      // bytes of one entry
  int32_t count_at;  // the header word that counts it
};
// The entry size and count word of each table.
inline constexpr TASK_TAB_DESC TASK_TABS[TT_COUNT] = {
    {24, TASK_HDR::FILE_REFS_AT},     {116, TASK_HDR::FIELD_PAIRS_AT}, {12, TASK_HDR::SEGMENTS_AT},
    {92, TASK_HDR::HANDLERS_AT},      {20, TASK_HDR::OPS_AT},          {8, TASK_HDR::EIGHTS_AT},
    {72, TASK_HDR::FIELDS_AT},        {4, TASK_HDR::FOURS_AT},         {20, TASK_HDR::TWENTIES_AT},
    {44, TASK_HDR::LINKS_AT},         {16, TASK_HDR::SIXTEENS_AT},     {132, TASK_HDR::CALLS_AT},
    {12, TASK_HDR::TWELVES_AT},       {16, TASK_HDR::PAIRS16_AT},      {24, TASK_HDR::ENTRY_FORM_A_AT},
    {24, TASK_HDR::ENTRY_FORM_B_AT},  {12, TASK_HDR::TWELVES_B_AT},    {28, TASK_HDR::PAIRS28_AT},
    {88, TASK_HDR::ARG_ENTRIES_AT},   {16, TASK_HDR::EXPRS_AT},        {16, TASK_HDR::RANGES_AT},
    {4, TASK_HDR::COMPS_AT},          {1, TASK_HDR::POOL_SIZE_AT},     {36, TASK_HDR::TEXTS_AT},
    {1, TASK_HDR::BYTE_POOL_SIZE_AT},
};
inline const TASK_TAB_DESC& task_tab_desc(TASK_TAB t) { return TASK_TABS[t]; }

// Where an operation's detail lives. An operation entry (20 bytes: id 0,
// detail index 4, condition 8, a word 12, kind byte 16, direction 17, mode
// 18, step letter 19) names by its 1-based detail index an entry of the
// table of its kind. The builder writes and the engine reads these tables.
inline constexpr TASK_TAB TT_OP_MESSAGES = TT_TWENTIES;     // kind 2: expression 0, text length 4, position 8
inline constexpr TASK_TAB TT_OP_BLOCKS = TT_SIXTEENS;       // kind 5: a word 0, segment end 4, letter 8
                                                            //   ('I' If, 'E' Else, 'L' Loop), chain end 12
                                                            //   (operation indexes); kind 6 names its chain's
                                                            //   first operation and has no entry
inline constexpr TASK_TAB TT_OP_CALLS = TT_CALLS;           // kind 7: target 0, kind letter at 100
inline constexpr TASK_TAB TT_OP_EVALUATES = TT_TWELVES;     // kind 8: expression 0, result level 4, field 8
inline constexpr TASK_TAB TT_OP_UPDATES = TT_PAIRS16;       // kind 9: level 0, field 4, expression 8,
                                                            //   mode 12 ('I' incremental), mark 13 ('N')
inline constexpr TASK_TAB TT_OP_IO = TT_ENTRY_FORM_A;       // kinds 10, 11: (I/O file level 0, entry 4),
                                                            //   (form level 8, form 12)
inline constexpr TASK_TAB TT_OP_TEXT_EDITS = TT_TWELVES_B;  // kind 12
inline constexpr TASK_TAB TT_OP_COMMANDS = TT_PAIRS28;      // kind 13
inline constexpr TASK_TAB TT_OP_RAISES = TT_ARG_ENTRIES;    // kind 14
// Operation kinds run from 0 to this.
inline constexpr int32_t OP_KIND_LAST = 14;
// The detail table of operation kind k; TT_COUNT for a kind without one.
constexpr TASK_TAB op_detail_table(int32_t k) {
  switch (k) {
    case 2: return TT_OP_MESSAGES;
    case 5: return TT_OP_BLOCKS;
    case 7: return TT_OP_CALLS;
    case 8: return TT_OP_EVALUATES;
    case 9: return TT_OP_UPDATES;
    case 10: case 11: return TT_OP_IO;
    case 12: return TT_OP_TEXT_EDITS;
    case 13: return TT_OP_COMMANDS;
    case 14: return TT_OP_RAISES;
    default: return TT_COUNT;
  }
}

// Data-file reference entry (24 bytes).
enum : int32_t {
  FR_REF_AT = 4,        // COMP_REF of the file
  FR_NAME_EXPR_AT = 12, // the physical name's expression, 0 the file's default name
};

// Task field entry (72 bytes).
enum : int32_t {
  TF_ID_AT = 0,
  TF_FILE_FIELD_AT = 4,  // kind 'R': the data-file field (id, then position); 'V': the own field's number
  TF_INIT_EXPR_AT = 8,   // the initial value's expression, 0 none
  TF_LOCATE_FROM_AT = 12,  // locate bounds' expressions, 0 none (a link's field: its lookup criteria)
  TF_LOCATE_TO_AT = 16,
  TF_RANGE_FROM_AT = 20,   // range bounds' expressions, 0 none
  TF_RANGE_TO_AT = 24,
  TF_LINK_AT = 28,       // kind 'R': 0 the main source, n link n (and data-file reference n)
  TF_UPDATE_COUNT_AT = 36,
  TF_UPDATE_FIRST_AT = 40,
  TF_KIND_AT = 60,       // 'R' data-file field, 'V' virtual
  TF_ITEM_AT = 32,       // the display item showing it
  TF_DEP_FORM_CNT_AT = 44,
  TF_DEP_FORM_AT = 48,
  TF_DEP_ITEM_CNT_AT = 52,
  TF_DEP_ITEM_AT = 56,
  TF_NAME_AT = 64,       // kind 'R': 1-based offset of its own name text in the code pool
  TF_NAME_LEN_AT = 68,   // kind 'R': that text's length (a byte; 0 none)
  TF_CS_AT = 69,
};
// Handler entry (92 bytes).
enum : int32_t {
  HD_ID_AT = 0,
  HD_KIND_AT = 4,
  HD_SUBKIND_AT = 5,
  HD_INT_A_AT = 8,
  HD_INT_B_AT = 12,
  HD_INT_C_AT = 16,
  HD_OP_FIRST_AT = 20,   // 1-based first operation
  HD_OP_COUNT_AT = 24,
  HD_OP_LAST_AT = 28,
  HD_LETTER_AT = 32,
  HD_WORD_A_AT = 36,
  HD_WORD_B_AT = 40,
  HD_WORD_C_AT = 44,
  HD_WORD_D_AT = 48,
  HD_FORM_AT = HD_INT_A_AT,     // an event handler's form id: -1 none, -3 the task's own form
  HD_OBJECT_AT = HD_INT_B_AT,   // its control id: -1 not bound
  HD_SCOPE_AT = HD_LETTER_AT,   // 'T' this task, 'S' this task and its subtasks, 'G' global
  HD_ENABLED_AT = HD_WORD_A_AT, // value-or-expression: negative an expression, else 'Y' enabled
  HD_FIELD_LEVEL_AT = 40,  // descriptor kind 'X': (level, field)
  HD_FIELD_AT = 44,
  HD_CS_AT = 80,
};
// Link entry (44 bytes).
enum : int32_t {
  LK_REF_AT = 4,
  LK_KEY_AT = 12,
  LK_LEVEL_AT = 16,
  LK_FIELD_AT = 20,
  LK_WORD24_AT = 24,
  LK_COND_AT = 28,       // value-or-expression: negative an expression, 'Y' always, another letter never, 0 none
  LK_KIND_AT = 40,
  LK_COND_WHEN_AT = 41,  // 'R' the condition is evaluated for every record, else once as the task starts
};
// Text entry (36 bytes).
enum : int32_t {
  TX_LEVEL_AT = 4,
  TX_FIELD_AT = 8,
  TX_LEN_AT = 20,
  TX_FLAGS_AT = 24,  // 2: a second text follows; 8: kept when its field is lost
};
inline constexpr int32_t TX_FLAG_SECOND = 2;
inline constexpr int32_t TX_FLAG_KEEP = 8;
// Entries with two field references (116 bytes).
inline constexpr int32_t FP_KIND_AT = 65;
// The I/O file entries (TT_FIELD_PAIRS, 116 bytes) as the task instance
// reads them; form output reads the rest (print/iofile.h).
inline constexpr int32_t FP_NAME_EXPR_AT = 16;  // the file name's expression, 0 the entry's name
inline constexpr int32_t FP_PAGE_LEN_AT = 4;
inline constexpr int32_t FP_ACCESS_AT = 64;     // 'R' read, 'W' write, 'A' append, 'D' read and write
inline constexpr int32_t FP_MEDIA_AT = 66;
// Call entries (132 bytes).
inline constexpr int32_t CL_KIND_AT = 100;
// Entries with an own descriptor (88 bytes).
inline constexpr int32_t AE_KIND_AT = 4;

// ---- objects the tables own -------------------------------------------------

// An event descriptor kept in its packed form (the runtime unpacks it).
// Tag 17, kind letter, the fields of that kind.
struct TASK_ARG {
  std::vector<uint8_t> bytes;
  char kind() const { return bytes.size() >= 2 ? static_cast<char>(bytes[1]) : 'S'; }
};
// The default descriptor (kind 'S', key 0) in its packed form.
TASK_ARG task_arg_default();
// Bytes of the packed descriptor at p (at most len); 0 when damaged.
int32_t task_arg_packed_size(const uint8_t* p, std::size_t len);

// A user event: five words (the id first), its descriptor, a letter, a word
// and a 31-character text.
struct USER_EVENT {
  int32_t words[5] = {};
  TASK_ARG arg;
  char letter = 'N';
  int32_t word = 0;
  char text[31] = {};
  int32_t id() const { return words[0]; }
};

// A text entry's texts.
struct TASK_TEXT {
  std::string first;
  std::string second;  // with TX_FLAG_SECOND
};

// The form set of a task: its forms in order (the tree's control-list
// holder word of a node points to one).
struct DSP_SET {
  std::vector<std::unique_ptr<DSP>> forms;
  DSP_SET();
  ~DSP_SET();
  DSP_SET(const DSP_SET&) = delete;
  DSP_SET& operator=(const DSP_SET&) = delete;
  int32_t count() const { return static_cast<int32_t>(forms.size()); }
  // Appends a new empty form and returns it.
  DSP* add_form();
};

// ---- the definition ---------------------------------------------------------

struct TASK_DEF {
  int32_t program = 0;   // 1: loaded as a program (root task)
  int32_t number = 0;    // 1-based object number it was loaded under
  int32_t reserved = 0;
  // The application's kept main program (its node made by the runtime's
  // main-program begin): popping its level leaves it loaded; the end of
  // the main program clears the mark and releases it.
  bool kept = false;
  TASK_REC* rec = nullptr;   // owned; null once released
  TASK_HDR* hdr = nullptr;   // owned
  std::vector<uint8_t> tab[TT_COUNT];
  std::vector<TASK_REC> subtasks;       // records with their letter lists
  std::vector<TASK_ARG> handler_args;   // one per handler
  std::vector<TASK_ARG> entry_args;     // one per 88-byte entry
  std::vector<TASK_TEXT> texts;         // one per text entry
  std::vector<USER_EVENT> events;       // the user events
  DSRC_DEF* main_file = nullptr;        // the main data source's FILE_REPOS entry (set-up)
  DSRC_DEF* own = nullptr;              // owned: the own fields, numbered 1..n
  uint8_t extra[TASK_EXTRA_SIZE] = {};  // with TASK_FLAG_EXTRA
  uint8_t sql[TASK_SQL_SIZE] = {};      // with TASK_FLAG_SQL
  // With TASK_FLAG_SQL and result columns: the SQL column map, 8 bytes per
  // column (the column field's former position, its field number), built
  // at the load (task_sql_columns_map) and freed with the definition (a
  // cache eviction among others).
  std::vector<uint8_t> sql_map;
  std::vector<const FLD_DEF*> field_map;  // entry 0 and one per task field
  std::vector<char> field_attr;           // the attribute letter of each map entry
  uint8_t scratch[TASK_SCRATCH_SIZE] = {};
  DSP_SET* forms = nullptr;  // the definition's form set (owned while the definition holds it)
  // The runtime's decoded form of the definition's packed event descriptors
  // (those of its handlers and user events), made at their first use and
  // freed with the definition.
  std::shared_ptr<void> decoded;
  // Set, once every handler descriptor is decoded, to what `decoded` holds:
  // read without the runtime's decoding lock from then on.
  mutable std::atomic<const void*> handlers_decoded{nullptr};

  TASK_DEF() = default;
  ~TASK_DEF();
  TASK_DEF(const TASK_DEF&) = delete;
  TASK_DEF& operator=(const TASK_DEF&) = delete;

  bool released() const { return rec == nullptr; }
  int32_t count(TASK_TAB t) const {
    return static_cast<int32_t>(tab[t].size() / static_cast<std::size_t>(TASK_TABS[t].size));
  }
  // 0-based; null outside the table.
  uint8_t* entry(TASK_TAB t, int32_t i) {
    const auto sz = static_cast<std::size_t>(TASK_TABS[t].size);
    return i >= 0 && static_cast<std::size_t>(i) < tab[t].size() / sz ? tab[t].data() + static_cast<std::size_t>(i) * sz
                                                                       : nullptr;
  }
  const uint8_t* entry(TASK_TAB t, int32_t i) const { return const_cast<TASK_DEF*>(this)->entry(t, i); }
  // The byte pool's text of length bytes at 1-based pos; empty when it
  // does not lie inside the pool.
  std::string pool_text(int32_t pos, int32_t length) const {
    const std::vector<uint8_t>& pool = tab[TT_BYTE_POOL];
    if (length <= 0 || pos < 1 || static_cast<std::size_t>(pos - 1) + static_cast<std::size_t>(length) > pool.size())
      return {};
    return std::string(reinterpret_cast<const char*>(pool.data()) + pos - 1, static_cast<std::size_t>(length));
  }
  int32_t prg_id() const { return rec ? rec->id() : 0; }
  int32_t task_id() const { return rec ? rec->task_id() : 0; }
  uint32_t flags() const { return rec ? rec->flags() : 0; }
  bool resident() const { return (flags() & TASK_FLAG_RESIDENT) != 0; }
  // The application's main program: program id 1 loaded as a program.
  bool main_program() const { return program == 1 && prg_id() == 1 && task_id() == 1; }
  char kind() const { return rec ? static_cast<char>(rec->image[TASK_REC::KIND_AT]) : 0; }
  int32_t image_size() const { return rec ? bytes::get_le32s(rec->image + TASK_REC::IMAGE_SIZE_AT) : 0; }
  // The 30-character name without trailing blanks.
  std::string name() const;
  // Appends n zeroed entries and advances the count word; returns the first.
  uint8_t* append(TASK_TAB t, int32_t n = 1);
  // Removes n entries at 0-based position i (clamped to the table).
  void remove(TASK_TAB t, int32_t i, int32_t n);
};

// 1 when the header's letter word (the letter the record write compares
// with 'G') is 'G'; 0 otherwise, and for a definition without a header.
inline int task_hdr_is_g(const TASK_DEF* def) {
  return def && def->hdr && def->hdr->word(TASK_HDR::LETTER_WORD_AT) == 'G' ? 1 : 0;
}

// Word accessors of an entry (little-endian).
inline int32_t ent_word(const uint8_t* e, int32_t at) { return bytes::get_le32s(e + at); }
inline void ent_word_set(uint8_t* e, int32_t at, int32_t v) { bytes::put_le32(e + at, static_cast<uint32_t>(v)); }

// A new handler entry: its id, its operations (the first, 1-based, and
// their count), -1 in the three ints and the default letters.
void handler_entry_init(uint8_t* e, int32_t id, int32_t first_op, int32_t count, char kind, char sub_kind);

// A zeroed definition, and its deletion (task_free_tables first when it
// still holds its tables).
TASK_DEF* task_def_new();
void task_def_delete(TASK_DEF* def);
// Frees every table, object and record; rec becomes null (released).
void task_free_tables(TASK_DEF* def);
