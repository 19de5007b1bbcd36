// A lazily bound library that fails to load, as quarn meets it in a
// background run: a batch task of the sample encrypts one value with
// Cipher, whose cryptography library is loaded by that first call. With
// a damaged copy of the library first on the library path the load fails:
// the report reaches the background run's error log, Cipher gives null and
// the run goes on.
// The same run with the system's library writes its line and reports
// nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_job.h"
#include "engine_run.h"

namespace {

class LoadFailureJob : public SAMPLE_JOB {
 protected:
  void SetUp() override {
    SAMPLE_JOB::SetUp();
    // Program 2 a task over order 1 that writes whether the value was
    // encrypted (the key is AES-128's 16 bytes).
    nlohmann::json task = nlohmann::json::parse(R"J({"id": 1, "name": "Crypt", "output_file": "crypt.txt",
      "file": 2, "key": 1, "open": "R",
      "expressions": ["1", "IF(ISNULL(Cipher(1,UTF8FromAnsi('quarn'),UTF8FromAnsi('0123456789abcdef'))),'N','Y')"],
      "columns": [{"name": "OrderId", "field": "OrderId"}],
      "ranges": [{"column": "OrderId", "from": 1, "to": 1}],
      "forms": [{"name": "Line", "area": "detail", "items": [{"expr": 2, "x": 0, "y": 0, "width": 1}]}],
      "handlers": [{"when": "record_suffix", "operations": [{"op": "output", "form": "Line"}]}]})J");
    nlohmann::json d = nlohmann::json::parse(slurp(QUARN_SOURCE_DIR "/data/apps/sample_orders.json"));
    for (nlohmann::json& p : d["programs"]) {
      if (p["id"] == 1) p["task"]["handlers"][0]["operations"] = nlohmann::json::parse(R"([{"op": "call", "program": 2}])");
      if (p["id"] == 2) p["task"] = task;
    }
    ASSERT_EQ(app_kvf_write(d.dump(), "crypt.json", dir_ + "/crypt.kvf"), "");
    engine_settings_write(dir_, dir_ + "/crypt.kvf", dir_ + "/sample.db");
  }
  RUN run(const std::string& env = "") { return run_engine(dir_, "", env + "QNENV='" + dir_ + "/quarn.ini' "); }
  std::string error_log() { return slurp(dir_ + "/qnerror.log"); }
};

TEST_F(LoadFailureJob, TheNormalRunReportsNothing) {
  const RUN r = run();
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(slurp_lines(dir_ + "/crypt.txt").at(0), "Y");
  EXPECT_EQ(error_log(), "");
}

TEST_F(LoadFailureJob, ADamagedLibraryIsReportedAndTheCallFails) {
  std::filesystem::create_directory(dir_ + "/libs");
  std::ofstream(dir_ + "/libs/" QUARN_SONAME_CRYPTO, std::ios::binary) << "not a library\n";
  const RUN r = run("LD_LIBRARY_PATH='" + dir_ + "/libs' ");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out, "");
  // The error log's one line: the report, with the program it came from.
  const std::vector<std::string> log = slurp_lines(dir_ + "/qnerror.log");
  ASSERT_EQ(log.size(), 1u) << error_log();
  const std::string mark = ">>>>  ERROR >>>> ";
  const std::size_t at = log[0].find(mark);
  ASSERT_NE(at, std::string::npos) << log[0];
  EXPECT_EQ(log[0].substr(at + mark.size()),
            "Failed to load driver: " QUARN_SONAME_CRYPTO ", program : Compute order totals");
  // The call that needed the library gave null; the task went on.
  EXPECT_EQ(slurp_lines(dir_ + "/crypt.txt"), std::vector<std::string>{"N"});
}

}  // namespace
