// The operation records of a task definition: its operation table
// (TT_OPS) and block table (TT_OP_BLOCKS), decoded and appended.
#pragma once

#include <cstdint>

struct TASK_DEF;

// Operation kinds.
enum OP_KIND : uint8_t {
  OP_EMPTY = 0,
  OP_FIELD = 1,      // a stop of the record main's step engine; never dispatched
  OP_MESSAGE = 2,
  OP_LINK = 3,       // the record cycle's; never dispatched
  OP_KIND4 = 4,      // accepted, does nothing
  OP_BLOCK = 5,      // If, Else, Loop
  OP_BLOCK_END = 6,
  OP_CALL = 7,
  OP_EVALUATE = 8,
  OP_UPDATE = 9,
  OP_WRITE = 10,
  OP_READ = 11,
  OP_TEXT_EDIT = 12,
  OP_COMMAND = 13,
  OP_RAISE = 14,
};

// One 20-byte entry of the definition's operation table, decoded:
// id (0), detail index (4), condition word (8), a word (12), kind (16),
// direction letter (17), mode letter (18), step letter (19).
struct OP_DEF {
  int32_t id = 0;
  int32_t detail = 0;  // 1-based into the kind's detail table; a block end: its chain's first op
  int32_t cond = 'Y';  // value-or-expression: < 0 expression, else 'Y' holds
  int32_t word = 0;
  uint8_t kind = OP_EMPTY;
  char dir = 'C';      // 'F', 'B', 'C'; 'f', 'b' honoured in control handlers
  char mode = 'B';     // 'S', 'F', 'B'; 's', 'f' likewise; 'J', 'j', 'Z', 'z' navigation marks
  char step = 0;
};
inline constexpr int32_t OP_DEF_SIZE = 20;

// One 16-byte entry of the block table: a word (0), segment end (4), block
// letter (8), chain end (12).
struct BLOCK_DEF {
  int32_t word = 0;
  int32_t seg_end = 0;    // the op that ends this segment (next Else or the block end)
  char letter = 'I';      // 'I' If, 'E' Else, 'L' Loop
  int32_t chain_end = 0;  // the block end closing the chain
};
inline constexpr int32_t BLOCK_DEF_SIZE = 16;

// Operation index (1-based) of a definition; false outside the table.
bool op_def_at(const TASK_DEF* task, int32_t index, OP_DEF* out);
int32_t op_count(const TASK_DEF* task);
// Block record n (1-based); false outside the table.
bool block_def_at(const TASK_DEF* task, int32_t n, BLOCK_DEF* out);
// Appends an operation (and for a block its block record), as a definition
// is built in memory; the operation's 1-based index.
int32_t op_def_append(TASK_DEF* task, const OP_DEF& op);
int32_t block_def_append(TASK_DEF* task, const BLOCK_DEF& block);
