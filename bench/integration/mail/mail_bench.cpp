// The mail session's send and IMAP read beside the curl command doing the
// same exchange with the same server.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "integration/mail/mail_servers.h"
#include "integration/mail/mail_session.h"
#include "platform/mail.h"

namespace {

// Runs a command line quietly; false unless it exits 0.
bool run(const std::string& cmd) {
  const int status = std::system((cmd + " >/dev/null 2>&1").c_str());
  if (status != 0 && std::getenv("QUARN_BENCH_VERBOSE")) std::fprintf(stderr, "%s: status %d\n", cmd.c_str(), status);
  return status == 0;
}

struct SMTP_RIG {
  mailtest::SMTP_SERVER smtp;
  std::string dir, attachment, message;
  bool ok = false;
  SMTP_RIG() {
    if (!smtp.start("carol", "pw7")) return;
    dir = mailtest::make_temp_dir("bench");
    attachment = dir + "/big.bin";
    std::string bytes(1 << 20, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    mailtest::write_file(attachment, bytes);
    // The message the session composes, for curl to upload as it is.
    std::string composed, from;
    std::vector<std::string> rcpt;
    if (plat::mail_compose(compose(), &composed, &from, &rcpt) != 0) return;
    message = dir + "/message.eml";
    mailtest::write_file(message, composed);
    ok = true;
  }
  ~SMTP_RIG() {
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
  plat::MAIL_COMPOSE compose() const {
    plat::MAIL_COMPOSE m;
    m.from = "sender@example.test";
    m.to = "alice@example.test";
    m.subject = "Report";
    m.text = "The month's figures.\r\n";
    m.attachments.push_back({attachment, "big.bin", {}});
    return m;
  }
};

SMTP_RIG& smtp_rig() {
  static SMTP_RIG rig;
  return rig;
}

void BM_MailSend1MiB(benchmark::State& state) {
  SMTP_RIG& rig = smtp_rig();
  if (!rig.ok) return state.SkipWithError("aiosmtpd did not start");
  MAIL_SESSION s(nullptr);
  MAIL_SETTINGS settings;
  settings.allow_plain = true;
  const plat::MAIL_COMPOSE m = rig.compose();
  for (auto _ : state) {
    if (s.connect(MAIL_PROTO_SMTP, "127.0.0.1", rig.smtp.port, "carol", "pw7", settings) != 0 || s.send(m) != 0)
      return state.SkipWithError("send failed");
    s.disconnect(MAIL_PROTO_SMTP, false);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) << 20);
}
BENCHMARK(BM_MailSend1MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// The composing alone (the attachment read and encoded), no server.
void BM_MailCompose1MiB(benchmark::State& state) {
  SMTP_RIG& rig = smtp_rig();
  if (!rig.ok) return state.SkipWithError("aiosmtpd did not start");
  const plat::MAIL_COMPOSE m = rig.compose();
  for (auto _ : state) {
    std::string composed, from;
    std::vector<std::string> rcpt;
    if (plat::mail_compose(m, &composed, &from, &rcpt) != 0) return state.SkipWithError("compose failed");
    benchmark::DoNotOptimize(composed.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) << 20);
}
BENCHMARK(BM_MailCompose1MiB)->Unit(benchmark::kMillisecond);

void BM_CurlUpload1MiB(benchmark::State& state) {
  SMTP_RIG& rig = smtp_rig();
  if (!rig.ok) return state.SkipWithError("aiosmtpd did not start");
  const std::string cmd = "curl -s --url smtp://127.0.0.1:" + std::to_string(rig.smtp.port) +
                          " --user carol:pw7 --mail-from sender@example.test --mail-rcpt alice@example.test"
                          " --upload-file " + rig.message;
  for (auto _ : state) {
    if (!run(cmd)) return state.SkipWithError("curl failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) << 20);
}
BENCHMARK(BM_CurlUpload1MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

struct IMAP_RIG {
  mailtest::DOVECOT dovecot;
  bool ok = false;
  IMAP_RIG() {
    if (!dovecot.start()) return;
    for (int i = 1; i <= 100; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "%03d.bench:2,", i);
      dovecot.seed("alice", "", name,
                   "From: bob@example.test\r\nTo: alice@example.test\r\nSubject: Order " + std::to_string(i) +
                       "\r\nDate: Thu, 17 Dec 2026 10:00:00 +0000\r\n\r\n" + std::string(2000, 'x') + "\r\n");
    }
    ok = true;
  }
};

IMAP_RIG& imap_rig() {
  static IMAP_RIG rig;
  return rig;
}

void BM_ImapSubjects100(benchmark::State& state) {
  IMAP_RIG& rig = imap_rig();
  if (!rig.ok) return state.SkipWithError("dovecot did not start");
  MAIL_SESSION s(nullptr);
  MAIL_SETTINGS settings;
  settings.allow_plain = true;
  for (auto _ : state) {
    if (s.connect(MAIL_PROTO_IMAP, "127.0.0.1", rig.dovecot.imap_port, "alice", "secret", settings) != 0)
      return state.SkipWithError("IMAP connect failed");
    size_t total = 0;
    for (int i = 1; i <= s.count(); ++i) {
      if (s.load(i) != 0) return state.SkipWithError("load failed");
      total += s.field_text("Subject").size();
    }
    if (s.count() != 100) return state.SkipWithError("not 100 messages");
    benchmark::DoNotOptimize(total);
    s.disconnect(2, false);
  }
}
BENCHMARK(BM_ImapSubjects100)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CurlImapSubjects100(benchmark::State& state) {
  IMAP_RIG& rig = imap_rig();
  if (!rig.ok) return state.SkipWithError("dovecot did not start");
  const std::string cmd = "curl -s 'imap://127.0.0.1:" + std::to_string(rig.dovecot.imap_port) +
                          "/INBOX;MAILINDEX=[1-100];SECTION=HEADER.FIELDS%20(SUBJECT)' --user alice:secret";
  // Once: curl's output holds the hundred subjects.
  if (FILE* p = ::popen((cmd + " 2>/dev/null").c_str(), "r")) {
    int subjects = 0;
    char line[256];
    while (std::fgets(line, sizeof line, p))
      if (std::strncmp(line, "Subject: Order ", 15) == 0) ++subjects;
    ::pclose(p);
    if (subjects != 100) return state.SkipWithError("curl did not fetch 100 subjects");
  }
  for (auto _ : state) {
    if (!run(cmd)) return state.SkipWithError("curl failed");
  }
}
BENCHMARK(BM_CurlImapSubjects100)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

