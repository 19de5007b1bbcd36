// The statement record of a direct-SQL task (see sql_stmt.h).
#include "rt/cycle/sql_stmt.h"

#include "repository/task/task_def.h"

namespace {

// The text at (position, length) of the code pool, trailing blanks cut.
bool pool_text(const TASK_DEF& def, int32_t at, std::string& out) {
  const int32_t length = ent_word(def.sql, at), position = ent_word(def.sql, at + 4);
  out.clear();
  // A zero length is an empty text and succeeds, whatever the position word says.
  if (length == 0) return true;
  const std::vector<uint8_t>& pool = def.tab[TT_CODE_POOL];
  // Position 5 with length 3 takes bytes 4 to 6, so the pool needs 7; summing in 64 bits keeps
  // large words from wrapping past the check.
  if (length < 0 || position < 1 || static_cast<uint64_t>(position - 1) + static_cast<uint64_t>(length) > pool.size())
    return false;
  out.assign(reinterpret_cast<const char*>(pool.data()) + position - 1, static_cast<std::size_t>(length));
  while (!out.empty() && (out.back() == ' ' || out.back() == '\0')) out.pop_back();
  return true;
}

// An empty run passes whatever its first entry. With 10 entries, first 9 and count 2 fits (8 + 2),
// count 3 does not.
bool run_fits(const TASK_DEF& def, int32_t count, int32_t first) {
  if (count == 0) return true;
  return count > 0 && first >= 1 && static_cast<int64_t>(first) - 1 + count <= def.count(TT_TEXTS);
}

}  // namespace

bool sql_stmt_read(const TASK_DEF& def, SQL_STMT& out) {
  // Cleared first so nothing of an earlier statement survives; a later failure can still leave it
  // partly filled.
  out = SQL_STMT{};
  if (!(def.flags() & TASK_FLAG_SQL)) return false;
  if (!pool_text(def, SQ_DB_LEN_AT, out.database) || !pool_text(def, SQ_TEXT_LEN_AT, out.text) ||
      !pool_text(def, SQ_OUT_LEN_AT, out.output))
    return false;
  out.result_mode = ent_word(def.sql, SQ_RESULT_MODE_AT);
  out.result_field = ent_word(def.sql, SQ_RESULT_FIELD_AT);
  out.arg_count = ent_word(def.sql, SQ_ARG_COUNT_AT);
  out.arg_first = ent_word(def.sql, SQ_ARG_FIRST_AT);
  out.col_count = ent_word(def.sql, SQ_COL_COUNT_AT);
  out.col_first = ent_word(def.sql, SQ_COL_FIRST_AT);
  return run_fits(def, out.arg_count, out.arg_first) && run_fits(def, out.col_count, out.col_first);
}

bool sql_stmt_entry(const TASK_DEF& def, int32_t n, SQL_STMT_ENTRY& out) {
  // An n below 1 is refused before it becomes a 0-based index.
  const uint8_t* e = n >= 1 ? def.entry(TT_TEXTS, n - 1) : nullptr;
  if (!e) return false;
  out.level = ent_word(e, 4);
  out.field = ent_word(e, 8);
  out.expr = ent_word(e, 12);
  return true;
}
