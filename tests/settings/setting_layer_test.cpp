/*
 * Checks how a numbered setting is found through the layers of an ENV_RECORD: the top layer wins
 * over the runtime layer, which wins over the fields of rec.k. The tests put values in as typed
 * calls, component item texts or runtime item texts, then read them back through the named
 * accessors or by number. After a direct change to a layer, most tests call rebind_settings() or
 * resolve(n) before reading, since the accessors answer from what was last bound. The last tests
 * cover the keyword tables that turn key names into setting numbers, and the block form of
 * component items.
 */
#include "settings/setting_layer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "settings/env_record.h"
#include "settings/sect_hooks.h"
#include "support/dbms_gateways.h"

namespace {

class SettingLayers : public ::testing::Test {
 protected:
  void SetUp() override {
    rec.k.idle_time = 12;
    rec.k.century = 1930;
    rec.k.decimal_separator = '.';
    rec.k.thousand_separator = ',';
    rec.k.http_timeout = 60;
    rec.k.allow_create_in_modify = 1;
  }
  // The load services are process-wide, so the set captured in installed_ when the fixture was
  // built is put back for the tests that follow.
  void TearDown() override { env_load_services_set(installed_); }
  ENV_RECORD rec;
  const ENV_LOAD_SERVICES installed_ = env_load_services();
};

TEST_F(SettingLayers, BaseLayerReadsTheRecordFields) {
  EXPECT_EQ(rec.setting_int(35), 12);
  EXPECT_EQ(rec.idle_time(), 12);
  EXPECT_EQ(rec.century(), 1930);
  EXPECT_EQ(rec.decimal_separator(), '.');
  rec.k.idle_time = 40;  // the base layer points at the field itself
  EXPECT_EQ(rec.idle_time(), 40);
  EXPECT_EQ(rec.retry_operation_time(), 600);
  EXPECT_EQ(rec.special_beep_on_warning(), 1);
}

TEST_F(SettingLayers, ComponentItemHoldsWhileItsTaskRunsAndDropsWithTheTopLayer) {
  // Item kind 5 lands on setting 35, which is why is_set(35) is checked once the layer is dropped.
  // The 12 from SetUp shows again because the item never touched rec.k.
  rec.top.set_component_item(5, "30");
  rec.rebind_settings();
  EXPECT_EQ(rec.idle_time(), 30);
  rec.drop_top_layer();
  EXPECT_EQ(rec.idle_time(), 12);
  EXPECT_FALSE(rec.top.is_set(35));
}

TEST_F(SettingLayers, ResolutionPrefersTopThenRuntimeThenBase) {
  rec.runtime.set(27, ',');
  rec.rebind_settings();
  EXPECT_EQ(rec.decimal_separator(), ',');
  rec.top.set(27, '.');
  rec.rebind_settings();
  EXPECT_EQ(rec.decimal_separator(), '.');
  rec.top.clear(27);
  rec.rebind_settings();
  EXPECT_EQ(rec.decimal_separator(), ',');
  rec.drop_top_layer();  // the runtime value survives the top layer
  EXPECT_EQ(rec.decimal_separator(), ',');
  rec.runtime.clear(27);
  // Resolving the one changed number is enough here; with both upper layers clear, 27 falls back
  // to the '.' in the record.
  rec.resolve(27);
  EXPECT_EQ(rec.decimal_separator(), '.');
}

TEST_F(SettingLayers, ComponentItemTexts) {
  struct CASE {
    int kind;
    const char* text;
    int number;
    int32_t expect;
  };
  // Each row is item kind, text, the setting number it must reach, and the value. Numbers stop at
  // the first character that is not a digit ("250 ms" gives 250), and only a capital Y means yes,
  // so "yes" gives 0. A number too large for 32 bits gives 0 but still counts as set.
  const CASE cases[] = {
      {0, "19", 31, 19},        {1, "250 ms", 32, 250},   {2, "Yes", 45, 1},
      {2, "No", 45, 0},         {2, "yes", 45, 0},        {3, "7", 46, 7},
      {4, "Y", 24, 1},          {6, "N", 64, 0},          {7, "Y", 65, 1},
      {5, "-3", 35, -3},        {0, "99999999999", 31, 0},
  };
  for (const CASE& c : cases) {
    SETTING_LAYER layer(&rec);
    layer.set_component_item(c.kind, c.text);
    ASSERT_TRUE(layer.is_set(c.number)) << c.kind << " " << c.text;
    EXPECT_EQ(layer.get_int(c.number), c.expect) << c.kind << " " << c.text;
    layer.free_all();
  }
  SETTING_LAYER layer(&rec);
  layer.set_component_item(8, "E");
  EXPECT_EQ(layer.get_char(1), 'E');
  // An empty text leaves the setting unset instead of storing 0, so a lower layer can still
  // answer.
  layer.set_component_item(5, "");
  EXPECT_FALSE(layer.is_set(35));
  // Kinds 9 and -1 lie outside the 0 to 8 used above; nothing is asserted, so the calls only have
  // to return.
  layer.set_component_item(9, "1");
  layer.set_component_item(-1, "1");
  layer.free_all();
}

TEST_F(SettingLayers, RuntimeItemTexts) {
  // Only the first character of a separator text counts, so ",x" gives ','.
  rec.runtime.set_runtime_item(27, ",x");
  rec.runtime.set_runtime_item(130, "45");
  rec.runtime.set_runtime_item(132, "y");
  rec.runtime.set_runtime_item(134, "Y");
  rec.runtime.set_runtime_item(0, "ACME Ltd");
  rec.runtime.set_runtime_item(33, "");
  rec.rebind_settings();
  EXPECT_EQ(rec.decimal_separator(), ',');
  EXPECT_EQ(rec.http_timeout(), 45);
  EXPECT_EQ(rec.use_signed_browser_client(), 0);
  EXPECT_EQ(rec.close_printed_tables_in_subtasks(), 1);
  EXPECT_STREQ(rec.owner_text(), "ACME Ltd");
  EXPECT_FALSE(rec.runtime.is_set(33));  // an empty value changes nothing
}

// The DBMS of "TempDatabase" comes from its database definition: here a
// line the application set at run time, on DBMS 8 (the data layer's slot,
// a layer above, present with the in-memory gateway).
TEST_F(SettingLayers, TempDatabaseSetsItsDbmsNumber) {
  DBMS_GATEWAYS gateways{{7, "QNMEM"}};
  ASSERT_NE(sect_dbms(8), nullptr);
  // The line counts DBMS numbers from 1 while temp_dbms() counts from 0, so "8" comes back as 7.
  ASSERT_EQ(rec.set_database_line("WORK", "8"), 1);
  rec.runtime.set_runtime_item(22, "WORK");
  rec.rebind_settings();
  EXPECT_STREQ(rec.setting_str(22), "WORK");
  EXPECT_EQ(rec.temp_dbms(), 7);  // the definition's 0-based DBMS
  // No rebind_settings() follows, so setting item 22 must itself look up the database; an unknown
  // name replaces the earlier 7 with 0.
  rec.runtime.set_runtime_item(22, "NOSUCH");
  EXPECT_EQ(rec.temp_dbms(), 0);
  rec.free_databases();
  rec.runtime.set_runtime_item(22, "WORK");
  EXPECT_EQ(rec.temp_dbms(), 0) << "no database of that name any more";
}

TEST_F(SettingLayers, KeyWrittenDropsTheRuntimeValue) {
  rec.runtime.set_runtime_item(130, "45");
  rec.runtime.set_runtime_item(22, "WORK");
  rec.runtime.set_component_item(5, "30");
  rec.rebind_settings();
  rec.key_written("httptimeout");
  EXPECT_EQ(rec.http_timeout(), 60);
  EXPECT_FALSE(rec.runtime.is_set(130));
  rec.key_written("TempDatabase");
  EXPECT_FALSE(rec.runtime.is_set(22));
  EXPECT_FALSE(rec.runtime.is_set(20));
  // "IdleTime" is not a runtime key, yet key_written() must also drop a value that a component
  // item left in the runtime layer.
  rec.key_written("IdleTime");
  EXPECT_EQ(rec.idle_time(), 12);
  rec.key_written("NotAKey");
  rec.key_written(nullptr);
}

TEST_F(SettingLayers, NumbersWithoutBaseBindingReadEmpty) {
  // With no field behind a number, each reader has its own empty answer: a blank, 0 or an empty
  // text, never a null text.
  for (int n : {12, 13, 14, 47, 48, 57, 62, 112, 127}) {
    EXPECT_EQ(rec.setting_char(n), ' ') << n;
    EXPECT_EQ(rec.setting_int(n), 0) << n;
    EXPECT_STREQ(rec.setting_str(n), "") << n;
  }
  for (int n : {42, 43, 49, 50, 53, 55, 58, 59, 88, 96, 117}) EXPECT_EQ(rec.setting_int(n), 0) << n;
  // Owned texts not yet loaded read as empty texts.
  EXPECT_STREQ(rec.setting_str(98), "");
  EXPECT_STREQ(rec.setting_str(21), "");
  // A higher layer still answers for them.
  rec.runtime.set_int(12, 5);
  rec.resolve(12);
  EXPECT_EQ(rec.setting_int(12), 5);
}

TEST_F(SettingLayers, LogonFieldsAreBound) {
  // The logon fields are blank-padded and carry no terminator, so just the letters are copied in.
  // After store_login(), 6 and 7 read as trimmed texts, while 5 still gives all 30 characters:
  // "ADMIN" and 25 blanks.
  std::memcpy(rec.user_id, "ADMIN", 5);
  std::memcpy(rec.password, "SECRET", 6);
  rec.store_login();
  EXPECT_STREQ(rec.setting_str(6), "ADMIN");
  EXPECT_STREQ(rec.setting_str(7), "SECRET");
  EXPECT_EQ(std::string(static_cast<const char*>(rec.setting_ptr(5)), 30), "ADMIN" + std::string(25, ' '));
  rec.save_login();
  EXPECT_EQ(rec.saved_login, 1);
  EXPECT_EQ(std::memcmp(rec.saved_user_id, rec.user_id, 30), 0);
  rec.clear_saved_login();
  EXPECT_EQ(rec.saved_login, 0);
  EXPECT_EQ(std::string(rec.saved_password, 20), std::string(20, ' '));
}

TEST(KeywordTables, LookupsFoldCase) {
  int kind = -1, n = -1;
  bool kept = true;
  EXPECT_TRUE(ENV_RECORD::component_key_lookup("idletime", &kind, &n));
  EXPECT_EQ(kind, 5);
  EXPECT_EQ(n, 35);
  EXPECT_TRUE(ENV_RECORD::component_key_lookup("DATEMODE", &kind, &n));
  EXPECT_EQ(kind, 8);
  EXPECT_EQ(n, 1);
  // The two tables differ: "Owner" is found only as a runtime key, and "IdleTime", tried at the
  // end, only as a component key.
  EXPECT_FALSE(ENV_RECORD::component_key_lookup("Owner", &kind, &n));
  EXPECT_TRUE(ENV_RECORD::runtime_key_lookup("ldapconnectionstring", &n, &kept));
  EXPECT_EQ(n, 152);
  EXPECT_TRUE(kept);
  EXPECT_TRUE(ENV_RECORD::runtime_key_lookup("Owner", &n, &kept));
  EXPECT_EQ(n, 0);
  EXPECT_FALSE(kept);
  EXPECT_TRUE(ENV_RECORD::runtime_key_lookup("TempPopTime", &n, &kept));
  EXPECT_EQ(n, 34);
  EXPECT_FALSE(ENV_RECORD::runtime_key_lookup("IdleTime", &n, &kept));
}

TEST(KeywordTables, EveryRuntimeKeyReachesItsOwnSetting) {
  const char* keys[] = {"Owner", "TempDatabase", "DateSeparator", "TimeSeparator", "HTMLStyle",
                        "ContextInactivityTimeout", "ContextUnloadTimeout", "RetryOperationTime",
                        "IOTiming", "HTTPTimeout", "UseSignedBrowserClient",
                        "BrowserClientSubVersion", "Ansi2Unicode", "ClosePrintedTablesInSubtasks",
                        "GenericTextPrinting", "HighResolutionPrint", "MergeTrim",
                        "OriginalImageLoad", "PrintDataTrim", "PScriptPrintNT", "DecimalSeparator",
                        "ThousandSeparator", "RtfBufferSize", "SpecialConvAddSlash",
                        "SpecialFullExpandPrint", "SpecialFullText", "SpecialLastLinePrint",
                        "SpecialPrinterOEM", "SpecialLogToVisInIO", "SpecialTrimAlignedData",
                        "SpecialNullTerminateBlobs", "LdapAddress", "LdapConnectionString",
                        "LdapDomainContext", "SSLCACertificates", "SSLClientCertificateFile",
                        "SSLClientCertificatePassword", "SpecialBeepOnWarning", "Terminal",
                        "RangePopTime", "TempPopTime"};
  std::set<int> numbers;
  ENV_RECORD rec;
  for (const char* key : keys) {
    int n = -1;
    ASSERT_TRUE(ENV_RECORD::runtime_key_lookup(key, &n, nullptr)) << key;
    numbers.insert(n);
    rec.runtime.set_runtime_item(n, "1");
    EXPECT_TRUE(rec.runtime.is_set(n)) << key;
  }
  // A set drops duplicates, so 41 numbers from 41 keys proves that no two keys share a setting. A
  // key added to the list must raise this count.
  EXPECT_EQ(numbers.size(), 41u);
}

TEST(ComponentItems, AppliedInOrderFromTheTextBlock) {
  ENV_RECORD rec;
  COMP_ENV_ITEMS items;
  // Items are kind, offset and length into this unseparated block: "30" at 0, "Y" at 2, "E" at 3
  // and the sevens from 4.
  const std::string block = "30" "Y" "E" + std::string(300, '7');
  *items.append() = {5, 0, 2};
  *items.append() = {2, 2, 1};
  *items.append() = {8, 3, 1};
  *items.append() = {0, 4, 300};
  rec.top.apply_comp_env_items(items, 4, block.data());
  rec.rebind_settings();
  EXPECT_EQ(rec.idle_time(), 30);
  EXPECT_EQ(rec.allow_create_in_modify(), 1);
  EXPECT_EQ(rec.date_mode(), 'E');
  EXPECT_EQ(rec.century(), 0);  // 255 sevens do not fit a number
  // Four items were appended, so asking for five must throw when the fifth is reached.
  EXPECT_THROW(rec.top.apply_comp_env_items(items, 5, block.data()), COMP_ENV_ITEMS::ILLEGAL_BOUNDERY);
}

}  // namespace
