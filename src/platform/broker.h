// The request broker's gateway kinds: a small table of the kinds this
// engine's broker layer offers, each with its description text.
#pragma once

#include <cstdint>

namespace plat {

inline constexpr int BROKER_KIND_COUNT = 7;

// Copies the description of a gateway kind ("name,version") into out: 1 when
// the kind is known, 0 otherwise.
int QNReqGetGwVersion(int kind, char* out, int32_t size);

}  // namespace plat
