// The records that carry events: the 44-byte internal event record, the raw
// input record of a key or character, the argument block of an arguments
// item, and the list of values attached to a queued event.
#pragma once

#include <cstdint>

#include "rt/event/trigger.h"

// Codes with a fixed role in the event manager.
enum : uint16_t {
  EV_NONE = 0,
  EV_CHAR = 1,         // a typed character
  EV_EXIT_LEVEL = 14,  // exit the current level (also delivered for a held event)
  EV_PUT_BACK = 33,    // left in place of an event put back into the queue
  EV_STATUS_34 = 34,
  EV_STATUS_35 = 35,
  EV_PICKER_34 = 63,   // the action picker's form of 34
  EV_MENU_ACCEL = 158,
  EV_IDLE = 159,
  EV_POPUP_MENU = 170,
  EV_POPUP_CANCEL = 171,
  EV_WIN_242 = 242,
  EV_WIN_245 = 245,
  EV_KEEP_ON_FLUSH = 267,
  EV_WIN_268 = 268,
  EV_TIMER = 325,
  EV_SERVER_WAKE = 420,
};

// Codes 1 to 425 are internal actions.
inline constexpr int32_t ACTION_COUNT = 426;
inline constexpr int32_t ACTION_MAX = 425;

// The key of an event put back into the queue (deferred take).
inline constexpr uint32_t EVENT_KEY_PUT_BACK = 0xDA00DA00u;

struct EVENT_REC {
  uint16_t code;
  uint8_t ch;       // code 1: the character (after the character table)
  uint8_t second;   // code 1: the second byte of a double-byte character
  int32_t target;   // window id; for code 325 the timer's index
  int32_t word[9];  // words 2 to 10: word[0] is word 2, word[8] word 10

  int32_t& w(int n) { return word[n - 2]; }  // word n (2 to 10)
  int32_t w(int n) const { return word[n - 2]; }
};
static_assert(sizeof(EVENT_REC) == 44, "the event record has 44 bytes");

struct INPUT_REC {
  uint8_t key;     // 0: a typed character; else a key code of the key map; 0xB8 toggles insert
  uint8_t ch;
  uint8_t second;  // second byte of a double-byte character
  uint8_t spare;
  int32_t w1, w2;  // become the event's words 2 and 3
  int32_t w3;      // becomes the event's target
  int32_t w4, w5;
};
static_assert(sizeof(INPUT_REC) == 24, "the input record has 24 bytes");

inline constexpr uint8_t KEY_INSERT_TOGGLE = 0xB8;

bool event_rec_equal(const EVENT_REC& a, const EVENT_REC& b);
inline void event_rec_clear(EVENT_REC& rec) { rec = EVENT_REC{}; }
// Zeroes the record and sets its code.
inline void event_rec_set(EVENT_REC& rec, uint16_t code) {
  rec = EVENT_REC{};
  rec.code = code;
}

// An argument descriptor and four words.
struct ARG_BLOCK {
  TriggerClass desc;
  int32_t words[4] = {0, 0, 0, 0};
};

// Values attached to a queued event. Every pointer is a memory block of the
// system allocator. With single_block set the three arrays lie inside the
// packed data block, so only that block and the list record are released.
struct EVENT_VALUES {
  int32_t count;
  char* types;       // count attribute letters; 'O' = a BLOB_TYPE in the packed data
  int32_t* sizes;    // count sizes inside the packed data, in order
  uint8_t* data;     // the values one after the other
  int32_t data_size;
  uint8_t* flags;    // count flag bytes
  int32_t single_block;
};

// Releases the list (null accepted): unless it is a single block, every
// 'O' value's blob data, then the arrays and the packed data; then the list.
void event_values_release(EVENT_VALUES* values);
// A deep copy that owns its blobs (null gives null): count, both byte
// arrays, sizes and packed data duplicated, and every 'O' value given a
// fresh blob with the source blob's length and bytes (its other fields 0).
EVENT_VALUES* event_values_copy(const EVENT_VALUES* values);
