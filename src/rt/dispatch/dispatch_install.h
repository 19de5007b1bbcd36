// What handler dispatch answers for the context and the event manager: the
// context's dispatch records made and released with it (and hung on its
// event manager, which asks them whether a handler is busy and which user
// events an arguments item names: EVENT_DISPATCH), their copy around a
// nested task call and the event callback registered as an event-manager
// hook while the runtime is initialised (plain functions that rt's run table
// takes, rt/run_table.h).
#pragma once

class GCTX;

// The context's handler runner, screen snapshot, runtime event and screen
// stack made and released with it.
void dispatch_members_make(GCTX* ctx);
void dispatch_members_release(GCTX* ctx);
// A copy of the context's runtime event and pending handler (null without
// the dispatch records), and its put back, which frees the copy. The
// records hold each copy until its put back; their release frees those of
// calls that never came back (a context ended inside a call).
void* dispatch_event_state_save(GCTX* ctx);
void dispatch_event_state_restore(GCTX* ctx, void* saved);
// The event callback hooked into the context's event manager at init, and
// unhooked (the runner disabled, the screens released) at term.
void dispatch_callback_register(GCTX* ctx);
void dispatch_callback_unregister(GCTX* ctx);
