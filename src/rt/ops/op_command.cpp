// The command operation: an operating-system command run through the data
// layer's command run (locally with an argument vector split by the engine,
// never a shell; on a remote data server when it names one), its failures
// shown as messages, its result code optionally stored in a field; and the
// text-edit operation, handed to the editor of the window layer.
#include <cctype>
#include <cstring>
#include <string>

#include "base/hooks/env_access.h"
#include "base/hooks/flwmtr.h"
#include "base/value/num.h"
#include "expr/exp_ctx.h"
#include "fm/ctx/dbms_start.h"
#include "fm/io/file_ops.h"
#include "repository/task/task_def.h"
#include "rt/ops/op_command.h"
#include "rt/ops/op_loop.h"
#include "rt/ops/op_services.h"
#include "rt/ops/op_store.h"
#include "rt/run/gctx.h"
#include "rt/task/field_rt.h"
#include "rt/task/rt_task.h"
#include "rt/view/field_change.h"
#include "settings/env_keys.h"

namespace {

// "AllowServerCommands": commands run in an application-server context only
// when the value is Y; anything else, or no value, refuses them. The value
// is the calling context's (a key its record does not keep is read from the
// settings' lines the settings layer keeps).
bool server_commands_allowed() {
  const char* v = env_value("AllowServerCommands");
  return v && (v[0] == 'Y' || v[0] == 'y');
}

// Text of an alpha expression (at most room bytes), or of the task's text
// area (1-based position, length); trailing blanks removed.
std::string text_of(GCTX& ctx, TASK_DEF* task, int32_t expr, int32_t pos, int32_t length, std::size_t room) {
  std::string text;
  if (expr) {
    std::string buf(room, ' ');
    char* p = buf.data();
    int32_t n = static_cast<int32_t>(room);
    if (ctx.evaluator.eval_alpha_ptr(expr, &n, &p) == 'A' && p && n > 0)
      text.assign(p, static_cast<std::size_t>(std::min<int32_t>(n, static_cast<int32_t>(room))));
  } else if (length > 0) {
    text = task->pool_text(pos, static_cast<int32_t>(std::min<std::size_t>(static_cast<std::size_t>(length), room)));
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == 0)) text.pop_back();
  return text;
}

// The command run: the data layer's result turned into the command's
// result. Its three start failures show messages 260, 259 and 261 with the
// command line as logged (secrets masked), 63 passes through unshown, any
// other failure is the data layer's error report; each failure shown
// answers -1.
int32_t command_result(GCTX& ctx, const std::string& text, const std::string& masked, char wait, int32_t show) {
  int32_t code = 0;
  const auto length = static_cast<int32_t>(text.size());
  const int32_t r = fm_os_command(ctx.fm, text.c_str(), length, wait, show, 0, &code);
  if (r == 0) return wait == 'Y' ? code : 0;  // not waited for: started
  if (r == CMD_RESULT_PASSED) return r;
  const int32_t message = r == FM_CMD_NO_MEMORY   ? CMD_MSG_NO_MEMORY
                          : r == FM_CMD_NOT_FOUND ? CMD_MSG_NOT_FOUND
                          : r == FM_CMD_FAILED    ? CMD_MSG_FAILED
                                                  : 0;
  if (message) {
    const std::string shown = " " + masked;  // after the message's text
    ctx.msgs.show(message, 1, shown.c_str(), static_cast<int32_t>(shown.size()), 0, 0, 0);
  } else
    fm_error_report(ctx.fm, masked.c_str(), r, nullptr);
  return -1;
}

// Whether the run reports engine state 6 while a waited command runs:
// outside background mode, unless the first task below the main programs
// is a browser-client task.
bool reports_modal_state(GCTX& ctx, char wait) {
  if (wait != 'Y' || env_globals().background_mode) return false;
  const TASK_DEF* first = ctx.tree.first_main_task();
  return !(first && first->kind() == 'R');
}

bool secret_word(const std::string& w) {
  std::string l;
  for (char c : w) l += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* k : {"password", "passwd", "pwd", "secret", "token", "apikey", "api_key", "key"})
    if (l.find(k) != std::string::npos) return true;
  return false;
}

}  // namespace

std::string command_line_masked(const std::string& line) {
  // Words of the line; the value of a word naming a secret ("pwd=x",
  // "--password x", "-p x" not guessed) is replaced by "***".
  std::string out;
  bool mask_next = false;
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ') {
      out += line[i++];
      continue;
    }
    std::size_t j = i;
    while (j < line.size() && line[j] != ' ') ++j;
    std::string word = line.substr(i, j - i);
    if (mask_next) {
      word = "***";
      mask_next = false;
    } else {
      const std::size_t eq = word.find_first_of("=:");
      if (eq != std::string::npos && eq + 1 < word.size() && secret_word(word.substr(0, eq)))
        word = word.substr(0, eq + 1) + "***";
      else if (word.size() > 2 && word[0] == '-' && eq == std::string::npos && secret_word(word))
        mask_next = true;
    }
    out += word;
    i = j;
  }
  return out;
}

void op_command(RT& rt, int32_t detail) {
  GCTX& ctx = *rt.context();
  TASK_DEF* task = ctx.tree.cur.task;
  const uint8_t* e = task ? task->entry(TT_OP_COMMANDS, detail - 1) : nullptr;
  if (!e) return;
  const int32_t expr = ent_word(e, CMD_EXPR_AT), show = ent_word(e, CMD_SHOW_AT);
  const int32_t level = ent_word(e, CMD_LEVEL_AT), field = ent_word(e, CMD_FIELD_AT);
  const char wait = static_cast<char>(e[CMD_WAIT_AT]);
  const std::string text = text_of(ctx, task, expr, ent_word(e, CMD_POS_AT), ent_word(e, CMD_LEN_AT), CMD_TEXT_MAX);
  int32_t result = -1;
  const std::string masked = command_line_masked(text);
  if (ctx.is_app_server() && !server_commands_allowed()) {
    flwmtr_error(nullptr, "Command refused in server mode: %s", masked.c_str());
  } else if (!text.empty()) {
    flwmtr_info(nullptr, "Command: %s", masked.c_str());
    const OPS_REQUEST_SERVICES& request = ops_request_services();
    const bool modal = reports_modal_state(ctx, wait);
    if (modal) request.notify_stat_push(CMD_MODAL_STATE);
    result = command_result(ctx, text, masked, wait, show);
    if (modal) request.notify_stat_pop();
  }
  if (!field) return;
  OP_TARGET t = op_target(ctx, level, field);
  if (!t.field) return;
  NUM_TYPE n{};
  n.b[0] = 0xFF;
  bytes::put_le32(n.b + 1, static_cast<uint32_t>(result));
  if (t.field->def->attribute == 'N') {
    std::memcpy(t.field->value, &n, sizeof n);
    if (t.field->null_flag) *t.field->null_flag = 0;
    t.field->flags = static_cast<uint8_t>(t.field->flags | 1);
  }
  rt_field_changed(&ctx, field, 1);
}

void op_text_edit(RT& rt, int32_t detail) {
  GCTX& ctx = *rt.context();
  TASK_DEF* task = ctx.tree.cur.task;
  const uint8_t* e = task ? task->entry(TT_OP_TEXT_EDITS, detail - 1) : nullptr;
  const OPS_WINDOW_SERVICES& s = ops_window_services();
  if (!e || task->kind() == 'R' || !s.text_file_edit) return;
  int32_t form = ent_word(e, TED_FORM_AT);
  if (form == 0 && ctx.tree.selected_level() <= 2) form = 1;
  const std::string name = text_of(ctx, task, ent_word(e, TED_EXPR_AT), 0, 0, 260);
  s.text_file_edit(rt, name.c_str(), form, e[TED_MODE_AT] != 'E', e[TED_OPTION_AT] == 'H');
}
