// The automation and user-module built-ins as an application reaches them:
// a batch task run by quarn as a process writes one line per expression of
// CallDLL, UDF and the VARIANT built-ins over the project's modules; the
// values are what the modules compute.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "gui/frame/app_job.h"
#include "gui/frame/engine_run.h"

namespace {

class AutoJob : public SAMPLE_JOB {
 protected:
  // Odd puts the object column Tester after a 3-byte value: the runtime
  // keeps every value aligned in the record buffer, and blob values are
  // read in place.
  std::string description(const std::vector<std::string>& lines) {
    nlohmann::json task = nlohmann::json::parse(R"J({"id": 1, "name": "Auto", "output_file": "auto.txt",
      "file": 2, "key": 1, "open": "R", "expressions": ["1"],
      "columns": [{"name": "OrderId", "field": "OrderId"},
                  {"name": "Odd", "attribute": "A", "picture": "3", "length": 3},
                  {"name": "Tester", "attribute": "O", "com_class": "{51A7E001-7A11-4C0D-9E11-000000000001}"}],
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
  std::vector<std::string> run_lines(const std::vector<std::string>& lines) {
    EXPECT_EQ(app_kvf_write(description(lines), "auto.json", dir_ + "/auto.kvf"), "");
    engine_settings_write(dir_, dir_ + "/auto.kvf", dir_ + "/sample.db", "AutomationProviders = qn_autotest\r\n");
    const RUN r = run_engine(dir_, "", "QNENV='" + dir_ + "/quarn.ini' QN_AUTOTEST_REPORT='" + dir_ + "/live.txt' ");
    EXPECT_EQ(r.code, 0) << r.out;
    std::vector<std::string> got;
    for (const std::string& line : slurp_lines(dir_ + "/auto.txt"))
      if (!line.empty()) got.push_back(line);
    return got;
  }
};

TEST_F(AutoJob, UserModulesAndVariantsThroughTheInterpreter) {
  const std::vector<std::string> got = run_lines({
      "Trim(Str(CallDLL('qnudfplain.add','444',40,2),'6'))",
      "CallDLL('qnudfplain.join','AAA','ab','cd')",
      "Trim(Str(CallDLLF('qnudfplain.half','88',5),'6.2'))",
      "UDF('qnudfbound.Concat','x','y ')",
      "Trim(Str(UDF('qnudfbound.Scale',1.5,4),'6.2'))",
      "Trim(Str(VariantType(VariantCreate(3,42)),'6'))",
      "VariantGet(VariantCreate(8,42),'A')",
      "IF(ISNULL(VariantGet(VariantCreate(3,1),'X')),'null','value')",
  });
  EXPECT_EQ(got, (std::vector<std::string>{"42", "ab+cd", "2.50", "[x][y ]", "6.00", "3", "42", "null"}));
}

TEST_F(AutoJob, TheTaskMakesItsObjectVariableAndReleasesItAtClose) {
  const std::vector<std::string> got = run_lines({
      "IF(COMHandleGet(C)>0,'made','none')",
      "Trim(Str(CallDLL('qn_autotest.qn_autotest_live_objects','4'),'6'))",
      "COMError(1)",
  });
  // One live object while the task runs, none after it closed.
  EXPECT_EQ(got, (std::vector<std::string>{"made", "1"}));
  EXPECT_EQ(slurp(dir_ + "/live.txt"), "live 0\n");
}

}  // namespace
