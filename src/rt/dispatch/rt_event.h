// RT_EVENT, the runtime event of a context: the event being dispatched,
// the state of the search for its handlers through the task tree, and the
// last match. The handler lists it searches (TRIG_LISTS) are built per
// runtime task when the task starts.
//
// The search runs in three stages: 0 the form list of the task at the
// event's level, 1 the general lists from that level up to the root, 2 the
// global lists of the component applications, depth first. A search
// resumes after the last match. An error event that no handler of its
// code takes goes on to the generic error handlers (kind 'R', code 0).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "rt/event/trigger.h"

class GCTX;
class TASK_TREE;
struct TASK_DEF;
struct RT_TASK;
struct HANDLER_DEF;
struct HANDLER_VIEW;

inline constexpr int32_t EV_NO_ERROR = 65;
inline constexpr uint16_t EV_FORWARDED = 9995;  // a user event raised for another level
inline constexpr uint16_t EV_EXPR_USER = 9996;  // a posted expression-triggered user event
inline constexpr uint16_t EV_RECORD_SUFFIX = 133;
inline constexpr uint16_t EV_OWN_FORM = 410;

// ---- handler lists ----------------------------------------------------------

struct TRIG_ENTRY {
  int32_t form_id = -1;
  int32_t control_id = -1;
  const HANDLER_DEF* handler = nullptr;
  char scope = 'S';          // the handler's scope
  int32_t enabled = 'Y';     // the handler's enabled condition
  char own_kind = 'S';       // the kind of the handler's own descriptor
  int32_t index = 0;         // the handler's index in its task's table
  TriggerClass desc;         // for a user-event handler: the user event's own descriptor
  int32_t user_event = 0;    // the user event's runtime id; 0 none
  char force_exit = 'N';
};

struct TRIG_NODE {
  TRIG_NODE* next = nullptr;
  TRIG_NODE* prev = nullptr;
  TRIG_ENTRY entry;
};

class TRIG_LIST {
 public:
  TRIG_LIST() = default;
  ~TRIG_LIST() { free_all(); }
  TRIG_LIST(const TRIG_LIST&) = delete;
  TRIG_LIST& operator=(const TRIG_LIST&) = delete;

  TRIG_NODE* first() { return cursor_ = head_; }
  // The node after the given one (the cursor moves there); null at the end
  // and for a node that is not in this list.
  TRIG_NODE* next(TRIG_NODE* node);
  TRIG_ENTRY* current() const { return cursor_ ? &cursor_->entry : nullptr; }
  // The cursor put on a node of this list (a walk that stopped there).
  void cursor_set(TRIG_NODE* node) { cursor_ = node; }
  void append(const TRIG_ENTRY& entry);
  void clear() {
    head_ = tail_ = cursor_ = nullptr;
    count_ = spare_ = 0;
  }
  void free_all();
  int32_t count() const { return count_; }
  TRIG_NODE* head() const { return head_; }
  bool holds(const TRIG_NODE* node) const;

 private:
  TRIG_NODE* head_ = nullptr;
  TRIG_NODE* tail_ = nullptr;
  int32_t count_ = 0;
  int32_t spare_ = 0;
  TRIG_NODE* cursor_ = nullptr;
};

// What one list walk matches against.
struct TRIG_PROBE {
  uint16_t code = 0;
  uint8_t key = 0;
  int32_t a = -1;  // form id (form list) or timer id (general and global lists)
  int32_t b = -1;  // control id
  const uint8_t* class_id = nullptr;
  int32_t member_id = 0;
  int32_t field[2] = {0, 0};  // task level, field index
  int32_t error_code = EV_NO_ERROR;
  int t_allowed = 1;
};

struct TRIG_LISTS {
  enum { FORM = 0, GENERAL = 1, GLOBAL = 2 };
  TRIG_LIST list[3];
  int32_t cond_false = 0;
  char force_exit = 'N';
  const HANDLER_DEF* matched = nullptr;
  char matched_kind = 0;  // own descriptor kind of the matched handler

  ~TRIG_LISTS() {
    list[2].free_all();
    list[1].free_all();
    list[0].free_all();
  }
  // The next entry of the list after *position (from the head with
  // restart) that takes the probe; 1 with *position, *user_event and the
  // match scratch set, else 0.
  int match(GCTX* ctx, int which, const TRIG_PROBE& probe, int32_t* user_event, TRIG_NODE** position, int restart);
  // The first list (0, then 1) holding an entry for the handler; 2 when
  // neither does, with *node null unless list 2 holds it.
  int locate(const HANDLER_DEF* handler, TRIG_NODE** node);
};

// Pending user-event descriptors of one expression-handler scan.
class TRIG_PTRS {
 public:
  struct ILLEGAL_BOUNDERY : std::out_of_range {
    ILLEGAL_BOUNDERY() : std::out_of_range("index beyond the vector") {}
  };
  ~TRIG_PTRS();  // releases the descriptors still held
  TriggerClass*& append() {
    items_.push_back(nullptr);
    return items_.back();
  }
  int32_t count() const { return static_cast<int32_t>(items_.size()); }
  TriggerClass* at(int32_t i) const {
    if (i < 0 || i >= count()) throw ILLEGAL_BOUNDERY();
    return items_[static_cast<std::size_t>(i)];
  }
  bool holds_id(int32_t id) const;

 private:
  std::vector<TriggerClass*> items_;
};

// ---- the runtime event --------------------------------------------------------

// The search state that a nested search must not disturb.
struct RT_EVENT_SNAP {
  uint16_t code;
  uint8_t key;
  int32_t form_id, control_id, error_code;
  TRIG_NODE* position;
  int32_t level, comp_app, user_event, stage, error_phase, cond_false;
  RT_TASK* rt_task;
  char* text;  // a heap copy or null; load takes it over
  uint8_t class_id[16];
  int32_t member_id, task_level, field_index;
  TASK_DEF* origin_task;
  RT_TASK* origin_rt;
  int32_t own_task;
};

// What a match hands to the handler runner.
struct RT_EVENT_RESULT {
  char letter;
  int32_t level;
  const HANDLER_DEF* handler;
  int32_t comp_app;
};

class RT_EVENT {
 public:
  explicit RT_EVENT(GCTX* ctx);
  ~RT_EVENT() { text_free(); }
  RT_EVENT(const RT_EVENT&) = delete;
  RT_EVENT& operator=(const RT_EVENT&) = delete;
  void text_free();

  // Raises an event; 1 when a handler was found. Code 1 is never
  // dispatched. *cond_false tells whether some handler was held back by
  // its enabled condition.
  int raise(uint16_t code, uint8_t key, const TriggerClass& desc, int32_t a, int32_t b, int32_t* cond_false,
            const char* text);
  int raise_error(int32_t error);
  void error_reset(int32_t error);
  // The next handler of the event, from where the search stands.
  int find();
  int find_up(int restart);
  int find_global(int restart) { return find_global_in(comp_app, restart); }
  // An application is searched once per walk, so that components that
  // name each other do not send it round in circles.
  int find_global_in(int32_t app, int restart);

  RT_EVENT_RESULT result_get() const { return RT_EVENT_RESULT{letter, level, handler, comp_app}; }
  void save(RT_EVENT_SNAP& out) const;
  void load(RT_EVENT_SNAP& snap, int keep);
  void assign(const RT_EVENT& other);
  // assign, and the COM identity (class id, member id, field) as well.
  void assign_whole(const RT_EVENT& other);

  // An enabled condition, with the current runtime task's invoker pair set
  // to the given one and its loop word cleared meanwhile.
  int cond_eval(int32_t value, TASK_DEF* task, RT_TASK* rt);

  // Builds the current runtime task's handler lists from the task's
  // handler table; clear_mask empties the window's notification mask.
  void lists_build(TASK_DEF* task, int clear_mask);
  // A kind-U entry's descriptor replaced by the user event's own, with its
  // runtime id and force-exit letter; false when the declaring task or the
  // event cannot be found.
  bool user_trigger_resolve(TRIG_ENTRY& entry);
  int32_t user_event_id(const TriggerClass& desc);
  // The user event with the public name (at most 30 characters): the
  // nearest main program's events, then the public events of the loaded
  // components, then the root-most main program's public events.
  int user_event_by_name(const char* name, int32_t length, TriggerClass::OBJ_REF* out);
  int32_t user_event_task_id(const TriggerClass& desc);

  // Runs the expression-triggered handlers of every level; 1 when a plain
  // expression handler ran.
  int expr_handlers_run(int32_t form_id, int32_t control_id);
  int expr_handlers_level(int32_t index, int32_t depth, int component, TASK_DEF* inv_task, RT_TASK* inv_rt,
                          TRIG_PTRS& pending, int32_t form_id, int32_t control_id);

  // Calls back for every handler of every level, then for the global ones
  // of the component applications; 0 when the callback stopped the walk.
  using WALK_CB = int (*)(GCTX* ctx, int32_t rt_id, int32_t index, const TriggerClass& desc, void* data);
  int handlers_walk(WALK_CB cb, void* data);
  int handlers_walk_task(TASK_DEF* task, int32_t rt_id, int global_only, WALK_CB cb, void* data);

  // The given handler of the level (or of the application's root task)
  // bound as the match; refused (handler null) when it is not in the
  // task's table or its condition is false.
  RT_EVENT_RESULT handler_bind(const HANDLER_DEF* h, int32_t lvl, int32_t app);
  int run_handler(const HANDLER_DEF* h, int32_t lvl, int32_t app, int32_t form_index, int32_t item_index);

  // Activity-log lines: a raised event (written only when some item of
  // it is not empty) and an expression-triggered handler that fired.
  void trace(int32_t found, const char* text, int32_t error);
  void trace_expr(const TASK_DEF* task, const TriggerClass& trigger, int32_t expr_number);

  uint16_t code_get() const { return code; }
  int32_t found_get() const { return found; }
  int in_global_stage() const { return comp_app != 0; }
  const char* text_get() const { return text; }

  // ---- the record ----
  uint16_t code = 0;
  uint8_t key = 0;
  int32_t form_id = 0;
  int32_t control_id = 0;
  int32_t timer_id = 0;
  int32_t error_code = EV_NO_ERROR;
  uint8_t class_id[16] = {};
  int32_t member_id = 0;
  int32_t task_level = 0;
  int32_t field_index = 0;
  GCTX* ctx;
  TRIG_NODE* position = nullptr;
  int32_t level = 1;
  int32_t comp_app = 0;
  int32_t at_current = 1;
  int32_t user_event = 0;
  int32_t found = 0;
  int32_t stage = 0;
  int32_t error_phase = 0;
  RT_TASK* rt_task = nullptr;
  int32_t restart = 1;
  int32_t cond_false = 0;
  char letter = 'N';
  const HANDLER_DEF* handler = nullptr;
  char* text = nullptr;
  TASK_DEF* origin_task = nullptr;
  RT_TASK* origin_rt = nullptr;
  const char* name = nullptr;
  int32_t own_task = 1;

 private:
  TRIG_PROBE probe(int32_t a, int32_t b, int32_t pair_level, int32_t pair_field, int t_allowed) const;
  int match_in(RT_TASK* rt, int which, const TRIG_PROBE& p, int restart);
  // A user event of force-exit 'N' raised and its handlers run at once.
  bool raise_user_now(TriggerClass& d, bool deepest, int32_t depth, int32_t fid, int32_t cid, TASK_DEF* inv_task,
                      RT_TASK* inv_rt);
  int find_global_walk(int32_t app, int restart, std::vector<bool>& seen);
  bool components_by_name(int32_t app, int32_t own_app, const char* name, int32_t length,
                          TriggerClass::OBJ_REF* out, std::vector<bool>& seen);
  bool declaring_task(const TriggerClass& desc, bool start, TASK_DEF** task, RT_TASK** rt);
};

// The flow-monitor text of a run of handler index of the task: its event
// kind's label, ": ", the component's name and "." for a component's
// handler (app above 0), the descriptor's text (at most 30 characters).
std::string handler_trace_text(GCTX* ctx, const TASK_DEF* task, int32_t index, int32_t app);
// The 1-based level of the active chain that runs the main program of the
// application (its runtime task belongs to it), the lowest such; 0 when
// none does.
int32_t app_main_level(const TASK_TREE& tree, int32_t app);
// The handler lists and COM event table of a runtime task released.
void rt_task_events_release(RT_TASK& rt);
// The class id of a kind-X descriptor's field (all zero without field or
// class): the field of the task (task level) levels above the current one.
void trigger_field_class_id(GCTX* ctx, const TriggerClass& desc, uint8_t* out);
// The name of the form item (at most width bytes, trailing blanks cut) that
// shows the current field of the online loop running the context's current
// task: its length; 0 when no loop runs it, its field shows no control or
// the form holds no such item.
int32_t current_item_name(GCTX* ctx, char* out, int32_t width);
// Handler i of the task's table, when there is one.
bool handler_view(const TASK_DEF* task, int32_t i, HANDLER_VIEW* out);
// The context's task tree, or null.
TASK_TREE* dispatch_tree(GCTX* ctx);
