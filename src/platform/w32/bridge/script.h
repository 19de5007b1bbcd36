// The bridge's input script: one step a line, '#' starts a comment.
//     wait MS              sleeps
//     idle                 waits until the foreground window's thread has
//                          answered everything sent before
//     key NAME             presses and releases a key (A..Z, 0..9, F1..F12,
//                          RETURN, ESCAPE, TAB, SPACE, BACK, DELETE, LEFT,
//                          RIGHT, UP, DOWN, HOME, END, SHIFT, CONTROL, MENU)
//     keydown NAME, keyup NAME
//     type "text"          characters, as typed on the layout
//     click X Y [right]    a click at screen pixels
//     snapshot FILE        the screen as a PNG, FILE relative to the
//                          script's folder (no "..", not absolute)
//     close                WM_CLOSE to the foreground window
// A bad line stops the script before any step runs.
#pragma once

#include <string>
#include <vector>

namespace qnwruner {

struct step {
  std::string op;
  std::vector<std::string> args;
  int line = 0;
};

// False with the reason (naming its line) when a line is bad.
bool parse_script(const std::string& text, std::vector<step>* out, std::string* error);
// Runs the steps; folder is where snapshots go. False with the reason on the
// first step that fails.
bool run_script(const std::vector<step>& steps, const std::string& folder, std::string* error);

}  // namespace qnwruner
