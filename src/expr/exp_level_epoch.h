// The level epoch: a process-wide count of the changes that can alter what
// a variable level's lookup (EXPR_SERVICES::task_level) answers. The
// evaluator keeps a context's current-task level across runs with the
// epoch it was found at and asks again once the epoch has moved on; whoever
// changes what the lookup answers advances it before the next run (the
// task runtime: the tree's current task, an instance's field records, a
// task opened or closed, a tree made or released, an install of its
// services; an install of the evaluator's services).
//
// Any thread may advance it (relaxed: a context's changes are made on its
// own thread, which then sees its own advance; another thread's advance
// only makes a kept level be asked for again). It starts at 1 and only
// grows, so an epoch of 0 names none.
#pragma once

#include <atomic>
#include <cstdint>

namespace exp_detail {
// On a cache line of its own: an advance invalidates no neighbour.
struct alignas(64) LEVEL_EPOCH {
  std::atomic<uint64_t> value{1};
};
inline LEVEL_EPOCH level_epoch;
}  // namespace exp_detail

inline uint64_t exp_level_epoch() { return exp_detail::level_epoch.value.load(std::memory_order_relaxed); }
inline void exp_level_epoch_advance() { exp_detail::level_epoch.value.fetch_add(1, std::memory_order_relaxed); }
