// The file and application built-ins as an application reaches them: a
// batch task run by quarn writes, for one order, IOExist and IOSize of files
// in the test's folder (present, empty, absent), compared with what stat()
// says of the same files, and Sys and Pref, compared with the settings the
// test wrote. The control file is made by the
// application builder from the sample's description.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_job.h"
#include "engine_run.h"

namespace {

class FileBuiltinsJob : public SAMPLE_JOB {
 protected:
  // The sample with program 2 a task over order 1 that writes one line
  // per expression.
  std::string description(const std::vector<std::string>& lines) {
    nlohmann::json task = nlohmann::json::parse(R"J({"id": 1, "name": "Files", "output_file": "files.txt",
      "file": 2, "key": 1, "open": "R", "expressions": ["1"],
      "columns": [{"name": "OrderId", "field": "OrderId"}],
      "ranges": [{"column": "OrderId", "from": 1, "to": 1}],
      "forms": [], "handlers": [{"when": "record_suffix", "operations": []}]})J");
    for (const std::string& line : lines) {
      task["expressions"].push_back(line);
      const std::string form = "Line " + std::to_string(task["forms"].size() + 1);
      task["forms"].push_back({{"name", form},
                               {"area", "detail"},
                               {"items", {{{"expr", task["expressions"].size()}, {"x", 0}, {"y", 0}, {"width", 40}}}}});
      task["handlers"][0]["operations"].push_back({{"op", "output"}, {"form", form}});
    }
    nlohmann::json d = nlohmann::json::parse(slurp(QUARN_SOURCE_DIR "/data/apps/sample_orders.json"));
    for (nlohmann::json& p : d["programs"]) {
      if (p["id"] == 1) p["task"]["handlers"][0]["operations"] = nlohmann::json::parse(R"([{"op": "call", "program": 2}])");
      if (p["id"] == 2) p["task"] = task;
    }
    return d.dump();
  }
  // For each name: "Y" or "N" for IOExist, a blank, the IOSize.
  static std::vector<std::string> file_lines(const std::vector<std::string>& names) {
    std::vector<std::string> out;
    for (const std::string& name : names) {
      const std::string quoted = "'" + name + "'";
      out.push_back("IF(IOExist(" + quoted + "),'Y','N')&' '&Trim(Str(IOSize(" + quoted + "),'12'))");
    }
    return out;
  }
  std::vector<std::string> run_lines(const std::vector<std::string>& lines) {
    EXPECT_EQ(app_kvf_write(description(lines), "files.json", dir_ + "/files.kvf"), "");
    engine_settings_write(dir_, dir_ + "/files.kvf", dir_ + "/sample.db");
    const RUN r = run_engine(dir_, "", "QNENV='" + dir_ + "/quarn.ini' ");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, "");
    std::vector<std::string> got;
    for (const std::string& line : slurp_lines(dir_ + "/files.txt"))
      if (!line.empty()) got.push_back(line);
    return got;
  }
  // What the built-ins should give for a name: a regular file exists with
  // its size; a missing one does not and has size 0.
  static std::string expected(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "N 0";
    return "Y " + std::to_string(static_cast<long long>(st.st_size));
  }
};

TEST_F(FileBuiltinsJob, IOExistAndIOSizeOfRealFiles) {
  {
    std::ofstream(dir_ + "/present.bin", std::ios::binary) << std::string(12345, 'x');
    std::ofstream(dir_ + "/empty.txt", std::ios::binary);
  }
  const std::vector<std::string> names = {dir_ + "/present.bin", dir_ + "/empty.txt", dir_ + "/absent.bin",
                                          dir_ + "/sample.db"};
  const std::vector<std::string> got = run_lines(file_lines(names));
  std::vector<std::string> want;
  for (const std::string& n : names) want.push_back(expected(n));
  // The test's own reading of the files agrees with what it made.
  EXPECT_EQ(want[0], "Y 12345");
  EXPECT_EQ(want[1], "Y 0");
  EXPECT_EQ(want[2], "N 0");
  EXPECT_EQ(got, want);
}

// Sys and Pref name the applications-list entry the run opened: the name
// and the folder of its line in QUARN_SYSTEMS.
TEST_F(FileBuiltinsJob, SysAndPrefOfTheOpenApplication) {
  EXPECT_EQ(run_lines({"'['&Trim(Sys())&']'", "'['&Trim(Pref())&']'"}),
            (std::vector<std::string>{"[Sample]", "[" + dir_ + "/SA]"}));
}

}  // namespace
