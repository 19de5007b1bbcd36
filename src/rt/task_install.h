// The task instance's entries of the run layer's services (the task load,
// initialisation and close) and of its own services over the context, the
// dispatch layer and the loaded definitions; called by rt_services_install.
// Entries another layer installed are kept.
#pragma once

#include <cstdint>
#include <memory>

struct GCTX;
struct TASK_DEF;
struct TASK_SPEC;
struct OP_STATE;

// The instance's view of a loaded definition: kind, flags, main program,
// main data source, links, fields with their definitions, handlers, forms.
std::unique_ptr<TASK_SPEC> task_spec_from_def(const TASK_DEF& def);
// Its fields' range and locate expressions and column positions, the main
// source's keys and the forms' display items (task_spec_fill.cpp).
void task_spec_details_fill(const TASK_DEF& def, TASK_SPEC& spec);

// The unit runner's slots of a task from its handler list: task prefix
// and suffix, record prefix, main and suffix (a later handler of a slot
// replaces an earlier one).
void unit_slots_fill(const TASK_DEF& def, OP_STATE& state);

void task_inst_install();
// The run's look at the events at a batch's exit step (the task option):
// waits up to ms for an event; 1 when the exit event (14) came, which is
// taken; any other event stays current.
int32_t exit_event_poll(GCTX* ctx, int32_t ms);
