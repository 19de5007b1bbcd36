// The task tree, actions, cursor and messages that the application table
// asks of the runtime and the frame, recorded for a test. One instance at a
// time; installed on construction, the previous services back on
// destruction.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "repository/apps/ctl_app.h"

// Holds in public members what the application table's callbacks were asked and what they answer.
// The callbacks capture nothing, so they find the object through self(), which is set before the
// table is installed and cleared after the previous one is back.
class FAKE_APP_RUNTIME {
 public:
  FAKE_APP_RUNTIME() {
    self() = this;
    APPS_SERVICES s;
    s.message = [](CTL_STACK*, int32_t n, const char* text) {
      // A null text is recorded as an empty string, since a std::string cannot be built from null.
      self()->messages.emplace_back(n, text ? text : "");
    };
    // enabled holds the present state and action_calls the history: on, off, on for one action
    // leaves it once in enabled and gives three entries in action_calls.
    s.action_enable = [](CTL_STACK*, int32_t action, int on) {
      if (on)
        self()->enabled.insert(action);
      else
        self()->enabled.erase(action);
      self()->action_calls.emplace_back(action, on);
    };
    s.wait_cursor = [](int on) { self()->cursor += on ? 1 : -1; self()->cursor_shown += on; };
    s.main_prg_begin = [](CTL_STACK*, CTL_APP* app) -> void* {
      self()->events.push_back("start " + std::to_string(app->own_index));
      self()->closing_at_start.push_back(app->closing);
      // The start is already in events when it is refused, so a refused start still shows there.
      // Otherwise the application's own pointer serves as the non-null handle.
      return self()->refuse_main ? nullptr : static_cast<void*>(app);
    };
    s.main_prg_finish = [](CTL_STACK*, CTL_APP* app, void*, int release) {
      self()->events.push_back("end " + std::to_string(app->own_index) + (release ? " release" : ""));
    };
    s.tree_slot_set = [](CTL_STACK*, int32_t app) { self()->events.push_back("slot " + std::to_string(app)); };
    s.tree_slot_release = [](CTL_STACK*, int32_t app) {
      self()->events.push_back("free slot " + std::to_string(app));
    };
    s.tree_per_app = [](CTL_STACK*) { return self()->per_app; };
    // Answers 0 or 1, as a set holds an index once; comp_start below puts it there, and a test may
    // too.
    s.tree_started = [](CTL_STACK*, int32_t app) { return static_cast<int>(self()->started.count(app)); };
    s.comp_start = [](CTL_STACK*, int32_t app, int32_t comp) {
      self()->started.insert(app);
      self()->events.push_back("comp start " + std::to_string(app) + "/" + std::to_string(comp));
    };
    s.app_startup = [](CTL_STACK*) { return self()->startup; };
    s.event_name = [](CTL_STACK*, int32_t obj, int32_t, char name[30]) {
      for (const auto& e : self()->event_names)
        if (e.first == obj) {
          std::string padded = e.second;
          // The name fills exactly 30 characters with no terminator: a 5-letter name gets 25
          // blanks and a longer one is cut. Without a match the caller's buffer is left as it was.
          padded.resize(30, ' ');
          std::copy(padded.begin(), padded.end(), name);
          return 1;
        }
      return 0;
    };
    previous_ = apps_services_set(s);
  }
  ~FAKE_APP_RUNTIME() {
    apps_services_set(previous_);
    self() = nullptr;
  }
  FAKE_APP_RUNTIME(const FAKE_APP_RUNTIME&) = delete;
  FAKE_APP_RUNTIME& operator=(const FAKE_APP_RUNTIME&) = delete;

  bool has_message(int32_t n) const {
    for (const auto& m : messages)
      if (m.first == n) return true;
    return false;
  }

  std::vector<std::pair<int32_t, std::string>> messages;
  std::set<int32_t> enabled;
  std::vector<std::pair<int32_t, int>> action_calls;
  std::vector<std::string> events;
  std::vector<int32_t> closing_at_start;  // the application's closing flag as its main program started
  std::set<int32_t> started;
  std::vector<std::pair<int32_t, std::string>> event_names;  // user events by object word
  int cursor = 0;        // shown minus restored
  int cursor_shown = 0;  // times shown
  int per_app = 0;
  int refuse_main = 0;
  char startup = 'N';

 private:
  static FAKE_APP_RUNTIME*& self() {
    static FAKE_APP_RUNTIME* p = nullptr;
    return p;
  }
  APPS_SERVICES previous_;
};
