// The Java context of an evaluator: object handles, local references of a
// call, the pending exception, and the call helpers.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/text/code_page.h"
#include "expr/exp_ctx.h"
#include "integration/java/java_bridge.h"
#include "platform/loggw.h"
#include "rt/task/obj_registry.h"

void java_context_loader_set(JNIEnv* env);

// ---- handles ----------------------------------------------------------------------------

JAVA_CTX::JAVA_CTX(EXP_CTX* owner) : owner_(owner), registry_ctx_(owner ? owner->owner : nullptr) {}

JAVA_CTX::~JAVA_CTX() {
  obj_owner_forget(registry_ctx_, this);
  if (!env) return;
  for (auto it = handles_.rbegin(); it != handles_.rend(); ++it) env->DeleteGlobalRef(it->object);
  handles_.clear();
  if (pending_) env->DeleteGlobalRef(pending_);
  pending_ = nullptr;
}

int32_t JAVA_CTX::add_handle(jobject object) {
  JAVA_HANDLE h;
  h.object = env->NewGlobalRef(object);
  h.number = ++counter_;
  handles_.push_back(h);
  // The registry's release, at a collection or the context's end, runs in
  // a call of its own.
  obj_enter(registry_ctx_, 3, this, obj_identity(static_cast<uint32_t>(h.number)),
            [](void* owner, const void* object) {
              auto* jc = static_cast<JAVA_CTX*>(owner);
              JAVA_CALL call(*jc->owner(), false);
              if (call.ok()) jc->remove_handle(static_cast<int32_t>(obj_number(object)));
            });
  return h.number;
}

jobject JAVA_CTX::object_of(int32_t number) const {
  const int32_t i = find_handle(number);
  return i < 0 ? nullptr : handles_[static_cast<std::size_t>(i)].object;
}

int32_t JAVA_CTX::find_handle(int32_t number) const {
  // Numbers rise in table order (added at the end, removals keep the order).
  const auto it = std::lower_bound(handles_.begin(), handles_.end(), number,
                                   [](const JAVA_HANDLE& h, int32_t n) { return h.number < n; });
  if (it == handles_.end() || it->number != number) return -1;
  return static_cast<int32_t>(it - handles_.begin());
}

int32_t JAVA_CTX::find_object(jobject object) const {
  for (std::size_t i = 0; i < handles_.size(); ++i)
    if (env->IsSameObject(handles_[i].object, object)) return static_cast<int32_t>(i);
  return -1;
}

int32_t JAVA_CTX::remove_at(int32_t index) {
  if (index < 0 || index >= handle_count()) return 0;
  const jobject object = handles_[static_cast<std::size_t>(index)].object;
  obj_forget(registry_ctx_, 3, this,
             obj_identity(static_cast<uint32_t>(handles_[static_cast<std::size_t>(index)].number)));
  handles_.erase(handles_.begin() + index);
  // The pending exception may be the same reference only by identity, never
  // the handle's own global reference: the handle's is always its own.
  env->DeleteGlobalRef(object);
  return 1;
}

int32_t JAVA_CTX::remove_handle(int32_t number) { return remove_at(find_handle(number)); }

void JAVA_CTX::track_local_ref(jobject ref) {
  if (ref) locals_.push_back(ref);
}

void JAVA_CTX::release_local_refs() {
  if (env)
    for (auto it = locals_.rbegin(); it != locals_.rend(); ++it) env->DeleteLocalRef(*it);
  locals_.clear();
}

// ---- exceptions -------------------------------------------------------------------------

void JAVA_CTX::check_exception() {
  jthrowable e = env->ExceptionOccurred();
  if (!e) return;
  track_local_ref(e);
  env->ExceptionClear();
  drop_exception();
  pending_ = static_cast<jthrowable>(env->NewGlobalRef(e));
  throw JNIException{};
}

void JAVA_CTX::drop_exception() {
  if (!pending_) return;
  env->DeleteGlobalRef(pending_);
  pending_ = nullptr;
}

int32_t JAVA_CTX::exception_to_handle() { return pending_ ? add_handle(pending_) : -1; }

std::string JAVA_CTX::exception_text(bool with_stack) {
  if (!pending_) return std::string();
  jobject target = pending_;
  if (with_stack) {
    jobject writer = java_new_object(*this, "java/io/StringWriter", "()V", nullptr);
    track_local_ref(writer);
    jvalue a[1];
    a[0].l = writer;
    jobject printer = java_new_object(*this, "java/io/PrintWriter", "(Ljava/io/Writer;)V", a);
    track_local_ref(printer);
    a[0].l = printer;
    java_call_method(*this, pending_, "printStackTrace", "(Ljava/io/PrintWriter;)V", "V", a, false);
    java_call_method(*this, printer, "flush", "()V", "V", nullptr, false);
    target = java_call_method(*this, writer, "getBuffer", "()Ljava/lang/StringBuffer;", "L", nullptr, false).l;
  }
  const jvalue s = java_call_method(*this, target, "toString", "()Ljava/lang/String;", "L", nullptr, false);
  return java_string_to_text(*this, static_cast<jstring>(s.l));
}

void JAVA_CTX::throw_message(const std::string& message) {
  jclass cls = env->FindClass("java/lang/Exception");
  check_exception();
  track_local_ref(cls);
  env->ThrowNew(cls, message.c_str());
  check_exception();
  throw JNIException{};
}

std::string JAVA_CTX::code_page() const {
  const uint32_t n = owner_ ? owner_->code_page : 0;
  if (n == 0) return code_page_ansi();
  // Known numbers map to their converter; an unknown one is the ANSI page,
  // logged once.
  static std::mutex lock;
  static std::map<uint32_t, bool> known;
  const std::string name = code_page_name(static_cast<int32_t>(n));
  std::lock_guard<std::mutex> hold(lock);
  auto it = known.find(n);
  if (it == known.end()) {
    char16_t probe[4];
    const bool ok = code_page_to_utf16(name, "A", 1, probe, 4) == 1 && probe[0] == u'A';
    it = known.emplace(n, ok).first;
    if (!ok) loggw_put(LOGGW_DEFAULT, 0, "Java: code page %u is unknown, the ANSI code page serves", n);
  }
  return it->second ? name : code_page_ansi();
}

// ---- the evaluator's context and one call ---------------------------------------------

JAVA_CTX& java_ctx_of(EXP_CTX& ctx) {
  if (!ctx.object_registry) ctx.object_registry = new JAVA_CTX(&ctx);
  return *static_cast<JAVA_CTX*>(ctx.object_registry);
}

void java_ctx_release(EXP_CTX& ctx) {
  auto* jc = static_cast<JAVA_CTX*>(ctx.object_registry);
  if (!jc) return;
  ctx.object_registry = nullptr;
  jc->env = java_vm_status() == 0 ? java_thread_env(&ctx) : nullptr;
  delete jc;
}

JAVA_CALL::JAVA_CALL(EXP_CTX& ctx, bool set_result) {
  JNIEnv* env = java_thread_env(&ctx);
  if (!env || env->PushLocalFrame(32) != 0) {
    if (env && env->ExceptionCheck()) env->ExceptionClear();
    if (set_result && ctx.cur_cell) {
      EXP_CELL& c = *ctx.cur_cell;
      if (c.type == 'B') {
        exp_num_set_logical(c.num(), 0);
        c.is_null = 0;
      } else {
        java_result_empty(c);
      }
    }
    return;
  }
  java_context_loader_set(env);
  jc_ = &java_ctx_of(ctx);
  jc_->env = env;
}

JAVA_CALL::~JAVA_CALL() {
  if (!jc_) return;
  jc_->release_local_refs();
  jc_->env->PopLocalFrame(nullptr);
}

// ---- call helpers -----------------------------------------------------------------------

jclass java_find_class(JAVA_CTX& jc, const std::string& slash_name) {
  jclass c = jc.env->FindClass(slash_name.c_str());
  jc.check_exception();
  jc.track_local_ref(c);
  return c;
}

jclass java_find_class_cached(JAVA_CTX& jc, const std::string& slash_name) {
  // Classes stay loaded while the cache holds them.
  static std::mutex lock;
  static std::map<std::string, jclass> cache;
  {
    std::lock_guard<std::mutex> hold(lock);
    auto it = cache.find(slash_name);
    if (it != cache.end()) return it->second;
  }
  jclass local = java_find_class(jc, slash_name);
  jclass global = static_cast<jclass>(jc.env->NewGlobalRef(local));
  std::lock_guard<std::mutex> hold(lock);
  auto [it, added] = cache.emplace(slash_name, global);
  if (!added) jc.env->DeleteGlobalRef(global);
  return it->second;
}

jclass java_get_class(JAVA_CTX& jc, jobject object) {
  // Object.getClass is final: its id serves every object.
  static jmethodID get_class = nullptr;
  static std::once_flag once;
  std::call_once(once, [&jc] {
    jclass object_class = jc.env->FindClass("java/lang/Object");
    if (object_class) get_class = jc.env->GetMethodID(object_class, "getClass", "()Ljava/lang/Class;");
    if (jc.env->ExceptionCheck()) jc.env->ExceptionClear();
    if (object_class) jc.env->DeleteLocalRef(object_class);
  });
  if (!get_class) return static_cast<jclass>(
      java_call_method(jc, object, "getClass", "()Ljava/lang/Class;", "L", nullptr, false).l);
  auto cls = static_cast<jclass>(jc.env->CallObjectMethodA(object, get_class, nullptr));
  jc.check_exception();
  jc.track_local_ref(cls);
  return cls;
}

jvalue java_call_method(JAVA_CTX& jc, jobject object, const char* name, const char* sig, const std::string& ret,
                        const jvalue* args, bool class_from_get_class) {
  JNIEnv* env = jc.env;
  jclass cls;
  if (class_from_get_class) {
    cls = java_get_class(jc, object);
  } else {
    cls = env->GetObjectClass(object);
    jc.track_local_ref(cls);
  }
  jmethodID m = java_method_id(jc, cls, name, sig, false);
  jvalue r;
  r.j = 0;
  switch (ret.empty() ? 0 : ret[0]) {
    case 'B': r.b = env->CallByteMethodA(object, m, args); break;
    case 'C': r.c = env->CallCharMethodA(object, m, args); break;
    case 'D': r.d = env->CallDoubleMethodA(object, m, args); break;
    case 'F': r.f = env->CallFloatMethodA(object, m, args); break;
    case 'I': r.i = env->CallIntMethodA(object, m, args); break;
    case 'J': r.j = env->CallLongMethodA(object, m, args); break;
    case 'L':
    case '[':
      r.l = env->CallObjectMethodA(object, m, args);
      jc.track_local_ref(r.l);
      break;
    case 'S': r.s = env->CallShortMethodA(object, m, args); break;
    case 'V': env->CallVoidMethodA(object, m, args); break;
    case 'Z': r.z = env->CallBooleanMethodA(object, m, args); break;
    default: break;
  }
  jc.check_exception();
  return r;
}

std::string java_class_name_of(JAVA_CTX& jc, jobject object) {
  if (!object) return std::string();
  jclass cls = java_get_class(jc, object);
  const jvalue s = java_call_method(jc, cls, "getName", "()Ljava/lang/String;", "L", nullptr, false);
  return java_string_to_text(jc, static_cast<jstring>(s.l));
}

jobject java_new_object(JAVA_CTX& jc, const std::string& class_name, const char* sig, const jvalue* args) {
  JNIEnv* env = jc.env;
  jclass cls = java_find_class_cached(jc, class_name);
  jmethodID init = java_method_id(jc, cls, "<init>", sig, false);
  jobject o = env->NewObjectA(cls, init, args);
  jc.check_exception();
  return o;
}

void java_split_member(const std::string& text, std::string* class_part, std::string* member) {
  const std::size_t dot = text.rfind('.');
  if (dot == std::string::npos) {
    class_part->clear();
    *member = text;
    return;
  }
  *class_part = text.substr(0, dot);
  for (char& c : *class_part)
    if (c == '.') c = '/';
  *member = text.substr(dot + 1);
}

// ---- member ids ---------------------------------------------------------------------

namespace {

// One class's id of a key (kind, name, signature). The class is a weak
// global reference: a class that was unloaded compares equal to null and
// to no live class, so its ids are never used again.
struct ID_ENTRY {
  jweak cls;
  void* id;
};

struct KEY_HASH {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Past this many entries the unloaded classes' entries are dropped, and if
// that frees nothing the cache starts again empty.
constexpr std::size_t ID_CACHE_LIMIT = 8192;

std::mutex g_id_lock;
std::unordered_map<std::string, std::vector<ID_ENTRY>, KEY_HASH, std::equal_to<>> g_ids;
JAVA_ID_CACHE_STATS g_id_stats;

void id_entry_free(JNIEnv* env, ID_ENTRY& e) {
  env->DeleteWeakGlobalRef(e.cls);
  e.cls = nullptr;
}

// Drops the entries of unloaded classes (all of them when `all`).
void id_cache_prune(JNIEnv* env, bool all) {
  for (auto it = g_ids.begin(); it != g_ids.end();) {
    auto& list = it->second;
    for (std::size_t i = 0; i < list.size();) {
      if (all || env->IsSameObject(list[i].cls, nullptr)) {
        id_entry_free(env, list[i]);
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        --g_id_stats.entries;
        if (!all) ++g_id_stats.dropped;
        continue;
      }
      ++i;
    }
    it = list.empty() ? g_ids.erase(it) : std::next(it);
  }
}

void* member_id(JAVA_CTX& jc, jclass cls, char kind, const char* name, const char* sig) {
  JNIEnv* env = jc.env;
  // The key: the kind letter, the name, a NUL, the signature (built on the
  // stack when it fits).
  const std::size_t name_len = std::strlen(name), sig_len = std::strlen(sig);
  const std::size_t key_len = name_len + sig_len + 2;
  char small[256];
  std::string large;
  char* k = small;
  if (key_len > sizeof small) {
    large.resize(key_len);
    k = large.data();
  }
  k[0] = kind;
  std::memcpy(k + 1, name, name_len);
  k[1 + name_len] = '\0';
  std::memcpy(k + 2 + name_len, sig, sig_len);
  const std::string_view key(k, key_len);
  {
    std::lock_guard<std::mutex> hold(g_id_lock);
    auto it = g_ids.find(key);
    if (it != g_ids.end()) {
      // Classes sharing a member's name and signature: the one found last
      // moves to the front, so a repeated call finds it first.
      auto& list = it->second;
      for (std::size_t i = 0; i < list.size(); ++i) {
        if (env->IsSameObject(list[i].cls, cls)) {
          if (i > 0) std::swap(list[0], list[i]);
          ++g_id_stats.hits;
          return list[0].id;
        }
      }
    }
    ++g_id_stats.misses;
  }
  void* id = nullptr;
  switch (kind) {
    case 'm': id = env->GetMethodID(cls, name, sig); break;
    case 'M': id = env->GetStaticMethodID(cls, name, sig); break;
    case 'f': id = env->GetFieldID(cls, name, sig); break;
    case 'F': id = env->GetStaticFieldID(cls, name, sig); break;
    default: break;
  }
  jc.check_exception();
  if (!id) return nullptr;
  jweak weak = env->NewWeakGlobalRef(cls);
  if (!weak) {
    if (env->ExceptionCheck()) env->ExceptionClear();
    return id;
  }
  std::lock_guard<std::mutex> hold(g_id_lock);
  if (g_id_stats.entries >= ID_CACHE_LIMIT) {
    id_cache_prune(env, false);
    if (g_id_stats.entries >= ID_CACHE_LIMIT) id_cache_prune(env, true);
  }
  auto found = g_ids.find(key);
  if (found == g_ids.end()) found = g_ids.emplace(std::string(key), std::vector<ID_ENTRY>()).first;
  auto& list = found->second;
  // The entries of this key whose class is gone, and one another thread
  // added meanwhile.
  for (std::size_t i = 0; i < list.size();) {
    if (env->IsSameObject(list[i].cls, nullptr)) {
      id_entry_free(env, list[i]);
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
      --g_id_stats.entries;
      ++g_id_stats.dropped;
      continue;
    }
    if (env->IsSameObject(list[i].cls, cls)) {
      env->DeleteWeakGlobalRef(weak);
      return list[i].id;
    }
    ++i;
  }
  list.push_back(ID_ENTRY{weak, id});
  ++g_id_stats.entries;
  return id;
}

}  // namespace

jmethodID java_method_id(JAVA_CTX& jc, jclass cls, const char* name, const char* sig, bool is_static) {
  return static_cast<jmethodID>(member_id(jc, cls, is_static ? 'M' : 'm', name, sig));
}

jfieldID java_field_id(JAVA_CTX& jc, jclass cls, const char* name, const char* sig, bool is_static) {
  return static_cast<jfieldID>(member_id(jc, cls, is_static ? 'F' : 'f', name, sig));
}

JAVA_ID_CACHE_STATS java_id_cache_stats() {
  std::lock_guard<std::mutex> hold(g_id_lock);
  return g_id_stats;
}

std::string java_handle_text(EXP_CTX& ctx, int32_t number) {
  JAVA_CALL call(ctx, false);
  if (!call.ok()) return std::string();
  try {
    jobject o = call.jc().object_of(number);
    return o ? java_class_name_of(call.jc(), o) : std::string();
  } catch (const JNIException&) {
    return std::string();
  }
}
