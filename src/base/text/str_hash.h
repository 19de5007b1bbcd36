// String hashes and process-unique numbers.
//
// The hashes are part of file formats (the translation file stores them, lock
// keys and dictionary slots are built from them) and must not change.
#pragma once

#include <cstdint>

// Variant A: the translation file uses it directly, whatever the switch.
uint32_t hash_variant_a(const void* bytes, int32_t length);
// Variant B: as A, with the bytes shifted instead of rotated.
uint32_t hash_variant_b(const void* bytes, int32_t length);
// Variant B when the hash variant switch is on, else variant A.
uint32_t str_hash(const void* bytes, int32_t length);
// The low 24 bits of str_hash (lock keys of the alternate hash mode).
uint32_t str_hash24(const void* bytes, int32_t length);

// XOR of each signed byte cubed, times its index, shifted by index mod 4
// (32-bit wrapping arithmetic); the first byte seeds the result.
int32_t cube_hash(const void* bytes, int32_t count);
// Hash of a table name: at most 99 characters in a zero-filled 100-byte
// buffer, upper-cased, cube_hash over all 100 bytes. Null hashes as "".
int32_t name_hash(const char* text);

// The millisecond tick count times a counter that starts at 99 and drifts
// upwards with the tick; the multiplier is never below 99.
uint32_t unique_id_from_tick();
// The millisecond tick count XOR 0xA64CE583.
uint32_t tick_id();

// The layer's test injection point (not a services table): the tick count
// the two generators take. Null: the platform's monotonic tick count.
struct STR_HASH_TEST_POINTS {
  uint32_t (*tick_count)() = nullptr;
};
// Sets the points (copied); returns the previous ones. Called before
// threads start.
STR_HASH_TEST_POINTS str_hash_test_points_set(const STR_HASH_TEST_POINTS& points);

// Sets both switches at start-up, after the local-language library is
// loaded, from the environment values "QN502" and "QN430" and the
// local-language letter.
void hash_switches_init();
bool hash_variant_switch();
// Read by the lock file and the data layer when they build lock keys.
bool hash_lock_compat_switch();
