// Fuzz target of the vector reader and the Buf readers.
//
// Input: a mode byte. Even: the rest is the data of a BLOB read as a
// serialised vector; what parses is written again and must parse to the
// same bytes, and its cells, partial parses, conversion and table
// description (into a data-source definition) are walked.
// Odd: eight parameter bytes (reader, position, type, size, count, by-ref,
// header), then the data of a BLOB variable that every Buf reader reads
// (and the copy for a user procedure is made of), with a valid buffer
// header put in front when the header byte is odd.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/core/blob.h"
#include "base/core/byte_codec.h"
#include "builtins/buf/buf_blob.h"
#include "builtins/register.h"
#include "builtins/vec/vector_val.h"
#include "expr/exp_ctx.h"
#include "expr/func_tab.h"
#include "fm/def/dsrc_def.h"
#include "props/model/model.h"
#include "support/exp_task_rig.h"

namespace {

// A task whose only variable is the fuzzed BLOB, on the real runtime.
EXP_TASK_RIG& rig() {
  static EXP_TASK_RIG* r = [] {
    model_defaults().rebuild(nullptr);
    auto* made = new EXP_TASK_RIG(1);
    EXP_RIG_VAR v;
    v.attr = 'O';
    made->current().vars = {v};
    return made;
  }();
  return *r;
}
EXP_RIG_VAR& fuzzed() { return rig().var(0, 1); }

void set_blob(BLOB_TYPE& b, const uint8_t* p, size_t n) {
  blob_free_data(&b, 1);
  b.length = static_cast<uint32_t>(n);
  blob_alloc_data(&b);
  if (n) std::memcpy(b.data, p, n);
}

void vector_case(const uint8_t* data, size_t size) {
  BLOB_TYPE b;
  set_blob(b, data, size);
  VECTOR_VAL v;
  if (v.from_blob(&b)) {
    BLOB_TYPE out;
    v.to_blob(&out);
    VECTOR_VAL again;
    if (!again.from_blob(&out)) __builtin_trap();
    BLOB_TYPE out2;
    again.to_blob(&out2);
    if (out.length != out2.length || std::memcmp(out.data, out2.data, out.length) != 0) __builtin_trap();
    std::vector<uint8_t> cell(static_cast<size_t>(v.cell_size()) + 1);
    std::vector<uint8_t> nulls(static_cast<size_t>(v.part_count()) + 1);
    const uint32_t n = v.cell_count();
    for (uint32_t i = 0; i <= n + 1 && i < 64; ++i) {
      v.get_cell(i, cell.data(), nulls.data());
      v.cell_ptr(i);
      VECTOR_VAL part;
      vector_cell_at(&b, i, part);
    }
    v.for_each_blob([](const BLOB_TYPE&, void*) {}, nullptr);
    if (v.table_flag()) {
      DSRC_DEF def{};
      def.field_count = std::min(v.part_count(), 64);
      dsrc_def_alloc(&def);
      if (v.table_to_dsrc(&def)) {
        for (int32_t k = 0; k < def.key_count; ++k)
          if (def.keys[k].first_seg < 0 || def.keys[k].first_seg + def.keys[k].seg_count > def.seg_count) __builtin_trap();
        VECTOR_VAL table;
        table.build(v.part_count(), v.cell_attrs().data(), v.part_sizes().data(), nullptr, false, false, false);
        table.table_from_dsrc(&def);
      }
      dsrc_def_free(&def, 0);
    }
    VECTOR_VAL alpha;
    const int32_t size5 = 5;
    alpha.build(1, "A", &size5, "     ", false, true, true);
    BLOB_TYPE target;
    alpha.to_blob(&target);
    target.attr2 = 'A';
    vector_types_match(&b, &target);
    vector_convert(&target, &b);
    blob_free_data(&target, 1);
    blob_free_data(&out, 1);
    blob_free_data(&out2, 1);
  }
  vector_blob_cell_count(&b);
  blob_free_data(&b, 1);
}

void num_cell(EXP_CELL& c, int32_t v) {
  std::memset(static_cast<void*>(&c), 0, sizeof c);
  c.type = 'N';
  c.storage = CELL_PLAIN;
  exp_num_set_int(c.num(), v);
}

void buffer_case(const uint8_t* data, size_t size) {
  if (size < 8) return;
  const uint8_t* p = data;
  const int reader = p[0] % 11;
  const int32_t pos = p[1] - 8;
  const int32_t type = p[2] % 14 - 1;
  const int32_t len = p[3] * 3 - 2;
  const int32_t count = p[4] % 40;
  const bool by_ref = p[5] & 1;
  const int kind = p[6] % 8;
  std::vector<uint8_t> bytes;
  if (p[7] & 1) {
    const uint8_t head[12] = {'B', 'M', 0x12, 0x34, 0x12 ^ 0x34, 0x12 & 0x34, '@', '#', 0, 0, 0, 0};
    bytes.assign(head, head + 12);
  }
  bytes.insert(bytes.end(), data + 8, data + size);
  BLOB_TYPE& var_blob = fuzzed().blob;
  set_blob(var_blob, bytes.data(), bytes.size());
  var_blob.kind = BLOB_KIND_VECTOR;
  fuzzed().is_null = 0;

  // The copy for a user procedure: every slot outside the blocks is 0.
  if (reader == 10) {
    const int64_t n = len < 0 ? 0 : len;
    std::vector<uint8_t> out(static_cast<size_t>(n) + 1);
    BUF_MARSHAL blocks;
    if (buf_data_marshal(&var_blob, out.data(), n, blocks)) {
      std::vector<std::pair<uint32_t, uint32_t>> refs;
      if (buf_refs_list(&var_blob, &refs))
        for (const auto& r : refs)
          if (static_cast<int64_t>(r.first) + 4 <= n && !blocks.block_at(r.first) && bytes::get_le32(out.data() + r.first) != 0)
            __builtin_trap();
    }
    blob_free_data(&var_blob, 1);
    return;
  }
  static const uint16_t ops[10] = {433, 434, 435, 436, 437, 438, 439, 441, 442, 456};
  EXP_CTX& ctx = rig().ctx();
  EXP_CELL cells[8];
  std::memset(static_cast<void*>(cells), 0, sizeof cells);
  cells[0].storage = CELL_PLAIN;
  num_cell(cells[1], 1);
  num_cell(cells[2], pos);
  const uint16_t op = ops[reader];
  int32_t argc = func_tab[op].argc;
  switch (op) {
    case 433:  // alpha: type, length, by ref
    case 438:  // blob: type, size, by ref
      num_cell(cells[3], type);
      num_cell(cells[4], len);
      num_cell(cells[5], 0);
      cells[5].type = 'B';
      cells[5].logical() = by_ref;
      break;
    case 456:  // variant: by ref
      num_cell(cells[3], 0);
      cells[3].type = 'B';
      cells[3].logical() = by_ref;
      break;
    case 434:
      num_cell(cells[3], type);
      num_cell(cells[4], len);
      break;
    case 439:  // vector: kind, count, by ref, type, size
      num_cell(cells[3], kind);
      num_cell(cells[4], count);
      num_cell(cells[5], 0);
      cells[5].type = 'B';
      cells[5].logical() = by_ref;
      num_cell(cells[6], type);
      num_cell(cells[7], len);
      break;
    case 442:  // BlobSize of the variable's BLOB
      std::memset(static_cast<void*>(&cells[1]), 0, sizeof cells[1]);
      cells[1].type = 'O';
      cells[1].storage = CELL_PLAIN;
      cells[1].data = &var_blob;
      cells[1].length = EXP_BLOB_LEN;
      break;
    default:
      num_cell(cells[3], type);
      break;
  }
  EXP_CELL* const kept = ctx.cur_cell;
  ctx.cur_cell = cells;
  if (exp_body_fn body = func_body(op)) body(ctx, argc);
  ctx.cur_cell = kept;
  exp_cell_release(cells[0]);
  blob_free_data(&var_blob, 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rig();
  if (size == 0) return 0;
  if (data[0] % 2 == 0)
    vector_case(data + 1, size - 1);
  else
    buffer_case(data + 1, size - 1);
  return 0;
}
