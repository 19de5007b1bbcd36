// The application server's table of contexts (CTX_MGR) and the process-wide
// table of the contexts' event queues (CTX_QUEUES), as far as the runtime
// needs them: new context ids, the session contexts and their look-up by
// name, and the queue of each context id, into which other threads post
// (an exit request puts event 14 there).
//
// ctx_mgr_services_install() is called at start-up before any thread
// starts: contexts then take their ids and names from the table and the
// event manager finds the queues here.
#pragma once

#include <cstdint>
#include <map>

#include "base/core/critsec.h"

class GCTX;
class EVENT_Q;

class CTX_MGR {
 public:
  CTX_MGR() = default;
  ~CTX_MGR() = default;
  CTX_MGR(const CTX_MGR&) = delete;
  CTX_MGR& operator=(const CTX_MGR&) = delete;

  // The table, made by the first context of the process and freed with
  // the last one; null outside.
  static CTX_MGR* instance();

  // A new context id (1, 2, ...; never reused in the process).
  static double new_id();

  void lock() { critsec_enter(&lock_); }
  void unlock() { critsec_leave(&lock_); }

  // A new session context (id from the table), entered in the table; the
  // table owns it until delete_context.
  GCTX* create();
  // Out of the table and destroyed.
  void delete_context(GCTX* ctx);
  // The context of an id, or null; takes the lock.
  GCTX* find(double id);
  int32_t count();
  // The id of the context whose name equals name without regard to case; 0
  // when none. Takes the table's lock unless lock_held.
  double id_by_name(const char* name, int lock_held);

 private:
  CRITSEC lock_;
  std::map<double, GCTX*> contexts_;
};

// One EVENT_Q per context id, with the table's lock.
class CTX_QUEUES {
 public:
  static void lock();
  static void unlock();
  // The queue of the id; a new one when there is none and create is set,
  // else null. Callers hold the lock.
  static EVENT_Q* queue_of(double id, bool create);
  // Removes and destroys the queue of the id. Callers hold the lock.
  static void drop(double id);
  static int32_t count();
};

void ctx_mgr_services_install();
