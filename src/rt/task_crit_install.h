// The task instance's criteria services (TASK_CRIT_SERVICES: a bound's
// evaluation into a field's value block, an expression's stored text, the
// data layer's comparison of two column values) and its re-run service
// (TASK_RERUN_SERVICES: the run layer's task call and saved word, the
// runtime's mode-announce and mode-message words, a refreshed subform's
// transaction released and opened again and its position cache reset);
// called by
// rt_services_install. Entries another layer installed are kept. The
// cursor entries (open, release, key drop) act on the task's data view
// hung from its runtime record.
#pragma once

#include <cstdint>
#include <string>

#include "props/pack/prop_values.h"

class GCTX;
struct CRSR_CRIT;
struct FLD_DEF;
struct RT_TASK;
struct TASK_CRIT;
struct TASK_DEF;
struct TASK_SPEC;
struct TASK_VIEW;
struct PROP_PARAMS;

// The installed entries, each usable by itself.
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
int32_t crit_crsr_open(GCTX* ctx, RT_TASK* rt, CRSR_CRIT* c, bool positioned);
void crit_crsr_release(GCTX* ctx, RT_TASK* rt, CRSR_CRIT* c);
void crit_key_drop(GCTX* ctx, RT_TASK* rt, int32_t pos, int32_t count);
int32_t rerun_task_call(GCTX* ctx, TASK_DEF* task, RT_TASK* rt, int32_t mode, int32_t call_arg, int32_t record);
// A subform refresh's entries: the runtime's word 0 (mode-announce) or 1
// (mode-message) read and set; a refreshed subform's transaction group
// left (its transaction id kept only while registered); a new transaction
// for it, the current task, of its transaction letter's kind.
uint8_t rerun_mode_byte(GCTX* ctx, int which);
void rerun_mode_byte_set(GCTX* ctx, int which, uint8_t value);
void rerun_trans_release(GCTX* ctx, RT_TASK* rt);
void rerun_trans_open(GCTX* ctx, RT_TASK* rt, char letter, char second);
// The subform start's program number and its call in the subform run
// (TASK_SUBFORM_SERVICES; the browser-client cache waits for the browser
// client).
COMP_REF subform_program_ref(GCTX* ctx, int32_t n);
int32_t subform_task_call(GCTX* ctx, COMP_REF ref, bool by_number, const PROP_PARAMS* params);

void task_crit_install();
