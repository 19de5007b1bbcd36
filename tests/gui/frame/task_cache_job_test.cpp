// The task cache as an application reaches it: the engine's entry point runs,
// in this process, a batch over the sample's orders whose record suffix
// calls a sub-task for every order. The sub-task's image is read from the
// control file once, however many orders call it; every call still runs
// (one line per call), and the definitions cached in the run are released
// at its end (AddressSanitizer's leak check ends the process).
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_job.h"
#include "engine_run.h"
#include "gui/frame/startup.h"
#include "quarn_layers.h"
#include "repository/task/task_load.h"

namespace {

// Program 2: a batch over the orders writing "order N" per order, then
// calling sub-task 2, which writes "sub" into the same file (it has no
// file: its end condition ends it before a first record).
std::string description() {
  nlohmann::json task = nlohmann::json::parse(R"J({"id": 1, "name": "Orders", "output_file": "calls.txt",
    "file": 2, "key": 1, "open": "R", "expressions": ["'order '&Trim(Str(A,'9'))"],
    "columns": [{"name": "OrderId", "field": "OrderId"}],
    "forms": [{"name": "Order", "area": "detail", "items": [{"expr": 1, "x": 0, "y": 0, "width": 40}]}],
    "handlers": [{"when": "record_suffix", "operations": [{"op": "output", "form": "Order"}, {"op": "call", "task": 2}]}],
    "tasks": [{"id": 2, "name": "Sub", "output_of": 1, "expressions": ["'sub'", "1=1"], "end": 2,
      "forms": [{"name": "Sub", "area": "detail", "items": [{"expr": 1, "x": 0, "y": 0, "width": 40}]}],
      "handlers": [{"when": "task_prefix", "operations": [{"op": "output", "form": "Sub"}]}]}]})J");
  nlohmann::json d = nlohmann::json::parse(slurp(QUARN_SOURCE_DIR "/data/apps/sample_orders.json"));
  for (nlohmann::json& p : d["programs"]) {
    if (p["id"] == 1) p["task"]["handlers"][0]["operations"] = nlohmann::json::parse(R"([{"op": "call", "program": 2}])");
    if (p["id"] == 2) p["task"] = task;
  }
  return d.dump();
}

TEST(TaskCacheJob, ASubTaskCalledPerRecordIsReadFromTheControlFileOnce) {
  JOB_FOLDER job("quarn_task_cache_");
  ASSERT_FALSE(job.path.empty());
  const std::string& dir = job.path;
  ASSERT_EQ(app_kvf_write(description(), "calls.json", dir + "/calls.kvf"), "");
  engine_settings_write(dir, dir + "/calls.kvf", dir + "/sample.db");
  const std::vector<SAMPLE_ORDER> orders = sample_orders_read(dir + "/sample.db");
  ASSERT_GE(orders.size(), 3u);
  char cwd[4096] = {};
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);

  STARTUP_LAYERS layers = quarn_layers();
  const int64_t reads_before = task_image_reads();
  const std::string line = "/INI=" + dir + "/quarn.ini";
  const int code = engine_main(line.c_str(), layers);
  const int64_t reads = task_image_reads() - reads_before;
  EXPECT_EQ(chdir(cwd), 0);
  ASSERT_EQ(code, 0) << slurp(dir + "/qnerror.log");

  std::vector<std::string> want;
  for (const SAMPLE_ORDER& o : orders) {
    want.push_back("order " + std::to_string(o.id));
    want.push_back("sub");
  }
  std::vector<std::string> got;
  for (const std::string& l : slurp_lines(dir + "/calls.txt"))
    if (!l.empty()) got.push_back(l);
  EXPECT_EQ(got, want);
  // The main program, program 2 and its sub-task: one read each.
  EXPECT_EQ(reads, 3) << orders.size() << " calls";
}

}  // namespace
