// The life of a task instance over the runtime: its preparation, start and
// close (the run's task load, initialisation and close, rt/task_install.h,
// call them), its data files (through the context's file table,
// rt/view_install.h), I/O files, memory-table references, handler index
// and handler lists (the dispatch layer's), a direct-SQL task's result set
// and statement (rt/sql_install.h), and the browser subforms its start
// calls.
#pragma once

#include <cstdint>

#include "props/pack/prop_values.h"

class GCTX;
class TASK_TREE;
struct CALL_ARGS;
struct RT_TASK;
struct TASK_SPEC;

// Prepares the current task of the tree (already loaded and appended with
// its runtime record rt): 1 ready, 0 refused (the instance then closed).
int32_t task_open(GCTX* ctx, TASK_TREE& tree, RT_TASK* rt, TASK_SPEC& spec, CALL_ARGS* args,
                  int32_t caller_level, int32_t call_kind, int32_t call_mode, int32_t result_ref);
// Starts the prepared current task: 1 running, 0 closed or refused.
int32_t task_start(GCTX* ctx, TASK_TREE& tree, int32_t caller_level, int32_t call_mode, int32_t result_ref);
// Closes the current task: hands back its parameters and result (abort 0),
// closes `sources` data files, releases the instance. The level stays in
// the tree (the caller pops it).
void task_close(GCTX* ctx, TASK_TREE& tree, int32_t sources, int32_t abort, int32_t level, int32_t call_mode,
                int32_t result_ref);

// The data files of the instance opened in list order (1 all opened, 0
// fewer: the instance records those that opened) and the first `count`
// closed; the I/O files' records prepared; the handler index built.
int32_t files_open(GCTX* ctx, RT_TASK& rt);
void dsrc_close_all(GCTX* ctx, RT_TASK& rt, int32_t count);
void io_files_prepare(GCTX* ctx, RT_TASK& rt);
void handler_index_build(RT_TASK& rt);

// The open main-file list of the context.
void open_file_register(GCTX* ctx, int32_t rt_id, COMP_REF ref, void* dsrc);
void open_file_forget(GCTX* ctx, int32_t rt_id, void* dsrc, void** to_free);
// The memory-table references: find (hash first, then the name without
// regard to case), clear.
bool memtbl_find(GCTX* ctx, const char* name, int32_t* app, int32_t* obj);
void memtbl_clear(GCTX* ctx);

// The subform start's program of an absolute program number, and its task
// call in the subform run (mode 3, level code -1, the item's arguments as
// the call's 36-byte records; by_number: the reference is a program
// number): the call's result.
COMP_REF subform_program_ref(GCTX* ctx, int32_t n);
int32_t subform_task_call(GCTX* ctx, COMP_REF ref, bool by_number, const PROP_PARAMS* params);

// Calls the browser subform tasks of the current task's displayed form that
// are not running yet, recording each child and the parent's fields that
// feed it: 0 when every subform runs, else the first failing call's result
// (3 when refused here, with its message). Each program is found by
// subform_program_ref and called by subform_task_call.
int32_t subforms_start(GCTX* ctx, TASK_TREE& tree, RT_TASK& rt);
