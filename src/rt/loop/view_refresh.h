// The view refresh of an online task: its view re-opened at the record
// that was current (or at its first record when that one is gone), the
// rows filled again and the current row found again; then the walk into
// its subtasks: the subforms whose parameter fields changed are refreshed
// in turn, and, on request, every subform, every task of the same
// transaction or the whole subtree. A view that comes back empty puts the
// task into create mode.
//
// The walk runs on REFRESH_TASK records: a loop's task (ONLINE_TASK: view,
// position cache, page) with its subtasks in call order, the parameter
// copies of the fields that feed subforms and the data-view state of the
// browser client. Everything runs on the thread of the tasks' context.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "fm/def/val_buf.h"

struct ONLINE_TASK;
struct LINK_WRITE_STATE;
struct PROPAGATE_TASK;
struct SQL_TEXT;
struct TASK_SORTS;
class DV_CACHE;
class SQL_RESULT;

// The data-view state a browser client keeps of a view.
struct DV_STATE {
  int include_first = 0;
  int include_last = 0;
  int invalidated = 0;
  int32_t records = 0;   // the records the view holds now (the rows filled)
  int32_t modified = 0;  // the view's rows changed since they were cached
  int32_t changed = 0;
};

// A task field that feeds subforms: the copy of its value and status byte
// taken at the last refresh, and the subforms it feeds.
struct PARAM_COPY {
  int32_t field = 0;  // 0-based task field
  bool saved = false; // no copy before the first refresh
  std::vector<uint8_t> value;
  uint8_t status = 0;
  // (display item of the subform control, ordinal of the subform among the
  // task's subtasks that are subforms, 1-based)
  std::vector<std::pair<int32_t, int32_t>> uses;
};

struct REFRESH_TASK {
  ONLINE_TASK* task = nullptr;  // required
  int32_t rt_id = 0;
  int32_t app_index = 0;
  bool subform = false;
  int32_t item = 0;             // a subform's display item in its parent's form
  int32_t trans_word = 0;       // the transaction it takes part in
  int32_t form_items = 0;       // the display items of its form
  bool tree_form = false;       // its form shows a tree control
  bool browser = false;         // a browser-client task
  int32_t mode_expr = 0;        // a subform's mode expression (0 none)
  DV_CACHE* dv_cache = nullptr; // a subform's data-view cache; null none
  bool dv_enabled = false;
  DV_STATE dv;
  std::vector<REFRESH_TASK*> subtasks;  // in call order
  std::vector<PARAM_COPY> params;
  LINK_WRITE_STATE* writes = nullptr;   // the records as read; null none
  PROPAGATE_TASK* propagate = nullptr;  // its field change propagation; null none
  // A direct-SQL task that scrolls: its result set, whose statement runs
  // again when a view with sort segments re-opens; null none.
  SQL_RESULT* sql = nullptr;
  TASK_SORTS* sorts = nullptr;          // its view's sorts; null none
  int32_t propagate_depth = 0;
  void* user = nullptr;
};

// What the refresh asks of the browser client, which is not built: no
// layer installs an entry yet (view_refresh_browser_services_set returns
// the previous table); each entry says what happens while none is
// installed.
struct VIEW_REFRESH_BROWSER_SERVICES {
  // A message of the constant file's text table queued for the browser
  // client. None: the loop's message.
  void (*client_message)(REFRESH_TASK& t, int32_t number) = nullptr;
  // A browser-client subform's cache key computed again. None: kept.
  void (*cache_key)(REFRESH_TASK& t) = nullptr;
};
VIEW_REFRESH_BROWSER_SERVICES view_refresh_browser_services_set(const VIEW_REFRESH_BROWSER_SERVICES& services);
const VIEW_REFRESH_BROWSER_SERVICES& view_refresh_browser_services();

// What the refresh asks of the window system, which is not built: no layer
// installs an entry yet (view_refresh_window_services_set returns the
// previous table); each entry says what happens while none is installed.
struct VIEW_REFRESH_WINDOW_SERVICES {
  // The form's data controls shown again after a record reset (the control
  // layer). None: nothing.
  void (*data_controls_refresh)(REFRESH_TASK& t) = nullptr;
  // A form with a tree control fills its tree again (the tree control).
  // None: nothing is filled.
  void (*tree_fill)(REFRESH_TASK& t) = nullptr;
};
VIEW_REFRESH_WINDOW_SERVICES view_refresh_window_services_set(const VIEW_REFRESH_WINDOW_SERVICES& services);
const VIEW_REFRESH_WINDOW_SERVICES& view_refresh_window_services();

// What the refresh asks of the runtime's control cursors, which are not
// built yet (RT::ctrl_crsrs_open): the entry becomes a direct call when
// they are; until then none is installed.
struct VIEW_REFRESH_SERVICES {
  // The cached lists of the form's data-source controls dropped. None:
  // nothing.
  void (*data_lists_drop)(REFRESH_TASK& t) = nullptr;
};
VIEW_REFRESH_SERVICES view_refresh_services_set(const VIEW_REFRESH_SERVICES& services);
const VIEW_REFRESH_SERVICES& view_refresh_services();

// The message sent to a browser client when the refreshed view is empty
// and the task cannot create.
inline constexpr int32_t MSG_VIEW_EMPTY = 102;

// Subtask modes of view_refresh.
inline constexpr int REFRESH_CHANGED = 0;  // subforms whose parameters changed
inline constexpr int REFRESH_SUBFORMS = 1; // every subform not yet refreshed
inline constexpr int REFRESH_TRANS = 2;    // every subtask of the same transaction
inline constexpr int REFRESH_TREE = 3;     // the whole subtree

// Refreshes t (keep 0: its view is read again; keep 1: only a change of
// `field`, 1-based, is propagated) and walks its subtasks by `mode`. retry:
// a first pass at the current record and, when it gives none, a second from
// the view's start. reopen: 1 with the position expression and the start
// locate, 2 at a null start without them, 0 at the remembered position.
// 0, or the first failing step's value.
int32_t view_refresh(REFRESH_TASK& t, int32_t field, int keep, int mode, int retry, int reopen);
// Re-opens t's view (ranges, link conditions, record caches) and fills its
// rows; the row of `start` is found again (reread 0). reset: the current
// row was not found again.
void view_reopen(REFRESH_TASK& t, const VAL_BUF* start, int reread, int* reset);
// The view came back empty: create mode, the record reset for creation,
// the subforms emptied with it. 0, or 1 when the task cannot create.
int32_t view_empty_to_create(REFRESH_TASK& t);
// The current record images become the saved images (release: the links'
// locks on their saved keys go).
void rec_bufs_sync(REFRESH_TASK& t, int release);
// The first copies of every parameter field's value and status byte.
void param_copies_init(REFRESH_TASK& t);

// The refresh of a running loop's task over its context's task tree: the
// task with its subtasks in call order (a subtask's own loop task made from
// its instance through loop_task_setup), its subforms and the parameter
// fields that feed them from the instance's subform lists, their saved
// copies kept there from one refresh to the next. The tree's selection and
// the application stack are restored afterwards. 0, or view_refresh's
// result.
int32_t view_refresh_of_tree(ONLINE_TASK& t, int32_t field, int keep, int mode);

// ---- the task tree's side of the walk (refresh_tree.cpp) ----
// While view_refresh_of_tree walks the context's tree: t becomes the
// current task (the tree selected by its id) with its application pushed
// on the application stack; leave pops it and selects `back` again.
// Outside such a walk (a refresh record of a caller's own): nothing.
void refresh_task_enter(REFRESH_TASK& t);
void refresh_task_leave(REFRESH_TASK& t, REFRESH_TASK& back);
// A subform's call arguments bound into its parameters again from the
// level it was called from, with the subform selected (during a walk;
// otherwise the subform reads its parent's values as they stand).
void refresh_args_bind(REFRESH_TASK& t);
// A subform's mode letter from its mode expression, evaluated with the
// subform selected; 0 keeps the mode (and outside a walk).
char refresh_mode_eval(REFRESH_TASK& t, int32_t expr);
// The mode the task's rules give when 'C' is not allowed: its mode
// expression's (the definition's initial mode without one) when the task
// may enter it (during a walk), else the first allowed of 'M' and 'E',
// else ' '.
char refresh_mode_instead(REFRESH_TASK& t);
// Positions the view at its start by the task's locate: the task's limits
// evaluated again, then from a null start the first record meeting its
// locate values, read through the page's table sort: 0 when one does or
// there is nothing to locate, else the locate's message (the view at its
// start).
int32_t refresh_start_locate(REFRESH_TASK& t);
// The final text of a direct-SQL task's statement, its arguments as they
// stand: false when it cannot be built (message 114, the result keeps its
// rows).
bool refresh_sql_text(REFRESH_TASK& t, SQL_TEXT& out);
// Runs the sort list of the task's sorts over its view: 0 or the sort's
// code.
int32_t refresh_sort_run(REFRESH_TASK& t, TASK_SORTS& sorts);
