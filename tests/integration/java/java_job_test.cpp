// The Java built-ins as an application reaches them: a batch task run by
// quarn as a process writes one line per expression of JCreate, JCall,
// JCallStatic and JGet over the test classes; the values are what the
// classes compute (Sample.add, Sample's field i, a StringBuffer's text).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "gui/frame/app_job.h"
#include "gui/frame/engine_run.h"

namespace {

class JavaJob : public SAMPLE_JOB {
 protected:
  std::string description(const std::vector<std::string>& lines) {
    nlohmann::json task = nlohmann::json::parse(R"J({"id": 1, "name": "Java", "output_file": "java.txt",
      "file": 2, "key": 1, "open": "R", "expressions": ["1"],
      "columns": [{"name": "OrderId", "field": "OrderId"}],
      "ranges": [{"column": "OrderId", "from": 1, "to": 1}],
      "forms": [], "handlers": [{"when": "record_suffix", "operations": []}]})J");
    for (const std::string& line : lines) {
      task["expressions"].push_back(line);
      const std::string form = "Line " + std::to_string(task["forms"].size() + 1);
      task["forms"].push_back({{"name", form},
                               {"area", "detail"},
                               {"items", {{{"expr", task["expressions"].size()}, {"x", 0}, {"y", 0}, {"width", 60}}}}});
      task["handlers"][0]["operations"].push_back({{"op", "output"}, {"form", form}});
    }
    nlohmann::json d = nlohmann::json::parse(slurp(QUARN_SOURCE_DIR "/data/apps/sample_orders.json"));
    for (nlohmann::json& p : d["programs"]) {
      if (p["id"] == 1) p["task"]["handlers"][0]["operations"] = nlohmann::json::parse(R"([{"op": "call", "program": 2}])");
      if (p["id"] == 2) p["task"] = task;
    }
    return d.dump();
  }
  std::vector<std::string> run_lines(const std::vector<std::string>& lines, const std::string& env,
                                     const std::string& java_section = "") {
    EXPECT_EQ(app_kvf_write(description(lines), "java.json", dir_ + "/java.kvf"), "");
    engine_settings_write(dir_, dir_ + "/java.kvf", dir_ + "/sample.db", "", java_section);
    const RUN r = run_engine(dir_, "", "QNENV='" + dir_ + "/quarn.ini' " + env);
    EXPECT_EQ(r.code, 0) << r.out;
    std::vector<std::string> got;
    for (const std::string& line : slurp_lines(dir_ + "/java.txt"))
      if (!line.empty()) got.push_back(line);
    return got;
  }
};

TEST_F(JavaJob, BuiltinsThroughTheInterpreter) {
  const std::vector<std::string> got = run_lines(
      {
          "Trim(Str(JCallStatic('qtest.Sample.add','(II)I',20,22),'6'))",
          "JCall(JCreate('java.lang.StringBuffer','(Ljava/lang/String;)V','abc'),'toString','()Ljava/lang/String;')",
          "Trim(Str(JGet(JCreate('qtest.Sample','(Ljava/lang/String;I)V','n',17),'i','I'),'6'))",
          "JGet(JCreate('qtest.Sample','()V'),'name','Ljava/lang/String;')",
          "IF(JExceptionOccurred(),'Y','N')",
      },
      "CLASSPATH='" QUARN_JAVA_TEST_JAR ":" QUARN_BUILD_DIR "/quarn-java.jar' ");
  EXPECT_EQ(got, (std::vector<std::string>{"42", "abc", "17", "sample", "N"}));
}

// A serialised java.util.Date read back through the engine's helper: the
// default filter takes it; "JavaSerialFilter" refusing every class leaves
// the helper's exception pending.
TEST_F(JavaJob, TheSerialFilterIsTheSetting) {
  const std::vector<std::string> lines = {
      "IF(JInstanceOf(JCallStatic('com.velkorin.util.SerializeHelper.DeserializeObject','([B)Ljava/lang/Object;',"
      "JCallStatic('com.velkorin.util.SerializeHelper.SerializeObject','(Ljava/lang/Object;)[B',"
      "JCreate('java.util.Date','(J)V',0))),'java.util.Date'),'object','null')",
      "IF(JExceptionOccurred(),'Y','N')",
  };
  const std::string env = "CLASSPATH='" QUARN_BUILD_DIR "/quarn-java.jar' ";
  EXPECT_EQ(run_lines(lines, env), (std::vector<std::string>{"object", "N"}));
  EXPECT_EQ(run_lines(lines, env, "[QUARN_JAVA]\r\nJavaSerialFilter = !*\r\n"),
            (std::vector<std::string>{"null", "Y"}));
}

}  // namespace
