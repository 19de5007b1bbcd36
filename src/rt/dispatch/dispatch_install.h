// What handler dispatch answers for the context and the event manager: the
// context's dispatch records made and released with it (and hung on its
// event manager, which asks them whether a handler is busy and which user
// events an arguments item names: EVENT_DISPATCH), their copy around a
// nested task call and the event callback registered as an event-manager
// hook while the runtime is initialised (plain functions that rt's run table
// takes, rt/run_table.h).
#pragma once

class GCTX;
struct SAVED_EVENT_STATE;

// The context's handler runner, screen snapshot, runtime event and screen
// stack made and released with it.
void dispatch_members_make(GCTX* ctx);
void dispatch_members_release(GCTX* ctx);
// A copy of the context's runtime event and pending handler into the
// caller's record (false, nothing copied, without the dispatch records), and
// its put back (nothing without them). The nested task call keeps the copy
// on its own frame: it goes with the call, also when a context's end
// unwinds through it.
bool dispatch_event_state_save(GCTX* ctx, SAVED_EVENT_STATE& into);
void dispatch_event_state_restore(GCTX* ctx, const SAVED_EVENT_STATE& saved);
// The event callback hooked into the context's event manager at init, and
// unhooked (the runner disabled, the screens released) at term.
void dispatch_callback_register(GCTX* ctx);
void dispatch_callback_unregister(GCTX* ctx);
