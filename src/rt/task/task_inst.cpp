// Field records and record buffers, the context's instance state, the mode
// messages, table rows, wildcards and the object collection.
#include "rt/task/task_inst.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "base/core/blob.h"
#include "base/value/num.h"
#include "repository/const_file.h"
#include "repository/task/task_def.h"
#include "repository/task_mode_letters.h"
#include "rt/task/call_args.h"
#include "rt/task/obj_registry.h"
#include "rt/task/task_tree.h"
#include "settings/env_keys.h"
#include "settings/lognames.h"

namespace {

// Both service tables are shared by all contexts and start with null pointers. The setters return
// the table they replace, so a caller can put it back.
TASK_AUTO_SERVICES g_auto;
TASK_INST_TRACE_SERVICES g_inst_trace;

// Guards the map, not the states in it: a reference handed out is used after the lock is gone.
std::mutex g_states_lock;
std::map<GCTX*, std::unique_ptr<TASK_INST_STATE>> g_states;

bool is_num_attr(char a) { return a == 'N' || a == 'D' || a == 'T'; }
bool is_object_attr(char a) { return a == 'O' || a == 'V' || a == 'U' || a == 'I'; }

int32_t field_size(const FLD_DEF* def) { return def ? std::max<int32_t>(fld_def_value_size(def), 0) : 0; }

// The alignment of a field's value in the record buffers: an object value
// is a BLOB descriptor (it holds a pointer), a number a NUM_TYPE.
constexpr int32_t kRecordAlign = static_cast<int32_t>(alignof(BLOB_TYPE));
int32_t field_align(const FLD_DEF* def) {
  if (!def) return 1;
  if (is_object_attr(def->attribute)) return kRecordAlign;
  if (is_num_attr(def->attribute)) return static_cast<int32_t>(alignof(NUM_TYPE));
  return 1;
}
// Rounds up to the next multiple of align: 13 with align 8 gives 20 / 8 * 8 = 16, and 16 stays 16.
// It works for alignments that are not powers of two, but not for 0.
int32_t align_up(int32_t at, int32_t align) { return (at + align - 1) / align * align; }


}  // namespace

// Needs f.def set beforehand, since the attribute picks the empty value; without a definition the
// bytes are just zeroed. A null value or a size of 0 or less changes nothing.
void field_value_empty(FIELD_RT& f, int32_t size) {
  if (!f.value || size <= 0) return;
  auto* p = static_cast<uint8_t*>(f.value);
  std::memset(p, 0, static_cast<size_t>(size));
  const char a = f.def ? f.def->attribute : 0;
  if (a == 'A') {
    // A number is written through num_from_int so that it has the library's own form of 0. Bytes
    // beyond the NUM_TYPE keep the zeros set above, and a block too small for one stays all zero.
    std::memset(p, ' ', static_cast<size_t>(size));
  } else if (is_num_attr(a) && size >= static_cast<int32_t>(sizeof(NUM_TYPE))) {
    NUM_TYPE n;
    num_from_int(n, 0);
    std::memcpy(p, n.b, sizeof n.b);
  }
}

TASK_AUTO_SERVICES task_auto_services_set(const TASK_AUTO_SERVICES& s) { return std::exchange(g_auto, s); }
const TASK_AUTO_SERVICES& task_auto_services() { return g_auto; }
TASK_INST_TRACE_SERVICES task_inst_trace_services_set(const TASK_INST_TRACE_SERVICES& s) {
  return std::exchange(g_inst_trace, s);
}
const TASK_INST_TRACE_SERVICES& task_inst_trace_services() { return g_inst_trace; }

// Moves with every release of a context's state: the thread's last look-up
// stands while it has not moved.
std::atomic<uint64_t> g_task_inst_states_released{0};
thread_local constinit TASK_INST_STATE_SEEN t_task_inst_state_seen;

TASK_INST_STATE& task_inst_state_find(GCTX* ctx) {
  if (!ctx) {
    thread_local TASK_INST_STATE own;
    return own;
  }
  // (The inline look-up found the thread's last one gone or another's.)
  const uint64_t released = g_task_inst_states_released.load(std::memory_order_acquire);
  // The release count is read before the lock is taken. If a release slips in between, the
  // recorded count is already behind, and the next inline look-up comes back here instead of using
  // a stale pointer.
  std::lock_guard<std::mutex> g(g_states_lock);
  // The map holds pointers, so adding or erasing other contexts does not move this state and the
  // address recorded below stays good until its own release.
  std::unique_ptr<TASK_INST_STATE>& s = g_states[ctx];
  if (!s) s = std::make_unique<TASK_INST_STATE>();
  t_task_inst_state_seen = TASK_INST_STATE_SEEN{ctx, released, s.get()};
  return *s;
}

// The count is shared, so one release makes the remembered look-up of every thread miss once,
// whichever context it was for. References to the released state must no longer be in use.
void task_inst_state_release(GCTX* ctx) {
  std::lock_guard<std::mutex> g(g_states_lock);
  g_states.erase(ctx);
  g_task_inst_states_released.fetch_add(1, std::memory_order_acq_rel);
}

namespace {

// The kept view's token still names def's decoded block.
bool spec_token_holds(const TASK_INST_STATE::SPEC_KEPT& k, const TASK_DEF& def) {
  // The address alone is not enough, because a new definition can occupy a freed one's place. Two
  // owner_before tests that are both false mean the token and the decoded block share one owner.
  return k.def == &def && def.decoded && !k.token.expired() && !k.token.owner_before(def.decoded) &&
         !def.decoded.owner_before(k.token);
}

}  // namespace

// Keeps one entry per definition, newest first. With A, B, C, D kept, adding E drops D, while
// keeping C again removes its old entry first and so drops nothing. A view that is not kept is
// destroyed on return.
void task_spec_keep(GCTX* ctx, const TASK_DEF& def, std::unique_ptr<TASK_SPEC> spec) {
  if (!spec || !def.decoded) return;
  std::vector<TASK_INST_STATE::SPEC_KEPT>& kept = task_inst_state(ctx).specs_kept;
  auto same = std::find_if(kept.begin(), kept.end(), [&](const TASK_INST_STATE::SPEC_KEPT& k) { return k.def == &def; });
  if (same != kept.end()) kept.erase(same);
  if (kept.size() >= TASK_SPECS_KEPT) kept.pop_back();
  kept.insert(kept.begin(), TASK_INST_STATE::SPEC_KEPT{&def, def.decoded, std::move(spec)});
}

void rec_layout_room_keep(GCTX* ctx, REC_LAYOUT&& layout) { task_inst_state(ctx).layout_room = std::move(layout); }

void rec_layout_room_take(GCTX* ctx, REC_LAYOUT& layout) {
  REC_LAYOUT& room = task_inst_state(ctx).layout_room;
  // A buffer with capacity is the sign that a closed instance left something; otherwise the
  // caller's layout is untouched. The lists taken still hold old values until rec_buffers_layout
  // fills them.
  if (room.current.capacity() > 0) layout = std::move(room);
  room = REC_LAYOUT{};
}

// The vectors change owner but the records stay at their address, so a runtime task still pointing
// at them must not read its fields after this.
void field_recs_room_keep(GCTX* ctx, TASK_INST& inst) {
  TASK_INST_STATE& st = task_inst_state(ctx);
  st.recs_room = std::move(inst.recs);
  st.changed_room = std::move(inst.changed);
  inst.recs.clear();
  inst.changed.clear();
}

void field_recs_room_take(GCTX* ctx, TASK_INST& inst) {
  TASK_INST_STATE& st = task_inst_state(ctx);
  // Only the room serves: the lists come empty.
  if (inst.recs.empty() && inst.recs.capacity() == 0) {
    inst.recs = std::move(st.recs_room);
    // Emptied because field_recs_alloc treats existing records of a direct-SQL task as ones to
    // keep; leftovers from another instance would pass for them.
    inst.recs.clear();
  }
  if (inst.changed.empty() && inst.changed.capacity() == 0) {
    inst.changed = std::move(st.changed_room);
    inst.changed.clear();
  }
  // The room is given up even when the instance had lists of its own and took nothing.
  st.recs_room = {};
  st.changed_room = {};
}

std::unique_ptr<TASK_SPEC> task_spec_take(GCTX* ctx, const TASK_DEF& def) {
  std::vector<TASK_INST_STATE::SPEC_KEPT>& kept = task_inst_state(ctx).specs_kept;
  for (auto k = kept.begin(); k != kept.end(); ++k) {
    if (k->def != &def) continue;
    // The entry is removed either way: a view whose decoded block has changed is destroyed and the
    // caller gets null, as if none had been kept. The move has to come before the erase.
    std::unique_ptr<TASK_SPEC> spec = spec_token_holds(*k, def) ? std::move(k->spec) : nullptr;
    kept.erase(k);
    return spec;
  }
  return nullptr;
}

// The monitor's table must be installed before this or task_inst_trace is called, as neither tests
// its pointer.
bool task_inst_tracing() { return g_inst_trace.taking(); }

void task_inst_trace(GCTX* ctx, const char* line) {
  g_inst_trace.trace(ctx, line);
}

std::string task_file_name_translate(const std::string& name) {
  char buf[LOGNAMES_PATH_SIZE + 2] = {};
  // Longer names are cut to the buffer before translation. The returned length is clamped as well,
  // so a negative one yields an empty string.
  const size_t n = std::min<size_t>(name.size(), LOGNAMES_PATH_SIZE);
  std::memcpy(buf, name.data(), n);
  const int32_t len = lognames_translate(buf, LOGNAMES_PATH_SIZE, static_cast<int32_t>(n), 0, nullptr, 0);
  return std::string(buf, static_cast<size_t>(std::clamp<int32_t>(len, 0, LOGNAMES_PATH_SIZE)));
}

// Only bit 0 is set, leaving the other bits as they were. A task without an instance or a number
// outside 1 to the field count is ignored.
void task_field_changed(RT_TASK* rt, int32_t n) {
  TASK_INST* inst = task_inst_of(rt);
  if (!inst || n < 1 || n > static_cast<int32_t>(inst->changed.size())) return;
  inst->changed[static_cast<size_t>(n - 1)] |= 1;
}

// ---- record buffers --------------------------------------------------------

namespace {

// Whether the shape was laid for the spec's main source and join letters.
bool rec_shape_fits(const TASK_SPEC& spec) {
  // Join letters are compared as joined or not, so a link going from 'J' to 'O' keeps the shape,
  // while 'L' to 'J' forces a new one because the link's record moves ahead of the variables.
  const REC_SHAPE& sh = spec.rec_shape;
  if (!sh.laid || sh.main != (spec.main_ref.obj != 0) || sh.joined.size() != spec.links.size()) return false;
  for (size_t i = 0; i < spec.links.size(); ++i)
    if (sh.joined[i] != (spec.links[i].join == 'J' || spec.links[i].join == 'O')) return false;
  return true;
}

// Lays the fields of the spec into its shape.
void rec_shape_lay(TASK_SPEC& spec) {
  REC_SHAPE& L = spec.rec_shape;
  L.length = 0;
  L.columns = 0;
  L.slices.clear();
  L.blob_offsets.clear();
  const size_t n = spec.fields.size();
  L.field_offset.assign(n, 0);
  L.field_length.assign(n, 0);
  L.field_column.assign(n, 0);
  // Each view's record laid after the last, in buffer order: the main
  // view, the joined links, the variables, the other links.
  auto lay = [&](int32_t view) {
    // Every record starts on the buffers' alignment and every value on its
    // own; the gaps stay zero. (The buffers are memory only: what a view
    // reads and writes goes through its own record.)
    const int32_t start = align_up(L.length, kRecordAlign);
    REC_SLICE s;
    s.view = view;
    s.offset = start;
    s.first_col = L.columns;
    int32_t at = start;
    for (size_t f = 0; f < n; ++f) {
      const TASK_SPEC_FIELD& fd = spec.fields[f];
      // A data source column belongs to the view of its link number, 0 being the main source;
      // other fields go to the variable record, -1.
      const int32_t v = fd.kind == 'R' ? fd.link : -1;
      if (v != view) continue;
      const int32_t size = field_size(fd.def);
      at = align_up(at, field_align(fd.def));
      // Offsets count from the start of the whole buffer, not of the slice. If the record
      // alignment is 8 and the first view ends at 13, the next view's first field is at 16.
      L.field_offset[f] = at;
      L.field_length[f] = size;
      L.field_column[f] = L.columns;
      if (fd.def && is_object_attr(fd.def->attribute)) L.blob_offsets.push_back(at);
      at += size;
      L.columns += 1;
      s.columns += 1;
    }
    // A task without a main source gets no slice for it, and leaving here keeps the length as it
    // was. The other views get a slice even when they have no columns.
    if (view == 0 && spec.main_ref.obj == 0 && s.columns == 0) return;
    s.length = at - start;
    L.length = at;
    L.slices.push_back(s);
  };
  const size_t links = spec.links.size();
  L.joined.assign(links, 0);
  // Set before the first lay call because the two link loops below choose by it, and kept for
  // rec_shape_fits to compare with later.
  for (size_t i = 0; i < links; ++i) L.joined[i] = spec.links[i].join == 'J' || spec.links[i].join == 'O';
  L.main = spec.main_ref.obj != 0;
  lay(0);
  for (size_t i = 0; i < links; ++i)
    if (L.joined[i]) lay(static_cast<int32_t>(i + 1));
  lay(-1);
  for (size_t i = 0; i < links; ++i)
    if (!L.joined[i]) lay(static_cast<int32_t>(i + 1));
  // The whole length a multiple of the alignment: a snapshot lays the
  // buffers of several levels end to end.
  L.length = align_up(L.length, kRecordAlign);
  L.laid = true;
}

}  // namespace

// Must run before field_recs_alloc, which stores pointers into these buffers. Running it again can
// move them and zeroes the values, so the records then have to be set up anew.
void rec_buffers_layout(TASK_INST& inst) {
  TASK_SPEC& spec = *inst.spec;
  if (!rec_shape_fits(spec)) rec_shape_lay(spec);
  const REC_SHAPE& sh = spec.rec_shape;
  // A new layout, in the lists' room a closed instance left
  // (rec_layout_room_keep).
  REC_LAYOUT& L = inst.layout;
  L.length = sh.length;
  L.columns = sh.columns;
  L.slices.assign(sh.slices.begin(), sh.slices.end());
  L.field_offset.assign(sh.field_offset.begin(), sh.field_offset.end());
  L.field_length.assign(sh.field_length.begin(), sh.field_length.end());
  L.field_column.assign(sh.field_column.begin(), sh.field_column.end());
  L.blob_offsets.assign(sh.blob_offsets.begin(), sh.blob_offsets.end());
  L.current.assign(static_cast<size_t>(L.length), 0);
  L.saved.assign(static_cast<size_t>(L.length), 0);
  L.current_null.assign(static_cast<size_t>(L.columns), 0);
  L.saved_null.assign(static_cast<size_t>(L.columns), 0);
}

// A direct-SQL task that already has records keeps them with their values and definitions; only
// the count, the changed flags and the runtime task's link are renewed. Other tasks get fresh
// records, each holding its empty value.
void field_recs_alloc(TASK_INST& inst, RT_TASK& rt) {
  const TASK_SPEC& spec = *inst.spec;
  const size_t n = spec.fields.size();
  const bool sql = (spec.flags & 0x80000) != 0 && !inst.recs.empty();
  if (!sql) {
    // One more than the field count: record 0 carries the count in lead, so field n sits at index
    // n without adjustment.
    inst.recs.assign(n + 1, FIELD_RT{});
    for (size_t f = 0; f < n; ++f) {
      FIELD_RT& r = inst.recs[f + 1];
      r.def = spec.fields[f].def;
      r.value = inst.layout.current.data() + inst.layout.field_offset[f];
      r.null_flag = inst.layout.current_null.data() + inst.layout.field_column[f];
      r.flags = 0;
      r.display_item = spec.fields[f].display_item;
      field_value_empty(r, inst.layout.field_length[f]);
    }
  }
  inst.recs[0].lead = static_cast<uintptr_t>(n);
  inst.changed.assign(n, 0);
  // The runtime task receives a bare pointer into recs, so the vector must not grow or be
  // reassigned without setting it again.
  rt_task_fields_set(rt, inst.recs.data(), static_cast<int32_t>(n));
}

void mode_msg_show(GCTX* ctx, char letter) {
  TASK_INST_STATE& st = task_inst_state(ctx);
  st.mode_msg_flag = 1;
  int32_t msg = -1;
  // The test for 0 matters because strchr would otherwise match the terminating null of the
  // string.
  const char* p = letter ? std::strchr("MCELRKS", letter) : nullptr;
  if (p) {
    msg = 129 + static_cast<int32_t>(p - "MCELRKS");
  } else if (letter == 'D') {
    msg = 140;
  } else {
    // An unlisted letter, 0 included, clears the flag and shows the general message, but nothing
    // in background mode. The listed letters go out in either mode.
    st.mode_msg_flag = 0;
    if (env_globals().background_mode) return;
    msg = 128;
  }
  const TASK_WINDOW_SERVICES& w = task_window_services();
  if (w.status_msg) w.status_msg(ctx, msg);
}

char trans_mode_resolve(TASK_TREE& tree, char mode, char kind) {
  if (mode != 'W') return mode;
  // The nearest task above (the first of the tree not examined) whose own
  // letter is neither 'W' nor 'O'.
  for (int32_t lv = tree.depth() - 1; lv >= 2; --lv) {
    // With a depth of 4 this looks at indexes 2 and then 1: the deepest task is skipped as well as
    // the first. Tasks without an instance are passed over.
    TASK_INST* up = task_inst_of(tree.rt_task_at(lv - 1));
    if (up && up->spec->trans_mode != 'W' && up->spec->trans_mode != 'O') return up->spec->trans_mode;
  }
  return kind == 'B' ? 'P' : 'D';
}

// ---- limits -----------------------------------------------------------------

bool wildcard_fill(uint8_t* block, int32_t size, uint8_t fill) {
  bool seen = false;
  for (int32_t i = 0; block && i < size; ++i) {
    if (block[i] == '*') {
      // The first '*' ends the scan, so anything after it is overwritten, other wildcards
      // included. With fill 'z', "A?B*CD" becomes "AzBzzz". A null block returns false.
      std::memset(block + i, fill, static_cast<size_t>(size - i));
      return true;
    }
    if (block[i] == '?') {
      block[i] = fill;
      seen = true;
    }
  }
  return seen;
}

// ---- object collection -------------------------------------------------------

bool obj_collect_due(GCTX* ctx) { return obj_any(ctx); }

void obj_collect(GCTX* ctx, TASK_TREE& tree, const RT_TASK* closing) {
  if (!obj_collect_due(ctx)) return;
  // Indexed directly by kind, 1 to 3; slot 0 stays unused.
  std::vector<const void*> kept[4];
  std::vector<const RT_TASK*> tasks;
  for (int32_t lv = 1; lv <= tree.depth(); ++lv) {
    const RT_TASK* rt = tree.rt_task_at(lv - 1);
    // The closing task is still in the tree, so it is left out by hand. What only its fields hold
    // is then released, while an object another open task also holds survives.
    if (rt && rt != closing && rt->fields) tasks.push_back(rt);
  }
  std::vector<OBJ_HELD> held;
  for (auto it = tasks.rbegin(); it != tasks.rend(); ++it)
    for (int32_t n = 1; n <= (*it)->field_count; ++n) {
      const FIELD_RT& f = (*it)->fields[n];
      if (!f.def || f.def->attribute != 'O') continue;
      // The list is reused from field to field; it is emptied so that one field's objects are not
      // counted again with the next.
      held.clear();
      g_auto.objects_held(ctx, f, &held);
      for (const OBJ_HELD& h : held)
        if (h.kind >= 1 && h.kind <= 3) kept[h.kind].push_back(h.object);
    }
  // Sweeping waits until every task has been read, since an object missing from one task's fields
  // may be held by another's.
  for (int32_t kind : {3, 2, 1}) obj_sweep(ctx, kind, kept[kind]);
}
