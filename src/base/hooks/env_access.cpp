#include "base/hooks/env_access.h"

#include <atomic>

namespace {

class NO_ENV final : public ENV_PROVIDER {
 public:
  char setting_char(int) override { return ' '; }
  int32_t setting_int(int) override { return 0; }
  const char* setting_str(int) override { return ""; }
  const char* env_value(const char*) override { return nullptr; }
};

NO_ENV g_no_env;
std::atomic<ENV_PROVIDER*> g_provider{&g_no_env};

}  // namespace

ENV_PROVIDER* env_provider_set(ENV_PROVIDER* provider) {
  return g_provider.exchange(provider ? provider : &g_no_env);
}

ENV_PROVIDER* env_provider() { return g_provider.load(std::memory_order_acquire); }
