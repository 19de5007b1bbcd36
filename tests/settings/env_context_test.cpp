/*
 * Exercises how settings are found: through the record bound to the calling thread or, where none
 * is bound, through the main record that the fixture publishes. The same route decides the
 * precision of number arithmetic and the texts handed out by name, with passwords held back.
 * Further tests cover copying the main record into a new context, after which the two must share
 * no memory or later changes, and resetting a record. The fixture fills fields directly, so it has
 * to store the login and bind the settings before the record is published.
 */
#include "settings/env_context.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "base/core/memory.h"
#include "base/hooks/env_access.h"
#include "base/value/num.h"
#include "settings/env_record.h"

namespace {

// The extra zeroed byte ends the text. The block comes from the program's own allocator because
// records release their texts through it; a literal or a malloc block must not be put in such a
// field.
char* owned(const char* text) {
  char* t = static_cast<char*>(mem_zalloc(static_cast<int32_t>(std::strlen(text)) + 1));
  std::memcpy(t, text, std::strlen(text));
  return t;
}

class EnvContext : public ::testing::Test {
 protected:
  void SetUp() override {
    main_rec.k.decimal_separator = ',';
    main_rec.k.idle_time = 15;
    main_rec.k.xxl_numeric_size = 1;
    main_rec.k.html_style = owned("main.htm");
    main_rec.k.ssl_client_certificate_password = owned("p4ss");
    main_rec.k.special_beep_on_warning = 0;
    // Length 5 takes the terminator along, while the password and user id below are copied without
    // one.
    std::memcpy(main_rec.k.owner, "ACME", 5);
    std::memcpy(main_rec.password, "TOPSECRET", 9);
    std::memcpy(main_rec.user_id, "BOSS", 4);
    main_rec.store_login();
    main_rec.base.bind_env();
    env_main_set(&main_rec);
  }
  // The record is a member of the test object, so it must be withdrawn before that object is
  // destroyed.
  void TearDown() override { env_main_set(nullptr); }
  ENV_RECORD main_rec;
};

TEST_F(EnvContext, FoundationReadsTheCallingThreadsRecord) {
  EXPECT_EQ(env_setting_char(27), ',');  // no binding: the main record answers
  EXPECT_EQ(env_setting_int(35), 15);
  ENV_RECORD other;
  other.k.decimal_separator = '.';
  {
    ENV_BINDING bind(&other);
    EXPECT_EQ(env_current(), &other);
    EXPECT_EQ(env_setting_char(27), '.');
    // A binding belongs to one thread: the new thread has none and reads the comma of the main
    // record, not the period bound here.
    std::thread([] { EXPECT_EQ(env_setting_char(27), ','); }).join();
  }
  // Unbound means a null current record, even though settings are still answered from the main
  // one.
  EXPECT_EQ(env_current(), nullptr);
  EXPECT_EQ(env_setting_char(27), ',');
  // Numbers outside the settings give neutral answers, a blank for a character and 0 for an
  // integer.
  EXPECT_EQ(env_setting_char(500), ' ');
  EXPECT_EQ(env_setting_int(-1), 0);
}

// Digit bytes of 1 / 3.
int third_digit_bytes(NUM_CTX& num) {
  NUM_TYPE one, three, r;
  num_from_int(one, 1);
  num_from_int(three, 3);
  num.divide(r, one, three);
  // Each byte holds two decimal digits, so 0.3333... is a run of bytes of value 33 starting at
  // b[1]; 38 digits make 19 of them. The bound on n keeps the scan inside the number.
  int n = 0;
  while (n + 1 < NUM_SIZE && r.b[n + 1] == 33) ++n;
  return n;
}

TEST_F(EnvContext, NumbersTakeThePrecisionOfTheCallingThreadsRecordAtEveryOperation) {
  thread_local NUM_CTX num;  // made once per thread, as the layers keep theirs
  EXPECT_EQ(third_digit_bytes(num), NUM_PREC_XXL);  // the main record asks for 38 digits
  ENV_RECORD narrow;
  {
    ENV_BINDING bind(&narrow);
    EXPECT_EQ(third_digit_bytes(num), NUM_PREC_STD);
    int other = 0;
    std::thread([&] { other = third_digit_bytes(num); }).join();
    EXPECT_EQ(other, NUM_PREC_XXL);
    // The flag is changed while the record stays bound, and the very next division must follow it;
    // a precision remembered at binding time would fail here.
    narrow.k.xxl_numeric_size = 1;
    EXPECT_EQ(third_digit_bytes(num), NUM_PREC_XXL);
    narrow.k.xxl_numeric_size = 0;
  }
  EXPECT_EQ(third_digit_bytes(num), NUM_PREC_XXL);
  std::thread([&] {
    ENV_BINDING bind(&narrow);
    EXPECT_EQ(third_digit_bytes(num), NUM_PREC_STD);
  }).join();
}

TEST_F(EnvContext, NamedValuesAreTextsOfTheRecord) {
  EXPECT_STREQ(env_value("XXLNumericSize"), "Y");
  // Names are matched without regard to case, and numbers are turned into text.
  EXPECT_STREQ(env_value("idletime"), "15");
  EXPECT_STREQ(env_value("HTMLStyle"), "main.htm");
  EXPECT_STREQ(env_value("Owner"), "ACME");
  EXPECT_STREQ(env_value("DecimalSeparator"), ",");
  EXPECT_STREQ(env_value("User"), "BOSS");
  // Nothing in the fixture sets this one; "Y" is the value a new record starts with.
  EXPECT_STREQ(env_value("SpecialSetParamRemoveEmptyStrings"), "Y");
  main_rec.k.directory_supervisor_group = owned("Admins");
  EXPECT_STREQ(env_value("DirectorySupervisorGroup"), "Admins");
}

TEST_F(EnvContext, PasswordsNeverLeaveInTheClear) {
  const char* p = env_value("Password");
  ASSERT_NE(p, nullptr);
  // Only the absence of the clear text is checked, so the substitute text may change without
  // breaking this test.
  EXPECT_EQ(std::strstr(p, "TOPSECRET"), nullptr);
  p = env_value("SSLClientCertificatePassword");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::strstr(p, "p4ss"), nullptr);
  for (int n : {4, 7, 156}) {
    EXPECT_EQ(std::strstr(env_setting_str(n), "TOPSECRET"), nullptr) << n;
    EXPECT_EQ(std::strstr(env_setting_str(n), "p4ss"), nullptr) << n;
  }
  char out[64];
  ASSERT_TRUE(main_rec.format_value("password", out, sizeof out));
  EXPECT_EQ(std::strstr(out, "TOPSECRET"), nullptr);
  // The record itself keeps the value for the logins.
  EXPECT_STREQ(main_rec.setting_str(7), "TOPSECRET");
  EXPECT_FALSE(main_rec.format_value("NoSuchKey", out, sizeof out));
}

TEST_F(EnvContext, NewContextsCopyTheMainRecord) {
  ENV_RECORD fresh;
  env_context_init(fresh);
  EXPECT_EQ(fresh.decimal_separator(), ',');
  EXPECT_EQ(fresh.idle_time(), 15);
  EXPECT_STREQ(fresh.html_style(), "main.htm");
  // Sharing the pointer would let one record release a text the other still uses.
  EXPECT_NE(fresh.k.html_style, main_rec.k.html_style);  // a copy of its own
  EXPECT_STREQ(fresh.owner_text(), "ACME");
  // Not copied: the logon block and the fields the copy leaves alone.
  EXPECT_STREQ(fresh.setting_str(6), "");
  // The main record holds 0, so the 1 shows that the new record kept its own starting value.
  EXPECT_EQ(fresh.special_beep_on_warning(), 1);
  // Each record goes its own way afterwards.
  fresh.runtime.set_runtime_item(27, ".");
  fresh.resolve(27);
  EXPECT_EQ(fresh.decimal_separator(), '.');
  EXPECT_EQ(main_rec.decimal_separator(), ',');
  mem_release(main_rec.k.html_style);
  main_rec.k.html_style = owned("changed.htm");
  main_rec.base.bind_env();
  EXPECT_STREQ(fresh.html_style(), "main.htm");
}

TEST_F(EnvContext, CopyIsSkippedForTheSameContextAndResetFreesTexts) {
  // The address serves only as an identity and does not point to a real context. Both records
  // carry the same one, so the copy must be skipped and idle time stays 0 instead of becoming 99.
  auto* ctx = reinterpret_cast<GCTX*>(&main_rec);
  ENV_RECORD a(ctx), b(ctx);
  b.k.idle_time = 99;
  a.copy_from(b);
  EXPECT_EQ(a.idle_time(), 0);
  a.copy_from(a);
  main_rec.k.default_date = 5;
  // Reset releases the texts and puts the default date back to -1; the accessor then turns the
  // null pointer into an empty string.
  main_rec.reset();
  EXPECT_EQ(main_rec.k.html_style, nullptr);
  EXPECT_EQ(main_rec.k.default_date, -1);
  EXPECT_STREQ(main_rec.html_style(), "");
  EXPECT_EQ(main_rec.idle_time(), 15);  // words keep their values
}

}  // namespace
