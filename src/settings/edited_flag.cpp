#include "settings/edited_flag.h"

#include <atomic>

namespace {
std::atomic<bool> g_edited{false};
}

void settings_edited_mark() { g_edited.store(true, std::memory_order_relaxed); }
bool settings_edited() { return g_edited.load(std::memory_order_relaxed); }
void settings_edited_clear() { g_edited.store(false, std::memory_order_relaxed); }
