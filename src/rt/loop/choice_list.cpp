// The table-fed choice lists of data controls.
#include "rt/loop/choice_list.h"

#include <cstring>

#include "base/value/num.h"
#include "props/field/fld_def.h"
#include "rt/view/task_view.h"

namespace {

// A missing definition is treated as alpha. Alpha text loses trailing blanks and zero bytes, so
// "Red   " gives "Red"; leading blanks stay.
std::string default_text(const FLD_DEF* fd, const uint8_t* v, int32_t size) {
  switch (fd ? fd->attribute : 'A') {
    case 'A':
    case 'M': {
      std::string s(reinterpret_cast<const char*>(v), static_cast<std::size_t>(size));
      while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
      return s;
    }
    case 'B': return v[0] ? "True" : "False";
    default: {
      NUM_TYPE n;
      // Copies at most NUM_SIZE bytes, so that a longer field can't run past the number.
      std::memcpy(n.b, v, static_cast<std::size_t>(size < NUM_SIZE ? size : NUM_SIZE));
      return std::to_string(num_to_long(n, NUM_PREC_STD));
    }
  }
}

}  // namespace

int32_t data_control_value_width(char type, int32_t size) { return type == 'B' ? 1 : size; }

int data_control_range_cached(DATA_CONTROL& dc, const std::vector<uint8_t>* range) {
  for (std::size_t i = 0; i < dc.cache.size(); ++i)
    if (range && dc.cache[i].ranged && dc.cache[i].range == *range) {
      dc.current = static_cast<int32_t>(i);
      return 0;
    }
  // A control without range segments adds its one list on the first call and finds it here on
  // later ones.
  if (dc.cache.size() == 1 && !range) {
    dc.current = 0;
    return 0;
  }
  CHOICE_ITEMS e;
  if (range) {
    e.ranged = true;
    e.range = *range;
  }
  dc.cache.push_back(std::move(e));
  dc.current = static_cast<int32_t>(dc.cache.size()) - 1;
  return 1;
}

int32_t data_control_table_read(DATA_CONTROL& dc, const std::vector<uint8_t>* range) {
  if (!dc.source) return 0;
  const bool is_new = data_control_range_cached(dc, range) != 0;
  CHOICE_ITEMS& it = dc.cache[static_cast<std::size_t>(dc.current)];
  // A list without items is read again even when its range is known, so an empty table is scanned
  // on each call.
  if (!is_new && it.has_text()) return 0;
  TASK_VIEW& v = *dc.source;
  const FLD_DEF* vf = v.field_def(dc.value_field);
  const FLD_DEF* df = v.field_def(dc.display_field);
  if (!vf || !df) return 0;
  const int32_t vsize = fld_def_value_size(vf);
  const int32_t dsize = fld_def_value_size(df);
  const int32_t width = dc.width > 0 ? dc.width : data_control_value_width(dc.type, vsize);
  // Compare and copy stop at the shorter length. With a 10 byte field and width 4, values alike in
  // their first 4 bytes become one item; with a 4 byte field and width 10, the last 6 bytes keep
  // their fill.
  const int32_t cmp = vsize < width ? vsize : width;
  it.display.clear();
  it.values.clear();
  it.nulls.clear();
  bool null_listed = false;
  // The old items are already cleared here. A failed open returns nonzero even when the view gives
  // no code.
  if (v.view_open_at(0, 0, nullptr) != 0) return v.exit_code ? v.exit_code : 1;
  while (v.view_scan_run()) {
    uint8_t* st = nullptr;
    const uint8_t* value = v.field_value(dc.value_field, &st);
    if (!value) continue;
    const bool is_null = st && *st;
    if (is_null && !dc.allow_null) continue;
    // Each value once; at most one null item.
    if (is_null) {
      if (null_listed) continue;
      null_listed = true;
    } else {
      bool listed = false;
      // Null items hold fill bytes, so they are left out of the compare; otherwise a real blank or
      // zero value would seem listed already.
      for (int32_t i = 0; i < it.count() && !listed; ++i)
        listed = !it.nulls[static_cast<std::size_t>(i)] &&
                 std::memcmp(it.values.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(width), value,
                             static_cast<std::size_t>(cmp)) == 0;
      if (listed) continue;
    }
    // A null item takes its width too, which keeps item i at byte i * width.
    const std::size_t at = it.values.size();
    it.values.resize(at + static_cast<std::size_t>(width), dc.type == 'A' ? ' ' : 0);
    if (!is_null) std::memcpy(it.values.data() + at, value, static_cast<std::size_t>(cmp));
    it.nulls.push_back(is_null ? 1 : 0);
    uint8_t* dst = nullptr;
    const uint8_t* dv = v.field_value(dc.display_field, &dst);
    const bool dnull = dst && *dst;
    // A null display value adds no text but still gets its comma, as in "Red,,Blue", so texts and
    // values stay in step.
    if (dv && !dnull) it.display += dc.format ? dc.format(df, dv) : default_text(df, dv, dsize);
    it.display += ',';
  }
  // The code is taken before the cursor is closed; VIEW_END is the normal end of the scan and is
  // returned as 0.
  const int32_t code = v.exit_code;
  v.view_cursor_close();
  if (!it.display.empty()) it.display.pop_back();
  return code == VIEW_END || code == 0 ? 0 : code;
}
