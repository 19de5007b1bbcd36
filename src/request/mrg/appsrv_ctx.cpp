#include "request/mrg/appsrv_ctx.h"

#include <strings.h>

#include <cstdio>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include "base/hooks/const_access.h"
#include "base/hooks/flwmtr.h"
#include "repository/apps/app_open.h"
#include "repository/apps/ctl_app.h"
#include "repository/task/prg_call.h"
#include "repository/task/task_def.h"
#include "request/mrg/appsrv_server.h"
#include "request/mrg/ctx_mgr.h"
#include "rt/task/rt_task.h"
#include "rt/task/task_tree.h"
#include "rt/run/gctx.h"
#include "settings/env_context.h"

APPSRV_CTX::APPSRV_CTX(GCTX* o) : owner(o) {}

APPSRV_CTX::~APPSRV_CTX() = default;

APPSRV_CTX* APPSRV_CTX::of(GCTX* ctx) { return ctx ? dynamic_cast<APPSRV_CTX*>(ctx->appsrv) : nullptr; }

void APPSRV_CTX::answer_and_drop(const char* text) {
  {
    std::lock_guard<std::mutex> g(reply_lock);
    if (reply_sent) {
      running = 0;
      return;
    }
    reply_sent = 1;
  }
  if (text && *text) {
    if (!message.empty()) message += ' ';
    message += text;
  }
  // The drop flag: the id goes out negated; -139 is sent as -138 / -139.
  const double id = owner ? -owner->context_id() : 0;
  const int32_t rc = MRGSendResponse(request_handle, id, request_sequence, RQ_ERR_CONTEXT, RQ_ERR_KILLED, 0,
                                     message.c_str());
  if (rc != 0)
    flwmtr_error(nullptr, "MRGSendResponse(): %s  (msgid %s)", loggw_error_text(rc), request_id.c_str());
  running = 0;
}

void APPSRV_CTX::reset_session() {
  session = 0;
  if (owner) {
    delete owner->bc_session;
    owner->bc_session = nullptr;
  }
}

void APPSRV_CTX::clear_program() { current_program.clear(); }

int APPSRV_CTX::run_command(const CLIENT_CMD& cmd) {
  if (!owner) return 0;
  const int32_t status = client_cmd_execute(owner->ctl_stack(), cmd);
  if (status != CALL_DONE || pending_request != 0) return 0;
  return end_context(owner);
}

namespace {

constexpr int32_t kCmdEndBrowser = 340;

// Whether exceptions reach the message box instead of being caught here.
bool exceptions_pass() { return env_globals().exception_message_box_display != 0; }

}  // namespace

int appsrv_browser_end(GCTX* ctx, bool* browser) {
  if (browser) *browser = false;
  APPSRV_CTX* a = APPSRV_CTX::of(ctx);
  if (!ctx || !a) return 0;
  const TASK_DEF* first = ctx->tree.first_main_task();
  const RT_TASK* owner = ctx->tree.owner_task_rec();
  if (!first || first->kind() != 'R' || !owner) return 0;
  if (browser) *browser = true;
  a->running = 0;
  CLIENT_CMD cmd;
  cmd.kind = CMD_EVENT;
  cmd.code = kCmdEndBrowser;
  cmd.task_id = owner->rt_id;
  cmd.owner_task = owner->rt_id;
  cmd.index = -1;
  if (exceptions_pass()) return a->run_command(cmd);
  try {
    return a->run_command(cmd);
  } catch (const std::exception& e) {
    flwmtr_error(nullptr, "Exception while closing context %.0f (%s)", ctx->context_id(), e.what());
  } catch (...) {
    flwmtr_error(nullptr, "Exception while closing context %.0f", ctx->context_id());
  }
  return 0;
}

std::string APPSRV_CTX::program_name() const {
  if (current_program.empty())
    return application == RQ_QUERY_APPLICATION && program == RQ_QUERY_PROGRAM ? "Internal" : "Unknown";
  return current_program;
}

int end_context(GCTX* ctx) {
  APPSRV_CTX* a = APPSRV_CTX::of(ctx);
  if (a) a->running = 0;
  if (env_globals().background_mode) {
    // The main program's end runs like the context's programs, beside the
    // other contexts' requests: under none of the shared locks.
    if (ctx->rt.initialised()) {
      GCTX_USE use(ctx);
      ctx->rt.apps_end();
    }
    // The context's runtime ends (its cached definitions released in the
    // order application table, task cache, sections) and its application
    // is closed before it goes.
    {
      std::lock_guard<std::recursive_mutex> serial(appsrv_app_lock());
      GCTX_USE use(ctx);
      CTL_VEC& table = ctl_vec();
      table.lock();
      ctx->rt.term();
      CTL_APP* app = ctx->apps.stack.top() == 0 ? table.get_app(0) : nullptr;
      if (app && a && a->app_held) {
        // Other contexts may hold the application still: it goes with the
        // last one.
        a->app_held = false;
        app_close(ctx->apps, 1);
        if (app->open_count.load() == 0) {
          table.close_current(ctx->apps.stack);
          appsrv_app_slot_changed().notify_all();
        }
      }
      ctx->tree.clear();
      table.unlock();
    }
    if (CTX_MGR* t = CTX_MGR::instance()) t->delete_context(ctx);
    // The contexts kept for the application go once it is closed.
    CTX_MGR::parked_free();
    return 1;
  }
  // Single-context mode: the default context serves on.
  static const char kDefault[] = "DefaultContext";
  ctx->params.set("CTX", static_cast<int32_t>(sizeof kDefault - 1), kDefault, 'A', 0, 0, 0);
  if (a) a->clear_program();
  return 0;
}

int32_t ctx_show_message(int32_t number, int32_t code, GCTX* ctx) {
  if (!ctx) return code;
  char text[MSG_TEXT_ROOM];
  const int n = const_text_get(number, text, MSG_TEXT_ROOM - 1);
  std::string line(text, static_cast<size_t>(n > 0 ? n : 0));
  if (code != 0) line += " (" + std::to_string(code) + ")";
  ctx->msgs.show_text(-1, line.data(), static_cast<int32_t>(line.size()), 0, 0);
  return code;
}

void close_context(GCTX* ctx, int notify) {
  if (!ctx) return;
  if (ctx->is_default() && ctx->context_id() == GCTX_DEFAULT_ID) return;
  APPSRV_CTX* a = APPSRV_CTX::of(ctx);
  flwmtr_debug(nullptr, "Deleting unloaded context:  Session %u, Reqid %s, at %05ld",
               static_cast<unsigned>(a ? a->session : 0), a ? a->request_id.c_str() : "",
               static_cast<long>(ctx_now() % 100000));
  const double id = ctx->context_id();
  {
    GCTX_USE use(ctx);
    bool browser = false;
    // A browser program is asked to end first; whatever it did, the
    // context goes.
    const int ended = appsrv_browser_end(ctx, &browser);
    if (!ended) end_context(ctx);
  }
  if (notify && id != GCTX_DEFAULT_ID) MRGNotifyStat(1, id);
}

namespace {

// A one-line (form-encoded) message: "@" stands for "%", then URL-decoded.
std::string message_decoded(const std::string& m) {
  const auto lf = m.find('\n');
  if (lf != std::string::npos && lf + 1 != m.size()) return m;
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(m.size());
  for (std::size_t i = 0; i < m.size(); ++i) {
    const char c = m[i] == '@' ? '%' : m[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < m.size() && hex(m[i + 1]) >= 0 && hex(m[i + 2]) >= 0) {
      out += static_cast<char>(hex(m[i + 1]) * 16 + hex(m[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// The position of the "<" of the next command element at or after from
// ("<", blanks, "command"), or npos.
std::size_t command_next(const std::string& m, std::size_t from) {
  for (std::size_t at = m.find("command", from); at != std::string::npos; at = m.find("command", at + 1)) {
    std::size_t b = at;
    while (b > 0 && m[b - 1] == ' ') --b;
    if (b > 0 && m[b - 1] == '<' && b - 1 >= from) return b - 1;
  }
  return std::string::npos;
}

// The attributes of the start tag at lt: a blank, "=" or line feed before
// each name, values in double quotes, ended by ">" or "/>".
std::map<std::string, std::string> attrs_scan(const std::string& m, std::size_t lt) {
  std::map<std::string, std::string> out;
  std::size_t i = m.find("command", lt);
  if (i == std::string::npos) return out;
  i += 7;
  while (i < m.size() && m[i] != ' ' && m[i] != '=' && m[i] != '\n' && m[i] != '>') ++i;  // "commandX..."
  auto sep = [&](char c) { return c == ' ' || c == '=' || c == '\n'; };
  while (i < m.size()) {
    while (i < m.size() && sep(m[i])) ++i;
    if (i >= m.size() || m[i] == '>' || m.compare(i, 2, "/>") == 0) break;
    const std::size_t n0 = i;
    while (i < m.size() && !sep(m[i]) && m[i] != '"' && m[i] != '>') ++i;
    const std::string name = m.substr(n0, i - n0);
    while (i < m.size() && sep(m[i])) ++i;
    if (i < m.size() && m[i] == '"') {
      const std::size_t close = m.find('"', i + 1);
      if (close == std::string::npos) break;
      out.emplace(name, m.substr(i + 1, close - i - 1));
      i = close + 1;
    } else if (name.empty()) {
      ++i;  // a stray character
    }
  }
  return out;
}

// One parsed command: its verb's kind, or -1 when it does not parse (no
// type, an unknown verb, a required attribute missing).
struct QUICK_CMD {
  int32_t kind = -1;
  bool to_html = false;
};
QUICK_CMD command_parse(const std::string& m, std::size_t lt) {
  const auto a = attrs_scan(m, lt);
  auto has = [&](const char* k) { return a.count(k) != 0; };
  QUICK_CMD c;
  const auto type = a.find("type");
  if (type == a.end()) return c;
  const char* v = type->second.c_str();
  if (strcasecmp(v, "event") == 0) {
    if (has("taskid") && (has("handlerid") || has("quarnevent")) &&
        (!has("handlerid") || a.at("handlerid").find(',') != std::string::npos))
      c.kind = has("handlerid") ? CMD_HANDLER : CMD_EVENT;
  } else if (strcasecmp(v, "recompute") == 0) {
    if (has("taskid") && has("fieldid")) c.kind = CMD_RECOMPUTE;
  } else if (strcasecmp(v, "trans") == 0) {
    if (has("taskid") && has("oper")) c.kind = CMD_TRANS;
  } else if (strcasecmp(v, "unload") == 0) {
    c.kind = CMD_UNLOAD;
  } else if (strcasecmp(v, "evaluate") == 0) {
    if (has("taskid") && has("expidx") && has("exptype")) c.kind = CMD_EVALUATE;
  } else if (strcasecmp(v, "execoper") == 0) {
    if (has("taskid") && (has("ditidx") || (has("handlerid") && has("operidx")))) {
      c.kind = CMD_EXECOPER;
      c.to_html = has("to_html") && !a.at("to_html").empty() && a.at("to_html")[0] == '1';
    }
  } else if (strcasecmp(v, "i-am-alive") == 0) {
    c.kind = CMD_ALIVE;
  } else if (strcasecmp(v, "openurl") == 0) {
    c.kind = CMD_OPENURL;
  }
  return c;
}

}  // namespace

int appsrv_quick_reply_text(const std::string& message) {
  const std::string m = message_decoded(message);
  // The commands in order, into a list of this test's own; parsing stops at
  // the first that does not parse.
  std::vector<QUICK_CMD> list;
  std::size_t at = command_next(m, 0);
  while (at != std::string::npos) {
    list.push_back(command_parse(m, at));
    if (list.back().kind < 0) break;
    at = command_next(m, at + 1);
  }
  for (const QUICK_CMD& c : list)
    if (c.kind == CMD_EXECOPER && c.to_html) return 1;
  return 0;
}

int appsrv_quick_reply(int32_t request_handle) {
  MRG_ARG* args = nullptr;
  int32_t count = 0;
  if (MRGGetRequestDetails(request_handle, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &args,
                           &count, nullptr, nullptr) != RQ_OK || !args)
    return 0;
  for (int32_t i = 0; i + 1 < count; ++i) {
    const MRG_ARG& e = args[i];
    if (e.type != 0 || !e.data) continue;
    uint32_t n = e.length;
    while (n > 0 && (e.data[n - 1] == '\0' || e.data[n - 1] == ' ')) --n;
    if (n != 4 || strncasecmp(e.data, "DATA", 4) != 0) continue;
    const MRG_ARG& v = args[i + 1];
    return appsrv_quick_reply_text(v.data ? std::string(v.data, v.length) : std::string());
  }
  return 0;
}
