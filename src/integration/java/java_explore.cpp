// Class metadata as an XML document (JExplore, EJBExplore): a class, its
// dependencies, constructors, methods and fields by reflection, and every
// class its members name, transitively; the platform's own classes are
// named but not explored. Classes are loaded without running
// their static initialisers. Texts and attribute values are escaped.
#include <string>
#include <vector>

#include "expr/exp_ctx.h"
#include "integration/java/java_bridge.h"
#include "integration/java/java_builtins.h"

namespace {

constexpr const char* PRIMITIVES[] = {"boolean", "byte", "char", "short", "int", "long", "float", "double", "void"};
constexpr const char* PRIMITIVE_LETTERS = "ZBCSIJFDV";

struct PARAM {
  std::string name, type;
};
struct MEMBER {
  std::string name, ret;
  std::vector<PARAM> params;
  std::vector<std::string> throws;
  bool is_static = false, is_private = false, is_abstract = false, is_final = false;
};

std::string slashes(std::string s) {
  for (char& c : s)
    if (c == '.') c = '/';
  return s;
}
std::string dots(std::string s) {
  for (char& c : s)
    if (c == '/') c = '.';
  return s;
}

std::string escape(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

int primitive_index(const std::string& name) {
  for (int i = 0; i < 9; ++i)
    if (name == PRIMITIVES[i]) return i;
  return -1;
}

void type_signature(const std::string& name, std::string& out) {
  if (name.empty()) {
    out += 'V';
  } else if (name[0] == '[') {
    out += name;
  } else if (const int p = primitive_index(name); p >= 0) {
    out += PRIMITIVE_LETTERS[p];
  } else {
    out += 'L';
    out += name;
    out += ';';
  }
}

class CLASS_METADATA {
 public:
  explicit CLASS_METADATA(JAVA_CTX& jc) : jc_(jc), env_(jc.env) {}

  std::string explore_class(const std::string& name) {
    header();
    add_class(name, true);
    line(3, "<Classes>");
    explore_list();
    line(3, "</Classes>");
    out_ += "</ClassMetaData>";
    return out_;
  }

  std::string explore_ejb(const std::string& jndi, const std::vector<std::string>& props) {
    header();
    line(3, "<Classes>");
    line(6, "<EJB>");
    text(9, "JNDI_NAME", jndi);
    for (const std::string& p : props) {
      const std::size_t eq = p.find('=');
      const std::string key = eq == std::string::npos ? p : p.substr(0, eq);
      const std::string value = eq == std::string::npos ? p : p.substr(eq + 1);
      const char* element = nullptr;
      if (key == "java.naming.factory.initial" || key == "javax.naming.INITIAL_CONTEXT_FACTORY")
        element = "INITIAL_CONTEXT_FACTORY";
      else if (key == "java.naming.provider.url" || key == "javax.naming.PROVIDER_URL")
        element = "PROVIDER_URL";
      else if (key == "java.naming.security.authentication" || key == "javax.naming.SECURITY_AUTHENTICATION")
        element = "SECURITY_PRINCIPAL";
      else if (key == "java.naming.security.principal" || key == "javax.naming.SECURITY_PRINCIPAL")
        element = "SECURITY_CREDENTIALS";
      if (element) text(9, element, value);
    }
    line(6, "</EJB>");
    line(6, "<Class name=\"" + escape(jndi) + "\" ejb=\"Y\">");
    line(9, "<Structure>");
    jobject bean = ejb_create(jndi, props, jc_);
    jc_.track_local_ref(bean);
    jobject remote = ejb_remote_interface_class(bean, jc_);
    jc_.track_local_ref(remote);
    methods(remote);
    fields(remote);
    line(9, "</Structure>");
    line(6, "</Class>");
    explore_list();
    line(3, "</Classes>");
    out_ += "</ClassMetaData>";
    return out_;
  }

 private:
  void header() {
    out_ += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out_ += "<ClassMetaData xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n";
  }
  void line(int indent, const std::string& t) {
    out_.append(static_cast<std::size_t>(indent), ' ');
    out_ += t;
    out_ += '\n';
  }
  void text(int indent, const char* element, const std::string& value) {
    line(indent, std::string("<") + element + ">" + escape(value) + "</" + element + ">");
  }

  bool has_class(const std::string& name) const {
    const std::string n = slashes(name);
    for (const std::string& c : classes_)
      if (slashes(c) == n) return true;
    return false;
  }

  // Class.forName(name, false, loader): found without initialising it
  // (JNI's FindClass would run its static initialiser). A missing class
  // raises here.
  jobject for_name(const std::string& name, jobject loader) {
    jclass class_class = java_find_class(jc_, "java/lang/Class");
    jmethodID m =
        env_->GetStaticMethodID(class_class, "forName", "(Ljava/lang/String;ZLjava/lang/ClassLoader;)Ljava/lang/Class;");
    jc_.check_exception();
    jstring s = env_->NewStringUTF(dots(name).c_str());
    jc_.check_exception();
    jc_.track_local_ref(s);
    jobject c = env_->CallStaticObjectMethod(class_class, m, s, JNI_FALSE, loader);
    jc_.check_exception();
    jc_.track_local_ref(c);
    return c;
  }

  jobject loader(const char* which) {
    jclass loader_class = java_find_class(jc_, "java/lang/ClassLoader");
    jmethodID m = env_->GetStaticMethodID(loader_class, which, "()Ljava/lang/ClassLoader;");
    jc_.check_exception();
    jobject l = env_->CallStaticObjectMethod(loader_class, m);
    jc_.check_exception();
    jc_.track_local_ref(l);
    return l;
  }

  // Whether the class is the platform's own: its loader is the bootstrap
  // or the platform loader (what the bare Class.forName from native code
  // once resolved). Such classes are named, not explored.
  bool platform_class(const std::string& name) {
    jobject c = for_name(name, loader("getSystemClassLoader"));
    jobject own = java_call_method(jc_, c, "getClassLoader", "()Ljava/lang/ClassLoader;", "L", nullptr, false).l;
    return !own || env_->IsSameObject(own, loader("getPlatformClassLoader"));
  }

  void add_class(const std::string& name, bool forced) {
    if (!forced && platform_class(name)) return;
    if (has_class(name)) return;
    classes_.push_back(name);
  }

  // The class through the system loader, not initialised.
  jobject load_class(const std::string& name) { return for_name(name, loader("getSystemClassLoader")); }

  std::string name_of(jobject o) {
    const jvalue s = java_call_method(jc_, o, "getName", "()Ljava/lang/String;", "L", nullptr, false);
    jstring js = static_cast<jstring>(s.l);
    if (!js) return std::string();
    const char* utf = env_->GetStringUTFChars(js, nullptr);
    jc_.check_exception();
    std::string out = utf ? utf : "";
    if (utf) env_->ReleaseStringUTFChars(js, utf);
    return out;
  }

  bool modifier(jobject o, const char* test) {
    const jint mods = java_call_method(jc_, o, "getModifiers", "()I", "I", nullptr, false).i;
    jclass m = java_find_class(jc_, "java/lang/reflect/Modifier");
    jmethodID t = env_->GetStaticMethodID(m, test, "(I)Z");
    jc_.check_exception();
    const jboolean r = env_->CallStaticBooleanMethod(m, t, mods);
    jc_.check_exception();
    return (r & 0xFF) != 0;
  }

  jobjectArray array_call(jobject o, const char* name, const char* sig) {
    return static_cast<jobjectArray>(java_call_method(jc_, o, name, sig, "[", nullptr, false).l);
  }

  std::vector<jobject> elements(jobjectArray a) {
    std::vector<jobject> out;
    if (!a) return out;
    const jsize n = env_->GetArrayLength(a);
    for (jsize i = 0; i < n; ++i) {
      jobject e = env_->GetObjectArrayElement(a, i);
      jc_.check_exception();
      jc_.track_local_ref(e);
      out.push_back(e);
    }
    return out;
  }

  // Parameter names where the class file carries them (-parameters).
  std::vector<std::string> param_names(jobject member) {
    std::vector<std::string> names;
    jobjectArray ps = array_call(member, "getParameters", "()[Ljava/lang/reflect/Parameter;");
    for (jobject p : elements(ps)) {
      const bool present = java_call_method(jc_, p, "isNamePresent", "()Z", "Z", nullptr, false).z;
      if (!present) return {};
      names.push_back(name_of(p));
    }
    return names;
  }

  std::vector<MEMBER> members(jobjectArray arr, bool is_method) {
    std::vector<MEMBER> out;
    for (jobject e : elements(arr)) {
      MEMBER m;
      m.is_static = modifier(e, "isStatic");
      m.is_private = modifier(e, "isPrivate");
      m.is_abstract = modifier(e, "isAbstract");
      if (is_method) {
        jobject rt = java_call_method(jc_, e, "getReturnType", "()Ljava/lang/Class;", "L", nullptr, false).l;
        m.ret = name_of(rt);
        if (!m.is_private && primitive_index(m.ret) < 0) add_class(m.ret, false);
        m.name = name_of(e);
      }
      std::vector<jobject> types = elements(array_call(e, "getParameterTypes", "()[Ljava/lang/Class;"));
      std::vector<std::string> names;
      if (!m.is_abstract && !types.empty()) names = param_names(e);
      for (std::size_t j = 0; j < types.size(); ++j) {
        PARAM p;
        if (j < names.size()) p.name = names[j];
        p.type = name_of(types[j]);
        if (!m.is_private && primitive_index(p.type) < 0) add_class(p.type, false);
        m.params.push_back(p);
      }
      for (jobject x : elements(array_call(e, "getExceptionTypes", "()[Ljava/lang/Class;"))) {
        m.throws.push_back(name_of(x));
        if (!m.is_private && primitive_index(m.throws.back()) < 0) add_class(m.throws.back(), false);
      }
      out.push_back(std::move(m));
    }
    return out;
  }

  void write_member(const MEMBER& m, int idx, bool constructor) {
    std::string start = constructor ? "<Constructor" : "<Method";
    start += " idx=\"" + std::to_string(idx) + "\"";
    if (!constructor && m.is_abstract) start += " abstract=\"Y\"";
    line(15, start + ">");
    if (!constructor) text(18, "name", m.name);
    std::string sig = "(";
    for (const PARAM& p : m.params) type_signature(p.type, sig);
    sig += ')';
    type_signature(m.ret, sig);
    text(18, "Signature", slashes(sig));
    line(18, "<Parameters>");
    for (std::size_t j = 0; j < m.params.size(); ++j) {
      line(21, "<Parameter idx=\"" + std::to_string(j + 1) + "\">");
      text(24, "name", m.params[j].name);
      text(24, "type", m.params[j].type);
      line(21, "</Parameter>");
    }
    line(18, "</Parameters>");
    line(18, "<Throws>");
    for (const std::string& t : m.throws) text(21, "Exception", t);
    line(18, "</Throws>");
    line(15, constructor ? "</Constructor>" : "</Method>");
  }

  void methods(jobject cls) {
    const std::vector<MEMBER> list =
        members(array_call(cls, "getDeclaredMethods", "()[Ljava/lang/reflect/Method;"), true);
    for (int pass = 0; pass < 2; ++pass) {
      line(12, pass == 0 ? "<InstanceMethods>" : "<StaticMethods>");
      int idx = 0;
      for (const MEMBER& m : list)
        if (!m.is_private && m.is_static == (pass == 1)) write_member(m, ++idx, false);
      line(12, pass == 0 ? "</InstanceMethods>" : "</StaticMethods>");
    }
  }

  void fields(jobject cls) {
    std::vector<MEMBER> list;
    for (jobject f : elements(array_call(cls, "getDeclaredFields", "()[Ljava/lang/reflect/Field;"))) {
      MEMBER m;
      m.is_static = modifier(f, "isStatic");
      m.is_private = modifier(f, "isPrivate");
      m.is_final = modifier(f, "isFinal");
      m.name = name_of(f);
      jobject t = java_call_method(jc_, f, "getType", "()Ljava/lang/Class;", "L", nullptr, false).l;
      m.ret = name_of(t);
      if (!m.is_private && primitive_index(m.ret) < 0) add_class(m.ret, false);
      list.push_back(std::move(m));
    }
    for (int pass = 0; pass < 2; ++pass) {
      line(12, pass == 0 ? "<InstanceVariables>" : "<StaticVariables>");
      int idx = 0;
      for (const MEMBER& m : list) {
        if (m.is_private || m.is_static != (pass == 1)) continue;
        std::string start = "<Variable idx=\"" + std::to_string(++idx) + "\"";
        if (m.is_final) start += " final=\"Y\"";
        line(15, start + ">");
        text(18, "name", m.name);
        std::string sig;
        type_signature(m.ret, sig);
        text(18, "Signature", slashes(sig));
        line(15, "</Variable>");
      }
      line(12, pass == 0 ? "</InstanceVariables>" : "</StaticVariables>");
    }
  }

  void explore_entry(const std::string& name) {
    jobject cls = load_class(name);
    const bool is_abstract = modifier(cls, "isAbstract");
    const bool is_interface = modifier(cls, "isInterface");
    line(6, "<Class name=\"" + escape(name) + "\" abstract=\"" + (is_abstract ? "Y" : "N") + "\" interface=\"" +
                (is_interface ? "Y" : "N") + "\">");
    std::string super_name;
    jobject super = java_call_method(jc_, cls, "getSuperclass", "()Ljava/lang/Class;", "L", nullptr, false).l;
    if (super) {
      super_name = name_of(super);
      add_class(super_name, false);
    }
    std::vector<std::string> interfaces;
    for (jobject i : elements(array_call(cls, "getInterfaces", "()[Ljava/lang/Class;"))) {
      interfaces.push_back(name_of(i));
      add_class(interfaces.back(), false);
    }
    line(9, "<Dependencies>");
    line(12, "<Extends>");
    text(15, "ClassName", super_name);
    line(12, "</Extends>");
    line(12, "<Implements>");
    for (const std::string& i : interfaces) text(15, "ClassName", i);
    line(12, "</Implements>");
    line(9, "</Dependencies>");
    line(9, "<Structure>");
    if (!is_interface) {
      const std::vector<MEMBER> list =
          members(array_call(cls, "getConstructors", "()[Ljava/lang/reflect/Constructor;"), false);
      line(12, "<Constructors>");
      for (std::size_t k = 0; k < list.size(); ++k) write_member(list[k], static_cast<int>(k + 1), true);
      line(12, "</Constructors>");
    }
    methods(cls);
    fields(cls);
    line(9, "</Structure>");
    line(6, "</Class>");
  }

  void explore_list() {
    for (std::size_t i = 0; i < classes_.size(); ++i) {
      const std::string name = classes_[i];
      // Each class's references go with its own frame.
      if (env_->PushLocalFrame(64) != 0) jc_.check_exception();
      try {
        explore_entry(name);
      } catch (...) {
        jc_.release_local_refs();
        env_->PopLocalFrame(nullptr);
        throw;
      }
      jc_.release_local_refs();
      env_->PopLocalFrame(nullptr);
    }
  }

  JAVA_CTX& jc_;
  JNIEnv* env_;
  std::vector<std::string> classes_;
  std::string out_;
};

void ret_document(EXP_CTX& ctx, const std::string& doc) {
  blob_cell_make(*ctx.cur_cell, doc.data(), static_cast<uint32_t>(doc.size()), 0);
}

}  // namespace

void java_body_jexplore(EXP_CTX& ctx, int32_t) {
  JAVA_CALL call(ctx);
  if (!call.ok()) return;
  JAVA_CTX& jc = call.jc();
  try {
    jc.drop_exception();
    CLASS_METADATA m(jc);
    ret_document(ctx, m.explore_class(java_arg_class(ctx, 1)));
  } catch (const JNIException&) {
    java_result_empty(*ctx.cur_cell);
  }
}

void java_body_ejbexplore(EXP_CTX& ctx, int32_t argc) {
  JAVA_CALL call(ctx);
  if (!call.ok()) return;
  JAVA_CTX& jc = call.jc();
  try {
    jc.drop_exception();
    CLASS_METADATA m(jc);
    const std::string jndi = java_arg_text(ctx, 1);
    ret_document(ctx, m.explore_ejb(jndi, ejb_properties(ctx, argc)));
  } catch (const JNIException&) {
    java_result_empty(*ctx.cur_cell);
  }
}
