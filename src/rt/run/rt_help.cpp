#include "rt/run/rt_help.h"

#include <cstdio>
#include <cstdlib>

#include "props/list/prop_list.h"
#include "props/tables/prop_ids.h"
#include "repository/apps/ctl_app.h"
#include "rt/run/gctx.h"
#include "rt/run/run_services.h"

namespace {

// The entry of a help reference, resolved in app (its components' entries
// through their applications).
HELP_ENTRY* entry_of(GCTX* ctx, CTL_APP* app, COMP_REF ref) {
  HELP_ENTRY* entry = nullptr;
  if (!app || !app->help_of_ref(ref, &entry, &ctx->ctl_stack())) return nullptr;
  return entry;
}

const char* text_of(HELP_ENTRY* e, int32_t id) {
  PROP_ENTRY* p = e && e->props ? e->props->PropById(id, true) : nullptr;
  const char* t = p ? p->GetStr() : nullptr;
  return t ? t : "";
}

const char* prompt_of(HELP_ENTRY* e) { return e && e->kind() == 'P' ? text_of(e, PROP_TYPE_TEXT) : ""; }

CTL_APP* main_app() { return ctl_vec().get_app(0); }

}  // namespace

int32_t help_prompt_push(GCTX* ctx, COMP_REF ref) {
  GCTX* c = gctx_of(ctx);
  if (!c) return 1;
  HELP_ENTRY* e = entry_of(c, main_app(), ref);
  if (!e) return 1;
  if (run_window_services().status_push) run_window_services().status_push(c, prompt_of(e));
  return 0;
}

int32_t help_prompt_show(GCTX* ctx, COMP_REF ref) {
  GCTX* c = gctx_of(ctx);
  if (!c) return 1;
  // A component's entry is read through its own application (help_of_ref
  // names it on the stack of current applications meanwhile).
  HELP_ENTRY* e = entry_of(c, main_app(), ref);
  if (!e) return 1;
  const char* text = prompt_of(e);
  const RUN_WINDOW_SERVICES& rs = run_window_services();
  if (*text) {
    if (rs.status_push) rs.status_push(c, text);
  } else if (rs.status_default) {
    rs.status_default(c);
  }
  return 0;
}

void help_prompt_pop(GCTX* ctx) {
  GCTX* c = gctx_of(ctx);
  if (c && run_window_services().status_pop) run_window_services().status_pop(c);
}

int32_t help_entry_show(GCTX* ctx, COMP_REF ref, char* out, int32_t length) {
  if (out && length > 0) out[0] = 0;
  if (ref.obj == 0) return 0;
  GCTX* c = gctx_of(ctx);
  if (!c) return 1;
  HELP_ENTRY* e = entry_of(c, main_app(), ref);
  if (!e) return 1;
  const RUN_WINDOW_SERVICES& rs = run_window_services();
  if (e->kind() == 'I') {
    if (rs.help_internal_show) rs.help_internal_show(c, e);
  } else if (e->kind() == 'W') {
    const char* file = text_of(e, PROP_TYPE_FILE);
    if (!*file && c->env.k.help_file) file = c->env.k.help_file;
    PROP_ENTRY* cmd = e->props ? e->props->PropById(PROP_TYPE_HELP_COMMAND, true) : nullptr;
    const int32_t command = cmd ? static_cast<int32_t>(cmd->GetWord()) : 0;
    const char* key = text_of(e, PROP_TYPE_HELP_KEY);
    const bool numeric = command == 1 || command == 3 || command == 4;
    if (out && length > 0) std::snprintf(out, static_cast<size_t>(length), "%s", file);
    if (rs.help_windows)
      rs.help_windows(c, file, command, numeric ? static_cast<int32_t>(std::strtol(key, nullptr, 10)) : 0,
                      numeric ? "" : key);
  }
  return 0;
}
