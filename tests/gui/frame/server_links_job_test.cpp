// The server links' keep-alive pass as `quarn` reaches it: a background run
// whose task asks a data server whether a file exists (IOExist of a name on
// the server: the tests' data server on a loopback port, through the TCP
// communication gateway) logs on to that server and, while the task then
// waits 10 seconds, sends it a keep-alive request (47) every half of
// "ServerTimeout". The pass runs on the main context's events, which a
// one-second timer handler of the task brings. The engine runs on the
// steered monotonic clock of the tests (support/clock/clock_step.c), so that
// the count is exact: "ServerTimeout = 8" gives a pass 4 and 8 seconds
// after the start-up armed it and none more before the run ends; without
// "ServerTimeout" there is none.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_job.h"
#include "engine_run.h"
#include "support/data_server.h"

#ifndef QUARN_TEST_CLOCK_LIB
#error "the test needs QUARN_TEST_CLOCK_LIB (the steered clock's library)"
#endif

namespace {

constexpr int16_t REQ_KEEPALIVE_CODE = 47;
constexpr int16_t REQ_FILE_OP_CODE = 29;

class ServerLinksJob : public SAMPLE_JOB {
 protected:
  // The sample with program 2 a task over order 1 that asks the server for
  // a file and waits 10 seconds at its start, then writes one line.
  std::string description() {
    nlohmann::json task = nlohmann::json::parse(R"J({"id": 1, "name": "Waits", "output_file": "waits.txt",
      "file": 2, "key": 1, "open": "R",
      "expressions": ["1", "IF(Delay(100),'waited','')", "'order '&Trim(Str(A,'6'))&' '&Trim(B)&' '&C",
                      "IF(IOExist('(REMOTE)/there.txt'),'Y','N')", "D+1"],
      "columns": [{"name": "OrderId", "field": "OrderId"}, {"name": "W", "attribute": "A", "picture": "10"},
                  {"name": "E", "attribute": "A", "picture": "1"},
                  {"name": "T", "attribute": "N", "storage": "Signed Integer", "picture": "6", "whole": 6}],
      "ranges": [{"column": "OrderId", "from": 1, "to": 1}],
      "forms": [{"name": "Line", "area": "detail", "items": [{"expr": 3, "x": 0, "y": 0, "width": 40}]}],
      "handlers": [{"when": "task_prefix", "operations": [{"op": "update", "column": "E", "expr": 4},
                                                                {"op": "update", "column": "W", "expr": 2}]},
                   {"when": "timer", "seconds": 1, "operations": [{"op": "update", "column": "T", "expr": 5}]},
                   {"when": "record_suffix", "operations": [{"op": "output", "form": "Line"}]}]})J");
    nlohmann::json d = nlohmann::json::parse(slurp(QUARN_SOURCE_DIR "/data/apps/sample_orders.json"));
    for (nlohmann::json& p : d["programs"]) {
      if (p["id"] == 1) p["task"]["handlers"][0]["operations"] = nlohmann::json::parse(R"([{"op": "call", "program": 2}])");
      if (p["id"] == 2) p["task"] = task;
    }
    return d.dump();
  }
  RUN run(const std::string& env) {
    server_.set_io_file("/there.txt", "here");
    EXPECT_EQ(app_kvf_write(description(), "waits.json", dir_ + "/waits.kvf"), "");
    engine_settings_write(dir_, dir_ + "/waits.kvf", dir_ + "/sample.db", env, "", "QNSQLITE", "1",
                          "QNCOMM01 = QNTCP\r\n");
    // The server row beside the local one.
    std::string ini = slurp(dir_ + "/quarn.ini");
    const std::string local = "[QUARN_SERVERS]\r\nDEFAULT = 1,NONE\r\n";
    const std::size_t at = ini.find(local);
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos)
      ini.insert(at + local.size(), "REMOTE = 2," + server_.address() + ",alice,secret,0,,0\r\n");
    std::ofstream(dir_ + "/quarn.ini", std::ios::binary) << ini;
    return run_engine(dir_, "",
                      "QNENV='" + dir_ + "/quarn.ini' env LD_PRELOAD='" QUARN_TEST_CLOCK_LIB
                      "' QUARN_TEST_CLOCK_START_MS=10000 QUARN_TEST_CLOCK_STEP_US=100 "
                      "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\" ");
  }
  DATA_SERVER server_;
};

TEST_F(ServerLinksJob, TheKeepAlivePassRunsEveryHalfOfTheServerTimeoutWhileTheTaskWaits) {
  const RUN r = run("ServerTimeout = 8\r\n");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(slurp_lines(dir_ + "/waits.txt"), std::vector<std::string>{"order 1 waited Y"});
  EXPECT_GE(server_.count(REQ_FILE_OP_CODE), 1);
  EXPECT_EQ(server_.count(REQ_KEEPALIVE_CODE), 2);
}

TEST_F(ServerLinksJob, WithoutTheServerTimeoutNoKeepAliveIsSent) {
  const RUN r = run("");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(slurp_lines(dir_ + "/waits.txt"), std::vector<std::string>{"order 1 waited Y"});
  EXPECT_GE(server_.count(REQ_FILE_OP_CODE), 1);
  EXPECT_EQ(server_.count(REQ_KEEPALIVE_CODE), 0);
}

}  // namespace
