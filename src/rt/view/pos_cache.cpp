// The position cache of a task's view.
#include "rt/view/pos_cache.h"

POS_CACHE::~POS_CACHE() { clear(); }

// The cells lie in one flat array with columns + 1 cells a row, and p counts rows from 0. With
// columns = 2, row p = 4 starts at cell 12. Only the given column receives a value and a cell id.
void POS_CACHE::row_insert(const VAL_BUF* value, int32_t column, uint32_t p, int32_t row_id) {
  if (row_id == NO_ROW_ID) row_id = next_row_id++;
  const uint32_t width = static_cast<uint32_t>(columns + 1);
  PosElement* row = cells.splice(p * width, 0, width);
  ++next_cell_id;
  PosElement& e = row[column];
  e.cell_id = next_cell_id;
  VAL_BUF::setup(&e.value, value->size);
  VAL_BUF::assign(&e.value, value);
  if (keep_index) {
    // With keep_index, clients holds one entry per row in the same order, so each insert or delete
    // of a row has to be made in both arrays.
    ClientInfo* ci = clients.splice(p, 0, 1);
    *ci = ClientInfo{row_id, 0, 0};
  }
}

void POS_CACHE::row_insert_after_cur_col(const VAL_BUF* v, int32_t c, int32_t id) {
  // The current row counts from 1, with 0 for none, so as a 0-based index it already names the
  // place after that row. With current 2 of 5 rows, the new one becomes row 3 and current 3. A
  // current past the end appends.
  const uint32_t at = current <= rows() ? current : rows();
  row_insert(v, c, at, id);
  current = at + 1;
}

void POS_CACHE::row_delete_cur() {
  if (current == 0 || current > rows()) return;
  const uint32_t width = static_cast<uint32_t>(columns + 1);
  const uint32_t at = (current - 1) * width;
  // The values are freed before the splice drops their cells, since afterwards they could not be
  // reached.
  for (uint32_t i = 0; i < width; ++i) VAL_BUF::free(&cells[at + i].value);
  cells.splice(at, width, 0);
  if (keep_index && current - 1 < clients.count()) clients.splice(current - 1, 1, 0);
  // The row before becomes current. Deleting row 1 gives 0, no current row.
  --current;
}

void POS_CACHE::clear() {
  for (uint32_t i = 0; i < cells.count(); ++i) VAL_BUF::free(&cells[i].value);
  if (cells.count()) cells.splice(0, cells.count(), 0);
  if (clients.count()) clients.splice(0, clients.count(), 0);
  // The cell ids start over, but next_row_id runs on, so row ids handed out before are not given
  // again to new rows.
  current = 0;
  next_cell_id = 0;
  last = first = 0;
}

// The copy is allocated here and belongs to the caller.
POS_CACHE* POS_CACHE::dup() const {
  auto* c = new POS_CACHE(columns, keep_index);
  c->load_from(*this);
  return c;
}

void POS_CACHE::load_from(const POS_CACHE& o) {
  // The old content goes first, so o must be another cache than this one.
  clear();
  columns = o.columns;
  keep_index = o.keep_index;
  if (o.cells.count()) {
    PosElement* to = cells.splice(0, 0, o.cells.count());
    for (uint32_t i = 0; i < o.cells.count(); ++i) {
      const PosElement& from = o.cells[i];
      to[i].cell_id = from.cell_id;
      // Each value gets its own buffer, so the two caches can be changed and freed apart. An empty
      // value is not assigned, which is why the null flag is copied by itself.
      VAL_BUF::setup(&to[i].value, from.value.size);
      if (from.value.size) VAL_BUF::assign(&to[i].value, &from.value);
      to[i].value.is_null = from.value.is_null;
    }
  }
  if (o.clients.count()) {
    ClientInfo* to = clients.splice(0, 0, o.clients.count());
    for (uint32_t i = 0; i < o.clients.count(); ++i) to[i] = o.clients[i];
  }
  current = o.current;
  last = o.last;
  first = o.first;
  next_row_id = o.next_row_id;
  next_cell_id = o.next_cell_id;
}

VAL_BUF* POS_CACHE::cell(uint32_t row, uint32_t column) {
  if (row < 1 || column > static_cast<uint32_t>(columns)) return nullptr;
  // Rows count from 1 and columns from 0: row 3, column 1 with columns = 2 is cell 7. The product
  // is taken in 64 bits so that a large row cannot wrap round to a valid cell.
  const uint64_t i = static_cast<uint64_t>(row - 1) * static_cast<uint32_t>(columns + 1) + column;
  return i < cells.count() ? &cells[static_cast<uint32_t>(i)].value : nullptr;
}

void POS_CACHE::cell_set(uint32_t row, const VAL_BUF* value, uint32_t column, int32_t row_id, int set_id) {
  VAL_BUF* c = cell(row, column);
  if (!c) return;
  // A value of another size needs a new buffer before the assignment.
  if (c->size != value->size) {
    VAL_BUF::free(c);
    VAL_BUF::setup(c, value->size);
  }
  VAL_BUF::assign(c, value);
  if (keep_index && set_id) row_id_set(static_cast<int32_t>(row), row_id);
}

int32_t POS_CACHE::cell_id_at(uint32_t row) const {
  if (row < 1 || row > rows()) return -1;
  return cells[(row - 1) * static_cast<uint32_t>(columns + 1)].cell_id;
}

VAL_BUF* POS_CACHE::find_by_cell_id(int32_t id) {
  for (uint32_t r = 1; r <= rows(); ++r)
    if (cell_id_at(r) == id) return row_pos(r);
  return nullptr;
}

int32_t POS_CACHE::row_index_of(const VAL_BUF* position) const {
  const uint32_t width = static_cast<uint32_t>(columns + 1);
  const uint32_t n = rows();
  auto at = [&](uint32_t r) { return VAL_BUF::equal(&cells[r * width].value, position) != 0; };
  // A position stands in one row. The rows a move asks for lie next to the
  // current one or at an edge: those are looked at first.
  const uint32_t cur = current > 0 && current <= n ? current - 1 : 0;
  // With row 5 current, the indexes tried are 4, 5, 3, 6, 2, then the last row, then all from the
  // top. The result counts from 0, and -1 means not found.
  for (uint32_t d = 0; d <= 2 && n; ++d) {
    if (cur + d < n && at(cur + d)) return static_cast<int32_t>(cur + d);
    if (d && cur >= d && at(cur - d)) return static_cast<int32_t>(cur - d);
  }
  if (n && at(n - 1)) return static_cast<int32_t>(n - 1);
  for (uint32_t r = 0; r < n; ++r)
    if (at(r)) return static_cast<int32_t>(r);
  return -1;
}

int32_t POS_CACHE::cell_id_of(const VAL_BUF* position) const {
  const int32_t i = row_index_of(position);
  return i < 0 ? -1 : cell_id_at(static_cast<uint32_t>(i + 1));
}

void POS_CACHE::set_cur_by_pos(const VAL_BUF* position) {
  const int32_t i = row_index_of(position);
  // A position that is not in the cache leaves the current row as it is.
  if (i >= 0) current = static_cast<uint32_t>(i + 1);
}

int32_t POS_CACHE::index_of_row_id(int32_t id) const {
  if (!keep_index) return -1;
  for (uint32_t i = 0; i < clients.count(); ++i)
    if (clients[i].row_id == id) return static_cast<int32_t>(i);
  return -1;
}

int32_t POS_CACHE::row_id_at(int32_t row) const {
  if (!keep_index || row < 1 || static_cast<uint32_t>(row) > clients.count()) return NO_ROW_ID;
  return clients[row - 1].row_id;
}

void POS_CACHE::row_id_set(int32_t row, int32_t id) {
  if (keep_index && row >= 1 && static_cast<uint32_t>(row) <= clients.count()) clients[row - 1].row_id = id;
}

VAL_BUF* POS_CACHE::pos_of_row_id(int32_t id) {
  const int32_t i = index_of_row_id(id);
  return i < 0 ? nullptr : row_pos(static_cast<uint32_t>(i + 1));
}

int32_t POS_CACHE::word_of_row_id(int32_t id) const {
  const int32_t i = index_of_row_id(id);
  // An unknown id gives 0, which is also the word a new row starts with, so the two cannot be told
  // apart here.
  return i < 0 ? 0 : clients[i].word;
}

void POS_CACHE::word_set(int32_t row, int32_t value) {
  if (keep_index && row >= 1 && static_cast<uint32_t>(row) <= clients.count()) clients[row - 1].word = value;
}

void POS_CACHE::words_set_all(int32_t value) {
  if (!keep_index) return;
  for (uint32_t i = 0; i < clients.count(); ++i) clients[i].word = value;
}

void POS_CACHE::cur_flag_set(uint8_t value) {
  // The current row may stand past the end, so it is checked against both arrays before the index
  // is used.
  if (!keep_index || current == 0 || current > rows() || current > clients.count()) return;
  clients[current - 1].flag = value;
}

uint8_t POS_CACHE::cur_flag() const {
  if (!keep_index || current == 0 || current > rows() || current > clients.count()) return 0;
  return clients[current - 1].flag;
}

uint32_t POS_CACHE::to_screen_rows(VAL_BUF* screen, uint32_t visible, int32_t* filled, int32_t* current_row) {
  uint32_t n = 0;
  // The screen array needs room for visible values. Copying starts at the cache's first row,
  // wherever the current one is.
  for (; n < visible && n < rows(); ++n) VAL_BUF::assign(&screen[n], row_pos(n + 1));
  *filled = static_cast<int32_t>(n) + 1;
  *current_row = 1;
  return n;
}
