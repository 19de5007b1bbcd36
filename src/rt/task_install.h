// The task instance over the loaded definitions: the instance's view of a
// definition, the instance list's runtime records (RES_SERVICES, installed
// whole by res_services_install, called by rt_services_install), and the
// instance's load, initialisation and close, which rt's run table takes.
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

// The instance list's runtime records (RES_SERVICES, whole): RT_TASKs made
// for the tree's levels, copied for a recursive call and freed, the
// handler runner held off around a load, the view's cursors released, and
// whether a kept record uses a data file.
void res_services_install();

// The run table's task load, initialisation and close of the instance
// (rt/run_table.h gathers them with the view's and the sorts'): the load
// opens the called task through the context's instance list (0 failed, its
// message shown); the initialisation fills the unit runner's slots and
// starts the instance (0 failed); the close ends the instance and its level.
int32_t task_inst_load(GCTX* ctx, COMP_REF ref, int32_t program, CALL_ARGS* args, int32_t level, int32_t call_kind,
                       int32_t entry);
int32_t task_inst_init(GCTX* ctx, int32_t level, int32_t call_kind, int32_t entry);
void task_inst_close(GCTX* ctx, int32_t mode_flag, int32_t level, int32_t call_kind, int32_t entry);
