// The loopback transport's faults: the next call sent over "loop:NAME" is
// changed as set here (one call each time the fault is set); and the
// server's start refused.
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
// The next MRGStartup answers code (not 0) and registers nothing; 0
// takes a code set back.
void rq_start_fault_set(int32_t code);
