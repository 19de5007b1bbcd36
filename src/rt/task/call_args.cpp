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
  if (owner == 1) {
    if (kind == CALL_ARGS_LIST) delete[] list;
    if (kind == CALL_ARGS_LIST24) delete[] list24;
  }
  list = nullptr;
  list24 = nullptr;
  owner = 0;
}

#define CALL_ARGS_ITEM(member, none)                              \
  if (kind == CALL_ARGS_LIST && list) return list[i].member;       \
  if (kind == CALL_ARGS_LIST24 && list24) return list24[i].member; \
  return none

int32_t CALL_ARGS::arg_word1(int32_t i) const { CALL_ARGS_ITEM(word1, -1); }
int32_t CALL_ARGS::arg_level(int32_t i) const { CALL_ARGS_ITEM(level, -1); }
int32_t CALL_ARGS::arg_field(int32_t i) const { CALL_ARGS_ITEM(field, -1); }
int32_t CALL_ARGS::arg_expr(int32_t i) const { CALL_ARGS_ITEM(expr, -1); }
int32_t CALL_ARGS::arg_value_only(int32_t i) const { CALL_ARGS_ITEM(value_only, 0); }

#undef CALL_ARGS_ITEM

CALL_ARGS* call_args_new() { return new CALL_ARGS; }

void call_args_destroy(CALL_ARGS* args) {
  if (!args) return;
  args->release();
  delete args;
}
