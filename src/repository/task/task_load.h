// Loading, set-up and release of task definitions: a task named by a
// component reference is read from record kind 10 of the application on
// top of the context's application stack, built from its image, bound to
// the running application (task_bind.h) and appended to the context's task
// tree as its new current level. Release runs the same steps backwards.
//
// The task tree and the frame's per-application mode stand above this
// layer: they are reached through TASKDEF_SERVICES, which the runtime
// answers whole at start-up, and TASKDEF_WINDOW_SERVICES, which waits for
// the window system. The context is named by its CTL_STACK throughout.
#pragma once

#include <cstdint>
#include <string>

#include "props/pack/prop_values.h"
#include "repository/task/task_def.h"

class CTL_STACK;
class CTL_APP;
class TEMP_FILES;
class DSP;
class DIT;

// What the task definitions ask of the runtime above them, answered whole
// by its installer (rt/run/run_install.cpp).
struct TASKDEF_SERVICES {
  // ---- the context's task tree (the runtime's TASK_TREE) ----
  // Depth of the active chain (the number of levels; 0 without a context).
  int32_t (*tree_depth)(CTL_STACK* context) = nullptr;
  // The task and form set at 0-based level i of the active chain (i < 0:
  // the root task of the current application); null beyond the chain.
  TASK_DEF* (*task_at)(CTL_STACK* context, int32_t level) = nullptr;
  DSP_SET* (*forms_at)(CTL_STACK* context, int32_t level) = nullptr;
  // Appends a node {task, no runtime record, forms} under the current level
  // and makes it the current, newest level; false when the chain is full.
  bool (*node_append)(CTL_STACK* context, TASK_DEF* task, DSP_SET* forms) = nullptr;
  // Appends an application's kept main-program node (CTL_APP's main-program
  // record, made by its start) as the current, newest level; false when the
  // chain is full.
  bool (*node_push_kept)(CTL_STACK* context, void* node) = nullptr;
  // The task definition of such a node.
  TASK_DEF* (*node_task)(void* node) = nullptr;
  // Removes the newest level (not freeing its task or forms) and makes its
  // parent current.
  void (*node_pop)(CTL_STACK* context) = nullptr;
  // The root task of application app in the context's tree (its main
  // program), null when it has none.
  TASK_DEF* (*app_root_task)(CTL_STACK* context, int32_t app) = nullptr;
  // The calling thread's context, else the main one: its stack (null while
  // none exists).
  CTL_STACK* (*context_stack)() = nullptr;
  // The current level's task and form set (null without one).
  TASK_DEF* (*current_task)(CTL_STACK* context) = nullptr;
  DSP_SET* (*current_forms)(CTL_STACK* context) = nullptr;
  // ---- the main context ----
  // The main context's temporary-file set, which holds the task swap file;
  // null while there is no main context: the swap file is then a private
  // file (mode 0600) in the folder of TMPDIR (else /tmp), deleted when its
  // last level ends.
  TEMP_FILES* (*temp_files)(CTL_STACK* context) = nullptr;
};
TASKDEF_SERVICES taskdef_services_set(const TASKDEF_SERVICES& services);
const TASKDEF_SERVICES& taskdef_services();

// What the task definitions ask of the window system (the frame's
// per-application task-tree mode). None: it is not built yet.
struct TASKDEF_WINDOW_SERVICES {
  // 1 when the context keeps a task tree per application. None: 0.
  int (*tree_per_app)(CTL_STACK* context) = nullptr;
  // Registers the task's components with the context and sets up its
  // forms from the parent level (per-application tree mode). None:
  // nothing.
  void (*note_components)(CTL_STACK* context, TASK_DEF* task) = nullptr;
  void (*forms_setup)(CTL_STACK* context, TASK_DEF* task) = nullptr;
};
TASKDEF_WINDOW_SERVICES taskdef_window_services_set(const TASKDEF_WINDOW_SERVICES& services);
const TASKDEF_WINDOW_SERVICES& taskdef_window_services();

// What the task loader asks of the flow monitor (monitor_install).
struct TASKDEF_TRACE_SERVICES {
  // A trace line of the context (already indented): the monitor's debug
  // text. Called only while the monitor is on.
  void (*trace)(CTL_STACK* context, const char* line) = nullptr;
};
TASKDEF_TRACE_SERVICES taskdef_trace_services_set(const TASKDEF_TRACE_SERVICES& services);
const TASKDEF_TRACE_SERVICES& taskdef_trace_services();

// Result of a load: 1 loaded; 0 failed (the reason in task_load_error).
enum TASK_LOAD_ERR : int32_t {
  TASK_LOAD_OK = 0,
  TASK_LOAD_RANGE = 1,      // the object number is outside its table
  TASK_LOAD_NO_RECORD = 2,  // the control-file record could not be read
  TASK_LOAD_DAMAGED = 3,    // the image is damaged (task_image.h gives why)
  TASK_LOAD_TOO_BIG = 4,    // the image is above 16 MB
  TASK_LOAD_TREE_FULL = 5,  // the task tree took no more levels
  TASK_LOAD_NO_APP = 6,     // no application on top of the stack
};
// The reason of the calling thread's last failed load.
TASK_LOAD_ERR task_load_error();
// Loads this process refused because the stored task could not be read,
// was damaged or too big (any thread), and the line that says why of the
// last of them (its task, control file and damage); a background run that
// meets one fails with that line.
int64_t task_load_refusals();
std::string task_load_refusal_text();

// Loads the task named by ref (obj: a 1-based program number when program
// is 1, else the 1-based sub-task number of the context's current task)
// from the application on top of the stack, as the new current task. With
// an image (len bytes) that image is built instead of the stored record.
// 1 / 0; a failure leaves the task tree as it was.
int task_load(CTL_STACK& context, COMP_REF ref, int program, const uint8_t* image, std::size_t len);
// Task images read from a control file by this process (task_load's reads).
int64_t task_image_reads();
// task_load with a reference to the own application.
int task_by_number(CTL_STACK& context, int32_t number, int program);

// The task record a reference names: entry n of the program repository
// (program 1) or of the current task's sub-task table; null outside.
TASK_REC* task_rec_of(CTL_STACK& context, COMP_REF ref, int program);

// Builds def (its header, tables, forms, user events and own fields) from
// an image of len bytes; without an image (len 0) the header gets the
// defaults of a new task. def->rec must be set. 0 or a TASK_IMG_ERR.
int32_t task_build(CTL_STACK& context, TASK_DEF* def, DSP_SET* forms, const uint8_t* image, std::size_t len);
// The set-up after a load: binding, main data-file entry, default handlers
// and form, the letter word.
void task_setup(CTL_STACK& context, TASK_DEF* def, DSP_SET* forms);
void task_default_handlers(TASK_DEF* def);
void task_default_form(TASK_DEF* def, DSP_SET* forms);
// For a direct-SQL task with result columns, when the task cache takes in
// its loaded definition: result column i (0-based) whose entry names a field of the task
// itself (level 0, no expression) turns that field into kind 'R' at
// position i + 1 and keeps, in the task's SQL column map, the field's
// former position and its number. Other tasks get no map.
void task_sql_columns_map(TASK_DEF* def);
// Rebuilds the field map (entry 0 and one per task field) and fixes the
// segment lengths.
void task_field_map(CTL_STACK& context, TASK_DEF* def);
void task_field_lengths(TASK_DEF* def);

// Releases the definition's data-file definitions and tables (the
// definition object itself stays; it reads as released).
void task_release(CTL_STACK& context, TASK_DEF* def, DSP_SET* forms);
void task_files_release(CTL_STACK& context, TASK_DEF* def);
// Takes the newest level off the tree and frees its task (a main-program
// level only with force).
void task_pop(CTL_STACK& context, bool force);

// The deepest tree node whose task has these ids (null when none), and the
// 1-based level of that node counted from the root (0 when none).
TASK_DEF* task_find_by_ids(CTL_STACK& context, int32_t prg_id, int32_t task_id, DSP_SET** forms);
int32_t task_level_by_ids(CTL_STACK& context, int32_t prg_id, int32_t task_id);

// A reference to a task, a form or a display item of the tree: the task's
// ids, the form's id, the item's control id.
struct OBJ_LOCATE_REF {
  int32_t prg_id = 0;
  int32_t task_id = 0;
  int32_t form_id = 0;
  int32_t ctrl_id = 0;
};
// Kind 1 the task (TASK_DEF*), 2 its form set (DSP_SET*), 3 the form with
// that id (DSP*), 4 the display item with that control id (DIT*), found in
// the deepest tree node with the ids; null otherwise.
void* obj_locate(CTL_STACK& context, int kind, const OBJ_LOCATE_REF& ref);
// Copies such a reference: kind 1 the task's ids, 3 also the form's id, 4
// also the item's control id.
void obj_ref_fill(int kind, OBJ_LOCATE_REF* out, const TASK_DEF* task, const DSP* form, const DIT* item);

// The task path line into buf (length bytes, the last one the terminating
// zero): levels joined by '.', then the names fitted from the right.
void task_path_text(CTL_STACK& context, char* buf, int32_t length, bool with_levels, bool with_names);

// A trace line "%*s %s" indented by two per task level, with " (idx: %d,
// PrgIsn: %d, TskIsn: %d)" when a definition is given; only while the flow
// monitor is active.
void task_trace(CTL_STACK& context, const TASK_DEF* def, const char* text, bool decorate);
