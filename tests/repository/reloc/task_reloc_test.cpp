/*
 * Checks how a task's tables are marked with client and server letters and how its expressions and
 * reference list are renumbered in place. TASK builds raw little-endian record tables and byte
 * code, view() lends pointers to them to the code under test, and the tests read the results back
 * from the same vectors. Record numbers start at 1 and 0 stands for none, so tables are filled
 * first, then viewed, then marked or relocated. The letters combine through cs_merge: 'C' is
 * client, 'S' server, 'M' both and 'D' neither. Lookups outside the task, such as a parent's
 * fields or a called program's kind, go through callbacks in RELOC_STACK.
 */
#include "repository/reloc/task_reloc.h"

#include <gtest/gtest.h>

#include <string>

#include "code_builder.h"
#include "expr/exp_flags.h"

namespace {

// Used as the operator that belongs to neither side, so plain_expr() built on it adds no letter to
// an operation.
constexpr uint16_t OP_PLUS = 15;
constexpr uint16_t OP_COUNTER = 47;   // server-side function
constexpr uint16_t OP_CLICKWX = 189;  // client-side function

// Writes in place and never grows the table; the four bytes at the offset must already exist,
// which append() sees to.
void put32(std::vector<uint8_t>& t, std::size_t at, int32_t v) { bytes::put_le32(t.data() + at, static_cast<uint32_t>(v)); }

// A task definition's tables, built record by record (numbers are 1-based).
struct TASK {
  std::vector<EXP_ENTRY> exprs;
  std::vector<uint8_t> pool, fields, ops, op_list, handlers, args, subtasks;
  std::string arg_kinds;
  // Indexed directly by operation kind, hence the extra slot; view() starts at kind 1 and leaves
  // slot 0 alone.
  std::vector<uint8_t> kind[RELOC_OP_KINDS + 1];
  // Holds raw pointers into the vectors above, so it goes stale as soon as one of them
  // reallocates; view() refreshes it.
  RELOC_TASK view_;
  char kind_letter = 'R';
  bool main_program = false;

  int32_t expr(const CODE& c) {
    // The offset is taken before the code is appended and counts from 1: with 6 bytes already in
    // the pool, the new expression starts at 7.
    exprs.push_back(EXP_ENTRY{0, c.size(), static_cast<int32_t>(pool.size()) + 1, 0});
    pool.insert(pool.end(), c.b.begin(), c.b.end());
    return static_cast<int32_t>(exprs.size());
  }
  int32_t client_expr() { return expr(CODE().op(OP_CLICKWX).op(5).num_short(1)); }
  int32_t server_expr() { return expr(CODE().op(OP_COUNTER).op(5).num_short(1)); }
  int32_t plain_expr() { return expr(CODE().op(OP_PLUS).op(5).num_short(1).op(5).num_short(2)); }

  // Adds one zero-filled record and returns its number, which is the new record count: a table of
  // two records gives 3. Unset words therefore read as 0, meaning no expression, field or record.
  // The size must not be 0, since it is the divisor.
  static int32_t append(std::vector<uint8_t>& t, int32_t size) {
    t.resize(t.size() + static_cast<std::size_t>(size));
    return static_cast<int32_t>(t.size()) / size;
  }
  // A field: kind letter, initial expression, stored letter.
  int32_t field(char kind_letter_of_field = 'R', int32_t init = 0, char letter = '?') {
    const int32_t f = append(fields, RELOC_FIELD_SIZE);
    const std::size_t at = static_cast<std::size_t>(f - 1) * RELOC_FIELD_SIZE;
    // Byte 8 holds the initial expression's number, byte 60 the kind letter and byte 69 the letter
    // that marking overwrites. The default '?' shows whether marking reached the field.
    put32(fields, at + 8, init);
    fields[at + 60] = static_cast<uint8_t>(kind_letter_of_field);
    fields[at + 69] = static_cast<uint8_t>(letter);
    return f;
  }
  void field_word28(int32_t f, int32_t v) { put32(fields, static_cast<std::size_t>(f - 1) * RELOC_FIELD_SIZE + 28, v); }
  // An operation of a kind with its record number and condition.
  int32_t op(int32_t k, int32_t record = 0, int32_t cond = 0) {
    const int32_t n = append(ops, RELOC_OP_SIZE);
    const std::size_t at = static_cast<std::size_t>(n - 1) * RELOC_OP_SIZE;
    put32(ops, at + 4, record);
    // A condition that is an expression is stored as its negated number, so callers pass -server;
    // 0 means no condition.
    put32(ops, at + 8, cond);
    ops[at + 16] = static_cast<uint8_t>(k);
    ops[at + 19] = '?';
    return n;
  }
  // Makes operations the update list of a field.
  void updates(int32_t f, std::initializer_list<int32_t> numbers) {
    const std::size_t at = static_cast<std::size_t>(f - 1) * RELOC_FIELD_SIZE;
    // Byte 36 takes the number of updates and byte 40 the 1-based place of the first one in
    // op_list. Both are written before the loop grows the list: with 3 entries (12 bytes) present,
    // the start is 12 / 4 + 1 = 4.
    put32(fields, at + 36, static_cast<int32_t>(numbers.size()));
    put32(fields, at + 40, static_cast<int32_t>(op_list.size() / 4) + 1);
    // append() may reallocate op_list while the arguments are evaluated; put32 takes the vector by
    // reference and asks for its data afterwards, so it writes to the new buffer.
    for (int32_t n : numbers) put32(op_list, static_cast<std::size_t>(append(op_list, 4) - 1) * 4, n);
  }
  // A record of an operation kind's table; returns its number.
  int32_t rec(int32_t k) { return append(kind[k], reloc_kind_record_size(k)); }
  // Turns a 1-based record number into a byte offset: kind 7 has 132-byte records, so its record 3
  // starts at 264.
  std::size_t rec_at(int32_t k, int32_t n) const { return static_cast<std::size_t>(n - 1) * static_cast<std::size_t>(reloc_kind_record_size(k)); }
  void rec32(int32_t k, int32_t n, int32_t off, int32_t v) { put32(kind[k], rec_at(k, n) + static_cast<std::size_t>(off), v); }
  void rec8(int32_t k, int32_t n, int32_t off, char v) { kind[k][rec_at(k, n) + static_cast<std::size_t>(off)] = static_cast<uint8_t>(v); }
  // An operation with its own new record.
  int32_t op_rec(int32_t k, int32_t cond = 0) { return op(k, rec(k), cond); }
  int32_t handler(char k, char sub, int32_t first, int32_t count, char arg_kind = 0) {
    const int32_t h = append(handlers, RELOC_HANDLER_SIZE);
    const std::size_t at = static_cast<std::size_t>(h - 1) * RELOC_HANDLER_SIZE;
    handlers[at + 4] = static_cast<uint8_t>(k);
    handlers[at + 5] = static_cast<uint8_t>(sub);
    // Bytes 20 and 24 give a run of operations as first number and count; nothing checks the run
    // here, so a test can pass one that leaves the table.
    put32(handlers, at + 20, first);
    put32(handlers, at + 24, count);
    handlers[at + 80] = '?';
    // Kept parallel to the handler table, one character per handler, so handler h has its argument
    // kind at index h - 1.
    arg_kinds.push_back(arg_kind);
    return h;
  }
  // An argument is an expression or a field at a task level, where level 0 is this task and level
  // 1 its parent. Arguments of one call must be appended one after another, since a call stores
  // just the first number and the count.
  int32_t arg(int32_t e, int32_t level = 0, int32_t f = 0) {
    const int32_t a = append(args, RELOC_ARG_SIZE);
    const std::size_t at = static_cast<std::size_t>(a - 1) * RELOC_ARG_SIZE;
    put32(args, at + 4, level);
    put32(args, at + 8, f);
    put32(args, at + 12, e);
    return a;
  }
  int32_t subtask(char k) {
    const int32_t n = append(subtasks, RELOC_SUBTASK_SIZE);
    subtasks[static_cast<std::size_t>(n - 1) * RELOC_SUBTASK_SIZE + 64] = static_cast<uint8_t>(k);
    return n;
  }

  // An empty table is passed as a null pointer with count 0.
  static RELOC_TABLE table(std::vector<uint8_t>& t, int32_t size) {
    return RELOC_TABLE{t.empty() ? nullptr : t.data(), static_cast<int32_t>(t.size()) / size};
  }
  // Call it after the last record is added, because any later append can move a vector and leave
  // the view dangling. It does not touch the reference list members, so tests set those on the
  // returned reference.
  RELOC_TASK& view() {
    view_.exprs = exprs.empty() ? nullptr : exprs.data();
    view_.expr_count = static_cast<int32_t>(exprs.size());
    view_.pool = pool.empty() ? nullptr : pool.data();
    view_.pool_size = static_cast<int32_t>(pool.size());
    view_.fields = table(fields, RELOC_FIELD_SIZE);
    view_.ops = table(ops, RELOC_OP_SIZE);
    view_.op_list = table(op_list, 4);
    view_.handlers = table(handlers, RELOC_HANDLER_SIZE);
    view_.handler_arg_kinds = arg_kinds.data();
    view_.args = table(args, RELOC_ARG_SIZE);
    view_.subtasks = table(subtasks, RELOC_SUBTASK_SIZE);
    // Kinds without records of their own report size 0 and are skipped, which also keeps table()
    // from dividing by zero.
    for (int32_t k = 1; k <= RELOC_OP_KINDS; ++k)
      if (reloc_kind_record_size(k) != 0) view_.kind_records[k] = table(kind[k], reloc_kind_record_size(k));
    view_.kind_letter = kind_letter;
    view_.main_program = main_program;
    return view_;
  }

  // Reads the vector directly; marking writes through the view's pointers into the same bytes, so
  // nothing has to be copied back.
  char field_letter(int32_t f) const { return static_cast<char>(fields[static_cast<std::size_t>(f - 1) * RELOC_FIELD_SIZE + 69]); }
  char op_letter(int32_t n) const { return static_cast<char>(ops[static_cast<std::size_t>(n - 1) * RELOC_OP_SIZE + 19]); }
  char handler_letter(int32_t h) const { return static_cast<char>(handlers[static_cast<std::size_t>(h - 1) * RELOC_HANDLER_SIZE + 80]); }
  // Without a stack from the caller a fresh one is used, which has no parent task and no program
  // lookup.
  void marks(RELOC_STACK* stack = nullptr) {
    RELOC_STACK own;
    task_cs_marks(stack != nullptr ? *stack : own, view());
  }
};

TEST(CsMerge, Table) {
  const char* letters = "DCSM";
  // Rows are the first letter and columns the second, both in the order D, C, S, M. 'D' leaves the
  // other letter as it is, equal letters stay, 'C' with 'S' gives 'M', and 'M' absorbs everything.
  const char* want[4] = {"DCSM", "CCMM", "SMSM", "MMMM"};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_EQ(cs_merge(letters[i], letters[j]), want[i][j]) << letters[i] << letters[j];
}

TEST(TaskCsMarks, OnlyBrowserTasksAndTheMainProgram) {
  for (char kind : {'O', 'R'}) {
    for (bool main : {false, true}) {
      TASK t;
      t.kind_letter = kind;
      t.main_program = main;
      t.field('R', 0, 'S');
      t.op(5);
      t.handler('R', 'M', 1, 1);
      t.marks();
      // The field starts with 'S' and the others with '?', so an unmarked task must keep exactly
      // those, while a marked one gets 'C' in all three places.
      const bool marked = kind == 'R' || main;
      EXPECT_EQ(t.field_letter(1), marked ? 'C' : 'S') << kind << main;
      EXPECT_EQ(t.op_letter(1), marked ? 'C' : '?') << kind << main;
      EXPECT_EQ(t.handler_letter(1), marked ? 'C' : '?') << kind << main;
    }
  }
}

TEST(TaskCsMarks, FieldsUpdatedOnTheServer) {
  TASK t;
  const int32_t real = t.field('R');
  const int32_t virt = t.field('V');
  const int32_t other = t.field('V');
  // One kind-3 operation sits in the update lists of two fields: the real one becomes 'S' and the
  // virtual one 'O'. The third field is updated by kind 5 and stays 'C'.
  const int32_t upd = t.op(3);
  t.updates(real, {upd});
  t.updates(virt, {upd});
  t.updates(other, {t.op(5)});
  t.marks();
  EXPECT_EQ(t.field_letter(real), 'S');
  EXPECT_EQ(t.field_letter(virt), 'O');
  EXPECT_EQ(t.field_letter(other), 'C');
}

TEST(TaskCsMarks, ServerInitialValueTakesTheClientFromEarlierFields) {
  TASK t;
  const int32_t server = t.server_expr();
  const int32_t f1 = t.field('R');
  const int32_t f2 = t.field('V');
  const int32_t f3 = t.field('R');
  // The only field with an initial expression. The fields reading it, f1 and f2, have lower
  // numbers and lose 'C', while f4 itself keeps it.
  const int32_t f4 = t.field('R', server);
  // f1 and f2 compute from f4 (kind 1, record number 4); f3 from f2.
  t.updates(f1, {t.op(1, f4)});
  t.updates(f2, {t.op(1, f4)});
  t.updates(f3, {t.op(1, f2)});
  t.marks();
  EXPECT_EQ(t.field_letter(f4), 'C');  // its own letter stays
  EXPECT_EQ(t.field_letter(f1), 'S');
  EXPECT_EQ(t.field_letter(f2), 'S');  // virtual, but not updated by a kind-3 operation
  EXPECT_EQ(t.field_letter(f3), 'C');  // f2 lost its client letter, not its initial value
  // The scan stored the side bits of every expression.
  EXPECT_TRUE(t.exprs[0].flags & EXP_FLAG_ENGINE);
}

TEST(TaskCsMarks, LostClientPropagatesDownwards) {
  TASK t;
  // The chain runs from the highest number down: f3 becomes 'S' through its kind-3 update, f2
  // reads f3 and f1 reads f2, so the loss has to travel two steps.
  const int32_t f1 = t.field('R');
  const int32_t f2 = t.field('R');
  const int32_t f3 = t.field('R');
  t.updates(f3, {t.op(3)});
  t.updates(f2, {t.op(1, f3)});
  t.updates(f1, {t.op(1, f2)});
  t.marks();
  EXPECT_EQ(t.field_letter(f3), 'S');
  EXPECT_EQ(t.field_letter(f2), 'S');
  EXPECT_EQ(t.field_letter(f1), 'S');
}

// Expected letters are collected while the tables grow and compared after a single marking run,
// since the letters depend on finished tables. The expressions are numbered client 1, server 2 and
// plain 3.
TEST(TaskCsMarks, OperationLettersByKind) {
  TASK t;
  const int32_t client = t.client_expr();
  const int32_t server = t.server_expr();
  const int32_t plain = t.plain_expr();
  const int32_t f_server = t.field('R');
  t.updates(f_server, {t.op(3)});  // this field is 'S'
  const int32_t f_last = t.field('R');
  t.updates(f_last, {t.op(3)});     // the last field is 'S' too

  struct Want {
    int32_t op;
    char letter;
    const char* what;
  };
  std::vector<Want> want;
  auto add = [&](int32_t op, char letter, const char* what) { want.push_back({op, letter, what}); };

  int32_t n = t.op_rec(2);
  t.rec32(2, 1, 0, client);
  add(n, 'C', "kind 2, client expression");
  n = t.op_rec(2);
  t.rec32(2, 2, 0, server);
  add(n, 'M', "kind 2, server expression");
  add(t.op(5), 'C', "kind 5");
  // The condition holds -2, naming expression 2; its server side merges with the operation's
  // client side to 'M'.
  add(t.op(6, 0, -server), 'M', "kind 6, server condition");
  add(t.op(10), 'S', "kind 10");
  add(t.op(11, 0, -client), 'M', "kind 11, client condition");
  add(t.op(12, 0, server), 'S', "a positive condition is no expression");
  n = t.op_rec(13);
  // The plain expression leaves the 'S' of kind 13 alone; the client expression in the next record
  // turns it into 'M'.
  t.rec32(13, 1, 0, plain);
  add(n, 'S', "kind 13");
  n = t.op_rec(13);
  t.rec32(13, 2, 0, client);
  add(n, 'M', "kind 13, client expression");
  add(t.op(4), 'D', "kind 4");
  add(t.op(0), 'D', "kind 0");
  n = t.op_rec(8);
  t.rec32(8, 1, 4, 0);
  t.rec32(8, 1, 8, f_last);
  add(n, 'S', "kind 8, the last field");
  n = t.op_rec(8);
  t.rec32(8, 2, 8, f_last + 1);
  add(n, 'D', "kind 8, a field beyond the count");
  n = t.op_rec(8);
  // Byte 0 names an expression and byte 8 a field: 'C' from the expression and 'S' from field 1
  // merge to 'M'.
  t.rec32(8, 3, 0, client);
  t.rec32(8, 3, 8, f_server);
  add(n, 'M', "kind 8, client expression and server field");
  n = t.op_rec(9);
  t.rec32(9, 1, 4, 1);  // field 1 has no word 28
  // For kind 9 the field number is at byte 4 and a letter at byte 12. With 'I', a server field or
  // a non-zero word 28 in the field gives 'S'; with 'O' the same field gives 'D'.
  t.rec8(9, 1, 12, 'I');
  add(n, 'S', "kind 9, field 1 is 'S'");
  const int32_t f_client = t.field('R');
  t.field_word28(f_client, 3);
  n = t.op_rec(9);
  t.rec32(9, 2, 4, f_client);
  t.rec8(9, 2, 12, 'I');
  add(n, 'S', "kind 9, letter I and word 28");
  n = t.op_rec(9);
  t.rec32(9, 3, 4, f_client);
  t.rec8(9, 3, 12, 'O');
  add(n, 'D', "kind 9 without letter I");
  n = t.op_rec(14);
  add(n, 'C', "kind 14");
  n = t.op_rec(14);
  // Byte 80 is the argument count and byte 84 the first argument's number. The plain argument must
  // be appended straight after the field argument so that the count of 2 covers both.
  t.rec32(14, 2, 80, 2);
  t.rec32(14, 2, 84, t.arg(0, 0, f_server));
  t.arg(plain);
  add(n, 'M', "kind 14, a server field argument");
  n = t.op_rec(14);
  // Written as a 32-bit word, the letter lands in byte 76 because the lowest byte comes first.
  // With 'N' there the server field no longer counts, so the operation stays 'C' instead of 'M'.
  t.rec32(14, 3, 76, 'N');
  t.rec32(14, 3, 80, 1);
  t.rec32(14, 3, 84, t.arg(0, 0, f_server));
  add(n, 'C', "kind 14, field arguments left out");
  // Kind 14 has three records here, so record 99 cannot be read and the kind's own 'C' remains.
  n = t.op(14, 99);
  add(n, 'C', "kind 14, record beyond its table");
  t.marks();
  for (const Want& w : want) EXPECT_EQ(t.op_letter(w.op), w.letter) << w.what;
}

TEST(TaskCsMarks, CallOperations) {
  TASK t;
  const int32_t client = t.client_expr();
  const int32_t server = t.server_expr();
  const int32_t sub_r = t.subtask('R');
  const int32_t sub_o = t.subtask('O');
  const int32_t f_server = t.field('R');
  t.updates(f_server, {t.op(3)});
  struct Want {
    int32_t op;
    char letter;
    const char* what;
  };
  std::vector<Want> want;
  // A call record: letter at 100, number at 0, component index at 4.
  auto call = [&](char letter, int32_t number, int32_t comp) {
    const int32_t n = t.op_rec(7);
    // The record just added is the last one, so its number is the table size divided by kind 7's
    // record size of 132.
    const int32_t r = static_cast<int32_t>(t.kind[7].size()) / 132;
    t.rec8(7, r, 100, letter);
    t.rec32(7, r, 0, number);
    t.rec32(7, r, 4, comp);
    return std::make_pair(n, r);
  };
  want.push_back({call('E', 0, 0).first, 'M', "external"});
  want.push_back({call('X', 0, 0).first, 'S', "other call"});
  // Letter 'P' calls a program, whose kind comes from the program_kind callback set further down:
  // 'O' gives 'S', while 'R' or an unknown program gives 'C'.
  want.push_back({call('P', 0, -1).first, 'C', "program number 0"});
  want.push_back({call('P', 4, -2).first, 'C', "no application"});
  want.push_back({call('P', 1, -1).first, 'S', "a program of kind O"});
  want.push_back({call('P', 2, 5).first, 'C', "a browser program of a component"});
  want.push_back({call('P', 3, -1).first, 'C', "a program that is not there"});
  // Letter 'T' looks in the task's own sub-task table. Unlike a program that is not found, a
  // number outside that table gives 'S'.
  want.push_back({call('T', sub_r, 0).first, 'C', "a browser sub-task"});
  want.push_back({call('T', sub_o, 0).first, 'S', "a sub-task of kind O"});
  want.push_back({call('T', 0, 0).first, 'S', "sub-task 0"});
  want.push_back({call('T', 9, 0).first, 'S', "sub-task beyond the table"});
  // These words of a call record hold plain expression numbers. The call itself is 'C', so a
  // server expression in any one of them must give 'M'.
  for (int32_t off : {24, 96, 40}) {
    auto [n, r] = call('T', sub_r, 0);
    t.rec32(7, r, off, server);
    want.push_back({n, 'M', "server expression"});
  }
  // These two words hold conditions, so the expression number is negated; the base call is 'S' and
  // the client condition makes it 'M'.
  for (int32_t off : {20, 28}) {
    auto [n, r] = call('X', 0, 0);
    t.rec32(7, r, off, -client);
    want.push_back({n, 'M', "client condition"});
  }
  {
    auto [n, r] = call('T', sub_r, 0);
    // Byte 12 is the argument count and byte 16 the first argument's number; field 1 is f_server,
    // whose 'S' merges with the sub-task's 'C'.
    t.rec32(7, r, 12, 2);
    t.rec32(7, r, 16, t.arg(0, 0, 1));
    t.arg(0, 0, 0);
    want.push_back({n, 'M', "a server field argument"});
  }
  {
    auto [n, r] = call('T', sub_r, 0);
    t.rec32(7, r, 12, 1);
    t.rec32(7, r, 16, t.arg(server, 0, 0));
    want.push_back({n, 'M', "a server expression argument"});
  }
  {
    // A field of the parent task, which is 'S' there.
    TASK parent;
    // The parent is not marked in this test: its stored letters are taken as they stand, so they
    // are set by hand.
    parent.field('R', 0, 'S');
    parent.field('R', 0, 'C');
    RELOC_TASK& pv = parent.view();
    auto [n, r] = call('T', sub_r, 0);
    t.rec32(7, r, 12, 2);
    // The first argument names the parent's 'C' field and the second its 'S' field, so 'M' appears
    // only if the scan goes on past the first.
    t.rec32(7, r, 16, t.arg(0, 1, 2));
    t.arg(0, 1, 1);
    want.push_back({n, 'M', "a server field of the parent"});
    RELOC_STACK s;
    // The callbacks capture nothing; their state reaches them through lookup_word as an untyped
    // pointer.
    struct Lookup {
      const RELOC_TASK* parent;
    } lookup{&pv};
    s.lookup_word = &lookup;
    s.task_at_level = [](int32_t level, void* w) -> const RELOC_TASK* {
      return level == 1 ? static_cast<Lookup*>(w)->parent : nullptr;
    };
    s.program_kind = [](int32_t comp, int32_t number, void*) -> char {
      if (comp == -1 && number == 1) return 'O';
      if (comp == 5 && number == 2) return 'R';
      return 0;
    };
    // Marks every call collected so far. It has to run inside this block, because the parent, its
    // view and the lookup object end with it.
    t.marks(&s);
  }
  for (const Want& w : want) EXPECT_EQ(t.op_letter(w.op), w.letter) << w.what;
  // Without lookups every called program counts as not found.
  TASK u;
  // The same program, component -1 and number 1, gave 'S' above, where the lookup reported kind
  // 'O'.
  const int32_t n = u.op_rec(7);
  u.rec8(7, 1, 100, 'P');
  u.rec32(7, 1, 0, 1);
  u.rec32(7, 1, 4, -1);
  u.marks();
  EXPECT_EQ(u.op_letter(n), 'C');
}

TEST(TaskCsMarks, HandlersAndTheirOperations) {
  TASK t;
  const int32_t server = t.server_expr();
  const int32_t o1 = t.op(5);                  // 'C'
  const int32_t o2 = t.op(10);                 // 'S'
  const int32_t o3 = t.op(5);                  // 'C', but inside a handler H with an R argument
  const int32_t o4 = t.op(0, 0, -server);      // kind 0 is never the handler's
  const int32_t h1 = t.handler('T', 'P', o1, 1);
  const int32_t h2 = t.handler('T', 'S', o2, 1);
  // Covers o3 and o4. An 'H' handler with argument kind 'R' is 'S' and forces that on o3, which
  // would be 'C' by its kind; o4 is 'S' through its own condition.
  const int32_t h3 = t.handler('H', 'X', o3, 2, 'R');
  const int32_t h4 = t.handler('R', 'M', o1, 1);
  // Covers o1 ('C') and o2 ('S'), which merge to 'M'; the next handler covers none and keeps the
  // neutral 'D'.
  const int32_t h5 = t.handler('R', 'M', o1, 2);
  const int32_t h6 = t.handler('R', 'M', o1, 0);
  // Starts at operation 2 with a count of 100, but the table ends at 4, so just o2 to o4 are
  // merged.
  const int32_t h7 = t.handler('R', 'M', o2, 100);  // range beyond the operations
  t.marks();
  EXPECT_EQ(t.handler_letter(h1), 'S');  // whatever its operations are
  EXPECT_EQ(t.handler_letter(h2), 'C');
  EXPECT_EQ(t.handler_letter(h3), 'S');
  EXPECT_EQ(t.handler_letter(h4), 'C');
  EXPECT_EQ(t.handler_letter(h5), 'M');
  EXPECT_EQ(t.handler_letter(h6), 'D');
  EXPECT_EQ(t.handler_letter(h7), 'S');  // o2 'S', o3 'S', o4 'S'
  EXPECT_EQ(t.op_letter(o1), 'C');
  EXPECT_EQ(t.op_letter(o2), 'S');
  EXPECT_EQ(t.op_letter(o3), 'S');
  EXPECT_EQ(t.op_letter(o4), 'S');
  // The first handler holding an operation decides: o1 lies in h1 (T) first.
  TASK u;
  const int32_t p = u.op(5);
  u.handler('R', 'M', p, 1);
  // On its own this handler would force 'S' on the operation; it comes second, so the 'R' handler
  // before it wins.
  u.handler('H', 'X', p, 1, 'R');
  u.marks();
  EXPECT_EQ(u.op_letter(p), 'C');
}

int32_t field_plus_100(uint16_t* level, uint16_t* id, void*) {
  *id = static_cast<uint16_t>(*id + 100);
  // Level 0 is left alone, since subtracting from it would wrap the 16-bit value to 65535. Level 1
  // becomes 0, so field 3 at level 1 turns into field 103 at level 0.
  if (*level != 0) *level = static_cast<uint16_t>(*level - 1);
  return *id;
}
int32_t form_plus_1000(uint16_t*, uint16_t* id, void*) {
  *id = static_cast<uint16_t>(*id + 1000);
  return *id;
}
int32_t number_times_2(uint16_t, int32_t* first, int32_t* second, void*) {
  *first *= 2;
  // Both pointers may name the same number; without this test 21 would be doubled twice, to 84
  // instead of 42.
  if (second != first) *second *= 2;
  return *first;
}

TEST(ExprRelocateTask, EveryExpressionBitTwoAndTheMarks) {
  TASK t;
  const int32_t e1 = t.expr(CODE().op(OP_PLUS).var(0, 1).ref(236, 0, 2));
  t.expr(CODE().op(OP_PLUS).op(242).op(243).num_short(1).op(10).num_short(21));
  const int32_t e3 = t.expr(CODE().op(OP_COUNTER).var(1, 3));
  t.expr(CODE().op(OP_PLUS).op(242).op(243).num_short(99).var(0, 4));  // beyond the count: bit 2, nothing walked
  // Both bits must be gone afterwards: this expression has no 242, 243 sequence, and its code is
  // rewritten.
  t.exprs[static_cast<std::size_t>(e1 - 1)].flags = EXP_FLAG_INLINE | EXP_FLAG_CHECKED;  // stale bit 2
  t.exprs[static_cast<std::size_t>(e3 - 1)].flags = 0x10000;                               // a word above the low byte
  const int32_t f = t.field('R', e3);
  t.updates(f, {t.op(5)});
  RELOC_STACK s;
  ASSERT_TRUE(expr_relocate_task(s, t.view(), field_plus_100, form_plus_1000, number_times_2, nullptr));
  // The stack must not keep pointing at the task once the call is over.
  EXPECT_EQ(s.current, nullptr);
  // The expected code comes from the same builder and the whole pool is compared, so a stray write
  // between operands would show as well.
  TASK want;
  want.expr(CODE().op(OP_PLUS).var(0, 101).ref(236, 0, 1002));
  // Only the 21 is doubled; the number after 243 comes out unchanged, and so does the 99 in the
  // fourth expression, whose field operand still moves from 4 to 104.
  want.expr(CODE().op(OP_PLUS).op(242).op(243).num_short(1).op(10).num_short(42));
  want.expr(CODE().op(OP_COUNTER).var(0, 103));
  want.expr(CODE().op(OP_PLUS).op(242).op(243).num_short(99).var(0, 104));
  EXPECT_EQ(t.pool, want.pool);
  EXPECT_TRUE(t.exprs[3].flags & EXP_FLAG_INLINE);
  const int32_t f1 = t.exprs[0].flags, f2 = t.exprs[1].flags, f3 = t.exprs[2].flags;
  EXPECT_FALSE(f1 & EXP_FLAG_INLINE);
  EXPECT_FALSE(f1 & EXP_FLAG_CHECKED);  // rewritten code is checked again
  // The comparison is exact over the masked bits: VOLATILE must be set and no other state bit with
  // it.
  EXPECT_EQ(f1 & EXP_FLAG_STATES, EXP_FLAG_VOLATILE);
  EXPECT_TRUE(f2 & EXP_FLAG_INLINE);
  EXPECT_TRUE(f3 & EXP_FLAG_ENGINE);
  EXPECT_EQ(f3 & 0x10000, 0x10000);
  EXPECT_EQ(t.field_letter(f), 'C');  // a server-side initial value costs earlier fields their 'C', not its own
}

TEST(ExprRelocateTask, EntriesOutsideThePool) {
  TASK t;
  t.expr(CODE().var(0, 1));
  t.expr(CODE().var(0, 2));
  // Offsets count from 1, so 0 lies outside the pool just as 9999 does.
  t.exprs[0].offset = 0;
  t.exprs.push_back(EXP_ENTRY{0, 4, 9999, 0});
  RELOC_STACK s;
  // The result is false, yet the valid entry between the two bad ones is still relocated, from 2
  // to 102; a bad entry does not stop the pass.
  EXPECT_FALSE(expr_relocate_task(s, t.view(), field_plus_100, nullptr, nullptr, nullptr));
  TASK want;
  want.expr(CODE().var(0, 1));
  want.expr(CODE().var(0, 102));
  EXPECT_EQ(t.pool, want.pool);
}

struct RefCalls {
  std::vector<std::pair<uint16_t, uint16_t>> seen;
};
int32_t record_and_shift(uint16_t* level, uint16_t* id, void* w) {
  // Records level and id as they arrive, before the shift below, so a test can check the decoded
  // values apart from the bytes written back.
  static_cast<RefCalls*>(w)->seen.emplace_back(*level, *id);
  *level = static_cast<uint16_t>(*level + 10);
  *id = static_cast<uint16_t>(*id + 100);
  return *id;
}

TEST(ReflistRelocate, LevelsIdsAndSkippedBlocks) {
  TASK t;
  t.pool.assign(5, 0xEE);  // code before the list
  // Tag 1 gives a level, tag 2 a field id and tag 3 a length followed by that many bytes to skip.
  // The two-byte numbers have the high byte first: 1, 0 is 256. A level serves just the next field
  // item; after that the level is 0 again.
  const std::vector<uint8_t> list = {
      1, 0x00, 0x02,             // level 2
      2, 0x00, 0x07,             // field 7 at level 2
      2, 0x01, 0x00,             // field 256 at level 0: no level written
      3, 0x00, 0x03, 2, 0, 9,    // a block that reads like a field item
      1, 0x00, 0x01, 1, 0x00, 0x03,  // two levels: the last holds
      2, 0x00, 0x05,
  };
  t.pool.insert(t.pool.end(), list.begin(), list.end());
  t.pool.push_back(0xEE);
  RELOC_TASK& v = t.view();
  v.has_reflist = true;
  // The offset counts from 1, so 6 names the byte after the five filler bytes.
  v.reflist_offset = 6;
  v.reflist_length = static_cast<int32_t>(list.size());
  RefCalls calls;
  RELOC_STACK s;
  ASSERT_TRUE(reflist_relocate(s, v, record_and_shift, &calls));
  // Three calls for three field items: nothing from inside the skipped block, and level 3 rather
  // than 1 where two levels precede a field.
  const std::vector<std::pair<uint16_t, uint16_t>> seen = {{2, 7}, {0, 256}, {3, 5}};
  EXPECT_EQ(calls.seen, seen);
  std::vector<uint8_t> want(5, 0xEE);
  const std::vector<uint8_t> list_after = {
      1, 0x00, 12, 2, 0x00, 107, 2, 0x01, 100, 3, 0x00, 0x03, 2, 0, 9,
      1, 0x00, 0x01, 1, 0x00, 13, 2, 0x00, 105,
  };
  want.insert(want.end(), list_after.begin(), list_after.end());
  want.push_back(0xEE);
  EXPECT_EQ(t.pool, want);
}

TEST(ReflistRelocate, DamagedListsStop) {
  struct Case {
    const char* what;
    std::vector<uint8_t> list;
    int32_t length;  // -1: the list's size
    int32_t offset;
    bool ok;
    // Number of callback calls expected before the stop: items ahead of the damage are already
    // relocated, and those behind it are not visited.
    std::size_t calls;
  } cases[] = {
      {"unknown tag", {2, 0, 1, 9, 0, 0, 2, 0, 2}, -1, 1, false, 1},
      {"item cut by the length", {2, 0, 1, 2, 0}, -1, 1, false, 1},
      {"block beyond the list", {3, 0, 10, 2, 0, 1}, -1, 1, false, 0},
      {"list beyond the pool", {2, 0, 1}, 10, 1, false, 0},
      {"offset 0", {2, 0, 1}, -1, 0, false, 0},
      {"empty list", {2, 0, 1}, 0, 1, true, 0},
  };
  for (Case& k : cases) {
    TASK t;
    t.pool = k.list;
    RELOC_TASK& v = t.view();
    v.has_reflist = true;
    v.reflist_offset = k.offset;
    // A length of 0 is a real case, an empty list that succeeds, so -1 is used to ask for the full
    // size.
    v.reflist_length = k.length < 0 ? static_cast<int32_t>(k.list.size()) : k.length;
    RefCalls calls;
    RELOC_STACK s;
    EXPECT_EQ(reflist_relocate(s, v, record_and_shift, &calls), k.ok) << k.what;
    EXPECT_EQ(calls.seen.size(), k.calls) << k.what;
  }
  // Without the flag there is no list.
  TASK t;
  t.pool = {2, 0, 1};
  RELOC_TASK& v = t.view();
  v.reflist_offset = 1;
  v.reflist_length = 3;
  RefCalls calls;
  RELOC_STACK s;
  // Offset and length describe a valid list, so the missing calls are due to has_reflist alone;
  // having no list counts as success.
  EXPECT_TRUE(reflist_relocate(s, v, record_and_shift, &calls));
  EXPECT_TRUE(calls.seen.empty());
}

}  // namespace
