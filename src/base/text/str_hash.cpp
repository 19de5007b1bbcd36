/*
 * Turns bytes into 32-bit hashes and the tick count into identifying numbers. table_hash does the
 * work of both table variants, and str_hash picks one of them by g_variant_b, so
 * hash_switches_init has to run before the first hash that is kept or compared. cube_hash is a
 * separate hash without a table, which name_hash feeds with a fixed, upper-cased buffer. Both
 * number generators take their tick from tick_now, and one of them also steps a counter under a
 * mutex.
 */
#include "base/text/str_hash.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "base/text/char_tables.h"
#include "base/text/local_lib.h"
#include "platform/clock.h"

namespace {

// Changing or moving an entry changes the results of both table variants. The index is the XOR of
// two values below 256, so 256 entries cover every lookup.
constexpr unsigned char S[256] = {
    41,  179, 9,   40,  93,  224, 24,  94,  39,  110, 70,  85,  196, 129, 80,  11,
    127, 42,  87,  8,   243, 96,  174, 153, 61,  192, 17,  20,  235, 7,   47,  222,
    53,  216, 101, 112, 44,  139, 109, 233, 108, 57,  240, 229, 160, 219, 251, 15,
    221, 245, 239, 104, 182, 33,  138, 59,  166, 247, 146, 190, 31,  125, 188, 114,
    97,  86,  157, 106, 3,   142, 66,  69,  152, 177, 116, 50,  149, 242, 144, 28,
    29,  95,  37,  2,   117, 246, 65,  183, 206, 241, 230, 131, 13,  145, 63,  98,
    200, 176, 226, 5,   158, 189, 49,  18,  54,  30,  120, 227, 68,  48,  91,  89,
    252, 210, 185, 203, 140, 171, 155, 56,  162, 249, 201, 134, 244, 67,  197, 148,
    248, 82,  100, 34,  90,  236, 51,  167, 178, 207, 193, 164, 225, 218, 147, 79,
    71,  217, 151, 38,  198, 215, 212, 123, 156, 76,  121, 113, 253, 55,  255, 23,
    25,  231, 187, 21,  72,  209, 103, 81,  35,  12,  6,   122, 78,  32,  60,  92,
    14,  202, 83,  128, 195, 135, 223, 211, 181, 84,  0,   119, 173, 165, 234, 45,
    208, 107, 136, 199, 126, 141, 163, 180, 99,  172, 220, 75,  115, 232, 111, 228,
    204, 237, 73,  254, 62,  105, 132, 22,  36,  118, 143, 161, 133, 169, 10,  52,
    186, 184, 170, 77,  205, 137, 124, 238, 16,  159, 250, 191, 74,  27,  130, 4,
    194, 1,   46,  58,  102, 64,  168, 150, 88,  214, 175, 213, 154, 26,  43,  19,
};

// Runs four 8-bit lanes side by side, lane k taking the byte turned left by k bits. The byte is
// first XORed with the low 8 bits of its index, so the same byte counts differently in another
// place. For 0x81 and k = 1, rotating gives 0x03, while shifting gives 0x02 and loses the top bit.
// A length of 0 or less gives 0 without reading the bytes.
template <bool rotate>
uint32_t table_hash(const void* bytes, int32_t length) {
  const auto* d = static_cast<const unsigned char*>(bytes);
  unsigned h[4] = {0, 0, 0, 0};
  for (int32_t i = 0; i < length; ++i) {
    unsigned a = d[i] ^ (static_cast<unsigned>(i) & 0xFFu);
    for (unsigned k = 1; k <= 4; ++k) {
      unsigned r = rotate ? ((a << k) | (a >> (8 - k))) & 0xFFu : (a << k) & 0xFFu;
      h[k - 1] ^= S[r ^ h[k - 1]];
    }
  }
  return h[0] | (h[1] << 8) | (h[2] << 16) | (static_cast<uint32_t>(h[3]) << 24);
}

std::atomic<bool> g_variant_b{false};
std::atomic<bool> g_lock_compat{false};

uint32_t default_tick() { return plat::tick_count(); }

STR_HASH_TEST_POINTS g_points;

uint32_t tick_now() { return g_points.tick_count ? g_points.tick_count() : default_tick(); }

// The counter update is a few instructions that cannot throw, so a plain
// mutex serialises it.
std::mutex g_counter_lock;
int32_t g_counter = 99;

// The tests run left to right, so an empty text stops at its zero byte. A longer text such as
// "only" passes too.
bool starts_with_on(const char* v) {
  return v && (v[0] == 'o' || v[0] == 'O') && (v[1] == 'n' || v[1] == 'N');
}

}  // namespace

uint32_t hash_variant_a(const void* bytes, int32_t length) { return table_hash<true>(bytes, length); }
uint32_t hash_variant_b(const void* bytes, int32_t length) { return table_hash<false>(bytes, length); }

uint32_t str_hash(const void* bytes, int32_t length) {
  return g_variant_b.load(std::memory_order_relaxed) ? hash_variant_b(bytes, length)
                                                     : hash_variant_a(bytes, length);
}

uint32_t str_hash24(const void* bytes, int32_t length) { return str_hash(bytes, length) & 0xFFFFFFu; }

int32_t cube_hash(const void* bytes, int32_t count) {
  if (count <= 0) return 0;
  const auto* d = static_cast<const signed char*>(bytes);
  // Bytes are sign-extended and then handled as unsigned, so overflow wraps in a defined way. For
  // "AB" the seed is 65, and 66 cubed, times 1, shifted by 1 is 574992; the XOR of the two is
  // 575057.
  uint32_t h = static_cast<uint32_t>(static_cast<int32_t>(d[0]));
  for (int32_t i = 1; i < count; ++i) {
    uint32_t c = static_cast<uint32_t>(static_cast<int32_t>(d[i]));
    h ^= (c * c * c * static_cast<uint32_t>(i)) << (i % 4);
  }
  return static_cast<int32_t>(h);
}

int32_t name_hash(const char* text) {
  char buf[100] = {};
  if (text) {
    // Stopping at 99 leaves the last byte zero. Names that differ only after their 99th character
    // hash alike.
    std::size_t n = strnlen(text, 99);
    std::memcpy(buf, text, n);
  }
  str_upper_n(buf, sizeof buf);
  return cube_hash(buf, sizeof buf);
}

STR_HASH_TEST_POINTS str_hash_test_points_set(const STR_HASH_TEST_POINTS& points) {
  return std::exchange(g_points, points);
}

uint32_t unique_id_from_tick() {
  // With tick 1000 and the counter at 99, the step is 1000 % 3 + 1 = 2, the counter becomes 101
  // and the result is 101000.
  int32_t t = static_cast<int32_t>(tick_now());
  int32_t counter;
  {
    std::lock_guard<std::mutex> guard(g_counter_lock);
    // Wrapping: after about 700 million calls the counter turns negative and
    // starts again at 99.
    int32_t next = static_cast<int32_t>(static_cast<uint32_t>(g_counter) +
                                        static_cast<uint32_t>(t % 3 + 1));
    g_counter = next < 99 ? 99 : next;
    counter = g_counter;
  }
  return static_cast<uint32_t>(t) * static_cast<uint32_t>(counter);
}

uint32_t tick_id() { return tick_now() ^ 0xA64CE583u; }

void hash_switches_init() {
  const char language_letter = local_language_letter();
  // Both switches are cleared first, so a repeated call starts afresh. "QN430" is looked at only
  // when "QN502" is not on, so the two switches are never set together.
  g_variant_b = false;
  g_lock_compat = false;
  if (starts_with_on(std::getenv("QN502"))) {
    g_variant_b = true;
  } else if (language_letter == 'J' && starts_with_on(std::getenv("QN430"))) {
    g_lock_compat = true;
  }
}

bool hash_variant_switch() { return g_variant_b.load(std::memory_order_relaxed); }
bool hash_lock_compat_switch() { return g_lock_compat.load(std::memory_order_relaxed); }
