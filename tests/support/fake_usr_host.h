// A fake context for the users file, the security manager and the rights:
// a users-file path in a private temporary folder, a logon block, recorded
// messages, actions and events, and open applications with rights tables,
// keys and components.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "settings/users/usr_host.h"

// Answers the host interface from plain members that a test sets and reads directly. Logon data,
// mode letters and an application table go in; messages, events, fatal texts, enabled actions and
// the status come out in recording containers. The logon buffers are blank-filled to their full
// width and hold no ending NUL, so a reader must go by their sizes. Slots are indexes into apps,
// and the current application is the top of a stack that app_add restarts and the push and pop
// calls move.
class FAKE_USR_HOST : public USR_HOST {
 public:
  // One application slot. Clearing used makes the slot answer as absent while the numbers of the
  // later slots stay as they are.
  struct APP {
    bool used = true;
    std::vector<USR_RIGHT> rights;
    USR_APP_KEYS keys;
    // component index -> {slot of the loaded application (-1: not loaded),
    // published id -> right number}
    std::map<int32_t, std::pair<int32_t, std::map<int32_t, int32_t>>> components;
  };

  FAKE_USR_HOST() {
    char tmpl[] = "/tmp/qn_usr_XXXXXX";
    // mkdtemp rewrites the X letters in place, which is why the template is a local array and not
    // a string literal.
    folder = mkdtemp(tmpl);
    folder += "/";
    path = folder + "usr_std.dat";
    std::memset(id_, ' ', 30);
    std::memset(pw_, ' ', 20);
    std::memset(name_, ' ', 30);
    std::memset(note_, ' ', 256);
  }
  ~FAKE_USR_HOST() override {
    // With an error code, remove_all reports a failed removal there instead of throwing a
    // filesystem error out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }

  static USR_RIGHT right(int32_t number, const char* key) {
    USR_RIGHT r;
    r.number = number;
    std::memset(r.key, ' ', 10);
    // At most ten bytes are copied over the blanks: "AB" becomes AB and eight blanks, and a key of
    // twelve letters loses its last two.
    std::memcpy(r.key, key, std::min<size_t>(10, std::strlen(key)));
    return r;
  }
  static USR_APP_KEYS keys(const char* access, const char* super_key = "", const char* pub = "",
                           const char* team = "") {
    USR_APP_KEYS k;
    auto set = [](char* d, const char* s) {
      std::memset(d, ' ', 10);
      std::memcpy(d, s, std::min<size_t>(10, std::strlen(s)));
    };
    set(k.access, access);
    set(k.super_right, super_key);
    set(k.public_access, pub);
    set(k.team, team);
    return k;
  }
  // Adds an application in the next slot and makes it current.
  int32_t app_add(std::vector<USR_RIGHT> rights, USR_APP_KEYS k) {
    APP a;
    a.rights = std::move(rights);
    a.keys = k;
    apps.push_back(std::move(a));
    // The whole stack is replaced, not pushed on: after a second application it is {1}, and one
    // pop then leaves no current application.
    current = {static_cast<int32_t>(apps.size()) - 1};
    return current.back();
  }
  void set_logon(const std::string& id, const std::string& pw) {
    // Blanking first keeps the tail of a longer earlier id or password from showing behind a
    // shorter one.
    std::memset(id_, ' ', 30);
    std::memset(pw_, ' ', 20);
    std::memcpy(id_, id.data(), std::min<size_t>(30, id.size()));
    std::memcpy(pw_, pw.data(), std::min<size_t>(20, pw.size()));
    // The text copies are not cut: an id of 35 characters leaves 30 in id_ and all 35 here.
    user_ = id;
    password_ = pw;
  }

  std::string users_path() override { return path; }
  std::string engine_folder() override { return folder; }
  char login_mode() override { return mode; }
  char language() override { return lang; }
  bool background_mode() override { return background; }
  const char* env_value(const char* key) override {
    // The pointer reaches into super_password, so it holds only until that member is changed.
    return std::strcmp(key, "SupervisorPassword") == 0 && !super_password.empty() ? super_password.c_str() : nullptr;
  }
  char* logon_id() override { return id_; }
  char* logon_password() override { return pw_; }
  char* logon_name() override { return name_; }
  char* logon_note() override { return note_; }
  std::string& user_text() override { return user_; }
  std::string& password_text() override { return password_; }
  bool saved_login(char*, char*) override { return false; }
  void drop_saved_login() override {}
  void message(int32_t number) override { messages.push_back(number); }
  void fatal_box(const std::string& text) override { fatal_texts.push_back(text); }
  void action_enable(int32_t action, bool on) override {
    if (on) actions.insert(action);
    else actions.erase(action);
  }
  void event_post_front(int32_t event) override { events.push_back(event); }
  void status_user(const std::string& id) override { status = id; }

  int32_t app_current() override { return current.empty() ? -1 : current.back(); }
  bool app_used(int32_t slot) override { return slot >= 0 && slot < static_cast<int32_t>(apps.size()) && apps[slot].used; }
  int32_t app_right_count(int32_t slot) override { return app_used(slot) ? static_cast<int32_t>(apps[slot].rights.size()) : 0; }
  const USR_RIGHT* app_rights(int32_t slot) override { return app_used(slot) ? apps[slot].rights.data() : nullptr; }
  USR_APP_KEYS app_keys(int32_t slot) override { return app_used(slot) ? apps[slot].keys : keys(""); }
  void app_push_current(int32_t slot) override { current.push_back(slot); }
  void app_pop_current() override { if (!current.empty()) current.pop_back(); }
  // The component index itself serves as the position, since components is keyed by it. The two
  // lookups below use at(), which throws for a position that is not in the map, so ask here first
  // and stop at -1.
  int32_t comp_position(int32_t slot, int32_t comp) override {
    return app_used(slot) && apps[slot].components.count(comp) ? comp : -1;
  }
  int32_t comp_app_slot(int32_t slot, int32_t position) override { return apps[slot].components.at(position).first; }
  int32_t comp_published_right(int32_t slot, int32_t position, int32_t id) override {
    auto& m = apps[slot].components.at(position).second;
    auto it = m.find(id);
    // Right number 0 stands for an id the component does not publish.
    return it == m.end() ? 0 : it->second;
  }

  std::string folder, path, super_password = "SECRET";
  char mode = 'N', lang = 'E';
  bool background = false;
  std::vector<int32_t> messages, events;
  std::vector<std::string> fatal_texts;
  std::set<int32_t> actions;
  std::string status;
  std::vector<APP> apps;
  std::vector<int32_t> current;

 private:
  char id_[30], pw_[20], name_[30], note_[256];
  std::string user_, password_;
};
