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
#include <vector>

#include "platform/rq/rq.h"
#include "request/mrg/reply_out.h"
#include "request/mrg/req_args.h"
#include "settings/ctx_member.h"
#include "settings/param_dict.h"

class GCTX;
struct CLIENT_CMD;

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
  // Runs a client command in the owner's application stack. When it ends
  // the application while no request is pending, the context is ended
  // (end_context): its result. Otherwise 0.
  int run_command(const CLIENT_CMD& cmd);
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
  // What a client command leaves for the browser client's reply: the
  // in-request word, the client-focus word, the second server word (an
  // "execoper"'s result slot) and the control tasks marked as the client's
  // origin (runtime ids).
  int32_t in_request = 0;
  int32_t client_focus = 0;
  int32_t second_word = 0;
  std::vector<int32_t> client_origin;
  std::atomic<int32_t> running{0};
  std::atomic<int32_t> killed{0};
  std::string request_id;
  std::string application, program, user, password;
  std::string current_program;  // the program run by the request; empty: none
  // This context holds its application open (its open counted): only then
  // does its end close it. A request refused before the open holds none.
  bool app_held = false;
  int32_t message_code = 0;
  std::string message;
  // Set once a reply was sent for the request (with its lock).
  std::mutex reply_lock;
  int32_t reply_sent = 0;
  // The request's arguments and what its reply carries.
  REQ_ARGS args;
  REPLY_OUT reply{owner};

  // What the context query reads from other threads, with info_lock: the
  // request id text, the task path, the logged-in user and the tick the
  // context's last request started.
  struct INFO {
    std::string request_id;
    std::string task_path;
    std::string user;
    uint32_t start_tick = 0;
  };
  void info_request_set(const std::string& request_id, uint32_t start_tick);
  void info_task_path_set(const std::string& path);
  void info_user_set(const std::string& user);
  INFO info() const;

 private:
  mutable std::mutex info_lock_;
  INFO info_;
};

// The path text of the task the context runs (task names joined by "."),
// kept for the context query; called on the context's own thread as its
// tasks load and close.
void appsrv_task_path_set(GCTX* ctx);
// The context query ("__TARVIXSERVER_QUERY__") answered for the request
// running in the context: with an argument, the context whose id its first
// 8 bytes hold is aborted (0, or -197 when there is none); without, six text
// results per session context of the table. The reply is sent.
void appsrv_ctx_query_reply(APPSRV_CTX& a);
// The same in single-context mode, where the query has no context: the
// default context's session (its id, token, counter and message) is left
// alone, and the reply names a fresh id, negated.
void appsrv_ctx_query_single(int32_t handle, GCTX* def);

// Ends a context: in background mode it is deleted (1); in single-context
// mode the default context takes id -1's name back and keeps running (0).
int end_context(GCTX* ctx);
// Command 340 (the browser-client program is asked to end), built for the
// owner task of a context whose first main task is a browser program
// (kind 'R'), and run in the context (APPSRV_CTX::run_command). browser:
// whether there was such a task. The result: 1 when the context ended.
// An exception is caught and logged unless "ExceptionMessageBoxDisplay" is
// on; the context is then treated as not ended.
int appsrv_browser_end(GCTX* ctx, bool* browser);
// The quick-reply test of a request (a browser client's keep-alive): the
// value after the first name entry "DATA" among the request's arguments is
// parsed into client commands of a list of its own (the context's list is
// not touched). 1 when one of them is an "execoper" command whose "to_html"
// is set; 0 without such an entry or command, or for a bad handle.
int appsrv_quick_reply(int32_t request_handle);
// The same over a client message (the value of "DATA").
int appsrv_quick_reply_text(const std::string& message);
// Closes an idle, expired or ended context. notify: report
// MRGNotifyStat (1, id). The default context with id -1 is left alone.
void close_context(GCTX* ctx, int notify);
// Shows constant-file message number through the context's message sink,
// followed by " (code)" when code is not 0 (without a window: one
// "quarn: " line on standard error and in the error log). The code.
int32_t ctx_show_message(int32_t number, int32_t code, GCTX* ctx);
