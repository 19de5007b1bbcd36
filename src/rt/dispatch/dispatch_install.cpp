/*
 * Ties a context to one heap-allocated DISPATCH_STATE by hanging pointers to its parts on the
 * context; state_of finds the state again through the handler runner. Make therefore comes before
 * the other calls, and release ends the state's life.
 */
#include "rt/dispatch/dispatch_install.h"

#include "rt/dispatch/event_callback.h"
#include "rt/dispatch/handler_run.h"
#include "rt/dispatch/rt_event.h"
#include "rt/event/event_ctx.h"
#include "rt/run/gctx.h"

namespace {

DISPATCH_STATE* state_of(GCTX* ctx) {
  GCTX* c = gctx_of(ctx);
  return c && c->handler_run ? c->handler_run->state() : nullptr;
}

}  // namespace

void dispatch_members_make(GCTX* ctx) {
  auto* st = new DISPATCH_STATE(ctx);
  ctx->handler_run = &st->runner;
  ctx->snapshot = &st->snapshot;
  ctx->rt.event = &st->event;
  ctx->rt.snapshots = &st->screens;
  ctx->events.dispatch_set(st);
}

void dispatch_members_release(GCTX* ctx) {
  // Looked up before handler_run is nulled, because the lookup goes through it.
  DISPATCH_STATE* st = state_of(ctx);
  // Another dispatcher set in the meantime stays; this one is taken off before its memory goes.
  if (ctx->events.dispatch() == st) ctx->events.dispatch_set(nullptr);
  ctx->handler_run = nullptr;
  ctx->snapshot = nullptr;
  ctx->rt.event = nullptr;
  ctx->rt.snapshots = nullptr;
  delete st;
}

bool dispatch_event_state_save(GCTX* ctx, SAVED_EVENT_STATE& into) {
  DISPATCH_STATE* st = state_of(ctx);
  if (!st) return false;
  into.event.assign_whole(st->event);
  into.snapshot.assign(st->snapshot);
  return true;
}

void dispatch_event_state_restore(GCTX* ctx, const SAVED_EVENT_STATE& saved) {
  DISPATCH_STATE* st = state_of(ctx);
  if (!st) return;
  st->event.assign_whole(saved.event);
  st->snapshot.assign(saved.snapshot);
}

void dispatch_callback_register(GCTX* ctx) {
  GCTX* c = gctx_of(ctx);
  DISPATCH_STATE* st = state_of(ctx);
  if (!c || !st) return;
  // The runner is not enabled here, and the callback returns early until it is.
  st->initialised = 1;
  // Registering twice leaves one hook.
  if (!c->events.hook_present(dispatch_event_callback)) c->events.hook_add(dispatch_event_callback);
}

void dispatch_callback_unregister(GCTX* ctx) {
  GCTX* c = gctx_of(ctx);
  DISPATCH_STATE* st = state_of(ctx);
  if (!c) return;
  c->events.hook_remove(dispatch_event_callback);
  if (st) {
    st->initialised = 0;
    st->runner.disable();
    st->screens.release();
  }
}
