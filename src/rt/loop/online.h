// The loops of an online task: the mode loop (prefix, modes, suffix), the
// record loop of modes 'M' and 'E' with the internal actions executed
// between two records, the page of screen rows and the moves over the
// view's records, the record step (record prefix, record main, record
// suffix, update), the record-main flow over the record main's operations,
// the field step and the click on a control.
//
// Everything runs on the thread of the task's context. The loops work on
// an ONLINE_TASK: the current task's view, its event manager, its position
// cache, the record main's operations and the task's loop state;
// online_loop_run builds one for the current task of a context.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "fm/def/val_buf.h"
#include "rt/event/event_rec.h"
#include "rt/event/trigger.h"
#include "rt/loop/tree_node.h"
#include "rt/ops/marked_rows.h"
#include "rt/ops/op_loop.h"

class GCTX;
struct SNAP_LEVEL;
class EVENT_CTX;
struct TASK_VIEW;
class SORT_TABLE;
struct TASK_DEF;
struct RT_TASK;
struct POS_CACHE;
struct LINK_WRITE_STATE;
struct ONLINE_TASK;
struct TREE_VIEW;

// A row shown in a marking table as the table control keeps its marks: the
// screen row (1-based), its position cache row id, the id before it (row 1:
// the cache row before, 0 none; other rows -1) and the id after it (the next
// row's, for the last row the cache row after, 0 none).
struct TABLE_ROW_ID {
  int32_t row = 0, id = 0, before = 0, after = 0;
};

// The wait for an event while another user holds the record (lock 'I').
inline constexpr int32_t LOCK_WAIT_MS = 200;

// Requests of the read transaction (ONLINE_TASK::read_trans).
inline constexpr int32_t TRANS_READ_BEGIN = 5;
inline constexpr int32_t TRANS_READ_COMMIT = 6;
inline constexpr int32_t TRANS_READ_ROLLBACK = 7;

// Questions and their answers.
inline constexpr char ASK_YES = 'Y';
inline constexpr char ASK_NO = 'N';
inline constexpr char ASK_CANCEL = 'C';

// What the loops ask of the screens, which are not built (the screen rows,
// the control input and the click's control, the mode dialogs): no layer
// installs an entry yet (loop_screens_services_set returns the previous
// table); each entry says what happens while none is installed.
struct LOOP_SCREENS_SERVICES {
  // Screen row `row` (1-based) shows the view's current record. None:
  // nothing is shown.
  void (*row_paint)(ONLINE_TASK& t, int32_t row) = nullptr;
  // The rows from `row` to the end of the page are cleared. None: nothing.
  void (*rows_clear)(ONLINE_TASK& t, int32_t row) = nullptr;
  // The rows from `row` on move by n (n > 0 down: row `row` empties; n < 0
  // up: the last rows empty). None: nothing.
  void (*rows_scroll)(ONLINE_TASK& t, int32_t row, int32_t n) = nullptr;
  // The screen's current row. None: nothing.
  void (*row_current)(ONLINE_TASK& t, int32_t row) = nullptr;
  // The control input on the control of task field `field` (input letter
  // ' ' editable, 'W' display only): returns when an event is current in
  // the event manager; true when the user changed the field's value. None:
  // the current event becomes 14 (there is no screen to work on).
  bool (*control_input)(ONLINE_TASK& t, int32_t field, char input_letter) = nullptr;
  // The screen row and form control index of the control that a click
  // event names; false when it names none of the task's controls. None:
  // false.
  bool (*click_find)(ONLINE_TASK& t, const EVENT_REC& event, int32_t* row, int32_t* control) = nullptr;
  // The dialog of a dialog mode ('L', 'R', 'K', 'S', 'O', 'G'); the locate
  // dialog answers 'C' cancel, 'D' done or 'N' next, the others 'N' when
  // they changed something. None: 'C' (nothing shown, nothing changed).
  char (*mode_dialog)(ONLINE_TASK& t, char mode) = nullptr;
};
LOOP_SCREENS_SERVICES loop_screens_services_set(const LOOP_SCREENS_SERVICES& services);
const LOOP_SCREENS_SERVICES& loop_screens_services();
// A screen is there to work on (the control input is installed). Without
// one nobody can answer a wait or mend a record: the input answers 14.
bool loop_screen_present();

// What the loops ask of the window system, which is not built (the table
// control's scroll bar, sort indicators, marks, row identifiers and current
// row, the status bar's mode,
// the mouse, the control layer's types, actions and button press, message
// boxes, the mode menu, the tree control): no layer installs an entry yet
// (loop_window_services_set returns the previous table); each entry says
// what happens while none is installed.
struct LOOP_WINDOW_SERVICES {
  // The table's vertical scroll bar. None: nothing.
  void (*scroll_bar)(ONLINE_TASK& t, int32_t position, int32_t range) = nullptr;
  // The mode shown on the status line. None: nothing.
  void (*mode_show)(ONLINE_TASK& t, char mode) = nullptr;
  // A click event (242) made for the window control under the mouse;
  // false when the mouse is over none. None: false.
  bool (*mouse_click)(ONLINE_TASK& t, EVENT_REC* event) = nullptr;
  // The type code of a form control (control property 1). None: 0.
  int32_t (*control_type)(ONLINE_TASK& t, int32_t control) = nullptr;
  // Presses the button of a form control in the current row: the current
  // event becomes a click (242) on it (its marker word kept) and the
  // button's action is posted. None (the window system is not built):
  // nothing is pressed.
  void (*button_press)(ONLINE_TASK& t, int32_t control) = nullptr;
  // The sort indicators of the table's columns shown (1) or reset (0).
  // None: nothing.
  void (*sort_indicator)(ONLINE_TASK& t, int show) = nullptr;
  // A question of the constant file (style: the box's buttons): ASK_YES,
  // ASK_NO or ASK_CANCEL. None: ASK_NO (nothing is deleted, a change
  // nobody can confirm is dropped, a range is not left).
  char (*ask)(ONLINE_TASK& t, int32_t number, int32_t style) = nullptr;
  // The mode menu when the task's mode is not allowed (or is 'C' on a tree
  // form): the chosen mode letter. None: the first allowed of 'M', 'E',
  // 'C' ('C' not on a tree form), else ' ' (the task ends).
  char (*mode_menu)(ONLINE_TASK& t) = nullptr;
  // The table's marked rows' position keys, in mark order. None: no row
  // is marked.
  void (*marks_list)(ONLINE_TASK& t, std::vector<VAL_BUF>* keys) = nullptr;
  // Marks (on) or unmarks the row of a position key. None: nothing.
  void (*mark_set)(ONLINE_TASK& t, const VAL_BUF& key, bool on) = nullptr;
  // Unmarks every row (on a tree form every item). None: nothing.
  void (*marks_clear)(ONLINE_TASK& t) = nullptr;
  // The event the user applied to the marks (the marking control's stored
  // event). None (the window system's table control is not built): false.
  bool (*marks_event)(ONLINE_TASK& t, EVENT_REC* event) = nullptr;
  // The action property (control property 44) of the control a click
  // event names (its control word), as a descriptor: kind 'I' an internal
  // action (internal_code), 'S' a character (key_code), 'U' a user event
  // (its reference). None (the window system's control layer is not
  // built): false.
  bool (*control_action)(ONLINE_TASK& t, int32_t control, TriggerClass* action) = nullptr;
  // The raw input the user applied to the marks (the marking control's
  // stored input record). None (the table control): false, no input.
  bool (*marks_input)(ONLINE_TASK& t, INPUT_REC* input) = nullptr;
  // The marking control's own arguments to re-post for each marked row
  // (kind 'N': none). None (the table control): false, none.
  bool (*marks_args)(ONLINE_TASK& t, TriggerClass* args) = nullptr;
  // The marking control's in-use display (control property 173) switched
  // on while a replay runs, back off as it ends. None (the table control):
  // nothing shown.
  void (*marks_in_use)(ONLINE_TASK& t, bool on) = nullptr;
  // Ends the drag (409) the replay applied, on the table or tree control.
  // None (the table control): nothing.
  void (*drag_end)(ONLINE_TASK& t) = nullptr;
  // The tree's selected item. None: 0.
  TREE_ITEM (*tree_current)(ONLINE_TASK& t) = nullptr;
  // Selects an item, passing the selection's cause on. None: nothing.
  void (*tree_select)(ONLINE_TASK& t, TREE_ITEM item, int32_t cause) = nullptr;
  // Expands (open) or collapses an item. None: nothing.
  void (*tree_expand)(ONLINE_TASK& t, TREE_ITEM item, bool open) = nullptr;
  // The node an item carries. None: null.
  TREE_NODE* (*tree_node)(ONLINE_TASK& t, TREE_ITEM item) = nullptr;
  // A neighbour of an item: 'R' the first top item (item unused), 'P' its
  // parent, 'C' its first child, 'N' its next sibling. None: 0.
  TREE_ITEM (*tree_link)(ONLINE_TASK& t, TREE_ITEM item, char which) = nullptr;
  // Inserts an item carrying node under parent (0: the top level) after
  // `after` (0: first); the control owns the node from then on and frees
  // it (tree_node_free) with its item. None: 0, the node is freed.
  TREE_ITEM (*tree_insert)(ONLINE_TASK& t, TREE_ITEM parent, TREE_ITEM after, TREE_NODE* node) = nullptr;
  // Tells an item whether it has children. None: nothing.
  void (*tree_has_children)(ONLINE_TASK& t, TREE_ITEM item, bool has) = nullptr;
  // Deletes an item with its subtree: the item to go on with (the next
  // sibling, else the previous one, else the parent). None: 0.
  TREE_ITEM (*tree_delete)(ONLINE_TASK& t, TREE_ITEM item) = nullptr;
  // Sorts the children of an item (0: the top items) by cmp. None: their
  // order stays.
  void (*tree_sort)(ONLINE_TASK& t, TREE_ITEM parent, int (*cmp)(const TREE_NODE*, const TREE_NODE*, const void*),
                    const void* arg) = nullptr;
  // Resets the tree's item state after a clear. None: nothing.
  void (*tree_reset)(ONLINE_TASK& t) = nullptr;
  // The items below an item (not counting it). None: 0.
  int32_t (*tree_subtree_size)(ONLINE_TASK& t, TREE_ITEM item) = nullptr;
  // Freezes (true) or thaws the tree's redraw. None: nothing.
  void (*tree_freeze)(ONLINE_TASK& t, bool on) = nullptr;
  // A move of the tree's selection: 'U' previous visible node, 'D' next
  // visible node, 'u' page up, 'd' page down, 'F' the first node, 'L' the
  // last visible node, 'P' the parent, 'C' the first child, 'p' the
  // previous sibling, 'n' the next sibling; the control selects the node
  // found and posts event 381 for it. None: nothing moves.
  void (*tree_move)(ONLINE_TASK& t, char move) = nullptr;
  // Passes an event (313) to the tree control. None (the window system's
  // tree control is not built): nothing.
  void (*tree_event)(ONLINE_TASK& t, const EVENT_REC& e) = nullptr;
  // The tree's marked items in mark order, the selected item among them
  // when it is marked. None (the tree control): no item is marked.
  void (*tree_marks_list)(ONLINE_TASK& t, std::vector<TREE_ITEM>* items) = nullptr;
  // Marks (on) or unmarks a tree item; an item that went is left alone.
  // None (the tree control): nothing.
  void (*tree_mark_set)(ONLINE_TASK& t, TREE_ITEM item, bool on) = nullptr;
  // The rows shown of a marking table (control properties 155 and 156 of
  // the table control). None (the table control): nothing.
  void (*table_row_ids)(ONLINE_TASK& t, const std::vector<TABLE_ROW_ID>& rows) = nullptr;
  // The table control's current row (control property 34, 0-based). None
  // (the table control): nothing.
  void (*table_current_row)(ONLINE_TASK& t, int32_t row) = nullptr;
};
LOOP_WINDOW_SERVICES loop_window_services_set(const LOOP_WINDOW_SERVICES& services);
const LOOP_WINDOW_SERVICES& loop_window_services();

// What the loops ask of parts of the runtime and of the form's properties
// that are not built yet: the default button's logical setting (no
// property of the button's control definition is named for it) and the
// incremental locate (RT::incr_locate). Each becomes a direct call when its
// part is built; until then no entry is installed.
struct LOOP_SERVICES {
  // The form's default button, when one whose visible and enabled
  // expressions hold is named: its form control, whether it shows a data
  // field, and the button's logical setting (false: the press does not take
  // the flow to its field). None: false (no default button).
  bool (*default_button)(ONLINE_TASK& t, int32_t* control, bool* shows_data, bool* setting) = nullptr;
  // The incremental locate of a character typed on the current field (the
  // task's mode is 'L' while it runs): true when the view is to be
  // re-opened at the record it located. None: false (the character is
  // dropped).
  bool (*incremental_locate)(ONLINE_TASK& t, uint8_t ch, uint8_t second) = nullptr;
};
LOOP_SERVICES loop_services_set(const LOOP_SERVICES& services);
const LOOP_SERVICES& loop_services();

// An operation of the record main.
struct LOOP_OP {
  int32_t kind = OP_FIELD;
  int32_t field = -1;     // a field operation's 0-based task field
  int32_t cond_expr = 0;  // its condition (0: always)
  bool never = false;     // its condition is the value No
  char marker = 0;        // 'Z'/'z' zoom, 'J'/'j' jump (its mode letter)
  // The phases and directions it runs in: mode 'S' step, 'F' fast, 'B'
  // both (lower case f, s, j, z as upper); direction 'F', 'B' (or f, b), 'C'
  // both. A field stops in the step phase only.
  char mode_letter = 'S';
  char dir_letter = 'C';
  // A block (If 'I', Else 'E', Loop 'L'): the index of the operation that
  // ends its segment (the next Else or the chain's end) and of the chain's
  // end; a block end: its chain's If. Indexes as ops (1-based).
  char block = 0;
  int32_t seg_end = 0, chain_end = 0, chain_if = 0;
  int32_t link = -1;  // a link operation's link (0-based)
};

// A task field as the field step reads it.
struct LOOP_FIELD {
  int32_t control = -1;        // the form control index, -1 none
  // The control's must-input property: its expression, else its value.
  int32_t must_input_expr = 0;
  bool must_input = false;
  int32_t modifiable_expr = 0; // the control's modifiable property (0: editable)
  int32_t prefix = -1, suffix = -1, verify = -1, change = -1;  // control handlers, -1 none
  int32_t input_kind = 3;
  bool zoom = false;           // the field offers action 34 of its own
};

// The word of a click event that marks a button press not to take the flow
// to the button's field (EVENT_NO_FLOW).
inline constexpr int EVENT_MARKER_WORD = 6;
// The words of a click: the clicked row (267: the new row count) and the
// window control id (0 or less: none).
inline constexpr int EVENT_ROW_WORD = 2;
inline constexpr int EVENT_CONTROL_WORD = 3;
// The word of a column click (268) that asks for a descending sort (1 or more).
inline constexpr int EVENT_SORT_DIR_WORD = 4;
inline constexpr int32_t EVENT_NO_FLOW = -9998;

// The actions of marked rows, on while a record loop of a marking form
// runs (off for the step of a create).
inline constexpr uint16_t MARKING_ACTIONS[] = {84, 314, 315, 316, 317, 318, 319, 320, 321,
                                               133, 313, 344, 395, 396, 397, 398, 399, 409};

// Modes by action: "MCELLRKSOG".
struct MODE_ACTION {
  uint16_t action;
  char mode;
};
inline constexpr MODE_ACTION MODE_ACTIONS_TABLE[] = {{30, 'M'},  {31, 'C'},  {32, 'E'},  {122, 'L'}, {165, 'L'},
                                                    {123, 'R'}, {124, 'K'}, {125, 'S'}, {126, 'O'}, {160, 'G'}};
// The mode letter of a mode action, 0 for another code.
char mode_of_action(int32_t code);

struct ONLINE_TASK {
  // ---- what the loops work on ----
  GCTX* ctx = nullptr;          // handed on by the services
  TASK_VIEW* view = nullptr;    // null: the task has no view
  EVENT_CTX* events = nullptr;  // required
  POS_CACHE* cache = nullptr;   // the view's position cache; null: none
  std::unique_ptr<POS_CACHE> own_cache;  // a cache made for this run (the view had none)
  void* user = nullptr;         // the installer's (or a test's) own record
  RT_TASK* rt = nullptr;        // the runtime record of the task it runs; null: none
  // The view's records as read (the compare base of the record's writes),
  // which a refresh sets to the record it reads again; null: none.
  LINK_WRITE_STATE* writes = nullptr;

  // The runtime object's exit letters and pending code (the loop's own
  // words when the installer points them nowhere else).
  uint8_t own_exit = 0, own_scope = 'S';
  uint8_t* exit_letter = &own_exit;
  uint8_t* exit_scope = &own_scope;

  // ---- the task ----
  char mode = 'M';
  char saved_mode = 0;       // the mode before a create
  char lock_letter = 'N';
  char write_kind = 0;       // 'B': the current record was locked when shown (lock 'I')
  bool writing_current = false;  // the update unit writes the current record
  char cache_letter = 'Y';   // the data view's position-cache letter
  char position_letter = 0;  // the start-position letter ('F', 'L', 'O')
  int32_t rows_per_page = 1;
  bool has_main = true;
  bool allow[128] = {};      // modes allowed, by letter
  bool range_active = false;    // a range of the view is active
  // The index the view reads by and the capability word of the DBMS it
  // reads from (view_words_load): whether there is an index, its flag word
  // (the key's flags: 0x1 duplicates allowed, 0x2 bit 1), the DBMS entry's
  // capability word (bit 0x4 read here).
  bool has_index = true;
  uint32_t index_flags = 0x1;
  uint32_t dbms_caps = 0;
  // The data view's expressions (0: none).
  int32_t delete_expr = 0;          // delete allowed (none: allowed)
  int32_t create_expr = 0;          // create allowed (none: allowed)
  int32_t settle_expr = 0;          // record suffix forced (none: no)
  int32_t force_modified_expr = 0;  // none: no
  int32_t confirm_expr = 0;         // confirm a changed record (none: no)
  int32_t delete_confirm_expr = 0;  // none: ask
  int32_t repeat_expr = 0;          // none: no
  int32_t reposition_expr = 0;      // reposition the page after a settled record (none: no)
  // Settings 45, 46, 64, 65.
  bool create_in_modify = false;
  bool update_in_query = false;
  bool center_screen = false;
  bool reposition_after_modify = false;

  // The keys of the main source that a changed record must keep unique:
  // the key (1-based) and the task field (0-based) after whose operation
  // going forward it is checked.
  struct UNIQUE_KEY {
    int32_t key = 0;
    int32_t field = -1;
  };
  std::vector<UNIQUE_KEY> unique_keys;
  std::vector<LOOP_OP> ops;       // the record main's operations (index 1 = ops[0])
  std::vector<LOOP_FIELD> fields; // per task field
  int32_t first_step = 0;         // the record main's first step (operation index, 0 none)
  int32_t ops_first = 0;          // the task's operation index of ops[0] (0: none in a definition)
  bool default_button = false;    // the form names a default button (action 424)

  // ---- the page (screen rows) ----
  int32_t rows_shown = 0;
  int32_t cur_row = 1;
  std::vector<VAL_BUF> row_keys;
  std::vector<VAL_BUF> saved_keys;
  int32_t saved_cur = 0, saved_shown = 0;
  int32_t scroll_pos = 0, scroll_range = 0;
  // The record images a page fill read (its key, the main cursor's values
  // and status bytes), kept between fills so their buffers are reused.
  struct ROW_IMAGE {
    VAL_BUF key{};
    std::vector<uint8_t> values, status;
  };
  std::vector<ROW_IMAGE> row_images;
  int32_t range_end[2] = {0, 0};  // [0] the end, [1] the start met inside a range
  bool in_record = false;
  int32_t last_result = 0;        // the last scan's code (60 end of data)
  // The view's buffers hold the record row_show showed last, read since
  // the last record step.
  bool record_fresh = false;
  // The record a one-row page shows after its record was deleted, handed
  // from the record step to the record loop.
  VAL_BUF first_row_key{};

  // ---- the record ----
  bool record_changed = false;
  bool record_touched = false;
  bool delete_flag = false;
  bool no_cancel = false;
  bool stop_flag = false;
  bool refresh_pending = false;
  // A character typed on a field that ended the record (255 for event 60),
  // for the incremental locate; and the view to re-open at a located record.
  bool typed_pending = false;
  uint8_t typed[2] = {0, 0};
  bool reposition = false;
  // A range dialog applied a range and no mode was chosen since: create
  // mode then shows message 102 and asks for the range again. The next
  // mode pass starts the rows again (position cache and marks reset).
  bool range_pending = false;
  bool rows_reset = false;
  // The sort asked for by a click on a column (268): per segment the task
  // field, its length and flags (bit 0 descending); the temporary index.
  struct SORT_SEG {
    int32_t field = 0;
    int32_t length = 0;
    uint8_t flags = 0;
  };
  std::vector<SORT_SEG> sort_segs;
  int32_t sort_index = 0;
  bool column_sorted = false;  // a column sort of this run is applied
  // The table sort the page reads the view through (its rows' order, each
  // record read again at its position); null: the view's own order.
  SORT_TABLE* sort_table = nullptr;
  // The view's scans in the page's order (through sort_table when set):
  // opened at key's record in a direction (at the view's edge with a null
  // key), the next record into the view's buffers and position (false at
  // the end, exit code 60, or on a failed read), closed.
  bool scan_open(int backward, const VAL_BUF& key);
  bool scan_next();
  void scan_close();

  // ---- the record-main flow ----
  struct FLOW {
    char dir = 'F', phase = 'S';
    int32_t first = 1, last = 0, target = 0, stop = 0, cur = 1;
    bool end_requested = false, turn_at_end = false, stopped = false, resume = false;
    bool restart = false, rerun = false, flip = false;
    int32_t last_pos = -1;
    // A click held for a call: 'S' delivered at the fast target, 'Z' there
    // with a zoom (34) after it (zoom_after), 0 none.
    char click_kind = 0;
    bool zoom_after = false;
  } flow;
  int32_t current_field = -1;

  ONLINE_TASK();
  ~ONLINE_TASK();
  ONLINE_TASK(const ONLINE_TASK&) = delete;
  ONLINE_TASK& operator=(const ONLINE_TASK&) = delete;

  // ---- the mode loop ----
  void online_loop();
  char mode_after(char first, char finished) const;
  bool mode_allowed(char m) const { return m > 0 && allow[static_cast<unsigned char>(m)]; }
  void mode_actions_refresh();
  void column_sort_set();
  int32_t sort_pending_run();
  // The table's sort indicators, for a task with a main source that is no
  // browser-client task: reset (0), or shown on the first sort segment's
  // column (1).
  void sort_indicator_show(int show);
  // In multi-user mode the lock letter of the mode about to run: 'M' in
  // query mode unless setting 46 lets a query update, else the data view's.
  void mode_lock_letter_set();
  // The data view's start position as the loop starts: letter 'F' lets the
  // view's first scan take it again; letter 'L' makes the expression's
  // value (unless a switched-off range condition) the current position and
  // reads its record, none found leaving the view without a position.
  void start_position_take();

  // ---- the create mode ----
  // The records created in this run of the create mode: the entry the user
  // is on (count + 1: a fresh record), the entries on the first and last
  // screen rows, and each entry's position key.
  struct CREATE_LIST {
    int32_t cur = 1, first = 1, last = 0;
    std::vector<VAL_BUF> keys;
    int32_t count() const { return static_cast<int32_t>(keys.size()); }
  } created;
  int32_t create_loop(int32_t* step, int* interaction, int* mode_change);
  void cl_prev();
  void cl_next();
  void cl_drop();
  int cl_open_row();
  void cl_close_row(int answer);
  void cl_add(int answer);
  void cl_redisplay(int32_t row, int32_t n);
  bool cl_read(int32_t entry, int lock);
  void cl_row_show(int32_t row);

  // ---- the tree form (tree_view.h): null when the form shows no tree ----
  TREE_VIEW* tree = nullptr;

  // ---- marked rows ----
  // The form's marking: its kind (2 a table, 1 a tree, 0 none: the form's
  // first table item, else its first tree item) with the item's
  // multi-marking property (an expression, else its value); at the loop's
  // start marking is on when the property holds for a task with a main
  // source whose position cache serves the view.
  int32_t marking_kind = 0;
  int32_t marking_expr = 0;
  bool marking_value = false;
  bool marking = false;  // the table lets the user mark rows
  MARK_BATCH marks;  // rt/ops/marked_rows.h: the operations see its replay
  // On a tree (marking kind 1) the replay's entries are the marked items;
  // marks.entries then holds their nodes' position keys.
  std::vector<TREE_ITEM> mark_items;
  // A record settled during the replay asked for a reposition (applied
  // with the key moves, marks.moved, once the replay is over).
  bool marks_repos = false;
  // What the replay re-posts for each marked row: the event record (with
  // use_event), else the arguments (with use_args), else the input record;
  // and whether the replayed event is a drag start (409); ending: an entry
  // could not be reached and the 344 that ends the replay is posted.
  struct MARK_REPOST {
    EVENT_REC event{};
    INPUT_REC input{};
    TriggerClass args;
    bool use_event = false, use_args = false, drag = false, ending = false;
  } marks_repost;
  // 344: a running replay ends with its marks restored (not when its
  // records moved) and the queue is flushed, also right after a replay
  // that finished.
  void marks_changed();
  // The collected key moves and repositions of a replay that is over
  // applied once (false: the page was left empty), the marks restored
  // unless records moved.
  bool marks_replay_over();
  int marks_range_action(uint16_t code);
  bool cache_complete(int backward);
  // Action 84: the replay of what the user applied to the marks starts
  // (an event not replayed, or an input of kind 0xA1, is posted once and
  // the marks go). A create's step runs without 84, so no create runs here.
  void marks_replay_start();
  // At the top of a record-loop pass: false when the page was left empty
  // (the next pass fills it again).
  bool marks_replay_step(bool creating);
  void marks_batch_end(bool restore);

  // ---- the record loop ----
  int32_t online_record_loop(int32_t* step, int* interaction, int32_t message, int* mode_change);
  void nav_actions_update(int creating);
  void scroll_range_update();
  bool is_cancel() const;
  // The task's end condition holds ('B' before a record, 'A' after it).
  bool end_met(char letter);

  // The index words from the view as it reads now: the main source's
  // current key and the DBMS of its database, or, read through a table sort,
  // the sort table's index and the temporary database's DBMS (setting 20).
  // No view with a main source: no index, no capability. Loaded when the
  // task is made and again wherever the loop changes the index (a sort, a
  // key or sort dialog, a re-open on another key).
  void view_words_load();

  // ---- the screen rows ----
  void rows_alloc();
  void rows_free();
  // reread false: the view's buffers hold the row's record as just read.
  int row_show(int lock, bool reread = true);
  void locked_record_release();
  int row_prev();
  int row_next();
  int record_adjacent_fetch(int backward);
  int page_fill(int32_t row, int include_current, int backward_first);
  void row_open_new(int below);
  void row_new_cancel(int created);
  void row_goto_key(const VAL_BUF* key);
  void rows_resize(int32_t rows);
  // Event 331, a recompute asked for: with its row (word 4 set, the row in
  // word 2) 99999 refreshes every subform, row n propagates field n + 1
  // and refreshes the subforms it feeds; without it the record is computed
  // again. The refresh's result.
  int32_t recompute_action();
  void row_drop_refill();
  // first: the record a one-row page shows after the delete (the record
  // step's single_row_key_refresh); null or a null key: none.
  void row_after_delete(const VAL_BUF* first = nullptr);
  // A record created on a table of more than three rows that belongs just
  // above row 1 (the record before row 1's) is shown there when two rows
  // are free and it is not on the page; the position is kept.
  void row_insert_above(const VAL_BUF* key);
  // One-row pages: the key of the record after the current one, else the
  // one before (null when none) into out, the view's state kept; other
  // pages and tree forms: the current key.
  void single_row_key_refresh(VAL_BUF* out);
  int range_end_confirm();
  int pos_cache_bypass(int strict) const;
  bool cache_serves() const { return cache && pos_cache_bypass(1) == 0; }
  int pos_cache_at_edge(int backward) const;
  void pos_cache_sync(const VAL_BUF* key);
  int pos_cache_step(int backward);
  void pos_cache_edge_add(int backward);
  // The current key after the cache's current row, then moved there.
  void pos_cache_cur_add();
  // Cache row `row` (1-based) holds the current key: another row holding it
  // goes (its client row id kept), and so does another screen row showing
  // it when the current row shows it; the scroll position recomputed.
  void pos_cache_move_row(int32_t row);
  void pos_cache_cur_drop();
  void pos_cache_reset();
  // With setting 65, a record that moved in the index from the cache's
  // first (or last) row on the page's first (or last) row leaves that edge
  // of the view unknown.
  void pos_cache_first_last_forget(bool moved);
  // A settled record that was not created: the position becomes the
  // cache's current key, during a replay of a table's marked rows the
  // replayed entry's (when the cache serves the view).
  void settled_position_take();
  bool key_on_page(const VAL_BUF* key) const;
  // The current indexes of the main source (not in create mode, not read
  // through a table sort) and of each link (its key; a write or append link
  // is skipped): with any, 1 when one of their columns is a task field;
  // without, 1 when the record's values of one left those kept as the
  // record step began (index_keys_save: null state or attribute compare).
  int key_changed_any(int any);
  void index_keys_save();
  // The main source's current index (0-based) as key_changed_any looks at it, -1 none.
  int32_t main_index_key() const;
  int32_t cache_index_of(const VAL_BUF* key) const;
  void cache_cur_set(const VAL_BUF* key);
  VAL_BUF& position();

  // ---- the record step ----
  // key_moved: set when the record written moved in the current index.
  int32_t record_step(int32_t* step, int* interaction, int* refresh, int* key_moved = nullptr);
  bool settled_reposition(bool moved, bool repos, bool created);
  int event_ends_record(int* mode_change, bool take_typed = false);
  void record_dirty_update();
  bool record_create_start(int keep = 0);

  // ---- the record-main flow, the field step, clicks ----
  void record_main(int32_t* index, int* stayed);
  void rm_goto(int32_t index);
  void rm_reset();
  void rm_turn_back();
  int rm_op_applies(int32_t index);
  bool rm_phase_dir_match(const LOOP_OP& o) const;
  int rm_chain_segment(int32_t index, int32_t* segment, int32_t* segment_end, bool any_phase = false);
  int rm_block_step(const LOOP_OP& o);
  void rm_link_check(const LOOP_OP& o);
  int rm_end_check();
  // 1 when a listed key's values are taken by another record.
  int rm_keys_check();
  // 1 when the pass is repeated for a changed record's taken key; without
  // a screen the change is cancelled instead (event 33).
  int rm_keys_hold();
  // 1 when the record's values of key k (1-based) exist in another record
  // of the main source, as far as the key is checked at all.
  int key_unique_check(int32_t k);
  int key_exists_check(int32_t k);
  int32_t zoom_before(int32_t index, int check);
  int32_t jump_after(int32_t index, int check);
  int rm_field_enterable(int32_t index) const;
  int rm_delete_confirm();
  int field_step(int* stay);
  int event_ends_input(int32_t code, int mark);
  // ---- clicks (click.cpp) ----
  // A click (242, 245, 268) while the field step waits: 1 when the flow
  // goes on (restart or move), 0 when the click is not the flow's. control:
  // the form control pressed (-1: the one the event names). With probe no
  // operation is moved to, no event posted, no click kind set.
  int click_handle(int probe = 0, int32_t control = -1);
  // The field operation of the clicked control into *op (0 none): 0 when
  // the click lies on another row than the current one.
  int click_op_lookup(int32_t* op, int32_t control);
  int32_t op_index_of_control(int32_t control) const;
  // The current row, 0-based.
  int32_t current_row() const { return cur_row - 1; }
  // A zoom (34) may go on from the clicked place.
  int click_target_ok();
  // The event cancels: 33, 393, or a click on a control whose action is 33
  // or 393.
  int click_is_cancel();
  // The form's default button (form control `control`) pressed in the
  // current row; a button showing no data field restarts the flow.
  void default_button_press(int32_t control, bool shows_data);
  // 0 for event 267 (the rows adjusted to the new count), else 1.
  int after_rows_changed();
  void rows_count_changed(int32_t window, int32_t rows);
  // The rows shown passed to a marking table.
  void table_row_ids_set();
  // A click on another window: 'F' leave the task, 'S' a target operation
  // into *op, 'U' the current field (restart only), 0 nothing to do.
  char click_target_find(int32_t* op, int probe);
  int32_t click_rm_search(const SNAP_LEVEL& l, int probe);
  int32_t click_handler_search(const SNAP_LEVEL& l, bool* current_field, int probe);
  void click_upper_handler_search(const SNAP_LEVEL& l);
  // Over the current task's operations index + 1 to last (task indexes).
  int level_call_search(const SNAP_LEVEL& l, int32_t index, int32_t last);
  int level_call_match(const SNAP_LEVEL& l, int32_t op);
  void handler_event_post(const TriggerClass& desc);

  // ---- helpers ----
  uint16_t event() const;
  void event_set(uint16_t code);
  int yes(int32_t expr, int none) const;
  // A message of the constant file's text table on the context's message
  // sink.
  void message(int32_t number);
  char ask(int32_t number, int32_t style);
  void action(uint16_t code, bool on);
  // The unit runner of the context's current task: level 'T', 'R', 'C';
  // kind 'P', 'S', 'U', 'V', 'C', 'M'; the record mode letter; the handler
  // (-1: the slot's). Its status letter (0 done); 0 without a context. The
  // unit shares the operations' record-modified word with record_changed.
  int32_t unit(char level, char kind, int32_t mode, int32_t handler = -1);
  // The context's database-level read transaction around the page's reads:
  // 5 begins, 6 commits, 7 rolls back; 0 when refused (1 without a
  // context).
  int32_t read_trans(int32_t request);
  // Decides the context's open record-level transaction (6 commit, 7 roll
  // back): 0 when it failed, 1 when it held or none is open.
  int32_t record_trans_decide(int32_t request);
  // read_trans of the task at `task` (a locate's transaction).
  static int32_t read_trans_of(void* task, int32_t request) {
    return static_cast<ONLINE_TASK*>(task)->read_trans(request);
  }
};

// dst becomes a copy of src (re-made at src's size), its null state too.
void loop_key_copy(VAL_BUF& dst, const VAL_BUF& src);

// The loop's task from a task definition and its view (null: none): the
// view with a position cache for this run when it has none, the view's
// cache, lock and position letters, whether it has a main source, the
// record main's operations (its handler of level 'R', kind 'M') and the
// first field among them that a control shows, and per task field the
// control showing it and its control handlers ('C' with kind 'P', 'S',
// 'V', 'C'). What loop_task_setup makes of the context's current task.
void online_task_from_def(const TASK_DEF& def, TASK_VIEW* view, ONLINE_TASK& t);

// ---- the runtime's side of the loop (loop_run.cpp) ----
// Fills the task's view, position cache, record-main operations, field
// controls and records as read from the context's current task instance:
// false when the context has no current task with a view.
bool loop_task_setup(GCTX* ctx, ONLINE_TASK& t);
// The loop's task of the context's current task as its loop starts it
// (the event manager, the exit words, the settings' loop switches, the
// allowed modes, loop_task_setup; a task without a view gets none): false
// when the context has no current runtime task. online_task_settle ends
// it: a cache made for the run leaves the view, the mode stays with the
// runtime record.
bool online_task_of_current(GCTX& c, ONLINE_TASK& t);
void online_task_settle(ONLINE_TASK& t);
// Runs a record-main operation (1-based among t.ops) other than a field
// (message, call, read, evaluate, update, write, raise event) through the
// operation dispatcher on the context's current task: 0 turns the flow
// back (a failed message, a raise that set the stop flag, an update that
// set the exit letter), else 1.
int32_t loop_op_run(ONLINE_TASK& t, int32_t op);
// A message of the constant file with a data source's name and number on
// the context's message line.
void loop_message_source(ONLINE_TASK& t, int32_t number, const char* name, int32_t source);
// The view sorted by the task's sort segments (sort_segs) as the task's
// newest sort, an earlier column sort of the run removed first; the rows
// are read again from the start: 0, or the sort's result (which ends the
// mode cycle).
int32_t loop_column_sort_run(ONLINE_TASK& t);
// The view re-opened at the first record after the current one that meets
// the task's locate values, read through the page's table sort (the rows
// read again from there); without locate values, or when none meets them,
// the view stays. A message number to show first, or 0.
int32_t loop_located_reopen(ONLINE_TASK& t);

// The online loop of the current task of a context (the run layer's
// online-loop entry), the view refresh of its current task and the tasks
// below it (the keep-view flag and the subtask mode of the loop's refresh:
// 0 or the refresh's result).
void online_loop_run(GCTX* ctx);
int32_t views_refresh(GCTX* ctx, int keep, int mode);

// Enables (1) or disables (0) the actions that stay usable while the engine
// waits for a locked record (33 cancel, 37 new record) for the online task
// running on the calling thread, when the wait is for its current record:
// one locked when shown (write kind 'B', lock 'I') or the one being written.
void rt_wait_actions_set(int32_t flag);
// The online task whose loop runs on the calling thread (the innermost),
// null when none.
ONLINE_TASK* loop_current();
void loop_current_set(ONLINE_TASK* task);
