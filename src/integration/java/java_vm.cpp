// The process's Java virtual machine: libjvm opened by path, created once
// from the settings, threads attached at their first Java call and detached
// when they end.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "expr/exp_ctx.h"
#include "integration/java/java_bridge.h"
#include "platform/loggw.h"
#include "rt/run/gctx.h"
#include "settings/env_context.h"
#include "settings/env_record.h"

namespace {

using create_fn = jint (*)(JavaVM**, void**, void*);
using created_fn = jint (*)(JavaVM**, jsize, jsize*);

constexpr jint JNI_VERSION = 0x10002;
constexpr const char* DEFAULT_JAVA_HOME = "/usr/lib/jvm/default-java";

// Downloaded classes stay off; JVM_ARGS may not quietly turn them back on.
constexpr const char* SAFE_OPTIONS[] = {
    "-Dcom.sun.jndi.rmi.object.trustURLCodebase=false",
    "-Dcom.sun.jndi.ldap.object.trustURLCodebase=false",
    "-Djava.rmi.server.useCodebaseOnly=true",
    // Without its performance-data file the machine never sweeps that file's
    // folder, which it does as the process's current folder: the relative
    // names other contexts open meanwhile would land there and be deleted.
    "-XX:-UsePerfData",
};

std::mutex g_create_lock;
// Set once, under the creation lock; read without it by the threads that
// find their own attachment.
std::atomic<JavaVM*> g_vm{nullptr};
jobject g_thread_group = nullptr;
jobject g_class_loader = nullptr;
int32_t g_status = 1;  // 1: not tried yet
bool g_library_loaded = false;  // a creation that failed after this is not tried again

// Detaches the thread when it ends, if the bridge attached it.
struct THREAD_ATTACH {
  JNIEnv* env = nullptr;
  bool attached = false;
  ~THREAD_ATTACH() {
    JavaVM* vm = g_vm.load();
    if (attached && vm) vm->DetachCurrentThread();
  }
};
thread_local THREAD_ATTACH t_attach;

std::string trimmed(const char* s) {
  std::string t = s ? s : "";
  while (!t.empty() && (t.back() == ' ' || t.back() == '\0' || t.back() == '\t')) t.pop_back();
  std::size_t lead = 0;
  while (lead < t.size() && t[lead] == ' ') ++lead;
  return t.substr(lead);
}

// ';' separators read as ':'; the path joined without a doubled ':'.
void path_add(std::string& path, std::string part) {
  for (char& c : part)
    if (c == ';') c = ':';
  if (part.empty()) return;
  if (!path.empty() && path.back() != ':') path += ':';
  path += part;
}

bool option_reenables(const std::string& option) {
  static const char* const keys[] = {"-Dcom.sun.jndi.rmi.object.trustURLCodebase=",
                                     "-Dcom.sun.jndi.ldap.object.trustURLCodebase=",
                                     "-Djava.rmi.server.useCodebaseOnly="};
  for (int k = 0; k < 3; ++k) {
    const std::size_t n = std::strlen(keys[k]);
    if (option.compare(0, n, keys[k]) != 0) continue;
    const std::string v = option.substr(n);
    return k < 2 ? v != "false" : v != "true";
  }
  return false;
}

JAVA_VM_SETTINGS settings_now() {
  JAVA_VM_SETTINGS s;
  if (ENV_RECORD* env = env_current()) {
    s.java_home = trimmed(env->k.java_home);
    s.classpath = trimmed(env->k.classpath);
    s.jvm_args = trimmed(env->k.jvm_args);
    s.serial_filter = trimmed(env->k.java_serial_filter);
  }
  if (s.java_home.empty()) s.java_home = trimmed(std::getenv("JAVA_HOME"));
  if (s.java_home.empty()) s.java_home = DEFAULT_JAVA_HOME;
  return s;
}

void show_failure(EXP_CTX* ctx, int32_t status) {
  char text[100];
  std::snprintf(text, sizeof text, "Java Virtual Machine: Cannot be loaded (status: %d)", status);
  GCTX* g = ctx ? ctx->owner : nullptr;
  if (g)
    g->msgs.show(0, 0, text, static_cast<int32_t>(std::strlen(text)), 0, 0, 0);
  else
    loggw_put(LOGGW_DEFAULT, 0, "%s", text);
}

// Creates the machine (or takes the process's existing one); the status.
int32_t vm_create() {
  void* lib = nullptr;
  const JAVA_VM_SETTINGS settings = settings_now();
  const JAVA_VM_PLAN plan =
      java_vm_plan(settings, std::getenv("CLASSPATH"), std::getenv("J2EE_HOME"), java_engine_jar());
  loggw_put(LOGGW_DEFAULT, 0, "CLASSPATH=%s", plan.class_path.c_str());
  loggw_put(LOGGW_DEFAULT, 0, "JVM=%s", plan.library.c_str());
  for (const std::string& w : plan.warnings) loggw_put(LOGGW_DEFAULT, 0, "%s", w.c_str());
  lib = dlopen(plan.library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    // The reason logged, then released: a second read frees what the
    // failed load left on the thread.
    const char* why = dlerror();
    loggw_put(LOGGW_DEFAULT, 0, "JVM not loaded: %s", why ? why : "");
    dlerror();
    return -1;
  }
  g_library_loaded = true;
  auto create = reinterpret_cast<create_fn>(dlsym(lib, "JNI_CreateJavaVM"));
  auto created = reinterpret_cast<created_fn>(dlsym(lib, "JNI_GetCreatedJavaVMs"));
  if (!create || !created) return -1;
  JavaVM* vm = nullptr;
  jsize count = 0;
  JNIEnv* env = nullptr;
  if (created(&vm, 1, &count) == JNI_OK && count > 0 && vm) {
    if (vm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) != JNI_OK) return -1;
    t_attach.attached = true;
  } else {
    std::vector<JavaVMOption> options(plan.options.size());
    for (std::size_t i = 0; i < plan.options.size(); ++i) {
      options[i].optionString = const_cast<char*>(plan.options[i].c_str());
      options[i].extraInfo = nullptr;
    }
    JavaVMInitArgs args;
    args.version = JNI_VERSION;
    args.nOptions = static_cast<jint>(options.size());
    args.options = options.data();
    args.ignoreUnrecognized = JNI_TRUE;
    jint rc = create(&vm, reinterpret_cast<void**>(&env), &args);
    if (rc > 0) rc = -1;
    if (rc != 0) return rc;
  }
  t_attach.env = env;
  // The creating thread's group and context class loader serve every
  // attached thread.
  jclass thread = env->FindClass("java/lang/Thread");
  if (thread) {
    jmethodID current = env->GetStaticMethodID(thread, "currentThread", "()Ljava/lang/Thread;");
    jobject self = current ? env->CallStaticObjectMethod(thread, current) : nullptr;
    if (self) {
      jmethodID group = env->GetMethodID(thread, "getThreadGroup", "()Ljava/lang/ThreadGroup;");
      jmethodID loader = env->GetMethodID(thread, "getContextClassLoader", "()Ljava/lang/ClassLoader;");
      jobject g = group ? env->CallObjectMethod(self, group) : nullptr;
      jobject l = loader ? env->CallObjectMethod(self, loader) : nullptr;
      if (g) g_thread_group = env->NewGlobalRef(g);
      if (l) g_class_loader = env->NewGlobalRef(l);
    }
  }
  if (env->ExceptionCheck()) env->ExceptionClear();
  g_vm.store(vm);
  return 0;
}

}  // namespace

std::vector<std::string> java_split_options(const std::string& text) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t blank = text.find(' ', start);
    out.push_back(text.substr(start, blank == std::string::npos ? std::string::npos : blank - start));
    if (blank == std::string::npos) break;
    start = blank + 1;
  }
  return out;
}

std::string java_engine_jar() {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "quarn-java.jar";
  std::string path(self, static_cast<std::size_t>(n));
  const std::size_t slash = path.rfind('/');
  return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "quarn-java.jar";
}

JAVA_VM_PLAN java_vm_plan(const JAVA_VM_SETTINGS& settings, const char* env_classpath, const char* env_j2ee_home,
                          const std::string& engine_jar) {
  JAVA_VM_PLAN plan;
  plan.library = settings.java_home + "/lib/server/libjvm.so";
  std::string path;
  path_add(path, settings.classpath);
  if (env_classpath && *env_classpath) path_add(path, env_classpath);
  if (env_j2ee_home && *env_j2ee_home) path_add(path, std::string(env_j2ee_home) + "/lib/j2ee.jar");
  // The engine's own classes last: a real class of the same name wins.
  if (!engine_jar.empty()) path_add(path, engine_jar);
  plan.class_path = path;
  plan.options.push_back("-Djava.class.path=" + path);
  for (const char* o : SAFE_OPTIONS) plan.options.push_back(o);
  for (const std::string& piece : java_split_options(settings.jvm_args)) {
    if (option_reenables(piece)) plan.warnings.push_back("JVM_ARGS turns a class download guard back on: " + piece);
    plan.options.push_back(piece);
  }
  // The deserialisation filter of the setting, after JVM_ARGS so that it wins.
  if (!settings.serial_filter.empty()) plan.options.push_back("-Dquarn.serialFilter=" + settings.serial_filter);
  return plan;
}

int32_t java_vm_status() {
  std::lock_guard<std::mutex> hold(g_create_lock);
  return g_vm.load() ? 0 : g_status;
}

JNIEnv* java_thread_env(EXP_CTX* ctx) {
  if (t_attach.env && g_vm.load()) return t_attach.env;
  JavaVM* vm = nullptr;
  int32_t status = 0;
  {
    std::lock_guard<std::mutex> hold(g_create_lock);
    if (!g_vm.load() && (g_status == 1 || !g_library_loaded)) {
      g_status = vm_create();
      if (g_status == 0) {
        // The creating thread is attached by the creation itself.
        return t_attach.env;
      }
    }
    vm = g_vm.load();
    status = g_status;
  }
  if (!vm) {
    show_failure(ctx, status);
    return nullptr;
  }
  JNIEnv* env = nullptr;
  if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION) == JNI_OK && env) {
    t_attach.env = env;
    return env;
  }
  JavaVMAttachArgs args;
  args.version = JNI_VERSION;
  args.name = nullptr;
  args.group = g_thread_group;
  if (vm->AttachCurrentThread(reinterpret_cast<void**>(&env), &args) < 0 || !env) return nullptr;
  t_attach.env = env;
  t_attach.attached = true;
  return env;
}

// The context class loader of the creating thread, set on the calling
// thread for each call.
void java_context_loader_set(JNIEnv* env) {
  if (!g_class_loader) return;
  static jclass thread = nullptr;
  static jmethodID current = nullptr, set = nullptr;
  static std::once_flag once;
  std::call_once(once, [env] {
    jclass local = env->FindClass("java/lang/Thread");
    if (!local) return;
    thread = static_cast<jclass>(env->NewGlobalRef(local));
    env->DeleteLocalRef(local);
    current = env->GetStaticMethodID(thread, "currentThread", "()Ljava/lang/Thread;");
    set = env->GetMethodID(thread, "setContextClassLoader", "(Ljava/lang/ClassLoader;)V");
  });
  if (!thread || !current || !set) {
    if (env->ExceptionCheck()) env->ExceptionClear();
    return;
  }
  jobject self = env->CallStaticObjectMethod(thread, current);
  if (self) {
    env->CallVoidMethod(self, set, g_class_loader);
    env->DeleteLocalRef(self);
  }
  if (env->ExceptionCheck()) env->ExceptionClear();
}
