// Loading gateway modules and plain libraries from the gateway folder.
#include "fm/gw/driver_locate.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fm/gw/gw_abi.h"
#include "platform/dynlib.h"
#include "support/fm_env.h"
#include "support/fm_gateways.h"
#include "support/fm_messages.h"
#include "support/fm_owner_ctx.h"
#include "support/monitor_file.h"
#include "support/thread_settings.h"

namespace {

const char* kGatewayLines =
    "QNDB06=QNDB0005.SYS\n"
    "QNDB07=QNDB0005,16bit\n"
    "QNDB08=QNDB0006,abcde\n"
    "QNDB09=..\\QNDB0005\n"
    "QNDB10=/tmp/QNDB0005\n"
    "QNDB11=QNDB0099\n"
    "QNDB12=qndb0005.dll\n"
    "QNDB13=C:QNDB0005\n"
    "QNDB15=QNDB0007\n"
    "QNDB16=qndb0007.dll\n";

// DBMS 16 and 17 (index 15 and 16): libqndb0007.so, whose load of its libraries
// (fm_libraries_load) a test scripts through the module's state before the
// data layer loads it.
constexpr int32_t LATE_DBMS = 15;

struct LATE_MODULE {
  plat::dynlib module;
  TGW_STATE* state = nullptr;
  LATE_MODULE() {
    if (module.open(QUARN_TEST_GATEWAY_DIR "/libqndb0007.so", false))
      if (auto fn = reinterpret_cast<TGW_STATE_FN>(module.symbol(TGW_STATE_ENTRY, false))) state = fn();
  }
};

class DriverLocate : public ::testing::Test {
 protected:
  FM_TEST_ENV env_;
  FM_TEST_GATEWAYS gateways_{kGatewayLines};
  FM_TEST_MESSAGES messages_;

  void* dbms(int number) {
    const uint8_t n = static_cast<uint8_t>(number);
    return DRIVER_LOCATE(DRIVER_DBMS, &n);
  }
};

}  // namespace

TEST_F(DriverLocate, KeysOfTheGateways) {
  char key[16];
  const struct {
    char type;
    int number;
    const char* want;
  } cases[] = {{DRIVER_DBMS, 1, "QNDB00"}, {DRIVER_DBMS, 30, "QNDB29"}, {DRIVER_COMM, 3, "QNCOMM02"},
               {DRIVER_COMM, 10, "QNCOMM09"}};
  for (const auto& c : cases) {
    gw_key(c.type, c.number, key);
    EXPECT_STREQ(key, c.want);
  }
}

TEST_F(DriverLocate, NameLookupCutsAtTheCommaAndReadsTheSixteenBitMark) {
  const struct {
    const char* key;
    const char* name;
    bool bits16;
  } cases[] = {
      {"QNDB04", "QNDB0005", false}, {"qndb05", "QNDB0006.DLL", false}, {"QNDB07", "QNDB0005", true},
      {"QNDB08", "QNDB0006", false}, {"QNDB20", "", false},
  };
  for (const auto& c : cases) {
    char out[262];
    bool bits16 = false;
    gw_name_lookup(c.key, out, &bits16);
    EXPECT_STREQ(out, c.name) << c.key;
    EXPECT_EQ(bits16, c.bits16) << c.key;
  }
}

TEST_F(DriverLocate, NameLookupFallsBackToTheEnvironment) {
  ::setenv("qndb21", "QNDB0006,16BIT", 1);
  char out[262];
  bool bits16 = false;
  gw_name_lookup("QNDB21", out, &bits16);
  ::unsetenv("qndb21");
  EXPECT_STREQ(out, "QNDB0006");
  EXPECT_TRUE(bits16);
}

TEST_F(DriverLocate, DatabaseGatewayLoadsOnceAndAnswersEveryRequest) {
  auto* e = static_cast<DBMS_ENTRY*>(dbms(TGW_DBMS + 1));
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->name, "TESTDB0005");
  void* module = gw_dbms_module(TGW_DBMS);
  ASSERT_NE(module, nullptr);
  TGW_STATE* s = FM_TEST_GATEWAYS::state(TGW_DBMS);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->info_calls, 1);
  EXPECT_EQ(dbms(TGW_DBMS + 1), e);
  EXPECT_EQ(s->info_calls, 2);  // the entry is asked again, the module is not loaded again
  EXPECT_EQ(gw_dbms_module(TGW_DBMS), module);
  // The lower-case configured name with its extension is the same module.
  auto* same = static_cast<DBMS_ENTRY*>(dbms(13));
  EXPECT_EQ(same, e);
  EXPECT_TRUE(messages_.lines.empty());
  EXPECT_EQ(gw_dbms_module(0), nullptr);
}

TEST_F(DriverLocate, RefusedNames) {
  const struct {
    int number;
    const char* message;
  } cases[] = {
      {7, "box: Invalid driver name : QNDB0005.SYS"},
      {8, "box: Failed to load 16 Bit driver (used only for win32s) : QNDB0005.DLL"},
      {10, "box: Invalid driver name : ..\\QNDB0005"},
      {11, "box: Invalid driver name : /TMP/QNDB0005"},
      {12, "box: Failed to load driver : QNDB0099.DLL"},
      {14, "box: Invalid driver name : C:QNDB0005"},
  };
  for (const auto& c : cases) {
    messages_.lines.clear();
    EXPECT_EQ(dbms(c.number), nullptr) << c.number;
    ASSERT_EQ(messages_.lines.size(), 1u) << c.number;
    EXPECT_EQ(messages_.lines[0], c.message);
  }
  // "abcde" after the comma is no mark: the name before it loads.
  EXPECT_NE(dbms(9), nullptr);
  // Not configured: null without a message.
  messages_.lines.clear();
  EXPECT_EQ(dbms(20), nullptr);
  EXPECT_EQ(dbms(0), nullptr);
  EXPECT_EQ(dbms(31), nullptr);
  EXPECT_TRUE(messages_.lines.empty());
}

// In background mode the start-up names a gateway module that did not load
// on its one line, so the loader's own text goes to the error log only;
// the data layer's other plain texts reach the context's message sink.
TEST_F(DriverLocate, BackgroundModeLogsLoaderFailuresAndShowsPlainTexts) {
  // The context whose message sink shows the plain text (the calling
  // thread's while the text is shown); what its data layer's start showed
  // is not the test's.
  FM_OWNER_CTX owner(nullptr, {});
  messages_.lines.clear();
  // The error log: the activity log the start-up installs, in file mode
  // over the thread's settings.
  THREAD_SETTINGS settings;
  MONITOR_FILE log(settings.record());
  BACKGROUND_MODE_SCOPE background(true);
  EXPECT_EQ(dbms(7), nullptr);
  {
    GCTX_USE use(&owner.ctx);
    gw_message("DBMS error during fetch operation : 7");
  }
  EXPECT_EQ(log.texts(), std::vector<std::string>{">>>>  ERROR >>>> Invalid driver name : QNDB0005.SYS"});
  EXPECT_EQ(owner.shown.lines, std::vector<std::string>{"DBMS error during fetch operation : 7"});
  EXPECT_TRUE(messages_.lines.empty());
}

// Outside background mode a gateway's libraries load with its module: one
// whose libraries cannot be loaded is a module that does not load.
TEST_F(DriverLocate, GatewayLibrariesLoadWithTheModuleOutsideBackgroundMode) {
  LATE_MODULE late;
  ASSERT_NE(late.state, nullptr);
  late.state->libraries_result = 0;
  EXPECT_EQ(dbms(LATE_DBMS + 1), nullptr);
  EXPECT_EQ(late.state->libraries_calls, 1);
  EXPECT_EQ(messages_.lines, std::vector<std::string>{"box: Failed to load driver : QNDB0007.DLL"});
  EXPECT_EQ(gw_dbms_ready(LATE_DBMS), false);
  late.state->libraries_result = 1;
  messages_.lines.clear();
  auto* e = static_cast<DBMS_ENTRY*>(dbms(LATE_DBMS + 1));
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->name, "TESTDB0007");
  EXPECT_EQ(late.state->libraries_calls, 2);
  EXPECT_TRUE(gw_dbms_ready(LATE_DBMS));
  EXPECT_EQ(dbms(LATE_DBMS + 1), e);
  EXPECT_EQ(late.state->libraries_calls, 2);  // loaded once
  EXPECT_TRUE(messages_.lines.empty());
}

// In background mode they load when the start-up's check asks (or at the
// gateway's start): a failure is the loader's text in the error log and the
// gateway not ready; a later ask that succeeds loads them once.
TEST_F(DriverLocate, BackgroundModeLoadsGatewayLibrariesWhenAsked) {
  LATE_MODULE late;
  ASSERT_NE(late.state, nullptr);
  THREAD_SETTINGS settings;
  MONITOR_FILE log(settings.record());
  BACKGROUND_MODE_SCOPE background(true);
  late.state->libraries_result = 0;
  void* e = dbms(LATE_DBMS + 1);
  ASSERT_NE(e, nullptr);
  // The same module under a second number.
  EXPECT_EQ(dbms(LATE_DBMS + 2), e);
  EXPECT_EQ(late.state->libraries_calls, 0);
  EXPECT_FALSE(gw_dbms_ready(LATE_DBMS + 1));
  EXPECT_EQ(late.state->libraries_calls, 1);
  EXPECT_EQ(log.texts(), std::vector<std::string>{">>>>  ERROR >>>> Failed to load driver : QNDB0007.DLL"});
  late.state->libraries_result = 1;
  EXPECT_TRUE(gw_dbms_ready(LATE_DBMS));
  EXPECT_TRUE(gw_dbms_ready(LATE_DBMS + 1));
  EXPECT_EQ(late.state->libraries_calls, 2);
  // An index without a module, or outside the table, is never ready.
  EXPECT_FALSE(gw_dbms_ready(20));
  EXPECT_FALSE(gw_dbms_ready(-1));
  EXPECT_FALSE(gw_dbms_ready(30));
  EXPECT_TRUE(messages_.lines.empty());
}

TEST_F(DriverLocate, PlainAndUserLibraries) {
  void* handle = DRIVER_LOCATE(DRIVER_LIBRARY, "QNDB0006.DLL");
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(DRIVER_LOCATE(DRIVER_LIBRARY, "qndb0006"), handle);
  EXPECT_TRUE(messages_.lines.empty());
  // A user library must export QUARN_BIND.
  EXPECT_EQ(DRIVER_LOCATE(DRIVER_USER, "QNDB0006.DLL"), nullptr);
  ASSERT_EQ(messages_.lines.size(), 1u);
  EXPECT_EQ(messages_.lines[0], "box: Failed to load driver : QNDB0006.DLL");
  messages_.lines.clear();
  EXPECT_EQ(DRIVER_LOCATE(DRIVER_LIBRARY, "sub/QNDB0006.DLL"), nullptr);
  EXPECT_EQ(messages_.lines.size(), 1u);
  EXPECT_EQ(DRIVER_LOCATE(DRIVER_LIBRARY, ""), nullptr);
}

TEST_F(DriverLocate, ModulesLoadFromTheGatewayFolderOnly) {
  // Another folder holds no modules: the configured name is not looked for elsewhere.
  gw_folder_set("/nonexistent-gateway-folder");
  EXPECT_EQ(dbms(TGW_DBMS + 1), nullptr);
  ASSERT_EQ(messages_.lines.size(), 1u);
  EXPECT_EQ(messages_.lines[0], "box: Failed to load driver : QNDB0005.DLL");
}

TEST(DriverLocateDeath, UnknownTypeLetterIsFatal) {
  EXPECT_DEATH(DRIVER_LOCATE('X', "any"), "Invalid Driver Type in DRIVER_LOCATE");
}
