// Expression text: the parser from text to compiled code, the unparser back,
// the NULL typing pass, the type-compatibility rule, the application-names
// use count and right names in text.
//
// Expression text always uses '.' as the decimal point and no thousands
// separator: the parser and the unparser set the context's separators to
// ',' and '.' for each call and restore them afterwards.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class EXP_CTX;

// Parser errors: numbers of constant-file messages (0 is success).
enum : int {
  EXP_ERR_TIME = 4,           // invalid time literal
  EXP_ERR_LEFT_OVER = 78,     // characters left after a complete expression
  EXP_ERR_END = 79,           // text ended early; unterminated quote; argument count of ClipAdd or CASE
  EXP_ERR_COMMA = 80,         // no ',' between arguments
  EXP_ERR_NO_FUNC = 81,       // no function of that name
  EXP_ERR_PAREN = 82,         // no ')' after the last argument
  EXP_ERR_DATE = 83,          // invalid date literal
  EXP_ERR_ARGS = 85,          // more than 30 arguments
  EXP_ERR_COMPLEX = 86,       // too many pending operators, too deep, or code too long
  EXP_ERR_CTRL = 87,          // no form control of that number
  EXP_ERR_CALLPROG = 90,      // CallProg of program 1 without components
  EXP_ERR_CNDRANGE = 3065,    // CndRange inside an expression
  EXP_ERR_SELF_CALL = 3068,   // an expression calls itself
  EXP_ERR_CALL_DEPTH = 3069,  // calls nested 50 deep
  EXP_ERR_EXP_RANGE = 3070,   // expression number out of range
  EXP_ERR_EXPCALC = 3071,     // ExpCalc argument not an expression number, number or variable
  EXP_ERR_ZERO_REF = 3072,    // no action of that name; zero file, program or expression number
  EXP_ERR_TYPE = 3073,        // type mismatch
  EXP_ERR_RIGHT = 3075,       // no right of that name (strict references)
  EXP_ERR_VAR = 3076,         // no such variable, or a name longer than 3 letters
};

// Internal actions the parser posts to move the editor's caret to an error.
inline constexpr int32_t EXP_ACT_CARET_END = 54;
inline constexpr int32_t EXP_ACT_CARET_LEFT = 43;

// Nesting of argument lists and parentheses the parser follows; one more
// level is error 86.
inline constexpr int EXP_PARSE_DEPTH_MAX = 100;
// Pending operators of one level; one more is error 86.
inline constexpr int EXP_PARSE_OPERATORS_MAX = 99;
// Room of a code buffer handed to the parser.
inline constexpr int32_t EXP_CODE_ROOM = 32767;

// 1 when a value of type `given` may stand where `expected` is wanted.
// object_as_alpha: alpha positions accept an object; both_as_alpha: objects
// count as alpha on both sides.
int expr_types_match(char expected, char given, int object_as_alpha, int both_as_alpha);

// Replaces each untyped NULL (opcode 173) of a code by the typed NULL its
// place calls for. 0 when the code was rewritten, 1 when its walk did not end
// on the last byte (the code is then left as it is).
// Variables take their attribute from the context's task chain.
int null_type_pass(EXP_CTX& ctx, uint8_t* code, int32_t length, char expected);

// The picture of date literals in expression text, by the date mode
// setting: "MM/DD/YYYY", "DD/MM/YYYY" or "YYYY/MM/DD".
const char* expr_date_picture();

// Code of an expression that is just a variable: opcode 1, level, index.
// Writes 6 bytes; returns 6.
int32_t var_expr_code(int32_t level, int32_t index, uint8_t* buffer);

// The letters of a flat variable number: base 26, A = 0, no leading A;
// "???" for 0, "***" above 17576. Returns the length (at most 3).
int32_t col_letters(int32_t flat, char out[3]);

// The literal words of expression text (17 words of 10 characters, text 89
// of the constant file), trailing blanks cut.
struct EXP_LITERAL_WORDS {
  static constexpr int COUNT = 17;
  static constexpr int WIDTH = 10;
  char words[COUNT][WIDTH + 1] = {};
  int len[COUNT] = {};
  void load();
  // The first entry whose word, blanks removed, is at least as long as the
  // letters and begins with them (without regard to case); -1 when none.
  int find(const char* letters, int32_t n) const;
};

// The parser of one context.
class EXP_PARSER {
 public:
  explicit EXP_PARSER(EXP_CTX& ctx);
  ~EXP_PARSER();
  EXP_PARSER(const EXP_PARSER&) = delete;
  EXP_PARSER& operator=(const EXP_PARSER&) = delete;

  // Compiles text (length *remaining, not terminated) into code (room for
  // EXP_CODE_ROOM bytes). *type: in, the type the expression must have
  // (blank any, V a variable reference); out, its type (blank becomes A).
  // *remaining: out, the characters not consumed. strict: a right literal
  // naming no right is error 3075. *aux: the result's auxiliary word
  // (cleared first). report: an error is shown and the editor's caret
  // moved to it. Returns 0 or an error code; on an error the code read so
  // far is still written and counted.
  int text_to_expr(uint8_t* code, int32_t* code_length, char* type, const char* text, int32_t* remaining,
                   int strict, int32_t* aux, int report);

  // After an error: the characters from the error position to the end of
  // the text (the caret moves left that many times).
  int32_t error_left() const { return error_left_; }

  EXP_CTX& context() const { return *ctx_; }

  struct LEVEL;

 private:
  int expr_parse(std::vector<uint8_t>& out, char* type, bool beyond, int* op_flag, bool take_var_type,
                 bool strict, bool top, int attr_flag, int32_t* aux, char* result_type, bool accept_any);
  int operand(LEVEL& L, char expect, bool& v_expect, bool strict, bool top, bool& named_var, char& var_attr,
              int32_t& var_aux);
  int call(LEVEL& L, int opcode, bool strict, bool top);
  int quoted(LEVEL& L, bool strict, bool& named_var, char& var_attr, int32_t& var_aux);
  int letters_var(const char* name, int32_t len, int32_t* level, int32_t* index);
  int push_operand(LEVEL& L, int32_t start, char type, int32_t aux);
  int reduce_one(LEVEL& L, bool check);
  void skip_blanks();
  bool emit(std::vector<uint8_t>& out, const uint8_t* bytes, int32_t n);

  EXP_CTX* ctx_;
  EXP_LITERAL_WORDS words_;
  std::vector<uint8_t> out_;
  struct OPERATOR_NAME {
    uint16_t opcode;
    int32_t length;
  };
  std::vector<OPERATOR_NAME> operator_names_;
  std::vector<std::unique_ptr<LEVEL>> levels_;
  int depth_ = 0;
  bool overflow_ = false;
  bool null_used_ = false;
  bool action_missing_ = false;
  int32_t operand_left_ = 0;  // text left at the start of the current operand
  int32_t error_left_ = 0;
  const char* text_ = nullptr;
  int32_t left_ = 0;
};

// The unparser of one context.
class EXP_UNPARSER {
 public:
  explicit EXP_UNPARSER(EXP_CTX& ctx) : ctx_(&ctx) {}

  // Writes the text of a code into buffer (size bytes, blank-filled first,
  // not terminated). mode 'N' writes variables by their letters, 'E' by
  // their field names with blanks around every operator. line_width is not
  // used.
  void expr_to_text(const uint8_t* code, int32_t code_length, char* buffer, int32_t size, int32_t line_width,
                    char mode);

  EXP_CTX& context() const { return *ctx_; }

 private:
  EXP_CTX* ctx_;
};

// The text of expression n of the current task in mode 'E' into a buffer of
// 1000 bytes, trailing blanks cut and a NUL behind; its length (0 for n < 1
// or an expression that does not exist).
int32_t expr_text_of(EXP_CTX& ctx, int32_t n, char* buffer);

// ---- reference check and result type -------------------------------------------

// Operations of the reference walker.
enum : int { EXP_WALK_CHECK = 1, EXP_WALK_RENUMBER = 3, EXP_WALK_INLINE = 4 };
// Depth of ExpCalc calls the check follows; one more is error 3069.
inline constexpr int EXP_CALL_DEPTH_MAX = 50;

// Walks one expression tree of code (n: the expression's number). Check:
// follows every literal ExpCalc into the called expression. Renumber: the
// literal expression numbers are moved as index_adjust_replace says for an
// edit at start of old_count expressions replaced by new_count. Inline:
// each literal ExpCalc is replaced by the called code into *result_code
// (a memory block the caller releases; *code_length its length). Returns 0,
// or an error (negative for 79 and 3071 of the check).
int expr_ref_walk(EXP_CTX& ctx, int32_t n, uint8_t* code, int32_t length, int depth, int32_t start,
                  int32_t old_count, int32_t new_count, int32_t task_level, int32_t* code_length,
                  uint8_t** result_code, int operation);

// The result type of expression n of the current task ('*' on an error in
// *err): calls checked, inlined, then printed and parsed back. Errors 79
// and 3071 of the check are shown.
char task_expr_type(EXP_CTX& ctx, int32_t n, int32_t* err);
// The same without messages, parsing with the given parser.
char task_expr_type_quiet(EXP_CTX& ctx, int32_t n, int32_t* err, EXP_PARSER& parser);

// ---- expressions made from text at run time ---------------------------------

// The number of an expression of the current task whose code is the text's
// (strict references, errors reported): an existing one with the same code,
// else a new one appended. 0 when the text does not compile or nothing
// could be appended.
int32_t expr_number_for_text(EXP_CTX& ctx, const char* text, int32_t length);
// The first expression of the current task whose code is byte for byte the
// given code; 0 when none.
int32_t expr_find_same_code(EXP_CTX& ctx, const uint8_t* code, int32_t length);
// Appends an expression to the current task; its number (0 when it could
// not be appended).
int32_t expr_append(EXP_CTX& ctx, int32_t length, const uint8_t* code);

// ---- application-names use count ----------------------------------------

// The use count is kept per context. Counts one user; 1 for the first
// user, who acquired the context's current application's rights
// repository, 0 for a later user. Every take is matched by a release.
int expr_names_take(EXP_CTX& ctx);
// Counts one user down; the last one gives back what the first acquired.
// A release without a take does nothing.
void expr_names_release(EXP_CTX& ctx);
// The context's number of users (for tests and the editor).
int32_t expr_names_users(const EXP_CTX& ctx);

// Takes one use for the scope when the context is the default context (or
// none exists), and gives it back at the end.
class EXP_NAMES_USE {
 public:
  explicit EXP_NAMES_USE(EXP_CTX& ctx);
  ~EXP_NAMES_USE();
  EXP_NAMES_USE(const EXP_NAMES_USE&) = delete;
  EXP_NAMES_USE& operator=(const EXP_NAMES_USE&) = delete;

 private:
  EXP_CTX* ctx_;
  bool taken_;
};

// ---- right names ----------------------------------------------------------------

// A right reference: 1-based right number and component index (-1: the
// main application's own rights).
struct EXP_RIGHT_REF {
  int32_t obj = 0;
  int32_t comp = -1;
};

// The right named by the text ("right" or "component.right"); (0, -1) when
// none is found or the use count has no user.
void expr_right_by_name(EXP_CTX& ctx, EXP_RIGHT_REF* ref, const char* text, int32_t length);
// The display name of a right reference into buffer (size bytes, blank-
// filled first); its length without trailing blanks. Thirty '*' for a
// right the user does not hold.
int32_t expr_right_name(EXP_CTX& ctx, const EXP_RIGHT_REF& ref, char* buffer, int32_t size);
// The display name with each quote doubled into buffer (room for 122
// bytes); the characters written.
int32_t expr_right_display(EXP_CTX& ctx, const EXP_RIGHT_REF& ref, char* buffer);

// Runs the right picker with an initial right (absolute number; dropped
// when it names no right) and writes the chosen right's display name into
// buffer (cut to size; *length its length without trailing blanks). The
// chosen right's number, 0 for none or while the use count has no user.
int32_t expr_right_pick(EXP_CTX& ctx, int32_t initial, char* buffer, int32_t size, int32_t* length);

// ---- the separators of expression text ----------------------------------------

// Sets the calling context's thousands and decimal separators to ',' and
// '.' for the scope, and puts them back afterwards.
class EXP_TEXT_SEPARATORS {
 public:
  EXP_TEXT_SEPARATORS();
  ~EXP_TEXT_SEPARATORS();
  EXP_TEXT_SEPARATORS(const EXP_TEXT_SEPARATORS&) = delete;
  EXP_TEXT_SEPARATORS& operator=(const EXP_TEXT_SEPARATORS&) = delete;

 private:
  void* record_ = nullptr;
  char thousands_ = 0;
  char decimal_ = 0;
};
