// CALL_ARGS: the arguments a caller hands to a called task. The record holds
// no values: it points at argument records that the caller owns or lends,
// or only gives their count. The called task binds argument i to its
// parameter i (a variable at a level offset and field index above the
// calling task, or an expression), and at its end writes changed
// by-reference parameters back through the same records.
#pragma once

#include <cstdint>

// Kinds.
inline constexpr int32_t CALL_ARGS_LIST = 0;    // 36-byte argument records
inline constexpr int32_t CALL_ARGS_LIST24 = 1;  // 24-byte argument records
inline constexpr int32_t CALL_ARGS_COUNT = 2;   // a count only

inline constexpr int32_t CALL_ARG_SIZE = 36;
inline constexpr int32_t CALL_ARG24_SIZE = 24;

// A 36-byte argument record (the argument table of a call operation or of
// an event handler); the bytes not named belong to its builder.
struct CALL_ARG {
  int32_t word1;
  int32_t level;  // level offset of the variable above the calling task
  int32_t field;  // field index of the variable
  int32_t expr;   // expression number; 0 = the argument is a variable
  int32_t word5;
  uint8_t value_only;  // non-zero: never written back (byte 21)
  uint8_t bytes[15];
};
static_assert(sizeof(CALL_ARG) == CALL_ARG_SIZE, "a call argument has 36 bytes");

struct CALL_ARG24 {
  int32_t word1;
  int32_t level;
  int32_t field;
  int32_t expr;
  uint8_t value_only;  // byte 16
  uint8_t bytes[7];
};
static_assert(sizeof(CALL_ARG24) == CALL_ARG24_SIZE, "a short call argument has 24 bytes");

struct CALL_ARGS {
  int32_t kind = CALL_ARGS_COUNT;
  int32_t count = 0;
  CALL_ARG* list = nullptr;
  CALL_ARG24* list24 = nullptr;
  int32_t owner = 0;  // 1: the array is the record's and freed by release

  // owner 1: the array was allocated with new[] and becomes the record's.
  CALL_ARGS* init_list(int32_t n, CALL_ARG* args, int32_t owner_flag);
  CALL_ARGS* init_list24(int32_t n, CALL_ARG24* args, int32_t owner_flag);
  CALL_ARGS* init_count(int32_t n);
  // Frees an owned array; a lent array and a count are left alone.
  void release();

  int32_t kind_get() const { return kind; }
  int32_t count_get() const { return count; }
  // Argument i (0-based, not checked against the count; callers loop up to
  // it). A count-only record answers -1, and 0 for the value-only byte.
  int32_t arg_word1(int32_t i) const { return item(i, &CALL_ARG::word1, &CALL_ARG24::word1, -1); }
  int32_t arg_level(int32_t i) const { return item(i, &CALL_ARG::level, &CALL_ARG24::level, -1); }
  int32_t arg_field(int32_t i) const { return item(i, &CALL_ARG::field, &CALL_ARG24::field, -1); }
  int32_t arg_expr(int32_t i) const { return item(i, &CALL_ARG::expr, &CALL_ARG24::expr, -1); }
  int32_t arg_value_only(int32_t i) const {
    return item(i, &CALL_ARG::value_only, &CALL_ARG24::value_only, 0);
  }

 private:
  template <class T, class T24>
  int32_t item(int32_t i, T CALL_ARG::*member, T24 CALL_ARG24::*member24, int32_t none) const {
    if (kind == CALL_ARGS_LIST && list) return list[i].*member;
    if (kind == CALL_ARGS_LIST24 && list24) return list24[i].*member24;
    return none;
  }
};

// A new record (heap) and its destruction (release, then delete), for the
// callers that pass ownership to a task call.
CALL_ARGS* call_args_new();
void call_args_destroy(CALL_ARGS* args);
