#include "repository/reloc/task_reloc.h"

#include <vector>

#include "base/core/byte_codec.h"
#include "expr/exp_flags.h"

namespace {

// Words of the stored entries (machine order).
int32_t word_at(const uint8_t* r, int32_t offset) { return bytes::get_le32s(r + offset); }

// Record `number` (1-based) of a table, or null.
uint8_t* record(const RELOC_TABLE& t, int32_t number, int32_t size) {
  if (t.data == nullptr || number < 1 || number > t.count) return nullptr;
  return t.data + static_cast<std::ptrdiff_t>(number - 1) * size;
}

// Task field entry.
constexpr int32_t FLD_INIT_EXPR = 8;
constexpr int32_t FLD_WORD_28 = 28;
constexpr int32_t FLD_UPDATE_COUNT = 36;
constexpr int32_t FLD_UPDATE_FIRST = 40;
constexpr int32_t FLD_KIND = 60;
constexpr int32_t FLD_LETTER = 69;
// Operation entry.
constexpr int32_t OP_RECORD = 4;
constexpr int32_t OP_COND = 8;
constexpr int32_t OP_KIND = 16;
constexpr int32_t OP_LETTER = 19;
// Handler entry.
constexpr int32_t HDL_KIND = 4;
constexpr int32_t HDL_SUB_KIND = 5;
constexpr int32_t HDL_FIRST_OP = 20;
constexpr int32_t HDL_OP_COUNT = 24;
constexpr int32_t HDL_LETTER = 80;
// Sub-task record.
constexpr int32_t TREC_KIND = 64;

// Operation kinds read here.
enum : int32_t {
  OPK_FIELD_EXPR = 1,
  OPK_EXPR = 2,
  OPK_UPDATE = 3,
  OPK_CLIENT_5 = 5,
  OPK_CLIENT_6 = 6,
  OPK_CALL = 7,
  OPK_8 = 8,
  OPK_9 = 9,
  OPK_SERVER_10 = 10,
  OPK_SERVER_11 = 11,
  OPK_SERVER_12 = 12,
  OPK_13 = 13,
  OPK_14 = 14,
};

class MARKS {
 public:
  MARKS(RELOC_STACK& stack, RELOC_TASK& task) : stack_(stack), task_(task) {}

  void run();

 private:
  // Letters merged from the parts of an operation.
  char expr_letter(int32_t e) const {
    if (e < 1 || e > task_.expr_count || task_.exprs == nullptr) return 'D';
    const int32_t f = exp_entry_flags(task_.exprs[e - 1]);
    if (f & EXP_FLAG_UI) return 'C';
    if (f & EXP_FLAG_ENGINE) return 'S';
    return 'D';
  }
  char cond_letter(int32_t c) const { return c < 0 ? expr_letter(-c) : 'D'; }
  const RELOC_TASK* task_at(int32_t level) const {
    if (level == 0) return &task_;
    return stack_.task_at_level != nullptr ? stack_.task_at_level(level, stack_.lookup_word) : nullptr;
  }
  // Field f of the task at level l, or null.
  const uint8_t* field_of(int32_t level, int32_t f) const {
    const RELOC_TASK* t = task_at(level);
    return t == nullptr ? nullptr : record(t->fields, f, RELOC_FIELD_SIZE);
  }
  char field_letter(int32_t level, int32_t f) const {
    const uint8_t* r = field_of(level, f);
    return r != nullptr && r[FLD_LETTER] == 'S' ? 'S' : 'D';
  }
  char arg_kind(int32_t handler) const {
    return task_.handler_arg_kinds != nullptr ? task_.handler_arg_kinds[handler - 1] : 0;
  }
  // The update operations of a field: their numbers in the operation list.
  template <class F>
  void each_update(const uint8_t* field, F&& f) const {
    const int32_t count = word_at(field, FLD_UPDATE_COUNT);
    const int32_t first = word_at(field, FLD_UPDATE_FIRST);
    for (int32_t k = 0; k < count; ++k) {
      const uint8_t* n = record(task_.op_list, first + k, 4);
      if (n == nullptr) break;
      const uint8_t* op = record(task_.ops, word_at(n, 0), RELOC_OP_SIZE);
      if (op != nullptr) f(op);
    }
  }
  char call_start(const uint8_t* r) const;
  char op_letter(int32_t k) const;
  char handler_letter(int32_t h) const;

  RELOC_STACK& stack_;
  RELOC_TASK& task_;
};

char MARKS::call_start(const uint8_t* r) const {
  switch (r[100]) {
    case 'E':
      return 'M';
    case 'P': {
      const int32_t number = word_at(r, 0);
      const int32_t comp = word_at(r, 4);
      char kind = 0;
      if (number != 0 && comp != -2 && stack_.program_kind != nullptr)
        kind = stack_.program_kind(comp, number, stack_.lookup_word);
      return kind == 0 || kind == 'R' ? 'C' : 'S';
    }
    case 'T': {
      const uint8_t* sub = record(task_.subtasks, word_at(r, 0), RELOC_SUBTASK_SIZE);
      return sub != nullptr && sub[TREC_KIND] == 'R' ? 'C' : 'S';
    }
    default:
      return 'S';
  }
}

char MARKS::op_letter(int32_t k) const {
  const uint8_t* op = record(task_.ops, k, RELOC_OP_SIZE);
  const int32_t kind = op[OP_KIND];
  if (kind != 0) {
    for (int32_t h = 1; h <= task_.handlers.count; ++h) {
      const uint8_t* hd = record(task_.handlers, h, RELOC_HANDLER_SIZE);
      const int32_t first = word_at(hd, HDL_FIRST_OP);
      if (first <= k && static_cast<int64_t>(k) < static_cast<int64_t>(first) + word_at(hd, HDL_OP_COUNT)) {
        if (hd[HDL_KIND] == 'H' && arg_kind(h) == 'R') return 'S';
        break;
      }
    }
  }
  const int32_t size = reloc_kind_record_size(kind);
  const uint8_t* r = size != 0 ? record(task_.kind_records[kind], word_at(op, OP_RECORD), size) : nullptr;
  char l = 'D';
  auto merge = [&l](char added) { l = cs_merge(l, added); };
  auto args = [&](int32_t count, int32_t first, bool fields) {
    for (int32_t a = 0; a < count; ++a) {
      const uint8_t* arg = record(task_.args, first + a, RELOC_ARG_SIZE);
      if (arg == nullptr) break;
      const int32_t e = word_at(arg, 12);
      if (e != 0)
        merge(expr_letter(e));
      else if (fields)
        merge(field_letter(word_at(arg, 4), word_at(arg, 8)));
    }
  };
  switch (kind) {
    case OPK_EXPR:
      merge('C');
      if (r != nullptr) merge(expr_letter(word_at(r, 0)));
      break;
    case OPK_CLIENT_5:
    case OPK_CLIENT_6:
      merge('C');
      break;
    case OPK_CALL:
      if (r == nullptr) {
        merge('S');
        break;
      }
      merge(call_start(r));
      merge(expr_letter(word_at(r, 24)));
      merge(cond_letter(word_at(r, 20)));
      merge(expr_letter(word_at(r, 96)));
      merge(expr_letter(word_at(r, 40)));
      merge(cond_letter(word_at(r, 28)));
      args(word_at(r, 12), word_at(r, 16), true);
      break;
    case OPK_8:
      if (r != nullptr) {
        merge(expr_letter(word_at(r, 0)));
        merge(field_letter(word_at(r, 4), word_at(r, 8)));
      }
      break;
    case OPK_9:
      if (r != nullptr) {
        const int32_t level = word_at(r, 0);
        const int32_t f = word_at(r, 4);
        merge(expr_letter(word_at(r, 8)));
        merge(field_letter(level, f));
        if (r[12] == 'I' && f > 0) {
          const uint8_t* fld = field_of(level, f);
          if (fld != nullptr && word_at(fld, FLD_WORD_28) > 0) merge('S');
        }
      }
      break;
    case OPK_SERVER_10:
    case OPK_SERVER_11:
    case OPK_SERVER_12:
      merge('S');
      break;
    case OPK_13:
      merge('S');
      if (r != nullptr) merge(expr_letter(word_at(r, 0)));
      break;
    case OPK_14:
      merge('C');
      if (r != nullptr) {
        merge(expr_letter(word_at(r, 0)));
        merge(cond_letter(word_at(r, 76)));
        args(word_at(r, 80), word_at(r, 84), word_at(r, 76) != 'N');
      }
      break;
    default:
      break;
  }
  merge(cond_letter(word_at(op, OP_COND)));
  return l;
}

char MARKS::handler_letter(int32_t h) const {
  const uint8_t* hd = record(task_.handlers, h, RELOC_HANDLER_SIZE);
  if (hd[HDL_KIND] == 'T') return hd[HDL_SUB_KIND] == 'P' ? 'S' : 'C';
  if (arg_kind(h) == 'R') return 'S';
  char l = 'D';
  const int32_t first = word_at(hd, HDL_FIRST_OP);
  const int32_t count = word_at(hd, HDL_OP_COUNT);
  for (int32_t k = 0; k < count; ++k) {
    const uint8_t* op = record(task_.ops, first + k, RELOC_OP_SIZE);
    if (op == nullptr) break;
    l = cs_merge(l, static_cast<char>(op[OP_LETTER]));
  }
  return l;
}

void MARKS::run() {
  const int32_t n = task_.fields.data != nullptr && task_.fields.count > 0 ? task_.fields.count : 0;
  std::vector<bool> scratch(static_cast<std::size_t>(n) + 1);
  for (int32_t e = 0; e < task_.expr_count && task_.exprs != nullptr; ++e) {
    EXP_ENTRY& entry = task_.exprs[e];
    uint8_t flags = static_cast<uint8_t>(entry.flags);
    expr_cs_scan(reloc_expr_code(task_, e + 1), entry.length, nullptr, &scratch, flags);
    entry.flags = (entry.flags & ~0xFF) | flags;
  }
  // Bit i of each set stands for field i (1..n).
  std::vector<bool> client(static_cast<std::size_t>(n) + 1, true);
  std::vector<bool> initial(client), virt(client);
  for (int32_t i = n; i >= 1; --i) {
    const uint8_t* fld = record(task_.fields, i, RELOC_FIELD_SIZE);
    const int32_t init = word_at(fld, FLD_INIT_EXPR);
    if (init > 0 && init <= task_.expr_count && task_.exprs != nullptr && (exp_entry_flags(task_.exprs[init - 1]) & EXP_FLAG_ENGINE))
      initial[static_cast<std::size_t>(i)] = false;
    each_update(fld, [&](const uint8_t* op) {
      if (op[OP_KIND] == OPK_UPDATE) {
        client[static_cast<std::size_t>(i)] = false;
        if (fld[FLD_KIND] == 'V') virt[static_cast<std::size_t>(i)] = false;
      }
    });
    if (!initial[static_cast<std::size_t>(i)] || !client[static_cast<std::size_t>(i)]) {
      for (int32_t j = 1; j < i; ++j)
        each_update(record(task_.fields, j, RELOC_FIELD_SIZE), [&](const uint8_t* op) {
          if (op[OP_KIND] == OPK_FIELD_EXPR && word_at(op, OP_RECORD) == i) client[static_cast<std::size_t>(j)] = false;
        });
    }
  }
  for (int32_t i = 1; i <= n; ++i) {
    const std::size_t b = static_cast<std::size_t>(i);
    record(task_.fields, i, RELOC_FIELD_SIZE)[FLD_LETTER] = client[b] ? 'C' : virt[b] ? 'S' : 'O';
  }
  for (int32_t k = 1; k <= task_.ops.count && task_.ops.data != nullptr; ++k)
    record(task_.ops, k, RELOC_OP_SIZE)[OP_LETTER] = static_cast<uint8_t>(op_letter(k));
  for (int32_t h = 1; h <= task_.handlers.count && task_.handlers.data != nullptr; ++h)
    record(task_.handlers, h, RELOC_HANDLER_SIZE)[HDL_LETTER] = static_cast<uint8_t>(handler_letter(h));
}

}  // namespace

const uint8_t* reloc_expr_code(const RELOC_TASK& task, int32_t n) {
  if (task.exprs == nullptr || n < 1 || n > task.expr_count || task.pool == nullptr) return nullptr;
  const EXP_ENTRY& e = task.exprs[n - 1];
  if (e.offset < 1 || e.length < 1 || e.offset - 1 > task.pool_size - e.length) return nullptr;
  return task.pool + (e.offset - 1);
}

int32_t reloc_kind_record_size(int32_t kind) {
  switch (kind) {
    case OPK_EXPR:
      return 20;
    case OPK_CALL:
      return 132;
    case OPK_8:
      return 12;
    case OPK_9:
      return 16;
    case OPK_13:
      return 28;
    case OPK_14:
      return 88;
    default:
      return 0;
  }
}

char cs_merge(char current, char added) {
  if (current == 'D') return added;
  if (added == 'D' || added == current) return current;
  return 'M';
}

void task_cs_marks(RELOC_STACK& stack, RELOC_TASK& task) {
  if (task.kind_letter != 'R' && !task.main_program) return;
  MARKS(stack, task).run();
}

bool expr_relocate_task(RELOC_STACK& stack, RELOC_TASK& task, RELOC_FIELD_CB field_cb, RELOC_FIELD_CB form_cb,
                        RELOC_NUMBER_CB number_cb, void* word) {
  const RELOC_TASK* was = stack.current;
  stack.current = &task;
  bool sound = true;
  for (int32_t e = 0; e < task.expr_count && task.exprs != nullptr; ++e) {
    EXP_ENTRY& entry = task.exprs[e];
    if (reloc_expr_code(task, e + 1) == nullptr) {
      sound = false;
      continue;
    }
    uint8_t flags = static_cast<uint8_t>(entry.flags);
    int32_t expcalc = 0;
    sound &= expr_code_walk(stack, task.pool + (entry.offset - 1), entry.length, field_cb, form_cb, number_cb, word,
                            &expcalc, &flags);
    if (expcalc)
      expr_flag_set_bit2(flags);
    else
      expr_flag_clear_bit2(flags);
    // The operands changed: the code is checked again before it runs.
    entry.flags = (entry.flags & ~(0xFF | EXP_FLAG_CHECKED | EXP_FLAG_INVALID)) | flags;
  }
  task_cs_marks(stack, task);
  stack.current = was;
  return sound;
}

bool reflist_relocate(RELOC_STACK& /*stack*/, RELOC_TASK& task, RELOC_FIELD_CB field_cb, void* word) {
  if (!task.has_reflist || task.reflist_length <= 0) return true;
  const int64_t start = static_cast<int64_t>(task.reflist_offset) - 1;
  if (task.pool == nullptr || start < 0 || start + task.reflist_length > task.pool_size) return false;
  uint8_t* list = task.pool + start;
  const int32_t length = task.reflist_length;
  uint16_t level = 0;
  uint8_t* level_at = nullptr;
  int32_t pos = 0;
  while (pos < length) {
    if (length - pos < 3) return false;
    uint8_t* item = list + pos;
    switch (item[0]) {
      case 1:
        level = bytes::get_be16(item + 1);
        level_at = item + 1;
        pos += 3;
        break;
      case 2: {
        uint16_t id = bytes::get_be16(item + 1);
        if (field_cb != nullptr) field_cb(&level, &id, word);
        if (level_at != nullptr) bytes::put_be16(level_at, level);
        bytes::put_be16(item + 1, id);
        level = 0;
        level_at = nullptr;
        pos += 3;
        break;
      }
      case 3: {
        const int32_t skip = 3 + bytes::get_be16(item + 1);
        if (skip > length - pos) return false;
        pos += skip;
        break;
      }
      default:
        return false;
    }
  }
  return true;
}
