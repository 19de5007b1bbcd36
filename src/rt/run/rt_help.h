// The help entries of an application as the runtime shows them: prompt
// texts on the status bar, internal help texts and Windows help. A help
// reference is a component reference into the help repository (the own
// application's or a component's).
#pragma once

#include <cstdint>

#include "props/pack/prop_values.h"

class GCTX;

// The prompt text of the reference's entry (resolved in the main
// application) pushed on the status bar, or "" when the entry is no prompt
// or has no text. 1 when the reference does not resolve (nothing pushed),
// else 0.
int32_t help_prompt_push(GCTX* ctx, COMP_REF ref);
// The same through the entry's own application (its component on the stack
// of current applications meanwhile); without a text the status bar shows
// its default. 1 when the reference does not resolve, else 0.
int32_t help_prompt_show(GCTX* ctx, COMP_REF ref);
void help_prompt_pop(GCTX* ctx);
// An internal help text ('I') shown, or Windows help ('W') called with the
// entry's help file (the environment's default help file when it has none),
// command and context. 1 when the reference does not resolve (nothing
// shown), 0 for object number 0 and after a show. out (length bytes) gets
// the help file used, "" when none.
int32_t help_entry_show(GCTX* ctx, COMP_REF ref, char* out, int32_t length);
