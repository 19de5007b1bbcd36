#include "base/sys/load_failure.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fm/fm_services.h"
#include "platform/dynlib.h"
#include "support/background_mode_scope.h"

namespace {

// The reports go to the data layer's driver message: outside background
// mode its error box, which the window system (not built) would show.
std::vector<std::string> g_shown;
void capture(const char* text) { g_shown.emplace_back(text); }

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

}  // namespace
