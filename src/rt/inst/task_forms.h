// The task form's controls and choices: the runtime controls and table
// rows (the row control table), the mode choice between two records, the
// merge forms, the browser subforms, and the form and display-item property
// accessors the start reads through.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/value/picture.h"
#include "props/forms/dsp.h"
#include "props/pack/prop_values.h"
#include "rt/event/event_rec.h"
#include "rt/task/task_inst.h"

struct TASK_LINK;

// ---- runtime controls and table rows ----------------------------------------

// The row control table: per display item its position among the table's
// items (0 outside the table) and, outside the table, its control; the
// control ids of the table items row-major (row r, table item k at
// r * per_row + k - 1).
struct ROW_CTRLS {
  int32_t per_row = 0;
  std::vector<int32_t> ids;
  std::vector<int32_t> position;  // per display item
  std::vector<int32_t> ctrl;      // per display item outside the table: its control
  // The control of item `item` (1-based) on row `row` (0-based); 0 none.
  int32_t at(int32_t item, int32_t row) const;
};

// Control and window property ids of the control layer.
enum : int32_t {
  CTRL_PROP_RECT = 2, CTRL_PROP_VALUE = 4, CTRL_PROP_HIDDEN = 8, CTRL_PROP_TEXT = 15, CTRL_PROP_ROW_PITCH = 38,
  CTRL_PROP_ITEM_NUMBER = 58, CTRL_PROP_PARENT = 59, CTRL_PROP_DATA = 68, CTRL_PROP_DROP_RESET = 89,
  CTRL_PROP_TEST_ROW = 144, CTRL_PROP_200 = 200, CTRL_PROP_DRAG = 210, CTRL_PROP_DROP = 211,
  WIN_PROP_CTRL_COUNT = 29, WIN_PROP_TAB = 48, WIN_PROP_TABLE = 51, WIN_PROP_DROP = 71,
};
inline constexpr uint8_t WCT_ACTIVEX = 14;

// Creates the controls of the displayed form: 1, or 0 when an ActiveX
// item's control was not created; -1 when a parent item lies inside a table
// member (the open fails; logged).
int32_t ctrls_build(GCTX* ctx, RT_TASK& rt);
// The item number of display item `item` (1-based): its position counted
// over the items that are not table columns (a column takes the count of
// those before it).
int32_t ctrl_item_number(const TASK_SPEC_FORM& form, int32_t item);
bool form_table_has_items(const TASK_SPEC_FORM& form);
// The row control table's rows resized (controls copied from the last row
// or deleted); false when the form's controls were not built by ctrls_build.
bool row_ctrls_resize(GCTX* ctx, RT_TASK& rt, int32_t new_rows, int32_t old_rows);
// The controls of table rows added (old_rows + 1 to new_rows, one per
// table item of the displayed form) or removed; the new row count.
int32_t table_rows_resize(GCTX* ctx, RT_TASK& rt, int32_t new_rows, int32_t old_rows);
// Internal events of drag and drop handlers; the window binding of a drop
// handler (its form word).
inline constexpr int32_t EVENT_DRAG = 409, EVENT_DROP = 410;
inline constexpr int32_t HANDLER_FORM_WINDOW = -3;
// An online task's control properties: drag (210) and drop (211) enabling
// of every item from the drag and drop handlers of the task and of the
// enclosing tasks ('S' scope, unbound) and the items' allow settings, the
// window's drop enabling (window property 71), and the image-file texts of
// a tree form's tree items (control property 15).
void ctrl_props_online(GCTX* ctx, TASK_TREE& tree, RT_TASK& rt);

// ---- mode choice ---------------------------------------------------------------

inline constexpr const char* MODE_LETTERS = "MCELLRKSOG";
inline constexpr int32_t MODE_ACTIONS[11] = {30, 31, 32, 122, 165, 123, 124, 125, 126, 160, 0};
bool mode_action_is(int32_t code);
void mode_actions_disable(GCTX* ctx);
// The mode actions of the selected task: those of the modes it offers
// enabled, the others disabled.
void mode_actions_refresh(GCTX* ctx, TASK_TREE& tree);
// The next mode of the current task: a letter of MODE_LETTERS, or ' '.
// `current` is the context's current event: the choice reads the action
// that chose the mode from it and sets it to 14 when the task ends.
char mode_choose(GCTX* ctx, TASK_TREE& tree, EVENT_REC& current, char default_letter, bool no_wait,
                 bool confirm_form);
inline char mode_choose_ask(GCTX* ctx, TASK_TREE& tree, EVENT_REC& current) {
  return mode_choose(ctx, tree, current, ' ', true, true);
}
// Makes the mouse-operated controls of the form visible; its item count.
int32_t form_ctrls_show(GCTX* ctx, RT_TASK& rt);
bool model_is_clickable(int32_t model, bool table_in_window);
bool model_is_gui_tree(int32_t model);

// ---- merge forms -------------------------------------------------------------------

struct MERGE_FORM {
  char prefix[6] = {};
  char suffix[6] = {};
  std::string template_file;
  int32_t top = 0, left = 0, height = 0, width = 0;
  bool merge = false;
};
// One merge tag at run time: its index in the template (-1 until a merge
// run resolves it); a formatted tag (no picture expression) has its fixed
// picture parsed for the value's attribute (date, number or time) into
// pic and its 255-position mask, and the picture's display length.
struct MERGE_TAG_REC {
  int32_t index = -1;
  bool formatted = false;
  PIC_INFO pic{};
  std::vector<PIC_MASK> mask;
  int32_t display_len = 0;
};
inline constexpr int32_t MERGE_TAG_MASK_LEN = 255;
struct MERGE_TAGS {
  int32_t form = 0;  // the form's id
  int32_t tags = 0;
  bool xml = false;  // PROP_TYPE_XML_OUTPUT's logical value at start
  std::vector<MERGE_TAG_REC> records;  // one per tag, in the tags' order
};
// The merge-form records of the task's forms (forms[n - 1] is form n; a
// null entry is not a merge form), none when no form is a merge form;
// template names have their logical names translated. A template expression that fails leaves the form without
// template, logs the evaluator's error and gives false (the start closes
// the task); its error text is never a file name.
bool output_forms_init(GCTX* ctx, RT_TASK& rt, const std::vector<DSP*>& forms);
// The merge-tag table of the task's merge forms that have tags (forms as
// above); a value's attribute is its value expression's result type, else
// the field's at its level above the current task (tree's selected level).
// Without a merge form neither makes the instance's later state.
void merge_tags_init(GCTX* ctx, TASK_TREE& tree, RT_TASK& rt, const std::vector<DSP*>& forms);

// ---- browser subforms ----------------------------------------------------------------

struct SUBFORM_ARG_FIELD {
  int32_t field = 0;  // 0-based
  std::vector<std::pair<int32_t, int32_t>> uses;  // (subform item, ordinal)
  // The value and status byte the view refresh last saw (none before the
  // first refresh).
  bool saved = false;
  std::vector<uint8_t> value;
  uint8_t status = 0;
};
struct SUBFORM_CHILD {
  RT_TASK* rt = nullptr;
  int32_t item = 0;
  bool cached = false;
};
void subform_forget(RT_TASK& rt, int32_t position);

// Message numbers of the subform start's refusals.
inline constexpr int32_t MSG_SUBFORM_MAIN = 91, MSG_SUBFORM_SQL = 224;

// ---- property accessors ------------------------------------------------------------------

// One lookup and one read or write each; reads resolve inheritance.
uint16_t dit_subform_type(DIT* d);
int32_t dit_image_filename_expr(DIT* d);
int32_t dit_prgtsk_num_expr(DIT* d);
uint32_t dit_before_900(DIT* d);
uint32_t dit_allow_dragging(DIT* d);
int32_t dit_allow_dragging_expr(DIT* d);
uint32_t dit_allow_dropping(DIT* d);
int32_t dit_allow_dropping_expr(DIT* d);
uint32_t dit_is_cached(DIT* d);
int32_t dit_is_cached_expr(DIT* d);
uint32_t dit_alternating_bg(DIT* d);
int32_t dsp_prop_expr(DSP* f, int32_t id);  // template, prefix, suffix, placement, child, modal, ...
uint32_t dsp_prop_value(DSP* f, int32_t id);
void dsp_prop_set(DSP* f, int32_t id, int32_t value);
// PROP_TYPE_WALLPAPER's text and its length (0 when the form lacks it).
const char* dsp_wallpaper(DSP* f, int32_t* length);
void dsp_default_button_set(DSP* f, const char* text);
const char* com_remote_host(PROP_LIST* l);
bool dit_is_child_of(const DIT* item, const DIT* other);
bool dit_is_browser_subform(const DIT* item);
bool class_ids_equal(const uint8_t* a, const uint8_t* b);

// ---- subtask re-run ------------------------------------------------------------------------

// The pieces of a subtask's call again over the runtime: the task call,
// by its caller reference, of the subtask the walk made current (its result, 2 stops a walk; 0
// without a context or task), the runtime's two mode bytes that the task
// call reads (0 the mode-announce flag RT::mode_announce, 1 the mode-message
// flag of the context's instance state), a refreshed subform's transaction
// group left (its transaction id kept only while the registry holds it),
// a new transaction for it, the current task, of its transaction letter's
// kind (letter 'T' or 'R', second letter given), and its position cache
// reset.
int32_t rerun_task_call(GCTX* ctx, TASK_DEF* task, RT_TASK* rt, int32_t mode, int32_t call_arg, int32_t record);
// The global index of the first open component whose application is app
// (COMP_OWN when none, and for a negative app).
int32_t app_comp_index(int32_t app);
// The reference a task of the tree is called again by: its own object
// number with the component index of its application, or, for a main
// program with no ancestor that is not one, object 1 (-1 at the root).
// *app (optional): the application index of the first ancestor that is no
// main program, 0 when there is none.
COMP_REF rerun_caller_ref(const TASK_LINK* link, const TASK_DEF* task, const RT_TASK* rt, int32_t* app);
uint8_t rerun_mode_byte(GCTX* ctx, int which);
void rerun_mode_byte_set(GCTX* ctx, int which, uint8_t value);
void rerun_trans_release(GCTX* ctx, RT_TASK* rt);
void rerun_trans_open(GCTX* ctx, RT_TASK* rt, char letter, char second);
void rerun_pos_cache_reset(RT_TASK* rt);
// Frees a task's subform lists (the arrays the task run makes with new[]).
void rt_task_sub_lists_free(RT_TASK& rt);
// Calls the subtasks below the current task again in tree order (only_id:
// that task alone; stop_id: the walk ends after it). The last call's result.
// A walk through every subtask that did not end in 2 frees the current
// task's subform lists. Each subtask gets rerun_task_call.
int32_t subtasks_rerun(GCTX* ctx, TASK_TREE& tree, int32_t call_arg, int32_t only_id, int32_t stop_id);
// Runs the task of level `level` (1-based) again: through the root's
// subform list when it is that list's first entry, through its own list
// when it re-runs its subforms itself (call argument 6), else by a direct
// call (rerun_task_call). The last task call's result.
int32_t subform_refresh(GCTX* ctx, TASK_TREE& tree, int32_t level, int32_t call_arg);
