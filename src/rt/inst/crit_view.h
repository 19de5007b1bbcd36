// The task instance's criteria over the context and the task's data view:
// a bound's evaluation into a field's value block and an expression's
// stored text (the context's evaluator), and the cursor records' open,
// release and key drop over the view hung from the task's runtime record.
#pragma once

#include <cstdint>
#include <string>

class GCTX;
struct CRSR_CRIT;
struct FLD_DEF;
struct RT_TASK;
struct TASK_CRIT;
struct TASK_SPEC;
struct TASK_VIEW;

// A bound evaluated into a value block of the field `def` describes:
// false when it failed (the bound stays unset); *null the result is null,
// *off a CndRange whose condition is false.
bool crit_eval_into(GCTX* ctx, int32_t expr, const FLD_DEF* def, uint8_t* block, int32_t size, uint8_t* null,
                    uint8_t* off);
// The expression's code bytes in the current task's code pool.
bool crit_expr_text(GCTX* ctx, int32_t expr, std::string* out);
// The cursor entries over a task's data view: a cursor record's criteria
// (the main-source columns of its first and range lists, each bound in
// force, by the task field that carries the column) become the view's
// entered ranges and its key the view's, and the view's cursors are made
// anew (positioned: at the task's position); the record is then the one
// the view serves. 0, or the data layer's code of the open that failed.
int32_t crit_view_open(TASK_VIEW& v, TASK_CRIT& tc, const TASK_SPEC& spec, CRSR_CRIT* c, bool positioned);
// The record the view serves released: the view's cursors released and
// their tables closed. Another record is the instance's own: nothing.
void crit_view_release(TASK_VIEW& v, TASK_CRIT& tc, const CRSR_CRIT* c);
// count runtime-built keys from position pos (1-based) of the task's list
// of them dropped from the view's keys.
void crit_view_keys_drop(TASK_VIEW& v, const TASK_CRIT& tc, int32_t pos, int32_t count);
// The instance's record of the cursor its view just opened: its key and
// field list, the record the view serves; the view holds records.
void crit_from_view(TASK_CRIT& tc, const TASK_VIEW& v);
// A cursor record's cursor opened over the task's view (positioned open when
// the view holds records, else the table open) and defined: 0 or a
// data-layer error; a task without a view keeps its records as its own (0).
// Its release closes its table; the key drop removes `count` runtime-built
// keys from position `pos` (1-based) of their list.
int32_t crit_crsr_open(GCTX* ctx, RT_TASK* rt, CRSR_CRIT* c, bool positioned);
void crit_crsr_release(GCTX* ctx, RT_TASK* rt, CRSR_CRIT* c);
void crit_key_drop(GCTX* ctx, RT_TASK* rt, int32_t pos, int32_t count);
