// Typed-number replay: the runtime screens move the user to a place in a
// list or table by posting, to the event queue of the engine's main
// context, the internal actions and typed characters of a number typed
// into their position prompts.
#pragma once

#include <cstdint>

// Internal actions posted (numbers of the constant file's action table).
inline constexpr uint16_t REPLAY_ACTION_ENTER = 1;
inline constexpr uint16_t REPLAY_ACTION_FIRST = 19;
inline constexpr uint16_t REPLAY_ACTION_SECOND = 20;
inline constexpr uint16_t REPLAY_ACTION_NUMBER_DONE = 189;
// Event code of a typed character.
inline constexpr uint16_t REPLAY_EVENT_CHAR = 1;

// The event queue of the main context: the runtime installs it at start-up
// before any thread starts (type_numbers_services_set returns the previous
// table).
struct TYPE_NUMBERS_SERVICES {
  // Posts an internal action to the default context (EVENT_CTX::action_post);
  // dropped while no default context runs.
  void (*action_post)(uint16_t action) = nullptr;
  // Posts an event record of code with the character ch (EVENT_CTX::event_post)
  // to the default context, in the same way.
  void (*event_post)(uint16_t code, uint8_t ch) = nullptr;
};
TYPE_NUMBERS_SERVICES type_numbers_services_set(const TYPE_NUMBERS_SERVICES& s);
const TYPE_NUMBERS_SERVICES& type_numbers_services();

// For each of the two numbers that is not negative, in order: its leading
// action (19 for first, 20 for second), then type_number of it.
void type_numbers(int32_t first, int32_t second);
// The value's decimal characters, one typed-character event each, then
// actions 189 and 1.
void type_number(int32_t value);
