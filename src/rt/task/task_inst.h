// The task instance as the runtime's parts read it: the definition as the
// instance reads it (TASK_SPEC, which the runtime fills from the loaded
// definition or a test fills by hand), the instance's own state hung from
// its RT_TASK (TASK_INST), its record buffers and field records, the
// context's instance state, and the small questions asked of it (field
// records, mode messages, table rows, the refresh map, wildcards, the
// object collection). The instance's life over the runtime lies above:
// its fields, parameters and modes over the evaluator in rt/inst/, its
// preparation, start and close in rt/task_life.h. What lies in other
// layers is reached through services tables: TASK_AUTO_SERVICES (what
// object fields hold, and the COM objects a task creates),
// TASK_INST_TRACE_SERVICES (the flow monitor), and TASK_WINDOW_SERVICES
// and TASK_SCREENS_SERVICES (rt/task/task_services.h: the form window,
// rows and controls, the status line; the choice dialogs). In background
// mode no window is opened.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "props/pack/prop_values.h"
#include "rt/task/field_rt.h"
#include "rt/task/rt_task.h"
#include "rt/task/task_services.h"

class DSP;
class GCTX;
class TASK_TREE;
struct TASK_DEF;

// ---- the definition as the instance reads it ------------------------------

// A yes/no value of the task properties: a letter ('Y' true, anything else
// false) or, when negative, the number of an expression whose logical
// result decides.
using TASK_YESNO = int32_t;

struct TASK_SPEC_FIELD {
  FLD_DEF* def = nullptr;  // its definition (attribute, length, decimals, null rules)
  char kind = 'V';         // 'R' a column of a data source, 'V' virtual
  int32_t link = 0;        // kind 'R': 0 the main source, n link n
  int32_t column = 0;      // its column in its view (1-based); 'V': its position among the virtual fields
  bool param = false;      // the parameter flag
  int32_t init_expr = 0;   // initial value's expression; 0 none
  int32_t display_item = 0;  // the display item of the definition that shows it; 0 none
  // Range and locate expressions (0 none); virt_range: the flag word after
  // a virtual field's position.
  int32_t range_from = 0, range_to = 0, locate_from = 0, locate_to = 0;
  bool virt_range = false;
};

struct TASK_SPEC_LINK {
  char join = 'L';  // 'J' and 'O' join the main source; others are read by themselves
  int32_t source = 0;  // 0-based index of its data source (TASK_SPEC::sources)
};

struct TASK_SPEC_SOURCE {
  COMP_REF ref{0, COMP_OWN};  // the file
  int32_t name_expr = 0;      // the physical name's expression; 0 the default name
  char letters[3] = {'R', 'W', 'N'};  // access, share, mode
  char origin = ' ';          // 'T': take the file definition's own mode letter
  // From the file's definition.
  std::string default_name;   // the physical name without a name expression
  std::string fixed_name;     // non-empty: the file's fixed name
  int32_t dbms = 0;           // 21: the in-memory database
  char resident = 'N';        // 'N' not resident; 'I', 'D' resident kinds
  char default_origin = 'N';  // the file definition's default mode letter
  int32_t record_size = 0;    // the record value size
  int32_t app_index = 0;      // its application
  bool none = false;          // the place of a main file that a task with links lacks: nothing opens
};

struct TASK_SPEC_IOFILE {
  int32_t name_expr = 0;
  char media = 'F';             // 'G' graphical printer; others text media
  std::string printer;          // printer name (at most 20 characters are looked up)
  char letter2 = ' ';
  int32_t lines = 0;            // line-count word
  TASK_YESNO yes_no[4] = {'N', 'N', 'N', 'N'};
  int32_t copies = 0;           // the copies literal
  int32_t copies_expr = 0;      // used for media 'G' when the literal is 0
  uint8_t media_flag = 0;
};

struct TASK_SPEC_HANDLER {
  char kind = 'H';       // 'H' handler, 'R' record handler, 'I' internal event, ...
  char sub_kind = ' ';   // 'M' the record-main handler of kind 'R'
  int32_t op_first = 0;  // 1-based first operation
  int32_t op_count = 0;
  char event_kind = ' ';  // of its descriptor: 'T' timer, 'U' a user event, ...
  int32_t timer = 0;      // the timer word of a timer event
  int32_t form = 0;       // the form (1-based) its control belongs to; 0 none
  int32_t control = 0;    // its control (display item), 0 none
  int32_t internal = 0;   // kind 'I': its internal event
  char scope = ' ';       // 'S' it also serves the subtasks, 'T' the task, 'G' global
};

// A display item of a form as the instance's controls and choices read it.
struct TASK_SPEC_ITEM {
  int32_t id = 0;            // control identity
  int32_t parent = 0;        // parent identity; 0 none
  int32_t model = 0;         // model type
  uint8_t ctrl_type = 0;     // window control type (2 push button, 8 table, 14 ActiveX, 18 tree)
  bool in_table = false;     // a son of the table item inside its rectangle
  bool column = false;       // a column of the table
  bool tab = false;          // a tab control
  bool has_data = false;     // bound to a field
  uint8_t link_byte = 0;     // the link byte of its control record
  int32_t top = 0, left = 0, height = 0, width = 0;  // placement in pixels
};

struct TASK_SPEC_FORM {
  int32_t items = 0;       // display items
  int32_t class_word = 0;  // 0: a form that may be shown as the task form
  bool browser = false;    // a browser form
  bool table = false;      // it has a table
  bool items_in_table = false;
  int32_t table_items = 0;  // display items inside the table
  std::vector<uint8_t> item_in_table;  // per display item: 1 a column of the table
  std::vector<TASK_SPEC_ITEM> item_list;  // the display items in form order
  int32_t table_item = 0;     // 1-based display item of the table; 0 none
  int32_t row_height = 0;     // table row and title height in pixels
  int32_t title_height = 0;
  int32_t table_client_height = 0;  // the client height of the table control
  bool tree_form = false;     // it has a tree display item
  DSP* dsp = nullptr;         // the form itself (the definition's); null for a bare view
};

// Mode permissions and properties of the task record.
struct TASK_SPEC_PERMS {
  TASK_YESNO modify = 'Y', create = 'Y', del = 'Y', query = 'Y', g = 'N';
  TASK_YESNO locate = 'Y', range = 'Y', sort = 'Y', key = 'Y', io = 'Y';
  TASK_YESNO ask_mode = 'N';
  TASK_YESNO close_window = 'N';
};

// The handler index: per handler its slot state, and the record-main index.
struct HANDLER_INDEX {
  std::vector<int32_t> by_kind[4];  // 'H', 'R', 'I', others: handler indexes
  std::vector<int32_t> ctrl;        // control handlers: handler index per display item (-1 none)
};

// One view record of the buffer layout: the main view, a link, or the
// task's variable record.
struct REC_SLICE {
  int32_t view = 0;        // 0 the main view, n link n, -1 the variables
  int32_t offset = 0;      // its first byte in the task's buffers
  int32_t length = 0;      // its bytes
  int32_t first_col = 0;   // its first null flag in the task's null-flag arrays
  int32_t columns = 0;
};

// The places of a view's fields in the record buffers (rec_buffers_layout).
// They follow from the fields, which a view keeps as it read them, and from
// whether the main source exists and which links join, which each open sets
// again: a shape serves a later open while those two are as it was laid for.
struct REC_SHAPE {
  bool laid = false;
  bool main = false;                 // the main source's object is not 0
  std::vector<uint8_t> joined;       // per link: 'J' or 'O'
  int32_t length = 0;
  int32_t columns = 0;
  std::vector<REC_SLICE> slices;
  std::vector<int32_t> field_offset, field_length, field_column, blob_offsets;
};

struct TASK_SPEC {
  std::string name;
  char kind = 'B';            // 'O' online, 'B' batch, 'R' browser client
  uint32_t flags = 0;         // 0x80000 a direct-SQL task
  int32_t sql_columns = 0;    // a direct-SQL task's result columns
  bool main_program = false;  // the application's main program
  bool has_definition = true; // the definition's first word (result return needs it)
  int32_t app_index = 0;
  COMP_REF main_ref{0, COMP_OWN};  // the main data source; object 0 none
  int32_t view_count = 0;
  int32_t main_keys = 1;      // keys of the main source's definition; 0 without one
  std::vector<TASK_SPEC_FIELD> fields;     // field n at n - 1
  std::vector<TASK_SPEC_LINK> links;       // link n at n - 1
  std::vector<TASK_SPEC_SOURCE> sources;   // the data sources in list order
  std::vector<TASK_SPEC_IOFILE> io_files;
  std::vector<TASK_SPEC_HANDLER> handlers;
  std::vector<TASK_SPEC_FORM> forms;       // form n at n - 1
  int32_t param_count = 0;    // declared parameters; 0 or less: the virtual fields are
  int32_t result_expr = 0;    // the result expression; 0 none
  int32_t form_expr = 0;      // the form-number expression; 0 none
  TASK_YESNO open_window = 'Y';
  int32_t mode_expr = 0;      // the mode expression; 0 none
  char default_mode = 'M';
  char trans_mode = 'O';      // 'O', 'W', 'P', 'D', 'N'
  char trans_letter2 = ' ';
  char locking = 'M';         // the lock letter: 'M' none, 'I' at the fetch, 'O' on request, others at the update
  // The batch: records per block (n > 0, the complement of an expression,
  // 0 one), the repeat and delete conditions' expressions (0 none).
  int32_t block_size = 0;
  int32_t repeat_expr = 0, delete_expr = 0;
  // Events during a batch pass: the flag (a value-or-expression word, 'N'
  // when the header has none) and the records between two checks (an
  // expression, 0 none).
  int32_t batch_events = 'N';
  int32_t per_check_expr = 0;
  // The run's options: the option (the data-layer option word), the
  // interactive run of an online or browser task and the close option word.
  TASK_YESNO option = 'N';
  TASK_YESNO interactive = 'Y';
  int32_t close_option = 0;
  TASK_SPEC_PERMS perms;
  std::vector<int32_t> call_results;  // call operation n: its result field (level << 16 | field), 0 none
  // Range and locate: the main source's keys (flags, segments as 0-based
  // source field indexes), the first key a sort may build, the condition
  // expressions, the best-key yes/no and the locate direction.
  struct KEY {
    uint32_t flags = 0;
    std::vector<int32_t> segments;
  };
  std::vector<KEY> keys;
  int32_t first_buildable_key = 0;
  int32_t locate_cond_expr = 0, range_cond_expr = 0;
  TASK_YESNO best_key = 'N';
  char locate_dir = 'A';
  // The handler index of each task form an instance of the view started on
  // (handler_index_build). It reads only the handlers and the forms' item
  // counts, which the view keeps as it read them from its definition: an
  // entry, once built, is not changed and serves every later instance
  // started on that form.
  std::map<int32_t, HANDLER_INDEX> index_by_form;
  // The record buffers' shape the last instance of the view laid.
  REC_SHAPE rec_shape;
  // The forms' definitions in form order as the last start listed them
  // (spec_form_list); listed again when they differ from forms' own.
  std::vector<DSP*> form_list;
};

// ---- the instance ---------------------------------------------------------

// The record buffers of a task: the current and saved records and their
// null flags, in the order main, joined links, variables, other links.
struct REC_LAYOUT {
  int32_t length = 0;
  int32_t columns = 0;
  std::vector<uint8_t> current, saved;
  std::vector<uint8_t> current_null, saved_null;
  std::vector<REC_SLICE> slices;
  std::vector<int32_t> field_offset;  // per field (1-based index - 1): its offset in the buffers
  std::vector<int32_t> field_length;
  std::vector<int32_t> field_column;  // its null flag's index
  std::vector<int32_t> blob_offsets;  // offsets of BLOB columns
};

// An opened data file of the instance.
struct TASK_FILE {
  std::string name;  // the physical name it was opened under
  char access = 'R', share = 'W', mode = 'N';
  void* handle = nullptr;  // what the data files service returned
  bool open = false;
};

// The refresh map: for every field the (display item, reason) pairs to
// repaint when it changes. Field f's pairs are the words from start[f - 1]
// (1-based) for length[f - 1] words; the runs lie in field order. Display
// item -1 is the form, items are 0-based; a reason is a property id, 147
// the item expression, 150 a range of the source table, -1 a subform
// argument. letter[f - 1] is 'S' for a field that a range of a list's
// source table or a subform argument reads, else 0.
struct REFRESH_MAP {
  std::vector<int32_t> pairs;
  std::vector<int32_t> start, length;
  std::vector<char> letter;
};

// A runtime I/O file record.
struct IO_FILE_RT {
  int32_t handle = -1;  // -1 not open
  std::string name;
  char media = 'F';
  int32_t printer = 0;
  char letter2 = ' ';
  int32_t lines = 0;
  int32_t yes_no[4] = {0, 0, 0, 0};
  int32_t copies_literal = 0;
  int32_t copies = 1;
  uint8_t media_flag = 0;
  bool name_failed = false;  // its name expression failed: the file is not opened
};

// A value item of a by-reference call (call mode 3): the caller's record
// holds them for the call; the called task takes them from the third on.
struct TASK_CALL_ITEM {
  char type = 'A';               // 'A', 'B', 'N' or 'O'
  std::vector<uint8_t> bytes;    // 'A' the text, 'B' one byte, 'N' 20 bytes
  bool by_ref = false;
};

struct TASK_INST_EXT;
struct TASK_INST_EXT_DELETE {
  void operator()(TASK_INST_EXT* p) const;
};

struct TASK_INST {
  TASK_SPEC* spec = nullptr;       // not owned, unless it is spec_owned
  std::unique_ptr<TASK_SPEC> spec_owned;
  const TASK_DEF* spec_def = nullptr;  // the definition spec_owned was read from (its close keeps it)
  std::vector<FIELD_RT> recs;      // records 0 to field count
  std::vector<std::vector<uint8_t>> private_values;  // direct-SQL fields' own blocks
  std::vector<uint8_t> private_nulls;
  REC_LAYOUT layout;
  std::vector<int32_t> handler_states;
  std::vector<int32_t> user_event_ids;  // one runtime id per user event of the task
  const HANDLER_INDEX* index = nullptr;  // its view's, for its form (handler_index_build)
  std::vector<TASK_FILE> files;    // the data files opened, in list order
  std::vector<IO_FILE_RT> io;
  int32_t form = 0;                // the displayed form (1-based)
  int32_t shown_form = 0;
  int32_t value_changed = 0;
  int32_t param_result = 0;
  std::vector<uint8_t> changed;    // per field: bit 0 the value was changed
  REFRESH_MAP refresh;             // RT_TASK::refresh_map when the start built it
  std::vector<int32_t> expr_items;  // RT_TASK::expr_items
  std::vector<TASK_CALL_ITEM> call_items;  // items of this task's by-reference call
  std::vector<uint8_t> holder;     // its return holder's value (call mode 3)
  char holder_type = 0;
  bool holder_ready = false;       // a return holder waits for a result
  bool started = false;
  bool window_open = false;
  // The later parts' state (criteria, controls, merge forms, subforms),
  // made on first use.
  std::unique_ptr<TASK_INST_EXT, TASK_INST_EXT_DELETE> ext;
};

// The instance of a runtime task record; null before preparation.
inline TASK_INST* task_inst_of(const RT_TASK* rt) { return rt ? rt->inst : nullptr; }

// Field n (1-based) of an instance: its record; null outside the fields.
inline FIELD_RT* task_field_rec(RT_TASK* rt, int32_t n) {
  if (!rt || !rt->fields || n < 1 || n > rt->field_count) return nullptr;
  return &rt->fields[n];
}
// Marks field n changed (parameters go back only when changed).
void task_field_changed(RT_TASK* rt, int32_t n);

// ---- per context ----------------------------------------------------------

struct OPEN_MAIN_FILE {
  int32_t rt_id = 0;
  COMP_REF ref{0, COMP_OWN};
  void* dsrc = nullptr;  // the instance's data-source definition copy
};

struct RT_MEMORY_TBL_REF {
  int32_t app = 0;
  int32_t obj = 0;
  std::string name;
  uint32_t hash = 0;
};

struct TASK_INST_STATE {
  int32_t open_counter = 0;
  int32_t rt_id_counter = 0;
  int32_t user_event_counter = 0;  // the last user-event runtime id given
  int32_t mode_msg_flag = 0;
  std::vector<OPEN_MAIN_FILE> main_files;
  std::vector<RT_MEMORY_TBL_REF> memtbls;
  // The views of the definitions that closed instances read, the newest
  // first, each for the next open of its definition in this context (see
  // task_spec_keep).
  struct SPEC_KEPT {
    const TASK_DEF* def = nullptr;
    std::weak_ptr<void> token;  // the definition's decoded block when it was kept
    std::unique_ptr<TASK_SPEC> spec;
  };
  std::vector<SPEC_KEPT> specs_kept;
  // The record layout's lists a closed instance left: their room serves the
  // next instance's layout.
  REC_LAYOUT layout_room;
  // Likewise the field records' and changed flags' lists.
  std::vector<FIELD_RT> recs_room;
  std::vector<uint8_t> changed_room;
};

// The context's state, made on its first use (one per thread for a null
// context); task_inst_state_release drops it with the context.
void task_inst_state_release(GCTX* ctx);
// The thread's last look-up, read inline: it stands while the count of
// releases has not moved since (task_inst_state_find makes and records it).
struct TASK_INST_STATE_SEEN {
  GCTX* ctx = nullptr;
  uint64_t released = 0;
  TASK_INST_STATE* state = nullptr;
};
extern thread_local constinit TASK_INST_STATE_SEEN t_task_inst_state_seen;
extern std::atomic<uint64_t> g_task_inst_states_released;
TASK_INST_STATE& task_inst_state_find(GCTX* ctx);
inline TASK_INST_STATE& task_inst_state(GCTX* ctx) {
  const TASK_INST_STATE_SEEN& seen = t_task_inst_state_seen;
  if (ctx && seen.ctx == ctx && seen.state &&
      seen.released == g_task_inst_states_released.load(std::memory_order_acquire))
    return *seen.state;
  return task_inst_state_find(ctx);
}

// The instance's view of def kept by the context for def's next open (at
// most TASK_SPECS_KEPT definitions, the oldest dropped). It stands for def
// while def's decoded block (TASK_DEF::decoded) is the one it was kept
// under: a definition freed, or its tables released and loaded again, has
// none or another; a definition without one is not kept. What the runtime
// changes in place in a loaded definition (its header words, its range
// table) and what the context gives (the sources) the load reads again
// (task_spec_refresh, task_spec_sources).
constexpr std::size_t TASK_SPECS_KEPT = 4;
void task_spec_keep(GCTX* ctx, const TASK_DEF& def, std::unique_ptr<TASK_SPEC> spec);
// The view kept for def (taken: the context keeps it no longer), or null.
std::unique_ptr<TASK_SPEC> task_spec_take(GCTX* ctx, const TASK_DEF& def);

// The record layout of a closing instance given to the context, and taken
// by the next instance's (its values are laid anew; only the lists' room
// serves again).
void rec_layout_room_keep(GCTX* ctx, REC_LAYOUT&& layout);
void rec_layout_room_take(GCTX* ctx, REC_LAYOUT& layout);
// The same for the field records and changed flags of a closing instance
// (field_recs_alloc fills them anew); a take leaves lists an instance
// already has as they are.
void field_recs_room_keep(GCTX* ctx, TASK_INST& inst);
void field_recs_room_take(GCTX* ctx, TASK_INST& inst);

// An object a field value holds: its kind (1, 2, 3) and identity (as the
// context's registry of the kind holds it, rt/task/obj_registry.h).
struct OBJ_HELD {
  int32_t kind = 0;
  const void* object = nullptr;
};

// ---- services -------------------------------------------------------------

// What the task instances ask of the automation layer (its
// automation_services_install): what object fields hold, and the COM
// objects a task creates.
struct TASK_AUTO_SERVICES {
  // The objects an object field's value holds (a vector: each cell's), of
  // every kind.
  void (*objects_held)(GCTX* ctx, const FIELD_RT& field, std::vector<OBJ_HELD>* out) = nullptr;
  // The COM objects of the task's object fields that the task creates
  // (object kind 2 or 3, instantiation 1), made at its start, and released
  // at its close before its fields go.
  void (*field_objects_create)(GCTX* ctx, RT_TASK* rt) = nullptr;
  void (*field_objects_release)(GCTX* ctx, RT_TASK* rt) = nullptr;
};
TASK_AUTO_SERVICES task_auto_services_set(const TASK_AUTO_SERVICES& services);
const TASK_AUTO_SERVICES& task_auto_services();

// What the task instances ask of the flow monitor, answered whole by
// monitor_install.
struct TASK_INST_TRACE_SERVICES {
  // A line of the flow monitor (file opens, parameter returns, releases).
  void (*trace)(GCTX* ctx, const char* line) = nullptr;
  // Whether the monitor takes the lines now (it is on or a remote monitor is
  // logged in): a line is built only then.
  bool (*taking)() = nullptr;
};
TASK_INST_TRACE_SERVICES task_inst_trace_services_set(const TASK_INST_TRACE_SERVICES& services);
const TASK_INST_TRACE_SERVICES& task_inst_trace_services();
// Whether trace lines are taken (build them only then), and a line to them.
bool task_inst_tracing();
void task_inst_trace(GCTX* ctx, const char* line);
// A file name (data file, I/O file, template) with its logical names
// translated: at most 261 characters.
std::string task_file_name_translate(const std::string& name);

// ---- the life -------------------------------------------------------------

// Call modes of the close.
inline constexpr int32_t TASK_CALL_FIELD = -1;   // the result goes to a field of the caller
inline constexpr int32_t TASK_CALL_HOLDER = 3;   // the result goes to a return holder

// ---- pieces of the instance ------------------------------------------------

// A field's empty value in its buffer: blanks, a zero logical, the number 0.
void field_value_empty(FIELD_RT& f, int32_t size);
void rec_buffers_layout(TASK_INST& inst);
void field_recs_alloc(TASK_INST& inst, RT_TASK& rt);

// ---- expression-driven items and the refresh map ----------------------------

// The display items of form (0-based, in form order) that an expression of
// the task drives: an own expression on PROP_TYPE_DATA, FORMAT, COLOR, TOP,
// LEFT, WIDTH, HEIGHT, ENABLED, VISIBLE, FONT, RANGE or VIEWED_CURRENCY, of
// a property the item's type carries. Null form: none.
void dyn_items_list(DSP* form, std::vector<int32_t>& items);
// The start's list of the instance's displayed form into RT_TASK::expr_items.
void dyn_items_init(RT_TASK& rt);

// The map emptied for `fields` fields: starts 1, lengths 0, no letters.
void refresh_map_reset(REFRESH_MAP& map, int32_t fields);
// Inserts a pair after field f's run (1-based); later runs move by two.
void refresh_pair_add(REFRESH_MAP& map, int32_t field, int32_t item, int32_t reason);
// The map of form (null: none) over def's fields and expressions (the
// fields an expression reads: the repository's walk of its code): for each
// field every (item, property) whose own expression reads it, the form's
// first (item -1); (item, 150) and the letter 'S' for the fields the from
// and to expressions of the ranges of an item's source table read; for a
// browser subform item that names its program, (item, -1) and 'S' for the
// fields its arguments (flag 0) read: an argument's expression, else its
// field of the task itself.
void refresh_map_fill(REFRESH_MAP& map, TASK_DEF& def, DSP* form);
// The start's map of the instance's displayed form into RT_TASK::refresh_map.
void refresh_map_build(RT_TASK& rt, TASK_DEF& def);

// A range or locate bound's wildcards: a '*' fills the rest of the block
// with `fill`, each '?' before it becomes `fill`. True when one was seen.
bool wildcard_fill(uint8_t* block, int32_t size, uint8_t fill);

// Shows a mode's message in the status line.
void mode_msg_show(GCTX* ctx, char letter);
// Transaction mode letter `mode` of a task of kind `kind` ('B' batch), 'W'
// resolved: from the tree, else 'P' batch, 'D' online; any other letter stays.
char trans_mode_resolve(TASK_TREE& tree, char mode, char kind);

// The collection over the context's object registries (obj_registry.h):
// what the object fields of the open tasks of the tree but `closing` hold
// keeps its entries, every other entry is released.
void obj_collect(GCTX* ctx, TASK_TREE& tree, const RT_TASK* closing);
// The context's registries hold an object: a collection has something to
// sweep.
bool obj_collect_due(GCTX* ctx);
