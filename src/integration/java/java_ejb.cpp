// Enterprise JavaBeans through a JNDI naming service: the home looked up
// and narrowed, its create method called by reflection.
#include <cstring>
#include <string>
#include <vector>

#include "expr/exp_ctx.h"
#include "integration/java/java_bridge.h"
#include "integration/java/java_builtins.h"
#include "settings/lognames.h"

namespace {

void split_property(const std::string& p, std::string* name, std::string* value) {
  const std::size_t eq = p.find('=');
  if (eq == std::string::npos) {
    *name = p;
    *value = p;
    return;
  }
  *name = p.substr(0, eq);
  *value = p.substr(eq + 1);
}

jstring utf(JAVA_CTX& jc, const std::string& s) {
  jstring j = jc.env->NewStringUTF(s.c_str());
  jc.check_exception();
  jc.track_local_ref(j);
  return j;
}

jobject initial_context(const std::vector<std::string>& props, JAVA_CTX& jc, std::string* home_class) {
  if (props.empty()) {
    jobject c = java_new_object(jc, "javax/naming/InitialContext", "()V", nullptr);
    jc.track_local_ref(c);
    return c;
  }
  jvalue a[2];
  a[0].i = static_cast<jint>(props.size()) - ejb_has_home_property(props);
  jobject table = java_new_object(jc, "java/util/Hashtable", "(I)V", a);
  jc.track_local_ref(table);
  for (const std::string& p : props) {
    std::string name, value;
    split_property(p, &name, &value);
    if (name == "EJBHome") {
      *home_class = value;
      continue;
    }
    a[0].l = utf(jc, name);
    a[1].l = utf(jc, value);
    java_call_method(jc, table, "put", "(Ljava/lang/Object;Ljava/lang/Object;)Ljava/lang/Object;", "L", a, false);
  }
  a[0].l = table;
  jobject c = java_new_object(jc, "javax/naming/InitialContext", "(Ljava/util/Hashtable;)V", a);
  jc.track_local_ref(c);
  return c;
}

jobject home_lookup(const std::string& jndi_name, const std::vector<std::string>& props, JAVA_CTX& jc) {
  std::string home_class = "javax/ejb/EJBHome";
  jobject context = initial_context(props, jc, &home_class);
  jvalue a[2];
  a[0].l = utf(jc, jndi_name);
  jobject found = java_call_method(jc, context, "lookup", "(Ljava/lang/String;)Ljava/lang/Object;", "L", a, false).l;
  jclass pro = java_find_class(jc, "javax/rmi/PortableRemoteObject");
  jclass home = java_find_class(jc, home_class);
  jmethodID narrow = jc.env->GetStaticMethodID(pro, "narrow", "(Ljava/lang/Object;Ljava/lang/Class;)Ljava/lang/Object;");
  jc.check_exception();
  a[0].l = found;
  a[1].l = home;
  jobject h = jc.env->CallStaticObjectMethodA(pro, narrow, a);
  jc.check_exception();
  jc.track_local_ref(h);
  return h;
}

}  // namespace

int ejb_has_home_property(const std::vector<std::string>& properties) {
  for (const std::string& p : properties) {
    std::string name, value;
    split_property(p, &name, &value);
    if (name == "EJBHome") return 1;
  }
  return 0;
}

std::vector<std::string> ejb_properties(EXP_CTX& ctx, int32_t argc) {
  std::vector<std::string> out;
  for (int32_t k = 2; k <= argc; ++k) {
    std::string t = java_arg_text(ctx, k);
    const int32_t room = static_cast<int32_t>(t.size()) * 100 + 1;
    std::vector<char> buf(static_cast<std::size_t>(room) + 1, '\0');
    std::memcpy(buf.data(), t.data(), t.size());
    const int32_t n = lognames_translate_forced(buf.data(), room, static_cast<int32_t>(t.size()), 0);
    out.emplace_back(buf.data(), static_cast<std::size_t>(n > 0 ? n : 0));
  }
  return out;
}

jobject ejb_create(const std::string& jndi_name, const std::vector<std::string>& properties, JAVA_CTX& jc) {
  jobject home = home_lookup(jndi_name, properties, jc);
  jobject cls = java_call_method(jc, home, "getClass", "()Ljava/lang/Class;", "L", nullptr, false).l;
  jvalue a[2];
  a[0].l = utf(jc, "create");
  a[1].l = nullptr;
  jobject method = java_call_method(jc, cls, "getDeclaredMethod",
                                    "(Ljava/lang/String;[Ljava/lang/Class;)Ljava/lang/reflect/Method;", "L", a, false)
                       .l;
  a[0].l = home;
  a[1].l = nullptr;
  return java_call_method(jc, method, "invoke", "(Ljava/lang/Object;[Ljava/lang/Object;)Ljava/lang/Object;", "L", a,
                          false)
      .l;
}

jobject ejb_remote_interface_class(jobject bean, JAVA_CTX& jc) {
  jobject home = java_call_method(jc, bean, "getEJBHome", "()Ljavax/ejb/EJBHome;", "L", nullptr, false).l;
  jobject meta = java_call_method(jc, home, "getEJBMetaData", "()Ljavax/ejb/EJBMetaData;", "L", nullptr, false).l;
  return java_call_method(jc, meta, "getRemoteInterfaceClass", "()Ljava/lang/Class;", "L", nullptr, false).l;
}

void java_body_ejbcreate(EXP_CTX& ctx, int32_t argc) {
  JAVA_CALL call(ctx);
  if (!call.ok()) return;
  JAVA_CTX& jc = call.jc();
  EXP_CELL& result = *ctx.cur_cell;
  try {
    jc.drop_exception();
    const std::string jndi = java_arg_text(ctx, 1);
    const std::vector<std::string> props = ejb_properties(ctx, argc);
    jobject bean = ejb_create(jndi, props, jc);
    if (!bean) {
      java_result_empty(result);
      return;
    }
    java_object_result(result, jc.add_handle(bean), jc);
  } catch (const JNIException&) {
    java_result_empty(result);
  }
}
