#include "integration/auto/com_op.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/core/blob.h"
#include "base/core/memory.h"
#include "base/hooks/flwmtr.h"
#include "builtins/vec/vector_val.h"
#include "expr/exp_ctx.h"
#include "integration/auto/com_call.h"
#include "integration/auto/com_lib.h"
#include "integration/auto/com_values.h"
#include "props/field/fld_def.h"
#include "props/list/prop_list.h"
#include "props/pack/prop_values.h"
#include "props/tables/prop_ids.h"
#include "repository/task/task_def.h"
#include "rt/dispatch/dispatch_services.h"
#include "rt/ops/op_db_proc.h"
#include "rt/ops/op_message_call.h"
#include "rt/ops/op_services.h"
#include "rt/ops/op_store.h"
#include "rt/run/gctx.h"
#include "rt/run/rt.h"
#include "rt/task/call_args.h"
#include "rt/task/field_rt.h"
#include "rt/task/rt_task.h"
#include "rt/task/task_tree.h"

using namespace w32;

namespace {

std::string trimmed(const char* text, size_t room) {
  size_t n = strnlen(text, room);
  while (n > 0 && text[n - 1] == ' ') --n;
  return std::string(text, n);
}

COM_BLOB_FIELD blob_field_of(const FLD_DEF* d) {
  COM_BLOB_FIELD f;
  if (!d) return f;
  f.style = d->field_style;
  f.instantiation = d->obj_instansiation;
  f.rich_edit = d->props && d->props->IsRichEdit();
  if (f.style == COM_STYLE_VECTOR && d->props) {
    VECTOR_VAL v;
    if (v.from_field(d->props) && !v.cell_attrs().empty()) {
      f.cell_attr = v.cell_attrs()[0];
      f.cell_size = v.cell_size();
    }
  }
  return f;
}

int32_t whole_of(EXP_CTX& ctx, const NUM_TYPE& n) {
  if (num_is_short(n)) return num_short_value(n);
  double d = 0;
  ctx.num().to_double(&d, n);
  return static_cast<int32_t>(d);
}

// A date or time value (day number or seconds) as an OLE date.
int date_time_variant(VARIANT* out, char attr, int32_t v, VARTYPE vt) {
  return attr == 'T' ? variant_from_date_time(out, 1, nullptr, &v, vt) : variant_from_date_time(out, 0, &v, nullptr, vt);
}

// The operands of a call entry over the task's variables and expressions.
class TASK_OPERANDS final : public COM_OPERANDS {
 public:
  TASK_OPERANDS(RT& rt, const TASK_DEF* task, const CALL_ARG* args, int32_t first, int count, int32_t hr_level,
                int32_t hr_field)
      : rt_(rt), g_(*rt.context()), task_(task), args_(args), first_(first), count_(args ? count : 0),
        hr_level_(hr_level), hr_field_(hr_field) {}

  int count() const override { return count_; }
  VARTYPE vt(int i) const override {
    const uint8_t* p = raw(i) + CA_COM_VT_AT;
    return static_cast<VARTYPE>(p[0] | p[1] << 8);
  }
  uint8_t flags(int i) const override { return raw(i)[CA_COM_FLAGS_AT]; }
  bool names_variable(int i) const override { return args_[i].expr == 0 && args_[i].field > 0; }
  std::string name(int i) const override {
    const size_t at = static_cast<size_t>(first_ - 1 + i);
    return at < task_->texts.size() ? task_->texts[at].first : std::string();
  }

  void to_variant(int i, VARIANT* out, int* borrowed) override {
    Variant_Init(out, 0);
    *borrowed = 0;
    const CALL_ARG& a = args_[i];
    const VARTYPE want = vt(i);
    EXP_CTX& ctx = g_.evaluator;
    int made = 1;
    if (a.expr > 0) {
      int32_t length = 0, is_null = 0;
      void* buffer = nullptr;
      const char type = ctx.eval_expr(a.expr, -1, &length, &buffer, 'N', &is_null, 0, nullptr);
      const char cls = exp_type_class(type);
      if (is_null || !buffer || !type) {
        Variant_Init(out, 1);
      } else if (cls == 'A') {
        made = VariantFromStringLen(out, want, static_cast<const char*>(buffer), length);
      } else if (cls == 'B') {
        made = VariantFromBool(out, want, static_cast<char>(*static_cast<uint8_t*>(buffer)));
      } else if (cls == 'N') {
        NUM_TYPE n;
        std::memcpy(n.b, buffer, sizeof n.b);
        const bool date_vt = want == VT_DATE || want == (VT_DATE | VT_BYREF);
        const bool any_vt = want == VT_VARIANT || want == (VT_VARIANT | VT_BYREF);
        if (date_vt || (any_vt && (type == 'D' || type == 'T')))
          made = date_time_variant(out, type, whole_of(ctx, n), want);
        else
          made = variant_from_num(ctx, out, n, want);
      } else if (cls == 'O') {
        variant_from_blob(ctx, static_cast<BLOB_TYPE*>(buffer), out, want, flags(i), borrowed);
      }
      if (buffer) {
        if (cls == 'O') blob_free_data(static_cast<BLOB_TYPE*>(buffer), 0);
        mem_release(buffer);
      }
    } else {
      const OP_TARGET t = a.field > 0 ? op_target(g_, a.level, a.field) : OP_TARGET{};
      const FIELD_RT* f = t.field;
      if (!f || !f->def || !f->value || (f->null_flag && *f->null_flag)) {
        Variant_Init(out, 1);
      } else {
        const FLD_DEF* d = f->def;
        switch (exp_type_class(d->attribute)) {
          case 'A': {
            const std::string text = trimmed(static_cast<const char*>(f->value), static_cast<size_t>(d->length));
            made = VariantFromStringLen(out, want, text.data(), static_cast<int32_t>(text.size()));
            break;
          }
          case 'B': made = VariantFromBool(out, want, static_cast<char>(*static_cast<const uint8_t*>(f->value))); break;
          case 'N': {
            NUM_TYPE n;
            std::memcpy(n.b, f->value, sizeof n.b);
            if (d->attribute == 'D' || d->attribute == 'T')
              made = date_time_variant(out, d->attribute, whole_of(ctx, n), want);
            else
              made = variant_from_num(ctx, out, n, want);
            break;
          }
          case 'O': {
            BLOB_TYPE b;
            std::memcpy(&b, f->value, sizeof b);
            variant_from_blob(ctx, &b, out, want, flags(i), borrowed);
            break;
          }
          default: Variant_Init(out, 1); break;
        }
      }
    }
    if (!made && flwmtr_active()) {
      char* type = VartypeToString(want);
      std::string from;
      if (a.expr > 0) {
        from = "expression #" + std::to_string(a.expr);
      } else {
        const OP_TARGET t = op_target(g_, a.level, a.field);
        from = "variable \"" + (t.field && t.field->def ? trimmed(t.field->def->name, FLD_NAME_ROOM) : std::string()) + "\"";
      }
      flwmtr_msg(nullptr, "Warning: Failed to prepare Variant: {%s} from %s", type ? type : "", from.c_str());
      StringRelease(type);
    }
  }

  int from_variant(int i, VARIANT* v) override {
    const CALL_ARG& a = args_[i];
    if (!names_variable(i)) return 1;
    const OP_TARGET t = op_target(g_, a.level, a.field);
    if (!t.field || !t.field->def || !t.field->value) return 1;
    const FLD_DEF* d = t.field->def;
    EXP_CTX& ctx = g_.evaluator;
    int answer = 1;
    switch (exp_type_class(d->attribute)) {
      case 'A': {
        char* text = StringFromVariant(v);
        const std::string s = text ? text : "";
        StringRelease(text);
        op_var_store(rt_, a.level, a.field, s.data(), static_cast<int32_t>(s.size()), 0, 0);
        break;
      }
      case 'B': {
        const uint8_t b = BoolFromVariant(v) ? 1 : 0;
        op_var_store(rt_, a.level, a.field, &b, 1, 0, 0);
        break;
      }
      case 'N': {
        const double x = DoubleFromVariant(v);
        NUM_TYPE n;
        num_clear(n);
        if (d->attribute == 'D' || d->attribute == 'T') {
          int32_t days = 0, secs = 0;
          if (variant_date_parts(x, &days, &secs)) num_from_int(n, d->attribute == 'D' ? days : secs);
        } else {
          ctx.num().from_double(n, x);
        }
        op_var_store(rt_, a.level, a.field, n.b, static_cast<int32_t>(sizeof n.b), 0, 0);
        break;
      }
      case 'O': {
        // The value is made in a copy of the field's; the store copies it
        // into the field.
        BLOB_TYPE b;
        if (!(t.field->null_flag && *t.field->null_flag)) blob_copy(&b, static_cast<const BLOB_TYPE*>(t.field->value), 0);
        const COM_BLOB_FIELD f = blob_field_of(d);
        answer = variant_to_blob(ctx, v, &f, &b, 0);
        op_var_store(rt_, a.level, a.field, &b, static_cast<int32_t>(sizeof b), 0, 0);
        blob_free_data(&b, 0);
        break;
      }
      default: break;
    }
    return answer;
  }

  void store_hresult(HRESULT hr) override {
    if (hr_field_ <= 0) return;
    NUM_TYPE n;
    num_from_int(n, hr);
    op_var_store(rt_, hr_level_, hr_field_, n.b, static_cast<int32_t>(sizeof n.b), 0, 0);
  }

 private:
  const uint8_t* raw(int i) const { return reinterpret_cast<const uint8_t*>(&args_[i]); }

  RT& rt_;
  GCTX& g_;
  const TASK_DEF* task_;
  const CALL_ARG* args_;
  int32_t first_;
  int count_;
  int32_t hr_level_, hr_field_;
};

// The call operation hands over only kind 'C'.
int32_t call_kind(RT& rt, int32_t detail, char) { return com_call_op(rt, detail); }

}  // namespace

std::string com_call_member(const TASK_DEF* task, int32_t detail) {
  const uint8_t* e = task ? task->entry(TT_CALLS, detail - 1) : nullptr;
  if (!e) return {};
  return task->pool_text(ent_word(e, CL_COM_MEMBER_POS_AT), ent_word(e, CL_COM_MEMBER_LEN_AT));
}

int32_t com_call_op(RT& rt, int32_t detail) {
  GCTX& g = *rt.context();
  TASK_DEF* task = g.tree.cur.task;
  const uint8_t* e = task ? task->entry(TT_CALLS, detail - 1) : nullptr;
  if (!e) return 1;
  COM_CALL c;
  c.kind = static_cast<char>(e[CL_COM_LETTER_AT]);
  c.member = com_call_member(task, detail);
  const int32_t obj_field = ent_word(e, CL_COM_OBJ_FIELD_AT);
  if (obj_field > 0) {
    const OP_TARGET t = op_target(g, ent_word(e, CL_COM_OBJ_LEVEL_AT), obj_field);
    if (t.field && t.field->def) {
      const FLD_DEF* d = t.field->def;
      c.variable = trimmed(d->name, FLD_NAME_ROOM);
      if (t.field->value && !(t.field->null_flag && *t.field->null_flag) && exp_type_class(d->attribute) == 'O') {
        BLOB_TYPE b;
        std::memcpy(&b, t.field->value, sizeof b);
        if (b.kind == BLOB_KIND_COM_OBJECT) c.handle = b.key1;
      }
      // Name lookups take the locale of the field's type library; without
      // one, the user's default locale.
      if (d->props) {
        if (PROP_ENTRY* p = d->props->PropById(PROP_TYPE_TYPELIB, true)) {
          const auto* lib = static_cast<const PROP_TYPELIB*>(p->GetValue());
          if (lib && !typelib_is_empty(lib)) {
            bool null_guid = true;
            for (uint8_t byte : lib->guid)
              if (byte) null_guid = false;
            if (!null_guid && lib->number) c.lcid = static_cast<LCID>(lib->number);
          }
        }
      }
    }
  }
  const int32_t count = ent_word(e, CL_ARG_COUNT_AT), first = ent_word(e, CL_ARG_FIRST_AT);
  const CALL_ARG* args = nullptr;
  if (count > 0 && first >= 1 && task->entry(TT_TEXTS, first - 1) && task->entry(TT_TEXTS, first - 1 + count - 1))
    args = reinterpret_cast<const CALL_ARG*>(task->entry(TT_TEXTS, first - 1));
  TASK_OPERANDS ops(rt, task, args, first, count, ent_word(e, CL_COM_HR_LEVEL_AT), ent_word(e, CL_COM_HR_FIELD_AT));
  c.operands = &ops;
  com_call_run(g.evaluator, c);
  return 1;
}

void com_op_install() {
  OPS_CALL_SERVICES s;
  s.call_kind = call_kind;
  ops_call_services_set(s);
}
