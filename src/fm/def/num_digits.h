// Exact digit work on decimal numbers for the storage forms: digits of a
// number at fixed positions, numbers from digit texts, and the exact binary
// scaling of the floating forms.
#pragma once

#include <cstdint>

#include "base/value/num.h"

// The decimal digit of place 10^j of an expanded number's magnitude (0
// outside its digits).
int num_digit10(const NUM_TYPE& x, int j);

// The number rounded to dec decimals as whole + dec digits, zero-filled,
// into out (no NUL); *negative for a number below zero after rounding.
// False when the integer part needs more than whole digits.
bool num_fixed_digits(NUM_CTX& num, const NUM_TYPE& in, int whole, int dec, char* out, bool* negative);

// A number from whole digits and fraction digits (characters other than
// digits are skipped), cut to the numeric context's precision.
void num_from_digit_text(NUM_TYPE& out, const char* whole, int32_t whole_len, const char* frac, int32_t frac_len,
                         bool negative, int prec);

// The magnitude of a number as a b-bit mantissa m (2^(b-1) <= m < 2^b,
// truncated) and exponent e, value = m x 2^(e - b). False for zero.
bool num_to_binary(const NUM_TYPE& in, int b, uint64_t* m, int* e);
// m x 2^k rounded half away from zero to dec decimals, with the sign.
void num_from_binary(NUM_TYPE& out, uint64_t m, int k, int dec, bool negative, int prec);
