// The user and run-state functions (user_funcs.cpp) and the services of
// the layers above that they reach.
#pragma once

#include <cstdint>
#include <string>

class EXP_CTX;

struct USER_BUILTIN_SERVICES {
  // The 1-based position of the context's current application in the
  // systems list. None: 0 (Sys and Pref give the empty text).
  int32_t (*system_index)(EXP_CTX& ctx) = nullptr;
  // The names of the menu entries from the top menu down to the command
  // chosen last, joined by ";" (empty when none was chosen). None: the
  // empty text.
  std::string (*menu_path)(EXP_CTX& ctx) = nullptr;
  // Enables or disables every entry of the current menu bar by the current
  // user's rights. None: nothing is refreshed.
  void (*menu_rights_refresh)(EXP_CTX& ctx) = nullptr;
};
USER_BUILTIN_SERVICES user_builtin_services_set(const USER_BUILTIN_SERVICES& services);
const USER_BUILTIN_SERVICES& user_builtin_services();

// Registers Sys, Pref, Menu, Prog, Logon, UserAdd, UserDel, RightAdd,
// GroupAdd, GetLang and SetLang.
void builtins_user_register();
