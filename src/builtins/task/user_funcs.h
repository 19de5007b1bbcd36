// The user and run-state functions (user_funcs.cpp) and the services of
// the layers above that they reach.
#pragma once

#include <cstdint>
#include <string>

class EXP_CTX;
class GCTX;

// What the functions ask of the window system: the menu bar and the frame
// window. Every entry waits for that layer, which will install the table
// whole; each says what happens while it is empty. (The systems-list
// position of the current application is the frame's:
// BUILTINS_FRAME_SERVICES::system_index.)
struct USER_BUILTIN_WINDOW_SERVICES {
  // The names of the menu entries from the top menu down to the command
  // chosen last, joined by ";" (empty when none was chosen). None: waits for
  // the window system (the empty text).
  std::string (*menu_path)(EXP_CTX& ctx) = nullptr;
  // Enables or disables every entry of the current menu bar by the current
  // user's rights. None: waits for the window system (nothing is
  // refreshed).
  void (*menu_rights_refresh)(EXP_CTX& ctx) = nullptr;
  // Shows the frame window with a show code (4 minimised, 3 maximised, 2
  // restored): whether it could. None: waits for the window system
  // (false).
  bool (*frame_show)(EXP_CTX& ctx, int32_t code) = nullptr;
};
USER_BUILTIN_WINDOW_SERVICES user_builtin_window_services_set(const USER_BUILTIN_WINDOW_SERVICES& services);
const USER_BUILTIN_WINDOW_SERVICES& user_builtin_window_services();

// The names of the current task and of the tasks it reports to, from the
// outermost to the current one, joined by the separator (Prog's text; the
// flow monitor's task path). An application's root task is not named; a
// chain of one level gives the empty text.
std::string prog_text_build(GCTX* ctx, char separator);
// The evaluator's task path text (EXPR_SERVICES::task_path_text): false
// while no task is current on the context's tree, else Prog's text.
bool prog_path_text(EXP_CTX& ctx, char separator, std::string* out);

// Registers Sys, Pref, Menu, Prog, Logon, UserAdd, UserDel, RightAdd,
// GroupAdd, GetLang, SetLang, MMStop, MINQuarn, MAXQuarn, ResQuarn and the
// calls this engine does not make (CallJS, CallOBJ, CallURL, CallProgURL).
void builtins_user_register();
