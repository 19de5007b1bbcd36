// The mail built-ins as an application reaches them: a batch task run by
// quarn as a process sends a message with an attachment to aiosmtpd, reads
// alice's POP3 mailbox of dovecot, saves the attachment and marks the order
// it handled. The stored message is read back with Python's email package,
// the saved file against the bytes the test seeded, the order by SQL; with
// the activity log on, no line of it holds a password.
#include <gtest/gtest.h>
#include <stdio.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "gui/frame/app_job.h"
#include "gui/frame/engine_run.h"
#include "integration/mail/mail_servers.h"

namespace {

// 300 bytes of every value, base64 in lines of 76 as a sender writes them.
std::string attachment_bytes() {
  std::string b;
  // Since 7 is odd, the first 256 steps hit every byte value once, and the remaining 44 repeat the
  // start. The bytes begin 3, 10, 17; i = 36 gives 255, and i = 37 wraps to 6.
  for (int i = 0; i < 300; ++i) b.push_back(static_cast<char>((i * 7 + 3) & 0xff));
  return b;
}

std::string base64_lines(const std::string& in) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out, line;
  // Three bytes form a 24-bit number that is cut into four 6-bit indexes. At the end of the input
  // missing bytes count as 0 and their places become "=". The 300 bytes of the attachment divide
  // by three, so they give 400 characters without padding.
  for (size_t i = 0; i < in.size(); i += 3) {
    const unsigned a = static_cast<unsigned char>(in[i]);
    const unsigned b = i + 1 < in.size() ? static_cast<unsigned char>(in[i + 1]) : 0;
    const unsigned c = i + 2 < in.size() ? static_cast<unsigned char>(in[i + 2]) : 0;
    const unsigned v = a << 16 | b << 8 | c;
    line += t[v >> 18 & 63];
    line += t[v >> 12 & 63];
    line += i + 1 < in.size() ? t[v >> 6 & 63] : '=';
    line += i + 2 < in.size() ? t[v & 63] : '=';
    // A line grows by four characters at a time and 76 is a multiple of four, so it meets this
    // length exactly, after 57 bytes.
    if (line.size() == 76) {
      out += line + "\r\n";
      line.clear();
    }
  }
  // The rest, 20 of the 400 characters, also ends in CRLF, so that the closing boundary after it
  // starts on a line of its own.
  if (!line.empty()) out += line + "\r\n";
  return out;
}

std::string seeded_invoice() {
  return "From: =?UTF-8?Q?J=C3=BCrgen?= <juergen@example.test>\r\n"
         "To: alice@example.test\r\n"
         "Subject: =?UTF-8?B?UmVjaG51bmcgTnIuIDc=?=\r\n"
         "MIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"xx\"\r\n"
         "\r\n"
         "--xx\r\n"
         "Content-Type: text/plain; charset=us-ascii\r\n"
         "\r\n"
         "See the invoice.\r\n"
         "--xx\r\n"
         "Content-Type: application/octet-stream\r\n"
         "Content-Disposition: attachment; filename=\"invoice7.bin\"\r\n"
         "Content-Transfer-Encoding: base64\r\n"
         "\r\n" +
         base64_lines(attachment_bytes()) + "--xx--\r\n";
}

// The command's standard output.
std::string command_output(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  // A command that cannot be started gives empty output, which the caller's comparison then
  // reports.
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// description() turns a list of expressions into an application and run_lines() has the engine run
// it. What the expressions returned comes back as the lines of the output file, so the tests check
// the built-ins only through a real process.
class MailJob : public SAMPLE_JOB {
 protected:
  // Order 1 is read; each line is an expression written by an output form;
  // "=update" before a line stores that expression into the order's Status.
  std::string description(const std::vector<std::string>& lines) {
    // The range limits the task to order 1, so the record suffix and every operation in it run
    // once. The list of expressions already holds one entry, used by the range.
    nlohmann::json task = nlohmann::json::parse(R"J({"id": 1, "name": "Mail", "output_file": "mail.txt",
      "file": 2, "key": 1, "expressions": ["1"],
      "columns": [{"name": "OrderId", "field": "OrderId"}, {"name": "Status", "field": "Status"}],
      "ranges": [{"column": "OrderId", "from": 1, "to": 1}],
      "forms": [], "handlers": [{"when": "record_suffix", "operations": []}]})J");
    for (const std::string& line : lines) {
      // rfind with position 0 tests for the prefix only. It is eight characters long, which is
      // what substr(8) cuts off.
      const bool update = line.rfind("=update ", 0) == 0;
      task["expressions"].push_back(update ? line.substr(8) : line);
      // Expressions are numbered from 1, so the size after the push is the new one's number; the
      // first line gets 2.
      const size_t e = task["expressions"].size();
      if (update) {
        task["handlers"][0]["operations"].push_back({{"op", "update"}, {"column", "Status"}, {"expr", e}});
        // An update line writes nothing to the output file, so the results hold one entry fewer
        // for each.
        continue;
      }
      const std::string form = "Line " + std::to_string(task["forms"].size() + 1);
      task["forms"].push_back(
          {{"name", form}, {"area", "detail"}, {"items", {{{"expr", e}, {"x", 0}, {"y", 0}, {"width", 70}}}}});
      // The operations keep the order of the lines. The tests depend on this, as a connect has to
      // run before the calls that use its session.
      task["handlers"][0]["operations"].push_back({{"op", "output"}, {"form", form}});
    }
    nlohmann::json d = nlohmann::json::parse(slurp(QUARN_SOURCE_DIR "/data/apps/sample_orders.json"));
    // The sample application is kept apart from two changes: program 1 now only calls program 2,
    // and program 2 becomes the mail task.
    for (nlohmann::json& p : d["programs"]) {
      if (p["id"] == 1) p["task"]["handlers"][0]["operations"] = nlohmann::json::parse(R"([{"op": "call", "program": 2}])");
      if (p["id"] == 2) p["task"] = task;
    }
    return d.dump();
  }
  // Empty lines of the output are dropped, so an expression that yields "" leaves no entry and the
  // later ones move up. The exit code is compared here, with the engine's output shown if it
  // differs.
  std::vector<std::string> run_lines(const std::vector<std::string>& lines, const std::string& env = "",
                                     int exit_code = 0) {
    EXPECT_EQ(app_kvf_write(description(lines), "mail.json", dir_ + "/mail.kvf"), "");
    engine_settings_write(dir_, dir_ + "/mail.kvf", dir_ + "/sample.db", env);
    const RUN r = run_engine(dir_, "", "QNENV='" + dir_ + "/quarn.ini' ");
    EXPECT_EQ(r.code, exit_code) << r.out;
    std::vector<std::string> got;
    for (const std::string& line : slurp_lines(dir_ + "/mail.txt"))
      if (!line.empty()) got.push_back(line);
    return got;
  }
  // Str pads the number to the picture's width and Trim takes the blanks off, so a test can
  // compare with "0".
  static std::string num(const std::string& e) { return "Trim(Str(" + e + ",'6N'))"; }
  // Nothing is escaped, so the text must not contain a single quote.
  static std::string q(const std::string& s) { return "'" + s + "'"; }
};

TEST_F(MailJob, SendsWithAnAttachmentReadsPop3SavesAndMarksTheOrder) {
  mailtest::SMTP_SERVER smtp;
  ASSERT_TRUE(smtp.start("carol", "pw7"));
  mailtest::DOVECOT dc;
  ASSERT_TRUE(dc.start()) << mailtest::read_file(dc.dir + "/log/dovecot.log");
  dc.seed("alice", "", "1.a", seeded_invoice());

  std::string sent;
  for (int i = 0; i < 1000; ++i) sent.push_back(static_cast<char>((i * 31 + 5) % 256));
  mailtest::write_file(dir_ + "/order1.bin", sent);
  // The folder has to exist before the task saves the attachment into it.
  std::filesystem::create_directories(dir_ + "/in");
  const std::string smtp_at = "127.0.0.1:" + std::to_string(smtp.port);
  const std::string pop_at = "127.0.0.1:" + std::to_string(dc.pop3_port);

  // Twelve lines give eleven results, because the update writes none. The sending session is
  // closed before the mailbox is opened, and the last line asks for the code of the disconnect
  // before it. In the subject, A is the task's first column, the order's number, which makes
  // "Order 1".
  const std::vector<std::string> got = run_lines({
      num("MailConnect(1," + q(smtp_at) + ",'carol','pw7')"),
      num("MailSend('shop@example.test','bob@example.test','','','Order '&Trim(Str(A,'8')),"
          "'Your order is on its way.'," + q(dir_ + "/order1.bin") + ")"),
      num("MailDisconnect(1,'FALSE'LOG)"),
      num("MailConnect(2," + q(pop_at) + ",'alice','secret')"),
      "MailMsgSubj(1)",
      "MailMsgFrom(1)",
      num("MailMsgFiles(1)"),
      "MailMsgFile(1,1)",
      num("MailFileSave(1,1," + q(dir_ + "/in/") + ",'FALSE'LOG)"),
      "=update IF(MailMsgFile(1,1)='invoice7.bin','M','X')",
      num("MailDisconnect(2,'FALSE'LOG)"),
      num("MailLastRC()"),
  });
  EXPECT_EQ(got, (std::vector<std::string>{"0", "0", "0", "1", "Rechnung Nr. 7", "J\xfcrgen <juergen@example.test>",
                                           "1", "invoice7.bin", "0", "0", "0"}));

  // The message as the server stored it, read by Python's email package.
  const std::string eml = smtp.message(1);
  ASSERT_FALSE(eml.empty());
  // The whole envelope is compared, so an extra recipient or a send without login would fail here.
  EXPECT_EQ(smtp.envelope(1), "from shop@example.test\nrcpt bob@example.test\nauth yes\n");
  mailtest::write_file(dir_ + "/sent.eml", eml);
  // The attachment is printed as hex, which keeps its bytes from being mistaken for line breaks or
  // text in the output.
  const std::string parsed = command_output(
      "/usr/bin/python3 -c \"import email,sys\n"
      "m=email.message_from_binary_file(open(sys.argv[1],'rb'))\n"
      "print(m['Subject']); print(m['To'])\n"
      "for p in m.walk():\n"
      "  if p.get_filename(): print(p.get_filename()); print(p.get_payload(decode=True).hex())\n"
      "  elif p.get_content_type()=='text/plain': print(p.get_payload(decode=True).decode().strip())\n\" '" +
      dir_ + "/sent.eml'");
  std::string hex;
  // The loop variable is unsigned because a negative char would give a negative index. The first
  // byte, 5, becomes "05".
  for (unsigned char c : sent) {
    static const char* h = "0123456789abcdef";
    hex += h[c >> 4];
    hex += h[c & 15];
  }
  EXPECT_EQ(parsed, "Order 1\nbob@example.test\nYour order is on its way.\norder1.bin\n" + hex + "\n");

  // The saved attachment, byte for byte; the order marked, the others not.
  EXPECT_EQ(mailtest::read_file(dir_ + "/in/invoice7.bin"), attachment_bytes());
  const std::vector<SAMPLE_ORDER> all = orders();
  // The next lines read the first order, so an empty table has to stop the test.
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all[0].id, 1);
  EXPECT_EQ(all[0].status, std::optional<std::string>("M"));
  // The range covers order 1 alone; an "M" on another order would mean the update ran on more
  // records.
  for (size_t i = 1; i < all.size(); ++i) EXPECT_NE(all[i].status, std::optional<std::string>("M")) << all[i].id;
  // Disconnecting without deleting kept the message.
  EXPECT_EQ(dc.files_in("alice"), 1);
}

TEST_F(MailJob, NoPasswordInTheActivityLog) {
  mailtest::SMTP_SERVER smtp;
  ASSERT_TRUE(smtp.start("carol", "Smtp-Pass-91"));
  mailtest::DOVECOT dc;
  ASSERT_TRUE(dc.start()) << mailtest::read_file(dc.dir + "/log/dovecot.log");
  dc.seed("alice", "", "1.a", seeded_invoice());
  const std::string log = dir_ + "/activity.log";
  // The trigger aborts any update that sets Status to "Z", which makes the last line of the task
  // fail in the database.
  sqlite_file_exec(dir_ + "/sample.db",
                   "CREATE TRIGGER no_z BEFORE UPDATE ON orders WHEN NEW.Status = 'Z' "
                   "BEGIN SELECT RAISE(ABORT, 'status Z refused'); END");
  // The refused update ends the run with exit code 1, which is why 1 is passed at the end. The six
  // lines before it have already been written by then.
  const std::vector<std::string> got = run_lines(
      {
          num("MailConnect(1,'127.0.0.1:" + std::to_string(smtp.port) + "','carol','Smtp-Pass-91')"),
          num("MailSend('shop@example.test','bob@example.test','','','Hello','Body','')"),
          // A refused login and its error text, then a good one.
          num("MailConnect(2,'127.0.0.1:" + std::to_string(dc.pop3_port) + "','alice','Wrong-Pass-37')"),
          "MailError(MailLastRC())",
          num("MailConnect(2,'127.0.0.1:" + std::to_string(dc.pop3_port) + "','alice','secret')"),
          num("MailDisconnect(2,'FALSE'LOG)"),
          // A write the database refuses: an error, which the log records
          // whatever its filters.
          "=update 'Z'",
      },
      "LoadMonitor = Y\r\nMonitor2File = " + log + "\r\n", 1);
  // The count must be right before the entries are read by index.
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[0], "0");
  EXPECT_EQ(got[1], "0");
  // The refused login gives a negative code, and the next expression turns that code into its
  // text. The good login after it shows that the refusal does not block a new attempt.
  EXPECT_LT(std::stoi(got[2]), 0);
  EXPECT_EQ(got[3], "The server refused the login.");
  EXPECT_EQ(got[4], "1");
  EXPECT_EQ(got[5], "0");
  // The log holds the refused write, and no password anywhere.
  const std::string activity = slurp(log);
  // This also proves that the log was written at all; in an empty file, finding no password would
  // mean nothing.
  EXPECT_NE(activity.find("ERROR >>>> Unexpected data access error on the table Orders"), std::string::npos)
      << activity;
  // The engine's error file and the task's own output are searched as well, since the text of a
  // refused login could carry the password there too.
  for (const std::string& file : {log, dir_ + "/qnerror.log", dir_ + "/mail.txt"}) {
    const std::string text = slurp(file);
    for (const char* secret : {"Smtp-Pass-91", "Wrong-Pass-37", "secret"})
      EXPECT_EQ(text.find(secret), std::string::npos) << file << ": " << text;
  }
}

}  // namespace
