/*
 * Builds the test directory's contents in memory as a flat list of entries, for the server fixture
 * to load. Users with awkward names come from one fixed table, and each row yields a person entry,
 * a password made from its position and its group memberships. Group members reuse the very DN
 * strings under which the people were stored, so the two cannot drift apart. The groups are
 * appended after the loop over the table, once their member lists are complete.
 */
#include "support/test_directory.h"

namespace {

// Attributes are a list of pairs, not a map, because names such as objectClass and member repeat
// within one entry.
TEST_LDAP_ENTRY entry(const std::string& dn, std::vector<std::pair<std::string, std::string>> attrs) {
  return TEST_LDAP_ENTRY{dn, std::move(attrs)};
}

// The name must already be escaped for a DN: "a\+b" gives "cn=a\+b,ou=people,dc=example,dc=test".
std::string person_dn(const std::string& escaped) { return "cn=" + escaped + "," + TEST_DIR_PEOPLE; }

}  // namespace

// A row's position determines its password, so inserting a row renumbers those after it. The star
// and parentheses need no escape in a DN but have a meaning in search filters. A "#" is escaped
// only at the start. The row with a zero byte passes its length, 8, since a plain literal would
// end after "nul".
const std::vector<TEST_DIR_ODD_USER>& test_dir_odd_users() {
  static const std::vector<TEST_DIR_ODD_USER> users = {
      {"Doe, John", "Doe\\, John", false},
      {"a+b", "a\\+b", false},
      {"say \"hi\"", "say \\\"hi\\\"", false},
      {"back\\slash", "back\\\\slash", false},
      {"<tag>", "\\<tag\\>", false},
      {"semi;colon", "semi\\;colon", false},
      {"x=y", "x\\=y", false},
      {" lead", "\\ lead", false},
      {"trail ", "trail\\ ", false},
      {"#hash", "\\#hash", false},
      {"mid#hash", "mid\\#hash", false},
      {"star*", "star*", true},
      {"paren(x)", "paren(x)", false},
      {"x)(cn=*", "x)(cn\\=*", false},
      {std::string("nul\0byte", 8), "nul\\00byte", false},
  };
  return users;
}

std::string test_dir_odd_password(size_t index) { return "pw-" + std::to_string(index); }

// Parents precede their children in the list: the suffix, the two units, then people and groups.
std::vector<TEST_LDAP_ENTRY> test_dir_entries() {
  std::vector<TEST_LDAP_ENTRY> e;
  e.push_back(entry(TEST_DIR_SUFFIX, {{"objectClass", "top"}, {"objectClass", "dcObject"},
                                      {"objectClass", "organization"}, {"dc", "example"}, {"o", "Example"}}));
  e.push_back(entry(TEST_DIR_PEOPLE, {{"objectClass", "organizationalUnit"}, {"ou", "people"}}));
  e.push_back(entry(TEST_DIR_GROUPS, {{"objectClass", "organizationalUnit"}, {"ou", "groups"}}));
  auto person = [&](const std::string& dn, const std::string& cn, const std::string& pw,
                    std::vector<std::pair<std::string, std::string>> more = {}) {
    std::vector<std::pair<std::string, std::string>> a = {
        {"objectClass", "inetOrgPerson"}, {"cn", cn}, {"sn", "Test"}, {"userPassword", pw}};
    a.insert(a.end(), more.begin(), more.end());
    e.push_back(entry(dn, std::move(a)));
  };
  // Bob's entry is named by uid while his cn is "Bob", so a DN built from cn does not find him.
  const std::string alice = person_dn("alice"), bob = std::string("uid=bob,") + TEST_DIR_PEOPLE,
                    carol = person_dn("carol");
  person(alice, "alice", "alice-pw", {{"uid", "alice"}, {"mail", "alice@example.test"}});
  person(bob, "Bob", "bob-pw", {{"uid", "bob"}});
  person(carol, "carol", "carol-pw");
  person(TEST_DIR_SERVICE_DN, "svc", TEST_DIR_SERVICE_PW);
  const std::string jose = person_dn("Jos\xc3\xa9");
  person(jose, "Jos\xc3\xa9", "jos\xc3\xa9-pw");

  std::vector<std::pair<std::string, std::string>> sales = {{"objectClass", "groupOfNames"}, {"cn", "Sales"},
                                                            {"member", alice}};
  // groupOfNames requires at least one member; the starred row of the table supplies it in the
  // loop below.
  std::vector<std::pair<std::string, std::string>> stars = {{"objectClass", "groupOfNames"}, {"cn", "Stars"}};
  const auto& odd = test_dir_odd_users();
  for (size_t i = 0; i < odd.size(); ++i) {
    const std::string dn = person_dn(odd[i].escaped);
    person(dn, odd[i].name, test_dir_odd_password(i));
    sales.emplace_back("member", dn);
    if (odd[i].starred) stars.emplace_back("member", dn);
  }
  const std::string g = std::string(",") + TEST_DIR_GROUPS;
  e.push_back(entry("cn=Sales" + g, sales));
  e.push_back(entry("cn=Stars" + g, stars));
  // This group and the two after the teams unit have similar names: one differs only in case and
  // sits a level deeper, the other ends in "2". LDAP compares cn without regard to case, so only
  // the position tells the first two apart.
  e.push_back(entry("cn=SUPERVISOR GROUP" + g,
                    {{"objectClass", "groupOfNames"}, {"cn", "SUPERVISOR GROUP"}, {"member", alice}}));
  e.push_back(entry(std::string("ou=teams") + g, {{"objectClass", "organizationalUnit"}, {"ou", "teams"}}));
  e.push_back(entry("cn=Supervisor Group,ou=teams" + g,
                    {{"objectClass", "groupOfNames"}, {"cn", "Supervisor Group"}, {"member", carol}}));
  e.push_back(entry("cn=SUPERVISOR GROUP2" + g,
                    {{"objectClass", "groupOfNames"}, {"cn", "SUPERVISOR GROUP2"}, {"member", carol}}));
  e.push_back(entry("cn=\xc3\x89quipe" + g,
                    {{"objectClass", "groupOfNames"}, {"cn", "\xc3\x89quipe"}, {"member", jose}}));
  // memberUid holds the bare uid, whereas the other groups hold full DNs.
  e.push_back(entry("cn=Staff" + g, {{"objectClass", "posixGroup"}, {"cn", "Staff"}, {"gidNumber", "5000"},
                                     {"memberUid", "bob"}}));
  e.push_back(entry("cn=Uniq" + g, {{"objectClass", "groupOfUniqueNames"}, {"cn", "Uniq"},
                                    {"uniqueMember", bob}}));
  return e;
}
