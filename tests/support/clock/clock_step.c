// A monotonic clock that the test steers, for the engine's processes run
// by the tests (loaded with LD_PRELOAD): every read of CLOCK_MONOTONIC (and
// of the clocks that count the same way) gives the time of the read before
// it plus a fixed step, from a fixed start. The engine's timers, waits and
// tick count read that clock, so a run's timers fire after an exact number
// of reads, whatever the machine's speed. The time of day is left as it is.
//
//   QUARN_TEST_CLOCK_START_MS  the first reading, in milliseconds (10000)
//   QUARN_TEST_CLOCK_STEP_US   the step per read, in microseconds (1000)
//
// The start lies below the machine's own monotonic time, so that a timed
// wait the kernel measures on its own clock ends at once and the waiting
// code reads this clock again. Built without the sanitizers: under them the
// engine's runtime comes first (verify_asan_link_order=0) and reaches this
// definition as the real one.
#define _GNU_SOURCE
#include <stdlib.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static long long g_start_ns = -1;
static long long g_step_ns = 1000000LL;
static unsigned long long g_reads = 0;

static long long setting(const char* name, long long fallback, long long unit) {
  const char* v = getenv(name);
  if (!v || !*v) return fallback;
  char* end = NULL;
  const long long n = strtoll(v, &end, 10);
  if (!end || *end || n < 0) return fallback;
  return n * unit;
}

// Read once; a race between two first readers computes the same values.
static void settings_take(void) {
  if (__atomic_load_n(&g_start_ns, __ATOMIC_ACQUIRE) >= 0) return;
  g_step_ns = setting("QUARN_TEST_CLOCK_STEP_US", 1000LL, 1000LL);
  if (g_step_ns <= 0) g_step_ns = 1000LL;
  __atomic_store_n(&g_start_ns, setting("QUARN_TEST_CLOCK_START_MS", 10000LL, 1000000LL), __ATOMIC_RELEASE);
}

static int steered(clockid_t id) {
  return id == CLOCK_MONOTONIC || id == CLOCK_MONOTONIC_RAW || id == CLOCK_MONOTONIC_COARSE || id == CLOCK_BOOTTIME;
}

int clock_gettime(clockid_t id, struct timespec* ts) {
  if (!steered(id)) return (int)syscall(SYS_clock_gettime, id, ts);
  settings_take();
  const unsigned long long n = __atomic_fetch_add(&g_reads, 1ULL, __ATOMIC_RELAXED);
  const long long t = g_start_ns + (long long)n * g_step_ns;
  ts->tv_sec = (time_t)(t / 1000000000LL);
  ts->tv_nsec = (long)(t % 1000000000LL);
  return 0;
}
