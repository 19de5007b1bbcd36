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

// Reads the whole file through a string stream before parsing it. A file that cannot be opened
// gives an empty text, and json::parse throws on that, so a wrong path shows up as a failed test
// with a parse error and not as an empty document that happens to pass.
json load(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return json::parse(s.str());
}

// The schema is parsed on the first call and kept in a function static, so the tests of this file
// share one document. The returned reference stays valid until the process ends, longer than any
// checker made from it. QUARN_SOURCE_DIR must be a string literal macro, since it is joined to the
// path by adjacency.
const json& schema() {
  static const json s = load(QUARN_SOURCE_DIR "/tools/app_builder/app.schema.json");
  return s;
}

std::vector<std::string> descriptions() {
  std::vector<std::string> out;
  // The iterator does not descend, so only files directly in data/apps count. It throws when the
  // directory is missing, which fails the calling test at once instead of giving a short list.
  for (const auto& e : fs::directory_iterator(QUARN_SOURCE_DIR "/data/apps"))
    if (e.path().extension() == ".json") out.push_back(e.path().string());
  // Every application of the suite, and the component applications beside
  // it (any description but the expectations).
  for (const auto& e : fs::directory_iterator(QUARN_SOURCE_DIR "/tests/apps"))
    if (e.is_directory() && fs::exists(e.path() / "app.json"))
      for (const auto& f : fs::directory_iterator(e.path()))
        if (f.path().extension() == ".json" && f.path().filename() != "expect.json") out.push_back(f.path().string());
  // Directory iteration has no specified order. Sorting makes the traces and failures come out in
  // the same order on each machine.
  std::sort(out.begin(), out.end());
  return out;
}

// Puts one "pointer: what" line per error into the failure message, for example "/files/0/rows:
// ..." for a mistake in the first file's row count. An empty list gives an empty string, so it can
// be streamed into an assertion without a check first.
std::string errors_text(const std::vector<SCHEMA_ERROR>& errors) {
  std::string s;
  for (const SCHEMA_ERROR& e : errors) s += e.pointer + ": " + e.what + "\n";
  return s;
}

// Reads each description twice by separate paths: as plain JSON for the schema, and from the file
// again by the builder. The two must agree that it is good, so a format change made in only one of
// them fails here with the path of the description that shows it.
TEST(AppSchema, EveryDescriptionInTheTreeIsValidAndReads) {
  const std::vector<std::string> all = descriptions();
  // Without a lower bound an empty or nearly empty listing would let the loop below pass without
  // checking anything. The ASSERT ends the test, as there is nothing useful to report after that.
  ASSERT_GE(all.size(), 3u);
  SCHEMA_CHECK check(schema());
  for (const std::string& path : all) {
    SCOPED_TRACE(path);
    const std::vector<SCHEMA_ERROR> errors = check.check(load(path));
    EXPECT_TRUE(errors.empty()) << errors_text(errors);
    // A fresh description for each path, so nothing read from one file can be taken for a part of
    // the next. The reader returns its error text, and the empty string means the file was read.
    APP_DESC d;
    EXPECT_EQ(app_desc_read_file(path, d), "");
  }
}

// Every member the builder reads is in the schema: a description with each
// member of an object the schema lists passes it, and the builder refuses
// one the schema does not list (checked over the task object, the largest).
TEST(AppSchema, TheSchemaListsTheTaskMembersTheBuilderReads) {
  // These lookups go through the const operator[], which requires the key to exist. Renaming
  // "$defs", "task" or "properties" in the schema therefore breaks this line itself and does not
  // give a tidy failure. Keep the path in step with the schema's layout.
  const json& task = schema()["$defs"]["task"]["properties"];
  for (const char* m : {"id", "name", "mode", "open", "file", "key", "file_name", "expressions", "end", "end_when", "result",
                        "form_expr", "allow_create", "links", "columns", "ranges", "sort", "events", "handlers", "forms",
                        "output_file", "output_of", "page_length", "io_files", "sql", "tasks", "mode_expr",
                        "permissions", "transaction", "transaction_level", "lock", "block_size", "repeat", "delete",
                        "batch_events", "records_per_check", "resident", "option", "interactive", "components",
                        "sql_condition", "cache"})
    EXPECT_TRUE(task.contains(m)) << m;
  // The list above holds 42 different names. When all of them are contained and the size is also
  // 42, the two sets are equal, so this line catches a member added to the schema alone. Adding a
  // task member means extending the list and raising this number together.
  EXPECT_EQ(task.size(), 42u);
}

// A mistake made in the sample's description: the place both name.
struct MISTAKE {
  // Used only as the trace of the case, so that a failure among many table rows tells which
  // mistake was made.
  const char* what;
  // Array steps in the pointer are 0-based positions in the description, not ids: /programs/1 is
  // the second program whatever its "id" says. Reordering the base description moves the place a
  // row points to.
  const char* pointer;  // the JSON pointer of the mistake
  json value;           // set there (null: removed)
  // True: the schema must report the mistake and so must the builder. False: the altered
  // description must still pass the schema, and the builder alone must refuse it. Both values
  // demand something of the schema, so a wrong flag fails the row.
  bool schema_sees;     // references only the builder can check
};

// Each row makes one change to a good description and checks both readers. The schema's first
// error must stand exactly at the pointer of the row, while the builder's message must begin with
// the document name and that pointer.
TEST(AppSchema, AMistakeIsRefusedNamingItsPointer) {
  const json base = load(QUARN_SOURCE_DIR "/data/apps/sample_orders.json");
  // The rows depend on what the sample holds at these positions. For instance
  // /programs/1/task/handlers/0/operations/0 must be an operation with a column, and
  // /programs/2/task/links/0 must be a link, or the change would make a different mistake from the
  // one described.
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
      {"a create permission outside its letters", "/programs/1/task/allow_create", "X", true},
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
    // Copying the untouched base for each row keeps the mistakes apart. If the same document were
    // changed again and again, the first error could belong to an earlier row and the pointer
    // checks would mean nothing.
    json d = base;
    // The non-const operator[] with a pointer creates an object member that is not there yet,
    // which is how "/colour" becomes an unknown member. For a member that exists it replaces the
    // value, which is how a wrong type or letter gets in.
    d[json::json_pointer(m.pointer)] = m.value;
    if (m.schema_sees) {
      const std::vector<SCHEMA_ERROR> errors = check.check(d);
      // Must be an ASSERT: front() on an empty vector is undefined. It leaves the whole test, so
      // the rows after a failing one are not tried in that run.
      ASSERT_FALSE(errors.empty());
      // Exact equality, so the first error may lie neither on the parent object nor deeper in the
      // value. The text lists the further errors when this fails.
      EXPECT_EQ(errors.front().pointer, m.pointer) << errors_text(errors);
    } else {
      EXPECT_TRUE(check.check(d).empty()) << "valid in form: only the builder sees the reference";
    }
    APP_DESC desc;
    // The builder gets the altered document as text, under a name chosen here. That name opens its
    // error messages, and the next line relies on it.
    const std::string e = app_desc_parse(d.dump(), "desc.json", desc);
    // Calling rfind with position 0 can match only at the start, so this is a "starts with" test.
    // What follows the pointer is left free: the wording of the builder's messages is not fixed by
    // this table.
    EXPECT_EQ(e.rfind(std::string("desc.json: ") + m.pointer, 0), 0u) << e;
  }
}

// The three kinds of mistake for every kind of object the format has: an
// unknown member, a wrong type and (where the object names another) a
// dangling reference, each made in a description of the tree that holds
// such an object.
struct MISTAKE_IN {
  // Begins with a slash, because it is appended directly to the source directory. Each row names
  // its own description, since no single one holds every kind of object tested.
  const char* base;  // under the source tree
  MISTAKE m;
};

// The same two-sided check as in the test above, spread over many base descriptions and with
// looser matching of the schema's pointer. A new kind of object in the format belongs here with a
// row for each kind of mistake it allows.
TEST(AppSchema, EveryKindOfObjectRefusesEachKindOfMistakeAtItsPointer) {
  // Short names for the bases, to keep the table readable. Each must keep an object of the tested
  // kind at the positions the rows use, such as the seventh merge tag, tags/6, that the MF base
  // must have.
  const char* const S = "/data/apps/sample_orders.json";
  const char* const A = "/data/apps/all_sections.json";
  const char* const IO = "/tests/apps/io_variable/app.json";
  const char* const EV = "/tests/apps/user_event/app.json";
  const char* const SQ = "/tests/apps/direct_sql_exec/app.json";
  const char* const SO = "/tests/apps/sort_columns/app.json";
  const char* const PE = "/tests/apps/perm_modify_expr/app.json";
  const char* const CO = "/tests/apps/component_call/app.json";
  const char* const MF = "/tests/apps/merge_form_batch/app.json";
  const char* const MC = "/tests/apps/merge_form_commands/app.json";
  const char* const RA = "/tests/apps/raise_action_key/app.json";
  const char* const IN = "/tests/apps/io_input/app.json";
  const char* const CS = "/tests/apps/component_settings/app.json";
  const char* const LS = "/tests/apps/link_success/app.json";
  const char* const BE = "/tests/apps/batch_block_expr/app.json";
  // Limits are tested one step beyond: a prefix of 6 characters where 5 are allowed, and a command
  // name of 31 where 30 are. A row whose mistake needs several members together, such as a link
  // step or a second record main, replaces or adds the whole object at its pointer.
  const std::vector<MISTAKE_IN> cases = {
      {S, {"application: a name given as a number", "/name", 5, true}},
      {S, {"application: a database named by a number", "/database", 1, true}},
      {S, {"data file: an unknown member", "/files/0/colour", "blue", true}},
      {S, {"data file: a table named by a number", "/files/0/table", 3, true}},
      {A, {"data file: a folder that does not exist", "/files/0/folder", 99, false}},
      {S, {"field: an unknown member", "/files/0/fields/0/colour", "blue", true}},
      {S, {"field: a length given as a text", "/files/0/fields/1/length", "ten", true}},
      {S, {"field: a model that does not exist", "/files/0/fields/1/model", 99, false}},
      {S, {"generator: an unknown member", "/files/0/fields/0/gen/colour", "blue", true}},
      {S, {"generator: a kind outside its choices", "/files/0/fields/0/gen/kind", "random", true}},
      {S, {"generator: a reference to a file that does not exist", "/files/0/fields/0/gen",
           json{{"kind", "ref"}, {"file", 9}, {"field", "Id"}}, false}},
      {S, {"key: an unknown member", "/files/0/keys/0/colour", "blue", true}},
      {S, {"key: a unique flag given as a text", "/files/0/keys/0/unique", "yes", true}},
      {S, {"key: a segment of a field that does not exist", "/files/0/keys/0/segments/0", "NoSuchField", false}},
      {S, {"model: an unknown member", "/models/0/colour", "blue", true}},
      {S, {"model: an id given as a text", "/models/0/id", "1", true}},
      {A, {"model: a folder that does not exist", "/models/0/folder", 99, false}},
      {S, {"program: an unknown member", "/programs/0/colour", "blue", true}},
      {S, {"program: a kind outside its letters", "/programs/0/kind", "Z", true}},
      {A, {"program: a folder that does not exist", "/programs/0/folder", 99, false}},
      {S, {"program: a right given as a text", "/programs/1/right", "Print", true}},
      {S, {"program: a right that does not exist", "/programs/1/right", 99, false}},
      {S, {"task: a main file that does not exist", "/programs/1/task/file", 9, false}},
      {S, {"column: an unknown member", "/programs/1/task/columns/0/colour", "blue", true}},
      {S, {"column: a link given as a text", "/programs/1/task/columns/0/link", "1", true}},
      {S, {"range: an unknown member", "/programs/2/task/ranges/0/colour", "blue", true}},
      {S, {"range: a bound given as a text", "/programs/2/task/ranges/0/from", "1", true}},
      {S, {"handler: an unknown member", "/programs/1/task/handlers/0/colour", "blue", true}},
      {S, {"handler: a column handler of a column that does not exist", "/programs/1/task/handlers/0",
           json{{"when", "column"}, {"column", "Nope"}, {"operations", json::array()}}, false}},
      {A, {"record main: a field step of a column that does not exist", "/programs/0/task/handlers/0/operations/0/column",
           "Nope", false}},
      {A, {"record main: a field step's column given as a number", "/programs/0/task/handlers/0/operations/0/column", 5,
           true}},
      {A, {"record main: a link step given as a text", "/programs/0/task/handlers/0/operations/1",
           json{{"op", "link"}, {"link", "1"}}, true}},
      {A, {"record main: a link step of a link that does not exist", "/programs/0/task/handlers/0/operations/1",
           json{{"op", "link"}, {"link", 1}}, false}},
      {A, {"record main: a second one in the task", "/programs/0/task/handlers/2",
           json{{"when", "record_main"}, {"operations", json::array()}}, false}},
      {A, {"record main: in a browser program", "/programs/1/task/handlers",
           json::array({json{{"when", "record_main"}, {"operations", json::array()}}}), false}},
      {A, {"control handler: a moment outside its choices", "/programs/0/task/handlers/1/when", "control_click", true}},
      {A, {"control handler: a column given as a number", "/programs/0/task/handlers/2/column", 5, true}},
      {A, {"control handler: a column that does not exist", "/programs/0/task/handlers/1/column", "Nope", false}},
      {A, {"control handler: a second one of its moment on its column", "/programs/0/task/handlers/2",
           json{{"when", "control_prefix"}, {"column", "No"}, {"operations", json::array()}}, false}},
      {A, {"field step: outside the record main", "/programs/0/task/handlers/2/operations/0",
           json{{"op", "field"}, {"column", "Extra"}}, false}},
      {S, {"form: an unknown member", "/programs/2/task/forms/0/colour", "blue", true}},
      {S, {"form: an area outside its choices", "/programs/2/task/forms/0/area", "middle", true}},
      {S, {"form item: an unknown member", "/programs/2/task/forms/0/items/0/colour", "blue", true}},
      {S, {"form item: a place given as a text", "/programs/2/task/forms/0/items/0/x", "0", true}},
      {S, {"form item: a column that does not exist", "/programs/2/task/forms/0/items/0",
           json{{"column", "Nope"}, {"x", 0}, {"y", 0}}, false}},
      {S, {"help: an unknown member", "/helps/0/colour", "blue", true}},
      {S, {"help: a kind outside its letters", "/helps/0/kind", "Z", true}},
      {A, {"help: a folder that does not exist", "/helps/0/folder", 99, false}},
      {S, {"right: an unknown member", "/rights/0/colour", "blue", true}},
      {S, {"right: a key given as a number", "/rights/0/key", 5, true}},
      {A, {"right: a folder that does not exist", "/rights/0/folder", 99, false}},
      {S, {"menu: an unknown member", "/menus/0/colour", "blue", true}},
      {S, {"menu item: an unknown member", "/menus/0/items/0/colour", "blue", true}},
      {S, {"menu item: a type outside its choices", "/menus/0/items/0/type", "button", true}},
      {S, {"menu item: a program that does not exist", "/menus/0/items/0/program", 99, false}},
      {S, {"folders: an unknown kind", "/folders/colours", json::array(), true}},
      {S, {"folder: an id given as a text", "/folders/files/0/id", "1", true}},
      {S, {"data set: an unknown member", "/data/colour", "blue", true}},
      {S, {"data set: a seed given as a text", "/data/seed", "7", true}},
      {IO, {"I/O file: an unknown member", "/programs/1/task/io_files/1/colour", "blue", true}},
      {IO, {"I/O file: a kind outside its letters", "/programs/1/task/io_files/1/kind", "Z", true}},
      {IO, {"I/O file: a variable column that does not exist", "/programs/1/task/io_files/0/variable", "Nope", false}},
      {EV, {"user event: an unknown member", "/programs/1/task/events/0/colour", "blue", true}},
      {EV, {"user event: a public flag given as a text", "/programs/1/task/events/0/public", "yes", true}},
      {EV, {"user event: a trigger of an unknown kind", "/programs/1/task/events/0/trigger", json{{"mouse", 1}}, true}},
      {EV, {"user event: a trigger's seconds given as a text", "/programs/1/task/events/0/trigger/timer", "1", true}},
      {EV, {"user event: a trigger's expression beyond the task's expressions", "/programs/1/task/events/0/trigger",
            json{{"expr", 99}}, false}},
      {EV, {"user event: a raise of an event that does not exist", "/programs/1/task/handlers/0/operations/0",
            json{{"op", "raise"}, {"event", "Nope"}}, false}},
      {SQ, {"direct SQL: an unknown member", "/programs/1/task/tasks/0/sql/colour", "blue", true}},
      {SQ, {"direct SQL: a statement given as a number", "/programs/1/task/tasks/0/sql/statement", 5, true}},
      {SQ, {"direct SQL: a result column that does not exist", "/programs/1/task/tasks/0/sql/result", "Nope", false}},
      {SO, {"sort segment: an unknown member", "/programs/1/task/sort/0/colour", "blue", true}},
      {SO, {"sort segment: a descending flag given as a text", "/programs/1/task/sort/0/descending", "yes", true}},
      {SO, {"sort segment: a column that does not exist", "/programs/1/task/sort/0/column", "Nope", false}},
      {PE, {"permissions: an unknown member", "/programs/1/task/permissions/colour", "Y", true}},
      {PE, {"permissions: a letter outside its choices", "/programs/1/task/permissions/modify", "X", true}},
      {PE, {"permissions: an expression beyond the task's expressions", "/programs/1/task/permissions/modify", 99,
            false}},
      {CO, {"component: an unknown member", "/components/0/colour", "blue", true}},
      {CO, {"component: an opening flag given as a text", "/components/0/immediate", "yes", true}},
      {CO, {"component: a published program given as a number", "/components/0/programs/0", 5, true}},
      {CO, {"component: a task's component that does not exist", "/programs/0/task/components/0", 9, false}},
      {MF, {"merge form: an unknown member", "/programs/1/task/forms/0/merge/colour", "blue", true}},
      {MF, {"merge form: a prefix longer than 5 characters", "/programs/1/task/forms/0/merge/prefix", "<<<<<<", true}},
      {MF, {"merge form: an XML flag given as a text", "/programs/1/task/forms/0/merge/xml", "yes", true}},
      {MF, {"merge tag: a picture expression beyond the task's expressions",
            "/programs/1/task/forms/0/merge/tags/6/picture_expr", 99, false}},
      {MF, {"merge tag: an unknown member", "/programs/1/task/forms/0/merge/tags/0/colour", "blue", true}},
      {MF, {"merge tag: a name given as a number", "/programs/1/task/forms/0/merge/tags/0/name", 5, true}},
      {MF, {"merge tag: a column that does not exist", "/programs/1/task/forms/0/merge/tags/0/column", "Nope", false}},
      {MF, {"merge tag: an expression beyond the task's expressions", "/programs/1/task/forms/0/merge/tags/1/expr", 99,
            false}},
      {MC, {"merge object: an unknown member", "/programs/1/task/forms/0/merge/objects/0/colour", "blue", true}},
      {MC, {"merge event: an event the browser does not have", "/programs/1/task/forms/0/merge/objects/0/events/0/event",
            "press", true}},
      {MC, {"merge command: a name longer than 30 characters",
            "/programs/1/task/forms/0/merge/objects/0/events/0/commands/0/name", std::string(31, 'n'), true}},
      {MC, {"merge link: an unknown member", "/programs/1/task/forms/0/merge/objects/1/events/0/commands/0/link/colour",
            "blue", true}},
      {MC, {"merge command: a value expression beyond the task's expressions",
            "/programs/1/task/forms/0/merge/objects/0/events/0/commands/0/value_expr", 99, false}},
      {RA, {"raise: an action given as a text", "/programs/1/task/handlers/0/operations/0/action", "1001", true}},
      {RA, {"raise: a key beyond 255", "/programs/1/task/handlers/0/operations/1/key", 300, true}},
      {RA, {"raise: a wait given as a text", "/programs/1/task/handlers/0/operations/2/wait", "yes", true}},
      {RA, {"raise: a public name's expression beyond the task's expressions",
            "/programs/1/task/handlers/0/operations/2/public", 99, false}},
      {RA, {"raise: an argument of a column that does not exist", "/programs/1/task/handlers/0/operations/0/args/0/column",
            "Nope", false}},
      {RA, {"action handler: an action given as a text", "/programs/1/task/handlers/1/action", "1001", true}},
      {RA, {"handler: a parameter given as a number", "/programs/1/task/handlers/1/parameters/0", 5, true}},
      {RA, {"handler: a parameter that is not a column", "/programs/1/task/handlers/1/parameters/0", "Nope", false}},
      {IN, {"input: a layout outside its letters", "/programs/1/task/handlers/0/operations/0/layout", "X", true}},
      {IN, {"input: a separator of two characters", "/programs/1/task/handlers/0/operations/0/separator", ";;", true}},
      {IN, {"input: a form that does not exist", "/programs/1/task/handlers/0/operations/0/form", "Nope", false}},
      {IN, {"input: an I/O file the task does not have", "/programs/1/task/handlers/0/operations/0/file", 9, false}},
      {LS, {"link: a success column given as a number", "/programs/1/task/links/0/success", 7, true}},
      {LS, {"link: a success column that does not exist", "/programs/1/task/links/0/success", "Nope", false}},
      {LS, {"link: a success column neither logical nor numeric", "/programs/1/task/links/0/success", "Flag", false}},
      {BE, {"block size: an expression given as a text", "/programs/1/task/block_size/expr", "1", true}},
      {BE, {"block size: an unknown member", "/programs/1/task/block_size/rows", 3, true}},
      {BE, {"block size: an expression beyond the task's expressions", "/programs/1/task/block_size/expr", 99, false}},
      {CS, {"component settings: an unknown setting", "/components/0/settings/Colour", "1", true}},
      {CS, {"component settings: a yes/no setting outside its choices", "/components/0/settings/ISAMTransaction", "yes",
            true}},
      {CS, {"component settings: a century given as a number", "/components/0/settings/Century", 1950, true}},
  };
  SCHEMA_CHECK check(schema());
  for (const MISTAKE_IN& c : cases) {
    const MISTAKE& m = c.m;
    SCOPED_TRACE(m.what);
    // The base is parsed again for each row, which gives a clean document without keeping one
    // parsed copy per base.
    json d = load(std::string(QUARN_SOURCE_DIR) + c.base);
    // An index equal to the list's length appends an element, so a row can add an entry that the
    // base does not have as well as replace one that it has.
    d[json::json_pointer(m.pointer)] = m.value;
    if (m.schema_sees) {
      const std::vector<SCHEMA_ERROR> errors = check.check(d);
      ASSERT_FALSE(errors.empty());
      // Only the beginning has to match here. When a row sets a whole object, the error can lie on
      // a member inside it: a step {"op": "link", "link": "1"} placed at operations/1 may be
      // reported at operations/1/link.
      EXPECT_EQ(errors.front().pointer.rfind(m.pointer, 0), 0u) << errors_text(errors);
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
  // The value "y" does not match the pattern "x", but the point is the keyword itself. A checker
  // that skipped keywords it does not know would accept this document, and a schema using such a
  // keyword would then look enforced when it is not.
  const json s = json::parse(R"({"type": "object", "properties": {"a": {"type": "string", "pattern": "x"}}})");
  SCHEMA_CHECK check(s);
  const std::vector<SCHEMA_ERROR> errors = check.check(json::parse(R"({"a": "y"})"));
  // The count is asserted before errors[0] is read. Exactly one error is expected, so the type
  // check on "a", which the string passes, must not add a second.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].pointer, "/a");
  // The message has to name the keyword in quotes, so that whoever adds it to the schema learns
  // which one the checker cannot handle.
  EXPECT_NE(errors[0].what.find("\"pattern\""), std::string::npos);
  // A reference that names nothing.
  const json r = json::parse(R"({"$ref": "#/$defs/none"})");
  // An unresolved $ref must count as an error even for an empty object. If it were treated as "no
  // restriction", a misspelt definition name would switch off the checks of everything beneath it.
  EXPECT_FALSE(SCHEMA_CHECK(r).check(json::object()).empty());
}

}  // namespace
