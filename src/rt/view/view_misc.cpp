// Questions about the view's cursors, their second option sets, the saved
// segment lists of the locate cursor, record images with BLOB fields and
// the stand-alone cursor over a whole table.
#include <cstring>

#include "base/core/blob.h"
#include "fm/cycle/record_ops.h"
#include "rt/view/view_util.h"

namespace {

// For a table whose DBMS is loaded this is the opposite answer to view_dbms_b. A cursor without a
// table, or a table without a definition, gives false.
bool dbms_a(const VIEW_CRSR* c) {
  const DSRC_DEF* d = c && c->rec.open_table ? c->rec.open_table->def : nullptr;
  return d && dbms_loaded(d->dbms) && !view_dbms_b(d);
}

// Asks the main cursor first, then each link's, and stops at the first yes. Null cursors are
// skipped before the test, so test may follow the pointer it gets. The second and the join cursors
// are not asked.
template <class TEST>
int any_cursor(const TASK_VIEW& v, TEST&& test) {
  if (v.def->has_main() && v.main && v.main->main && test(v.main->main)) return 1;
  for (const LINK_VIEW& lv : v.links)
    if (lv.crsr && test(lv.crsr)) return 1;
  return 0;
}

}  // namespace

// A view that is not multi-user answers 0 before a cursor is looked at.
int TASK_VIEW::view_has_locking_cursor() const {
  if (!view_multi_user()) return 0;
  return any_cursor(*this, [this](const VIEW_CRSR* c) { return fm && view_lock_records(*fm, &c->rec) != 0; });
}

int TASK_VIEW::view_any_interface_a() const { return any_cursor(*this, [](const VIEW_CRSR* c) { return dbms_a(c); }); }

int TASK_VIEW::view_any_interface_b() const {
  return any_cursor(*this, [](const VIEW_CRSR* c) { return view_dbms_b(c); });
}

// One cursor answers for the view: the main one, else the first link's. With neither, the mask is
// returned as constructed.
MASK TASK_VIEW::view_opts2_get() const {
  if (main && main->main) return main->main->rec.options2;
  MASK m;
  if (links.empty() || !links.front().crsr) return m;
  return links.front().crsr->rec.options2;
}

void TASK_VIEW::view_opts2_set(const MASK& mask) {
  if (join) join->rec.options2 = mask;
  if (main && main->main) main->main->rec.options2 = mask;
  for (LINK_VIEW& lv : links)
    if (lv.crsr) lv.crsr->rec.options2 = mask;
}

// Both lists are kept because locate_segs_restore puts them back as a pair. Without a locate
// cursor the lists saved earlier stay.
void TASK_VIEW::locate_segs_save() {
  VIEW_CRSR* c = view_is_joined() ? join2 : (main ? main->second : nullptr);
  if (!c) return;
  saved_bounded = c->bounded;
  saved_locate = c->locate;
}

// Returns 0 when nothing had to change, 1 when the cursor was opened again over the saved lists,
// and -1 when preparing it failed.
int TASK_VIEW::locate_segs_restore() {
  VIEW_CRSR* c = view_is_joined() ? join2 : (main ? main->second : nullptr);
  if (!c) return 0;
  auto same = [](const std::vector<VIEW_SEG>& a, const std::vector<VIEW_SEG>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (a[i].slot != b[i].slot || a[i].from != b[i].from || a[i].to != b[i].to) return false;
    return true;
  };
  // Only the locate lists decide, by slot and by the kind of each end; a change of expression
  // numbers alone does not open the cursor again.
  if (same(c->locate, saved_locate)) return 0;
  // Different bounds: the cursor is opened again over the saved lists.
  c->bounded = saved_bounded;
  c->locate = saved_locate;
  if (c->table_open) {
    fm->fm_exec('e', &c->rec, 1);
    fm->fm_exec('r', &c->rec, 1);
    // Cleared before the new prepare, so that after a failure the cursor does not count as open
    // and is not released a second time.
    c->table_open = 0;
  }
  c->lists_commit();
  if (fm->fm_exec('p', &c->rec, 0) != 0) return -1;
  c->table_open = 1;
  fm->fm_exec('b', &c->rec, 0);
  return 1;
}

// The offsets in blobs_at must ascend. The bytes between descriptors are copied as they are; with
// blobs set each descriptor gets its data through blob_copy, without it the descriptors in dst
// stay untouched.
void TASK_VIEW::record_image_copy(const uint8_t* src, uint8_t* dst, int32_t length,
                                  const std::vector<int32_t>& blobs_at, int blobs) {
  if (blobs_at.empty()) {
    std::memcpy(dst, src, static_cast<std::size_t>(length));
    return;
  }
  // With blobs set dst must already hold valid descriptors, since their data is freed before the
  // new data is copied.
  if (blobs) record_blobs_free(dst, blobs_at);
  int32_t at = 0;
  for (int32_t off : blobs_at) {
    if (off < at || off + static_cast<int32_t>(sizeof(BLOB_TYPE)) > length) continue;
    std::memcpy(dst + at, src + at, static_cast<std::size_t>(off - at));
    if (blobs) {
      // Descriptors lie unaligned in a record: copied through locals.
      BLOB_TYPE s, d;
      std::memcpy(static_cast<void*>(&s), src + off, sizeof s);
      std::memcpy(static_cast<void*>(&d), dst + off, sizeof d);
      blob_copy(&d, &s, 0);
      std::memcpy(dst + off, static_cast<const void*>(&d), sizeof d);
    }
    at = off + static_cast<int32_t>(sizeof(BLOB_TYPE));
  }
  if (at < length) std::memcpy(dst + at, src + at, static_cast<std::size_t>(length - at));
}

void TASK_VIEW::record_blobs_free(uint8_t* buffer, const std::vector<int32_t>& blobs_at) {
  for (int32_t off : blobs_at) {
    BLOB_TYPE b;
    std::memcpy(static_cast<void*>(&b), buffer + off, sizeof b);
    blob_free_data(&b, 1);
    std::memcpy(buffer + off, static_cast<const void*>(&b), sizeof b);
  }
}

// The fields are all columns in definition order, so slot i is column i. The caller owns the
// cursor and gives it back through file_crsr_free.
VIEW_CRSR* file_crsr_new(FM_OPEN_FILE* table) {
  auto* c = new VIEW_CRSR;
  const DSRC_DEF* d = table ? table->def : nullptr;
  c->rec.open_table = table;
  for (int32_t i = 0; d && i < d->field_count; ++i) c->fields.push_back(i);
  c->rec.key_index = 255;
  c->direction = 'A';
  c->rec.cursor_letter = 'A';
  if (view_dbms_b(d)) c->rec.options.set_flag(OPT_10);
  c->rec.options2.set_flag(OPT2_NO_TRANS);
  c->layout_build();
  c->flags.assign(c->fields.size(), 0);
  c->rec.cache_handle = -1;
  c->sql_slot = -1;
  c->share = 'W';
  // No view lends this cursor a position buffer, so it reads into its own.
  VAL_BUF::setup(&c->own_position, view_position_len(table));
  c->rec.position = &c->own_position;
  return c;
}

void file_crsr_free(VIEW_CRSR* c) {
  if (!c) return;
  // The BLOB data hangs from the descriptors in the value buffer, so it has to go while the cursor
  // still exists.
  if (c->rec.blob_count > 0) {
    for (int32_t i = 0; i < c->rec.field_count; ++i) {
      const DSRC_DEF* d = c->rec.open_table ? c->rec.open_table->def : nullptr;
      const int32_t pos = c->fields[static_cast<std::size_t>(i)];
      if (!d || !fld_def_is_blob(d->fields + pos)) continue;
      BLOB_TYPE b;
      std::memcpy(static_cast<void*>(&b), c->value_at(i), sizeof b);
      blob_free_data(&b, 1);
    }
  }
  delete c;
}
