// Every services table of the foundation: the setter returns the table it
// replaces, and an empty table gives each module's own answers.
#include <gtest/gtest.h>

#include "base/core/blob.h"
#include "base/core/fatal.h"
#include "base/hooks/const_access.h"
#include "base/hooks/display_hooks.h"
#include "base/hooks/env_access.h"
#include "base/sys/load_failure.h"
#include "base/sys/local_clock.h"
#include "base/sys/process.h"
#include "base/sys/raw_print.h"
#include "base/sys/temp_files.h"
#include "base/sys/timer_tbl.h"
#include "base/sys/translation_file.h"
#include "base/text/char_tables.h"
#include "base/text/local_lib.h"
#include "base/text/str_hash.h"
#include "base/text/utf8.h"
#include "base/value/dates.h"
#include "base/value/euro_tbl.h"
#include "base/value/num.h"
#include "base/value/picture.h"

namespace {

// Installs a table with one entry set, then the previous table again: each
// setter hands back exactly what it replaced.
template <class T, class F>
void round_trip(T (*set)(const T&), F T::*entry, F value) {
  // Apart from the one entry, the table keeps its default values, so the comparison rests on that
  // entry alone.
  T marked;
  marked.*entry = value;
  // The first call hands back the table that was active and the second hands back the marked one.
  // The third puts the same table in again, just to read back what the second had installed, so
  // the original table is active at the end.
  const T before = set(marked);
  const T replaced = set(before);
  EXPECT_EQ(replaced.*entry, value);
  const T restored = set(before);
  EXPECT_EQ(restored.*entry, before.*entry);
}

TEST(ServicesTables, EachSetterReturnsTheTableItReplaces) {
  // The unary plus turns the lambda into a plain function pointer. F is deduced from both the
  // member pointer and the value, and a bare lambda type would not match the member's type. The
  // lambdas are not called here, only compared as pointers.
  round_trip(&env_services_set, &ENV_SERVICES::setting_int, +[](int) { return int32_t{7}; });
  round_trip(&const_services_set, &CONST_SERVICES::text, +[](int, char*, int) { return 0; });
  round_trip(&display_services_set, &DISPLAY_SERVICES::number_dialog, +[](int32_t v) { return v; });
  round_trip(&blob_cell_services_set, &BLOB_CELL_SERVICES::is_tagged_bitmap, +[](const BLOB_TYPE*) { return 0; });
  round_trip(&fatal_services_set, &FATAL_SERVICES::background_mode, +[] { return true; });
  round_trip(&char_tables_services_set, &CHAR_TABLES_SERVICES::oem_switch, +[] { return 1; });
  round_trip(&str_hash_test_points_set, &STR_HASH_TEST_POINTS::tick_count, +[] { return 5u; });
  round_trip(&utf8_services_set, &UTF8_SERVICES::code_page_of, +[](const EXP_CTX*) { return int32_t{1252}; });
  round_trip(&local_lib_services_set, &LOCAL_LIB_SERVICES::ini_read,
             +[](const char*, const char*, char*, int32_t) { return int32_t{0}; });
  round_trip(&local_lib_expr_services_set, &LOCAL_LIB_EXPR_SERVICES::functions_import, +[] {});
  round_trip(&load_failure_services_set, &LOAD_FAILURE_SERVICES::driver_error_show, +[](const char*) {});
  round_trip(&local_clock_test_points_set, &LOCAL_CLOCK_TEST_POINTS::now, +[] { return plat::LOCAL_TIME{}; });
  round_trip(&process_services_set, &PROCESS_SERVICES::tile_windows, +[](int) { return int32_t{0}; });
  round_trip(&raw_print_services_set, &RAW_PRINT_SERVICES::context_number, +[](void*) { return int32_t{3}; });
  round_trip(&temp_ctx_services_set, &TEMP_CTX_SERVICES::context_id, +[](GCTX*) { return 2.0; });
  round_trip(&timer_services_set, &TIMER_SERVICES::background_mode, +[] { return true; });
  round_trip(&timer_test_points_set, &TIMER_TEST_POINTS::tick_count, +[] { return 9u; });
  round_trip(&translation_services_set, &TRANSLATION_SERVICES::current_file, +[](GCTX*) -> const char* { return nullptr; });
  round_trip(&euro_tbl_services_set, &EURO_TBL_SERVICES::close, +[](void*) {});
  round_trip(&num_services_set, &NUM_SERVICES::to_storage, +[](const FLD_DEF*, void*, const void*) { return 0; });
  round_trip(&num_settings_services_set, &NUM_SETTINGS_SERVICES::xxl_numeric, +[] { return 1; });
  round_trip(&pic_services_set, &PIC_SERVICES::local_time_letters, +[](const GCTX*) { return false; });
}

// Each part installs its own table, checks the answers and puts the replaced table back, because
// the tables are shared by the whole process and later tests rely on them.
TEST(ServicesTables, EmptyTablesGiveTheModulesOwnAnswers) {
  const ENV_SERVICES env = env_services_set(ENV_SERVICES{});
  // With no entry set, the module falls back on a blank for a character, 0 for a number, an empty
  // text for a string and null for a named value.
  EXPECT_EQ(env_setting_char(1), ' ');
  EXPECT_EQ(env_setting_int(31), 0);
  EXPECT_STREQ(env_setting_str(100), "");
  EXPECT_EQ(env_value("XXLNumericSize"), nullptr);
  env_services_set(env);

  // No room for a constant-file text: the text entry is not asked.
  static int asked = 0;
  // Starts from a copy of the active table, so only the text entry changes. The counter is static
  // because a lambda with captures could not become a function pointer.
  CONST_SERVICES counting = const_services();
  counting.text = [](int, char*, int) { return ++asked; };
  const CONST_SERVICES consts = const_services_set(counting);
  char text[4] = {'x', 'x', 'x', 'x'};
  // A null buffer and a room of 0 are both turned away with 0 before the entry is reached, which
  // is why the counter stays at 0 and the text keeps its x.
  EXPECT_EQ(const_text_get(1, nullptr, 4), 0);
  EXPECT_EQ(const_text_get(1, text, 0), 0);
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(text[0], 'x');
  // With a buffer and a room of 4 the entry is asked for the first time, so its ++asked gives the
  // 1 that comes back.
  EXPECT_EQ(const_text_get(1, text, 4), 1);
  const_services_set(consts);

  // The tick readers fall back on the platform's monotonic count.
  const TIMER_TEST_POINTS timers = timer_test_points_set(TIMER_TEST_POINTS{});
  const uint32_t a = tick_count_get();
  const uint32_t b = tick_count_get();
  // The bound is wide on purpose, so a slow machine passes. A difference that had gone below zero
  // and wrapped round would lie far above it.
  EXPECT_LE(tick_diff(b, a), 60000u);
  timer_test_points_set(timers);
}

}  // namespace
