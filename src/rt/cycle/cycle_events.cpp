// The events a batch pass collects between records and posts back when it
// ends, and the look at the event queue between records.
#include "rt/cycle/record_cycle.h"
#include "rt/event/event_ctx.h"
#include "rt/event/event_services.h"

bool COLLECT_STACK::collect(GCTX* ctx, const EVENT_CTX& events) {
  if (frames.empty()) return false;
  std::vector<COLLECTED_EVENT>& top = frames.back();
  if (static_cast<int32_t>(top.size()) >= COLLECT_MAX) {
    if (cycle_window_services().beep)
      cycle_window_services().beep(ctx);
    else if (event_window_services().win_beep)
      event_window_services().win_beep(ctx);
    return false;
  }
  COLLECTED_EVENT e;
  if (events.input.key != 0 || events.input.ch != 0) {
    e.kind = 'K';
    e.input = events.input;
  } else {
    e.kind = 'A';
    e.event = events.current;
  }
  top.push_back(e);
  return true;
}

void COLLECT_STACK::post(EVENT_CTX& events) {
  if (frames.empty()) return;
  std::vector<COLLECTED_EVENT>& top = frames.back();
  if (!top.empty()) {
    events.post_to_front();
    for (const COLLECTED_EVENT& e : top) {
      if (e.kind == 'A')
        events.event_post(e.event, 0, false, 0);
      else
        events.input_post(e.input, 0, 0);
    }
    events.post_to_end();
  }
  top.clear();
}

int32_t record_events_check(CYCLE_TASK& t, int wait, int32_t argument, int hold) {
  if (!t.events) return 0;
  EVENT_CTX& ev = *t.events;
  if (wait) {
    const bool was_held = ev.held_active();
    if (hold) ev.held_set();
    ev.event_fetch(argument, 1);
    if (hold && !was_held) ev.held_clear();
  } else {
    if (ev.current.code == 14) ev.current.code = 0;
    ev.event_fetch(0, 1);
  }
  const uint16_t code = ev.current.code;
  if (code == 14) {
    if (!wait && !ev.held_active() && t.collect) t.collect->collect(t.ctx, ev);
  } else if (code == 242 || code == 245) {
    // Another window was activated or asked to close: without a window
    // layer the window is not known and the event is dropped.
    ev.current.code = 0;
  } else if ((code != 0 || ev.input.key != 0 || ev.input.ch != 0) && argument == 0 && t.collect) {
    t.collect->collect(t.ctx, ev);
  }
  if (wait && ev.current.code == 14) {
    if (t.collect) t.collect->clear();
    return 1;
  }
  return 0;
}
