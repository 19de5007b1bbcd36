// A fake context for the users file, the security manager and the rights:
// a users-file path in a private temporary folder, a logon block, recorded
// messages, actions and events, and open applications with rights tables,
// keys and components. Each fake stands for one context (ctx()); the
// services table it installs sends every entry to the fake of that context.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/text/local_lib.h"
#include "settings/users/usr_services.h"

// Gives code that takes a GCTX* a scripted logon, messages and application rights without a real
// engine behind it. The context pointer is the fake's own address, so the lambdas set up by
// install() turn it back into the object with of() and call a virtual method, which a derived
// class may override. Default methods answer from the public members or record calls there, so a
// test sets those members before the call and reads them afterwards. The language letter is shared
// by the whole process, whereas the remaining state belongs to one fake.
class FAKE_USR_CTX {
 public:
  // An application's slot is its index in apps. Clearing used keeps the slot numbers of the others
  // while app_used() reports this one as not open.
  struct APP {
    bool used = true;
    std::vector<USR_RIGHT> rights;
    USR_APP_KEYS keys;
    // component index -> {slot of the loaded application (-1: not loaded),
    // published id -> right number}
    std::map<int32_t, std::pair<int32_t, std::map<int32_t, int32_t>>> components;
  };

  FAKE_USR_CTX() {
    char tmpl[] = "/tmp/qn_usr_XXXXXX";
    // mkdtemp replaces the six X characters in place, so tmpl has to be a writable array and not a
    // pointer to a literal.
    folder = mkdtemp(tmpl);
    folder += "/";
    path = folder + "usr_std.dat";
    // The four logon fields have fixed widths, are padded with blanks and carry no terminator;
    // reading them as C strings would run past their ends.
    std::memset(id_, ' ', 30);
    std::memset(pw_, ' ', 20);
    std::memset(name_, ' ', 30);
    std::memset(note_, ' ', 256);
    user_[0] = password_[0] = '\0';
    // The engine's language is the foundation's letter: English unless a
    // test sets another (set_language).
    saved_language_ = local_language_letter();
    // The previous letter must already be saved here, because the destructor puts it back. Fakes
    // whose lifetimes overlap therefore have to end in reverse order of creation.
    local_language_letter_set('E');
    install();
  }
  // Removal takes an error_code so that a failed delete does not throw out of the destructor. The
  // services stay installed, so a context pointer from this fake must not be used afterwards.
  virtual ~FAKE_USR_CTX() {
    local_language_letter_set(saved_language_);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }

  // The key is cut or blank-padded to exactly ten characters: "ABC" becomes ABC and seven blanks,
  // with no terminator.
  static USR_RIGHT right(int32_t number, const char* key) {
    USR_RIGHT r;
    r.number = number;
    std::memset(r.key, ' ', 10);
    std::memcpy(r.key, key, std::min<size_t>(10, std::strlen(key)));
    return r;
  }
  // Keys follow the same ten-character form as right(), so an omitted argument yields ten blanks.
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
    // The new slot replaces the whole current stack instead of being pushed on it. With two
    // applications present, the third gets slot 2 and current becomes {2}, so earlier pushes are
    // forgotten.
    APP a;
    a.rights = std::move(rights);
    a.keys = k;
    apps.push_back(std::move(a));
    current = {static_cast<int32_t>(apps.size()) - 1};
    return current.back();
  }
  // Keeps both forms of the logon in step: the blank-padded fields and the terminated texts. Name
  // and note are left as they were.
  void set_logon(const std::string& id, const std::string& pw) {
    std::memset(id_, ' ', 30);
    std::memset(pw_, ' ', 20);
    std::memcpy(id_, id.data(), std::min<size_t>(30, id.size()));
    std::memcpy(pw_, pw.data(), std::min<size_t>(20, pw.size()));
    usr_logon_copy(user_, sizeof user_, id);
    usr_logon_copy(password_, sizeof password_, pw);
  }
  // The context this fake stands for (a token, never dereferenced).
  GCTX* ctx() { return reinterpret_cast<GCTX*>(this); }
  // Valid only for a pointer that ctx() returned, since the cast cannot check what it is given.
  static FAKE_USR_CTX* of(GCTX* ctx) { return reinterpret_cast<FAKE_USR_CTX*>(ctx); }
  // Copies at most room - 1 characters over a zeroed field, so the text always ends in a
  // terminator: with room 5, "ABCDEF" is stored as "ABCD". A room of 0 would wrap the subtraction,
  // so it must be at least 1.
  static void usr_logon_copy(char* field, size_t room, const std::string& text) {
    std::memset(field, 0, room);
    std::memcpy(field, text.data(), std::min(room - 1, text.size()));
  }

  virtual std::string users_path() { return path; }
  virtual std::string translate_names(const std::string& text) { return text; }
  // Goes through translate_names(), so overriding that one method changes both translations.
  virtual std::string translate_forced(const std::string& text) { return translate_names(text); }
  virtual char login_mode() { return mode; }
  virtual bool background_mode() { return background; }
  // An empty super_password acts as an unset variable and gives null. The returned pointer looks
  // into that string and lasts only until it is changed.
  virtual const char* env_value(const char* key) {
    return std::strcmp(key, "SupervisorPassword") == 0 && !super_password.empty() ? super_password.c_str() : nullptr;
  }
  virtual char* logon_id() { return id_; }
  virtual char* logon_password() { return pw_; }
  virtual char* logon_name() { return name_; }
  virtual char* logon_note() { return note_; }
  virtual char* user_text() { return user_; }
  virtual char* password_text() { return password_; }
  virtual bool saved_login(char*, char*) { return false; }
  virtual void drop_saved_login() {}
  virtual bool start_application_pending() { return false; }
  virtual void message_text(const std::string&) {}
  virtual void log_line(const std::string&) {}
  // Boxes end up in messages together with plain messages, in call order.
  virtual void error_box(int32_t number) { message(number); }
  virtual void message(int32_t number) { messages.push_back(number); }
  virtual void fatal_box(const std::string& text) { fatal_texts.push_back(text); }
  virtual void action_enable(int32_t action, bool on) {
    if (on) actions.insert(action);
    else actions.erase(action);
  }
  virtual void event_post_front(int32_t event) { events.push_back(event); }
  virtual void status_user(const std::string& id) { status = id; }

  virtual int32_t app_current() { return current.empty() ? -1 : current.back(); }
  // The range test comes before the index, so -1 from app_current() is answered with false.
  virtual bool app_used(int32_t slot) { return slot >= 0 && slot < static_cast<int32_t>(apps.size()) && apps[slot].used; }
  virtual int32_t app_right_count(int32_t slot) { return app_used(slot) ? static_cast<int32_t>(apps[slot].rights.size()) : 0; }
  virtual const USR_RIGHT* app_rights(int32_t slot) { return app_used(slot) ? apps[slot].rights.data() : nullptr; }
  virtual USR_APP_KEYS app_keys(int32_t slot) { return app_used(slot) ? apps[slot].keys : keys(""); }
  virtual void app_push_current(int32_t slot) { current.push_back(slot); }
  virtual void app_pop_current() { if (!current.empty()) current.pop_back(); }
  // A component's position is simply its index in the map, so the result can be passed on as
  // position to the two methods below.
  virtual int32_t comp_position(int32_t slot, int32_t comp) {
    return app_used(slot) && apps[slot].components.count(comp) ? comp : -1;
  }
  // Expects a slot and position that comp_position() has accepted: the slot is not checked here,
  // and at() throws for an unknown position.
  virtual int32_t comp_app_slot(int32_t slot, int32_t position) { return apps[slot].components.at(position).first; }
  // Answers 0 for an id that the component does not publish.
  virtual int32_t comp_published_right(int32_t slot, int32_t position, int32_t id) {
    auto& m = apps[slot].components.at(position).second;
    auto it = m.find(id);
    return it == m.end() ? 0 : it->second;
  }

  static void set_language(char letter) { local_language_letter_set(letter); }

  std::string folder, path, super_password = "SECRET";
  char mode = 'N';
  bool background = false;
  std::vector<int32_t> messages, events;
  std::vector<std::string> fatal_texts;
  std::set<int32_t> actions;
  std::string status;
  std::vector<APP> apps;
  // Used as a stack whose last element is the current application; empty means none.
  std::vector<int32_t> current;

 private:
  char saved_language_ = 0;
  char id_[30], pw_[20], name_[30], note_[256];
  char user_[USR_USER_TEXT_SIZE], password_[USR_PASSWORD_TEXT_SIZE];

  static void install() {
    // The static initializer runs once per process, at the first fake. Later fakes need no new
    // table because the lambdas capture nothing and find their object through the context
    // argument.
    static const bool done = [] {
      USR_SERVICES s;
      s.users_path = [](GCTX* c) { return of(c)->users_path(); };
      s.translate_names = [](GCTX* c, const std::string& t) { return of(c)->translate_names(t); };
      s.translate_forced = [](GCTX* c, const std::string& t) { return of(c)->translate_forced(t); };
      s.login_mode = [](GCTX* c) { return of(c)->login_mode(); };
      s.background_mode = [](GCTX* c) { return of(c)->background_mode(); };
      s.env_value = [](GCTX* c, const char* k) { return of(c)->env_value(k); };
      s.logon = [](GCTX* c) {
        FAKE_USR_CTX* h = of(c);
        return USR_LOGON{h->logon_id(), h->logon_password(), h->logon_name(), h->logon_note(), h->user_text(),
                         h->password_text()};
      };
      s.saved_login = [](GCTX* c, char* i, char* p) { return of(c)->saved_login(i, p); };
      s.drop_saved_login = [](GCTX* c) { of(c)->drop_saved_login(); };
      s.message = [](GCTX* c, int32_t n) { of(c)->message(n); };
      s.message_text = [](GCTX* c, const std::string& t) { of(c)->message_text(t); };
      s.log_line = [](GCTX* c, const std::string& t) { of(c)->log_line(t); };
      s.event_post_front = [](GCTX* c, int32_t e) { of(c)->event_post_front(e); };
      s.app_current = [](GCTX* c) { return of(c)->app_current(); };
      s.app_used = [](GCTX* c, int32_t slot) { return of(c)->app_used(slot); };
      s.app_right_count = [](GCTX* c, int32_t slot) { return of(c)->app_right_count(slot); };
      // The count is optional. For an unused slot it is 0 and the pointer null, as both methods
      // test app_used().
      s.app_rights = [](GCTX* c, int32_t slot, int32_t* count) {
        if (count) *count = of(c)->app_right_count(slot);
        return of(c)->app_rights(slot);
      };
      s.app_keys = [](GCTX* c, int32_t slot) { return of(c)->app_keys(slot); };
      s.app_push_current = [](GCTX* c, int32_t slot) { of(c)->app_push_current(slot); };
      s.app_pop_current = [](GCTX* c) { of(c)->app_pop_current(); };
      s.comp_position = [](GCTX* c, int32_t slot, int32_t comp) { return of(c)->comp_position(slot, comp); };
      s.comp_app_slot = [](GCTX* c, int32_t slot, int32_t pos) { return of(c)->comp_app_slot(slot, pos); };
      s.comp_published_right = [](GCTX* c, int32_t slot, int32_t pos, int32_t id) {
        return of(c)->comp_published_right(slot, pos, id);
      };
      usr_services_set(s);
      USR_FRAME_SERVICES f;
      f.start_application_pending = [](GCTX* c) { return of(c)->start_application_pending(); };
      f.error_box = [](GCTX* c, int32_t n) { of(c)->error_box(n); };
      f.fatal_box = [](GCTX* c, const std::string& t) { of(c)->fatal_box(t); };
      f.action_enable = [](GCTX* c, int32_t a, bool on) { of(c)->action_enable(a, on); };
      f.status_user = [](GCTX* c, const std::string& id) { of(c)->status_user(id); };
      usr_frame_services_set(f);
      return true;
    }();
    (void)done;
  }
};
