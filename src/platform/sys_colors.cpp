/*
 * Keeps one atomic colour per role, which sys_color reads and sys_color_set and sys_colors_reset
 * write without a lock. Relaxed order is enough because each colour stands alone and publishes no
 * other data.
 */
#include "platform/sys_colors.h"

#include <atomic>

namespace plat {

namespace {

// Being constexpr, the table lets g_colors be filled before any run-time initialiser can ask for a
// colour.
constexpr uint32_t CLASSIC[SYS_COLOR_COUNT] = {
    0x00C0C0C0, 0x00808000, 0x00800000, 0x00808080, 0x00C0C0C0, 0x00FFFFFF, 0x00000000,
    0x00000000, 0x00000000, 0x00FFFFFF, 0x00C0C0C0, 0x00C0C0C0, 0x00808080, 0x00800000,
    0x00FFFFFF, 0x00C0C0C0, 0x00808080, 0x00808080, 0x00000000, 0x00C0C0C0, 0x00FFFFFF,
    0x00000000, 0x00DFDFDF, 0x00000000, 0x00E1FFFF,
};

// Read from any thread, changed by the window layer.
std::atomic<uint32_t> g_colors[SYS_COLOR_COUNT] = {
    CLASSIC[0],  CLASSIC[1],  CLASSIC[2],  CLASSIC[3],  CLASSIC[4],  CLASSIC[5],  CLASSIC[6],
    CLASSIC[7],  CLASSIC[8],  CLASSIC[9],  CLASSIC[10], CLASSIC[11], CLASSIC[12], CLASSIC[13],
    CLASSIC[14], CLASSIC[15], CLASSIC[16], CLASSIC[17], CLASSIC[18], CLASSIC[19], CLASSIC[20],
    CLASSIC[21], CLASSIC[22], CLASSIC[23], CLASSIC[24],
};

}  // namespace

uint32_t sys_color(int index) {
  if (index < 0 || index >= SYS_COLOR_COUNT) return 0;
  return g_colors[index].load(std::memory_order_relaxed);
}

void sys_color_set(int index, uint32_t value) {
  if (index < 0 || index >= SYS_COLOR_COUNT) return;
  g_colors[index].store(value, std::memory_order_relaxed);
}

void sys_colors_reset() {
  // Roles are stored one by one, so a concurrent reader can see a mix until the loop ends.
  for (int i = 0; i < SYS_COLOR_COUNT; ++i) g_colors[i].store(CLASSIC[i], std::memory_order_relaxed);
}

}  // namespace plat
