// Who listens for the control notification events 301 to 304 and for COM
// events, per runtime task: four letters (' ' none, 'T' this task only,
// 'S' reaching this task from an enclosing one, 'G' global of a component)
// and a table of COM events with their scope letters. The handler-list
// build derives them from the enclosing tasks and the task's own handlers
// and sets the notification masks of the task's window and controls.
#pragma once

#include <cstdint>
#include <vector>

class GCTX;
class TriggerClass;
struct RT_TASK;
struct TRIG_ENTRY;

struct COM_EVENT {
  uint8_t class_id[16];
  int32_t member_id;
  char scope;
};

struct COM_EVENT_TBL {
  std::vector<COM_EVENT> entries;
};

int notify_event_is(int32_t code);
int notify_slot_of(int32_t code);
int32_t notify_event_of(int slot);
// The flag number (MASK::set_flag) of the event in a notification mask.
int notify_flag_of(int32_t code);
// The slot takes the scope letter only when it holds ' ' or 'T'.
void notify_letter_raise(char& slot, char scope);

// Sets the event's flag in the window mask (control id -1) or in the mask
// of the control with that id, on every row when it stands in a table.
void notify_mask_set(GCTX* ctx, const RT_TASK& rt, int32_t control_id, int32_t code);
void notify_inherit(GCTX* ctx, RT_TASK& rt, int clear_mask);
void com_events_inherit(GCTX* ctx, RT_TASK& rt);
void com_event_note(GCTX* ctx, RT_TASK& rt, const TriggerClass& desc, char letter);
void com_event_mark(RT_TASK& rt, const uint8_t* class_id, int32_t member_id, char letter);
COM_EVENT* com_event_find(const RT_TASK& rt, const uint8_t* class_id, int32_t member_id);
void com_events_free(RT_TASK& rt);
// The letters, masks and COM table updated for an entry put into list
// `which` of the runtime task's handler lists.
void notify_note_entry(GCTX* ctx, RT_TASK& rt, const TRIG_ENTRY& entry, int which);
