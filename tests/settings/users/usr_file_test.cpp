/*
 * Runs the user file of the security manager through whole sessions and compares the results with
 * the bytes, modes and names on disk. A session starts with file_open, whose first argument asks
 * for writing and whose second lets the file be made or its stamp be taken anew; file_close(1)
 * commits and file_close(0) drops the changes. Between the two, the usr_ functions work on the
 * directory given by usr_dir(), which the managers of one process share. A list that is loaded is
 * handed back with usr_list_save, with 1 to write it and 0 to let it go. Other processes are
 * played by forked children, so that their changes of stamp look foreign to the parent.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/domain_auth.h"
#include "platform/file.h"
#include "platform/file_lock.h"
#include "platform/loggw.h"
#include "support/file_bytes.h"
#include "support/usr_v1_file.h"
#include "usr_fixture.h"

namespace {

using UsrFile = UsrTest;

// Needs an open session, since the list header comes from the current directory. The elements are
// copied before usr_list_save takes the loaded vector back.
std::vector<USR_USER_EL> users_now() {
  std::vector<USR_USER_EL>* v = nullptr;
  // EXPECT, not ASSERT: a fatal assertion returns without a value and does not compile in a
  // function that returns one. A failed load that leaves v null therefore goes on and gives an
  // empty vector.
  EXPECT_EQ(usr_list_load(USR_KIND_USER, usr_dir()->users, &v), 1);
  std::vector<USR_USER_EL> out = v ? *v : std::vector<USR_USER_EL>{};
  // usr_list_save may update the header passed to it, so a copy goes in and the directory's own
  // header stays as it is.
  USR_LIST l = usr_dir()->users;
  usr_list_save(USR_KIND_USER, 0, l, v);
  return out;
}

TEST_F(UsrFile, NewFileHoldsTheSupervisorUsersAndGroup) {
  // The language decides the built-in users: 'E' gives one supervisor, 'H' adds HSUPER as a
  // second.
  for (char lang : {'E', 'H'}) {
    SCOPED_TRACE(lang);
    USR_CTX_RIG h(2);
    h.language(lang);
    USR_SECURITY s(h.ctx());
    ASSERT_EQ(s.file_open(0, 1), 1);
    auto bytes = file_bytes(h.path);
    ASSERT_GE(bytes.size(), 132u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "QNUSER");
    // The version follows the six signature bytes, low byte first.
    EXPECT_EQ(bytes[6] | (bytes[7] << 8), USR_VERSION_HASHED);
    struct stat st;
    ASSERT_EQ(stat(h.path.c_str(), &st), 0);
    // The mask drops the file type bits that stat puts in st_mode next to the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto users = users_now();
    ASSERT_EQ(users.size(), lang == 'H' ? 2u : 1u);
    // Ids and names are compared over their full 30 bytes, so wrong padding fails as well as wrong
    // text.
    EXPECT_EQ(std::string(users[0].id, 30), padded("SUPERVISOR", 30));
    EXPECT_EQ(std::string(users[0].name, 30), padded("System supervisor", 30));
    if (lang == 'H') {
      EXPECT_EQ(std::string(users[1].id, 30), padded("HSUPER", 30));
    }
    // the password is a salted hash: no clear text, and it verifies
    EXPECT_EQ(users[0].password.iterations, 1000u);
    // Both strings are built with an explicit length, because a zero byte would otherwise end them
    // at once and the comparison would prove nothing.
    EXPECT_EQ(std::string(20, '\0'), std::string(reinterpret_cast<char*>(users[0].password.clear), 20));
    EXPECT_TRUE(usr_password_check(users[0].password, padded("SECRET", 20).data()));
    EXPECT_FALSE(usr_password_check(users[0].password, padded("SECRET1", 20).data()));
    // The end pointer stops before the literal's terminating zero, so the text is found even when
    // another byte follows it.
    EXPECT_EQ(bytes.end(), std::search(bytes.begin(), bytes.end(), "SECRET", "SECRET" + 6));

    std::vector<USR_GROUP_EL>* groups = nullptr;
    ASSERT_EQ(usr_list_load(USR_KIND_GROUP, usr_dir()->groups, &groups), 1);
    ASSERT_EQ(groups->size(), 1u);
    EXPECT_EQ((*groups)[0].number, 1);
    EXPECT_EQ(std::string((*groups)[0].name, 20), padded("SUPERVISORS", 20));
    USR_LIST gl = usr_dir()->groups;
    usr_list_save(USR_KIND_GROUP, 0, gl, groups);
    EXPECT_EQ(s.file_close(0), 1);
  }
}

// With neither the host nor the environment variable giving a password, making the file generates
// one and writes it with a newline to the file's path plus ".password". Logging in with what was
// read back proves that it is the password in force.
TEST_F(UsrFile, GeneratedSupervisorPasswordGoesToAPrivateFileBeside) {
  host.super_password("");
  unsetenv(USR_SUPERVISOR_PASSWORD_VAR);
  // The fixture's file has to go first, as a supervisor is written when a file is made, not when
  // an existing one is opened.
  ASSERT_EQ(unlink(host.path.c_str()), 0);
  std::vector<std::string> lines;
  loggw_sink old = loggw_set_sink([&](LOGGW_HANDLE, double, const std::string& l) { lines.push_back(l); });
  testing::internal::CaptureStderr();
  ASSERT_EQ(sec.file_open(0, 1), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  loggw_set_sink(old);
  auto users = users_now();
  sec.file_close(0);
  ASSERT_EQ(users.size(), 1u);
  // The empty password of the host must not have been taken as the supervisor's password.
  EXPECT_FALSE(usr_password_check(users[0].password, padded("", 20).data()));

  const std::string pw_file = host.path + ".password";
  struct stat st;
  ASSERT_EQ(stat(pw_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string pw = slurp(pw_file);
  ASSERT_FALSE(pw.empty());
  ASSERT_EQ(pw.back(), '\n');
  // The newline belongs to the file, not to the password, and would make the login fail.
  pw.pop_back();
  EXPECT_GE(pw.size(), 12u);
  EXPECT_TRUE(login("SUPERVISOR", pw));
  // the password is in no log line and not on standard error; the path is logged
  EXPECT_EQ(err.find(pw), std::string::npos);
  bool path_logged = false;
  for (const auto& l : lines) {
    EXPECT_EQ(l.find(pw), std::string::npos) << l;
    path_logged = path_logged || l.find(pw_file) != std::string::npos;
  }
  EXPECT_TRUE(path_logged);

  // a file made anew never overwrites the first password file
  ASSERT_EQ(unlink(host.path.c_str()), 0);
  ASSERT_EQ(sec.file_open(0, 1), 1);  // reload: the new file's stamp is the reference
  sec.file_close(0);
  // The second file has its own supervisor password, yet the first password file still holds the
  // old one.
  EXPECT_EQ(slurp(pw_file), pw + "\n");
  int others = 0;
  for (const auto& e : std::filesystem::directory_iterator(host.folder)) {
    const std::string name = e.path().filename().string();
    // rfind with position 0 is a prefix test. The second password file has the same beginning and
    // a longer name, and the first one is left out of the count.
    if (name.rfind("usr_std.dat.password", 0) == 0 && e.path().string() != pw_file) {
      ++others;
      EXPECT_EQ(std::filesystem::status(e.path()).permissions() & std::filesystem::perms::all,
                std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
  }
  EXPECT_EQ(others, 1);
}

TEST_F(UsrFile, VersionsTheReaderRefuses) {
  ASSERT_EQ(sec.file_open(0, 0), 1);
  sec.file_close(0);
  auto good = file_bytes(host.path);
  // Each call starts again from the good bytes, so one patch does not build on another. Version 3
  // becomes the bytes 3 and 0.
  auto patch = [&](uint16_t version) {
    auto b = good;
    b[6] = static_cast<uint8_t>(version);
    b[7] = static_cast<uint8_t>(version >> 8);
    std::ofstream(host.path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<char*>(b.data()), b.size());
  };
  host.messages.clear();
  patch(3);
  EXPECT_EQ(sec.file_open(0, 0), 0);
  EXPECT_EQ(sec.file_open(1, 0), 0);
  // A version the reader does not know is refused without a message, for reading and for writing.
  EXPECT_TRUE(host.messages.empty());
  patch(0);
  EXPECT_EQ(sec.file_open(0, 0), 0);
  // a damaged signature
  auto b = good;
  // The rest of the file, version included, is good here, so the signature alone causes the
  // refusal.
  b[0] = 'X';
  std::ofstream(host.path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<char*>(b.data()), b.size());
  EXPECT_EQ(sec.file_open(0, 0), 0);
  // a truncated file
  std::ofstream(host.path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(good.data()), 40);
  // Forty bytes are fewer than the 132 that a new file has at least.
  EXPECT_EQ(sec.file_open(0, 0), 0);
  EXPECT_EQ(sec.file_open(1, 0), 0);
}

TEST_F(UsrFile, FileBeyondTheSizeLimitIsRefusedWithAClearError) {
  // a real file (its header and directory) grown past the limit, sparse
  ASSERT_EQ(truncate(host.path.c_str(), USR_MAX_FILE_SIZE + 1), 0);
  // Background mode and write mode must make no difference: each of the four combinations gives
  // one message and a log line.
  for (bool background : {false, true}) {
    for (int write : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "background " << background << ", write " << write);
      host.background(background);
      host.messages.clear();
      std::vector<std::string> lines;
      // The sink refers to the local vector, so it has to be taken out before the vector dies at
      // the end of the round. The check in between is an EXPECT, which does not leave the loop
      // early.
      loggw_sink old = loggw_set_sink([&](LOGGW_HANDLE, double, const std::string& l) { lines.push_back(l); });
      EXPECT_EQ(sec.file_open(write, 0), 0);
      loggw_set_sink(old);
      EXPECT_EQ(host.messages, std::vector<std::string>{msg(USR_MSG_FILE_ERROR)});
      bool told = false;
      for (const auto& l : lines) told = told || l.find("larger than") != std::string::npos;
      EXPECT_TRUE(told);
    }
  }
  host.background(false);
  // The limit is inclusive: a file of exactly USR_MAX_FILE_SIZE bytes opens, one byte more does
  // not. Cutting the file back also shows that the refusals left its contents alone.
  ASSERT_EQ(truncate(host.path.c_str(), USR_MAX_FILE_SIZE), 0);
  EXPECT_EQ(sec.file_open(0, 0), 1);
  sec.file_close(0);
}

TEST_F(UsrFile, WriteSessionWithoutCommitLeavesTheFileUnchanged) {
  ASSERT_TRUE(login_supervisor());
  auto before = file_bytes(host.path);
  ASSERT_EQ(sec.file_open(1, 0), 1);
  std::vector<USR_USER_EL>* users = nullptr;
  ASSERT_EQ(usr_list_load(USR_KIND_USER, usr_dir()->users, &users), 1);
  USR_USER_EL u = usr_user_blank();
  std::memcpy(u.id, padded("NEWUSER", 30).data(), 30);
  users->push_back(u);
  // This save succeeds within the session, but the file on disk changes at the commit, so
  // file_close(0) must leave it identical byte for byte.
  ASSERT_EQ(usr_list_save(USR_KIND_USER, 1, usr_dir()->users, users), 1);
  EXPECT_EQ(sec.file_close(0), 1);
  EXPECT_EQ(file_bytes(host.path), before);

  // a second writer is kept out for the whole session
  ASSERT_EQ(sec.file_open(1, 0), 1);
  int fd = plat::file_open(host.path, plat::open_read_write);
  ASSERT_GE(fd, 0);
  // The lock holds between descriptors, not just between processes, so a second descriptor in this
  // process is enough to stand for another writer.
  EXPECT_FALSE(plat::file_lock_try(fd, true));
  EXPECT_EQ(sec.file_open(1, 0), 0);  // one open per process
  EXPECT_EQ(sec.file_close(1), 1);
  // after the commit the file was replaced; the new one is free
  plat::file_close(fd);
  // The old descriptor still refers to the replaced file, so the path must be opened again to
  // reach the new one.
  fd = plat::file_open(host.path, plat::open_read_write);
  EXPECT_TRUE(plat::file_lock_try(fd, true));
  plat::file_close(fd);
  EXPECT_NE(file_bytes(host.path), before);  // the directory's keys moved on
  struct stat st;
  ASSERT_EQ(stat(host.path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // the replacement keeps the file private
}

TEST_F(UsrFile, EndShrinksForRecordsOfThisSessionAndListKeysChange) {
  ASSERT_EQ(sec.file_open(1, 0), 1);
  const int32_t end0 = usr_dir()->end;
  // usr_pos_alloc takes no kind, so the edit pushed here tells it which record is wanted. A key
  // record takes 20 bytes.
  usr_edit_push(USR_KIND_KEY);
  const int32_t p = usr_pos_alloc();
  EXPECT_EQ(p, end0);
  EXPECT_EQ(usr_dir()->end, end0 + 20);
  // The record lies at the very end and was made in this session, so freeing it moves the end back
  // by its 20 bytes.
  usr_pos_free(p);
  EXPECT_EQ(usr_dir()->end, end0);
  usr_edit_pop();

  // two saves of the same list: new keys, records still readable
  const uint32_t k0 = usr_dir()->users.key;
  auto first = users_now();
  std::vector<USR_USER_EL>* users = nullptr;
  ASSERT_EQ(usr_list_load(USR_KIND_USER, usr_dir()->users, &users), 1);
  ASSERT_EQ(usr_list_save(USR_KIND_USER, 1, usr_dir()->users, users), 1);
  const uint32_t k1 = usr_dir()->users.key;
  // This load reads records written a moment ago under k1, so it also checks that the directory's
  // header and the records agree on the key.
  ASSERT_EQ(usr_list_load(USR_KIND_USER, usr_dir()->users, &users), 1);
  ASSERT_EQ(usr_list_save(USR_KIND_USER, 1, usr_dir()->users, users), 1);
  EXPECT_NE(k0, k1);
  EXPECT_NE(k1, usr_dir()->users.key);
  auto again = users_now();
  ASSERT_EQ(again.size(), first.size());
  EXPECT_EQ(0, std::memcmp(again[0].id, first[0].id, 30));
  // The load and save pairs and the push and pop above must balance; a level left over here would
  // mean a list that was never given back.
  EXPECT_EQ(usr_edit_depth(), 0);
  sec.file_close(1);
}

TEST_F(UsrFile, ReleasedListsJoinTheFreeListIntact) {
  // Starts from an empty header, for which the load succeeds and gives an empty vector. The save
  // fills in l, and the caller needs that header to release the list later.
  auto make_list = [&](int n) {
    std::vector<USR_KEY_EL>* keys = nullptr;
    USR_LIST l;
    EXPECT_EQ(usr_list_load(USR_KIND_KEY, l, &keys), 1);
    for (int i = 0; i < n; ++i) {
      USR_KEY_EL k;
      std::string name = "K";
      name += std::to_string(i);
      std::memcpy(k.key, padded(name, 10).data(), 10);
      keys->push_back(k);
    }
    EXPECT_EQ(usr_list_save(USR_KIND_KEY, 1, l, keys), 1);
    return l;
  };
  ASSERT_EQ(sec.file_open(1, 0), 1);
  USR_LIST a = make_list(3), b = make_list(2);
  ASSERT_EQ(sec.file_close(1), 1);

  ASSERT_EQ(sec.file_open(1, 0), 1);
  // Releasing moves the records to the free list of their kind and sets the count in the caller's
  // header to 0. The free count goes from 3 to 3 + 2 = 5.
  ASSERT_EQ(usr_list_release(USR_KIND_KEY, a), 1);
  EXPECT_EQ(usr_list_free(USR_KIND_KEY)->count, 3);
  ASSERT_EQ(usr_list_release(USR_KIND_KEY, b), 1);
  EXPECT_EQ(a.count, 0);
  EXPECT_EQ(b.count, 0);
  const USR_LIST fl = *usr_list_free(USR_KIND_KEY);
  ASSERT_EQ(fl.count, 5);
  // walk the free list: five different records, the head's previous is the last
  std::vector<int32_t> seen;
  int32_t pos = fl.first, head_prev = 0;
  uint8_t rec[268];
  // A key record keeps its key in the first 10 bytes, the next position at offset 12 and the
  // previous one at 16. The records come from two lists with keys of their own, yet all must now
  // read under the free list's key.
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(usr_rec_read(USR_KIND_KEY, rec, pos, fl.key), 1);
    if (i == 0) std::memcpy(&head_prev, rec + 16, 4);
    seen.push_back(pos);
    // The next link replaces pos last, after the current position has been noted.
    std::memcpy(&pos, rec + 12, 4);
  }
  // A next link of -1 ends the chain, so the walk must arrive there after exactly count records.
  EXPECT_EQ(pos, -1);
  EXPECT_EQ(head_prev, seen.back());
  // std::unique drops neighbours that are equal, so the positions have to be sorted for it to find
  // every duplicate.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());
  ASSERT_EQ(sec.file_close(1), 1);

  // the free records are used again before the file grows
  const auto size = file_bytes(host.path).size();
  ASSERT_EQ(sec.file_open(1, 0), 1);
  make_list(4);
  // Four of the five free records went into the new list, which leaves one and no need for a
  // larger file.
  EXPECT_EQ(usr_list_free(USR_KIND_KEY)->count, 1);
  ASSERT_EQ(sec.file_close(1), 1);
  EXPECT_EQ(file_bytes(host.path).size(), size);
}

TEST_F(UsrFile, ForeignChangeStampForcesLogout) {
  ASSERT_TRUE(login_supervisor());
  host.set_logon("SUPERVISOR", "SECRET");
  ASSERT_TRUE(sec.logged_in());
  // The child gets its own copy of the process state. The stamp it writes is unknown to the
  // parent, whose reference stays the old one.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    USR_SECURITY other(host.ctx());
    int ok = other.file_open(1, 0);
    if (ok) {
      usr_new_stamp();
      ok = other.file_close(1);
    }
    // _exit skips the destructors and the test framework's own shutdown, which belong to the
    // parent.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  host.messages.clear();
  // The open that notices the foreign stamp fails, logs the user out and takes over the new stamp,
  // so the same call succeeds further down.
  EXPECT_EQ(sec.file_open(0, 0), 0);
  EXPECT_FALSE(sec.logged_in());
  EXPECT_FALSE(sec.is_supervisor());
  EXPECT_EQ(host.messages, std::vector<std::string>{msg(USR_MSG_FOREIGN_CHANGE)});
  // the later post at the front of the queue comes first
  EXPECT_EQ(host.events(), (std::vector<int32_t>{185, 24}));
  EXPECT_EQ(std::string(host.logon_id(), 30), std::string(30, ' '));
  EXPECT_EQ(std::string(host.logon_password(), 20), std::string(20, ' '));
  // the new stamp is the reference now
  EXPECT_EQ(sec.file_open(0, 0), 1);
  sec.file_close(0);
}

TEST_F(UsrFile, DomainModeReadsTheUserOfTheProcessNotOfTheEnvironment) {
  ASSERT_EQ(sec.file_open(0, 0), 1);
  sec.file_close(0);
  host.login_mode('D');
  const char* was = getenv("USER");
  // setenv may invalidate the pointer from getenv, so the text is copied first. After that, was
  // serves just to tell a variable that was set from one that was not.
  const std::string saved = was ? was : "";
  setenv("USER", "SOMEONE_ELSE", 1);
  ASSERT_EQ(sec.file_open(0, 0), 1);
  USR_USER_EL u;
  const int r = usr_user_read(&u, 132);
  sec.file_close(0);
  if (was) setenv("USER", saved.c_str(), 1);
  else unsetenv("USER");
  ASSERT_EQ(r, 1);
  // In this mode the id is the name the system gives for the process, whatever USER says; the name
  // is blank and there are no keys.
  EXPECT_EQ(std::string(u.id, 30), padded(plat::os_user_name(), 30));
  EXPECT_EQ(std::string(u.name, 30), std::string(30, ' '));
  EXPECT_EQ(u.keys.count, 0);
}

TEST_F(UsrFile, ChangeStampIsCheckedAcrossAChangeOfPath) {
  ASSERT_TRUE(login_supervisor());
  host.set_logon("SUPERVISOR", "SECRET");
  // a copy of the same file under another name: the same stamp, no change
  const std::string first = host.path, copy = host.folder + "copy.dat";
  spit(copy, slurp(first));
  host.use_path(copy);
  ASSERT_EQ(sec.file_open(0, 0), 1);
  sec.file_close(0);
  EXPECT_TRUE(sec.logged_in());
  // another file: another stamp, the login is forced out
  const std::string another = host.folder + "another.dat";
  const pid_t child = fork();  // makes the file without touching this process's reference
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Changes the child's copy of the host; the parent's path stays as it was until it switches
    // itself.
    host.use_path(another);
    USR_SECURITY maker(host.ctx());
    const int ok = maker.file_open(0, 1);
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  host.use_path(another);
  host.messages.clear();
  EXPECT_EQ(sec.file_open(0, 0), 0);
  EXPECT_FALSE(sec.logged_in());
  EXPECT_EQ(host.messages, std::vector<std::string>{msg(USR_MSG_FOREIGN_CHANGE)});
  // the reload of a switch of path takes the new file's stamp
  host.use_path(first);
  // The second argument 1 takes the file's stamp without comparing it, so going back to the first
  // path is no foreign change and the plain open after it passes too.
  ASSERT_EQ(sec.file_open(0, 1), 1);
  sec.file_close(0);
  EXPECT_EQ(sec.file_open(0, 0), 1);
  sec.file_close(0);
}

// A version-1 site: clear-text passwords, a user with keys, a group, a note
// and a secured name.
class UsrClearFile : public UsrTest {
 protected:
  void SetUp() override {
    USR_V1_FILE f;
    // A user is given as id, name, password, note, keys and group numbers, a group as number, name
    // and keys. CLERK has something in each of these, so expect_clerk_intact can check every kind
    // of list.
    f.users = {{"SUPERVISOR", "System supervisor", "SUPERSECRET1", "", {}, {1}},
               {"CLERK", "A clerk", "CLERKSECRET2", "clerk note", {"K1", "K3"}, {2}}};
    f.groups = {{1, "SUPERVISORS", {}}, {2, "SALES", {"K2"}}};
    f.secnames = {{"DBPATH", "/data/app"}};
    original = f.bytes();
    write_original();
    // Opening with 1 makes this file's stamp the reference in place of that of the file the
    // fixture made.
    ASSERT_EQ(sec.file_open(0, 1), 1);
    sec.file_close(0);
  }
  void write_original() {
    std::ofstream(host.path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(original.data()), static_cast<std::streamsize>(original.size()));
    // A mode other than the 0600 of a new file, so a test can tell a mode that was kept from one
    // that was set afresh.
    ASSERT_EQ(chmod(host.path.c_str(), 0640), 0);
  }
  std::vector<std::string> backups() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(host.folder)) {
      const std::string n = e.path().filename().string();
      // Matches by prefix, so a backup with a longer name is counted too and a second one would
      // show up.
      if (n.rfind("usr_std.dat.v1", 0) == 0) out.push_back(e.path().string());
    }
    return out;
  }
  // CLERK's keys, groups and note as read now.
  void expect_clerk_intact() {
    // Opens and closes its own session, so it must be called while none is open. The secured names
    // are loaded after the close, through the manager itself.
    ASSERT_EQ(sec.file_open(0, 0), 1);
    std::string id = padded("CLERK", 30);
    // The last argument is false, so the user is looked up without a password; -1 would mean no
    // such user.
    const int32_t pos = usr_user_find(id.data(), nullptr, nullptr, false);
    ASSERT_NE(pos, -1);
    USR_USER_EL u;
    ASSERT_EQ(usr_user_read(&u, pos), 1);
    EXPECT_EQ(std::string(u.name, 30), padded("A clerk", 30));
    std::vector<USR_KEY_EL>* keys = nullptr;
    ASSERT_EQ(usr_list_load(USR_KIND_KEY, u.keys, &keys), 1);
    ASSERT_EQ(keys->size(), 2u);
    EXPECT_EQ(std::string((*keys)[0].key, 10), padded("K1", 10));
    EXPECT_EQ(std::string((*keys)[1].key, 10), padded("K3", 10));
    USR_LIST kl = u.keys;
    usr_list_save(USR_KIND_KEY, 0, kl, keys);
    std::vector<USR_MEMBER_EL>* members = nullptr;
    ASSERT_EQ(usr_list_load(USR_KIND_MEMBER, u.members, &members), 1);
    ASSERT_EQ(members->size(), 1u);
    EXPECT_EQ((*members)[0].group, 2);
    USR_LIST ml = u.members;
    usr_list_save(USR_KIND_MEMBER, 0, ml, members);
    char note[256];
    ASSERT_EQ(usr_note_read(u, note), 1);
    // The note is a field of 256 padded bytes without a terminator, hence the explicit length.
    EXPECT_EQ(std::string(note, 256), padded("clerk note", 256));
    std::vector<USR_GROUP_EL>* groups = nullptr;
    ASSERT_EQ(usr_list_load(USR_KIND_GROUP, usr_dir()->groups, &groups), 1);
    ASSERT_EQ(groups->size(), 2u);
    EXPECT_EQ(std::string((*groups)[1].name, 20), padded("SALES", 20));
    EXPECT_EQ((*groups)[1].keys.count, 1);
    USR_LIST gl = usr_dir()->groups;
    usr_list_save(USR_KIND_GROUP, 0, gl, groups);
    sec.file_close(0);
    ASSERT_EQ(secnames_load(sec, 0), 1);
    // The 6 is the length of DBPATH.
    const SECNAME_ENTRY* e = secnames_find("DBPATH", 6);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->value, "/data/app");
  }
  // The exact bytes written to disk, for comparing with the file and with its backup.
  std::vector<uint8_t> original;
};

TEST_F(UsrClearFile, ReadsAsItIs) {
  EXPECT_EQ(usr_file_version(), USR_VERSION_CLEAR);
  EXPECT_TRUE(login("SUPERVISOR", "SUPERSECRET1"));
  EXPECT_TRUE(sec.is_supervisor());
  EXPECT_TRUE(login("CLERK", "CLERKSECRET2"));
  EXPECT_FALSE(login("CLERK", "CLERKSECRET"));
  expect_clerk_intact();
  // Logging in and reading do not convert: the file stays in the old version until a write session
  // is committed.
  EXPECT_EQ(file_bytes(host.path), original);
}

TEST_F(UsrClearFile, FirstWriteSessionConvertsToHashesAndKeepsAPrivateBackup) {
  ASSERT_TRUE(login("SUPERVISOR", "SUPERSECRET1"));
  host.set_logon("SUPERVISOR", "SUPERSECRET1");
  // a session that is not committed changes nothing
  ASSERT_EQ(sec.file_open(1, 0), 1);
  // Opening for writing converts in memory, so the version already reads as hashed while the file
  // on disk is still the old one.
  EXPECT_EQ(usr_file_version(), USR_VERSION_HASHED);
  sec.file_close(0);
  EXPECT_EQ(file_bytes(host.path), original);
  EXPECT_TRUE(backups().empty());

  ASSERT_EQ(add_user("NEWBIE", "newsecret3"), 1);
  const auto now = file_bytes(host.path);
  ASSERT_GE(now.size(), 8u);
  EXPECT_EQ(now[6] | (now[7] << 8), USR_VERSION_HASHED);
  // The new user's password was given in small letters but is accepted in capitals further down,
  // so the capitals are what a clear copy would show.
  for (const char* clear : {"SUPERSECRET1", "CLERKSECRET2", "NEWSECRET3"})
    EXPECT_EQ(now.end(), std::search(now.begin(), now.end(), clear, clear + std::strlen(clear))) << clear;
  struct stat st;
  ASSERT_EQ(stat(host.path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // the file keeps its mode
  const auto b = backups();
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(file_bytes(b[0]), original);
  ASSERT_EQ(stat(b[0].c_str(), &st), 0);
  // The backup still holds the passwords in clear, so it gets a stricter mode than the 0640 of the
  // file it copies.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // this manager's login still finds its record; every password still holds
  EXPECT_TRUE(sec.logged_in());
  ASSERT_EQ(sec.file_open(0, 0), 1);
  USR_USER_EL me;
  // The conversion writes the records anew, so the position kept from the login must still lead to
  // the same user afterwards.
  ASSERT_EQ(usr_user_read(&me, sec.user_position()), 1);
  EXPECT_EQ(std::string(me.id, 30), padded("SUPERVISOR", 30));
  sec.file_close(0);
  ASSERT_NE(usr_current_user(), nullptr);
  EXPECT_EQ(usr_current_user()->pos, sec.user_position());
  expect_clerk_intact();
  EXPECT_TRUE(login("CLERK", "CLERKSECRET2"));
  EXPECT_TRUE(login("NEWBIE", "NEWSECRET3"));
  EXPECT_TRUE(login("SUPERVISOR", "SUPERSECRET1"));
  EXPECT_FALSE(login("SUPERVISOR", "SUPERSECRET"));
}

TEST_F(UsrClearFile, OtherManagersOfTheProcessFollowTheirRecords) {
  USR_CTX_RIG clerk_host(2);
  clerk_host.use_path(host.path);
  USR_SECURITY clerk(clerk_host.ctx());
  std::string i = padded("CLERK", 30), p = padded("CLERKSECRET2", 20), n(30, ' ');
  // This login happens before the conversion, so the manager holds a position from the old file.
  // Id, password and name are writable buffers of full field width.
  ASSERT_EQ(clerk.login_file(i.data(), p.data(), n.data(), 1, 1, 0), 1);
  ASSERT_TRUE(login("SUPERVISOR", "SUPERSECRET1"));
  host.set_logon("SUPERVISOR", "SUPERSECRET1");
  ASSERT_EQ(add_user("NEWBIE", "x"), 1);
  // The change came from a manager of the same process, so it is not foreign: the open succeeds
  // and CLERK stays logged in.
  ASSERT_EQ(clerk.file_open(0, 0), 1);
  USR_USER_EL u;
  ASSERT_EQ(usr_user_read(&u, clerk.user_position()), 1);
  EXPECT_EQ(std::string(u.id, 30), padded("CLERK", 30));
  clerk.file_close(0);
}

TEST_F(UsrClearFile, AnotherProcessIsLoggedOutByTheConversion) {
  ASSERT_TRUE(login("CLERK", "CLERKSECRET2"));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child works with a host and a manager of its own, and adding a user there is the write
    // session that converts the file.
    USR_CTX_RIG h(3);
    h.use_path(host.path);
    USR_SECURITY s(h.ctx());
    std::string i = padded("SUPERVISOR", 30), p = padded("SUPERSECRET1", 20), n(30, ' ');
    int ok = s.login_file(i.data(), p.data(), n.data(), 1, 1, 0);
    h.set_logon("SUPERVISOR", "SUPERSECRET1");
    ok = ok && s.user_add("X", 1, "X", 1, "x", 1, "", 0);
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  host.messages.clear();
  EXPECT_EQ(sec.file_open(0, 0), 0);
  EXPECT_FALSE(sec.logged_in());
  EXPECT_EQ(host.messages, std::vector<std::string>{msg(USR_MSG_FOREIGN_CHANGE)});
}

TEST_F(UsrFile, ScramblerRoundTripsRecordsOfEveryLength) {
  for (int32_t len = 1; len <= 268; ++len) {
    std::vector<uint8_t> b(static_cast<size_t>(len));
    for (int32_t i = 0; i < len; ++i) b[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + 1);
    auto orig = b;
    // The last argument is the key and varies with the length; the same key with 0 in place of 1
    // must give the bytes back.
    usr_scramble(b.data(), len, 1, 0xC0FFEE11u ^ static_cast<uint32_t>(len));
    // Up to four bytes, a change is not demanded, just the way back.
    if (len > 4) {
      EXPECT_NE(b, orig) << len;
    }
    usr_scramble(b.data(), len, 0, 0xC0FFEE11u ^ static_cast<uint32_t>(len));
    EXPECT_EQ(b, orig) << len;
  }
  std::vector<uint8_t> e(88, 0x41), o = e;
  // An 88-byte rights entry has a scrambler of its own. Equal bytes throughout would show at once
  // if it did nothing.
  usr_rights_entry_scramble(e.data(), 1, 77);
  EXPECT_NE(e, o);
  usr_rights_entry_scramble(e.data(), 0, 77);
  EXPECT_EQ(e, o);
}

// The scrambler's output is the file format: files written before stay
// readable. A digest of the scrambled bytes of every record length, with a
// few keys, as the first implementation gave them.
TEST(UsrScrambler, OutputIsTheFileFormat) {
  // Each byte is XORed in and the result multiplied, so the order of the bytes counts as well as
  // their values. The unsigned overflow wraps by definition and is the same everywhere.
  uint64_t digest = 1469598103934665603ull;
  for (uint32_t key : {0u, 0xDEADBEEFu, 0x12345678u, 0xFFFFFFFFu}) {
    for (int32_t len = 1; len <= 300; ++len) {
      std::vector<uint8_t> b(static_cast<size_t>(len));
      // The input depends on position, length and the key's low byte. With key 0x12345678 and
      // length 2 the bytes are 0 + 2 + 120 = 122 and 31 + 2 + 120 = 153.
      for (int32_t i = 0; i < len; ++i) b[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 31 + len + (key & 0xFF));
      usr_scramble(b.data(), len, 1, key ^ static_cast<uint32_t>(len));
      for (uint8_t c : b) digest = (digest ^ c) * 1099511628211ull;
    }
  }
  std::vector<uint8_t> e(88);
  for (size_t i = 0; i < e.size(); ++i) e[i] = static_cast<uint8_t>(i * 7);
  usr_rights_entry_scramble(e.data(), 1, 0xA5A5A5A5u);
  for (uint8_t c : e) digest = (digest ^ c) * 1099511628211ull;
  // A mismatch means that the scrambler now writes other bytes and that existing files would no
  // longer read. Changing the seed, the keys, the lengths or the loop order changes the number
  // too.
  EXPECT_EQ(digest, 240627560929663211ull);
}

// The lookup reads only the id and the link of each record; a walk of the
// whole records is the model.
TEST_F(UsrFile, LookupFindsEveryUserAsTheWholeRecordsSayWithReversedIdsInHebrew) {
  ASSERT_EQ(sec.file_open(1, 0), 1);
  std::vector<USR_USER_EL>* users = nullptr;
  ASSERT_EQ(usr_list_load(USR_KIND_USER, usr_dir()->users, &users), 1);
  for (int i = 1; i <= 30; ++i) {
    USR_USER_EL u = usr_user_blank();
    std::string id;
    // The ids run from 1 to 30 characters, so the last one fills the field with no padding. For i
    // = 2 the letters are 14 and 17 places after A, which gives OR.
    for (int k = 0; k < i; ++k) id += static_cast<char>('A' + (i * 7 + k * 3) % 26);
    // Every fifth id begins with a byte above 127, which is negative where char is signed, so
    // comparing must not depend on the sign.
    if (i % 5 == 0) id[0] = static_cast<char>(0xE9);
    std::memcpy(u.id, padded(id, 30).data(), 30);
    std::memcpy(u.name, padded("N" + std::to_string(i), 30).data(), 30);
    usr_password_set(u.password, padded("P" + std::to_string(i), 20).data());
    users->push_back(u);
  }
  ASSERT_EQ(usr_list_save(USR_KIND_USER, 1, usr_dir()->users, users), 1);
  ASSERT_EQ(sec.file_close(1), 1);
  for (char lang : {'E', 'H'}) {
    host.language(lang);
    ASSERT_EQ(sec.file_open(0, 0), 1);
    const auto all = users_now();
    // The supervisor comes first, then the 30 added users, so index i is also the number in the
    // name and the password.
    ASSERT_EQ(all.size(), 31u);
    for (size_t i = 1; i < all.size(); ++i) {
      std::string id(all[i].id, 30), name(30, ' ');
      // In Hebrew the caller's text arrives reversed over the whole field: OR with 28 blanks after
      // it becomes 28 blanks and then RO. The lookup puts the buffer right, as the check of id
      // after it shows.
      if (lang == 'H') std::reverse(id.begin(), id.end());
      std::string pw = padded("P" + std::to_string(i), 20);
      if (lang == 'H') std::reverse(pw.begin(), pw.end());
      EXPECT_EQ(usr_user_find(id.data(), pw.data(), name.data(), true), all[i].pos) << i;
      EXPECT_EQ(id, std::string(all[i].id, 30));
      EXPECT_EQ(name, std::string(all[i].name, 30));
      std::string wrong = padded("P" + std::to_string(i + 1), 20), again(all[i].id, 30);
      // The password of the next user is wrong for this one: with checking on, the lookup gives
      // -1; with it off, the same id gives the position. The id goes in as stored here, and is
      // found in both languages.
      EXPECT_EQ(usr_user_find(again.data(), wrong.data(), nullptr, true), -1) << i;
      EXPECT_EQ(usr_user_find(again.data(), wrong.data(), nullptr, false), all[i].pos) << i;
    }
    std::string none = padded("NOBODY", 30);
    EXPECT_EQ(usr_user_find(none.data(), nullptr, nullptr, false), -1);
    sec.file_close(0);
  }
}

TEST_F(UsrFile, DamagedListsFailCleanly) {
  ASSERT_EQ(sec.file_open(1, 0), 1);
  USR_LIST bad{5, 999999, 0};
  std::vector<USR_KEY_EL>* keys = nullptr;
  EXPECT_EQ(usr_list_load(USR_KIND_KEY, bad, &keys), 0);
  // A failed load must leave the pointer null and no edit level behind, so the caller has nothing
  // to give back.
  EXPECT_EQ(keys, nullptr);
  EXPECT_EQ(usr_edit_depth(), 0);
  sec.file_close(0);
}

}  // namespace
