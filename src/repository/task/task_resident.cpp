#include "repository/task/task_resident.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <utility>

#include "base/hooks/flwmtr.h"
#include "fm/cycle/table_ops.h"
#include "props/forms/dsp.h"
#include "repository/apps/app_open.h"
#include "repository/apps/ctl_app.h"
#include "repository/task/task_cache.h"
#include "repository/task/task_load.h"

namespace {

RES_SERVICES g_res;

const char* what(int program) { return program == 1 ? "Program" : "Task"; }

// A private copy of a form set.
DSP_SET* forms_copy(const DSP_SET* from) {
  auto* s = new DSP_SET();
  if (from)
    for (const auto& f : from->forms) s->forms.push_back(std::make_unique<DSP>(*f, true));
  return s;
}

// The set holds exactly what forms_copy(from) would make.
bool forms_same_as_copy(const DSP_SET& set, const DSP_SET* from) {
  const std::size_t n = from ? from->forms.size() : 0;
  if (set.forms.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (!set.forms[i] || !from->forms[i] || !set.forms[i]->same_as_copy_of(*from->forms[i], true)) return false;
  return true;
}

}  // namespace

RES_SERVICES res_services_set(const RES_SERVICES& s) { return std::exchange(g_res, s); }

void RES_LIST::trace(const TASK_DEF* def, std::string_view text, bool decorate) {
  if (!flwmtr_active()) return;
  // Once the list is full the oldest line's room takes the new one.
  std::string line;
  if (traces_.size() == TRACES_KEPT) {
    line = std::move(traces_.front());
    traces_.pop_front();
  }
  line.assign(text);
  traces_.push_back(std::move(line));
  task_trace(ctx_, def, traces_.back().c_str(), decorate);
}

void RES_LIST::ini() {
  list_.clear();
  open_.clear();
  trace(nullptr, "TASK: Resident ini", false);
}

DSP_SET* RES_LIST::forms_take(const TASK_DEF* def) {
  for (auto k = kept_forms_.begin(); k != kept_forms_.end(); ++k) {
    if (k->def != def) continue;
    DSP_SET* set = k->forms;
    kept_forms_.erase(k);
    // The set a closed instance left, when it is still what a fresh copy of
    // the definition's forms would be (nothing of the run stayed in it).
    if (forms_same_as_copy(*set, def->forms)) return set;
    delete set;
    break;
  }
  return forms_copy(def->forms);
}

void RES_LIST::forms_keep(const TASK_DEF* def, DSP_SET* forms) {
  if (!forms) return;
  if (!def) {
    delete forms;
    return;
  }
  for (auto k = kept_forms_.begin(); k != kept_forms_.end(); ++k)
    if (k->def == def) {
      delete k->forms;
      kept_forms_.erase(k);
      break;
    }
  if (kept_forms_.size() >= FORMS_KEPT) {
    delete kept_forms_.back().forms;
    kept_forms_.pop_back();
  }
  kept_forms_.insert(kept_forms_.begin(), KEPT_FORMS{def, forms});
}

void RES_LIST::forms_kept_clear() {
  for (KEPT_FORMS& k : kept_forms_) delete k.forms;
  kept_forms_.clear();
}

void RES_LIST::trm() {
  forms_kept_clear();
  if (list_.empty() && open_.empty()) return;
  trace(nullptr, "TASK: Resident Trm - start", false);
  while (!list_.empty()) {
    RES_ENTRY* e = list_.front();
    e->fathers = 0;
    e->sons.clear();
    e->open_count = 0;
    remove(e);
  }
  open_.clear();
  copies_.clear();
  copy_rt_.clear();
  forms_kept_clear();
  trace(nullptr, "TASK: Resident Trm - end", false);
}

int RES_LIST::task_open(COMP_REF ref, int program, const uint8_t* image, std::size_t len) {
  TASK_REC* rec = task_rec_of(ctx_, ref, program);
  if (!rec) return 0;
  const bool resident = (rec->flags() & TASK_FLAG_RESIDENT) != 0;
  COMP_REF r = ref;
  const int32_t app = ctl_vec().resolve_ref_idx(&r, &ctx_);
  RES_ENTRY* e = nullptr;
  if (resident)
    for (RES_ENTRY* x : list_)
      if (x->resident && x->def && x->def->prg_id() == rec->id() && x->def->task_id() == rec->task_id() && x->app == app)
        e = x;
  const bool found = e != nullptr;
  bool copy = false;
  if (found) {
    copy = e->open_count >= 1;
    reuse(e);
  } else {
    auto fresh = std::make_unique<RES_ENTRY>();
    g_res.handlers_enable(&ctx_, false);
    const int ok = task_cache_load(ctx_, ref, program, image, len);
    const auto& t = taskdef_services();
    TASK_DEF* def = ok ? t.current_task(&ctx_) : nullptr;
    if (!def) {
      g_res.handlers_enable(&ctx_, true);
      return 0;
    }
    e = fresh.release();
    e->def = def;
    e->app = app;
    e->forms = forms_take(def);
    e->rt = g_res.rt_new(&ctx_, e, resident ? 'r' : 'n');
    g_res.level_set(&ctx_, e->rt, e->forms);
    g_res.handlers_enable(&ctx_, true);
    list_.push_back(e);
    // The texts are built only for an active monitor.
    if (flwmtr_active()) {
      if (program == 1 && ref.comp != COMP_OWN)
        trace(nullptr, "Loading Program " + std::to_string(ref.obj) + " from the Component " + std::to_string(ref.comp + 1) + " ctl",
              false);
      else
        trace(def, std::string("Loading ") + what(program) + " " + std::to_string(ref.obj), true);
    }
  }
  if (resident) {
    if (flwmtr_active())
      trace(e->def, std::string(what(program)) + " Requested " + (found ? "" : "not ") + "found in Resident list", true);
    RES_ENTRY* father = open_.empty() ? nullptr : open_.back();
    if (father && father != e &&
        (!found || std::find(father->sons.begin(), father->sons.end(), e) == father->sons.end())) {
      father->sons.push_back(e);
      ++e->fathers;
      if (flwmtr_active()) trace(e->def, std::string(what(program)) + " added to calling father list", true);
    }
  }
  e->resident = resident ? 1 : 0;
  ++e->open_count;
  open_.push_back(e);
  copies_.push_back(copy);
  copy_rt_.push_back(copy ? g_res.rt_copy(&ctx_, e->rt) : e->rt);
  if (copy) {
    g_res.level_set(&ctx_, copy_rt_.back(), nullptr);
    if (flwmtr_active()) trace(e->def, std::string(what(e->def->program)) + " is recursive called", true);
  }
  return 1;
}

void RES_LIST::reuse(RES_ENTRY* e) {
  taskdef_services().node_append(&ctx_, e->def, e->def->forms);
  if (e->open_count < 1) g_res.level_set(&ctx_, e->rt, e->forms);
}

void RES_LIST::task_close() {
  if (open_.empty()) return;
  RES_ENTRY* e = open_.back();
  const bool copy = copies_.back();
  void* rt = copy_rt_.back();
  open_.pop_back();
  copies_.pop_back();
  copy_rt_.pop_back();
  trace(e->def, "Closing Task", true);
  if (copy && rt != e->rt) g_res.rt_free(&ctx_, rt);
  --e->open_count;
  remove(e);
  // The level goes back to the cache (the kept main program's node only
  // leaves the chain: task_pop knows it).
  task_cache_pop(ctx_);
}

bool RES_LIST::open_call_to_top(const void* rt) {
  for (std::size_t i = copy_rt_.size(); i-- > 0;) {
    if (copy_rt_[i] != rt) continue;
    if (i + 1 == copy_rt_.size()) return true;
    RES_ENTRY* e = open_[i];
    const bool copy = copies_[i];
    void* r = copy_rt_[i];
    open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(i));
    copies_.erase(copies_.begin() + static_cast<std::ptrdiff_t>(i));
    copy_rt_.erase(copy_rt_.begin() + static_cast<std::ptrdiff_t>(i));
    open_.push_back(e);
    copies_.push_back(copy);
    copy_rt_.push_back(r);
    return true;
  }
  return false;
}

void RES_LIST::remove(RES_ENTRY* e) {
  if (e->fathers > 0 || e->open_count > 0) return;
  trace(e->def, "tsk is totaly removed from memory", true);
  std::vector<RES_ENTRY*> sons;
  sons.swap(e->sons);
  for (RES_ENTRY* s : sons) {
    --s->fathers;
    remove(s);
  }
  if (e->resident) g_res.cursors_release(&ctx_, e, 'n');
  if (e->def && e->def->kind() == 'R' && e->rt) ended_add(g_res.rt_id(e->rt));
  if (e->rt) g_res.rt_free(&ctx_, e->rt);
  forms_keep(e->def, e->forms);
  list_.erase(std::remove(list_.begin(), list_.end(), e), list_.end());
  delete e;
}

void RES_LIST::file_cursors_release(void* file) {
  RES_ENTRY* cur = current();
  for (RES_ENTRY* e : list_) {
    if (!e->resident || e == cur || !e->rt) continue;
    ctx_.push(e->app);
    const bool marked = g_res.rt_mark_file(&ctx_, e->rt, file);
    ctx_.pop();
    if (marked) g_res.cursors_release(&ctx_, e, 'r');
  }
}

void RES_LIST::cursors_release_all() {
  for (RES_ENTRY* e : list_) {
    if (!e->rt) continue;
    ctx_.push(e->app);
    g_res.cursors_release(&ctx_, e, 'r');
    ctx_.pop();
  }
}

int RES_LIST::file_close(void* file, bool for_good) {
  if (for_good) file_cursors_release(file);
  FM_CTX* fm = ctx_.owner ? ctx_.owner->fm : nullptr;
  if (!fm || !file) return -1;
  return fm_file_close(*fm, static_cast<FM_OPEN_FILE*>(file));
}

int32_t RES_LIST::ended_add(int32_t id) {
  ended_.push_back(id);
  return static_cast<int32_t>(ended_.size());
}

int RES_LIST::ended_has(int32_t id) const {
  return std::find(ended_.begin(), ended_.end(), id) != ended_.end() ? 1 : 0;
}
