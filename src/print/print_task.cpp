#include "print/print_task.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/core/blob.h"
#include "base/core/memory.h"
#include "base/sys/raw_print.h"
#include "base/hooks/env_access.h"
#include "base/hooks/flwmtr.h"
#include "base/value/num.h"
#include "base/value/picture.h"
#include "platform/cipher.h"
#include "builtins/file/file_funcs.h"
#include "builtins/xml/xml_funcs.h"
#include "expr/exp_ctx.h"
#include "fm/io/io_services.h"
#include "gui/frame/startup.h"
#include "print/form_out.h"
#include "print/form_roads.h"
#include "print/iofile.h"
#include "print/merge/merge_api.h"
#include "print/merge_load.h"
#include "props/forms/accessor_kinds.h"
#include "props/forms/dsp.h"
#include "props/list/prop_list.h"
#include "props/pack/prop_values.h"
#include "props/tables/prop_ids.h"
#include "repository/task/task_def.h"
#include "rt/cycle/record_cycle.h"
#include "rt/event/event_ctx.h"
#include "rt/ops/op_loop.h"
#include "rt/ops/op_services.h"
#include "rt/ops/op_store.h"
#include "rt/run/gctx.h"
#include "rt/run/rt.h"
#include "rt/run_table.h"
#include "rt/task/field_rt.h"
#include "rt/task/rt_task.h"
#include "rt/inst/task_ext.h"
#include "rt/task/task_inst.h"
#include "rt/task/task_tree.h"
#include "rt/view/field_change.h"
#include "settings/env_keys.h"
#include "settings/env_record.h"
#include "settings/ini/ini_file.h"
#include "settings/print_attr.h"
#include "settings/printers.h"
#include "settings/web_online.h"

namespace {

// Setting 129: 'O' opens the I/O files at their first use.
constexpr int SETTING_OPEN_ON_USE = 129;
// The control flags of an item whose text is kept in visual order, and of
// one whose picture mask applies to what it reads.
constexpr uint8_t DIT_FLAG_VISUAL = 0x02;
constexpr uint8_t DIT_FLAG_MASK = 0x80;

// A file a subtask took over from a task above it: the owner's task and
// file index, and the owner's record when it was taken.
struct SHARED_FILE {
  const RT_TASK* owner = nullptr;
  std::size_t index = 0;
  TASK_IOFILE snapshot;
};

struct PRINT_STATE {
  FORM_OUT_CTX out;
  std::unique_ptr<PRINT_ATTR_TABLE> attrs;  // the context's print attribute table, made on first use
  // The context's printer sequence table: the sequence files of the
  // printers its open printer files use, each with the number of those
  // files; the printer devices open (the print attribute table is released
  // when the last one closes).
  std::unique_ptr<PRINTER_SEQ_TABLE> seqs;
  std::map<std::string, int32_t> seq_users;
  int32_t devices = 0;
  MERGE_CTX* merge = nullptr;  // the context's template merge context; null without the library
  std::map<const RT_TASK*, std::vector<TASK_IOFILE>> files;
  std::map<std::pair<const RT_TASK*, std::size_t>, SHARED_FILE> shares;
  bool frames_loaded = false;
};

std::mutex g_lock;
std::map<const GCTX*, std::unique_ptr<PRINT_STATE>>& states() {
  static std::map<const GCTX*, std::unique_ptr<PRINT_STATE>> m;
  return m;
}

PRINT_STATE& state_of(GCTX* ctx) {
  std::lock_guard<std::mutex> g(g_lock);
  std::unique_ptr<PRINT_STATE>& s = states()[ctx];
  if (!s) {
    s = std::make_unique<PRINT_STATE>();
    s->merge = merge_ctx_new();
  }
  return *s;
}

PRINT_STATE* state_find(const GCTX* ctx) {
  std::lock_guard<std::mutex> g(g_lock);
  auto it = states().find(ctx);
  return it == states().end() ? nullptr : it->second.get();
}

// Form number n (1-based) of the task at level; null outside.
const DSP* form_at(GCTX* ctx, int32_t level, int32_t n) {
  if (level < 0 || level >= ctx->tree.depth() || n < 1) return nullptr;
  TASK_DEF* t = ctx->tree.task_at(level);
  if (!t || !t->forms || n > t->forms->count()) return nullptr;
  return t->forms->forms[static_cast<std::size_t>(n - 1)].get();
}

// The level of the task that owns form (searched from level upwards).
int32_t form_level(GCTX* ctx, const DSP& form, int32_t from) {
  for (int32_t l = from; l >= 0; --l) {
    TASK_DEF* t = ctx->tree.task_at(l);
    if (!t || !t->forms) continue;
    for (const auto& f : t->forms->forms)
      if (f.get() == &form) return l;
  }
  return from;
}

// The value of field ref of the task ref.level levels above level on the
// chain (its own attribute; the bytes of an alpha-like field); false
// without such a field.
bool chain_field_value(GCTX* ctx, int32_t level, const PROP_FLD_REF& ref, FO_VALUE* out) {
  if (ref.field < 1) return false;
  const int32_t at = level - ref.level;
  RT_TASK* rt = at >= 0 && at < ctx->tree.depth() ? ctx->tree.rt_task_at(at) : nullptr;
  if (!rt || !rt->fields || ref.field > rt->field_count) return false;
  const FIELD_RT& f = rt->fields[ref.field];
  if (!f.def || !f.value) return false;
  out->null = f.null_flag && *f.null_flag;
  out->attr = f.def->attribute;
  switch (out->attr) {
    case 'N':
    case 'D':
    case 'T':
      std::memcpy(&out->num, f.value, sizeof out->num);
      break;
    case 'B':
      out->logical = *static_cast<const uint8_t*>(f.value) != 0;
      break;
    default:
      out->alpha.assign(static_cast<const char*>(f.value), static_cast<std::size_t>(std::max(f.def->length, 0)));
  }
  return true;
}

// The value of an item bound to a field of a task of the chain, or to an
// expression of the form's task.
bool item_value(GCTX* ctx, const DSP& form, DIT& item, FO_VALUE* out) {
  PROP_LIST* l = item.props();
  if (!l || !l->PropExists(PROP_TYPE_DATA)) return false;
  PROP_ENTRY* e = l->PropById(PROP_TYPE_DATA);
  const int32_t expr = e ? e->GetAux() : 0;
  const int32_t level = form_level(ctx, form, ctx->tree.depth() - 1);
  if (expr > 0) {
    NUM_TYPE num{};
    char text[1024];
    int32_t length = static_cast<int32_t>(sizeof text);
    void* buffer = text;
    int32_t is_null = 0;
    // The expression is one of the form's task (a sub-task's output may
    // bring a page header of the task above it).
    TASK_TREE& tree = ctx->tree;
    const int32_t kept = tree.selected_level();
    if (kept != level + 1) task_tree_select_level(tree, level + 1);
    const char type = ctx->evaluator.eval_expr(expr, 0, &length, &buffer, 'N', &is_null, '*', nullptr);
    if (kept != level + 1) task_tree_select_level(tree, kept);
    out->null = is_null != 0;
    out->attr = type == 'M' ? 'A' : type;
    if (!buffer) return true;
    if (type == 'N' || type == 'D' || type == 'T') {
      std::memcpy(&num, buffer, sizeof num);
      out->num = num;
      out->attr = 'N';
    } else if (type == 'B') {
      out->logical = *static_cast<const uint8_t*>(buffer) != 0;
    } else {
      out->alpha.assign(static_cast<const char*>(buffer), static_cast<std::size_t>(std::max(length, 0)));
    }
    return true;
  }
  const PROP_FLD_REF* ref = item.data_level();
  if (!ref || !chain_field_value(ctx, level, *ref, out)) return false;
  if (out->attr != 'N' && out->attr != 'D' && out->attr != 'T' && out->attr != 'B') out->attr = 'A';
  return true;
}

// A numeric expression of the task at level (0-based) as an integer,
// evaluated with that task selected; false when it fails.
bool number_at_level(GCTX* ctx, int32_t level, int32_t expr, int32_t* out) {
  char text[256];
  int32_t length = static_cast<int32_t>(sizeof text);
  void* buffer = text;
  int32_t is_null = 0;
  TASK_TREE& tree = ctx->tree;
  const int32_t kept = tree.selected_level();
  if (kept != level + 1) task_tree_select_level(tree, level + 1);
  const char type = ctx->evaluator.eval_expr(expr, 0, &length, &buffer, 'N', &is_null, '*', nullptr);
  if (kept != level + 1) task_tree_select_level(tree, kept);
  if (is_null || !buffer || type != 'N') return false;
  NUM_TYPE num{};
  std::memcpy(&num, buffer, sizeof num);
  *out = num_to_long(num, ctx->evaluator.num().prec());
  return true;
}

void ctx_setup(GCTX* ctx, PRINT_STATE& s) {
  if (s.frames_loaded) return;
  s.frames_loaded = true;
  form_out_frames_load(s.out);
  s.out.value = [ctx](const DSP& form, DIT& item, FO_VALUE* v) { return item_value(ctx, form, item, v); };
  s.out.number = [ctx](const DSP& form, int32_t expr, int32_t* out) {
    return number_at_level(ctx, form_level(ctx, form, ctx->tree.depth() - 1), expr, out);
  };
  // The page header (243) or footer (244) handler: the action enabled,
  // posted at the front of the queue, fetched and dispatched at once.
  // A system message of form output (122, 145, 152) through the context's
  // message sink.
  s.out.message = [ctx](int32_t message) { ctx->msgs.show_text(message, nullptr, 0, 0, 0); };
  s.out.handler = [ctx](int32_t action, TASK_IOFILE&) {
    EVENT_CTX& ev = ctx->events;
    const auto code = static_cast<uint16_t>(action);
    ev.action_enable(code, true);
    ev.post_to_front();
    ev.action_post(code);
    ev.post_to_end();
    ev.event_get(0, 1, 0);
    ev.action_disable(code);
    ev.event_clear();
  };
}

// A share name as compared: its first 20 characters without the trailing
// blanks and zeros.
std::string share_key(const char* name) {
  std::string k(name, strnlen(name, 20));
  const std::size_t end = k.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : k.substr(0, end + 1);
}

// An alpha expression of the task at level (0-based), evaluated with that
// task selected; false when it fails or is not a text.
bool alpha_at_level(GCTX* ctx, int32_t level, int32_t expr, std::string* out) {
  char text[256];
  int32_t length = static_cast<int32_t>(sizeof text);
  void* buffer = text;
  int32_t is_null = 0;
  TASK_TREE& tree = ctx->tree;
  const int32_t kept = tree.selected_level();
  if (kept != level + 1) task_tree_select_level(tree, level + 1);
  const char type = ctx->evaluator.eval_expr(expr, 0, &length, &buffer, 'N', &is_null, '*', nullptr);
  if (kept != level + 1) task_tree_select_level(tree, kept);
  if (is_null || !buffer || (type != 'A' && type != 'M')) return false;
  out->assign(static_cast<const char*>(buffer), static_cast<std::size_t>(std::max(length, 0)));
  return true;
}

// The own file of a task above level whose share name is the key (not a
// variable, not itself a copy); the levels crossed in *levels.
TASK_IOFILE* shared_find(GCTX* ctx, PRINT_STATE& s, int32_t level, const std::string& key, int32_t* levels,
                         const RT_TASK** owner, std::size_t* index) {
  if (key.empty()) return nullptr;
  for (int32_t l = level - 1; l >= 0; --l) {
    const RT_TASK* rt = ctx->tree.rt_task_at(l);
    auto it = rt ? s.files.find(rt) : s.files.end();
    if (it == s.files.end()) continue;
    for (std::size_t i = 0; i < it->second.size(); ++i) {
      TASK_IOFILE& g = it->second[i];
      if (g.kind == 'V' || g.level_offset != 0 || share_key(g.share_name) != key) continue;
      *levels = level - l;
      *owner = rt;
      *index = i;
      return &g;
    }
  }
  return nullptr;
}

// The field a variable file lives in: field var_field of the task
// var_level levels above the file's task at level.
FIELD_RT* var_field_of(GCTX* ctx, int32_t level, const TASK_IOFILE& f) {
  const int32_t at = level - f.var_level;
  RT_TASK* rt = at >= 0 && at < ctx->tree.depth() ? ctx->tree.rt_task_at(at) : nullptr;
  if (!rt || !rt->fields || f.var_field < 1 || f.var_field > rt->field_count) return nullptr;
  FIELD_RT& field = rt->fields[f.var_field];
  return field.def && field.value ? &field : nullptr;
}

// The variable's value as the text a variable file appends to: a BLOB's
// bytes without trailing zeros, an alpha value without trailing blanks.
void var_load(GCTX* ctx, int32_t level, TASK_IOFILE& f) {
  f.var_text = std::make_shared<std::string>();
  f.var = f.var_text.get();
  const FIELD_RT* field = var_field_of(ctx, level, f);
  if (!field || (field->null_flag && *field->null_flag)) return;
  if (field->def->attribute == 'O') {
    const auto* b = static_cast<const BLOB_TYPE*>(field->value);
    if (b->kind == BLOB_KIND_DATA && b->data) f.var->assign(reinterpret_cast<const char*>(b->data), b->length);
    while (!f.var->empty() && f.var->back() == '\0') f.var->pop_back();
  } else if (field->def->attribute == 'A') {
    f.var->assign(static_cast<const char*>(field->value), static_cast<std::size_t>(std::max(field->def->length, 0)));
    while (!f.var->empty() && f.var->back() == ' ') f.var->pop_back();
  }
}

// The variable file's text written back into its field (a BLOB whole, an
// alpha value cut to its length), the field marked changed and announced.
void var_store(GCTX* ctx, int32_t level, TASK_IOFILE& f) {
  if (f.kind != 'V' || !f.var) return;
  FIELD_RT* field = var_field_of(ctx, level, f);
  if (!field) return;
  const int32_t offset = ctx->tree.selected_level() - 1 - (level - f.var_level);
  if (offset < 0) return;
  if (field->def->attribute != 'O') {
    op_var_store(ctx->rt, offset, f.var_field, f.var->data(), static_cast<int32_t>(f.var->size()), 0, 0);
    return;
  }
  auto* b = static_cast<BLOB_TYPE*>(field->value);
  if (b->kind != BLOB_KIND_DATA) blob_free_data(b, 1);
  b->length = static_cast<uint32_t>(std::min<std::size_t>(f.var->size(), BLOB_LENGTH_MAX));
  blob_grow_keep(b, 0);
  if (b->length) std::memcpy(b->data, f.var->data(), b->length);
  if (field->null_flag) *field->null_flag = 0;
  field->flags = static_cast<uint8_t>(field->flags | 1);
  const OP_TARGET t = op_target(*ctx, offset, f.var_field);
  if (t.rt) op_state(*t.rt).rec_modified = 1;
  rt_field_changed(ctx, f.var_field, 1);
}

// The printer number a file name names: "PRINTER", "PRN" and "PRN:" the
// first, else a configured printer of that name (without regard to case);
// 0 for any other name.
int32_t printer_number_of_name(GCTX* ctx, const std::string& name) {
  if (name.empty()) return 0;
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper == "PRINTER" || upper == "PRN" || upper == "PRN:") return 1;
  return ctx->env.printer_index(name.c_str());
}

// A written file's kind settled from its name: a console name makes a
// console file, a printer name a printer device of that number (its name
// emptied); a file without a page length takes its printer's lines per
// page (a printer device with printers configured) or 60 on paged media.
// A variable and a file whose name failed keep what they are.
void iofile_media_resolve(GCTX* ctx, TASK_IOFILE& f) {
  if (f.printer == 0) f.printer = 1;
  if (f.kind == 'V' || f.name_failed) return;
  if ((f.access == 'W' || f.access == 'A') && f.media != 'N' && !f.name.empty()) {
    if (iofile_console_name(f.name)) {
      f.kind = 'C';
      f.printer = 0;
    } else if (const int32_t n = printer_number_of_name(ctx, f.name)) {
      if (f.kind != 'G') f.kind = 'P';
      f.printer = static_cast<uint8_t>(std::clamp(n, 1, 255));
      f.name.clear();
    }
  }
  if (f.cells->page_len > 0 || f.kind == 'C') return;
  const PRINTER_DEF* p = f.kind == 'P' ? ctx->env.printer_at(f.printer - 1) : nullptr;
  if (p && p->page_length > 0) f.cells->page_len = p->page_length;
  else if (f.media == 'P') f.cells->page_len = 60;
}

}  // namespace

FORM_OUT_CTX& print_ctx_of(GCTX* ctx) {
  PRINT_STATE& s = state_of(ctx);
  ctx_setup(ctx, s);
  return s.out;
}

void print_ctx_release(GCTX* ctx) {
  std::unique_ptr<PRINT_STATE> s;
  {
    std::lock_guard<std::mutex> g(g_lock);
    auto it = states().find(ctx);
    if (it == states().end()) return;
    s = std::move(it->second);
    states().erase(it);
  }
  // Copies of a shared file are closed by their owner.
  for (auto& [rt, files] : s->files)
    for (TASK_IOFILE& f : files)
      if (f.level_offset == 0) form_output_file_close(s->out, f, false);
  merge_ctx_delete(s->merge);
}

MERGE_CTX* print_merge_ctx(GCTX* ctx) {
  // A context made before the library loaded (the main context) gets its
  // merge context at its first use.
  PRINT_STATE& s = state_of(ctx);
  if (!s.merge) s.merge = merge_ctx_new();
  return s.merge;
}

std::vector<TASK_IOFILE>* task_iofiles_of(GCTX* ctx, const RT_TASK* rt) {
  PRINT_STATE* s = state_find(ctx);
  if (!s) return nullptr;
  auto it = s->files.find(rt);
  return it == s->files.end() ? nullptr : &it->second;
}

namespace {

// An I/O file's open (code 5) or close (code 6) event of the activity log:
// "name (kind)".
void iofile_activity(int code, int flags, const TASK_IOFILE& f) {
  if (!flwmtr_active()) return;
  std::string text = f.name + " (" + f.kind + ")";
  flwmtr_event(nullptr, flwmtr_word(code, flags), text.data());
}

}  // namespace

namespace {

PRINT_ATTR_TABLE* context_print_attrs(GCTX* ctx);

// The sequence file of a file's printer; empty when none is configured.
std::string printer_sequence_file(GCTX* ctx, const TASK_IOFILE& f) {
  const int32_t printers = ctx->env.printers.count();
  if (printers <= 0 || f.printer < 1 || f.printer > printers) return std::string();
  const PRINTER_DEF* p = ctx->env.printer_at(f.printer - 1);
  return p && p->sequence_file ? std::string(p->sequence_file) : std::string();
}

// A printer device's open: the device count raised, the print attribute
// table loaded when it is not, and the printer's attribute set (its
// sequence file) taken into use.
void printer_attrs_select(GCTX* ctx, PRINT_STATE& s, TASK_IOFILE& f) {
  ++s.devices;
  f.attrs_held = true;
  context_print_attrs(ctx);
  const std::string file = printer_sequence_file(ctx, f);
  if (file.empty()) return;
  if (!s.seqs) {
    s.seqs = std::make_unique<PRINTER_SEQ_TABLE>(ctx);
    s.seqs->init();
  }
  // A file that cannot be read adds nothing: the printer has no sequences.
  if (s.seq_users[file]++ == 0) s.seqs->load(file.c_str());
}

// Its close: the printer's attribute set released with its last file, the
// print attribute table with the last device.
void printer_attrs_release(GCTX* ctx, PRINT_STATE& s, TASK_IOFILE& f) {
  if (!f.attrs_held) return;
  f.attrs_held = false;
  const std::string file = printer_sequence_file(ctx, f);
  if (auto it = s.seq_users.find(file); !file.empty() && it != s.seq_users.end() && --it->second == 0) {
    s.seq_users.erase(it);
    if (s.seqs) s.seqs->unload(file.c_str());
  }
  if (--s.devices <= 0) {
    s.devices = 0;
    if (s.attrs) s.attrs->free();
  }
}

}  // namespace

std::vector<TASK_IOFILE>* task_iofiles_open(GCTX* ctx, int32_t level) {
  if (level < 0 || level >= ctx->tree.depth()) return nullptr;
  TASK_DEF* def = ctx->tree.task_at(level);
  RT_TASK* rt = ctx->tree.rt_task_at(level);
  // A task without I/O files has no records to make.
  if (!def || !rt || def->count(TT_FIELD_PAIRS) <= 0) return nullptr;
  PRINT_STATE& s = state_of(ctx);
  ctx_setup(ctx, s);
  auto [it, fresh] = s.files.try_emplace(rt);
  std::vector<TASK_IOFILE>& files = it->second;
  if (!fresh) return &files;
  const int32_t n = def->count(TT_FIELD_PAIRS);
  files.resize(static_cast<std::size_t>(std::max(n, 0)));
  const char first_use = env_setting_char(SETTING_OPEN_ON_USE);
  const int32_t mode = first_use == 'O' ? 1 : 2;
  // The files of the levels above count first in a file's tree number.
  int32_t above = 0;
  for (int32_t l = 0; l < level; ++l)
    if (TASK_DEF* t = ctx->tree.task_at(l)) above += std::max(t->count(TT_FIELD_PAIRS), 0);
  for (int32_t i = 0; i < n; ++i) {
    const uint8_t* e = def->entry(TT_FIELD_PAIRS, i);
    TASK_IOFILE& f = files[static_cast<std::size_t>(i)];
    iofile_from_entry(f, e);
    f.number = i + 1;
    f.tree_number = above + i + 1;
    f.open_first_use = first_use;
    f.fm = &ctx->fm;
    // The name the task instance computed from the file's name expression;
    // a failed expression opens nothing.
    if (const TASK_INST* inst = task_inst_of(rt); inst && static_cast<std::size_t>(i) < inst->io.size()) {
      const IO_FILE_RT& prepared = inst->io[static_cast<std::size_t>(i)];
      if (prepared.name_failed) {
        f.name_failed = true;
        f.name.clear();
      } else if (!prepared.name.empty()) {
        f.name = prepared.name;
      }
      // The prepared yes/no words after the print dialog's: the code-page
      // conversion and the two logical-to-visual flags.
      f.conversion = prepared.yes_no[1];
      f.visual[0] = prepared.yes_no[2];
      f.visual[1] = prepared.yes_no[3];
    }
    iofile_media_resolve(ctx, f);
    if (f.kind != 'V') {
      f.head = form_at(ctx, level - f.head_level, ent_word(e, IOF_HEAD_FORM_AT));
      f.foot = form_at(ctx, level - f.foot_level, ent_word(e, IOF_FOOT_FORM_AT));
    } else {
      var_load(ctx, level, f);
    }
    // A file with a share-name expression takes the name from it, and
    // takes over the file of that share name of a task above.
    const int32_t share_expr = ent_word(e, IOF_SHARE_EXPR_AT);
    std::string share;
    if (share_expr > 0 && alpha_at_level(ctx, level, share_expr, &share)) {
      std::memset(f.share_name, ' ', sizeof f.share_name);
      std::memcpy(f.share_name, share.data(), std::min(share.size(), sizeof f.share_name));
      int32_t levels = 0;
      const RT_TASK* owner = nullptr;
      std::size_t index = 0;
      if (f.kind != 'V')
        if (TASK_IOFILE* g = shared_find(ctx, s, level, share_key(f.share_name), &levels, &owner, &index)) {
          SHARED_FILE& sh = s.shares[{rt, static_cast<std::size_t>(i)}];
          sh.owner = owner;
          sh.index = index;
          iofile_share(f, *g, levels, &sh.snapshot);
        }
    }
  }
  // Console files first, then the others; a copy of a shared file is open
  // already.
  for (const bool console : {true, false})
    for (TASK_IOFILE& f : files)
      if ((f.kind == 'C') == console && f.level_offset == 0) {
        // The activity log's open events bracket a first open.
        const bool first = f.cells->open_level == 0;
        if (first) iofile_activity(5, FLWMTR_START, f);
        iofile_open(f, mode);
        if (first && f.kind == 'P') printer_attrs_select(ctx, s, f);
        if (first) iofile_activity(5, FLWMTR_END, f);
      }
  return &files;
}

void form_output_task_end(GCTX* ctx, int32_t level) {
  TASK_DEF* def = level >= 0 && level < ctx->tree.depth() ? ctx->tree.task_at(level) : nullptr;
  if (!def) return;
  const int32_t n = def->count(TT_ENTRY_FORM_A);
  for (int32_t i = 0; i < n; ++i) {
    const uint8_t* e = def->entry(TT_ENTRY_FORM_A, i);
    if (!e) continue;
    const int32_t io_level = level - ent_word(e, 0), io_no = ent_word(e, 4);
    const DSP* form = form_at(ctx, level - ent_word(e, 8), ent_word(e, 12));
    if (!form || io_level < 0 || io_level > level) continue;
    std::vector<TASK_IOFILE>* files = task_iofiles_of(ctx, ctx->tree.rt_task_at(io_level));
    if (!files || io_no < 1 || io_no > static_cast<int32_t>(files->size())) continue;
    form_output_form_end((*files)[static_cast<std::size_t>(io_no - 1)], *form);
    if (PRINT_STATE* s = state_find(ctx)) s->out.layouts.forget(*form);
  }
}

void task_iofiles_close(GCTX* ctx, int32_t level, bool sound) {
  if (level < 0 || level >= ctx->tree.depth()) return;
  RT_TASK* rt = ctx->tree.rt_task_at(level);
  // Neither files of its own nor Form Output operations: nothing to close.
  const TASK_DEF* def = ctx->tree.task_at(level);
  if (!rt || (def && def->count(TT_FIELD_PAIRS) <= 0 && def->count(TT_ENTRY_FORM_A) <= 0)) return;
  PRINT_STATE* s = state_find(ctx);
  if (!s) return;
  // The task's Form Output operations are detached from their files first.
  form_output_task_end(ctx, level);
  auto it = s->files.find(rt);
  if (it == s->files.end()) return;
  for (std::size_t i = 0; i < it->second.size(); ++i) {
    TASK_IOFILE& f = it->second[i];
    if (f.level_offset > 0) {
      // A copy goes back into its owner's record unless the owner moved on.
      auto sh = s->shares.find({rt, i});
      if (sh == s->shares.end()) continue;
      auto owner = s->files.find(sh->second.owner);
      if (owner != s->files.end() && sh->second.index < owner->second.size())
        iofile_unshare(f, owner->second[sh->second.index], sh->second.snapshot);
      s->shares.erase(sh);
      continue;
    }
    iofile_activity(6, FLWMTR_START, f);
    merge_session_end(ctx, f);
    form_output_file_close(s->out, f, sound);
    printer_attrs_release(ctx, *s, f);
    iofile_activity(6, FLWMTR_END, f);
    // Output that never reached its file is said, never passed over: one
    // line (in background mode standard error, the error log and a failing
    // exit code); a request the context serves fails with it.
    if (sound && f.lost) {
      const std::string text = iofile_lost_text(f);
      ctx->msgs.show_text(-1, text.c_str(), static_cast<int32_t>(text.size()), 0, 0);
      if (ctx->is_app_server())
        ops_request_services().request_output_append(ctx->rt, text.c_str(), 'E');
      f.lost = false;
    }
    var_store(ctx, level, f);
  }
  s->files.erase(it);
}

namespace {

// The message shown for an error of the template merge library.
int32_t merge_error_msg(int32_t code) {
  static constexpr int32_t kMessages[] = {3050, 3054, 3053, 3056, 3055, 3048, 3049, 3051, 3045, 3047, 3052};
  return code <= -1 && code >= -11 ? kMessages[-code - 1] : 0;
}

std::string trimmed(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// The Base64 text of a blob's data.
std::string blob_base64(const BLOB_TYPE& b) {
  return b.data && b.length ? plat::base64_encode(b.data, b.length) : std::string();
}

// The value of an expression of the task at level (0-based), evaluated
// with that task selected (a logical one evaluated again as a logical).
bool merge_expr_value(GCTX* ctx, int32_t level, int32_t expr, FO_VALUE* out) {
  // No buffer of ours: the evaluator delivers the value at its own length
  // (into a buffer given it, a text would come back padded to its size).
  int32_t length = 0;
  void* buffer = nullptr;
  int32_t is_null = 0;
  TASK_TREE& tree = ctx->tree;
  const int32_t kept = tree.selected_level();
  if (kept != level + 1) task_tree_select_level(tree, level + 1);
  const char type = ctx->evaluator.eval_expr(expr, 0, &length, &buffer, 'N', &is_null, '*', nullptr);
  if (type == 'B' && !is_null) out->logical = ctx->evaluator.eval_yes_no(-expr) != 0;
  if (kept != level + 1) task_tree_select_level(tree, kept);
  out->null = is_null != 0;
  out->attr = type == 'M' || type == ' ' || type == 0 ? 'A' : type;
  if (!buffer) return true;
  if (out->attr == 'N' || out->attr == 'D' || out->attr == 'T') {
    std::memcpy(&out->num, buffer, sizeof out->num);
  } else if (out->attr == 'O') {
    auto* b = static_cast<BLOB_TYPE*>(buffer);
    out->alpha = blob_base64(*b);
    blob_free_data(b, 0);
  } else if (out->attr != 'B') {
    out->alpha.assign(static_cast<const char*>(buffer), static_cast<std::size_t>(std::max(length, 0)));
  }
  mem_release(buffer);
  return true;
}

// Text of a value under a picture (display length display; an empty
// picture: the value's own text).
std::string merge_value_text(GCTX* ctx, const FO_VALUE& v, const std::string& picture, int32_t display) {
  if (v.null) return std::string();
  if (v.attr == 'O') return v.alpha;  // a blob's Base64 text, whatever the picture
  if (picture.empty()) {
    if (v.attr == 'A') return v.alpha;
    return form_value_text(v, "", 0);
  }
  if (display < 0) {
    PICTURE p(ctx);
    display = p.display_len(picture.c_str(), static_cast<int>(picture.size()), v.attr);
  }
  std::string t = form_value_text(v, picture.c_str(), display);
  if (display > 0 && static_cast<int32_t>(t.size()) < display && v.attr == 'A')
    t.append(static_cast<std::size_t>(display) - t.size(), ' ');
  return t;
}

void xml_escape(std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '\'': out += "&apos;"; break;
      case '>': out += "&gt;"; break;
      case '<': out += "&lt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  s.swap(out);
}

// Setting 137: trailing blanks of merged values are removed.
constexpr int SETTING_MERGE_TRIM = 137;

}  // namespace

void merge_session_start(GCTX* ctx, TASK_IOFILE& f, const MERGE_FORM& params, const PROP_MERGE_TAGS* tags,
                         MERGE_TAGS* entry) {
  if (params.template_file.empty()) return;
  MERGE_CTX* m = print_merge_ctx(ctx);
  IOFILE_CELLS& c = *f.cells;
  if (c.merge_handle == -1) {
    if (!m) {
      // Without the library no run can start: the file writes nothing.
      f.open = 0;
      return;
    }
    // The merged page replaces the plain file: its (work) file goes.
    iofile_close(f, false);
    c.open_level = 2;
    f.name = trimmed(f.name);
    char* error = nullptr;
    const MERGE_BOX box{params.left, params.top, params.width, params.height};
    const int32_t r =
        m->io_ini(nullptr, params.template_file.c_str(), params.prefix, params.suffix, 1, &error, &c.merge_handle, &box);
    f.open = c.merge_handle != -1 ? 1 : 0;
    if (r != 0) {
      if (error) {
        ctx->msgs.show(merge_error_msg(r), 0, error, static_cast<int32_t>(std::strlen(error)), 0, 0, 0);
        m->io_chk_free(error);
      } else {
        ctx->msgs.show(merge_error_msg(r), 1, nullptr, 0, 0, 0, 0);
      }
    }
  }
  if (!f.open || !tags || !entry || !m) return;
  for (int32_t i = 0; i < tags->count && i < static_cast<int32_t>(entry->records.size()); ++i) {
    const PROP_MERGE_TAG& t = tags->items[i];
    entry->records[static_cast<std::size_t>(i)].index =
        t.expr_a ? -1 : m->io_get_tag_idx(c.merge_handle, t.name ? t.name : "");
  }
}

namespace {

// A logical expression of the task at level (0-based), evaluated with that
// task selected.
bool yes_no_at_level(GCTX* ctx, int32_t level, int32_t expr) {
  TASK_TREE& tree = ctx->tree;
  const int32_t kept = tree.selected_level();
  if (kept != level + 1) task_tree_select_level(tree, level + 1);
  const bool yes = ctx->evaluator.eval_yes_no(-expr) != 0;
  if (kept != level + 1) task_tree_select_level(tree, kept);
  return yes;
}

// An alpha expression's value cut to room characters and trimmed; empty
// when it fails.
std::string alpha_cut(GCTX* ctx, int32_t level, int32_t expr, std::size_t room) {
  std::string t;
  if (!alpha_at_level(ctx, level, expr, &t)) return std::string();
  return trimmed(t.substr(0, std::min(t.size(), room)));
}

// The fixed-size text of a command (a NUL-terminated array).
std::string inline_text(const char* text, std::size_t room) { return std::string(text, strnlen(text, room)); }

// The room of a command's text, without its NUL.
constexpr std::size_t MERGE_COMMAND_ROOM = 1024;

// The text of a program link's parameter: "-A" and its trimmed text for a
// literal; a field's or an expression's value behind its type marker ("U"
// for a NULL value and while the context keeps no task tree per
// application), with ",", ":" and "\" escaped.
std::string link_param_text(GCTX* ctx, int32_t level, const PROP_PARAM& p) {
  std::string text = p.name ? trimmed(std::string(p.name, strnlen(p.name, 128))) : std::string();
  if (!p.expr && p.fld.field < 1) return "-A" + text;
  if (!ctx->tree.per_app()) return "U";
  FO_VALUE v;
  if (p.expr) {
    merge_expr_value(ctx, level, p.expr, &v);
  } else {
    if (!chain_field_value(ctx, level, p.fld, &v)) return "U";
    if (v.attr == 'O' && !v.null) return std::string();
  }
  if (v.null) return "U";
  std::string out;
  switch (v.attr) {
    case 'B': return v.logical ? "-LT" : "-LF";
    case 'O': return std::string();
    case 'D': {
      const char mode = env_setting_char(1);
      out = "-N" + trimmed(form_value_text(v, mode == 'A' ? "MM/DD/YYYY" : mode == 'B' || mode == 'E' ? "DD/MM/YYYY"
                                                                                                       : "YYYY/MM/DD", 10));
      break;
    }
    case 'T': out = "-N" + form_value_text(v, "HH:MM:SS", 8); break;
    case 'N': {
      std::string t = form_value_text(v, "N18.18", 0);
      t.erase(0, t.find_first_not_of(' '));
      out = "-N" + trimmed(t);
      break;
    }
    default: out = "-A" + v.alpha; break;
  }
  out.erase(out.find_last_not_of(std::string(" \0", 2)) + 1);
  std::string escaped;
  for (char c : out) {
    if (c == ',' || c == ':' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// A command's link: a program call ("CallQuarn(" the application, the
// program, the parameters and the target) or a URL ("Url(" the URL and the
// target); false for any other kind.
bool merge_link_text(GCTX* ctx, int32_t level, const PROP_LINK& link, std::string* out) {
  auto text = [](const char* t) { return std::string(t ? t : ""); };
  if (link.kind == 1) {
    std::string s = "CallQuarn('" + text(link.text1) + "','" + text(link.text2) + "'";
    std::string joined;
    for (int32_t i = 0; i < link.params.count; ++i) {
      const std::string t = link_param_text(ctx, level, link.params.items[i]);
      if (t.empty()) continue;
      if (!joined.empty()) joined += ',';
      joined += t;
    }
    // The joined list is split at every comma: piece i goes with parameter i.
    std::size_t from = 0;
    for (int32_t i = 0; i < link.params.count && !joined.empty(); ++i) {
      const std::size_t comma = joined.find(',', from);
      const std::string piece = joined.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
      const PROP_PARAM& p = link.params.items[i];
      const std::string value = piece.size() > 2 ? piece.substr(2) : std::string();
      s += !p.expr && p.fld.field < 1 ? ",'%" + value + "%'" : ",'" + value + "'";
      if (comma == std::string::npos) break;
      from = comma + 1;
    }
    if (link.text3 && *link.text3) s += ",target='" + text(link.text3) + "'";
    *out = s + ")";
    return true;
  }
  if (link.kind == 2) {
    const std::string url = link.expr4 ? alpha_cut(ctx, level, link.expr4, 2048) : text(link.text1);
    const std::string target = link.expr3 ? alpha_cut(ctx, level, link.expr3, 2048) : text(link.text3);
    *out = "Url('" + url + "'" + (target.empty() ? std::string() : ",target='" + target + "'") + ")";
    return true;
  }
  return false;
}

// The text of one command: its web-online function with the argument and
// the value (or its link's text), and its condition.
std::string merge_command_text(GCTX* ctx, int32_t level, const PROP_MERGE_GROUP& c) {
  std::string s = std::string(web_online_value(inline_text(c.name, MERGE_NAME_ROOM).c_str())) + "(";
  if (c.links.count < 1 || !c.links.items || !merge_link_text(ctx, level, c.links.items[0], &s)) {
    if (c.links.count < 1 || !c.links.items) {
      const std::string arg = c.expr[0] ? alpha_cut(ctx, level, c.expr[0], 30) : inline_text(c.name2, MERGE_NAME_ROOM);
      if (!arg.empty()) s += "'" + arg + "'";
      if (c.expr[1]) {
        FO_VALUE v;
        merge_expr_value(ctx, level, c.expr[1], &v);
        std::string value = merge_value_text(ctx, v, std::string(), -1);
        value.erase(0, value.find_first_not_of(' '));
        value = trimmed(value);
        if (!arg.empty()) s += ",";
        s += "'" + value + "'";
      }
      s += ")";
    }
  }
  if (c.expr[2]) {
    std::string cond = alpha_cut(ctx, level, c.expr[2], MERGE_COMMAND_ROOM);
    const std::size_t used = s.size() + std::strlen(",when()");
    cond.resize(used < MERGE_COMMAND_ROOM ? std::min(cond.size(), MERGE_COMMAND_ROOM - used) : 0);
    s += ",when(" + cond + ")";
  }
  return s;
}

// The browser commands of a merge form for the current record: each
// object's events (those whose condition holds), with their commands.
void merge_form_commands(GCTX* ctx, const DSP& form, int32_t level, long handle, MERGE_CTX* m) {
  const auto* fields =
      static_cast<const PROP_MERGE_FIELDS*>(pacc_get<PACC::OBJ>(const_cast<DSP&>(form).props(), PROP_TYPE_MERGE_FIELDS, false));
  if (!fields || !fields->fields) return;
  for (int32_t o = 0; o < fields->field_count; ++o) {
    const PROP_MERGE_FIELD& obj = fields->fields[o];
    std::string name = obj.expr ? alpha_cut(ctx, level, obj.expr, 30) : std::string(obj.name ? obj.name : "");
    std::string lower = name;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (lower == "document") name = "body";
    for (int32_t e = obj.n2; e < obj.n2 + obj.n1; ++e) {
      if (e < 1 || e > fields->raw_count || !fields->raws) break;
      const PROP_MERGE_RAW& ev = fields->raws[e - 1];
      char event[16] = {0}, handler[16] = {0};
      web_event_names(static_cast<char>(ev.w[1] & 0xFF), event, handler);
      if (ev.w[4] && !yes_no_at_level(ctx, level, ev.w[4])) continue;
      const int32_t count = ev.w[2], first = ev.w[3];
      if (count < 1) {
        char none[1] = {0};
        m->wo_add_cmnd(static_cast<int>(handle), name.c_str(), event, handler, none, "");
        continue;
      }
      for (int32_t c = first; c < first + count; ++c) {
        if (c < 1 || c > fields->group_count || !fields->groups) break;
        const std::string text = merge_command_text(ctx, level, fields->groups[c - 1]);
        char scratch[32] = {0};
        m->wo_add_cmnd(static_cast<int>(handle), name.c_str(), event, handler, scratch, text.c_str());
      }
    }
  }
}

}  // namespace

int32_t merge_form_output(GCTX* ctx, TASK_IOFILE& f, const DSP& form, int32_t level, RT_TASK* rt) {
  MERGE_CTX* m = print_merge_ctx(ctx);
  const long handle = f.cells->merge_handle;
  if (handle == -1 || !m) return 0;
  TASK_INST_EXT* x = rt ? task_ext(rt) : nullptr;
  MERGE_TAGS* entry = nullptr;
  if (x)
    for (MERGE_TAGS& t : x->merge_tags)
      if (t.form == form.header()->form_number) entry = &t;
  const PROP_MERGE_TAGS* tags = const_cast<DSP&>(form).merge_tags();
  const bool trim = env_setting_char(SETTING_MERGE_TRIM) == 'Y';
  int32_t logical = 1;  // once per record: a logical value passes on to the tags after it
  const int32_t count = tags && tags->items ? tags->count : 0;
  for (int32_t i = 0; i < count; ++i) {
    const PROP_MERGE_TAG& t = tags->items[i];
    const MERGE_TAG_REC* rec =
        entry && i < static_cast<int32_t>(entry->records.size()) ? &entry->records[static_cast<std::size_t>(i)] : nullptr;
    std::string picture;
    if (t.expr_c) {
      std::string p;
      if (alpha_at_level(ctx, level, t.expr_c, &p)) picture = trimmed(p.substr(0, std::min<std::size_t>(p.size(), 30)));
    } else if (t.text2) {
      picture = t.text2;
    }
    std::string value;
    if (t.expr_b) {
      FO_VALUE v;
      merge_expr_value(ctx, level, t.expr_b, &v);
      if (v.attr == 'B') logical = v.logical ? 1 : 0;
      const int32_t given = rec && rec->formatted ? rec->display_len : -1;
      value = merge_value_text(ctx, v, picture, given);
    } else if (t.fld.field >= 1) {
      const int32_t at = level - t.fld.level;
      RT_TASK* owner = at >= 0 && at < ctx->tree.depth() ? ctx->tree.rt_task_at(at) : nullptr;
      if (!owner || !owner->fields || t.fld.field > owner->field_count) continue;
      const FIELD_RT& fr = owner->fields[t.fld.field];
      if (!fr.def || !fr.value) continue;
      FO_VALUE v;
      v.null = fr.null_flag && *fr.null_flag;
      v.attr = fr.def->attribute;
      if (v.null) {
        value = fr.def->null_display ? trimmed(fr.def->null_display) : std::string();
        if (v.attr == 'B') logical = 0;
      } else {
        switch (v.attr) {
          case 'N':
          case 'D':
          case 'T':
            std::memcpy(&v.num, fr.value, sizeof v.num);
            break;
          case 'B':
            v.logical = *static_cast<const uint8_t*>(fr.value) != 0;
            logical = v.logical ? 1 : 0;
            break;
          case 'O': {
            BLOB_TYPE b;
            std::memcpy(static_cast<void*>(&b), fr.value, sizeof b);
            v.alpha = blob_base64(b);
            break;
          }
          default:
            v.attr = 'A';
            v.alpha.assign(static_cast<const char*>(fr.value), static_cast<std::size_t>(std::max(fr.def->length, 0)));
        }
        value = merge_value_text(ctx, v, picture, -1);
      }
    } else {
      continue;  // neither a value nor a field: no value for this tag
    }
    std::string name;
    if (t.expr_a) {
      std::string n;
      if (alpha_at_level(ctx, level, t.expr_a, &n)) name = trimmed(n.substr(0, std::min<std::size_t>(n.size(), 30)));
    } else if (t.name) {
      name = t.name;
    }
    if (trim) value = trimmed(value);
    if (entry && entry->xml) xml_escape(value);
    const int32_t index = rec ? rec->index : -1;
    m->io_value(handle, name.c_str(), value.c_str(), logical, static_cast<unsigned long>(static_cast<long>(index)));
  }
  m->io_record(handle);
  merge_form_commands(ctx, form, level, handle, m);
  return 1;
}

int32_t webonline_response_output(GCTX* ctx, TASK_IOFILE& f, const DSP& form, int32_t level) {
  const auto* fields =
      static_cast<const PROP_MERGE_FIELDS*>(pacc_get<PACC::OBJ>(const_cast<DSP&>(form).props(), PROP_TYPE_MERGE_FIELDS, false));
  if (!fields || !fields->groups || fields->group_count < 1) return 1;
  int32_t r = 0;
  for (int32_t c = 0; c < fields->group_count; ++c) {
    const std::string text = merge_command_text(ctx, level, fields->groups[c]) + ";";
    r = iofile_write(f, text.data(), static_cast<int32_t>(text.size()), f.media != 'N', 0);
  }
  f.open = r == 0 ? 1 : 0;
  return 1;
}

int32_t merge_session_end(GCTX* ctx, TASK_IOFILE& f) {
  IOFILE_CELLS& c = *f.cells;
  if (c.merge_handle == -1) return 0;
  MERGE_CTX* m = print_merge_ctx(ctx);
  const long handle = c.merge_handle;
  c.merge_handle = -1;
  const int32_t r = m ? m->io_trm(handle, f.name.c_str(), f.access, "", "", 0) : MERGE_ERR_HANDLE;
  if (r != 0) {
    f.lost = true;
    f.lost_errno = errno;
  }
  // The merged page is the file's output: nothing further is written.
  f.open = 0;
  return r;
}

namespace {

// A merge form to its file: the run started (the INI file opened once per
// runtime object), one record written with the form's task selected. 1
// when a record was written.
int32_t merge_form_write(RT& rt, TASK_IOFILE& f, const DSP& form, int32_t f_level, int32_t f_no) {
  GCTX* ctx = rt.context();
  f.cells->page_pending = 0;
  if (!rt.ini_opened) {
    ini_lock();
    ini_open(0);
    ini_unlock();
    rt.ini_opened = 1;
  }
  RT_TASK* owner = ctx->tree.rt_task_at(f_level);
  TASK_INST_EXT* x = owner ? task_ext(owner) : nullptr;
  if (!x || f_no < 1 || f_no > static_cast<int32_t>(x->merge_forms.size())) return 0;
  MERGE_TAGS* entry = nullptr;
  for (MERGE_TAGS& t : x->merge_tags)
    if (t.form == form.header()->form_number) entry = &t;
  merge_session_start(ctx, f, x->merge_forms[static_cast<std::size_t>(f_no - 1)],
                      const_cast<DSP&>(form).merge_tags(), entry);
  return merge_form_output(ctx, f, form, f_level, owner);
}

}  // namespace

int32_t form_output_op(RT& rt, int32_t detail, int32_t call_mode) {
  GCTX* ctx = rt.context();
  // The task whose handler runs: the selected level (a handler of a task
  // above the deepest runs with its own level selected); the deepest when
  // the selection lies outside the tree.
  const int32_t selected = ctx->tree.selected_level();
  const int32_t cur = (selected >= 1 && selected <= ctx->tree.depth() ? selected : ctx->tree.depth()) - 1;
  TASK_DEF* def = cur >= 0 ? ctx->tree.task_at(cur) : nullptr;
  const uint8_t* e = def ? def->entry(TT_ENTRY_FORM_A, detail - 1) : nullptr;
  if (!e) return 0;
  const int32_t io_level = cur - ent_word(e, 0), io_no = ent_word(e, 4);
  const int32_t f_level = cur - ent_word(e, 8), f_no = ent_word(e, 12);
  const char letter = static_cast<char>(e[20]);
  if (io_level < 0) return 0;
  std::vector<TASK_IOFILE>* files = task_iofiles_of(ctx, ctx->tree.rt_task_at(io_level));
  if (!files) files = task_iofiles_open(ctx, io_level);
  if (!files || io_no < 1 || io_no > static_cast<int32_t>(files->size())) return 0;
  const DSP* form = form_at(ctx, f_level, f_no);
  if (!form) return 0;
  TASK_IOFILE& f = (*files)[static_cast<std::size_t>(io_no - 1)];
  FORM_OUT_CTX& out = print_ctx_of(ctx);
  // The operation's file is the current I/O file while it runs (IOCurr).
  const int32_t outer_io = out.current_io;
  out.current_io = io_no;
  int32_t r = 0;
  const PROP_LIST* model = form->props();
  if (model && model->ModelType() == MODEL_FORM_MERGE) {
    // Open, or prepared to open at the first form: a merge run takes the file over.
    if (f.open_first_use == 'O' && f.cells->open_level == 1) iofile_open(f, 2);
    r = f.open ? merge_form_write(rt, f, *form, f_level, f_no) : 1;
    out.current_io = outer_io;
    return r;
  }
  if (form->is_webonline_response()) {
    if (f.open_first_use == 'O' && f.cells->open_level == 1) iofile_open(f, 2);
    r = webonline_response_output(ctx, f, *form, f_level);
    out.current_io = outer_io;
    return r;
  }
  const FORM_ROAD_SERVICES& roads = form_road_services();
  switch (form_road_of(f, *form, env_globals().background_mode != 0)) {
    case 'X':
      // An HTML or frameset form goes only to a sequential file or a requester.
      if (out.message) out.message(152);
      r = 0;
      break;
    case 'W':
      r = roads.window ? roads.window(ctx, f, *form, letter, call_mode) : form_output(out, f, *form, letter, call_mode);
      break;
    case 'G':
      r = roads.printer ? roads.printer(ctx, f, *form, letter, call_mode)
                        : form_output(out, f, *form, letter, call_mode);
      break;
    case 'H':
      r = roads.html ? roads.html(ctx, f, *form, letter, call_mode) : form_output(out, f, *form, letter, call_mode);
      break;
    default:
      r = form_output(out, f, *form, letter, call_mode);
      break;
  }
  out.current_io = outer_io;
  // A variable file's text goes back into its variable at each form.
  if (f.kind == 'V') var_store(ctx, io_level, f);
  return r;
}

namespace {

// The I/O files of the task `generation` levels above the evaluating one.
std::vector<TASK_IOFILE>* io_files_at(EXP_CTX& e, int32_t generation) {
  GCTX* ctx = e.owner;
  if (!ctx) return nullptr;
  const int32_t at = ctx->tree.selected_level() - 1 - (generation == FILE_IO_CURRENT_TASK ? 0 : generation);
  if (at < 0 || at >= ctx->tree.depth()) return nullptr;
  return task_iofiles_of(ctx, ctx->tree.rt_task_at(at));
}

// The XML built-ins' entries: a task's kind 'D' and 'V' I/O files.
void xml_entries_install() {
  XML_SERVICES x;
  x.entry = [](EXP_CTX& e, int32_t generation, int32_t number) -> XML_IO_ENTRY* {
    std::vector<TASK_IOFILE>* files = io_files_at(e, generation);
    if (!files || number < 1 || number > static_cast<int32_t>(files->size())) return nullptr;
    TASK_IOFILE& f = (*files)[static_cast<std::size_t>(number - 1)];
    if (f.kind != 'D' && f.kind != 'V') return nullptr;
    if (!f.xml_entry) {
      auto entry = std::make_shared<XML_IO_ENTRY>();
      entry->kind = f.kind;
      entry->access = f.access == 'R' ? 'R' : 'W';
      entry->file = f.name;
      f.xml_entry = std::move(entry);
    }
    return f.xml_entry.get();
  };
  // A 'V' entry's document is read from the file's variable text.
  x.entry_blob = [](EXP_CTX& e, const XML_IO_ENTRY& entry, int32_t generation, BLOB_TYPE* out) -> bool {
    std::vector<TASK_IOFILE>* files = io_files_at(e, generation);
    if (!files) return false;
    for (const TASK_IOFILE& f : *files) {
      if (f.xml_entry.get() != &entry) continue;
      if (!f.var || f.var->empty()) return false;
      out->length = static_cast<uint32_t>(f.var->size());
      blob_alloc_data(out);
      std::memcpy(out->data, f.var->data(), f.var->size());
      return true;
    }
    return false;
  };
  xml_services_set(x);
}

// What the I/O-file built-ins (EOF, EOP, Page, Line, IOCurr) read of a task's files.
void io_builtins_install() {
  FILE_BUILTIN_PRINT_SERVICES b;
  b.io_current = [](EXP_CTX& e) -> int32_t {
    const PRINT_STATE* s = e.owner ? state_find(e.owner) : nullptr;
    return s ? s->out.current_io : 0;
  };
  b.task_io_count = [](EXP_CTX& e, int32_t generation) -> int32_t {
    std::vector<TASK_IOFILE>* files = io_files_at(e, generation);
    return files ? static_cast<int32_t>(files->size()) : 0;
  };
  b.task_io_file = [](EXP_CTX& e, int32_t generation, int32_t number, FILE_IO_REF* out) -> bool {
    std::vector<TASK_IOFILE>* files = io_files_at(e, generation);
    if (!files || number < 1 || number > static_cast<int32_t>(files->size())) return false;
    TASK_IOFILE& f = (*files)[static_cast<std::size_t>(number - 1)];
    *out = FILE_IO_REF{};
    out->def_kind = f.kind;
    out->rt_kind = f.kind;
    out->access = f.access;
    out->open = f.open != 0;
    out->slot = f.slot;
    out->page = &f.cells->page_no;
    out->line = &f.cells->position;
    out->record = &f.read_status;
    out->end_of_page = &f.cells->end_of_page;
    out->open_on_demand = f.open_first_use == 'O' && f.cells->open_level == 1;
    // A file prepared for its first use is not open yet: the built-in
    // opens it.
    if (out->open_on_demand) {
      out->rt_kind = 'O';
      out->open = false;
    }
    out->runtime = &f;
    return true;
  };
  // A file prepared for its first use opened now.
  b.io_file_open = [](EXP_CTX&, FILE_IO_REF* file, int32_t mode) -> int32_t {
    auto* f = static_cast<TASK_IOFILE*>(file->runtime);
    if (!f) return 0;
    const int32_t r = iofile_open(*f, mode);
    file->open = f->open != 0;
    file->slot = f->slot;
    file->open_on_demand = false;
    return r;
  };
  b.io_variable_at_end = [](EXP_CTX&, const FILE_IO_REF& file) {
    const auto* f = static_cast<const TASK_IOFILE*>(file.runtime);
    return !f || !f->var || f->read_pos >= f->var->size();
  };
  file_builtin_print_services_set(b);
}

// The I/O file number (1-based) of the task level levels above the selected
// one; its files are opened with the task when they were not yet.
TASK_IOFILE* input_file_at(RT& rt, int32_t level, int32_t number) {
  GCTX* ctx = rt.context();
  const int32_t at = ctx->tree.selected_level() - 1 - level;
  if (at < 0 || at >= ctx->tree.depth()) return nullptr;
  std::vector<TASK_IOFILE>* files = task_iofiles_of(ctx, ctx->tree.rt_task_at(at));
  if (!files) files = task_iofiles_open(ctx, at);
  if (!files || number < 1 || number > static_cast<int32_t>(files->size())) return nullptr;
  return &(*files)[static_cast<std::size_t>(number - 1)];
}

int32_t input_file_ready(RT& rt, int32_t level, int32_t number) {
  TASK_IOFILE* f = input_file_at(rt, level, number);
  if (!f) return 0;
  if (f->open_first_use == 'O' && f->cells->open_level < 2) iofile_open(*f, 2);
  return f->open ? f->read_status : 0;
}

int32_t input_line_read(RT& rt, int32_t level, int32_t number, int32_t width, std::string* out) {
  TASK_IOFILE* f = input_file_at(rt, level, number);
  return f ? iofile_read(*f, width, out) : 0;
}

bool input_file_words(RT& rt, int32_t level, int32_t number, INPUT_FILE* out) {
  const TASK_IOFILE* f = input_file_at(rt, level, number);
  if (!f) return false;
  out->kind = f->kind;
  out->visual[0] = f->visual[0];
  out->visual[1] = f->visual[1];
  out->code_page = f->conversion;
  return true;
}

// The expression that an item's placement property names; 0 none.
int32_t place_expr(PROP_LIST* l, int32_t id) {
  if (!l->PropExists(id)) return 0;
  const PROP_ENTRY* e = l->PropById(id);
  return e && e->GetAux() > 0 ? e->GetAux() : 0;
}

// The character form's size and its items bound to a field (not to an
// expression), in form order; the fields' level offsets from the selected
// task.
bool input_form(RT& rt, int32_t level, int32_t number, int32_t* width, int32_t* height,
                std::vector<INPUT_ITEM>* items) {
  GCTX* ctx = rt.context();
  const DSP* form = form_at(ctx, ctx->tree.selected_level() - 1 - level, number);
  if (!form) return false;
  *width = form_cols(*form);
  *height = form_rows(*form);
  items->clear();
  DSP& f = const_cast<DSP&>(*form);
  for (int32_t i = 0; i < f.dit_count(); ++i) {
    DIT& item = *f.item(i);
    PROP_LIST* l = item.props();
    if (!l || !l->PropExists(PROP_TYPE_DATA)) continue;
    const PROP_ENTRY* e = l->PropById(PROP_TYPE_DATA);
    if (e && e->GetAux() > 0) continue;  // a data-expression item
    const PROP_FLD_REF* ref = item.data_level();
    if (!ref || ref->field < 1) continue;
    const TG_RECT r = form_item_cells(*form, item);
    INPUT_ITEM it;
    it.level = level + ref->level;
    it.field = ref->field;
    it.line = r.top;
    it.column = r.left;
    it.width = r.width;
    it.height = std::max(r.height, 1);
    it.left_expr = place_expr(l, PROP_TYPE_LEFT);
    it.top_expr = place_expr(l, PROP_TYPE_TOP);
    it.width_expr = place_expr(l, PROP_TYPE_WIDTH);
    it.height_expr = place_expr(l, PROP_TYPE_HEIGHT);
    it.form_level = level;
    it.visual = item.rec() && (item.rec()->flags & DIT_FLAG_VISUAL) != 0;
    it.masked = item.rec() && (item.rec()->flags & DIT_FLAG_MASK) != 0;
    if (const char* format = item.get_format()) it.format = format;
    // A logical field reads its two words from its range text.
    const OP_TARGET t = op_target(*ctx, it.level, it.field);
    PROP_LIST* fp = t.field ? t.field->def->props : nullptr;
    if (fp && t.field->def->attribute == 'B' && fp->PropExists(PROP_TYPE_RANGE)) {
      const PROP_ENTRY* range = fp->PropById(PROP_TYPE_RANGE);
      if (range && range->GetStr() && *range->GetStr()) it.range = range->GetStr();
    }
    items->push_back(it);
  }
  return true;
}

}  // namespace

void print_input_services(OPS_PRINT_SERVICES& ops) {
  ops.input_file_ready = input_file_ready;
  ops.input_line_read = input_line_read;
  ops.input_form = input_form;
  ops.input_file_words = input_file_words;
}

namespace {

// The level of the context's current task in its tree; -1 none.
int32_t current_level(GCTX* ctx) {
  const RT_TASK* cur = ctx ? ctx->tree.cur.rt : nullptr;
  for (int32_t i = ctx && cur ? ctx->tree.depth() - 1 : -1; i >= 0; --i)
    if (ctx->tree.rt_task_at(i) == cur) return i;
  return -1;
}

// The record cycle's blank output: each write operation of the current
// task's record suffix writes its detail form in filler mode (static items
// only), except to a file that opens at its first use and has not been
// opened yet.
void blank_output(GCTX* ctx) {
  const int32_t level = current_level(ctx);
  TASK_DEF* def = level >= 0 ? ctx->tree.task_at(level) : nullptr;
  if (!def) return;
  for (int32_t i = 0; i < def->count(TT_HANDLERS); ++i) {
    const uint8_t* h = def->entry(TT_HANDLERS, i);
    if (!h || h[HD_KIND_AT] != 'R' || h[HD_SUBKIND_AT] != 'S') continue;
    const int32_t first = ent_word(h, HD_OP_FIRST_AT), count = ent_word(h, HD_OP_COUNT_AT);
    for (int32_t n = first; n < first + count; ++n) {
      OP_DEF op;
      if (!op_def_at(def, n, &op) || op.kind != OP_WRITE) continue;
      const uint8_t* e = def->entry(TT_ENTRY_FORM_A, op.detail - 1);
      if (!e) continue;
      const int32_t io_level = level - ent_word(e, 0), io_no = ent_word(e, 4);
      std::vector<TASK_IOFILE>* files =
          io_level >= 0 ? task_iofiles_of(ctx, ctx->tree.rt_task_at(io_level)) : nullptr;
      if (files && io_no >= 1 && io_no <= static_cast<int32_t>(files->size())) {
        const TASK_IOFILE& f = (*files)[static_cast<std::size_t>(io_no - 1)];
        if (f.open_first_use == 'O' && f.cells->open_level == 1) continue;
      }
      form_output_op(ctx->rt, op.detail, 0);
    }
    return;
  }
}

// The block-of-N marking: every I/O file of every open level breaks its
// page before its next form.
void block_flags_set(GCTX* ctx) {
  for (int32_t i = 0; i < ctx->tree.depth(); ++i)
    if (std::vector<TASK_IOFILE>* files = task_iofiles_of(ctx, ctx->tree.rt_task_at(i)))
      for (TASK_IOFILE& f : *files) f.cells->break_requested = 1;
}

int32_t write_op(RT& rt, int32_t detail, int32_t flag) { return form_output_op(rt, detail, flag); }

// The clean-up's release of the layer's state: the main context's form
// output state (its files closed, its merge context deleted). The layer's
// hooks stay in the runtime's tables for a later start.
void print_layer_release() {
  if (GCTX* main = startup_state().main_context) print_ctx_release(main);
}

// What a context's members and the print attribute table ask of the layer:
// the context's print attribute table, loaded on its first use (the current
// application's file, else "PrintAttr").
PRINT_ATTR_TABLE* context_print_attrs(GCTX* ctx) {
  if (!ctx) return nullptr;
  PRINT_STATE& s = state_of(ctx);
  if (!s.attrs) s.attrs = std::make_unique<PRINT_ATTR_TABLE>(ctx);
  if (!s.attrs->loaded()) s.attrs->load(nullptr);
  return s.attrs.get();
}

}  // namespace

void print_services_install() {
  // Once per process: the entries chain onto the runtime's.
  static std::once_flag once;
  std::call_once(once, [] {
    OPS_PRINT_SERVICES ops;
    ops.write = write_op;
    print_input_services(ops);
    ops_print_services_set(ops);
    // A task's I/O files open after its start and close before its close;
    // the layer's state goes with the context's members.
    RUN_PRINT_SERVICES run;
    run.task_files_open = [](GCTX* ctx, int32_t level) { task_iofiles_open(ctx, level); };
    run.task_files_close = [](GCTX* ctx, int32_t level) { task_iofiles_close(ctx, level, true); };
    run.ctx_make = [](GCTX* ctx) { state_of(ctx); };
    run.ctx_release = print_ctx_release;
    run_print_services_set(run);
    // The batch cycle's I/O files: opened (kept when the task's start
    // opened them) and closed around each pass, the block-of-N page breaks
    // and the blank outputs that fill the last block.
    CYCLE_PRINT_SERVICES cycle;
    cycle.io_files_open = [](GCTX* ctx) { task_iofiles_open(ctx, current_level(ctx)); };
    cycle.io_files_close = [](GCTX* ctx) { task_iofiles_close(ctx, current_level(ctx), true); };
    cycle.io_block_flags_set = block_flags_set;
    cycle.blank_output = blank_output;
    cycle_print_services_set(cycle);
    // The start-up loads the template merge library with the other libraries;
    // the clean-up frees it with the layer's state.
    STARTUP_PRINT_SERVICES start;
    start.merge_library_load = merge_library_load;
    start.layer_release = print_layer_release;
    start.merge_library_unload = merge_library_unload;
    startup_print_services_set(start);
    IO_PRINT_SERVICES io;
    io.print_attrs = context_print_attrs;
    io_print_services_set(io);
    // The printer sequences of a context's print attributes.
    PRINT_ATTR_PRINT_SERVICES pa;
    pa.sequences = [](GCTX* ctx) -> PRINTER_SEQ_TABLE* {
      PRINT_STATE* s = ctx ? state_find(ctx) : nullptr;
      return s ? s->seqs.get() : nullptr;
    };
    print_attr_print_services_set(pa);
    // Raw printing's frame-character index.
    RAW_PRINT_PRINT_SERVICES raw;
    raw.frame_chars = frame_chars_of_style;
    raw_print_print_services_set(raw);
    io_builtins_install();
    xml_entries_install();
  });
}
