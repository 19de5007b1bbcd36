// POS_CACHE: the positions of the rows a task's view has shown, in display
// order. A row holds the main record's position (cell 0) and, for each
// link, the key of the link record that went with it (cell k). Row ids
// (for browser clients) are handed out by a counter that lives as long as
// the cache; cell ids by a counter that a clear resets.
#pragma once

#include <cstdint>

#include "base/core/containers.h"
#include "fm/def/val_buf.h"


struct POS_CACHE {
  struct PosElement {
    VAL_BUF value;
    int32_t cell_id;
  };
  struct ClientInfo {
    int32_t row_id;
    int32_t word;
    uint8_t flag;
  };
  static constexpr int32_t NO_ROW_ID = static_cast<int32_t>(0x80000000u);

  VEC_TMPL<PosElement> cells;
  int32_t columns = 0;
  uint32_t current = 0;
  int32_t last = 0;
  int32_t first = 0;
  int32_t keep_index = 0;
  int32_t next_row_id = 0;
  int32_t next_cell_id = 0;
  VEC_TMPL<ClientInfo> clients;

  POS_CACHE() = default;
  POS_CACHE(int32_t cols, int32_t keep) : columns(cols), keep_index(keep) {}
  ~POS_CACHE();
  POS_CACHE(const POS_CACHE&) = delete;
  POS_CACHE& operator=(const POS_CACHE&) = delete;

  POS_CACHE* dup() const;
  void load_from(const POS_CACHE& other);

  uint32_t rows() const { return cells.count() / static_cast<uint32_t>(columns + 1); }
  void row_insert(const VAL_BUF* value, int32_t column, uint32_t p, int32_t row_id);
  void row_prepend(const VAL_BUF* v, int32_t id = NO_ROW_ID) { row_insert(v, 0, 0, id); }
  void row_prepend_col(const VAL_BUF* v, int32_t c, int32_t id = NO_ROW_ID) { row_insert(v, c, 0, id); }
  void row_append(const VAL_BUF* v, int32_t id = NO_ROW_ID) { row_insert(v, 0, rows(), id); }
  void row_append_col(const VAL_BUF* v, int32_t c, int32_t id = NO_ROW_ID) { row_insert(v, c, rows(), id); }
  void row_insert_after_cur(const VAL_BUF* v, int32_t id = NO_ROW_ID) { row_insert_after_cur_col(v, 0, id); }
  void row_insert_after_cur_col(const VAL_BUF* v, int32_t c, int32_t id = NO_ROW_ID);
  void row_delete_cur();
  void clear();

  VAL_BUF* cell(uint32_t row, uint32_t column);
  VAL_BUF* row_pos(uint32_t row) { return cell(row, 0); }
  VAL_BUF* first_pos() { return cell(1, 0); }
  VAL_BUF* first_cell(uint32_t c) { return cell(1, c); }
  VAL_BUF* last_pos() { return cell(rows(), 0); }
  VAL_BUF* last_cell(uint32_t c) { return cell(rows(), c); }
  VAL_BUF* cur_pos() { return cell(current, 0); }
  VAL_BUF* cur_cell(uint32_t c) { return cell(current, c); }
  void cell_set(uint32_t row, const VAL_BUF* value, uint32_t column, int32_t row_id, int set_id);
  void pos_set(uint32_t row, const VAL_BUF* value, int32_t row_id) { cell_set(row, value, 0, row_id, 1); }
  int32_t cell_id_at(uint32_t row) const;
  VAL_BUF* find_by_cell_id(int32_t id);

  int32_t row_index_of(const VAL_BUF* position) const;
  int32_t cell_id_of(const VAL_BUF* position) const;
  void set_cur_by_pos(const VAL_BUF* position);

  uint32_t cur_row() const { return current; }
  void set_cur_row(uint32_t r) { current = r; }
  void cur_row_next() { ++current; }
  void cur_row_prev() {
    if (current > 0) --current;
  }
  int32_t has_last() const { return last; }
  void set_has_last(int32_t f) { last = f; }
  int32_t has_first() const { return first; }
  void set_has_first(int32_t f) { first = f; }
  void set_first_last(int32_t f) { first = last = f; }

  int32_t index_of_row_id(int32_t id) const;
  int32_t row_id_at(int32_t row) const;
  void row_id_set(int32_t row, int32_t id);
  int32_t row_id_of_pos(const VAL_BUF* position) const { return row_id_at(row_index_of(position) + 1); }
  VAL_BUF* pos_of_row_id(int32_t id);
  int32_t word_of_row_id(int32_t id) const;
  void word_set(int32_t row, int32_t value);
  void words_set_all(int32_t value);
  void cur_flag_set(uint8_t value);
  uint8_t cur_flag() const;

  // Copies the positions of rows 1, 2, ... into the rows on screen (at
  // most visible and at most rows()); filled = copied + 1; the current
  // screen row 1. The count copied.
  uint32_t to_screen_rows(VAL_BUF* screen, uint32_t visible, int32_t* filled, int32_t* current_row);
};
