#include "rt/run/run_defs.h"

#include <cstdio>
#include <string>

#include "base/core/byte_codec.h"
#include "base/core/memory.h"
#include "fm/ctx/datafile.h"
#include "fm/def/oprec.h"
#include "repository/apps/ctl_app.h"
#include "repository/task/prg_call.h"
#include "repository/task/task_def.h"
#include "rt/run/gctx.h"
#include "rt/run/rt.h"

namespace {

// A task record as the call's header: its kind, its flags, its right, and
// whether it has a stored definition (an image).
void header_of(const TASK_REC& rec, TASK_CALL_HEADER* out) {
  out->kind = static_cast<char>(rec.image[TASK_REC::KIND_AT]);
  out->flags = rec.flags();
  out->definition = bytes::get_le32s(rec.image + TASK_REC::IMAGE_SIZE_AT) != 0 ? 1 : 0;
  out->right = COMP_REF{bytes::get_le32s(rec.image + TASK_REC::KEYS_AT), bytes::get_le32s(rec.image + TASK_REC::KEYS_AT + 4)};
}

// A value-or-expression word of a task's header as a yes/no: 'Y', 'N', or
// the logical of the expression it names (evaluated in the context's
// current task); any other word is the default.
bool header_yes_no(GCTX* ctx, const TASK_DEF* task, int32_t at, char dflt) {
  int32_t v = task && task->hdr ? task->hdr->perm(at, dflt) : dflt;
  if (v < 0 && v != INT32_MIN) return ctx && ctx->evaluator.eval_logical(-v, 0) != 0;
  if (v != 'Y' && v != 'N') v = dflt;
  return v == 'Y';
}

}  // namespace

bool run_main_program(const TASK_DEF* task) { return task && task->main_program(); }

void run_task_name(const TASK_DEF* task, char out[31]) {
  const std::string n = task ? task->name() : std::string();
  std::snprintf(out, 31, "%s", n.c_str());
}

char run_task_kind(const TASK_DEF* task) { return task ? task->kind() : 'B'; }

bool run_subtask_header(const TASK_DEF* task, int32_t n, TASK_CALL_HEADER* out) {
  if (!task || n < 1 || n > static_cast<int32_t>(task->subtasks.size())) return false;
  header_of(task->subtasks[static_cast<size_t>(n - 1)], out);
  return true;
}

bool run_program_header(CTL_APP* app, int32_t n, TASK_CALL_HEADER* out) {
  if (!app || n < 1 || n > app->sec.programs.count()) return false;
  header_of(*app->sec.programs.entry(n - 1), out);
  return true;
}

int32_t run_program_call(GCTX* ctx, int32_t n) {
  if (!ctx) return 0;
  CTL_STACK& stack = ctx->ctl_stack();
  CTL_APP* app = ctl_vec().get_app(stack.top());
  if (!app || n < 1 || n > app->sec.programs.count()) return 0;
  COMP_REF ref{app->sec.programs.entry(n - 1)->id(), COMP_OWN};
  return prg_call_by_ref(stack, &ref, 0);
}

int32_t run_interactive_word(GCTX* ctx, const TASK_DEF* task) {
  return header_yes_no(ctx, task, TASK_HDR::INTERACTIVE_AT, 'Y') ? 1 : 0;
}

int32_t run_close_option(const TASK_DEF* task) { return task && task->hdr ? task->hdr->word(TASK_HDR::CLOSE_OPTION_AT) : 0; }

int32_t run_option_yes(GCTX* ctx, const TASK_DEF* task) {
  return header_yes_no(ctx, task, TASK_HDR::OPTION_AT, 'N') ? 1 : 0;
}

void run_comp_settings_load(GCTX* ctx, int32_t comp) {
  if (!ctx) return;
  ENV_RECORD& env = ctx->env;
  env.drop_top_layer();
  if (comp < 0) return;
  // The component's environment items, as its descriptor holds them.
  ctl_vec().lock();
  CTL_APP* owner = nullptr;
  int32_t position = 0;
  if (const COMP_INFO* info = ctl_vec().comp_info_at(comp, &owner, &position))
    for (int32_t i = 0; i < info->env_count(); ++i)
      env.top.set_component_item(info->env_setting(i), info->env_value(i).c_str());
  ctl_vec().unlock();
}

void run_file_close(GCTX* ctx, RT_FILE_ENTRY& e) {
  auto* file = static_cast<FM_OPEN_FILE*>(e.open);
  if (!file) return;
  // Closed for good: the resident tasks whose kept cursors read the file
  // release them first.
  if (RES_LIST* res = ctx ? ctx->rt.resident_made() : nullptr) res->file_cursors_release(file);
  // A close that lowers nothing (its slot already gone) ends the loop too.
  while (ctx && file->open_count > 0) {
    const int32_t before = file->open_count;
    if (fm_datafile_close(ctx->fm, file) != 0 || file->open_count >= before) break;
  }
  mem_release(file->phys_name);
  mem_release(file->dsrc_name);
  delete file;
  e.open = nullptr;
}
