#include "base/hooks/const_access.h"

#include <atomic>

namespace {

class NO_CONST final : public CONST_PROVIDER {
 public:
  int text(int, char*, int) override { return 0; }
};

NO_CONST g_no_const;
std::atomic<CONST_PROVIDER*> g_provider{&g_no_const};

}  // namespace

CONST_PROVIDER* const_provider_set(CONST_PROVIDER* provider) {
  return g_provider.exchange(provider ? provider : &g_no_const);
}

CONST_PROVIDER* const_provider() { return g_provider.load(std::memory_order_acquire); }
