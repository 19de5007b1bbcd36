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
  std::vector<std::string> run_lines(const std::vector<std::string>& lines) { return run_description(description(lines)); }
  std::vector<std::string> run_description(const std::string& desc) {
    EXPECT_EQ(app_kvf_write(desc, "auto.json", dir_ + "/auto.kvf"), "");
    engine_settings_write(dir_, dir_ + "/auto.kvf", dir_ + "/sample.db", "AutomationProviders = qn_autotest\r\n");
    const RUN r = run_engine(dir_, "", "QNENV='" + dir_ + "/quarn.ini' QN_AUTOTEST_REPORT='" + dir_ + "/live.txt' ");
    EXPECT_EQ(r.code, 0) << r.out;
    std::vector<std::string> got;
    for (const std::string& line : slurp_lines(dir_ + "/auto.txt"))
      if (!line.empty()) got.push_back(line);
    return got;
  }
};

// The COM call operations of a task on its object variable: a set, gets
// (one through a sub-object), a method with a by-reference argument, a
// throwing method and a call on a handle number edited into another
// variable; every call stores its HRESULT into HR. The caller, after the
// task closed, writes the provider's live-object count.
TEST_F(AutoJob, ComCallOperationsOnTheTasksObjectVariable) {
  nlohmann::json task = nlohmann::json::parse(R"J({"id": 1, "name": "Com", "output_file": "auto.txt",
    "file": 2, "key": 1, "open": "R",
    "expressions": ["1", "21", "7",
      "Trim(Str(D,'N6'))&'|'&Trim(Str(E,'N6'))&'|'&Trim(Str(F,'N6'))&'|'&Trim(H)&'|'&Trim(Str(G,'N11'))",
      "Trim(Str(G,'N11'))&'|'&COMError(0)&'|'&COMError(1)",
      "COMHandleSet('I'VAR,COMHandleGet(C)+1000)",
      "'x'", "'abcde'", "''", "'['&J&']|'&Trim(Str(G,'N11'))",
      "Trim(Str(COMObjRelease('C'VAR),'N3'))&'|'&Trim(Str(COMHandleGet(C),'6'))",
      "Trim(Str(COMObjCreate('C'VAR),'N3'))&'|'&Trim(Str(COMObjCreate('C'VAR),'N3'))",
      "Trim(Str(G,'N11'))&'|'&Trim(Str(D,'N6'))&'|'&Trim(Str(COMHandleGet(C),'6'))"],
    "columns": [{"name": "OrderId", "field": "OrderId"},
                {"name": "Odd", "attribute": "A", "picture": "3", "length": 3},
                {"name": "Tester", "attribute": "O", "com_class": "{51A7E001-7A11-4C0D-9E11-000000000001}"},
                {"name": "Got", "attribute": "N", "picture": "N6", "whole": 6},
                {"name": "Num", "attribute": "N", "picture": "N6", "whole": 6},
                {"name": "Ret", "attribute": "N", "picture": "N6", "whole": 6},
                {"name": "HR", "attribute": "N", "picture": "N11", "whole": 11, "negative": true},
                {"name": "Txt", "attribute": "A", "picture": "20", "length": 20},
                {"name": "Forged", "attribute": "O"},
                {"name": "Five", "attribute": "A", "picture": "5", "length": 5}],
    "ranges": [{"column": "OrderId", "from": 1, "to": 1}],
    "forms": [{"name": "Values", "area": "detail", "items": [{"expr": 4, "x": 0, "y": 0, "width": 70}]},
              {"name": "Error", "area": "detail", "items": [{"expr": 5, "x": 0, "y": 0, "width": 70}]},
              {"name": "Five", "area": "detail", "items": [{"expr": 10, "x": 0, "y": 0, "width": 70}]},
              {"name": "Release", "area": "detail", "items": [{"expr": 11, "x": 0, "y": 0, "width": 70}]},
              {"name": "Create", "area": "detail", "items": [{"expr": 12, "x": 0, "y": 0, "width": 70}]},
              {"name": "Fresh", "area": "detail", "items": [{"expr": 13, "x": 0, "y": 0, "width": 70}]}],
    "handlers": [{"when": "record_suffix", "operations": [
      {"op": "com", "kind": "S", "object": "Tester", "member": "Value", "operands": [{"expr": 2, "vartype": 3}],
       "hresult": "HR"},
      {"op": "com", "kind": "G", "object": "Tester", "member": "Value", "operands": [{"column": "Got", "vartype": 12}],
       "hresult": "HR"},
      {"op": "update", "column": "Num", "expr": 3},
      {"op": "com", "kind": "M", "object": "Tester", "member": "Twice",
       "operands": [{"column": "Ret", "vartype": 12}, {"column": "Num", "vartype": 16387}], "hresult": "HR"},
      {"op": "com", "kind": "G", "object": "Tester", "member": "Child..Name",
       "operands": [{"column": "Txt", "vartype": 8}], "hresult": "HR"},
      {"op": "output", "form": "Values"},
      {"op": "com", "kind": "M", "object": "Tester", "member": "Fail", "operands": [{"column": "Ret", "vartype": 12}],
       "hresult": "HR"},
      {"op": "output", "form": "Error"},
      {"op": "evaluate", "expr": 6},
      {"op": "com", "kind": "G", "object": "Forged", "member": "Name", "operands": [{"column": "Txt", "vartype": 8}],
       "hresult": "HR"},
      {"op": "output", "form": "Error"},
      {"op": "com", "kind": "M", "object": "Odd", "member": "Name", "operands": [{"expr": 7, "vartype": 8}],
       "hresult": "HR"},
      {"op": "output", "form": "Error"},
      {"op": "com", "kind": "G", "object": "Tester", "member": "Name.Value", "operands": [{"column": "Txt", "vartype": 8}],
       "hresult": "HR"},
      {"op": "output", "form": "Error"},
      {"op": "update", "column": "Five", "expr": 8},
      {"op": "com", "kind": "M", "object": "Tester", "member": "Echo",
       "operands": [{"column": "Five", "vartype": 8}, {"expr": 9, "vartype": 8}], "hresult": "HR"},
      {"op": "output", "form": "Five"},
      {"op": "output", "form": "Release"},
      {"op": "com", "kind": "G", "object": "Tester", "member": "Value", "operands": [{"column": "Got", "vartype": 12}],
       "hresult": "HR"},
      {"op": "output", "form": "Error"},
      {"op": "output", "form": "Create"},
      {"op": "com", "kind": "G", "object": "Tester", "member": "Value", "operands": [{"column": "Got", "vartype": 12}],
       "hresult": "HR"},
      {"op": "output", "form": "Fresh"}]}]})J");
  nlohmann::json main = nlohmann::json::parse(R"J({"id": 1, "name": "Main", "output_file": "after.txt",
    "expressions": ["Trim(Str(CallDLL('qn_autotest.qn_autotest_live_objects','4'),'6'))"],
    "forms": [{"name": "Live", "area": "detail", "items": [{"expr": 1, "x": 0, "y": 0, "width": 10}]}],
    "handlers": [{"when": "task_prefix", "operations": [{"op": "call", "program": 2}, {"op": "output", "form": "Live"}]}]})J");
  nlohmann::json d = nlohmann::json::parse(slurp(QUARN_SOURCE_DIR "/data/apps/sample_orders.json"));
  for (nlohmann::json& p : d["programs"]) {
    if (p["id"] == 1) p["task"] = main;
    if (p["id"] == 2) p["task"] = task;
  }
  const std::vector<std::string> got = run_description(d.dump());
  // 21 set and got back; Num 7 doubled by reference; the method's empty
  // return is 0; the sub-object's name; HRESULT 0. Then the exception, the
  // edited handle number, a variable that holds no object, a path step
  // that gives none, and an empty text returned into an alpha of five.
  // Then the object released and made anew by the built-ins.
  EXPECT_EQ(got, (std::vector<std::string>{"21|14|0|child|0",
                                           "-2140930044|0x80640004|Exception occured in object",
                                           "-2140930046|0x80640002|Object handle is not a valid COM handle",
                                           "-2140930047|0x80640001|Object handle is zero",
                                           "-2140930045|0x80640003|Sub object could not be found in main object",
                                           "[     ]|0",
                                           "0|0",  // COMObjRelease, then no handle
                                           "-2140930047|0x80640001|Object handle is zero",
                                           "0|-3",  // COMObjCreate, then the variable holds one
                                           "0|0|2"}));  // a fresh object: Value 0, the next handle number
  // No object lives once the task closed, and none at the end.
  EXPECT_EQ(slurp_lines(dir_ + "/after.txt"), (std::vector<std::string>{"0"}));
  EXPECT_EQ(slurp(dir_ + "/live.txt"), "live 0\n");
}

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
