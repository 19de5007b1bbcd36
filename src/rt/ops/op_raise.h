// The raise-event operation.
#pragma once

#include <cstdint>

class RT;

// Raise entry (the 88-byte table; its event descriptor is kept packed
// beside it): destination expression (0: the own context), the wait word
// (value-or-expression: raise at once), the argument count and the first
// argument (1-based, in the 36-byte argument table).
inline constexpr int32_t RE_DEST_AT = 0;
inline constexpr int32_t RE_WAIT_AT = 76;
inline constexpr int32_t RE_ARGC_AT = 80;
inline constexpr int32_t RE_ARG_FIRST_AT = 84;

void op_raise_event(RT& rt, int32_t detail);
