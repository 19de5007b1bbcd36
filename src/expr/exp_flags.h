// The flag bits of an expression entry (the low byte of EXP_ENTRY::flags):
// what the code contains, set when an application's expressions are loaded
// and read when they run.
//
//   0x01 user-interface expression (exclusive with 0x02)
//   0x02 engine expression (exclusive with 0x01)
//   0x04 ExpCalc calls are inlined before the run
//   0x08 stable for the whole run   } three exclusive states;
//   0x10 stable within one task run } at most one is set
//   0x20 volatile                   }
#pragma once

#include <cstdint>

#include "expr/exp_code.h"

inline constexpr uint8_t EXP_FLAG_UI = 0x01;
inline constexpr uint8_t EXP_FLAG_ENGINE = 0x02;
inline constexpr uint8_t EXP_FLAG_INLINE = 0x04;
inline constexpr uint8_t EXP_FLAG_STABLE = 0x08;
inline constexpr uint8_t EXP_FLAG_TASK_STABLE = 0x10;
inline constexpr uint8_t EXP_FLAG_VOLATILE = 0x20;
inline constexpr uint8_t EXP_FLAG_STATES = EXP_FLAG_STABLE | EXP_FLAG_TASK_STABLE | EXP_FLAG_VOLATILE;

// Bits 0 and 1.
inline void expr_flag_set_bit0(uint8_t& f) { f = static_cast<uint8_t>((f & ~EXP_FLAG_ENGINE) | EXP_FLAG_UI); }
inline void expr_flag_clear_bit0(uint8_t& f) { f = static_cast<uint8_t>(f & ~EXP_FLAG_UI); }
inline void expr_flag_set_bit1(uint8_t& f) { f = static_cast<uint8_t>((f & ~EXP_FLAG_UI) | EXP_FLAG_ENGINE); }
inline void expr_flag_clear_bit1(uint8_t& f) { f = static_cast<uint8_t>(f & ~EXP_FLAG_ENGINE); }
inline void expr_flag_clear_bits01(uint8_t& f) { f = static_cast<uint8_t>(f & ~(EXP_FLAG_UI | EXP_FLAG_ENGINE)); }
inline bool expr_flag_test_bit0(uint8_t f) { return (f & EXP_FLAG_UI) != 0; }
inline bool expr_flag_test_bit1(uint8_t f) { return (f & EXP_FLAG_ENGINE) != 0; }

// Bit 2.
inline bool expr_flag_test_bit2(uint8_t f) { return (f & EXP_FLAG_INLINE) != 0; }
inline void expr_flag_set_bit2(uint8_t& f) { f = static_cast<uint8_t>(f | EXP_FLAG_INLINE); }
inline void expr_flag_clear_bit2(uint8_t& f) { f = static_cast<uint8_t>(f & ~EXP_FLAG_INLINE); }
inline bool expr_flag_bit2(int32_t flags) { return (flags & EXP_FLAG_INLINE) != 0; }

// On an entry.
inline bool expr_flag_bit1_clear(const EXP_ENTRY& e) { return (exp_entry_flags(e) & EXP_FLAG_ENGINE) == 0; }
inline bool expr_flag_bit0_clear(const EXP_ENTRY& e) { return (exp_entry_flags(e) & EXP_FLAG_UI) == 0; }
inline bool expr_flag_bit1_set(const EXP_ENTRY& e) { return (exp_entry_flags(e) & EXP_FLAG_ENGINE) != 0; }

// States 3, 4 and 5: setting one clears the other two.
inline void expr_flag_set_state(uint8_t& f, uint8_t state) {
  f = static_cast<uint8_t>((f & ~EXP_FLAG_STATES) | (state & EXP_FLAG_STATES));
}
inline void expr_flag_set_bit3(uint8_t& f) { expr_flag_set_state(f, EXP_FLAG_STABLE); }
inline void expr_flag_set_bit4(uint8_t& f) { expr_flag_set_state(f, EXP_FLAG_TASK_STABLE); }
inline void expr_flag_set_bit5(uint8_t& f) { expr_flag_set_state(f, EXP_FLAG_VOLATILE); }
inline void expr_flag_clear_bit3(uint8_t& f) { f = static_cast<uint8_t>(f & ~EXP_FLAG_STABLE); }
inline void expr_flag_clear_bit4(uint8_t& f) { f = static_cast<uint8_t>(f & ~EXP_FLAG_TASK_STABLE); }
inline void expr_flag_clear_bit5(uint8_t& f) { f = static_cast<uint8_t>(f & ~EXP_FLAG_VOLATILE); }
inline void expr_flag_clear_states(uint8_t& f) { f = static_cast<uint8_t>(f & ~EXP_FLAG_STATES); }
inline bool expr_flag_test_bit3(uint8_t f) { return (f & EXP_FLAG_STABLE) != 0; }
inline bool expr_flag_test_bit4(uint8_t f) { return (f & EXP_FLAG_TASK_STABLE) != 0; }
inline bool expr_flag_test_bit5(uint8_t f) { return (f & EXP_FLAG_VOLATILE) != 0; }

// The classing step applied to each node of an expression: `attrs` are the
// attribute flags of the node's row (FUNC_DEF::attrs). State 5 is final; a
// row without flags 6 and 7 makes it; flag 7 (or state 4 already) gives
// state 4; otherwise state 3.
void expr_flags_classify(uint8_t& flags, uint32_t attrs);
