// The GUI-test bridge's entries: one instance per user (a lock file), the
// engine's entries kept, messages counted, the status text kept, and the
// input script run on a thread of its own.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/w32/bridge/qnwruner.h"
#include "platform/w32/bridge/script.h"

namespace {

struct bridge_state {
  std::mutex mx;
  QNWRUNER_ENTRIES entries{};
  intptr_t environment = 0;
  int language = 0;
  std::string status;
  std::atomic<long> messages{0};
  int lock_fd = -1;
  bool started = false;  // the script runs once
};

// Built on first use and never destroyed, so a thread that calls an entry while the process exits
// still finds it.
bridge_state& B() {
  static auto* s = new bridge_state;
  return *s;
}

std::string lock_path() {
  if (const char* p = getenv("QNWRUNER_LOCK"); p && *p) return p;
  return "/tmp/qnwruner-" + std::to_string(getuid()) + ".lock";
}

// Takes the path by value because the detached thread outlives the call that started it. Nobody
// waits for the result, so errors go to stderr.
void run(std::string path) {
  std::ifstream in(path, std::ios::binary);
  std::string error;
  std::vector<qnwruner::step> steps;
  if (!in) {
    error = "cannot read " + path;
  } else {
    std::stringstream ss;
    ss << in.rdbuf();
    // Snapshots land beside the script: "a/b/s.txt" gives "a/b", and a bare "s.txt" gives ".".
    std::string folder = path.find('/') == std::string::npos ? "." : path.substr(0, path.rfind('/'));
    if (qnwruner::parse_script(ss.str(), &steps, &error)) qnwruner::run_script(steps, folder, &error);
  }
  if (!error.empty()) fprintf(stderr, "qnwruner: %s\n", error.c_str());
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int winruner_dll_already_up() {
  bridge_state& s = B();
  std::lock_guard<std::mutex> g(s.mx);
  // A repeated call must stop here: flock belongs to the open file, so a second open would
  // conflict with this process's own lock and report another instance.
  if (s.lock_fd >= 0) return 0;
  int fd = open(lock_path().c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return 1;  // the check cannot be made: refuse
  // The kernel drops the lock when the process ends, so a lock file left behind does not block the
  // next start.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return 1;
  }
  s.lock_fd = fd;  // held for the life of the process
  return 0;
}

__attribute__((visibility("default"))) int winruner_dll_init(const QNWRUNER_ENTRIES* entries, intptr_t environment) {
  bridge_state& s = B();
  {
    std::lock_guard<std::mutex> g(s.mx);
    if (entries) s.entries = *entries;
    s.environment = environment;
    // A later call still replaces the entries and the environment, but never starts a second
    // script. The flag is set even when QNWRUNER_SCRIPT is empty, so setting the variable
    // afterwards has no effect.
    if (s.started) return 1;
    s.started = true;
  }
  if (const char* script = getenv("QNWRUNER_SCRIPT"); script && *script) std::thread(run, std::string(script)).detach();
  return 1;
}

__attribute__((visibility("default"))) int winruner_dll_init_language(int language) {
  std::lock_guard<std::mutex> g(B().mx);
  B().language = language;
  return 1;
}

__attribute__((visibility("default"))) w32::LRESULT winruner_handler(int, w32::HWND, w32::UINT, w32::WPARAM,
                                                                     w32::LPARAM, int, int, int, int) {
  // Atomic, so counting a message does not need the mutex.
  ++B().messages;
  return 0;
}

__attribute__((visibility("default"))) void winruner_set_status_text(const char* text) {
  std::lock_guard<std::mutex> g(B().mx);
  B().status = text ? text : "";
}

}
