// Key-to-action translation: the event manager's copy of the keyboard map
// with its index from each action to its first entry, and the action
// picker's tables and candidate lists.
#pragma once

#include <cstdint>
#include <vector>

#include "rt/event/event_rec.h"

// Rebuilds the key index (and the event manager's copy of the map) from
// the keyboard map. The map calls it after every load, with its lock held.
void key_index_build();
// Installs key_index_build as the keyboard map's hook (start-up).
void key_index_hook_install();
// The position of an action's first key-map entry (0 when it has none).
uint16_t key_index_of(uint16_t action);

// ---- the action picker ----
inline constexpr int32_t PICKER_CATEGORIES = 9;

struct PICKER_CATEGORY {
  uint16_t bit;
  int32_t message;  // the category's name
};
struct PICKER_ROW {
  uint16_t action;
  uint16_t categories;
  int32_t description;  // message number of the description
};

// The candidates, ready for the dialog: the categories and, per category,
// its actions sorted by name (with their first rows).
struct ACTION_PICKER {
  const PICKER_CATEGORY* categories;  // PICKER_CATEGORIES rows
  std::vector<uint16_t> candidates;   // key-map order
  std::vector<uint16_t> by_category[PICKER_CATEGORIES];
  // The description message of an action (its first row), 0 when none.
  int32_t description(uint16_t action) const;
};

const PICKER_CATEGORY* picker_categories();
// The action rows and their count (325).
const PICKER_ROW* picker_rows(int32_t* count);

// Distinct key-mapped actions with a non-empty name, in key-map order.
std::vector<uint16_t> picker_candidates();
ACTION_PICKER action_picker_build();
class GCTX;
// The chosen action, or the preselected one when the dialog was cancelled.
int32_t action_picker_run(GCTX* ctx, int32_t preselected);
// 1-based position among the candidates; 0 when absent.
int32_t action_picker_pos(uint16_t action);
