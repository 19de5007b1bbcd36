// The display text of an event descriptor.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/text/key_names.h"
#include "base/value/times.h"
#include "expr/exp_ctx.h"
#include "expr/exp_text.h"
#include "props/props_services.h"
#include "repository/apps/app_refs.h"
#include "repository/const_file.h"
#include "repository/db_error_kinds.h"
#include "repository/task/task_vars.h"
#include "rt/run/gctx.h"
#include "rt/dispatch/app_table.h"
#include "rt/dispatch/dispatch_services.h"
#include "rt/dispatch/task_handlers.h"
#include "rt/dispatch/rt_event.h"
#include "rt/event/trigger.h"
#include "rt/event/event_ctx.h"
#include "rt/task/task_tree.h"

namespace {

constexpr int32_t MSG_REF_REFUSED = 923;
constexpr int32_t MSG_TIME_PICTURE = 2547;
constexpr char CLASS_UNKNOWN[] = "(unknown class)";

// Cuts blanks and NULs from the end only; leading and inner ones stay. The caller must pass an n
// that lies within the buffer.
std::string trimmed(const char* p, std::size_t n) {
  std::string s(p, n);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

// Expression n of the task (the current one when null).
std::string expr_text(GCTX* ctx, int32_t n, const TASK_DEF* task) {
  // Expression numbers start at 1. Anything lower reads as a single blank, while a missing context
  // gives an empty string.
  if (n < 1) return " ";
  EXP_CTX* e = ctx ? &ctx->evaluator : nullptr;
  TASK_TREE* tree = dispatch_tree(ctx);
  if (!e) return "";
  const int32_t depth = tree ? task_tree_depth(*tree) : 0;
  // A 1-based level, so 0 means no switch is needed. The walk goes from the innermost task
  // outwards and stops at the first match; a task that isn't in the tree leaves the selected level
  // as it is.
  int32_t at = 0;
  if (tree && task && tree->cur.task != task)
    for (int32_t i = depth - 1; i >= 0 && !at; --i)
      if (tree->task_at(i) == task) at = i + 1;
  if (at) task_tree_select_level(*tree, at);
  char buffer[1001] = {};
  const int32_t n_out = expr_text_of(*e, n, buffer);
  // Undoes the switch by selecting the innermost level; without it the tree would stay on the
  // other task's level after a call that only builds text.
  if (at) task_tree_select_level(*tree, depth);
  // The max comes before the cast because a negative count would turn into a huge size.
  return trimmed(buffer, static_cast<std::size_t>(std::max(n_out, 0)));
}

std::string user_event_text(GCTX* ctx, const TriggerClass& t) {
  TASK_TREE* tree = dispatch_tree(ctx);
  if (!tree) return "";
  const TriggerClass::OBJ_REF& ref = t.reference;
  const TASK_DEF* task = nullptr;
  if (ref.comp.comp < 0) {
    // Levels count outwards from the innermost task: at depth 3, level 0 gives index 2 and level 2
    // gives the root at index 0. Level 3 gives -1, hence no task and an empty text.
    const int32_t i = ref.task_level == TASK_LEVEL_MAIN ? tree->relative_index(TASK_LEVEL_MAIN)
                                                        : task_tree_depth(*tree) - 1 - ref.task_level;
    task = i >= 0 ? tree->task_at(i) : nullptr;
  } else {
    const int32_t app = dispatch_comp_app_index(ref.comp.comp);
    task = app >= 0 ? tree->app_root_task(app) : nullptr;
  }
  USER_EVENT_VIEW u;
  // Event numbers in the reference are 1-based and the look-up is 0-based, hence the range check
  // from 1 to the count and the minus one.
  if (!task || ref.comp.obj < 1 || ref.comp.obj > task_user_event_count(task) ||
      !task_user_event_at(task, ref.comp.obj - 1, &u))
    return "";
  if (u.description && u.description_length > 0)
    return trimmed(u.description, static_cast<std::size_t>(u.description_length));
  return u.public_name ? trimmed(u.public_name, strnlen(u.public_name, 30)) : "";
}

std::string com_text(GCTX* ctx, const TriggerClass& t, int32_t width) {
  std::string out;
  std::string buffer(static_cast<std::size_t>(std::max(width, 1)), '\0');
  // A field takes precedence over a class id. With neither, the text is just the dot and the name,
  // or empty without a name.
  if (!t.has_no_field()) {
    if (ctx) task_field_name(ctx->ctl_stack(), buffer.data(), width, t.task_level, t.field_index);
    out = trimmed(buffer.data(), strnlen(buffer.data(), static_cast<std::size_t>(width)));
  } else if (!t.class_id_is_null()) {
    props_com_services().class_name(t.class_id, buffer.data(), width);
    const int32_t n = static_cast<int32_t>(strnlen(buffer.data(), static_cast<std::size_t>(width)));
    out = n > 0 ? trimmed(buffer.data(), static_cast<std::size_t>(std::min(n, width))) : CLASS_UNKNOWN;
  }
  if (t.name) out += std::string(".") + t.name;
  return out;
}

}  // namespace

// Builds the whole text first and cuts it to the buffer at the end, so the cases need not care
// about width. The result is the length without the terminator.
int32_t TriggerClass::to_text(GCTX* ctx, char* buffer, int32_t width, const TASK_DEF* task) const {
  if (!buffer || width < 1) return 0;
  std::string text;
  // A component's event only when the component publishes it.
  const bool ref_passes = reference.comp.obj == 0 || reference.comp.comp < 0 ||
                          (ctx && user_event_ref_accept(reference.comp, &ctx->ctl_stack()) != 0);
  // A component reference without a context is refused as well, and the message then replaces the
  // text whatever the kind.
  if (!ref_passes) {
    text = const_msg_str(MSG_REF_REFUSED);
  } else {
    switch (kind) {
      case 'E':
      case 'P':
        text = expr_text(ctx, expr_number, task);
        break;
      case 'I': {
        char name[19] = {};
        const int32_t n = action_name_get(internal_code, name, 18, 1);
        text.assign(name, static_cast<std::size_t>(std::clamp(n, 0, 18)));
        break;
      }
      case 'N':
        break;
      case 'R': {
        if (error_code == EV_NO_ERROR) {
          text = "    ";
          break;
        }
        char out[61] = {};
        status_text_blank(error_code, out, 60);
        text = trimmed(out, 60);
        // Short or empty status texts are padded to four characters, the same length as the blank
        // text for no error.
        if (text.size() < 4) text.resize(4, ' ');
        break;
      }
      case 'S': {
        char name[64] = {};
        const int n = kbd_key_name(key_code, name, 63);
        text.assign(name, static_cast<std::size_t>(std::clamp(n, 0, 63)));
        break;
      }
      case 'T': {
        std::string picture = const_msg_str(MSG_TIME_PICTURE);
        // Covers a constant file that yields no picture.
        if (picture.empty()) picture = "HH:MM:SS";
        char out[64] = {};
        const int n = time_to_text(out, 63, seconds, picture.c_str());
        text = trimmed(out, static_cast<std::size_t>(std::clamp(n, 0, 63)));
        break;
      }
      case 'U':
        text = user_event_text(ctx, *this);
        break;
      case 'X':
        text = com_text(ctx, *this, width);
        break;
      default:
        text = "???";
        break;
    }
  }
  // One byte is held back for the terminator: a width of 10 takes at most 9 characters, and a
  // width of 1 gives an empty string and returns 0.
  const auto n = static_cast<int32_t>(std::min<std::size_t>(text.size(), static_cast<std::size_t>(width - 1)));
  std::memcpy(buffer, text.data(), static_cast<std::size_t>(n));
  buffer[n] = '\0';
  return n;
}
