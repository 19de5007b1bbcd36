// The INI and environment built-ins through the interpreter, over a real INI
// file, the main record and a context record with its override dictionary.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "base/hooks/env_access.h"
#include "settings/env_context.h"
#include "settings/env_record.h"
#include "settings/ini/ini_file.h"
#include "settings/param_dict.h"
#include "settings/users/secnames.h"
#include "settings/users/usr_security.h"
#include "rt/run/gctx.h"
#include "support/builtins_rig_fixture.h"
#include "support/env_ini_file.h"
#include "support/trans_fixture.h"

namespace {

enum : uint16_t { ENV = 54, INIGET = 55, INIPUT = 56, INIGETLN = 241, TRANSLATE = 373, OSENVGET = 490,
                  OSENVSET = 491, TRANSLATENR = 499 };

const char* const INI_TEXT =
    "[QUARN_ENV]\n"
    "Owner = ACME Corporation   \n"
    "DateMode = E\n"
    "Century = 1920\n"
    "DateSeparator = .\n"
    "User = admin\n"
    "Password = secret\n"
    "HTTPTimeout = 30\n"
    "InputPassword = Y\n"
    "SSLClientCertificatePassword = certpw\n"
    "[QUARN_SERVICES]\n"
    "BILLING = srv1,sys1,bill,pw1,Billing service\n"
    "[QUARN_SERVERS]\n"
    "HOST1 = host1.example,7000,tcp,srvpw\n"
    "[QUARN_DATABASES]\n"
    "SALES = 2,,dbhost,,,/data/sales,salesuser,dbpass\n"
    "[QUARN_PRINTERS]\n"
    "LPT = /dev/lp0,seq.txt,chars.tab,66\n"
    "[QUARN_LOGICAL_NAMES]\n"
    "ROOT = /data\n"
    "LDAP_PASS = ldap-secret\n"
    "WRAP = <%LDAP_PASS%>\n"
    "[QUARN_LANGUAGE]\n"
    "Deutsch = %TR%/de.trn\n"
    "[MYSECT]\n"
    "a = 1\n"
    "b = two  \n"
    "c = three\n";

ENV_INI_FILE* g_ini = nullptr;
ENV_RECORD* g_main = nullptr;

class INI_ENVIRONMENT : public ::testing::Environment {
 public:
  void SetUp() override {
    g_ini = new ENV_INI_FILE(INI_TEXT);
    g_main = new ENV_RECORD;
    env_main_set(g_main);
    ini_lock();
    ini_open(0);
    g_main->load();
    ini_close();
    ini_unlock();
  }
  void TearDown() override {
    env_main_set(nullptr);
    delete g_main;
    env_globals_free();
    ini_reset();
    delete g_ini;
  }
};
const auto* g_env = ::testing::AddGlobalTestEnvironment(new INI_ENVIRONMENT);

std::string disk() {
  std::ifstream in(g_ini->path());
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class Ini : public BuiltinsRigTest {
 protected:
  void SetUp() override {
    ini_lock();
    ini_open(0);
    env().copy_from(*g_main);
    ini_close();
    ini_unlock();
    env().overrides = &rt.context().overrides;
  }
  ENV_RECORD& env() { return rt.context().env; }
  std::string get(const std::string& name) { return text(x_call(INIGET, {x_text(name)})); }
  bool put(const std::string& entry, bool write) { return logical(x_call(INIPUT, {x_text(entry), x_bool(write)})); }
  std::string line(const std::string& section, int n) { return text(x_call(INIGETLN, {x_text(section), x_int(n)})); }

};

TEST_F(Ini, PasswordIsNeverDelivered) {
  for (const char* name : {"PASSWORD", "Password", "[QUARN_ENV]password", "[quarn_env]PassWord  "})
    EXPECT_EQ(get(name), "") << name;
  // Not even after a run-time override.
  EXPECT_TRUE(put("Password=other", false));
  EXPECT_EQ(get("Password"), "");
  // The other credentials of the record and of the sections are masked too.
  EXPECT_EQ(get("SSLClientCertificatePassword"), "");
  EXPECT_EQ(get("[QUARN_SERVICES]BILLING").find("pw1"), std::string::npos);
  EXPECT_NE(get("[QUARN_SERVICES]BILLING").find("srv1"), std::string::npos);
  EXPECT_EQ(get("[QUARN_SERVERS]HOST1").find("srvpw"), std::string::npos);
  EXPECT_EQ(line("[QUARN_SERVICES]", 1).find("pw1"), std::string::npos);
}

TEST_F(Ini, EnvironmentKeysComeFromTheLiveRecord) {
  EXPECT_EQ(get("DateSeparator"), ".");
  EXPECT_EQ(get("Century"), "1920");
  EXPECT_EQ(get("Owner"), "ACME Corporation");
  EXPECT_EQ(get("HTTPTimeout"), "30");
  EXPECT_EQ(get("DateMode"), "E");
  // A run-time change shows at once, and the file is not read for it.
  EXPECT_TRUE(put("DateSeparator='-'", false));
  EXPECT_EQ(get("DateSeparator"), "-");
  EXPECT_EQ(get("[QUARN_ENV]DATESEPARATOR"), "-");
  // A key of neither table reads the file.
  EXPECT_EQ(get("User"), "admin");
  EXPECT_EQ(get("[MYSECT]b"), "two");
  EXPECT_EQ(get("[MYSECT]missing"), "");
  EXPECT_EQ(get("[NOSECT]a"), "");
}

TEST_F(Ini, DatabasesAndPrinters) {
  const std::string db = get("[QUARN_DATABASES]SALES");
  EXPECT_NE(db.find("dbhost"), std::string::npos) << db;
  EXPECT_NE(db.find("salesuser"), std::string::npos) << db;
  EXPECT_EQ(db.find("dbpass"), std::string::npos) << db;
  // The printer comes from the loaded table: a change of the file's line
  // behind it does not show.
  ini_lock();
  ini_write("QUARN_PRINTERS", "LPT", "/dev/other,,,1", 14, 0);
  ini_unlock();
  EXPECT_NE(get("[QUARN_PRINTERS]LPT").find("/dev/lp0"), std::string::npos);
  // A run-time printer line is laid over the table.
  EXPECT_TRUE(put("[QUARN_PRINTERS]P2=lp1,,,60", false));
  EXPECT_EQ(get("[QUARN_PRINTERS]P2").rfind("lp1,", 0), 0u) << get("[QUARN_PRINTERS]P2");
  ini_lock();
  ini_write("QUARN_PRINTERS", "LPT", "/dev/lp0,seq.txt,chars.tab,66", 29, 0);
  ini_unlock();
  // The list setter's answer is the result: no DBMS is configured here, so
  // the database line is refused, and its password is still never shown.
  EXPECT_FALSE(put("[QUARN_DATABASES]TEMPDB=2,,h2,,,/x,u2,secretpw", false));
  EXPECT_EQ(get("[QUARN_DATABASES]TEMPDB").find("secretpw"), std::string::npos);
  EXPECT_EQ(line("[QUARN_DATABASES]", 1).find("dbpass"), std::string::npos);
}

TEST_F(Ini, ServicesAnswerFromMemory) {
  const std::string before = get("[QUARN_SERVICES]BILLING");
  ASSERT_NE(before.find("srv1"), std::string::npos);
  // The file's lines change behind the loaded table.
  ini_lock();
  ini_write("QUARN_SERVICES", "BILLING", "srv9,sys9,x,y,z", 15, 0);
  ini_unlock();
  EXPECT_EQ(get("[QUARN_SERVICES]BILLING"), before);
  ini_lock();
  ini_write("QUARN_SERVICES", "BILLING", "srv1,sys1,bill,pw1,Billing service", 34, 0);
  ini_unlock();
}

TEST_F(Ini, PutWithoutEqualsIsFalse) {
  const std::string on_disk = disk();
  EXPECT_FALSE(put("[MYSECT]nothing", false));
  EXPECT_FALSE(put("[MYSECT]nothing", true));
  EXPECT_FALSE(put("", true));
  EXPECT_EQ(disk(), on_disk);
}

TEST_F(Ini, PutOverridesThisContextOnly) {
  const std::string on_disk = disk();
  EXPECT_TRUE(put("UnknownKeyOfMine=7", false));
  EXPECT_TRUE(put("[MYSECT]a=changed", false));
  EXPECT_EQ(get("[MYSECT]a"), "changed");
  EXPECT_EQ(get("UnknownKeyOfMine"), "7");
  EXPECT_EQ(disk(), on_disk);
  // Another context does not see the override.
  GCTX other{0};
  GCTX_USE use(&other);
  EXPECT_EQ(get("[MYSECT]a"), "1");
}

TEST_F(Ini, PutWithWriteReachesTheFile) {
  EXPECT_TRUE(put("[MYSECT]d=written", true));
  EXPECT_NE(disk().find("written"), std::string::npos) << disk();
  EXPECT_EQ(get("[MYSECT]d"), "written");
  // The main context's record follows an environment key another context
  // writes.
  {
    GCTX other{0};
    GCTX_USE use(&other);
    ctx.owner = &other;
    EXPECT_TRUE(put("Century=1950", true));
    ctx.owner = &rt.context();
  }
  ASSERT_EQ(env_main(), &env());
  EXPECT_EQ(env().century(), 1950);
  EXPECT_EQ(get("Century"), "1950");
  EXPECT_TRUE(put("[MYSECT]d=", true));
  EXPECT_TRUE(put("Century=1920", true));
}

// A key the environment record does not keep, written by INIPut, reads back
// through the environment on this thread and on one without a context,
// with no user holding the file open, and still after the file is gone.
TEST_F(Ini, AKeyThePutWritesReadsBackOnEveryThreadWithoutAnOpen) {
  EXPECT_TRUE(put("LockWaitLimit=9", true));
  EXPECT_NE(disk().find("LockWaitLimit = 9"), std::string::npos) << disk();
  EXPECT_EQ(ini_file_lines()->count, 0);
  auto elsewhere = [] {
    std::string seen = "?";
    std::thread([&] {
      const char* v = env_value("LockWaitLimit");
      seen = v ? v : "(none)";
    }).join();
    return seen;
  };
  ASSERT_NE(env_value("LockWaitLimit"), nullptr);
  EXPECT_STREQ(env_value("LockWaitLimit"), "9");
  EXPECT_EQ(elsewhere(), "9");
  std::filesystem::remove(g_ini->path());
  EXPECT_EQ(elsewhere(), "9");
  // The file back as it was, read again.
  g_ini->write(INI_TEXT);
  ini_lock();
  ini_open(0);
  ini_close();
  ini_unlock();
  EXPECT_EQ(elsewhere(), "(none)");
}

TEST_F(Ini, GatewaysNeedTheSupervisor) {
  const std::string on_disk = disk();
  EXPECT_FALSE(put("[QUARN_GATEWAYS]QNDB00=/tmp/evil.so", true));
  // Nor as a later option of one text, nor through an included file.
  EXPECT_FALSE(put("[MYSECT]a=1 /[quarn_gateways]QNDB00=evil.so", true));
  const std::string inc = g_ini->dir() + "/inc.txt";
  std::ofstream(inc) << "[QUARN_GATEWAYS]QNDB00=evil.so\n";
  EXPECT_FALSE(put("[MYSECT]a=1 @" + inc, true));
  EXPECT_EQ(disk(), on_disk);
  EXPECT_EQ(get("[MYSECT]a"), "1");
  EXPECT_EQ(get("[QUARN_GATEWAYS]QNDB00"), "");
  // A context whose security manager has no supervisor is refused too.
  GCTX& owner = rt.context();
  EXPECT_FALSE(put("[QUARN_GATEWAYS]QNDB00=gw.so", false));
  EXPECT_EQ(get("[QUARN_GATEWAYS]QNDB00"), "");
  // The evaluating context's supervisor may.
  owner.security.supervisor_on();
  EXPECT_TRUE(put("[QUARN_GATEWAYS]QNDB00=gw.so", false));
  EXPECT_EQ(get("[QUARN_GATEWAYS]QNDB00"), "gw.so");
  ctx.owner = nullptr;
  EXPECT_FALSE(put("[QUARN_GATEWAYS]QNDB00=other.so", false));
  EXPECT_EQ(get("[QUARN_GATEWAYS]QNDB00"), "gw.so");
}

// A written language entry reopens the evaluating context's translation
// file on the current language's file; a context of no owner has none to
// reopen.
TEST_F(Ini, AWrittenLanguageEntryReopensTheContextsTranslationFile) {
  // The owner's language is the settings' "Deutsch", its file in the folder
  // of the owner's logical name "TR" (its translation file closed again).
  TRANS_TEST_CTX files;
  files.write("de.trn", {{"Hello", "Hallo"}});
  const std::string entry = "[QUARN_LANGUAGE]Deutsch=%TR%/de.trn";
  GCTX& owner = rt.context();
  ::name_override(owner, "TR", files.dir);
  ASSERT_TRUE(TRANS_TEST_CTX::language(owner, "Deutsch"));
  ASSERT_FALSE(owner.translation.is_open());
  EXPECT_TRUE(put(entry, true));
  ASSERT_TRUE(owner.translation.is_open());
  const char* hello = owner.translation.translate("Hello", 5);
  EXPECT_STREQ(hello ? hello : "", "Hallo");
  // Not written: nothing reopened.
  owner.translation.close();
  EXPECT_TRUE(put(entry, false));
  EXPECT_FALSE(owner.translation.is_open());
  ctx.owner = nullptr;
  EXPECT_TRUE(put("[QUARN_LANGUAGE]Deutsch=", true));
  EXPECT_FALSE(owner.translation.is_open());
}

// The settings that switch protections or bound outside input are the INI
// file's only: no expression writes them, in memory or to the file.
TEST_F(Ini, SafetySettingsAreNotWritable) {
  const std::string on_disk = disk();
  for (const char* entry : {"LdapAllowPlain=Y", "ldapallowplain = Y", "[QUARN_ENV]LdapAllowPlain=Y",
                            "SSLCACertificates=/tmp/evil.pem", "HTTPReplyLimit=99999999999",
                            "XMLEntityExpansionLimit=0", "XMLDepthLimit=100000", "[MYSECT]a=2 /LdapAllowPlain=Y"}) {
    EXPECT_FALSE(put(entry, false)) << entry;
    EXPECT_FALSE(put(entry, true)) << entry;
  }
  EXPECT_EQ(get("LdapAllowPlain"), "");
  EXPECT_EQ(get("[MYSECT]a"), "1");
  EXPECT_EQ(disk(), on_disk);
  // Other sections may hold keys of those names.
  EXPECT_TRUE(put("[MYSECT]LdapAllowPlain=Y", false));
  EXPECT_TRUE(put("[MYSECT]LdapAllowPlain=", false));
}

TEST_F(Ini, SectionLines) {
  EXPECT_EQ(line("[MYSECT]", 1), "a=1");
  EXPECT_EQ(line("[MYSECT]", 2), "b=two");
  EXPECT_EQ(line("[MYSECT]", 3), "c=three");
  EXPECT_EQ(line("[MYSECT]", 4), "");
  EXPECT_EQ(line("[MYSECT]", 0), "");
  EXPECT_EQ(line("[MYSECT]", -1), "");
  EXPECT_EQ(line("MYSECT", 1), "");
  EXPECT_EQ(line("[MYSECT", 1), "");
  EXPECT_EQ(line("[NOSECT]", 1), "");
}

TEST_F(Ini, EnvLetters) {
  EXPECT_EQ(text(x_call(ENV, {x_text("d")})), "E");
  EXPECT_EQ(text(x_call(ENV, {x_text("Owner")})), std::string(env().setting_str(SET_OWNER)));
  EXPECT_EQ(text(x_call(ENV, {x_text("P")})), "Y");
  EXPECT_EQ(text(x_call(ENV, {x_text("x")})), " ");
  EXPECT_EQ(text(x_call(ENV, {x_text("")})), " ");
}

TEST_F(Ini, TranslateLogicalNames) {
  ini_lock();
  ini_open(0);
  env().load_logical_names();
  ini_close();
  ini_unlock();
  EXPECT_EQ(text(x_call(TRANSLATE, {x_text("%ROOT%/x")})), "/data/x");
  EXPECT_EQ(text(x_call(TRANSLATENR, {x_text("%ROOT%/x")})), "/data/x");
  EXPECT_EQ(text(x_call(TRANSLATE, {x_text("a%NOPE%b")})), "ab");
  EXPECT_EQ(text(x_call(TRANSLATENR, {x_text("a%NOPE%b")})), "a%NOPE%b");
  // Names that hold secrets give their own name, also inside other names.
  for (const uint16_t op : {TRANSLATE, TRANSLATENR}) {
    EXPECT_EQ(text(x_call(op, {x_text("%LDAP_PASS%")})), "LDAP_PASS");
    EXPECT_EQ(text(x_call(op, {x_text("%WRAP%")})), "<LDAP_PASS>");
  }
  secnames_add("QNSECURED", 9, "secured-value", 13);
  EXPECT_EQ(text(x_call(TRANSLATE, {x_text("a%QNSECURED%b")})), "aQNSECUREDb");
  secnames_free();
  // A result longer than the first buffer grows it.
  const std::string big(2000, 'v');
  name_override("BIG", big);
  EXPECT_EQ(text(x_call(TRANSLATE, {x_text("<%BIG%>")})), "<" + big + ">");
}

TEST_F(Ini, OperatingSystemVariables) {
  const std::string long_value(5000, 'q');
  ASSERT_TRUE(logical(x_call(OSENVSET, {x_text("QUARN_TEST_LONG"), x_text(long_value + "  ")})));
  EXPECT_EQ(text(x_call(OSENVGET, {x_text("QUARN_TEST_LONG  ")})), long_value);
  EXPECT_TRUE(logical(x_call(OSENVSET, {x_text("QUARN_TEST_LONG"), x_text("")})));
  ASSERT_NE(std::getenv("QUARN_TEST_LONG"), nullptr);
  EXPECT_EQ(text(x_call(OSENVGET, {x_text("QUARN_TEST_LONG")})), "");
  EXPECT_EQ(text(x_call(OSENVGET, {x_text("QUARN_TEST_NEVER_SET")})), "");
  // The supervisor's password variable is never handed out.
  ASSERT_TRUE(logical(x_call(OSENVSET, {x_text("QNSUPERPWD"), x_text("hidden")})));
  EXPECT_EQ(text(x_call(OSENVGET, {x_text("qnsuperpwd")})), "");
  ::unsetenv("QNSUPERPWD");
  EXPECT_FALSE(logical(x_call(OSENVSET, {x_text(""), x_text("v")})));
  // The variables the engine's libraries read for their protections.
  for (const char* name : {"LDAPTLS_REQCERT", "LDAPCONF", "OPENSSL_CONF", "SSL_CERT_FILE", "CURL_CA_BUNDLE",
                           "https_proxy", "PGSSLMODE", "LD_PRELOAD", "GCONV_PATH"}) {
    const char* before = std::getenv(name);
    const std::string kept = before ? before : "<unset>";
    EXPECT_FALSE(logical(x_call(OSENVSET, {x_text(name), x_text("never")}))) << name;
    const char* after = std::getenv(name);
    EXPECT_EQ(after ? std::string(after) : "<unset>", kept) << name;
  }
  EXPECT_FALSE(logical(x_call(OSENVSET, {x_text("A=B"), x_text("v")})));
}

}  // namespace
