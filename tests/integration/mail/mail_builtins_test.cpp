// The mail built-ins through the interpreter against real servers on
// loopback: aiosmtpd for sending, dovecot for POP3 and IMAP4.
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "integration/mail/mail_session.h"
#include "integration/mail/mail_servers.h"
#include "platform/mail.h"
#include "settings/ini/ini_file.h"
#include "support/builtins_rig_fixture.h"

namespace {

// M_FILES gives the number of attachments of a message and M_FILE the name of one of them.
// Messages and attachments both count from 1.
enum : uint16_t {
  M_CONNECT = 320,
  M_DISCONNECT = 321,
  M_SEND = 322,
  M_ID = 323,
  M_FROM = 324,
  M_TO = 325,
  M_CC = 326,
  M_SUBJ = 328,
  M_TEXT = 329,
  M_FILES = 330,
  M_FILE = 331,
  M_SAVE = 332,
  M_DEL = 333,
  M_ERROR = 334,
  M_DATE = 335,
  M_HEADER = 337,
  M_BOXSET = 371,
  M_LASTRC = 372,
};


// A seeded message with two attachments, one named to climb out of the folder.
std::string seeded_message(const std::string& subject_word) {
  // The word lands inside a Q word, so it must need no escaping itself. "_" stands for a blank and
  // "=E0" for the Latin-1 byte E0: "Bonjour" reads back as "Bonjour \xe0 vous". The base64 line
  // decodes to the six bytes 00 01 02 03 FE FF, which the save test compares.
  return "From: =?UTF-8?B?SsO8cmdlbg==?= <juergen@example.test>\r\n"
         "To: alice@example.test\r\n"
         "Cc: carol@example.test\r\n"
         "Subject: =?ISO-8859-1?Q?" + subject_word + "_=E0_vous?=\r\n"
         "Date: Thu, 17 Dec 2026 10:00:00 +0000\r\n"
         "X-Tracking: 42\r\n"
         "MIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"b1\"\r\n"
         "\r\n"
         "--b1\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n"
         "\r\n"
         "Hello Alice\r\n"
         "--b1\r\n"
         "Content-Type: application/octet-stream\r\n"
         "Content-Disposition: attachment; filename=\"report.bin\"\r\n"
         "Content-Transfer-Encoding: base64\r\n"
         "\r\n"
         "AAECA/7/\r\n"
         "--b1\r\n"
         "Content-Type: text/plain\r\n"
         "Content-Disposition: attachment; filename=\"../../x\"\r\n"
         "\r\n"
         "climber\r\n"
         "--b1--\r\n";
}

std::string plain_message(const std::string& subject) {
  // There are no MIME fields here, so the body is plain text as it stands. The subject goes in
  // unencoded and has to be ASCII without line breaks.
  return "From: bob@example.test\r\nTo: alice@example.test\r\nSubject: " + subject + "\r\n\r\nplain body\r\n";
}

// Unlike the hooks suite, this one starts its tests without MailAllowPlain. Logins to the loopback
// servers work without it, and only the test for an outside address sets it.
class MailTest : public BuiltinsRigTest {
 protected:
  void TearDown() override {
    mail_session_free(ctx);
    // Removed after every test, even one that stopped at an assertion; a key left at "Y" would let
    // a plain login through that a later test expects to be refused.
    allow_plain("");
    BuiltinsRigTest::TearDown();
  }
  // "MailAllowPlain" in the settings' section (empty: the key goes).
  static void allow_plain(const std::string& value) {
    // The lock is held around the write alone, since the built-ins called afterwards read the
    // settings themselves.
    ini_lock();
    ini_write("QUARN_ENV", "MailAllowPlain", value.data(), static_cast<int32_t>(value.size()), 0);
    ini_unlock();
  }
  int32_t connect(int proto, const std::string& server, const std::string& user, const std::string& pw) {
    return integer(x_call(M_CONNECT, {x_int(proto), x_text(server), x_text(user), x_text(pw)}));
  }
  std::string field(uint16_t op, int n) { return text(x_call(op, {x_int(n)})); }
  int32_t num(uint16_t op, int n) { return integer(x_call(op, {x_int(n)})); }
  // n is the message, i the attachment, with 0 for all of them. The path is a folder if it ends in
  // a separator, otherwise the target file itself.
  int32_t save(int n, int i, const std::string& path, bool overwrite) {
    return integer(x_call(M_SAVE, {x_int(n), x_int(i), x_text(path), x_bool(overwrite)}));
  }
  // Built-ins that return text give "" on failure, and a count gives 0, so this code is what tells
  // an error from an empty result.
  int32_t last_rc() { return integer(x_call(M_LASTRC)); }
};

TEST_F(MailTest, SendsTwoAttachmentsWithAnEncodedSubject) {
  mailtest::SMTP_SERVER smtp;
  ASSERT_TRUE(smtp.start("carol", "pw7"));
  const std::string dir = mailtest::make_temp_dir("att");
  std::string bin;
  // Every byte value occurs once, including NUL, CR and LF, so a transfer that treats the file as
  // text would change it.
  for (int i = 0; i < 256; ++i) bin.push_back(static_cast<char>(i));
  mailtest::write_file(dir + "/data.bin", bin);
  mailtest::write_file(dir + "/notes.txt", "line one\nline two\n");

  ASSERT_EQ(connect(1, "127.0.0.1:" + std::to_string(smtp.port), "carol", "pw7"), 0);
  // The inputs are awkward on purpose: blanks after the sender, Latin-1 umlauts and a line break
  // in the subject, and two files in one comma-separated argument. The recipients come in the
  // order to, cc, bcc.
  const int32_t rc = integer(x_call(
      M_SEND, {x_text("sender@example.test   "), x_text("alice@example.test"), x_text("carol@example.test"),
               x_text("hidden@example.test"), x_text("Gr\xfc\xdf" "e\r\naus Wien"), x_text("Body text\r\n"),
               x_text(dir + "/data.bin," + dir + "/notes.txt")}));
  ASSERT_EQ(rc, 0) << field(M_ERROR, last_rc());
  EXPECT_EQ(last_rc(), 0);
  const std::string raw = smtp.message(1);
  ASSERT_FALSE(raw.empty());
  const std::string env = smtp.envelope(1);
  EXPECT_NE(env.find("from sender@example.test"), std::string::npos) << env;
  // A hidden recipient has to be in the envelope to get the message at all, although the message
  // itself must not name the address.
  EXPECT_NE(env.find("rcpt hidden@example.test"), std::string::npos) << env;
  EXPECT_NE(env.find("rcpt carol@example.test"), std::string::npos) << env;
  EXPECT_NE(env.find("auth yes"), std::string::npos) << env;
  EXPECT_EQ(raw.find("hidden@example.test"), std::string::npos);  // no Bcc field
  EXPECT_NE(raw.find("=?UTF-8?"), std::string::npos) << raw.substr(0, 600);

  // The stored message is parsed again, so names, text and file contents are checked after a full
  // round trip.
  plat::MAIL_MESSAGE m;
  ASSERT_EQ(m.load(raw), 0);
  std::string subject;
  ASSERT_TRUE(plat::mail_header_decode(m.header("Subject"), &subject));
  // CR and LF become one blank each, hence the two blanks before "aus"; left in, they would end
  // the field and let the rest of the subject start a new one. The umlauts arrive as UTF-8. The
  // literal is split because "\x9f" directly followed by "e" would be read as one longer escape.
  EXPECT_EQ(subject, "Gr\xc3\xbc\xc3\x9f" "e  aus Wien");
  EXPECT_EQ(m.text(), "Body text\r\n");
  ASSERT_EQ(m.attachment_count(), 2);
  EXPECT_EQ(m.attachment_name(1), "data.bin");
  EXPECT_EQ(m.attachment_name(2), "notes.txt");
  ASSERT_EQ(m.attachment_save(1, dir + "/back.bin", false), 0);
  EXPECT_EQ(mailtest::read_file(dir + "/back.bin"), bin);
  ASSERT_EQ(m.attachment_save(2, dir + "/back.txt", false), 0);
  EXPECT_EQ(mailtest::read_file(dir + "/back.txt"), "line one\nline two\n");
  std::filesystem::remove_all(dir);
}

TEST_F(MailTest, NoPasswordSendsWithoutAuthAndBadProtocolKeepsTheSession) {
  mailtest::SMTP_SERVER smtp;
  ASSERT_TRUE(smtp.start("carol", "pw7"));
  // A user with an empty password does not log in, as "auth no" in the envelope shows below.
  ASSERT_EQ(connect(1, "127.0.0.1:" + std::to_string(smtp.port), "carol", ""), 0);
  // Protocol 4 is refused with -2 before it touches the open sending session; the send that
  // follows proves the session still works.
  EXPECT_EQ(connect(4, "127.0.0.1:1", "", ""), -2);
  EXPECT_EQ(last_rc(), -2);
  EXPECT_EQ(field(M_ERROR, -2), "The connection failed.");
  // The list of files may be left out: this call has six arguments instead of seven.
  ASSERT_EQ(integer(x_call(M_SEND, {x_text("a@example.test"), x_text("b@example.test"), x_text(""), x_text(""),
                                    x_text("plain"), x_text("text")})),
            0);
  EXPECT_NE(smtp.envelope(1).find("auth no"), std::string::npos);
  // The first argument picks the session, 1 for sending and 2 for receiving. The second asks for
  // the mailbox to be emptied and has nothing to act on here.
  EXPECT_EQ(integer(x_call(M_DISCONNECT, {x_int(1), x_bool(false)})), 0);
  // No session: sending fails with a code of its own.
  EXPECT_LT(integer(x_call(M_SEND, {x_text("a@x.test"), x_text("b@x.test"), x_text(""), x_text(""), x_text("s"),
                                    x_text("t")})),
            0);
}

TEST_F(MailTest, Pop3ReadsFieldsOnceSavesAttachmentsAndDeletesAtDisconnect) {
  mailtest::DOVECOT dc;
  ASSERT_TRUE(dc.start()) << mailtest::read_file(dc.dir + "/log/dovecot.log");
  dc.seed("alice", "", "1.a", seeded_message("Bonjour"));
  dc.seed("alice", "", "2.b", plain_message("second"));
  const std::string server = "127.0.0.1:" + std::to_string(dc.pop3_port);
  // A successful connect to a mailbox returns its message count, so both seeded files must be
  // there.
  ASSERT_EQ(connect(2, server, "alice", "secret"), 2) << mailtest::read_file(dc.dir + "/log/dovecot.log");

  // Number checks before any fetch.
  EXPECT_EQ(field(M_FROM, -1), "");
  EXPECT_EQ(last_rc(), -1);
  // The 0 alone could also mean a message without attachments, so the code is checked as well.
  EXPECT_EQ(num(M_FILES, 3), 0);
  EXPECT_EQ(last_rc(), -1);
  EXPECT_EQ(field(M_SUBJ, 0), "");
  EXPECT_LT(last_rc(), 0);

  // The server decides which file becomes message 1, so the numbers are found by subject and used
  // from here on.
  int n1 = 0, n2 = 0;
  for (int k = 1; k <= 2; ++k) {
    const std::string s = field(M_SUBJ, k);
    if (s == "Bonjour \xe0 vous") n1 = k;
    if (s == "second") n2 = k;
  }
  ASSERT_NE(n1, 0);
  ASSERT_NE(n2, 0);
  EXPECT_EQ(field(M_FROM, n1), "J\xfcrgen <juergen@example.test>");
  EXPECT_EQ(field(M_TO, n1), "alice@example.test");
  EXPECT_EQ(field(M_CC, n1), "carol@example.test");
  EXPECT_EQ(field(M_DATE, n1), "Thu, 17 Dec 2026 10:00:00 +0000");
  EXPECT_EQ(text(x_call(M_HEADER, {x_int(n1), x_text("X-Tracking")})), "42");
  const std::string all = text(x_call(M_HEADER, {x_int(n1), x_text("")}));
  // An empty name returns all fields as "Name:value" lines. "To" comes ahead of "From" there,
  // although the message has them the other way round.
  EXPECT_LT(all.find("To:alice@example.test\n"), all.find("From:"));
  EXPECT_NE(all.find("X-Tracking:42\n"), std::string::npos);
  // The line break before a boundary belongs to the boundary, so the text ends without one.
  EXPECT_EQ(field(M_TEXT, n1), "Hello Alice");
  EXPECT_EQ(num(M_FILES, n1), 2);
  EXPECT_EQ(text(x_call(M_FILE, {x_int(n1), x_int(1)})), "report.bin");
  // Reading a name returns it as the message has it; only saving cuts it down to its last part.
  EXPECT_EQ(text(x_call(M_FILE, {x_int(n1), x_int(2)})), "../../x");
  EXPECT_NE(field(M_ID, n1), "");

  // Two levels below a folder of the test's own, so that a name climbing out
  // ("../../x") would land where the test looks and nowhere else.
  const std::string base = mailtest::make_temp_dir("save");
  const std::string out = base + "/in/deep";
  std::filesystem::create_directories(out);
  EXPECT_EQ(save(n1, 1, out + "/", false), 0);
  // The length 6 is needed because the first byte is NUL, which would otherwise end the literal at
  // once.
  EXPECT_EQ(mailtest::read_file(out + "/report.bin"), std::string("\x00\x01\x02\x03\xfe\xff", 6));
  // The file exists now and overwrite is false, so the same call that returned 0 fails.
  EXPECT_EQ(save(n1, 1, out + "/", false), -30);
  EXPECT_EQ(field(M_ERROR, last_rc()), "A file write error occurred.");
  // All attachments need a folder, and without the final separator the path would name one file.
  EXPECT_EQ(save(n1, 0, out, false), -1);  // no final separator
  // Saving all of them returns 0 even though report.bin already exists, while saving that one
  // alone gave -30 above.
  EXPECT_EQ(save(n1, 0, out + "/", false), 0);  // report.bin kept, x added
  EXPECT_EQ(mailtest::read_file(out + "/x"), "climber");
  // Seen from base/in/deep, "../../x" would climb to base/x. This line catches a climb of only one
  // level.
  EXPECT_FALSE(std::filesystem::exists(base + "/in/x"));
  EXPECT_FALSE(std::filesystem::exists(base + "/x"));
  // A link in the target's place is not followed.
  std::filesystem::remove(out + "/x");
  // The saved file has to go first, as a link cannot be created over an existing name. The link's
  // target does not exist, so a write that followed it would create "elsewhere", which is looked
  // for below.
  std::filesystem::create_symlink(out + "/elsewhere", out + "/x");
  // Overwrite is true here, so the refusal comes from the link and not from the name being taken.
  EXPECT_EQ(save(n1, 2, out + "/", true), -30);
  EXPECT_FALSE(std::filesystem::exists(out + "/elsewhere"));
  // A file path of the application's own is used as it is.
  EXPECT_EQ(save(n1, 1, out + "/chosen.dat", false), 0);
  EXPECT_TRUE(std::filesystem::exists(out + "/chosen.dat"));

  EXPECT_EQ(num(M_DEL, n2), 0);
  EXPECT_EQ(dc.files_in("alice"), 2);  // kept until the session ends
  EXPECT_EQ(integer(x_call(M_DISCONNECT, {x_int(3), x_bool(false)})), 0);  // does nothing
  EXPECT_EQ(integer(x_call(M_DISCONNECT, {x_int(2), x_bool(false)})), 0);
  EXPECT_EQ(field(M_FROM, 1), "");
  EXPECT_EQ(last_rc(), -1);  // no receive session
  // Two RETRs for the subjects, one more for every other field of the first message.
  // The server writes the session's line after the disconnect; an earlier
  // session's "retr=0" line may already stand in the log.
  for (int i = 0; i < 200 && dc.info_log().find("retr=3 del=1") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The wait above ends after at most 200 pauses of 50 ms, about ten seconds; this check then
  // reports the log if the line never came.
  EXPECT_NE(dc.info_log().find("retr=3 del=1"), std::string::npos) << dc.info_log();
  // One message is left, so the deletion of n2 was carried out by the disconnect.
  ASSERT_EQ(connect(2, server, "alice", "secret"), 1);
  EXPECT_EQ(field(M_SUBJ, 1), "Bonjour \xe0 vous");
  // With true the disconnect deletes what is left, and the next connect counts 0.
  EXPECT_EQ(integer(x_call(M_DISCONNECT, {x_int(2), x_bool(true)})), 0);
  ASSERT_EQ(connect(2, server, "alice", "secret"), 0);
  // The built-in returns the mail layer's code negated, to keep it apart from a message count.
  EXPECT_EQ(connect(2, server, "alice", "nope"), -plat::MAIL_LOGIN_DENIED);
  std::filesystem::remove_all(base);
}

TEST_F(MailTest, ImapMailboxesUidsAndExpunge) {
  mailtest::DOVECOT dc;
  ASSERT_TRUE(dc.start());
  dc.seed("bob", "", "1.a", plain_message("first"));
  dc.seed("bob", "", "2.b", plain_message("second"));
  dc.seed("bob", "Archive", "1.c", seeded_message("Archiv"));
  mailtest::write_file(dc.maildir("bob") + "/subscriptions", "Archive\n");
  const std::string server = "127.0.0.1:" + std::to_string(dc.imap_port);
  ASSERT_EQ(connect(3, server, "bob", "secret"), 2);
  // The numbering of the two files is up to the server, so either order passes.
  std::string subjects = field(M_SUBJ, 1) + "," + field(M_SUBJ, 2);
  EXPECT_TRUE(subjects == "first,second" || subjects == "second,first") << subjects;
  // In a fresh mailbox the IMAP identifiers start at 1 and happen to equal the message numbers.
  // They part after the deletion below, where message 1 has identifier 2.
  EXPECT_EQ(field(M_ID, 1), "1");
  EXPECT_EQ(field(M_ID, 2), "2");
  EXPECT_EQ(field(M_ID, 3), "");
  EXPECT_EQ(last_rc(), -1);

  // Selecting a mailbox returns its message count, like a connect; a name that does not exist
  // gives a negative code.
  EXPECT_EQ(integer(x_call(M_BOXSET, {x_text("Archive")})), 1);
  EXPECT_EQ(field(M_SUBJ, 1), "Archiv \xe0 vous");
  EXPECT_EQ(num(M_FILES, 1), 2);
  EXPECT_LT(integer(x_call(M_BOXSET, {x_text("NoSuchBox")})), 0);
  EXPECT_EQ(integer(x_call(M_BOXSET, {x_text("INBOX")})), 2);
  const std::string first = field(M_SUBJ, 1);
  // With IMAP the deletion reaches the mailbox at once, while the POP3 test still finds both files
  // after the same call.
  EXPECT_EQ(num(M_DEL, 1), 0);
  EXPECT_EQ(dc.files_in("bob"), 1);  // flagged and expunged at once
  // Selecting the mailbox again gives the new count, and the remaining message has moved up to
  // number 1.
  EXPECT_EQ(integer(x_call(M_BOXSET, {x_text("INBOX")})), 1);
  EXPECT_NE(field(M_SUBJ, 1), first);
  EXPECT_EQ(field(M_ID, 1), "2");
  EXPECT_EQ(integer(x_call(M_DISCONNECT, {x_int(2), x_bool(false)})), 0);
  EXPECT_EQ(integer(x_call(M_BOXSET, {x_text("INBOX")})), -1);  // no IMAP session
}

// The first address of this machine that is not loopback.
std::string outside_address() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::string();
  std::string found;
  for (ifaddrs* i = list; i && found.empty(); i = i->ifa_next) {
    // An interface may have no address at all, so the null check has to come before the family is
    // read. Only IPv4 is taken, because the caller appends ":" and the port.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || (i->ifa_flags & IFF_LOOPBACK)) continue;
    char buf[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, buf, sizeof buf);
    // This copies the text out of the buffer and, being no longer empty, also ends the loop.
    found = buf;
  }
  freeifaddrs(list);
  return found;
}

TEST_F(MailTest, PlainLoginOffThisMachineNeedsMailAllowPlain) {
  EXPECT_TRUE(plat::mail_host_is_loopback("localhost"));
  EXPECT_TRUE(plat::mail_host_is_loopback("127.0.0.2"));
  EXPECT_TRUE(plat::mail_host_is_loopback("::1"));
  EXPECT_FALSE(plat::mail_host_is_loopback("192.0.2.1"));
  EXPECT_FALSE(plat::mail_host_is_loopback("mail.example.test"));
  const std::string ip = outside_address();
  // A machine with nothing but loopback cannot show the refusal, so the rest is skipped there.
  if (ip.empty()) GTEST_SKIP() << "no address off loopback";
  mailtest::SMTP_SERVER smtp;
  ASSERT_TRUE(smtp.start("carol", "pw7", "0.0.0.0"));
  const std::string server = ip + ":" + std::to_string(smtp.port);
  // The server here offers no TLS, so the password would cross the network readable; the connect
  // is refused.
  EXPECT_EQ(connect(1, server, "carol", "pw7"), -plat::MAIL_TLS_REQUIRED);
  // Without a login nothing secret travels.
  EXPECT_EQ(connect(1, server, "", ""), 0);
  allow_plain("Y");
  EXPECT_EQ(connect(1, server, "carol", "pw7"), 0);
}

TEST(MailNames, SafeFileNames) {
  // Both kinds of slash separate folders, and only the last part of a name is kept. Leading dots
  // and control characters are dropped, so ".." and "dir/" leave an empty name.
  struct CASE {
    const char* in;
    const char* out;
  } cases[] = {
      {"report.pdf", "report.pdf"}, {"../../x", "x"},           {"a/b\\c.txt", "c.txt"},
      {"..", ""},                   {".hidden", "hidden"},      {"bad\x01\x1fname", "badname"},
      {"/etc/passwd", "passwd"},    {"dir/", ""},              {"C:\\temp\\v.exe", "v.exe"},
  };
  for (const CASE& c : cases) EXPECT_EQ(plat::mail_safe_file_name(c.in), c.out) << c.in;
  // A path that ends in either separator is a folder, and the name is added after "/". Any other
  // path is the file itself, and an empty path leaves the bare name.
  EXPECT_EQ(mail_path_compose("out/", "n.txt"), "out/n.txt");
  EXPECT_EQ(mail_path_compose("out\\", "n.txt"), "out/n.txt");
  EXPECT_EQ(mail_path_compose("file.dat", "n.txt"), "file.dat");
  EXPECT_EQ(mail_path_compose("", "n.txt"), "n.txt");
  // Each CR and each LF turns into one blank, so "\r\n" gives two.
  EXPECT_EQ(mail_flatten_lines("a\r\nb\nc"), "a  b c");
  EXPECT_EQ(plat::mail_error_text(153), "The error code is out of range.");
  EXPECT_EQ(plat::mail_error_text(1), "Operation failed.");
}

}  // namespace

namespace {

// A CA of the test's own and two server certificates it signs: one for
// this machine ("localhost", 127.0.0.1), one for another host.
struct TEST_PKI {
  std::string dir, ca, good_cert, good_key, other_cert, other_key;
  // Builds one shell command joined by "&&", so the first step that fails ends the chain and makes
  // the result false. The CA comes first because both server certificates are signed with its key.
  bool make() {
    dir = mailtest::make_temp_dir("pki");
    ca = dir + "/ca.pem";
    // "-nodes" leaves the keys unencrypted; otherwise openssl would stop to ask for a passphrase.
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    std::string sh = "cd '" + dir + "' && openssl req -x509" + ec +
                     " -keyout ca.key -out ca.pem -days 2 -subj '/CN=Quarn Test CA' 2>/dev/null";
    for (const char* who : {"good", "other"}) {
      // The copy into a std::string makes the comparisons below compare text; on the char pointers
      // they would compare addresses.
      const std::string w = who;
      // The client checks the host it was told to reach against these names. It connects to
      // "localhost", which only the good certificate lists.
      const std::string san = w == "good" ? "DNS:localhost,IP:127.0.0.1" : "DNS:mail.other.test";
      // Written before the command runs, since openssl reads it through "-extfile" when it signs.
      mailtest::write_file(dir + "/" + w + ".ext", "subjectAltName=" + san + "\n");
      sh += " && openssl req" + ec + " -keyout " + w + ".key -out " + w + ".csr -subj '/CN=" +
            (w == "good" ? "localhost" : "mail.other.test") + "' 2>/dev/null";
      sh += " && openssl x509 -req -in " + w + ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile " +
            w + ".ext -out " + w + ".pem 2>/dev/null";
    }
    good_cert = dir + "/good.pem";
    good_key = dir + "/good.key";
    other_cert = dir + "/other.pem";
    other_key = dir + "/other.key";
    return std::system(sh.c_str()) == 0 && std::filesystem::exists(other_cert);
  }
  ~TEST_PKI() {
    // An empty dir means make() never ran and there is nothing to remove.
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
};

// STARTTLS with the peer's certificate checked against the test's CA: the
// right certificate logs in over TLS; an unknown issuer or a certificate
// for another host is refused before any login.
TEST(MailTls, StartTlsVerifiesTheServersCertificate) {
  TEST_PKI pki;
  ASSERT_TRUE(pki.make());
  struct CASE {
    bool other_host_cert;
    // When false, no CA file is set and the system's own CAs decide, which do not know the test's
    // issuer.
    bool our_ca;
    plat::MAIL_CLIENT::KIND kind;
    int32_t want;
  };
  const CASE cases[] = {
      {false, true, plat::MAIL_CLIENT::POP3, plat::MAIL_OK},
      {false, true, plat::MAIL_CLIENT::IMAP, plat::MAIL_OK},
      {false, false, plat::MAIL_CLIENT::POP3, plat::MAIL_TLS_FAILED},  // issuer unknown to the system
      {true, true, plat::MAIL_CLIENT::POP3, plat::MAIL_TLS_FAILED},    // certificate of another host
      {true, true, plat::MAIL_CLIENT::IMAP, plat::MAIL_TLS_FAILED},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(std::string(c.other_host_cert ? "other host's" : "right") + " certificate, " +
                 (c.our_ca ? "test CA" : "system CAs") + (c.kind == plat::MAIL_CLIENT::IMAP ? ", IMAP" : ", POP3"));
    // Each case gets a server of its own, so a login line in its log cannot come from an earlier
    // case.
    mailtest::DOVECOT dc;
    ASSERT_TRUE(dc.start(c.other_host_cert ? pki.other_cert : pki.good_cert,
                         c.other_host_cert ? pki.other_key : pki.good_key))
        << mailtest::read_file(dc.dir + "/log/dovecot.log");
    dc.seed("alice", "", "1.a", plain_message("over tls"));
    plat::MAIL_SERVER s;
    s.host = "localhost";
    s.port = c.kind == plat::MAIL_CLIENT::IMAP ? dc.imap_port : dc.pop3_port;
    s.user = "alice";
    s.password = "secret";
    s.connect_timeout = 10;
    s.op_timeout = 20;
    if (c.our_ca) s.ca_file = pki.ca;
    plat::MAIL_CLIENT client(c.kind);
    const int32_t rc = client.connect(s);
    EXPECT_EQ(rc, c.want) << plat::mail_error_text(rc);
    if (c.want == plat::MAIL_OK) {
      // IMAP needs a mailbox selected before a message can be fetched; POP3 has just the one.
      if (c.kind == plat::MAIL_CLIENT::IMAP) {
        int32_t count = 0;
        EXPECT_EQ(client.select("INBOX", &count), plat::MAIL_OK);
        EXPECT_EQ(count, 1);
      }
      std::string msg;
      EXPECT_EQ(client.retrieve(1, 1 << 20, &msg), plat::MAIL_OK);
      EXPECT_NE(msg.find("Subject: over tls"), std::string::npos) << msg;
      client.close();
    }
    // dovecot's log: the login went over TLS, or no login happened. Its log
    // process writes behind the session, so a line expected is waited for.
    std::string log;
    for (int i = 0; i < 200; ++i) {
      log = dc.info_log() + mailtest::read_file(dc.dir + "/log/dovecot.log");
      // Where a refusal is expected there is no line to wait for, so the loop ends on its first
      // pass. Otherwise it waits up to about ten seconds.
      if (c.want != plat::MAIL_OK || log.find("Login: user=<alice>") != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const bool logged_in = log.find("Login: user=<alice>") != std::string::npos;
    // This compares both ways: a good case must show the login, and a refused one must show none,
    // so the client gave up before it sent the password.
    EXPECT_EQ(logged_in, c.want == plat::MAIL_OK) << log;
    if (logged_in) {
      EXPECT_NE(log.find("TLS"), std::string::npos) << log;
    }
  }
}

}  // namespace
