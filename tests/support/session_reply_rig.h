// A session of the application server on the request transport, for the
// tests of what a failing session answers: the start-up's tables with the
// context table's (once per process), background mode on, the server
// started on a loop port, and session contexts of the context table (made
// with the process's first context), each serving one request that a
// requester thread sent. The
// reply the requester got (status, result, text, the context id it names)
// is read back once the session answered. The contexts still in the table
// go with the rig; the default context is the test's own.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/rq/rq.h"
#include "platform/thread.h"
#include "request/mrg/appsrv_ctx.h"
#include "request/mrg/ctx_mgr.h"
#include "rt/run/gctx.h"
#include "settings/env_context.h"
#include "support/startup_context.h"

// What the requester of a session's request got back.
struct SESSION_REPLY {
  int32_t sent = -1;  // the broker's result of the request (0: a reply came)
  int32_t status = 0;
  int32_t result = 0;
  std::string text;
  double context_id = 0;  // negative: the context was dropped
};

class SESSION_REPLY_RIG {
 public:
  static constexpr const char* ADDRESS = "loop:session";

  SESSION_REPLY_RIG() {
    kept_background_ = env_globals().background_mode;
    env_globals().background_mode = 1;
    startup_rc_ = MRGStartup("Mrg", 0, "", 1, ADDRESS, "", "", 0, "", nullptr, nullptr, nullptr);
    started_ = startup_rc_ == 0;
  }
  ~SESSION_REPLY_RIG() { end(); }
  SESSION_REPLY_RIG(const SESSION_REPLY_RIG&) = delete;
  SESSION_REPLY_RIG& operator=(const SESSION_REPLY_RIG&) = delete;

  // The contexts left in the table deleted, the server stopped, the
  // requesters' replies in (before the default context goes).
  void end() {
    if (ended_) return;
    ended_ = true;
    if (CTX_MGR* t = CTX_MGR::instance()) {
      std::vector<GCTX*> left;
      GCTX* c = nullptr;
      t->lock();
      for (int more = t->first(&c, nullptr, 0); more; more = t->next(&c, nullptr, 0)) left.push_back(c);
      t->unlock();
      for (GCTX* x : left) t->delete_context(x);
    }
    MRGCleanup();  // requests left unanswered are dropped
    for (auto& r : requests_) finish(*r);
    env_globals().background_mode = kept_background_;
  }

  bool started() const { return started_; }
  int32_t startup_rc() const { return startup_rc_; }
  // The context table: made with the process's first context.
  CTX_MGR* table() { return CTX_MGR::instance(); }

  // A new context of the table serving a request of its own: the
  // application-server object running with the request's handle. Null when
  // the request did not reach the server.
  GCTX* session() {
    CTX_MGR* t = table();
    if (!started() || !t) return nullptr;
    GCTX* ctx = t->new_context();
    APPSRV_CTX* a = APPSRV_CTX::of(ctx);
    if (!a) return nullptr;
    auto r = std::make_unique<REQUEST>();
    r->ctx = ctx;
    r->handle = QNReqBuildServiceRequestEx(1, ctx->context_id(), 0, "App", "Prog", 0, RQ_FLAG_RESULTS, "ann", "",
                                           "", 10000, 0, 0, ADDRESS, "App");
    if (r->handle < 0) return nullptr;
    REQUEST* raw = r.get();
    r->sender = std::make_unique<plat::thread>([raw] {
      char text[512] = {};
      raw->reply.sent = QNReqExecuteRequest(raw->handle, ADDRESS, &raw->reply.status, &raw->reply.result, nullptr,
                                            0, nullptr, text, sizeof text);
      raw->reply.text = text;
      int32_t sequence = 0, rc3 = 0;
      QNReqGetReplyContext(raw->handle, &raw->reply.context_id, &sequence, &rc3, nullptr);
    });
    int32_t rh = 0;
    if (MRGWaitRequest(&rh) != 0 || MRGRecvRequest(rh) != 0) return nullptr;
    a->request_handle = rh;
    {
      std::lock_guard<std::mutex> g(a->reply_lock);
      a->reply_sent = 0;
    }
    a->running = 1;
    ids_.push_back(ctx->context_id());
    requests_.push_back(std::move(r));
    return ctx;
  }

  // The reply to the request of the session made n-th (from 0), once the
  // requester has it.
  SESSION_REPLY reply(size_t n) {
    if (n >= requests_.size()) return SESSION_REPLY{};
    finish(*requests_[n]);
    return requests_[n]->reply;
  }
  // The session's id as it was made (the context may be gone).
  double id(size_t n) const { return n < ids_.size() ? ids_[n] : 0; }
  // Whether the table still holds a context of that id.
  bool holds(double id) {
    CTX_MGR* t = table();
    if (!t) return false;
    bool found = false;
    GCTX* c = nullptr;
    t->lock();
    for (int more = t->first(&c, nullptr, 0); more; more = t->next(&c, nullptr, 0))
      found = found || c->context_id() == id;
    t->unlock();
    return found;
  }

 private:
  struct REQUEST {
    GCTX* ctx = nullptr;
    int32_t handle = -1;
    std::unique_ptr<plat::thread> sender;
    SESSION_REPLY reply;
    bool ended = false;
  };
  static void finish(REQUEST& r) {
    if (r.ended) return;
    r.ended = true;
    if (r.sender) r.sender->join(15000);
    if (r.handle >= 0) QNReqEndRequest(r.handle);
  }

  int32_t startup_rc_ = 0;
  bool started_ = false;
  bool ended_ = false;
  int kept_background_ = 0;
  std::vector<std::unique_ptr<REQUEST>> requests_;
  std::vector<double> ids_;
};
