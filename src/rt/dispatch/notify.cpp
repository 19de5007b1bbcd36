/*
 * Keeps four scope letters and a COM event table on a runtime task, and turns the letters into
 * flags in the masks of its window and controls. When a task's handler lists are built,
 * notify_inherit and com_events_inherit first set the start values from the enclosing tasks, or
 * from the loaded component roots when no task encloses it. notify_note_entry then adds the task's
 * own handlers one by one. That order matters, because the inherit calls overwrite or empty what
 * was noted before. The window is reached through a table of callbacks, which are tested before
 * use.
 */
#include "rt/dispatch/notify.h"

#include <cstring>

#include "base/core/mask.h"
#include "rt/dispatch/app_table.h"
#include "rt/dispatch/dispatch_services.h"
#include "rt/dispatch/rt_event.h"
#include "rt/task/rt_task.h"
#include "rt/task/task_tree.h"

int notify_event_is(int32_t code) { return code >= 301 && code <= 304; }

// Code 303 has no case of its own and shares slot 0 with codes outside the range, so the slot
// means something only after notify_event_is has accepted the code.
int notify_slot_of(int32_t code) {
  switch (code) {
    case 304:
      return 1;
    case 302:
      return 2;
    case 301:
      return 3;
    default:
      return 0;
  }
}

// Inverse of notify_slot_of for codes 301 to 304: slot 2 gives 302, and 302 gives slot 2 again. A
// slot outside 0 to 3 gives 0.
int32_t notify_event_of(int slot) {
  static const int32_t codes[4] = {303, 304, 302, 301};
  return slot >= 0 && slot < 4 ? codes[slot] : 0;
}

// For the four events the flag is the slot plus one: 302 has slot 2 and flag 3. The default takes
// 301 and also codes outside the range.
int notify_flag_of(int32_t code) {
  switch (code) {
    case 303:
      return 1;
    case 304:
      return 2;
    case 302:
      return 3;
    default:
      return 4;
  }
}

void notify_letter_raise(char& slot, char scope) {
  if (slot == ' ' || slot == 'T') slot = scope;
}

namespace {

// The flag is ORed in, so flags set earlier for other events stay.
uint32_t with_flag(uint32_t word, int32_t code) {
  MASK m;
  m.set_flag(static_cast<uint8_t>(notify_flag_of(code)));
  return word | m.word();
}

}  // namespace

void notify_mask_set(GCTX* ctx, const RT_TASK& rt, int32_t control_id, int32_t code) {
  const DISPATCH_WINDOW_SERVICES& s = dispatch_window_services();
  if (!s.window_open || !s.window_open(ctx, &rt) || !s.mask_get || !s.mask_set) return;
  if (control_id == -1) {
    s.mask_set(ctx, &rt, -1, 0, with_flag(s.mask_get(ctx, &rt, -1, 0), code));
    return;
  }
  // Without the row callback the count is -1 and the mask is left alone, as for other negative
  // counts. A count of 0 stands for a single mask kept at row 1, while a count of 3 sets rows 1, 2
  // and 3.
  const int32_t rows = s.control_rows ? s.control_rows(ctx, &rt, control_id) : -1;
  if (rows < 0) return;
  if (rows == 0) {
    s.mask_set(ctx, &rt, control_id, 1, with_flag(s.mask_get(ctx, &rt, control_id, 1), code));
    return;
  }
  for (int32_t row = 1; row <= rows; ++row)
    s.mask_set(ctx, &rt, control_id, row, with_flag(s.mask_get(ctx, &rt, control_id, row), code));
}

void notify_inherit(GCTX* ctx, RT_TASK& rt, int clear_mask) {
  const DISPATCH_WINDOW_SERVICES& s = dispatch_window_services();
  // Clearing has to come first, since the flags of inherited letters are set into this same window
  // mask further down.
  if (clear_mask && s.window_open && s.window_open(ctx, &rt) && s.mask_set) s.mask_set(ctx, &rt, -1, 0, 0);
  TASK_TREE* tree = dispatch_tree(ctx);
  const int32_t depth = tree ? task_tree_depth(*tree) : 0;
  // Below depth 2 there is no enclosing task to take letters from. A task of application 0 then
  // asks the roots of the loaded components, whose 'G' arrives here as 'S'.
  if (depth < 2) {
    for (char& c : rt.notify) c = ' ';
    if (rt.app_index != 0 || !tree) return;
    const int32_t apps = dispatch_app_count();
    for (int32_t app = 1; app < apps; ++app) {
      const RT_TASK* root = tree->app_root_rt(app);
      if (!root || !dispatch_app_loaded(app)) continue;
      for (int slot = 0; slot < 4; ++slot)
        if (root->notify[slot] == 'G') {
          rt.notify[slot] = 'S';
          notify_mask_set(ctx, rt, -1, notify_event_of(slot));
        }
    }
    return;
  }
  // The task itself is at index depth - 1. With a depth of 4 the parent is therefore at index 2
  // and the grandparent at index 1.
  const RT_TASK* parent = tree->rt_task_at(depth - 2);
  if (!parent) return;
  const RT_TASK* grand = depth > 2 ? tree->rt_task_at(depth - 3) : nullptr;
  for (int slot = 0; slot < 4; ++slot) {
    const char p = parent->notify[slot];
    // A 'T' ends at the parent and is handed down as blank. A component task also asks the
    // grandparent if that belongs to another application, since a blank parent would otherwise cut
    // off an 'S' or 'G' from further out.
    if (p == ' ' || p == 'T') {
      rt.notify[slot] = ' ';
      if (rt.app_index != 0 && grand && grand->app_index != rt.app_index &&
          (grand->notify[slot] == 'S' || grand->notify[slot] == 'G')) {
        rt.notify[slot] = 'S';
        notify_mask_set(ctx, rt, -1, notify_event_of(slot));
      }
    } else if (p == 'G' || p == 'S') {
      rt.notify[slot] = 'S';
      notify_mask_set(ctx, rt, -1, notify_event_of(slot));
    } else {
      // Any other letter is handed down unchanged, and no mask flag is set for it.
      rt.notify[slot] = p;
    }
  }
}

void com_events_free(RT_TASK& rt) {
  delete rt.com_events;
  // With the pointer null, com_event_mark creates a fresh table when it is next needed.
  rt.com_events = nullptr;
}

// The result points into the vector, so it must not be kept across a call that pushes a new entry.
COM_EVENT* com_event_find(const RT_TASK& rt, const uint8_t* class_id, int32_t member_id) {
  if (!rt.com_events) return nullptr;
  for (COM_EVENT& e : rt.com_events->entries)
    if (e.member_id == member_id && std::memcmp(e.class_id, class_id, 16) == 0) return &e;
  return nullptr;
}

// Letter 'F' forces 'G', even over an 'S'. Other letters go through notify_letter_raise, so an 'S'
// arriving at a 'G' changes nothing. A class and member pair that is already listed gets no second
// entry.
void com_event_mark(RT_TASK& rt, const uint8_t* class_id, int32_t member_id, char letter) {
  if (COM_EVENT* e = com_event_find(rt, class_id, member_id)) {
    if (letter == 'F') e->scope = 'G';
    else notify_letter_raise(e->scope, letter);
    return;
  }
  if (!rt.com_events) rt.com_events = new COM_EVENT_TBL;
  COM_EVENT e{};
  std::memcpy(e.class_id, class_id, 16);
  e.member_id = member_id;
  e.scope = letter == 'F' ? 'G' : letter;
  rt.com_events->entries.push_back(e);
}

void com_event_note(GCTX* ctx, RT_TASK& rt, const TriggerClass& desc, char letter) {
  uint8_t cls[16];
  // A descriptor without a class id is noted under the class of its field, which is all zero if no
  // field class is found.
  if (desc.class_id_is_null()) trigger_field_class_id(ctx, desc, cls);
  else std::memcpy(cls, desc.class_id, 16);
  com_event_mark(rt, cls, desc.member_id, letter);
}

void com_events_inherit(GCTX* ctx, RT_TASK& rt) {
  if (rt.com_events) rt.com_events->entries.clear();
  TASK_TREE* tree = dispatch_tree(ctx);
  if (!tree) return;
  const int32_t depth = task_tree_depth(*tree);
  // Entries are copied out first: the source table may be this task's own.
  const auto mark_from = [&](const RT_TASK* from, bool global_only) {
    if (!from || !from->com_events || from == &rt) return;
    const std::vector<COM_EVENT> copy = from->com_events->entries;
    for (const COM_EVENT& e : copy)
      if (e.scope == 'G' || (!global_only && e.scope == 'S')) com_event_mark(rt, e.class_id, e.member_id, 'S');
  };
  if (depth < 2) {
    if (rt.app_index != 0) return;
    const int32_t apps = dispatch_app_count();
    for (int32_t app = 1; app < apps; ++app) {
      if (!dispatch_app_loaded(app)) continue;
      mark_from(tree->app_root_rt(app), true);
    }
    return;
  }
  // Parent and grandparent entries are both marked 'S', so an event present in both still gives
  // one entry here.
  mark_from(tree->rt_task_at(depth - 2), false);
  if (rt.app_index != 0 && depth > 2) {
    const RT_TASK* grand = tree->rt_task_at(depth - 3);
    if (grand && grand->app_index != rt.app_index) mark_from(grand, false);
  }
}

void notify_note_entry(GCTX* ctx, RT_TASK& rt, const TRIG_ENTRY& e, int which) {
  const bool note = e.desc.kind == 'I' && notify_event_is(e.desc.internal_code);
  const bool com = e.desc.kind == 'X';
  if (!note && !com) return;
  TASK_TREE* tree = dispatch_tree(ctx);
  const int32_t code = e.desc.internal_code;
  const int slot = notify_slot_of(code);
  // A global entry spreads over the tree: the task itself gets 'G', and tasks on the tree holding
  // neither 'G' nor 'S' get 'S' and the window flag. Without a tree the depth is 0, so the loops
  // never touch the null pointer.
  if (which == TRIG_LISTS::GLOBAL) {
    const int32_t depth = tree ? task_tree_depth(*tree) : 0;
    if (note) {
      rt.notify[slot] = 'G';
      notify_mask_set(ctx, rt, -1, code);
      for (int32_t i = 0; i < depth; ++i) {
        RT_TASK* r = tree->rt_task_at(i);
        if (!r || r == &rt || r->notify[slot] == 'G' || r->notify[slot] == 'S') continue;
        r->notify[slot] = 'S';
        notify_mask_set(ctx, *r, -1, code);
      }
    } else {
      com_event_note(ctx, rt, e.desc, 'F');
      for (int32_t i = 0; i < depth; ++i)
        if (RT_TASK* r = tree->rt_task_at(i); r && r != &rt) com_event_note(ctx, *r, e.desc, 'S');
    }
    return;
  }
  if (which == TRIG_LISTS::GENERAL) {
    if (note) {
      notify_letter_raise(rt.notify[slot], e.scope);
      notify_mask_set(ctx, rt, e.control_id, code);
    } else {
      com_event_note(ctx, rt, e.desc, e.scope);
    }
    return;
  }
  if (note) {
    // A form entry sets the flag of its control but leaves the letter blank, so the next form
    // entry for another control can set its flag too.
    if (rt.notify[slot] == ' ') notify_mask_set(ctx, rt, e.control_id, code);
  } else {
    com_event_note(ctx, rt, e.desc, e.scope);
  }
}
