// Which environment record answers for the calling thread.
//
// The runtime context (GCTX, task runtime core) will own each context's
// record and this binding; until it exists, the binding is a thread-local
// pointer set by whoever runs a context on the thread. The main context's
// record is named once at start-up; new contexts start as copies of it.
//
// The settings layer's ENV_SERVICES (base/hooks/env_access.h) answer the
// foundation from the calling thread's record, else the main record.
#pragma once

class ENV_RECORD;

// The calling thread's record, or null.
ENV_RECORD* env_current();
// Binds the calling thread to a record (null unbinds); the previous binding.
ENV_RECORD* env_current_set(ENV_RECORD* record);
// The main context's record, or null.
ENV_RECORD* env_main();
// Names the main context's record and installs the settings layer's
// services for the foundation.
void env_main_set(ENV_RECORD* record);
// A new context's record: a copy of the main context's record.
void env_context_init(ENV_RECORD& fresh);
// Installs the settings layer's services for the foundation (idempotent):
// the environment values, the numbers' precision and the currency file.
void env_services_install();

// Binds the calling thread to a record for the scope's lifetime.
class ENV_BINDING {
 public:
  explicit ENV_BINDING(ENV_RECORD* record) : previous_(env_current_set(record)) {}
  ~ENV_BINDING() { env_current_set(previous_); }
  ENV_BINDING(const ENV_BINDING&) = delete;
  ENV_BINDING& operator=(const ENV_BINDING&) = delete;

 private:
  ENV_RECORD* previous_;
};
