// The messages a context really shows: a message goes through the
// context's message sink and the frame's status line, a constant file whose
// text of each message number is "#<number>", and the line the window
// system (a layer not built) is given recorded. The numbers recorded are
// read back from the lines; a line of another form records -1.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "gui/frame/startup.h"
#include "support/const_texts_file.h"

class SHOWN_MESSAGES {
 public:
  explicit SHOWN_MESSAGES(std::initializer_list<int32_t> numbers) {
    for (int32_t n : numbers) texts_.set(n, "#" + std::to_string(n));
    loaded = texts_.load();
    instance() = this;
    previous_ = startup_window_services();
    STARTUP_WINDOW_SERVICES es = previous_;
    es.status_line_show = [](GCTX*, const char* text, int32_t length, int32_t, bool) {
      instance()->record(std::string(text, static_cast<std::size_t>(length)));
    };
    startup_window_services_set(es);
  }
  ~SHOWN_MESSAGES() {
    startup_window_services_set(previous_);
    instance() = nullptr;
  }
  SHOWN_MESSAGES(const SHOWN_MESSAGES&) = delete;
  SHOWN_MESSAGES& operator=(const SHOWN_MESSAGES&) = delete;

  void clear() {
    lines.clear();
    numbers.clear();
  }
  // The last message's number, 0 when none was shown.
  int32_t last() const { return numbers.empty() ? 0 : numbers.back(); }

  bool loaded = false;
  std::vector<std::string> lines;
  std::vector<int32_t> numbers;

 private:
  static SHOWN_MESSAGES*& instance() {
    static SHOWN_MESSAGES* p = nullptr;
    return p;
  }
  void record(const std::string& line) {
    lines.push_back(line);
    char* end = nullptr;
    const long n = line.size() > 1 && line[0] == '#' ? std::strtol(line.c_str() + 1, &end, 10) : -1;
    numbers.push_back(end && *end == 0 ? static_cast<int32_t>(n) : -1);
  }

  CONST_TEXTS_FILE texts_;
  STARTUP_WINDOW_SERVICES previous_{};
};
