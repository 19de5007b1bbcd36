// The task instance's criteria services (TASK_CRIT_SERVICES: a bound's
// evaluation into a field's value block, an expression's stored text, the
// data layer's comparison of two column values) and its re-run service
// (TASK_RERUN_SERVICES: the run layer's task call and saved word; the
// mode bytes, transactions, position cache and event step of a subform
// refresh wait for their layers); called by
// rt_services_install. Entries another layer installed are kept. The
// cursor entries (open, release, key drop) wait for the task's data view
// to hang from its runtime record.
#pragma once

#include <cstdint>
#include <string>

#include "props/pack/prop_values.h"

class GCTX;
struct FLD_DEF;
struct RT_TASK;
struct TASK_DEF;
struct PROP_PARAMS;

// The installed entries, each usable by itself.
bool crit_eval_into(GCTX* ctx, int32_t expr, const FLD_DEF* def, uint8_t* block, int32_t size, uint8_t* null,
                    uint8_t* off);
// The expression's code bytes in the current task's code pool.
bool crit_expr_text(GCTX* ctx, int32_t expr, std::string* out);
int crit_value_compare(GCTX* ctx, RT_TASK* rt, int32_t field, const uint8_t* a, const uint8_t* b);
int32_t rerun_task_call(GCTX* ctx, TASK_DEF* task, RT_TASK* rt, int32_t mode, int32_t call_arg, int32_t record);
// The subform start's program number and its call in the subform run
// (TASK_SUBFORM_SERVICES; the browser-client cache waits for the browser
// client).
COMP_REF subform_program_ref(GCTX* ctx, int32_t n);
int32_t subform_task_call(GCTX* ctx, COMP_REF ref, bool by_number, const PROP_PARAMS* params);

void task_crit_install();
