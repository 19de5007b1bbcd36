// The flags of a data-source key (KEY_DEF::flags) that the data layer, the
// gateways and the runtime read.
#pragma once

#include <cstdint>

// Set: the key allows duplicates. Clear: a unique key (a unique index in
// the database; the record step checks a changed record against it).
inline constexpr uint32_t KEY_ALLOWS_DUPLICATES = 0x01;
// The key may be read in either direction (a view by it can be read from
// its end).
inline constexpr uint32_t KEY_READS_BOTH_WAYS = 0x02;
// A key the engine added to the definition (a key sort's temporary key):
// the database has no index of it.
inline constexpr uint32_t KEY_ENGINE_BUILT = 0x08;
