// The database error record, its policy and its handling.
#include "fm/cycle/db_err.h"

#include <cstring>
#include <utility>

namespace {

DB_ERR_SERVICES g_services;

// A null source counts as empty, and a longer text is cut to room - 1 bytes so the terminator
// fits: a name room of 261 keeps at most 260 bytes.
void copy_text(char* dst, int32_t room, const char* src) {
  if (!src) src = "";
  std::size_t n = std::strlen(src);
  if (n > static_cast<std::size_t>(room - 1)) n = static_cast<std::size_t>(room - 1);
  std::memcpy(dst, src, n);
  dst[n] = 0;
}

struct KIND_TEXT {
  int32_t kind;
  int32_t text;
};
// The order matters: db_err_kind_text returns the position in this table, so kind 15 gives 11. An
// entry put in the middle shifts the index of those after it.
constexpr KIND_TEXT KIND_TEXTS[] = {
    {0, 2609},  {1, 2610},  {2, 2611},  {3, 2612},  {4, 2613},  {5, 2614},  {6, 2615},
    {7, 2616},  {8, 2617},  {9, 2618},  {10, 2619}, {15, 2621}, {23, 2627}, {26, 2628},
    {27, 2629}, {28, 2630}, {34, 2625}, {39, 2626}, {41, 2622}, {43, 2620}, {47, 2631},
    {48, 2632}, {49, 2634}, {50, 2633}, {51, 2624}, {52, 2623}, {55, 2635}, {56, 2636},
};
constexpr int32_t KIND_TEXT_OTHER = 2609;

// Kind 49 is left out because db_err_policy tests the transaction letter before the retry for it,
// and after the retry for these kinds.
bool lock_kind(int32_t k) { return k == 1 || k == 18 || k == 22 || k == 48; }

// For these kinds db_err_handle forces 'A' after the handler has had its say, so a handler can run
// but cannot change the outcome.
bool always_final(int32_t k) {
  switch (k) {
    case 1001: case 1002: case 1003: case 1005: case 1006: case 1007: case 1010: case 3001: case 3002:
    case 4001: case 4002: case 4003: case 4007: case 4008: case 11: case 12: case 13: case 15: case 16:
    case 29: case 30: case 31: case 34: case 35: case 51: case 63:
      return true;
    default:
      return false;
  }
}

// The service pointers start as null and are called without a test, so the table must be installed
// before an error is handled.
char trans_letter_of(GCTX* ctx) { return g_services.trans_letter(ctx); }
bool trans_open(GCTX* ctx) { return g_services.trans_open(ctx); }
char task_letter_of(GCTX* ctx) { return g_services.task_letter(ctx); }

// 'B' outside a transaction or under a task of letter 'B', else 'U'.
char returned_letter(GCTX* ctx) {
  if (!trans_open(ctx)) return 'B';
  return task_letter_of(ctx) == 'B' ? 'B' : 'U';
}

}  // namespace

DB_ERR_SERVICES db_err_services_set(const DB_ERR_SERVICES& services) {
  return std::exchange(g_services, services);
}
const DB_ERR_SERVICES& db_err_services() { return g_services; }

// Frees before it sets up, so the position block must have been set up once already.
void DB_ERR::init() {
  VAL_BUF::free(&position);
  VAL_BUF::setup(&position, 0);
  has_position = false;
}

// The two records must be distinct and both position blocks set up: the target's block is released
// before the source's is copied. The dsrc pointer is shared, not duplicated.
void DB_ERR::assign(DB_ERR* dst, const DB_ERR* src) {
  std::memcpy(dst->table_name, src->table_name, sizeof dst->table_name);
  std::memcpy(dst->database_name, src->database_name, sizeof dst->database_name);
  dst->dbms_code = src->dbms_code;
  std::memcpy(dst->dbms_message, src->dbms_message, sizeof dst->dbms_message);
  dst->kind = src->kind;
  dst->dsrc = src->dsrc;
  VAL_BUF::free(&dst->position);
  VAL_BUF::setup(&dst->position, 0);
  dst->has_position = src->has_position;
  if (src->has_position) VAL_BUF::assign(&dst->position, &src->position);
}

// Both position blocks are set up before reset(), because reset() goes through init(), which frees
// the current one.
DB_ERR_STATE::DB_ERR_STATE(GCTX* o) : owner(o) {
  VAL_BUF::setup(&cur.position, 0);
  VAL_BUF::setup(&prev.position, 0);
  last_condition = 1;
  reset();
}

DB_ERR_STATE::~DB_ERR_STATE() {
  VAL_BUF::free(&cur.position);
  VAL_BUF::free(&prev.position);
}

// Clears the current record only; prev keeps the last error. The idle kind 65 has no entry in
// KIND_TEXTS, so its text is the fallback 2609.
void DB_ERR_STATE::reset() {
  cur.table_name[0] = cur.database_name[0] = cur.dbms_message[0] = 0;
  cur.dbms_code = 0;
  cur.kind = 65;
  cur.init();
  cur.reaction = 'S';
  cur.dsrc = nullptr;
  holder.clear();
  handling_letter = 'S';
}

void DB_ERR_STATE::position_reset() { cur.init(); }

void DB_ERR_STATE::set(const char* table, const char* database, int32_t dbms_code, const char* message,
                       int32_t kind, const VAL_BUF* position, const DSRC_DEF* dsrc) {
  DB_ERR::assign(&prev, &cur);
  holder.clear();
  // assign() leaves the reaction out, so it is carried over here.
  prev.reaction = cur.reaction;
  copy_text(cur.table_name, DB_ERR_NAME_ROOM, table);
  copy_text(cur.database_name, DB_ERR_NAME_ROOM, database);
  cur.dbms_code = dbms_code;
  copy_text(cur.dbms_message, DB_ERR_MSG_ROOM, message);
  cur.kind = kind == 22 || kind == 18 ? 1 : kind;
  // The old position goes first, so an error reported without one, or with a null one, leaves
  // has_position false.
  cur.init();
  if (position && !position->is_null) {
    VAL_BUF::assign(&cur.position, position);
    cur.has_position = true;
  }
  cur.dsrc = dsrc;
}

int32_t DB_ERR_STATE::kind_msg() const { return db_err_kind_msg(cur.kind); }

bool DB_ERR_STATE::position(BLOB_TYPE* out) const {
  if (!cur.has_position) return false;
  VAL_BUF::to_blob(&cur.position, out);
  return true;
}

int32_t db_err_kind_text(int32_t kind) {
  for (std::size_t i = 0; i < sizeof KIND_TEXTS / sizeof KIND_TEXTS[0]; ++i)
    if (KIND_TEXTS[i].kind == kind) return static_cast<int32_t>(i);
  return 0;
}

int32_t db_err_kind_msg(int32_t kind) {
  for (const KIND_TEXT& k : KIND_TEXTS)
    if (k.kind == kind) return k.text;
  return KIND_TEXT_OTHER;
}

// Example for kind 1 under transaction letter 'A': 'R' while retries remain, 'A' once they are
// exhausted. Kind 49 under the same letter gives 'A' at once.
char db_err_policy(GCTX* ctx, int32_t kind, char trans_letter, int exhausted) {
  if (lock_kind(kind)) {
    if (!exhausted) return 'R';
    if (trans_letter == 'A') return 'A';
    return returned_letter(ctx);
  }
  switch (kind) {
    case 49:
      if (trans_letter == 'A') return 'A';
      if (!exhausted) return 'R';
      return returned_letter(ctx);
    case 2: case 3: case 4:
      if (trans_letter == 'A') return 'A';
      return returned_letter(ctx);
    case 5: case 6: case 7: case 47: case 57: case 58: case 65:
      return trans_letter == 'A' ? 'A' : 'B';
    case 62:
      return 'U';
    default:
      return 'A';
  }
}

char db_err_handle(DB_ERR_STATE& st, int guard, int ignore_ok, int* handled, int no_handler) {
  GCTX* ctx = st.owner;
  char result = 'S';
  const uint8_t saved_byte = st.handling_byte;
  const char saved_letter = st.handling_letter;
  st.handling_byte = 0;
  st.handling_letter = 'S';
  // A private copy of the previous error, taken before the handler runs, since an error raised
  // meanwhile would push other values into st.prev.
  DB_ERR previous{};
  VAL_BUF::setup(&previous.position, 0);
  DB_ERR::assign(&previous, &st.prev);
  *handled = 0;
  const char saved_reaction = st.cur.reaction;
  st.cur.reaction = 'S';
  // Kind, transaction letter and open state are read once here, so the decisions below rest on the
  // error as it was on entry.
  const int32_t kind = st.cur.kind;
  const char tletter = trans_letter_of(ctx);
  const bool open = trans_open(ctx);

  int32_t condition = 1;
  bool ran = false;
  char letter = 'S';
  const intptr_t handler = g_services.handler_find(ctx, kind, &letter, &condition);
  if (handler) {
    *handled = 1;
    // A handler that names no letter of its own gets the policy's, as if retries were still left.
    if (letter == 'S') letter = db_err_policy(ctx, kind, tletter, 0);
    const bool lockish = lock_kind(kind) || kind == 49;
    // A found handler is not always run. With a non-zero guard inside an open transaction it runs
    // only for kind 5, for letter 'I', or for a lock error answered with 'R' or 'U'; otherwise
    // just its letter counts.
    if (!no_handler && (guard == 0 || !open || kind == 5 || letter == 'I' ||
                        (lockish && (letter == 'R' || letter == 'U')))) {
      st.set_reaction(letter);
      letter = g_services.handler_run(ctx, handler, letter);
      st.set_reaction(letter);
      if (letter == 'U') g_services.task_undo_mark(ctx);
      ran = true;
    }
  }
  if (letter == 'B' && g_services.trans_owner_b(ctx)) letter = 'A';
  if (always_final(kind)) letter = 'A';

  const bool lockish = lock_kind(kind) || kind == 49;
  const char tl = task_letter_of(ctx);
  // The letter is kept only where it can apply; otherwise the policy decides, as it does when no
  // handler was found and the letter is still 'S'. Example: kind 6 with 'R' from a handler is
  // refused, and the policy gives 'B', or 'A' under transaction letter 'A'.
  const bool stands = letter != 'S' && letter != 'C' && !(letter == 'U' && !open) && !(letter == 'U' && tl == 'B') &&
                      (open || lockish || letter != 'R') &&
                      !((kind == 5 || kind == 6) && (letter == 'R' || letter == 'U')) &&
                      !(kind == 1 && letter == 'I' && !ignore_ok) && !(letter == 'I' && (kind == 10 || kind == 48)) &&
                      !(kind == 23 && letter != 'A');
  result = stands ? letter : db_err_policy(ctx, kind, tletter, 0);
  if (!ran && result != 'I') g_services.task_word_clear(ctx);
  // After a handler has run, or at guard 0 with none found, the handled error gives way to the one
  // before it.
  if (ran || (guard == 0 && !handler)) {
    DB_ERR::assign(&st.cur, &previous);
    st.cur.reaction = previous.reaction;
  }
  // DB_ERR has no destructor, so the local copy's position is released by hand.
  VAL_BUF::free(&previous.position);
  st.cur.reaction = saved_reaction;
  st.handling_byte = saved_byte;
  st.handling_letter = saved_letter;
  st.last_condition = handler ? condition : 1;
  return result;
}
