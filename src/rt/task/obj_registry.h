// The context's registries of the objects its tasks' object fields may
// hold: kind 1 the COM objects' references that calls handed over (one
// entry a reference), kind 2 the stored VARIANTs, kind 3 the Java bridge's
// counted references. The layer that makes an object keeps the object
// itself and enters it here with its owner (that layer's record) and its
// release. The collection at a task's close releases the entries no open
// task's field holds; an owner that goes forgets its entries (it releases
// its objects itself); the context's end releases every entry left.
//
// A context's registries are made at its first entry and are used by the
// thread that uses the context; a null context's are the calling thread's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class GCTX;

// An object known by a number (a handle number, a VARIANT id) as the
// registries hold it, and back.
inline const void* obj_identity(uint32_t number) { return reinterpret_cast<const void*>(static_cast<uintptr_t>(number)); }
inline uint32_t obj_number(const void* object) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(object)); }

// Releases one object of its owner.
using OBJ_RELEASE = void (*)(void* owner, const void* object);

// Enters one object of kind 1, 2 or 3 (another kind is not entered).
void obj_enter(GCTX* ctx, int32_t kind, void* owner, const void* object, OBJ_RELEASE release);
// Drops one entry of the object without releasing it (its owner let the
// object go); false when the registry holds none.
bool obj_forget(GCTX* ctx, int32_t kind, void* owner, const void* object);
// Drops every entry of an owner without releasing them (the owner goes).
void obj_owner_forget(GCTX* ctx, void* owner);
// The entries of a kind: of one owner, or of every owner when owner is null.
size_t obj_count(GCTX* ctx, int32_t kind, const void* owner = nullptr);
// Whether the context's registries hold an entry of any kind.
bool obj_any(GCTX* ctx);

// The collection of one kind: each identity of held keeps one entry of that
// object, every other entry is released. False (nothing done) when the kind
// holds no entry.
bool obj_sweep(GCTX* ctx, int32_t kind, const std::vector<const void*>& held);

// The context's end: every entry released, the registries gone.
void obj_registries_release(GCTX* ctx);
