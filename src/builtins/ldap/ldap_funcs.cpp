// LDAPGet and LDAPError.
//
// LDAPGet (base, scope, filter attribute, filter value, attribute) reads
// the values of one attribute from the directory at "LdapAddress": the
// entries under the base distinguished name (scope by its first letter:
// "B" the base entry, "O" one level, anything else the whole subtree)
// whose filter attribute equals the filter value (every entry when the
// filter attribute is empty). The answer is every value found, in the
// server's order, separated by line feeds; no value gives a null empty
// text. The filter value is escaped by the directory layer, so it cannot
// change the filter. The bind is the logged-in directory user's, or the
// service account of the logical names %LDAP_USER% and %LDAP_PASS%.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/sys/load_failure.h"
#include "base/text/mstring.h"
#include "base/text/utf8.h"
#include "builtins/frame.h"
#include "builtins/register.h"
#include "builtins/side_state.h"
#include "expr/func_tab.h"
#include "platform/wipe.h"
#include "platform/ldap_dir.h"
#include "rt/run/gctx.h"
#include "settings/env_context.h"
#include "settings/env_keys.h"
#include "settings/env_record.h"
#include "settings/lognames.h"
#include "settings/users/usr_security.h"
#include "settings/users/usr_services.h"

namespace {

enum : int {
  OP_LDAPGET = 421,
  OP_LDAPERROR = 452,
};

void trim_right(std::string& s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.pop_back();
}

std::string forced(const char* name, std::size_t room) {
  std::vector<char> buf(261 + 1, 0);
  std::snprintf(buf.data(), buf.size(), "%s", name);
  const int32_t n = lognames_translate_forced(buf.data(), 261, static_cast<int32_t>(std::strlen(name)), 0);
  std::string s(buf.data(), static_cast<std::size_t>(n > 0 ? n : 0));
  plat::secret_wipe_buffer(buf.data(), buf.size());
  // A name that is not defined stays as it was written: no account.
  if (s == name) s.clear();
  if (s.size() > room) s.resize(room);
  trim_right(s);
  return s;
}

std::string utf8_of(EXP_CTX& ctx, const std::string& ansi) {
  if (ansi.empty()) return std::string();
  UTF8_STR u(ctx.owner);
  u.from_ansi(ansi.c_str(), static_cast<int32_t>(ansi.size()));
  return std::string(u.c_str(), u.length());
}

// The evaluating context's security manager; none for a context of no
// owner.
USR_SECURITY* security_of(EXP_CTX& ctx) { return ctx.owner ? &ctx.owner->security : nullptr; }

void set_error(EXP_CTX& ctx, int32_t code) {
  builtin_side(ctx).ldap_error = code;
  if (USR_SECURITY* s = security_of(ctx)) s->set_directory_error(code);
}

int32_t last_error(EXP_CTX& ctx) {
  if (USR_SECURITY* s = security_of(ctx)) return s->directory_error();
  return builtin_side(ctx).ldap_error;
}

void body_ldapget(EXP_CTX& ctx, int32_t) {
  ENV_RECORD* env = env_current();
  USR_SECURITY* security = security_of(ctx);
  std::string user, password;
  if (env && security && usr_login_mode(ctx.owner) == 'L' && security->logged_in() && !security->directory_login()) {
    user.assign(env->user_id, sizeof env->user_id);
    password.assign(env->password, sizeof env->password);
    trim_right(user);
    trim_right(password);
  } else {
    user = forced("%LDAP_USER%", 30);
    password = forced("%LDAP_PASS%", 20);
  }
  if (security && !user.empty()) {
    Mstring qualified(user.c_str());
    security->ldap_user_dn(qualified);
    user.assign(qualified.c_str(), qualified.length());
  }
  std::string args[5];
  for (int k = 1; k <= 5; ++k) {
    args[k - 1] = builtin_arg_string(ctx, k);
    trim_right(args[k - 1]);
  }
  const std::string base = utf8_of(ctx, args[0]);
  const std::string filter_attr = utf8_of(ctx, args[2]);
  const std::string filter_value = utf8_of(ctx, args[3]);
  const std::string attribute = utf8_of(ctx, args[4]);
  const std::string bind_user = utf8_of(ctx, user);
  std::string bind_password = utf8_of(ctx, password);
  plat::secret_wipe(password);

  const char* address = env ? env->setting_str(SET_LDAP_ADDRESS) : "";
  plat::LDAP_VALUES_QUERY q;
  q.address = address;
  q.bind_user = bind_user.c_str();
  q.bind_password = bind_password.c_str();
  q.base = base.c_str();
  q.scope = args[1].empty() ? 'S' : static_cast<char>(std::toupper(static_cast<unsigned char>(args[1][0])));
  q.filter_attr = filter_attr.c_str();
  q.filter_value = filter_value.c_str();
  q.attribute = attribute.c_str();
  q.timeout = env_globals().ldap_timeout;
  // In clear only to this machine, or where the INI file allows it.
  const char* plain = usr_env_value(ctx.owner, USR_LDAP_ALLOW_PLAIN_KEY);
  q.allow_plain = plain && (plain[0] == 'Y' || plain[0] == 'y');
  std::vector<std::string> values;
  int rc;
  {
    // A directory library that cannot load is reported by the hook.
    DLL_EXT_HOOK_SCOPE hook;
    rc = plat::ldap_attribute_values(q, &values);
  }
  plat::secret_wipe(bind_password);
  set_error(ctx, rc);
  std::string answer;
  for (const std::string& v : values) {
    if (!answer.empty()) answer.push_back('\n');
    answer += v;
  }
  if (answer.empty()) {
    builtin_ret_null(ctx, 'A');
    return;
  }
  UTF8_STR u(ctx.owner);
  u.assign(answer.c_str());
  const char* ansi = u.to_ansi();
  ctx.ret_alpha(ansi, static_cast<int32_t>(std::strlen(ansi)));
}

void body_ldaperror(EXP_CTX& ctx, int32_t) {
  const std::string t = plat::ldap_error_text(last_error(ctx));
  if (t.empty()) {
    builtin_ret_null(ctx, 'A');
    return;
  }
  ctx.ret_alpha(t.data(), static_cast<int32_t>(t.size()));
}

}  // namespace

void builtins_ldap_register() {
  func_body_set(OP_LDAPGET, body_ldapget);
  func_body_set(OP_LDAPERROR, body_ldaperror);
}
