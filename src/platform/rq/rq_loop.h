// The loopback transport's faults: the next call sent over "loop:NAME" is
// changed as set here (one call each time the fault is set).
#pragma once

#include <cstdint>

struct RQ_LOOP_FAULT {
  // The requester goes away right after sending: it gets
  // RQ_ERR_CLIENT_GONE at once, the server's reads and reply fail.
  bool client_gone = false;
  // The request reaches the server only after this many ms.
  int32_t delay_ms = 0;
};
void rq_loop_fault_set(const RQ_LOOP_FAULT& fault);
