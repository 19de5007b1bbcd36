// The mode cycle, the record pass and the record loop of a batch task, with
// its group breaks read one record ahead.
#include "rt/cycle/record_cycle.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "fm/ctx/write_serial.h"
#include "repository/task/task_def.h"
#include "platform/clock.h"
#include "rt/cycle/cycle_units.h"
#include "rt/view/sort_table.h"
#include "rt/view/task_sort.h"
#include "rt/dispatch/handler_run.h"
#include "rt/dispatch/task_handlers.h"
#include "rt/event/event_ctx.h"
#include "rt/ops/op_loop.h"
#include "rt/run/gctx.h"
#include "rt/run/run_services.h"
#include "rt/task/task_inst.h"
#include "rt/view/link_write.h"
#include "rt/view/task_view.h"
#include "rt/view/verify.h"
#include "rt/inst/task_params.h"

namespace {

CYCLE_SERVICES g_services;
CYCLE_SCREENS_SERVICES g_screens;
CYCLE_WINDOW_SERVICES g_window;

CYCLE_PRINT_SERVICES g_print;

int32_t unit(CYCLE_TASK& t, char level, char kind, int32_t mode, int32_t handler, int32_t run_flag) {
  return g_services.unit_run(t.ctx, level, kind, mode, handler, run_flag);
}

// Enables (or disables) the context's handler runner; its previous state.
bool runner(CYCLE_TASK& t, bool on) {
  HANDLER_RUN* h = t.ctx ? t.ctx->handler_run : nullptr;
  if (!h) return false;
  const bool was = h->enabled() != 0;
  if (on)
    h->enable();
  else
    h->disable();
  return was;
}

bool end_met(CYCLE_TASK& t, char letter) { return t.ctx && end_condition_check(t.ctx->rt, letter) != 0; }

// The task has an end condition (tested before each record).
bool has_end_condition(const CYCLE_TASK& t) {
  return t.task && t.task->hdr && t.task->hdr->word(TASK_HDR::END_AT) > 0;
}

// A task transaction is open (255 any, 'T', 'R', 'O' by level).
int32_t in_trans(CYCLE_TASK& t, int32_t kind) { return t.ctx ? t.ctx->rt.in_transaction(kind) : 0; }

// Ends the task's open transaction (6 commit, 7 roll back); 0 when that
// failed.
int32_t trans_end(CYCLE_TASK& t, int32_t request) { return t.ctx ? t.ctx->rt.trans_redecide(request) : 1; }

void message(CYCLE_TASK& t, int32_t number) { cycle_message(t.ctx, number); }

// The task mode letter is allowed (the task's mode conditions); a cycle
// run without a context allows every letter but ' '.
bool allowed(CYCLE_TASK& t, char mode) {
  if (!t.ctx) return mode != ' ';
  return mode_allowed(t.ctx, t.ctx->tree, mode);
}

int64_t now_ms() { return static_cast<int64_t>(plat::ticks_ms()); }

// "BatchPaintTime": the repaint period in milliseconds (0: no repaint timer).
int32_t batch_paint_ms(const CYCLE_TASK& t) { return t.ctx ? t.ctx->env.batch_paint_time() : 0; }

// "AllowUpdateInQuery" is set.
bool update_in_query(const CYCLE_TASK& t) { return t.ctx && t.ctx->env.allow_update_in_query() != 0; }

uint8_t exit_letter(const CYCLE_TASK& t) { return t.exit_letter ? *t.exit_letter : 0; }

template <class F>
void each_crsr(TASK_VIEW& v, F f) {
  if (v.main) {
    f(v.main->main);
    f(v.main->virt);
  }
  for (LINK_VIEW& lv : v.links) f(lv.crsr);
}

// The view's cursors in the order of each_crsr: their count and cursor i.
std::size_t crsr_count(const TASK_VIEW& v) { return (v.main ? 2 : 0) + v.links.size(); }
VIEW_CRSR* crsr_at(const TASK_VIEW& v, std::size_t i) {
  if (v.main) {
    if (i < 2) return i == 0 ? v.main->main : v.main->virt;
    i -= 2;
  }
  return v.links[i].crsr;
}

// The record of every cursor of the view: its values and null flags, one
// cursor after the other in one block (kept from record to record). Where
// each cursor's buffers lie is kept with the layout serial
// (view_layout_serial) it was found at.
struct REC_IMAGE {
  struct PART {
    VIEW_CRSR* crsr = nullptr;
    uint8_t* values_at = nullptr;
    uint8_t* status_at = nullptr;
    std::size_t values = 0, status = 0;
  };
  // A buffer of a part that holds bytes: where it lies, its length and
  // whether it is the virtual cursor's.
  struct SPAN {
    uint8_t* at = nullptr;
    std::size_t n = 0;
    bool virt = false;
  };
  std::vector<PART> parts;
  std::vector<SPAN> spans;
  std::vector<uint8_t> bytes;
  uint64_t serial = 0;
  bool laid_out = false;
  bool taken = false;
};

// The parts stand: the view holds the same cursors and each keeps its
// buffers where and as long as they were found (taken as given while no
// cursor was laid out or freed since: a cursor is placed in the view only
// when laid out).
bool image_parts_stand(const TASK_VIEW& v, const REC_IMAGE& img) {
  if (!img.laid_out || img.parts.size() != crsr_count(v)) return false;
  if (img.serial == view_layout_serial()) return true;
  for (std::size_t i = 0; i < img.parts.size(); ++i) {
    const REC_IMAGE::PART& p = img.parts[i];
    const VIEW_CRSR* c = crsr_at(v, i);
    if (c != p.crsr) return false;
    if (c && (c->values.data() != p.values_at || c->values.size() != p.values || c->status.data() != p.status_at ||
              c->status.size() != p.status))
      return false;
  }
  return true;
}

// Copies the few bytes of a record part in blocks of 16 bytes or less, the
// last block overlapping the ones before it (a call to memcpy costs more
// than such a copy).
inline void part_copy(uint8_t* to, const uint8_t* from, std::size_t n) {
  if (n >= 16) {
    if (n > 128) {
      std::memcpy(to, from, n);
      return;
    }
    for (std::size_t i = 0; i + 16 <= n; i += 16) std::memcpy(to + i, from + i, 16);
    if (n % 16) std::memcpy(to + n - 16, from + n - 16, 16);
    return;
  }
  if (n >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
    return;
  }
  if (n >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
    return;
  }
  if (n >= 2) {
    std::memcpy(to, from, 2);
    std::memcpy(to + n - 2, from + n - 2, 2);
    return;
  }
  if (n) *to = *from;
}

void image_parts_find(TASK_VIEW& v, REC_IMAGE& img) {
  const std::size_t n = crsr_count(v);
  img.parts.assign(n, REC_IMAGE::PART{});
  std::size_t total = 0;
  for (std::size_t i = 0; i < n; ++i) {
    REC_IMAGE::PART& p = img.parts[i];
    p.crsr = crsr_at(v, i);
    if (!p.crsr) continue;
    p.values_at = p.crsr->values.data();
    p.values = p.crsr->values.size();
    p.status_at = p.crsr->status.data();
    p.status = p.crsr->status.size();
    total += p.values + p.status;
  }
  img.spans.clear();
  for (const REC_IMAGE::PART& p : img.parts) {
    const bool virt = v.main && p.crsr == v.main->virt;
    if (p.values) img.spans.push_back(REC_IMAGE::SPAN{p.values_at, p.values, virt});
    if (p.status) img.spans.push_back(REC_IMAGE::SPAN{p.status_at, p.status, virt});
  }
  img.bytes.resize(total);
  img.serial = view_layout_serial();
  img.laid_out = true;
}

void image_take(TASK_VIEW& v, REC_IMAGE& img) {
  const uint64_t serial = view_layout_serial();
  if (!(img.laid_out && img.serial == serial && img.parts.size() == crsr_count(v))) {
    if (!image_parts_stand(v, img)) image_parts_find(v, img);
    img.serial = serial;
  }
  uint8_t* to = img.bytes.data();
  for (const REC_IMAGE::SPAN& p : img.spans) {
    part_copy(to, p.at, p.n);
    to += p.n;
  }
  img.taken = true;
}

// The cursors get their records back while their buffers stand; with
// keep_virtual the virtual fields keep their current values.
void image_put(TASK_VIEW& v, const REC_IMAGE& img, bool keep_virtual = false) {
  if (!img.taken || !image_parts_stand(v, img)) return;
  const uint8_t* from = img.bytes.data();
  for (const REC_IMAGE::SPAN& p : img.spans) {
    if (!(keep_virtual && p.virt)) part_copy(p.at, from, p.n);
    from += p.n;
  }
}

// The virtual fields hold what they held in the image.
bool image_virtual_same(const TASK_VIEW& v, const REC_IMAGE& img) {
  if (!img.taken || !image_parts_stand(v, img)) return true;
  const uint8_t* from = img.bytes.data();
  for (const REC_IMAGE::SPAN& p : img.spans) {
    if (p.virt && std::memcmp(p.at, from, p.n) != 0) return false;
    from += p.n;
  }
  return true;
}

// A group field's value, its size and its null flag in the current record.
struct FIELD_AT {
  const uint8_t* value = nullptr;
  int32_t size = 0;
  uint8_t is_null = 1;
};

// Where a group field lies: its view, field, value and status as last
// found (found again when a cursor of the view was laid out or freed
// since: view_layout_serial).
struct FIELD_PLACE {
  uint64_t serial = 0;  // view_layout_serial() when found
  const TASK_VIEW* view = nullptr;
  int32_t field = -1;
  const uint8_t* value = nullptr;
  const uint8_t* status = nullptr;
  int32_t size = 0;
};

FIELD_AT field_found(TASK_VIEW* v, int32_t f, FIELD_PLACE* place);

// The place as last found while it stands, else found again.
inline FIELD_AT field_at(TASK_VIEW* v, int32_t f, FIELD_PLACE* place = nullptr, uint64_t serial = view_layout_serial()) {
  if (place && place->value && place->view == v && place->field == f && place->serial == serial) {
    FIELD_AT out;
    out.value = place->value;
    out.size = place->size;
    out.is_null = place->status ? *place->status : 0;
    return out;
  }
  return field_found(v, f, place);
}

FIELD_AT field_found(TASK_VIEW* v, int32_t f, FIELD_PLACE* place) {
  FIELD_AT out;
  if (!v || f < 0 || f >= v->field_count()) return out;
  const VIEW_FIELD& vf = v->field(f);
  VIEW_CRSR* c = !v->main ? nullptr
                 : vf.kind == 'V' ? v->main->virt
                 : vf.source == 0 ? v->main->main
                 : static_cast<std::size_t>(vf.source - 1) < v->links.size() ? v->links[static_cast<std::size_t>(vf.source - 1)].crsr
                                                                             : nullptr;
  uint8_t* st = nullptr;
  uint8_t* p = v->field_value(f, &st);
  if (!p || !c) return out;
  const int32_t slot = c->slot_of(vf.column - 1);
  out.value = p;
  out.size = c->rec.slots[slot].size;
  out.is_null = st ? *st : 0;
  if (place) *place = FIELD_PLACE{view_layout_serial(), v, f, p, st, out.size};
  return out;
}

// The copy of each group field's value that its group started with.
struct GROUP_VALUES {
  std::vector<std::vector<uint8_t>> values;
  std::vector<uint8_t> nulls;
  std::vector<FIELD_PLACE> places;  // per group where its field lies
};

void group_value_take(TASK_VIEW* v, const CYCLE_GROUP& g, GROUP_VALUES& gv, std::size_t i) {
  const FIELD_AT f = field_at(v, g.field, i < gv.places.size() ? &gv.places[i] : nullptr);
  gv.values[i].assign(f.value, f.value + f.size);
  gv.nulls[i] = f.is_null;
}

// The n bytes at a and b are equal: compared in words, the last word
// overlapping the ones before it (a call to memcmp costs more than a
// field's few bytes).
template <class W>
inline bool words_equal(const uint8_t* a, const uint8_t* b, std::size_t at) {
  W x, y;
  std::memcpy(&x, a + at, sizeof x);
  std::memcpy(&y, b + at, sizeof y);
  return x == y;
}
inline bool bytes_equal(const uint8_t* a, const uint8_t* b, std::size_t n) {
  if (n > 64) return std::memcmp(a, b, n) == 0;
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 <= n; i += 8)
      if (!words_equal<uint64_t>(a, b, i)) return false;
    return n % 8 == 0 || words_equal<uint64_t>(a, b, n - 8);
  }
  if (n >= 4) return words_equal<uint32_t>(a, b, 0) && words_equal<uint32_t>(a, b, n - 4);
  if (n >= 2) return words_equal<uint16_t>(a, b, 0) && words_equal<uint16_t>(a, b, n - 2);
  return n == 0 || *a == *b;
}

// The outermost group (1-based) whose field changed; 0 none.
int32_t group_break_find(TASK_VIEW* v, const std::vector<CYCLE_GROUP>& groups, GROUP_VALUES& gv) {
  const uint64_t serial = view_layout_serial();
  for (int32_t k = static_cast<int32_t>(groups.size()); k >= 1; --k) {
    const std::size_t i = static_cast<std::size_t>(k - 1);
    const FIELD_AT f = field_at(v, groups[i].field, i < gv.places.size() ? &gv.places[i] : nullptr, serial);
    if (f.is_null != gv.nulls[i]) return k;
    if (f.is_null) continue;
    if (static_cast<std::size_t>(f.size) != gv.values[i].size() || !bytes_equal(f.value, gv.values[i].data(), gv.values[i].size()))
      return k;
  }
  return 0;
}

// The prefixes from group `from` outwards in (outermost first).
int32_t group_prefixes_run(CYCLE_TASK& t, const std::vector<CYCLE_GROUP>& groups, GROUP_VALUES& gv, int32_t from) {
  const int32_t count = static_cast<int32_t>(groups.size());
  int32_t k = from;
  int32_t step = -1;
  if (exit_letter(t)) k = 1;
  while (k >= 1 && k <= count) {
    const CYCLE_GROUP& g = groups[static_cast<std::size_t>(k - 1)];
    const int32_t handler = g.prefix >= 0 ? g.prefix : g.suffix;
    group_value_take(t.view, g, gv, static_cast<std::size_t>(k - 1));
    const int32_t st = unit(t, 'O', 'P', k, handler, g.prefix >= 0 ? 1 : 0);
    if (st == 'b' && in_trans(t, 'O')) {
      step = 1;
    } else if (st != 0) {
      return st;
    } else {
      step = -1;
    }
    k += step;
  }
  return 0;
}

// The suffixes of groups 1 to k (innermost first), the group-level update
// and the end of the group transactions; k comes back lowered to the group
// that failed.
int32_t group_suffixes_run(CYCLE_TASK& t, const std::vector<CYCLE_GROUP>& groups, int32_t& k, bool deleting) {
  bool ran = false;
  for (int32_t g = 1; g <= k; ++g) {
    const CYCLE_GROUP& e = groups[static_cast<std::size_t>(g - 1)];
    if (e.suffix < 0 || e.suffix_ops <= 0) continue;
    ran = true;
    const int32_t st = unit(t, 'O', 'S', g, e.suffix, 1);
    if (st != 0) {
      k = g;
      return st;
    }
  }
  const bool changed = t.view && t.view->main && t.view->main->changed;
  const bool links = t.view && !t.view->links.empty();
  if (ran && !t.main_program_level && *t.mode != 'E' && !deleting && (changed || links)) {
    const int32_t st = unit(t, 'O', 'U', 'u', -1, 1);
    if (st != 0) return st;
  }
  for (int32_t level = 0; level <= k && in_trans(t, 'O'); ++level) {
    if (!trans_end(t, exit_letter(t) ? 7 : 6)) return 'b';
  }
  return 0;
}

// The serials of the writes that may have touched the view's tables: they
// change with every such write (fm_write_serial).
uint64_t view_write_mark(TASK_VIEW& v) {
  uint64_t mark = 0;
  each_crsr(v, [&](VIEW_CRSR* c) {
    if (c && v.fm) mark += fm_write_serial(*v.fm, &c->rec);
  });
  return mark;
}

// The next record ('n'), the record again after a change ('h') or re-read
// ('r'): 1 when the view holds one. reread false ('h'): no write touched
// the view's tables since the record was read, which then stands as it
// is in the buffers and is only computed again.
int32_t record_move(CYCLE_TASK& t, char letter, bool reread = true) {
  const char mode = *t.mode;
  const bool immediate = t.lock_letter == 'I';
  if (letter == 'r' || (letter == 'h' && !immediate)) {
    if (!t.view) return t.no_main ? 1 : 0;
    const int32_t r = t.view->record_refetch(1, letter == 'r' || reread);
    if (letter == 'h' && t.view->exit_code == VIEW_GONE && t.view->record_reposition(1) == 0) {
      // The record is gone: the view goes on from where it stood.
      if (t.exit_letter && *t.exit_letter == 'f') *t.exit_letter = 0;
      return exit_letter(t) ? 0 : 1;
    }
    return r;
  }
  if (mode == 'C') {
    if (t.view) t.view->record_reset();
    if (!immediate) return 1;
  }
  // Without a main data source every fetch finds a record: the loop goes
  // on until the end condition or an exit.
  if (!t.view) return t.no_main ? 1 : 0;
  if (immediate) {
    // Immediate locks: every record is verified (and locked) as it is
    // fetched.
    const char level = letter == 'h' ? 'O' : 'B';
    int32_t r = cycle_record_verify(t.ctx, level);
    if (letter == 'h' && !r && !in_trans(t, 255) && t.view->exit_code == VIEW_GONE) {
      t.view->view_locks_release(0, 1, 0);
      if (t.view->record_reposition(0) == 0) r = cycle_record_verify(t.ctx, level);
    }
    return r;
  }
  if (t.sort) return t.sort->next(*t.view);
  return t.view->view_scan_run();
}

// A record created and then to be deleted: read again unless it was
// verified; gone behind the task (the read's code 47), message 103 and
// the task ends. The records as they stand become the records as read.
void created_record_recheck(CYCLE_TASK& t) {
  if (!t.view) return;
  if (!t.verify || !t.verify->verified) {
    if (!t.view->record_refetch(1) && t.pending_code && *t.pending_code == VIEW_GONE) {
      message(t, 103);
      if (t.ctx) t.ctx->rt.exit_code_set(EXIT_CODE_END, *t.pending_code, 0);
    }
  }
  if (t.writes) link_write_sync(*t.view, *t.writes);
  if (t.verify) verify_keep(*t.view, *t.verify);
}

// Opens the view at its first record (through the current sort): 0 or the
// open's code.
int32_t pass_open(CYCLE_TASK& t) {
  if (t.sort) return t.sort->open(*t.view);
  // Immediate locks: the view opens locking (in multi-user mode).
  return t.view->view_open_at(t.lock_letter == 'I' ? 1 : 0, 0, nullptr);
}

void pass_close(CYCLE_TASK& t) {
  if (t.sort)
    t.sort->close(*t.view);
  else
    t.view->view_cursor_close();
}

}  // namespace

CYCLE_SERVICES cycle_services_set(const CYCLE_SERVICES& services) { return std::exchange(g_services, services); }
const CYCLE_SERVICES& cycle_services() { return g_services; }

CYCLE_SCREENS_SERVICES cycle_screens_services_set(const CYCLE_SCREENS_SERVICES& services) {
  return std::exchange(g_screens, services);
}
const CYCLE_SCREENS_SERVICES& cycle_screens_services() { return g_screens; }

CYCLE_WINDOW_SERVICES cycle_window_services_set(const CYCLE_WINDOW_SERVICES& services) {
  return std::exchange(g_window, services);
}
const CYCLE_WINDOW_SERVICES& cycle_window_services() { return g_window; }

CYCLE_PRINT_SERVICES cycle_print_services_set(const CYCLE_PRINT_SERVICES& services) {
  return std::exchange(g_print, services);
}

const CYCLE_PRINT_SERVICES& cycle_print_services() { return g_print; }

std::vector<CYCLE_GROUP> group_list_build(const TASK_DEF* task) {
  std::vector<CYCLE_GROUP> list;
  const int32_t n = task_handler_count(task);
  int32_t field = -2;
  for (int32_t i = n - 1; i >= 0; --i) {
    CYCLE_HANDLER h;
    if (!cycle_handler_at(task, i, &h) || h.level != 'G') continue;
    if (list.empty() || h.field != field) {
      list.push_back(CYCLE_GROUP{});
      list.back().field = h.field;
      field = h.field;
    }
    if (h.kind == 'P') {
      list.back().prefix = i;
    } else {
      list.back().suffix = i;
      list.back().suffix_ops = h.op_count;
    }
  }
  return list;
}

char mode_after_dialog(CYCLE_TASK& t, char first, char letter) {
  if ((first != 'C' || letter == 'O') && allowed(t, first)) return first;
  return allowed(t, 'M') ? 'M' : 'E';
}

bool group_bytes_equal(const uint8_t* a, const uint8_t* b, std::size_t n) { return bytes_equal(a, b, n); }

int32_t page_fill_count(int32_t block, uint32_t counter) {
  if (block <= 0) return 0;
  const uint32_t n = static_cast<uint32_t>(block);
  if (counter == 0) return block;
  const uint32_t r = counter % n;
  return r == 0 ? 0 : static_cast<int32_t>(n - r);
}

void page_fill_outputs(CYCLE_TASK& t) {
  const int32_t block = cycle_block_size(t.ctx);
  const int32_t m = page_fill_count(block, static_cast<uint32_t>(*t.record_counter));
  for (int32_t i = 0; i < m; ++i) g_print.blank_output(t.ctx);
}

int32_t record_before_check(CYCLE_TASK& t) {
  if (end_met(t, 'B')) {
    if (t.events) t.events->current.code = 14;
    if (t.view) t.view->view_locks_release(0, 1, 0);
    return 0;
  }
  const int32_t block = cycle_block_size(t.ctx);
  if (block == 0) return 1;
  const uint32_t c = static_cast<uint32_t>(*t.record_counter);
  const uint32_t n = static_cast<uint32_t>(block);
  if ((c % n == 1 || n == 1) && c > n) g_print.io_block_flags_set(t.ctx);
  return 1;
}

int32_t record_loop(CYCLE_TASK& t) {
  const char mode = *t.mode;
  const bool create = mode == 'C', query = mode == 'E', del = mode == 'D';
  std::vector<CYCLE_GROUP> groups = create || !t.view ? std::vector<CYCLE_GROUP>{} : group_list_build(t.task);
  const bool with_groups = !groups.empty();
  int32_t pending = static_cast<int32_t>(groups.size());
  const int32_t block = cycle_block_size(t.ctx);
  const bool before_check = block != 0 || has_end_condition(t);
  const int32_t per_check = cycle_records_per_check(t.ctx);
  const int32_t paint = batch_paint_ms(t);
  int64_t paint_due = paint > 0 ? now_ms() + paint : 0;
  GROUP_VALUES gv;
  gv.values.resize(groups.size());
  gv.nulls.assign(groups.size(), 0);
  gv.places.assign(groups.size(), FIELD_PLACE{});
  if (create && t.view) t.view->view_lock_mode_set(t.lock_letter == 'I');
  // The previous record (kept at every record) and the look-ahead record
  // (kept at a break while the suffixes run), and the view's state at
  // each; the snapshots are made once and then saved into. prev_kept: the
  // previous record's image and state stand.
  REC_IMAGE prev, ahead;
  VIEW_SNAPSHOT* prev_snap = nullptr;
  VIEW_SNAPSHOT* ahead_snap = nullptr;
  bool prev_kept = false;
  auto snap_save = [](TASK_VIEW& v, VIEW_SNAPSHOT*& s) {
    if (s)
      v.view_state_save_into(s);
    else
      s = v.view_state_save();
  };
  bool suffix_due = false;
  bool refresh = false;
  int32_t status = 0;
  char rec_mode = create ? 'i' : del ? 'd' : 'u';

  if (!record_move(t, 'n')) goto end;
  for (;;) {
    // One turn: a record.
    ++*t.record_counter;
    status = 0;
    rec_mode = create ? 'i' : del ? 'd' : 'u';
    if (before_check && !record_before_check(t)) goto end;
  prefixes:
    if (pending != 0) {
      status = group_prefixes_run(t, groups, gv, pending);
      if (status == 0) suffix_due = true;
      if (status != 0) goto end;
      pending = 0;
    }
    {
      char phase = 'P';
      bool deleting_by_cond = false;
      for (;;) {
        status = unit(t, 'R', phase, rec_mode, -1, 1);
        if (status == 0 && phase == 'P') {
          phase = 'S';
          continue;
        }
        if (status == 0 && phase == 'S') {
          if (query) {
            if (t.view && t.view->main && t.view->main->changed) message(t, 127);
            break;
          }
          const bool changed = t.view && t.view->main && t.view->main->changed;
          const bool links = t.view && !t.view->links.empty();
          if (rec_mode == 'u' && !changed && !links) {
            if (cycle_delete_holds(t.ctx)) {
              rec_mode = 'd';
              deleting_by_cond = true;
              continue;  // the suffix again, deleting
            }
            break;
          }
          phase = 'U';
          continue;
        }
        if (status == 0 && phase == 'U') {
          if (rec_mode == 'd') break;
          if (cycle_delete_holds(t.ctx)) {
            if (create) created_record_recheck(t);
            rec_mode = 'd';
            deleting_by_cond = true;
            phase = 'S';
            continue;
          }
          break;
        }
        if (status == 'b') {
          // Back to a transaction of the task's own level: the record
          // cannot be run again inside it; the task level ends it.
          if (in_trans(t, 'T') && !in_trans(t, 'R') && !in_trans(t, 'O')) goto end;
          // A task that is to end (abort or end) inside its task-level
          // transaction answers 'b' from every record unit: the pass ends,
          // and its task prefix settles the transaction.
          const uint8_t ex = exit_letter(t);
          if (ex == 'x' || ex == 't') goto end;
          if (rec_mode == 'd' && deleting_by_cond) rec_mode = 'u';
          if (phase == 'P') goto prefixes;
          phase = phase == 'S' ? 'P' : 'S';
          continue;
        }
        if (status == 'v') {
          if (t.exit_letter) *t.exit_letter = 0;
          status = 0;
          refresh = true;
          break;
        }
        if (status == 255) {
          const uint8_t ex = exit_letter(t);
          if (ex == 'x' || ex == 't') goto end;
          if (t.exit_letter) *t.exit_letter = 0;
          const uint8_t second = t.record_pass ? *t.record_pass : 0;
          if (second == 'R' && t.lock_letter != 'I' && record_move(t, 'r')) {
            phase = 'P';
            continue;
          }
          if (second == 'A' && t.pending_code && *t.pending_code == 47) message(t, 119);
          goto end;
        }
        goto end;  // 'r' and any other letter
      }
    }
    // The end-of-record work.
    {
      const bool abort = status != 0 || exit_letter(t) != 0;
      if (!with_groups || rec_mode == 'd' || abort) {
        if (t.view) t.view->view_locks_release(abort, 1, 0);
      }
      if (with_groups && t.view) {
        image_take(*t.view, prev);
        snap_save(*t.view, prev_snap);
        prev_kept = true;
      }
      if (in_trans(t, 'R') && !trans_end(t, abort ? 7 : 6)) trans_end(t, 7);
      if (refresh) {
        refresh = false;
        if (!t.background && record_events_check(t, 1, -1, 0)) goto end;
      }
      const bool count_due = per_check >= 1 && (*t.record_counter % per_check) == 0;
      bool timer_due = false;
      if (paint > 0 && now_ms() >= paint_due) {
        timer_due = true;
        paint_due = now_ms() + paint;
      }
      if (count_due || timer_due) {
        if (cycle_events_during_batch(t.ctx)) {
          if (record_events_check(t, 0, 0, count_due)) goto end;
        } else if (timer_due && g_window.repaint) {
          g_window.repaint(t.ctx);
        }
      }
      if (end_met(t, 'A')) goto end;
      if (!with_groups) {
        if (!record_move(t, 'n')) goto end;
        continue;
      }
      // Read one record ahead and look for a break. The look-ahead record
      // and the view's state are kept only at a break (the comparison
      // reads the buffers and changes nothing).
      if (!record_move(t, 'n')) goto end;
      int32_t k = group_break_find(t.view, groups, gv);
      prev_kept = false;
      if (k == 0) continue;
      image_take(*t.view, ahead);
      snap_save(*t.view, ahead_snap);
      // The suffixes run with the previous record in the buffers.
      image_put(*t.view, prev);
      t.view->view_state_restore(prev_snap, 0, 0);
      const uint64_t written = view_write_mark(*t.view);
      status = group_suffixes_run(t, groups, k, rec_mode == 'd');
      suffix_due = false;
      // Back to the look-ahead record, read again: the suffixes may have
      // written it. Virtual fields the suffixes changed keep what they
      // stored.
      const bool keep_virtual = !image_virtual_same(*t.view, prev);
      t.view->view_state_restore(ahead_snap, 0, 0);
      image_put(*t.view, ahead, keep_virtual);
      if (status != 0) goto end;
      // The look-ahead record is read again when a write may have touched
      // it while the suffixes ran.
      if (!query && !record_move(t, 'h', view_write_mark(*t.view) != written)) goto end;
      pending = k;
    }
  }
end:
  {
    const bool abort = status != 0 || exit_letter(t) != 0;
    if (!with_groups || rec_mode == 'd' || abort) {
      if (t.view && !create) t.view->view_locks_release(abort, 1, 0);
    }
    if (with_groups && suffix_due) {
      if (prev_kept && t.view) {
        image_put(*t.view, prev);
        t.view->view_state_restore(prev_snap, 0, 0);
      }
      int32_t k = static_cast<int32_t>(groups.size());
      const int32_t st = group_suffixes_run(t, groups, k, rec_mode == 'd');
      if (status == 0) status = st;
    }
    if (with_groups) {
      bool failed = false;
      // Each end closes one level; a level that stays open after a
      // failed end and a roll-back is left to the task's end.
      for (int32_t ends = 0; in_trans(t, 'O') && ends < 64; ++ends) {
        if (!trans_end(t, failed || exit_letter(t) ? 7 : 6)) {
          if (failed) break;
          failed = true;
        }
      }
    }
    if (in_trans(t, 'R')) trans_end(t, exit_letter(t) ? 7 : 6);
    TASK_VIEW::view_state_free(prev_snap);
    TASK_VIEW::view_state_free(ahead_snap);
  }
  return status;
}

void record_cycle(CYCLE_TASK& t) {
  char& mode = *t.mode;
  const bool runner_was = runner(t, false);
  const char first = (mode == 'E' || mode == 'C') ? mode : 'M';
  if (t.collect) t.collect->push();
  // The repeat condition, weighed again after every pass: the cycle runs
  // another pass while it holds.
  bool repeat = cycle_repeat_holds(t.ctx);
  if (mode == 'E' && update_in_query(t) && allowed(t, 'M')) mode = 'M';
  if (mode == 'E') t.lock_letter = 'M';
  const char pass_mode = (mode == 'C' || mode == 'D' || mode == 'E') ? mode : 'M';
  bool dialog_first = mode == 'R' || mode == 'K' || mode == 'S' || mode == 'O' || mode == 'L';
  bool stop = false;
  for (;;) {
    if (!(t.kind_flags & 0x80000) && (!allowed(t, mode) || (!dialog_first && repeat))) {
      if (t.background) {
        // Nobody answers a mode chooser in background mode: a repeating
        // task goes on in its mode while that mode is allowed.
        if (!allowed(t, mode)) mode = ' ';
      } else {
        mode = cycle_mode_choose(t.ctx, pass_mode);
      }
    }
    if (mode == ' ' || (stop && !repeat)) break;
    dialog_first = false;
    stop = false;
    switch (mode) {
      case 'C':
      case 'D':
      case 'E':
      case 'M': {
        if (cycle_sort_pending(t.ctx)) {
          const int32_t r = cycle_sort_run(t.ctx);
          t.sort = cycle_sort_table(t.ctx);
          if (r != 0) {
            stop = true;
            if (r == -3) continue;
            break;
          }
        }
        if (t.view) t.view->virtual_fields_reset();
        t.in_pass = 1;
        g_print.io_files_open(t.ctx);
        int32_t status = 0;
        do {
          runner(t, true);
          status = unit(t, 'T', 'P', 255, -1, 1);
          runner(t, false);
          if (status != 0) break;
          if (t.main_program_level) {
            record_move(t, 'n');
            t.current_handler = 77;
            stop = true;
            break;
          }
          if (mode != 'C' && t.view) {
            runner(t, true);
            const int32_t opened = pass_open(t);
            runner(t, false);
            if (opened != 0) {
              if (in_trans(t, 255)) {
                status = 'b';
                if (t.exit_letter) *t.exit_letter = 't';
                if (t.pending_code)
                  *t.pending_code = t.events && t.events->current.code == 14 ? 10003 : 10001;
              }
              continue;
            }
          } else if (mode != 'C' && !t.no_main) {
            break;
          }
          runner(t, true);
          status = record_loop(t);
          runner(t, false);
          if (mode != 'C' && t.view) pass_close(t);
          if (status != 0) continue;
          // A pending exit repeats the pass: its task prefix then rolls the
          // task's transaction back and ends the pass.
          if (exit_letter(t)) {
            status = 'b';
            continue;
          }
          page_fill_outputs(t);
          runner(t, true);
          status = unit(t, 'T', 'S', 255, -1, 1);
          runner(t, false);
        } while (status == 'b');
        t.in_pass = 0;
        g_print.io_files_close(t.ctx);
        if (t.collect && t.events) t.collect->post(*t.events);
        if (repeat && !exit_letter(t)) repeat = cycle_repeat_holds(t.ctx);
        if (!repeat || t.background || exit_letter(t) || status == 'o' || (t.kind_flags & 0x80000)) stop = true;
        break;
      }
      case 'R':
      case 'K':
      case 'O': {
        if (mode == 'R' && (t.background || !t.has_window)) {
        } else if (g_screens.mode_dialog && g_screens.mode_dialog(t.ctx, mode) != 0 && mode != 'O') {
          stop = true;
        }
        mode = mode_after_dialog(t, first, mode);
        break;
      }
      case 'S': {
        if (g_screens.mode_dialog) g_screens.mode_dialog(t.ctx, 'S');
        const bool pending = cycle_sort_pending(t.ctx);
        mode = mode_after_dialog(t, first, pending ? 'S' : ' ');
        if (t.events) t.events->current.code = 0;
        break;
      }
      case 'L':
        message(t, 146);
        stop = true;
        break;
      default:
        break;
    }
    if (stop && !repeat) break;
  }
  if (t.collect) t.collect->pop();
  if (runner_was) runner(t, true);
}
