// The target of a call of a program that a component publishes, named at
// run time by its component file, the path of its application and its
// public name. A component is loaded once, from a canonical path under the
// folder of the main application's control file, and remembered per
// application.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "expr/exp_ctx.h"
#include "repository/apps/app_open.h"
#include "repository/task/task_def.h"
#include "rt/event/msg_sink.h"
#include "rt/ops/op_message_call.h"
#include "rt/run/gctx.h"
#include "rt/task/rt_task.h"

namespace {

// What a call names a component by, for each component an application
// loaded here; the component itself is in that application's list of
// dynamic components.
struct DYNAMIC_COMPONENT {
  int32_t owner_app;  // the application that loaded it
  std::string path;   // canonical
  std::string file;   // empty: loaded from the path alone
  bool no_file;
  int32_t comp;
  int32_t app;
};

// The names, under their lock (the applications' tables are shared by
// every context).
std::mutex g_lock;
std::vector<DYNAMIC_COMPONENT> g_list;

// Whether the component d names is still in its application's list of
// dynamic components with its application loaded. An application that
// closed took its list with it; the next one in its slot starts empty.
bool still_listed(CTL_VEC& v, const DYNAMIC_COMPONENT& d) {
  CTL_APP* owner = v.get_app(d.owner_app);
  if (!owner) return false;
  owner->lock();
  bool found = false;
  for (const QUARN_COMP* q : owner->dynamic)
    if (q->comp_index() == d.comp && q->app_index() == d.app) found = true;
  owner->unlock();
  return found;
}

// Drops the names of components no longer listed (callers hold g_lock).
// Every component is added through the resolve, which drops them first, so
// a name never reaches a component loaded after its own went.
void names_prune() {
  CTL_VEC& v = ctl_vec();
  v.lock();
  std::erase_if(g_list, [&v](const DYNAMIC_COMPONENT& d) { return !still_listed(v, d); });
  v.unlock();
}

// Unloads the components of application a's list, the latest loaded first:
// each one's application closed (after its own dynamic components) unless
// another open keeps it, its entry of the global component table freed;
// the list emptied. Callers hold the table lock.
void comps_unload(APP_CTX& apps, int32_t a, int depth) {
  CTL_VEC& v = ctl_vec();
  CTL_APP* app = a >= 0 && a < CTL_VEC::SLOTS ? v.get_app(a) : nullptr;
  if (!app || depth > CTL_VEC::SLOTS) return;
  std::vector<QUARN_COMP*> list;
  app->lock();
  list.swap(app->dynamic);
  app->unlock();
  COMP_TABLE& table = v.comp_table();
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    QUARN_COMP* q = *it;
    const int32_t c = q->app_index();
    if (c >= 0 && c != a && v.get_app(c)) {
      comps_unload(apps, c, depth + 1);
      apps.stack.push(c);
      app_close(apps, 1);
      if (v.get_app(c) && v.get_app(c)->open_count == 0) v.close_current(apps.stack);
      apps.stack.pop();
    }
    const auto at = static_cast<std::size_t>(q->comp_index());
    if (q->comp_index() >= 0 && at < table.slots.size() && table.slots[at] == q) table.slots[at] = nullptr;
    delete q;
  }
}

// Evaluates an alpha expression; false when it has no value. The text
// without trailing blanks.
bool eval_text(GCTX& ctx, int32_t expr, std::string* out) {
  char room[1024];
  char* buffer = room;
  int32_t n = static_cast<int32_t>(sizeof room) - 1;
  if (ctx.evaluator.eval_alpha_ptr(expr, &n, &buffer) != 'A' || !buffer || n < 0) return false;
  out->assign(buffer, static_cast<std::size_t>(n));
  while (!out->empty() && out->back() == ' ') out->pop_back();
  return true;
}

// The canonical form of path when it lies inside the folder components
// may be loaded from (symbolic links resolved, no ".." left); empty
// otherwise.
std::string canonical_inside(const std::string& path) {
  const std::string folder = dyn_comp_folder();
  char resolved[PATH_MAX], base[PATH_MAX];
  if (folder.empty() || !realpath(path.c_str(), resolved) || !realpath(folder.c_str(), base)) return {};
  const std::size_t bl = std::strlen(base);
  if (std::strncmp(resolved, base, bl) == 0 && (resolved[bl] == '/' || resolved[bl] == 0 || (bl == 1 && base[0] == '/')))
    return resolved;
  return {};
}

}  // namespace

void dyn_components_clear() {
  std::lock_guard<std::mutex> g(g_lock);
  g_list.clear();
}

void dyn_comps_unload_all(GCTX& ctx) {
  std::lock_guard<std::mutex> g(g_lock);
  CTL_VEC& v = ctl_vec();
  v.lock();
  for (int32_t s = 0; s < CTL_VEC::SLOTS; ++s) comps_unload(ctx.apps, s, 0);
  v.unlock();
  g_list.clear();
}

int32_t dyn_component_resolve(RT& rt, int32_t detail, COMP_REF* out, int32_t message) {
  GCTX& ctx = *rt.context();
  TASK_DEF* task = ctx.tree.cur.task;
  const uint8_t* e = task ? task->entry(TT_CALLS, detail - 1) : nullptr;
  if (!e) return -1;
  const auto fail = [&](int32_t msg, bool always) {
    if (msg && (message || always)) ctx.msgs.show(msg, 1, nullptr, 0, 0, 0, 0);
    return -1;
  };
  int32_t app = ctx.ctl_stack().top();
  int32_t comp = COMP_OWN;
  std::string file, path, name;
  const int32_t fx = ent_word(e, CL_COMP_FILE_AT), px = ent_word(e, CL_COMP_PATH_AT), nx = ent_word(e, CL_PUBLIC_AT);
  if (fx && eval_text(ctx, fx, &file) && static_cast<int32_t>(file.size()) > DYN_FILE_MAX) return fail(2877, false);
  if (px && eval_text(ctx, px, &path) && static_cast<int32_t>(path.size()) > DYN_PATH_MAX) return fail(221, false);
  if (!file.empty() && path.empty()) return fail(164, true);
  if (!nx) return fail(165, false);
  if (!eval_text(ctx, nx, &name) || name.empty() || static_cast<int32_t>(name.size()) > DYN_PUBLIC_MAX)
    return fail(166, false);
  if (!path.empty()) {
    // With a component file the path names its folder.
    const std::string canon = canonical_inside(file.empty() ? path : path + "/" + file);
    if (canon.empty()) return fail(221, true);
    const int32_t owner = app;
    std::lock_guard<std::mutex> g(g_lock);
    names_prune();
    bool found = false;
    for (const DYNAMIC_COMPONENT& d : g_list) {
      if (d.owner_app != owner) continue;
      const bool with_file = !d.no_file && !d.file.empty();
      if (with_file != !file.empty() || (with_file && d.file != file)) continue;
      if (d.path != canon) continue;
      comp = d.comp;
      app = d.app;
      found = true;
      break;
    }
    if (!found) {
      if (!message) return -1;  // a probe never loads
      const RT_TASK* keep = ctx.tree.cur.rt;
      const int32_t keep_id = keep ? keep->rt_id : 0;
      int32_t c = COMP_OWN;
      const int32_t a = dyn_comp_load(ctx.apps, canon.c_str(), &c);
      if (keep && (!ctx.tree.cur.rt || ctx.tree.cur.rt->rt_id != keep_id)) {
        ctx.tree.select_by_id(keep_id, true);
        task_tree_select_top(ctx.tree);
      }
      if (a < 0) return fail(221, true);
      g_list.push_back({owner, canon, file, file.empty(), c, a});
      comp = c;
      app = a;
    }
  }
  const int32_t number = prg_pos_by_name(app, name.c_str());
  if (number < 1) return fail(166, false);
  *out = {number, comp};
  return 0;
}
