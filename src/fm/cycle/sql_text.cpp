// SQL expression texts.
#include "fm/cycle/sql_text.h"

#include <cstdio>
#include <cstring>

#include "base/core/memory.h"
#include "fm/ctx/dbms_start.h"
#include "fm/def/stor_conv.h"

namespace {

// The text is a printf format with at most two %s places. It is always printed with both operands,
// so a one-operand form such as "NOT (%s)" simply ignores the second.
struct TEMPLATE {
  int opcode;
  const char* text;
};
constexpr TEMPLATE TEMPLATES[] = {
    {15, "(%s + %s)"}, {16, "(%s - %s)"}, {17, "%s * %s"},   {18, "%s / %s"},     {20, " -(%s)"},
    {23, "%s = %s"},   {24, "%s <> %s"},  {25, "%s <= %s"},  {26, "%s < %s"},     {27, "%s >= %s"},
    {28, "%s > %s"},   {29, "NOT (%s)"},  {30, "(%s OR %s)"}, {31, "(%s AND %s)"}, {179, "%s IS NULL"},
};
// Opcodes whose text the gateway writes. An opcode that is neither here, in TEMPLATES nor OP_IN
// gives status 0 and leaves *out untouched, so a 0 alone does not prove that a text was made.
constexpr int DELEGATED[] = {19, 33, 34, 35, 39, 40, 41, 42, 43, 44, 61, 62, 69, 70, 71, 72, 73, 74,
                             75, 76, 77, 86, 87, 93, 94, 105, 107, 109, 110, 111, 117, 118, 119, 156, 275, 306};
constexpr int OP_IN = 462;

const char* template_of(int opcode) {
  for (const TEMPLATE& t : TEMPLATES)
    if (t.opcode == opcode) return t.text;
  return nullptr;
}
bool delegated(int opcode) {
  for (int d : DELEGATED)
    if (d == opcode) return true;
  return false;
}

// A missing or null argument becomes an empty text, so the formats never receive a null pointer.
const char* arg(int argc, char** args, int i) { return i < argc && args[i] ? args[i] : ""; }

// The view's database is reached through a remote server.
bool remote(FM_CTX& ctx, const FM_OPREC* view) {
  const FM_OPEN_FILE* ofr = view ? view->open_table : nullptr;
  // Without a view, an open table or a slot within the table of slots, the view counts as local.
  if (!ofr || ofr->slot < 0 || ofr->slot >= ctx.file_slot_count) return false;
  return ctx.file_slots[ofr->slot].server_type != 0;
}

// A text this process does not write (a remote database's): 42, empty.
int not_here(char* out) {
  if (out) out[0] = 0;
  return 42;
}

// The database is started before its object is fetched. Null covers a failed start, a missing
// object and a dbms_is_b database; the callers turn it into 11.
DB_GATEWAY* gateway(FM_CTX& ctx, int32_t dbms) {
  if (dbms_start(ctx, dbms) != 0) return nullptr;
  DB_GATEWAY* g = dbms_object(ctx, dbms);
  return g && !dbms_is_b(dbms_entry(dbms)) ? g : nullptr;
}
DB_GATEWAY* gateway(FM_CTX& ctx, const DSRC_DEF* def) { return def ? gateway(ctx, def->dbms) : nullptr; }

}  // namespace

int fm_sql_expr_op(FM_CTX& ctx, FM_OPREC* view, int opcode, char** out, int argc, char** args) {
  // Templates and IN lists need no gateway, so they are built here even for a remote view. Other
  // opcodes return 0 with *out unset.
  if (remote(ctx, view) && !template_of(opcode) && opcode != OP_IN) return 0;
  return fm_sql_expr_op_of(ctx, view && view->open_table ? view->open_table->def : nullptr,
                           view ? view->open_table : nullptr, opcode, out, argc, args);
}

// On success with a text, *out is a fresh mem_zalloc buffer that nothing here keeps, so it passes
// to the caller.
int fm_sql_expr_op_of(FM_CTX& ctx, const DSRC_DEF* def, const FM_OPEN_FILE* table, int opcode, char** out, int argc,
                      char** args) {
  int32_t sum = 0;
  for (int i = 0; i < argc; ++i) sum += args[i] ? static_cast<int32_t>(std::strlen(args[i])) : 0;
  if (opcode == OP_IN) {
    const char* head = "%s IN (%s";
    // The argc term covers the commas and the closing bracket. For "a", "1", "2" the room is 3 + 9
    // + 3 + 1 = 16, while "a IN (1,2)" needs 11 with its terminator.
    const int32_t room = sum + static_cast<int32_t>(std::strlen(head)) + argc + 1;
    char* b = static_cast<char*>(mem_zalloc(room));
    int32_t n = std::snprintf(b, static_cast<std::size_t>(room), "%s IN (%s", arg(argc, args, 0), arg(argc, args, 1));
    for (int i = 2; i < argc; ++i)
      n += std::snprintf(b + n, static_cast<std::size_t>(room - n), ",%s", arg(argc, args, i));
    std::snprintf(b + n, static_cast<std::size_t>(room - n), ")");
    *out = b;
    return 0;
  }
  if (const char* t = template_of(opcode)) {
    const int32_t room = sum + static_cast<int32_t>(std::strlen(t)) + 1;
    char* b = static_cast<char*>(mem_zalloc(room));
    const char* a1 = arg(argc, args, 0);
    const char* a2 = arg(argc, args, 1);
    // In SQL a comparison with NULL by = or <> is never true, hence the IS forms. The room still
    // suffices: for 24 with "x" and "NULL" it is 5 + 8 + 1 = 14, exactly "x IS NOT NULL" and its
    // terminator.
    if ((opcode == 23 || opcode == 24) && (std::strcmp(a2, "NULL") == 0 || std::strcmp(a1, "NULL") == 0)) {
      const char* other = std::strcmp(a2, "NULL") == 0 ? a1 : a2;
      std::snprintf(b, static_cast<std::size_t>(room), opcode == 23 ? "%s IS NULL" : "%s IS NOT NULL", other);
    } else {
      std::snprintf(b, static_cast<std::size_t>(room), t, a1, a2);
    }
    *out = b;
    return 0;
  }
  if (!delegated(opcode)) return 0;
  DB_GATEWAY* g = gateway(ctx, def);
  if (!g) return 11;
  const DB_GATEWAY_A* s = gw_slots_a(g);
  auto len_fn = reinterpret_cast<FM_SQL_OP_LEN_FN>(s->where_text[1]);
  auto text_fn = reinterpret_cast<FM_SQL_OP_TEXT_FN>(s->where_text[2]);
  if (!len_fn || !text_fn) return 42;
  // The gateway expects an open file, so a temporary one carries the definition, remote handle and
  // slot; slot is -1 when no table is open.
  FM_OPEN_FILE call{};
  call.def = const_cast<DSRC_DEF*>(def);
  call.remote_handle = table ? table->remote_handle : 0;
  call.slot = table ? table->slot : -1;
  int32_t extra = 0;
  // First of two passes: the gateway reports in extra the room it needs beyond the arguments' own
  // lengths, and only then is the buffer allocated and filled.
  int32_t r = len_fn(g, &call, opcode, &extra, argc, args);
  if (r != 0) return r;
  char* b = static_cast<char*>(mem_zalloc(sum + extra + 1));
  *out = b;
  // *out is already set here, so the caller holds the buffer even when this status is not 0.
  return text_fn(g, opcode, b, args);
}

int fm_sql_literal(FM_CTX& ctx, FM_OPREC* view, const FLD_DEF* field, const void* value, char* out) {
  if (remote(ctx, view)) return not_here(out);
  const DSRC_DEF* vdef = view && view->open_table ? view->open_table->def : nullptr;
  if (!vdef) return 11;
  return fm_sql_literal_of(ctx, vdef->dbms, field, value, out);
}

int fm_sql_literal_of(FM_CTX& ctx, int32_t dbms, const FLD_DEF* field, const void* value, char* out) {
  DB_GATEWAY* g = gateway(ctx, dbms);
  if (!g) return 11;
  auto fn = reinterpret_cast<FM_SQL_LITERAL_FN>(gw_slots_a(g)->where_text[0]);
  if (!fn) return 42;
  // A definition of the one field, holding a copy of it.
  DSRC_DEF temp{};
  temp.field_count = 1;
  temp.dbms = dbms;
  // A shallow copy lets an unnamed field be called F1 without changing the caller's definition.
  // Its pointers still belong to the original, so it is not freed here.
  FLD_DEF copy = *field;
  if (!copy.name[0]) std::snprintf(copy.name, sizeof copy.name, "F1");
  temp.fields = &copy;
  const int32_t len = fld_def_stored_len(field);
  auto* buf = static_cast<uint8_t*>(mem_zalloc(len + 1));
  // The gateway is given the value in its stored form, not the view's form, so it is converted
  // first.
  fld_to_storage(stor_conv_thread(), field, buf, value);
  FM_OPEN_FILE call{};
  call.def = &temp;
  const int32_t r = fn(g, &call, buf, out);
  mem_release(buf);
  return r;
}

int fm_sql_column(FM_CTX& ctx, FM_OPREC* view, DSRC_DEF* def, int field, char* out) {
  if (remote(ctx, view)) return not_here(out);
  DB_GATEWAY* g = gateway(ctx, def);
  if (!g) return 11;
  auto fn = reinterpret_cast<FM_SQL_COLUMN_FN>(gw_slots_a(g)->where_text[3]);
  if (!fn) return 42;
  FM_OPEN_FILE call{};
  call.def = def;
  call.remote_handle = view && view->open_table ? view->open_table->remote_handle : 0;
  return fn(g, &call, field, out);
}

int fm_sql_column_name(FM_CTX& ctx, int32_t dbms, const char* name, int32_t length, char* out) {
  // Checked before the gateway is started. The name is taken by length and needs no terminator; a
  // length of FLD_NAME_ROOM or more would not fit the field's name.
  if (!name || length <= 0 || length >= FLD_NAME_ROOM) return 42;
  DB_GATEWAY* g = gateway(ctx, dbms);
  if (!g) return 11;
  auto fn = reinterpret_cast<FM_SQL_COLUMN_FN>(gw_slots_a(g)->where_text[3]);
  if (!fn) return 42;
  // A definition of one field of that name.
  DSRC_DEF temp{};
  temp.dbms = dbms;
  FLD_DEF f{};
  fld_def_init(&f, 'A');
  std::memcpy(f.name, name, static_cast<std::size_t>(length));
  temp.field_count = 1;
  temp.fields = &f;
  FM_OPEN_FILE call{};
  call.def = &temp;
  // Index 0 is the definition's only field. That field must live until the call returns, so it is
  // freed afterwards.
  const int r = fn(g, &call, 0, out);
  fld_def_free(&f);
  return r;
}
