// The Java built-ins: JCreate, JCall, JCallStatic, JGet, JSet, their static
// forms, JInstanceOf, the exception built-ins and CodePage; JExplore,
// EJBCreate and EJBExplore live with the metadata export and the EJB access.
//
// Every body but CodePage runs in the Java frame: the environment of the
// calling thread (none: FALSE or the empty NULL alpha value), the pending
// exception dropped (not by the exception built-ins), the work inside a
// guard that turns a JNIException into the empty NULL alpha value (FALSE for
// the setters), the call's local references released at the end.
#include <cstring>
#include <string>

#include "builtins/frame.h"
#include "expr/exp_ctx.h"
#include "expr/exp_services.h"
#include "expr/func_tab.h"
#include "integration/java/java_bridge.h"
#include "integration/java/java_builtins.h"
#include "repository/task/prg_call.h"
#include "rt/run/gctx.h"
#include "rt/run/run_install.h"

namespace {

// The keys java_services_install passes to func_body_set to bind each body; a changed value would
// bind that body to another number. 385 has no entry here.
enum : int {
  OP_JCREATE = 384,
  OP_JCALL = 386,
  OP_JCALLSTATIC = 387,
  OP_JSET = 388,
  OP_JSETSTATIC = 389,
  OP_JGET = 390,
  OP_JGETSTATIC = 391,
  OP_JEXCEPTION = 392,
  OP_JEXCEPTIONTEXT = 393,
  OP_JEXPLORE = 394,
  OP_EJBCREATE = 395,
  OP_EJBEXPLORE = 396,
  OP_JEXCEPTIONOCCURRED = 397,
  OP_JINSTANCEOF = 398,
  OP_CODEPAGE = 445,
};

void ctx_release(EXP_CTX& ctx) {
  java_ctx_release(ctx);
}

// A program called by reference starts without the Java exception an
// earlier call left pending in its context (when a virtual machine is
// attached).
void call_prepare(CTL_STACK* stack) {
  GCTX* g = run_ctx_of_stack(stack);
  if (!g) return;
  auto* jc = static_cast<JAVA_CTX*>(g->evaluator.object_registry);
  // The machine's status is asked last, so a context with no Java state or nothing pending returns
  // before it is looked at.
  if (!jc || !jc->has_exception() || java_vm_status() != 0) return;
  // Outside a JAVA_CALL the context's env need not belong to this thread, and dropping the
  // exception takes JNI work. The thread's own environment is therefore put in for that one step
  // and the former one put back, so that a Java call already in progress on this evaluator finds
  // its env unchanged.
  JNIEnv* kept = jc->env;
  jc->env = java_thread_env(&g->evaluator);
  if (jc->env) jc->drop_exception();
  jc->env = kept;
}

// Takes n null arguments off the evaluator's count once they have been handed to Java as values.
// The count stops at zero: with 1 counted and n = 2 it becomes 0, not -1.
void nulls_consumed(EXP_CTX& ctx, int32_t n) {
  ctx.null_count -= n;
  if (ctx.null_count < 0) ctx.null_count = 0;
}

// Turns the object reference in a cell into its Java object through the handle number. The result
// is the global reference the handle table owns, so callers neither track nor delete it. An
// unknown number does not return: throw_message leaves for the caller's catch block.
jobject object_arg(JAVA_CTX& jc, EXP_CELL& cell) {
  jobject o = jc.object_of(cell_handle_number(cell));
  if (!o) jc.throw_message("Invalid pseudo reference!");
  return o;
}

// Reads a static field with the JNI getter that fits the first letter of its signature, as JNI has
// a separate function per type. Clearing r.j first zeroes the widest member of the union, so the
// bytes a narrower getter does not write are defined, and an unknown letter gives zero.
jvalue static_get(JAVA_CTX& jc, jclass cls, jfieldID f, char letter) {
  JNIEnv* env = jc.env;
  jvalue r;
  r.j = 0;
  switch (letter) {
    case 'B': r.b = env->GetStaticByteField(cls, f); break;
    case 'C': r.c = env->GetStaticCharField(cls, f); break;
    case 'D': r.d = env->GetStaticDoubleField(cls, f); break;
    case 'F': r.f = env->GetStaticFloatField(cls, f); break;
    case 'I': r.i = env->GetStaticIntField(cls, f); break;
    case 'J': r.j = env->GetStaticLongField(cls, f); break;
    case 'L':
    case '[':
      r.l = env->GetStaticObjectField(cls, f);
      // JNI returns objects as local references; tracking this one before the exception check lets
      // the end of the call release it even when the check throws.
      jc.track_local_ref(r.l);
      break;
    case 'S': r.s = env->GetStaticShortField(cls, f); break;
    case 'Z': r.z = env->GetStaticBooleanField(cls, f); break;
    default: break;
  }
  jc.check_exception();
  return r;
}

// The instance counterpart of static_get, with the same zeroing, tracking and closing exception
// check; o must be a live object of the class f was looked up in.
jvalue field_get(JAVA_CTX& jc, jobject o, jfieldID f, char letter) {
  JNIEnv* env = jc.env;
  jvalue r;
  r.j = 0;
  switch (letter) {
    case 'B': r.b = env->GetByteField(o, f); break;
    case 'C': r.c = env->GetCharField(o, f); break;
    case 'D': r.d = env->GetDoubleField(o, f); break;
    case 'F': r.f = env->GetFloatField(o, f); break;
    case 'I': r.i = env->GetIntField(o, f); break;
    case 'J': r.j = env->GetLongField(o, f); break;
    case 'L':
    case '[':
      r.l = env->GetObjectField(o, f);
      jc.track_local_ref(r.l);
      break;
    case 'S': r.s = env->GetShortField(o, f); break;
    case 'Z': r.z = env->GetBooleanField(o, f); break;
    default: break;
  }
  jc.check_exception();
  return r;
}

// Writes an instance field when o is set and a static field of cls when o is null, so a static
// caller must pass a null o. The letter must come from the signature f was looked up with, because
// JNI does not convert between types.
void field_set(JAVA_CTX& jc, jobject o, jclass cls, jfieldID f, char letter, jvalue v) {
  JNIEnv* env = jc.env;
  switch (letter) {
    case 'B': o ? env->SetByteField(o, f, v.b) : env->SetStaticByteField(cls, f, v.b); break;
    case 'C': o ? env->SetCharField(o, f, v.c) : env->SetStaticCharField(cls, f, v.c); break;
    case 'D': o ? env->SetDoubleField(o, f, v.d) : env->SetStaticDoubleField(cls, f, v.d); break;
    case 'F': o ? env->SetFloatField(o, f, v.f) : env->SetStaticFloatField(cls, f, v.f); break;
    case 'I': o ? env->SetIntField(o, f, v.i) : env->SetStaticIntField(cls, f, v.i); break;
    case 'J': o ? env->SetLongField(o, f, v.j) : env->SetStaticLongField(cls, f, v.j); break;
    case 'L':
    case '[': o ? env->SetObjectField(o, f, v.l) : env->SetStaticObjectField(cls, f, v.l); break;
    case 'S': o ? env->SetShortField(o, f, v.s) : env->SetStaticShortField(cls, f, v.s); break;
    case 'Z': o ? env->SetBooleanField(o, f, v.z) : env->SetStaticBooleanField(cls, f, v.z); break;
    default: break;
  }
  jc.check_exception();
}

// Cuts the closing ';' of an object type for java_arg_convert: "Ljava/lang/String;" becomes
// "Ljava/lang/String", while "I" stays as it is. The field lookup still needs the full signature.
std::string value_type_of(const std::string& sig) {
  std::string t = sig;
  if (!t.empty() && t.back() == ';') t.pop_back();
  return t;
}

// ---- bodies ------------------------------------------------------------------------------

void body_jcreate(EXP_CTX& ctx, int32_t argc) {
  // Declared outside the try block so that its destructor runs after the catch block: the JNI
  // environment and the local references stay valid until the result cell is written. When ok() is
  // false the constructor has already filled the result, so the body just returns.
  JAVA_CALL call(ctx);
  if (!call.ok()) return;
  JAVA_CTX& jc = call.jc();
  EXP_CELL& result = *ctx.cur_cell;
  try {
    // A new call starts with nothing pending, so what the exception built-ins report afterwards
    // comes from this call and not from an earlier one.
    jc.drop_exception();
    std::string cls = java_arg_class(ctx, 1);
    const std::string sig = java_arg_text(ctx, 2);
    // Cell 0 is the result, 1 the class and 2 the signature, so parameters start at cell 3. With
    // argc = 4 there are 4 - 2 = 2 of them, in cells 3 and 4.
    JAVA_SIG block(sig, ctx.cur_cell + 3, argc - 2, jc);
    // Done before the constructor runs, so the nulls are taken off the count even when the Java
    // constructor throws.
    nulls_consumed(ctx, block.null_count());
    jobject o = java_new_object(jc, cls, sig.c_str(), block.values());
    jc.track_local_ref(o);
    // The local reference ends with this call; the handle's global reference is what keeps the
    // object reachable for later built-ins.
    java_object_result(result, jc.add_handle(o), jc);
  } catch (const JNIException&) {
    java_result_empty(result);
  }
}

void body_jcall(EXP_CTX& ctx, int32_t argc) {
  JAVA_CALL call(ctx);
  if (!call.ok()) return;
  JAVA_CTX& jc = call.jc();
  EXP_CELL& result = *ctx.cur_cell;
  try {
    jc.drop_exception();
    jobject o = object_arg(jc, ctx.cur_cell[1]);
    const std::string name = java_arg_text(ctx, 2);
    std::string sig = java_arg_text(ctx, 3);
    // The "*P" mark is no part of a Java signature, so it must be cut off before sig is parsed for
    // the arguments and used to look up the method.
    const bool keep = java_sig_keep_ref(sig);
    // Object, name and signature take cells 1 to 3, so parameters start at cell 4 and number argc
    // - 3.
    JAVA_SIG block(sig, ctx.cur_cell + 4, argc - 3, jc);
    nulls_consumed(ctx, block.null_count());
    const jvalue r = java_call_method(jc, o, name.c_str(), sig.c_str(), block.return_type(), block.values(), true);
    java_result_convert(block.return_type(), r, keep, result, jc);
  } catch (const JNIException&) {
    java_result_empty(result);
  }
}

void body_jcallstatic(EXP_CTX& ctx, int32_t argc) {
  JAVA_CALL call(ctx);
  if (!call.ok()) return;
  JAVA_CTX& jc = call.jc();
  JNIEnv* env = jc.env;
  EXP_CELL& result = *ctx.cur_cell;
  try {
    jc.drop_exception();
    std::string cls_name, method;
    // "java.lang.Math.max" gives the class "java/lang/Math" and the method "max"; the last dot
    // decides.
    java_split_member(java_arg_text(ctx, 1), &cls_name, &method);
    jclass cls = java_find_class_cached(jc, cls_name);
    std::string sig = java_arg_text(ctx, 2);
    const bool keep = java_sig_keep_ref(sig);
    JAVA_SIG block(sig, ctx.cur_cell + 3, argc - 2, jc);
    nulls_consumed(ctx, block.null_count());
    jmethodID m = java_method_id(jc, cls, method.c_str(), sig.c_str(), true);
    const jvalue* a = block.values();
    jvalue r;
    r.j = 0;
    const std::string& ret = block.return_type();
    // The return type's first letter picks the JNI call, since each return type has its own
    // function. A void call leaves r at the zero set above.
    switch (ret[0]) {
      case 'B': r.b = env->CallStaticByteMethodA(cls, m, a); break;
      case 'C': r.c = env->CallStaticCharMethodA(cls, m, a); break;
      case 'D': r.d = env->CallStaticDoubleMethodA(cls, m, a); break;
      case 'F': r.f = env->CallStaticFloatMethodA(cls, m, a); break;
      case 'I': r.i = env->CallStaticIntMethodA(cls, m, a); break;
      case 'J': r.j = env->CallStaticLongMethodA(cls, m, a); break;
      case 'L':
      case '[':
        r.l = env->CallStaticObjectMethodA(cls, m, a);
        jc.track_local_ref(r.l);
        break;
      case 'S': r.s = env->CallStaticShortMethodA(cls, m, a); break;
      case 'V': env->CallStaticVoidMethodA(cls, m, a); break;
      case 'Z': r.z = env->CallStaticBooleanMethodA(cls, m, a); break;
      default: break;
    }
    // A Java exception does not unwind C++ code, so it has to be fetched here, before r is
    // converted and before further JNI calls are made.
    jc.check_exception();
    java_result_convert(ret, r, keep, result, jc);
  } catch (const JNIException&) {
    java_result_empty(result);
  }
}

void body_jget(EXP_CTX& ctx, int32_t) {
  JAVA_CALL call(ctx);
  if (!call.ok()) return;
  JAVA_CTX& jc = call.jc();
  EXP_CELL& result = *ctx.cur_cell;
  try {
    jc.drop_exception();
    jobject o = object_arg(jc, ctx.cur_cell[1]);
    jclass cls = java_get_class(jc, o);
    const std::string name = java_arg_text(ctx, 2);
    std::string sig = java_arg_text(ctx, 3);
    const bool keep = java_sig_keep_ref(sig);
    jfieldID f = java_field_id(jc, cls, name.c_str(), sig.c_str(), false);
    // The letter is read after the "*P" mark is gone, and an empty signature gives 0, which
    // field_get answers with a zero value.
    const jvalue r = field_get(jc, o, f, sig.empty() ? 0 : sig[0]);
    java_result_convert(sig, r, keep, result, jc);
  } catch (const JNIException&) {
    java_result_empty(result);
  }
}

void body_jgetstatic(EXP_CTX& ctx, int32_t) {
  JAVA_CALL call(ctx);
  if (!call.ok()) return;
  JAVA_CTX& jc = call.jc();
  EXP_CELL& result = *ctx.cur_cell;
  try {
    jc.drop_exception();
    std::string cls_name, field;
    java_split_member(java_arg_text(ctx, 1), &cls_name, &field);
    jclass cls = java_find_class_cached(jc, cls_name);
    std::string sig = java_arg_text(ctx, 2);
    const bool keep = java_sig_keep_ref(sig);
    jfieldID f = java_field_id(jc, cls, field.c_str(), sig.c_str(), true);
    const jvalue r = static_get(jc, cls, f, sig.empty() ? 0 : sig[0]);
    java_result_convert(sig, r, keep, result, jc);
  } catch (const JNIException&) {
    java_result_empty(result);
  }
}

// The shared body of both setters. Success gives TRUE and a JNIException gives FALSE, never NULL;
// the exception itself stays pending for the exception built-ins.
void set_common(EXP_CTX& ctx, bool is_static) {
  EXP_CELL& result = *ctx.cur_cell;
  // Set before JAVA_CALL is made, because its constructor looks at the result cell's type when
  // there is no machine: a logical cell gets FALSE, another cell the empty NULL alpha value.
  result.type = 'B';
  JAVA_CALL call(ctx);
  if (!call.ok()) return;
  JAVA_CTX& jc = call.jc();
  bool ok = false;
  try {
    jc.drop_exception();
    jobject o = nullptr;
    jclass cls;
    std::string name, sig;
    int value_arg;
    if (is_static) {
      std::string cls_name;
      java_split_member(java_arg_text(ctx, 1), &cls_name, &name);
      cls = java_find_class_cached(jc, cls_name);
      sig = java_arg_text(ctx, 2);
      // The value follows the "class.member" text and the signature in the static form, but the
      // object, name and signature in the instance form, hence cell 3 or 4.
      value_arg = 3;
    } else {
      o = object_arg(jc, ctx.cur_cell[1]);
      cls = java_get_class(jc, o);
      name = java_arg_text(ctx, 2);
      sig = java_arg_text(ctx, 3);
      value_arg = 4;
    }
    jfieldID f = java_field_id(jc, cls, name.c_str(), sig.c_str(), is_static);
    EXP_CELL& value = ctx.cur_cell[value_arg];
    const jvalue v = java_arg_convert(value_type_of(sig), value, jc, 0);
    field_set(jc, o, cls, f, sig.empty() ? 0 : sig[0], v);
    // Reached only after the store succeeded; a setter that fails leaves the null count as it was.
    if (value.is_null) nulls_consumed(ctx, 1);
    ok = true;
  } catch (const JNIException&) {
    ok = false;
  }
  // Both outcomes meet here. The old content is released before the fields are overwritten, since
  // clearing data first would lose what the cell held.
  exp_cell_release(result);
  result.type = 'B';
  result.storage = CELL_PLAIN;
  result.is_null = 0;
  result.data = nullptr;
  exp_num_set_logical(result.num(), ok ? 1 : 0);
}

void body_jset(EXP_CTX& ctx, int32_t) { set_common(ctx, false); }
void body_jsetstatic(EXP_CTX& ctx, int32_t) { set_common(ctx, true); }

void body_jinstanceof(EXP_CTX& ctx, int32_t) {
  EXP_CELL& result = *ctx.cur_cell;
  exp_cell_release(result);
  result.type = 'B';
  result.storage = CELL_PLAIN;
  result.is_null = 0;
  // FALSE is in place before the machine is asked for. A bad reference or an unknown class ends in
  // the catch block instead and gives the empty NULL value, so callers can tell a failed test from
  // a negative one.
  exp_num_set_logical(result.num(), 0);
  JAVA_CALL call(ctx);
  if (!call.ok()) return;
  JAVA_CTX& jc = call.jc();
  try {
    jc.drop_exception();
    jobject o = object_arg(jc, ctx.cur_cell[1]);
    jclass cls = java_find_class(jc, java_arg_class(ctx, 2));
    // JNI's IsInstanceOf answers true for a null object; object_arg has already ruled that out.
    exp_num_set_logical(result.num(), jc.env->IsInstanceOf(o, cls) ? 1 : 0);
  } catch (const JNIException&) {
    java_result_empty(result);
  }
}

void body_jexception(EXP_CTX& ctx, int32_t) {
  EXP_CELL& result = *ctx.cur_cell;
  // Emptied first, so no machine, no pending exception and a failure while making the handle all
  // return the same empty NULL value. The pending exception is not dropped here, as it is the very
  // thing asked for.
  java_result_empty(result);
  JAVA_CALL call(ctx);
  if (!call.ok()) return;
  JAVA_CTX& jc = call.jc();
  try {
    const int32_t n = jc.exception_to_handle();
    if (n > 0) java_object_result(result, n, jc);
  } catch (const JNIException&) {
  }
}

void body_jexceptiontext(EXP_CTX& ctx, int32_t) {
  EXP_CELL& result = *ctx.cur_cell;
  const bool with_stack = builtin_arg_logical(ctx, 1);
  java_result_empty(result);
  JAVA_CALL call(ctx);
  if (!call.ok()) return;
  JAVA_CTX& jc = call.jc();
  try {
    const std::string text = jc.exception_text(with_stack);
    if (!text.empty()) {
      ctx.ret_alpha(text.data(), static_cast<int32_t>(text.size()));
      // java_result_empty left the cell NULL, so the mark is cleared along with storing the text;
      // an empty text keeps the NULL.
      result.is_null = 0;
    }
  } catch (const JNIException&) {
  }
}

void body_jexceptionoccurred(EXP_CTX& ctx, int32_t) {
  EXP_CELL& result = *ctx.cur_cell;
  result.type = 'B';
  JAVA_CALL call(ctx);
  if (!call.ok()) return;
  // Only a pointer test on the context, with no JNI call that could throw, so this body needs no
  // try block.
  const bool pending = call.jc().has_exception();
  exp_cell_release(result);
  result.type = 'B';
  result.storage = CELL_PLAIN;
  result.is_null = 0;
  exp_num_set_logical(result.num(), pending ? 1 : 0);
}

// Needs no Java machine, so it opens no JAVA_CALL. The code page is kept in the evaluator, where
// later conversions between value texts and Java strings take it from.
void body_codepage(EXP_CTX& ctx, int32_t) {
  ctx.code_page = static_cast<uint32_t>(builtin_arg_int(ctx, 1));
  ctx.ret_logical(true);
}

}  // namespace

// Reads argument k as text without its padding: blanks and tabs go at both ends, NULs at the right
// end only, and inner ones stay, so "  max \0" gives "max". A cell that is not alpha, has no data
// or has no positive length gives an empty string, as does one of blanks only.
std::string java_arg_text(EXP_CTX& ctx, int k) {
  EXP_CELL& c = ctx.cur_cell[k];
  std::string s;
  if (exp_type_class(c.type) == 'A' && c.data && c.length > 0) s.assign(c.text(), static_cast<std::size_t>(c.length));
  std::size_t end = s.size();
  while (end > 0 && (s[end - 1] == ' ' || s[end - 1] == '\0' || s[end - 1] == '\t')) --end;
  std::size_t lead = 0;
  while (lead < end && (s[lead] == ' ' || s[lead] == '\t')) ++lead;
  return s.substr(lead, end - lead);
}

// JNI looks classes up in slash form, so "java.lang.String" becomes "java/lang/String"; a name
// already in that form passes unchanged.
std::string java_arg_class(EXP_CTX& ctx, int k) {
  std::string s = java_arg_text(ctx, k);
  for (char& c : s)
    if (c == '.') c = '/';
  return s;
}

void java_services_install() {
  func_body_set(OP_JCREATE, body_jcreate);
  func_body_set(OP_JCALL, body_jcall);
  func_body_set(OP_JCALLSTATIC, body_jcallstatic);
  func_body_set(OP_JSET, body_jset);
  func_body_set(OP_JSETSTATIC, body_jsetstatic);
  func_body_set(OP_JGET, body_jget);
  func_body_set(OP_JGETSTATIC, body_jgetstatic);
  func_body_set(OP_JEXCEPTION, body_jexception);
  func_body_set(OP_JEXCEPTIONTEXT, body_jexceptiontext);
  func_body_set(OP_JEXCEPTIONOCCURRED, body_jexceptionoccurred);
  func_body_set(OP_JINSTANCEOF, body_jinstanceof);
  func_body_set(OP_CODEPAGE, body_codepage);
  func_body_set(OP_JEXPLORE, java_body_jexplore);
  func_body_set(OP_EJBCREATE, java_body_ejbcreate);
  func_body_set(OP_EJBEXPLORE, java_body_ejbexplore);
  // The evaluator's Java context goes with the evaluator.
  EXPR_JAVA_SERVICES s;
  // java_ctx_release accepts an evaluator without a Java context, so the hook may also run for
  // evaluators that never used Java.
  s.ctx_release = ctx_release;
  expr_java_services_set(s);
  PRG_CALL_INTEGRATION_SERVICES calls;
  calls.call_prepare = call_prepare;
  prg_call_integration_services_set(calls);
  java_request_services_install();
}
