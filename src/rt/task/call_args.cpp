/*
 * Fills and clears an argument record: each init method sets all five fields, overwriting earlier
 * pointers without freeing them.
 */
#include "rt/task/call_args.h"

CALL_ARGS* CALL_ARGS::init_list(int32_t n, CALL_ARG* args, int32_t owner_flag) {
  kind = CALL_ARGS_LIST;
  count = n;
  list = args;
  list24 = nullptr;
  owner = owner_flag;
  return this;
}

CALL_ARGS* CALL_ARGS::init_list24(int32_t n, CALL_ARG24* args, int32_t owner_flag) {
  kind = CALL_ARGS_LIST24;
  count = n;
  list = nullptr;
  list24 = args;
  owner = owner_flag;
  return this;
}

CALL_ARGS* CALL_ARGS::init_count(int32_t n) {
  kind = CALL_ARGS_COUNT;
  count = n;
  list = nullptr;
  list24 = nullptr;
  owner = 0;
  return this;
}

void CALL_ARGS::release() {
  // Only the value 1 frees, and kind picks the pointer so that delete[] sees the allocated type.
  // Clearing owner makes a second release harmless.
  if (owner == 1) {
    if (kind == CALL_ARGS_LIST) delete[] list;
    if (kind == CALL_ARGS_LIST24) delete[] list24;
  }
  list = nullptr;
  list24 = nullptr;
  owner = 0;
}

CALL_ARGS* call_args_new() { return new CALL_ARGS; }

void call_args_destroy(CALL_ARGS* args) {
  if (!args) return;
  args->release();
  delete args;
}
