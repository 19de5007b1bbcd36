// A small library loaded through lazy stubs by the resolver's tests.
#include <stdarg.h>

int lazy_probe_loads = 0;

__attribute__((constructor)) static void loaded(void) { ++lazy_probe_loads; }

int lazy_probe_load_count(void) { return lazy_probe_loads; }

// Every integer and vector argument register, and two arguments on the stack.
double lazy_probe_mix(long a, long b, long c, long d, long e, long f, double x0, double x1, double x2, double x3,
                      double x4, double x5, double x6, double x7, long g, double x8) {
  return (double)(a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f + 7 * g) + x0 + 2 * x1 + 3 * x2 + 4 * x3 + 5 * x4 +
         6 * x5 + 7 * x6 + 8 * x7 + 9 * x8;
}

// A variadic function: the vector-register count in %al must survive.
double lazy_probe_sum(int n, ...) {
  va_list ap;
  va_start(ap, n);
  double s = 0;
  for (int i = 0; i < n; ++i) s += va_arg(ap, double);
  va_end(ap);
  return s;
}
