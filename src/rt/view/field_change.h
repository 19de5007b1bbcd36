// The change of a task field announced to its dependents, over the view of
// the context's selected task (the field change propagation of
// propagate.h built from the task's definition and view).
#pragma once

#include <cstdint>

class GCTX;

// The change of field n (1-based) of the context's selected task announced
// to its dependents: its modified flag set; the fields whose init
// expressions read it evaluated again, the links whose keys read it fetched
// again, recursively (mark: a real field's record marked changed).
void rt_field_changed(GCTX* ctx, int32_t n, int32_t mark);
