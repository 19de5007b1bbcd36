/* The user-bound test module libqnudfbound.so: init and term counters,
 * procedures of the letters A, B, D, L, T, and the context id of the caller. */
#include <stdio.h>
#include <string.h>

#include "quarn/user_module.h"

static int init_count = 0;
static int term_count = 0;
/* A procedure returns the address of its result: each calling thread has
 * its own, so that two threads' calls do not read each other's. */
static _Thread_local char text_result[300];
static _Thread_local double double_result;
static _Thread_local int32_t long_result;

static void init(void) { ++init_count; }
static void term(void) { ++term_count; }

/* Concat(A, B) -> A: "[a][b]" showing the trimmed and the kept blanks. */
static void* concat(void* a, void* b) {
  snprintf(text_result, sizeof text_result, "[%s][%s]", (const char*)a, (const char*)b);
  return text_result;
}
/* Scale(D, L) -> D: d * l; also doubles the L argument in place. */
static void* scale(void* d, void* l) {
  double_result = *(double*)d * *(int32_t*)l;
  *(int32_t*)l *= 2;
  return &double_result;
}
/* Upper(A) -> L: the text's length; upper-cases it in place. */
static void* upper(void* a) {
  char* s = (char*)a;
  long_result = (int32_t)strlen(s);
  for (; *s; ++s)
    if (*s >= 'a' && *s <= 'z') *s = (char)(*s - 32);
  return &long_result;
}
/* Counts() -> L: init count * 100 + term count. */
static void* counts(void) {
  long_result = init_count * 100 + term_count;
  return &long_result;
}
static QUARN_BIND_TABLE table;
/* ContextId() -> D: the calling thread's context id. */
static void* context_id(void) {
  double_result = table.context_id ? table.context_id() : -1;
  return &double_result;
}
/* StructLen(T) -> L: a structure of (int32 n, the 4-byte address of a
 * text): n plus the text's length; the text upper-cased and n doubled. */
static void* struct_len(void* s) {
  unsigned char* p = (unsigned char*)s;
  int32_t n;
  uint32_t address;
  memcpy(&n, p, 4);
  memcpy(&address, p + 4, 4);
  char* t = (char*)(uintptr_t)address;
  long_result = n + (t ? (int32_t)strlen(t) : -1);
  for (; t && *t; ++t)
    if (*t >= 'a' && *t <= 'z') *t = (char)(*t - 32);
  n *= 2;
  memcpy(p, &n, 4);
  return &long_result;
}
/* Nothing() -> A: a null text. */
static void* nothing(void) { return 0; }

static const QUARN_UDF_PROC procs[] = {
    {"Concat", (void*)concat, 2, "ABA"}, {"Scale", (void*)scale, 2, "DLD"},  {"Upper", (void*)upper, 1, "AL"},
    {"Counts", (void*)counts, 0, "L"},   {"ContextId", (void*)context_id, 0, "D"}, {"Nothing", (void*)nothing, 0, "A"},
    {"StructLen", (void*)struct_len, 1, "TL"}, {"BadResult", (void*)counts, 0, "X"}, {"BadArg", (void*)upper, 1, "QL"},
};

__attribute__((visibility("default"))) QUARN_BIND_TABLE* QUARN_BIND(void) {
  table.init = init;
  table.term = term;
  table.proc_count = sizeof procs / sizeof procs[0];
  table.procs = procs;
  return &table;
}

__attribute__((visibility("default"))) int qnudf_term_count(void) { return term_count; }
__attribute__((visibility("default"))) int qnudf_init_count(void) { return init_count; }
