// Value cells to Java values and back, the signature parser, object
// references and texts through the evaluator's code page.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/core/memory.h"
#include "base/text/code_page.h"
#include "base/text/rtf_text.h"
#include "base/value/num.h"
#include "expr/exp_ctx.h"
#include "integration/java/java_bridge.h"

namespace {

// Texts of 32767 bytes and more travel as BLOBs.
constexpr std::size_t ALPHA_MAX = 32766;

// Compares from index 1, past the leading 'L', so the parsed type "Ljava/lang/Byte" matches
// "java/lang/Byte". The parser has already dropped the ';', and the size test keeps compare from
// throwing on an empty type.
bool is_wrapper(const std::string& type, const char* cls) { return type.size() > 1 && type.compare(1, std::string::npos, cls) == 0; }

// Ends the conversion by throwing. The number is the argument's position counted from 1, as the
// JAVA_SIG constructor passes it.
[[noreturn]] void mismatch(JAVA_CTX& jc, int32_t number) {
  char text[64];
  std::snprintf(text, sizeof text, "Type mismatch in param %d", number);
  jc.throw_message(text);
}

// Builds an object through a one-argument constructor, with v as that argument. The new local
// reference is registered with the context, so callers must not track it again.
jobject wrap(JAVA_CTX& jc, const char* cls, const char* sig, jvalue v) {
  jobject o = java_new_object(jc, cls, sig, &v);
  jc.track_local_ref(o);
  return o;
}

int64_t num_int64(EXP_CTX& ctx, const NUM_TYPE& n) {
  uint32_t low = 0;
  int32_t high = 0;
  ctx.num().to_int64(&low, &high, n);
  // The high half goes through unsigned types so that a negative value is not shifted: high -1
  // with low 0xFFFFFFFE gives -2.
  return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | low);
}

double num_double(EXP_CTX& ctx, const NUM_TYPE& n) {
  double d = 0;
  ctx.num().to_double(&d, n);
  return d;
}

// Through the decimal text when the number has decimals.
double num_double_dec(EXP_CTX& ctx, const NUM_TYPE& n) {
  int whole = 0, decimals = 0;
  ctx.num().digit_counts(n, &whole, &decimals);
  // A whole number takes the direct conversion; to_double_exact is kept for numbers with decimals.
  if (decimals == 0) return num_double(ctx, n);
  double d = 0;
  ctx.num().to_double_exact(&d, n);
  return d;
}

void set_number(EXP_CELL& cell, EXP_CTX& ctx, double d) {
  // The old content is released before type, storage and data are overwritten, because they
  // describe what the cell owned. A number then lives in the cell itself, so data stays null.
  exp_cell_release(cell);
  cell.type = 'N';
  cell.storage = CELL_PLAIN;
  cell.is_null = 0;
  cell.data = nullptr;
  cell.length = NUM_SIZE;
  ctx.num().from_double(cell.num(), d);
}

void set_int(EXP_CELL& cell, int32_t v) {
  exp_cell_release(cell);
  cell.type = 'N';
  cell.storage = CELL_PLAIN;
  cell.is_null = 0;
  cell.data = nullptr;
  cell.length = NUM_SIZE;
  exp_num_set_int(cell.num(), v);
}

void set_int64(EXP_CELL& cell, EXP_CTX& ctx, int64_t v) {
  exp_cell_release(cell);
  cell.type = 'N';
  cell.storage = CELL_PLAIN;
  cell.is_null = 0;
  cell.data = nullptr;
  cell.length = NUM_SIZE;
  // The reverse of num_int64: -2 splits into low 0xFFFFFFFE and high -1. The unsigned copy makes
  // the shift a plain move of bits.
  const uint64_t u = static_cast<uint64_t>(v);
  ctx.num().from_int64(cell.num(), static_cast<uint32_t>(u), static_cast<int32_t>(static_cast<uint32_t>(u >> 32)));
}

void set_logical(EXP_CELL& cell, bool v) {
  exp_cell_release(cell);
  cell.type = 'B';
  cell.storage = CELL_PLAIN;
  cell.is_null = 0;
  cell.data = nullptr;
  cell.length = 1;
  exp_num_set_logical(cell.num(), v ? 1 : 0);
}

void set_text(EXP_CELL& cell, const std::string& text) {
  // A longer text changes the cell's type: it comes back as a plain data BLOB of type 'O', not as
  // 'A'. Code that reads the result has to accept both.
  if (text.size() > ALPHA_MAX) {
    blob_cell_make(cell, text.data(), static_cast<uint32_t>(text.size()), 0);
    return;
  }
  exp_cell_release(cell);
  cell.type = 'A';
  cell.is_null = 0;
  cell.length = static_cast<int32_t>(text.size());
  // Strictly less, because the closing zero needs one byte of the inline buffer. Data then points
  // into the cell itself, so a bytewise copy of the cell would still point at the old one.
  if (text.size() < static_cast<std::size_t>(EXP_INLINE_TEXT)) {
    std::memcpy(cell.inline_data.text, text.data(), text.size());
    cell.inline_data.text[text.size()] = 0;
    cell.data = cell.inline_data.text;
    cell.storage = CELL_PLAIN;
  } else {
    // One byte more than the text, and zeroed memory, so the closing zero is already there after
    // the copy. CELL_OWNED_BLOCK marks the block as the cell's to release.
    char* p = static_cast<char*>(mem_zalloc(static_cast<int32_t>(text.size() + 1)));
    std::memcpy(p, text.data(), text.size());
    cell.data = p;
    cell.storage = CELL_OWNED_BLOCK;
  }
}

// The bytes of a text or plain BLOB argument (rich text as its plain text).
std::string cell_bytes(const EXP_CELL& cell) {
  if (exp_type_class(cell.type) == 'O') {
    const BLOB_TYPE* b = cell.blob();
    if (!b || !b->data) return std::string();
    std::string raw(reinterpret_cast<const char*>(b->data), b->length);
    if (is_rtf_text(raw.c_str())) {
      // The plain text gets a buffer as long as the rich text plus a zero, and is then cut at the
      // first zero byte. A BLOB that is not rich text keeps its zero bytes, since its stored
      // length is used.
      std::string plain(raw.size() + 1, '\0');
      rtf_to_text(raw.c_str(), plain.data(), static_cast<int32_t>(plain.size()));
      plain.resize(std::strlen(plain.c_str()));
      return plain;
    }
    return raw;
  }
  if (!cell.data || cell.length <= 0) return std::string();
  return std::string(cell.text(), static_cast<std::size_t>(cell.length));
}

}  // namespace

// ---- texts ------------------------------------------------------------------------------

std::u16string java_text_to_utf16(JAVA_CTX& jc, const char* text, int32_t length) {
  if (length <= 0 || !text) return std::u16string();
  // Room for two UTF-16 units per input byte, plus two. The string is then cut to the count the
  // conversion reports; zero or a negative count gives an empty string.
  std::u16string out(static_cast<std::size_t>(length) * 2 + 2, u'\0');
  const int32_t n = code_page_to_utf16(jc.code_page(), text, length, out.data(), static_cast<int32_t>(out.size()));
  out.resize(static_cast<std::size_t>(n > 0 ? n : 0));
  return out;
}

std::string java_chars_to_text(JAVA_CTX& jc, const jchar* chars, int32_t count) {
  if (!chars || count <= 0) return std::string();
  // The buffer allows four bytes per UTF-16 unit and one more, and shrinks to the reported length.
  // A failed conversion gives an empty text.
  std::string out(static_cast<std::size_t>(count) * 4 + 1, '\0');
  const int32_t n = code_page_from_utf16(jc.code_page(), reinterpret_cast<const char16_t*>(chars), count,
                                         out.data(), static_cast<int32_t>(out.size()));
  out.resize(static_cast<std::size_t>(n > 0 ? n : 0));
  return out;
}

std::string java_string_to_text(JAVA_CTX& jc, jstring s) {
  if (!s) return std::string();
  const jsize n = jc.env->GetStringLength(s);
  const jchar* chars = jc.env->GetStringChars(s, nullptr);
  // The machine returns null here when it could not supply the characters, normally with an
  // exception pending, so that is checked before falling back to an empty text.
  if (!chars) {
    jc.check_exception();
    return std::string();
  }
  std::string out = java_chars_to_text(jc, chars, n);
  jc.env->ReleaseStringChars(s, chars);
  return out;
}

// ---- object references --------------------------------------------------------------------

void java_result_empty(EXP_CELL& cell) {
  // Release comes before the memset, which would otherwise wipe the pointer to memory the cell
  // still owns. The result is a null text, used both for void methods and for null objects.
  exp_cell_release(cell);
  std::memset(static_cast<void*>(&cell), 0, sizeof cell);
  cell.type = 'A';
  cell.storage = CELL_PLAIN;
  cell.is_null = 1;
}

// Makes the cell own a new BLOB holding a copy of data. A nonzero number makes it a counted object
// reference with the handle in key1; zero makes it plain data. Handle 0 therefore cannot be
// expressed as a reference.
void blob_cell_make(EXP_CELL& cell, const char* data, uint32_t length, int32_t number) {
  auto* blob = new (mem_zalloc(EXP_BLOB_LEN)) BLOB_TYPE();
  blob->kind = number != 0 ? BLOB_KIND_COUNTED : BLOB_KIND_DATA;
  blob->key1 = static_cast<uint32_t>(number);
  blob->length = length;
  blob_alloc_data(blob);
  if (length) std::memcpy(blob->data, data, length);
  // The old content goes only after the copy, so data may point into memory the cell itself owned.
  exp_cell_release(cell);
  std::memset(static_cast<void*>(&cell), 0, sizeof cell);
  cell.type = 'O';
  cell.storage = CELL_OWNED_BLOB;
  cell.length = EXP_BLOB_LEN;
  cell.data = blob;
}

// The reference's bytes are only a readable label: the class name followed by, for handle 7, "
// (ref#7)". The handle itself is read back from key1, not from this text.
void java_object_result(EXP_CELL& result, int32_t number, JAVA_CTX& jc) {
  std::string text = java_class_name_of(jc, jc.object_of(number));
  char tail[32];
  std::snprintf(tail, sizeof tail, " (ref#%ld)", static_cast<long>(number));
  text += tail;
  blob_cell_make(result, text.data(), static_cast<uint32_t>(text.size()), number);
}

// A BLOB cell alone is not enough: plain data has the same type, and only the counted kind tells
// them apart. Data is tested first because the kind is read through it.
bool cell_is_object_ref(const EXP_CELL& cell) {
  return exp_type_class(cell.type) == 'O' && cell.data && cell.blob()->kind == BLOB_KIND_COUNTED;
}

int32_t cell_handle_number(const EXP_CELL& cell) {
  return cell_is_object_ref(cell) ? static_cast<int32_t>(cell.blob()->key1) : -1;
}

// Strips a trailing "*P" or "*p" in place, so "()Ljava/lang/Object;*P" becomes
// "()Ljava/lang/Object;" and the result is true. This must happen before JAVA_SIG parses the text,
// which would take '*' for another type letter and end in an error.
bool java_sig_keep_ref(std::string& signature) {
  const std::size_t n = signature.size();
  if (n >= 2 && signature[n - 2] == '*' && (signature[n - 1] == 'P' || signature[n - 1] == 'p')) {
    signature.resize(n - 2);
    return true;
  }
  return false;
}

// ---- engine values to Java --------------------------------------------------------------------

jvalue java_arg_convert(const std::string& type, EXP_CELL& cell, JAVA_CTX& jc, int32_t number) {
  JNIEnv* env = jc.env;
  EXP_CTX& ctx = *jc.owner();
  jvalue v;
  v.j = 0;
  const char t0 = type.empty() ? 0 : type[0];
  const bool object_type = t0 == 'L' || t0 == '[';
  // A null becomes a Java null for classes and arrays. For a primitive type it passes the branches
  // below unconverted and ends as a type mismatch, since a primitive has no null.
  if (cell.is_null && object_type) {
    v.l = nullptr;
    return v;
  }
  const char c = exp_type_class(cell.type);
  if (c == 'B' && !cell.is_null) {
    const bool b = cell.logical() != 0;
    if (type == "Z") {
      v.z = b ? JNI_TRUE : JNI_FALSE;
      return v;
    }
    if (type == "Ljava/lang/Boolean") {
      jvalue a;
      a.z = b ? JNI_TRUE : JNI_FALSE;
      v.l = wrap(jc, "java/lang/Boolean", "(Z)V", a);
      return v;
    }
    mismatch(jc, number);
  }
  if (c == 'N' && !cell.is_null) {
    const NUM_TYPE& n = cell.num();
    // This 32-bit value serves the byte, short and int forms, and the casts keep only the low
    // bits: 300 passed as B arrives as 44. Long and floating types convert from the number itself
    // instead.
    const int32_t i = num_to_long(n, ctx.num().prec());
    jvalue a;
    a.j = 0;
    switch (t0) {
      case 'B': v.b = static_cast<jbyte>(i); return v;
      case 'S': v.s = static_cast<jshort>(i); return v;
      case 'I': v.i = i; return v;
      case 'J': v.j = num_int64(ctx, n); return v;
      case 'D': v.d = num_double_dec(ctx, n); return v;
      case 'F': v.f = static_cast<float>(num_double(ctx, n)); return v;
      default: break;
    }
    if (is_wrapper(type, "java/lang/Byte")) { a.b = static_cast<jbyte>(i); v.l = wrap(jc, "java/lang/Byte", "(B)V", a); return v; }
    if (is_wrapper(type, "java/lang/Short")) { a.s = static_cast<jshort>(i); v.l = wrap(jc, "java/lang/Short", "(S)V", a); return v; }
    if (is_wrapper(type, "java/lang/Integer")) { a.i = i; v.l = wrap(jc, "java/lang/Integer", "(I)V", a); return v; }
    if (is_wrapper(type, "java/lang/Long")) { a.j = num_int64(ctx, n); v.l = wrap(jc, "java/lang/Long", "(J)V", a); return v; }
    if (is_wrapper(type, "java/lang/Float")) { a.f = static_cast<float>(num_double(ctx, n)); v.l = wrap(jc, "java/lang/Float", "(F)V", a); return v; }
    if (is_wrapper(type, "java/lang/Double")) { a.d = num_double(ctx, n); v.l = wrap(jc, "java/lang/Double", "(D)V", a); return v; }
    mismatch(jc, number);
  }
  // Tested before the text branch, because a reference also has class 'O' and would otherwise be
  // sent as its label text.
  if (cell_is_object_ref(cell)) {
    if (!object_type) mismatch(jc, number);
    v.l = jc.object_of(cell_handle_number(cell));
    if (!v.l) jc.throw_message("Invalid pseudo reference!");
    return v;
  }
  if ((c == 'A' || c == 'O') && !cell.is_null) {
    // From here the target type decides the meaning: byte types take these bytes as they are,
    // character and string types go through the evaluator's code page. Rich text has already been
    // reduced to plain text.
    const std::string bytes = cell_bytes(cell);
    const int32_t len = static_cast<int32_t>(bytes.size());
    if (type == "B") {
      v.b = len ? static_cast<jbyte>(bytes[0]) : 0;
      return v;
    }
    if (type == "C") {
      // At most one byte is converted and the first resulting unit is taken; an empty text gives
      // the character 0.
      const std::u16string u = java_text_to_utf16(jc, bytes.data(), len ? 1 : 0);
      v.c = u.empty() ? 0 : u[0];
      return v;
    }
    if (type == "Ljava/lang/String" || type == "Ljava/lang/StringBuffer") {
      const std::u16string u = java_text_to_utf16(jc, bytes.data(), len);
      jstring s = env->NewString(reinterpret_cast<const jchar*>(u.data()), static_cast<jsize>(u.size()));
      jc.check_exception();
      jc.track_local_ref(s);
      if (type == "Ljava/lang/String") {
        v.l = s;
        return v;
      }
      jvalue a;
      a.l = s;
      v.l = wrap(jc, "java/lang/StringBuffer", "(Ljava/lang/String;)V", a);
      return v;
    }
    if (type == "Ljava/lang/Byte") {
      jvalue a;
      a.b = len ? static_cast<jbyte>(bytes[0]) : 0;
      v.l = wrap(jc, "java/lang/Byte", "(B)V", a);
      return v;
    }
    if (type == "Ljava/lang/Character") {
      const std::u16string u = java_text_to_utf16(jc, bytes.data(), len ? 1 : 0);
      jvalue a;
      a.c = u.empty() ? 0 : u[0];
      v.l = wrap(jc, "java/lang/Character", "(C)V", a);
      return v;
    }
    if (type == "[B") {
      // An empty text gives an array of length zero, not a null.
      jbyteArray arr = env->NewByteArray(len);
      jc.check_exception();
      jc.track_local_ref(arr);
      if (len) env->SetByteArrayRegion(arr, 0, len, reinterpret_cast<const jbyte*>(bytes.data()));
      jc.check_exception();
      v.l = arr;
      return v;
    }
    if (type == "[C") {
      const std::u16string u = java_text_to_utf16(jc, bytes.data(), len);
      // The array length is counted in UTF-16 units after conversion, which can differ from the
      // byte count.
      const jsize k = static_cast<jsize>(u.size());
      jcharArray arr = env->NewCharArray(k);
      jc.check_exception();
      jc.track_local_ref(arr);
      if (k) env->SetCharArrayRegion(arr, 0, k, reinterpret_cast<const jchar*>(u.data()));
      jc.check_exception();
      v.l = arr;
      return v;
    }
    if (type == "[Ljava/lang/Byte" || type == "[Ljava/lang/Character") {
      const bool chars = type == "[Ljava/lang/Character";
      const std::u16string u = chars ? java_text_to_utf16(jc, bytes.data(), len) : std::u16string();
      const jsize k = chars ? static_cast<jsize>(u.size()) : len;
      jclass cls = java_find_class(jc, chars ? "java/lang/Character" : "java/lang/Byte");
      // The array starts filled with nulls and the loop stores one wrapper object per element. Its
      // length is in UTF-16 units for Character and in bytes for Byte.
      jobjectArray arr = env->NewObjectArray(k, cls, nullptr);
      jc.check_exception();
      jc.track_local_ref(arr);
      for (jsize i = 0; i < k; ++i) {
        jvalue a;
        jobject e;
        if (chars) {
          a.c = u[static_cast<std::size_t>(i)];
          e = wrap(jc, "java/lang/Character", "(C)V", a);
        } else {
          a.b = static_cast<jbyte>(bytes[static_cast<std::size_t>(i)]);
          e = wrap(jc, "java/lang/Byte", "(B)V", a);
        }
        env->SetObjectArrayElement(arr, i, e);
        jc.check_exception();
      }
      v.l = arr;
      return v;
    }
  }
  mismatch(jc, number);
}

// ---- the signature ------------------------------------------------------------------------------

JAVA_SIG::JAVA_SIG(const std::string& sig, EXP_CELL* first, int32_t count, JAVA_CTX& jc) {
  // Parses and converts in one pass, so arguments are already turned into Java values before the
  // rest of the signature is checked. "(ILjava/lang/String;)V" with two arguments stores the types
  // "I" and "Ljava/lang/String", without the ';', and the return type "V".
  if (count > 0) {
    values_.assign(static_cast<std::size_t>(count), jvalue{});
    types_.resize(static_cast<std::size_t>(count));
  }
  int32_t params = 0;
  bool open = false, closed = false, have_ret = false;
  std::size_t i = 0;
  while (i < sig.size()) {
    const char ch = sig[i];
    if (ch == '(') {
      if (i != 0) jc.throw_message("Invalid signature");
      open = true;
      ++i;
      continue;
    }
    if (i == 0) jc.throw_message("Invalid signature");
    if (ch == ')') {
      if (closed) jc.throw_message("Invalid signature");
      closed = true;
      open = false;
      ++i;
      continue;
    }
    // One type: the array marks, the letter, a class name up to ';'.
    std::string type;
    while (i < sig.size() && sig[i] == '[') type += sig[i++];
    // A signature that breaks off inside a type just ends the loop; the count and return type are
    // judged after it.
    if (i >= sig.size()) break;
    const char letter = sig[i++];
    type += letter;
    if (letter == 'L') {
      const std::size_t semi = sig.find(';', i);
      if (semi == std::string::npos) break;
      type += sig.substr(i, semi - i);
      i = semi + 1;
    }
    // Types are matched to arguments by count, not by the closing parenthesis. With "(I)V" and two
    // arguments, "V" is tried as the second parameter and raises a mismatch.
    if (params < count) {
      EXP_CELL& cell = first[params];
      values_[static_cast<std::size_t>(params)] = java_arg_convert(type, cell, jc, params + 1);
      types_[static_cast<std::size_t>(params)] = type;
      if (cell.is_null) ++nulls_;
      ++params;
      continue;
    }
    // The arguments have run out inside the parentheses, as in "(II)V" with one. No return type is
    // set by then, so the final check reports the error.
    if (open) break;
    if (have_ret) jc.throw_message("Incompatible signature and number of arguments!");
    const char r = type[0];
    if (!std::strchr("BCDFIJLSVZ[", r)) jc.throw_message("Invalid signature for retrun value: " + type);
    ret_ = type;
    have_ret = true;
  }
  if (params != count || !have_ret) jc.throw_message("Incompatible signature and number of arguments!");
}

// ---- Java values to engine values ----------------------------------------------------------------

void java_result_convert(const std::string& type_in, jvalue raw, bool keep_ref, EXP_CELL& result, JAVA_CTX& jc) {
  EXP_CTX& ctx = *jc.owner();
  std::string type = type_in;
  const char t0 = type.empty() ? 0 : type[0];
  if (t0 == 'L' || t0 == '[') {
    if (!raw.l) {
      java_result_empty(result);
      return;
    }
    // The caller wants the object itself, so even a String or a boxed number stays a handle.
    // Primitive results ignore the flag.
    if (keep_ref) {
      java_object_result(result, jc.add_handle(raw.l), jc);
      return;
    }
  }
  // Both spellings are accepted: JAVA_SIG stores class names without the ';', while the toString
  // step below passes "Ljava/lang/String;".
  if (!type.empty() && type.back() == ';') type.pop_back();
  // Unwraps by calling an accessor and converting its answer in a second pass: an Integer goes
  // through intValue and returns as "I". The keep flag is false there, so a StringBuffer's string
  // becomes text.
  auto via = [&](const char* name, const char* sig, const char* ret) {
    const jvalue v = java_call_method(jc, raw.l, name, sig, ret, nullptr, false);
    java_result_convert(ret, v, false, result, jc);
  };
  switch (t0) {
    case 'B': set_int(result, raw.b); return;
    case 'C': {
      // Character 0 gives an empty text rather than a text holding one zero byte.
      if (raw.c == 0) {
        set_text(result, std::string());
        return;
      }
      set_text(result, java_chars_to_text(jc, &raw.c, 1));
      return;
    }
    case 'D': set_number(result, ctx, raw.d); return;
    case 'F': {
      char text[40];
      // Widening a float directly would show its binary remainder: 0.1f would become
      // 0.10000000149. "%g" keeps six significant digits, so it prints "0.1" and the number is
      // 0.1; likewise 1234567 becomes 1234570.
      std::snprintf(text, sizeof text, "%g", static_cast<double>(raw.f));
      set_number(result, ctx, std::strtod(text, nullptr));
      return;
    }
    case 'I': set_int(result, raw.i); return;
    case 'J': set_int64(result, ctx, raw.j); return;
    case 'S': set_int(result, raw.s); return;
    case 'V': java_result_empty(result); return;
    case 'Z': set_logical(result, raw.z == 1); return;
    case 'L': {
      if (type == "Ljava/lang/String") {
        set_text(result, java_string_to_text(jc, static_cast<jstring>(raw.l)));
      } else if (type == "Ljava/lang/StringBuffer") {
        via("toString", "()Ljava/lang/String;", "Ljava/lang/String");
      } else if (type == "Ljava/lang/Character") {
        via("charValue", "()C", "C");
      } else if (type == "Ljava/lang/Boolean") {
        via("booleanValue", "()Z", "Z");
      } else if (type == "Ljava/lang/Byte") {
        via("byteValue", "()B", "B");
      } else if (type == "Ljava/lang/Short") {
        via("shortValue", "()S", "S");
      } else if (type == "Ljava/lang/Integer") {
        via("intValue", "()I", "I");
      } else if (type == "Ljava/lang/Long") {
        via("longValue", "()J", "J");
      } else if (type == "Ljava/lang/Float") {
        via("floatValue", "()F", "F");
      } else if (type == "Ljava/lang/Double") {
        via("doubleValue", "()D", "D");
      } else {
        // A class without an engine counterpart comes back as an object reference, even when the
        // caller did not ask for one.
        java_object_result(result, jc.add_handle(raw.l), jc);
      }
      return;
    }
    case '[': {
      JNIEnv* env = jc.env;
      if (type == "[B") {
        auto arr = static_cast<jbyteArray>(raw.l);
        const jsize n = env->GetArrayLength(arr);
        jbyte* b = env->GetByteArrayElements(arr, nullptr);
        jc.check_exception();
        // The bytes go into a BLOB without code page conversion. They are copied there, so the
        // array can be released right after; JNI_ABORT skips writing back elements that were only
        // read.
        blob_cell_make(result, reinterpret_cast<const char*>(b), static_cast<uint32_t>(n), 0);
        env->ReleaseByteArrayElements(arr, b, JNI_ABORT);
      } else if (type == "[C") {
        auto arr = static_cast<jcharArray>(raw.l);
        const jsize n = env->GetArrayLength(arr);
        jchar* c = env->GetCharArrayElements(arr, nullptr);
        jc.check_exception();
        // Converted before the release, which ends the validity of c. set_text then chooses text
        // or BLOB by length.
        const std::string text = java_chars_to_text(jc, c, n);
        env->ReleaseCharArrayElements(arr, c, JNI_ABORT);
        set_text(result, text);
      } else {
        // Other arrays, including those of Byte and Character objects that are accepted as
        // arguments, are not unpacked but returned as references.
        java_object_result(result, jc.add_handle(raw.l), jc);
      }
      return;
    }
    // An unknown or empty type leaves the result cell as it was.
    default: return;
  }
}
