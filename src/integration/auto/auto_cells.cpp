#include "integration/auto/auto_cells.h"

#include <cstring>

#include "base/core/memory.h"

void auto_cell_number(EXP_CTX& ctx, double d) {
  EXP_CELL& c = *ctx.cur_cell;
  exp_cell_release(c);
  c.type = 'N';
  c.storage = CELL_PLAIN;
  c.is_null = 0;
  c.data = nullptr;
  c.length = NUM_SIZE;
  ctx.num().from_double(c.num(), d);
}

void auto_cell_int(EXP_CTX& ctx, int32_t v) {
  EXP_CELL& c = *ctx.cur_cell;
  exp_cell_release(c);
  c.type = 'N';
  c.storage = CELL_PLAIN;
  c.is_null = 0;
  c.data = nullptr;
  c.length = NUM_SIZE;
  num_from_int(c.num(), v);
}

void auto_cell_logical(EXP_CTX& ctx, bool v) {
  EXP_CELL& c = *ctx.cur_cell;
  exp_cell_release(c);
  c.type = 'B';
  c.storage = CELL_PLAIN;
  c.is_null = 0;
  c.data = nullptr;
  exp_num_set_logical(c.num(), v ? 1 : 0);
}

void auto_cell_text(EXP_CTX& ctx, const std::string& text) {
  EXP_CELL& c = *ctx.cur_cell;
  exp_cell_release(c);
  c.type = 'A';
  c.is_null = 0;
  c.length = static_cast<int32_t>(text.size());
  if (text.size() < static_cast<size_t>(EXP_INLINE_TEXT)) {
    std::memcpy(c.inline_data.text, text.data(), text.size());
    c.inline_data.text[text.size()] = 0;
    c.data = c.inline_data.text;
    c.storage = CELL_PLAIN;
  } else {
    char* p = static_cast<char*>(mem_zalloc(static_cast<int32_t>(text.size() + 1)));
    std::memcpy(p, text.data(), text.size());
    c.data = p;
    c.storage = CELL_OWNED_BLOCK;
  }
}
