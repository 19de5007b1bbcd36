// The task instance's services over the context, the dispatch layer and the
// loaded definitions (task_inst_install, called by rt_services_install;
// entries another layer installed are kept), and its load, initialisation
// and close, which rt's run table takes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "props/pack/prop_values.h"

class GCTX;
struct CALL_ARGS;
struct TASK_DEF;
struct TASK_SPEC;
struct OP_STATE;

// The instance's view of a loaded definition: kind, flags, main program,
// main data source, links, fields with their definitions, handlers, forms.
std::unique_ptr<TASK_SPEC> task_spec_from_def(const TASK_DEF& def);
// Its fields' range and locate expressions and column positions, the main
// source's keys and the forms' display items (task_spec_fill.cpp).
void task_spec_details_fill(const TASK_DEF& def, TASK_SPEC& spec);
// What a kept view reads again at each load: the header's words, the
// fields' range and locate expressions (the range table changes in place),
// the main source's keys; task_spec_details_refresh the part of
// task_spec_details_fill among them.
void task_spec_refresh(const TASK_DEF& def, TASK_SPEC& spec);
void task_spec_details_refresh(const TASK_DEF& def, TASK_SPEC& spec);

// The unit runner's slots of a task from its handler list: task prefix
// and suffix, record prefix, main and suffix (a later handler of a slot
// replaces an earlier one).
void unit_slots_fill(const TASK_DEF& def, OP_STATE& state);

void task_inst_install();

// A task's result expression evaluated in the context for the wanted type
// ('*' any): its type letter and bytes (a text's characters, a logical's
// byte, a number's 20 bytes, an object's data). False when it did not
// evaluate or is null. The instance's TASK_INST_SERVICES::eval_result.
bool task_result_eval(GCTX* ctx, int32_t expr, char want, char* type, std::vector<uint8_t>* value);

// The run table's task load, initialisation and close of the instance
// (rt/run_table.h gathers them with the view's and the sorts'): the load
// opens the called task through the context's instance list (0 failed, its
// message shown); the initialisation fills the unit runner's slots and
// starts the instance (0 failed); the close ends the instance and its level.
int32_t task_inst_load(GCTX* ctx, COMP_REF ref, int32_t program, CALL_ARGS* args, int32_t level, int32_t call_kind,
                       int32_t entry);
int32_t task_inst_init(GCTX* ctx, int32_t level, int32_t call_kind, int32_t entry);
void task_inst_close(GCTX* ctx, int32_t mode_flag, int32_t level, int32_t call_kind, int32_t entry);
