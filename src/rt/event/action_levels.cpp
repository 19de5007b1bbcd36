// Action-enable levels of the event context and the action names of the
// constant file's action table.
#include <cstring>
#include <vector>

#include "base/text/char_tables.h"
#include "base/text/local_lib.h"
#include "repository/const_file.h"
#include "rt/event/event_ctx.h"

void status_action_show(GCTX* ctx, uint16_t code, bool on);

namespace {

constexpr int32_t ACTION_NAME = CONST_NAME_WIDTH;

constexpr uint16_t BASE_ACTIONS[] = {29, 169, 175, 170, 171, 172, 242, 245, 0};
constexpr uint16_t RUNTIME_ACTIONS[] = {189, 14, 156, 0};

// Condition bits set by every new level (cleared instead in right-to-left).
constexpr uint32_t LEVEL_KEY_BITS = 2 | 64;

bool is_action(uint16_t code) { return code >= 1 && code <= ACTION_MAX; }

bool table_has_any(const ENABLE_TABLE* t) { return t && t->entry[0].next != 0; }

// A table as new. The actions with a count are exactly those on its list
// (an enable links an action as its count leaves 0, a disable unlinks it
// as the count comes back to 0), so clearing the listed entries and the
// head does it; a list that does not end within the actions clears all.
void table_reset(ENABLE_TABLE& t) {
  int32_t seen = 0;
  for (uint16_t a = t.entry[0].next; a != 0;) {
    if (a >= ACTION_COUNT || ++seen > ACTION_MAX) {
      t = ENABLE_TABLE{};
      return;
    }
    const uint16_t next = t.entry[a].next;
    t.entry[a] = ENABLE_ENTRY{};
    a = next;
  }
  t.entry[0] = ENABLE_ENTRY{};
}

// The status display of 34 and 35 told of an enable or disable.
inline void status_told(GCTX* ctx, uint16_t code, bool on) {
  if (code == EV_STATUS_34 || code == EV_STATUS_35) status_action_show(ctx, code, on);
}

}  // namespace

// The constant file's action table (no file loaded: no names, every hold
// kind 0).
uint8_t action_hold_kind(uint16_t code) {
  return is_action(code) ? static_cast<uint8_t>(const_action_kind(code)) : static_cast<uint8_t>(HOLD_NEVER);
}

int32_t action_name_get(uint16_t code, char* buffer, int32_t length, int trim) {
  if (!buffer || length <= 0) return 0;
  std::memset(buffer, ' ', static_cast<std::size_t>(length));
  const int32_t span = length < ACTION_NAME ? length : ACTION_NAME;
  char row[ACTION_NAME];
  if (is_action(code) && const_action_name(code, row, ACTION_NAME) > 0) {
    int32_t out = 0;
    for (int32_t i = 0; i < span; ++i) {
      if (row[i] == '&') continue;
      buffer[out++] = row[i];
    }
  }
  if (!trim) return span;
  int32_t n = span;
  while (n > 0 && (buffer[n - 1] == ' ' || buffer[n - 1] == 0)) --n;
  return n;
}

uint16_t action_by_name_prefix(const char* text, int32_t length) {
  if (!text || length < 0) return 0;
  uint16_t best = 0;
  int32_t best_len = 0;
  char name[ACTION_NAME];
  for (uint16_t code = 1; code <= ACTION_MAX; ++code) {
    const int32_t n = action_name_get(code, name, ACTION_NAME, 1);
    if (n < length || !text_same_nocase(name, length, text, length)) continue;
    if (!best || n < best_len) {
      best = code;
      best_len = n;
    }
  }
  return best;
}

void status_action_show(GCTX* ctx, uint16_t code, bool on) {
  const EVENT_WINDOW_SERVICES& s = event_window_services();
  if (code == EV_STATUS_34) {
    if (s.status_action34_show) s.status_action34_show(ctx, on);
  } else if (code == EV_STATUS_35) {
    if (s.status_label_show) s.status_label_show(ctx, on ? 1 : 0);
  }
}

// ---- levels -----------------------------------------------------------------------

const ENABLE_TABLE* EVENT_CTX::level_table(int32_t level) const {
  if (level == current_level_) return table_;
  if (level < 1 || level > level_count()) return nullptr;
  return levels_[static_cast<std::size_t>(level - 1)].table;
}

ENABLE_TABLE* EVENT_CTX::level_table(int32_t level) {
  return const_cast<ENABLE_TABLE*>(static_cast<const EVENT_CTX*>(this)->level_table(level));
}

namespace {

// The list (0-ended) equals the codes.
bool list_is(const uint16_t* actions, const std::vector<uint16_t>& codes) {
  if (!actions) return codes.empty();
  // The codes hold no 0: a shorter list differs at its end, before a read
  // past it.
  const std::size_t n = codes.size();
  for (std::size_t i = 0; i < n; ++i)
    if (actions[i] != codes[i]) return false;
  return actions[n] == 0;
}

// A list whose enables tell the status fields of 34 or 35.
bool tells_status(const uint16_t* actions) {
  for (; actions && *actions; ++actions)
    if (*actions == EV_STATUS_34 || *actions == EV_STATUS_35) return true;
  return false;
}

}  // namespace

void EVENT_CTX::level_push(const uint16_t* actions) {
  ++table_writes_;
  ACTION_LEVEL rec;
  // With no frame to tell, the enables of a list are the table's content
  // alone: a table left holding the same list's enables is taken as it is.
  const bool untold = !event_window_services().action_ui_update;
  const bool reuse = spare_table_ && spare_kept_ && untold && list_is(actions, kept_list_);
  if (spare_table_) {
    // Emptied as its level was popped, unless it holds the kept list.
    rec.table = spare_table_;
    spare_table_ = nullptr;
    if (spare_kept_ && !reuse) table_reset(*rec.table);
    spare_kept_ = false;
  } else {
    rec.table = new ENABLE_TABLE{};
  }
  rec.key_cond = 0;
  rec.menu_a = menu_a_;
  rec.menu_b = menu_b_;
  levels_.push_back(rec);
  level_select(level_count());
  if (!reuse) actions_enable(actions);
  ACTION_LEVEL& top = levels_.back();
  top.kept = reuse || (untold && !tells_status(actions));
  if (top.kept && !reuse && !list_is(actions, kept_list_)) {
    kept_list_.clear();
    for (const uint16_t* a = actions; a && *a; ++a) kept_list_.push_back(*a);
  }
  top.writes = table_writes_;
  if (indicator34_shown() && action_enabled(EV_STATUS_34)) indicator34(true);
  key_cond_ = 0xFFFF0000u;
  flags_set(LEVEL_KEY_BITS, local_language_letter() != 'H');
}

void EVENT_CTX::level_pop() {
  if (levels_.empty()) return;
  // Levels nest strictly: the top one is popped, made current first.
  if (current_level_ != level_count()) level_select(level_count());
  if (indicator34_shown() && action_enabled(EV_STATUS_34)) indicator34(false);
  delete spare_table_;
  spare_table_ = table_;
  // A table written since its push (or over which other levels came and
  // went) is emptied; one still holding its kept list is left so.
  const ACTION_LEVEL& top = levels_.back();
  spare_kept_ = spare_table_ && top.kept && top.writes == table_writes_;
  if (spare_table_ && !spare_kept_) table_reset(*spare_table_);
  ++table_writes_;
  table_ = nullptr;
  levels_.back().table = nullptr;
  const int32_t below = level_count() - 1;
  if (below >= 1) {
    level_select(below);
  } else {
    current_level_ = 0;
  }
  levels_.pop_back();
}

int32_t EVENT_CTX::level_select(int32_t level) {
  const int32_t previous = current_level_;
  if (level == 0 || level == current_level_ || level < 0 || level > level_count()) return previous;
  if (current_level_ >= 1 && current_level_ <= level_count()) {
    ACTION_LEVEL& rec = levels_[static_cast<std::size_t>(current_level_ - 1)];
    rec.table = table_;
    rec.key_cond = key_cond_;
    rec.menu_a = menu_a_;
    rec.menu_b = menu_b_;
    if (indicator34_shown() && table_has_any(table_) && action_enabled(EV_STATUS_34)) indicator34(false);
  }
  const ACTION_LEVEL& next = levels_[static_cast<std::size_t>(level - 1)];
  table_ = next.table;
  key_cond_ = next.key_cond;
  menu_a_ = next.menu_a;
  menu_b_ = next.menu_b;
  current_level_ = level;
  if (indicator34_shown() && table_has_any(table_) && action_enabled(EV_STATUS_34)) indicator34(true);
  return previous;
}

void EVENT_CTX::level_push_base() {
  level_push(BASE_ACTIONS);
  idle_timer_start(0);
}

void EVENT_CTX::level_pop_base() {
  idle_timer_stop();
  level_pop();
}

void EVENT_CTX::level_push_runtime() {
  level_push(RUNTIME_ACTIONS);
  event_rec_clear(current);
}

void EVENT_CTX::level_push_background() {
  static constexpr uint16_t none[] = {0};
  level_push(none);
  event_rec_clear(current);
}

// ---- enabling -----------------------------------------------------------------------

namespace {

// One more enable of an action in a table: true when it was off (it joins
// the table's list). At most 255 outstanding enables.
inline bool entry_enable(ENABLE_TABLE& t, uint16_t code) {
  ENABLE_ENTRY& e = t.entry[code];
  if (e.count == UINT8_MAX) return false;
  const bool was_off = e.count == 0;
  if (was_off) {
    e.next = t.entry[0].next;
    t.entry[0].next = code;
  }
  ++e.count;
  return was_off;
}

// One enable less: true when the action went off (it leaves the list).
inline bool entry_disable(ENABLE_TABLE& t, uint16_t code) {
  ENABLE_ENTRY& e = t.entry[code];
  if (e.count == 0 || --e.count != 0) return false;
  uint16_t prev = 0;
  while (t.entry[prev].next != code && t.entry[prev].next != 0) prev = t.entry[prev].next;
  if (t.entry[prev].next == code) t.entry[prev].next = e.next;
  e.next = 0;
  return true;
}

}  // namespace

void EVENT_CTX::enable_in(ENABLE_TABLE* table, uint16_t code) {
  if (!table || !is_action(code)) return;
  ++table_writes_;
  const auto ui_update = event_window_services().action_ui_update;
  // The frame hears of it before the entry joins the list.
  if (ui_update && table->entry[code].count == 0) ui_update(ctx_, code, true);
  entry_enable(*table, code);
}

void EVENT_CTX::disable_in(ENABLE_TABLE* table, uint16_t code) {
  if (!table || !is_action(code)) return;
  ++table_writes_;
  if (!entry_disable(*table, code)) return;
  // The lower levels are looked at only when there is a frame to tell.
  const auto ui_update = event_window_services().action_ui_update;
  if (ui_update && !action_enabled(code)) ui_update(ctx_, code, false);
}

void EVENT_CTX::action_enable(uint16_t code, bool status) {
  if (status) status_action_update(code, true);
  enable_in(table_, code);
}

void EVENT_CTX::actions_enable(const uint16_t* actions) {
  const auto ui_update = event_window_services().action_ui_update;
  if (ui_update || !table_) {
    for (; actions && *actions; ++actions) action_enable(*actions, true);
    return;
  }
  // No frame to tell: each enable is the status display of 34 and 35, then
  // the count and the list, written in place (a level push enables its whole
  // list this way).
  ++table_writes_;
  ENABLE_TABLE& t = *table_;
  for (; actions && *actions; ++actions) {
    const uint16_t code = *actions;
    status_told(ctx_, code, true);
    if (is_action(code)) entry_enable(t, code);
  }
}

void EVENT_CTX::action_disable(uint16_t code) {
  status_action_update(code, false);
  disable_in(table_, code);
}

void EVENT_CTX::actions_disable(const uint16_t* actions) {
  if (event_window_services().action_ui_update || !table_) {
    for (; actions && *actions; ++actions) action_disable(*actions);
    return;
  }
  // No frame to tell: each disable is the status display of 34 and 35,
  // then the count and the list, written in place.
  ++table_writes_;
  ENABLE_TABLE& t = *table_;
  for (; actions && *actions; ++actions) {
    const uint16_t code = *actions;
    status_told(ctx_, code, false);
    if (is_action(code)) entry_disable(t, code);
  }
}

void EVENT_CTX::action_enable_below(uint16_t code) {
  status_action_update(code, true);
  for (int32_t l = current_level_ - 1; l >= 1; --l) enable_in(level_table(l), code);
}

void EVENT_CTX::action_disable_below(uint16_t code) {
  status_action_update(code, false);
  for (int32_t l = current_level_ - 1; l >= 1; --l) disable_in(level_table(l), code);
}

void EVENT_CTX::enable_table_clear() {
  ++table_writes_;
  if (table_) *table_ = ENABLE_TABLE{};
}

bool EVENT_CTX::lower_level_counts(uint16_t code) const {
  const uint8_t kind = action_hold_kind(code);
  return menu_a_ == 0 ? kind != HOLD_NEVER : kind == HOLD_ALSO_LOWER;
}

int EVENT_CTX::enable_table_test(uint16_t code, const ENABLE_TABLE* table, bool is_current) const {
  if (!table || !is_action(code) || table->entry[code].count == 0) return 0;
  return is_current || lower_level_counts(code) ? 1 : 0;
}

int EVENT_CTX::action_enabled(uint16_t code) const {
  if (current_level_ < 1) return 0;
  // The current level's table first: an action enabled there needs no more.
  if (table_ && is_action(code) && table_->entry[code].count != 0) return 1;
  for (int32_t l = current_level_ - 1; l >= 1; --l)
    if (enable_table_test(code, level_table(l), false)) return 1;
  return 0;
}

void EVENT_CTX::actions_state_get(const uint16_t* actions, int32_t* states) const {
  for (int32_t i = 0; actions && actions[i]; ++i) states[i] = action_enabled(actions[i]);
}

void EVENT_CTX::actions_state_set(const uint16_t* actions, const int32_t* states) {
  for (int32_t i = 0; actions && actions[i]; ++i) {
    if (states[i] == 1)
      action_enable(actions[i], true);
    else
      action_disable(actions[i]);
  }
}

void EVENT_CTX::menu_state_set(uint8_t a, uint8_t b) {
  menu_a_ = a;
  menu_b_ = b;
  if (event_window_services().menu_refresh) event_window_services().menu_refresh(ctx_);
}

void EVENT_CTX::status_actions_refresh(bool on) {
  if (indicator34_shown() && action_enabled(EV_STATUS_34)) indicator34(on);
}

void EVENT_CTX::status_action_update(uint16_t code, bool on) {
  if (code == EV_STATUS_34 || code == EV_STATUS_35) status_action_show(ctx_, code, on);
}
