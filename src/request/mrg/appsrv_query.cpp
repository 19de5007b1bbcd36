// The context query: the engine's session contexts listed for the admin, or
// one of them aborted; and the per-context details it reads from other
// threads.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "request/mrg/appsrv_ctx.h"
#include "request/mrg/appsrv_server.h"
#include "request/mrg/ctx_mgr.h"
#include "rt/run/gctx.h"

inline constexpr int32_t APPSRV_QUERY_NO_CONTEXT = -197;

void APPSRV_CTX::info_request_set(const std::string& request_id, uint32_t start_tick) {
  std::lock_guard<std::mutex> g(info_lock_);
  info_.request_id = request_id;
  info_.start_tick = start_tick;
}

void APPSRV_CTX::info_task_path_set(const std::string& path) {
  std::lock_guard<std::mutex> g(info_lock_);
  info_.task_path = path;
}

void APPSRV_CTX::info_user_set(const std::string& user) {
  std::lock_guard<std::mutex> g(info_lock_);
  info_.user = user;
}

APPSRV_CTX::INFO APPSRV_CTX::info() const {
  std::lock_guard<std::mutex> g(info_lock_);
  return info_;
}

void appsrv_task_path_set(GCTX* ctx) {
  APPSRV_CTX* a = APPSRV_CTX::of(ctx);
  if (!a) return;
  std::string path;
  if (!ctx->evaluator.task_path_text(path, '.')) path.clear();
  a->info_task_path_set(path);
}

namespace {

// A request id text that reads as the number -1.
bool reads_minus_one(const std::string& text) {
  if (text.empty()) return false;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  while (end && *end == ' ') ++end;
  return end && *end == '\0' && v == -1;
}

void text_result(int32_t handle, const std::string& text) {
  std::string copy = text;
  MRG_ARG item;
  item.data = copy.data();
  item.length = static_cast<uint32_t>(copy.size());
  item.type = 1;
  MRGAddResult(handle, &item);
}

struct ROW {
  double id;
  APPSRV_CTX::INFO info;
  char state;
};

}  // namespace

namespace {

// The query's answer as results of the request: its return code.
int32_t query_results(int32_t handle, GCTX* asker) {
  MRG_ARG* args = nullptr;
  int32_t count = 0;
  MRGGetRequestDetails(handle, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &args, &count, nullptr,
                       nullptr);
  CTX_MGR* t = CTX_MGR::instance();
  int32_t rc = 0;
  if (count > 0) {
    // The first 8 bytes of the first argument: the id of the context to
    // abort.
    double id = 0;
    if (args[0].data && args[0].length >= sizeof id) std::memcpy(&id, args[0].data, sizeof id);
    rc = t && id > 0 && t->abort_context(id, asker) ? 0 : APPSRV_QUERY_NO_CONTEXT;
  } else if (t) {
    // The rows are read under the table's lock and sent after it.
    std::vector<ROW> rows;
    t->lock();
    GCTX* ctx = nullptr;
    uint32_t unload_tick = 0;
    for (int more = t->first(&ctx, &unload_tick, 1); more; more = t->next(&ctx, &unload_tick, 1)) {
      APPSRV_CTX* c = APPSRV_CTX::of(ctx);
      if (!c) continue;
      ROW row{ctx->context_id(), c->info(), 'I'};
      if (reads_minus_one(row.info.request_id)) continue;
      if (c->running.load())
        row.state = 'R';
      else if (unload_tick != 0)
        row.state = 'U';
      rows.push_back(std::move(row));
    }
    t->unlock();
    // The results are values, as a program's return value is.
    if (!rows.empty()) MRGSetFlag(handle, RQ_FLAG_RETURN_VALUE, 1);
    const uint32_t now = ctx_now();
    for (const ROW& row : rows) {
      char id[32];
      std::snprintf(id, sizeof id, "%.0f", row.id);
      const uint32_t seconds = (now - row.info.start_tick) / 1000;
      char since[32];
      std::snprintf(since, sizeof since, "%02u:%02u:%02u", seconds / 3600, seconds / 60 % 60, seconds % 60);
      std::string user = row.info.user.substr(0, 30);
      while (!user.empty() && user.back() == ' ') user.pop_back();
      while (!user.empty() && user.front() == ' ') user.erase(0, 1);
      text_result(handle, id);
      text_result(handle, row.info.request_id);
      text_result(handle, row.info.task_path);
      text_result(handle, user);
      text_result(handle, std::string(1, row.state));
      text_result(handle, since);
    }
  }
  return rc;
}

}  // namespace

void appsrv_ctx_query_reply(APPSRV_CTX& a) {
  const int32_t handle = a.request_handle;
  const int32_t rc = query_results(handle, a.owner);
  {
    std::lock_guard<std::mutex> g(a.reply_lock);
    if (a.reply_sent) return;
    a.reply_sent = 1;
  }
  MRGSendResponse(handle, -appsrv_shown_id(a), a.session, rc, 0, 0, a.message.c_str());
}

void appsrv_ctx_query_single(int32_t handle, GCTX* def) {
  const int32_t rc = query_results(handle, def);
  MRGSendResponse(handle, -CTX_MGR::new_id(0), 0, rc, 0, 0, "");
}
