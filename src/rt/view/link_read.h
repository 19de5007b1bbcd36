// The read of one link of a task's view: its condition, the open of its
// cursor with its criteria, the first record inside the criteria of its
// virtual fields, the lock when the task locks, the retry while another
// user holds the record ("RetryOperationTime"), the defaults of a link
// that finds nothing and its success field. The fields a read changed are
// announced to their dependents (rt_field_changed, field_change.h).
#pragma once

#include <cstdint>

struct TASK_VIEW;

// Results of a link read.
enum : int32_t { LINK_READ_OK = 0, LINK_READ_LOCKED = 1, LINK_READ_NONE = 60, LINK_READ_EXIT = 10001 };

// The per-task words the link read sets beside the view.
struct LINK_READ_STATE {
  char exit_letter = 0;  // 'h' after a link locked by another user
  char third_exit = 'S'; // 'I' ignore locks; 'A', 'B' give up a locked fetch at once
  int handled = 0;       // the record-handled word of the verification
  int verified = 0;
  // Per link: the task field that receives the success of the read (-1
  // none).
  int32_t success_field(int32_t link) const {
    return link >= 0 && link < static_cast<int32_t>(sizeof success / sizeof success[0]) ? success[link] : -1;
  }
  int32_t success[32] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                         -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
};

// The read itself (0-based link): LINK_READ_* result.
int32_t view_link_read(TASK_VIEW& v, LINK_READ_STATE& st, int32_t link);
// The read with its lock options, the success field and the bookkeeping
// of a locked record.
int32_t view_link_fetch(TASK_VIEW& v, LINK_READ_STATE& st, int32_t link);
// The success field of a link: a logical field holds 1 when the link found
// a record, any other 1 when it found nothing.
void view_link_success_set(TASK_VIEW& v, LINK_READ_STATE& st, int32_t link, int announce);
