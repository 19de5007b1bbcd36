// The screen snapshot stack of a runtime: windows of closed tasks kept for
// the next start of the same task at the same place in the task tree. A
// snapshot records the task path (per level the linked flag, application
// key and header words), the window and the form state to reuse.
#pragma once

#include <cstdint>
#include <vector>

class GCTX;

struct SNAP_LEVEL {
  int32_t linked = 0;
  int32_t app_key = 0;
  int32_t header[2] = {0, 0};
  bool operator==(const SNAP_LEVEL&) const = default;
};
using SNAP_PATH = std::vector<SNAP_LEVEL>;

inline constexpr int32_t SNAP_PATH_MAX = 255;

struct SCREEN_SNAP {
  SNAP_PATH path;
  int32_t valid = 0;
  int32_t window = 0;
  int32_t call_option = 0;
  int32_t focus = 0;
  void* controls = nullptr;  // the task's window controls (owned)
  int32_t rows_per_page = 0;
  void* form = nullptr;      // copy of a form with a table or tree control (owned)
};

class SCREEN_SNAPS {
 public:
  explicit SCREEN_SNAPS(GCTX* ctx) : ctx_(ctx) {}
  ~SCREEN_SNAPS();
  SCREEN_SNAPS(const SCREEN_SNAPS&) = delete;
  SCREEN_SNAPS& operator=(const SCREEN_SNAPS&) = delete;

  // The current task path, root first (at most SNAP_PATH_MAX levels).
  SNAP_PATH current_path() const;
  // Takes a snapshot of a task closed towards the destination level; valid
  // only for level 0, which also validates the snapshots below this path.
  SCREEN_SNAP& push(int32_t dest_level, int level_given, const SNAP_PATH& path, SCREEN_SNAP state);
  static bool matches_path(const SCREEN_SNAP& e, const SNAP_PATH& path);
  static bool prefix_matches(const SCREEN_SNAP& e, const SNAP_PATH& path);
  // The entry can serve a task of the call option on the path; a valid
  // fitting entry makes the valid entries below it not valid.
  bool fits(int32_t index, int32_t call_option, const SNAP_PATH& path);
  // Closes every kept window and frees the stack; the current window stays.
  void release();
  int32_t count() const { return static_cast<int32_t>(entries_.size()); }
  SCREEN_SNAP& at(int32_t i) { return entries_[static_cast<std::size_t>(i)]; }

 private:
  GCTX* ctx_;
  std::vector<SCREEN_SNAP> entries_;
};
