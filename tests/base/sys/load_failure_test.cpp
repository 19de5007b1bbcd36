#include "base/sys/load_failure.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/text/local_lib.h"
#include "fm/fm_services.h"
#include "platform/dynlib.h"
#include "platform/lazy/lazy_lib.h"
#include "print/merge_load.h"
#include "support/background_mode_scope.h"

extern "C" int lazy_absent_call(int x);

namespace {

// The reports go to the data layer's driver message: outside background
// mode its error box, which the window system (not built) would show.
std::vector<std::string> g_shown;
void capture(const char* text) { g_shown.emplace_back(text); }
// In a child process of a death test: the box's text on standard error.
void capture_to_stderr(const char* text) { std::fprintf(stderr, "shown: %s\n", text); }

class LoadFailure : public ::testing::Test {
 protected:
  void SetUp() override {
    g_shown.clear();
    FM_WINDOW_SERVICES s = fm_window_services();
    s.error_box = capture;
    previous_ = fm_window_services_set(s);
  }
  void TearDown() override {
    fm_window_services_set(previous_);
    plat::set_load_failure_hook(nullptr);
  }
  static void box_to_stderr() {
    FM_WINDOW_SERVICES s = fm_window_services();
    s.error_box = capture_to_stderr;
    fm_window_services_set(s);
  }
  // A file of the engine's folder that is no loadable module.
  static std::string damaged_module(const std::string& name) {
    const std::string path = plat::engine_folder() + "/" + name;
    std::ofstream(path, std::ios::binary) << "not a module of any kind\n";
    return path;
  }
  BACKGROUND_MODE_SCOPE foreground_{false};
  FM_WINDOW_SERVICES previous_;
};

TEST_F(LoadFailure, DefaultHookReportsOnlyLibrariesAndAnswersNull) {
  DLL_LOAD_INFO lib{"QNgw.so", nullptr, 0};
  EXPECT_EQ(dll_load_failure_hook(DLL_NOTE_LOAD_FAILED, &lib), nullptr);
  DLL_LOAD_INFO entry{"QNgw.so", "gw_entry", 0};
  EXPECT_EQ(dll_load_failure_hook(DLL_NOTE_ENTRY_FAILED, &entry), nullptr);
  EXPECT_EQ(dll_load_failure_hook(1, &entry), nullptr);
  EXPECT_EQ(g_shown, std::vector<std::string>{"Failed to load driver: QNgw.so"});
}

TEST_F(LoadFailure, ExtendedHookAlsoReportsMissingEntries) {
  DLL_LOAD_INFO lib{"QnLdap.so", nullptr, 0};
  DLL_LOAD_INFO by_name{"QnLdap.so", "GetLdapUserGroups", 0};
  DLL_LOAD_INFO by_ordinal{"QNACTDIR.so", nullptr, 2};
  EXPECT_EQ(dll_load_failure_hook_ext(DLL_NOTE_LOAD_FAILED, &lib), nullptr);
  EXPECT_EQ(dll_load_failure_hook_ext(DLL_NOTE_ENTRY_FAILED, &by_name), nullptr);
  EXPECT_EQ(dll_load_failure_hook_ext(DLL_NOTE_ENTRY_FAILED, &by_ordinal), nullptr);
  EXPECT_EQ(dll_load_failure_hook_ext(DLL_NOTE_ENTRY_FAILED, nullptr), nullptr);
  EXPECT_EQ(g_shown, (std::vector<std::string>{"Failed to load driver: QnLdap.so",
                                               "Function GetLdapUserGroups was not found in QnLdap.so",
                                               "Function ordinal 2 was not found in QNACTDIR.so"}));
}

TEST_F(LoadFailure, InstalledHooksReportTheModuleLoadersFailures) {
  dll_load_failure_hook_install();
  plat::dynlib missing;
  EXPECT_FALSE(missing.open("no_such_driver_of_quarn.so"));
  ASSERT_EQ(g_shown.size(), 1u);
  EXPECT_EQ(g_shown[0], "Failed to load driver: no_such_driver_of_quarn.so");

  g_shown.clear();
  const std::string damaged = damaged_module("damaged_driver_of_quarn.so");
  plat::dynlib bad;
  EXPECT_FALSE(bad.open("damaged_driver_of_quarn.so"));
  std::filesystem::remove(damaged);
  EXPECT_EQ(g_shown, std::vector<std::string>{"Failed to load driver: damaged_driver_of_quarn.so"});

  g_shown.clear();
  plat::dynlib libc;
  if (!libc.open("/lib/x86_64-linux-gnu/libc.so.6")) GTEST_SKIP() << "no libc at the usual place";
  EXPECT_EQ(libc.symbol("no_such_entry_of_quarn"), nullptr);
  EXPECT_TRUE(g_shown.empty()) << "the default hook leaves missing entries to the caller";
  dll_load_failure_hook_use_ext(1);
  EXPECT_EQ(libc.symbol("no_such_entry_of_quarn"), nullptr);
  ASSERT_EQ(g_shown.size(), 1u);
  EXPECT_EQ(g_shown[0], "Function no_such_entry_of_quarn was not found in " + libc.path());
  dll_load_failure_hook_use_ext(0);
  EXPECT_EQ(libc.symbol("no_such_entry_of_quarn"), nullptr);
  EXPECT_EQ(g_shown.size(), 1u);
}

// The loads whose miss is a normal outcome (a library looked for in
// several places, an optional entry, a check whose caller words its own
// report) stay silent with the hook installed, even the extended one.
TEST_F(LoadFailure, OptionalProbesStaySilent) {
  dll_load_failure_hook_install();
  dll_load_failure_hook_use_ext(1);
  plat::dynlib libc;
  ASSERT_TRUE(libc.open("/lib/x86_64-linux-gnu/libc.so.6", false));
  const std::string damaged = damaged_module("QNLCL9JP.so");
  struct PROBE {
    const char* what;
    std::function<bool()> found;
  } probes[] = {
      {"a module that is not there", [] { return plat::dynlib().open("no_such_driver_of_quarn.so", false); }},
      {"an entry the module lacks", [&] { return libc.symbol("no_such_entry_of_quarn", false) != nullptr; }},
      {"a lazily bound library asked for first", [] { return plat::lazy_available("libqn_lazy_nowhere.so"); }},
      {"the merge library at a path without it",
       [] { return merge_library_load_from(plat::engine_folder() + "/no_such_merge_of_quarn.so"); }},
      {"a damaged local-language library, then the general one absent",
       [] {
         setenv("LC_ALL", "ja_JP.UTF-8", 1);
         local_dll_load();
         return local_dll_active() != 0;
       }},
  };
  for (const PROBE& p : probes) {
    g_shown.clear();
    EXPECT_FALSE(p.found()) << p.what;
    EXPECT_TRUE(g_shown.empty()) << p.what << ": " << (g_shown.empty() ? "" : g_shown[0]);
  }
  std::filesystem::remove(damaged);
  dll_load_failure_hook_use_ext(0);
}

using LoadFailureDeathTest = LoadFailure;

// A lazily bound library that cannot be loaded is reported by the hook,
// then its use ends the process as without one.
TEST_F(LoadFailureDeathTest, ALazyLibraryThatCannotLoadIsReportedFirst) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        box_to_stderr();
        dll_load_failure_hook_install();
        lazy_absent_call(1);
      },
      testing::ExitedWithCode(1),
      "^shown: Failed to load driver: libqn_lazy_nowhere.so\n[^\n]*cannot load libqn_lazy_nowhere.so: [^\n]*\n$");
  // Without the hook (before the start-up installs it) only the loader's line.
  EXPECT_EXIT(lazy_absent_call(1), testing::ExitedWithCode(1), "^[^\n]*cannot load libqn_lazy_nowhere.so: [^\n]*\n$");
}

// A function the lazily bound library lacks: the default hook leaves it to
// the loader's line, the extended one names it.
TEST_F(LoadFailureDeathTest, ALazyLibrarysMissingFunctionIsNamedByTheExtendedHookOnly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  static const char names[] = "no_such_entry_of_quarn";
  static const unsigned offsets[] = {0};
  static void* slots[1] = {nullptr};
  static plat::lazy_lib lib{"libm.so.6", names, offsets, 1, slots, {}};
  EXPECT_EXIT(
      {
        box_to_stderr();
        dll_load_failure_hook_install();
        qn_lazy_resolve(&lib, 0);
      },
      testing::ExitedWithCode(1), "^[^\n]*cannot find no_such_entry_of_quarn in libm.so.6: [^\n]*\n$");
  EXPECT_EXIT(
      {
        box_to_stderr();
        dll_load_failure_hook_use_ext(1);
        qn_lazy_resolve(&lib, 0);
      },
      testing::ExitedWithCode(1),
      "^shown: Function no_such_entry_of_quarn was not found in libm.so.6\n"
      "[^\n]*cannot find no_such_entry_of_quarn in libm.so.6: [^\n]*\n$");
}

}  // namespace
