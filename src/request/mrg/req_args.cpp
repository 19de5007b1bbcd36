/*
 * Carries a request's arguments into the task that serves it and the results back out.
 * request_begin borrows the caller's argument array; as a task loads, to_task publishes the values
 * in the context's parameter dictionary and stores them in the task's fields. As that task closes,
 * from_task removes published entries, writes changed fields into the array and builds the return
 * value. bound_task joins the two halves: 0 until a task has taken the arguments, then that task's
 * id, then -1. RT_REQ_TASK puts the runtime's records behind REQ_TASK, so REQ_ARGS works by field
 * number.
 */
#include "request/mrg/req_args.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "base/core/blob.h"
#include "base/core/memory.h"
#include "base/hooks/env_access.h"
#include "base/hooks/flwmtr.h"
#include "base/text/char_tables.h"
#include "base/text/code_page.h"
#include "base/text/rtf_text.h"
#include "base/value/dates.h"
#include "base/value/num.h"
#include "base/value/times.h"
#include "props/field/fld_def.h"
#include "props/list/prop_list.h"
#include "props/tables/prop_ids.h"
#include "repository/task/task_def.h"
#include "request/mrg/appsrv_ctx.h"
#include "request/mrg/appsrv_server.h"
#include "request/mrg/notify_stat.h"
#include "request/mrg/req_java.h"
#include "rt/run/gctx.h"
#include "rt/run/rt.h"
#include "rt/run_table.h"
#include "rt/inst/task_eval.h"
#include "rt/task_install.h"
#include "rt/task/call_args.h"
#include "rt/task/field_rt.h"
#include "rt/task/rt_task.h"
#include "rt/task/task_inst.h"
#include "rt/task/task_tree.h"

namespace {

// A wrapped text carries this mark at both ends, compared without regard to case. The length
// leaves out the terminating NUL, so it is 13.
constexpr const char HYPER_MARK[] = "QN_HYPER_ARGS";
constexpr uint32_t HYPER_MARK_LEN = sizeof HYPER_MARK - 1;

// The load and the write-back read a type above 21 as that type less 22.
int8_t eff(int8_t t) { return t > 21 ? static_cast<int8_t>(t - 22) : t; }

// Stops at the first NUL inside the length, so a name sent with its terminator equals one sent
// without: "ABC" with length 4 and a closing NUL still gives "ABC".
std::string name_of(const MRG_ARG& a) {
  if (!a.data) return std::string();
  return std::string(a.data, strnlen(a.data, a.length));
}

// Under SOAP load_text converts just these types from UTF-8; the bytes of other types are taken as
// received.
bool text_type(int8_t t) { return t == 0 || t == 1 || t == 2 || t == 19; }

// A negative result from the conversion is taken as no text, so the caller sees an empty string,
// the same as for empty input.
std::string utf8_to_ansi(const char* p, uint32_t n) {
  if (!n) return std::string();
  std::string out(static_cast<size_t>(n) + 1, '\0');
  const int32_t w = code_page_convert("UTF-8", code_page_ansi(), p, static_cast<int32_t>(n), out.data(),
                                      static_cast<int32_t>(out.size()));
  out.resize(static_cast<size_t>(std::max(w, 0)));
  return out;
}

// Three bytes of room per input byte, because one ANSI byte can need that many: the euro sign is
// the single byte 0x80 in Windows-1252 and E2 82 AC in UTF-8.
std::string ansi_to_utf8(const char* p, size_t n) {
  if (!n) return std::string();
  std::string out(n * 3 + 1, '\0');
  const int32_t w = code_page_convert(code_page_ansi(), "UTF-8", p, static_cast<int32_t>(n), out.data(),
                                      static_cast<int32_t>(out.size()));
  out.resize(static_cast<size_t>(std::max(w, 0)));
  return out;
}

// Unescaping never lengthens a text, so a buffer of the input's size is enough. A text without the
// marks comes back as it was.
std::string unwrap(const std::string& s) {
  std::string out(s.size(), '\0');
  uint32_t n = 0;
  if (!appsrv_hyper_args_unescape(s.data(), static_cast<uint32_t>(s.size()), out.data(), &n)) return s;
  out.resize(n);
  return out;
}

// The length, not the argument's type, picks the width, and short values keep their sign: one byte
// 0xFF gives -1. Three bytes are read as two. The bytes are copied out with memcpy because the
// data need not be aligned.
int32_t int_of(const MRG_ARG& a) {
  if (!a.data) return 0;
  if (a.length == 1) return static_cast<int8_t>(a.data[0]);
  if (a.length == 2 || a.length == 3) {
    int16_t v;
    std::memcpy(&v, a.data, 2);
    return v;
  }
  if (a.length >= 4) {
    int32_t v;
    std::memcpy(&v, a.data, 4);
    return v;
  }
  return 0;
}

// The first 4 bytes (fewer when shorter) as a little-endian word.
int32_t word_of(const MRG_ARG& a) {
  // The unused bytes stay zero, so short data is not sign-extended as in int_of: one byte 0xFF
  // gives 255 here. For a logical this means that a nonzero byte among the first four reads as
  // true.
  uint8_t b[4] = {0, 0, 0, 0};
  if (a.data) std::memcpy(b, a.data, std::min<uint32_t>(a.length, 4));
  return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                              static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
}

// From 8 bytes up the data is a double, from 4 to 7 a float, and anything shorter gives 0,
// whatever the argument's type says.
double double_of(const MRG_ARG& a) {
  if (!a.data) return 0;
  if (a.length >= 8) {
    double d;
    std::memcpy(&d, a.data, 8);
    return d;
  }
  if (a.length >= 4) {
    float f;
    std::memcpy(&f, a.data, 4);
    return f;
  }
  return 0;
}

// An empty word must not match: it is a prefix of every text, so a range without a second word
// would turn each logical into false.
bool ieq_prefix(const std::string& text, const std::string& word) {
  return !word.empty() && text.size() >= word.size() && ::strncasecmp(text.c_str(), word.c_str(), word.size()) == 0;
}

// The first letter decides, in either case; a missing or empty setting counts as no.
bool setting_yes(const char* section, const char* key) {
  const std::string v = appsrv_setting(section, key);
  return !v.empty() && (v[0] == 'Y' || v[0] == 'y');
}

}  // namespace

// Turns a converter's name into the charset name for an XML declaration. "CP1252" gives
// "windows-1252", "cp850" gives "ibm850" and "cp932" gives "shift_jis". A name that is not "cp"
// followed by digits alone comes back in lower case, otherwise unchanged.
std::string appsrv_charset_name(const std::string& converter) {
  std::string n;
  for (char c : converter) n.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (n.rfind("cp", 0) == 0 && n.size() > 2 &&
      std::all_of(n.begin() + 2, n.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; })) {
    const int number = std::atoi(n.c_str() + 2);
    switch (number) {
      case 932: return "shift_jis";
      case 936: return "gbk";
      case 949: return "euc-kr";
      case 950: return "big5";
      case 65001: return "utf-8";
      default:
        if (number == 874 || (number >= 1250 && number <= 1258)) return "windows-" + std::to_string(number);
        return "ibm" + std::to_string(number);
    }
  }
  return n;
}

namespace {

// A field under 4 bytes gets 0 or 1 in its first byte; a larger one gets the 32-bit value as it
// is. So 5 is stored as 1 in a one-byte field and as 5 in a four-byte field.
void store_logical(REQ_TASK& task, int32_t n, int32_t size, int32_t v) {
  uint8_t* p = task.value(n);
  if (!p || size <= 0) return;
  if (size < 4) {
    p[0] = v != 0 ? 1 : 0;
  } else {
    std::memcpy(p, &v, 4);
  }
}

// Reads back what store_logical wrote: the whole word for a field of exactly 4 bytes, otherwise
// the first byte. A field without a value reads as 0.
int32_t logical_of(REQ_TASK& task, int32_t n, int32_t size) {
  const uint8_t* p = task.value(n);
  if (!p || size <= 0) return 0;
  if (size != 4) return p[0];
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Copies no more than the field holds, so a field smaller than a number is not overrun.
void store_num(REQ_TASK& task, int32_t n, int32_t size, const NUM_TYPE& v) {
  uint8_t* p = task.value(n);
  if (p && size > 0) std::memcpy(p, v.b, std::min<size_t>(static_cast<size_t>(size), sizeof v.b));
}

// A field too small for a number, or without a value, gives the cleared number instead of being
// read past its end.
NUM_TYPE num_of_field(REQ_TASK& task, int32_t n, int32_t size) {
  NUM_TYPE v;
  num_clear(v);
  const uint8_t* p = task.value(n);
  if (p && size >= NUM_SIZE) std::memcpy(v.b, p, sizeof v.b);
  return v;
}

// The picture's length: its text without trailing blanks.
int32_t pic_len(const std::string& pic) {
  const size_t e = pic.find_last_not_of(' ');
  return e == std::string::npos ? 0 : static_cast<int32_t>(e + 1);
}

}  // namespace

// Returns 0 for a text that is not wrapped, which includes any text under 26 characters, the
// length of two marks; out is then untouched and out_length is the input's length. On success out
// needs room for at most length less 26 bytes. No terminator is written and the result may contain
// NUL characters, so the caller has to go by out_length.
int appsrv_hyper_args_unescape(const char* text, uint32_t length, char* out, uint32_t* out_length) {
  if (!text || length < 2 * HYPER_MARK_LEN || ::strncasecmp(text, HYPER_MARK, HYPER_MARK_LEN) != 0 ||
      ::strncasecmp(text + length - HYPER_MARK_LEN, HYPER_MARK, HYPER_MARK_LEN) != 0) {
    if (out_length) *out_length = length;
    return 0;
  }
  const char* p = text + HYPER_MARK_LEN;
  const char* end = text + length - HYPER_MARK_LEN;
  uint32_t n = 0;
  while (p < end) {
    // A backslash that ends the body has no partner and is copied like any other character. A pair
    // listed below shrinks to one character, so a backslash with n becomes a newline, while a
    // backslash with t stays two characters.
    if (*p == '\\' && p + 1 < end) {
      const char c = p[1];
      const char* mapped = nullptr;
      char one = 0;
      switch (c) {
        case '"': one = '"'; mapped = &one; break;
        case '0': one = '\0'; mapped = &one; break;
        case '\\': one = '\\'; mapped = &one; break;
        case 'n': one = '\n'; mapped = &one; break;
        case 'r': one = '\r'; mapped = &one; break;
        default: break;
      }
      // The pointer tells whether the pair was recognised; the character itself cannot, since NUL
      // is a valid result.
      if (mapped) {
        out[n++] = *mapped;
        p += 2;
        continue;
      }
      // Any other pair: the backslash is copied, the next character read
      // normally.
      out[n++] = *p++;
      continue;
    }
    out[n++] = *p++;
  }
  if (out_length) *out_length = n;
  return 1;
}

REQ_ARGS::REQ_ARGS() = default;
REQ_ARGS::~REQ_ARGS() = default;

// The argument array is borrowed and must stay valid until request_end, because both the load and
// the write-back work on it in place. A null array counts as empty. Results of the previous
// request are dropped here, while the header and control values gathered by publish stay until
// session_reset.
void REQ_ARGS::request_begin(int32_t handle, MRG_ARG* args, int32_t count, uint32_t flags, int32_t kind) {
  handle_ = handle;
  args_ = args;
  count_ = args ? std::max(count, 0) : 0;
  flags_ = flags;
  kind_ = kind;
  running_ = true;
  published_ = 0;
  // Zero lets the next suitable task take the arguments; req_args_task_loaded and
  // req_args_task_closing move it on from there.
  bound_task = 0;
  owned_.clear();
  result_bytes_.clear();
  result_ = MRG_ARG{};
  has_result_ = false;
  // Both settings are read afresh for each request until a setter has been called; from then on
  // the value given there stands.
  if (allow_serialised_given_ == false) allow_serialised = setting_yes("QUARN_ENV", "AllowSerializedArguments") ? 1 : 0;
  if (soap_xml_header_given_ == false) soap_xml_header = setting_yes("QUARN_SPECIALS", "SpecialSoapXmlHeader") ? 1 : 0;
}

// The given mark makes this choice outlast request_begin, which would otherwise read the setting
// again.
void REQ_ARGS::soap_xml_header_set(bool on) {
  soap_xml_header = on ? 1 : 0;
  soap_xml_header_given_ = true;
}

// Clearing owned_ frees the buffers expand attached to arguments, so written-back values have to
// be fetched before this call. The return value is left alone and lasts until the next
// request_begin.
void REQ_ARGS::request_end() {
  running_ = false;
  handle_ = -1;
  args_ = nullptr;
  count_ = 0;
  owned_.clear();
}

// For each name in the comma-separated list a pair of results is added, the name first and its
// value second. The list "A, B" looks up SOAP_A and SOAP_B, the keys publish uses for header
// texts; a name with no such entry adds nothing.
void REQ_ARGS::returned_headers_add(int32_t handle, const PARAM_DICT& params) const {
  auto trim = [](std::string s) {
    const char* ws = " \t\r\n";
    const size_t first = s.find_first_not_of(ws);
    if (first == std::string::npos) return std::string();
    return s.substr(first, s.find_last_not_of(ws) - first + 1);
  };
  size_t at = 0;
  // The comparison includes the size itself so that the piece after the last comma is visited too;
  // it leaves at one past the size, which ends the loop. An empty piece, as in "A,", is skipped.
  while (at <= returned_headers.size()) {
    size_t end = returned_headers.find(',', at);
    if (end == std::string::npos) end = returned_headers.size();
    std::string name = trim(returned_headers.substr(at, end - at));
    at = end + 1;
    if (name.empty()) continue;
    int32_t length = 0;
    void* value = nullptr;
    char type = 0;
    if (!params.get(("SOAP_" + name).c_str(), &length, &value, &type, nullptr)) continue;
    const char* bytes = static_cast<const char*>(value);
    size_t n = static_cast<size_t>(std::max(length, 0));
    // For a blob the value is the BLOB_TYPE itself, so bytes and length come from inside it and
    // not from the length the dictionary reports.
    if (type == PARAM_TYPE_BLOB) {
      const auto* b = static_cast<const BLOB_TYPE*>(value);
      bytes = b ? reinterpret_cast<const char*>(b->data) : nullptr;
      n = b && b->data ? b->length : 0;
    }
    std::string text = trim(ansi_to_utf8(bytes, bytes ? n : 0));
    // The item points into name and text, which live no longer than this pass of the loop.
    MRG_ARG item;
    item.data = name.data();
    item.length = static_cast<uint32_t>(name.size());
    item.type = 0;
    MRGAddResult(handle, &item);
    item.data = text.data();
    item.length = static_cast<uint32_t>(text.size());
    item.type = RQ_ARG_SOAP_TEXT;
    MRGAddResult(handle, &item);
  }
}

// Ends what publish carries over from one request to the next: the header lists, the control
// values, both SIGCTX values and the SOAP_ entries in the dictionary. Without it one session's
// headers would show up in the next.
void REQ_ARGS::session_reset(PARAM_DICT& params) {
  returned_headers.clear();
  soap_headers.clear();
  control.clear();
  sigctx.clear();
  sigctx_previous.clear();
  // Walking down from the last entry keeps the indexes still to be visited valid while entries are
  // removed.
  for (uint32_t i = params.count; i-- > 0;) {
    const char* name = params.entries[i].name;
    if (name && std::strncmp(name, "SOAP_", 5) == 0) params.remove(name);
  }
}

// Like soap_xml_header_set, this fixes the value for later requests as well.
void REQ_ARGS::allow_serialised_set(bool on) {
  allow_serialised = on ? 1 : 0;
  allow_serialised_given_ = true;
}

// Gives the argument room for length bytes and sets its length to that. Without a library handle
// the data moves to a zeroed buffer held in owned_, with one spare byte for a terminator; the old
// content is kept as far as it fits. On false the argument has not grown and the caller must not
// write the longer value.
bool REQ_ARGS::expand(MRG_ARG& arg, uint32_t length) {
  // The library's arguments grow only through it (its caps hold).
  if (handle_ >= 0) return MRGExpandArg(handle_, &arg, length) == RQ_OK;
  auto buf = std::make_unique<char[]>(static_cast<size_t>(length) + 1);
  std::memset(buf.get(), 0, static_cast<size_t>(length) + 1);
  const uint32_t keep = std::min(arg.length, length);
  if (keep && arg.data) std::memcpy(buf.get(), arg.data, keep);
  arg.data = buf.get();
  arg.length = length;
  owned_.push_back(std::move(buf));
  return true;
}

namespace {

// A serialised object (type 10) under name (a positional one: its "QNARG%d") becomes an
// object of the context published as "EJB_PRINCIPAL". Once names were
// seen only "EJB_IDENTITY" (its text made a Java string) and
// "EJB_PRINCIPAL" (its bytes deserialised) are taken, as prefixes;
// before, the argument is a principal. No object: nothing published.
void publish_object(PARAM_DICT& params, const std::string& name, const MRG_ARG& a, bool names_seen) {
  const bool identity = names_seen && name.compare(0, 12, "EJB_IDENTITY") == 0;
  const bool principal = !names_seen || name.compare(0, 13, "EJB_PRINCIPAL") == 0;
  if (!identity && !principal) return;
  // The Java services take a signed 32-bit length, so a larger one is capped instead of turning
  // negative.
  const int32_t n = a.data ? static_cast<int32_t>(std::min<uint32_t>(a.length, INT32_MAX)) : 0;
  BLOB_TYPE ref;
  const bool made = identity ? request_java_services().string_create(params.owner, a.data, n, &ref)
                             : request_java_services().deserialize(
                                   params.owner, reinterpret_cast<const uint8_t*>(a.data), n, &ref);
  if (!made) return;
  params.set("EJB_PRINCIPAL", static_cast<int32_t>(sizeof ref), &ref, PARAM_TYPE_BLOB, 0, 0, 1);
  blob_free_data(&ref, 0);
}

// One value into the dictionary by its type; names_seen: a name entry came
// before it.
void publish_value(PARAM_DICT& params, const std::string& name, const MRG_ARG& a, bool soap, bool names_seen) {
  switch (a.type) {
    case RQ_ARG_INTEGER: {
      NUM_TYPE v;
      num_from_int(v, int_of(a));
      params.set(name.c_str(), NUM_SIZE, v.b, 'N', 0, 0, 1);
      return;
    }
    case RQ_ARG_FLOAT:
    case RQ_ARG_DOUBLE: {
      NUM_TYPE v;
      NUM_CTX(params.owner).from_double(v, a.type == RQ_ARG_FLOAT && a.length >= 4 && a.length < 8
                                               ? static_cast<double>([&] {
                                                   float f;
                                                   std::memcpy(&f, a.data, 4);
                                                   return f;
                                                 }())
                                               : double_of(a));
      params.set(name.c_str(), NUM_SIZE, v.b, 'N', 0, 0, 1);
      return;
    }
    case RQ_ARG_LOGICAL: {
      const char b = word_of(a) != 0 ? 1 : 0;
      params.set(name.c_str(), 1, &b, 'B', 0, 0, 1);
      return;
    }
    // An argument without a value removes the entry, so that a value set earlier under the same
    // name does not show through.
    case RQ_ARG_NONE:
      params.remove(name.c_str());
      return;
    case RQ_ARG_SERIALISED:
      publish_object(params, name, a, names_seen);
      return;
    default: {
      // Text is converted first and unwrapped second. It is stored with its length, so NUL
      // characters produced by unwrapping survive.
      std::string text = soap ? utf8_to_ansi(a.data, a.data ? a.length : 0)
                              : std::string(a.data ? a.data : "", a.data ? a.length : 0);
      text = unwrap(text);
      params.set(name.c_str(), static_cast<int32_t>(text.size()), text.data(), 'A', 0, 0, 1);
      return;
    }
  }
}

}  // namespace

// One serialised argument refuses the whole request unless they are allowed. publish asks this
// before it touches the dictionary, so a refused request leaves nothing half published.
int32_t REQ_ARGS::screen() const {
  if (allow_serialised == 1) return 0;
  for (int32_t i = 0; i < count_; ++i)
    if (args_[i].type == RQ_ARG_SERIALISED) return RQ_ERR_NO_SERVER;
  return 0;
}

// Plays through on copies what publish would do to sigctx_previous and sigctx, so it can be asked
// before publishing. With "a" stored and "b" in the request the pair becomes "a" and "b" and the
// request is refused; with nothing stored before, the previous value is empty and the first one
// passes.
bool REQ_ARGS::sigctx_refused() const {
  std::string previous = sigctx_previous, current = sigctx;
  for (int32_t i = 0; i + 1 < count_; ++i) {
    if (args_[i].type != RQ_ARG_NAME) continue;
    if (::strcasecmp(name_of(args_[i]).c_str(), "SIGCTX") == 0) {
      previous = current;
      current = name_of(args_[i + 1]);
    }
    // Steps over the value, which could otherwise be mistaken for a name if it has the name type.
    ++i;
  }
  return !previous.empty() && previous != current;
}

// Returns the number of arguments, also stored as QNARG0, or the code from screen. A value
// followed by a named X gives QNARG1 and X with a count of 1; under SOAP an ordinary named value
// counts as well, which makes it 2. For a linked task just the named values are published, and the
// count stays 0.
int32_t REQ_ARGS::publish(PARAM_DICT& params, bool linked) {
  if (!running_) return 0;
  if (const int32_t refused = screen()) return refused;
  int32_t counter = 0;
  bool names_seen = false;
  for (int32_t i = 0; i < count_; ++i) {
    const MRG_ARG& a = args_[i];
    if (a.type == RQ_ARG_NAME) {
      // After a name, a serialised object without one is no longer published: its QNARG key has
      // neither of the prefixes publish_object then asks for.
      names_seen = true;
      if (i + 1 >= count_) break;
      const std::string name = name_of(a);
      const MRG_ARG& v = args_[++i];
      // These two names go into control as well as into the dictionary. For SIGCTX the current
      // value moves to sigctx_previous before it is replaced; the order matters, as sigctx_refused
      // compares the two.
      if (::strcasecmp(name.c_str(), "TRMCTX") == 0 || ::strcasecmp(name.c_str(), "SIGCTX") == 0) {
        control.set(name.c_str(), static_cast<int32_t>(v.data ? v.length : 0), v.data, 'A', 0, 0, 1);
        if (::strcasecmp(name.c_str(), "SIGCTX") == 0) {
          sigctx_previous = sigctx;
          sigctx = name_of(v);
        }
        publish_value(params, name, v, soap(), true);
      } else if (soap() && (v.type == RQ_ARG_SOAP_TEXT || v.type == RQ_ARG_SOAP_BINARY)) {
        // This header is a list of names for returned_headers_add, not a value for the task, so it
        // is kept aside and taken out of the dictionary.
        if (::strcasecmp(name.c_str(), "ReturnedHeaders") == 0) {
          returned_headers.assign(v.data ? v.data : "", v.data ? v.length : 0);
          params.remove("ReturnedHeaders");
        } else if (linked) {
          // A linked program sees a header under its plain name, without the SOAP_ prefix.
          publish_value(params, name, v, soap(), true);
        } else if (v.type == RQ_ARG_SOAP_BINARY) {
          // The blob merely points at the argument's bytes and owns nothing, so it is not freed
          // here.
          BLOB_TYPE b;
          b.length = v.data ? v.length : 0;
          b.data = reinterpret_cast<unsigned char*>(v.data);
          soap_headers.set(name.c_str(), static_cast<int32_t>(b.length), &b, PARAM_TYPE_BLOB, 0, 0, 1);
          params.remove(name.c_str());
        } else {
          // With this prefix returned_headers_add finds the entry again and session_reset can
          // clear it.
          publish_value(params, "SOAP_" + name, v, soap(), true);
        }
      } else {
        // Under SOAP the value behind a name also fills a field in to_task, so it counts as an
        // argument.
        if (soap() && !linked) ++counter;
        publish_value(params, name, v, soap(), true);
      }
      continue;
    }
    // Values without a name are left for the task that loads after the linked program and takes
    // the arguments itself.
    if (linked) continue;
    ++counter;
    char key[24];
    std::snprintf(key, sizeof key, "QNARG%d", static_cast<int>(counter));
    publish_value(params, key, a, soap(), names_seen);
  }
  if (!linked) {
    NUM_TYPE v;
    num_from_int(v, counter);
    params.set("QNARG0", NUM_SIZE, v.b, 'N', 0, 0, 1);
  }
  published_ = counter;
  return counter;
}

namespace {

// Whether field n takes an argument, and counts the parameters filled.
bool field_takes(const REQ_FIELD& f, int32_t* filled, int32_t declared) {
  // While declared parameters remain, a field takes an argument if it is a parameter and not of
  // kind R; once they are filled, the fields of kind V take the rest in order. With one declared
  // parameter and the fields R, V as parameter, V, the first argument goes to the second field and
  // the next to the third. The count must start at zero for each walk, so that to_task and
  // from_task pair up the same fields and arguments.
  if (*filled < declared) {
    if (f.kind == 'R' || !f.parameter) return false;
    ++*filled;
    return true;
  }
  return f.kind == 'V';
}

// The field's attribute chooses the conversion, whatever the argument's type. Numbers, dates and
// times are parsed by the field's picture, objects take the bytes at full length, and other fields
// are cut or padded to their size.
void load_text(REQ_TASK& task, int32_t n, const REQ_FIELD& f, const MRG_ARG& a, int8_t t, bool soap,
               bool xml_header) {
  std::string text = soap && text_type(t) ? utf8_to_ansi(a.data, a.data ? a.length : 0)
                                          : std::string(a.data ? a.data : "", a.data ? a.length : 0);
  const int32_t size = f.size;
  switch (f.attr) {
    case 'B': {
      // A text counts as true unless it starts with F or with the word after the range's comma, in
      // either case. With the range "Yes,No" the text "no" gives 0, while "maybe" and an empty
      // text give 1.
      int32_t v = 1;
      if (t == RQ_ARG_TEXT) {
        const size_t comma = f.range.find(',');
        const std::string word = comma == std::string::npos ? std::string() : f.range.substr(comma + 1);
        std::string w = word;
        while (!w.empty() && w.back() == ' ') w.pop_back();
        if ((comma != std::string::npos && ieq_prefix(text, w)) || (!text.empty() && (text[0] == 'F' || text[0] == 'f')))
          v = 0;
      } else {
        // An argument of another type is a binary value and is true if its word is not zero.
        v = word_of(a);
      }
      store_logical(task, n, size, v);
      return;
    }
    case 'D': {
      NUM_TYPE v;
      num_from_int(v, date_from_text(text.data(), static_cast<int32_t>(text.size()), f.picture.c_str()));
      store_num(task, n, size, v);
      return;
    }
    case 'N': {
      NUM_TYPE v;
      NUM_CTX(nullptr).from_text(v, text.data(), static_cast<int32_t>(text.size()), f.picture.c_str());
      store_num(task, n, size, v);
      return;
    }
    case 'T': {
      // A one-digit hour gets a leading zero so that the digits line up with the picture: "9:30"
      // becomes "09:30".
      if (text.size() >= 2 && !std::isdigit(static_cast<unsigned char>(text[1]))) text.insert(text.begin(), '0');
      const int32_t pl = pic_len(f.picture);
      // Anything past the picture is cut off before parsing: for a five-character picture
      // "12:34:56" is read as "12:34".
      if (pl > 0 && static_cast<int32_t>(text.size()) > pl) text.resize(static_cast<size_t>(pl));
      NUM_TYPE v;
      num_from_int(v, time_from_text(text.data(), static_cast<int32_t>(text.size()), f.picture.c_str(), nullptr,
                                     nullptr, 0, false));
      store_num(task, n, size, v);
      return;
    }
    case 'O':
    case 'V': {
      text = unwrap(text);
      // "SpecialSoapXmlHeader": a SOAP text stored as a document names the
      // code page it was converted to.
      if (soap && xml_header) {
        const std::string charset = appsrv_charset_name(code_page_ansi());
        if (!charset.empty()) text = "<?xml version=\"1.0\" encoding=\"" + charset + "\"?>" + text;
      }
      task.blob_set(n, text.data(), text.size());
      return;
    }
    default:
      break;
  }
  uint8_t* p = task.value(n);
  if (!p || size <= 0) return;
  // A hyperlink's wrapped text reaches text variables unwrapped too.
  text = unwrap(text);
  // This translation means the argument holds OEM characters while the field holds ANSI;
  // write_back converts the other way.
  if (f.attr == 'A' && f.translation == 2) {
    oem_to_ansi_pad(reinterpret_cast<char*>(p), size, text.data(), static_cast<int32_t>(text.size()));
  } else {
    // A longer text is cut and a shorter one filled up, with blanks for a text argument and zero
    // bytes for other types. "AB" as text in a field of 5 is followed by three blanks.
    const size_t k = std::min(text.size(), static_cast<size_t>(size));
    std::memcpy(p, text.data(), k);
    std::memset(p + k, t == RQ_ARG_TEXT ? ' ' : 0, static_cast<size_t>(size) - k);
  }
  // A double-byte character cut in half at the end is dropped.
  if (dbcs_is_lead(reinterpret_cast<const char*>(p), size - 1)) p[size - 1] = 0;
}

}  // namespace

// Publishes first, then fills the fields, and returns 0 on success or a negative refusal, in which
// case no field has been touched. A linked task is done once the dictionary is filled, because its
// fields take no arguments.
int32_t REQ_ARGS::to_task(REQ_TASK& task, PARAM_DICT& params, bool linked) {
  if (!running_) return 0;
  const int32_t count = publish(params, linked);
  if (count < 0) return count;
  if (linked) return 0;
  task.call_args_count_set(count);
  const int32_t fields = task.field_count();
  const int32_t declared = task.param_count();
  // The declared parameters get their defaults before any argument is stored, so with three
  // parameters and two arguments the third keeps its default.
  for (int32_t n = 0, seen = 0; n < fields && seen < declared; ++n) {
    const REQ_FIELD f = task.field(n);
    if (!f.parameter) continue;
    ++seen;
    task.default_set(n);
  }
  if (count == 0) return 0;
  int32_t cursor = 0, filled = 0;
  for (int32_t n = 0; n < fields && cursor < count_; ++n) {
    while (cursor < count_ && eff(args_[cursor].type) == RQ_ARG_NAME) {
      // Under SOAP just the name is stepped over and its value fills the field; otherwise name and
      // value are skipped together. For a name, v1 and v2, the first field gets v1 under SOAP and
      // v2 without it.
      if (soap()) {
        ++cursor;
        break;
      }
      cursor += 2;
    }
    if (cursor >= count_) break;
    const REQ_FIELD f = task.field(n);
    if (!field_takes(f, &filled, declared)) continue;
    const MRG_ARG& a = args_[cursor];
    const int8_t t = eff(a.type);
    // The stores below write the value alone, so a null mark left on the field has to be cleared
    // separately.
    task.null_set(n, false);
    if (t == RQ_ARG_NONE) {
      task.default_set(n);
    } else if (t == RQ_ARG_INTEGER || t == RQ_ARG_FLOAT || t == RQ_ARG_DOUBLE) {
      // A binary number fits a field stored as a number or a logical. Another kind of field keeps
      // what it had, but the argument still counts as used.
      if (f.size == NUM_SIZE) {
        NUM_TYPE v;
        if (t == RQ_ARG_INTEGER) num_from_int(v, int_of(a));
        else NUM_CTX(nullptr).from_double(v, t == RQ_ARG_FLOAT && a.length < 8 ? [&] {
          float x = 0;
          if (a.data && a.length >= 4) std::memcpy(&x, a.data, 4);
          return static_cast<double>(x);
        }() : double_of(a));
        store_num(task, n, f.size, v);
      } else if (f.attr == 'B') {
        store_logical(task, n, f.size, word_of(a));
      }
    } else if (t == RQ_ARG_SERIALISED && (f.attr == 'O' || f.attr == 'V')) {
      // The object the bytes give; none leaves the field as it was.
      BLOB_TYPE ref;
      const int32_t bytes = a.data ? static_cast<int32_t>(std::min<uint32_t>(a.length, INT32_MAX)) : 0;
      if (request_java_services().deserialize(params.owner, reinterpret_cast<const uint8_t*>(a.data), bytes, &ref)) {
        task.ref_set(n, ref);
        blob_free_data(&ref, 0);
      }
    } else {
      load_text(task, n, f, a, t, soap(), soap_xml_header != 0);
    }
    // Loading does not count as a change. Clearing the mark after the store means write_back later
    // sees just what the task itself changed.
    task.modified_clear(n);
    ++cursor;
  }
  return 0;
}

namespace {

// A number as the request gets it: 4 for integers of at most 9 digits,
// 6 for numbers with decimals, text (1) for other integers.
void number_to_arg(const NUM_TYPE& v, int8_t* type, std::string* bytes) {
  NUM_CTX num(nullptr);
  char text[280] = {};
  const int len = num.to_text_auto(v, text, 260);
  std::string s(text, static_cast<size_t>(std::clamp(len, 0, 260)));
  // The text may use another decimal separator; it is replaced by a point so that the search for
  // decimals works and the caller gets one fixed form.
  const char dec = env_setting_char(27);
  if (dec != '.' && dec != ' ' && dec != 0) std::replace(s.begin(), s.end(), dec, '.');
  const size_t a = s.find_first_not_of(' ');
  s = a == std::string::npos ? std::string() : s.substr(a, s.find_last_not_of(' ') - a + 1);
  const bool decimals = s.find('.') != std::string::npos;
  // Digits alone are counted, not the sign. Nine digits reach 999999999 at most, which fits 32
  // bits, whereas ten may not and go out as text.
  size_t digits = 0;
  for (char c : s)
    if (std::isdigit(static_cast<unsigned char>(c))) ++digits;
  if (decimals) {
    double d = 0;
    num.to_double(&d, v);
    *type = RQ_ARG_DOUBLE;
    bytes->assign(reinterpret_cast<const char*>(&d), 8);
  } else if (digits <= 9) {
    const int32_t i = num_to_long(v, num_precision());
    *type = RQ_ARG_INTEGER;
    bytes->assign(reinterpret_cast<const char*>(&i), 4);
  } else {
    *type = RQ_ARG_TEXT;
    *bytes = s;
  }
}

// The decimal number as text with a point, without blanks.
std::string number_text(const NUM_TYPE& v) {
  char text[280] = {};
  const int len = NUM_CTX(nullptr).to_text_auto(v, text, 260);
  std::string s(text, static_cast<size_t>(std::clamp(len, 0, 260)));
  const char dec = env_setting_char(27);
  if (dec != '.' && dec != ' ' && dec != 0) std::replace(s.begin(), s.end(), dec, '.');
  const size_t a = s.find_first_not_of(' ');
  return a == std::string::npos ? std::string() : s.substr(a, s.find_last_not_of(' ') - a + 1);
}

}  // namespace

// Runs while the closing task's fields can still be read. Without RQ_FLAG_RESULTS nothing goes
// back, not even the return value.
void REQ_ARGS::from_task(REQ_TASK& task, PARAM_DICT& params) {
  if (!running_ || !(flags_ & RQ_FLAG_RESULTS)) return;
  int32_t positional = 0, named = 0;
  for (int32_t i = 0; i < count_; ++i) {
    if (args_[i].type == RQ_ARG_NAME) {
      // Header texts published with the SOAP_ prefix are not removed by this and remain for
      // returned_headers_add.
      params.remove(name_of(args_[i]).c_str());
      ++i;
      ++named;
      continue;
    }
    ++positional;
    char key[24];
    std::snprintf(key, sizeof key, "QNARG%d", static_cast<int>(positional));
    params.remove(key);
  }
  params.remove("QNARG0");
  const int32_t number = positional + (soap() ? named : 0);
  if (number > 0) {
    const int32_t fields = task.field_count();
    const int32_t declared = task.param_count();
    // The walk uses field_takes from the same start as to_task, so each argument meets the field
    // it was loaded into. A change to one walk has to be made in the other.
    int32_t cursor = 0, filled = 0;
    for (int32_t n = 0; n < fields && cursor < count_; ++n) {
      while (cursor < count_ && args_[cursor].type == RQ_ARG_NAME) {
        if (soap()) {
          MRG_ARG& e = args_[cursor];
          // Under SOAP the caller may send "?" in place of a name to learn it; the field's name is
          // put there with its terminator.
          if (e.data && e.length >= 1 && e.data[0] == '?' && (e.length == 1 || e.data[1] == 0)) {
            const std::string fname = task.field(n).name;
            if (expand(e, static_cast<uint32_t>(fname.size() + 1)))
              std::memcpy(e.data, fname.c_str(), fname.size() + 1);
          }
          ++cursor;
          break;
        }
        cursor += 2;
      }
      if (cursor >= count_) break;
      const REQ_FIELD f = task.field(n);
      if (!field_takes(f, &filled, declared)) continue;
      write_back(task, n, f, args_[cursor]);
      ++cursor;
    }
    // Arguments left over when the fields run out had no field to take them and are marked
    // unchanged; a name is skipped together with its value.
    for (; cursor < count_; ++cursor) {
      if (args_[cursor].type == RQ_ARG_NAME) {
        ++cursor;
        continue;
      }
      args_[cursor].type = RQ_ARG_UNCHANGED;
    }
  }
  // Outside the test above, since a request without arguments can still want a return value.
  result_build(task, params.owner);
}

// The argument's type tells the caller the outcome: unchanged, none for a null field, or the type
// of the data written. The change is tested before the null, so a null field the task did not
// touch reports unchanged.
void REQ_ARGS::write_back(REQ_TASK& task, int32_t n, const REQ_FIELD& f, MRG_ARG& a) {
  if (!task.modified_get(n)) {
    a.type = RQ_ARG_UNCHANGED;
    return;
  }
  if (task.null_get(n)) {
    a.type = RQ_ARG_NONE;
    return;
  }
  // An argument that arrived without a value has no type to convert to, so the field supplies one:
  // a numeric picture with a point, such as "5.2", gives a double, and "5" an integer. For an
  // attribute not listed the argument stays without a value.
  if (eff(a.type) == RQ_ARG_NONE) {
    int8_t t = RQ_ARG_NONE;
    switch (f.attr) {
      case 'A': case 'M': t = RQ_ARG_TEXT; break;
      case 'B': t = RQ_ARG_LOGICAL; break;
      case 'D': case 'T': t = soap() ? RQ_ARG_TEXT : RQ_ARG_INTEGER; break;
      case 'N': t = f.picture.find('.') != std::string::npos ? RQ_ARG_DOUBLE : RQ_ARG_INTEGER; break;
      case 'O': case 'V': t = RQ_ARG_BINARY; break;
      default: break;
    }
    if (t == RQ_ARG_NONE) return;
    a.type = t;
    // A logical goes back as a 32-bit word; other types get the field's size and one byte for a
    // terminator.
    const uint32_t want = f.attr == 'B' ? 4u : static_cast<uint32_t>(std::max(f.size, 0) + 1);
    if (a.length < want && !expand(a, want)) {
      a.type = RQ_ARG_UNCHANGED;
      return;
    }
  }
  const int8_t t = eff(a.type);
  // An argument that cannot grow comes back unchanged.
  auto put = [&](const std::string& bytes, bool nul) {
    // The terminator needs room but is not part of the length: "12.5" with one asks for 5 bytes
    // and leaves a length of 4.
    const uint32_t need = static_cast<uint32_t>(bytes.size()) + (nul ? 1u : 0u);
    if ((a.length < need || !a.data) && !expand(a, need)) {
      a.type = RQ_ARG_UNCHANGED;
      return;
    }
    std::memcpy(a.data, bytes.data(), bytes.size());
    if (nul) a.data[bytes.size()] = 0;
    a.length = static_cast<uint32_t>(bytes.size());
  };
  if (t == RQ_ARG_INTEGER || t == RQ_ARG_FLOAT || t == RQ_ARG_DOUBLE) {
    int8_t type = RQ_ARG_INTEGER;
    std::string bytes;
    NUM_TYPE v = num_of_field(task, n, f.size);
    if (f.attr == 'B') num_from_int(v, logical_of(task, n, f.size));
    // The value decides the type that goes back, not the one that came in: an integer argument
    // whose field now holds 12.5 returns as an 8-byte double.
    number_to_arg(v, &type, &bytes);
    a.type = type;
    put(bytes, type == RQ_ARG_TEXT);
    return;
  }
  if (t == RQ_ARG_LOGICAL) {
    if (f.attr == 'B') {
      const int32_t v = logical_of(task, n, f.size);
      put(std::string(reinterpret_cast<const char*>(&v), 4), false);
    } else {
      flwmtr_error(nullptr, "Task: \"%s\": Illegal conversion of variable: \"%s\" to type 'Logical'",
                   task.where().c_str(), f.name.c_str());
      // After the message the field's raw bytes are still copied, as many as both sides hold, and
      // the argument keeps its length.
      const uint8_t* p = task.value(n);
      const uint32_t k = std::min<uint32_t>(static_cast<uint32_t>(std::max(f.size, 0)), a.length);
      if (p && a.data && k) std::memcpy(a.data, p, k);
    }
    return;
  }
  switch (f.attr) {
    case 'B':
      if ((a.length == 0 || !a.data) && !expand(a, 1)) {
        a.type = RQ_ARG_UNCHANGED;
        return;
      }
      // F is also the letter load_text reads as false, so the value survives a round trip.
      a.data[0] = logical_of(task, n, f.size) ? 'T' : 'F';
      return;
    case 'D':
    case 'T': {
      // At least one character, so that an empty picture still gives a usable buffer.
      const int32_t pl = std::max(pic_len(f.picture), 1);
      std::string text(static_cast<size_t>(pl) + 1, '\0');
      const NUM_TYPE v = num_of_field(task, n, f.size);
      const int32_t value = num_to_long(v, num_precision());
      const int w = f.attr == 'D' ? date_to_text(text.data(), pl, value, f.picture.c_str(), false)
                                  : time_to_text(text.data(), pl, value, f.picture.c_str());
      text.resize(static_cast<size_t>(std::clamp(w, 0, pl)));
      put(text, true);
      return;
    }
    case 'N':
      put(number_text(num_of_field(task, n, f.size)), true);
      return;
    case 'O':
    case 'V':
      put(task.blob_get(n), false);
      return;
    default:
      break;
  }
  const uint8_t* p = task.value(n);
  const size_t size = static_cast<size_t>(std::max(f.size, 0));
  if (!p) return;
  if (f.attr == 'A' && f.translation == 2) {
    // The argument's own buffer is filled at its present length; it is not grown for a longer
    // field.
    if (a.data && a.length)
      ansi_to_oem_pad(a.data, static_cast<int32_t>(a.length), reinterpret_cast<const char*>(p),
                      static_cast<int32_t>(size));
    return;
  }
  std::string text(reinterpret_cast<const char*>(p), size);
  if (soap()) text = ansi_to_utf8(text.data(), text.size());
  // A longer text makes the argument grow, with a spare byte for a terminator that the length set
  // below leaves out. A shorter one keeps the argument's length and is filled up: "AB" returned in
  // a 5-byte text argument is followed by three blanks.
  if (text.size() > a.length || !a.data) {
    if (!expand(a, static_cast<uint32_t>(text.size() + 1))) {
      a.type = RQ_ARG_UNCHANGED;
      return;
    }
    a.length = static_cast<uint32_t>(text.size());
  }
  std::memcpy(a.data, text.data(), text.size());
  std::memset(a.data + text.size(), t == RQ_ARG_TEXT ? ' ' : 0, a.length - text.size());
}

// Produces a result when the caller asked for one and the task has a result expression; otherwise
// has_result_ stays false. An expression that gives null or fails still produces a result, of type
// none.
void REQ_ARGS::result_build(REQ_TASK& task, GCTX* ctx) {
  if (!(flags_ & RQ_FLAG_RETURN_VALUE)) return;
  REQ_VALUE v;
  if (!task.result_eval(&v)) return;
  if (handle_ >= 0) MRGSetFlag(handle_, RQ_FLAG_RETURN_VALUE, 1);
  int8_t type = RQ_ARG_TEXT;
  std::string bytes;
  NUM_TYPE num;
  num_clear(num);
  // The N, D and T cases below read this number; too few bytes leave it cleared.
  if (v.bytes.size() >= sizeof num.b) std::memcpy(num.b, v.bytes.data(), sizeof num.b);
  switch (v.letter) {
    case 'N':
      number_to_arg(num, &type, &bytes);
      break;
    case 'B':
      type = RQ_ARG_LOGICAL;
      {
        // The expression's single byte is widened to the 32-bit 0 or 1 that a logical argument
        // carries.
        const int32_t b = !v.bytes.empty() && v.bytes[0] != 0 ? 1 : 0;
        bytes.assign(reinterpret_cast<const char*>(&b), 4);
      }
      break;
    case 'D':
    case 'T': {
      const int32_t value = num_to_long(num, num_precision());
      if (kind_ == 5) {
        // A kind-5 caller gets text: a date by the date mode, a time as
        // HH:MM:SS. Every other caller, SOAP too, the 32-bit value.
        const char mode = env_setting_char(1);
        const char* mask = mode == 'A' ? "MM/DD/YYYY" : (mode == 'B' || mode == 'E') ? "DD/MM/YYYY" : "YYYY/MM/DD";
        char text[32] = {};
        int w = 0;
        if (v.letter == 'D') {
          w = date_to_text(text, 10, value, mask, false);
          // The mask's slashes stand as they are, whatever the date separator.
          for (int i = 0; i < 10 && i < w; ++i)
            if (mask[i] == '/') text[i] = '/';
        } else {
          // The value is in seconds: 3661 gives "01:01:01".
          w = std::snprintf(text, sizeof text, "%02d:%02d:%02d", value / 3600, value / 60 % 60, value % 60);
        }
        type = RQ_ARG_TEXT;
        bytes.assign(text, static_cast<size_t>(std::clamp(w, 0, 31)));
      } else {
        type = RQ_ARG_INTEGER;
        bytes.assign(reinterpret_cast<const char*>(&value), 4);
      }
      break;
    }
    case 'O':
    case 'V':
      type = soap() ? RQ_ARG_TEXT : RQ_ARG_BINARY;
      bytes = v.bytes;
      if (kind_ == 5 && v.blob_kind == BLOB_KIND_COUNTED && !v.null) {
        // A kind-5 caller gets the object itself, serialised.
        BLOB_TYPE ref;
        // ref just names the object by kind and key and owns no data, so out is the one that has
        // to be freed.
        ref.kind = v.blob_kind;
        ref.key1 = v.blob_key;
        BLOB_TYPE out;
        request_java_services().serialize(ctx, ref, &out);
        bytes.assign(out.data ? reinterpret_cast<const char*>(out.data) : "", out.data ? out.length : 0);
        blob_free_data(&out, 1);
      }
      if (!bytes.empty() && is_rtf_text(std::string(bytes).c_str())) {
        // An RTF text goes back as its plain text.
        std::string plain(bytes.size() + 1, '\0');
        rtf_to_text(std::string(bytes).c_str(), plain.data(), static_cast<int32_t>(plain.size()));
        // Drops the zero bytes behind the plain text, so that the result's length covers the text
        // alone.
        plain.resize(std::strlen(plain.c_str()));
        bytes = plain;
      }
      break;
    default:
      type = RQ_ARG_TEXT;
      // The blanks that pad a fixed-length value are not part of the result. They go before the
      // conversion to UTF-8.
      bytes = v.bytes;
      while (!bytes.empty() && bytes.back() == ' ') bytes.pop_back();
      if (soap()) bytes = ansi_to_utf8(bytes.data(), bytes.size());
      break;
  }
  // Null overrides whatever the switch produced, including its type.
  if (v.null) {
    type = RQ_ARG_NONE;
    bytes.clear();
  }
  // The added NUL lets the caller read the result as a C string and is not counted in the length.
  // The pointer is taken after it is appended, since appending may move the bytes, and it stays
  // valid until the next request_begin.
  result_bytes_ = bytes;
  result_bytes_.push_back('\0');
  result_.data = result_bytes_.data();
  result_.length = static_cast<uint32_t>(bytes.size());
  result_.type = type;
  has_result_ = true;
}

// ---- the task side over the runtime ----------------------------------------

namespace {

// Reads the field list from the task's spec and the values from its live FIELD_RT records. The
// three pointers are borrowed, so an object of this class must not outlive the task; it is made
// for one load or one write-back.
class RT_REQ_TASK final : public REQ_TASK {
 public:
  RT_REQ_TASK(GCTX* ctx, RT_TASK* rt, TASK_INST* inst) : ctx_(ctx), rt_(rt), inst_(inst) {}

  int32_t field_count() override { return static_cast<int32_t>(inst_->spec->fields.size()); }
  int32_t param_count() override { return inst_->spec->param_count; }
  REQ_FIELD field(int32_t n) override {
    REQ_FIELD out;
    const TASK_SPEC_FIELD& s = inst_->spec->fields[static_cast<size_t>(n)];
    out.kind = s.kind;
    out.parameter = s.param;
    // The spec's definition comes first, then the one on the live record. With neither, the field
    // keeps the defaults of REQ_FIELD.
    const FLD_DEF* d = s.def ? s.def : rec(n) ? rec(n)->def : nullptr;
    if (d) {
      // The name may fill its array without a terminator, so the search for one is bounded.
      out.name.assign(d->name, strnlen(d->name, sizeof d->name));
      while (!out.name.empty() && out.name.back() == ' ') out.name.pop_back();
      out.size = std::max(fld_def_value_size(d), 0);
      out.attr = d->attribute;
      if (d->picture) out.picture = d->picture;
      out.translation = d->translation;
      if (d->props && d->props->PropExists(PROP_TYPE_RANGE)) {
        const PROP_ENTRY* r = d->props->PropById(PROP_TYPE_RANGE);
        if (r && r->GetStr()) out.range = r->GetStr();
      }
    }
    return out;
  }
  uint8_t* value(int32_t n) override {
    FIELD_RT* f = rec(n);
    return f ? static_cast<uint8_t*>(f->value) : nullptr;
  }
  std::string blob_get(int32_t n) override {
    FIELD_RT* f = rec(n);
    const BLOB_TYPE* b = f ? static_cast<const BLOB_TYPE*>(f->value) : nullptr;
    if (!b || !b->data) return std::string();
    return std::string(reinterpret_cast<const char*>(b->data), b->length);
  }
  void blob_set(int32_t n, const void* data, size_t length) override {
    FIELD_RT* f = rec(n);
    BLOB_TYPE* b = f ? static_cast<BLOB_TYPE*>(f->value) : nullptr;
    // The length is checked before the old data is freed, so a value that is too long leaves the
    // field as it was.
    if (!b || !blob_length_fits(length)) return;
    blob_free_data(b, 0);
    // The length must be set before blob_alloc_data, which gets no size other than the one in the
    // blob.
    b->length = static_cast<uint32_t>(length);
    blob_alloc_data(b);
    if (length && b->data) std::memcpy(b->data, data, length);
  }
  void ref_set(int32_t n, const BLOB_TYPE& ref) override {
    FIELD_RT* f = rec(n);
    BLOB_TYPE* b = f ? static_cast<BLOB_TYPE*>(f->value) : nullptr;
    if (!b) return;
    // The old content is released first, because the copy overwrites the BLOB_TYPE that refers to
    // it.
    blob_free_data(b, 1);
    blob_copy(b, &ref, 0);
  }
  bool null_get(int32_t n) override {
    FIELD_RT* f = rec(n);
    return f && f->null_flag && *f->null_flag;
  }
  void null_set(int32_t n, bool null) override {
    FIELD_RT* f = rec(n);
    if (f && f->null_flag) *f->null_flag = null ? 1 : 0;
  }
  // The lowest bit of the entry means changed; a field past the end of the list counts as
  // unchanged.
  bool modified_get(int32_t n) override {
    return static_cast<size_t>(n) < inst_->changed.size() && (inst_->changed[static_cast<size_t>(n)] & 1);
  }
  void modified_clear(int32_t n) override {
    // Clears that one bit and leaves the other bits of the entry alone.
    if (static_cast<size_t>(n) < inst_->changed.size()) inst_->changed[static_cast<size_t>(n)] &= ~1u;
    if (FIELD_RT* f = rec(n)) f->flags = 0;
  }
  void default_set(int32_t n) override {
    FIELD_RT* f = rec(n);
    if (f && ctx_) ctx_->rt.var_value_get(f, fld_def_value_size(f->def));
  }
  // The task's former call arguments are destroyed before the pointer is replaced. The new ones
  // carry the count; the values themselves are stored in the fields by to_task.
  void call_args_count_set(int32_t count) override {
    CALL_ARGS* fresh = call_args_new();
    fresh->init_count(count);
    if (rt_->call_args) call_args_destroy(rt_->call_args);
    rt_->call_args = fresh;
  }
  // Returns false if the task has no result expression. An evaluation that fails, gives null or
  // has an unhandled class returns true with a null value, so the caller receives a result of type
  // none and not silence.
  bool result_eval(REQ_VALUE* out) override {
    if (!inst_->spec->result_expr) return false;
    // Evaluated here rather than through task_result_eval: an object
    // reference's kind and handle number go with its bytes.
    void* buffer = nullptr;
    int32_t length = 0, is_null = 0;
    const char t = ctx_->evaluator.eval_expr(inst_->spec->result_expr, -1, &length, &buffer, 'N', &is_null, '*', nullptr);
    const char cls = t ? exp_type_class(t) : 0;
    bool ok = t != 0 && !is_null && buffer;
    if (ok) {
      switch (cls) {
        case 'A':
          out->bytes.assign(static_cast<const char*>(buffer), static_cast<size_t>(std::max(length, 0)));
          break;
        case 'B':
          out->bytes.assign(1, *static_cast<const char*>(buffer));
          break;
        case 'N':
          out->bytes.assign(static_cast<const char*>(buffer), NUM_SIZE);
          break;
        case 'O': {
          const auto* b = static_cast<const BLOB_TYPE*>(buffer);
          if (b->data) out->bytes.assign(reinterpret_cast<const char*>(b->data), b->length);
          out->blob_kind = b->kind;
          out->blob_key = b->key1;
          break;
        }
        default:
          ok = false;
          break;
      }
    }
    // The bytes have been copied by now. For an object the data inside the blob is freed before
    // the buffer that holds the blob.
    if (buffer && cls == 'O') blob_free_data(static_cast<BLOB_TYPE*>(buffer), 1);
    if (buffer) mem_release(buffer);
    if (!ok) {
      out->bytes.clear();
      out->null = true;
      out->letter = 'A';
      return true;
    }
    // The letter comes from t and not from cls, because result_build treats N, D and T
    // differently.
    out->letter = t == 'M' ? 'A' : t;
    return true;
  }
  std::string where() override { return req_where(ctx_, inst_); }

  static std::string req_where(GCTX* ctx, TASK_INST* inst) {
    // The application is the context's configured one.
    std::string s = (ctx ? ctx->apps.main_app_name : std::string()) + "." +
                    (inst ? inst->spec->name.substr(0, 30) : std::string());
    const size_t a = s.find_first_not_of(" \t");
    return a == std::string::npos ? std::string() : s.substr(a, s.find_last_not_of(" \t") - a + 1);
  }

 private:
  // Field numbers start at 0 in this interface and at 1 in task_field_rec. The record may be null,
  // which the callers test.
  FIELD_RT* rec(int32_t n) { return task_field_rec(rt_, n + 1); }
  GCTX* ctx_;
  RT_TASK* rt_;
  TASK_INST* inst_;
};

// The innermost task of the context, at depth less 1, or null when no task is there.
RT_TASK* current_rt(GCTX* ctx) {
  if (!ctx) return nullptr;
  const int32_t d = ctx->tree.depth();
  return d >= 1 ? ctx->tree.rt_task_at(d - 1) : nullptr;
}

}  // namespace

// The caller owns the returned object, but it points into the task that is current now, so it
// should be used at once and not kept. Null means there is no such task.
std::unique_ptr<REQ_TASK> req_task_of_context(GCTX* ctx) {
  RT_TASK* rt = current_rt(ctx);
  TASK_INST* inst = task_inst_of(rt);
  if (!inst || !inst->spec) return nullptr;
  return std::make_unique<RT_REQ_TASK>(ctx, rt, inst);
}

// Linked means that the current task is a main program; it gets the named values and leaves the
// rest for the next task.
bool req_task_linked(GCTX* ctx) {
  RT_TASK* rt = current_rt(ctx);
  TASK_INST* inst = task_inst_of(rt);
  if (!inst || !inst->spec) return false;
  const TASK_DEF* def = ctx->tree.task_at(ctx->tree.depth() - 1);
  return def && def->main_program();
}

// Two kinds of task qualify while bound_task is 0: a main program at depth 1, and a task whose
// call arguments are a bare count. The main program is served without being bound, so the task
// after it can still take the arguments; that one is bound by its rt_id once to_task returns 0,
// and later tasks are then ignored.
void req_args_task_loaded(GCTX* ctx) {
  APPSRV_CTX* a = ctx ? APPSRV_CTX::of(ctx) : nullptr;
  if (!a || !a->args.under_way() || a->args.bound_task != 0) return;
  RT_TASK* rt = current_rt(ctx);
  if (!rt || !task_inst_of(rt)) return;
  const bool linked = req_task_linked(ctx);
  const bool count_only = rt->call_args && rt->call_args->kind_get() == CALL_ARGS_COUNT;
  const bool first = ctx->tree.depth() == 1;
  if (!count_only && !(first && linked)) return;
  std::unique_ptr<REQ_TASK> task = req_task_of_context(ctx);
  if (!task) return;
  if (a->args.to_task(*task, ctx->params, linked) == 0 && !linked) a->args.bound_task = rt->rt_id;
}

// Other tasks may load and close while the bound one runs; comparing rt_id makes sure that just
// the closing of the bound task writes the results back.
void req_args_task_closing(GCTX* ctx) {
  APPSRV_CTX* a = ctx ? APPSRV_CTX::of(ctx) : nullptr;
  if (!a || !a->args.under_way() || a->args.bound_task == 0) return;
  RT_TASK* rt = current_rt(ctx);
  if (!rt || rt->rt_id != a->args.bound_task) return;
  if (std::unique_ptr<REQ_TASK> task = req_task_of_context(ctx)) a->args.from_task(*task, ctx->params);
  a->args.bound_task = -1;  // written back: no later task of the request takes the arguments
}

void req_args_services_install() {
  // The request's arguments bound to the task as it loads and written back
  // as it closes; the server's task path follows both.
  RUN_REQUEST_SERVICES r;
  r.task_loaded = [](GCTX* ctx, int32_t loaded) {
    // A failed load binds nothing, but the task path is brought up to date in either case.
    if (loaded) req_args_task_loaded(ctx);
    appsrv_task_path_set(ctx);
  };
  r.task_closing = req_args_task_closing;
  r.task_closed = appsrv_task_path_set;
  r.notify_stat_set = notify_stat_set;
  run_request_services_set(r);
}
