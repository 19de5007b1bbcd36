/*
 * Drives one USR_SECURITY over a users file of its own through logins, user administration, reuse
 * of freed records, secured names and the cost of password hashing. Except for the secured names,
 * the tests first log the supervisor in, add users and then judge the outcome by return values,
 * collected messages, the hash counter or the bytes of the file. Two states matter throughout: the
 * login held by sec, and the log-on fields of the context, which host.set_logon changes
 * separately. Ids and names travel as 30 blank-padded characters and passwords as 20, in buffers
 * that a login may overwrite.
 */
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/loggw.h"
#include "usr_fixture.h"

namespace {

using UsrSecurity = UsrTest;

// The rows share one sec and run in order, so a refusal after a success also shows that login_file
// drops the earlier login: CLERK/PW1 logs in, then CLERK/pw1 leaves logged_in() at 0.
TEST_F(UsrSecurity, FileLoginsRightAndWrongPassword) {
  ASSERT_TRUE(login_supervisor());
  EXPECT_TRUE(sec.logged_in());
  EXPECT_TRUE(sec.is_supervisor());
  EXPECT_TRUE(host.actions.count(192) && host.actions.count(196) && host.actions.count(91));
  ASSERT_NE(usr_current_user(), nullptr);
  ASSERT_EQ(add_user("CLERK", "pw1", "a note"), 1);

  struct Case { const char* id; const char* pw; bool ok; bool super; };
  // Only user_add changes the case; login_file takes the password as given, so "pw1" is refused
  // although it was the text added. CLERKS and SECRE check that an id or password one character
  // too long or too short does not match.
  const Case cases[] = {
      {"CLERK", "PW1", true, false},       // stored upper-cased
      {"CLERK", "pw1", false, false},
      {"CLERK", "", false, false},
      {"CLERKS", "PW1", false, false},
      {"SUPERVISOR", "SECRET", true, true},
      {"SUPERVISOR", "SECRE", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id) + "/" + c.pw);
    // Messages pile up in the rig, and the refusal check below wants exactly one.
    host.messages.clear();
    std::string i = padded(c.id, 30), p = padded(c.pw, 20), n(30, ' ');
    EXPECT_EQ(sec.login_file(i.data(), p.data(), n.data(), 1, 1, 0), c.ok ? 1 : 0);
    EXPECT_EQ(sec.logged_in(), c.ok ? 1 : 0);
    EXPECT_EQ(sec.is_supervisor(), c.super ? 1 : 0);
    if (c.ok) {
      EXPECT_TRUE(host.messages.empty());
      // Four characters tell the two names apart: "System supervisor" comes from the constant
      // file, "Name" is what add_user gives its users.
      EXPECT_EQ(n.substr(0, 4), c.super ? "Syst" : "Name");
    } else {
      EXPECT_EQ(host.messages, std::vector<std::string>{msg(USR_MSG_WRONG_LOGIN)});
      // A refusal blanks the caller's id and password, so both buffers have to be filled again
      // before another try.
      EXPECT_EQ(i, std::string(30, ' '));
      EXPECT_EQ(p, std::string(20, ' '));
    }
  }
}

// Supervisor standing comes from either of two group names: the literal SUPERVISOR GROUP, which
// has to be added here, and the name in the constant file, which can be granted without add_group.
TEST_F(UsrSecurity, SupervisorGroupMakesASupervisor) {
  ASSERT_TRUE(login_supervisor());
  ASSERT_EQ(add_user("BOSS", "X"), 1);
  ASSERT_EQ(add_user("MATE", "X"), 1);
  add_group("SUPERVISOR GROUP");
  ASSERT_EQ(grant(false, "BOSS", "SUPERVISOR GROUP"), 1);
  ASSERT_EQ(grant(false, "MATE", "SUPERVISORS"), 1);  // the constant file's name
  ASSERT_TRUE(login("BOSS", "X"));
  EXPECT_TRUE(sec.is_supervisor());
  ASSERT_TRUE(login("MATE", "X"));
  EXPECT_TRUE(sec.is_supervisor());
  // an unknown group fails; a membership held already changes nothing
  ASSERT_TRUE(login_supervisor());
  EXPECT_EQ(grant(false, "MATE", "NO SUCH GROUP"), 0);
  // The whole file is compared, so a repeated grant that altered even a counter or stamp in it
  // would show.
  const auto before = file_bytes(host.path);
  EXPECT_EQ(grant(false, "MATE", "SUPERVISORS"), 1);
  EXPECT_EQ(file_bytes(host.path), before);
}

TEST_F(UsrSecurity, AdministrationRefusals) {
  ASSERT_TRUE(login_supervisor());
  host.set_logon("SUPERVISOR", "SECRET");
  EXPECT_EQ(add_user("SUPERVISOR", "x"), 0);
  // Trailing blanks do not make a new id: the 13 characters passed here name the same user as the
  // 10 above.
  EXPECT_EQ(add_user("SUPERVISOR   ", "x"), 0);
  ASSERT_EQ(add_user("ANN", "x"), 1);
  EXPECT_EQ(add_user("ANN", "y"), 0);  // exists
  EXPECT_EQ(sec.user_delete("SUPERVISOR", 10), 0);
  EXPECT_EQ(grant(true, "NOBODY", "KEY"), 0);
  // a non-supervisor may not administer
  ASSERT_TRUE(login("ANN", "X"));
  host.set_logon("ANN", "X");
  EXPECT_EQ(add_user("BOB", "x"), 0);
  EXPECT_EQ(sec.user_delete("ANN", 3), 0);
  ASSERT_TRUE(login_supervisor());
  // The login in sec is the supervisor's again, but the context's log-on fields still name ANN,
  // and that is enough to refuse. Once set_logon changes them, the same call succeeds.
  EXPECT_EQ(sec.user_delete("ANN", 3), 0);  // the logged-in user
  host.set_logon("SUPERVISOR", "SECRET");
  EXPECT_EQ(sec.user_delete("ANN", 3), 1);
  EXPECT_FALSE(login("ANN", "X"));
}

// Adding a user and granting a key both write the file; neither may leave it with the process's
// default mode or group, or other accounts that share the file could lose access.
TEST_F(UsrSecurity, AdministrationKeepsTheFilesOwnerAndMode) {
  ASSERT_TRUE(login_supervisor());
  host.set_logon("SUPERVISOR", "SECRET");
  ASSERT_EQ(chmod(host.path.c_str(), 0640), 0);
  // Only root may give a file to an arbitrary group, so the group is set and checked only then;
  // the mode is checked for everyone.
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(host.path.c_str(), 0, 4242), 0);
  }
  ASSERT_EQ(add_user("ANN", "x"), 1);
  ASSERT_EQ(grant(true, "ANN", "K1"), 1);
  struct stat st;
  ASSERT_EQ(stat(host.path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_gid, 4242u);
  }
  EXPECT_TRUE(login("ANN", "X"));
}

TEST_F(UsrSecurity, DeletedUsersRecordsAreReused) {
  ASSERT_TRUE(login_supervisor());
  host.set_logon("SUPERVISOR", "SECRET");
  ASSERT_EQ(add_user("TEMP", "x", "note text"), 1);
  ASSERT_EQ(grant(true, "TEMP", "K1"), 1);
  ASSERT_EQ(grant(true, "TEMP", "K2"), 1);
  ASSERT_EQ(grant(true, "TEMP", "K1"), 1);  // duplicate dropped
  // Finding and reading records needs an open session; it is closed again before user_delete,
  // which works on the file itself.
  ASSERT_EQ(sec.file_open(0, 0), 1);
  std::string id = padded("TEMP", 30);
  const int32_t pos = usr_user_find(id.data(), nullptr, nullptr, false);
  USR_USER_EL u;
  ASSERT_EQ(usr_user_read(&u, pos), 1);
  // Three grants were made, but K1 came twice, so two keys are held. The same two turn up as free
  // key records after the deletion.
  EXPECT_EQ(u.keys.count, 2);
  char note[256];
  ASSERT_EQ(usr_note_read(u, note), 1);
  EXPECT_EQ(std::string(note, 9), "note text");
  sec.file_close(0);

  ASSERT_EQ(sec.user_delete("TEMP", 4), 1);
  ASSERT_EQ(sec.file_open(0, 0), 1);
  EXPECT_EQ(usr_dir()->free_keys.count, 2);
  EXPECT_EQ(usr_dir()->free_notes.count, 1);
  EXPECT_EQ(usr_dir()->free_users.count, 1);
  sec.file_close(0);
  // The size is taken after the deletion. NEXT needs one user record and one note, and the free
  // lists hold one of each, so the file must not grow.
  const auto size = file_bytes(host.path).size();
  ASSERT_EQ(add_user("NEXT", "x", "another"), 1);
  EXPECT_EQ(file_bytes(host.path).size(), size);
}

TEST_F(UsrSecurity, GeneralLogin) {
  ASSERT_TRUE(login_supervisor());
  host.set_logon("SUPERVISOR", "SECRET");
  // The login answered without the file has only the context's fields to draw on, so the name it
  // returns must be there beforehand.
  std::memcpy(host.logon_name(), padded("System supervisor", 30).data(), 30);
  ASSERT_EQ(add_user("CLERK", "pw"), 1);
  ASSERT_EQ(grant(true, "CLERK", "K1"), 1);
  host.app_add({{1, "K1"}, {2, "K2"}}, "");

  // the current login answers without the file
  const std::string real = host.path;
  host.use_path(host.folder);  // a folder: any open fails
  std::string i = padded("SUPERVISOR", 30), p = padded("SECRET", 20), n(30, ' ');
  EXPECT_EQ(sec.login(i.data(), p.data(), n.data(), 1, 0), 1);
  EXPECT_EQ(n, padded("System supervisor", 30));
  host.use_path(real);

  // a login as CLERK; then a wrong password keeps CLERK's rights
  host.set_logon("", "");
  // With the log-on fields blanked, this login cannot be answered as the current one and has to
  // read the file.
  i = padded("CLERK", 30), p = padded("PW", 20);
  ASSERT_EQ(sec.login(i.data(), p.data(), n.data(), 1, 0), 1);
  host.set_logon("CLERK", "PW");
  EXPECT_EQ(rights_check(sec, 1, -1), 1);
  EXPECT_EQ(rights_check(sec, 2, -1), 0);
  // Unlike login_file, a refused general login leaves the earlier rights in place, so K1 still
  // opens right 1 and right 2 stays denied.
  i = padded("CLERK", 30), p = padded("BAD", 20);
  EXPECT_EQ(sec.login(i.data(), p.data(), n.data(), 1, 0), 0);
  EXPECT_EQ(rights_check(sec, 1, -1), 1);
  EXPECT_EQ(rights_check(sec, 2, -1), 0);

  // a blank non-strict login: no message, nobody logged in
  host.messages.clear();
  host.set_logon("", "");
  i = std::string(30, ' '), p = std::string(20, ' ');
  EXPECT_EQ(sec.login(i.data(), p.data(), n.data(), 0, 0), 1);
  EXPECT_TRUE(host.messages.empty());
  EXPECT_FALSE(sec.logged_in());
  EXPECT_EQ(sec.login(i.data(), p.data(), n.data(), 1, 0), 0);  // strict: the blank login is checked

  // directory modes without a directory service refuse
  host.login_mode('L');
  // These are CLERK's valid id and password, so the refusal can only come from the login mode.
  i = padded("CLERK", 30), p = padded("PW", 20);
  EXPECT_EQ(sec.login(i.data(), p.data(), n.data(), 1, 0), 0);
}

// A login derives the password's hash once: its rights load reuses the record
// the check accepted; a wrong password is still refused with one derivation.
TEST_F(UsrSecurity, LoginDerivesTheHashOnce) {
  ASSERT_TRUE(login_supervisor());
  ASSERT_EQ(add_user("CLERK", "pw"), 1);
  ASSERT_EQ(grant(true, "CLERK", "K1"), 1);
  host.app_add({{1, "K1"}, {2, "K2"}}, "");
  host.set_logon("", "");

  struct Case { const char* id; const char* pw; int result; size_t hashes; };
  // NOBODY costs no derivation because there is no record, hence no salt or count, to derive with.
  // A wrong password costs as much as a right one.
  const Case cases[] = {
      {"CLERK", "PW", 1, 1},
      {"CLERK", "BAD", 0, 1},
      {"NOBODY", "PW", 0, 0},
      {"SUPERVISOR", "SECRET", 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id) + "/" + c.pw);
    // Blank log-on fields keep a row from being answered as the current login, which would derive
    // nothing and spoil the count.
    host.set_logon("", "");
    std::string i = padded(c.id, 30), p = padded(c.pw, 20), n(30, ' ');
    const size_t before = usr_password_hashes();
    EXPECT_EQ(sec.login(i.data(), p.data(), n.data(), 1, 0), c.result);
    EXPECT_EQ(usr_password_hashes() - before, c.hashes);
    if (c.result) {
      EXPECT_TRUE(sec.logged_in());
    }
  }
  // the CLERK's rights came with the single derivation
  host.set_logon("", "");
  // The last row left the supervisor logged in, so CLERK logs in again before the rights are read.
  std::string i = padded("CLERK", 30), p = padded("PW", 20), n(30, ' ');
  ASSERT_EQ(sec.login(i.data(), p.data(), n.data(), 1, 0), 1);
  EXPECT_FALSE(sec.is_supervisor());
  EXPECT_EQ(rights_check(sec, 1, -1), 1);
  EXPECT_EQ(rights_check(sec, 2, -1), 0);
  // a login_file of its own still checks the password
  i = padded("CLERK", 30), p = padded("BAD", 20);
  // The counter is a running total, so only differences count. The one derivation here shows that
  // login_file does not lean on the record accepted just before.
  const size_t before = usr_password_hashes();
  EXPECT_EQ(sec.login_file(i.data(), p.data(), n.data(), 1, 1, 0), 0);
  EXPECT_EQ(usr_password_hashes() - before, 1u);
}

TEST_F(UsrSecurity, SecuredNames) {
  ASSERT_EQ(sec.file_open(1, 0), 1);
  std::vector<USR_SECNAME_EL>* names = nullptr;
  ASSERT_EQ(usr_list_load(USR_KIND_SECNAME, usr_dir()->secnames, &names), 1);
  USR_SECNAME_EL e;
  // Clearing the full 129 bytes leaves the copied text zero-terminated, since the copies below
  // bring no terminator of their own.
  std::memset(e.name, 0, 129);
  std::memset(e.value, 0, 129);
  std::memcpy(e.name, "  DBPATH", 8);  // stored left-aligned
  std::memcpy(e.value, "/data/app", 9);
  names->push_back(e);
  ASSERT_EQ(usr_list_save(USR_KIND_SECNAME, 1, usr_dir()->secnames, names), 1);
  ASSERT_EQ(sec.file_close(1), 1);

  ASSERT_EQ(secnames_load(sec, 1), 1);
  ASSERT_EQ(secnames_count(), 1);
  const SECNAME_ENTRY* f = secnames_find("DBPATH", 6);
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(f->value, "/data/app");
  // The length passed is part of the match: the first five characters of a stored name do not find
  // it.
  EXPECT_EQ(secnames_find("DBPAT", 5), nullptr);
  secnames_free();
  EXPECT_EQ(secnames_find("DBPATH", 6), nullptr);
}

}  // namespace

namespace {

// Gives a user a password hash of the iteration count (made here, not by the
// writer, which never goes beyond its limit).
void give_iterations(USR_SECURITY& sec, const std::string& id, const std::string& pw, uint32_t iterations) {
  // A failed ASSERT leaves only this helper, not the calling test; the fixture's destructor closes
  // a session left open.
  ASSERT_EQ(sec.file_open(1, 0), 1);
  // The hash covers all 20 padded characters. Nothing upper-cases the password on this path, so
  // callers pass "PW" for a user added with "pw".
  std::string id30 = padded(id, 30), pw20 = padded(pw, 20);
  const int32_t pos = usr_user_find(id30.data(), nullptr, nullptr, false);
  ASSERT_NE(pos, -1);
  USR_USER_EL u;
  ASSERT_EQ(usr_user_read(&u, pos), 1);
  // Count and hash have to change together: the stored hash matches only when derived again with
  // the same salt and the new count.
  u.password.iterations = iterations;
  ASSERT_EQ(PKCS5_PBKDF2_HMAC(pw20.data(), 20, u.password.salt, sizeof u.password.salt, static_cast<int>(iterations),
                              EVP_sha256(), sizeof u.password.hash, u.password.hash),
            1);
  ASSERT_EQ(usr_user_write(u, pos), 1);
  ASSERT_EQ(sec.file_close(1), 1);
}

TEST_F(UsrSecurity, IterationCountBeyondTheLimitRefusesTheRecord) {
  ASSERT_TRUE(login_supervisor());
  ASSERT_EQ(add_user("SLOW", "pw"), 1);
  ASSERT_EQ(add_user("LIMIT", "pw"), 1);
  give_iterations(sec, "SLOW", "PW", USR_MAX_ITERATIONS + 1);
  give_iterations(sec, "LIMIT", "PW", USR_MAX_ITERATIONS);
  std::vector<std::string> lines;
  // The sink holds a reference to the local lines, so the old sink is put back before an ASSERT
  // can leave the test.
  loggw_sink old = loggw_set_sink([&](LOGGW_HANDLE, double, const std::string& l) { lines.push_back(l); });
  EXPECT_FALSE(login("SLOW", "PW"));
  EXPECT_TRUE(login("LIMIT", "PW"));
  loggw_set_sink(old);
  const std::string want = "SLOW";
  // Exactly one line: the count one above the limit is reported, while the count equal to the
  // limit is accepted silently.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("iteration count"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(std::to_string(USR_MAX_ITERATIONS + 1)), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(want), std::string::npos) << lines[0];
  // our own writer stays well under the limit, whatever it is asked for
  EXPECT_LE(USR_DEFAULT_ITERATIONS * 5, USR_MAX_ITERATIONS);
  usr_password_iterations_set(USR_MAX_ITERATIONS * 10);
  USR_PASSWORD p;
  usr_password_set(p, padded("X", 20).data());
  EXPECT_EQ(p.iterations, USR_MAX_ITERATIONS);
  usr_password_iterations_set(1000);
}

// Two contexts log in at once under one lock, as the application server's
// request threads do: the second login is answered while the first one's
// hash (the largest count the file allows) is still being derived.
TEST_F(UsrSecurity, ASecondLoginIsNotHeldByTheFirstsHash) {
  ASSERT_TRUE(login_supervisor());
  ASSERT_EQ(add_user("SLOW", "pw"), 1);
  ASSERT_EQ(add_user("QUICK", "pw"), 1);
  // The largest accepted count makes the first hash last long enough for the second login to
  // overtake it.
  give_iterations(sec, "SLOW", "PW", USR_MAX_ITERATIONS);
  host.set_logon("", "");
  USR_CTX_RIG other(2);
  other.use_path(host.path);
  other.set_logon("", "");
  USR_SECURITY slow(other.ctx());

  std::recursive_mutex serial;
  std::atomic<bool> slow_done{false};
  std::atomic<int> slow_result{-1};
  const size_t before = usr_password_hashes();
  std::thread first([&] {
    GCTX_USE use(other.ctx());
    std::string i = padded("SLOW", 30), p = padded("PW", 20), n(30, ' ');
    std::unique_lock<std::recursive_mutex> held(serial);
    slow_result = slow.login(held, i.data(), p.data(), n.data(), 1, 0);
    slow_done = true;
  });
  // the first login's hash under way
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The wait relies on the counter rising before the derivation is finished; the 60 seconds keep
  // the loop from running forever if no hash ever starts.
  while (usr_password_hashes() == before && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  ASSERT_EQ(usr_password_hashes() - before, 1u);
  {
    std::string i = padded("QUICK", 30), p = padded("PW", 20), n(30, ' ');
    // This lock can be had early only because the first login lets go of it while hashing. Were it
    // kept, this line would block until that login ended and slow_done would already be true.
    std::unique_lock<std::recursive_mutex> held(serial);
    EXPECT_EQ(sec.login(held, i.data(), p.data(), n.data(), 1, 0), 1);
    EXPECT_FALSE(slow_done.load());
    EXPECT_TRUE(held.owns_lock());
  }
  // The block above has released the lock by now. The first login needs it back to finish, so
  // joining while holding it would deadlock.
  first.join();
  EXPECT_EQ(slow_result.load(), 1);
  EXPECT_EQ(usr_password_hashes() - before, 2u);  // each hash derived once
  EXPECT_TRUE(slow.logged_in());
  EXPECT_TRUE(sec.logged_in());
  EXPECT_FALSE(sec.is_supervisor());
}

// The login with the hash outside the lock gives what the plain login gives,
// case by case, with one derivation for a known user.
TEST_F(UsrSecurity, LoginOutsideTheLockAnswersAsTheLogin) {
  ASSERT_TRUE(login_supervisor());
  ASSERT_EQ(add_user("CLERK", "pw"), 1);
  ASSERT_EQ(grant(true, "CLERK", "K1"), 1);
  host.app_add({{1, "K1"}, {2, "K2"}}, "");

  struct Case { const char* id; const char* pw; const char* logon; int result; size_t hashes; bool super; };
  // The logon column presets the context's log-on id. Where it equals the id, the login is
  // answered from the context and costs no hash, as in the second CLERK/PW row.
  const Case cases[] = {
      {"CLERK", "PW", "", 1, 1, false},
      {"CLERK", "BAD", "", 0, 1, false},
      {"NOBODY", "PW", "", 0, 0, false},
      {"SUPERVISOR", "SECRET", "", 1, 1, true},
      {"SUPERVISOR", "SECRE", "", 0, 1, false},
      {"CLERK", "PW", "CLERK", 1, 0, false},  // the current login again: no look
      {"", "", "", 0, 0, false},
  };
  std::recursive_mutex serial;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id) + "/" + c.pw);
    int plain = -1, plain_super = -1, plain_rights[2] = {-1, -1};
    std::string plain_id, plain_name;
    size_t plain_hashes = 0;
    // Pass 0 records what the plain login gives, pass 1 runs the overload that takes the lock and
    // compares. The expected column is checked too, so both going wrong alike would still fail.
    for (int locked = 0; locked < 2; ++locked) {
      // The fields are reset for each pass; otherwise the second could start from a different
      // state than the first.
      host.set_logon(c.logon, *c.logon ? c.pw : "");
      std::string i = padded(c.id, 30), p = padded(c.pw, 20), n(30, ' ');
      const size_t before = usr_password_hashes();
      std::unique_lock<std::recursive_mutex> held(serial);
      const int r = locked ? sec.login(held, i.data(), p.data(), n.data(), 1, 0)
                           : sec.login(i.data(), p.data(), n.data(), 1, 0);
      EXPECT_TRUE(held.owns_lock());
      const size_t hashes = usr_password_hashes() - before;
      const int super = sec.is_supervisor(), right1 = rights_check(sec, 1, -1), right2 = rights_check(sec, 2, -1);
      if (!locked) {
        plain = r, plain_id = i, plain_name = n, plain_hashes = hashes;
        plain_super = super, plain_rights[0] = right1, plain_rights[1] = right2;
        continue;
      }
      EXPECT_EQ(r, plain);
      EXPECT_EQ(r, c.result);
      EXPECT_EQ(i, plain_id);
      EXPECT_EQ(n, plain_name);
      EXPECT_EQ(hashes, plain_hashes);
      EXPECT_EQ(hashes, c.hashes);
      EXPECT_EQ(super, plain_super);
      EXPECT_EQ(right1, plain_rights[0]);
      EXPECT_EQ(right2, plain_rights[1]);
      // The row answered as the current login reads no record, so its supervisor flag and rights
      // are only compared between the passes, not with fixed values.
      if (r && !*c.logon) {
        EXPECT_EQ(super != 0, c.super);
        // the CLERK holds K1 alone
        if (!c.super) {
          EXPECT_EQ(right1, 1);
          EXPECT_EQ(right2, 0);
        }
      }
    }
  }
}

}  // namespace
