// TriggerClass, the event descriptor: the event a handler waits for, the
// event a Raise Event operation sends, the arguments of an event-queue item
// of kind 2 and the trigger of a user-defined event. A small value type: a
// kind letter and one group of fields per kind; it owns its name text.
//
// This header stands alone (it needs only the component reference of the
// property model), so that the event manager can hold descriptors.
#pragma once

#include <cstdint>

#include "props/pack/prop_values.h"

class GCTX;
struct TASK_DEF;

// What TriggerClass::unpack answers.
enum TRIG_UNPACK : int {
  TRIG_UNPACK_OK = 0,
  // The bytes end before the descriptor does.
  TRIG_UNPACK_TRUNCATED = 1,
  // A kind X name longer than the bytes left, or not ended by its NUL.
  TRIG_UNPACK_BAD_NAME = 2,
};

class TriggerClass {
 public:
  // The user-event reference of kind U: a component reference (1-based
  // user-event number, component index) and the task level of the task
  // that defines the event.
  struct OBJ_REF {
    COMP_REF comp{0, COMP_OWN};
    int32_t task_level = 0;

    static constexpr int32_t PACKED_SIZE = 14;
    // Object 0, component -1, task level 0.
    void reset() {
      comp.obj = 0;
      comp.comp = COMP_OWN;
      task_level = 0;
    }
    void assign(const OBJ_REF& other) { *this = other; }
    bool equal(const OBJ_REF& other) const;
    bool is_empty() const { return comp.obj == 0 && comp.comp < 0 && task_level == 0; }
    int32_t packed_size() const { return PACKED_SIZE; }
    // Tag 16, task level, then tag 16, object number, component index.
    void pack(uint8_t*& cursor) const;
    // TRIG_UNPACK_TRUNCATED (nothing consumed, nothing changed) when the
    // bytes end before the reference does.
    int unpack(const uint8_t*& cursor, const uint8_t* end);
  };

  // A task level and field index (kind X).
  struct FIELD_PAIR {
    int32_t task_level;
    int32_t field_index;
  };

  static constexpr uint8_t PACK_TAG = 17;
  static constexpr int32_t CLASS_ID_SIZE = 16;

  // The default descriptor: kind 'S', every number 0, default reference, no name.
  TriggerClass() { init(); }
  // From its parts; a missing reference, pair or class id gives the
  // default; the name is duplicated; the timer word is 0.
  TriggerClass(char kind, int32_t key_code, int32_t seconds, int32_t expr_number, uint16_t internal_code,
               const OBJ_REF* reference, int32_t error_code, const FIELD_PAIR* field, const uint8_t* class_id,
               int32_t member_id, const char* name);
  // TriggerClass_copy: a default descriptor, then assign.
  TriggerClass(const TriggerClass& other);
  TriggerClass& operator=(const TriggerClass& other) {
    assign(other);
    return *this;
  }
  ~TriggerClass();

  void init() {
    kind = 'S';
    key_code = seconds = expr_number = 0;
    internal_code = 0;
    reference.reset();
    timer_word = error_code = task_level = field_index = 0;
    for (uint8_t& b : class_id) b = 0;
    name = nullptr;
    member_id = 0;
  }
  // Copies every field; the own name is released and the other's duplicated.
  void assign(const TriggerClass& other);
  // The kind set to the letter, every other field to its default.
  void reset(char letter) {
    if (name) release_name();
    init();
    kind = letter;
  }
  // Releases the name, and the descriptor itself (made with new) when bit
  // 0 of flags is set.
  void destroy(int flags);

  // Every field but the name equal (the internal code as 16 bits).
  int equal(const TriggerClass& other) const;
  int is_empty() const;
  int is_none() const { return kind == 'N'; }
  int is_no_event() const { return kind == 'S' && key_code == 0; }
  int has_no_field() const { return task_level == 0 && field_index == 0; }
  int class_id_is_null() const;

  // The bytes pack writes.
  int32_t packed_size() const;
  // Writes the packed form (always tag 17) and advances the cursor.
  void pack(uint8_t*& cursor) const;
  // Reads one packed descriptor of the bytes [cursor, end) into this one
  // (the caller starts from a default descriptor) and advances the cursor
  // past what was read: TRIG_UNPACK_OK. On a damaged descriptor the
  // TRIG_UNPACK code, with the cursor where it was and the descriptor
  // unchanged; no byte at or past end is read.
  int unpack(const uint8_t*& cursor, const uint8_t* end);

  // The display text, at most width - 1 characters and a NUL (width at
  // least 1): what the kind names (expression text, action, error, key,
  // time, user event, COM field or class and event name). With no task
  // given, the context's current task. The length written.
  int32_t to_text(GCTX* ctx, char* buffer, int32_t width, const TASK_DEF* task) const;

  // The name's length as packed: its length in bytes, at most 65535 (the
  // packed length word's limit; a longer name is packed cut).
  int32_t name_length() const;
  void set_name(const char* text);
  void release_name();
  const char* name_text() const { return name; }

  char kind;
  int32_t key_code;       // S; a raised user event (U): the event's runtime id
  int32_t seconds;        // T; a raised user event (U): the runtime id of its task
  int32_t expr_number;    // E, P
  uint16_t internal_code; // I
  OBJ_REF reference;      // U
  int32_t timer_word;     // T: carried unchanged
  int32_t error_code;     // R
  int32_t task_level;     // X
  int32_t field_index;    // X
  uint8_t class_id[CLASS_ID_SIZE];  // X
  char* name;             // X: owned memory block, or null
  int32_t member_id;      // X
};
