// The library over the loopback transport: the server calls against calls
// queued by the requester side, the transport's faults, the requester side
// against a test server.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/rq/rq.h"
#include "platform/rq/rq_loop.h"
#include "platform/thread.h"
#include "rq_test_server.h"


namespace {

// Runs both ends of the request library in one process: a requester blocks in QNReqExecuteRequest
// on a thread of its own while the test thread plays the server with MRGWaitRequest,
// MRGRecvRequest and MRGSendResponse. The two ends meet at an address such as "loop:engine", which
// MRGStartup registers and the requester names. The fixture starts the server side before its
// tests and cleans it up after them; the other tests that need a server start it themselves. The
// usual order is build, send, wait, read, answer and join, after which the sender's fields may be
// read and the request ended.
constexpr const char* kAddress = "loop:engine";

// Sends a request from a thread of its own; the reply lands in the fields.
struct SENDER {
  // Has to be set before send(), because the thread reads it when it runs.
  int32_t handle = -1;
  // result and status start at 1, so a 0 seen later was written by the call and is not a leftover.
  int32_t result = 1, status = 1, rc2 = 0, count = 0;
  char message[200] = {};
  plat::thread thread;
  // The thread captures this, so the object must stay alive and in place until the join. The
  // fields are plain, not atomic, so read them after the join.
  void send(const char* address = kAddress) {
    thread = plat::thread([this, address] {
      result = QNReqExecuteRequest(handle, address, &status, &rc2, nullptr, 0, &count, message, sizeof message);
    });
  }
};

class RqLoop : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(MRGStartup("Mrg", 0, "", 1, kAddress, "", "", 0, "", nullptr, nullptr, nullptr), 0); }
  void TearDown() override { MRGCleanup(); }

  // Waits for the next request and reads it.
  static int32_t next() {
    // The checks here are EXPECT because a fatal ASSERT needs a function returning void. After a
    // failed wait the caller still gets h, which is 0 if the wait did not set it.
    int32_t h = 0;
    EXPECT_EQ(MRGWaitRequest(&h), 0);
    EXPECT_EQ(MRGRecvRequest(h), 0);
    return h;
  }
};

TEST_F(RqLoop, TheArgumentListSurvivesRepeatedDetailCalls) {
  SENDER s;
  s.handle = program_request("P1");
  MRG_ARG a1 = text_arg("alpha");
  int32_t n = 7;
  // Data, length and type: the four raw bytes of n, marked with type 4 for an integer.
  MRG_ARG a2{reinterpret_cast<char*>(&n), 4, 4};
  ASSERT_EQ(QNReqAddArg(s.handle, &a1), 0);
  ASSERT_EQ(QNReqAddVar(s.handle, "N", &a2), 0);
  s.send();
  const int32_t h = next();
  for (int round = 0; round < 3; ++round) {
    MRG_ARG* args = nullptr;
    int32_t count = 0, kind = 0;
    const char *app = nullptr, *program = nullptr, *user = nullptr, *password = nullptr;
    char reqid[RQ_REQID_SIZE];
    ASSERT_EQ(MRGGetRequestDetails(h, nullptr, nullptr, reqid, &app, &program, &user, &password, &args, &count,
                                   nullptr, &kind),
              0);
    // Two calls made three entries: QNReqAddArg adds the value alone, QNReqAddVar a type-0 entry
    // with the name and then the value. The list is "alpha", "N", 7.
    ASSERT_EQ(count, 3);
    EXPECT_STREQ(app, "app");
    EXPECT_STREQ(program, "P1");
    EXPECT_STREQ(user, "user");
    EXPECT_STREQ(password, "pw");
    EXPECT_EQ(kind, RQ_KIND_PROGRAM);
    EXPECT_EQ(std::string(args[0].data, args[0].length), "alpha");
    EXPECT_EQ(args[0].type, 1);
    EXPECT_EQ(args[1].type, 0);
    EXPECT_STREQ(args[1].data, "N");
    int32_t v = 0;
    // Copied out because a char pointer promises no alignment for an int32_t.
    std::memcpy(&v, args[2].data, 4);
    EXPECT_EQ(v, 7);
  }
  EXPECT_EQ(MRGSendResponse(h, 1, 1, 0, 0, 0, ""), 0);
  // The join is bounded, so an answer that never arrives fails the test instead of hanging it.
  ASSERT_TRUE(s.thread.join(5000));
  EXPECT_EQ(s.result, 0);
  QNReqEndRequest(s.handle);
}

TEST_F(RqLoop, ExpandArgMovesTheDataPointerAndKeepsTheBytes) {
  SENDER s;
  s.handle = program_request("P");
  MRG_ARG a = text_arg("abc");
  QNReqAddArg(s.handle, &a);
  s.send();
  const int32_t h = next();
  MRG_ARG* args = nullptr;
  int32_t count = 0;
  MRGGetRequestDetails(h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &args, &count, nullptr,
                       nullptr);
  ASSERT_EQ(count, 1);
  char* before = args[0].data;
  ASSERT_EQ(MRGExpandArg(h, &args[0], 10), 0);
  // The old pointer is compared but not read, as its buffer may be gone after the expansion.
  EXPECT_NE(args[0].data, before);
  EXPECT_EQ(args[0].length, 10u);
  // Growing from 3 to 10 bytes keeps "abc" and fills the other 7 with zeros.
  EXPECT_EQ(std::memcmp(args[0].data, "abc\0\0\0\0\0\0\0", 10), 0);
  // The list read again shows the new buffer.
  MRG_ARG* again = nullptr;
  MRGGetRequestDetails(h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &again, nullptr, nullptr,
                       nullptr);
  EXPECT_EQ(again[0].data, args[0].data);
  MRG_ARG stranger{};
  EXPECT_EQ(MRGExpandArg(h, &stranger, 4), RQ_ERR_BAD_ARGUMENT);  // not an entry of the request
  MRGSendResponse(h, 1, 1, 0, 0, 0, "");
  s.thread.join(5000);
  QNReqEndRequest(s.handle);
}

TEST_F(RqLoop, AWaitWithoutAHandleCancelsTheWaitOfAnotherThread) {
  // Starts at 1, which neither a taken request (0) nor a cancelled wait gives, so a 1 means the
  // wait has not returned. It is atomic because it is read while the waiter may still write it.
  std::atomic<int32_t> rc{1};
  plat::thread waiter([&] {
    int32_t h = 0;
    rc = MRGWaitRequest(&h);
  });
  // Gives the waiter time to block. Were it slower, the cancel would be kept for its wait, as the
  // next test shows.
  plat::sleep_ms(50);
  EXPECT_EQ(rc.load(), 1);  // still waiting
  EXPECT_EQ(MRGWaitRequest(nullptr), 0);
  ASSERT_TRUE(waiter.join(5000));
  EXPECT_EQ(rc.load(), RQ_ERR_CANCELLED);
}

// A receiver between two waits (its last request just taken) misses no
// cancel: the next wait ends at once, even with a request queued, and the
// one after it waits again.
TEST_F(RqLoop, ACancelWithoutAWaiterEndsTheNextWait) {
  EXPECT_EQ(MRGWaitRequest(nullptr), 0);
  SENDER a;
  a.handle = program_request("A");
  a.send();
  int32_t h = 0;
  // The kept cancel goes before any request, so the result is the same whether the sender's thread
  // has queued its request yet or not.
  EXPECT_EQ(MRGWaitRequest(&h), RQ_ERR_CANCELLED);
  EXPECT_EQ(h, 0);
  // One wait used up the cancel, so this one takes the request.
  const int32_t taken = next();
  ASSERT_GT(taken, 0);
  MRGSendResponse(taken, 1, 1, 0, 0, 0, "");
  a.thread.join(5000);
  QNReqEndRequest(a.handle);
}

TEST_F(RqLoop, CleanupAnswersPendingRequestsAndEndsWaits) {
  SENDER a, b;
  a.handle = program_request("A");
  b.handle = program_request("B");
  a.send();
  b.send();
  // Either A or B may come first, since their threads race. The checks below therefore hold for
  // both orders.
  const int32_t h = next();  // one taken by the engine, one still queued
  (void)h;
  std::atomic<int32_t> wait_rc{1};
  // Both requests are out; the next wait blocks until the cleanup.
  plat::sleep_ms(50);
  // Takes the second request without reading it, so that the queue is empty and the waiter below
  // really blocks.
  int32_t h2 = 0;
  ASSERT_EQ(MRGWaitRequest(&h2), 0);
  plat::thread waiter([&] {
    int32_t x = 0;
    wait_rc = MRGWaitRequest(&x);
  });
  plat::sleep_ms(50);
  EXPECT_EQ(MRGCleanup(), 0);
  ASSERT_TRUE(waiter.join(5000));
  ASSERT_TRUE(a.thread.join(5000));
  ASSERT_TRUE(b.thread.join(5000));
  // A wait ended by the cleanup reports the shutdown, which sets it apart from one that was
  // cancelled.
  EXPECT_EQ(wait_rc.load(), RQ_ERR_SHUTDOWN);
  EXPECT_EQ(a.result, 0);
  // The requester's call itself succeeds with 0, because it did get an answer; the drop is
  // reported in the status.
  EXPECT_EQ(a.status, RQ_ERR_DROPPED);
  EXPECT_EQ(b.status, RQ_ERR_DROPPED);
  // The cleanup ended the handles too, so a late response finds nothing to answer.
  EXPECT_EQ(MRGSendResponse(h2, 1, 1, 0, 0, 0, ""), RQ_ERR_BAD_HANDLE);
  QNReqEndRequest(a.handle);
  QNReqEndRequest(b.handle);
  ASSERT_EQ(MRGStartup("Mrg", 0, "", 1, kAddress, "", "", 0, "", nullptr, nullptr, nullptr), 0);  // for TearDown
}

TEST_F(RqLoop, AResponseOnADeadHandleFails) {
  SENDER s;
  s.handle = program_request("P");
  s.send();
  const int32_t h = next();
  EXPECT_EQ(MRGSendResponse(h, 1, 1, 0, 0, 0, ""), 0);
  // The first response ended the handle, so from here on each call that names it fails in the same
  // way.
  EXPECT_EQ(MRGSendResponse(h, 1, 1, 0, 0, 0, ""), RQ_ERR_BAD_HANDLE);
  // The result is null as well, but the dead handle is what gets reported.
  EXPECT_EQ(MRGAddResult(h, nullptr), RQ_ERR_BAD_HANDLE);
  EXPECT_EQ(MRGTestFlag(h, 1), RQ_ERR_BAD_HANDLE);
  EXPECT_EQ(MRGSendResponse(12345, 1, 1, 0, 0, 0, ""), RQ_ERR_BAD_HANDLE);
  s.thread.join(5000);
  QNReqEndRequest(s.handle);
}

TEST_F(RqLoop, AGoneClientFailsTheReadAndTheResponse) {
  // Read after the requester left: the read fails.
  RQ_LOOP_FAULT gone;
  gone.client_gone = true;
  rq_loop_fault_set(gone);
  int32_t r1 = program_request("P");
  int32_t status = 0;
  // Runs on the test thread, which is also the one that takes requests. It works because the
  // vanished requester does not wait for an answer; a normal call would block here for good.
  EXPECT_EQ(QNReqExecuteRequest(r1, kAddress, &status, nullptr, nullptr, 0, nullptr, nullptr, 0), RQ_ERR_CLIENT_GONE);
  int32_t h = 0;
  // The request is still delivered; its requester's absence shows at the read.
  ASSERT_EQ(MRGWaitRequest(&h), 0);
  EXPECT_EQ(MRGRecvRequest(h), RQ_ERR_CLIENT_GONE);
  // The failed read ended the handle, so the response reports a bad handle and not a gone client.
  EXPECT_EQ(MRGSendResponse(h, 1, 1, 0, 0, 0, ""), RQ_ERR_BAD_HANDLE);
  QNReqEndRequest(r1);

  // Gone while the engine works on it: the response fails.
  rq_loop_fault_set(gone);
  int32_t r2 = program_request("P");
  plat::thread t([&] { QNReqExecuteRequest(r2, kAddress, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0); });
  ASSERT_EQ(MRGWaitRequest(&h), 0);
  // Once the requester's thread has ended, the response below is sure to come after it left.
  t.join(5000);
  EXPECT_EQ(MRGSendResponse(h, 1, 1, 0, 0, 0, ""), RQ_ERR_CLIENT_GONE);
  QNReqEndRequest(r2);
}

TEST_F(RqLoop, ASlowClientsRequestArrivesLate) {
  RQ_LOOP_FAULT slow;
  slow.delay_ms = 300;
  rq_loop_fault_set(slow);
  SENDER s;
  s.handle = program_request("P");
  // Taken before the send, so that the whole delay falls within the measured span.
  const uint64_t start = plat::ticks_ms();
  s.send();
  const int32_t h = next();
  // 290 instead of 300 leaves 10 ms for coarse clock ticks.
  EXPECT_GE(plat::ticks_ms() - start, 290u);
  MRGSendResponse(h, 1, 1, 0, 0, 0, "");
  s.thread.join(5000);
  EXPECT_EQ(s.result, 0);
  QNReqEndRequest(s.handle);
}

TEST_F(RqLoop, FlagsAreTestedAndSet) {
  SENDER s;
  // Two of the four flags tested below are set here, so the table covers both answers.
  s.handle = program_request("P", RQ_FLAG_RESULTS | RQ_FLAG_HTML);
  s.send();
  const int32_t h = next();
  struct CASE {
    uint32_t flag;
    int32_t set;
  } cases[] = {{RQ_FLAG_RESULTS, 1}, {RQ_FLAG_SOAP, 0}, {RQ_FLAG_HTML, 1}, {RQ_FLAG_RETURN_VALUE, 0}};
  for (const auto& c : cases) EXPECT_EQ(MRGTestFlag(h, c.flag), c.set) << c.flag;
  EXPECT_EQ(MRGSetFlag(h, RQ_FLAG_RETURN_VALUE, 1), 0);
  EXPECT_EQ(MRGTestFlag(h, RQ_FLAG_RETURN_VALUE), 1);
  EXPECT_EQ(MRGSetFlag(h, RQ_FLAG_HTML, 0), 0);
  EXPECT_EQ(MRGTestFlag(h, RQ_FLAG_HTML), 0);
  // A flag of 0 names no bit and so never counts as set.
  EXPECT_EQ(MRGTestFlag(h, 0), 0);
  MRGSendResponse(h, 1, 1, 0, 0, 0, "");
  s.thread.join(5000);
  QNReqEndRequest(s.handle);
}

TEST_F(RqLoop, ARequestWithoutAServerOrWithAnUnknownEndpointFails) {
  const int32_t r = program_request("P");
  EXPECT_EQ(QNReqExecuteRequest(r, "loop:other", nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0),
            RQ_ERR_NO_SERVER);
  QNReqEndRequest(r);
  EXPECT_EQ(MRGStartup("Mrg", 0, "", 1, kAddress, "", "", 0, "", nullptr, nullptr, nullptr), RQ_ERR_STARTED);
  // The server is already running, yet the answer is not RQ_ERR_STARTED: the bad option is
  // reported first.
  EXPECT_EQ(MRGStartup("Mrg", 0, "nonsense", 1, "loop:x", "", "", 0, "", nullptr, nullptr, nullptr), RQ_ERR_BAD_ARGUMENT);
}

// The engine's application list as the library reads it: the names after
// the empty first item, its current position.
struct TEST_APP_LIST {
  // items points into texts and list points into items. Don't copy the object, as the copy's
  // pointers would still lead to the original, and keep it alive while list is in use.
  std::vector<std::string> texts;
  std::vector<char*> items;
  APP_LIST list;
  TEST_APP_LIST(std::vector<std::string> names, int32_t current) : texts(std::move(names)) {
    for (auto& t : texts) items.push_back(t.data());
    // Taken after the loop, because push_back may move the array as it grows.
    list.items = items.data();
    // The empty first item counts: {"", "Sales", "Stock"} gives 3.
    list.capacity = list.count = static_cast<int32_t>(items.size());
    list.current = current;
  }
};

RQ_SERVER_APPS apps_of(const char* address) {
  RQ_SERVER_APPS apps;
  EXPECT_EQ(QNReqGetServerApps(address, &apps), 0);
  return apps;
}

TEST(RqApps, TheOfferedApplicationsAndTheOpenOneAsTheEngineNotifiedThem) {
  TEST_APP_LIST start({"", "Sales", "Stock"}, 2);
  ASSERT_EQ(MRGStartup("Mrg", 0, "", 1, "loop:apps", "", "", 0, "", &start.list, nullptr, nullptr), 0);
  RQ_SERVER_APPS apps = apps_of("loop:apps");
  EXPECT_EQ(apps.offered, (std::vector<std::string>{"Sales", "Stock"}));
  // The position counts the empty item as 0, so 2 is "Stock", although "Stock" is at index 1 in
  // offered.
  EXPECT_EQ(apps.current, 2);
  EXPECT_EQ(apps.opened, "");
  // Each notification of the open application, and what the server names
  // afterwards: a name it does not offer changes nothing.
  const struct {
    const char* name;
    int32_t rc;
    // "sales" is accepted for the offered "Sales" and comes back as it was notified. An empty name
    // and a null pointer both leave no application open.
    const char* opened;
  } cases[] = {
      {"Stock", 0, "Stock"}, {"sales", 0, "sales"}, {"Payroll", RQ_ERR_NOT_OFFERED, "sales"},
      {"", 0, ""},           {"Sales", 0, "Sales"}, {nullptr, 0, ""},
  };
  // The rows share the server's state and depend on their order: "Payroll" is refused and leaves
  // "sales" from the row before it.
  for (const auto& c : cases) {
    EXPECT_EQ(MRGNotifyOpenedApp(c.name), c.rc) << (c.name ? c.name : "(null)");
    EXPECT_EQ(apps_of("loop:apps").opened, c.opened) << (c.name ? c.name : "(null)");
  }
  // A new list replaces the offered names; the open one stays.
  TEST_APP_LIST next({"", "Payroll", ""}, 1);
  ASSERT_EQ(MRGNotifyApps(&next.list), 0);
  apps = apps_of("loop:apps");
  // The empty last item is not offered as a name.
  EXPECT_EQ(apps.offered, (std::vector<std::string>{"Payroll"}));
  EXPECT_EQ(apps.current, 1);
  EXPECT_EQ(MRGNotifyOpenedApp("Payroll"), 0);
  // "Sales" was in the first list and is refused now, so names are checked against the latest
  // list.
  EXPECT_EQ(MRGNotifyOpenedApp("Sales"), RQ_ERR_NOT_OFFERED);
  EXPECT_EQ(apps_of("loop:apps").opened, "Payroll");
  // A damaged list is refused and changes nothing.
  TEST_APP_LIST broken({"", "Pay\nroll"}, 1);
  // The line break inside the name makes the list invalid.
  EXPECT_EQ(MRGNotifyApps(&broken.list), RQ_ERR_BAD_ARGUMENT);
  EXPECT_EQ(MRGNotifyApps(nullptr), RQ_ERR_BAD_ARGUMENT);
  TEST_APP_LIST overfull({"", "A"}, 0);
  // Two items but a count of 3, which is more than the capacity.
  overfull.list.count = 3;
  EXPECT_EQ(MRGNotifyApps(&overfull.list), RQ_ERR_BAD_ARGUMENT);
  EXPECT_EQ(apps_of("loop:apps").offered, (std::vector<std::string>{"Payroll"}));
  // After the cleanup nothing is taken and nothing is named.
  MRGCleanup();
  EXPECT_EQ(MRGNotifyApps(&start.list), RQ_ERR_NOT_STARTED);
  EXPECT_EQ(MRGNotifyOpenedApp("Sales"), RQ_ERR_NOT_STARTED);
  EXPECT_EQ(QNReqGetServerApps("loop:apps", &apps), RQ_ERR_NO_SERVER);
  // A start without a list offers nothing.
  ASSERT_EQ(MRGStartup("Mrg", 0, "", 1, "loop:apps", "", "", 0, "", nullptr, nullptr, nullptr), 0);
  apps = apps_of("loop:apps");
  EXPECT_TRUE(apps.offered.empty());
  EXPECT_EQ(apps.opened, "");
  EXPECT_EQ(MRGNotifyOpenedApp("Sales"), RQ_ERR_NOT_OFFERED);
  MRGCleanup();
}

// The start's refusals a test sets: each answered once, nothing
// registered, and the next start registers.
TEST(RqStartFault, TheNextStartAnswersTheCodeSetAndRegistersNothing) {
  for (const int32_t code : {RQ_ERR_NOT_STARTED, -146, -142}) {
    rq_start_fault_set(code);
    EXPECT_EQ(MRGStartup("Mrg", 0, "", 1, "loop:fault", "", "", 0, "", nullptr, nullptr, nullptr), code);
    // No server answers at the address, so the refused start registered nothing.
    EXPECT_EQ(QNReqPing("loop:fault", 100), RQ_ERR_NO_SERVER) << code;
    EXPECT_EQ(MRGCleanup(), RQ_ERR_NOT_STARTED) << code;
    // The same start now succeeds: the fault was used up by the one before.
    ASSERT_EQ(MRGStartup("Mrg", 0, "", 1, "loop:fault", "", "", 0, "", nullptr, nullptr, nullptr), 0) << code;
    EXPECT_EQ(QNReqPing("loop:fault", 100), 0);
    EXPECT_EQ(MRGCleanup(), 0);
  }
  rq_start_fault_set(-146);
  // Setting 0 withdraws a fault that no start has met yet.
  rq_start_fault_set(0);
  ASSERT_EQ(MRGStartup("Mrg", 0, "", 1, "loop:fault", "", "", 0, "", nullptr, nullptr, nullptr), 0);
  MRGCleanup();
}

// ---- the requester side against the test server ----

TEST(RqRequester, ThreeTypedArgumentsQueryAndTerminationOverLoopback) {
  RQ_KEY_FILE key("secret-key\n");
  ASSERT_EQ(MRGStartup("Mrg", 0, ("adminkeyfile=" + key.path).c_str(), 1, "loop:req", "", "", 0, "", nullptr, nullptr,
                       nullptr),
            0);
  RQ_TEST_SERVER server;
  // The ids in the first column, 4294967297 and 8589934594, don't fit in 32 bits. Cut to 32 bits
  // they would become 1 and 2.
  server.contexts = {{"4294967297", "REQ-1", "", "ANN", "I", "00:00:09"},
                       {"8589934594", "REQ-7", "Orders.Lines", "BOB", "R", "01:02:03"}};
  server.start();
  three_arguments_round_trip("loop:req");
  admin_requests("loop:req", "loop:req", server);
  server.stop();
  // Its wait ended by the cleanup (or began after it).
  EXPECT_TRUE(server.wait_result.load() == RQ_ERR_SHUTDOWN || server.wait_result.load() == RQ_ERR_NOT_STARTED);
}

TEST(RqRequester, AnAdminKeyFileOthersCanReadIsRefused) {
  RQ_KEY_FILE key("k");
  ::chmod(key.path.c_str(), 0644);
  // Both starts are refused, so there is nothing to clean up at the end.
  EXPECT_EQ(MRGStartup("Mrg", 0, ("adminkeyfile=" + key.path).c_str(), 1, "loop:req", "", "", 0, "", nullptr, nullptr,
                       nullptr),
            RQ_ERR_BAD_ARGUMENT);
  EXPECT_EQ(MRGStartup("Mrg", 0, "adminkeyfile=/nonexistent/key", 1, "loop:req", "", "", 0, "", nullptr, nullptr, nullptr),
            RQ_ERR_BAD_ARGUMENT);
}

TEST(RqRequester, MaxConcurrentRequestsAnswersBusyBeyondTheLimit) {
  // The eighth argument is the limit: 1 here, where the other tests pass 0.
  ASSERT_EQ(MRGStartup("Mrg", 0, "", 1, "loop:busy", "", "", 1, "", nullptr, nullptr, nullptr), 0);
  SENDER first;
  first.handle = program_request("P");
  first.send("loop:busy");
  int32_t h = 0;
  // Once the first request has been taken, it is certain to be the one that fills the limit.
  // Without this wait the two requests would race for the place.
  ASSERT_EQ(MRGWaitRequest(&h), 0);
  const int32_t second = program_request("P");
  // Called on the thread that would have to serve it, so it has to be refused at once; if it were
  // queued, the test would hang.
  EXPECT_EQ(QNReqExecuteRequest(second, "loop:busy", nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0), RQ_ERR_BUSY);
  MRGRecvRequest(h);
  MRGSendResponse(h, 1, 1, 0, 0, 0, "");
  first.thread.join(5000);
  QNReqEndRequest(first.handle);
  QNReqEndRequest(second);
  MRGCleanup();
}

TEST(RqErrors, EveryCodeHasAText) {
  const int32_t codes[] = {RQ_ERR_CANCELLED, RQ_ERR_CLIENT_GONE, RQ_ERR_SHUTDOWN, RQ_ERR_CONTEXT, RQ_ERR_KILLED,
                           RQ_ERR_DROPPED,   RQ_ERR_SEQUENCE,    RQ_ERR_NOT_ALLOWED};
  // A code without a text of its own gets "Unknown error" and its number, so finding no "Unknown"
  // proves there is a text.
  for (int32_t c : codes) EXPECT_EQ(std::string(loggw_error_text(c)).find("Unknown"), std::string::npos) << c;
  EXPECT_STREQ(loggw_error_text(-9999), "Unknown error -9999");
  char buf[100];
  QNReqGetErrorText(RQ_ERR_SEQUENCE, 1, buf, sizeof buf);
  EXPECT_STREQ(buf, "Message out of sequence");
}

}  // namespace
