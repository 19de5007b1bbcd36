/* The plain test library libqnudfplain.so: functions of the C types the
 * type letters name. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

/* (char, char, short, int) -> int: the values packed into one number. */
EXPORT int mix(char a, char b, short s, int i) { return (a - '0') * 1000000 + (b - '0') * 100000 + s * 1000 + i; }
EXPORT int add(int a, int b) { return a + b; }
EXPORT double half(double d) { return d / 2; }
EXPORT float third(float f) { return f / 3; }
EXPORT short negate16(short s) { return (short)-s; }
EXPORT char first_upper(char c) { return (char)(c >= 'a' && c <= 'z' ? c - 32 : c); }
static int32_t long_value;
/* (int) -> int*: the value plus one, behind a pointer. */
EXPORT int32_t* plus_one_ptr(int v) {
  long_value = v + 1;
  return &long_value;
}
static double double_value;
EXPORT double* square_ptr(double* d) {
  double_value = *d * *d;
  return &double_value;
}
/* (char*, char*) -> char*: "a+b". */
static char text[256];
EXPORT const char* join(const char* a, const char* b) {
  snprintf(text, sizeof text, "%s+%s", a, b);
  return text;
}
/* (char*) -> int: its length, with the text changed in place. */
EXPORT int shout(char* s) {
  int n = (int)strlen(s);
  for (char* p = s; *p; ++p)
    if (*p >= 'a' && *p <= 'z') *p = (char)(*p - 32);
  return n;
}
/* (int*) -> int: doubles the value behind the pointer. */
EXPORT int twice_in_place(int32_t* v) {
  *v *= 2;
  return *v;
}
/* (char*) -> int: the text's length as received (blanks included). */
EXPORT int length_of(const char* s) { return (int)strlen(s); }
/* A function of 30 words. */
EXPORT int sum30(int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8, int a9, int a10, int a11, int a12,
                 int a13, int a14, int a15, int a16, int a17, int a18, int a19, int a20, int a21, int a22, int a23,
                 int a24, int a25, int a26, int a27, int a28, int a29, int a30) {
  return a1 + a2 + a3 + a4 + a5 + a6 + a7 + a8 + a9 + a10 + a11 + a12 + a13 + a14 + a15 + a16 + a17 + a18 + a19 +
         a20 + a21 + a22 + a23 + a24 + a25 + a26 + a27 + a28 + a29 + a30;
}
/* The context id of the calling thread, through the engine's export. */
extern double quarn_udf_context_id(void) __attribute__((weak));
EXPORT double ctx_id(void) { return quarn_udf_context_id ? quarn_udf_context_id() : -1; }

/* Structures: (int32 n at 0, the 4-byte address of a text at 4, int32 out
 * at 8). struct_touch answers n plus the text's length (-1 without a text),
 * upper-cases the text in place, sets out to n * 2 and n to n + 1. */
static int32_t get32(const uint8_t* p) {
  int32_t v;
  memcpy(&v, p, 4);
  return v;
}
static void put32(uint8_t* p, int32_t v) { memcpy(p, &v, 4); }
EXPORT int struct_touch(uint8_t* s) {
  const int32_t n = get32(s);
  uint32_t address;
  memcpy(&address, s + 4, 4);
  char* t = (char*)(uintptr_t)address;
  const int len = t ? (int)strlen(t) : -1;
  for (; t && *t; ++t)
    if (*t >= 'a' && *t <= 'z') *t = (char)(*t - 32);
  put32(s + 8, n * 2);
  put32(s, n + 1);
  return n + len;
}
/* The structure it was given, back, with n raised by 10. */
EXPORT uint8_t* struct_same(uint8_t* s) {
  put32(s, get32(s) + 10);
  return s;
}
/* A structure of its own: n 5, an address no one handed it at 4, out 9. */
static uint8_t own[12];
EXPORT uint8_t* struct_own(void) {
  put32(own, 5);
  put32(own + 4, 0x1000);
  put32(own + 8, 9);
  return own;
}
