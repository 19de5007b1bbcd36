#include "platform/broker.h"

#include <cstdio>

namespace plat {

namespace {
// Kind 0: a server behind a communication gateway; 1: the request broker;
// 6: the SOAP server. The other kinds are not offered.
constexpr const char* kKinds[BROKER_KIND_COUNT] = {
    "Communication gateway,1.0", "Request broker,1.0", nullptr, nullptr, nullptr, nullptr, "SOAP server,1.0",
};
}  // namespace

int QNReqGetGwVersion(int kind, char* out, int32_t size) {
  if (kind < 0 || kind >= BROKER_KIND_COUNT || !kKinds[kind]) return 0;
  if (out && size > 0) std::snprintf(out, static_cast<size_t>(size), "%s", kKinds[kind]);
  return 1;
}

}  // namespace plat
