// The per-context side state of the built-ins that reach outside.
#include "builtins/side_state.h"

#include <mutex>
#include <utility>

#include "builtins/http/client_certs.h"
#include "expr/exp_ctx.h"

namespace {

std::mutex g_lock;
std::vector<std::pair<const EXP_CTX*, std::unique_ptr<BUILTIN_SIDE>>> g_sides;

}  // namespace

BUILTIN_SIDE::BUILTIN_SIDE() = default;
BUILTIN_SIDE::~BUILTIN_SIDE() = default;

BUILTIN_SIDE& builtin_side(EXP_CTX& ctx) {
  std::lock_guard<std::mutex> hold(g_lock);
  for (auto& e : g_sides) {
    if (e.first != &ctx) continue;
    if (ctx.vector_value != e.second.get()) {
      e.second = std::make_unique<BUILTIN_SIDE>();
      ctx.vector_value = e.second.get();
    }
    return *e.second;
  }
  g_sides.emplace_back(&ctx, std::make_unique<BUILTIN_SIDE>());
  ctx.vector_value = g_sides.back().second.get();
  return *g_sides.back().second;
}

void builtin_side_release(EXP_CTX& ctx) {
  std::unique_ptr<BUILTIN_SIDE> gone;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    for (auto it = g_sides.begin(); it != g_sides.end(); ++it) {
      if (it->first == &ctx) {
        gone = std::move(it->second);
        g_sides.erase(it);
        break;
      }
    }
  }
  ctx.vector_value = nullptr;
}
