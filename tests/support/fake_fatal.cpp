/*
 * Routes the hooks of the fatal exit, its error log and the constant texts to the one live
 * FAKE_FATAL through its static instance pointer. The constructor sets that pointer before
 * installing its three hook tables and keeps the tables they replace; the destructor puts those
 * back before clearing the pointer. Hooks either add a line to a mutex-guarded call list or answer
 * from flags, texts and window ids set by the test. The current context is held per thread,
 * outside that object.
 */
#include "support/fake_fatal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

FAKE_FATAL* FAKE_FATAL::instance = nullptr;

namespace {
thread_local FAKE_CTX* t_current = nullptr;

// A null context still yields a readable line, such as "log (none): text".
std::string name_of(GCTX* c) { return c ? FAKE_CTX::of(c)->name : std::string("(none)"); }
FAKE_FATAL& fake() { return *FAKE_FATAL::instance; }

FATAL_SERVICES fake_services() {
  FATAL_SERVICES s;
  s.current = []() -> WIN_FATAL* { return t_current ? &t_current->win : nullptr; };
  s.background_mode = [] { return fake().background_; };
  // False for any context while default_exists_ is off; otherwise true just for contexts not
  // marked as default.
  s.not_default = [](GCTX* c) { return fake().default_exists_ && !FAKE_CTX::of(c)->is_default; };
  s.generated_id = [](GCTX* c) { return FAKE_CTX::of(c)->generated_id; };
  s.is_app_server = [](GCTX* c) { return FAKE_CTX::of(c)->app_server; };
  s.answer_and_drop = [](GCTX* c, const char* t) { fake().record("reply " + name_of(c) + ": " + t); };
  s.appsrv_release = [](GCTX* c) { fake().record("appsrv_release " + name_of(c)); };
  s.delete_context = [](GCTX* c) { fake().record("delete_context " + name_of(c)); };
  s.emergency_close = [](GCTX* c) { fake().record("emergency_close " + name_of(c)); };
  s.lock_detach = [](GCTX* c) {
    fake().record("lock_detach " + name_of(c));
    throw 1;  // a failing step must not stop the next one
  };
  s.app_close = [](GCTX* c) { fake().record("app_close " + name_of(c)); };
  s.lockfile_stop = [] { fake().record("lockfile_stop"); };
  s.engine_cleanup = [] { fake().record("engine_cleanup"); };
  s.win_last_id = []() -> int32_t { return fake().windows_.empty() ? 0 : fake().windows_.back(); };
  s.win_close_current = [] {
    // The id is recorded before the pop: with windows 3 and 7 this writes "win_close 7", and
    // win_last_id then answers 3.
    fake().record("win_close " + std::to_string(fake().windows_.back()));
    fake().windows_.pop_back();
  };
  s.sys_error_box = [](int count, const char* const* texts) {
    std::string joined;
    for (int i = 0; i < count; ++i) joined += texts[i];
    fake().record("box: " + joined);
  };
  s.msg_error_show = [](int number, int32_t code, char kind) {
    fake().record("msg_error_show " + std::to_string(number) + " " + std::to_string(code) + " " + kind);
  };
  return s;
}

// The constant file's texts (the repository's table of the foundation).
CONST_SERVICES fake_texts() {
  CONST_SERVICES c;
  c.text = [](int number, char* dest, int room) -> int {
    auto it = fake().texts_.find(number);
    if (it == fake().texts_.end() || room <= 0) return 0;
    // Cuts the text to the room and adds no terminator, so the caller must use the returned count:
    // "ABCDE" with room 3 gives "ABC" and 3.
    int n = std::min<int>(room, static_cast<int>(it->second.size()));
    std::memcpy(dest, it->second.data(), static_cast<std::size_t>(n));
    return n;
  };
  return c;
}
}  // namespace

FAKE_CTX::FAKE_CTX(std::string n, bool dflt) : name(std::move(n)), is_default(dflt) {
  // The owner is this object's own address, so a copied context would still point at the original.
  win.owner = gctx();
}

FAKE_FATAL::FAKE_FATAL() {
  instance = this;
  previous_ = fatal_services_set(fake_services());
  FATAL_LOG_SERVICES log;
  log.error_log = [](GCTX* c, const char* t) { fake().record("log " + name_of(c) + ": " + t); };
  previous_log_ = fatal_log_services_set(log);
  previous_texts_ = const_services_set(fake_texts());
}

FAKE_FATAL::~FAKE_FATAL() {
  fatal_services_set(previous_);
  fatal_log_services_set(previous_log_);
  const_services_set(previous_texts_);
  instance = nullptr;
}

void FAKE_FATAL::set_current(FAKE_CTX* ctx) { t_current = ctx; }

void FAKE_FATAL::record(const std::string& call) {
  // Printed before the lock is taken, so with several threads the order on stderr can differ from
  // the order in calls_.
  std::fprintf(stderr, "fake: %s\n", call.c_str());
  std::lock_guard<std::mutex> lk(mutex_);
  calls_.push_back(call);
}

std::vector<std::string> FAKE_FATAL::calls() {
  std::lock_guard<std::mutex> lk(mutex_);
  return calls_;
}

bool FAKE_FATAL::called(const std::string& call) {
  // Compares whole lines: "win_close" does not match a recorded "win_close 7".
  auto c = calls();
  return std::find(c.begin(), c.end(), call) != c.end();
}
