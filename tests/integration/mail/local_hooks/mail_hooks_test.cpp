// The mail built-ins with a local-language library that has the four mail
// hooks (mail_hooks_module.cpp, bound from the test's own folder): its
// charset, text encoding and encoded texts go into the sent message as
// they are; in its "J" mode the fields, the text and attachment names read
// back are its conversions, unless it refuses one.
#include <filesystem>
#include <string>

#include "base/text/local_lib.h"
#include "integration/mail/mail_servers.h"
#include "integration/mail/mail_session.h"
#include "settings/ini/ini_file.h"
#include "support/builtins_rig_fixture.h"

namespace {

// The numbers select the built-in that x_call runs, so each has to equal the interpreter's own
// number for that function.
enum : uint16_t { M_CONNECT = 320, M_SEND = 322, M_SUBJ = 328, M_TEXT = 329, M_FILE = 331, M_ERROR = 334, M_LASTRC = 372 };

// The setting and the library are put in place once for the suite, the mail session is dropped
// after each test. Both tests rely on the library being loaded before their first mail call.
class MailHooksTest : public BuiltinsRigTest {
 protected:
  static void SetUpTestSuite() {
    BuiltinsRigTest::SetUpTestSuite();
    ini_lock();
    // The argument after the value is its length, 1 for "Y". The suite's teardown passes an empty
    // value with length 0, which removes the key again, so later suites do not inherit it.
    ini_write("QUARN_ENV", "MailAllowPlain", "Y", 1, 0);
    ini_unlock();
    local_dll_load();
  }
  static void TearDownTestSuite() {
    ini_lock();
    ini_write("QUARN_ENV", "MailAllowPlain", "", 0, 0);
    ini_unlock();
  }
  void TearDown() override {
    // The session belongs to ctx, so it goes before the base class takes its own state down.
    mail_session_free(ctx);
    BuiltinsRigTest::TearDown();
  }
  // Gives 0 for a sending session (protocol 1) and the number of messages for a mailbox (protocol
  // 3 here).
  int32_t connect(int proto, const std::string& server, const std::string& user, const std::string& pw) {
    return integer(x_call(M_CONNECT, {x_int(proto), x_text(server), x_text(user), x_text(pw)}));
  }
  std::string field(uint16_t op, int n) { return text(x_call(op, {x_int(n)})); }
};

// The header block of a stored message, unfolded.
std::string header_of(const std::string& raw, const std::string& name) {
  size_t at = 0;
  while (at < raw.size()) {
    size_t end = raw.find("\r\n", at);
    // An empty line (end == at) closes the header block, so a body line that looks like a field is
    // never matched.
    if (end == std::string::npos || end == at) break;
    std::string line = raw.substr(at, end - at);
    at = end + 2;
    // A line that begins with a blank or tab continues the field before it. It is joined with its
    // blank kept: "Subject: a", then " b", gives "Subject: a b".
    while (at < raw.size() && (raw[at] == ' ' || raw[at] == '\t')) {
      end = raw.find("\r\n", at);
      line += raw.substr(at, end - at);
      at = end + 2;
    }
    // The colon is part of the comparison, so "To" does not match a longer name that begins with
    // it. For "From" the value starts at 4 + 2 = 6, past the colon and one blank. The first match
    // wins, and letter case counts.
    if (line.compare(0, name.size() + 1, name + ":") == 0) return line.substr(name.size() + 2);
  }
  return "";
}

TEST_F(MailHooksTest, TheLibrarysEncodingsGoOutAsTheyAre) {
  // Without the loaded library the later checks would look at the mail layer's own encodings, so
  // the test stops here.
  ASSERT_TRUE(local_dll_active());
  ASSERT_EQ(local_language_letter(), 'J');
  mailtest::SMTP_SERVER smtp;
  ASSERT_TRUE(smtp.start("carol", "pw7"));
  const std::string dir = mailtest::make_temp_dir("hooks");
  mailtest::write_file(dir + "/data.bin", std::string("\x01\x02\x03", 3));
  ASSERT_EQ(connect(1, "127.0.0.1:" + std::to_string(smtp.port), "carol", "pw7"), 0);
  const int32_t rc = integer(x_call(M_SEND, {x_text("sender@example.test"), x_text("alice@example.test"), x_text(""),
                                             x_text(""), x_text("Monthly report"), x_text("Body text"),
                                             x_text(dir + "/data.bin")}));
  ASSERT_EQ(rc, 0) << field(M_ERROR, integer(x_call(M_LASTRC)));
  const std::string raw = smtp.message(1);
  ASSERT_FALSE(raw.empty());
  // For this subject of 14 characters the library asks for 14 * 2 + 32 = 60 bytes, and its Q word
  // takes 31.
  EXPECT_EQ(header_of(raw, "Subject"), "=?ISO-8859-1?Q?Monthly_report?=") << raw;
  EXPECT_EQ(header_of(raw, "From"), "sender@example.test") << raw;  // kind 1 left to the mail layer
  EXPECT_NE(raw.find("\r\nContent-Disposition: attachment; filename=\"=?ISO-8859-1?Q?N_data.bin?=\"\r\n"),
            std::string::npos) << raw;
  // The text part: the library's text, base64, in its charset.
  const size_t part = raw.find("charset=ISO-8859-1");
  ASSERT_NE(part, std::string::npos) << raw;
  // The encoding field may stand before or after the charset, so the search starts up to 200 bytes
  // ahead of it. The condition keeps the unsigned subtraction from wrapping when part is 200 or
  // less.
  const size_t cte = raw.find("Content-Transfer-Encoding: base64", part > 200 ? part - 200 : 0);
  ASSERT_NE(cte, std::string::npos) << raw;
  EXPECT_NE(raw.find("Qk9EWTpCb2R5IHRleHQ="), std::string::npos) << raw;  // "BODY:Body text"
  std::filesystem::remove_all(dir);
}

TEST_F(MailHooksTest, JModeReadsTheLibrarysConversions) {
  mailtest::DOVECOT dovecot;
  ASSERT_TRUE(dovecot.start());
  dovecot.seed("alice", "", "1.m:2,",
               "From: bob@example.test\r\nTo: alice@example.test\r\nSubject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\r\n"
               "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
               "Content-Type: text/plain\r\n\r\nhello\r\n--b\r\nContent-Type: application/octet-stream\r\n"
               "Content-Disposition: attachment; filename=\"a.txt\"\r\n\r\nx\r\n--b--\r\n");
  // Subject and text both begin with "REFUSE", so the library answers -1 for each and both
  // fallbacks are seen in one message.
  dovecot.seed("alice", "", "2.m:2,",
               "From: bob@example.test\r\nTo: alice@example.test\r\nSubject: REFUSE this\r\n\r\nREFUSE body\r\n");
  ASSERT_EQ(connect(3, "127.0.0.1:" + std::to_string(dovecot.imap_port), "alice", "secret"), 2);
  const std::string subject = field(M_SUBJ, 1);
  EXPECT_EQ(subject.substr(0, 2), "J:") << subject;
  // More than two characters must follow the prefix; how the umlauts come out is left open.
  EXPECT_GT(subject.size(), 4u);
  EXPECT_EQ(field(M_TEXT, 1).substr(0, 7), "J:hello");
  EXPECT_EQ(text(x_call(M_FILE, {x_int(1), x_int(1)})), "J:a.txt");
  EXPECT_EQ(field(M_SUBJ, 2), "REFUSE this");  // refused: the decoded field
  EXPECT_EQ(field(M_TEXT, 2).substr(0, 11), "REFUSE body");
}

}  // namespace
