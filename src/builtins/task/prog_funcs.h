// The program-call functions (prog_funcs.cpp): CallProg, which calls a
// program through the runtime's task call and takes its result from the
// caller's return holder, and ProgIdx, the program number of a name.
#pragma once

#include <cstdint>
#include <string>

class GCTX;

// The absolute program number (own programs first, then the programs the
// components publish) of the program whose name equals `name` (at most 30
// characters, trailing blanks ignored): with `public_name` an own
// program's entry name or a component's published name, else an own
// program's entry name or the name of the program a component publishes
// in its own application. The current application first, then its
// components in order; 0 when none.
int32_t prg_num_by_name(GCTX* ctx, const std::string& name, bool public_name);

// Registers CallProg and ProgIdx.
void builtins_prog_register();
