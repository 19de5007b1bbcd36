// The bridge's script: parsed whole, then run step by step through the
// window layer's input and snapshot calls.
#include "platform/w32/bridge/script.h"

#include <strings.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <sstream>
#include <thread>

#include "platform/w32/input.h"
#include "platform/w32/testing.h"
#include "platform/w32/user.h"

namespace qnwruner {

namespace {

using namespace w32;

int vk_named(const std::string& n) {
  static const std::map<std::string, int> names = {
      {"RETURN", VK_RETURN}, {"ENTER", VK_RETURN}, {"ESCAPE", VK_ESCAPE}, {"TAB", VK_TAB},
      {"SPACE", VK_SPACE},   {"BACK", VK_BACK},    {"DELETE", VK_DELETE}, {"LEFT", VK_LEFT},
      {"RIGHT", VK_RIGHT},   {"UP", VK_UP},        {"DOWN", VK_DOWN},     {"HOME", VK_HOME},
      {"END", VK_END},       {"SHIFT", VK_SHIFT},  {"CONTROL", VK_CONTROL}, {"MENU", VK_MENU},
      {"ALT", VK_MENU},      {"PRIOR", VK_PRIOR},  {"NEXT", VK_NEXT},     {"INSERT", VK_INSERT},
  };
  std::string u;
  for (char c : n) u.push_back(static_cast<char>(toupper(static_cast<unsigned char>(c))));
  // Virtual key codes of letters and digits equal their ASCII codes, so "a" gives 0x41. A lone "F"
  // is taken here as the letter.
  if (u.size() == 1 && ((u[0] >= 'A' && u[0] <= 'Z') || (u[0] >= '0' && u[0] <= '9'))) return u[0];
  if (u.size() >= 2 && u[0] == 'F') {
    int n = atoi(u.c_str() + 1);
    // Comparing with the number written back refuses other spellings: "F5" gives VK_F1 + 4, while
    // "F05" and "F5x" fall through to the table and give 0.
    if (n >= 1 && n <= 12 && u.compare(1, std::string::npos, std::to_string(n)) == 0) return VK_F1 + n - 1;
  }
  auto it = names.find(u);
  return it == names.end() ? 0 : it->second;
}

bool number(const std::string& s, long lo, long hi, long* v) {
  // Nine characters at most keep the value below 2^31, so strtol cannot overflow. On failure *v is
  // left alone.
  if (s.empty() || s.size() > 9) return false;
  char* e = nullptr;
  long n = strtol(s.c_str(), &e, 10);
  if (*e || n < lo || n > hi) return false;
  *v = n;
  return true;
}

// A relative path of plain parts.
bool safe_relative(const std::string& p) {
  if (p.empty() || p[0] == '/' || p.find('\\') != std::string::npos) return false;
  // Every part between slashes is checked: "shots/1.png" passes, "a/../b" and "a//b" do not.
  std::stringstream parts(p);
  std::string part;
  while (std::getline(parts, part, '/'))
    if (part.empty() || part == "." || part == "..") return false;
  return true;
}

// Words, with one "quoted text" (a doubled quote inside is one quote).
bool split(const std::string& line, std::vector<std::string>* out) {
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t') {
      ++i;
      continue;
    }
    std::string w;
    if (line[i] == '"') {
      ++i;
      bool closed = false;
      while (i < line.size()) {
        if (line[i] == '"') {
          // The pair is tested before the closing quote, so "say ""hi""" becomes the one word: say
          // "hi".
          if (i + 1 < line.size() && line[i + 1] == '"') {
            w.push_back('"');
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        w.push_back(line[i++]);
      }
      if (!closed) return false;
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') w.push_back(line[i++]);
    }
    // Pushed even when empty, so type "" still counts as one argument.
    out->push_back(w);
  }
  return true;
}

void settle() {
  // A message sent to the foreground window returns once its thread has
  // taken everything queued before (sent messages come first, so post a
  // round trip through the queue as well).
  HWND fg = GetForegroundWindow();
  if (!fg) return;
  // Each round waits for the window's answer and then 20 ms more, so settling takes at least 60 ms
  // when there is a foreground window.
  for (int round = 0; round < 3; ++round) {
    SendMessage(fg, WM_NULL, 0, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

// Checks every step's argument count and values here, because run_script indexes and converts them
// without checking again. *out is assigned only after the last line has passed, so on failure the
// caller's list is unchanged.
bool parse_script(const std::string& text, std::vector<step>* out, std::string* error) {
  std::istringstream in(text);
  std::string line;
  int n = 0;
  std::vector<step> steps;
  auto fail = [&](const std::string& why) {
    *error = "script line " + std::to_string(n) + ": " + why;
    return false;
  };
  while (std::getline(in, line)) {
    ++n;
    if (n > 100000) return fail("too long");
    // Scripts with CRLF line ends would otherwise fail, as in "idle\r" being an unknown step.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> w;
    if (!split(line, &w)) return fail("a text without its closing quote");
    // '#' counts only at the first word; after a step it is one more argument, so "idle #x" is
    // refused.
    if (w.empty() || w[0][0] == '#') continue;
    step s{w[0], std::vector<std::string>(w.begin() + 1, w.end()), n};
    const std::string& op = s.op;
    size_t argc = s.args.size();
    long v;
    if (op == "wait") {
      if (argc != 1 || !number(s.args[0], 0, 600000, &v)) return fail("wait wants milliseconds");
    } else if (op == "idle" || op == "close") {
      if (argc != 0) return fail(op + " takes nothing");
    } else if (op == "key" || op == "keydown" || op == "keyup") {
      if (argc != 1 || !vk_named(s.args[0])) return fail("unknown key");
    } else if (op == "type") {
      if (argc != 1) return fail("type wants one quoted text");
    } else if (op == "click") {
      if (argc < 2 || argc > 3 || !number(s.args[0], 0, 100000, &v) || !number(s.args[1], 0, 100000, &v) ||
          (argc == 3 && s.args[2] != "right"))
        return fail("click wants x y [right]");
    } else if (op == "snapshot") {
      if (argc != 1 || !safe_relative(s.args[0])) return fail("snapshot wants a file inside the script's folder");
    } else {
      return fail("unknown step \"" + op + "\"");
    }
    steps.push_back(std::move(s));
  }
  *out = std::move(steps);
  return true;
}

// Expects steps that parse_script accepted. Steps run in order on the calling thread, and only a
// snapshot can fail; the steps before it have already taken effect.
bool run_script(const std::vector<step>& steps, const std::string& folder, std::string* error) {
  for (const step& s : steps) {
    const std::string& op = s.op;
    if (op == "wait") {
      std::this_thread::sleep_for(std::chrono::milliseconds(atol(s.args[0].c_str())));
    } else if (op == "idle") {
      settle();
    } else if (op == "key") {
      testkit::key_press(vk_named(s.args[0]));
    } else if (op == "keydown" || op == "keyup") {
      // Only "keydown" passes true, so "keyup" releases. A key left down stays so until the script
      // releases it.
      testkit::key(vk_named(s.args[0]), op == "keydown");
    } else if (op == "type") {
      testkit::type_text(s.args[0]);
    } else if (op == "click") {
      // A third argument can only be "right", so its presence alone selects the right button.
      testkit::click(atoi(s.args[0].c_str()), atoi(s.args[1].c_str()), s.args.size() == 3);
    } else if (op == "snapshot") {
      // Gives the foreground window's thread time to handle earlier input before the picture is
      // taken.
      settle();
      std::string path = folder + "/" + s.args[0];
      if (!testkit::snapshot_png(nullptr, path)) {
        *error = "script line " + std::to_string(s.line) + ": cannot write " + path;
        return false;
      }
    } else if (op == "close") {
      // Posted, not sent: the next step may run while the window is still open. Without a
      // foreground window the step does nothing and still succeeds.
      if (HWND fg = GetForegroundWindow()) PostMessage(fg, WM_CLOSE, 0, 0);
    }
  }
  return true;
}

}  // namespace qnwruner
