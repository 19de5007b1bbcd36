// APPSRV_CTX: what belongs to the request running in a context (the broker
// handle, the session counters, the request's details and arguments, the
// running and killed flags, the request thread), and the operations that
// end, close or reset a context and answer a request at once.
//
// An APPSRV_CTX is used only by the thread that holds its context (see
// CTX_MGR::take); the idle pass and the shutdown may use it under the
// table's lock while no request holds the context.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/rq/rq.h"
#include "settings/ctx_member.h"
#include "settings/param_dict.h"

class GCTX;

class APPSRV_CTX : public CTX_MEMBER {
 public:
  explicit APPSRV_CTX(GCTX* owner);
  ~APPSRV_CTX() override;

  // The object of a context (null when it has none).
  static APPSRV_CTX* of(GCTX* ctx);

  // Answers the request at once with the text, status -139 and the drop
  // flag (the requester learns that the context is gone); clears the
  // running flag.
  void answer_and_drop(const char* text);
  // The session counter back to 0; the browser-client session deleted.
  void reset_session();
  void clear_program();
  // "Unknown" without a program ("Internal" for the context query), else
  // the program's name.
  std::string program_name() const;

  GCTX* owner;
  int32_t request_handle = -1;
  int32_t request_kind = 0;
  std::atomic<int32_t> request_thread{-1};  // the rqthread slot serving the request
  int32_t session = 0;
  int32_t request_session = 0;
  int32_t request_sequence = 0;
  int32_t pending_request = 0;
  std::atomic<int32_t> running{0};
  std::atomic<int32_t> killed{0};
  std::string request_id;
  std::string application, program, user, password;
  std::string current_program;  // the program run by the request; empty: none
  int32_t message_code = 0;
  std::string message;
  // Set once a reply was sent for the request (with its lock).
  std::mutex reply_lock;
  int32_t reply_sent = 0;
};

// Ends a context: in background mode it is deleted (1); in single-context
// mode the default context takes id -1's name back and keeps running (0).
int end_context(GCTX* ctx);
// Closes an idle, expired or ended context. notify: report
// MRGNotifyStat (1, id). The default context with id -1 is left alone.
void close_context(GCTX* ctx, int notify);
