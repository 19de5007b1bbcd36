// The system probes, the command splitter and the launch of programs,
// interpreter commands and documents.
#include "fm/io/os_helpers.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/sys/file_path.h"
#include "support/file_bytes.h"
#include "support/fm_env.h"
#include "support/fm_fields.h"
#include "props/field/fld_def.h"
#include "props/forms/dsp.h"
#include "props/list/prop_list.h"
#include "props/tables/prop_ids.h"

namespace {

// Sets (or, with null, removes) a variable for the scope.
class ENV_VAR {
 public:
  ENV_VAR(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ENV_VAR() {
    if (had_)
      setenv(name_.c_str(), old_.c_str(), 1);
    else
      unsetenv(name_.c_str());
  }

 private:
  std::string name_, old_;
  bool had_ = false;
};

bool appears(const std::string& path) {
  for (int i = 0; i < 500; ++i) {
    if (file_check_exists(path.c_str()) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class OsHelpers : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qn_os_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { std::system(("rm -rf " + dir).c_str()); }
  FM_TEST_ENV env_;
  std::string dir;
};

}  // namespace

TEST_F(OsHelpers, SplitterForms) {
  struct CASE {
    const char* command;
    const char* program;
    const char* parameters;
    bool interpreter;
    bool run;
  } cases[] = {
      {"", "/bin/sh", "", true, false},
      {"   ", "/bin/sh", "", true, false},
      {"DOS", "/bin/sh", "", true, false},
      {"dos", "/bin/sh", "", true, false},
      {"DOS ls -l", "/bin/sh", "ls -l", true, true},
      {"  editor file.txt  more", "editor", "file.txt  more", false, false},
      {"\"/opt/my tools/run\" -x \"a b\"", "/opt/my tools/run", "-x \"a b\"", false, false},
      {"report.pdf", "report.pdf", "", false, false},
      {"DOSX y", "DOSX", "y", false, false},
  };
  for (const CASE& c : cases) {
    const SHELL_COMMAND s = shell_split(c.command);
    EXPECT_EQ(s.program, c.program) << c.command;
    EXPECT_EQ(s.parameters, c.parameters) << c.command;
    EXPECT_EQ(s.interpreter, c.interpreter) << c.command;
    EXPECT_EQ(s.interpreter_run, c.run) << c.command;
  }
  env_.rec.k.command_processor = const_cast<char*>("/bin/bash  ");
  EXPECT_EQ(shell_split("DOS").program, "/bin/bash");
  env_.rec.k.command_processor = nullptr;
}

TEST_F(OsHelpers, LaunchesProgramsInterpreterCommandsAndDocuments) {
  int32_t handle = -1;
  EXPECT_EQ(shell_launch(nullptr, ("/usr/bin/touch \"" + dir + "/a b\"").c_str(), 2, &handle), 0);
  EXPECT_EQ(handle, 1);
  EXPECT_TRUE(appears(dir + "/a b"));
  EXPECT_EQ(shell_launch(nullptr, ("DOS touch " + dir + "/one && touch " + dir + "/two").c_str(), 1, &handle), 0);
  EXPECT_TRUE(appears(dir + "/two"));
  EXPECT_EQ(shell_launch(nullptr, (dir + "/missing.pdf").c_str(), 2, &handle), SHELL_NOT_FOUND);
  EXPECT_EQ(handle, 0);
  spit(dir + "/doc.txt", "text");
  {
    ENV_VAR x("DISPLAY", nullptr);
    ENV_VAR w("WAYLAND_DISPLAY", nullptr);
    EXPECT_EQ(shell_launch(nullptr, (dir + "/doc.txt").c_str(), 2, &handle), SHELL_FAILED);
  }
}

TEST_F(OsHelpers, Probes) {
  passwd* pw = getpwuid(geteuid());
  ASSERT_NE(pw, nullptr);
  EXPECT_STREQ(os_user_name(), pw->pw_name);
  utsname u{};
  ASSERT_EQ(uname(&u), 0);
  const int major = std::atoi(u.release);
  EXPECT_EQ(os_version_word() & 0xFF, major & 0xFF);
  EXPECT_TRUE(os_version_at_least(major, 0));
  EXPECT_FALSE(os_version_at_least(major + 1, 0));
  int32_t flags[7];
  os_probe(flags);
  EXPECT_EQ(flags[0], 1);
  EXPECT_EQ(flags[1], 0);
  EXPECT_EQ(flags[5], os_is_xp_or_later() ? 1 : 0);
  EXPECT_GT(os_committed_private(), 0);
  {
    ENV_VAR a("LC_ALL", "he_IL.UTF-8");
    EXPECT_TRUE(os_hebrew_ui());
  }
  {
    ENV_VAR a("LC_ALL", "en_US.UTF-8");
    EXPECT_FALSE(os_hebrew_ui());
  }
  {
    ENV_VAR a("LC_ALL", nullptr);
    ENV_VAR m("LC_MESSAGES", nullptr);
    ENV_VAR l("LANG", "C");
    EXPECT_FALSE(os_hebrew_ui());
  }
  os_helpers_init();
  os_helpers_term();
  EXPECT_FALSE(os_is_server());
}

TEST(FormAndFieldTexts, TheFormsNameLengthAndTheFieldsDatabaseName) {
  FM_MODEL_DEFAULTS defaults;
  EXPECT_EQ(form_name_length(nullptr), 0);
  DSP form;
  form.props()->SetModelType(MODEL_FORM_GUI1, false, PROP_MODE_DEFAULT);
  ASSERT_TRUE(form.props()->PropExists(PROP_TYPE_NAME));
  EXPECT_EQ(form_name_length(&form), 0);
  form.props()->PropById(PROP_TYPE_NAME)->SetStr("ORDERS", form.props());
  EXPECT_EQ(form_name_length(&form), 6);
  // A list whose type carries no name.
  form.props()->SetModelType(0, false, PROP_MODE_DEFAULT);
  EXPECT_EQ(form_name_length(&form), 0);

  FLD_DEF field{};
  fld_def_init(&field, 'A');
  char out[8] = "xxxxxxx";
  EXPECT_EQ(prop_db_name_text(field.props, out, sizeof out), 0);
  EXPECT_STREQ(out, "");
  field.props->PropById(PROP_TYPE_DB_NAME)->SetStr("CUSTOMER_NAME", field.props);
  EXPECT_EQ(prop_db_name_text(field.props, out, sizeof out), 7);
  EXPECT_STREQ(out, "CUSTOME");
  char wide[32];
  EXPECT_EQ(prop_db_name_text(field.props, wide, sizeof wide), 13);
  EXPECT_STREQ(wide, "CUSTOMER_NAME");
  EXPECT_EQ(prop_db_name_text(nullptr, wide, sizeof wide), 0);
  EXPECT_EQ(prop_db_name_text(field.props, nullptr, 4), 0);
  fld_def_free(&field);
}
