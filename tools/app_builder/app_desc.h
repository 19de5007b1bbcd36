// The application builder's description of an application: what the JSON
// reader (app_json.h) fills in from a readable description, before the
// builder turns it into the records of a control file.
//
// Ids are the objects' own numbers (unique per kind, at least 1); lists keep
// the order of the description, which is the order of the entries in their
// repository.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Where a value came from in the description, for messages: a JSON pointer
// such as "/files/0/fields/2/name".
using DESC_PATH = std::string;

// A reference to another object names it by its id in this description
// (component 0) or by the public id under which component `component`
// (its id in this description) publishes it.

// How the data generator fills a field (app_data.h): "serial" 1, 2, ...;
// (with per: 1, 2, ... for each value of an earlier field of the row);
// "int" and "number" a value in [lo, hi] (number: with dec places); "pick"
// one of the texts; "text" the pattern with {n} replaced by the row number;
// "ref" the value of field ref_field of a random row of data file ref_file
// (generated before); "date" a day in [from, to]; "const" the text. None:
// blank or zero.
struct DATA_GEN_DESC {
  DESC_PATH path;
  std::string kind;
  double lo = 0, hi = 0;
  int32_t dec = 0;
  std::vector<std::string> pick;
  std::string pattern;
  int32_t ref_file = 0;
  std::string ref_field;
  std::string from, to;   // dates as YYYY-MM-DD
  std::string per;        // "serial": counts from 1 again for each value of this earlier field of the row
};

struct FIELD_DESC {
  DESC_PATH path;
  std::string name;
  char attribute = 'A';   // A, N, B, D, T, M, O
  std::string picture;    // empty: the attribute's default
  int32_t storage = 0;    // a storage type number; 0: the DBMS's default
  int32_t length = 0;     // stored length; 0: what the storage and picture imply
  int32_t whole = 0;      // numbers: digits before and after the point
  int32_t dec = 0;
  bool negative = false;
  std::string db_name;    // column name; empty: the field's name
  int32_t model = 0;      // the application model (a field model) it inherits from; 0: none
  int32_t model_comp = 0; // the component publishing that model (0: the own application)
  std::string com_class;  // attribute O: a COM object of this class id ("{...}"), made by the task
  DATA_GEN_DESC gen;      // how the data set fills it
};

// A model: with field properties, a field model (the properties of a
// field of that description, without its name and data generation).
struct MODEL_DESC {
  DESC_PATH path;
  int32_t id = 0;
  std::string name;
  int32_t folder = 0;
  bool has_field = false;
  FIELD_DESC field;
};

struct SEGMENT_DESC {
  DESC_PATH path;
  std::string field;       // a field name of the data file
  int32_t field_index = -1;  // resolved: 0-based index into the fields
  bool descending = false;
};

struct KEY_DESC {
  DESC_PATH path;
  std::string name;
  std::string db_name;
  bool unique = false;
  std::vector<SEGMENT_DESC> segments;
};

struct FILE_DESC {
  DESC_PATH path;
  int32_t id = 0;
  std::string name;        // the name the application shows
  std::string table;       // the table's name in its database
  std::string database;    // the database's name in the settings
  std::string owner;       // the owner (schema) the database keeps the table under; empty none
  char cache = 0;          // the default cache letter: 'D' a record cache, 'N' or 0 none
  int32_t position_key = 0;  // 1-based key that positions records; 0 none
  char access = 'N';         // 'N' the table itself, 'D' resident (read from a copy in the internal database)
  int32_t folder = 0;
  std::vector<FIELD_DESC> fields;
  std::vector<KEY_DESC> keys;
  int32_t rows = 0;          // rows the data generator writes
};

// One expression of a task: text in the engine's expression language, or
// code given as hex where the text cannot be compiled yet.
struct EXPR_DESC {
  DESC_PATH path;
  std::string text;
  std::string hex;
  char type = ' ';               // the type it must have; blank: any
  // Filled by the compiler.
  std::vector<uint8_t> code;
  char result_type = ' ';
};

// A task column: a field of the task's main data file, of one of its
// links, or a virtual field of the task's own.
struct COLUMN_DESC {
  DESC_PATH path;
  std::string name;
  int32_t link = 0;          // 0: the main file (or virtual); n: link n (1-based)
  std::string field;         // the data file's field; empty: a virtual column
  int32_t field_index = -1;  // resolved
  FIELD_DESC def;            // a virtual column's definition; a file column's copy (resolved)
  int32_t init = 0;          // expression number of the initial value, or 0
};

struct LINK_DESC {
  DESC_PATH path;
  int32_t file = 0;          // data-file id
  int32_t file_comp = 0;     // the component publishing that data file (0: the own application)
  int32_t key = 0;           // 1-based key of that file
  std::vector<int32_t> locate;  // one expression number per key segment
  char kind = 'O';           // 'R' read, 'W' write (creates what it does not find), 'A' create,
                             // 'J' join, 'O' outer join (read with the main file)
  std::string success;       // the task's own logical or numeric column told whether the link found its record
  int32_t cond = 0;          // the condition reading it: 'Y', 'N' or the complement of an expression; 0 none
  char cond_when = 'T';      // 'T' the condition is evaluated as the task starts, 'R' for every record
  int32_t success_index = -1;  // resolved, 0-based in the task's columns
};

struct RANGE_DESC {
  DESC_PATH path;
  std::string column;
  int32_t column_index = -1;  // resolved, 0-based in the task's columns
  int32_t from = 0;           // expression numbers (0: open)
  int32_t to = 0;
  int32_t locate_from = 0;    // the locate bounds' expression numbers (0: none)
  int32_t locate_to = 0;
};

// A segment of the task's sort: a column, how many of its leading
// characters take part (alpha columns; 0 the whole column), the direction.
struct SORT_DESC {
  DESC_PATH path;
  std::string column;
  int32_t column_index = -1;  // resolved, 0-based in the task's columns
  int32_t size = 0;
  bool descending = false;
};

// One operation of a handler. The operation names and their arguments are
// listed with OP_KINDS (app_json.cpp).
// An operand of a COM call: a column (written back where the call says) or
// an expression, with the VARTYPE its VARIANT takes and its flags (2 never
// written back, 4 always; both: an object passed gains a reference).
struct COM_OPERAND_DESC {
  DESC_PATH path;
  std::string column;
  int32_t level = 0;         //   resolved: 0 this task, n the task n levels up
  int32_t column_index = -1; //   resolved, 0-based
  int32_t expr = 0;          // when no column
  int32_t vartype = 0;
  int32_t flags = 0;
  bool value_only = false;   // call: never written back into its column
  std::string name;          // remote: the argument's name (empty: a positional argument)
};

struct OPERATION_DESC {
  DESC_PATH path;
  std::string op;            // "update", "evaluate", "call", "output", "input", "block", "loop", "else",
                             //   "end_block", "raise", "com", "message", "command"; in the record main
                             //   also "field" (the stop at a column of the task) and "link" (a link's check)
  std::string column;        // update: the column updated (a column of this task or of a parent);
                             //   evaluate: the column receiving the logical result (optional);
                             //   call: the column receiving the called program's result (optional);
                             //   command: the numeric column receiving its outcome (optional);
                             //   field: the task's own column the record main stops at
  int32_t level = 0;         //   resolved: 0 this task, n the task n levels up
  int32_t column_index = -1; //   resolved, 0-based
  int32_t expr = 0;          // update, evaluate: the value; block, loop: the condition;
                             //   message, command: the text's expression (when no text)
  std::string text;          // message, command: the literal text
  bool warning = false;      // message: a warning (else an error, which leaves the handler)
  bool box = false;          // message: shown in a box (else as the status text)
  int32_t cond = 0;          // a condition for any operation, 0: always
  int32_t task = 0;          // call: a sub-task id
  int32_t program = 0;       // call: a program id (when task is 0), or the public id of a
                             //   program of the component `component`
  int32_t component = 0;     // call: the component publishing the program (0: the own application)
  int32_t program_expr = 0;  // call: the expression giving the program's number (its position in the application)
  // call of a database procedure: the expression giving its name
  // ("DATABASE.procedure"), its kind letter ('S' a stored procedure, 'F' a
  // function, 0 either).
  int32_t procedure = 0;
  char procedure_kind = 0;
  int32_t save = 0;          // call: the changed record is written first: 'Y', 'N' or an expression's complement; 0 'N'
  // call of a program named at run time: expression numbers of the
  // component file, the path of its control file and the program's name
  // (0 none); the program's name is required.
  int32_t dyn_file = 0, dyn_path = 0, dyn_name = 0;
  std::vector<COM_OPERAND_DESC> args;  // call: the arguments, bound to the called task's parameters;
                                       //   raise: the event's values, bound to its handlers' parameters
  std::string form;          // output, input: the form's name
  int32_t form_index = -1;   // resolved
  int32_t file = 1;          // output, input: the I/O file (1-based) of the task written to or read
  int32_t link = 0;          // link: the task's link (1-based) whose record the record main checks
  bool incremental = false;  // update: added to the column's value (and taken off when the record goes)
  std::string event;         // raise: the user event raised (of this task or of a parent)
  int32_t event_level = 0;   //   resolved: the task levels up that defines it, and its id
  int32_t event_id = 0;
  bool wait = false;         // raise: handled before the next operation (else queued);
                             //   command: the engine waits for it to end
  // raise of an event other than a user event: 'I' an internal event (its
  // action code), 'S' a key (its key code), 'P' the public event whose name
  // the expression raise_code gives; 'U' the user event `event`.
  char raise_kind = 'U';
  int32_t raise_code = 0;
  int32_t wait_expr = 0;     // raise: the expression deciding the wait (0: `wait`)
  int32_t destination = 0;   // raise: the expression naming the context it is queued into (0: the own)
  // input: how the form's items take the lines read: 'C' at their columns,
  // 'S' separated by `separator` (values may be quoted), 'D' each between
  // two separators.
  char layout = 'C';
  char separator = ',';
  // com: 'G' property get, 'M' method call, 'S' property set on the object
  // column; the member path; the operands (the first takes the value got or
  // returned, or gives the value set; the arguments follow); the column
  // receiving the HRESULT (optional).
  char com_kind = 0;
  std::string object;
  int32_t object_level = 0, object_index = -1;
  std::string member;
  std::vector<COM_OPERAND_DESC> operands;
  std::string hresult;
  int32_t hresult_level = 0, hresult_index = -1;
  // remote: a program of an application server ('R') or a web service
  // ('W') through a service of the settings' services list; the program's
  // name (or `program_expr`), the routing text, the priority's expression,
  // the wait (`wait`, or the expression `wait_expr`); `args` (with names);
  // the columns of the result, status, code and error text (optional).
  char remote_kind = 'R';
  std::string service, remote_program, routing;
  int32_t priority = 0;
  struct REMOTE_FIELD {
    std::string column;
    int32_t level = 0, index = -1;
  } status, code, error;
};

// A user event of a task: raised by a raise operation, answered by the
// handlers of its task and of the tasks below it.
struct EVENT_DESC {
  DESC_PATH path;
  int32_t id = 0;            // unique in its task
  std::string name;          // at most 30 characters, unique in its task (its public name)
  char force_exit = 'N';     // 'N' handled where it is raised; 'R', 'I': the time its handler runs
  bool is_public = false;    // other applications may raise it by its name
  // The event that raises it besides a raise operation: 'T' a timer (its
  // seconds), 'S' a key, 'I' an internal event (its action), 'R' a database
  // error (its code), 'E' an expression becoming true (its number); 0 none.
  char trigger = 0;
  int32_t trigger_word = 0;
};

struct HANDLER_DESC {
  DESC_PATH path;
  std::string when;          // "task_prefix", "task_suffix", "record_prefix", "record_suffix", "group_prefix",
                             // "group_suffix", "column", "event", "timer", "db_error", "key", "action";
                             // in an online program also "record_main" and the control handlers
                             // "control_prefix", "control_suffix", "control_verify", "control_change"
  std::string column;        // when "column": the column whose change runs it; a group's: its group column;
                             // a control handler's: the column whose control runs it
  std::string event;         // when "event": the user event it answers (of this task or of a parent)
  int32_t event_level = 0;   //   resolved: the task levels up that defines it, and its id
  int32_t event_id = 0;
  int32_t seconds = 0;       // when "timer": its period
  int32_t error_code = 0;    // when "db_error": the database error it takes
  int32_t key = 0;           // when "key": the key code
  int32_t action = 0;        // when "action": the internal event (action) code
  char scope = 'S';          // event handlers: 'T' its own task only, 'S' its task and those below, 'G' global
  int32_t enabled = 0;       // the expression that enables it, 0: always
  int32_t propagate = 0;     // event handlers: the expression telling whether the event goes on to the
                             // handlers above, 0: it does not
  // The handler's parameters: columns of its task, one after another in
  // the task's columns, bound in order to the values of the event (a raise
  // operation's arguments).
  std::vector<std::string> params;
  int32_t param_first = -1;  // resolved, 0-based in the task's columns
  std::vector<OPERATION_DESC> operations;
};

struct FORM_ITEM_DESC {
  DESC_PATH path;
  std::string text;          // literal text, or
  int32_t expr = 0;          // an expression shown, or
  std::string column;        // a column shown
  int32_t column_index = -1;
  int32_t level = 0;
  int32_t x = 0, y = 0, width = 0;
  // The placement expressions (0 none): numeric expressions of the task
  // giving the item's top, left, width and height as its form is written.
  int32_t place_top = 0, place_left = 0, place_width = 0, place_height = 0;
  int32_t colour = 0;        // its colour number (0: the default); the print attribute of text output
};

// One tag of a merge form's template: its name there (or the expression
// giving it), its value (a column or an expression; neither: the tag gets
// no value), and the picture the value is written under (or the expression
// giving it).
struct MERGE_TAG_DESC {
  DESC_PATH path;
  std::string name;          // at most 30 characters
  int32_t name_expr = 0;
  std::string column;
  int32_t level = 0;         //   resolved: 0 this task, n the task n levels up
  int32_t column_index = -1; //   resolved, 0-based
  int32_t expr = 0;
  std::string picture;       // at most 30 characters; a column's tag without one takes the column's
  bool has_picture = false;
  int32_t picture_expr = 0;
};

// A browser command of a merge form's object event: a web-online name with
// its argument and value, or a link (a program call or a URL), and the
// condition written after it.
struct MERGE_CMD_DESC {
  DESC_PATH path;
  std::string name;           // the web-online name, at most 30 characters
  std::string argument;       // at most 30 characters
  int32_t argument_expr = 0, value_expr = 0, condition_expr = 0;
  int link_kind = 0;          // 0 none, 1 program call, 2 URL
  std::string application, program, url, target;
  int32_t url_expr = 0, target_expr = 0;
  std::vector<std::string> parameters;  // a program call's literal parameters
};

// An event of a merge form's object (its letter), written when its
// condition holds; without commands it is written with empty texts.
struct MERGE_EVENT_DESC {
  DESC_PATH path;
  char letter = 0;
  int32_t condition_expr = 0;
  std::vector<MERGE_CMD_DESC> commands;
};

// An object of the merged page (its name, or the expression giving it) and
// the events bound to it.
struct MERGE_OBJECT_DESC {
  DESC_PATH path;
  std::string name;           // at most 30 characters
  int32_t name_expr = 0;
  std::vector<MERGE_EVENT_DESC> events;
};

// A template merge form: each output gives one record of its tags' values
// to the merge run of its I/O file; the merged template is written under
// the file's name when the file closes.
struct MERGE_DESC {
  DESC_PATH path;
  bool present = false;
  std::string template_file;  // at most 260 characters, logical names allowed
  int32_t template_expr = 0;
  std::string prefix, suffix;  // 1 to 5 characters each; empty: the settings' "MergePrefix" and "MergeSuffix"
  int32_t prefix_expr = 0, suffix_expr = 0;
  bool xml = false;           // values XML-escaped
  int32_t xml_expr = 0;
  std::vector<MERGE_TAG_DESC> tags;
  std::vector<MERGE_OBJECT_DESC> objects;  // the browser commands
  // A web-online response form instead: no template, its commands written
  // one a line in their order.
  bool webonline = false;
  std::vector<MERGE_CMD_DESC> commands;
};

struct FORM_DESC {
  DESC_PATH path;
  std::string name;
  std::string area;          // "header", "detail", "footer", "page_header" or "page_footer"
  std::vector<FORM_ITEM_DESC> items;
  MERGE_DESC merge;          // a template merge form or a web-online response form (no items)
};

// A value of a direct-SQL statement: a column of the task or of a task
// above it (by name), or an expression of the task.
struct SQL_ITEM_DESC {
  DESC_PATH path;
  std::string column;
  int32_t expr = 0;
  int32_t level = 0;          // resolved: 0 this task, n the task n levels up
  int32_t column_index = -1;  // resolved, 0-based
};

// The statement of a direct-SQL task: run against its database, with
// arguments (markers :n and ~n of the text) and result columns.
struct SQL_DESC {
  DESC_PATH path;
  bool present = false;
  std::string database;
  std::string statement;
  std::string output;        // where a scrolling task keeps the result (empty: the statement's database)
  std::vector<SQL_ITEM_DESC> arguments;
  std::vector<SQL_ITEM_DESC> columns;
  SQL_ITEM_DESC result;      // the logical column that takes the statement's success (none: no column)
};

// An I/O file of a task: where its output operations write.
struct IOFILE_DESC {
  DESC_PATH path;
  std::string name;          // the file or device name, at most 28 characters
  char kind = 'F';           // 'F' a text file; 'C' console, 'P' printer, 'V' a variable, 'D' an XML document,
                             // 'G', 'R', 'S', 'I' as the engine's I/O files define them
  char access = 'W';         // 'W' write (replace), 'A' append, 'R' read
  int32_t page_length = 0;   // lines per page (the file is then paged); 0: plain lines
  char paper = 0;            // the paper letter, 0: none
  int32_t printer = 0;       // kind 'P': the printer number
  int32_t share = 0;         // the share-name expression: tasks whose files give one name share one file
  int32_t name_expr = 0;     // the expression giving the file's name when the task opens it, 0: "name"
  std::string share_name;    // the share name it is known by, at most 20 characters
  std::string title;         // kind 'C': the console title, at most 20 characters
  std::string page_header;   // the task's forms written at the top and the foot of every page
  std::string page_footer;
  int32_t header_index = -1; // resolved, 0-based in the task's forms
  int32_t footer_index = -1;
  std::string variable;      // kind 'V': the alpha column that holds the output
  int32_t var_level = 0;     //   resolved
  int32_t var_index = -1;
};

// The permission members of a task, in the order of TASK_DESC::perms.
inline constexpr int TASK_PERM_COUNT = 11;
inline constexpr const char* TASK_PERM_NAMES[TASK_PERM_COUNT] = {
    "modify", "delete", "query", "locate", "range", "sort", "key", "io", "export", "ask_mode", "open_window"};

struct TASK_DESC {
  DESC_PATH path;
  int32_t id = 0;            // task id inside its program; the root task has 1
  std::string name;
  char mode = 'M';           // initial mode letter: 'M' modify, 'C' create, 'Q' query
  int32_t main_file = 0;     // data-file id, 0: none
  int32_t main_file_comp = 0;  // the component publishing that data file (0: the own application)
  int32_t main_key = 0;      // 1-based key of the main file, 0: none
  int32_t file_name = 0;     // expression number of the main file's physical name, 0: its default name
  std::string end_cond_text; // informative only; end condition is an expression number
  int32_t end_cond = 0;
  char end_when = 'B';       // when the end condition is evaluated: 'B' before a record, 'A' after, 'I' before each operation
  int32_t result = 0;        // the result expression (the value handed back to a CallProg), 0 none
  int32_t form_expr = 0;     // the expression choosing the task's form by number, 0 none
  int32_t allow_create = 0;  // may the task create records: 'Y', 'N' or the complement of an expression; 0 'Y'
  int32_t mode_expr = 0;     // the expression whose first letter is the start mode, 0: "mode" decides
  // Permissions by mode (modify, delete, query, locate, range, sort, key,
  // I/O, export, ask-mode, open-window): a value-or-expression word each,
  // 'Y', 'N' or the complement of an expression number; 0 the default.
  int32_t perms[TASK_PERM_COUNT] = {};
  char trans_mode = 0;       // 'O', 'W', 'P', 'D', 'N'; 0: the parent's, else the kind's
  char trans_begin = 0;      // where the task transaction begins: 'T', 'P', 'U', 'S', 'L', 'N'; 0 none
  char lock = 0;             // 'M', 'I', 'O', 'N', 'B'; 0: no lock, no verification
  char cache = 0;            // the data view's cache letter 'N', 'D', 'T' (the main file's); 0: none named ('N')
  int32_t block_size = 0;    // records per block of the batch, the complement of an expression giving them, 0: one
  int32_t repeat = 0;        // the repeat condition's expression, 0 none
  int32_t delete_cond = 0;   // the delete condition's expression, 0 none
  int32_t sql_cond = 0;      // the SQL condition's expression (an SQL main data file), 0 none
  // The run's option and the interactive run: 'Y', 'N' or the complement of
  // an expression; 0 the default ('N', 'Y').
  int32_t option = 0, interactive = 0;
  int32_t batch_events = 0;  // events between records: 'Y', 'N' or the complement of an expression; 0 'N'
  int32_t per_check = 0;     // the records between two event checks, an expression; 0 none
  bool resident = false;     // a program's root task kept loaded once loaded
  std::vector<int32_t> components;  // the components the task needs, opened before it runs (ids)
  std::vector<EXPR_DESC> exprs;
  std::vector<COLUMN_DESC> columns;
  std::vector<LINK_DESC> links;
  std::vector<RANGE_DESC> ranges;
  std::vector<SORT_DESC> sort;   // the order its records are read in
  std::vector<EVENT_DESC> events;
  std::vector<HANDLER_DESC> handlers;
  std::vector<FORM_DESC> forms;
  std::vector<IOFILE_DESC> io_files;  // its I/O files ("output_file" is the first, a text file)
  int32_t io_level = 0;      // output: the task (levels up) whose I/O files its forms go to
  char open = 'N';           // open mode of its data files: 'N' normal, 'R' read only
  SQL_DESC sql;              // a direct-SQL task's statement (no main data file)
  std::vector<TASK_DESC> tasks;  // sub-tasks
};

struct PROGRAM_DESC {
  DESC_PATH path;
  int32_t id = 0;
  std::string name;
  char kind = 'B';           // 'B' batch, 'O' online, 'R' browser
  int32_t folder = 0;
  int32_t right = 0;         // the right a call of the program needs (0: none)
  int32_t right_comp = 0;    // the component publishing that right (0: the own application)
  TASK_DESC root;            // the program's root task (its tasks below)
};

struct HELP_DESC {
  DESC_PATH path;
  int32_t id = 0;
  std::string name;
  char kind = 'I';           // 'I' internal, 'U' URL, 'P' prompt, 'W' help file, 'T' tooltip
  std::string text;          // the help's text, URL or file
  int32_t folder = 0;
};

struct RIGHT_DESC {
  DESC_PATH path;
  int32_t id = 0;
  std::string name;
  std::string key;           // the right's key text (stored scrambled)
  int32_t folder = 0;
};

struct MENU_ITEM_DESC {
  DESC_PATH path;
  int32_t id = 0;
  std::string text;
  std::string type;          // "program", "menu" (a sub-menu), "separator"
  int32_t program = 0;       // type "program"
  int32_t program_comp = 0;  // the component publishing that program (0: the own application)
  int32_t right = 0;         // right id that enables it, or 0
  int32_t right_comp = 0;    // the component publishing that right (0: the own application)
  std::vector<MENU_ITEM_DESC> items;  // type "menu"
};

struct MENU_DESC {
  DESC_PATH path;
  std::string name;
  std::vector<MENU_ITEM_DESC> items;
};

struct APP_DESC;

// Kinds of a component's published objects, in the order of its stored
// record: models, data files, programs, helps, rights, menus.
inline constexpr int PUBLISHED_KINDS = 6;
inline constexpr const char* PUBLISHED_KEYS[PUBLISHED_KINDS] = {"models", "files", "programs",
                                                                "helps",  "rights", "menus"};
enum PUBLISHED_KIND : int { PUB_MODEL = 0, PUB_FILE, PUB_PROGRAM, PUB_HELP, PUB_RIGHT, PUB_MENU };

struct COMPONENT_DESC {
  DESC_PATH path;
  int32_t id = 0;
  std::string name;
  std::string description;
  int32_t folder = 0;
  std::string file;          // the control file of its application (flat: a file; else a control table)
  std::string database;      // the database of its control table; empty: the control file is flat
  std::string prefix;        // the application prefix naming its control table when it has no file
  bool immediate = false;    // its application is opened with the using application, else on first use
  struct PUBLISHED {
    DESC_PATH path;
    int32_t id = 0;          // the public id by which the using application names the object
    std::string name;        // the object's name in the component's application
  };
  // What it publishes, by kind (PUBLISHED_KEYS).
  std::vector<PUBLISHED> published[PUBLISHED_KINDS];
  // The description of its application (`source`, read with this one):
  // the definitions of what it publishes; null without one.
  std::string source;
  std::shared_ptr<const APP_DESC> app;
  // Its environment settings while its tasks run: the row of the
  // component keyword table (COMP_SETTING_KEYS) and the value's text.
  std::vector<std::pair<int32_t, std::string>> settings;
};

// The settings a component sets for its tasks, by their row (the kind of
// its environment items), and whether each takes a number, a yes/no or a
// letter.
inline constexpr int COMP_SETTING_COUNT = 9;
inline constexpr const char* COMP_SETTING_KEYS[COMP_SETTING_COUNT] = {
    "Century", "BatchPaintTime", "AllowCreateInModify", "AllowUpdateInQuery", "ISAMTransaction",
    "IdleTime", "CenterScreenInOnline", "RepositionAfterModify", "DateMode"};

struct FOLDER_DESC {
  DESC_PATH path;
  int32_t id = 0;
  std::string name;
};

// Folder lists by repository: models, files, programs, helps, rights,
// components. Programs have no folder word: a program folder holds a range
// of consecutive programs, given by the programs' folder fields.
struct FOLDERS_DESC {
  std::vector<FOLDER_DESC> models, files, programs, helps, rights, components;
};

// The data set of an application: the rows of its data files, generated
// from a fixed seed into an SQLite database file.
struct DATA_SET_DESC {
  DESC_PATH path;
  bool present = false;
  uint32_t seed = 1;
  std::string database_file;  // relative to the output folder
};

struct APP_DESC {
  std::string source;        // the description's file name, for messages
  std::string name;
  std::string database;      // default database of the data files
  bool null_arithmetic = false;  // nulls do not make expression results null
  std::vector<MODEL_DESC> models;
  std::vector<FILE_DESC> files;
  std::vector<PROGRAM_DESC> programs;
  std::vector<HELP_DESC> helps;
  std::vector<RIGHT_DESC> rights;
  std::vector<MENU_DESC> menus;
  std::vector<COMPONENT_DESC> components;
  FOLDERS_DESC folders;
  DATA_SET_DESC data;
};
