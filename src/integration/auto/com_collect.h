// The automation layer's part in the runtime: what an object field's value
// holds for the collection over the context's registries (COM objects kind
// 1, stored VARIANTs kind 2, the Java bridge's counted references kind 3),
// the object fields a task creates, and the names of COM classes.
// Installed by automation_services_install.
#pragma once

#include <cstdint>
#include <vector>

class GCTX;
struct FIELD_RT;
struct OBJ_HELD;

// The objects an object field's value holds (a vector: its cells').
void com_objects_held(GCTX* ctx, const FIELD_RT& field, std::vector<OBJ_HELD>* out);
struct RT_TASK;
// The COM objects of a task's object fields that the task creates (object
// kind 2 or 3, instantiation 1, a class named): made at its start into the
// field's value (a kind-1 handle number; a class that cannot be made leaves
// 0), released at its close.
void com_field_objects_create(GCTX* ctx, RT_TASK* rt);
void com_field_objects_release(GCTX* ctx, RT_TASK* rt);

// The registered name of a 16-byte class id; its length, 0 when unknown.
int32_t com_class_name_of(const uint8_t* class_id, char* out, int32_t width);

void com_runtime_install();
