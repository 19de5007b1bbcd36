// The statuses of the record cycle's failure road, shared by the
// dispatcher (fm_exec, fm/cycle), the data-file opens, the transaction
// steps and the lock manager.
#pragma once

#include <cstdint>

// Statuses that the error policy is asked about (the others are answered
// without it).
bool fm_policy_status(int32_t status);
// A server row without its communication gateway (the remote unit).
inline constexpr int32_t FM_NO_SERVER_GATEWAY = 4001;

// Final statuses of the failure road.
inline constexpr int32_t FM_FAILED = 10001;
inline constexpr int32_t FM_ABORT = 10002;
inline constexpr int32_t FM_STOP = 10003;

// The lock-wait limit ("LockWaitLimit" seconds, 600 by default) in ms.
int32_t fm_wait_limit_ms();
