// The writes of a task's record: main record, links, sort rows.
#include "rt/view/link_write.h"

#include <algorithm>

#include <cstddef>
#include <cstring>
#include <utility>

#include "base/hooks/flwmtr.h"
#include "base/hooks/prof.h"
#include "fm/def/dsrc_def.h"
#include "fm/def/stor_conv.h"
#include "props/field/fld_def.h"
#include "rt/event/msg_sink.h"
#include "rt/run/gctx.h"
#include "rt/view/task_sort.h"
#include "rt/view/task_view.h"

namespace {

// Sources count from 0 for the main record, and source n is links[n - 1]. A source out of range or
// a view without a main record gives nullptr, which callers test.
VIEW_CRSR* source_crsr(TASK_VIEW& v, int32_t source) {
  if (source == 0) return v.main ? v.main->main : nullptr;
  if (source < 1 || source > static_cast<int32_t>(v.links.size())) return nullptr;
  return v.links[static_cast<std::size_t>(source - 1)].crsr;
}

bool link_creates(const VIEW_LINK& lk) { return lk.kind == 'W' || lk.kind == 'A'; }

// The state's vectors are sized on demand, so a byte past the end reads as 0, the same as not set.
// This lets the tests on a const state run without sizing it.
uint8_t byte_at(const std::vector<uint8_t>& b, std::size_t i) { return i < b.size() ? b[i] : 0; }

// The definition of the record's column i (its position in the source).
const FLD_DEF* column_def(const FM_OPREC* rec, int32_t i) {
  // A nullptr here is an ordinary answer: link_changed_cols then compares the column's raw bytes.
  const DSRC_DEF* def = rec->open_table ? rec->open_table->def : nullptr;
  if (!def || !def->fields || !rec->field_list) return nullptr;
  const int32_t pos = rec->field_list[i];
  return pos >= 0 && pos < def->field_count ? def->fields + pos : nullptr;
}

// The record's slot of source position pos, -1 when not carried.
int32_t column_of(const FM_OPREC* rec, int32_t pos) {
  for (int32_t i = 0; i < rec->field_count; ++i)
    if (rec->field_list && rec->field_list[i] == pos) return i;
  return -1;
}

// The flow monitor's start (flags 1) or end (2) of a record's update (event
// 28), delete (29) or insert (30).
void monitor(TASK_VIEW& v, char m, int32_t flags) {
  (void)v;
  if (!flwmtr_active()) return;
  // Another mode letter gives event 0, and nothing is sent.
  const int event = m == 'u' ? 28 : m == 'd' ? 29 : m == 'i' ? 30 : 0;
  if (event) flwmtr_event(nullptr, flwmtr_word(event, flags), nullptr);
}

}  // namespace

void link_write_init(TASK_VIEW& v, LINK_WRITE_STATE& st) {
  // The as-read copies need one place more than the links, since index 0 is the main record: with
  // 3 links, read has 4 entries and left has 3.
  const std::size_t n = v.def->links.size();
  st.stored.assign(n, 0);
  st.enabled.assign(n, 1);
  st.left_changed.assign(n, 0);
  // Empty copies, in the room a kept state's copies left.
  st.read.resize(n + 1);
  st.left.resize(n);
  for (std::vector<LINK_WRITE_STATE::COPY>* list : {&st.read, &st.left})
    for (LINK_WRITE_STATE::COPY& k : *list) {
      k.values.clear();
      k.status.clear();
    }
}

// Has to run before the link is read again, while the cursor's buffers and the key still hold the
// old record. The change then moves from the stored byte to left_changed, where links_rewrite
// finds it.
void link_write_leave(TASK_VIEW& v, LINK_WRITE_STATE& st, int32_t l) {
  if (l < 0 || l >= static_cast<int32_t>(v.links.size())) return;
  const std::size_t i = static_cast<std::size_t>(l);
  if (st.stored.size() < v.links.size()) st.stored.resize(v.links.size(), 0);
  if (st.left.size() < v.links.size()) st.left.resize(v.links.size());
  if (st.left_changed.size() < v.links.size()) st.left_changed.resize(v.links.size(), 0);
  LINK_VIEW& lv = v.links[i];
  // Without a change or without a record there is nothing to keep. The copy and saved key of a
  // record left earlier stay untouched: a changed A, then an unchanged B, then C still leaves A
  // waiting.
  if (!st.stored[i] || !lv.crsr || lv.key.is_null) return;
  st.left[i] = LINK_WRITE_STATE::COPY{lv.crsr->values, lv.crsr->status};
  VAL_BUF::assign(&lv.saved_key, &lv.key);
  st.left_changed[i] = 1;
  st.stored[i] = 0;  // the change belongs to the record left
}

// The copy made here is what link_changed_cols compares with and what link_write_restore puts
// back, so it must be taken before the task stores into the record.
void link_write_keep(TASK_VIEW& v, LINK_WRITE_STATE& st, int32_t source) {
  if (st.read.size() < v.def->links.size() + 1) st.read.resize(v.def->links.size() + 1);
  VIEW_CRSR* c = source_crsr(v, source);
  if (!c || source < 0) return;
  // Copied into the buffers of the record before (no allocation a record).
  LINK_WRITE_STATE::COPY& k = st.read[static_cast<std::size_t>(source)];
  k.values.assign(c->values.begin(), c->values.end());
  k.status.assign(c->status.begin(), c->status.end());
}

void link_write_restore(TASK_VIEW& v, const LINK_WRITE_STATE& st) {
  for (std::size_t source = 0; source < st.read.size(); ++source) {
    VIEW_CRSR* c = source_crsr(v, static_cast<int32_t>(source));
    const LINK_WRITE_STATE::COPY& k = st.read[source];
    // A source read with another layout (or never read) keeps its record.
    if (!c || k.values.size() != c->values.size() || k.status.size() != c->status.size()) continue;
    // The bytes are copied in place, so the cursor's buffers keep their address and size. The
    // changed and stored bytes are not touched here.
    std::copy(k.values.begin(), k.values.end(), c->values.begin());
    std::copy(k.status.begin(), k.status.end(), c->status.begin());
  }
}

void link_write_sync(TASK_VIEW& v, LINK_WRITE_STATE& st) {
  link_write_keep(v, st, 0);
  for (std::size_t l = 0; l < v.links.size(); ++l) {
    LINK_VIEW& lv = v.links[l];
    VAL_BUF::assign(&lv.saved_key, &lv.key);
    // The null flag is set apart from the value because record_needs_write and links_rewrite test
    // it to learn whether there is an old record at all.
    lv.saved_key.is_null = lv.key.is_null;
    lv.lock_on_saved = lv.lock_held;
    lv.changed = 0;
    link_write_keep(v, st, static_cast<int32_t>(l + 1));
  }
}

void link_write_mark(TASK_VIEW& v, LINK_WRITE_STATE& st, int32_t f) {
  // A stored field of a source.
  if (f < 0 || f >= v.field_count()) return;
  const VIEW_FIELD& vf = v.field(f);
  // Only a field of kind 'R' has a source to mark.
  if (vf.kind != 'R') return;
  if (vf.source == 0) {
    if (v.main) v.main->changed = 1;
  } else if (vf.source <= static_cast<int32_t>(v.links.size())) {
    const std::size_t l = static_cast<std::size_t>(vf.source - 1);
    v.links[l].changed = 1;
    if (st.stored.size() < v.links.size()) st.stored.resize(v.links.size(), 0);
    // The two bytes of a link live differently. The changed byte is cleared by each read of the
    // link, while the stored byte stays until the record is written or left, and it is the one
    // links_rewrite goes by.
    st.stored[l] = 1;
  }
}

int link_field_creates(const TASK_VIEW& v, int32_t f) {
  if (f < 0 || f >= v.field_count()) return 0;
  const VIEW_FIELD& vf = v.field(f);
  if (vf.kind != 'R' || vf.source < 1 || vf.source > static_cast<int32_t>(v.links.size())) return 0;
  const VIEW_LINK& lk = v.link(vf.source - 1);
  // For a 'W' link the answer depends on the last read: 1 while its key is null, 0 once it stands
  // on a record. An 'A' link gives 1 either way.
  return lk.kind == 'A' || (lk.kind == 'W' && v.links[static_cast<std::size_t>(vf.source - 1)].key.is_null) ? 1 : 0;
}

int record_needs_write(TASK_VIEW& v, const LINK_WRITE_STATE& st, char m) {
  // An insert or delete of a main record counts as a write by itself, while an update needs the
  // changed byte.
  if (v.def->has_main() && (m != 'u' || (v.main && v.main->changed))) return 1;
  for (std::size_t l = 0; l < v.links.size(); ++l) {
    const LINK_VIEW& lv = v.links[l];
    if (!lv.key.is_null) {
      if (byte_at(st.stored, l)) return 1;
      if ((m == 'i' || m == 'u') && link_creates(v.def->links[l])) return 1;
    }
  }
  for (std::size_t l = 0; l < v.links.size(); ++l) {
    const LINK_VIEW& lv = v.links[l];
    // A record left with changes counts once the link's key differs from the saved one. If the
    // link came back to the same key, there is no old record to write under another key.
    if (byte_at(st.left_changed, l) && !lv.saved_key.is_null && !VAL_BUF::equal(&lv.key, &lv.saved_key)) return 1;
  }
  return 0;
}

int record_changed(const TASK_VIEW& v, const LINK_WRITE_STATE& st) {
  if (v.main && v.main->changed) return 1;
  for (std::size_t l = 0; l < v.links.size(); ++l)
    if (byte_at(st.stored, l)) return 1;
  return 0;
}

// Fills one word per column and counts the changed ones: if the second of three columns differs,
// the words are 0, 1, 0 and the result is 1. A result of 0 without compare does not mean that
// nothing changed, so a caller has to look at compare first.
int32_t link_changed_cols(TASK_VIEW& v, const LINK_WRITE_STATE& st, int32_t source, FM_OPREC* rec, int compare) {
  VIEW_CRSR* c = source_crsr(v, source);
  if (!rec->changed || rec->field_count <= 0) return 0;
  if (!compare || !c) {
    std::memset(rec->changed, 1, static_cast<std::size_t>(rec->field_count));
    return 0;
  }
  const LINK_WRITE_STATE::COPY* was =
      source >= 0 && static_cast<std::size_t>(source) < st.read.size() ? &st.read[static_cast<std::size_t>(source)]
                                                                       : nullptr;
  // Without a copy of the same length there is nothing to compare with, and each column then
  // counts as changed.
  const bool have = was && was->values.size() == c->values.size();
  int32_t n = 0;
  for (int32_t i = 0; i < rec->field_count; ++i) {
    int changed = 1;
    if (have) {
      const uint8_t now_null = byte_at(c->status, static_cast<std::size_t>(i));
      const uint8_t then_null = byte_at(was->status, static_cast<std::size_t>(i));
      // The null state decides before the bytes do. Going to or from null is a change, and two
      // nulls are equal whatever bytes lie under them.
      if (now_null != then_null) {
        changed = 1;
      } else if (now_null) {
        changed = 0;
      } else {
        const FLD_DEF* fd = column_def(rec, i);
        const FLD_SLOT& s = rec->slots[i];
        const uint8_t* a = c->values.data() + s.offset;
        const uint8_t* b = was->values.data() + s.offset;
        const char base = fd ? attr_base_letter(fd->attribute) : 0;
        // These base letters are compared as values of their type over the slot's size. Other
        // letters, and a column without a definition (letter 0), are compared byte for byte.
        if (base == 'A' || base == 'N' || base == 'B' || base == 'O')
          changed = attr_value_compare(base, s.size, a, b, 1) != 0;
        else
          changed = std::memcmp(a, b, static_cast<std::size_t>(s.size)) != 0;
      }
    }
    rec->changed[i] = static_cast<uint8_t>(changed);
    n += changed;
  }
  return n;
}

int32_t link_write_companion(const DSRC_DEF* def, int32_t position) {
  if (!def || !def->fields || position < 0 || position >= def->field_count) return -1;
  const FLD_DEF* mate = def->fields[position].datetime_link;
  if (!mate) return -1;
  // The companion is stored as a pointer into the same field array, so the difference is its
  // position: a link from fields[4] to fields[5] gives 5. A pointer outside the array or to the
  // field itself counts as no companion.
  const std::ptrdiff_t at = mate - def->fields;
  return at >= 0 && at < def->field_count && at != position ? static_cast<int32_t>(at) : -1;
}

// Writes one record and, on success, makes it the new compare base. The option pushed at the start
// has to be popped on each path, so failures are carried in r down to the end instead of returning
// early.
int32_t source_write(TASK_VIEW& v, LINK_WRITE_STATE& st, FM_OPREC* rec, char m, int32_t source, int compare) {
  const bool batch = v.def->task_kind == 'B';
  v.fm->fm_opts_push('R', batch ? 'o' : 'O');
  int32_t r = 0;
  // A column whose companion is not written with it.
  if (rec->open_table && rec->open_table->def && rec->field_list) {
    for (int32_t i = 0; i < rec->field_count && r == 0; ++i) {
      const int32_t mate = link_write_companion(rec->open_table->def, rec->field_list[i]);
      // If field 4 is paired with field 5 and the record's list holds 4 but not 5, the message is
      // shown, r becomes 43 and no data layer call is made.
      if (mate >= 0 && column_of(rec, mate) < 0) {
        if (GCTX* ctx = gctx_current()) ctx->msgs.show(LINK_WRITE_MSG_PAIR, 1, nullptr, 0, 0, 0, 0);
        v.exit_code_record(0, 0, 'f');
        r = 43;
      }
    }
  }
  // The record as read goes with an update or delete: the data layer
  // compares it with the row as stored when the cursor checks for changes
  // by others (its check letter).
  uint8_t* const own_before = rec->before;
  uint8_t* const own_flags = rec->before_flags;
  if ((m == 'u' || m == 'd') && rec->check_letter != 'N' && rec->check_letter != 'P' && source >= 0 &&
      static_cast<std::size_t>(source) < st.read.size()) {
    LINK_WRITE_STATE::COPY& k = st.read[static_cast<std::size_t>(source)];
    // The kept copy is lent only when its layout fits the record: the same value length and a
    // status byte for each column. Otherwise the record goes with its own before buffers.
    if (rec->values_len > 0 && k.values.size() == static_cast<std::size_t>(rec->values_len) &&
        k.status.size() >= static_cast<std::size_t>(rec->field_count)) {
      rec->before = k.values.data();
      rec->before_flags = k.status.data();
    }
  }
  if (r == 0) {
    if (m == 'd') {
      r = v.fm->fm_exec('D', rec, 0);
    } else if (m == 'i') {
      int written = 0;
      for (int32_t i = 0; i < rec->field_count; ++i) {
        uint8_t w = 0;
        // Only columns that a real field of the task stands for are inserted. Field columns count
        // from 1 and the list from 0: with the list {0, 2, 5} and task columns 1 and 6, the words
        // become 1, 0, 1. If no column is chosen, the insert is skipped and the result stays 0.
        for (int32_t f = 0; f < v.field_count() && !w; ++f) {
          const VIEW_FIELD& vf = v.field(f);
          if (vf.kind == 'R' && vf.source == source && rec->field_list && vf.column - 1 == rec->field_list[i]) w = 1;
        }
        if (rec->changed) rec->changed[i] = w;
        written += w;
      }
      if (written) r = v.fm->fm_exec('I', rec, 0);
    } else if (m == 'u') {
      const int32_t n = link_changed_cols(v, st, source, rec, compare);
      // A compared update without a changed column is left out and counts as success, unless
      // option 16 asks for the write all the same.
      if (!compare || n != 0 || rec->options.is_flag_set(16)) r = v.fm->fm_exec('U', rec, 0);
    }
  }
  // The lent pointers lead into st.read, which link_write_keep overwrites below, so the record
  // gets its own buffers back first.
  rec->before = own_before;
  rec->before_flags = own_flags;
  v.fm->fm_opts_pop();
  // What was written is now the record as read.
  if (r == 0) link_write_keep(v, st, source);
  return r;
}

// Goes through the links in order and stops at the first failure. Links already written have their
// stored byte cleared, and the failed one and those after it keep theirs.
int32_t links_rewrite(TASK_VIEW& v, LINK_WRITE_STATE& st, int inserts) {
  if (st.stored.size() < v.links.size()) st.stored.resize(v.links.size(), 0);
  if (st.enabled.size() < v.links.size()) st.enabled.resize(v.links.size(), 1);
  if (st.read.size() < v.links.size() + 1) st.read.resize(v.links.size() + 1);
  for (std::size_t l = 0; l < v.links.size(); ++l) {
    LINK_VIEW& lv = v.links[l];
    if (!lv.crsr) continue;
    const VIEW_LINK& lk = v.def->links[l];
    const int32_t source = static_cast<int32_t>(l) + 1;
    char letter = 0;
    // Every link whose fields were stored is written back, whatever its
    // kind: where its table may not be written (a read link, a task that
    // only reads) the data layer refuses the change, and says so.
    if (!lv.key.is_null && st.stored[l]) letter = 'u';
    else if (lv.key.is_null && inserts && link_creates(lk) && st.enabled[l]) letter = 'i';
    if (letter) {
      const int32_t r = source_write(v, st, &lv.crsr->rec, letter, source, 1);
      if (r != 0) return r;
      st.stored[l] = 0;
    }
    if (byte_at(st.left_changed, l) && !lv.saved_key.is_null && !VAL_BUF::equal(&lv.key, &lv.saved_key)) {
      // The link points at another record now while the old one was
      // changed: the old record goes back under its own key.
      const LINK_WRITE_STATE::COPY* old = l < st.left.size() ? &st.left[l] : nullptr;
      if (!old || old->values.size() != lv.crsr->values.size()) continue;
      // The cursor is lent to the old record for one update. If the link was changed at key 10 and
      // now stands at 12, the values, status and key of 10 go in, the update runs, and those of 12
      // come back.
      VIEW_CRSR& c = *lv.crsr;
      VAL_BUF key{};
      VAL_BUF::assign(&key, &lv.key);
      const std::vector<uint8_t> values = c.values, status = c.status;
      std::memcpy(c.values.data(), old->values.data(), c.values.size());
      c.status = old->status;
      c.status.resize(status.size(), 0);
      const std::size_t len = c.rec.values_len > 0 ? static_cast<std::size_t>(c.rec.values_len) : 0;
      std::vector<uint8_t> before;
      if (c.rec.before && len <= old->values.size()) {
        before.assign(c.rec.before, c.rec.before + len);
        std::memcpy(c.rec.before, old->values.data(), len);
      }
      // A successful source_write makes what it wrote the record as read. That would be the old
      // record here, so the base of the current one is saved and put back.
      const LINK_WRITE_STATE::COPY as_read = st.read[l + 1];
      VAL_BUF::assign(&lv.key, &lv.saved_key);
      const bool locked = c.rec.options.is_flag_set(OPT_LOCK) != 0;
      c.rec.options.reset_flag(OPT_LOCK);
      // Compare is 0 because the kept base belongs to the record the link points at now. All
      // columns of the old record are written.
      const int32_t r = source_write(v, st, &c.rec, 'u', source, 0);
      if (locked) c.rec.options.set_flag(OPT_LOCK);
      // Everything is put back before r is tested, so that a failed write also leaves the link on
      // its current record.
      std::memcpy(c.values.data(), values.data(), values.size());
      c.status = status;
      if (!before.empty()) std::memcpy(c.rec.before, before.data(), before.size());
      st.read[l + 1] = as_read;
      VAL_BUF::assign(&lv.key, &key);
      VAL_BUF::free(&key);
      if (r != 0) return r;
      st.left_changed[l] = 0;
    }
  }
  return 0;
}

int32_t links_write(TASK_VIEW& v, LINK_WRITE_STATE& st, char m) {
  // Worked out once, before the writes clear the bytes it reads. Asking again at the end could
  // give another answer and leave a start mark without its end.
  const int needs = record_needs_write(v, st, m);
  if (needs) prof_time_mark(PROF_UPDATE, 1);
  if (needs) monitor(v, m, 1);
  VAL_BUF kept{};
  // The main record's position is copied before the write, and the sort rows are given this
  // earlier position to work from.
  if (st.sort_key_count != 0 && v.main) VAL_BUF::assign(&kept, &v.main->position);
  int32_t r = 0;
  if (v.def->has_main() && v.main && v.main->main && (m != 'u' || v.main->changed)) {
    r = source_write(v, st, &v.main->main->rec, m, 0, 1);
    if (r == 0) v.main->changed = 0;
    // Code 47 from the main record or from a link asks for a refresh of the view and is recorded
    // under exit code 10001.
    if (r == 47) {
      v.refresh = 1;
      v.exit_code_record(10001, 47, 0);
    }
  }
  if (r == 0 && !v.links.empty()) {
    const bool pushed = v.def->task_kind == 'B' && st.second_exit == 'S';
    if (pushed) v.fm->fm_opts_push('m', ' ');
    // The links are reached only after the main write succeeded or was not needed. A delete
    // creates no missing link records, but stored link fields are still written back.
    r = links_rewrite(v, st, m == 'i' || m == 'u');
    if (r == 47) {
      v.refresh = 1;
      v.exit_code_record(10001, 47, 0);
    }
    if (pushed) v.fm->fm_opts_pop();
  }
  // These codes end the work before the sort rows and the view's position are touched. Code 47
  // does so except in a delete, which goes on.
  const bool stop = r == 10001 || r == 2 || r == 57 || r == 7 || r == 6 || (r == 47 && m != 'd');
  if (!stop) {
    if (st.sort_key_count != 0 && v.def->task_kind != 'B')
      view_sort_rows_write(v, m, &kept);
    if (m != 'd' && v.def->has_main() && v.main) {
      // The view's position comes from the sort table when that is in use and has one, else from
      // the main record. A delete leaves it as it was.
      const VAL_BUF* p = st.locate_or_sort ? view_sort_position(v) : nullptr;
      VAL_BUF::assign(&v.position, p ? p : &v.main->position);
    }
  }
  VAL_BUF::free(&kept);
  if (needs) prof_time_mark(PROF_UPDATE, 0);
  if (needs) monitor(v, m, 2);
  st.result = r;
  return r;
}
