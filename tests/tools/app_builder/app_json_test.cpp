// The description reader: the sample and the all-sections description read
// whole; every kind of mistake is refused with the file, the place and what
// is wrong.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "app_builder/app_expr.h"
#include "app_builder/app_json.h"

namespace {

// JSON goes in as a file through app_desc_read_file or as a string through app_desc_parse; both
// fill an APP_DESC and return a text that is empty on success and otherwise begins with the file's
// name. Two tests read descriptions from APPS and look at what the reader made of them, above all
// names turned into positions. The refusal cases build their input with with() and task(), which
// set a small part into a fixed frame. Compiling expressions is a separate, later step: only the
// damage test runs app_compile_exprs, and only on a description that was read without error.
const std::string APPS = QUARN_APPS_DIR;

// The values below mirror sample_orders.json, so a change to the sample has to be made here too.
// They pick the spots where the reader does more than copy: defaults filled in, names resolved,
// definitions taken over from a field.
TEST(AppJson, TheSampleApplicationReadsWhole) {
  APP_DESC d;
  // ASSERT rather than EXPECT: after a failed read the description may be only partly filled, and
  // the checks below index into it.
  ASSERT_EQ(app_desc_read_file(APPS + "/sample_orders.json", d), "");
  EXPECT_EQ(d.name, "Sample Orders");
  // The count has to hold before files[1] and files[2] are used, since operator[] on a vector
  // checks no bounds.
  ASSERT_EQ(d.files.size(), 3u);
  EXPECT_EQ(d.files[2].table, "order_lines");
  EXPECT_EQ(d.files[2].database, "Sample");  // the application's default
  // The tests of the generated data read Price at index 4 of this file, so it needs all five
  // fields.
  EXPECT_EQ(d.files[2].fields.size(), 5u);
  // A key segment names its field in the JSON; the reader looks the name up and keeps the field's
  // position. A name that is not found is refused, as the case with field "Z" further down shows.
  EXPECT_EQ(d.files[1].keys[1].segments[1].field_index, 2);
  EXPECT_TRUE(d.files[1].keys[1].segments[1].descending);
  // Guards the uses of programs[0] to programs[2] below.
  ASSERT_EQ(d.programs.size(), 4u);
  // The main program calls the batch, then the report.
  EXPECT_EQ(d.programs[0].root.handlers.at(0).operations.at(1).program, 3);
  // tasks holds the sub-tasks of the root; at(0) throws if there is none, which fails the test
  // instead of reading past the end.
  const TASK_DESC& lines = d.programs[1].root.tasks.at(0);
  EXPECT_EQ(lines.open, 'R');
  EXPECT_EQ(lines.name, "Lines of the order");
  // The sub-task's update reaches the parent's column.
  const OPERATION_DESC& up = lines.handlers.at(0).operations.at(0);
  // Levels count upwards from the task that holds the operation: 1 is its parent. The column index
  // on the next line is therefore a position in the parent's columns, not in the sub-task's own.
  EXPECT_EQ(up.level, 1);
  EXPECT_EQ(up.column_index, 1);
  EXPECT_FALSE(up.incremental);
  // A column of a link takes the linked file's field.
  const COLUMN_DESC& city = d.programs[2].root.columns.at(7);
  EXPECT_EQ(city.link, 1);
  // A column has a name of its own beside its definition. The name inside def is the one taken
  // over with the field's definition.
  EXPECT_EQ(city.def.name, "City");
  // A form is given by name in the JSON and kept as its position among the task's forms, so
  // reordering the sample's forms changes this number.
  EXPECT_EQ(d.programs[2].root.handlers[0].operations[4].form_index, 3);
  // The invoice lines write to the report's file, which is paged; money
  // inherits its model.
  EXPECT_EQ(d.programs[2].root.tasks.at(0).io_level, 1);
  // Checked first because the next lines read io_files[0].
  ASSERT_EQ(d.programs[2].root.io_files.size(), 1u);
  EXPECT_EQ(d.programs[2].root.io_files[0].name, "invoices.txt");
  EXPECT_EQ(d.programs[2].root.io_files[0].page_length, 60);
  EXPECT_EQ(d.programs[2].root.io_files[0].kind, 'F');
  // Header and footer are kept here as names, unlike the form of the operation above, which is
  // already a position.
  EXPECT_EQ(d.programs[2].root.io_files[0].page_header, "Title");
  EXPECT_EQ(d.programs[2].root.io_files[0].page_footer, "Page foot");
  EXPECT_EQ(d.programs[2].root.columns.at(3).def.model, 1);
  // The line numbers start again with each new OrderId: an order with three lines has 1, 2, 3 and
  // the next order begins at 1. The tests of the generated data count them in the same way.
  EXPECT_EQ(d.files[2].fields.at(1).gen.per, "OrderId");
  EXPECT_TRUE(d.data.present);
  // The seed decides the generated rows. The tests of the generated data expect literal values for
  // it, such as "Berlin" in the first customer row, so a new seed in the sample means new values
  // there.
  EXPECT_EQ(d.data.seed, 20261215u);
  // Menus nest: the first item of the first menu is itself a sub-menu, and its three entries are
  // counted here.
  EXPECT_EQ(d.menus.at(0).items.at(0).items.size(), 3u);
}

// This second description exercises sections that the sample's checks leave out, such as
// components, folders and expressions given as hex.
TEST(AppJson, TheAllSectionsDescriptionReadsWhole) {
  APP_DESC d;
  ASSERT_EQ(app_desc_read_file(APPS + "/all_sections.json", d), "");
  EXPECT_EQ(d.models.size(), 2u);
  EXPECT_EQ(d.files[1].database, "Other");
  EXPECT_EQ(d.components.size(), 2u);
  // Folders are listed separately for each kind of object. A component's folder number is looked
  // up among the component folders only, so the same number under programs would not satisfy it.
  EXPECT_EQ(d.folders.components.at(0).name, "Libraries");
  // The reader keeps the hex as written, blanks included. Whether the digits pair up and form a
  // valid expression is decided later by app_compile_exprs, so a description with bad hex can
  // still read without error.
  EXPECT_EQ(d.programs[0].root.exprs[1].hex, "0100 0000 0002");
  // An expression in hex can state its result type beside the digits; for one given as text the
  // compiler works out the type.
  EXPECT_EQ(d.programs[0].root.exprs[1].type, 'N');
}

// The message has only the file and the reason, with no place inside the file, because nothing was
// parsed.
TEST(AppJson, AFileThatIsNotThereIsNamed) {
  APP_DESC d;
  EXPECT_EQ(app_desc_read_file("/nonexistent/x.json", d), "/nonexistent/x.json: cannot be read");
}

// The smallest description, with one part replaced.
std::string with(const std::string& files, const std::string& programs = "[]", const std::string& rest = "") {
  // rest is pasted directly behind the programs, so it must bring its own leading comma, as in ,
  // "menus": [...]. The frame sets the application's database to D, which spares the data files
  // one of their own; the case about a missing database therefore writes its whole JSON itself.
  return R"({"name": "T", "database": "D", "files": )" + files + R"(, "programs": )" + programs + rest + "}";
}
// Field A has no attribute and so counts as alpha, while B is numeric. Cases rely on both: a sort
// size is accepted on A but refused on B. The key has a single segment, hence the message that key
// 1 has 1 segments when a link gives no locate expression.
const std::string ONE_FILE = R"([{"id": 1, "name": "F", "fields": [{"name": "A"}, {"name": "B", "attribute": "N"}],
                                 "keys": [{"name": "K", "segments": ["A"]}]}])";
// The body comes last, after a comma, so it must not be empty: a comma before the closing brace is
// not valid JSON. Cases that are only about columns pass "mode": "Q" to fill the spot. The default
// columns hold A alone; a case that needs B passes its own list.
std::string task(const std::string& body, const std::string& columns = R"([{"name": "A", "field": "A"}])") {
  // The closing text ends the task, then the program, then the list of programs.
  return R"([{"id": 1, "name": "P", "task": {"id": 1, "name": "R", "file": 1, "columns": )" + columns + ", " + body +
         "}}]";
}

// One returned text is compared per case, so a case must hold no mistake that the reader meets
// before the one it is about. References that lead nowhere (fields, columns, forms, expressions,
// programs, folders) are refused at this stage, before any expression is compiled.
TEST(AppJson, MistakesAreRefusedWithTheirPlace) {
  // Places count from 0 but expression numbers count from 1: with one expression in the list,
  // "end": 2 is refused, although that expression's own place is /expressions/0. Scope differs as
  // well: an update or a raise searches the task and its parents, while a sort or a handler's
  // parameters take columns of the task itself only.
  struct CASE {
    // The input is usually well-formed JSON with a mistake in its meaning. The first case is not
    // JSON at all: the text ends after one byte, and the message gives byte 2 in place of a path.
    std::string json;
    // Only the beginning of the expected text. Some entries stop early, for example after "must
    // lie between 1 and", so that the upper limit or the exact wording can change without touching
    // the case.
    std::string message;
  } cases[] = {
      {"{", "t.json: not JSON: byte 2"},
      {"[]", "t.json: /: expected an object"},
      {R"({"database": "D"})", "t.json: /: \"name\" is missing"},
      {R"({"name": "T", "colour": 1})", "t.json: /colour: unknown member \"colour\""},
      {R"({"name": 5})", "t.json: /name: expected a text"},
      {with(R"([{"id": 0, "name": "F", "fields": [{"name": "A"}]}])"), "t.json: /files/0/id: must lie between 1 and"},
      {with(R"([{"id": 1, "name": "F", "fields": []}])"), "t.json: /files/0/fields: a data file needs fields"},
      {with(R"([{"id": 1, "name": "F", "fields": [{"name": "A", "attribute": "Q"}]}])"),
       "t.json: /files/0/fields/0/attribute: expected one of the letters ANBDTMO"},
      {with(R"([{"id": 1, "name": "F", "fields": [{"name": "A", "storage": "Float"}]}])"),
       "t.json: /files/0/fields/0/storage: storage \"Float\" does not hold attribute A"},
      {with(R"([{"id": 1, "name": "F", "fields": [{"name": "A", "storage": "Wood"}]}])"),
       "t.json: /files/0/fields/0/storage: \"Wood\" is not a storage type"},
      {with(R"([{"id": 1, "name": "F", "fields": [{"name": "A"}, {"name": "A"}]}])"),
       "t.json: /files/0/fields/1/name: field \"A\" is defined twice"},
      {with(R"([{"id": 1, "name": "F", "fields": [{"name": "A"}], "keys": [{"name": "K", "segments": ["Z"]}]}])"),
       "t.json: /files/0/keys/0/segments/0/field: the data file has no field \"Z\""},
      {with(R"([{"id": 1, "name": "F", "fields": [{"name": "A"}]}, {"id": 1, "name": "G", "fields": [{"name": "A"}]}])"),
       "t.json: /files/1/id: data file id 1 is used twice (first at /files/0)"},
      {with(ONE_FILE, task(R"("expressions": ["A"], "end": 2)")),
       "t.json: /programs/0/task/end: expression 2 is not among the task's 1 expressions"},
      {with(ONE_FILE, task(R"("expressions": ["A"], "result": 3)")),
       "t.json: /programs/0/task/result: expression 3 is not among the task's 1 expressions"},
      {with(ONE_FILE, task(R"("expressions": ["A"], "file_name": 2)")),
       "t.json: /programs/0/task/file_name: expression 2 is not among the task's 1 expressions"},
      {with(ONE_FILE, task(R"("expressions": ["A"], "form_expr": 2)")),
       "t.json: /programs/0/task/form_expr: expression 2 is not among the task's 1 expressions"},
      {with(ONE_FILE, task(R"("expressions": ["A"], "allow_create": 3)")),
       "t.json: /programs/0/task/allow_create: expression 3 is not among the task's 1 expressions"},
      {with(ONE_FILE, R"([{"id": 1, "name": "P", "task": {"id": 1, "name": "R", "expressions": ["'x'"], "file_name": 1}}])"),
       "t.json: /programs/0/task/file_name: a name expression needs a main data file"},
      {with(ONE_FILE, task(R"("handlers": [{"when": "record_suffix", "operations": [{"op": "update", "column": "Q", "expr": 1}]}], "expressions": ["1"])")),
       "t.json: /programs/0/task/handlers/0/operations/0/column: no column \"Q\" in the task or its parents"},
      {with(ONE_FILE, task(R"("sort": [{"column": "Q"}])")),
       "t.json: /programs/0/task/sort/0/column: the task has no column \"Q\""},
      {with(ONE_FILE, task(R"("sort": [{"column": "B", "size": 3}])", R"([{"name": "B", "field": "B"}])")),
       "t.json: /programs/0/task/sort/0/size: only an alpha column sorts by its leading characters"},
      {with(ONE_FILE, task(R"("sort": [{"column": "A", "size": 256}])")), "t.json: /programs/0/task/sort/0/size: must lie between"},
      {with(ONE_FILE, task(R"("handlers": [{"when": "record_suffix", "operations": [{"op": "jump"}]}])")),
       "t.json: /programs/0/task/handlers/0/operations/0/op: \"jump\" is not one of"},
      {with(ONE_FILE, task(R"("handlers": [{"when": "task_prefix", "operations": [{"op": "block", "expr": 1}]}], "expressions": ["1"])")),
       "t.json: /programs/0/task/handlers/0/operations: a \"block\" is not closed by \"end_block\""},
      {with(ONE_FILE, task(R"("handlers": [{"when": "task_prefix", "operations": [{"op": "call", "task": 3}]}])")),
       "t.json: /programs/0/task/handlers/0/operations/0/task: task 3 is not a sub-task of this task"},
      {with(ONE_FILE, task(R"("forms": [{"name": "F", "area": "detail", "items": []}], "handlers": [{"when": "task_prefix", "operations": [{"op": "output", "form": "F"}]}])")),
       "t.json: /programs/0/task/handlers/0/operations/0/form: output needs the task's \"output_file\""},
      {with(ONE_FILE, task(R"("links": [{"file": 1, "key": 1, "locate": []}])")),
       "t.json: /programs/0/task/links/0/locate: key 1 has 1 segments: give one expression for each"},
      {with(ONE_FILE, task(R"("expressions": ["A"], "links": [{"file": 1, "key": 1, "locate": [1], "cond": "yes"}])")),
       "t.json: /programs/0/task/links/0/cond: expected \"Y\", \"N\" or an expression number"},
      {with(ONE_FILE, task(R"("expressions": ["A"], "links": [{"file": 1, "key": 1, "locate": [1], "cond": 2}])")),
       "t.json: /programs/0/task/links/0/cond: expression 2 is not among the task's 1 expressions"},
      {with(ONE_FILE, task(R"("expressions": ["A"], "links": [{"file": 1, "key": 1, "locate": [1], "cond_when": "B"}])")),
       "t.json: /programs/0/task/links/0/cond_when: expected one of the letters TR"},
      {with(ONE_FILE, R"([{"id": 1, "name": "P", "task": {"id": 2, "name": "R"}}])"),
       "t.json: /programs/0/task/id: the root task of a program has id 1"},
      {with(ONE_FILE, R"([{"id": 1, "name": "P", "task": {"id": 1, "name": "R", "columns": [{"name": "A", "field": "A"}]}}])"),
       "t.json: /programs/0/task/columns/0/field: the task has no main data file"},
      {with(ONE_FILE, task(R"("mode": "Q")", R"([{"name": "V", "attribute": "N", "colour": 1}])")),
       "t.json: /programs/0/task/columns/0/colour: unknown member \"colour\""},
      {with(ONE_FILE, task(R"("mode": "Q")", R"([{"name": "V", "field": "A", "picture": "5"}])")),
       "t.json: /programs/0/task/columns/0/picture: a column of a data file takes the field's definition"},
      {with(ONE_FILE, task(R"("events": [{"id": 2, "name": "E"}, {"id": 2, "name": "F"}])")),
       "t.json: /programs/0/task/events/1/id: event id 2 is used twice in the task"},
      {with(ONE_FILE, task(R"("events": [{"id": 2, "name": "E"}, {"id": 3, "name": "E"}])")),
       "t.json: /programs/0/task/events/1/name: event \"E\" is named twice in the task"},
      {with(ONE_FILE, task(R"("events": [{"id": 2, "name": ""}])")),
       "t.json: /programs/0/task/events/0/name: needs 1 to 30 characters"},
      {with(ONE_FILE, task(R"("handlers": [{"when": "event", "event": "Nope", "operations": []}])")),
       "t.json: /programs/0/task/handlers/0/event: no event \"Nope\" in the task or its parents"},
      {with(ONE_FILE, task(R"("handlers": [{"when": "event", "operations": []}])")),
       "t.json: /programs/0/task/handlers/0: \"event\" is missing"},
      // An event of a sub-task is not seen from the task above it.
      {with(ONE_FILE, task(R"("tasks": [{"id": 2, "name": "S", "events": [{"id": 1, "name": "E"}]}],
                             "handlers": [{"when": "record_suffix", "operations": [{"op": "raise", "event": "E"}]}])")),
       "t.json: /programs/0/task/handlers/0/operations/0/event: no event \"E\" in the task or its parents"},
      // Raises of the other kinds, handler parameters and inputs.
      {with(ONE_FILE, task(R"("handlers": [{"when": "task_prefix", "operations": [{"op": "raise", "action": 5, "key": 6}]}])")),
       "t.json: /programs/0/task/handlers/0/operations/0: a raise names one of \"event\", \"action\", \"key\" or \"public\""},
      {with(ONE_FILE, task(R"("handlers": [{"when": "task_prefix", "operations": [{"op": "raise"}]}])")),
       "t.json: /programs/0/task/handlers/0/operations/0: a raise names one of"},
      {with(ONE_FILE, task(R"("handlers": [{"when": "task_prefix", "operations": [{"op": "raise", "key": 256}]}])")),
       "t.json: /programs/0/task/handlers/0/operations/0/key: must lie between 1 and 255"},
      {with(ONE_FILE, task(R"("handlers": [{"when": "task_prefix", "operations": [{"op": "raise", "action": 0}]}])")),
       "t.json: /programs/0/task/handlers/0/operations/0/action: must lie between 1 and 65535"},
      {with(ONE_FILE, task(R"("handlers": [{"when": "task_prefix", "operations": [{"op": "raise", "public": 2}]}], "expressions": ["'E'"])")),
       "t.json: /programs/0/task/handlers/0/operations/0/public: expression 2 is not among the task's 1 expressions"},
      {with(ONE_FILE, task(R"("handlers": [{"when": "task_prefix", "operations": [{"op": "raise", "action": 7, "wait": "yes"}]}])")),
       "t.json: /programs/0/task/handlers/0/operations/0/wait: expected true, false or an expression number"},
      {with(ONE_FILE, task(R"("handlers": [{"when": "task_prefix", "operations": [{"op": "raise", "action": 7, "wait": 3}]}], "expressions": ["'E'"])")),
       "t.json: /programs/0/task/handlers/0/operations/0/wait: expression 3 is not among the task's 1 expressions"},
      {with(ONE_FILE, task(R"("handlers": [{"when": "task_prefix", "operations": [{"op": "raise", "action": 7, "wait": true, "destination": 1}]}], "expressions": ["'E'"])")),
       "t.json: /programs/0/task/handlers/0/operations/0/destination: an event raised into another context is queued"},
      {with(ONE_FILE, task(R"("handlers": [{"when": "task_prefix", "operations": [{"op": "raise", "action": 7, "args": [{"column": "Q"}]}]}])")),
       "t.json: /programs/0/task/handlers/0/operations/0/args/0/column: no column \"Q\" in the task or its parents"},
      {with(ONE_FILE, task(R"("handlers": [{"when": "task_prefix", "operations": [{"op": "raise", "action": 7, "args": [{"column": "A", "value_only": true}]}]}])")),
       "t.json: /programs/0/task/handlers/0/operations/0/args/0/value_only: unknown member \"value_only\""},
      {with(ONE_FILE, task(R"("handlers": [{"when": "action", "operations": []}])")),
       "t.json: /programs/0/task/handlers/0: \"action\" is missing"},
      {with(ONE_FILE, task(R"("handlers": [{"when": "action", "action": 3, "parameters": ["Q"], "operations": []}])")),
       "t.json: /programs/0/task/handlers/0/parameters/0: the task has no column \"Q\""},
      {with(ONE_FILE, task(R"("handlers": [{"when": "action", "action": 3, "parameters": ["B", "A"], "operations": []}])",
                           R"([{"name": "A", "field": "A"}, {"name": "B", "field": "B"}])")),
       "t.json: /programs/0/task/handlers/0/parameters/1: a handler's parameters are columns that follow one another"},
      {with(ONE_FILE, task(R"("handlers": [{"when": "action", "action": 3, "parameters": [1], "operations": []}])")),
       "t.json: /programs/0/task/handlers/0/parameters/0: expected a column's name"},
      {with(ONE_FILE, task(R"("handlers": [{"when": "task_prefix", "operations": [{"op": "input", "form": "Nope"}]}])")),
       "t.json: /programs/0/task/handlers/0/operations/0/form: the task has no form \"Nope\""},
      {with(ONE_FILE, task(R"("io_files": [{"name": "in.txt", "access": "R"}], "forms": [{"name": "F", "area": "detail", "items": [{"text": "x", "x": 0, "y": 0}]}],
                             "handlers": [{"when": "task_prefix", "operations": [{"op": "input", "form": "F"}]}])")),
       "t.json: /programs/0/task/handlers/0/operations/0/form: form \"F\" shows no column to read into"},
      {with(ONE_FILE, task(R"("forms": [{"name": "F", "area": "detail", "items": [{"column": "A", "x": 0, "y": 0, "width": 3}]}],
                             "handlers": [{"when": "task_prefix", "operations": [{"op": "input", "form": "F"}]}])")),
       "t.json: /programs/0/task/handlers/0/operations/0/form: input needs the task's \"io_files\""},
      {with(ONE_FILE, task(R"("io_files": [{"name": "in.txt", "access": "R"}], "forms": [{"name": "F", "area": "detail", "items": [{"column": "A", "x": 0, "y": 0, "width": 3}]}],
                             "handlers": [{"when": "task_prefix", "operations": [{"op": "input", "form": "F", "file": 2}]}])")),
       "t.json: /programs/0/task/handlers/0/operations/0/file: the task has 1 I/O files"},
      {with(ONE_FILE, task(R"("io_files": [{"name": "in.txt", "access": "R"}], "forms": [{"name": "F", "area": "detail", "items": [{"column": "A", "x": 0, "y": 0, "width": 3}]}],
                             "handlers": [{"when": "task_prefix", "operations": [{"op": "input", "form": "F", "layout": "X"}]}])")),
       "t.json: /programs/0/task/handlers/0/operations/0/layout: expected one of the letters CSD"},
      {with(ONE_FILE, task(R"("io_files": [{"name": "in.txt", "access": "R"}], "forms": [{"name": "F", "area": "detail", "items": [{"column": "A", "x": 0, "y": 0, "width": 3}]}],
                             "handlers": [{"when": "task_prefix", "operations": [{"op": "input", "form": "F", "separator": ";;"}]}])")),
       "t.json: /programs/0/task/handlers/0/operations/0/separator: must be one character"},
      {with(ONE_FILE, "[]", R"(, "components": [{"id": 1, "name": "C", "file": "c.kvf", "settings": {"Colour": "1"}}])"),
       "t.json: /components/0/settings/Colour: unknown member \"Colour\""},
      {with(ONE_FILE, "[]", R"(, "components": [{"id": 1, "name": "C", "file": "c.kvf", "settings": {"Century": 1950}}])"),
       "t.json: /components/0/settings/Century: expected a text"},
      {with(ONE_FILE, "[]", R"(, "components": [{"id": 1, "name": "C", "file": "c.kvf", "settings": {"Century": "19x0"}}])"),
       "t.json: /components/0/settings/Century: expected a whole number of at most 9 digits"},
      {with(ONE_FILE, "[]", R"(, "components": [{"id": 1, "name": "C", "file": "c.kvf", "settings": {"ISAMTransaction": "yes"}}])"),
       "t.json: /components/0/settings/ISAMTransaction: expected \"Y\" or \"N\""},
      {with(ONE_FILE, "[]", R"(, "components": [{"id": 1, "name": "C", "file": "c.kvf", "settings": {"DateMode": "EU"}}])"),
       "t.json: /components/0/settings/DateMode: expected the date mode's letter"},
      {with(ONE_FILE, "[]", R"(, "components": [{"id": 1, "name": "C", "file": "c.kvf", "settings": ["Century"]}])"),
       "t.json: /components/0/settings: expected an object"},
      {with(ONE_FILE, task(R"("tasks": [{"id": 1, "name": "S"}])")),
       "t.json: /programs/0/task/tasks/0/id: task id 1 is used twice in the program"},
      {with(ONE_FILE, task(R"("expressions": [{"text": "A", "hex": "0100"}])")),
       "t.json: /programs/0/task/expressions/0: give either \"text\" or \"hex\""},
      {with(ONE_FILE, "[]", R"(, "rights": [{"id": 1, "name": "R", "folder": 4}])"),
       "t.json: /rights/0/folder: folder 4 is not among the folders of its kind"},
      {with(R"([{"id": 1, "name": "F", "folder": 2, "fields": [{"name": "A"}]}])"),
       "t.json: /files/0/folder: folder 2 is not among the folders of its kind"},
      {with(ONE_FILE, "[]", R"(, "components": [{"id": 1, "name": "C", "folder": 3}])"),
       "t.json: /components/0/folder: folder 3 is not among the folders of its kind"},
      {with(ONE_FILE, "[]", R"(, "models": [{"id": 1, "name": "M", "field": {"name": "X"}}])"),
       "t.json: /models/0/field/name: a model's field properties take no name"},
      {with(ONE_FILE, "[]", R"(, "models": [{"id": 1, "name": "M", "field": {"attribute": "A", "gen": {"kind": "serial"}}}])"),
       "t.json: /models/0/field/gen: a model's field properties take no data"},
      {with(ONE_FILE, "[]", R"(, "models": [{"id": 1, "name": "M", "field": {"attribute": "Q"}}])"),
       "t.json: /models/0/field/attribute:"},
      {with(ONE_FILE, "[]", R"(, "menus": [{"name": "M", "items": [{"id": 1, "type": "program", "text": "x", "program": 8}]}])"),
       "t.json: /menus/0/items/0/program: program 8 is not defined"},
      {with(ONE_FILE, "[]", R"(, "menus": [{"name": "M", "items": [{"id": 1, "type": "menu", "text": "x", "items": []}]}])"),
       "t.json: /menus/0/items/0/items: a sub-menu needs items"},
      {with(R"([{"id": 1, "name": "F", "rows": 3, "fields": [{"name": "A", "gen": {"kind": "ref", "file": 2, "field": "A"}}]}])"),
       "t.json: /files/0/fields/0/gen/file: data file 2 is not defined before this one with generated rows"},
      {with(R"([{"id": 1, "name": "F", "fields": [{"name": "A", "gen": {"kind": "date", "from": "2026-13-01", "to": "2026-01-01"}}]}])"),
       "t.json: /files/0/fields/0/gen/from: expected a date YYYY-MM-DD"},
      {with(R"([{"id": 1, "name": "F", "fields": [{"name": "A", "gen": {"kind": "int", "lo": 5, "hi": 1}}]}])"),
       "t.json: /files/0/fields/0/gen/hi: must not be below \"lo\""},
      {R"({"name": "T", "files": [{"id": 1, "name": "F", "fields": [{"name": "A"}]}]})",
       "t.json: /files/0: no \"database\" for the data file (nor for the application)"},
      {with(ONE_FILE, R"([{"id": 1, "name": "P", "folder": 1, "task": {"id": 1, "name": "R"}},
                          {"id": 2, "name": "Q", "task": {"id": 1, "name": "R"}},
                          {"id": 3, "name": "S", "folder": 1, "task": {"id": 1, "name": "R"}}])",
            R"(, "folders": {"programs": [{"id": 1, "name": "X"}]})"),
       "t.json: /programs/2/folder: the programs of folder 1 must follow one another"},
  };
  for (const CASE& c : cases) {
    // A new description for each case, so nothing left by a refused one reaches the next.
    APP_DESC d;
    const std::string got = app_desc_parse(c.json, "t.json", d);
    // substr from position 0 is valid even when the result is shorter than the expected text. A
    // mistake that is wrongly accepted returns an empty text, which differs from the message and
    // fails, with the JSON printed.
    EXPECT_EQ(got.substr(0, c.message.size()), c.message) << c.json;
  }
}

// Places are written as JSON Pointers, where a slash separates the steps. A slash within a key
// becomes ~1 and a tilde becomes ~0, or the key would look like two steps.
TEST(AppJson, APathEscapesItsKey) {
  APP_DESC d;
  // The key a/b~ turns into a~1b~0. The tilde has to be replaced before the slash; the other way
  // round the new ~1 would be escaped again and give a~01b~0. The quoted name at the end of the
  // message stays unescaped.
  EXPECT_EQ(app_desc_parse(R"({"name": "T", "a/b~": 1})", "t.json", d), "t.json: /a~1b~0: unknown member \"a/b~\"");
}

}  // namespace

namespace {

// Damaged descriptions: the sample cut short or with one byte changed, at
// places drawn from a fixed seed. Each reads whole or fails with a message
// of its file; none crashes, and whatever reads also compiles or fails so.
TEST(AppJson, DamagedDescriptionsFailCleanly) {
  // Binary mode keeps line ends as they are in the file, so a drawn position means the same byte
  // whatever the platform's text mode does.
  std::ifstream in(APPS + "/sample_orders.json", std::ios::binary);
  // The extra parentheses around the first iterator keep this line from being read as the
  // declaration of a function.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A missing sample also ends up here as an empty text. Going on would take a remainder by a size
  // of zero below.
  ASSERT_FALSE(text.empty());
  // The state of a small random generator. A fixed start repeats the same 300 damages on every
  // run, so a failure can be reproduced.
  uint64_t s = 7;
  // The state is captured by reference, so each call moves it on. One more or one fewer draw in
  // the loop shifts all the damages after it.
  auto next = [&] {
    // The multiplication is meant to wrap: unsigned arithmetic is modulo 2 to the 64th, which is
    // well defined.
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    // The low bits of such a generator repeat after short periods, so only the top 31 are used;
    // they also fit a 32-bit size_t.
    return static_cast<std::size_t>(s >> 33);
  };
  // Mostly characters with a meaning in JSON, so that a single byte can break the structure, a
  // number or an escape. The list is a plain array of 14 chars with no terminator, so its sizeof
  // is the number of choices and the zero byte is one of them.
  const char replacements[] = {'"', '{', '}', '[', ']', ',', ':', '0', '9', '-', 'x', ' ', '\0', '\\'};
  // Counts the damaged texts that still read. If it stayed at 0, the compile step below would
  // never have run and the test would prove less than it claims.
  int read_whole = 0;
  for (int i = 0; i < 300; ++i) {
    // The damage goes into a copy, so changes do not add up from one round to the next.
    std::string t = text;
    // Rounds 0, 3, 6 and so on cut the text, 100 in all; the other 200 change one byte. A cut
    // always removes at least one byte and may leave none. A change can draw the character already
    // there and leave the text as it was.
    if (i % 3 == 0)
      t.resize(next() % t.size());
    else
      t[next() % t.size()] = replacements[next() % sizeof replacements];
    APP_DESC d;
    std::string err = app_desc_parse(t, "t.json", d);
    // Only a description that was read without error may go on to the compiler.
    if (err.empty()) {
      // Counted before compiling, so a text that reads but fails to compile still counts.
      ++read_whole;
      // The result goes into the same variable, so the check below covers both steps. The
      // description remembers the file name given to the parser, and compile errors begin with it
      // too.
      err = app_compile_exprs(d);
    }
    if (!err.empty()) {
      // rfind with position 0 can match only at the very start, so this tests for a prefix;
      // finding t.json later in the message would not be enough.
      EXPECT_EQ(err.rfind("t.json: ", 0), 0u) << err;
    }
  }
  // Some changes (inside texts) leave a valid description.
  EXPECT_GT(read_whole, 0);
}

}  // namespace
