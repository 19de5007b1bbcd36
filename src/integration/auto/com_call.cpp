#include "integration/auto/com_call.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/hooks/flwmtr.h"
#include "expr/exp_ctx.h"

using namespace w32;

namespace {

struct ARGS {
  std::vector<VARIANT> v;
  std::vector<int> borrowed;
  explicit ARGS(size_t n) : v(n), borrowed(n, 0) {
    for (VARIANT& x : v) VariantInit(&x);
  }
  VARIANT* data() { return v.empty() ? nullptr : v.data(); }
};

void log_value(const char* label, const VARIANT* v) {
  if (!flwmtr_active()) return;
  char* text = VariantToDebugString(v);
  flwmtr_msg(nullptr, "%s: %s", label, text ? text : "");
  StringRelease(text);
}

// One line per argument, numbered from 1 in operand order.
void log_arg_list(COM_OPERANDS& ops, ARGS& args, int first_position, int count) {
  if (!flwmtr_active()) return;
  for (int i = 0; i < count; ++i) {
    char* text = VariantToDebugString(&args.v[static_cast<size_t>(first_position + count - 1 - i)]);
    flwmtr_msg(nullptr, "Argument %d name: %s, Value: %s", i + 1, ops.name(i + 1).c_str(), text ? text : "");
    StringRelease(text);
  }
}

void log_hresult(HRESULT hr, const COM_ERROR_REC* rec) {
  if (!flwmtr_active()) return;
  char* text = nullptr;
  if (MessageFromHRESULT(hr, &text) > 0)
    flwmtr_msg(nullptr, " HRESULT = 0x%X (%d) (%s)", static_cast<unsigned>(hr), hr, text);
  else
    flwmtr_msg(nullptr, " HRESULT = 0x%X (%d)", static_cast<unsigned>(hr), hr);
  StringRelease(text);
  if (hr >= 0 || !rec) return;
  if (rec->source && *rec->source) flwmtr_msg(nullptr, " Error Source: %s", rec->source);
  if (rec->description && *rec->description) flwmtr_msg(nullptr, " Error Description: %s", rec->description);
  if (rec->arg_index) flwmtr_msg(nullptr, " Error Argument Index: %d", rec->arg_index);
  if (rec->help_file && *rec->help_file) {
    flwmtr_msg(nullptr, " Error Help File: %s", rec->help_file);
    if (rec->help_context) flwmtr_msg(nullptr, " Error Help Context: %d", rec->help_context);
  }
  if (rec->code) flwmtr_msg(nullptr, " Error HRESULT: 0x%X (%d) ", static_cast<unsigned>(rec->code), rec->code);
}

void clear_unowned(ARGS& args) {
  for (size_t k = 0; k < args.v.size(); ++k)
    if (!args.borrowed[k] && !com_variant_is_object(&args.v[k])) Variant_Clear(&args.v[k], 1);
}

// Argument i (0-based, operand i + 1) goes to position count - 1 - i.
void prepare_args(COM_OPERANDS& ops, ARGS& args, int first_position, int count) {
  for (int i = 0; i < count; ++i) {
    const size_t pos = static_cast<size_t>(first_position + count - 1 - i);
    ops.to_variant(i + 1, &args.v[pos], &args.borrowed[pos]);
  }
}

int arg_count(COM_OPERANDS& ops) { return ops.count() > 1 ? ops.count() - 1 : 0; }

struct FRAME {
  EXP_CTX& ctx;
  COM_OPERANDS& ops;
  COM_ERROR_REC rec{};
  HRESULT stored = 0;
  ~FRAME() { com_error_rec_clear(&rec); }
};

void closing(FRAME& f, HRESULT hr) {
  f.stored = hr;
  f.ops.store_hresult(hr);
  log_hresult(hr, &f.rec);
  com_error_record_set(f.ctx, hr, &f.rec);
}

// The return value into operand 0 when it names a variable.
void store_return(COM_OPERANDS& ops, VARIANT* result) {
  if (ops.count() > 0 && ops.names_variable(0)) {
    if (ops.from_variant(0, result) == 1) Variant_Clear(result, 1);
  } else {
    Variant_Clear(result, 1);
  }
}

HRESULT item_sequential(FRAME& f, IDispatch* object) {
  HRESULT hr = E_FAIL;
  const int count = arg_count(f.ops);
  uint32_t n = 0;
  ARGS args(static_cast<size_t>(count));
  prepare_args(f.ops, args, 0, count);
  if (count == 1 && args.v[0].vt == VT_I4) n = static_cast<uint32_t>(args.v[0].lVal);
  VARIANT result;
  VariantInit(&result);
  log_arg_list(f.ops, args, 0, count);
  clear_unowned(args);
  if (n != 0) {
    VARIANT en;
    VariantInit(&en);
    HRESULT step = E_FAIL;
    if (prop_get(object, DISPID_NEWENUM, nullptr, 0, &en, &f.rec, &step) == COM_CALL_EXCEPTION) step = E_FAIL;
    if (step == S_OK && en.vt == VT_UNKNOWN && en.punkVal) {
      uint32_t total = 0;
      DISPID count_id;
      hr = E_FAIL;
      if (SUCCEEDED(com_names_lookup(object, 0x0400, "Count", &count_id))) {
        VARIANT c;
        VariantInit(&c);
        HRESULT chr = E_FAIL;
        if (prop_get(object, count_id, nullptr, 0, &c, &f.rec, &chr) == COM_CALL_EXCEPTION) chr = E_FAIL;
        if (chr == S_OK && c.vt == VT_I4) {
          total = static_cast<uint32_t>(c.lVal);
          hr = S_OK;
        } else {
          hr = chr == S_OK ? E_FAIL : chr;
        }
        Variant_Clear(&c, 1);
      }
      const bool go_on = hr < 0 || n <= total;
      hr = E_FAIL;
      if (go_on) {
        IEnumVARIANT* e = nullptr;
        if (SUCCEEDED(com_query(en.punkVal, IID_IEnumVARIANT, reinterpret_cast<void**>(&e))) && e) {
          try {
            e->Reset();
            if (SUCCEEDED(e->Skip(n - 1))) {
              uint32_t fetched = 0;
              if (e->Next(1, &result, &fetched) == S_OK) hr = S_OK;
            } else {
              e->Reset();
              std::vector<VARIANT> items(n);
              for (VARIANT& x : items) VariantInit(&x);
              uint32_t fetched = 0;
              const HRESULT nhr = e->Next(n, items.data(), &fetched);
              if (fetched > n) fetched = n;
              if (nhr == S_OK && fetched == n) {
                result = items[n - 1];
                VariantInit(&items[n - 1]);
                hr = S_OK;
              }
              for (uint32_t k = 0; k < fetched; ++k) {
                VARIANT& x = items[k];
                if (x.vt == VT_DISPATCH || x.vt == VT_UNKNOWN) {
                  ObjectRelease(x.punkVal);
                  VariantInit(&x);
                } else if ((x.vt == (VT_DISPATCH | VT_BYREF) || x.vt == (VT_UNKNOWN | VT_BYREF)) && x.ppunkVal) {
                  ObjectRelease(*x.ppunkVal);
                  VariantInit(&x);
                } else {
                  Variant_Clear(&x, 1);
                }
              }
            }
          } catch (...) {
            Variant_Clear(&result, 1);
            hr = E_FAIL;
          }
          ObjectRelease(e);
        }
      }
    } else if (FAILED(step)) {
      hr = step;
    }
    Variant_Clear(&en, 1);
  }
  log_value("Returned value", &result);
  store_return(f.ops, &result);
  closing(f, hr);
  return 0;
}

HRESULT prop_get_call(FRAME& f, IDispatch* object, LCID lcid, const std::string& name) {
  DISPID id;
  HRESULT hr = com_names_lookup(object, lcid, name.c_str(), &id);
  if (FAILED(hr)) {
    HandleGetIDsOfNamesError(hr, &f.rec);
    closing(f, hr);
    return 0;
  }
  const int count = arg_count(f.ops);
  ARGS args(static_cast<size_t>(count));
  prepare_args(f.ops, args, 0, count);
  VARIANT result;
  VariantInit(&result);
  log_arg_list(f.ops, args, 0, count);
  if (prop_get(object, id, args.data(), count, &result, &f.rec, &hr) == COM_CALL_EXCEPTION) {
    Variant_Clear(&result, 1);
    clear_unowned(args);
    return COM_E_EXCEPTION;
  }
  if (FAILED(hr)) {
    Variant_Clear(&result, 1);
  } else {
    log_value("Returned value", &result);
    if (f.ops.count() > 0 && f.ops.names_variable(0)) {
      if (f.ops.from_variant(0, &result) == 1) Variant_Clear(&result, 1);
    } else {
      Variant_Clear(&result, 1);
    }
  }
  clear_unowned(args);
  closing(f, hr);
  return 0;
}

HRESULT prop_set_call(FRAME& f, IDispatch* object, LCID lcid, const std::string& name) {
  DISPID id;
  HRESULT hr = com_names_lookup(object, lcid, name.c_str(), &id);
  if (FAILED(hr)) {
    HandleGetIDsOfNamesError(hr, &f.rec);
    closing(f, hr);
    return 0;
  }
  const int count = arg_count(f.ops);
  ARGS args(static_cast<size_t>(count) + 1);
  if (f.ops.count() > 0) f.ops.to_variant(0, &args.v[0], &args.borrowed[0]);
  prepare_args(f.ops, args, 1, count);
  const VARTYPE vvt = f.ops.count() > 0 ? f.ops.vt(0) : static_cast<VARTYPE>(VT_EMPTY);
  const int by_ref = (vvt == (VT_DISPATCH | VT_BYREF) || vvt == (VT_UNKNOWN | VT_BYREF)) ? 1 : 0;
  if (count > 0) log_arg_list(f.ops, args, 1, count);
  log_value("Property value", &args.v[0]);
  if (prop_set(object, id, args.data(), count + 1, 0, by_ref, &f.rec, &hr) == COM_CALL_EXCEPTION) {
    clear_unowned(args);
    return COM_E_EXCEPTION;
  }
  clear_unowned(args);
  closing(f, hr);
  return 0;
}

HRESULT method_call(FRAME& f, IDispatch* object, LCID lcid, const std::string& name) {
  DISPID id;
  HRESULT hr = com_names_lookup(object, lcid, name.c_str(), &id);
  if (FAILED(hr)) {
    if (name == COM_ITEM_SEQUENTIAL) return item_sequential(f, object);
    HandleGetIDsOfNamesError(hr, &f.rec);
    closing(f, hr);
    return 0;
  }
  const int count = arg_count(f.ops);
  ARGS args(static_cast<size_t>(count));
  prepare_args(f.ops, args, 0, count);
  VARIANT result;
  VariantInit(&result);
  log_arg_list(f.ops, args, 0, count);
  const int rc = call_method(object, id, 1, args.data(), count, &result, &f.rec, &hr);
  if (rc == COM_CALL_EXCEPTION || FAILED(hr)) {
    clear_unowned(args);
    Variant_Clear(&result, 1);
    if (rc == COM_CALL_EXCEPTION) return COM_E_EXCEPTION;
    closing(f, hr);
    return 0;
  }
  log_value("Returned value", &result);
  log_arg_list(f.ops, args, 0, count);
  for (int i = 0; i < count; ++i) {
    const size_t pos = static_cast<size_t>(count - 1 - i);
    VARIANT& v = args.v[pos];
    const uint8_t fl = f.ops.flags(i + 1);
    const bool back = (fl & COM_ARG_WRITE_BACK) || (!(fl & COM_ARG_NO_WRITE_BACK) && (v.vt & VT_BYREF));
    const int answer = back ? f.ops.from_variant(i + 1, &v) : 1;
    if (answer == 1 && !args.borrowed[pos] && !com_variant_is_object(&v)) Variant_Clear(&v, 1);
  }
  store_return(f.ops, &result);
  closing(f, hr);
  return 0;
}

// The sub-object a name gives (a property get without arguments).
HRESULT sub_object(IDispatch* object, LCID lcid, const std::string& name, VARIANT* out) {
  DISPID id;
  if (!object || FAILED(com_names_lookup(object, lcid, name.c_str(), &id))) return E_UNEXPECTED;
  Variant_Init(out, 0);
  HRESULT hr = E_UNEXPECTED;
  if (prop_get(object, id, nullptr, 0, out, nullptr, &hr) == COM_CALL_EXCEPTION) return E_UNEXPECTED;
  return hr;
}

}  // namespace

std::vector<std::string> com_member_split(const std::string& path) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at <= path.size()) {
    const size_t dot = path.find('.', at);
    const std::string piece = path.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
    if (!piece.empty()) out.push_back(piece);
    if (dot == std::string::npos) break;
    at = dot + 1;
  }
  return out;
}

bool com_variant_is_object(const VARIANT* v) { return v && (v->vt == VT_DISPATCH || v->vt == (VT_DISPATCH | VT_BYREF)); }

void com_log_create(const char* name, bool succeeded, uint32_t handle) {
  if (!flwmtr_active()) return;
  flwmtr_msg(nullptr, "COM Create - Name: %s, Result: %s, Object handle: 0x%08lX (%d)", name ? name : "",
             succeeded ? "Success" : "Failure", static_cast<unsigned long>(succeeded ? handle : 0),
             static_cast<int>(succeeded ? handle : 0));
}

HRESULT com_call_run(EXP_CTX& ctx, const COM_CALL& call) {
  if (!call.operands) return 0;
  FRAME f{ctx, *call.operands};
  AUTO_CTX& ac = auto_ctx(ctx);
  if (flwmtr_active())
    flwmtr_msg(nullptr, "Object name: %s , Object handle: 0x%08lX (%d)", call.variable.c_str(),
               static_cast<unsigned long>(call.handle), static_cast<int>(call.handle));
  HRESULT result = 0;
  if (call.handle == 0) {
    result = COM_E_NO_OBJECT;
  } else if (!ac.handle_valid(call.handle)) {
    result = COM_E_BAD_HANDLE;
  } else {
    IDispatch* object = ac.handle_object(call.handle);
    const std::vector<std::string> pieces = com_member_split(call.member);
    IDispatch* target = object;
    bool release = false;
    if (pieces.size() > 1) {
      release = true;
      for (size_t k = 0; target && k + 1 < pieces.size(); ++k) {
        VARIANT v;
        VariantInit(&v);
        const HRESULT hr = sub_object(target, call.lcid, pieces[k], &v);
        IDispatch* next = nullptr;
        if (hr >= 0 && v.vt == VT_DISPATCH) next = v.pdispVal;
        else if (hr >= 0 && v.vt == (VT_DISPATCH | VT_BYREF) && v.ppdispVal && *v.ppdispVal) {
          next = *v.ppdispVal;
          next->AddRef();
        } else
          Variant_Clear(&v, 1);
        if (target != object) ObjectRelease(target);
        target = next;
      }
    }
    if (!target) {
      result = COM_E_NO_SUB_OBJECT;
    } else {
      const std::string last = pieces.empty() ? std::string() : pieces.back();
      switch (call.kind) {
        case 'G': result = prop_get_call(f, target, call.lcid, last); break;
        case 'M': result = method_call(f, target, call.lcid, last); break;
        case 'S': result = prop_set_call(f, target, call.lcid, last); break;
        default: result = 0; break;
      }
      if (release && target != object) ObjectRelease(target);
    }
  }
  if (result != 0) {
    call.operands->store_hresult(result);
    com_error_record_set(ctx, result, nullptr);
    if (AUTO_CTX* a = auto_ctx_find(ctx)) log_hresult(result, &a->error());
  }
  return result != 0 ? result : f.stored;
}
