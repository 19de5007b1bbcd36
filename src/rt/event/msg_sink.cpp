/*
 * Composes a message line in a string, piece by piece, and passes it to the frame's status line.
 * The member buffer only holds the constant text being fetched, so each piece must be appended
 * before the next fetch overwrites it.
 */
#include "rt/event/msg_sink.h"

#include <cstdio>
#include <string>

#include "base/hooks/const_access.h"
#include "base/hooks/env_access.h"
#include "rt/event/event_ctx.h"
#include "settings/env_record.h"

void MSG_SINK::show(int32_t message, int flush, const char* extra, int32_t extra_length, int32_t number,
                    int32_t option, uint32_t key) {
  // Without an event manager the message is still shown, and only the dropping of events is
  // skipped.
  if (events_) {
    if (flush) events_->events_flush(key);
    events_->held_drop();
  }
  show_text(message, extra, extra_length, number, option);
}

void MSG_SINK::show_text(int32_t message, const char* extra, int32_t extra_length, int32_t number,
                         int32_t option) {
  const EVENT_WINDOW_SERVICES& s = event_window_services();
  std::string line;
  if (message == 0) {
    if (s.status_temp_clear) s.status_temp_clear(ctx_);
  } else if (message > 0) {
    // One byte of the buffer is held back for the terminating zero.
    const int n = const_text_get(message, text_, MSG_TEXT_ROOM - 1);
    text_[n] = 0;
    line.append(text_, static_cast<std::size_t>(n));
  }
  if (number != 0) {
    const int n = const_text_get(MSG_VALUE_LABEL, text_, MSG_TEXT_ROOM - 1);
    line.append(text_, static_cast<std::size_t>(n));
    line += ": ";
    char digits[32];
    // The padding makes an extra text start in a fixed column: 42 is followed by 12 blanks.
    std::snprintf(digits, sizeof digits, "%-*d", MSG_VALUE_WIDTH, static_cast<int>(number));
    line += digits;
  }
  if (extra && extra_length > 0) line.append(extra, static_cast<std::size_t>(extra_length));
  while (!line.empty() && line.back() == ' ') line.pop_back();
  if (!line.empty())
    event_frame_services().status_line_show(ctx_, line.data(), static_cast<int32_t>(line.size()), option, is_special(message));
  // Reached even when the line came out empty and nothing was shown.
  if (env_setting_int(SET_BEEP_ON_WARNING) && s.win_beep) s.win_beep(ctx_);
}
