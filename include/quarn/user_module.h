/* The interface of user-bound modules: a shared object lib<name>.so in the
 * engine's module folder exporting QUARN_BIND, which hands back its bind
 * table. Every argument arrives as a pointer to a converted copy, in the
 * order of the procedure's type letters; the letter after the argument
 * letters is the result letter:
 *   'A' text without trailing blanks, NUL-terminated (char*)
 *   'B' text with its trailing blanks, NUL-terminated (char*)
 *   'D' double*          'L' int32_t*
 *   'T' a structure: the data area of a Buf buffer, each of its reference
 *       slots holding the 4-byte address of a copy of the slot's block
 *       (memory below 4 GB); in the operation form the data area and the
 *       blocks come back into the BLOB after the call (a changed address
 *       in a slot is ignored)
 * A procedure answers a pointer: for 'A' and 'B' results to a text, for
 * 'D' and 'L' to the value (8 and 4 bytes are copied); for an operation
 * without a result its low 32 bits are the answer.
 *
 * The bind table is the module's; the engine counts in use_count the
 * contexts that have the module loaded, calls init when the first loads it
 * and term when the last ends, and fills context_id before the first call:
 * it answers the calling thread's context id. */
#ifndef QUARN_USER_MODULE_H
#define QUARN_USER_MODULE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QUARN_UDF_PROC {
  const char* name;       /* compared without regard to case */
  void* proc;             /* void* proc(void* arg1, ..., void* argN) */
  uint16_t arg_count;     /* at most 30 */
  const char* letters;    /* arg_count letters, then the result letter */
} QUARN_UDF_PROC;

typedef struct QUARN_BIND_TABLE {
  uint16_t use_count;
  void (*init)(void);     /* or null */
  void (*term)(void);     /* or null */
  uint16_t proc_count;
  const QUARN_UDF_PROC* procs;
  double (*context_id)(void);  /* set by the engine */
} QUARN_BIND_TABLE;

QUARN_BIND_TABLE* QUARN_BIND(void);

/* The context id of the calling thread's context (0 outside a call). */
double quarn_udf_context_id(void);

#ifdef __cplusplus
}
#endif

#endif
