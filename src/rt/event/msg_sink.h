// MSG_SINK, the message sink of a context: composes the line of a numbered
// constant-file message (with a number and an extra text) and shows it on
// the frame's status line. Showing a message also drops a held event and,
// when asked, the pending events of a key.
#pragma once

#include <cstdint>

class GCTX;
class EVENT_CTX;

inline constexpr int32_t MSG_TEXT_ROOM = 500;
inline constexpr int32_t MSG_VALUE_LABEL = 1280;
inline constexpr int32_t MSG_VALUE_WIDTH = 14;

class MSG_SINK {
 public:
  // events: the context's event manager, whose events a message drops.
  MSG_SINK(GCTX* context, EVENT_CTX* events) : ctx_(context), events_(events) { text_[0] = 0; }
  EVENT_CTX* events() const { return events_; }

  // With flush, the queued events of the key (0: all) are flushed (events
  // of code 267 survive); the held event is dropped; then show_text.
  void show(int32_t message, int flush, const char* extra, int32_t extra_length, int32_t number, int32_t option,
            uint32_t key);
  // Message 237, flushing every key.
  void show_msg237() { show(237, 1, nullptr, 0, 0, 0, 0); }
  // Composes and shows the line without touching events: message 0 first
  // drops the temporary status message; a positive number starts with its
  // text, a negative one adds none; a non-zero number appends message
  // 1280's text, ": " and the number left-aligned in 14 characters; then
  // the extra text; trailing blanks go.
  void show_text(int32_t message, const char* extra, int32_t extra_length, int32_t number, int32_t option);
  static bool is_special(int32_t message) { return message == 2817 || message == 2818; }

 private:
  char text_[MSG_TEXT_ROOM];
  GCTX* ctx_;
  EVENT_CTX* events_;
};
