/*
 * Replays numbers as if typed: type_numbers posts a leading action and hands the value to
 * type_number, which posts its characters and two closing actions through the installed services.
 */
#include "fm/replay/type_numbers.h"

#include <utility>

#include "base/core/fixed_num.h"

namespace {
TYPE_NUMBERS_SERVICES g_services;

void action(uint16_t a) {
  g_services.action_post(a);
}
}  // namespace

TYPE_NUMBERS_SERVICES type_numbers_services_set(const TYPE_NUMBERS_SERVICES& s) {
  return std::exchange(g_services, s);
}

const TYPE_NUMBERS_SERVICES& type_numbers_services() { return g_services; }

void type_number(int32_t value) {
  char text[16];
  // Left-aligned, its own characters only.
  const int32_t n = int_to_str_fixed(text, 5, value, 0);
  for (int32_t i = 0; i < n; ++i)
    g_services.event_post(REPLAY_EVENT_CHAR, static_cast<uint8_t>(text[i]));
  action(REPLAY_ACTION_NUMBER_DONE);
  action(REPLAY_ACTION_ENTER);
}

void type_numbers(int32_t first, int32_t second) {
  // Zero is typed, a negative number skipped: (12, -1) posts 19, '1', '2', 189, 1.
  if (first >= 0) {
    action(REPLAY_ACTION_FIRST);
    type_number(first);
  }
  if (second >= 0) {
    action(REPLAY_ACTION_SECOND);
    type_number(second);
  }
}
