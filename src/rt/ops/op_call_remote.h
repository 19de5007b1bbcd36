// The call operation's remote kinds: a program of an application server
// ('R') or a web service ('W') called through the request broker
// (platform/rq) on a service of the settings' services list.
#pragma once

#include <cstdint>
#include <string>

#include "platform/rq/rq.h"

class GCTX;
class RT;
struct FLD_DEF;

// Remote call entry (132 bytes) beside the argument words (8, 12) and the
// kind letter (100): texts of the task's byte pool as (length, 1-based
// position); field references as (level offset, field; field 0 none).
inline constexpr int32_t CL_RM_NAME_EXPR_AT = 0;       // the program name's expression (text length 0)
inline constexpr int32_t CL_RM_SERVICE_LEN_AT = 24;
inline constexpr int32_t CL_RM_SERVICE_POS_AT = 28;
inline constexpr int32_t CL_RM_PROGRAM_LEN_AT = 32;
inline constexpr int32_t CL_RM_PROGRAM_POS_AT = 36;
inline constexpr int32_t CL_RM_ROUTING_LEN_AT = 40;   // not for web services
inline constexpr int32_t CL_RM_ROUTING_POS_AT = 44;
inline constexpr int32_t CL_RM_PRIORITY_AT = 48;      // expression, 0 none
inline constexpr int32_t CL_RM_WAIT_AT = 52;          // value-or-expression
inline constexpr int32_t CL_RM_NS_EXPR_AT = 56;       // web service: the namespace's expression
inline constexpr int32_t CL_RM_STATUS_LEVEL_AT = 60;
inline constexpr int32_t CL_RM_STATUS_FIELD_AT = 64;
inline constexpr int32_t CL_RM_CODE_LEVEL_AT = 68;    // not for web services
inline constexpr int32_t CL_RM_CODE_FIELD_AT = 72;
inline constexpr int32_t CL_RM_ERROR_LEVEL_AT = 76;
inline constexpr int32_t CL_RM_ERROR_FIELD_AT = 80;
inline constexpr int32_t CL_RM_RESULT_LEVEL_AT = 84;
inline constexpr int32_t CL_RM_RESULT_FIELD_AT = 88;
inline constexpr int32_t CL_RM_HEADER_LEN_AT = 92;    // web service: the header text
inline constexpr int32_t CL_RM_HEADER_POS_AT = 96;
inline constexpr int32_t CL_RM_MODE_AT = 103;         // web service: 'D' takes no program name text
inline constexpr int32_t CL_RM_NS_LEN_AT = 104;       // web service: the namespace text
inline constexpr int32_t CL_RM_NS_POS_AT = 108;

// Broker argument types a remote call sends beyond those of rq.h.
inline constexpr int8_t RM_ARG_TEXT = 1;
inline constexpr int8_t RM_ARG_OBJECT = 3;
inline constexpr int8_t RM_ARG_INTEGER = 4;
inline constexpr int8_t RM_ARG_FLOAT = 5;
inline constexpr int8_t RM_ARG_DOUBLE = 6;
inline constexpr int8_t RM_ARG_LOGICAL = 7;
inline constexpr int8_t RM_ARG_NULL = 8;
inline constexpr int8_t RM_ARG_UNCHANGED = 21;  // read back: nothing came

// Request flags of a remote call: the caller waits for the answer; the call
// has a result field.
inline constexpr uint32_t RM_FLAG_WAIT = 0x400;
inline constexpr uint32_t RM_FLAG_RESULT = 0x4000;

// Result codes of the call itself.
inline constexpr int32_t RM_CODE_NOT_BUILT = -201;     // the request was not built
inline constexpr int32_t RM_CODE_NO_ADDRESS = -113;    // a program name but no service address
inline constexpr int32_t RM_CODE_NO_PROGRAM = -114;    // no program name
inline constexpr int32_t RM_CODE_INCOMPLETE = -205;    // a program name and an address, no server
inline constexpr int32_t RM_MSG_UNKNOWN_SERVICE = 2977;

// A broker argument that owns its bytes.
struct RM_ARG {
  std::string bytes;
  int8_t type = RM_ARG_NULL;
  // The broker's view of it (valid while this lives unchanged).
  MRG_ARG view() {
    MRG_ARG a;
    a.data = bytes.empty() ? nullptr : bytes.data();
    a.length = static_cast<uint32_t>(bytes.size());
    a.type = type;
    return a;
  }
};

// The digits of a number an argument is made from: the field's picture, or
// the value's own digits for an expression's result.
struct RM_NUM_SHAPE {
  int32_t whole = 0;
  int32_t decimals = 0;
  bool negative = false;
};

// The constant-file message of a non-zero result code (0 for 0 and -10;
// 2171 for a code the table does not name).
int32_t remote_code_msg_number(int32_t code);
// Shows that message (the context's message sink): the code, or 0 for -10.
int32_t remote_code_message(GCTX& ctx, int32_t code);

// Stores the call's outcome into the call entry's fields: the status (a
// logical field: true for status 0; a numeric field: the number), the code
// (numeric fields only, not for kind 'W') and the error text (alpha
// fields, cut to the field's size).
void remote_status_store(RT& rt, const uint8_t* entry, char kind, int32_t status, int32_t code,
                         const std::string& text);

// The broker argument of a value of that attribute letter: 'A' and 'M' the
// text of size bytes (null value: type 8); 'B' the byte as a logical; 'D',
// 'T' and 'N' of at most 9 whole digits, no decimals and fewer than 15
// digits an integer; other 'N' the number's text under the picture of its
// shape with '.' as decimal separator (type 1 without decimals, the text's
// double with decimals); 'O' the large object (a BLOB_TYPE; type 8 without
// data); another letter no value (type 8).
RM_ARG remote_arg_make(char attr, const void* value, int32_t size, const RM_NUM_SHAPE& shape);

// Stores a broker value into the field (level offset, 1-based field) of the
// current task's chain: type 8 the field's own default, 4 and 7 the integer,
// 5 and 6 the floating number; other types by the field's attribute (texts
// from UTF-8 with utf8 set). Nothing for a missing field.
void remote_value_store(RT& rt, int32_t level, int32_t field, const MRG_ARG& arg, bool utf8);

// The web-service type of an argument by its type byte: 0 gives 18, 1 15,
// 2 14, 3 13, 4 12, 5 11; 7 and 8 make the value a 64-bit integer (16,
// 17); 9 makes a 4-byte integer a double (6); other bytes change nothing.
void ws_type_apply(uint8_t type_byte, RM_ARG& arg);

// The environment's threaded-call flag (process-wide, off until set): a
// waiting call outside background mode then runs its request on a thread
// of its own while the calling thread waits for it.
void remote_threaded_set(bool on);
bool remote_threaded();

// The call operation of kind 'R' or 'W' on call entry detail: always 0.
int32_t op_call_remote(RT& rt, int32_t detail);
