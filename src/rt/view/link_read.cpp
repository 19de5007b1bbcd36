// The read of a link.
#include "rt/view/link_read.h"

#include <cstring>

#include "base/hooks/env_access.h"
#include "base/value/num.h"
#include "rt/run/gctx.h"
#include "rt/view/field_change.h"
#include "rt/view/task_view.h"
#include "settings/env_record.h"

namespace {

// The calling thread's current event code (14 close and 33 matter), 0
// without a context.
int32_t event_code() {
  const GCTX* ctx = gctx_current();
  return ctx ? static_cast<int32_t>(ctx->events.current.code) : 0;
}

// The retry timer: started at the first retry, due after the set time.
struct RETRY {
  // The clock starts with the first call of again(), not with the first try, so the time spent in
  // that try does not count. With a setting of 2 seconds, due is t + 2000 and the tries go on at
  // 50 ms steps. With 0, due equals t and again() refuses at once.
  bool started = false;
  int64_t due = 0;
  // 1 while another try is wanted and the time is not over.
  bool again() {
    const int64_t t = view_ticks_ms();
    if (!started) {
      started = true;
      const int32_t s = env_setting_int(SET_RETRY_OPERATION_TIME);
      due = t + static_cast<int64_t>(s) * 1000;
    }
    if (t >= due) return false;
    view_sleep_ms(50);
    return true;
  }
};

}  // namespace

// Whether the link found a record is told by its key's null flag, so a caller has to settle that
// flag first. A link without a success field (-1) is left alone.
void view_link_success_set(TASK_VIEW& v, LINK_READ_STATE& st, int32_t l, int announce) {
  const int32_t f = st.success_field(l);
  if (f < 0 || f >= v.field_count()) return;
  uint8_t* status = nullptr;
  uint8_t* value = v.field_value(f, &status);
  const FLD_DEF* fd = v.field_def(f);
  if (!value || !fd) return;
  const bool found = !v.links[static_cast<size_t>(l)].key.is_null;
  const int32_t size = fld_def_value_size(fd);
  if (fd->attribute == 'B') {
    const int16_t b = found ? 1 : 0;
    // The copy takes the smaller of the field's size and the local value's, so neither side is
    // overrun.
    std::memcpy(value, &b, static_cast<size_t>(size < 2 ? size : 2));
  } else {
    NUM_TYPE n;
    num_from_int(n, found ? 0 : 1);
    std::memcpy(value, n.b, static_cast<size_t>(size < NUM_SIZE ? size : NUM_SIZE));
  }
  if (status) *status = 0;
  if (announce) rt_field_changed(gctx_current(), f + 1, 1);
}

int32_t view_link_read(TASK_VIEW& v, LINK_READ_STATE& st, int32_t l) {
  const VIEW_LINK& lk = v.link(l);
  LINK_VIEW& lv = v.links[static_cast<size_t>(l)];
  lv.changed = 0;
  uint8_t& active = v.link_active[static_cast<size_t>(l)];
  // Condition letter 'R' has the condition evaluated at each read. With another letter, the active
  // byte stands as it was set before.
  if (lk.cond_letter == 'R') active = v.link_cond_holds(l) ? 1 : 0;
  int32_t r = LINK_READ_NONE;
  RT* rt = view_rt();
  if (lk.kind == 'A' || !lv.crsr) {
    r = LINK_READ_NONE;
  } else if (!active) {
    if (lv.lock_held && v.lock_mode && !lv.key.is_null) {
      v.fm->fm_exec('u', &lv.crsr->rec, 1);
      lv.lock_held = 0;
    }
  } else {
    active = 1;
    RETRY retry;
    bool first = true;
    for (;;) {
      if (rt) rt->db_trans_request(5);
      // The first try builds the range and opens. A retry opens the same record again with 'o'.
      // Both ways out of a try send request 6 to match the request 5 above.
      const int32_t open = first ? v.link_range_open(l) : v.fm->fm_exec('o', &lv.crsr->rec, 0);
      first = false;
      bool want = false;
      if (open != 0) {
        if (rt) rt->db_trans_request(6);
        if (open == 1) {
          const int32_t e = event_code();
          // A close (14), event 33 or ignored locks ('I') end the waiting without a sleep, because
          // again() is not called then. Ignored locks give LINK_READ_LOCKED, the other cases
          // LINK_READ_EXIT.
          want = e != 33 && e != 14 && st.third_exit != 'I';
          if (want && retry.again()) continue;
          r = st.third_exit == 'I' ? LINK_READ_LOCKED : LINK_READ_EXIT;
        } else {
          r = LINK_READ_NONE;
        }
        break;
      }
      const uint8_t held = lv.lock_held;
      VAL_BUF kept{};
      VAL_BUF::assign(&kept, &lv.key);
      const bool pushed = v.def->task_kind == 'B' && !v.events_during_batch;
      if (pushed) v.fm->fm_opts_push('p', ' ');
      // Fetches on until a record passes the criteria of the virtual fields. These are computed
      // first ('V'), since the test reads them. A rejected record is unlocked before the next
      // fetch.
      for (;;) {
        r = v.fm->fm_exec('F', &lv.crsr->rec, 0);
        if ((r == 1 || r == 18) && v.lock_mode) {
          const int32_t e = event_code();
          want = e != 33 && e != 14 && st.third_exit != 'I' && st.third_exit != 'A' && st.third_exit != 'B';
          break;
        }
        if (r != 0) break;
        v.link_fields_init(l, 'V');
        if (lv.fetch_word_ok || !lv.range_fields || v.link_virtual_in_range(l)) break;
        if (v.lock_mode) v.fm->fm_exec('u', &lv.crsr->rec, 1);
      }
      if (pushed) v.fm->fm_opts_pop();
      // The lock held before this read belongs to the old key, so that key is put back for the
      // unlock. Moving from key A to B: key = A, 'u', key = B.
      if (held && (v.lock_mode || !VAL_BUF::equal(&kept, &lv.key))) {
        VAL_BUF now{};
        VAL_BUF::assign(&now, &lv.key);
        VAL_BUF::assign(&lv.key, &kept);
        v.fm->fm_exec('u', &lv.crsr->rec, 1);
        VAL_BUF::assign(&lv.key, &now);
        VAL_BUF::free(&now);
      }
      VAL_BUF::free(&kept);
      v.fm->fm_exec('c', &lv.crsr->rec, 0);
      if (rt) rt->db_trans_request(6);
      if (want && retry.again()) continue;
      break;
    }
  }
  lv.lock_failed = 0;
  if (r == LINK_READ_NONE) {
    v.link_fields_reset(l);
    v.link_fields_init(l, '*');
    v.exit_code = 0;
  } else if (v.lock_mode) {
    lv.lock_held = r == 0 ? 1 : 0;
    lv.lock_failed = r == LINK_READ_LOCKED || r == LINK_READ_EXIT ? 1 : 0;
  }
  // The null flag must be set before the success field, which reads it: result 60 gives 0 in a 'B'
  // field and 1 in another.
  if (r != 0) lv.key.is_null = 1;
  lv.fetched = r == 0 ? 1 : 0;
  view_link_success_set(v, st, l, 0);
  return r;
}

int32_t view_link_fetch(TASK_VIEW& v, LINK_READ_STATE& st, int32_t l) {
  LINK_VIEW& lv = v.links[static_cast<size_t>(l)];
  if (lv.crsr) {
    if (v.lock_mode) lv.crsr->rec.options.set_flag(OPT_LOCK);
    else lv.crsr->rec.options.reset_flag(OPT_LOCK);
  }
  int pushed = 0;
  if (v.lock_mode && v.fm->fm_opts_test('M') && st.exit_letter == 'h') {
    v.fm->fm_opts_push('r', 'M');
    pushed = 1;
  } else if (v.lock_mode && v.fm->fm_opts_test('R') && !v.fm->fm_opts_test('U')) {
    v.fm->fm_opts_push('U', ' ');
    pushed = 1;
  }
  const int32_t r = view_link_read(v, st, l);
  if (pushed) v.fm->fm_opts_pop();
  if (r == LINK_READ_LOCKED) v.link_fields_reset(l);
  if (r != LINK_READ_EXIT) view_link_success_set(v, st, l, 0);
  const VIEW_LINK& lk = v.link(l);
  // The loop counts fields from 0 and rt_field_changed from 1. An announcement can fetch further
  // links through view_link_fetch, so this call may be nested.
  for (int32_t f = lk.first_field; f < lk.first_field + lk.field_count; ++f) rt_field_changed(gctx_current(), f + 1, 0);
  if (r == LINK_READ_LOCKED || r == LINK_READ_EXIT) {
    // A link another user holds: the task holds its record.
    st.exit_letter = 'h';
    st.handled = 1;
    st.verified = 0;
  }
  return r;
}
