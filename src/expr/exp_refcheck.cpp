// The reference check of ExpCalc chains, the renumbering of literal
// expression numbers, the inlining of called expressions and the result type
// of a task expression found by a round trip through text.
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/core/fixed_text.h"
#include "base/core/memory.h"
#include "expr/exp_ctx.h"
#include "expr/exp_services.h"
#include "expr/exp_text.h"
#include "expr/exp_text_services.h"
#include "expr/func_tab.h"
#include "platform/loggw.h"

// ---- the chain ----------------------------------------------------------------

int EXP_CHAIN::begin() {
  // Only the caller that really starts the chain gets 1, and only that one may call end. A nested
  // user gets 0 and shares the chain in progress.
  if (active) return 0;
  slots.clear();
  slots.reserve(100);
  used = 0;
  active = true;
  return 1;
}

void EXP_CHAIN::end() {
  // Swapping with an empty vector gives the memory back, which clear would not do. checked_from
  // goes too, so its results do not outlive the chain they were found under.
  std::vector<int32_t>().swap(slots);
  std::vector<int32_t>().swap(checked_from);
  used = 0;
  active = false;
}

bool EXP_CHAIN::contains(int32_t n) const {
  for (int32_t i = 0; i < used; ++i)
    if (slots[static_cast<std::size_t>(i)] == n) return true;
  return false;
}

void EXP_CHAIN::add(int32_t n) {
  // Counts the adds and is not lowered by remove. expr_type_of resets it before inlining and sizes
  // its text buffer by it.
  ++added;
  for (int32_t i = 0; i < used; ++i)
    if (slots[static_cast<std::size_t>(i)] == -1) {
      // A slot freed by remove holds -1 and is used again, so used stays equal to the size of
      // slots and grows only when there is no gap.
      slots[static_cast<std::size_t>(i)] = n;
      return;
    }
  if (slots.size() == slots.capacity()) slots.reserve(slots.capacity() + 400);
  slots.push_back(n);
  ++used;
}

void EXP_CHAIN::remove(int32_t n) {
  // Clears each occurrence of n, not just the last. Inlining restarts with the same n and so adds
  // it repeatedly; the innermost remove clears them all and the outer ones find nothing.
  for (int32_t i = 0; i < used; ++i)
    if (slots[static_cast<std::size_t>(i)] == n) slots[static_cast<std::size_t>(i)] = -1;
}

namespace {

struct TABLE {
  EXP_ENTRY* entries = nullptr;
  int32_t count = 0;
  const uint8_t* pool = nullptr;
  int32_t pool_length = 0;

  explicit TABLE(EXP_CTX& ctx) {
    const EXPR_SERVICES& s = expr_services();
    // Without a table the count is 0, so code returns null for any number and the range tests
    // refuse it.
    if (!s.expr_table(ctx, &entries, &count, &pool, &pool_length)) count = 0;
  }
  // The checked code of expression m (1-based), or null.
  const uint8_t* code(int32_t m, int32_t* length) const {
    *length = 0;
    if (m < 1 || m > count) return nullptr;
    EXP_ENTRY& e = entries[m - 1];
    if (e.length < 1) return nullptr;
    const uint8_t* c = exp_entry_code(e, pool, pool_length);
    if (c) *length = e.length;
    return c;
  }
};

int32_t literal_number(const uint8_t* operand) {
  NUM_TYPE n;
  exp_num_operand_read(operand, n);
  // Takes the value directly when the number is in its short form and converts it otherwise.
  return num_is_short(n) ? num_short_value(n) : num_to_long(n, NUM_PREC_XXL);
}

void show(EXP_CTX& ctx, int32_t number) { expr_text_services().message_show(ctx, number); }

}  // namespace

// Walks one prefix code and acts on its ExpCalc calls by operation: checking follows the called
// expressions, renumbering writes into code itself, and the remaining mode builds a new code with
// the calls replaced. For renumbering the buffer must therefore be writable. The result is 0 or an
// error, where a negative sign marks an error that expr_type_of may show as a message.
int expr_ref_walk(EXP_CTX& ctx, int32_t n, uint8_t* code, int32_t length, int depth, int32_t start,
                  int32_t old_count, int32_t new_count, int32_t task_level, int32_t* code_length,
                  uint8_t** result_code, int operation) {
  const TABLE table(ctx);
  EXP_CHAIN& chain = ctx.expr_chain;
  // Number of nodes still to be read. It starts at 1; an operator with two arguments makes it 1 -
  // 1 + 2 = 2, and its two operands bring it to 0, which ends the walk.
  int64_t expected = 1;
  int32_t pos = 0;
  int result = 0;
  while (expected > 0 && result == 0 && pos + 2 <= length) {
    --expected;
    const uint32_t op = exp_opcode_at(code + pos);
    pos += 2;
    if (op >= FUNC_COUNT) break;
    if (exp_op_is_operand(op)) {
      const int32_t size = exp_operand_size(op, code + pos, length - pos);
      if (size < 0) break;
      pos += size;
      continue;
    }
    if (op != EXP_OP_EXPCALC) {
      const FUNC_DEF& row = func_tab[op];
      if (row.argc < 0) {
        if (pos >= length) break;
        expected += code[pos++];
      } else {
        expected += row.argc;
      }
      continue;
    }
    // ExpCalc: its argument's opcode is looked at without consuming it.
    if (pos + 2 > length) break;
    // pos stays on the argument's opcode, so each branch below decides whether to step over the
    // argument or let the loop read it.
    const uint32_t arg = exp_opcode_at(code + pos);
    if (operation == EXP_WALK_RENUMBER && arg != EXP_OP_EXP_NUM) {
      // When renumbering, an argument that is no literal expression number is walked as an
      // ordinary node, so calls nested inside it are still reached.
      ++expected;
      continue;
    }
    if (operation != EXP_WALK_RENUMBER && arg != EXP_OP_EXP_NUM && arg != EXP_OP_NUM && arg != EXP_OP_VAR) {
      result = -EXP_ERR_EXPCALC;
      break;
    }
    if (arg == EXP_OP_VAR) {
      // Its value is known only at run time.
      if (operation == EXP_WALK_CHECK) {
        // Steps over the argument: two bytes of opcode and four of level and index.
        pos += 6;
        continue;
      }
      expected = 0;
      break;
    }
    if (pos + 3 > length) break;
    const int32_t L = code[pos + 2];
    if (pos + 3 + L > length) break;
    // At pos + 2 lies the length byte that starts the operand, so the whole argument takes 2 + 1 +
    // L bytes, the amount added at the end of the loop.
    const int32_t m = literal_number(code + pos + 2);
    if (operation != EXP_WALK_RENUMBER) {
      if (m < 1 || m > table.count)
        result = EXP_ERR_EXP_RANGE;
      else if (operation == EXP_WALK_CHECK && (m == n || chain.contains(m)))
        result = EXP_ERR_SELF_CALL;
      if (result) break;
      // The caller n goes on the chain, not the called m. If 1 calls 2 and 2 calls 1, then 1 is on
      // the chain while 2 is walked, and the call back is refused.
      chain.add(n);
    }
    switch (operation) {
      case EXP_WALK_CHECK: {
        int32_t m_length = 0;
        const uint8_t* m_code = table.code(m, &m_length);
        // An expression whose calls passed from this depth or a deeper one
        // passes again: a call graph that shares expressions is walked
        // once per expression, not once per path.
        std::vector<int32_t>& seen = chain.checked_from;
        // -1 means not yet passed. If m passed from depth 3, a call from depth 1 is skipped, but
        // one from depth 5 is walked again because fewer levels remain below it.
        if (seen.size() <= static_cast<std::size_t>(m)) seen.resize(static_cast<std::size_t>(m) + 1, -1);
        if (depth >= EXP_CALL_DEPTH_MAX) {
          result = EXP_ERR_CALL_DEPTH;
        } else if (!m_code) {
          result = -EXP_ERR_END;
        } else if (seen[static_cast<std::size_t>(m)] < depth) {
          result = expr_ref_walk(ctx, m, const_cast<uint8_t*>(m_code), m_length, depth + 1, start, old_count,
                                 new_count, task_level, code_length, result_code, operation);
          // The entry is looked up by index again because the inner walk may have enlarged the
          // vector. Only a pass is recorded.
          if (result == 0) seen[static_cast<std::size_t>(m)] = depth;
        }
        break;
      }
      case EXP_WALK_RENUMBER: {
        const int32_t moved = index_adjust_replace(m, start, old_count, new_count);
        // A new number outside 0 to the table's count leaves the literal unchanged.
        if (moved >= 0 && moved <= table.count) {
          uint8_t short_form[20] = {0xFF};
          const auto u = static_cast<uint32_t>(moved);
          // The short form is 0xFF followed by the number, lowest byte first: 258 gives FF 02 01
          // 00 00. At most L bytes are copied, so the code keeps its length and the next node is
          // not touched.
          for (int k = 0; k < 4; ++k) short_form[1 + k] = static_cast<uint8_t>(u >> (8 * k));
          std::memcpy(code + pos + 3, short_form, static_cast<std::size_t>(std::min(L, 20)));
        }
        break;
      }
      default: {  // inline
        int32_t m_length = 0;
        const uint8_t* m_code = table.code(m, &m_length);
        // Each replacement restarts the walk one level deeper, so calls standing side by side use
        // up depth as nested ones do. At the limit the call stays in the code and result remains
        // 0.
        if (depth >= EXP_CALL_DEPTH_MAX) {
          show(ctx, EXP_ERR_CALL_DEPTH);
          break;
        }
        if (!m_code) {
          result = EXP_ERR_EXPCALC;
          break;
        }
        // The replaced node starts at ExpCalc's own opcode, just before pos, and takes 2 + 2 + 1 +
        // L bytes. With node_start 4, L 5 and length 20, 6 bytes follow it; a called code of 12
        // bytes gives 4 + 12 + 6 = 22.
        const int32_t node_start = pos - 2;
        const int32_t node_size = 5 + L;
        const int32_t after = length - node_start - node_size;
        const int32_t fresh_length = node_start + m_length + after;
        if (fresh_length > EXP_CODE_MAX) {
          // The inlined code would not fit one expression.
          result = EXP_ERR_COMPLEX;
          break;
        }
        auto* fresh = static_cast<uint8_t*>(mem_zalloc(fresh_length));
        std::memcpy(fresh, code, static_cast<std::size_t>(node_start));
        std::memcpy(fresh + node_start, m_code, static_cast<std::size_t>(m_length));
        std::memcpy(fresh + node_start + m_length, code + node_start + node_size, static_cast<std::size_t>(after));
        if (result_code) {
          // An earlier round's code is replaced here, so *result_code must be null or a releasable
          // block on entry. The last one belongs to the caller.
          mem_release(*result_code);
          *result_code = fresh;
        }
        if (code_length) *code_length = fresh_length;
        // The inner walk reads a copy because its own next replacement releases *result_code,
        // which would otherwise be the code it is still reading.
        auto* copy = static_cast<uint8_t*>(mem_zalloc(fresh_length));
        std::memcpy(copy, fresh, static_cast<std::size_t>(fresh_length));
        if (!result_code) mem_release(fresh);
        result = expr_ref_walk(ctx, n, copy, fresh_length, depth + 1, start, old_count, new_count, task_level,
                               code_length, result_code, operation);
        mem_release(copy);
        // The inner walk has already covered the new code from its start, including what followed
        // this call, so the outer one ends.
        expected = 0;
        break;
      }
    }
    if (operation != EXP_WALK_RENUMBER) chain.remove(n);
    pos += 3 + L;
  }
  return result;
}

namespace {

// Finds the type by checking the calls, inlining them, printing the code as text and parsing that
// text again. The parser reports the type letter; the code it produces is thrown away.
char expr_type_of(EXP_CTX& ctx, int32_t n, int32_t* err, EXP_PARSER& parser, bool report) {
  *err = 0;
  // A number below 1 gives '*' with err 0, so the letter and not err tells that there is no type.
  if (n < 1) return '*';
  EXP_CHAIN& chain = ctx.expr_chain;
  const int began = chain.begin();
  char letter = ' ';
  const TABLE table(ctx);
  int32_t length = 0;
  const uint8_t* code = table.code(n, &length);
  int result = 0;
  if (n > table.count)
    result = EXP_ERR_EXP_RANGE;
  else if (!code)
    result = EXP_ERR_END;
  if (!result) {
    ctx.path_cache.refresh(1);
    const int32_t level = ctx.path_cache.level_count;
    // The check runs first because the inlining walk does not test for calls that lead back to
    // themselves. The const_cast holds since neither of these two modes writes into the code it is
    // given.
    result = expr_ref_walk(ctx, n, const_cast<uint8_t*>(code), length, 0, 0, 0, 0, level, nullptr, nullptr,
                           EXP_WALK_CHECK);
    if (result != 0) {
      letter = '*';
      if (report && result < 0) show(ctx, -result);
    } else {
      chain.added = 0;
      uint8_t* inlined = nullptr;
      int32_t inlined_length = length;
      result = expr_ref_walk(ctx, n, const_cast<uint8_t*>(code), length, 0, 0, 0, 0, level, &inlined_length,
                             &inlined, EXP_WALK_INLINE);
      if (result == 0) {
        const uint8_t* source = inlined ? inlined : code;
        const int32_t source_length = inlined ? inlined_length : length;
        // Room for the text of the longest code: a byte of code may print
        // as some twenty characters (a function's name and its brackets).
        const int64_t room = std::max<int64_t>(1000LL * (chain.added + 1), 24LL * source_length + 1000);
        // With 2 inlined calls and 300 bytes of code the room is the larger of 3000 and 8200, so
        // 8200.
        std::vector<char> text(static_cast<std::size_t>(room));
        EXP_UNPARSER unparser(ctx);
        unparser.expr_to_text(source, source_length, text.data(), static_cast<int32_t>(room), 0, 'N');
        auto text_length = static_cast<int32_t>(room);
        while (text_length > 0 && text[static_cast<std::size_t>(text_length - 1)] == ' ') --text_length;
        std::vector<uint8_t> area(static_cast<std::size_t>(EXP_CODE_ROOM));
        int32_t area_length = 0;
        int32_t remaining = text_length;
        int32_t aux = 0;
        result = parser.text_to_expr(area.data(), &area_length, &letter, text.data(), &remaining, 0, &aux, 0);
      }
      // This function owns the inlined code and releases it on success and on failure.
      mem_release(inlined);
    }
  }
  if (began) chain.end();
  if (result < 0) result = -result;
  *err = result;
  // An error before a type was found gives '*'. A letter already set by the parser is returned
  // even when err is not 0.
  return result != 0 && letter == ' ' ? '*' : letter;
}

}  // namespace

char task_expr_type(EXP_CTX& ctx, int32_t n, int32_t* err) {
  // Uses a parser of its own, so a parse already in progress elsewhere is not disturbed.
  EXP_PARSER scratch(ctx);
  return expr_type_of(ctx, n, err, scratch, true);
}

char task_expr_type_quiet(EXP_CTX& ctx, int32_t n, int32_t* err, EXP_PARSER& parser) {
  return expr_type_of(ctx, n, err, parser, false);
}
