// A test server made of the library's server calls: a thread that waits
// for requests and answers each one.
//  - the context query: the six texts of every entry of `contexts`; with an
//    argument (the 8 bytes of an id) that context is noted in `aborted`
//    and the answer is 0, or -197 when no entry has that id;
//  - a termination request: noted, answered 0;
//  - a program request: every text argument gets "!" appended (its buffer
//    enlarged with MRGExpandArg), every integer is doubled, the arguments
//    are copied out, and the result is "<program> of <application>" as a
//    body item; the reply names context 42 with sequence 7 and a token.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/rq/rq.h"
#include "platform/thread.h"

struct RQ_TEST_SERVER {
  std::vector<std::vector<std::string>> contexts;
  std::vector<double> aborted;
  std::atomic<int> served{0};
  std::atomic<int> terminations{0};
  std::atomic<int32_t> last_grace{0};
  std::atomic<int32_t> wait_result{1};
  uint8_t token[RQ_TOKEN_SIZE] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  plat::thread thread;

  void start() {
    thread = plat::thread([this] { run(); });
  }
  // Ends the loop through the library's cleanup.
  void stop() {
    MRGCleanup();
    thread.join(10000);
  }

  void run() {
    for (;;) {
      int32_t h = 0;
      const int32_t rc = MRGWaitRequest(&h);
      if (rc != RQ_OK) {
        wait_result = rc;
        return;
      }
      if (MRGRecvRequest(h) != RQ_OK) continue;
      answer(h);
    }
  }

  void answer(int32_t h) {
    double id = 0;
    int32_t session = 0, count = 0, grace = 0, kind = 0;
    const char *app = nullptr, *program = nullptr;
    MRG_ARG* args = nullptr;
    MRGGetRequestDetails(h, &id, &session, nullptr, &app, &program, nullptr, nullptr, &args, &count, &grace, &kind);
    if (grace) {
      last_grace = grace;
      ++terminations;
      MRGSendResponse(h, id, session, 0, 0, 0, "");
      return;
    }
    if (std::strcmp(program, RQ_QUERY_PROGRAM) == 0) {
      if (count > 0) {
        double end = 0;
        int32_t rc = -197;
        if (args[0].length == sizeof end) {
          std::memcpy(&end, args[0].data, sizeof end);
          for (const auto& row : contexts)
            if (std::strtod(row[0].c_str(), nullptr) == end) rc = 0;
          if (rc == 0) aborted.push_back(end);
        }
        MRGSendResponse(h, -1, 0, rc, 0, 0, "");
        return;
      }
      for (const auto& row : contexts)
        for (const std::string& text : row) {
          MRG_ARG item{const_cast<char*>(text.data()), static_cast<uint32_t>(text.size()), 1};
          MRGAddResult(h, &item);
        }
      MRGSendResponse(h, -1, 0, 0, 0, 0, "");
      return;
    }
    for (int32_t i = 0; i < count; ++i) {
      MRG_ARG& a = args[i];
      if (a.type == 1) {
        const uint32_t n = a.length;
        MRGExpandArg(h, &a, n + 1);
        a.data[n] = '!';
      } else if (a.type == 4 && a.length == 4) {
        int32_t v;
        std::memcpy(&v, a.data, 4);
        v *= 2;
        std::memcpy(a.data, &v, 4);
      }
    }
    if (MRGTestFlag(h, RQ_FLAG_RESULTS) == 1) {
      MRGCopyOutArgs(h);
      const std::string body = std::string(program) + " of " + app;
      MRG_ARG item{const_cast<char*>(body.data()), static_cast<uint32_t>(body.size()), 3};
      MRGAddResult(h, &item);
      static const char kHeader[] = "X-Served:yes";
      MRG_ARG line{const_cast<char*>(kHeader), sizeof kHeader, 1};
      MRGAddResult(h, &line);
    }
    MRGSetResponseToken(h, token);
    ++served;
    MRGSendResponse(h, 42, 7, 0, 5, 3, "done");
  }
};

// A file of mode 0600 holding the admin key; removed at the end.
struct RQ_KEY_FILE {
  std::string path;
  explicit RQ_KEY_FILE(const char* key) {
    char tmpl[] = "/tmp/rq_key_XXXXXX";
    const int fd = ::mkstemp(tmpl);
    path = tmpl;
    if (fd >= 0) {
      ::fchmod(fd, 0600);
      ssize_t ignored = ::write(fd, key, std::strlen(key));
      (void)ignored;
      ::close(fd);
    }
  }
  ~RQ_KEY_FILE() { ::unlink(path.c_str()); }
};

inline int32_t program_request(const char* program, uint32_t flags = RQ_FLAG_RESULTS) {
  return QNReqBuildServiceRequestEx(1, 0, 0, "", program, 0, flags, "user", "pw", "", 0, 0, 0, "", "app");
}

inline MRG_ARG text_arg(const char* s) { return MRG_ARG{const_cast<char*>(s), static_cast<uint32_t>(std::strlen(s)), 1}; }

// A request with three typed arguments over the address: its out-arguments
// and result come back.
inline void three_arguments_round_trip(const char* address) {
  const int32_t r = program_request("Calc");
  MRG_ARG t1 = text_arg("hello");
  int32_t n = 21;
  MRG_ARG t2{reinterpret_cast<char*>(&n), 4, 4};
  double d = 2.5;
  MRG_ARG t3{reinterpret_cast<char*>(&d), 8, 6};
  QNReqAddArg(r, &t1);
  QNReqAddArg(r, &t2);
  QNReqAddArg(r, &t3);
  int32_t status = -1, rc2 = 0, count = 0;
  char message[100] = {};
  ASSERT_EQ(QNReqExecuteRequest(r, address, &status, &rc2, nullptr, 0, &count, message, sizeof message), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(rc2, 5);
  EXPECT_STREQ(message, "done");
  EXPECT_EQ(count, 2);
  MRG_ARG out{};
  ASSERT_EQ(QNReqGetServiceRequestArg(r, 0, &out), 1);
  EXPECT_EQ(std::string(out.data, out.length), "hello!");
  ASSERT_EQ(QNReqGetServiceRequestArg(r, 1, &out), 1);
  int32_t v = 0;
  std::memcpy(&v, out.data, 4);
  EXPECT_EQ(v, 42);
  ASSERT_EQ(QNReqGetServiceRequestArg(r, 2, &out), 1);
  double dv = 0;
  std::memcpy(&dv, out.data, 8);
  EXPECT_EQ(dv, 2.5);
  EXPECT_EQ(out.type, 6);
  EXPECT_EQ(QNReqGetServiceRequestArg(r, 3, &out), 0);
  ASSERT_EQ(QNReqGetServiceRequestResult(r, 0, &out), 1);
  EXPECT_EQ(std::string(out.data, out.length), "Calc of app");
  EXPECT_EQ(out.type, 3);
  double ctx = 0;
  int32_t seq = 0, rc3 = 0;
  uint8_t token[RQ_TOKEN_SIZE] = {};
  ASSERT_EQ(QNReqGetReplyContext(r, &ctx, &seq, &rc3, token), 0);
  EXPECT_EQ(ctx, 42);
  EXPECT_EQ(seq, 7);
  EXPECT_EQ(rc3, 3);
  EXPECT_EQ(token[0], 1);
  EXPECT_EQ(token[15], 16);
  QNReqEndRequest(r);
}

// The query lists the contexts; a termination request needs the admin key.
inline void admin_requests(const char* address, const char* admin_address, RQ_TEST_SERVER& server) {
  // The filter is not an argument the server would read as an id.
  const int32_t q = QNReqBuildQueryRequest(1, RQ_QUERY_CONTEXTS, "", "", "", 0, "", 0, "ANN", -1.0);
  QNReqSetAdminKey(q, "secret-key");
  int32_t count = 0, status = -1;
  ASSERT_EQ(QNReqExecuteRequest(q, admin_address, &status, nullptr, nullptr, 0, &count, nullptr, 0), 0);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(server.aborted.empty());
  ASSERT_EQ(count, 2);  // rows, not texts
  RQ_CTX_ROW row;
  ASSERT_EQ(QNReqGetQueryCtxResult(q, 1, &row), 1);
  EXPECT_EQ(row.id, "8589934594");
  EXPECT_EQ(row.context_id, 8589934594.0);
  EXPECT_EQ(row.request_id, "REQ-7");
  EXPECT_EQ(row.task_path, "Orders.Lines");
  EXPECT_EQ(row.user, "BOB");
  EXPECT_EQ(row.state, 'R');
  EXPECT_EQ(row.since, "01:02:03");
  ASSERT_EQ(QNReqGetQueryCtxResult(q, 0, &row), 1);
  EXPECT_EQ(row.task_path, "");
  EXPECT_EQ(row.state, 'I');
  EXPECT_EQ(QNReqGetQueryCtxResult(q, 2, &row), 0);
  EXPECT_EQ(QNReqGetQueryCtxResult(q, -1, &row), 0);
  QNReqEndRequest(q);
  // A context's end: its id as the query's one argument.
  struct END_CASE {
    double id;
    int32_t status;
  } ends[] = {{8589934594.0, 0}, {8589934595.0, -197}};
  for (const END_CASE& e : ends) {
    const int32_t t = QNReqBuildQueryRequest(1, RQ_QUERY_CONTEXT_TERMINATE, "", "", "", 0, "", 0, "", e.id);
    ASSERT_GE(t, 0);
    QNReqSetAdminKey(t, "secret-key");
    int32_t rows = -1;
    status = 99;
    EXPECT_EQ(QNReqExecuteRequest(t, admin_address, &status, nullptr, nullptr, 0, &rows, nullptr, 0), 0);
    EXPECT_EQ(status, e.status) << e.id;
    EXPECT_EQ(rows, 0);
    QNReqEndRequest(t);
  }
  EXPECT_EQ(server.aborted, std::vector<double>{8589934594.0});
  // Kinds no server answers, and an end without an id.
  EXPECT_EQ(QNReqBuildQueryRequest(1, 8, "", "", "", 0, "", 0, "", 1.0), -1);
  EXPECT_EQ(QNReqBuildQueryRequest(1, 2, "", "", "", 0, "", 0, "", -1.0), -1);
  EXPECT_EQ(QNReqBuildQueryRequest(1, RQ_QUERY_CONTEXT_TERMINATE, "", "", "", 0, "", 0, "", -1.0), -1);

  struct CASE {
    const char* key;
    const char* address;
    int32_t expected;
  } cases[] = {{"", admin_address, RQ_ERR_NOT_ALLOWED},
               {"wrong-key!", admin_address, RQ_ERR_NOT_ALLOWED},
               {"secret-key", address, RQ_ERR_NOT_ALLOWED},  // over HTTP: not on the main listener
               {"secret-key", admin_address, 0}};
  for (const auto& c : cases) {
    if (std::strcmp(address, admin_address) == 0 && c.expected != 0 && std::strcmp(c.key, "secret-key") == 0)
      continue;  // one listener only: the case does not exist
    const int32_t t = QNReqBuildTerminationRequest("*", 0, c.key, 1500);
    const int before = server.terminations.load();
    EXPECT_EQ(QNReqExecuteRequest(t, c.address, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0), c.expected)
        << c.key << " " << c.address;
    EXPECT_EQ(server.terminations.load() - before, c.expected == 0 ? 1 : 0);
    QNReqEndRequest(t);
  }
  EXPECT_EQ(server.last_grace.load(), 1500);
}


