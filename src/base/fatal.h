// Fatal exit: ends the process, or in the application server only the failing
// session, after an error the engine cannot recover from.
#pragma once

#include <cstdint>

// Report text formats.
inline constexpr const char* FATAL_REPORT_FORMAT = "ABNORMAL TERMINATION: %s (%ld)";

// The form used by the allocator and most callers: the calling thread's context.
void abnormal_termination(const char* message, int32_t code, int end_context);
