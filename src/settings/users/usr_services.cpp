/*
 * Routes the requests of the users file, the security manager and the rights code to function
 * tables that higher layers install, so this layer needs no link to them. Three process-wide
 * tables hold the entries, and each wrapper forwards its arguments and returns the entry's answer
 * unchanged. Entries of the services and frame tables are called without a null test, so both
 * tables must be installed before the wrappers that use them run. Window entries may stay null and
 * are tested at each call. No lock guards the tables, hence their installation before threads
 * start.
 */
#include "settings/users/usr_services.h"

#include <utility>

#include "base/text/local_lib.h"
#include "platform/dynlib.h"

namespace {

USR_SERVICES g_services;
USR_FRAME_SERVICES g_frame;
USR_FRAME_WINDOW_SERVICES g_window;

}  // namespace

// Replaces the whole table, so an entry left null in the argument does not keep its former
// function. The returned table lets a caller put the previous state back.
USR_SERVICES usr_services_set(const USR_SERVICES& services) { return std::exchange(g_services, services); }

// Refers to the live table, not a snapshot: a later usr_services_set shows through a reference
// already held.
const USR_SERVICES& usr_services() { return g_services; }

USR_FRAME_SERVICES usr_frame_services_set(const USR_FRAME_SERVICES& services) {
  return std::exchange(g_frame, services);
}

const USR_FRAME_SERVICES& usr_frame_services() { return g_frame; }

USR_FRAME_WINDOW_SERVICES usr_frame_window_services_set(const USR_FRAME_WINDOW_SERVICES& services) {
  return std::exchange(g_window, services);
}

const USR_FRAME_WINDOW_SERVICES& usr_frame_window_services() { return g_window; }

std::string usr_users_path(GCTX* ctx) { return g_services.users_path(ctx); }

std::string usr_translate_names(GCTX* ctx, const std::string& text) {
  return g_services.translate_names(ctx, text);
}

std::string usr_translate_forced(GCTX* ctx, const std::string& text) {
  return g_services.translate_forced(ctx, text);
}

// The slash is added here so that a caller can append a file name directly.
std::string usr_engine_folder(GCTX*) { return plat::engine_folder() + "/"; }

char usr_login_mode(GCTX* ctx) { return g_services.login_mode(ctx); }

char usr_language(GCTX*) { return local_language_letter(); }

bool usr_background_mode(GCTX* ctx) { return g_services.background_mode(ctx); }

void usr_oem_convert(GCTX* ctx, char* text, int32_t length, bool to_ansi) {
  g_services.oem_convert(ctx, text, length, to_ansi);
}

const char* usr_env_value(GCTX* ctx, const char* key) {
  return g_services.env_value(ctx, key);
}

bool usr_saved_login(GCTX* ctx, char* id30, char* password20) {
  return g_services.saved_login(ctx, id30, password20);
}

void usr_drop_saved_login(GCTX* ctx) {
  g_services.drop_saved_login(ctx);
}

bool usr_start_application_pending(GCTX* ctx) {
  return g_frame.start_application_pending(ctx);
}

void usr_message(GCTX* ctx, int32_t number) {
  g_services.message(ctx, number);
}

void usr_message_text(GCTX* ctx, const std::string& text) {
  g_services.message_text(ctx, text);
}

// Without a box the number still reaches the user through the message sink, which makes the
// services table a precondition here too.
void usr_error_box(GCTX* ctx, int32_t number) {
  if (g_window.error_box) g_window.error_box(ctx, number);
  else usr_message(ctx, number);
}

// Without an entry the text is dropped, with no fallback to the message sink as in usr_error_box.
void usr_fatal_box(GCTX* ctx, const std::string& text) {
  if (g_window.fatal_box) g_window.fatal_box(ctx, text);
}

void usr_log_line(GCTX* ctx, const std::string& text) {
  g_services.log_line(ctx, text);
}

void usr_action_enable(GCTX* ctx, int32_t action, bool on) {
  if (g_window.action_enable) g_window.action_enable(ctx, action, on);
}

void usr_event_post_front(GCTX* ctx, int32_t event) {
  g_services.event_post_front(ctx, event);
}

void usr_status_user(GCTX* ctx, const std::string& id) {
  if (g_window.status_user) g_window.status_user(ctx, id);
}

int32_t usr_app_current(GCTX* ctx) { return g_services.app_current(ctx); }

bool usr_app_used(GCTX* ctx, int32_t slot) { return g_services.app_used(ctx, slot); }

int32_t usr_app_right_count(GCTX* ctx, int32_t slot) {
  return g_services.app_right_count(ctx, slot);
}

// The count is zeroed first, so an entry that leaves it untouched reports an empty table rather
// than the caller's old value.
const USR_RIGHT* usr_app_rights(GCTX* ctx, int32_t slot, int32_t* count) {
  if (count) *count = 0;
  return g_services.app_rights(ctx, slot, count);
}

USR_APP_KEYS usr_app_keys(GCTX* ctx, int32_t slot) {
  return g_services.app_keys(ctx, slot);
}

// Nothing here balances the calls: each push needs its own usr_app_pop_current, on early returns
// as well.
void usr_app_push_current(GCTX* ctx, int32_t slot) {
  g_services.app_push_current(ctx, slot);
}

void usr_app_pop_current(GCTX* ctx) {
  g_services.app_pop_current(ctx);
}

int32_t usr_comp_position(GCTX* ctx, int32_t slot, int32_t comp_index) {
  return g_services.comp_position(ctx, slot, comp_index);
}

// The position is what usr_comp_position returned; it is passed on unchecked, so a caller tests
// for a value below 0 first.
int32_t usr_comp_app_slot(GCTX* ctx, int32_t slot, int32_t position) {
  return g_services.comp_app_slot(ctx, slot, position);
}

int32_t usr_comp_published_right(GCTX* ctx, int32_t slot, int32_t position, int32_t id) {
  return g_services.comp_published_right(ctx, slot, position, id);
}
