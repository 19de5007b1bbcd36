// The event table: for every code that a trace point logs, the data it
// passes, the text of its start form (bit 0 of the event word set) and of
// its end form, the constant-file numbers that replace the built-in texts,
// and whether the code opens and closes a bracketed stage (the indent).
#pragma once

#include <cstdint>

enum FLWMTR_DATA_KIND : uint8_t {
  FLWMTR_DATA_NONE,
  FLWMTR_DATA_TEXT,     // a NUL-terminated text
  FLWMTR_DATA_TRANS,    // FLWMTR_TRANS
  FLWMTR_DATA_FLOW_OP,  // FLWMTR_FLOW_OP
  FLWMTR_DATA_REQUEST,  // FLWMTR_REQUEST_REC
};

struct FLWMTR_EVENT_TEXT {
  int code;
  FLWMTR_DATA_KIND data;
  int bracketed;            // the start opens a stage (+1), the end closes it (-1)
  int start_number;         // constant-file text, 0 for none
  const char* start_text;   // built-in text; "" for no text
  int end_number;
  const char* end_text;     // null: the start's text for either form; "" for no text
};

// The row of a code, or null for codes without a text.
const FLWMTR_EVENT_TEXT* flwmtr_event_text(int code);
// The whole table, in code order.
const FLWMTR_EVENT_TEXT* flwmtr_event_texts(int* count);

// Texts outside the rows.
inline constexpr int FLWMTR_TXT_RESIDENT_LOAD = 2666;
inline constexpr const char* FLWMTR_RESIDENT_LOAD = ">>Starts load %s Task - '%s' in %s mode (Resident)";
inline constexpr int FLWMTR_TXT_PROPAGATED = 2678;
inline constexpr const char* FLWMTR_PROPAGATED_TEXT = "Event was propogated";
inline constexpr int FLWMTR_TXT_FLOW_ALT = 2752;
inline constexpr const char* FLWMTR_FLOW_ALT = "   Flow - %s  %s  %s  %s";
inline constexpr int FLWMTR_TXT_NOT_EXECUTED = 2750;
inline constexpr const char* FLWMTR_NOT_EXECUTED = "[Not Executed]";
inline constexpr int FLWMTR_TXT_CONTEXT_HEADER = 2742;
inline constexpr const char* FLWMTR_CONTEXT_HEADER = "   ********************* Context %-.0f *********************";
inline constexpr int FLWMTR_TXT_CONTEXT_RELEASED = 2769;
inline constexpr const char* FLWMTR_CONTEXT_RELEASED = "Context released : ";

// Code 26: the text of transaction kinds 1-7 (number and built-in text).
struct FLWMTR_NUMBERED_TEXT {
  int number;
  const char* text;
};
// Null outside 1-7.
const FLWMTR_NUMBERED_TEXT* flwmtr_trans_text(int kind);
// Code 41: the text of a direction letter, null for "S" and unknown letters.
const FLWMTR_NUMBERED_TEXT* flwmtr_direction_text(int letter);
// The constant-file number of flow-operation kind 1-14, 0 outside.
int flwmtr_op_number(int kind);

// Task kind and mode texts: choice lists of the constant file.
inline constexpr const char* FLWMTR_TASK_KINDS = "OBR";
inline constexpr int FLWMTR_TASK_KIND_LIST = 505;
inline constexpr const char* FLWMTR_TASK_MODES = "MCDEPLRKSON ";
inline constexpr int FLWMTR_TASK_MODE_LIST = 503;
inline constexpr const char* FLWMTR_CHOICE_UNKNOWN = "??";

// Forgets the operation names read so far (the log's reset).
void flwmtr_op_names_reset();
