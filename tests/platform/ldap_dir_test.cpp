/*
 * Checks how names are escaped for LDAP, which sign-ins are refused, and which groups a user is
 * reported to hold. The escape tests call the functions directly; the others fill an
 * LDAP_GROUPS_QUERY, mostly through groups_of, which sorts the result so that lists can be
 * compared whole. LdapDir talks to the server held by its base suite, while LdapDirTls starts
 * three servers once and shares them between its tests. Several tests put a stale entry in the
 * group list first, to show that a call empties it even when it fails.
 */
#include "platform/ldap_dir.h"

#include <gtest/gtest.h>

#include <ldap.h>

#include <algorithm>
#include <filesystem>

#include "support/test_directory.h"

namespace {

using plat::LDAP_GROUPS_QUERY;
namespace fs = std::filesystem;

struct escape_case {
  std::string in, dn, filter;
};

TEST(LdapEscape, DnAndFilterValues) {
  // A comma is escaped only for a DN, an asterisk or parenthesis only for a filter, and a
  // backslash for both: doubled in a DN, \5c in a filter. Blanks need an escape only at the ends
  // of a DN value. The NUL row gives its length, since a plain literal would stop at the zero
  // byte. UTF-8 bytes pass unchanged.
  const std::vector<escape_case> cases = {
      {"plain", "plain", "plain"},
      {"Doe, John", "Doe\\, John", "Doe, John"},
      {"#+=\\;\",<>", "\\#\\+\\=\\\\\\;\\\"\\,\\<\\>", "#+=\\5c;\",<>"},
      {" both ", "\\ both\\ ", " both "},
      {"in side", "in side", "in side"},
      {" ", "\\ ", " "},
      {"a*(b)", "a*(b)", "a\\2a\\28b\\29"},
      {std::string("n\0l", 3), "n\\00l", "n\\00l"},
      {"", "", ""},
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plat::ldap_dn_value_escape(c.in), c.dn) << c.in;
    EXPECT_EQ(plat::ldap_filter_value_escape(c.in), c.filter) << c.in;
  }
  // These users carry their own expected escaped form, and the directory tests below bind with the
  // same names.
  for (const auto& u : test_dir_odd_users()) EXPECT_EQ(plat::ldap_dn_value_escape(u.name), u.escaped) << u.name;
}

TEST(LdapEscape, DistinguishedNameTest) {
  EXPECT_TRUE(plat::ldap_is_dn("cn=a\\,b,dc=x"));
  EXPECT_TRUE(plat::ldap_is_dn("uid=bob"));
  EXPECT_FALSE(plat::ldap_is_dn("bob"));
  EXPECT_FALSE(plat::ldap_is_dn("bob@example.test"));
  // The bare comma starts a second component, and "b" has no equals sign, so the whole is no DN.
  // With the comma escaped, as in the first check, the text is one value.
  EXPECT_FALSE(plat::ldap_is_dn("cn=a,b"));
  EXPECT_FALSE(plat::ldap_is_dn(""));
}

// A port on which nothing listens: any attempt to connect fails.
// A loopback port on which nothing listens (privileged, never used by tests).
int closed_port() { return 1; }

TEST(LdapDirNoServer, EmptyPasswordOrNameIsRefusedBeforeConnecting) {
  const std::string uri = "ldap://127.0.0.1:" + std::to_string(closed_port());
  std::vector<std::string> groups{"stale"};
  LDAP_GROUPS_QUERY q;
  // The query holds plain character pointers, so uri has to outlive every call made with q.
  q.address = uri.c_str();
  q.context = TEST_DIR_SUFFIX;
  q.user = "cn=alice,ou=people,dc=example,dc=test";
  q.bind_user = q.user;
  q.bind_password = "";
  EXPECT_EQ(plat::ldap_user_groups(q, &groups), plat::LDAP_DIR_INVALID_CREDENTIALS);
  EXPECT_TRUE(groups.empty());
  // A null password is refused like an empty one.
  q.bind_password = nullptr;
  EXPECT_EQ(plat::ldap_user_groups(q, &groups), plat::LDAP_DIR_INVALID_CREDENTIALS);
  q.bind_password = "x";
  q.bind_user = "";
  EXPECT_EQ(plat::ldap_user_groups(q, &groups), plat::LDAP_DIR_INVALID_CREDENTIALS);
  // With a name and a password the layer does try, and the server is not there.
  q.bind_user = q.user;
  const int rc = plat::ldap_user_groups(q, &groups);
  // libldap's client-side errors, such as a server that cannot be reached, are negative, which
  // sets this result apart from a refused sign-in.
  EXPECT_LT(rc, 0);
  EXPECT_FALSE(plat::ldap_error_text(rc).empty());
  // The name and password are still filled in here, so the error can come only from the empty
  // address.
  q.address = "";
  EXPECT_EQ(plat::ldap_user_groups(q, &groups), plat::LDAP_DIR_PARAM_ERROR);
  EXPECT_EQ(plat::ldap_error_text(0), "");
}

// The groups of a user through a bind, sorted.
int groups_of(const std::string& address, const std::string& user, const std::string& bind_user,
              const std::string& password, std::vector<std::string>* groups, const char* context = TEST_DIR_SUFFIX,
              bool allow_plain = false) {
  // The pointers stored in q belong to the caller's strings, which live until this call returns.
  LDAP_GROUPS_QUERY q;
  q.address = address.c_str();
  q.context = context;
  q.user = user.c_str();
  q.bind_user = bind_user.c_str();
  q.bind_password = password.c_str();
  q.timeout = 10;
  q.allow_plain = allow_plain;
  const int rc = plat::ldap_user_groups(q, groups);
  // The order is by byte value, and expected lists must be written the same way: "SUPERVISOR
  // GROUP" comes before "Sales" because 'U' is less than 'a'.
  std::sort(groups->begin(), groups->end());
  return rc;
}

class LdapDir : public TEST_DIR_SUITE {
 protected:
  // Leaves allow_plain at its default of false.
  int run(const std::string& user, const std::string& bind_user, const std::string& password,
          std::vector<std::string>* groups, const char* context = TEST_DIR_SUFFIX) {
    return groups_of(server_->uri(), user, bind_user, password, groups, context);
  }
};

TEST_F(LdapDir, OddNamesBindWithTheirEscapedNameAndFindTheirGroups) {
  const auto& odd = test_dir_odd_users();
  for (size_t i = 0; i < odd.size(); ++i) {
    // Without the escape, a comma or plus sign in the name would split the DN and name another
    // entry.
    const std::string dn = "cn=" + plat::ldap_dn_value_escape(odd[i].name) + "," + TEST_DIR_PEOPLE;
    std::vector<std::string> groups;
    ASSERT_EQ(run(dn, dn, test_dir_odd_password(i), &groups), 0) << dn;
    std::vector<std::string> want = {"Sales"};
    // "Stars" sorts after "Sales", so appending it keeps the wanted list in the order groups_of
    // returns.
    if (odd[i].starred) want.push_back("Stars");
    // For the last user i + 1 is past the end of the list, so test_dir_odd_password must accept an
    // index that names no user.
    EXPECT_EQ(groups, want) << dn;
    // Another user's password does not open the account.
    EXPECT_EQ(run(dn, dn, test_dir_odd_password(i + 1), &groups), plat::LDAP_DIR_INVALID_CREDENTIALS) << dn;
  }
}

TEST_F(LdapDir, WrongPasswordIsRefusedWithTheServersText) {
  std::vector<std::string> groups;
  const std::string alice = std::string("cn=alice,") + TEST_DIR_PEOPLE;
  const int rc = run(alice, alice, "wrong", &groups);
  EXPECT_EQ(rc, plat::LDAP_DIR_INVALID_CREDENTIALS);
  EXPECT_EQ(plat::ldap_error_text(rc), "Invalid credentials");
  EXPECT_TRUE(groups.empty());
  // The empty password never reaches the server (which would accept it as
  // an unauthenticated bind).
  EXPECT_EQ(run(alice, alice, "", &groups), plat::LDAP_DIR_INVALID_CREDENTIALS);
  // An unknown name.
  const std::string nobody = std::string("cn=nobody,") + TEST_DIR_PEOPLE;
  // The code is the same as for a wrong password, so the result does not tell whether the name
  // exists.
  EXPECT_EQ(run(nobody, nobody, "x", &groups), plat::LDAP_DIR_INVALID_CREDENTIALS);
}

// Here the account that binds and the user looked up differ, so the user's password is not needed.
TEST_F(LdapDir, GroupKindsAndNamesFromTheServiceAccount) {
  struct row {
    std::string user;
    std::vector<std::string> want;
  };
  // The user may be a full DN or a login name that has to be searched for. The last three rows
  // expect success with no groups: a name that matches nobody is not an error.
  const std::vector<row> rows = {
      {std::string("cn=alice,") + TEST_DIR_PEOPLE, {"SUPERVISOR GROUP", "Sales"}},
      {"alice", {"SUPERVISOR GROUP", "Sales"}},               // login name found by uid
      {"alice@example.test", {"SUPERVISOR GROUP", "Sales"}},  // and by mail
      {std::string("uid=bob,") + TEST_DIR_PEOPLE, {"Staff", "Uniq"}},
      {"bob", {"Staff", "Uniq"}},
      {std::string("cn=carol,") + TEST_DIR_PEOPLE, {"SUPERVISOR GROUP2", "Supervisor Group"}},
      {"*", {}},            // a wildcard is a literal name
      {"x)(uid=*", {}},     // filter syntax in a name stays in its value
      {"nobody", {}},
  };
  for (const auto& r : rows) {
    // In the rows that want no groups, this entry would show up if the call left the list alone.
    std::vector<std::string> groups{"stale"};
    ASSERT_EQ(run(r.user, TEST_DIR_SERVICE_DN, TEST_DIR_SERVICE_PW, &groups), 0) << r.user;
    EXPECT_EQ(groups, r.want) << r.user;
  }
}

TEST_F(LdapDir, EmptyOrUnknownContext) {
  std::vector<std::string> groups;
  const std::string alice = std::string("cn=alice,") + TEST_DIR_PEOPLE;
  // An empty context and one that names no entry both give success with an empty list, although
  // the bind itself is valid.
  EXPECT_EQ(run(alice, alice, "alice-pw", &groups, ""), 0);
  EXPECT_TRUE(groups.empty());
  EXPECT_EQ(run(alice, alice, "alice-pw", &groups, "ou=none,dc=example,dc=test"), 0);
  EXPECT_TRUE(groups.empty());
  // Alice is named by her DN, so the context only has to cover the groups.
  EXPECT_EQ(run(alice, alice, "alice-pw", &groups, TEST_DIR_GROUPS), 0);
  EXPECT_EQ(groups.size(), 2u);
}

TEST_F(LdapDir, AddressForms) {
  std::vector<std::string> groups;
  const std::string hostport = "127.0.0.1:" + std::to_string(server_->port());
  const std::string alice = std::string("cn=alice,") + TEST_DIR_PEOPLE;
  // The address may lack the scheme, carry it, or have blanks around it; all three must reach the
  // same server.
  for (const std::string& address : {hostport, server_->uri(), "  " + hostport + " "}) {
    LDAP_GROUPS_QUERY q;
    q.address = address.c_str();
    q.context = TEST_DIR_SUFFIX;
    q.user = alice.c_str();
    q.bind_user = alice.c_str();
    q.bind_password = "alice-pw";
    EXPECT_EQ(plat::ldap_user_groups(q, &groups), 0) << address;
    EXPECT_EQ(groups.size(), 2u) << address;
  }
}

// ---- TLS: binds off this machine are protected or refused ----------------

// Servers on an address of this machine that is not a loopback one (the
// traffic stays on the machine), with and without a certificate.
class LdapDirTls : public ::testing::Test {
 protected:
  // Runs once for the suite. With no address but loopback ones it stops here, and SetUp then skips
  // each test. Certificate and server errors are gathered in error_, which SetUp turns into a
  // failure of each test.
  static void SetUpTestSuite() {
    local_ = test_local_address();
    if (local_.empty()) return;
    char tmpl[] = "/tmp/quarn_ldap_tls_XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir_ = tmpl;
    std::string error;
    fs::create_directory(dir_ + "/trusted");
    fs::create_directory(dir_ + "/other");
    // Both certificates are requested for the same addresses, so a refusal of the second comes
    // from missing trust and not from a host name that does not match.
    if (!test_make_certificate(dir_ + "/trusted", {"127.0.0.1", local_}, &cert_, &key_, &error) ||
        !test_make_certificate(dir_ + "/other", {"127.0.0.1", local_}, &other_cert_, &other_key_, &error)) {
      error_ = error;
      return;
    }
    // the client trusts the first certificate only
    ldap_set_option(nullptr, LDAP_OPT_X_TLS_CACERTFILE, cert_.c_str());
    const int demand = LDAP_OPT_X_TLS_DEMAND, new_ctx = 0;
    ldap_set_option(nullptr, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand);
    // OpenLDAP applies changed TLS options only when a new context is built, so this has to come
    // after the two options above. The null handle makes them defaults of the whole process.
    ldap_set_option(nullptr, LDAP_OPT_X_TLS_NEWCTX, &new_ctx);
    // The plain server listens on loopback and on the local address, so one server can show how
    // the address alone changes the answer. The other two are reached only by the local address.
    plain_ = start({{"127.0.0.1", local_}, "", "", false});
    tls_ = start({{local_}, cert_, key_, true});
    untrusted_ = start({{local_}, other_cert_, other_key_, true});
  }
  static void TearDownTestSuite() {
    // Deleting a null pointer does nothing, so this also works when the setup stopped early.
    for (TEST_SLAPD* s : {plain_, tls_, untrusted_}) delete s;
    plain_ = tls_ = untrusted_ = nullptr;
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  // Returns the server even when it failed to start, so that TearDownTestSuite can delete it; the
  // reason is added to error_.
  static TEST_SLAPD* start(const TEST_SLAPD_OPTIONS& options) {
    auto* s = new TEST_SLAPD;
    if (!s->start(TEST_DIR_SUFFIX, test_dir_entries(), options)) error_ += s->error();
    return s;
  }
  // The address check comes first because without an address no server was started. The assertion
  // then ends a test before it uses a server that did not come up.
  void SetUp() override {
    if (local_.empty()) GTEST_SKIP() << "this machine has no address but loopback ones";
    ASSERT_TRUE(error_.empty()) << error_;
  }
  static int bind(const std::string& address, bool allow_plain, std::vector<std::string>* groups) {
    const std::string alice = std::string("cn=alice,") + TEST_DIR_PEOPLE;
    return groups_of(address, alice, alice, "alice-pw", groups, TEST_DIR_SUFFIX, allow_plain);
  }

  // Static, because gtest builds a new fixture object for each test while the servers and
  // certificates are shared.
  static inline std::string local_, dir_, cert_, key_, other_cert_, other_key_, error_;
  static inline TEST_SLAPD *plain_ = nullptr, *tls_ = nullptr, *untrusted_ = nullptr;
};

TEST_F(LdapDirTls, PlainBindGoesOnlyToThisMachineOrWhenAllowed) {
  const std::string port = std::to_string(plain_->port());
  struct Case {
    std::string address;
    bool allow_plain;
    int rc;
  };
  // The first and third rows differ only in allow_plain, the first and fourth only in the address.
  // The local address is refused without the flag, although it too belongs to this machine: only
  // loopback names are exempt.
  const Case cases[] = {
      {local_ + ":" + port, false, plat::LDAP_DIR_TLS_REQUIRED},
      {"ldap://" + local_ + ":" + port, false, plat::LDAP_DIR_TLS_REQUIRED},
      {local_ + ":" + port, true, 0},
      {"127.0.0.1:" + port, false, 0},
      {"localhost:" + port, false, 0},
  };
  for (const auto& c : cases) {
    std::vector<std::string> groups{"stale"};
    EXPECT_EQ(bind(c.address, c.allow_plain, &groups), c.rc) << c.address << " plain " << c.allow_plain;
    // Alice has two groups; a refused bind must leave none, not even the stale entry.
    EXPECT_EQ(groups.size(), c.rc == 0 ? 2u : 0u) << c.address;
  }
  // The message has to name the setting that permits a plain bind.
  EXPECT_NE(plat::ldap_error_text(plat::LDAP_DIR_TLS_REQUIRED).find("LdapAllowPlain"), std::string::npos);
}

TEST_F(LdapDirTls, StartTlsProtectsTheBindOffThisMachine) {
  // the server takes nothing but StartTLS in clear: the bind went over TLS
  std::vector<std::string> groups;
  EXPECT_EQ(bind(tls_->address(), false, &groups), 0);
  EXPECT_EQ(groups, (std::vector<std::string>{"SUPERVISOR GROUP", "Sales"}));
}

TEST_F(LdapDirTls, UntrustedCertificateIsRefused) {
  std::vector<std::string> groups{"stale"};
  // A certificate that fails the check gives the same code as a server without TLS, and there is
  // no fall back to a plain bind.
  EXPECT_EQ(bind(untrusted_->address(), false, &groups), plat::LDAP_DIR_TLS_REQUIRED);
  EXPECT_TRUE(groups.empty());
  // Process-wide defaults that skip the check (what LDAPTLS_REQCERT=never
  // sets) do not reach the connection.
  const int never = LDAP_OPT_X_TLS_NEVER, demand = LDAP_OPT_X_TLS_DEMAND, new_ctx = 0;
  ldap_set_option(nullptr, LDAP_OPT_X_TLS_REQUIRE_CERT, &never);
  ldap_set_option(nullptr, LDAP_OPT_X_TLS_NEWCTX, &new_ctx);
  groups = {"stale"};
  const int rc = bind(untrusted_->address(), false, &groups);
  // The defaults are put back before rc is judged, so that later tests start with certificate
  // checking on.
  ldap_set_option(nullptr, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand);
  ldap_set_option(nullptr, LDAP_OPT_X_TLS_NEWCTX, &new_ctx);
  EXPECT_EQ(rc, plat::LDAP_DIR_TLS_REQUIRED);
  EXPECT_TRUE(groups.empty());
}

}  // namespace
