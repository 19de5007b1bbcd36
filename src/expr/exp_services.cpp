// The tables the evaluator asks of the built-in library and of the
// integration modules, each set whole by its provider's installer.
#include "expr/exp_services.h"

#include <utility>

namespace {
EXPR_BUILTIN_SERVICES g_builtin;
EXPR_AUTO_SERVICES g_auto;
EXPR_MAIL_SERVICES g_mail;
EXPR_JAVA_SERVICES g_java;
}  // namespace

EXPR_BUILTIN_SERVICES expr_builtin_services_set(const EXPR_BUILTIN_SERVICES& services) {
  return std::exchange(g_builtin, services);
}
const EXPR_BUILTIN_SERVICES& expr_builtin_services() { return g_builtin; }

EXPR_AUTO_SERVICES expr_auto_services_set(const EXPR_AUTO_SERVICES& services) {
  return std::exchange(g_auto, services);
}
const EXPR_AUTO_SERVICES& expr_auto_services() { return g_auto; }

EXPR_MAIL_SERVICES expr_mail_services_set(const EXPR_MAIL_SERVICES& services) {
  return std::exchange(g_mail, services);
}
const EXPR_MAIL_SERVICES& expr_mail_services() { return g_mail; }

EXPR_JAVA_SERVICES expr_java_services_set(const EXPR_JAVA_SERVICES& services) {
  return std::exchange(g_java, services);
}
const EXPR_JAVA_SERVICES& expr_java_services() { return g_java; }
