// Load-on-first-call stubs: the library is loaded by the first call, every
// argument reaches it, a module named by its path is found beside the
// program, and a library that cannot be loaded ends the process with a line
// that names it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/lazy/lazy_lib.h"

extern "C" {
int lazy_probe_load_count(void);
double lazy_probe_mix(long a, long b, long c, long d, long e, long f, double x0, double x1, double x2, double x3,
                      double x4, double x5, double x6, double x7, long g, double x8);
double lazy_probe_sum(int n, ...);
int lazy_absent_call(int x);
}

namespace {

bool probe_loaded() {
  void* h = dlopen("liblazy_probe.so", RTLD_LAZY | RTLD_NOLOAD);
  if (h) dlclose(h);
  return h != nullptr;
}

TEST(LazyLib, FirstCallLoadsTheLibraryOnce) {
  EXPECT_FALSE(probe_loaded());
  EXPECT_EQ(lazy_probe_load_count(), 1);
  EXPECT_TRUE(probe_loaded());
  // Bound now: the second call neither loads again nor fails.
  EXPECT_EQ(lazy_probe_load_count(), 1);
}

TEST(LazyLib, EveryArgumentReachesTheFunction) {
  struct {
    long i[7];
    double x[9];
  } cases[] = {
      {{1, 2, 3, 4, 5, 6, 7}, {0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5}},
      {{-1, 0, 1000000007, -9, 1L << 40, 3, -5}, {-0.25, 0, 1e10, -3, 2, 1e-3, 7, 9, -11}},
  };
  for (const auto& c : cases) {
    double want = 0;
    for (int k = 0; k < 7; ++k) want += static_cast<double>((k + 1) * c.i[k]);
    for (int k = 0; k < 9; ++k) want += (k + 1) * c.x[k];
    EXPECT_DOUBLE_EQ(lazy_probe_mix(c.i[0], c.i[1], c.i[2], c.i[3], c.i[4], c.i[5], c.x[0], c.x[1], c.x[2], c.x[3],
                                    c.x[4], c.x[5], c.x[6], c.x[7], c.i[6], c.x[8]),
                     want);
  }
  EXPECT_DOUBLE_EQ(lazy_probe_sum(3, 1.25, 2.5, -0.75), 3.0);
  EXPECT_DOUBLE_EQ(lazy_probe_sum(9, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0), 45.0);
  EXPECT_DOUBLE_EQ(lazy_probe_sum(0), 0.0);
}

TEST(LazyLib, AvailabilityIsReportedWithTheLoadersReason) {
  std::string why;
  EXPECT_TRUE(plat::lazy_available("liblazy_probe.so", &why));
  EXPECT_FALSE(plat::lazy_available("libqn_lazy_nowhere.so", &why));
  EXPECT_NE(why.find("libqn_lazy_nowhere.so"), std::string::npos) << why;
}

// One of the engine's own modules is named by its build's path; the copy
// beside the running program comes first, so that a path naming no file
// still finds the probe built beside this test.
TEST(LazyLib, AModuleNamedByPathIsTakenFromBesideTheProgram) {
  const char names[] = "lazy_probe_load_count";
  const unsigned offsets[] = {0};
  void* slots[1] = {nullptr};
  plat::lazy_lib lib{"/nonexistent/folder/liblazy_probe.so", names, offsets, 1, slots, {}};
  void* f = qn_lazy_resolve(&lib, 0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(slots[0], f);
  EXPECT_EQ(reinterpret_cast<int (*)()>(f)(), 1);  // the one copy, loaded once
  std::string why;
  EXPECT_TRUE(plat::lazy_available("/nonexistent/folder/liblazy_probe.so", &why));
  EXPECT_FALSE(plat::lazy_available("/nonexistent/folder/libqn_lazy_nowhere.so", &why));
  EXPECT_NE(why.find("/nonexistent/folder/libqn_lazy_nowhere.so"), std::string::npos) << why;
}

TEST(LazyLibDeathTest, MissingLibraryEndsTheProcessNamingIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(lazy_absent_call(1), testing::ExitedWithCode(1), "cannot load libqn_lazy_nowhere.so: ");
}

}  // namespace
