// A real context for the tests of the users file, the security manager and
// the rights: the start-up's tables answer the users layer for a context of
// the run layer (the calling thread's for the rig's lifetime), whose
// settings name its users file ("UsersPath", a file in a private scratch
// folder), whose command-line setting gives the supervisor's password, and
// whose environment record holds the logon block. What the layers not built
// show is recorded, per context: the window system's status line (where the
// context's message sink shows the messages and texts of the users layer)
// and the frame's actions and status bar. Applications with rights tables
// and header keys are objects of the real application table, open and on
// the context's stack of current applications.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/text/local_lib.h"
#include "repository/apps/comp_info.h"
#include "repository/apps/ctl_app.h"
#include "gui/frame/startup.h"
#include "rt/run/gctx.h"
#include "settings/env_keys.h"
#include "settings/ini/ini_file.h"
#include "settings/users/usr_file.h"
#include "settings/users/usr_services.h"
#include "support/app_table_reset.h"
#include "support/startup_context.h"

class USR_CTX_RIG {
 public:
  struct RIGHT {
    int32_t number;
    const char* key;
  };

  // id GCTX_DEFAULT_ID: the default context; another id: a context beside
  // it (its record a copy of the main one).
  explicit USR_CTX_RIG(double id = GCTX_DEFAULT_ID) : ctx_(id), use_(&ctx_) {
    rigs().push_back(this);
    if (rigs().size() == 1) {
      STARTUP_WINDOW_SERVICES es = startup_window_services();
      previous_events_ = es;
      es.status_line_show = [](GCTX* c, const char* text, int32_t n, int32_t, bool) {
        if (USR_CTX_RIG* r = of(c)) r->messages.emplace_back(text, static_cast<size_t>(n));
      };
      startup_window_services_set(es);
      USR_FRAME_WINDOW_SERVICES f = usr_frame_window_services();
      previous_frame_ = f;
      f.action_enable = [](GCTX* c, int32_t action, bool on) {
        if (USR_CTX_RIG* r = of(c)) on ? (void)r->actions.insert(action) : (void)r->actions.erase(action);
      };
      f.status_user = [](GCTX* c, const std::string& user) {
        if (USR_CTX_RIG* r = of(c)) r->status = user;
      };
      usr_frame_window_services_set(f);
      kept_background_ = env_globals().background_mode;
      kept_language_ = local_language_letter();
    }
    char tmpl[] = "/tmp/qn_usr_XXXXXX";
    folder = mkdtemp(tmpl);
    folder += "/";
    use_path(folder + USR_DEFAULT_FILE);
    super_password("SECRET");
    login_mode('N');
    background(false);
    language('E');
    set_logon("", "");
  }
  ~USR_CTX_RIG() {
    if (rigs().front() == this) {
      startup_window_services_set(previous_events_);
      usr_frame_window_services_set(previous_frame_);
      env_globals().background_mode = kept_background_;
      local_language_letter_set(kept_language_);
      ini_write("QUARN_ENV", USR_SUPERVISOR_PASSWORD_KEY, "", 0, 1);
    }
    for (const std::string& key : ini_keys_) ini_write("QUARN_ENV", key.c_str(), "", 0, 1);
    if (apps_made_) app_table_reset();
    rigs().erase(std::find(rigs().begin(), rigs().end(), this));
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
  USR_CTX_RIG(const USR_CTX_RIG&) = delete;
  USR_CTX_RIG& operator=(const USR_CTX_RIG&) = delete;

  GCTX* ctx() { return &ctx_; }
  GCTX& context() { return ctx_; }

  // The users file the context's settings name ("UsersPath").
  void use_path(const std::string& users_path) {
    path = users_path;
    ctx_.env.runtime.set_str(SET_USERS_FILE, path.c_str());
    ctx_.env.resolve(SET_USERS_FILE);
  }
  // "SupervisorPassword" as a command-line setting (empty: none).
  static void super_password(const std::string& pw) {
    ini_write("QUARN_ENV", USR_SUPERVISOR_PASSWORD_KEY, pw.c_str(), static_cast<int32_t>(pw.size()), 1);
  }
  // An environment key of "QUARN_ENV" as a command-line setting (empty:
  // unset); a key of the record is read into it by a load of the record,
  // which keeps the rig's settings and logon block. Whether the context now
  // answers the value.
  bool env_set(const std::string& key, const std::string& value) {
    ini_write("QUARN_ENV", key.c_str(), value.c_str(), static_cast<int32_t>(value.size()), 1);
    if (std::find(ini_keys_.begin(), ini_keys_.end(), key) == ini_keys_.end()) ini_keys_.push_back(key);
    char probe[8];
    if (ctx_.env.format_value(key.c_str(), probe, sizeof probe)) reload();
    const char* now = usr_env_value(&ctx_, key.c_str());
    return value.empty() ? !now || !*now : now && value == now;
  }
  // A logical name of the context, as a run-time override holds it; and
  // the name gone.
  void name_set(const std::string& name, const std::string& value) { name_override(ctx_, name, value); }
  void name_drop(const std::string& name) {
    ctx_.overrides.remove((std::string(LOGNAMES_OVERRIDE_PREFIX) + name).c_str());
  }
  // "SystemLogin" of the context's record.
  void login_mode(char mode) { ctx_.env.k.system_login = mode; }
  // The engine as the application server, or interactive.
  static void background(bool on) { env_globals().background_mode = on ? 1 : 0; }
  // The engine's language letter.
  static void language(char letter) { local_language_letter_set(letter); }

  // The logon block of the context's record: id and password blank-padded,
  // "User" and "Password" as typed.
  void set_logon(const std::string& id, const std::string& pw) {
    ENV_RECORD& e = ctx_.env;
    std::memset(e.user_id, ' ', sizeof e.user_id);
    std::memset(e.password, ' ', sizeof e.password);
    std::memcpy(e.user_id, id.data(), std::min(sizeof e.user_id, id.size()));
    std::memcpy(e.password, pw.data(), std::min(sizeof e.password, pw.size()));
    text_copy(e.user_id_text, sizeof e.user_id_text, id);
    text_copy(e.password_text, sizeof e.password_text, pw);
  }
  char* logon_id() { return ctx_.env.user_id; }
  char* logon_password() { return ctx_.env.password; }
  char* logon_name() { return ctx_.env.user_name; }
  char* user_text() { return ctx_.env.user_id_text; }
  char* password_text() { return ctx_.env.password_text; }

  // The codes of the events queued for the context, first to last.
  std::vector<int32_t> events() {
    std::vector<int32_t> codes;
    EVENT_Q& q = ctx_.events.main_queue();
    for (int32_t i = 0; i < q.count(); ++i) {
      EVENT_REC rec{};
      q.event_at(i, rec);
      codes.push_back(rec.code);
    }
    return codes;
  }

  // An open application in the next free slot of the application table,
  // with its rights (number, key) and its header's access, super-right,
  // public-access and team keys, made the context's current one.
  int32_t app_add(const std::vector<RIGHT>& rights, const char* access, const char* super_key = "") {
    if (!apps_made_) app_table_reset();
    apps_made_ = true;
    CTL_VEC& v = ctl_vec();
    v.lock();
    int32_t slot = 0;
    if (v.get_app(0)->open_count.load() > 0) slot = v.slot_take();
    v.unlock();
    CTL_APP* a = v.get_app(slot);
    RIGHT_ENTRY* r = a->sec.rights.alloc(static_cast<int32_t>(rights.size()));
    for (std::size_t i = 0; i < rights.size(); ++i) {
      r[i].set_id(rights[i].number);
      r[i].set_name(("Right " + std::to_string(rights[i].number)).c_str());
      r[i].set_key(rights[i].key);
    }
    const char* keys[4] = {access, super_key, "", ""};
    for (int i = 0; i < 4; ++i) {
      std::memset(a->texts[i], ' ', 10);
      std::memcpy(a->texts[i], keys[i], std::min<size_t>(10, std::strlen(keys[i])));
    }
    a->open_count = 1;
    current({slot});
    return slot;
  }
  // The context's stack of current applications, bottom first.
  void current(const std::vector<int32_t>& slots) {
    CTL_STACK& st = ctx_.ctl_stack();
    while (st.depth() > 0) st.pop();
    for (int32_t s : slots) st.push(s);
  }
  // An application of the table closed (its object stays).
  static void app_close(int32_t slot) { ctl_vec().get_app(slot)->open_count = 0; }
  // The components of a slot's application, each from its parsed form,
  // with the global indexes the components reader hands out; each used
  // application's slot (-1: not loaded) and its published rights resolved
  // by name in that application. Their global indexes.
  static std::vector<int32_t> comps(int32_t slot, const std::vector<std::pair<COMP_INFO*, int32_t>>& parts) {
    CTL_APP* a = ctl_vec().get_app(slot);
    COMP_REPOS& c = a->sec.comps;
    c.set_loaded(1);
    const int32_t n = static_cast<int32_t>(parts.size());
    c.splice(0, 0, n);
    const int32_t first = ctl_vec().comp_table().alloc(n);
    std::vector<int32_t> indexes;
    for (int32_t i = 0; i < n; ++i) {
      COMP_INFO* info = parts[static_cast<size_t>(i)].first;
      std::vector<uint8_t> rec(static_cast<size_t>(info->record_size()));
      info->record_write(rec.data());
      QUARN_COMP* q = c.comp_at(i);
      q->record_read(rec.data(), rec.size());
      q->set_comp_index(first + i);
      ctl_vec().comp_table().slots[static_cast<size_t>(first + i)] = q;
      indexes.push_back(first + i);
    }
    a->comp_infos_load();
    for (int32_t i = 0; i < n; ++i) {
      const int32_t used = parts[static_cast<size_t>(i)].second;
      if (used >= 0)
        a->comp_info(i)->resolve_items([used](int32_t kind, const std::string& name) {
          return ctl_vec().get_app(used)->obj_id_by_name(kind, name);
        });
      a->comp_at(i)->set_app_index(used);
    }
    return indexes;
  }

  std::string folder, path;
  std::vector<std::string> messages;  // the status-line texts shown
  std::set<int32_t> actions;          // the frame's actions enabled
  std::string status;                 // the user the status bar shows

 private:
  static std::vector<USR_CTX_RIG*>& rigs() {
    static std::vector<USR_CTX_RIG*> all;
    return all;
  }
  static USR_CTX_RIG* of(GCTX* c) {
    for (USR_CTX_RIG* r : rigs())
      if (r->ctx() == c) return r;
    return nullptr;
  }
  // The record loaded again from the settings, the rig's own put back.
  void reload() {
    ENV_RECORD& e = ctx_.env;
    const char mode = e.k.system_login;
    const std::string id(e.user_id, sizeof e.user_id), pw(e.password, sizeof e.password);
    const std::string name(e.user_name, sizeof e.user_name), id_text = e.user_id_text, pw_text = e.password_text;
    e.load();
    e.k.system_login = mode;
    std::memcpy(e.user_id, id.data(), id.size());
    std::memcpy(e.password, pw.data(), pw.size());
    std::memcpy(e.user_name, name.data(), name.size());
    text_copy(e.user_id_text, sizeof e.user_id_text, id_text);
    text_copy(e.password_text, sizeof e.password_text, pw_text);
    use_path(path);
  }
  static void text_copy(char* field, size_t room, const std::string& text) {
    std::memset(field, 0, room);
    std::memcpy(field, text.data(), std::min(room - 1, text.size()));
  }

  GCTX ctx_;
  GCTX_USE use_;
  STARTUP_WINDOW_SERVICES previous_events_;
  USR_FRAME_WINDOW_SERVICES previous_frame_;
  int32_t kept_background_ = 0;
  char kept_language_ = 'E';
  bool apps_made_ = false;
  std::vector<std::string> ini_keys_;
};
