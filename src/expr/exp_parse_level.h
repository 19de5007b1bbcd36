// Internal to the parser: the parse stack of one nesting level, the text
// cursor helpers and the variable lookups shared by the parser's readers.
#pragma once

#include <cstdint>
#include <vector>

#include "expr/exp_text.h"
#include "expr/func_tab.h"

struct EXP_PARSER::LEVEL {
  struct OPERAND {
    int32_t start;  // offset of the operand's code in `code`
    char type;
    int32_t aux;
  };
  struct OPERATOR {
    uint16_t opcode;
    uint8_t prec;
  };
  // The operands' code, one after the other in stack order: reducing an
  // operator puts its opcode in front of its operands, which are the last
  // ones.
  std::vector<uint8_t> code;
  OPERAND operands[EXP_PARSE_OPERATORS_MAX + 2];
  OPERATOR operators[EXP_PARSE_OPERATORS_MAX + 1];
  int operand_count = 0;
  int operator_count = 0;
};

namespace exp_parse_detail {

inline bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_blank_type(char t) { return t == ' ' || t == 0; }
inline char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The flat number of 1 to 3 letters (base 26, A = 0, plus 1): the first
// character must be a letter, a later one counts only when it is a letter.
// 0 when the name is empty, longer than 3 or starts otherwise.
int32_t letters_number(const char* name, int32_t len);

// (level, index) of a flat variable number over the active task chain;
// false when no variable has that number.
bool var_by_number(EXP_CTX& ctx, int32_t flat, int32_t* level, int32_t* index);

// The attribute letter and object sub-kind of a variable; '*' and 0 when
// the task has no field there.
void var_attribute(EXP_CTX& ctx, int32_t level, int32_t index, char* attr, int32_t* sub_kind);

}  // namespace exp_parse_detail
