// The description's JSON Schema (tools/app_builder/app.schema.json): every
// description in the tree (the sample, the all-sections description and
// every application of the suite) is valid under it and read by the
// builder; a description with an unknown member, a wrong type, a value
// outside its choices or a dangling reference is refused naming its JSON
// pointer, by the schema and by the builder alike (references: the builder).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_builder/app_json.h"
#include "schema_check.h"

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

json load(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return json::parse(s.str());
}

const json& schema() {
  static const json s = load(QUARN_SOURCE_DIR "/tools/app_builder/app.schema.json");
  return s;
}

std::vector<std::string> descriptions() {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(QUARN_SOURCE_DIR "/data/apps"))
    if (e.path().extension() == ".json") out.push_back(e.path().string());
  // Every application of the suite, and the component applications beside
  // it (any description but the expectations).
  for (const auto& e : fs::directory_iterator(QUARN_SOURCE_DIR "/tests/apps"))
    if (e.is_directory() && fs::exists(e.path() / "app.json"))
      for (const auto& f : fs::directory_iterator(e.path()))
        if (f.path().extension() == ".json" && f.path().filename() != "expect.json") out.push_back(f.path().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::string errors_text(const std::vector<SCHEMA_ERROR>& errors) {
  std::string s;
  for (const SCHEMA_ERROR& e : errors) s += e.pointer + ": " + e.what + "\n";
  return s;
}

TEST(AppSchema, EveryDescriptionInTheTreeIsValidAndReads) {
  const std::vector<std::string> all = descriptions();
  ASSERT_GE(all.size(), 3u);
  SCHEMA_CHECK check(schema());
  for (const std::string& path : all) {
    SCOPED_TRACE(path);
    const std::vector<SCHEMA_ERROR> errors = check.check(load(path));
    EXPECT_TRUE(errors.empty()) << errors_text(errors);
    APP_DESC d;
    EXPECT_EQ(app_desc_read_file(path, d), "");
  }
}

// Every member the builder reads is in the schema: a description with each
// member of an object the schema lists passes it, and the builder refuses
// one the schema does not list (checked over the task object, the largest).
TEST(AppSchema, TheSchemaListsTheTaskMembersTheBuilderReads) {
  const json& task = schema()["$defs"]["task"]["properties"];
  for (const char* m : {"id", "name", "mode", "open", "file", "key", "file_name", "expressions", "end", "end_when", "result",
                        "form_expr", "allow_create", "links", "columns", "ranges", "sort", "events", "handlers", "forms",
                        "output_file", "output_of", "page_length", "io_files", "sql", "tasks", "mode_expr",
                        "permissions", "transaction", "transaction_level", "lock", "block_size", "repeat", "delete",
                        "batch_events", "records_per_check", "resident", "option", "interactive", "components"})
    EXPECT_TRUE(task.contains(m)) << m;
  EXPECT_EQ(task.size(), 40u);
}

// A mistake made in the sample's description: the place both name.
struct MISTAKE {
  const char* what;
  const char* pointer;  // the JSON pointer of the mistake
  json value;           // set there (null: removed)
  bool schema_sees;     // references only the builder can check
};

TEST(AppSchema, AMistakeIsRefusedNamingItsPointer) {
  const json base = load(QUARN_SOURCE_DIR "/data/apps/sample_orders.json");
  const std::vector<MISTAKE> cases = {
      {"an unknown member of the application", "/colour", "blue", true},
      {"an unknown member of a task", "/programs/1/task/colour", "blue", true},
      {"an unknown member of an operation", "/programs/1/task/handlers/0/operations/0/colour", 1, true},
      {"an unknown member of a link", "/programs/2/task/links/0/join", "O", true},
      {"a key given as a text", "/programs/1/task/key", "1", true},
      {"a row count given as a text", "/files/0/rows", "many", true},
      {"a field's attribute outside its letters", "/files/0/fields/0/attribute", "Q", true},
      {"a handler's moment outside its choices", "/programs/1/task/handlers/0/when", "sometimes", true},
      {"a link kind outside its letters", "/programs/2/task/links/0/kind", "X", true},
      {"a transaction mode outside its letters", "/programs/1/task/transaction", "X", true},
      {"a lock letter outside its letters", "/programs/1/task/lock", "Z", true},
      {"a block size of none", "/programs/1/task/block_size", 0, true},
      {"a resident flag given as a text", "/programs/1/task/resident", "yes", true},
      {"an output file name too long", "/programs/2/task/output_file", "a_name_much_longer_than_28_chars.txt", true},
      {"an operation given as a list", "/programs/1/task/handlers/0/operations/0", json::array(), true},
      {"a link to a data file that does not exist", "/programs/2/task/links/0/file", 9, false},
      {"a column of a field that does not exist", "/programs/1/task/columns/0/field", "NoSuchField", false},
      {"a range over a column that does not exist", "/programs/2/task/ranges/0/column", "NoSuchColumn", false},
      {"an update of a column that does not exist", "/programs/1/task/handlers/0/operations/0/column", "Nope", false},
      {"an output of a form that does not exist", "/programs/2/task/handlers/0/operations/1/form", "Nope", false},
      {"a call of a program that does not exist", "/programs/0/task/handlers/0/operations/0/program", 99, false},
      {"an expression number beyond the task's expressions", "/programs/1/task/handlers/0/operations/0/expr", 40,
       false},
      {"a task's component list given as a text", "/programs/1/task/components", "1", true},
      {"a call argument given as a number", "/programs/0/task/handlers/0/operations/0/args/0", 5, true},
      {"a value-only flag given as a text", "/programs/0/task/handlers/0/operations/0/args/0/value_only", "yes", true},
      {"a dynamic call without its name", "/programs/0/task/handlers/0/operations/0/dynamic", json{{"path", 1}}, true},
      {"a call argument of a column that does not exist", "/programs/0/task/handlers/0/operations/0/args/0/column",
       "Nope", false},
      {"a call of a component that does not exist", "/programs/0/task/handlers/0/operations/0/component", 9, false},
      {"a call's result in a column that does not exist", "/programs/0/task/handlers/0/operations/0/result", "Nope",
       false},
  };
  SCHEMA_CHECK check(schema());
  for (const MISTAKE& m : cases) {
    SCOPED_TRACE(m.what);
    json d = base;
    d[json::json_pointer(m.pointer)] = m.value;
    if (m.schema_sees) {
      const std::vector<SCHEMA_ERROR> errors = check.check(d);
      ASSERT_FALSE(errors.empty());
      EXPECT_EQ(errors.front().pointer, m.pointer) << errors_text(errors);
    } else {
      EXPECT_TRUE(check.check(d).empty()) << "valid in form: only the builder sees the reference";
    }
    APP_DESC desc;
    const std::string e = app_desc_parse(d.dump(), "desc.json", desc);
    EXPECT_EQ(e.rfind(std::string("desc.json: ") + m.pointer, 0), 0u) << e;
  }
}

// The validator itself: the keywords it is given are the ones it checks.
TEST(AppSchema, TheValidatorRefusesWhatItCannotCheck) {
  const json s = json::parse(R"({"type": "object", "properties": {"a": {"type": "string", "pattern": "x"}}})");
  SCHEMA_CHECK check(s);
  const std::vector<SCHEMA_ERROR> errors = check.check(json::parse(R"({"a": "y"})"));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].pointer, "/a");
  EXPECT_NE(errors[0].what.find("\"pattern\""), std::string::npos);
  // A reference that names nothing.
  const json r = json::parse(R"({"$ref": "#/$defs/none"})");
  EXPECT_FALSE(SCHEMA_CHECK(r).check(json::object()).empty());
}

}  // namespace
