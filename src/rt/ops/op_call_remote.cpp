// The remote call: the service looked up in the settings, the request
// built with the program name and the call's arguments, executed (on a
// thread of its own when the threaded-call flag asks for it), and its
// status, code, error text, result and output arguments stored into the
// calling task's fields.
#include "rt/ops/op_call_remote.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/core/blob.h"
#include "base/core/memory.h"
#include "base/core/rqthread.h"
#include "base/hooks/const_access.h"
#include "base/hooks/env_access.h"
#include "base/hooks/flwmtr.h"
#include "base/text/cp1252_utf8.h"
#include "base/text/rtf_text.h"
#include "base/value/dates.h"
#include "base/value/num.h"
#include "base/value/times.h"
#include "platform/loggw.h"
#include "platform/wipe.h"
#include "expr/exp_ctx.h"
#include "props/field/fld_def.h"
#include "props/list/prop_list.h"
#include "repository/task/task_def.h"
#include "rt/event/msg_sink.h"
#include "rt/ops/op_message_call.h"
#include "rt/ops/op_store.h"
#include "rt/ops/ws_client_cert.h"
#include "rt/run/gctx.h"
#include "rt/run/rt.h"
#include "rt/task/call_args.h"
#include "rt/task/field_rt.h"
#include "settings/env_keys.h"
#include "settings/env_record.h"
#include "settings/lognames.h"
#include "settings/sect_hooks.h"
#include "settings/srv_sections.h"

namespace {

// Process-wide switch read at each call; atomic because calls on several threads may read it while
// it is being set.
std::atomic<bool> g_threaded{false};

// Strips trailing NULs as well as blanks; leading blanks stay.
std::string trim_right(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

std::string trim_both(const std::string& s) {
  const std::size_t a = s.find_first_not_of(' ');
  // An all-blank text must be caught first, since substr from npos would throw. For "  ab " the
  // first kept position is 2 and the last 3, so two characters are taken.
  return a == std::string::npos ? std::string() : s.substr(a, s.find_last_not_of(' ') - a + 1);
}

// Logical names replaced, as a text the application sends (secured names
// keep their own names), at most room characters.
std::string translated(const std::string& text, int32_t room) {
  // The extra character keeps a NUL behind a text that fills the room. A longer text is cut to
  // room before translation, so a logical name crossing the cut is not seen whole.
  std::vector<char> buffer(static_cast<std::size_t>(room) + 1, '\0');
  const std::size_t n = std::min(text.size(), static_cast<std::size_t>(room));
  std::memcpy(buffer.data(), text.data(), n);
  const int32_t length = lognames_translate(buffer.data(), room, static_cast<int32_t>(n), LOGNAMES_PUBLIC, nullptr, 0);
  // The returned length is clamped, so neither a negative nor an oversized one can reach the
  // string constructor.
  return std::string(buffer.data(), static_cast<std::size_t>(std::clamp(length, 0, room)));
}

std::string from_utf8_text(const std::string& s) {
  // CP1252 takes one byte per character and UTF-8 at least one, so the input size is room enough;
  // the resize then drops the unused tail.
  std::string out(s.size(), '\0');
  out.resize(cp1252::from_utf8(s.data(), s.size(), out.data(), out.size()));
  return out;
}

// The web-service argument names: outputs not sent, in-outs sent without
// the prefix, headers sent under their full names.
constexpr const char* kWsOut = "__out_";
constexpr const char* kWsInOut = "__inout_";
// This also begins with the plain output prefix, so a header output passes both tests in
// op_call_remote: it is not sent, and it is read back among the headers.
constexpr const char* kWsOutHeader = "__out_header_";
constexpr const char* kWsInOutHeader = "__inout_header_";
constexpr const char* kWsInHeader = "__in_header_";

static bool contains_nocase(const std::string& text, const char* part) {
  // Only the text is lowered, so part must be given in lower case.
  std::string t = text;
  for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return t.find(part) != std::string::npos;
}

// Expression numbers start at 1; 0 or less means that no expression was given.
bool expr_valid(const TASK_DEF* task, int32_t n) { return task && n > 0 && n <= task->count(TT_EXPRS); }

// The number of an integer of at most 8 bytes.
int64_t integer_of(const MRG_ARG& a) {
  if (!a.data) return 0;
  // The widest integer that fits the length is read: 5 to 7 bytes read as 4, 3 bytes as 2. memcpy
  // is used because the data need not be aligned. Each width is signed, so a single byte 0xFF
  // gives -1.
  if (a.length >= 8) {
    int64_t v = 0;
    std::memcpy(&v, a.data, 8);
    return v;
  }
  if (a.length >= 4) {
    int32_t v = 0;
    std::memcpy(&v, a.data, 4);
    return v;
  }
  if (a.length >= 2) {
    int16_t v = 0;
    std::memcpy(&v, a.data, 2);
    return v;
  }
  return a.length == 1 ? static_cast<int8_t>(a.data[0]) : 0;
}

double double_of(const MRG_ARG& a) {
  if (!a.data) return 0;
  // Only an argument typed as float is read from 4 bytes; any other value shorter than 8 bytes
  // gives 0.
  if (a.type == RM_ARG_FLOAT && a.length >= 4 && a.length < 8) {
    float f = 0;
    std::memcpy(&f, a.data, 4);
    return f;
  }
  double d = 0;
  if (a.length >= 8) std::memcpy(&d, a.data, 8);
  return d;
}

// A number's text with '.' for the environment's decimal separator.
std::string number_text(const NUM_TYPE& n, const char* picture) {
  char text[280] = {};
  const int len = NUM_CTX(nullptr).to_text(text, 260, n, picture);
  std::string s(text, static_cast<std::size_t>(std::clamp(len, 0, 260)));
  // With ',' as the separator, "12,5" comes out as "12.5", which strtod and the other side of the
  // call can read. remote_value_store makes the reverse change for incoming numbers.
  const char dec = env_setting_char(SET_DECIMAL_SEP);
  if (dec && dec != '.' && dec != ' ') std::replace(s.begin(), s.end(), dec, '.');
  return trim_both(s);
}

// The field a reference names, or null.
FIELD_RT* field_at(GCTX& ctx, int32_t level, int32_t field) {
  if (field <= 0) return nullptr;
  FIELD_RT* f = op_target(ctx, level, field).field;
  // A field without definition or value counts as no field, so callers use f->def and f->value
  // without testing them again.
  return f && f->def && f->value ? f : nullptr;
}

void store_num(RT& rt, int32_t level, int32_t field, const NUM_TYPE& n) {
  op_var_store(rt, level, field, n.b, static_cast<int32_t>(sizeof n.b), 0, 0);
}

void store_text(RT& rt, int32_t level, int32_t field, const std::string& text) {
  op_var_store(rt, level, field, text.data(), static_cast<int32_t>(text.size()), 0, 0);
}

void store_logical(RT& rt, int32_t level, int32_t field, bool on) {
  const uint8_t b = on ? 1 : 0;
  op_var_store(rt, level, field, &b, 1, 0, 0);
}

// A field argument's shape: its picture's digits.
RM_NUM_SHAPE shape_of(const FLD_DEF* d) {
  // A missing definition yields the default shape.
  RM_NUM_SHAPE s;
  if (!d) return s;
  s.whole = d->whole;
  s.decimals = d->dec;
  s.negative = d->negative != 0;
  return s;
}

// An expression result's shape: the value's own digits.
RM_NUM_SHAPE shape_of(const NUM_TYPE& n) {
  RM_NUM_SHAPE s;
  int whole = 0, decimals = 0;
  NUM_CTX(nullptr).digit_counts(n, &whole, &decimals);
  // At least one whole digit is claimed, so 0.5 still has a place before its separator when a
  // picture is built from the shape.
  s.whole = std::max(whole, 1);
  s.decimals = decimals;
  s.negative = num_is_negative(n) != 0;
  return s;
}

// The execution of a built request, on this thread or another. Until it
// has run, it stands as cancelled (a thread interrupted before its end).
struct EXEC {
  // The texts are owned here rather than pointed to, because run() hands out their c_str()
  // pointers, possibly on another thread. The object must outlive that thread.
  int32_t handle = -1;
  std::string address, word1, word2, alt, alt1, alt2;
  int32_t status = 2, code = RQ_ERR_CANCELLED, count = 0, rc = 0;
  char error[512] = {};
  char message[1024] = {};
  int event = -1;

  void run() {
    rc = QNReqExecuteRequestEx(handle, address.c_str(), word1.c_str(), word2.c_str(), alt.c_str(), alt1.c_str(),
                               alt2.c_str(), &status, &code, error, sizeof error, &count, message, sizeof message);
  }
};

// Body of the call's thread; arg is the EXEC on the caller's stack. The signal must come after
// run(), since the waiting side takes it to mean that the results are filled in.
void exec_thread(void* arg) {
  EXEC* e = static_cast<EXEC*>(arg);
  e->run();
  rqthread_event_signal(e->event);
  rqthread_exit();
}

// Runs the request on a thread of its own and waits for it; false when no
// thread could be started (then nothing ran).
bool exec_on_thread(EXEC& e) {
  e.event = rqthread_event_create();
  if (e.event < 0) return false;
  const int slot = rqthread_create(&exec_thread, &e, 0);
  // The event is released here too, and false tells the caller to run the request itself.
  if (slot < 0) {
    rqthread_event_del(e.event);
    return false;
  }
  // Until the thread signals or ends without signalling (interrupted).
  while (rqthread_event_wait(e.event, 1000) != RQ_WAIT_OK && !rqthread_finished(slot)) {
  }
  while (!rqthread_finished(slot)) rqthread_event_wait(e.event, 1);
  // The event goes only once the thread has finished, because exec_thread signals through it and
  // writes into e. Returning after the signal alone could leave the thread using an EXEC that is
  // gone.
  rqthread_event_del(e.event);
  return true;
}

// Pairs a call's error code with the number of the message shown for it.
struct CODE_MSG {
  int32_t code, message;
};
constexpr CODE_MSG kCodeMessages[] = {
    {-212, 2192}, {-211, 2193}, {-205, 2206}, {-202, 2189}, {-201, 2170}, {-147, 2177}, {-146, 2175},
    {-142, 2174}, {-138, 2186}, {-136, 2185}, {-135, 2184}, {-133, 2183}, {-131, 2182}, {-130, 2181},
    {-117, 2820}, {-116, 2211}, {-115, 2194}, {-114, 2173}, {-113, 2172}, {-112, 2191}, {-110, 2190},
    {-107, 2188}, {-106, 2187}, {-104, 2180}, {-103, 2179}, {-102, 2176}, {-20, 2195},
};

}  // namespace

void remote_threaded_set(bool on) { g_threaded.store(on); }
bool remote_threaded() { return g_threaded.load(); }

// 0 and -10 have no message, and a code missing from the table falls back to a general one: -202
// gives 2189, while -999 gives 2171.
int32_t remote_code_msg_number(int32_t code) {
  if (code == 0 || code == -10) return 0;
  for (const CODE_MSG& c : kCodeMessages)
    if (c.code == code) return c.message;
  return 2171;
}

// Shows the message for a code and returns the code to store. Since -10 comes back as 0, the
// caller goes on to output arguments as after a call without error.
int32_t remote_code_message(GCTX& ctx, int32_t code) {
  const int32_t message = remote_code_msg_number(code);
  if (message) ctx.msgs.show(message, 1, nullptr, 0, 0, 0, 0);
  return code == -10 ? 0 : code;
}

// Stores the outcome into whichever of the three fields the call names; an absent field or one of
// an unsuitable attribute is skipped. A logical status field is true only for status 0, a numeric
// one takes the status itself. Calls of kind 'W' store no code.
void remote_status_store(RT& rt, const uint8_t* e, char kind, int32_t status, int32_t code, const std::string& text) {
  GCTX& ctx = *rt.context();
  const int32_t sl = ent_word(e, CL_RM_STATUS_LEVEL_AT), sf = ent_word(e, CL_RM_STATUS_FIELD_AT);
  if (FIELD_RT* f = field_at(ctx, sl, sf)) {
    const char a = f->def->attribute;
    if (a == 'B') {
      store_logical(rt, sl, sf, status == 0);
    } else if (a == 'N') {
      NUM_TYPE n;
      store_num(rt, sl, sf, num_from_int(n, status));
    }
  }
  const int32_t cl = ent_word(e, CL_RM_CODE_LEVEL_AT), cf = ent_word(e, CL_RM_CODE_FIELD_AT);
  if (kind != 'W')
    if (FIELD_RT* f = field_at(ctx, cl, cf); f && f->def->attribute == 'N') {
      NUM_TYPE n;
      store_num(rt, cl, cf, num_from_int(n, code));
    }
  const int32_t el = ent_word(e, CL_RM_ERROR_LEVEL_AT), ef = ent_word(e, CL_RM_ERROR_FIELD_AT);
  if (FIELD_RT* f = field_at(ctx, el, ef); f && f->def->attribute == 'A') {
    // A negative length would turn into a huge size, so it counts as 0. The text is cut to the
    // field: 40 characters into a length of 30 keep the first 30.
    const std::size_t room = static_cast<std::size_t>(std::max(f->def->length, 0));
    store_text(rt, el, ef, text.substr(0, room));
  }
}

// Converts a value by its attribute letter into an argument that owns a copy of the bytes, so the
// source may be released afterwards. A missing value returns the argument as constructed, except
// for a logical, which becomes false.
RM_ARG remote_arg_make(char attr, const void* value, int32_t size, const RM_NUM_SHAPE& shape) {
  RM_ARG a;
  switch (attr) {
    case 'A':
    case 'M':
      if (value) {
        a.type = RM_ARG_TEXT;
        a.bytes.assign(static_cast<const char*>(value), static_cast<std::size_t>(std::max(size, 0)));
      }
      return a;
    case 'B': {
      // A logical travels as a 4-byte integer, not as the single byte a field holds.
      const int32_t v = value && *static_cast<const uint8_t*>(value) ? 1 : 0;
      a.type = RM_ARG_LOGICAL;
      a.bytes.assign(reinterpret_cast<const char*>(&v), sizeof v);
      return a;
    }
    case 'D':
    case 'T':
    case 'N': {
      if (!value) return a;
      NUM_TYPE n;
      num_read(n, value, sizeof n.b);
      // Dates and times go as 4-byte integers whatever their shape. A number does so only with no
      // decimals and at most 9 whole digits, because 999999999 fits in 32 bits while 10 digits may
      // not. Otherwise 12 whole digits go as text, and 7 whole with 2 decimals go as a double.
      if (attr != 'N' || (shape.whole <= 9 && shape.decimals == 0 && shape.whole + shape.decimals < 15)) {
        const int32_t v = num_to_long(n, num_precision());
        a.type = RM_ARG_INTEGER;
        a.bytes.assign(reinterpret_cast<const char*>(&v), sizeof v);
        return a;
      }
      // The picture is built from the shape: 7 whole digits and 2 decimals give "7.2", or "N7.2"
      // when the shape allows negatives.
      char picture[32];
      if (shape.decimals == 0)
        std::snprintf(picture, sizeof picture, "%d", shape.whole);
      else if (shape.negative)
        std::snprintf(picture, sizeof picture, "N%d.%d", shape.whole, shape.decimals);
      else
        std::snprintf(picture, sizeof picture, "%d.%d", shape.whole, shape.decimals);
      const std::string text = number_text(n, picture);
      if (shape.decimals == 0) {
        a.type = RM_ARG_TEXT;
        a.bytes = text;
      } else {
        const double d = std::strtod(text.c_str(), nullptr);
        a.type = RM_ARG_DOUBLE;
        a.bytes.assign(reinterpret_cast<const char*>(&d), sizeof d);
      }
      return a;
    }
    case 'O': {
      const auto* b = static_cast<const BLOB_TYPE*>(value);
      // An empty large object is treated like a missing one, so no zero-length object is built.
      if (b && b->data && b->length) {
        a.type = RM_ARG_OBJECT;
        a.bytes.assign(reinterpret_cast<const char*>(b->data), b->length);
      }
      return a;
    }
    default:
      return a;
  }
}

// Stores a returned value into a field, converting first by the argument's type and then by the
// field's attribute. Null, integer, logical and floating types are finished early; whatever is
// left is read as text. A pair with no conversion leaves the field unchanged.
void remote_value_store(RT& rt, int32_t level, int32_t field, const MRG_ARG& arg, bool utf8) {
  GCTX& ctx = *rt.context();
  FIELD_RT* f = field_at(ctx, level, field);
  if (!f) return;
  const FLD_DEF* d = f->def;
  const char attr = d->attribute;
  const int32_t size = fld_def_value_size(d);
  const bool number_field = attr == 'N' || attr == 'D' || attr == 'T';
  NUM_TYPE n;
  if (arg.type == RM_ARG_NULL) {
    // A null argument gives the field its default value. The buffer is zeroed and has a NUM_TYPE
    // of slack beyond the field's size, so it is never empty.
    std::vector<uint8_t> value(static_cast<std::size_t>(std::max(size, 0)) + sizeof(NUM_TYPE), 0);
    RT::var_default_copy(f, size, value.data());
    op_var_store(rt, level, field, value.data(), size, 0, 0);
    return;
  }
  if (arg.type == RM_ARG_INTEGER || arg.type == RM_ARG_LOGICAL) {
    const int64_t v = integer_of(arg);
    if (number_field) store_num(rt, level, field, num_from_int(n, static_cast<int32_t>(v)));
    else if (attr == 'B') store_logical(rt, level, field, v != 0);
    else if (attr == 'A' || attr == 'M') store_text(rt, level, field, std::to_string(v));
    return;
  }
  if (arg.type == RM_ARG_FLOAT || arg.type == RM_ARG_DOUBLE) {
    // The double becomes the runtime's number first, so numeric fields and text fields start from
    // the same value.
    NUM_CTX(nullptr).from_double(n, double_of(arg));
    if (number_field) store_num(rt, level, field, n);
    else if (attr == 'A' || attr == 'M') store_text(rt, level, field, number_text(n, nullptr));
    return;
  }
  // Built with an explicit length, so embedded NULs survive and a missing data pointer gives an
  // empty text.
  std::string text(arg.data ? arg.data : "", arg.data ? arg.length : 0);
  const char* picture = d->picture ? d->picture : "";
  switch (attr) {
    case 'A':
    case 'M': {
      if (utf8) text = from_utf8_text(text);
      store_text(rt, level, field, text.substr(0, static_cast<std::size_t>(std::max(d->length, 0))));
      return;
    }
    case 'B': {
      // Only "true" and "false" count, in any letter case and with blanks around them; any other
      // text, "1" included, leaves the field as it was.
      std::string w = trim_both(trim_right(text));
      for (char& c : w) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (w == "true") store_logical(rt, level, field, true);
      else if (w == "false") store_logical(rt, level, field, false);
      return;
    }
    // A '/' marks a written date, which is parsed by the field's picture. Without one the text is
    // taken as the date's number, so "730000" is stored as 730000. Times below work the same way
    // with ':'.
    case 'D':
      store_num(rt, level, field,
                num_from_int(n, text.find('/') != std::string::npos
                                    ? date_from_text(text.data(), static_cast<int32_t>(text.size()), picture)
                                    : static_cast<int32_t>(std::atol(text.c_str()))));
      return;
    case 'T':
      store_num(rt, level, field,
                num_from_int(n, text.find(':') != std::string::npos
                                    ? time_from_text(text.data(), static_cast<int32_t>(text.size()), picture,
                                                     nullptr, nullptr, 0, false)
                                    : static_cast<int32_t>(std::atol(text.c_str()))));
      return;
    case 'N': {
      const char dec = env_setting_char(SET_DECIMAL_SEP);
      // from_text reads with the environment's separator, so with ',' set "12.5" must become
      // "12,5" first.
      if (dec && dec != '.' && dec != ' ') std::replace(text.begin(), text.end(), '.', dec);
      NUM_CTX(nullptr).from_text(n, text.data(), static_cast<int32_t>(text.size()), picture);
      store_num(rt, level, field, n);
      return;
    }
    case 'O': {
      // A rich-text field takes the text from UTF-8.
      if (utf8 && d->props && d->props->IsRichEdit()) text = from_utf8_text(text);
      // The blob only borrows the string's buffer, so text must stay alive and unchanged until
      // op_var_store has returned. Nothing is freed here, as the string owns the bytes.
      BLOB_TYPE b;
      b.length = static_cast<uint32_t>(text.size());
      b.capacity = b.length;
      b.data = b.length ? reinterpret_cast<unsigned char*>(text.data()) : nullptr;
      op_var_store(rt, level, field, &b, static_cast<int32_t>(sizeof b), 0, 0);
      return;
    }
    default:
      return;
  }
}

// Applies a type byte to an argument already built. Bytes 0 to 5 change only the type and leave
// the content alone, 7 and 8 rewrite it as an 8-byte integer, and 9 turns a 4-byte integer into a
// double. Other bytes change nothing.
void ws_type_apply(uint8_t type_byte, RM_ARG& a) {
  // Indexed by the type byte: 0 gives type 18, 1 gives 15 and 5 gives 11.
  static constexpr int8_t kByByte[] = {18, 15, 14, 13, 12, 11};
  if (type_byte <= 5) {
    a.type = kByByte[type_byte];
    return;
  }
  if (type_byte == 7 || type_byte == 8) {
    int64_t v = 0;
    // A 4-byte integer is widened from its binary form; anything else is parsed as decimal text,
    // so both the integer 42 and the text "42" end as the same 8 bytes.
    if (a.type == RM_ARG_INTEGER && a.bytes.size() == 4) {
      int32_t i = 0;
      std::memcpy(&i, a.bytes.data(), 4);
      v = i;
    } else {
      v = std::strtoll(a.bytes.c_str(), nullptr, 10);
    }
    a.bytes.assign(reinterpret_cast<const char*>(&v), sizeof v);
    a.type = type_byte == 7 ? 16 : 17;
    return;
  }
  if (type_byte == 9 && a.type == RM_ARG_INTEGER && a.bytes.size() == 4) {
    int32_t i = 0;
    std::memcpy(&i, a.bytes.data(), 4);
    const double d = i;
    a.bytes.assign(reinterpret_cast<const char*>(&d), sizeof d);
    a.type = RM_ARG_DOUBLE;
  }
}

namespace {

// A web service's argument as sent: a rich-text field's large object as its
// plain text, texts in UTF-8, then the web-service type of the argument's
// type byte; a number or logical that type leaves as it was goes as its
// text (the envelope writes those types' bytes as text). A null and a large
// object keep their types.
void ws_arg_shape(GCTX& ctx, const CALL_ARG& a, RM_ARG& v) {
  // Only a field argument can be recognised as rich text, through its definition; an expression's
  // large object is sent as it is.
  if (v.type == RM_ARG_OBJECT && !a.expr) {
    const FIELD_RT* f = field_at(ctx, a.level, a.field);
    if (f && f->def->props && f->def->props->IsRichEdit()) {
      // The text ends at the first NUL, or runs to the end when there is none, since find then
      // returns npos.
      std::string text = v.bytes.substr(0, v.bytes.find('\0'));
      if (is_rtf_text(text.c_str())) {
        std::vector<char> plain(text.size() + 1, '\0');
        rtf_to_text(text.c_str(), plain.data(), static_cast<int32_t>(plain.size()));
        text.assign(plain.data());
      }
      v.type = RM_ARG_TEXT;
      v.bytes = std::move(text);
    }
  }
  if (v.type == RM_ARG_NULL || v.type == RM_ARG_OBJECT) return;
  // Remembered because ws_type_apply may replace the type without touching the bytes, and the code
  // below must know how those bytes were made.
  const int8_t made = v.type;
  if (made == RM_ARG_TEXT) v.bytes = cp1252::to_utf8(v.bytes);
  ws_type_apply(a.value_only, v);
  // These are the types that ws_type_apply sets for type bytes 0 to 5.
  const bool typed_text = (v.type >= 11 && v.type <= 15) || v.type == 18;
  if (!typed_text || made == RM_ARG_TEXT) return;
  // For example, integer 7 with type byte 1 has type 15 but still four binary bytes, which become
  // "7" here. A logical becomes "true" or "false" instead of a digit.
  if ((made == RM_ARG_INTEGER || made == RM_ARG_LOGICAL) && v.bytes.size() == 4) {
    int32_t i = 0;
    std::memcpy(&i, v.bytes.data(), 4);
    v.bytes = made == RM_ARG_LOGICAL ? (i ? "true" : "false") : std::to_string(i);
  } else if (made == RM_ARG_DOUBLE && v.bytes.size() == 8) {
    double d = 0;
    std::memcpy(&d, v.bytes.data(), 8);
    char text[40];
    // Fifteen significant digits hide binary rounding, so 0.1 is sent as "0.1".
    std::snprintf(text, sizeof text, "%.15g", d);
    v.bytes = text;
  }
}

}  // namespace

// Runs call entry number detail, counted from 1, of the current task. It returns 0 in every case;
// the outcome reaches the program through the entry's status, code, error and result fields. Once
// the request handle exists, each way out must end it with QNReqEndRequest.
int32_t op_call_remote(RT& rt, int32_t detail) {
  GCTX& ctx = *rt.context();
  TASK_DEF* task = ctx.tree.cur.task;
  const uint8_t* e = task ? task->entry(TT_CALLS, detail - 1) : nullptr;
  if (!e) return 0;
  const char kind = static_cast<char>(e[CL_KIND_AT]);
  const bool web = kind == 'W';
  // 1. The service.
  const std::string service =
      trim_right(task->pool_text(ent_word(e, CL_RM_SERVICE_POS_AT), ent_word(e, CL_RM_SERVICE_LEN_AT)));
  SERVICE_ENTRY svc;
  // An unknown service shows its message and leaves the status fields untouched, unlike the later
  // refusals, which store status 2.
  if (!service_lookup(ctx.env, service.c_str(), &svc)) {
    ctx.msgs.show(RM_MSG_UNKNOWN_SERVICE, 1, nullptr, 0, 0, 0, 0);
    return 0;
  }
  // 2. A service or call that is not complete.
  int32_t name_len = ent_word(e, CL_RM_PROGRAM_LEN_AT);
  // With the length at 0, a web call in mode 'D' ignores its stored program name; a name
  // expression can still supply one.
  if (web && e[CL_RM_MODE_AT] == 'D') name_len = 0;
  const int32_t name_expr = ent_word(e, CL_RM_NAME_EXPR_AT);
  const bool has_name = name_len > 0 || expr_valid(task, name_expr);
  const bool ws_type = svc.comm_type == RQ_COMM_WEB_SERVICE;
  // A web service may go without a program name, any other type may not. When several things are
  // missing, the name is reported first, then the address.
  if (svc.comm_type == 0 || svc.address.empty() || (!ws_type && !has_name)) {
    const int32_t code = !has_name ? RM_CODE_NO_PROGRAM : svc.address.empty() ? RM_CODE_NO_ADDRESS : RM_CODE_INCOMPLETE;
    remote_status_store(rt, e, kind, 2, remote_code_message(ctx, code), "");
    return 0;
  }
  // 3. The program name.
  std::string program;
  // A stored name wins over an expression. With neither, pool_text is asked for a name of length
  // 0.
  if (name_len > 0 || !expr_valid(task, name_expr)) {
    program = task->pool_text(ent_word(e, CL_RM_PROGRAM_POS_AT), name_len);
  } else {
    char room[130];
    char* p = room;
    // n goes in as the room and comes back as the length; p may come back changed too, so both are
    // tested, and the copy is capped at 128.
    int32_t n = 128;
    if (ctx.evaluator.eval_alpha_ptr(name_expr, &n, &p) == 'A' && p && n > 0)
      program.assign(p, static_cast<std::size_t>(std::min(n, 128)));
  }
  program = trim_right(program);
  // 4. Flags, timeout, addresses.
  const bool double_byte = sect_language_letter() == 'J';
  uint32_t flags = 0;
  int32_t timeout_s = 0, priority = 0;
  std::string address = svc.address, routing;
  // A web service always waits and takes its timeout from the environment, with 0 meaning 120
  // seconds. For other services the entry's expression decides on waiting, and the service's own
  // timeout applies.
  if (ws_type) {
    flags |= RM_FLAG_WAIT;
    timeout_s = ctx.env.http_timeout();
    if (timeout_s == 0) timeout_s = 120;
    address = translated(svc.address, 1024);
    if (double_byte) program = cp1252::to_utf8(program);
  } else {
    routing = translated(
        trim_right(task->pool_text(ent_word(e, CL_RM_ROUTING_POS_AT), ent_word(e, CL_RM_ROUTING_LEN_AT))), 261);
    const int32_t pe = ent_word(e, CL_RM_PRIORITY_AT);
    if (expr_valid(task, pe)) priority = ctx.evaluator.eval_number(pe, 'N');
    if (ctx.evaluator.eval_yes_no(ent_word(e, CL_RM_WAIT_AT))) flags |= RM_FLAG_WAIT;
    timeout_s = svc.timeout;
  }
  const bool wait = (flags & RM_FLAG_WAIT) != 0;
  // The arguments, their names as stored.
  const int32_t count = ent_word(e, CL_ARG_COUNT_AT), first = ent_word(e, CL_ARG_FIRST_AT);
  const CALL_ARG* args = nullptr;
  // The first and the last entry must both exist before the run is used as an array: with first 5
  // and count 3, entries 4 and 6 are checked. If either is missing, the call goes on without
  // arguments.
  if (count > 0 && first >= 1 && task->entry(TT_TEXTS, first - 1) && task->entry(TT_TEXTS, first - 1 + count - 1))
    args = reinterpret_cast<const CALL_ARG*>(task->entry(TT_TEXTS, first - 1));
  const int32_t n_args = args ? count : 0;
  auto arg_name = [&](int32_t i) {
    const std::size_t at = static_cast<std::size_t>(first - 1 + i);
    // A missing name is an empty one, and the argument is then sent unnamed.
    return at < task->texts.size() ? task->texts[at].first : std::string();
  };
  // An argument's value as the broker takes it.
  auto arg_value = [&](const CALL_ARG& a) {
    RM_ARG v;
    // The expression number takes precedence over the field reference.
    if (a.expr) {
      int32_t length = 0, is_null = 0;
      void* buffer = nullptr;
      const char type = ctx.evaluator.eval_expr(a.expr, -1, &length, &buffer, 'N', &is_null, 0, nullptr);
      const char cls = exp_type_class(type);
      if (!is_null && buffer && type) {
        if (cls == 'N') {
          NUM_TYPE n;
          // The shape comes from the value itself, as an expression has no field definition. Dates
          // and times keep their own letter so that they are sent as integers.
          num_read(n, buffer, sizeof n.b);
          v = remote_arg_make(type == 'D' || type == 'T' ? type : 'N', n.b, length, shape_of(n));
        } else {
          v = remote_arg_make(cls == 'A' ? 'A' : cls, buffer, length, RM_NUM_SHAPE{});
        }
      }
      // The buffer belongs to this code after the evaluation, even for a null result. It is
      // released after remote_arg_make has copied the bytes, and a large object's data goes first,
      // while the buffer still points to it.
      if (buffer) {
        if (cls == 'O') blob_free_data(static_cast<BLOB_TYPE*>(buffer), 0);
        mem_release(buffer);
      }
      return v;
    }
    const FIELD_RT* f = field_at(ctx, a.level, a.field);
    // A missing field and a null field both send the argument as constructed.
    if (!f || (f->null_flag && *f->null_flag)) return v;
    const FLD_DEF* d = f->def;
    int32_t size = fld_def_value_size(d);
    // Text is sent by its defined length instead of the storage size.
    if (d->attribute == 'A' || d->attribute == 'M') size = d->length;
    return remote_arg_make(d->attribute, f->value, size, shape_of(d));
  };
  // 5. The target server named by the first "QNAPPSERVER" argument.
  for (int32_t i = 0; i < n_args; ++i) {
    // Only the start of the name is compared, and the loop stops at the first match. Program
    // "calc" with the value "srv1" becomes "calc|srv1"; a value that is not text leaves "calc|".
    // The argument loop of step 8 skips such arguments.
    if (arg_name(i).rfind("QNAPPSERVER", 0) != 0) continue;
    RM_ARG v = arg_value(args[i]);
    program += "|" + trim_right(v.type == RM_ARG_TEXT ? v.bytes : std::string());
    break;
  }
  // 6. The request.
  if (ent_word(e, CL_RM_RESULT_FIELD_AT) > 0) flags |= RM_FLAG_RESULT;
  uint32_t rq_flags = wait ? RQ_FLAG_RESULTS : RQ_FLAG_NO_WAIT;
  // A return value is requested only when the call waits and has a result field to put it in.
  if (wait && (flags & RM_FLAG_RESULT)) rq_flags |= RQ_FLAG_RETURN_VALUE;
  // The timeout is kept in seconds and passed in milliseconds, so 30 becomes 30000; zero or less
  // passes 0.
  const int32_t handle = QNReqBuildServiceRequestEx(
      svc.comm_type, -1.0, 0, address.c_str(), program.c_str(), priority, rq_flags, svc.user.c_str(),
      svc.password.c_str(), routing.c_str(), timeout_s > 0 ? timeout_s * 1000 : 0, 0, 0, svc.server_address.c_str(),
      svc.text.c_str());
  if (handle == -1) {
    remote_status_store(rt, e, kind, 2, remote_code_message(ctx, RM_CODE_NOT_BUILT), "");
    return 0;
  }
  // 7. Over https the client certificate the settings name is checked once
  // for the context; a certificate that fails its check refuses the call
  // (its message shown, its text the error text).
  const RQ_CLIENT_CERT* cert = nullptr;
  if (ws_type && contains_nocase(address, "https://")) {
    if (const int32_t message = ws_client_cert_take(ctx, &cert)) {
      // The request has been built but not run, so it is ended before returning.
      QNReqEndRequest(handle);
      char shown[MSG_TEXT_ROOM] = {};
      const int n = const_text_get(message, shown, MSG_TEXT_ROOM - 1);
      const std::string text =
          "web service \"" + service + "\" refused: " + trim_right(std::string(shown, static_cast<std::size_t>(n > 0 ? n : 0)));
      loggw_put(LOGGW_DEFAULT, 0, "%s (message %d)", text.c_str(), message);
      remote_status_store(rt, e, kind, 2, RM_CODE_NOT_BUILT, text);
      if (flwmtr_active()) flwmtr_error(nullptr, "%s", text.c_str());
      return 0;
    }
  }
  // The header object: the namespace and the header text, in UTF-8 as the
  // whole envelope, and the certificate presented.
  if (ws_type) {
    std::string ns;
    const int32_t ns_len = ent_word(e, CL_RM_NS_LEN_AT), ns_expr = ent_word(e, CL_RM_NS_EXPR_AT);
    // A stored namespace wins over the expression, as with the program name.
    if (ns_len > 0) {
      ns = task->pool_text(ent_word(e, CL_RM_NS_POS_AT), ns_len);
    } else if (expr_valid(task, ns_expr)) {
      char room[1030];
      char* p = room;
      int32_t n = 1024;
      if (ctx.evaluator.eval_alpha_ptr(ns_expr, &n, &p) == 'A' && p && n > 0)
        ns.assign(p, static_cast<std::size_t>(std::min(n, 1024)));
    }
    const std::string header =
        trim_right(task->pool_text(ent_word(e, CL_RM_HEADER_POS_AT), ent_word(e, CL_RM_HEADER_LEN_AT)));
    RM_ARG h;
    h.type = RM_ARG_OBJECT;
    // Added before the loop below, so the header object comes ahead of the call's own arguments.
    h.bytes = rq_ws_header_object(cp1252::to_utf8(trim_both(trim_right(ns))), cp1252::to_utf8(header), cert);
    const MRG_ARG m = h.view();
    QNReqAddArg(handle, &m);
    // The view points into h.bytes, so the wipe has to follow the call that reads it.
    plat::secret_wipe(h.bytes);
  }
  // 8. The arguments in order; where each field argument's value lies in
  // the broker's list (a named one after its name entry). A web service's
  // output arguments, in argument order: the parameters, then the headers.
  std::vector<std::pair<int32_t, const CALL_ARG*>> read_back;
  std::vector<const CALL_ARG*> ws_outputs, ws_header_outputs;
  // Counts positions in the broker's list, which differ from argument numbers once names take
  // entries of their own.
  int32_t entries = 0;
  for (int32_t i = 0; i < n_args; ++i) {
    std::string name = arg_name(i);
    if (name.rfind("QNAPPSERVER", 0) == 0) continue;
    if (ws_type) {
      const bool out = name.rfind(kWsOut, 0) == 0, inout = name.rfind(kWsInOut, 0) == 0;
      const bool header_out = name.find(kWsOutHeader) != std::string::npos ||
                              name.find(kWsInOutHeader) != std::string::npos;
      // Outputs are noted before the skips below, so an argument that is not sent still has its
      // place among the results.
      if (out || inout) (header_out ? ws_header_outputs : ws_outputs).push_back(&args[i]);
      if (out) continue;
      // An input header with neither an expression nor a field has no value to send.
      if (!args[i].expr && args[i].field <= 0 && name.find(kWsInHeader) != std::string::npos) continue;
      // "__inout_city" is sent as "city", while "__inout_header_x" keeps its full name.
      if (inout && name.find(kWsInOutHeader) == std::string::npos) name.erase(0, std::strlen(kWsInOut));
      if (double_byte) name = cp1252::to_utf8(name);
    }
    RM_ARG v = arg_value(args[i]);
    if (ws_type) ws_arg_shape(ctx, args[i], v);
    const MRG_ARG m = v.view();
    // A refused argument takes no position, so entries must not move for it.
    if (QNReqAddVar(handle, name.c_str(), &m) != RQ_OK) continue;
    // An unnamed first argument lies at 0. A named one after it has its name at 1 and its value at
    // 2, so the next entry is 3.
    const int32_t at = name.empty() ? entries : entries + 1;
    entries = at + 1;
    if (!args[i].expr && args[i].field > 0) read_back.emplace_back(at, &args[i]);
  }
  // 9, 10. The execution.
  EXEC x;
  x.handle = handle;
  x.address = svc.server_address;
  x.word1 = svc.server_user;
  x.word2 = svc.server_password;
  x.alt = svc.alt_address;
  x.alt1 = svc.alt_user;
  x.alt2 = svc.alt_password;
  if (ws_type) {
    // 9. A web service goes through the HTTP proxy when one is set.
    const char* proxy = env_value("HTTPProxyAddress");
    // The address slot carries the proxy for a web service, or an empty text when none is set. The
    // accounts copied above belong to the service's servers, so they are cleared.
    x.address = translated(trim_both(trim_right(proxy ? proxy : "")), 260);
    x.word1.clear();
    x.word2.clear();
    x.alt.clear();
    x.alt1.clear();
    x.alt2.clear();
  }
  // A separate thread is used only for a waiting call, outside background mode and with the switch
  // on. A true result from exec_on_thread means the request has been handled; in every other case,
  // a failed thread start included, it runs here.
  if (!(wait && !env_globals().background_mode && remote_threaded() && exec_on_thread(x))) x.run();
  // 11, 12. The outcome.
  const int32_t code = remote_code_message(ctx, x.code);
  // A web service's texts are UTF-8.
  const std::string message = ws_type ? from_utf8_text(x.message) : std::string(x.message);
  // Status 2 stores the message text as the error; any other status stores the error text.
  remote_status_store(rt, e, kind, x.status, code, x.status == 2 ? message : std::string(x.error));
  if (x.status == 2 && !message.empty() && flwmtr_active()) flwmtr_error(nullptr, "%s", message.c_str());
  // 13. The output arguments.
  if (!ws_type && code == 0 && wait) {
    // Arguments the broker reports as unchanged, or cannot return, leave their fields as they
    // were.
    for (const auto& [at, a] : read_back) {
      MRG_ARG out;
      if (QNReqGetServiceRequestArg(handle, at, &out) && out.type < RM_ARG_UNCHANGED)
        remote_value_store(rt, a->level, a->field, out, false);
    }
  }
  // 14. The result field.
  const int32_t rl = ent_word(e, CL_RM_RESULT_LEVEL_AT), rf = ent_word(e, CL_RM_RESULT_FIELD_AT);
  if (rf > 0) {
    // Without waiting there is no result to read, so the field is set to true when the request was
    // accepted with status 0 and otherwise keeps its value.
    if (!wait) {
      if (x.status == 0) {
        // Four bytes wide, the form in which integer_of reads a logical.
        const int32_t on = 1;
        MRG_ARG t;
        t.data = const_cast<char*>(reinterpret_cast<const char*>(&on));
        t.length = sizeof on;
        t.type = RM_ARG_LOGICAL;
        remote_value_store(rt, rl, rf, t, false);
      }
    } else if (x.count > 0) {
      MRG_ARG r;
      if (QNReqGetServiceRequestResult(handle, 0, &r)) remote_value_store(rt, rl, rf, r, ws_type);
    }
  }
  // 15. A web service's output arguments: the results after the result
  // field's, first to the parameters, then to the headers.
  if (ws_type && code == 0) {
    // Result 0 belongs to the result field when there is one, so the outputs start at 1; otherwise
    // they start at 0.
    int32_t at = rf > 0 ? 1 : 0;
    for (const std::vector<const CALL_ARG*>* list : {&ws_outputs, &ws_header_outputs})
      for (const CALL_ARG* a : *list) {
        if (at >= x.count) break;
        MRG_ARG r;
        // The position advances even when the argument is not a field, so a skipped output does
        // not shift those after it.
        if (QNReqGetServiceRequestResult(handle, at++, &r) && !a->expr && a->field > 0)
          remote_value_store(rt, a->level, a->field, r, true);
      }
  }
  // 16.
  QNReqEndRequest(handle);
  return 0;
}
