// The record of the flow monitor's operation event (41): kind, flow letter,
// operation id, the name the operation touches, whether it runs, and its
// description. The monitor reads it in this layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class RT;
struct OP_DEF;

inline constexpr std::size_t OP_TRACE_NAME_MAX = 300;
inline constexpr std::size_t OP_TRACE_DETAIL_MAX = 999;

struct OP_TRACE {
  int32_t kind = 0;
  int32_t flow = 0;
  int32_t id = 0;
  const char* name = "";    // NUL-terminated, at most OP_TRACE_NAME_MAX
  int32_t executed = 0;
  const char* detail = "";  // NUL-terminated, at most OP_TRACE_DETAIL_MAX
};

// The description of an operation of the current task (and into name, when
// given, the variable or file it touches).
std::string op_trace_detail(RT& rt, const OP_DEF& op, std::string* name);
