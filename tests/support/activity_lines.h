// The activity log's plain messages, for the tests of the layers that write
// them through the base hooks: the log the start-up installs, on in file
// mode on the default context while the object lives (ACTIVITY_FILE), and
// the texts of its message lines read back. The context's settings must
// not be loaded again meanwhile: that drops the file's name, and the
// monitor, then in window mode, ends by writing its settings file.
#pragma once

#include <string>
#include <vector>

#include "rt/run/gctx.h"
#include "support/activity_file.h"
#include "support/monitor_file.h"

class ACTIVITY_LINES {
 public:
  // main: the default context.
  explicit ACTIVITY_LINES(GCTX& main) : file_(main) {}

  // The texts of the plain messages logged since the start or the last
  // clear().
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (std::string body : file_.bodies()) {
      body.erase(0, body.find_first_not_of(' '));
      if (const char* m = activity_message(body)) out.emplace_back(m);
    }
    return out;
  }
  // The file emptied: the lines logged from now on.
  void clear() const { file_.clear(); }

 private:
  ACTIVITY_FILE file_;
};
