/*
 * Replaces the references in a text buffer in place and builds the path and file-name helpers on
 * that. The free translation functions pick the translator of the calling thread's context; its
 * translate loop hands one reference at a time to substitute_one, which asks lookup for the value
 * and moves the rest of the text. The functions that open, replace or locate files go through
 * lognames_file_forms and the main context instead. Two service tables are shared by the whole
 * process and their function pointers are called without a null test, so both must be installed
 * before the functions that use them run.
 */
#include "settings/lognames.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/core/locked_exchange.h"
#include "base/core/memory.h"
#include "base/sys/file_path.h"
#include "base/sys/file_tbl.h"
#include "base/text/char_tables.h"
#include "base/text/secret_fields.h"
#include "platform/loggw.h"
#include "settings/env_record.h"
#include "settings/lognames_fm.h"
#include "settings/param_dict.h"
#include "settings/users/secnames.h"

namespace {

// Taken only by the two setters. The readers use the tables without it, so a table may be
// exchanged only while no other thread is translating.
std::mutex g_services_mutex;
LOGNAMES_SERVICES g_services;
LOGNAMES_FM_SERVICES g_fm;

bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// What one reference came to.
enum class REF_RESULT { kept, cut, replaced };

// The result "kept" covers both an undefined name and a value that did not fit; only the missing
// count of substitute_one tells them apart. ref_length is filled in for every result, name as soon
// as a value was found.
struct REF_OUTCOME {
  REF_RESULT result = REF_RESULT::kept;
  int32_t ref_length = 0;    // characters the reference took
  int32_t value_length = 0;  // characters inserted (replaced)
  std::string name;          // the name replaced
};

// The names replaced in one pass, as a stopped translation reports them:
// never the text, which may hold secured values by then.
constexpr std::size_t kNamesShown = 16;
constexpr std::size_t kNameShown = 64;

// The cut comes before the comparison, so two names that agree in their first 64 characters are
// listed once. Beyond 16 names further ones are dropped.
void note_name(std::vector<std::string>& names, std::string name) {
  if (names.size() >= kNamesShown) return;
  if (name.size() > kNameShown) name.resize(kNameShown);
  for (const std::string& n : names)
    if (n == name) return;
  names.push_back(std::move(name));
}

// room includes the NUL: a room of 261 takes at most 260 characters. A room of 0 or less leaves
// out untouched.
void copy_cut(char* out, const char* text, int32_t room) {
  if (room <= 0) return;
  std::size_t n = std::strlen(text);
  if (n > static_cast<std::size_t>(room - 1)) n = static_cast<std::size_t>(room - 1);
  std::memcpy(out, text, n);
  out[n] = '\0';
}

// Compares length characters on both sides, so the caller must first make sure that text is at
// least that long.
bool starts_nocase(const char* text, const char* prefix, std::size_t length) {
  const auto n = static_cast<int32_t>(length);
  return text_compare_nocase(text, n, prefix, n) == 0;
}

}  // namespace

void lognames_file_forms(GCTX* ctx, const char* name, char* translated, char* in_engine) {
  char work[LOGNAMES_PATH_SIZE + 1] = {};
  copy_cut(work, name ? name : "", LOGNAMES_PATH_SIZE);
  const LOGNAMES_SERVICES& s = lognames_services();
  if (!ctx) ctx = s.main();
  LOGICAL_NAMES* t = ctx ? s.translator(ctx) : nullptr;
  LOGICAL_NAMES fallback(ctx);
  // The fallback has the same context but none of the translator's own state. Without a context it
  // still finds secured names, while closed references to other names are cut out.
  if (!t) t = &fallback;
  int32_t len = t->translate(work, LOGNAMES_PATH_SIZE, static_cast<int32_t>(std::strlen(work)), 1, nullptr, 1);
  // translate returns a length from which trailing blanks are already taken off, but does not
  // terminate the text there. The array has 262 bytes, so a result of 261 characters still leaves
  // room for the NUL.
  work[len] = '\0';
  copy_cut(translated, work, FILE_NAME_ROOM);
  // The engine form is derived from the translated and cut name, so translated has to be filled
  // first.
  program_dir_file(in_engine, translated);
}

LOGNAMES_SERVICES lognames_services_set(const LOGNAMES_SERVICES& services) {
  return locked_exchange(g_services_mutex, g_services, services);
}

const LOGNAMES_SERVICES& lognames_services() { return g_services; }

LOGNAMES_FM_SERVICES lognames_fm_services_set(const LOGNAMES_FM_SERVICES& services) {
  return locked_exchange(g_services_mutex, g_fm, services);
}

const LOGNAMES_FM_SERVICES& lognames_fm_services() { return g_fm; }

LOGICAL_NAMES* lognames_current() {
  const LOGNAMES_SERVICES& s = g_services;
  GCTX* c = s.current();
  LOGICAL_NAMES* t = c ? s.translator(c) : nullptr;
  if (t) return t;
  // One instance per thread, because translate changes the force member while it runs. The
  // returned pointer is valid only as long as the thread lives.
  thread_local LOGICAL_NAMES contextless(nullptr);
  return &contextless;
}

// ---- Lookup and one reference -------------------------------------------------

// 1 with the value, 2 when the name is known but empty, 0 when undefined.
int LOGICAL_NAMES::lookup(const char* name, int32_t name_length, int mode, std::string& value) {
  // Secured names come first, so neither the override dictionary nor the environment table can
  // redefine them in these modes. Outside a forced translation "%ADMIN%" becomes the plain text
  // "ADMIN": the signs go, the name stays.
  if (mode == 1 || mode == LOGNAMES_PUBLIC) {
    security_lock();
    const SECNAME_ENTRY* e = secnames_find(name, name_length);
    // Copied while the lock is held; after the unlock the entry pointer is only tested for null,
    // never followed.
    if (e) value = force && mode == 1 ? e->value : std::string(name, static_cast<std::size_t>(name_length));
    security_unlock();
    if (e) return 1;
  }
  // A name that the secret table names gives its own name too.
  if (mode == LOGNAMES_PUBLIC &&
      secret_field("QUARN_LOGICAL_NAMES", std::string(name, static_cast<std::size_t>(name_length)).c_str()) == 0) {
    value.assign(name, static_cast<std::size_t>(name_length));
    return 1;
  }
  const LOGNAMES_SERVICES& s = g_services;
  if (owner) {
    if (PARAM_DICT* dict = s.overrides(owner)) {
      std::string key = LOGNAMES_OVERRIDE_PREFIX;
      key.append(name, static_cast<std::size_t>(name_length));
      int32_t length = 0;
      void* data = nullptr;
      if (dict->get(key.c_str(), &length, &data, nullptr, nullptr)) {
        // Returning 2 ends the search, so an empty override hides a value of the same name in the
        // environment record.
        if (length <= 0 || !data) return 2;
        const char* text = static_cast<const char*>(data);
        // The data may lack a NUL within its length, hence the bounded scan; the value ends at the
        // first NUL or at length.
        value.assign(text, strnlen(text, static_cast<std::size_t>(length)));
        return value.empty() ? 2 : 1;
      }
    }
  }
  if (owner) {
    if (ENV_RECORD* env = s.env(owner)) {
      for (int32_t i = 0; i < env->logical_name_count; ++i) {
        const LOGNAME_ENTRY& e = env->logical_names[i];
        // The name is a piece of the text without its own NUL, so the lengths are compared before
        // the bytes. An entry with an empty value counts as found here, so even a bare reference
        // to it is replaced by nothing, whereas an empty override leaves a bare reference
        // standing.
        if (std::strlen(e.name) == static_cast<std::size_t>(name_length) &&
            std::memcmp(e.name, name, static_cast<std::size_t>(name_length)) == 0) {
          value = e.value;
          return 1;
        }
      }
    }
  }
  return 0;
}

namespace {

// Handles the reference that starts at text[p], which must be "%" or "$", and updates length and p
// for the caller. lookup is private, so the member functions pass it in as a pointer.
REF_OUTCOME substitute_one(LOGICAL_NAMES* t, int (LOGICAL_NAMES::*lookup_fn)(const char*, int32_t, int, std::string&),
                           char* text, int32_t size, int32_t& length, int32_t& p, int mode, int32_t* missing,
                           int remove_unknown) {
  REF_OUTCOME out;
  const int32_t start = p + 1;
  int32_t name_length = 0;
  bool closed = false;
  if (text[p] == '%') {
    int32_t q = start;
    while (q < length && text[q] != '%') ++q;
    closed = q < length;
    name_length = q - start;
  } else {
    int32_t q = start;
    while (q < length && is_name_char(text[q])) ++q;
    name_length = q - start;
  }
  // Counts the signs too: "%AB%" takes 4 characters, "$AB" takes 3, and "a%b" has an unclosed
  // reference of 2.
  out.ref_length = name_length + (closed ? 2 : 1);

  std::string value;
  int found = (t->*lookup_fn)(text + start, name_length, mode, value);
  if (found != 1) {
    // Bare and unclosed references are never cut, so "100% sure" keeps its sign when no such name
    // exists. A closed reference to a known but empty name goes even when remove_unknown is 0.
    if (closed && (found == 2 || remove_unknown == 1)) {
      std::memmove(text + p, text + p + out.ref_length, static_cast<std::size_t>(length - p - out.ref_length));
      length -= out.ref_length;
      if (length < size) text[length] = '\0';
      out.result = REF_RESULT::cut;
    } else {
      // A closed reference is skipped whole, otherwise its closing "%" would open another one.
      // After an unclosed one only the sign is skipped: in "50% of $X" the name " of $X" is
      // unknown, but "$X" is still found.
      p += closed ? out.ref_length : 1;
    }
    return out;
  }

  out.name.assign(text + start, static_cast<std::size_t>(name_length));
  const int32_t r = static_cast<int32_t>(value.size());
  const int64_t new_length = static_cast<int64_t>(length) - out.ref_length + r;
  // With size 10, length 8, a reference of 4 and a value of 9 the text would need 13 characters:
  // it stays unchanged and missing receives 4, three too many plus one. Without a missing pointer
  // the caller sees only a kept reference.
  if (new_length > size) {
    ++p;
    if (missing) *missing = static_cast<int32_t>(new_length - size + 1);
    return out;
  }
  // The tail must move before the value is written, or a longer value would overwrite it. p stays
  // at the start of the value, so references inside it are scanned next.
  std::memmove(text + p + r, text + p + out.ref_length, static_cast<std::size_t>(length - p - out.ref_length));
  std::memcpy(text + p, value.data(), static_cast<std::size_t>(r));
  length = static_cast<int32_t>(new_length);
  if (!(length == LOGNAMES_PATH_SIZE && size <= LOGNAMES_PATH_SIZE)) text[length] = '\0';
  out.result = REF_RESULT::replaced;
  out.value_length = r;
  return out;
}

}  // namespace

int32_t LOGICAL_NAMES::substitute_at(char* text, int32_t size, int32_t length, int32_t* position, int mode,
                                     int32_t* missing, int remove_unknown) {
  if (!text || !position || *position < 0 || *position >= length) return length;
  if (text[*position] != '%' && text[*position] != '$') {
    // Plain characters advance the position by one, so a caller can loop until it reaches the
    // length. missing is written only when a value does not fit; the caller has to clear it
    // beforehand.
    ++*position;
    return length;
  }
  substitute_one(this, &LOGICAL_NAMES::lookup, text, size, length, *position, mode, missing, remove_unknown);
  return length;
}

int32_t LOGICAL_NAMES::translate(char* text, int32_t size, int32_t length, int mode, int32_t* missing,
                                 int remove_unknown) {
  if (missing) *missing = 0;
  if (!text || size <= 0) {
    // force is cleared on every way out, so one forced translation cannot make the next ordinary
    // one reveal secured values.
    force = 0;
    return 0;
  }
  if (length > size) length = size;
  if (length < 0) length = 0;

  // Ends of the values being expanded, innermost last: a reference found
  // inside a value is nested one level deeper.
  int32_t nest[LOGNAMES_MAX_NESTING + 1];
  bool stopped = false;
  bool changed = true;
  std::vector<std::string> names;
  // Values are expanded within a pass, but a reference may form only around an inserted one. In
  // "$%A%X" with A = "B" the lone "$" is passed over first, the text becomes "$BX", and only the
  // next pass looks up BX.
  for (int32_t pass = 0; changed && !stopped; ++pass) {
    // Tested before names is cleared, so the trace line still has the names of the last full pass.
    if (pass == LOGNAMES_MAX_PASSES) {
      stopped = true;
      break;
    }
    changed = false;
    names.clear();
    int32_t depth = 0;
    int32_t p = 0;
    while (p < length && text[p] != '\0') {
      while (depth > 0 && nest[depth - 1] <= p) --depth;
      if (text[p] != '%' && text[p] != '$') {
        ++p;
        continue;
      }
      if (missing) *missing = 0;
      const int32_t before = length;
      REF_OUTCOME o = substitute_one(this, &LOGICAL_NAMES::lookup, text, size, length, p, mode, missing,
                                     remove_unknown);
      if (length != before) changed = true;
      if (missing && *missing != 0) {
        // An earlier replacement may have set changed; clearing it ends the outer loop too.
        // Replacements already made stay in the text.
        changed = false;
        break;
      }
      if (o.result == REF_RESULT::kept) continue;
      if (o.result == REF_RESULT::replaced) note_name(names, std::move(o.name));
      const int32_t delta = (o.result == REF_RESULT::replaced ? o.value_length : 0) - o.ref_length;
      // The open values end behind p, so their ends shift with the text. If "x%B%" was inserted at
      // 0 it ends at 4; replacing "%B%" by "long" adds 1 and moves the end to 5.
      for (int32_t i = 0; i < depth; ++i) nest[i] += delta;
      if (o.result == REF_RESULT::replaced && o.value_length > 0) {
        // Catches circles that never change the length: with A = "$A" each replacement puts the
        // same text back at the same place, and only the depth grows until the 33rd one stops the
        // translation.
        if (depth == LOGNAMES_MAX_NESTING) {
          stopped = true;
          break;
        }
        nest[depth++] = p + o.value_length;
      }
    }
  }
  if (stopped) {
    const LOGNAMES_SERVICES& s = g_services;
    double id = owner ? s.context_id(owner) : -1.0;
    std::string shown;
    for (const std::string& n : names) shown += (shown.empty() ? "" : ", ") + n;
    loggw_put(LOGGW_DEFAULT, id, LOGNAMES_CIRCULAR_TRACE, shown.c_str());
  }
  force = 0;
  while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\0')) --length;
  // Only the length shrinks: for "abc  " the result is 3 and the blanks remain in the buffer.
  // Callers that need a string terminate it at the returned length.
  return length;
}

int32_t LOGICAL_NAMES::translate_forced(char* text, int32_t size, int32_t length, int remove_unknown) {
  force = 1;
  return translate(text, size, length, 1, nullptr, remove_unknown);
}

int32_t lognames_translate(char* text, int32_t size, int32_t length, int mode, int32_t* missing,
                           int remove_unknown) {
  return lognames_current()->translate(text, size, length, mode, missing, remove_unknown);
}

int32_t lognames_translate_forced(char* text, int32_t size, int32_t length, int remove_unknown) {
  return lognames_current()->translate_forced(text, size, length, remove_unknown);
}

int32_t lognames_substitute_at(char* text, int32_t size, int32_t length, int32_t* position, int mode,
                               int32_t* missing, int remove_unknown) {
  return lognames_current()->substitute_at(text, size, length, position, mode, missing, remove_unknown);
}

// ---- The translator's path operations --------------------------------------------

std::string LOGICAL_NAMES::base_dir() {
  const LOGNAMES_SERVICES& s = g_services;
  const char* dir = owner ? s.app_base_dir(owner) : nullptr;
  if (!dir || !*dir) return {};
  char work[LOGNAMES_PATH_SIZE + 1] = {};
  copy_cut(work, dir, LOGNAMES_PATH_SIZE + 1);
  int32_t len = translate(work, LOGNAMES_PATH_SIZE, static_cast<int32_t>(std::strlen(work)), 1, nullptr, 1);
  // Built from the returned length, since work need not be terminated there.
  return std::string(work, static_cast<std::size_t>(len));
}

void LOGICAL_NAMES::split_path(char* name, char* folder, char* path) {
  path[LOGNAMES_PATH_SIZE] = '\0';
  int32_t len = translate(path, LOGNAMES_PATH_SIZE, static_cast<int32_t>(std::strlen(path)), 1, nullptr, 1);
  path[len] = '\0';
  int32_t cut = -1;
  for (int32_t i = 0; i < len; ++i) {
    char c = path[i];
    // The last match wins: "dir/sub/a.txt" is cut at index 7, giving the folder "dir/sub/" and the
    // name "a.txt". With no match cut stays -1 and the folder is empty.
    if (c == '/' || c == ')' || (c == '\\' && path_is_separator(path, i))) cut = i;
  }
  int32_t folder_length = cut + 1;
  std::memcpy(folder, path, static_cast<std::size_t>(folder_length));
  folder[folder_length] = '\0';
  std::memcpy(name, path + folder_length, static_cast<std::size_t>(len - folder_length));
  name[len - folder_length] = '\0';
}

void LOGICAL_NAMES::add_app_dir(char* path, int32_t size) {
  if (!path || size <= 0) return;
  if (!path_is_relative(path)) return;
  std::string dir = base_dir();
  const LOGNAMES_SERVICES& s = g_services;
  const char* raw = owner ? s.app_base_dir(owner) : nullptr;
  if (!raw || !*raw) return;
  // No separator is inserted, so the base directory has to end with its own. Joining in a separate
  // string keeps the path readable until it is overwritten.
  std::string joined = dir + path;
  if (joined.size() > 521) joined.resize(521);
  if (joined.size() > static_cast<std::size_t>(size - 1)) joined.resize(static_cast<std::size_t>(size - 1));
  std::memcpy(path, joined.data(), joined.size());
  path[joined.size()] = '\0';
}

int LOGICAL_NAMES::strip_app_dir(const char* path, const char** rest) {
  *rest = path;
  const LOGNAMES_SERVICES& s = g_services;
  const char* raw = owner ? s.app_base_dir(owner) : nullptr;
  if (!raw || !*raw || path_has_scheme(path)) return 1;
  std::string dir = base_dir();
  std::size_t len = std::strlen(path);
  // With the base "C:\App\" the path "c:\app\img\a.png" leaves "img\a.png". A base that translates
  // to nothing also matches, with rest still at the start of the path.
  if (len > 0 && len >= dir.size() && starts_nocase(path, dir.c_str(), dir.size())) {
    *rest = path + dir.size();
    return 1;
  }
  bool absolute = path[0] == '\\' || path[0] == '/' || (len >= 2 && path[1] == ':');
  return absolute && len > 1 ? 0 : 1;
}

void LOGICAL_NAMES::file_reference(const char* name, std::string& out, int file_url) {
  out.clear();
  if (!name || !*name) return;
  const std::size_t name_length = std::strlen(name);
  std::string work(name_length + LOGNAMES_PATH_SIZE + 1, '\0');
  std::memcpy(work.data(), name, name_length);
  int32_t len = static_cast<int32_t>(name_length);
  // Names of 261 characters or more are used untranslated, as they would be cut to the translation
  // size.
  if (name_length < static_cast<std::size_t>(LOGNAMES_PATH_SIZE))
    len = translate(work.data(), LOGNAMES_PATH_SIZE, len, 1, nullptr, 1);
  work.resize(static_cast<std::size_t>(len));

  std::string prefix;
  std::string body;
  if (path_has_scheme(work.c_str())) {
    body = work;
  } else {
    const char* rest = nullptr;
    strip_app_dir(work.c_str(), &rest);
    // The pointer, not the return value, decides: strip_app_dir also returns 1 for relative paths,
    // but moves rest only when it removed something.
    bool began_with_base = rest != work.c_str();
    if (file_url) {
      prefix = "file:///";
      if (began_with_base) {
        body = work;
      } else {
        std::string joined = work;
        // The added zero bytes are the room in which add_app_dir puts the base directory in front.
        joined.resize(work.size() + 522, '\0');
        add_app_dir(joined.data(), static_cast<int32_t>(joined.size()));
        // Taken up to the first NUL, which drops the unused padding.
        body = joined.c_str();
      }
    } else {
      body = rest;
      const LOGNAMES_SERVICES& s = g_services;
      ENV_RECORD* env = owner ? s.env(owner) : nullptr;
      if (env && env->special_conv_add_slash && (body.empty() || body[0] != '/')) prefix.assign(1, '/');
    }
  }
  out = prefix + body;
  // A backslash byte that is the second half of a double-byte character is left alone, as
  // replacing it would change the character.
  for (std::size_t i = 0; i < out.size(); ++i)
    if (out[i] == '\\' && !dbcs_is_trail(out.c_str(), static_cast<int32_t>(i))) out[i] = '/';
}

// ---- Plain path functions ------------------------------------------------------

int path_has_scheme(const char* path) {
  if (!path) return 0;
  int32_t i = 0;
  while (is_alnum(path[i])) ++i;
  // Two characters are the minimum so that a drive letter is no scheme: "C:/x" stops at i = 1 and
  // gives 0, "http:" at i = 4 and gives 1.
  return i >= 2 && path[i] == ':' ? 1 : 0;
}

int path_is_relative(const char* path) {
  if (!path || !*path) return 1;
  return path[0] == '[' || path_has_scheme(path) ? 0 : 1;
}

void path_split_alloc(const char* path, char** folder, char** name) {
  *folder = nullptr;
  *name = nullptr;
  if (!path || !*path) return;
  const int32_t len = static_cast<int32_t>(std::strlen(path));
  int32_t cut = -1;
  // Unlike split_path, a ")" does not end the folder here, and logical names are not translated.
  for (int32_t i = 0; i < len; ++i)
    if (path[i] == '/' || (path[i] == '\\' && path_is_separator(path, i))) cut = i;
  if (cut >= 0) {
    *folder = static_cast<char*>(mem_zalloc(cut + 2));
    // No NUL is copied; the block's zero filling supplies it. "a/b.txt" has cut = 1, so the folder
    // takes 3 bytes for "a/" and the name 6 for "b.txt".
    std::memcpy(*folder, path, static_cast<std::size_t>(cut + 1));
  }
  const int32_t rest = len - (cut + 1);
  if (rest > 0) {
    *name = static_cast<char*>(mem_zalloc(rest + 1));
    std::memcpy(*name, path + cut + 1, static_cast<std::size_t>(rest));
  }
}

int path_add_separator(char* text, int32_t position, int backslash) {
  if (position > 0) {
    char c = text[position - 1];
    // After a closing "%" nothing is added, so the value of "%DIR%" must bring its own separator.
    // A trail byte that merely looks like one of these characters does not count.
    if ((c == '\\' || c == '/' || c == '%') && !dbcs_is_trail(text, position - 1)) return 0;
  }
  // The buffer needs two bytes from the position on. At position 0 the separator is written
  // without a look back.
  text[position] = backslash ? '\\' : '/';
  text[position + 1] = '\0';
  return 1;
}

int path_name_check(char* text, int32_t length) {
  if (!text || length < 0) return 0;
  int32_t end = 0;
  while (end < length && text[end] != '\0') {
    // As signed values, bytes from 128 up would be negative and be refused as control characters.
    unsigned char c = static_cast<unsigned char>(text[end]);
    if (c < 32 || c == '?' || c == '*' || c == '<' || c == '>') return 0;
    ++end;
  }
  int32_t lead = 0;
  while (lead < end && text[lead] == ' ') ++lead;
  if (lead > 0) {
    // Reached only after the whole text has passed, so a refused text is unchanged. "  ab " moves
    // to "ab" followed by blanks and is cut to "ab"; a text of blanks alone becomes empty and
    // still gives 1.
    std::memmove(text, text + lead, static_cast<std::size_t>(end - lead));
    std::memset(text + end - lead, ' ', static_cast<std::size_t>(lead));
  }
  int32_t keep = end - lead;
  while (keep > 0 && text[keep - 1] == ' ') --keep;
  text[keep] = '\0';
  return 1;
}

// ---- Files by name ---------------------------------------------------------------

int lognames_file_open(int* index, const char* name, char access, char share) {
  if (!name || !*name) return FILE_ERR_MISSING;
  char translated[FILE_NAME_ROOM];
  char in_engine[FILE_NAME_ROOM];
  lognames_file_forms(nullptr, name, translated, in_engine);
  // The engine form is used without a check of its own, so a name that exists in neither place is
  // opened there.
  const char* use = file_check_exists(translated) == FILE_OK ? translated : in_engine;
  const LOGNAMES_SERVICES& s = g_services;
  GCTX* main = s.main();
  FILE_TBL* table = main ? s.file_table(main) : nullptr;
  if (!table) return FILE_ERR_OPEN;
  return table->open(index, use, access, share);
}

int lognames_file_replace(const char* new_file, const char* target) {
  char new_own[FILE_NAME_ROOM], new_engine[FILE_NAME_ROOM];
  char target_own[FILE_NAME_ROOM], target_engine[FILE_NAME_ROOM];
  lognames_file_forms(nullptr, new_file, new_own, new_engine);
  lognames_file_forms(nullptr, target, target_own, target_engine);
  // Kept because it decides twice: which new file is moved, and where a target that does not exist
  // yet goes. A new file found only under its engine form thus gets a target in the engine's
  // folder too.
  const bool new_own_exists = file_check_exists(new_own) == FILE_OK;
  const char* target_path;
  if (file_check_exists(target_own) == FILE_OK)
    target_path = target_own;
  else if (file_check_exists(target_engine) == FILE_OK)
    target_path = target_engine;
  else
    target_path = new_own_exists ? target_own : target_engine;
  const char* new_path = new_own_exists ? new_own : new_engine;
  return g_fm.file_move(new_path, target_path);
}

void lognames_file_path(const char* name, char* out) {
  char translated[FILE_NAME_ROOM];
  char in_engine[FILE_NAME_ROOM];
  lognames_file_forms(nullptr, name, translated, in_engine);
  // The engine form must exist to be chosen; when neither file exists the translated name is
  // returned, where lognames_file_open would take the engine form.
  const bool use_engine = file_check_exists(translated) != FILE_OK && file_check_exists(in_engine) == FILE_OK;
  copy_cut(out, use_engine ? in_engine : translated, FILE_NAME_ROOM);
}
