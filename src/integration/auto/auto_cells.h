// Results of the automation built-ins in the evaluator's result cell.
#pragma once

#include <cstdint>
#include <string>

#include "expr/exp_ctx.h"

void auto_cell_text(EXP_CTX& ctx, const std::string& text);
void auto_cell_number(EXP_CTX& ctx, double d);
void auto_cell_int(EXP_CTX& ctx, int32_t v);
void auto_cell_logical(EXP_CTX& ctx, bool v);
