/*
 * Helpers for form output that work on character buffers, argument entries and a shared array of
 * sub-entries. Building a label releases the old text first and then allocates one fixed-size
 * block, so an entry holds at most one label. The splice changes the array and the positions that
 * items keep into it in one call, and the list's destructor empties that array through the same
 * counted-array routine.
 */
#include "print/form_utils.h"

#include <cstdio>
#include <cstring>

#include "base/core/counted_array.h"
#include "base/core/memory.h"
#include "base/sys/file_path.h"
#include "props/forms/dsp.h"
#include "repository/const_file.h"
#include "repository/task/task_def.h"
#include "repository/task/task_vars.h"
#include "rt/run/gctx.h"
#include "rt/task/task_tree.h"
#include "settings/env_keys.h"

int32_t text_before_bar(const char* text, int32_t length) {
  if (!text || length <= 0) return 0;
  int32_t n = length;
  for (int32_t i = 0; i < length; ++i)
    if (text[i] == '|' && path_is_separator(text, i)) {
      // For "ab |c" the scan stops at 3 and the trim below takes the blank off, giving 2.
      n = i;
      break;
    }
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\0')) --n;
  return n;
}

bool dit_is_virtual_source(DIT& item, GCTX* ctx) {
  if (!ctx || env_globals().background_mode != 0 || ctx->tree.per_app()) return false;
  const int32_t field = item.data_field();
  const OBJ_REF* model = item.get_model();
  if (field <= 0 || !model || model->kind != 'V' || !item.has_prop(PROP_TYPE_SOURCE_TABLE)) return false;
  TASK_DEF* task = nullptr;
  if (ctx->tree.depth() == 0) {
    task = ctx->tree.first_main_task();
  } else {
    const PROP_FLD_REF* ref = item.data_level();
    const int32_t at = ctx->tree.relative_index(ref ? ref->level : 0);
    task = at >= 0 && at < ctx->tree.depth() ? ctx->tree.task_at(at) : nullptr;
  }
  // Field numbers count from 1 and the entries from 0. A level that matches no open task leaves
  // task null, and the answer is then false.
  const uint8_t* tf = task ? task->entry(TT_FIELDS, field - 1) : nullptr;
  return tf && tf[TF_KIND_AT] == 'V';
}

void arg_entry_free(ARG_ENTRY& e) {
  mem_release(e.label);
  e.label = nullptr;
  e.label_len = 0;
}

void arg_entry_label(CTL_STACK* stack, ARG_ENTRY& e, bool clear) {
  if (e.flags & ARG_LABEL_FIXED) return;
  arg_entry_free(e);
  e.label = static_cast<char*>(mem_zalloc(ARG_LABEL_ROOM));
  // The zero-filled block already is the empty label, and arg_entry_free has set its length to 0.
  if (clear) return;
  char text[ARG_LABEL_ROOM + 256] = {};
  int32_t n = 0;
  if (e.expr > 0) {
    char msg[256] = {};
    const int32_t m = const_msg_get(msg, 704);
    n = std::snprintf(text, sizeof text, "%.*s%d", static_cast<int>(m), msg, static_cast<int>(e.expr));
  } else if (stack) {
    task_field_name(*stack, text, ARG_LABEL_ROOM - 1, e.level, e.field);
    n = static_cast<int32_t>(strnlen(text, ARG_LABEL_ROOM - 1));
  }
  // 127 characters leave room for the closing NUL and still fit the one-byte length.
  if (n > ARG_LABEL_ROOM - 1) n = ARG_LABEL_ROOM - 1;
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\0')) --n;
  std::memcpy(e.label, text, static_cast<std::size_t>(n));
  e.label[n] = 0;
  e.label_len = static_cast<uint8_t>(n);
}

SUBLIST::~SUBLIST() {
  if (subs && sub_count > 0) array_splice(subs, sub_size, sub_count, 0, sub_count, 0);
}

bool sublist_splice(SUBLIST& owner, int32_t* position, int32_t removed, int32_t inserted) {
  const int32_t at = *position;
  // Comparing removed with what remains after the position avoids a sum that could overflow.
  if (at < 0 || removed < 0 || inserted < 0 || at > owner.sub_count || removed > owner.sub_count - at) return false;
  // The splice applies the difference at the position; the inserted
  // entries are then the first `inserted` there, emptied.
  if (removed != inserted) array_splice(owner.subs, owner.sub_size, owner.sub_count, at, removed, inserted);
  if (inserted > 0)
    std::memset(static_cast<char*>(owner.subs) + static_cast<std::ptrdiff_t>(at) * owner.sub_size, 0,
                static_cast<std::size_t>(inserted) * static_cast<std::size_t>(owner.sub_size));
  const int32_t by = inserted - removed;
  // With position 4, one entry removed and three inserted, an item starting at 4 moves to 6 and
  // one starting at 3 stays.
  for (SUBLIST_ITEM& item : owner.items)
    if (item.ref.obj != 0 && item.first_sub >= at) item.first_sub += by;
  return true;
}
