// The engine's version numbers.
#pragma once

#include <cstdint>

inline constexpr int32_t ENGINE_VERSION = 940;
inline constexpr int32_t GATEWAY_VERSION = 9400;
// The kind of version_compatible that accepts every version from 400 on.
inline constexpr int VERSION_KIND_ARCHIVE = 2;

// 940: stamped into contexts and generated pages; control files carry
// (engine_version() / 100) * 100.
inline int32_t engine_version() { return ENGINE_VERSION; }
// The database gateway interface version a gateway's range must include.
inline int32_t gateway_version() { return GATEWAY_VERSION; }
// Kind 2: version >= 400; any other kind: version == 940.
inline int version_compatible(int32_t version, int kind) {
  return kind == VERSION_KIND_ARCHIVE ? (version >= 400 ? 1 : 0) : (version == ENGINE_VERSION ? 1 : 0);
}
