// Classing of an expression by the attributes of its nodes' rows.
#include "expr/exp_flags.h"

#include "expr/func_tab.h"

void expr_flags_classify(uint8_t& flags, uint32_t attrs) {
  if (flags & EXP_FLAG_VOLATILE) return;
  const bool stable = (attrs >> (FUNC_ATTR_STABLE - 1) & 1u) != 0;
  const bool task_stable = (attrs >> (FUNC_ATTR_TASK_STABLE - 1) & 1u) != 0;
  if (!stable && !task_stable)
    expr_flag_set_bit5(flags);
  else if (task_stable || (flags & EXP_FLAG_TASK_STABLE))
    expr_flag_set_bit4(flags);
  else
    expr_flag_set_bit3(flags);
}
