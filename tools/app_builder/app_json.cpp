/*
 * Reads the JSON description of an application into an APP_DESC and refuses what does not fit.
 * app_desc_parse parses the text and calls read_app, whose readers take one JSON object each
 * through an OBJ, which converts and range-checks members and rejects unread keys. When the whole
 * tree is read, check resolves names and numbers across objects and stores the found indexes and
 * levels in the description. The first problem is thrown as DESC_ERROR with its JSON path and
 * becomes the returned message. A component with a "source" sends its own description through the
 * same path.
 */
#include "app_builder/app_json.h"

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/text/cp1252_utf8.h"
#include "fm/def/stor_conv.h"

namespace {

using json = nlohmann::json;

// The first problem found; thrown up to app_desc_parse.
struct DESC_ERROR {
  DESC_PATH path;
  std::string what;
};

// An empty path is the root of the document and is shown as "/". Since this never returns, lookup
// functions can end with a call to it in place of a return value.
[[noreturn]] void fail(const DESC_PATH& path, const std::string& what) { throw DESC_ERROR{path.empty() ? "/" : path, what}; }

// Builds the next step of a JSON pointer. The two characters with a meaning in a pointer are
// escaped, so the key "a/b" becomes "a~1b" and cannot be taken for two steps.
std::string child(const DESC_PATH& path, const std::string& key) {
  std::string k;
  for (char c : key) {
    if (c == '~')
      k += "~0";
    else if (c == '/')
      k += "~1";
    else
      k += c;
  }
  return path + "/" + k;
}
std::string child(const DESC_PATH& path, std::size_t i) { return path + "/" + std::to_string(i); }

// A text of the description as the control file holds it: in the engine's
// code page. A character the code page lacks is refused, with its path.
std::string engine_text(const std::string& utf8, const DESC_PATH& path) {
  // ASCII bytes are the same in both encodings, so such texts skip the conversion.
  if (cp1252::ascii(utf8.data(), utf8.size())) return utf8;
  std::string out;
  std::size_t bad = 0;
  if (!cp1252::from_utf8_exact(utf8, &out, &bad)) {
    uint32_t ch = 0;
    // bad is the byte offset of the first character that could not be converted. Decoding it again
    // tells two cases apart: broken UTF-8, where only the offset can be shown, and a valid
    // character, which is quoted with its code point.
    const std::size_t len =
        cp1252::utf8_next(reinterpret_cast<const uint8_t*>(utf8.data()) + bad, utf8.size() - bad, &ch);
    char what[96];
    if (ch == UINT32_MAX)
      std::snprintf(what, sizeof what, "holds bytes that are not UTF-8 at byte %zu", bad);
    else
      std::snprintf(what, sizeof what, "holds U+%04X \"%s\", which the engine's code page (Windows-1252) lacks",
                    static_cast<unsigned>(ch), utf8.substr(bad, len).c_str());
    fail(path, what);
  }
  return out;
}

// One JSON object being read: every key must be read (or is refused as
// unknown at the end).
class OBJ {
 public:
  // Holds a reference to the JSON value, so that value must outlive the OBJ. The type is checked
  // here, which lets the other methods use j_ as an object without testing again.
  OBJ(const json& j, DESC_PATH path) : j_(j), path_(std::move(path)) {
    if (!j_.is_object()) fail(path_, "expected an object");
  }
  const DESC_PATH& path() const { return path_; }
  // Asks without marking the key as read. A key that is tested here and not fetched by another
  // method is still refused by done().
  bool has(const char* key) const { return j_.contains(key); }
  // Records the key before looking it up. The other readers go through here, and that record is
  // what done() compares with the keys present.
  const json* get(const char* key) {
    seen_.insert(key);
    auto it = j_.find(key);
    return it == j_.end() ? nullptr : &*it;
  }
  const json& need(const char* key) {
    const json* v = get(key);
    if (!v) fail(path_, std::string("\"") + key + "\" is missing");
    return *v;
  }
  DESC_PATH at(const char* key) const { return child(path_, key); }

  // A text member in the engine's code page.
  std::string text(const char* key, const std::string& dflt = std::string(), bool required = false) {
    const json* v = required ? &need(key) : get(key);
    if (!v) return dflt;
    // The conversion happens before the callers check their length limits, so those limits count
    // code page bytes: an "é" takes two bytes in the JSON file and one here.
    return engine_text(utf8_text(key, dflt, required), at(key));
  }
  // A text member as the description gives it (UTF-8): what the builder
  // writes into a database or uses as a path of its own.
  std::string utf8_text(const char* key, const std::string& dflt = std::string(), bool required = false) {
    const json* v = required ? &need(key) : get(key);
    if (!v) return dflt;
    if (!v->is_string()) fail(at(key), "expected a text");
    return v->get<std::string>();
  }
  // The range applies to a value that is written, not to dflt. integer("expr", 0, 1, 32767)
  // returns 0 for an absent key but refuses a written 0, which is how most callers can treat 0 as
  // "not given".
  int32_t integer(const char* key, int32_t dflt, int64_t lo, int64_t hi, bool required = false) {
    const json* v = required ? &need(key) : get(key);
    if (!v) return dflt;
    if (!v->is_number_integer()) fail(at(key), "expected a whole number");
    const int64_t n = v->get<int64_t>();
    if (n < lo || n > hi)
      fail(at(key), "must lie between " + std::to_string(lo) + " and " + std::to_string(hi) + " (is " +
                        std::to_string(n) + ")");
    return static_cast<int32_t>(n);
  }
  // A reference to an object (app_desc.h): a whole number, the id of this
  // description's object, or {component, id}, the public id under which a
  // component publishes it (*comp its component, else 0).
  int32_t object_ref(const char* key, int32_t* comp, bool required = false) {
    *comp = 0;
    const json* v = required ? &need(key) : get(key);
    if (!v) return 0;
    // The plain form allows 0 for an optional reference, meaning none, and demands at least 1 for
    // a required one. In the object form both members are required and start at 1, so a component
    // of 0 reliably means the application's own object.
    if (!v->is_object()) return integer(key, 0, required ? 1 : 0, INT32_MAX, required);
    OBJ r(*v, at(key));
    *comp = r.integer("component", 0, 1, INT32_MAX, true);
    const int32_t id = r.integer("id", 0, 1, INT32_MAX, true);
    r.done();
    return id;
  }
  double number(const char* key, double dflt) {
    const json* v = get(key);
    if (!v) return dflt;
    if (!v->is_number()) fail(at(key), "expected a number");
    return v->get<double>();
  }
  bool boolean(const char* key, bool dflt) {
    const json* v = get(key);
    if (!v) return dflt;
    if (!v->is_boolean()) fail(at(key), "expected true or false");
    return v->get<bool>();
  }
  char letter(const char* key, char dflt, const char* allowed) {
    const json* v = get(key);
    if (!v) return dflt;
    // The text must hold exactly one character, and upper and lower case differ. dflt is not
    // tested against allowed, so callers can pass 0 to learn that the letter was absent.
    if (!v->is_string() || v->get<std::string>().size() != 1 ||
        !std::strchr(allowed, v->get<std::string>()[0]))
      fail(at(key), std::string("expected one of the letters ") + allowed);
    return v->get<std::string>()[0];
  }
  // A value-or-expression member: "Y", "N" (the letter) or an expression
  // number (its complement); absent, *out stays.
  void yes_no(const char* key, int32_t* out) {
    const json* v = get(key);
    if (!v) return;
    if (v->is_string() && (*v == "Y" || *v == "N"))
      *out = v->get<std::string>()[0];
    else if (v->is_number_integer() && v->get<int64_t>() >= 1 && v->get<int64_t>() <= 32767)
      *out = -v->get<int32_t>();
    else
      fail(at(key), "expected \"Y\", \"N\" or an expression number");
  }
  std::string choice(const char* key, const std::vector<std::string>& allowed, bool required) {
    const std::string t = text(key, std::string(), required);
    // An absent optional member returns the empty text. A member written as "" goes on to the
    // comparison and is refused, unless the empty text is among the allowed ones.
    if (t.empty() && !required && !has(key)) return t;
    for (const std::string& a : allowed)
      if (a == t) return t;
    std::string list;
    for (const std::string& a : allowed) list += (list.empty() ? "" : ", ") + ("\"" + a + "\"");
    fail(at(key), "\"" + t + "\" is not one of " + list);
  }
  // Each element of an array member (absent: none).
  template <class F>
  void each(const char* key, F f) {
    const json* v = get(key);
    if (!v) return;
    if (!v->is_array()) fail(at(key), "expected a list");
    for (std::size_t i = 0; i < v->size(); ++i) f((*v)[i], child(at(key), i));
  }
  // Refuses the keys nobody read.
  void done() const {
    for (auto it = j_.begin(); it != j_.end(); ++it)
      if (!seen_.count(it.key())) fail(child(path_, it.key()), "unknown member \"" + it.key() + "\"");
  }

 private:
  const json& j_;
  DESC_PATH path_;
  std::set<std::string> seen_;
};

// Starts at 1 because index 0 serves as "no storage named" in FIELD_DESC: read_field tests
// f.storage for zero.
int32_t storage_by_name(const std::string& name, const DESC_PATH& path) {
  for (int i = 1; i < STOR_TYPE_COUNT; ++i)
    if (name == STORAGE_TYPES[i].name) return i;
  fail(path, "\"" + name + "\" is not a storage type");
}

const char* const ATTRS = "ANBDTMO";

// A text or the expression giving it, one of the two (neither: empty and
// 0; required: one must be given). A text is 1 to room characters.
void text_or_expr(OBJ& o, const char* key, const char* expr_key, std::size_t room, bool required, std::string* text,
                  int32_t* expr) {
  if (o.has(key) && o.has(expr_key))
    fail(o.at(expr_key), std::string("\"") + key + "\" and \"" + expr_key + "\" exclude each other");
  if (required && !o.has(key) && !o.has(expr_key))
    fail(o.path(), std::string("\"") + key + "\" or \"" + expr_key + "\" is missing");
  *expr = o.integer(expr_key, 0, 1, 32767);
  if (!o.has(key)) return;
  *text = o.text(key);
  if (text->empty() || text->size() > room)
    fail(o.at(key), "needs 1 to " + std::to_string(room) + " characters");
}

// A browser command: a web-online name with its argument, value and
// condition, or a link (a program call or a URL).
MERGE_CMD_DESC read_merge_command(const json& j, const DESC_PATH& path) {
  OBJ c(j, path);
  MERGE_CMD_DESC cmd;
  cmd.path = path;
  cmd.name = c.text("name", std::string(), true);
  if (cmd.name.empty() || cmd.name.size() > 30) fail(c.at("name"), "needs 1 to 30 characters");
  text_or_expr(c, "argument", "argument_expr", 30, false, &cmd.argument, &cmd.argument_expr);
  cmd.value_expr = c.integer("value_expr", 0, 1, 32767);
  cmd.condition_expr = c.integer("condition_expr", 0, 1, 32767);
  if (const json* l = c.get("link")) {
    OBJ link(*l, c.at("link"));
    // Compares two yes/no answers: equal means that both kinds of target were named, or neither.
    // Either way the link is refused.
    if (link.has("program") == (link.has("url") || link.has("url_expr")))
      fail(link.path(), "a link names a \"program\" or a \"url\" (or \"url_expr\")");
    if (link.has("program")) {
      cmd.link_kind = 1;
      cmd.application = link.text("application", std::string(), true);
      cmd.program = link.text("program", std::string(), true);
      // The parameters are kept as they stand in the JSON text, without the conversion that text()
      // does.
      link.each("parameters", [&](const json& ep, const DESC_PATH& pp) {
        if (!ep.is_string()) fail(pp, "expected a text");
        cmd.parameters.push_back(ep.get<std::string>());
      });
      // A program link takes its target as a text alone; "target_expr" is not read in this branch
      // and done() refuses it.
      cmd.target = link.text("target");
    } else {
      cmd.link_kind = 2;
      text_or_expr(link, "url", "url_expr", 2048, true, &cmd.url, &cmd.url_expr);
      text_or_expr(link, "target", "target_expr", 260, false, &cmd.target, &cmd.target_expr);
    }
    link.done();
    // This test needs the argument and value read above. A condition remains allowed beside a
    // link.
    if (cmd.argument_expr || !cmd.argument.empty() || cmd.value_expr)
      fail(c.at("link"), "a command with a link has no argument or value");
  }
  c.done();
  return cmd;
}

// A merge form's browser commands: objects, their events (by name), and
// the commands of each event.
std::vector<MERGE_OBJECT_DESC> read_merge_objects(OBJ& o) {
  static const char* const kEvents[] = {"abort",  "blur",     "change", "click", "error",  "focus", "mouseout", "mouseover",
                                        "reset",  "select",   "dblclick", "help", "load", "unload", "keypress"};
  // Runs parallel to kEvents: "abort" at index 0 has the letter A, "click" at index 3 has K,
  // "keypress" at index 14 has P. An event added to one array needs its letter at the same index
  // in the other.
  static const char kLetters[] = "ABCKEFMORSDHLUP";
  std::vector<MERGE_OBJECT_DESC> objects;
  o.each("objects", [&](const json& e, const DESC_PATH& p) {
    OBJ ob(e, p);
    MERGE_OBJECT_DESC obj;
    obj.path = p;
    text_or_expr(ob, "name", "name_expr", 30, true, &obj.name, &obj.name_expr);
    ob.each("events", [&](const json& ee, const DESC_PATH& pe) {
      OBJ ev(ee, pe);
      MERGE_EVENT_DESC event;
      event.path = pe;
      const std::string name =
          ev.choice("event", std::vector<std::string>(std::begin(kEvents), std::end(kEvents)), true);
      for (std::size_t i = 0; i < std::size(kEvents); ++i)
        if (name == kEvents[i]) event.letter = kLetters[i];
      event.condition_expr = ev.integer("condition_expr", 0, 1, 32767);
      ev.each("commands", [&](const json& ec, const DESC_PATH& pc) {
        event.commands.push_back(read_merge_command(ec, pc));
      });
      ev.done();
      obj.events.push_back(std::move(event));
    });
    ob.done();
    objects.push_back(std::move(obj));
  });
  return objects;
}

// A template merge form: the template, the tokens around its tags, the
// XML escape, the tags.
MERGE_DESC read_merge(const json& j, const DESC_PATH& path) {
  OBJ o(j, path);
  MERGE_DESC m;
  m.path = path;
  m.present = true;
  text_or_expr(o, "template", "template_expr", 260, true, &m.template_file, &m.template_expr);
  text_or_expr(o, "prefix", "prefix_expr", 5, false, &m.prefix, &m.prefix_expr);
  text_or_expr(o, "suffix", "suffix_expr", 5, false, &m.suffix, &m.suffix_expr);
  if (o.has("xml") && o.has("xml_expr")) fail(o.at("xml_expr"), "\"xml\" and \"xml_expr\" exclude each other");
  m.xml = o.boolean("xml", false);
  m.xml_expr = o.integer("xml_expr", 0, 1, 32767);
  o.each("tags", [&](const json& e, const DESC_PATH& p) {
    OBJ t(e, p);
    MERGE_TAG_DESC tag;
    tag.path = p;
    text_or_expr(t, "name", "name_expr", 30, true, &tag.name, &tag.name_expr);
    // A tag may also have neither of the two; just giving both is an error.
    if (t.has("column") && t.has("expr")) fail(t.at("expr"), "a tag's value is its \"column\" or its \"expr\"");
    tag.column = t.text("column");
    tag.expr = t.integer("expr", 0, 1, 32767);
    if (t.has("picture") && t.has("picture_expr"))
      fail(t.at("picture_expr"), "\"picture\" and \"picture_expr\" exclude each other");
    // Keeps a picture written as "" apart from one that is absent, which the text alone could not
    // show.
    tag.has_picture = t.has("picture");
    tag.picture = t.text("picture");
    if (tag.picture.size() > 30) fail(t.at("picture"), "is longer than 30 characters");
    tag.picture_expr = t.integer("picture_expr", 0, 1, 32767);
    t.done();
    m.tags.push_back(std::move(tag));
  });
  m.objects = read_merge_objects(o);
  o.done();
  return m;
}

// A web-online response form: its browser commands, written one a line.
MERGE_DESC read_webonline(const json& j, const DESC_PATH& path) {
  OBJ o(j, path);
  MERGE_DESC m;
  m.path = path;
  m.present = true;
  m.webonline = true;
  o.each("commands", [&](const json& e, const DESC_PATH& p) { m.commands.push_back(read_merge_command(e, p)); });
  // A list that is missing and one that is empty both end here, because each() does nothing for an
  // absent key.
  if (m.commands.empty()) fail(o.at("commands"), "a web-online response form needs at least one command");
  o.done();
  return m;
}

// Describes how the values of one field are generated. Just the members that belong to the kind
// are read, so a "pick" list on a "serial" field, for example, is refused by done().
DATA_GEN_DESC read_gen(const json& j, const DESC_PATH& path) {
  OBJ o(j, path);
  DATA_GEN_DESC g;
  g.path = path;
  g.kind = o.choice("kind", {"serial", "int", "number", "pick", "text", "ref", "date", "const"}, true);
  if (g.kind == "serial") {
    g.per = o.text("per");
  } else if (g.kind == "int" || g.kind == "number") {
    g.lo = o.number("lo", 0);
    g.hi = o.number("hi", 0);
    // Equal bounds are accepted and give a range of one value. Both default to 0, so naming a
    // negative "hi" alone is refused.
    if (g.hi < g.lo) fail(o.at("hi"), "must not be below \"lo\"");
    // An "int" gets 0 decimals and may not carry "dec"; a "number" without it gets 2.
    g.dec = g.kind == "number" ? o.integer("dec", 2, 0, 9) : 0;
  } else if (g.kind == "pick") {
    o.each("pick", [&](const json& e, const DESC_PATH& p) {
      if (!e.is_string()) fail(p, "expected a text");
      g.pick.push_back(e.get<std::string>());
    });
    if (g.pick.empty()) fail(o.at("pick"), "needs at least one text");
  } else if (g.kind == "text" || g.kind == "const") {
    // Generated data is written into a database as the description gives it, so the text stays
    // UTF-8 and characters outside the engine's code page are accepted.
    g.pattern = o.utf8_text("text", std::string(), true);
  } else if (g.kind == "ref") {
    g.ref_file = o.integer("file", 0, 1, INT32_MAX, true);
    g.ref_field = o.text("field", std::string(), true);
  } else if (g.kind == "date") {
    g.from = o.text("from", std::string(), true);
    g.to = o.text("to", std::string(), true);
    for (const std::string* d : {&g.from, &g.to}) {
      int y = 0, m = 0, day = 0;
      char rest = 0;
      // The fourth conversion succeeds just when something follows the day, so a count of exactly
      // 3 also rules out trailing text: 2024-01-15 gives 3, 2024-01-15x gives 4 and is refused.
      if (std::sscanf(d->c_str(), "%4d-%2d-%2d%c", &y, &m, &day, &rest) != 3 || y < 1 || m < 1 || m > 12 ||
          day < 1 || day > 31)
        fail(o.at(d == &g.from ? "from" : "to"), "expected a date YYYY-MM-DD");
    }
    if (g.to < g.from) fail(o.at("to"), "must not be before \"from\"");
  }
  o.done();
  return g;
}

// Serves data-file fields and virtual columns with named set, and a model's field properties
// without it; then the name may be missing, and read_app refuses one that is given.
FIELD_DESC read_field(const json& j, const DESC_PATH& path, bool named) {
  OBJ o(j, path);
  FIELD_DESC f;
  f.path = path;
  f.name = o.text("name", std::string(), named);
  if (named && f.name.empty()) fail(o.at("name"), "must not be empty");
  if (f.name.size() > 31) fail(o.at("name"), "is longer than 31 characters");
  f.attribute = o.letter("attribute", 'A', ATTRS);
  f.picture = o.text("picture");
  if (o.has("storage")) f.storage = storage_by_name(o.text("storage"), o.at("storage"));
  // Each storage type belongs to one attribute and the two must agree. The exception is attribute
  // M, which may also use a storage of attribute A. A storage of 0 skips the test, leaving the
  // choice to app_default_storage.
  if (f.storage && STORAGE_TYPES[f.storage].attribute != f.attribute &&
      !(f.attribute == 'M' && STORAGE_TYPES[f.storage].attribute == 'A'))
    fail(o.at("storage"), std::string("storage \"") + STORAGE_TYPES[f.storage].name + "\" does not hold attribute " +
                              f.attribute);
  // 0 stands for "not given" here; app_field_length then derives the length from storage and
  // picture.
  f.length = o.integer("length", 0, 0, 32767);
  f.whole = o.integer("whole", 0, 0, 38);
  f.dec = o.integer("dec", 0, 0, 38);
  f.negative = o.boolean("negative", false);
  f.db_name = o.text("db_name");
  f.model = o.object_ref("model", &f.model_comp);
  f.com_class = o.text("com_class");
  if (!f.com_class.empty()) {
    unsigned d[11];
    char close = 0;
    if (f.attribute != 'O') fail(o.at("com_class"), "only a blob field holds a COM object");
    // Eleven hex groups and the closing brace make 12 conversions. A text that breaks off after
    // the last group yields 11, so the brace is read as a character of its own to prove that it is
    // there.
    if (std::sscanf(f.com_class.c_str(), "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x%c", &d[0], &d[1], &d[2], &d[3], &d[4],
                    &d[5], &d[6], &d[7], &d[8], &d[9], &d[10], &close) != 12 || close != '}')
      fail(o.at("com_class"), "must be a class id {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}");
  }
  if (const json* g = o.get("gen")) f.gen = read_gen(*g, o.at("gen"));
  o.done();
  return f;
}

EXPR_DESC read_expr(const json& j, const DESC_PATH& path) {
  EXPR_DESC e;
  e.path = path;
  // The short form is a bare string; the object form is needed for hex code or a requested type.
  if (j.is_string()) {
    e.text = engine_text(j.get<std::string>(), path);
  } else {
    OBJ o(j, path);
    e.text = o.text("text");
    e.hex = o.text("hex");
    e.type = o.letter("type", ' ', "ANBDTMOLU");
    // Equal emptiness means that both or neither were given, and either is refused. The check
    // after the branches is still needed for the short form, where the text may be "".
    if (e.text.empty() == e.hex.empty()) fail(path, "give either \"text\" or \"hex\"");
    o.done();
  }
  if (e.text.empty() && e.hex.empty()) fail(path, "the expression is empty");
  return e;
}

// The arguments of a call or a raise: {column} (by reference) or {expr}
// (by value); value_only (calls) never writes a column back; a remote
// call's arguments carry their names.
void read_args(OBJ& o, OPERATION_DESC& op, bool value_only, bool named = false) {
  o.each("args", [&](const json& x, const DESC_PATH& xp) {
    OBJ a(x, xp);
    COM_OPERAND_DESC d;
    d.path = xp;
    d.column = a.text("column", std::string(), false);
    d.expr = a.integer("expr", 0, 1, 32767);
    if (named) {
      d.name = a.text("name", std::string(), false);
      if (d.name.size() > 255) fail(a.at("name"), "must hold at most 255 characters");
    }
    if (value_only) d.value_only = a.boolean("value_only", false);
    // An expression number of 0 means none, so the comparison accepts exactly one of the two.
    if (d.column.empty() == (d.expr == 0)) fail(xp, "an argument names either \"column\" or \"expr\"");
    if (d.value_only && d.expr) fail(a.at("value_only"), "an expression argument is never written back");
    a.done();
    op.args.push_back(std::move(d));
  });
}

// A raise: the user event `event`, or an internal event by its `action`
// code, a `key`, or the `public` event whose name an expression gives; the
// wait as true/false or the expression deciding it; the context it is
// queued into; its arguments.
// "wait": true or false, or the number of the expression that decides.
void read_wait(OBJ& o, OPERATION_DESC& op) {
  const json* w = o.get("wait");
  if (!w) return;
  if (w->is_boolean())
    op.wait = w->get<bool>();
  else if (w->is_number_integer() && w->get<int64_t>() >= 1 && w->get<int64_t>() <= 32767)
    op.wait_expr = w->get<int32_t>();
  else
    fail(o.at("wait"), "expected true, false or an expression number");
}

void read_raise(OBJ& o, OPERATION_DESC& op) {
  op.event = o.text("event");
  const int32_t action = o.integer("action", 0, 1, 65535);
  const int32_t key = o.integer("key", 0, 1, 255);
  const int32_t pub = o.integer("public", 0, 1, 32767);
  const int named = !op.event.empty() + (action != 0) + (key != 0) + (pub != 0);
  if (named != 1) fail(o.path(), "a raise names one of \"event\", \"action\", \"key\" or \"public\"");
  op.raise_kind = action ? 'I' : key ? 'S' : pub ? 'P' : 'U';
  op.raise_code = action ? action : key ? key : pub;
  read_wait(o, op);
  op.destination = o.integer("destination", 0, 1, 32767);
  // Waiting makes no sense for an event that another context takes from its queue, so either form
  // of it is refused. read_wait must have run before this.
  if (op.destination && (op.wait || op.wait_expr))
    fail(o.at("destination"), "an event raised into another context is queued (no \"wait\")");
  read_args(o, op, false);
}

// An input: the form read into and the I/O file read from, the layout
// letter and its separator.
void read_input(OBJ& o, OPERATION_DESC& op) {
  op.form = o.text("form", std::string(), true);
  op.file = o.integer("file", 1, 1, 32767);
  op.layout = o.letter("layout", 'C', "CSD");
  const std::string sep = o.text("separator", ",");
  // Measured after conversion to the code page, so a separator such as "§" counts as one character
  // although it takes two bytes in UTF-8.
  if (sep.size() != 1) fail(o.at("separator"), "must be one character");
  op.separator = sep[0];
}

// A component's settings: {key: value} with the keys of the component
// keyword table; a number ("Century", "BatchPaintTime", "IdleTime"), "Y"
// or "N", or the date mode's letter ("DateMode").
void read_comp_settings(const json& j, const DESC_PATH& path, COMPONENT_DESC& cd) {
  if (!j.is_object()) fail(path, "expected an object");
  for (auto it = j.begin(); it != j.end(); ++it) {
    const DESC_PATH at = child(path, it.key());
    const auto row = std::find(COMP_SETTING_KEYS, COMP_SETTING_KEYS + COMP_SETTING_COUNT, it.key());
    if (row == COMP_SETTING_KEYS + COMP_SETTING_COUNT) fail(at, "unknown member \"" + it.key() + "\"");
    // The position in COMP_SETTING_KEYS is the kind that is stored and that picks the rule for the
    // value below. Reordering that table would change both.
    const int32_t kind = static_cast<int32_t>(row - COMP_SETTING_KEYS);
    if (!it.value().is_string()) fail(at, "expected a text");
    // Numbers are expected as texts too: "1920" is accepted, a bare 1920 is refused above.
    const std::string v = engine_text(it.value().get<std::string>(), at);
    if (kind == 0 || kind == 1 || kind == 5) {
      if (v.empty() || v.size() > 9 || v.find_first_not_of("0123456789") != std::string::npos)
        fail(at, "expected a whole number of at most 9 digits");
    } else if (kind == 8) {
      if (v.size() != 1) fail(at, "expected the date mode's letter");
    } else if (v != "Y" && v != "N") {
      fail(at, "expected \"Y\" or \"N\"");
    }
    cd.settings.emplace_back(kind, v);
  }
}

// A handler of a control of the online form: its column's prefix,
// suffix, verification or change.
bool control_handler(const HANDLER_DESC& h) { return h.when.rfind("control_", 0) == 0; }

// "op" decides which further members are read, and done() refuses those of another operation.
// Names are merely stored here: the indexes and levels they stand for are filled in by check_task,
// once the whole description is known.
OPERATION_DESC read_op(const json& j, const DESC_PATH& path) {
  OBJ o(j, path);
  OPERATION_DESC op;
  op.path = path;
  op.op = o.choice("op",
                   {"update", "evaluate", "call", "output", "input", "block", "loop", "else", "end_block", "raise", "com",
                    "remote", "message", "command", "field", "link"},
                   true);
  op.cond = o.integer("cond", 0, 0, 32767);
  if (op.op == "field") {
    op.column = o.text("column", std::string(), true);
  } else if (op.op == "link") {
    op.link = o.integer("link", 0, 1, 32767, true);
  } else if (op.op == "update") {
    op.column = o.text("column", std::string(), true);
    op.expr = o.integer("expr", 0, 1, 32767, true);
    op.incremental = o.boolean("incremental", false);
  } else if (op.op == "evaluate") {
    op.expr = o.integer("expr", 0, 1, 32767, true);
    op.column = o.text("column", std::string(), false);
  } else if (op.op == "block" || op.op == "loop") {
    op.expr = o.integer("expr", 0, 1, 32767, true);
  } else if (op.op == "message" || op.op == "command") {
    op.text = o.text("text");
    op.expr = o.integer("expr", 0, 1, 32767);
    // Exactly one of the two has to be given; an expression number of 0 counts as absent.
    if (op.text.empty() == (op.expr == 0)) fail(path, "give either \"text\" or \"expr\"");
    const std::size_t room = op.op == "message" ? 499 : 2048;
    if (op.text.size() > room) fail(o.at("text"), "must hold at most " + std::to_string(room) + " characters");
    if (op.op == "message") {
      op.warning = o.boolean("warning", false);
      op.box = o.boolean("box", false);
    } else {
      op.wait = o.boolean("wait", false);
      // The member "result" is stored in column, as for calls and remote calls, so the later code
      // finds the receiving column in one place.
      op.column = o.text("result", std::string(), false);
    }
  } else if (op.op == "call") {
    op.task = o.integer("task", 0, 0, INT32_MAX);
    op.program = o.integer("program", 0, 0, INT32_MAX);
    op.component = o.integer("component", 0, 0, INT32_MAX);
    op.column = o.text("result", std::string(), false);
    // The task number is tested because a sub-task call and a program call share this branch and
    // differ in what they may return.
    if (!op.column.empty() && op.task) fail(o.at("result"), "a sub-task call returns no result (a program call does)");
    if (const json* dy = o.get("dynamic")) {
      OBJ y(*dy, o.at("dynamic"));
      op.dyn_file = y.integer("file", 0, 1, 32767);
      op.dyn_path = y.integer("path", 0, 1, 32767);
      // The name expression is required within "dynamic", which is why a nonzero dyn_name can
      // stand for the whole object when the targets are counted.
      op.dyn_name = y.integer("name", 0, 1, 32767, true);
      if (op.dyn_file && !op.dyn_path) fail(y.path(), "a component file is named with the \"path\" of its control file");
      y.done();
    }
    op.program_expr = o.integer("program_expr", 0, 1, 32767);
    op.procedure = o.integer("procedure", 0, 1, 32767);
    op.procedure_kind = o.letter("procedure_kind", 0, "SF");
    // The letter defaults to 0, so a nonzero value shows that it was written. Without a procedure
    // it would qualify nothing.
    if (op.procedure_kind && !op.procedure) fail(o.at("procedure_kind"), "names the kind of a \"procedure\"");
    if (op.procedure && !op.column.empty()) fail(o.at("result"), "a procedure's values come back in its column arguments");
    o.yes_no("save", &op.save);
    // Adds one for each way of naming the callee. {"task": 2} gives 1 and passes; {"task": 2,
    // "program": 7} gives 2 and an empty call gives 0, and both are refused.
    const int targets =
        (op.task != 0) + (op.program != 0) + (op.dyn_name != 0) + (op.program_expr != 0) + (op.procedure != 0);
    if (targets != 1)
      fail(path, "a call names one of \"task\", \"program\", \"program_expr\", \"procedure\" or \"dynamic\"");
    // A component alone is no target and is not counted above, so it needs this test of its own.
    if (op.component && !op.program) fail(o.at("component"), "names the component of a \"program\"");
    read_args(o, op, true);
  } else if (op.op == "remote") {
    op.remote_kind = o.boolean("web", false) ? 'W' : 'R';
    op.service = o.text("service", std::string(), true);
    if (op.service.empty() || op.service.size() > 127) fail(o.at("service"), "must hold 1 to 127 characters");
    op.remote_program = o.text("name");
    if (op.remote_program.size() > 128) fail(o.at("name"), "must hold at most 128 characters");
    op.program_expr = o.integer("program_expr", 0, 1, 32767);
    // Just giving both is refused here; a remote call with neither passes.
    if (!op.remote_program.empty() && op.program_expr) fail(path, "give either \"name\" or \"program_expr\"");
    op.routing = o.text("routing");
    if (op.routing.size() > 261) fail(o.at("routing"), "must hold at most 261 characters");
    op.priority = o.integer("priority", 0, 1, 32767);
    read_wait(o, op);
    op.column = o.text("result", std::string(), false);
    // status, code and error are column names at this point; check_task resolves them in the same
    // way as result.
    op.status.column = o.text("status", std::string(), false);
    op.code.column = o.text("code", std::string(), false);
    op.error.column = o.text("error", std::string(), false);
    read_args(o, op, false, true);
  } else if (op.op == "output") {
    op.form = o.text("form", std::string(), true);
    op.file = o.integer("file", 1, 1, 32767);
  } else if (op.op == "input") {
    read_input(o, op);
  } else if (op.op == "raise") {
    read_raise(o, op);
  } else if (op.op == "com") {
    op.com_kind = o.letter("kind", 0, "GMS");
    // letter() has no way to demand a member, so the default of 0 serves as the sign that "kind"
    // is missing.
    if (!op.com_kind) fail(path, "\"kind\" is missing");
    op.object = o.text("object", std::string(), true);
    op.member = o.text("member", std::string(), true);
    if (op.member.empty() || op.member.size() > 255) fail(o.at("member"), "must hold 1 to 255 characters");
    op.hresult = o.text("hresult", std::string(), false);
    o.each("operands", [&](const json& x, const DESC_PATH& xp) {
      OBJ a(x, xp);
      COM_OPERAND_DESC d;
      d.path = xp;
      d.column = a.text("column", std::string(), false);
      d.expr = a.integer("expr", 0, 1, 32767);
      // The same rule as for call arguments: one source per operand, with 0 meaning no expression.
      if (d.column.empty() == (d.expr == 0)) fail(xp, "an operand names either \"column\" or \"expr\"");
      d.vartype = a.integer("vartype", 0, 0, 0xFFFF);
      d.flags = a.integer("flags", 0, 0, 255);
      a.done();
      op.operands.push_back(std::move(d));
    });
  }
  o.done();
  return op;
}

// Reads one task and, through "tasks", its sub-tasks. Some members depend on others read before
// them: the forms precede "output_file", whose page header and footer come from them, and "file"
// precedes "sql", which excludes it. Expression numbers are range-checked here and compared with
// the task's real count in check_expr_ref.
TASK_DESC read_task(const json& j, const DESC_PATH& path) {
  OBJ o(j, path);
  TASK_DESC t;
  t.path = path;
  t.id = o.integer("id", 0, 1, INT32_MAX, true);
  t.name = o.text("name", std::string(), true);
  if (t.name.size() > 30) fail(o.at("name"), "is longer than 30 characters");
  t.mode = o.letter("mode", 'M', "MCQ");
  t.open = o.letter("open", 'N', "NR");
  t.main_file = o.object_ref("file", &t.main_file_comp);
  t.main_key = o.integer("key", 0, 0, 32767);
  t.file_name = o.integer("file_name", 0, 0, 32767);
  // Keeps the written order, since the rest of the description refers to an expression by its
  // 1-based position in this list.
  o.each("expressions", [&](const json& e, const DESC_PATH& p) { t.exprs.push_back(read_expr(e, p)); });
  t.end_cond = o.integer("end", 0, 0, 32767);
  t.end_when = o.letter("end_when", 'B', "BAI");
  t.result = o.integer("result", 0, 0, 32767);
  t.form_expr = o.integer("form_expr", 0, 0, 32767);
  o.yes_no("allow_create", &t.allow_create);
  t.mode_expr = o.integer("mode_expr", 0, 0, 32767);
  if (const json* pm = o.get("permissions")) {
    OBJ po(*pm, o.at("permissions"));
    // The names and the slots of t.perms run in parallel, so entry k of both means the same
    // permission.
    for (int k = 0; k < TASK_PERM_COUNT; ++k) po.yes_no(TASK_PERM_NAMES[k], &t.perms[k]);
    po.done();
  }
  t.trans_mode = o.letter("transaction", 0, "OWPDN");
  t.trans_begin = o.letter("transaction_level", 0, "TPUSLN");
  t.lock = o.letter("lock", 0, "MIONB");
  t.cache = o.letter("cache", 0, "NDT");
  // A number of records, or {expr}: the expression giving it as the batch
  // starts (stored as its complement).
  if (const json* b = o.get("block_size"); b && b->is_object()) {
    OBJ bo(*b, o.at("block_size"));
    t.block_size = -bo.integer("expr", 0, 1, 32767, true);
    bo.done();
  } else {
    t.block_size = o.integer("block_size", 0, 1, 1000000);
  }
  t.repeat = o.integer("repeat", 0, 0, 32767);
  t.delete_cond = o.integer("delete", 0, 0, 32767);
  t.sql_cond = o.integer("sql_condition", 0, 1, 32767);
  t.per_check = o.integer("records_per_check", 0, 0, 32767);
  o.yes_no("batch_events", &t.batch_events);
  o.yes_no("option", &t.option);
  o.yes_no("interactive", &t.interactive);
  t.resident = o.boolean("resident", false);
  o.each("links", [&](const json& e, const DESC_PATH& p) {
    OBJ l(e, p);
    LINK_DESC link;
    link.path = p;
    // A link needs both its file and its key. The key is 1-based and its segments must match
    // "locate" one to one, which check_task verifies when the file is known.
    link.file = l.object_ref("file", &link.file_comp, true);
    link.key = l.integer("key", 0, 1, 32767, true);
    link.kind = l.letter("kind", 'O', "RWAJO");
    link.success = l.text("success");
    l.yes_no("cond", &link.cond);
    link.cond_when = l.letter("cond_when", 'T', "TR");
    l.each("locate", [&](const json& x, const DESC_PATH& xp) {
      // The elements are bare numbers without an OBJ around them, so their type and range are
      // tested by hand.
      if (!x.is_number_integer() || x.get<int64_t>() < 1 || x.get<int64_t>() > 32767)
        fail(xp, "expected an expression number");
      link.locate.push_back(x.get<int32_t>());
    });
    l.done();
    t.links.push_back(std::move(link));
  });
  o.each("columns", [&](const json& e, const DESC_PATH& p) {
    OBJ c(e, p);
    COLUMN_DESC col;
    col.path = p;
    col.name = c.text("name", std::string(), true);
    if (col.name.empty() || col.name.size() > 31) fail(c.at("name"), "needs 1 to 31 characters");
    col.link = c.integer("link", 0, 0, 32767);
    col.field = c.text("field");
    col.init = c.integer("init", 0, 0, 32767);
    // An empty or missing "field" makes the column virtual; otherwise its definition comes from
    // the data file, and check_task copies it in.
    if (col.field.empty()) {
      // A virtual column carries its own definition.
      json def = e;
      // These three belong to the column and not to a field, so read_field would refuse them as
      // unknown. The remaining keys are then marked as read in c: read_field rejects the wrong
      // ones itself, and c.done() would otherwise reject the right ones.
      for (const char* k : {"link", "field", "init"}) def.erase(k);
      // Its members are read (and checked) as a field's.
      for (auto it = def.begin(); it != def.end(); ++it) (void)c.get(it.key().c_str());
      col.def = read_field(def, p, true);
      if (col.link) fail(c.at("link"), "a virtual column belongs to no link");
    } else {
      // These keys would be refused by c.done() in any case; testing them first gives a message
      // that says why.
      for (const char* k : {"attribute", "picture", "storage", "length", "whole", "dec", "negative"})
        if (c.has(k)) fail(c.at(k), "a column of a data file takes the field's definition");
    }
    c.done();
    t.columns.push_back(std::move(col));
  });
  o.each("ranges", [&](const json& e, const DESC_PATH& p) {
    OBJ r(e, p);
    RANGE_DESC range;
    range.path = p;
    range.column = r.text("column", std::string(), true);
    range.from = r.integer("from", 0, 0, 32767);
    range.to = r.integer("to", 0, 0, 32767);
    range.locate_from = r.integer("locate_from", 0, 0, 32767);
    range.locate_to = r.integer("locate_to", 0, 0, 32767);
    // A range with none of the four limits would have no effect, so it is treated as a mistake.
    if (!range.from && !range.to && !range.locate_from && !range.locate_to)
      fail(p, "a range needs \"from\", \"to\", \"locate_from\" or \"locate_to\"");
    r.done();
    t.ranges.push_back(std::move(range));
  });
  o.each("sort", [&](const json& e, const DESC_PATH& p) {
    OBJ r(e, p);
    SORT_DESC seg;
    seg.path = p;
    seg.column = r.text("column", std::string(), true);
    seg.size = r.integer("size", 0, 0, 255);
    seg.descending = r.boolean("descending", false);
    r.done();
    t.sort.push_back(std::move(seg));
  });
  o.each("events", [&](const json& e, const DESC_PATH& p) {
    OBJ v(e, p);
    EVENT_DESC ev;
    ev.path = p;
    ev.id = v.integer("id", 0, 1, INT32_MAX, true);
    ev.name = v.text("name", std::string(), true);
    if (ev.name.empty() || ev.name.size() > 30) fail(v.at("name"), "needs 1 to 30 characters");
    ev.force_exit = v.letter("force_exit", 'N', "NRI");
    ev.is_public = v.boolean("public", false);
    if (const json* tr = v.get("trigger")) {
      OBJ g(*tr, v.at("trigger"));
      const struct {
        const char* key;
        char kind;
        int32_t hi;
      } kKinds[] = {{"timer", 'T', 86400}, {"key", 'S', 65535}, {"action", 'I', 65535},
                    {"db_error", 'R', INT32_MAX}, {"expr", 'E', 32767}};
      // The lowest value is 1, so a nonzero w means that the key was given. A second key finds
      // ev.trigger already set and is refused; {"timer": 30} alone leaves trigger T with word 30.
      for (const auto& k : kKinds)
        if (const int32_t w = g.integer(k.key, 0, 1, k.hi)) {
          if (ev.trigger) fail(g.path(), "a trigger names one of \"timer\", \"key\", \"action\", \"db_error\" or \"expr\"");
          ev.trigger = k.kind;
          ev.trigger_word = w;
        }
      g.done();
      // Reached with no trigger set when "trigger" is an empty object. done() has run first, so a
      // misspelt key is reported by its name.
      if (!ev.trigger) fail(g.path(), "a trigger names one of \"timer\", \"key\", \"action\", \"db_error\" or \"expr\"");
    }
    v.done();
    t.events.push_back(std::move(ev));
  });
  o.each("handlers", [&](const json& e, const DESC_PATH& p) {
    OBJ h(e, p);
    HANDLER_DESC hd;
    hd.path = p;
    hd.when = h.choice("when", {"task_prefix", "task_suffix", "record_prefix", "record_suffix", "group_prefix",
                                "group_suffix", "column", "event", "timer", "db_error", "key", "action",
                                "record_main", "control_prefix", "control_suffix", "control_verify",
                                "control_change"},
                       true);
    // The column is read just for handlers that concern one. In each of these branches a member
    // that belongs to another kind of handler stays unread and is refused at the end.
    if (hd.when == "column" || hd.when == "group_prefix" || hd.when == "group_suffix" || control_handler(hd))
      hd.column = h.text("column", std::string(), true);
    if (hd.when == "event") hd.event = h.text("event", std::string(), true);
    if (hd.when == "timer") hd.seconds = h.integer("seconds", 0, 1, 86400, true);
    if (hd.when == "db_error") hd.error_code = h.integer("code", 0, 1, INT32_MAX, true);
    if (hd.when == "key") hd.key = h.integer("key", 0, 1, 65535, true);
    if (hd.when == "action") hd.action = h.integer("action", 0, 1, 65535, true);
    const bool event_kind = hd.when == "event" || hd.when == "timer" || hd.when == "db_error" || hd.when == "key" ||
                            hd.when == "action";
    // Scope, propagation and parameters exist for the handlers of events alone. The others keep
    // the defaults of HANDLER_DESC and may not name them.
    if (event_kind) {
      hd.scope = h.letter("scope", 'S', "TSG");
      hd.propagate = h.integer("propagate", 0, 0, 32767);
      h.each("parameters", [&](const json& x, const DESC_PATH& xp) {
        if (!x.is_string()) fail(xp, "expected a column's name");
        hd.params.push_back(engine_text(x.get<std::string>(), xp));
      });
    }
    hd.enabled = h.integer("enabled", 0, 0, 32767);
    h.each("operations", [&](const json& x, const DESC_PATH& xp) { hd.operations.push_back(read_op(x, xp)); });
    h.done();
    t.handlers.push_back(std::move(hd));
  });
  o.each("forms", [&](const json& e, const DESC_PATH& p) {
    OBJ f(e, p);
    FORM_DESC form;
    form.path = p;
    form.name = f.text("name", std::string(), true);
    // The area is required for a form of items; a merge or web-online form may leave it out and is
    // then filed as "detail".
    form.area = f.choice("area", {"page_header", "header", "detail", "footer", "page_footer"},
                         !f.has("merge") && !f.has("webonline"));
    if (form.area.empty()) form.area = "detail";
    f.each("items", [&](const json& x, const DESC_PATH& xp) {
      OBJ i(x, xp);
      FORM_ITEM_DESC item;
      item.path = xp;
      item.text = i.text("text");
      item.expr = i.integer("expr", 0, 0, 32767);
      item.column = i.text("column");
      item.x = i.integer("x", 0, 0, 32767);
      item.y = i.integer("y", 0, 0, 32767);
      item.width = i.integer("width", 0, 0, 32767);
      item.colour = i.integer("colour", 0, 0, 255);
      if (const json* pl = i.get("place")) {
        OBJ q(*pl, i.at("place"));
        item.place_top = q.integer("top", 0, 1, 32767);
        item.place_left = q.integer("left", 0, 1, 32767);
        item.place_width = q.integer("width", 0, 1, 32767);
        item.place_height = q.integer("height", 0, 1, 32767);
        q.done();
      }
      // Counts the sources of the item's content. An item with both a text and a column gives 2,
      // an empty one gives 0, and each is refused.
      const int given = !item.text.empty() + (item.expr != 0) + !item.column.empty();
      if (given != 1) fail(xp, "an item shows one of \"text\", \"expr\" or \"column\"");
      i.done();
      form.items.push_back(std::move(item));
    });
    if (const json* m = f.get("merge")) {
      // Uses the items collected above, so "items" has to be read before "merge" and "webonline".
      // An empty list passes.
      if (!form.items.empty()) fail(f.at("items"), "a merge form has no items");
      form.merge = read_merge(*m, f.at("merge"));
    }
    if (const json* w = f.get("webonline")) {
      if (!form.items.empty()) fail(f.at("items"), "a web-online response form has no items");
      if (form.merge.present) fail(f.at("webonline"), "\"merge\" and \"webonline\" exclude each other");
      // Both kinds of form share the member form.merge; the webonline flag inside it tells them
      // apart.
      form.merge = read_webonline(*w, f.at("webonline"));
    }
    f.done();
    t.forms.push_back(std::move(form));
  });
  // "output_file" (with "page_length"): one text file, paged by the forms
  // of the page header and footer areas.
  const std::string out_file = o.text("output_file");
  if (out_file.size() > 28) fail(o.at("output_file"), "is longer than 28 characters");
  t.io_level = o.integer("output_of", 0, 0, 255);
  const int32_t page_length = o.integer("page_length", 0, 0, 32767);
  if (page_length && out_file.empty()) fail(o.at("page_length"), "a page length needs the task's \"output_file\"");
  // The short form is turned into one entry of io_files, so later code deals with a single
  // representation. "io_files" beside it is refused, which keeps that entry the task's only file.
  if (!out_file.empty()) {
    if (o.has("io_files")) fail(o.at("io_files"), "a task names its \"output_file\" or its \"io_files\"");
    IOFILE_DESC f;
    f.path = o.at("output_file");
    f.name = out_file;
    f.page_length = page_length;
    for (const FORM_DESC& form : t.forms) {
      // If several forms have the same area, the last one wins.
      if (form.area == "page_header") f.page_header = form.name;
      if (form.area == "page_footer") f.page_footer = form.name;
    }
    t.io_files.push_back(std::move(f));
  }
  o.each("io_files", [&](const json& e, const DESC_PATH& p) {
    OBJ x(e, p);
    IOFILE_DESC f;
    f.path = p;
    f.kind = x.letter("kind", 'F', "FCPVDGRSI");
    // The kinds V and C may go without a name. For V, "variable" is demanded below and names the
    // column instead.
    f.name = x.text("name", std::string(), f.kind != 'V' && f.kind != 'C');
    if (f.name.size() > 28) fail(x.at("name"), "is longer than 28 characters");
    f.access = x.letter("access", 'W', "WAR");
    f.page_length = x.integer("page_length", 0, 0, 32767);
    const std::string paper = x.text("paper");
    if (paper.size() > 1) fail(x.at("paper"), "expected one letter");
    // An absent paper letter is stored as 0, the value for "not given".
    f.paper = paper.empty() ? 0 : paper[0];
    f.printer = x.integer("printer", 0, 0, 255);
    f.share = x.integer("share", 0, 0, 32767);
    f.share_name = x.text("share_name");
    if (f.share_name.size() > 20) fail(x.at("share_name"), "is longer than 20 characters");
    f.title = x.text("title");
    if (f.title.size() > 20) fail(x.at("title"), "is longer than 20 characters");
    f.page_header = x.text("page_header");
    f.page_footer = x.text("page_footer");
    if (f.kind == 'V') f.variable = x.text("variable", std::string(), true);
    f.name_expr = x.integer("name_expr", 0, 0, 32767);
    x.done();
    t.io_files.push_back(std::move(f));
  });
  // Tested after both ways of giving files have been read, so it covers "output_file" as well as
  // "io_files".
  if (t.io_level && !t.io_files.empty()) fail(o.at("output_of"), "a task names its own I/O files or the ones of a task above it");
  if (const json* q = o.get("sql")) {
    OBJ sq(*q, o.at("sql"));
    // The path and the present flag are set before the members, so that the checks can point at
    // the statement even for parts that were left out.
    t.sql.path = sq.path();
    t.sql.present = true;
    t.sql.database = sq.text("database", std::string(), true);
    t.sql.statement = sq.text("statement", std::string(), true);
    t.sql.output = sq.text("output");
    if (t.sql.statement.empty()) fail(sq.at("statement"), "the statement is empty");
    for (const std::string* n : {&t.sql.database, &t.sql.output})
      if (n->size() > 30) fail(sq.path(), "a database name is longer than 30 characters");
    auto items = [&](const char* key, std::vector<SQL_ITEM_DESC>& out) {
      sq.each(key, [&](const json& e, const DESC_PATH& p) {
        OBJ i(e, p);
        SQL_ITEM_DESC item;
        item.path = p;
        item.column = i.text("column");
        item.expr = i.integer("expr", 0, 0, 32767);
        if (item.column.empty() == (item.expr == 0)) fail(p, "an item names one of \"column\" or \"expr\"");
        i.done();
        out.push_back(std::move(item));
      });
    };
    items("arguments", t.sql.arguments);
    items("columns", t.sql.columns);
    // The result is a bare column name with no object around it, so its path is put together here
    // for the message check_task may give.
    t.sql.result.path = sq.path() + "/result";
    t.sql.result.column = sq.text("result");
    sq.done();
    // t.main_file was read near the start of the task; a nonzero value means that "file" was
    // named.
    if (t.main_file) fail(o.at("file"), "a direct-SQL task reads its statement's rows, not a data file");
  }
  o.each("tasks", [&](const json& e, const DESC_PATH& p) {
    t.tasks.push_back(read_task(e, p));
    // read_task serves root and sub-tasks alike and cannot tell which it reads, so the rule is
    // applied by the parent after the sub-task is complete.
    if (t.tasks.back().resident) fail(p + "/resident", "only a program's root task is kept resident");
  });
  o.each("components", [&](const json& x, const DESC_PATH& xp) {
    if (!x.is_number_integer() || x.get<int64_t>() < 1 || x.get<int64_t>() > INT32_MAX) fail(xp, "expected a component id");
    t.components.push_back(x.get<int32_t>());
  });
  o.done();
  return t;
}

void read_folders(OBJ& o, const char* key, std::vector<FOLDER_DESC>& out) {
  o.each(key, [&](const json& e, const DESC_PATH& p) {
    OBJ f(e, p);
    FOLDER_DESC fd;
    fd.path = p;
    fd.id = f.integer("id", 0, 1, INT32_MAX, true);
    fd.name = f.text("name", std::string(), true);
    if (fd.name.empty() || fd.name.size() > 30) fail(f.at("name"), "needs 1 to 30 characters");
    f.done();
    out.push_back(std::move(fd));
  });
}

// Calls itself for the items of a sub-menu. A separator needs no text, the other types do.
// "program" and "items" are read for their own type alone, so a separator with a program is
// refused as unknown.
MENU_ITEM_DESC read_menu_item(const json& j, const DESC_PATH& path) {
  OBJ o(j, path);
  MENU_ITEM_DESC m;
  m.path = path;
  m.id = o.integer("id", 0, 1, INT32_MAX, true);
  m.type = o.choice("type", {"program", "menu", "separator"}, true);
  m.text = o.text("text", std::string(), m.type != "separator");
  m.right = o.object_ref("right", &m.right_comp);
  if (m.type == "program") m.program = o.object_ref("program", &m.program_comp, true);
  if (m.type == "menu") {
    o.each("items", [&](const json& e, const DESC_PATH& p) { m.items.push_back(read_menu_item(e, p)); });
    if (m.items.empty()) fail(o.at("items"), "a sub-menu needs items");
  }
  o.done();
  return m;
}

// ---- the reference check -----------------------------------------------------

template <class T>
void unique_ids(const std::vector<T>& v, const char* what) {
  // Maps an id to its first holder, so that the message about a second one can name the place of
  // both.
  std::map<int32_t, const T*> seen;
  for (const T& e : v)
    if (!seen.emplace(e.id, &e).second) fail(e.path + "/id", std::string(what) + " id " + std::to_string(e.id) +
                                                                 " is used twice (first at " + seen[e.id]->path + ")");
}

const FILE_DESC* file_by_id(const APP_DESC& d, int32_t id) {
  for (const FILE_DESC& f : d.files)
    if (f.id == id) return &f;
  return nullptr;
}

// Gives the 0-based position of the first field with exactly this name, or -1; upper and lower
// case differ.
int32_t field_index(const FILE_DESC& f, const std::string& name) {
  for (std::size_t i = 0; i < f.fields.size(); ++i)
    if (f.fields[i].name == name) return static_cast<int32_t>(i);
  return -1;
}

void check_folder(const std::vector<FOLDER_DESC>& folders, int32_t id, const DESC_PATH& path) {
  // Folder 0 means that the object lies in no folder, and it needs no entry in the list.
  if (id == 0) return;
  for (const FOLDER_DESC& f : folders)
    if (f.id == id) return;
  fail(path, "folder " + std::to_string(id) + " is not among the folders of its kind");
}

// Expression numbers start at 1 and 0 means none, so with 3 expressions the values 0 to 3 pass and
// 4 is refused. Value-or-expression members hold the number negated; their callers test the sign
// and pass the positive number.
void check_expr_ref(const TASK_DESC& t, int32_t n, const DESC_PATH& path) {
  if (n < 0 || n > static_cast<int32_t>(t.exprs.size()))
    fail(path, "expression " + std::to_string(n) + " is not among the task's " + std::to_string(t.exprs.size()) +
                   " expressions");
}

// Finds a column by name in the task chain (innermost first): its level
// (0 the task itself) and index.
bool column_in_chain(const std::vector<const TASK_DESC*>& chain, const std::string& name, int32_t* level,
                     int32_t* index) {
  // The chain is stored root first, so up = 0 looks at its last entry. With a chain of root and
  // sub-task, a column found in the root gives level 1. A name that exists in both is found in the
  // sub-task first. When nothing is found the two outputs keep their values.
  for (std::size_t up = 0; up < chain.size(); ++up) {
    const TASK_DESC& t = *chain[chain.size() - 1 - up];
    for (std::size_t i = 0; i < t.columns.size(); ++i)
      if (t.columns[i].name == name) {
        *level = static_cast<int32_t>(up);
        *index = static_cast<int32_t>(i);
        return true;
      }
  }
  return false;
}

// ---- objects a component publishes ----------------------------------------

constexpr const char* PUBLISHED_WHAT[PUBLISHED_KINDS] = {"model", "data file", "program", "help", "right", "menu"};

// Lookups by id such as this one rely on unique_ids having run, so that the first match is the
// only one.
const COMPONENT_DESC& component_of(const APP_DESC& d, int32_t id, const DESC_PATH& path) {
  for (const COMPONENT_DESC& c : d.components)
    if (c.id == id) return c;
  fail(path, "component " + std::to_string(id) + " is not defined");
}

// The item of a kind the component publishes under a public id.
const COMPONENT_DESC::PUBLISHED& published_of(const COMPONENT_DESC& c, int kind, int32_t id, const DESC_PATH& path) {
  for (const COMPONENT_DESC::PUBLISHED& p : c.published[kind])
    if (p.id == id) return p;
  fail(path, "component " + std::to_string(c.id) + " publishes no " + PUBLISHED_WHAT[kind] + " " + std::to_string(id));
}

// The description of the component's application, which defines what it
// publishes.
const APP_DESC& source_of(const COMPONENT_DESC& c, int kind, const DESC_PATH& path) {
  // The app pointer is set just when the component names a "source". References that need merely
  // the public id do without it; those that need the object's definition end here.
  if (!c.app)
    fail(path, "component " + std::to_string(c.id) + " has no \"source\": the definition of its " +
                   PUBLISHED_WHAT[kind] + " is not known");
  return *c.app;
}

// The name of each object of a kind in a description.
std::vector<std::string> names_of(const APP_DESC& a, int kind) {
  std::vector<std::string> n;
  auto add = [&n](const auto& list) {
    for (const auto& o : list) n.push_back(o.name);
  };
  switch (kind) {
    case PUB_MODEL: add(a.models); break;
    case PUB_FILE: add(a.files); break;
    case PUB_PROGRAM: add(a.programs); break;
    case PUB_HELP: add(a.helps); break;
    case PUB_RIGHT: add(a.rights); break;
    default: add(a.menus); break;
  }
  return n;
}

// With its application's description, every item a component publishes
// names an object of its kind there (the engine binds the items by name).
void check_published(const COMPONENT_DESC& c) {
  // Without a source there is nothing to compare the names with, so they are accepted as they
  // stand.
  if (!c.app) return;
  for (int k = 0; k < PUBLISHED_KINDS; ++k) {
    const std::vector<std::string> names = names_of(*c.app, k);
    for (const COMPONENT_DESC::PUBLISHED& p : c.published[k])
      if (std::find(names.begin(), names.end(), p.name) == names.end())
        fail(p.path + "/name", "the component's application has no " + std::string(PUBLISHED_WHAT[k]) + " \"" + p.name + "\"");
  }
}

// The data file a reference names: the description's own, or the one a
// component publishes, defined by the component's description.
const FILE_DESC* file_ref(const APP_DESC& d, int32_t id, int32_t comp, const DESC_PATH& path) {
  if (comp == 0) {
    const FILE_DESC* f = file_by_id(d, id);
    if (!f) fail(path, "data file " + std::to_string(id) + " is not defined");
    return f;
  }
  const COMPONENT_DESC& c = component_of(d, comp, path);
  const COMPONENT_DESC::PUBLISHED& p = published_of(c, PUB_FILE, id, path);
  for (const FILE_DESC& f : source_of(c, PUB_FILE, path).files)
    if (f.name == p.name) return &f;
  fail(path, "the component's application has no data file \"" + p.name + "\"");
}

// A field's model must be a field model (of the application or one a
// component publishes) of the field's attribute.
void check_field_model(const APP_DESC& d, const FIELD_DESC& f) {
  if (f.model == 0) return;
  const DESC_PATH at = f.path + "/model";
  const MODEL_DESC* m = nullptr;
  // An own model is found by its id. A component's model is found by the name behind its public
  // id, because the id used inside the component's application may be a different number.
  if (f.model_comp == 0) {
    for (const MODEL_DESC& x : d.models)
      if (x.id == f.model) m = &x;
    if (!m) fail(at, "model " + std::to_string(f.model) + " is not defined");
  } else {
    const COMPONENT_DESC& c = component_of(d, f.model_comp, at);
    const COMPONENT_DESC::PUBLISHED& p = published_of(c, PUB_MODEL, f.model, at);
    for (const MODEL_DESC& x : source_of(c, PUB_MODEL, at).models)
      if (x.name == p.name) m = &x;
    if (!m) fail(at, "the component's application has no model \"" + p.name + "\"");
  }
  if (!m->has_field) fail(at, "model " + std::to_string(f.model) + " is not a field model");
  if (m->field.attribute != f.attribute) fail(at, "model " + std::to_string(f.model) + " has attribute " + m->field.attribute);
}

// A user event by name in the task or its parents, innermost first: the
// levels up and its id.
bool event_in_chain(const std::vector<const TASK_DESC*>& chain, const std::string& name, int32_t* level, int32_t* id) {
  for (std::size_t up = 0; up < chain.size(); ++up)
    for (const EVENT_DESC& e : chain[chain.size() - 1 - up]->events)
      if (e.name == name) {
        *level = static_cast<int32_t>(up);
        *id = e.id;
        return true;
      }
  return false;
}

// The arguments of a call or a raise: their expressions and columns.
void check_args(const std::vector<const TASK_DESC*>& chain, const TASK_DESC& t, OPERATION_DESC& op) {
  // Besides checking, this fills in level and column_index of each argument that names a column,
  // which is why op is not const.
  for (COM_OPERAND_DESC& a : op.args) {
    check_expr_ref(t, a.expr, a.path + "/expr");
    if (!a.column.empty() && !column_in_chain(chain, a.column, &a.level, &a.column_index))
      fail(a.path + "/column", "no column \"" + a.column + "\" in the task or its parents");
  }
}

// A handler's parameters: columns of its task, one after another.
void check_params(const TASK_DESC& t, HANDLER_DESC& h) {
  for (std::size_t k = 0; k < h.params.size(); ++k) {
    const DESC_PATH at = h.path + "/parameters/" + std::to_string(k);
    int32_t index = -1;
    for (std::size_t i = 0; i < t.columns.size(); ++i)
      if (t.columns[i].name == h.params[k]) index = static_cast<int32_t>(i);
    if (index < 0) fail(at, "the task has no column \"" + h.params[k] + "\"");
    // The first parameter sets the start and the k-th must lie k places after it. Names at
    // positions 4, 5, 6 pass; 4, 6 fails, because 6 is not 4 + 1. The start and the number of
    // names are then enough to describe the whole list.
    if (k == 0)
      h.param_first = index;
    else if (index != h.param_first + static_cast<int32_t>(k))
      fail(at, "a handler's parameters are columns that follow one another in the task");
  }
}

// A raise: its user event in the task or a task above, its expressions.
void check_raise(const std::vector<const TASK_DESC*>& chain, const TASK_DESC& t, OPERATION_DESC& op) {
  // Just a U raise carries a name to look up, and the lookup stores the event's level and id in
  // the operation. For P the code is an expression number; for the other kinds it was
  // range-checked when it was read.
  if (op.raise_kind == 'U' && !event_in_chain(chain, op.event, &op.event_level, &op.event_id))
    fail(op.path + "/event", "no event \"" + op.event + "\" in the task or its parents");
  if (op.raise_kind == 'P') check_expr_ref(t, op.raise_code, op.path + "/public");
  check_expr_ref(t, op.wait_expr, op.path + "/wait");
  check_expr_ref(t, op.destination, op.path + "/destination");
  check_args(chain, t, op);
}

// An input: a text form of the task showing columns, and an I/O file of
// the task whose files its operations use.
void check_input(const std::vector<const TASK_DESC*>& chain, const TASK_DESC& t, OPERATION_DESC& op) {
  // The form names of the task were found to be unique before its handlers are checked, so at most
  // one form matches.
  for (std::size_t i = 0; i < t.forms.size(); ++i)
    if (t.forms[i].name == op.form) op.form_index = static_cast<int32_t>(i);
  if (op.form_index < 0) fail(op.path + "/form", "the task has no form \"" + op.form + "\"");
  const FORM_DESC& f = t.forms[static_cast<std::size_t>(op.form_index)];
  if (f.merge.present)
    fail(op.path + "/form", f.merge.webonline ? "a web-online response form is not read into" : "a merge form is not read into");
  if (std::none_of(f.items.begin(), f.items.end(), [](const FORM_ITEM_DESC& i) { return !i.column.empty(); }))
    fail(op.path + "/form", "form \"" + op.form + "\" shows no column to read into");
  // Either the task has files of its own or it uses those of a task above; with neither there is
  // nothing to read from.
  if (t.io_files.empty() && t.io_level == 0) fail(op.path + "/form", "input needs the task's \"io_files\" or \"output_of\"");
  // Picks the task whose files are used: with io_level 0 the current one, the last in the chain,
  // and with 1 its parent. The minimum keeps the index inside the chain.
  const TASK_DESC* owner =
      chain[chain.size() - 1 - std::min<std::size_t>(static_cast<std::size_t>(t.io_level), chain.size() - 1)];
  // File numbers are 1-based and at least 1 when read, so comparing with the size is enough. The
  // default of 1 fits a task that has a single file.
  if (op.file > static_cast<int32_t>(owner->io_files.size()))
    fail(op.path + "/file", "the task has " + std::to_string(owner->io_files.size()) + " I/O files");
}

// The record main and the control handlers are run by the online loop
// only: a task of another kind of program would never run them.
void check_online_handlers(const TASK_DESC& t) {
  for (const HANDLER_DESC& h : t.handlers)
    if (h.when == "record_main" || control_handler(h))
      fail(h.path + "/when", "\"" + h.when + "\" runs in a task of an online program (kind \"O\") only");
  for (const TASK_DESC& s : t.tasks) check_online_handlers(s);
}

// Checks a task and resolves its names into levels and indexes. The order matters: columns get
// their definitions before links, sorts and SQL results test attributes, and forms and events are
// checked for duplicates before the handlers refer to them. The set of task ids is shared by the
// whole program, so an id may not return in another branch.
void check_task(const APP_DESC& d, std::vector<const TASK_DESC*>& chain, TASK_DESC& t, std::set<int32_t>& task_ids) {
  if (!task_ids.insert(t.id).second) fail(t.path + "/id", "task id " + std::to_string(t.id) + " is used twice in the program");
  chain.push_back(&t);
  if (t.io_level) {
    // The chain already contains the task itself, so a root task has size 1 and even level 1 is
    // too high for it.
    if (static_cast<std::size_t>(t.io_level) >= chain.size())
      fail(t.path + "/output_of", "the task has only " + std::to_string(chain.size() - 1) + " tasks above it");
    if (chain[chain.size() - 1 - static_cast<std::size_t>(t.io_level)]->io_files.empty())
      fail(t.path + "/output_of", "the task " + std::to_string(t.io_level) + " levels up has no \"output_file\"");
  }
  for (IOFILE_DESC& f : t.io_files) {
    // Header and footer are looked up by name among the task's own forms; the index stays negative
    // when no form matches, which the tests after the loop rely on.
    for (std::size_t i = 0; i < t.forms.size(); ++i) {
      if (!f.page_header.empty() && t.forms[i].name == f.page_header) f.header_index = static_cast<int32_t>(i);
      if (!f.page_footer.empty() && t.forms[i].name == f.page_footer) f.footer_index = static_cast<int32_t>(i);
    }
    if (!f.page_header.empty() && f.header_index < 0)
      fail(f.path + "/page_header", "the task has no form \"" + f.page_header + "\"");
    if (!f.page_footer.empty() && f.footer_index < 0)
      fail(f.path + "/page_footer", "the task has no form \"" + f.page_footer + "\"");
    check_expr_ref(t, f.share, f.path + "/share");
    check_expr_ref(t, f.name_expr, f.path + "/name_expr");
    if (f.kind == 'V') {
      if (!column_in_chain(chain, f.variable, &f.var_level, &f.var_index))
        fail(f.path + "/variable", "no column \"" + f.variable + "\" in the task or its parents");
      const TASK_DESC& owner = *chain[chain.size() - 1 - static_cast<std::size_t>(f.var_level)];
      if (owner.columns[static_cast<std::size_t>(f.var_index)].def.attribute != 'A')
        fail(f.path + "/variable", "the column \"" + f.variable + "\" is not alpha");
    }
  }
  for (std::size_t k = 0; k < t.components.size(); ++k)
    if (std::none_of(d.components.begin(), d.components.end(),
                     [&](const COMPONENT_DESC& x) { return x.id == t.components[k]; }))
      fail(t.path + "/components/" + std::to_string(k), "component " + std::to_string(t.components[k]) + " is not defined");
  const FILE_DESC* main = nullptr;
  if (t.main_file) {
    main = file_ref(d, t.main_file, t.main_file_comp, t.path + "/file");
    // Key numbers are 1-based and 0 means that none is chosen, so a file with 2 keys accepts 0 to
    // 2.
    if (t.main_key > static_cast<int32_t>(main->keys.size()))
      fail(t.path + "/key", "data file " + std::to_string(t.main_file) + " has " + std::to_string(main->keys.size()) +
                                " keys");
  } else if (t.main_key) {
    fail(t.path + "/key", "a key needs a main data file");
  }
  if (t.file_name && !t.main_file) fail(t.path + "/file_name", "a name expression needs a main data file");
  check_expr_ref(t, t.file_name, t.path + "/file_name");
  check_expr_ref(t, t.end_cond, t.path + "/end");
  check_expr_ref(t, t.result, t.path + "/result");
  check_expr_ref(t, t.form_expr, t.path + "/form_expr");
  // A negative value is an expression number, stored that way by yes_no; a positive one is the
  // letter Y or N and needs no check. The same test returns below for the permissions and the
  // other members of this kind.
  if (t.allow_create < 0) check_expr_ref(t, -t.allow_create, t.path + "/allow_create");
  if (t.block_size < 0) check_expr_ref(t, -t.block_size, t.path + "/block_size/expr");
  check_expr_ref(t, t.mode_expr, t.path + "/mode_expr");
  for (int k = 0; k < TASK_PERM_COUNT; ++k)
    if (t.perms[k] < 0) check_expr_ref(t, -t.perms[k], t.path + "/permissions/" + TASK_PERM_NAMES[k]);
  check_expr_ref(t, t.repeat, t.path + "/repeat");
  check_expr_ref(t, t.delete_cond, t.path + "/delete");
  if (t.sql_cond && !t.main_file) fail(t.path + "/sql_condition", "an SQL condition needs a main data file");
  check_expr_ref(t, t.sql_cond, t.path + "/sql_condition");
  check_expr_ref(t, t.per_check, t.path + "/records_per_check");
  if (t.batch_events < 0) check_expr_ref(t, -t.batch_events, t.path + "/batch_events");
  if (t.option < 0) check_expr_ref(t, -t.option, t.path + "/option");
  if (t.interactive < 0) check_expr_ref(t, -t.interactive, t.path + "/interactive");
  for (LINK_DESC& l : t.links) {
    const FILE_DESC* f = file_ref(d, l.file, l.file_comp, l.path + "/file");
    // The key is at least 1 when it is read, so once this test has passed, key - 1 is a valid
    // index for the lines below.
    if (l.key > static_cast<int32_t>(f->keys.size()))
      fail(l.path + "/key", "data file " + std::to_string(l.file) + " has " + std::to_string(f->keys.size()) + " keys");
    // Each segment of the key takes its value from one expression, in the order of the segments: a
    // key over two fields needs "locate" with two numbers.
    if (l.locate.size() != f->keys[static_cast<std::size_t>(l.key - 1)].segments.size())
      fail(l.path + "/locate", "key " + std::to_string(l.key) + " has " +
                                   std::to_string(f->keys[static_cast<std::size_t>(l.key - 1)].segments.size()) +
                                   " segments: give one expression for each");
    for (std::size_t i = 0; i < l.locate.size(); ++i) check_expr_ref(t, l.locate[i], child(l.path + "/locate", i));
    if (l.cond < 0) check_expr_ref(t, -l.cond, l.path + "/cond");
  }
  std::set<std::string> names;
  for (COLUMN_DESC& c : t.columns) {
    // Unique names within the task make the later searches by name unambiguous. The same name may
    // appear again in a parent or a sub-task.
    if (!names.insert(c.name).second) fail(c.path + "/name", "column \"" + c.name + "\" is named twice in the task");
    check_expr_ref(t, c.init, c.path + "/init");
    if (c.field.empty()) {
      check_field_model(d, c.def);
      // A virtual column is not stored in a table, so a database name given with it is dropped.
      c.def.db_name.clear();
      continue;
    }
    const FILE_DESC* f = nullptr;
    // Link 0 stands for the main data file; a higher number is the 1-based position in the task's
    // links. A link may be named although its own file is looked up a second time here, because
    // the loop above kept no pointer.
    if (c.link == 0) {
      f = main;
      if (!f) fail(c.path + "/field", "the task has no main data file");
    } else {
      if (c.link > static_cast<int32_t>(t.links.size()))
        fail(c.path + "/link", "the task has " + std::to_string(t.links.size()) + " links");
      const LINK_DESC& l = t.links[static_cast<std::size_t>(c.link - 1)];
      f = file_ref(d, l.file, l.file_comp, l.path + "/file");
    }
    c.field_index = field_index(*f, c.field);
    if (c.field_index < 0) fail(c.path + "/field", "data file \"" + f->name + "\" has no field \"" + c.field + "\"");
    // Copies the whole field definition, so the column has attribute, picture and storage of its
    // own for later use. The copy brings the field's path along, and that is set back so that
    // messages point at the column.
    c.def = f->fields[static_cast<std::size_t>(c.field_index)];
    c.def.path = c.path;
  }
  // A link's success column: a column of the task itself, logical (true
  // when the link found its record) or numeric (0 found, 1 not).
  for (LINK_DESC& l : t.links) {
    if (l.success.empty()) continue;
    for (std::size_t i = 0; i < t.columns.size(); ++i)
      if (t.columns[i].name == l.success) l.success_index = static_cast<int32_t>(i);
    if (l.success_index < 0) fail(l.path + "/success", "the task has no column \"" + l.success + "\"");
    const char a = t.columns[static_cast<std::size_t>(l.success_index)].def.attribute;
    if (a != 'B' && a != 'N')
      fail(l.path + "/success", "column \"" + l.success + "\" is neither logical nor numeric: it cannot hold a link's success");
  }
  for (RANGE_DESC& r : t.ranges) {
    // Searches the task's own columns alone; a range cannot be set on a column of a parent.
    for (std::size_t i = 0; i < t.columns.size(); ++i)
      if (t.columns[i].name == r.column) r.column_index = static_cast<int32_t>(i);
    if (r.column_index < 0) fail(r.path + "/column", "the task has no column \"" + r.column + "\"");
    check_expr_ref(t, r.from, r.path + "/from");
    check_expr_ref(t, r.to, r.path + "/to");
    check_expr_ref(t, r.locate_from, r.path + "/locate_from");
    check_expr_ref(t, r.locate_to, r.path + "/locate_to");
  }
  for (SORT_DESC& s : t.sort) {
    for (std::size_t i = 0; i < t.columns.size(); ++i)
      if (t.columns[i].name == s.column) s.column_index = static_cast<int32_t>(i);
    if (s.column_index < 0) fail(s.path + "/column", "the task has no column \"" + s.column + "\"");
    const COLUMN_DESC& c = t.columns[static_cast<std::size_t>(s.column_index)];
    // A size of 0 means the whole column and is accepted for each attribute.
    if (s.size && c.def.attribute != 'A') fail(s.path + "/size", "only an alpha column sorts by its leading characters");
  }
  for (std::vector<SQL_ITEM_DESC>* list : {&t.sql.arguments, &t.sql.columns})
    for (SQL_ITEM_DESC& i : *list) {
      check_expr_ref(t, i.expr, i.path + "/expr");
      // Unlike ranges and sorts, the arguments and columns of a statement may use columns of the
      // parent tasks.
      if (!i.column.empty() && !column_in_chain(chain, i.column, &i.level, &i.column_index))
        fail(i.path + "/column", "no column \"" + i.column + "\" in the task or its parents");
    }
  if (!t.sql.result.column.empty() &&
      !column_in_chain(chain, t.sql.result.column, &t.sql.result.level, &t.sql.result.column_index))
    fail(t.sql.result.path, "no column \"" + t.sql.result.column + "\" in the task or its parents");
  if (!t.sql.result.column.empty()) {
    // The level counts upwards from the current task, so the owner is found from the end of the
    // chain. A parent's column definitions are complete by now, because sub-tasks are checked
    // after their parent's own columns.
    const TASK_DESC& owner = *chain[chain.size() - 1 - static_cast<std::size_t>(t.sql.result.level)];
    if (owner.columns[static_cast<std::size_t>(t.sql.result.column_index)].def.attribute != 'B')
      fail(t.sql.result.path, "the result column \"" + t.sql.result.column + "\" is not logical");
  }
  std::set<std::string> form_names;
  for (FORM_DESC& f : t.forms) {
    if (!form_names.insert(f.name).second) fail(f.path + "/name", "form \"" + f.name + "\" is named twice in the task");
    for (FORM_ITEM_DESC& i : f.items) {
      check_expr_ref(t, i.expr, i.path + "/expr");
      check_expr_ref(t, i.place_top, i.path + "/place/top");
      check_expr_ref(t, i.place_left, i.path + "/place/left");
      check_expr_ref(t, i.place_width, i.path + "/place/width");
      check_expr_ref(t, i.place_height, i.path + "/place/height");
      // An item may show a column of a parent; the level is stored with the index so that the
      // right task is found later.
      if (!i.column.empty() && !column_in_chain(chain, i.column, &i.level, &i.column_index))
        fail(i.path + "/column", "no column \"" + i.column + "\" in the task or its parents");
    }
    MERGE_DESC& m = f.merge;
    check_expr_ref(t, m.template_expr, m.path + "/template_expr");
    check_expr_ref(t, m.prefix_expr, m.path + "/prefix_expr");
    check_expr_ref(t, m.suffix_expr, m.path + "/suffix_expr");
    check_expr_ref(t, m.xml_expr, m.path + "/xml_expr");
    for (MERGE_TAG_DESC& g : m.tags) {
      check_expr_ref(t, g.name_expr, g.path + "/name_expr");
      check_expr_ref(t, g.expr, g.path + "/expr");
      check_expr_ref(t, g.picture_expr, g.path + "/picture_expr");
      if (!g.column.empty() && !column_in_chain(chain, g.column, &g.level, &g.column_index))
        fail(g.path + "/column", "no column \"" + g.column + "\" in the task or its parents");
    }
    // Shared by the commands under an object's events and by those of a web-online form, which
    // hang directly on the form.
    auto check_command = [&](const MERGE_CMD_DESC& c) {
      check_expr_ref(t, c.argument_expr, c.path + "/argument_expr");
      check_expr_ref(t, c.value_expr, c.path + "/value_expr");
      check_expr_ref(t, c.condition_expr, c.path + "/condition_expr");
      check_expr_ref(t, c.url_expr, c.path + "/link/url_expr");
      check_expr_ref(t, c.target_expr, c.path + "/link/target_expr");
    };
    for (const MERGE_OBJECT_DESC& o : m.objects) {
      check_expr_ref(t, o.name_expr, o.path + "/name_expr");
      for (const MERGE_EVENT_DESC& e : o.events) {
        check_expr_ref(t, e.condition_expr, e.path + "/condition_expr");
        for (const MERGE_CMD_DESC& c : e.commands) check_command(c);
      }
    }
    for (const MERGE_CMD_DESC& c : m.commands) check_command(c);
  }
  std::set<int32_t> event_ids;
  std::set<std::string> event_names;
  for (const EVENT_DESC& e : t.events) {
    // Just an E trigger holds an expression number; the word of the other kinds is a time, a key,
    // an action or an error code and was range-checked when read.
    if (e.trigger == 'E') check_expr_ref(t, e.trigger_word, e.path + "/trigger/expr");
    if (!event_ids.insert(e.id).second) fail(e.path + "/id", "event id " + std::to_string(e.id) + " is used twice in the task");
    if (!event_names.insert(e.name).second) fail(e.path + "/name", "event \"" + e.name + "\" is named twice in the task");
  }
  std::set<int32_t> sub_ids;
  // Holds the direct sub-tasks. A call may not reach a task deeper down, nor a sibling or a
  // parent.
  for (const TASK_DESC& s : t.tasks) sub_ids.insert(s.id);
  for (HANDLER_DESC& h : t.handlers) {
    // The column has to belong to the task itself, since the handler reacts to what happens in
    // this task. An event may come from a parent and is searched in the chain.
    if ((h.when == "column" || h.when == "group_prefix" || h.when == "group_suffix" || control_handler(h)) && std::none_of(t.columns.begin(), t.columns.end(), [&](const COLUMN_DESC& c) { return c.name == h.column; }))
      fail(h.path + "/column", "the task has no column \"" + h.column + "\"");
    if (h.when == "event" && !event_in_chain(chain, h.event, &h.event_level, &h.event_id))
      fail(h.path + "/event", "no event \"" + h.event + "\" in the task or its parents");
    check_expr_ref(t, h.enabled, h.path + "/enabled");
    check_expr_ref(t, h.propagate, h.path + "/propagate");
    check_params(t, h);
    // Compares with the first handler of this kind: the first one finds itself and passes, a
    // second one finds another and is refused.
    if (h.when == "record_main" && &h != &*std::find_if(t.handlers.begin(), t.handlers.end(), [](const HANDLER_DESC& x) {
          return x.when == "record_main";
        }))
      fail(h.path + "/when", "the task has a \"record_main\" already");
    if (control_handler(h))
      for (const HANDLER_DESC& x : t.handlers) {
        // Stops at the handler itself, so just earlier ones are compared and the message lands on
        // the later of two duplicates.
        if (&x == &h) break;
        if (x.when == h.when && x.column == h.column)
          fail(h.path + "/column", "column \"" + h.column + "\" has a \"" + h.when + "\" handler already");
      }
    // The open blocks, innermost last: true for a loop.
    std::vector<bool> blocks;
    // Follows the nesting as it goes. For block, loop, end_block, else, end_block the stack goes
    // from [block] to [block, loop], back to [block], where the else is accepted, and ends empty.
    for (OPERATION_DESC& op : h.operations) {
      check_expr_ref(t, op.cond, op.path + "/cond");
      if ((op.op == "field" || op.op == "link") && h.when != "record_main")
        fail(op.path + "/op", "\"" + op.op + "\" is a step of the \"record_main\" only");
      if (op.op == "field") {
        // A step of the record main places one of the task's own columns, so the parents are not
        // searched.
        for (std::size_t i = 0; i < t.columns.size(); ++i)
          if (t.columns[i].name == op.column) op.column_index = static_cast<int32_t>(i);
        if (op.column_index < 0) fail(op.path + "/column", "the task has no column \"" + op.column + "\"");
      } else if (op.op == "link") {
        if (op.link > static_cast<int32_t>(t.links.size()))
          fail(op.path + "/link", "the task has no link " + std::to_string(op.link));
      } else if (op.op == "update") {
        check_expr_ref(t, op.expr, op.path + "/expr");
        if (!column_in_chain(chain, op.column, &op.level, &op.column_index))
          fail(op.path + "/column", "no column \"" + op.column + "\" in the task or its parents");
      } else if (op.op == "evaluate" || op.op == "block" || op.op == "loop") {
        check_expr_ref(t, op.expr, op.path + "/expr");
        if (op.op == "evaluate" && !op.column.empty() && !column_in_chain(chain, op.column, &op.level, &op.column_index))
          fail(op.path + "/column", "no column \"" + op.column + "\" in the task or its parents");
        // An "evaluate" shares the expression check with the two block openers but opens nothing.
        if (op.op != "evaluate") blocks.push_back(op.op == "loop");
      } else if (op.op == "else" || op.op == "end_block") {
        if (blocks.empty()) fail(op.path + "/op", "\"" + op.op + "\" without a \"block\"");
        // Looks at the innermost open block alone; an else inside a loop needs a block of its own
        // there.
        if (op.op == "else" && blocks.back()) fail(op.path + "/op", "a \"loop\" has no \"else\"");
        if (op.op == "end_block") blocks.pop_back();
      } else if (op.op == "message" || op.op == "command") {
        check_expr_ref(t, op.expr, op.path + "/expr");
        if (!op.column.empty() && !column_in_chain(chain, op.column, &op.level, &op.column_index))
          fail(op.path + "/result", "no column \"" + op.column + "\" in the task or its parents");
        // Relies on the lookup just before, which has set level and index or thrown. For a command
        // this column is the one that receives its result.
        if (!op.column.empty() &&
            chain[chain.size() - 1 - static_cast<std::size_t>(op.level)]->columns[static_cast<std::size_t>(op.column_index)]
                    .def.attribute != 'N')
          fail(op.path + "/result", "the result column \"" + op.column + "\" is not numeric");
      } else if (op.op == "call") {
        if (op.task && !sub_ids.count(op.task))
          fail(op.path + "/task", "task " + std::to_string(op.task) + " is not a sub-task of this task");
        // A program of a component is checked against what that component publishes, by public id;
        // otherwise the number has to be the id of a program of this description. The component's
        // source is not needed for this.
        if (op.component) {
          const auto c = std::find_if(d.components.begin(), d.components.end(),
                                      [&](const COMPONENT_DESC& x) { return x.id == op.component; });
          if (c == d.components.end())
            fail(op.path + "/component", "component " + std::to_string(op.component) + " is not defined");
          if (std::none_of(c->published[PUB_PROGRAM].begin(), c->published[PUB_PROGRAM].end(),
                           [&](const COMPONENT_DESC::PUBLISHED& x) { return x.id == op.program; }))
            fail(op.path + "/program", "component " + std::to_string(op.component) + " publishes no program " +
                                           std::to_string(op.program));
        } else if (op.program &&
                   std::none_of(d.programs.begin(), d.programs.end(), [&](const PROGRAM_DESC& p) { return p.id == op.program; })) {
          fail(op.path + "/program", "program " + std::to_string(op.program) + " is not defined");
        }
        if (!op.column.empty() && !column_in_chain(chain, op.column, &op.level, &op.column_index))
          fail(op.path + "/result", "no column \"" + op.column + "\" in the task or its parents");
        check_expr_ref(t, op.program_expr, op.path + "/program_expr");
        check_expr_ref(t, op.procedure, op.path + "/procedure");
        // The values of a procedure come back through its column arguments, so marking one as
        // value-only would contradict the call.
        if (op.procedure)
          for (const COM_OPERAND_DESC& a : op.args)
            if (a.value_only) fail(a.path + "/value_only", "a procedure's column argument takes what comes back");
        // save is a value-or-expression member; a negative one is a negated expression number.
        if (op.save < 0) check_expr_ref(t, -op.save, op.path + "/save");
        check_expr_ref(t, op.dyn_file, op.path + "/dynamic/file");
        check_expr_ref(t, op.dyn_path, op.path + "/dynamic/path");
        check_expr_ref(t, op.dyn_name, op.path + "/dynamic/name");
        check_args(chain, t, op);
      } else if (op.op == "output") {
        // The form must be one of the current task, even when the file it is written to belongs to
        // a task above.
        for (std::size_t i = 0; i < t.forms.size(); ++i)
          if (t.forms[i].name == op.form) op.form_index = static_cast<int32_t>(i);
        if (op.form_index < 0) fail(op.path + "/form", "the task has no form \"" + op.form + "\"");
        if (t.io_files.empty() && t.io_level == 0)
          fail(op.path + "/form", "output needs the task's \"output_file\" or \"output_of\"");
        // The same choice of owner as in check_input: io_level steps up from the current task,
        // held inside the chain.
        const TASK_DESC* owner = chain[chain.size() - 1 - static_cast<std::size_t>(std::min<std::size_t>(
                                           static_cast<std::size_t>(t.io_level), chain.size() - 1))];
        if (op.file > static_cast<int32_t>(owner->io_files.size()))
          fail(op.path + "/file", "the task has " + std::to_string(owner->io_files.size()) + " I/O files");
      } else if (op.op == "input") {
        check_input(chain, t, op);
      } else if (op.op == "raise") {
        check_raise(chain, t, op);
      } else if (op.op == "remote") {
        check_expr_ref(t, op.program_expr, op.path + "/program_expr");
        check_expr_ref(t, op.priority, op.path + "/priority");
        check_expr_ref(t, op.wait_expr, op.path + "/wait_expr");
        if (!op.column.empty() && !column_in_chain(chain, op.column, &op.level, &op.column_index))
          fail(op.path + "/result", "no column \"" + op.column + "\" in the task or its parents");
        // Goes through pointers to the three members, so that the level and index found are stored
        // in the operation itself and not in a copy.
        for (auto [f, name] : {std::pair{&op.status, "status"}, {&op.code, "code"}, {&op.error, "error"}})
          if (!f->column.empty() && !column_in_chain(chain, f->column, &f->level, &f->index))
            fail(op.path + "/" + name, "no column \"" + f->column + "\" in the task or its parents");
        check_args(chain, t, op);
      } else if (op.op == "com") {
        // The object is required and is therefore looked up without a test for an empty name; the
        // column for the result code is optional.
        if (!column_in_chain(chain, op.object, &op.object_level, &op.object_index))
          fail(op.path + "/object", "no column \"" + op.object + "\" in the task or its parents");
        if (!op.hresult.empty() && !column_in_chain(chain, op.hresult, &op.hresult_level, &op.hresult_index))
          fail(op.path + "/hresult", "no column \"" + op.hresult + "\" in the task or its parents");
        for (COM_OPERAND_DESC& a : op.operands) {
          check_expr_ref(t, a.expr, a.path + "/expr");
          if (!a.column.empty() && !column_in_chain(chain, a.column, &a.level, &a.column_index))
            fail(a.path + "/column", "no column \"" + a.column + "\" in the task or its parents");
        }
      }
    }
    // What is still on the stack at the end of the handler was opened and not closed. A block
    // cannot run on into another handler.
    if (!blocks.empty()) fail(h.path + "/operations", "a \"block\" is not closed by \"end_block\"");
  }
  // Sub-tasks come last, when this task's columns and events are resolved, since a sub-task finds
  // them through the chain. The entry is then removed so that the next sibling sees its true
  // parents.
  for (TASK_DESC& s : t.tasks) check_task(d, chain, s, task_ids);
  chain.pop_back();
}

// A right named by a menu item or a program: of the application, or one a
// component publishes.
void check_right_ref(const APP_DESC& d, int32_t right, int32_t comp, const DESC_PATH& at) {
  // With a component, the call is made for its check alone: it throws when the component or the
  // public id does not exist. Without one, a right of 0 means that none is required.
  if (comp)
    (void)published_of(component_of(d, comp, at), PUB_RIGHT, right, at);
  else if (right && std::none_of(d.rights.begin(), d.rights.end(), [&](const RIGHT_DESC& r) { return r.id == right; }))
    fail(at, "right " + std::to_string(right) + " is not defined");
}

void check_menu_items(const APP_DESC& d, std::vector<MENU_ITEM_DESC>& items, std::set<int32_t>& ids) {
  for (MENU_ITEM_DESC& m : items) {
    // The set is handed in from check and shared by all the menus, so an item id may not repeat in
    // another menu or at another depth.
    if (!ids.insert(m.id).second) fail(m.path + "/id", "menu item id " + std::to_string(m.id) + " is used twice");
    // Separators and sub-menus have a program of 0 and pass both tests.
    if (m.program_comp)
      (void)published_of(component_of(d, m.program_comp, m.path + "/program"), PUB_PROGRAM, m.program, m.path + "/program");
    else if (m.program && std::none_of(d.programs.begin(), d.programs.end(), [&](const PROGRAM_DESC& p) { return p.id == m.program; }))
      fail(m.path + "/program", "program " + std::to_string(m.program) + " is not defined");
    check_right_ref(d, m.right, m.right_comp, m.path + "/right");
    check_menu_items(d, m.items, ids);
  }
}

// Runs on the complete description and stores what it resolves. Duplicate ids are ruled out first,
// because the lookups that follow take the first match. Data files come before programs, whose
// columns and links rely on the keys and fields of those files.
void check(APP_DESC& d) {
  unique_ids(d.models, "model");
  unique_ids(d.files, "data file");
  unique_ids(d.programs, "program");
  unique_ids(d.helps, "help");
  unique_ids(d.rights, "right");
  unique_ids(d.components, "component");
  for (auto* v : {&d.folders.models, &d.folders.files, &d.folders.programs, &d.folders.helps, &d.folders.rights,
                  &d.folders.components})
    unique_ids(*v, "folder");
  for (const MODEL_DESC& m : d.models) check_folder(d.folders.models, m.folder, m.path + "/folder");
  for (const COMPONENT_DESC& c : d.components) check_published(c);
  std::map<int32_t, std::size_t> generated;  // data files generated so far, in order
  // Goes in the written order, which is also the order in which the rows are generated.
  for (std::size_t n = 0; n < d.files.size(); ++n) {
    FILE_DESC& f = d.files[n];
    std::set<std::string> names;
    for (std::size_t k = 0; k < f.fields.size(); ++k) {
      const FIELD_DESC& fd = f.fields[k];
      if (!fd.gen.per.empty()) {
        // The field that "per" names must have a smaller index than the current one. A field that
        // names itself gets at equal to k and is refused.
        const int32_t at = field_index(f, fd.gen.per);
        if (at < 0 || static_cast<std::size_t>(at) >= k)
          fail(fd.gen.path + "/per", "\"" + fd.gen.per + "\" is not a field before this one");
      }
      check_field_model(d, fd);
      if (!names.insert(fd.name).second) fail(fd.path + "/name", "field \"" + fd.name + "\" is defined twice");
      if (fd.gen.kind == "ref") {
        const FILE_DESC* r = file_by_id(d, fd.gen.ref_file);
        // The current file is added after its fields have been checked, so a reference to itself
        // fails as well. With files 1 and 2 both having rows, file 2 may refer to file 1, but file
        // 1 may not refer to file 2.
        if (!r || !generated.count(r->id))
          fail(fd.gen.path + "/file", "data file " + std::to_string(fd.gen.ref_file) +
                                          " is not defined before this one with generated rows");
        if (field_index(*r, fd.gen.ref_field) < 0)
          fail(fd.gen.path + "/field", "data file \"" + r->name + "\" has no field \"" + fd.gen.ref_field + "\"");
      }
    }
    for (KEY_DESC& k : f.keys) {
      // An empty key would pass the loop below unnoticed, since there is no segment to complain
      // about.
      if (k.segments.empty()) fail(k.path + "/segments", "a key needs at least one segment");
      for (SEGMENT_DESC& s : k.segments) {
        s.field_index = field_index(f, s.field);
        if (s.field_index < 0) fail(s.path + "/field", "the data file has no field \"" + s.field + "\"");
      }
    }
    if (f.position_key > static_cast<int32_t>(f.keys.size()))
      fail(f.path + "/position_key", "the data file has " + std::to_string(f.keys.size()) + " keys");
    // A file without rows is left out, because a "ref" field takes its values from rows that
    // exist.
    if (f.rows > 0) generated.emplace(f.id, n);
  }
  // Programs: ids, tasks, and program folders over consecutive programs.
  for (std::size_t i = 0; i < d.programs.size(); ++i) {
    PROGRAM_DESC& p = d.programs[i];
    check_folder(d.folders.programs, p.folder, p.path + "/folder");
    check_right_ref(d, p.right, p.right_comp, p.path + "/right");
    // Acts when the folder changes from the previous program to this one, and looks for the same
    // folder further back. With folders 1, 2, 1 the third program finds folder 1 at index 0 and is
    // refused; 1, 1, 2 passes. Programs without a folder may stand anywhere.
    if (p.folder && i > 0 && d.programs[i - 1].folder != p.folder)
      for (std::size_t k = 0; k + 1 < i; ++k)
        if (d.programs[k].folder == p.folder)
          fail(p.path + "/folder", "the programs of folder " + std::to_string(p.folder) + " must follow one another");
    // Chain and task ids start afresh, so the numbering of tasks is independent from one program
    // to the next.
    std::vector<const TASK_DESC*> chain;
    std::set<int32_t> task_ids;
    check_task(d, chain, p.root, task_ids);
    // B is the default kind, so a program whose tasks have a "record_main" or control handlers has
    // to state "kind": "O".
    if (p.kind != 'O') check_online_handlers(p.root);
  }
  for (const HELP_DESC& h : d.helps) check_folder(d.folders.helps, h.folder, h.path + "/folder");
  for (const FILE_DESC& f : d.files) check_folder(d.folders.files, f.folder, f.path + "/folder");
  for (const COMPONENT_DESC& c : d.components) check_folder(d.folders.components, c.folder, c.path + "/folder");
  for (const RIGHT_DESC& r : d.rights) check_folder(d.folders.rights, r.folder, r.path + "/folder");
  std::set<int32_t> item_ids;
  // One set for the loop over the menus is what makes item ids unique across them.
  for (MENU_DESC& m : d.menus) check_menu_items(d, m.items, item_ids);
}

// The description of a component's application: the file name, relative to
// the folder of the description from; descriptions that name each other end
// at a bounded depth.
std::shared_ptr<const APP_DESC> read_source(const std::string& from, const std::string& name, const DESC_PATH& path) {
  static thread_local int depth = 0;
  // depth counts the descriptions being read above this one on the thread. The main description
  // starts at 0, so eight may be nested below it, and a ninth is refused.
  if (depth >= 8) fail(path, "component descriptions nest more than 8 deep");
  std::filesystem::path file(name);
  // With the description at apps/main.json, the name lib.json is read from apps/lib.json, whatever
  // the working directory is. An absolute name is used as it stands.
  if (file.is_relative()) file = std::filesystem::path(from).parent_path() / file;
  auto desc = std::make_shared<APP_DESC>();
  ++depth;
  // Problems found in the description come back as text and not as an exception, so the decrement
  // that follows is reached for a refused description too. Its message then becomes part of the
  // error of the outer one.
  const std::string error = app_desc_read_file(file.string(), *desc);
  --depth;
  if (!error.empty()) fail(path, "the component's description: " + error);
  return desc;
}

// Fills the description list by list and checks relations between the lists at the end. The empty
// root path makes the paths below it start with a single slash, such as /files.
void read_app(const json& j, APP_DESC& d) {
  OBJ o(j, "");
  d.name = o.text("name", std::string(), true);
  if (d.name.empty() || d.name.size() > 30) fail(o.at("name"), "needs 1 to 30 characters");
  // Read before "files", where it is the default for a data file that names no database of its
  // own.
  d.database = o.text("database");
  d.null_arithmetic = o.boolean("null_arithmetic", false);
  o.each("models", [&](const json& e, const DESC_PATH& p) {
    OBJ m(e, p);
    MODEL_DESC md;
    md.path = p;
    md.id = m.integer("id", 0, 1, INT32_MAX, true);
    md.name = m.text("name", std::string(), true);
    md.folder = m.integer("folder", 0, 0, INT32_MAX);
    if (const json* f = m.get("field")) {
      md.field = read_field(*f, m.at("field"), false);
      // A model without "field" remains valid but has has_field false, and check_field_model
      // refuses it when a field refers to it.
      if (!md.field.name.empty()) fail(m.at("field") + "/name", "a model's field properties take no name");
      if (!md.field.gen.kind.empty()) fail(m.at("field") + "/gen", "a model's field properties take no data");
      md.has_field = true;
    }
    m.done();
    d.models.push_back(std::move(md));
  });
  o.each("files", [&](const json& e, const DESC_PATH& p) {
    OBJ f(e, p);
    FILE_DESC fd;
    fd.path = p;
    fd.id = f.integer("id", 0, 1, INT32_MAX, true);
    fd.name = f.text("name", std::string(), true);
    if (fd.name.empty() || fd.name.size() > 255) fail(f.at("name"), "needs 1 to 255 characters");
    // The table takes the name of the data file unless one is given, so most descriptions need to
    // name a file once.
    fd.table = f.text("table", fd.name);
    fd.database = f.text("database", d.database);
    // A written "" is caught here too, since it replaces the application's database.
    if (fd.database.empty()) fail(p, "no \"database\" for the data file (nor for the application)");
    fd.cache = f.letter("cache", 0, "DN");
    fd.owner = f.text("owner");
    if (fd.owner.size() > 260) fail(f.at("owner"), "needs at most 260 characters");
    fd.position_key = f.integer("position_key", 0, 0, 32767);
    fd.access = f.letter("access", 'N', "ND");
    fd.rows = f.integer("rows", 0, 0, 10000000);
    fd.folder = f.integer("folder", 0, 0, INT32_MAX);
    f.each("fields", [&](const json& x, const DESC_PATH& xp) { fd.fields.push_back(read_field(x, xp, true)); });
    if (fd.fields.empty()) fail(f.at("fields"), "a data file needs fields");
    f.each("keys", [&](const json& x, const DESC_PATH& xp) {
      OBJ k(x, xp);
      KEY_DESC kd;
      kd.path = xp;
      kd.name = k.text("name", std::string(), true);
      kd.db_name = k.text("db_name");
      kd.unique = k.boolean("unique", false);
      k.each("segments", [&](const json& s, const DESC_PATH& sp) {
        SEGMENT_DESC sd;
        sd.path = sp;
        // A segment is a field name, or an object when it is to be descending. The field itself is
        // looked up in check, when the file's fields are complete.
        if (s.is_string()) {
          sd.field = engine_text(s.get<std::string>(), sp);
        } else {
          OBJ so(s, sp);
          sd.field = so.text("field", std::string(), true);
          sd.descending = so.boolean("descending", false);
          so.done();
        }
        kd.segments.push_back(std::move(sd));
      });
      k.done();
      fd.keys.push_back(std::move(kd));
    });
    f.done();
    d.files.push_back(std::move(fd));
  });
  o.each("programs", [&](const json& e, const DESC_PATH& p) {
    OBJ g(e, p);
    PROGRAM_DESC pd;
    pd.path = p;
    pd.id = g.integer("id", 0, 1, INT32_MAX, true);
    pd.name = g.text("name", std::string(), true);
    if (pd.name.empty() || pd.name.size() > 30) fail(g.at("name"), "needs 1 to 30 characters");
    pd.kind = g.letter("kind", 'B', "BOR");
    pd.folder = g.integer("folder", 0, 0, INT32_MAX);
    pd.right = g.object_ref("right", &pd.right_comp);
    // need() comes first and reports a missing "task" on the program; read_task then judges what
    // the object holds.
    pd.root = read_task(g.need("task"), g.at("task"));
    if (pd.root.id != 1) fail(g.at("task") + "/id", "the root task of a program has id 1");
    g.done();
    d.programs.push_back(std::move(pd));
  });
  o.each("helps", [&](const json& e, const DESC_PATH& p) {
    OBJ h(e, p);
    HELP_DESC hd;
    hd.path = p;
    hd.id = h.integer("id", 0, 1, INT32_MAX, true);
    hd.name = h.text("name", std::string(), true);
    hd.kind = h.letter("kind", 'I', "IUPWT");
    hd.text = h.text("text");
    hd.folder = h.integer("folder", 0, 0, INT32_MAX);
    h.done();
    d.helps.push_back(std::move(hd));
  });
  o.each("rights", [&](const json& e, const DESC_PATH& p) {
    OBJ r(e, p);
    RIGHT_DESC rd;
    rd.path = p;
    rd.id = r.integer("id", 0, 1, INT32_MAX, true);
    rd.name = r.text("name", std::string(), true);
    rd.key = r.text("key");
    rd.folder = r.integer("folder", 0, 0, INT32_MAX);
    r.done();
    d.rights.push_back(std::move(rd));
  });
  o.each("menus", [&](const json& e, const DESC_PATH& p) {
    OBJ m(e, p);
    MENU_DESC md;
    md.path = p;
    md.name = m.text("name", std::string(), true);
    m.each("items", [&](const json& x, const DESC_PATH& xp) { md.items.push_back(read_menu_item(x, xp)); });
    m.done();
    d.menus.push_back(std::move(md));
  });
  o.each("components", [&](const json& e, const DESC_PATH& p) {
    OBJ c(e, p);
    COMPONENT_DESC cd;
    cd.path = p;
    cd.id = c.integer("id", 0, 1, INT32_MAX, true);
    cd.name = c.text("name", std::string(), true);
    cd.description = c.text("description");
    cd.folder = c.integer("folder", 0, 0, INT32_MAX);
    cd.file = c.text("file");
    cd.database = c.text("database");
    cd.prefix = c.text("prefix");
    cd.immediate = c.boolean("immediate", false);
    if (cd.name.empty() || cd.name.size() > 30) fail(c.at("name"), "needs 1 to 30 characters");
    if (cd.description.size() > 512) fail(c.at("description"), "is longer than 512 characters");
    if (cd.file.size() > 261) fail(c.at("file"), "is longer than 261 characters");
    if (cd.database.size() > 128) fail(c.at("database"), "is longer than 128 characters");
    if (cd.prefix.size() > 261) fail(c.at("prefix"), "is longer than 261 characters");
    // Tests for the presence of the lists, so an empty one counts as publishing too.
    const bool publishes = std::any_of(std::begin(PUBLISHED_KEYS), std::end(PUBLISHED_KEYS),
                                       [&](const char* k) { return c.has(k); });
    if (cd.database.empty() && cd.file.empty() && (publishes || cd.immediate))
      fail(p, "a component whose application is used names its control \"file\" (or its \"database\")");
    if (!cd.database.empty() && cd.file.empty() && cd.prefix.empty())
      fail(p, "a component in a database names its control table by \"file\" or \"prefix\"");
    // The keys and the slots of cd.published share the index k, which is the PUB_ kind used in the
    // checks.
    for (int k = 0; k < PUBLISHED_KINDS; ++k)
      c.each(PUBLISHED_KEYS[k], [&](const json& x, const DESC_PATH& xp) {
        OBJ g(x, xp);
        COMPONENT_DESC::PUBLISHED pd;
        pd.path = xp;
        pd.id = g.integer("id", 0, 1, INT32_MAX, true);
        pd.name = g.text("name", std::string(), true);
        if (pd.name.empty() || pd.name.size() > 30) fail(g.at("name"), "needs 1 to 30 characters");
        g.done();
        // Compares with the items of the same kind and component collected so far, so the second
        // of two equal ids is the one reported.
        for (const COMPONENT_DESC::PUBLISHED& q : cd.published[k])
          if (q.id == pd.id) fail(xp + "/id", "public id " + std::to_string(pd.id) + " is published twice");
        cd.published[k].push_back(std::move(pd));
      });
    // The source is a path the builder opens itself, so it stays in UTF-8, unlike "file", which
    // goes into the engine's code page.
    cd.source = c.utf8_text("source");
    if (c.has("source")) {
      if (cd.source.empty()) fail(c.at("source"), "must not be empty");
      // Depends on d.source, which app_desc_parse sets before reading starts; a relative path is
      // resolved against it. The component's description is read and checked in full here, so the
      // checks that follow can rely on its resolved keys and fields.
      cd.app = read_source(d.source, cd.source, c.at("source"));
    }
    if (const json* st = c.get("settings")) read_comp_settings(*st, c.at("settings"), cd);
    c.done();
    d.components.push_back(std::move(cd));
  });
  // Objects of each kind have a list of folders of their own, so the same folder id may occur in
  // two of them.
  if (const json* f = o.get("folders")) {
    OBJ fo(*f, o.at("folders"));
    read_folders(fo, "models", d.folders.models);
    read_folders(fo, "files", d.folders.files);
    read_folders(fo, "programs", d.folders.programs);
    read_folders(fo, "helps", d.folders.helps);
    read_folders(fo, "rights", d.folders.rights);
    read_folders(fo, "components", d.folders.components);
    fo.done();
  }
  if (const json* g = o.get("data")) {
    OBJ da(*g, o.at("data"));
    d.data.path = o.at("data");
    // Records that the section exists. Without it the members of d.data keep their defaults.
    d.data.present = true;
    d.data.seed = static_cast<uint32_t>(da.integer("seed", 1, 0, INT32_MAX));
    d.data.database_file = da.utf8_text("database_file", std::string(), true);
    da.done();
  }
  o.done();
  // Comes after the last section because references may point forwards: programs are read before
  // components, yet a program may call one of theirs.
  check(d);
}

}  // namespace

// Returns an empty text on success. The description is reset first, so nothing is left over from
// an earlier use; after an error it holds the part that was read up to then and must not be used.
std::string app_desc_parse(const std::string& text, const std::string& source, APP_DESC& desc) {
  desc = APP_DESC{};
  desc.source = source;
  json j;
  try {
    j = json::parse(text);
  } catch (const json::parse_error& e) {
    return source + ": not JSON: byte " + std::to_string(e.byte) + ": " + e.what();
  }
  // Separate from the parsing above because the two kinds of problem are located differently:
  // malformed JSON by its byte, a wrong member by its path.
  try {
    read_app(j, desc);
  } catch (const DESC_ERROR& e) {
    return source + ": " + e.path + ": " + e.what;
  }
  return std::string();
}

std::string app_desc_read_file(const std::string& path, APP_DESC& desc) {
  // Binary mode keeps the bytes as they are in the file, so the byte numbers in a parse error
  // match it.
  std::ifstream in(path, std::ios::binary);
  if (!in) return path + ": cannot be read";
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Tells a read that broke off from one that reached the end, so that half a file is not reported
  // as bad JSON.
  if (in.bad()) return path + ": cannot be read";
  // The path doubles as the source name: it opens the messages and is the base for a component's
  // relative source.
  return app_desc_parse(text, path, desc);
}
