/*
 * Converts between the packed entries of a definition's operation and block tables and the OP_DEF
 * and BLOCK_DEF structs, field by field at fixed byte offsets. The readers take 1-based numbers
 * and the appenders return them, so an appender's result can go straight to the matching reader.
 */
#include "repository/task/task_ops.h"

#include "repository/task/task_def.h"

int32_t op_count(const TASK_DEF* task) { return task ? task->count(TT_OPS) : 0; }

// Index 1 reads entry 0. On false, out keeps whatever it held before.
bool op_def_at(const TASK_DEF* task, int32_t index, OP_DEF* out) {
  const uint8_t* e = task ? task->entry(TT_OPS, index - 1) : nullptr;
  if (!e) return false;
  out->id = ent_word(e, 0);
  out->detail = ent_word(e, 4);
  out->cond = ent_word(e, 8);
  out->word = ent_word(e, 12);
  out->kind = e[16];
  // A record written without letters applies in every mode and direction.
  out->dir = e[17] ? static_cast<char>(e[17]) : 'C';
  out->mode = e[18] ? static_cast<char>(e[18]) : 'B';
  out->step = static_cast<char>(e[19]);
  return true;
}

bool block_def_at(const TASK_DEF* task, int32_t n, BLOCK_DEF* out) {
  const uint8_t* e = task ? task->entry(TT_OP_BLOCKS, n - 1) : nullptr;
  if (!e) return false;
  out->word = ent_word(e, 0);
  out->seg_end = ent_word(e, 4);
  out->letter = static_cast<char>(e[8]);
  out->chain_end = ent_word(e, 12);
  return true;
}

// Unlike the readers, this needs a non-null task. The offsets must stay in step with op_def_at.
int32_t op_def_append(TASK_DEF* task, const OP_DEF& op) {
  uint8_t* e = task->append(TT_OPS);
  ent_word_set(e, 0, op.id);
  ent_word_set(e, 4, op.detail);
  ent_word_set(e, 8, op.cond);
  ent_word_set(e, 12, op.word);
  e[16] = op.kind;
  e[17] = static_cast<uint8_t>(op.dir);
  e[18] = static_cast<uint8_t>(op.mode);
  e[19] = static_cast<uint8_t>(op.step);
  return task->count(TT_OPS);
}

int32_t block_def_append(TASK_DEF* task, const BLOCK_DEF& block) {
  uint8_t* e = task->append(TT_OP_BLOCKS);
  ent_word_set(e, 0, block.word);
  ent_word_set(e, 4, block.seg_end);
  e[8] = static_cast<uint8_t>(block.letter);
  ent_word_set(e, 12, block.chain_end);
  return task->count(TT_OP_BLOCKS);
}
