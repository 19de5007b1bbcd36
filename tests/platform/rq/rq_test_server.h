// A test server made of the library's server calls: a thread that waits
// for requests and answers each one.
//  - the context query: one row per entry of `contexts` ("id\tsession\tprogram");
//  - a termination request: noted, answered 0;
//  - a program request: every text argument gets "!" appended (its buffer
//    enlarged with MRGExpandArg), every integer is doubled, the arguments
//    are copied out, and the result is "<program> of <application>" as a
//    body item; the reply names context 42 with sequence 7 and a token.
#pragma once

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "platform/rq/rq.h"
#include "platform/thread.h"

struct RQ_TEST_SERVER {
  std::vector<std::string> contexts;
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
      for (const auto& row : contexts) {
        MRG_ARG item{const_cast<char*>(row.data()), static_cast<uint32_t>(row.size()), 1};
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
  explicit RQ_KEY_FILE(const char* key);
  ~RQ_KEY_FILE();
};
