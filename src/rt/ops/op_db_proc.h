// The database procedure call of a call operation of kind 'U'.
#pragma once

#include <cstdint>
#include <string>

class RT;
struct FM_PROC_ARG;

// The call entry's procedure kind letter: 'S' mode 1, 'F' mode 2, else 0.
inline constexpr int32_t CL_PROC_KIND_AT = 101;

// An identifier of letters, digits and '_' in parts joined by '.', each part
// starting with a letter or '_', with an optional leading '@'.
bool db_proc_name_valid(const std::string& name);
// 1 when the procedure was called successfully; changed values of variable
// arguments are stored back (only then).
int32_t op_call_udp(RT& rt, int32_t detail);
