// Remote server links over the TCP gateway and the test data server: the
// gateway table, log-on, the credential questions, lost connections, idle
// log-off, keep-alive, damaged replies and TLS.
#include "fm/remote/remote_link.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/core/byte_codec.h"
#include "fm/ctx/dbms_start.h"
#include "fm/remote/remote_io.h"
#include "remote_fixture.h"
#include "settings/sect_hooks.h"
#include "support/monitor_file.h"
#include "support/shown_messages.h"

namespace {

using RemoteLink = REMOTE_FIXTURE;

// A normal reply: status 0, the three words and the items.
std::vector<uint8_t> reply_bytes(int32_t result, const std::vector<uint8_t>& items = {}, int32_t length_word = -1) {
  std::vector<uint8_t> b(18, 0);
  bytes::put_le32(b.data() + 14, static_cast<uint32_t>(result));
  b.insert(b.end(), items.begin(), items.end());
  bytes::put_le32(b.data(), static_cast<uint32_t>(length_word >= 0 ? length_word : static_cast<int32_t>(b.size())));
  return b;
}

std::vector<uint8_t> le32(int32_t v) {
  std::vector<uint8_t> b(4);
  bytes::put_le32(b.data(), static_cast<uint32_t>(v));
  return b;
}

TEST_F(RemoteLink, TheGatewayTableHasPlaceholdersAroundTheLoadedGateway) {
  start();
  ASSERT_NE(comm_entry(0), nullptr);
  EXPECT_STREQ(comm_entry(0)->name, "None");
  EXPECT_EQ(comm_gateway_name(0), nullptr);
  EXPECT_STREQ(comm_gateway_name(1), "TCP/TLS");
  EXPECT_STREQ(comm_gateway_version(1), "1.0");
  EXPECT_STREQ(comm_entry(1)->text, "");  // the engine's own empty text
  EXPECT_STREQ(comm_entry(2)->name, "Unknown");
  EXPECT_EQ(comm_gateway_name(2), nullptr);
  EXPECT_EQ(comm_gateway_version(2), nullptr);
  EXPECT_EQ(comm_entry(10), nullptr);
  EXPECT_EQ(comm_entry(1)->use_count, 1);
}

TEST_F(RemoteLink, LogOnSendsOnlyTheDatabasesTheServerServes) {
  start();
  ASSERT_EQ(logon(), 0);
  EXPECT_EQ(server->last_connect_user(), "alice");
  EXPECT_EQ(server->logon_databases(), std::vector<std::string>{"SALES"});
  EXPECT_EQ(server->logon_passwords(), std::vector<std::string>{"dbpw"});
  ASSERT_NE(link(), nullptr);
  EXPECT_EQ(link()->connected, 1);
  EXPECT_TRUE(link()->saved);
  // A second log-on of a connected link sends nothing.
  ASSERT_EQ(logon(), 0);
  EXPECT_EQ(server->count(REQ_LOGON), 1);
  EXPECT_EQ(server->connections(), 1);
}

TEST_F(RemoteLink, WrongServerCredentialsRefuseTheConnection) {
  DATA_SERVER_OPTIONS o;
  o.user = "alice";
  o.password = "other";
  start(o);
  EXPECT_EQ(logon(), COMM_CONNECT_FAILED);
  EXPECT_EQ(link()->connected, 0);
  EXPECT_EQ(server->count(REQ_LOGON), 0);
}

TEST_F(RemoteLink, AnAddressOfNoneIsLocalWhateverItsType) {
  start({}, 5, "OFFLINE=2,NONE,u,p,0,,0\n");
  SERVER_DEF* r = row("OFFLINE");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->comm, 1);
  EXPECT_EQ(logon("OFFLINE"), 0);
  EXPECT_EQ(r->comm, 0);
  EXPECT_EQ(server->connections(), 0);
}

TEST_F(RemoteLink, AServerWithoutGatewayAnswers4001) {
  start({}, 5, "FAR=3,tcp://127.0.0.1:1,u,p,0,,0\n");
  EXPECT_EQ(logon("FAR"), COMM_NO_GATEWAY);
}

TEST_F(RemoteLink, AnAddressThatCannotBeReachedRefusesTheConnection) {
  start();
  SERVER_DEF* r = row("REMOTE");
  // A port that was just free: nothing listens there.
  int32_t closed_port;
  {
    DATA_SERVER gone;
    closed_port = gone.port();
  }
  for (const std::string& address :
       {"tcp://127.0.0.1:" + std::to_string(closed_port), std::string("127.0.0.1"), std::string("ftp://127.0.0.1:5"),
        std::string("tcp://127.0.0.1:80;unknown=1"), std::string("tcp://:80")}) {
    sect_text_set(&r->address, address.c_str());
    EXPECT_EQ(logon(), COMM_CONNECT_FAILED) << address;
    EXPECT_EQ(link()->connected, 0) << address;
  }
}

TEST_F(RemoteLink, TheAlternateServerIsTriedOnce) {
  start({}, 5, "SPARE=2,ADDRESS,alice,secret,0,,0\n");
  sect_text_set(&row("SPARE")->address, server->address().c_str());
  SERVER_DEF* r = row("REMOTE");
  sect_text_set(&r->address, "tcp://127.0.0.1:1");
  sect_text_set(&r->alternate, "SPARE");
  ASSERT_EQ(logon(), 0);
  EXPECT_EQ(link()->connected, 1);
  EXPECT_EQ(server->count(REQ_LOGON), 1);
}

TEST_F(RemoteLink, AServerWithoutStoredPasswordAsksThroughTheDialog) {
  start({}, 5, "ASK=2,ADDRESS,,,0,,0\n");
  SERVER_DEF* r = row("ASK");
  ASSERT_NE(r, nullptr);
  sect_text_set(&r->address, server->address().c_str());
  ui.answer = 0;
  EXPECT_EQ(logon("ASK"), 63);
  EXPECT_EQ(ui.server_dialogs, 1);
  EXPECT_EQ(ui.shown_name, "ASK");
  ui.answer = 1;
  EXPECT_EQ(logon("ASK"), 0);
  EXPECT_EQ(server->last_connect_user(), "dlg-user");
}

TEST_F(RemoteLink, ADatabaseQuestionShowsTheTextsItCarries) {
  start();
  server->ask_on_logon(STATUS_DB_LOGIN, "dbuser", "old", "dlg-user");
  ASSERT_EQ(logon(), 0);
  EXPECT_EQ(ui.db_dialogs, 1);
  EXPECT_EQ(ui.shown_user, "dbuser");
  EXPECT_EQ(ui.shown_password, "old");
  EXPECT_EQ(server->last_answer(), REQ_DB_LOGIN);
  EXPECT_EQ(server->last_answer_user(), "dlg-user");
}

TEST_F(RemoteLink, ACancelledQuestionIsAnsweredWith26AndEmptyTexts) {
  start();
  server->ask_on_logon(STATUS_DB_LOGIN, "dbuser", "old", "dlg-user");
  ui.answer = 0;
  EXPECT_EQ(logon(), 63);
  EXPECT_EQ(server->last_answer(), REQ_LOGIN_REFUSED);
  EXPECT_EQ(server->last_answer_user(), "");
  EXPECT_EQ(server->last_answer_password_length(), 0);
  EXPECT_EQ(link()->connected, 0);
}

TEST_F(RemoteLink, InBackgroundAQuestionIsRefusedWithoutTheUserInterface) {
  start();
  // Message 140 (its text "#140") goes to the error log: the activity log
  // the start-up installs, in file mode over the main settings; no
  // context's sink shows it.
  SHOWN_MESSAGES shown({REMOTE_LOGIN_IN_BACKGROUND_MSG});
  ASSERT_TRUE(shown.loaded);
  MONITOR_FILE log(env_.rec);
  BACKGROUND_MODE_SCOPE background(true);
  server->ask_on_logon(STATUS_SERVER_LOGIN, "", "", "alice");
  EXPECT_EQ(logon(), 63);
  EXPECT_EQ(ui.server_dialogs, 0);
  EXPECT_EQ(server->last_answer(), REQ_LOGIN_REFUSED);
  EXPECT_EQ(log.texts_from(">>>>  ERROR >>>> "), std::vector<std::string>{">>>>  ERROR >>>> #140"});
  EXPECT_TRUE(shown.lines.empty());
}

TEST_F(RemoteLink, ALostReadIsSentAgainOnANewConnection) {
  start();
  ASSERT_EQ(logon(), 0);
  server->drop_next(REQ_ERROR_TEXT);
  char text[513];
  EXPECT_EQ(remote_error_text(*ctx, index("REMOTE"), "orders", 1, text, sizeof text), 0);
  EXPECT_STREQ(text, "remote error on orders");
  EXPECT_EQ(server->count(REQ_ERROR_TEXT), 2);
  // The request sent again is the one that was lost, byte for byte.
  const auto sent = server->requests(REQ_ERROR_TEXT);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1], sent[0]);
  EXPECT_EQ(sent[1].size(), 6u + 4 + 7 + 4);
  EXPECT_EQ(server->count(REQ_LOGON), 2);
  EXPECT_EQ(server->connections(), 2);
  EXPECT_EQ(link()->connected, 1);
}

TEST_F(RemoteLink, ASecondLossGivesTheLinkError) {
  start();
  ASSERT_EQ(logon(), 0);
  server->drop_next(REQ_ERROR_TEXT);
  server->drop_next(REQ_ERROR_TEXT);
  char text[513];
  EXPECT_EQ(remote_error_text(*ctx, index("REMOTE"), "orders", 1, text, sizeof text), COMM_LINK_ERROR);
  EXPECT_EQ(server->count(REQ_ERROR_TEXT), 2);
}

TEST_F(RemoteLink, ALostChangeIsNotSentTwice) {
  start();
  ASSERT_EQ(logon(), 0);
  server->drop_next(REQ_FS_OP);
  EXPECT_EQ(remote_fs_op(*ctx, index("REMOTE"), 'D', "/data/a.txt", ""), COMM_LINK_ERROR);
  EXPECT_EQ(server->count(REQ_FS_OP), 1);
  EXPECT_TRUE(server->fs_ops().empty());
}

TEST_F(RemoteLink, ALossOnABusyLinkGivesTheLinkErrorAtOnce) {
  start();
  ASSERT_EQ(logon(), 0);
  int32_t h = 0;
  ASSERT_EQ(remote_io_open(*ctx, index("REMOTE"), "(REMOTE)/tmp/x.txt", 'W', 'N', 'S', 0, nullptr, nullptr, 0, &h), 0);
  EXPECT_EQ(link()->open_io, 1);
  server->drop_next(REQ_ERROR_TEXT);
  char text[513];
  EXPECT_EQ(remote_error_text(*ctx, index("REMOTE"), "orders", 1, text, sizeof text), COMM_LINK_ERROR);
  EXPECT_EQ(server->connections(), 1);
  EXPECT_EQ(server->count(REQ_LOGON), 1);
}

TEST_F(RemoteLink, ALongErrorTextIsCutTo512) {
  start();
  ASSERT_EQ(logon(), 0);
  const std::string table(700, 't');
  char text[513];
  ASSERT_EQ(remote_error_text(*ctx, index("REMOTE"), table.c_str(), 1, text, sizeof text), 0);
  EXPECT_EQ(std::strlen(text), 512u);
  EXPECT_EQ(std::string(text, 16), "remote error on ");
}

TEST_F(RemoteLink, TheErrorTextOfARemoteDatabaseComesFromItsServer) {
  start();
  char text[512];
  int32_t native = -1;
  EXPECT_EQ(dbms_error_text(*ctx, "SALES", text, &native, 1), 0);
  EXPECT_STREQ(text, "remote error on SALES");
  EXPECT_EQ(server->count(REQ_ERROR_TEXT), 1);
}

TEST_F(RemoteLink, TableExistsCarriesTheDefinition) {
  start();
  ASSERT_EQ(logon(), 0);
  server->add_table("orders_tbl");
  TEST_DSRC src(2, 0, 0, 0, 0);
  src.set_text(DSRC_TEXT_NAME, "Orders");
  src.set_text(DSRC_TEXT_PHYS, "orders_tbl");
  EXPECT_EQ(remote_table_exists(*ctx, index("REMOTE"), &src.d, "orders_tbl"), 0);
  EXPECT_EQ(remote_table_exists(*ctx, index("REMOTE"), &src.d, "missing"), 55);
}

TEST_F(RemoteLink, AnOpenDataFileKeepsTheLinkBusy) {
  start();
  ASSERT_EQ(logon(), 0);
  TEST_DSRC src(1, 0, 0, 0, 0);
  src.set_text(DSRC_TEXT_NAME, "Orders");
  int32_t h = 0, key = 0, word = 0;
  ASSERT_EQ(remote_file_open(*ctx, index("REMOTE"), &src.d, "Orders", "orders_tbl", 'R', 'W', 'N', &h, &key, &word), 0);
  EXPECT_NE(h, 0);
  EXPECT_EQ(key, 77);
  EXPECT_EQ(word, 3);
  EXPECT_EQ(link()->open_files, 1);
  EXPECT_EQ(db_link_close("REMOTE"), 0);
  EXPECT_EQ(remote_file_reopen(*ctx, index("REMOTE"), h, 'W', 'W', 'N'), 0);
  ASSERT_EQ(remote_file_close(*ctx, index("REMOTE"), h, &src.d), 0);
  EXPECT_EQ(link()->open_files, 0);
  EXPECT_EQ(server->data_files(),
            (std::vector<std::string>{"Orders:orders_tbl:R", "close with definition"}));
  EXPECT_EQ(db_link_close("REMOTE"), 1);
}

TEST_F(RemoteLink, DamagedRepliesFailTheRequestWithoutReadingPastThem) {
  start();
  ASSERT_EQ(logon(), 0);
  const int32_t s = index("REMOTE");
  char text[513];
  struct {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"shorter than the three words", [] {
         std::vector<uint8_t> b(10, 0);
         bytes::put_le32(b.data(), 10);
         return b;
       }()},
      {"a text length past the reply", reply_bytes(0, le32(100000))},
      {"a negative text length", reply_bytes(0, le32(-5))},
      {"a reply word that is neither 0 nor a question", [] {
         std::vector<uint8_t> b = reply_bytes(0, le32(0));
         bytes::put_le16(b.data() + 4, 7);
         return b;
       }()},
      {"a negative status", reply_bytes(-3, le32(0))},
      {"the link's own lost-connection result", reply_bytes(COMM_LINK_LOST, le32(0))},
      {"the link's own too-small result", reply_bytes(COMM_TOO_SMALL, le32(0))},
  };
  for (auto& c : cases) {
    server->raw_reply_next(c.bytes);
    EXPECT_EQ(remote_error_text(*ctx, s, "t", 1, text, sizeof text), COMM_LINK_ERROR) << c.what;
    EXPECT_EQ(link()->connected, 1) << c.what;
  }
}

// A status the data layer never gives fails the request; the data layer's
// own statuses (a gateway's, its errors, the I/O files', the lock file's,
// the remote ones, the dispatcher's final ones) reach the caller.
TEST_F(RemoteLink, StatusesOutsideTheDataLayersFailTheRequest) {
  start();
  ASSERT_EQ(logon(), 0);
  const int32_t s = index("REMOTE");
  char text[513];
  for (int32_t status : {1000, 1011, 1500, 1504, 3000, 3003, 4000, 4010, 10000, 10004, 100000, 100001, 123456,
                         1 << 20, 0x7FFFFFFF}) {
    server->raw_reply_next(reply_bytes(status, le32(0)));
    EXPECT_EQ(remote_error_text(*ctx, s, "t", 1, text, sizeof text), COMM_LINK_ERROR) << status;
    EXPECT_EQ(link()->connected, 1) << status;
  }
  for (int32_t status : {1, 60, 999, 1001, 1010, 1501, 1503, 3001, 3002, 4001, 4004, 4007, 4008, 10001, 10003}) {
    server->raw_reply_next(reply_bytes(status, le32(0)));
    EXPECT_EQ(remote_error_text(*ctx, s, "t", 1, text, sizeof text), status) << status;
  }
}

TEST_F(RemoteLink, AReplyAboveTheLimitFailsTheRequest) {
  start();
  REMOTE_CONFIG c = remote_config();
  c.reply_limit = 4096;
  remote_config_set(c);
  ASSERT_EQ(logon(), 0);
  std::vector<uint8_t> big = reply_bytes(0, std::vector<uint8_t>(5000, 'x'));
  server->raw_reply_next(big);
  char text[513];
  EXPECT_EQ(remote_error_text(*ctx, index("REMOTE"), "t", 1, text, sizeof text), COMM_LINK_ERROR);
  // The unread reply leaves the link closed; the next request starts a new one.
  EXPECT_EQ(link()->connected, 0);
  EXPECT_EQ(remote_error_text(*ctx, index("REMOTE"), "t", 1, text, sizeof text), 0);
  EXPECT_STREQ(text, "remote error on t");
  EXPECT_EQ(server->connections(), 2);
}

TEST_F(RemoteLink, AReplyLargerThanTheBufferGrowsIt) {
  start();
  ASSERT_EQ(logon(), 0);
  std::vector<uint8_t> items = le32(600);
  items.insert(items.end(), 600, 'e');
  // 3000 bytes more than the items need: past the 2048-byte buffer.
  items.insert(items.end(), 3000, 'p');
  const std::vector<uint8_t> padded = reply_bytes(0, items);
  server->raw_reply_next(padded);
  char text[513];
  EXPECT_EQ(remote_error_text(*ctx, index("REMOTE"), "t", 1, text, sizeof text), 0);
  EXPECT_EQ(std::strlen(text), 512u);
  EXPECT_GE(link()->msg.capacity(), static_cast<int32_t>(padded.size()));
}

TEST_F(RemoteLink, IdleLinksAreLoggedOffOnTheInjectedClock) {
  start({}, 5, "NEVER=2,ADDRESS,alice,secret,0,,0\n");
  SERVER_DEF* never = row("NEVER");
  sect_text_set(&never->address, server->address().c_str());
  ASSERT_EQ(logon(), 0);
  ASSERT_EQ(logon("NEVER"), 0);
  db_idle_timer_start();
  advance_ms(4 * 60000);
  db_idle_check();
  EXPECT_EQ(link()->connected, 1);
  EXPECT_EQ(server->count(REQ_LOGOFF), 0);
  advance_ms(60000 + 1);
  db_idle_check();
  EXPECT_EQ(link()->connected, 0);
  EXPECT_EQ(server->count(REQ_LOGOFF), 1);
  // Idle minutes 0: never closed.
  advance_ms(600 * 60000);
  db_idle_check();
  EXPECT_EQ(link("NEVER")->connected, 1);
  db_idle_timer_stop();
}

TEST_F(RemoteLink, TheIdleCheckWaitsForItsTimer) {
  start({}, 1);
  ASSERT_EQ(logon(), 0);
  db_idle_timer_start();
  advance_ms(59999);
  // Idle for longer than a minute only after the timer is due.
  link()->last_use -= 120000;
  db_idle_check();
  EXPECT_EQ(link()->connected, 1);
  advance_ms(1);
  db_idle_check();
  EXPECT_EQ(link()->connected, 0);
  db_idle_timer_stop();
}

TEST_F(RemoteLink, ABusyLinkIsNotLoggedOff) {
  start({}, 1);
  ASSERT_EQ(logon(), 0);
  int32_t h = 0;
  ASSERT_EQ(remote_io_open(*ctx, index("REMOTE"), "/tmp/x", 'W', 'N', 'S', 0, nullptr, nullptr, 0, &h), 0);
  db_idle_timer_start();
  advance_ms(10 * 60000);
  db_idle_check();
  EXPECT_EQ(link()->connected, 1);
  EXPECT_EQ(db_link_close("REMOTE"), 0);
  ASSERT_EQ(remote_io_close(*ctx, index("REMOTE"), h, 'S', 0), 0);
  advance_ms(2 * 60000);
  db_idle_check();
  EXPECT_EQ(link()->connected, 0);
  db_idle_timer_stop();
}

TEST_F(RemoteLink, ClosingALinkByName) {
  start();
  ASSERT_EQ(logon(), 0);
  EXPECT_EQ(db_link_close("NOSUCH"), 0);
  EXPECT_EQ(db_link_close("remote"), 0);  // the exact name only
  EXPECT_EQ(db_link_close("REMOTE"), 1);
  EXPECT_EQ(link()->connected, 0);
  EXPECT_EQ(server->count(REQ_LOGOFF), 1);
  EXPECT_EQ(db_link_close("REMOTE"), 0);
  // The next request logs on again with the saved credentials.
  char text[513];
  EXPECT_EQ(remote_error_text(*ctx, index("REMOTE"), "orders", 1, text, sizeof text), 0);
  EXPECT_STREQ(text, "remote error on orders");
  EXPECT_EQ(server->count(REQ_LOGON), 2);
  EXPECT_EQ(server->last_connect_user(), "alice");
  EXPECT_EQ(link()->connected, 1);
}

TEST_F(RemoteLink, ARebuiltLinkTableDropsTheOldConnections) {
  start();
  ASSERT_EQ(logon(), 0);
  db_table_reset();
  EXPECT_EQ(link()->connected, 0);
  for (int i = 0; i < 200 && server->closed() == 0; ++i) usleep(5000);
  EXPECT_EQ(server->closed(), 1);
  ASSERT_EQ(logon(), 0);
  EXPECT_EQ(server->connections(), 2);
}

TEST_F(RemoteLink, KeepAliveEveryHalfInterval) {
  start();
  REMOTE_CONFIG c = remote_config();
  c.keepalive_seconds = 10;
  remote_config_set(c);
  ASSERT_EQ(logon(), 0);
  remote_keepalive_start();
  advance_ms(4999);
  remote_keepalive_check();
  EXPECT_EQ(server->count(REQ_KEEPALIVE), 0);
  advance_ms(1);
  remote_keepalive_check();
  EXPECT_EQ(server->count(REQ_KEEPALIVE), 1);
  advance_ms(5000);
  remote_keepalive_check();
  EXPECT_EQ(server->count(REQ_KEEPALIVE), 2);
  remote_keepalive_stop();
}

TEST_F(RemoteLink, TheLastContextLogsOffEveryLink) {
  start();
  ASSERT_EQ(logon(), 0);
  ctx->fm_term();
  ctx.reset();
  EXPECT_EQ(server->count(REQ_LOGOFF), 1);
}

TEST_F(RemoteLink, ALoopbackAddressWithoutSchemeIsPlainTcp) {
  start();
  sect_text_set(&row("REMOTE")->address, ("127.0.0.1:" + std::to_string(server->port())).c_str());
  EXPECT_EQ(logon(), 0);
}

class RemoteTls : public REMOTE_FIXTURE {};

TEST_F(RemoteTls, TheHostNameIsCheckedAgainstTheCertificate) {
  DATA_SERVER_OPTIONS o;
  o.tls = true;
  start(o);
  const std::string port = std::to_string(server->port());
  struct {
    std::string address;
    int32_t result;
  } cases[] = {
      {"tls://localhost:" + port + ";ca=" + server->ca_file(), 0},
      // Plain TCP to a TLS server: no answer within the time-out.
      {"127.0.0.1:" + port + ";timeout=300", COMM_CONNECT_FAILED},
  };
  for (const auto& c : cases) {
    sect_text_set(&row("REMOTE")->address, c.address.c_str());
    EXPECT_EQ(logon(), c.result) << c.address;
    if (link()->connected) {
      EXPECT_EQ(db_link_close("REMOTE"), 1);
    }
  }
}

TEST_F(RemoteTls, ACertificateForAnotherHostIsRefused) {
  DATA_SERVER_OPTIONS o;
  o.tls = true;
  o.cert_names = "DNS:other.test";
  start(o);
  EXPECT_EQ(logon(), COMM_CONNECT_FAILED);
  EXPECT_EQ(server->count(REQ_LOGON), 0);
}

TEST_F(RemoteTls, ALinkOverTlsVerifiesTheServer) {
  DATA_SERVER_OPTIONS o;
  o.tls = true;
  start(o);
  ASSERT_EQ(logon(), 0);
  char text[513];
  EXPECT_EQ(remote_error_text(*ctx, index("REMOTE"), "orders", 1, text, sizeof text), 0);
  EXPECT_STREQ(text, "remote error on orders");
}

TEST_F(RemoteTls, AServerTheCaDoesNotKnowIsRefused) {
  DATA_SERVER_OPTIONS o;
  o.tls = true;
  start(o, 5, "", "SALES=5,,REMOTE,,,/data/sales,dbuser,dbpw\n");
  SERVER_DEF* r = row("REMOTE");
  const std::string plain_tls = "tls://127.0.0.1:" + std::to_string(server->port());
  sect_text_set(&r->address, plain_tls.c_str());
  EXPECT_EQ(logon(), COMM_CONNECT_FAILED);
  // Without a scheme a loopback address is plain TCP, which the TLS server
  // does not speak either.
  EXPECT_EQ(server->count(REQ_LOGON), 0);
}

// Requests over plain TCP and over TLS are answered without a round-trip
// delay: 200 exchanges average well under one delayed acknowledgement
// (40 ms) each.
class RemoteExchange : public REMOTE_FIXTURE, public ::testing::WithParamInterface<bool> {};

TEST_P(RemoteExchange, TakesNoRoundTripDelay) {
  DATA_SERVER_OPTIONS o;
  o.tls = GetParam();
  start(o);
  ASSERT_EQ(logon(), 0);
  constexpr int N = 200;
  char text[513];
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < N; ++i) ASSERT_EQ(remote_error_text(*ctx, index("REMOTE"), "orders", 1, text, sizeof text), 0);
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count() / N;
  RecordProperty("exchange_us_each", std::to_string(us));
  EXPECT_LT(us, 10000);
  EXPECT_EQ(server->count(44), N);
}

INSTANTIATE_TEST_SUITE_P(Links, RemoteExchange, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Tls" : "Tcp"; });

}  // namespace
