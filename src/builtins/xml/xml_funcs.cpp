// The XML functions: reading and changing the XML documents of a task's
// XML I/O entries by path, escaping XML text, and schema validation.
//
// A path names one element: steps separated by "/" when it starts with
// "/", else by "."; a step is [prefix:]name[index] (index 1 when absent,
// decimal digits only). The first step is the root element. With ":"
// anywhere in the path names match with namespaces.
#include "builtins/xml/xml_funcs.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/core/memory.h"
#include "base/text/utf8.h"
#include "builtins/frame.h"
#include "builtins/register.h"
#include "builtins/side_state.h"
#include "builtins/vec/vector_val.h"
#include "builtins/xml/lib/xml_lib.h"
#include "expr/func_tab.h"
#include "fm/io/io_file.h"
#include "rt/run/gctx.h"
#include "settings/env_context.h"
#include "settings/env_record.h"
#include "settings/sect_hooks.h"

namespace {

// Numbers of the functions in the function table; builtins_xml_register ties each one to its body.
enum : int {
  OP_XMLGET = 364,
  OP_XMLFIND = 365,
  OP_XMLEXIST = 366,
  OP_XMLCNT = 367,
  OP_XMLVAL = 399,
  OP_XMLSTR = 400,
  OP_XMLBLOBGET = 404,
  OP_XMLINSERT = 479,
  OP_XMLMODIFY = 480,
  OP_XMLDELETE = 481,
  OP_XMLGETALIAS = 482,
  OP_XMLSETNS = 483,
  OP_XMLGETENCODING = 494,
  OP_XMLSETENCODING = 495,
  OP_XMLVALIDATE = 500,
  OP_XMLVALIDATIONERROR = 501,
};

// Results of the functions that change a document. They are all negative, so they cannot be
// confused with success, which is 0, or the new element's index from 1 up when XMLInsert adds an
// element.
enum : int32_t {
  XERR_NOT_XML = -1,
  XERR_PREFIX = -2,
  XERR_NOT_WRITABLE = -3,
  XERR_PATH = -4,
  XERR_NO_ATTR = -5,
  XERR_ATTR_EXISTS = -6,
  XERR_MODE = -7,
  XERR_SIBLING = -8,
  XERR_HAS_ROOT = -9,
  XERR_FLAG = -10,
  XERR_INDEX = -11,
  XERR_NS_EXISTS = -12,
  XERR_NAME = -13,
  XERR_SIBLING_TYPE = -14,
  XERR_NOT_LOADED = -20,
};

// Bytes in each cell of the vector XMLValidationError returns; shorter messages are padded with
// blanks, longer ones cut.
constexpr int32_t MESSAGE_WIDTH = 1000;

// Callbacks that find an entry and fetch its BLOB. They are called without a test for being set,
// so xml_services_set has to run before any function that works on an entry.
XML_SERVICES g_services;

// ---- text conversions ---------------------------------------------------------------

XML_STRING to_x(EXP_CTX& ctx, const char* bytes, std::size_t n) {
  if (n == 0) return XML_STRING();
  // Room for one UTF-16 unit per byte, cut afterwards to what was converted: the two bytes of a
  // UTF-8 "é" give one unit. A conversion that reports zero or less gives an empty text.
  XML_STRING out(n, u'\0');
  char16_t* p = out.data();
  const int32_t got = mbcs_to_utf16(&ctx, bytes, static_cast<int32_t>(n), &p, static_cast<int32_t>(n));
  out.resize(static_cast<std::size_t>(got > 0 ? got : 0));
  return out;
}
XML_STRING to_x(EXP_CTX& ctx, const std::string& s) { return to_x(ctx, s.data(), s.size()); }

std::string from_x(EXP_CTX& ctx, const XMLCh* s, std::size_t n) {
  if (!s || n == 0) return std::string();
  // Reserves four bytes for every UTF-16 unit and then cuts the text to the bytes written, so
  // three units get a buffer of twelve.
  std::string out(n * 4, '\0');
  const int32_t got = utf16_to_mbcs(&ctx, s, static_cast<int32_t>(n), out.data(), static_cast<int32_t>(out.size()));
  out.resize(static_cast<std::size_t>(got > 0 ? got : 0));
  return out;
}
std::string from_x(EXP_CTX& ctx, const XMLCh* s) { return from_x(ctx, s, s ? std::char_traits<char16_t>::length(s) : 0); }

void trim_right(std::string& s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
}
std::string arg_trimmed(EXP_CTX& ctx, int k) {
  std::string s = builtin_arg_string(ctx, k);
  trim_right(s);
  return s;
}
// Compares the class letter of the argument's type. The bodies below test for 'A' (alpha), 'B'
// (logical) and 'N' (numeric), and value_arg tests for 'O' (BLOB).
bool arg_is(EXP_CTX& ctx, int k, char cls) { return exp_type_class(builtin_arg(ctx, k).type) == cls; }

// lookup_ns is given null, not an empty text, when a name has no prefix and the default namespace
// is wanted.
const XMLCh* or_null(const XML_STRING& s) { return s.empty() ? nullptr : s.c_str(); }

// ---- paths -------------------------------------------------------------------------------

struct XML_STEP {
  XML_STRING prefix;
  XML_STRING name;
  int32_t index = 1;
  // True whenever the step has a colon, even with nothing before it, so ":row" is prefixed with an
  // empty prefix.
  bool prefixed = false;
};

// One step text: false when its index is malformed or it is empty.
bool parse_step(EXP_CTX& ctx, const std::string& text, XML_STEP* step) {
  std::string t = text;
  step->index = 1;
  const std::size_t open = t.find('[');
  if (open != std::string::npos) {
    const std::size_t close = t.find(']', open);
    // The bracket must close, hold at least one character and end the step, so "row[]", "row[2"
    // and "row[2]x" are all refused.
    if (close == std::string::npos || close == open + 1 || close + 1 != t.size()) return false;
    int64_t v = 0;
    for (std::size_t i = open + 1; i < close; ++i) {
      if (t[i] < '0' || t[i] > '9') return false;
      // The sum is kept in 64 bits and tested after each digit, so it is caught just past
      // INT32_MAX and cannot overflow however many digits follow.
      v = v * 10 + (t[i] - '0');
      if (v > INT32_MAX) return false;
    }
    // "[0]" is accepted here and fails later, because child_by_step and the root test in walk both
    // refuse index 0.
    step->index = static_cast<int32_t>(v);
    t.resize(open);
  }
  const std::size_t colon = t.find(':');
  step->prefixed = colon != std::string::npos;
  // The first colon separates prefix and name: "ns:row[3]" gives prefix "ns", name "row" and index
  // 3. "ns:" leaves the name empty and so fails.
  step->prefix = step->prefixed ? to_x(ctx, t.substr(0, colon)) : XML_STRING();
  step->name = to_x(ctx, step->prefixed ? t.substr(colon + 1) : t);
  return !step->name.empty();
}

struct XML_PATH {
  std::vector<std::string> steps;  // step texts
  char separator = '.';
  bool aware = false;
};

XML_PATH split_path(std::string path) {
  trim_right(path);
  XML_PATH p;
  // One colon in any step switches namespace matching on for every step of the path, including
  // those without a prefix.
  p.aware = path.find(':') != std::string::npos;
  std::size_t i = 0;
  if (!path.empty() && path[0] == '/') {
    p.separator = '/';
    i = 1;
  }
  // An empty path or a lone "/" gives no steps, which walk refuses.
  if (i >= path.size()) return p;
  for (;;) {
    const std::size_t next = path.find(p.separator, i);
    // Empty pieces are kept: "/a/b[2]" gives "a" and "b[2]", while "/a/" gives "a" and an empty
    // step that parse_step later refuses. In a path that starts with "/", a dot is just part of a
    // name.
    p.steps.push_back(path.substr(i, next == std::string::npos ? std::string::npos : next - i));
    if (next == std::string::npos) break;
    i = next + 1;
  }
  return p;
}

const XML_STRING& ns_or_empty(const XML_STRING* ns) {
  // Static, so the reference returned for a missing namespace stays valid after the call.
  static const XML_STRING none;
  return ns ? *ns : none;
}

bool element_matches(XML_STORE& s, const XML_NODE* e, const XML_STEP& step, bool aware) {
  if (s.local_name(e) != step.name) return false;
  if (!aware) return true;
  XML_STRING uri;
  // The prefix is resolved at the element being tested, so two elements with different prefixes
  // for one namespace both match. Where nothing is bound, a prefixed step fails and an unprefixed
  // one matches on the local name alone.
  if (!s.lookup_ns(e, or_null(step.prefix), &uri)) return !step.prefixed;
  return ns_or_empty(s.uri(e)) == uri;
}

// The index-th child element of parent matching the step, from the nearest
// cached sibling; the find is cached.
XML_NODE* child_by_step(XML_DOC& doc, XML_NODE* parent, const XML_STEP& step, bool aware) {
  // Indexes count from 1. Without this test index 0 would send the search backwards from the first
  // match.
  if (step.index < 1) return nullptr;
  XML_STORE& s = *doc.store();
  XML_PATH_CACHE& cache = doc.cache();
  const XML_CACHE_ENTRY* near = cache.find(parent, step.index, aware, [&](const XML_CACHE_ENTRY& e) {
    const auto* node = static_cast<const XML_NODE*>(e.node);
    // The match is tested again because a cached entry records only the parent, the position and
    // the mode, not the name looked for. Entries for other names under the same parent are skipped
    // this way.
    return element_matches(s, node, step, aware) && (!e.prefixed || s.has_prefix(node));
  });
  XML_NODE* n;
  int32_t count;
  if (near) {
    n = static_cast<XML_NODE*>(near->node);
    if (near->index == step.index) return n;
    // Node and index are copied out of the entry here; near points into the cache's vector, which
    // cache.add below rearranges.
    count = near->index;
  } else {
    // With no usable entry the search starts at the first matching child, which has index 1. n is
    // null when there is none.
    n = s.first_element(parent);
    while (n && !element_matches(s, n, step, aware)) n = s.next_element(n, true);
    count = 1;
  }
  // Going from the nearest known element keeps loops over neighbouring indexes cheap. With index 7
  // cached, a wish for 9 steps forward past two matches, and a wish for 5 steps back past two.
  const bool forward = count <= step.index;
  while (n && count != step.index) {
    n = s.next_element(n, forward);
    // Only elements that match the step move the count, so siblings of other names in between are
    // passed over. When the siblings run out n is null, and the miss is not cached.
    if (n && element_matches(s, n, step, aware)) count += forward ? 1 : -1;
  }
  if (n) cache.add(parent, n, step.index, aware, step.prefixed);
  return n;
}

struct RESOLVED {
  XML_DOC* doc = nullptr;
  XML_NODE* node = nullptr;
  bool full = false;
};

// Walks the path's steps (without the last when the parent is wanted, with
// an extra step appended).
RESOLVED walk(EXP_CTX& ctx, XML_DOC* doc, const XML_PATH& path, bool parent, const std::string* extra) {
  RESOLVED r;
  r.doc = doc;
  // A document that opened with parse errors counts as unreadable here, so every path function
  // finds nothing in it although xml_attach returned it.
  if (!doc || !doc->store() || doc->error_count() > 0) return r;
  std::vector<std::string> steps = path.steps;
  if (parent) {
    // A path of one step names the root, which has no parent element; xml_insert handles that case
    // before it calls this.
    if (steps.size() < 2) return r;
    steps.pop_back();
  }
  if (extra) steps.push_back(*extra);
  if (steps.empty()) return r;
  XML_STORE& s = *doc->store();
  XML_NODE* root = s.root_element();
  XML_STEP step;
  // There is only one root, so "root[2]" fails at once. The same step object serves all steps, as
  // a successful parse_step sets each of its fields.
  if (!root || !parse_step(ctx, steps[0], &step) || step.index != 1 || !element_matches(s, root, step, path.aware))
    return r;
  XML_NODE* node = root;
  for (std::size_t i = 1; i < steps.size(); ++i) {
    if (!parse_step(ctx, steps[i], &step)) return r;
    node = child_by_step(*doc, node, step, path.aware);
    if (!node) return r;
  }
  // The node is set only when every step was found; a walk that stops half way leaves it null and
  // full false.
  r.node = node;
  r.full = true;
  return r;
}

// ---- entries -------------------------------------------------------------------------------

struct ENTRY_REF {
  XML_IO_ENTRY* entry = nullptr;
  XML_DOC* doc = nullptr;
  int32_t code = 0;  // 0, or the error code of the entry
};

ENTRY_REF entry_ref(EXP_CTX& ctx, bool writing) {
  ENTRY_REF e;
  const int32_t generation = builtin_arg_int(ctx, 1);
  const int32_t number = builtin_arg_int(ctx, 2);
  e.entry = g_services.entry(ctx, generation, number);
  // Accepted are entries of kind 'D', which xml_attach opens from a file, and of kind 'V' with
  // read or write access, which it opens from a BLOB.
  if (!e.entry || !e.entry->storage ||
      !(e.entry->kind == 'D' || (e.entry->kind == 'V' && (e.entry->access == 'R' || e.entry->access == 'W')))) {
    e.code = XERR_NOT_XML;
    return e;
  }
  // Access is tested before the document is loaded, so a refused change does not cause a parse.
  if (writing && e.entry->access != 'W') {
    e.code = XERR_NOT_WRITABLE;
    return e;
  }
  // Loads the document on the first call that needs it and returns the loaded one afterwards. The
  // reading functions look only at doc, the changing ones pass code on as their result.
  e.doc = xml_attach(ctx, *e.entry, generation);
  if (!e.doc) e.code = XERR_NOT_LOADED;
  return e;
}

// An attribute of an element named [prefix:]name.
XML_NODE* find_attr(EXP_CTX& ctx, XML_STORE& s, XML_NODE* e, const std::string& text, bool* undeclared = nullptr) {
  if (undeclared) *undeclared = false;
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) {
    const XML_STRING name = to_x(ctx, text);
    // Without a prefix the search widens in three steps: the name exactly as written, then the
    // name in the element's own namespace, then any attribute with that local name. So "id"
    // prefers id="1" but also finds x:id="1" when there is nothing closer.
    if (XML_NODE* a = s.attr_by_qname(e, name)) return a;
    if (XML_NODE* a = s.attr_by_ns(e, s.uri(e), name)) return a;
    for (XML_NODE* a = s.first_attr(e); a; a = s.next(a))
      if (s.local_name(a) == name) return a;
    return nullptr;
  }
  const XML_STRING prefix = to_x(ctx, text.substr(0, colon));
  const XML_STRING name = to_x(ctx, text.substr(colon + 1));
  XML_STRING uri;
  // With a prefix there is no such widening: the prefix is resolved at the element, and the
  // attribute must be in that namespace.
  if (!s.lookup_ns(e, prefix.c_str(), &uri)) {
    if (undeclared) *undeclared = true;
    return nullptr;
  }
  return s.attr_by_ns(e, &uri, name);
}

// The value argument of XMLInsert and XMLModify: a BLOB's bytes or the
// alpha text, in UTF-16.
XML_STRING value_arg(EXP_CTX& ctx, int k) {
  EXP_CELL& c = builtin_arg(ctx, k);
  if (exp_type_class(c.type) == 'O') {
    const BLOB_TYPE* b = c.is_null ? nullptr : c.blob();
    // A null or empty BLOB stands for an empty value and is not an error.
    if (!b || !b->data || b->length == 0) return XML_STRING();
    return to_x(ctx, reinterpret_cast<const char*>(b->data), b->length);
  }
  return to_x(ctx, builtin_arg_string(ctx, k));
}

// The 1-based index of an element among its parent's element children of
// the same name (and namespace when aware).
int32_t sibling_index(XML_STORE& s, const XML_NODE* e, bool aware) {
  // Starts at 1 and adds one for each earlier sibling that matches: the last element of row, item,
  // row, row gets 3. Text nodes and comments are passed over.
  int32_t index = 1;
  for (const XML_NODE* n = s.prev(e); n; n = s.prev(n)) {
    if (n->kind != XML_KIND::ELEMENT) continue;
    if (s.local_name(n) != s.local_name(e)) continue;
    if (aware && ns_or_empty(s.uri(n)) != ns_or_empty(s.uri(e))) continue;
    ++index;
  }
  return index;
}

bool valid_qname(const XML_STRING& name) {
  if (name.empty()) return false;
  return qnxml_valid_qname(name.c_str(), name.size());
}
bool valid_ncname(const XML_STRING& name) { return qnxml_valid_ncname(name.c_str(), name.size()); }

// The namespace rules a new element or attribute name obeys (the DOM's
// NAMESPACE_ERR): a prefix needs a namespace, "xml" only its own, and
// "xmlns" (as prefix or name) only the namespace of declarations.
bool new_name_ok(const XML_STRING& qname, const XML_STRING& uri) {
  const std::size_t colon = qname.find(u':');
  const XML_STRING prefix = colon == XML_STRING::npos ? XML_STRING() : qname.substr(0, colon);
  // An unbound prefix leaves uri empty, so a name such as "p:row" is refused here.
  if (colon != XML_STRING::npos && uri.empty()) return false;
  if (prefix == u"xml" && uri != u"http://www.w3.org/XML/1998/namespace") return false;
  const bool xmlns = prefix == u"xmlns" || qname == u"xmlns";
  // The two sides must agree: a declaration name outside its namespace fails, and so does any
  // other name placed inside that namespace.
  if (xmlns != (uri == XMLNS_URI)) return false;
  return true;
}

// ---- reading ---------------------------------------------------------------------------------

struct FOUND {
  RESOLVED r;
  XML_NODE* attr = nullptr;
  // True when the element was found and, if an attribute was named, that attribute too.
  bool ok = false;
};

FOUND find_node(EXP_CTX& ctx, int32_t argc) {
  FOUND f;
  ENTRY_REF e = entry_ref(ctx, false);
  if (!e.doc) return f;
  const XML_PATH path = split_path(builtin_arg_string(ctx, 3));
  f.r = walk(ctx, e.doc, path, false, nullptr);
  if (!f.r.full || !f.r.node) return f;
  if (argc >= 4) {
    const std::string name = arg_trimmed(ctx, 4);
    // A blank attribute name means the element itself, the same as leaving the argument out.
    if (!name.empty()) {
      f.attr = find_attr(ctx, *e.doc->store(), f.r.node, name);
      if (!f.attr) return f;
    }
  }
  f.ok = true;
  return f;
}

std::string found_text(EXP_CTX& ctx, const FOUND& f) {
  XML_STORE& s = *f.r.doc->store();
  // Call this only when ok is set: doc and node are used without a test.
  const XML_STRING t = f.attr ? s.value16(f.attr) : s.element_text(f.r.node);
  return from_x(ctx, t.c_str(), t.size());
}

void body_xmlget(EXP_CTX& ctx, int32_t argc) {
  const FOUND f = find_node(ctx, argc);
  // Something not found gives the same empty text as an empty element or attribute; XMLExist tells
  // the two apart.
  const std::string t = f.ok ? found_text(ctx, f) : std::string();
  ctx.ret_alpha(t.data(), static_cast<int32_t>(t.size()));
}

void set_blob_bytes(BLOB_TYPE* b, const std::string& bytes) {
  b->length = static_cast<uint32_t>(bytes.size());
  blob_alloc_data(b);
  if (!bytes.empty()) std::memcpy(b->data, bytes.data(), bytes.size());
}

void body_xmlblobget(EXP_CTX& ctx, int32_t argc) {
  const FOUND f = find_node(ctx, argc);
  const std::string t = f.ok ? found_text(ctx, f) : std::string();
  set_blob_bytes(builtin_ret_blob(ctx), t);
}

void body_xmlexist(EXP_CTX& ctx, int32_t argc) { ctx.ret_logical(find_node(ctx, argc).ok); }

void body_xmlcnt(EXP_CTX& ctx, int32_t argc) {
  ENTRY_REF e = entry_ref(ctx, false);
  const XML_PATH path = split_path(builtin_arg_string(ctx, 3));
  // A failed entry_ref leaves doc null, which walk answers with nothing found, so the result is 0
  // without a separate test.
  const RESOLVED r = walk(ctx, e.doc, path, false, nullptr);
  if (!r.full || !r.node) {
    ctx.ret_int(0);
    return;
  }
  if (argc >= 4) {
    const std::string name = arg_trimmed(ctx, 4);
    if (!name.empty()) {
      ctx.ret_int(find_attr(ctx, *e.doc->store(), r.node, name) ? 1 : 0);
      return;
    }
  }
  XML_STEP last;
  // Cannot fail here, since walk has already parsed the same step; it is parsed again only for its
  // prefix.
  parse_step(ctx, path.steps.back(), &last);
  XML_STORE& s = *e.doc->store();
  // Counts from the element the path names to the end of its siblings: with five rows, "/a/row"
  // gives 5 and "/a/row[2]" gives 4.
  int32_t count = 1;
  for (XML_NODE* n = s.next_element(r.node, true); n; n = s.next_element(n, true)) {
    if (s.local_name(n) != s.local_name(r.node)) continue;
    if (path.aware && s.prefix(n) != last.prefix) continue;
    ++count;
  }
  ctx.ret_int(count);
}

void body_xmlfind(EXP_CTX& ctx, int32_t argc) {
  ENTRY_REF e = entry_ref(ctx, false);
  const XML_PATH path = split_path(builtin_arg_string(ctx, 3));
  const RESOLVED r = walk(ctx, e.doc, path, false, nullptr);
  int32_t start = 1;
  if (argc > 7) {
    if (!arg_is(ctx, 8, 'N')) {
      ctx.ret_int(0);
      return;
    }
    start = builtin_arg_int(ctx, 8);
  }
  if (!r.full || !r.node) {
    ctx.ret_int(0);
    return;
  }
  XML_STEP elem, child;
  std::string elem_text = arg_trimmed(ctx, 4);
  if (!parse_step(ctx, elem_text, &elem)) {
    ctx.ret_int(0);
    return;
  }
  const int32_t mode = builtin_arg_int(ctx, 5);
  const std::string child_text = arg_trimmed(ctx, 6);
  const bool has_child = !child_text.empty() && parse_step(ctx, child_text, &child);
  const XML_STRING wanted = to_x(ctx, builtin_arg_string(ctx, 7));
  // A colon in the path, the element step or the child name is enough to match all of them with
  // namespaces.
  const bool aware =
      path.aware || elem_text.find(':') != std::string::npos || child_text.find(':') != std::string::npos;
  XML_STORE& s = *e.doc->store();
  std::string wanted8, text8;
  // The wanted value is converted once, and the texts of the elements are then compared as UTF-8
  // bytes without converting each to UTF-16.
  xml_utf16_to_utf8(wanted, &wanted8);
  auto text_is_wanted = [&](const XML_NODE* n) {
    text8.clear();
    s.element_text8(n, &text8);
    return text8 == wanted8;
  };
  int32_t count = 0;
  for (XML_NODE* n = s.first_element(r.node); n; n = s.next_element(n, true)) {
    if (!element_matches(s, n, elem, aware)) continue;
    // Elements before start are counted although they are not tested, so the result is a true
    // index. With start 3 and a hit on the fourth match the function returns 4, which fits into a
    // path as "[4]".
    ++count;
    if (count < start) continue;
    // Mode 0 compares texts: those of the matching children when a child is named, else the
    // element's own. Mode 1 compares the value of the attribute named by argument 6. Any other
    // mode ends the search with 0.
    if (mode == 0) {
      if (has_child) {
        for (XML_NODE* c = s.first_element(n); c; c = s.next_element(c, true))
          if (element_matches(s, c, child, aware) && text_is_wanted(c)) {
            ctx.ret_int(count);
            return;
          }
      } else if (text_is_wanted(n)) {
        ctx.ret_int(count);
        return;
      }
    } else if (mode == 1) {
      bool undeclared = false;
      const XML_NODE* a = find_attr(ctx, s, n, child_text, &undeclared);
      if (!undeclared && a && s.value(a) == wanted8) {
        ctx.ret_int(count);
        return;
      }
    } else {
      break;
    }
  }
  ctx.ret_int(0);
}

// ---- changing ----------------------------------------------------------------------------------

// The optional logical flag argument at k: default true; false and code
// XERR_FLAG when it is not logical.
bool flag_arg(EXP_CTX& ctx, int32_t argc, int k, bool* flag) {
  *flag = true;
  // An argument left out is valid and keeps the default of true.
  if (argc < k) return true;
  if (!arg_is(ctx, k, 'B')) return false;
  *flag = builtin_arg_logical(ctx, k);
  return true;
}

int32_t xml_insert(EXP_CTX& ctx, int32_t argc) {
  ENTRY_REF e = entry_ref(ctx, true);
  if (e.code) return e.code;
  bool before = false;
  if (argc > 5) {
    if (!arg_is(ctx, 6, 'A')) return XERR_MODE;
    const std::string mode = arg_trimmed(ctx, 6);
    // An empty mode means the same as "A", after; only "B" inserts before. Lower case letters are
    // refused.
    if (mode.size() > 1 || (mode.size() == 1 && mode != "A" && mode != "B")) return XERR_MODE;
    before = mode == "B";
  }
  std::string sibling_text;
  if (argc > 6) {
    const EXP_CELL& c = builtin_arg(ctx, 7);
    const bool is_alpha = exp_type_class(c.type) == 'A';
    if (is_alpha) sibling_text = arg_trimmed(ctx, 7);
    else if (c.type != 0 && !c.is_null) return XERR_SIBLING_TYPE;
  }
  bool flag = true;
  if (!flag_arg(ctx, argc, 8, &flag)) return XERR_FLAG;
  const std::string attr_name = arg_trimmed(ctx, 4);
  std::string path_text = builtin_arg_string(ctx, 3);
  trim_right(path_text);
  const XML_PATH path = split_path(path_text);
  const XML_STRING value = value_arg(ctx, 5);
  XML_DOC& doc = *e.doc;
  XML_STORE& s = *doc.store();

  if (attr_name.empty()) {
    // Such a path ends without an element name, as in "/a/" or "/a/ns:".
    if (path_text.empty() || path_text.back() == path.separator || path_text.back() == ':') return XERR_PATH;
    if (path.steps.empty() || path.steps.back().empty()) return XERR_PATH;
    const std::string last = path.steps.back();
    // The new element's place comes from the sibling and mode arguments, so an index on its own
    // step is refused.
    if (last.find(']') != std::string::npos) return XERR_INDEX;
    const std::size_t colon = last.find(':');
    const XML_STRING qname = to_x(ctx, last);
    const XML_STRING prefix = colon == std::string::npos ? XML_STRING() : to_x(ctx, last.substr(0, colon));
    // For language letter 'J' the test of the name's characters is left out; the namespace rules
    // of new_name_ok and the ban on "xmlns" still apply.
    const bool check_names = sect_language_letter() != 'J';
    if (path.steps.size() == 1) {
      if (s.root_element()) return XERR_HAS_ROOT;
      // With no real root this is the placeholder, so prefixes declared by XMLSetNS before the
      // root existed can be used in the root's own name.
      XML_NODE* holder = doc.root();
      XML_STRING uri;
      const bool bound = s.lookup_ns(holder, prefix.empty() ? nullptr : prefix.c_str(), &uri);
      if (!prefix.empty() && !bound) return XERR_PREFIX;
      if ((check_names && !valid_qname(qname)) || qname == u"xmlns") return XERR_NAME;
      if (!new_name_ok(qname, uri)) return XERR_NAME;
      // Nodes are created only after every test has passed, so a refused insert leaves no stray
      // element in the store.
      XML_NODE* el = s.new_element(qname, uri);
      XML_NODE* text = s.new_text(XML_KIND::TEXT, value);
      doc.mark_node(el, flag ? 1 : 0);
      s.append(el, text);
      // The element has to be in the document before doc.root() is called, because that call moves
      // the declarations only when it sees a real root.
      s.append(s.document(), el);
      doc.root();  // the placeholder's declarations move onto the new root
      doc.cache().clear();
      doc.cache().add(nullptr, el, 1, path.aware, !prefix.empty());
      return 1;
    }
    const RESOLVED parent = walk(ctx, &doc, path, true, nullptr);
    if (!parent.full || !parent.node) return XERR_PATH;
    XML_STRING uri;
    const bool bound = s.lookup_ns(parent.node, or_null(prefix), &uri);
    if (!prefix.empty() && !bound) return XERR_PREFIX;
    if ((check_names && !valid_qname(qname)) || qname == u"xmlns") return XERR_NAME;
    if (!new_name_ok(qname, uri)) return XERR_NAME;
    XML_NODE* sibling = nullptr;
    if (!sibling_text.empty()) {
      if (sibling_text.find('/') != std::string::npos || sibling_text.find('.') != std::string::npos)
        return XERR_SIBLING;
      // Inside this block s is the parsed step and hides the store of the same name. The sibling
      // is one step under the parent and may carry an index, such as "row[2]".
      XML_STEP s;
      if (!parse_step(ctx, sibling_text, &s)) return XERR_SIBLING;
      sibling = child_by_step(doc, parent.node, s, path.aware || s.prefixed);
      if (!sibling) return XERR_SIBLING;
    }
    XML_NODE* el = s.new_element(qname, uri);
    XML_NODE* text = s.new_text(XML_KIND::TEXT, value);
    doc.mark_node(el, flag ? 1 : 0);
    s.append(el, text);
    // Without a sibling, "before" makes the new element the parent's very first child, ahead of
    // any text. "After" takes the sibling's next node as reference, or null when there is none.
    if (before) s.insert_before(parent.node, el, sibling ? sibling : s.first_child(parent.node));
    else s.insert_before(parent.node, el, sibling ? s.next(sibling) : nullptr);
    // The insert may shift the indexes of later siblings, so the parent's entries go first, and
    // only then is the new element cached with its freshly counted index.
    doc.cache().parent_changed(parent.node);
    const int32_t index = sibling_index(s, el, path.aware);
    doc.cache().add(parent.node, el, index, path.aware, !prefix.empty());
    return index;
  }

  // An attribute.
  const RESOLVED r = walk(ctx, &doc, path, false, nullptr);
  if (!r.full || !r.node) return XERR_PATH;
  const std::size_t colon = attr_name.find(':');
  const XML_STRING qname = to_x(ctx, attr_name);
  const XML_STRING prefix = colon == std::string::npos ? XML_STRING() : to_x(ctx, attr_name.substr(0, colon));
  XML_STRING uri;
  if (!prefix.empty() && !s.lookup_ns(r.node, prefix.c_str(), &uri)) return XERR_PREFIX;
  if ((sect_language_letter() != 'J' && !valid_qname(qname)) || qname == u"xmlns") return XERR_NAME;
  // Uses the wide search of find_attr, so an unprefixed name also counts as present when only a
  // prefixed attribute with the same local name exists.
  if (find_attr(ctx, s, r.node, attr_name)) return XERR_ATTR_EXISTS;
  if (!new_name_ok(qname, uri)) return XERR_NAME;
  XML_NODE* a = s.new_attr(qname, uri, value);
  doc.mark_node(a, flag ? 1 : 0);
  s.set_attr(r.node, a);
  return 0;
}

void body_xmlinsert(EXP_CTX& ctx, int32_t argc) { ctx.ret_int(xml_insert(ctx, argc)); }

int32_t xml_modify(EXP_CTX& ctx, int32_t argc) {
  ENTRY_REF e = entry_ref(ctx, true);
  if (e.code) return e.code;
  bool flag = true;
  if (!flag_arg(ctx, argc, 6, &flag)) return XERR_FLAG;
  const XML_STRING value = value_arg(ctx, 5);
  const XML_PATH path = split_path(builtin_arg_string(ctx, 3));
  const RESOLVED r = walk(ctx, e.doc, path, false, nullptr);
  if (!r.full || !r.node) return XERR_PATH;
  const std::string attr_name = arg_trimmed(ctx, 4);
  XML_STORE& s = *e.doc->store();
  if (attr_name.empty()) {
    for (XML_NODE* c = s.first_child(r.node); c;) {
      // Clears the run of text and CDATA nodes at the start of the element and stops at the first
      // node of another kind, so child elements stay.
      if (c->kind != XML_KIND::TEXT && c->kind != XML_KIND::CDATA) break;
      // The next sibling is read first, as c is no longer linked to it once removed.
      XML_NODE* next = s.next(c);
      s.remove(c);
      c = next;
    }
    XML_NODE* text = s.new_text(XML_KIND::TEXT, value);
    e.doc->mark_node(text, flag ? 1 : 0);
    s.append(r.node, text);
    return 0;
  }
  XML_NODE* a = find_attr(ctx, s, r.node, attr_name);
  if (!a) return XERR_NO_ATTR;
  e.doc->mark_node(a, flag ? 1 : 0);
  s.set_value(a, value);
  return 0;
}

void body_xmlmodify(EXP_CTX& ctx, int32_t argc) { ctx.ret_int(xml_modify(ctx, argc)); }

int32_t xml_delete(EXP_CTX& ctx) {
  ENTRY_REF e = entry_ref(ctx, true);
  if (e.code) return e.code;
  const XML_PATH path = split_path(builtin_arg_string(ctx, 3));
  const RESOLVED r = walk(ctx, e.doc, path, false, nullptr);
  if (!r.full || !r.node) return XERR_PATH;
  const std::string attr_name = arg_trimmed(ctx, 4);
  XML_STORE& s = *e.doc->store();
  if (attr_name.empty()) {
    // The marks and the cache entries are cleared while the subtree still hangs in the tree, since
    // subtree_removed follows parent links. Removing the node first would leave entries for it
    // behind.
    e.doc->unmark_tree(r.node);
    e.doc->cache().subtree_removed(s, r.node);
    s.remove(r.node);
    return 0;
  }
  XML_NODE* a = find_attr(ctx, s, r.node, attr_name);
  if (!a) return XERR_NO_ATTR;
  // The cache holds only elements, so removing an attribute needs no clearing there.
  e.doc->unmark_tree(a);
  s.remove(a);
  return 0;
}

void body_xmldelete(EXP_CTX& ctx, int32_t) { ctx.ret_int(xml_delete(ctx)); }

// ---- namespaces and encoding ----------------------------------------------------------------------

void body_xmlgetalias(EXP_CTX& ctx, int32_t) {
  ENTRY_REF e = entry_ref(ctx, false);
  XML_STRING prefix;
  if (e.doc && e.doc->ns_prefix(to_x(ctx, arg_trimmed(ctx, 3)).c_str(), &prefix)) {
    const std::string p = from_x(ctx, prefix.c_str(), prefix.size());
    ctx.ret_alpha(p.data(), static_cast<int32_t>(p.size()));
    return;
  }
  // Null means that no declaration was found, or no document. A default namespace was found and
  // gives an empty text instead.
  builtin_ret_null(ctx, 'A');
}

int32_t xml_setns(EXP_CTX& ctx) {
  ENTRY_REF e = entry_ref(ctx, true);
  if (e.code) return e.code;
  const XML_STRING prefix = to_x(ctx, arg_trimmed(ctx, 3));
  // An empty prefix is valid and stands for the default namespace.
  if (!prefix.empty() && (!valid_ncname(prefix) || prefix == u"xmlns")) return XERR_NAME;
  const XML_STRING uri = to_x(ctx, arg_trimmed(ctx, 4));
  return e.doc->ns_declare(prefix.c_str(), uri.c_str()) ? 0 : XERR_NS_EXISTS;
}

void body_xmlsetns(EXP_CTX& ctx, int32_t) { ctx.ret_int(xml_setns(ctx)); }

void body_xmlgetencoding(EXP_CTX& ctx, int32_t) {
  ENTRY_REF e = entry_ref(ctx, false);
  const std::string enc = e.doc ? from_x(ctx, e.doc->encoding()) : std::string();
  ctx.ret_alpha(enc.data(), static_cast<int32_t>(enc.size()));
}

int32_t xml_setencoding(EXP_CTX& ctx) {
  ENTRY_REF e = entry_ref(ctx, true);
  if (e.code) return e.code;
  // Only stored here. It takes effect when the entry is closed and save is called without an
  // encoding of its own.
  e.doc->set_encoding(to_x(ctx, arg_trimmed(ctx, 3)).c_str());
  return 0;
}

void body_xmlsetencoding(EXP_CTX& ctx, int32_t) { ctx.ret_int(xml_setencoding(ctx)); }

// ---- escaping -------------------------------------------------------------------------------------

constexpr struct {
  // One table serves both directions: XMLVal looks up the character, XMLStr the entity.
  char c;
  const char* entity;
} XML_ENTITIES[] = {{'&', "&amp;"}, {'\'', "&apos;"}, {'>', "&gt;"}, {'<', "&lt;"}, {'"', "&quot;"}};

void body_xmlval(EXP_CTX& ctx, int32_t) {
  const EXP_CELL& a = builtin_arg(ctx, 1);
  if (a.is_null) {
    // The null argument was counted on the way in: it is counted once.
    builtin_null_consumed(ctx);
    builtin_ret_null(ctx, 'A');
    return;
  }
  const std::string t = builtin_arg_string(ctx, 1);
  std::string out;
  out.reserve(t.size());
  // Reads the input once and writes to a separate text, so the ampersand of an entity just written
  // is not escaped again: "a<b" becomes "a&lt;b".
  for (char c : t) {
    const char* entity = nullptr;
    for (const auto& e : XML_ENTITIES)
      if (e.c == c) entity = e.entity;
    if (entity) out.append(entity);
    else out.push_back(c);
  }
  ctx.ret_alpha(out.data(), static_cast<int32_t>(out.size()));
}

void body_xmlstr(EXP_CTX& ctx, int32_t) {
  const EXP_CELL& a = builtin_arg(ctx, 1);
  if (a.is_null) {
    // The null argument was counted on the way in: it is counted once.
    builtin_null_consumed(ctx);
    builtin_ret_null(ctx, 'A');
    return;
  }
  const std::string t = builtin_arg_string(ctx, 1);
  // Without an ampersand there is nothing to replace, and the text is returned unchanged.
  if (t.find('&') == std::string::npos) {
    ctx.ret_alpha(t.data(), static_cast<int32_t>(t.size()));
    return;
  }
  std::string out;
  out.reserve(t.size());
  for (std::size_t i = 0; i < t.size();) {
    bool replaced = false;
    if (t[i] == '&') {
      for (const auto& e : XML_ENTITIES) {
        const std::size_t n = std::strlen(e.entity);
        if (t.compare(i, n, e.entity) == 0) {
          out.push_back(e.c);
          // Jumps past the whole entity, so its result is not looked at again: "&amp;lt;" becomes
          // "&lt;" and not "<". An ampersand that starts none of the five entities, as in "&#65;",
          // is copied as it is.
          i += n;
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out.push_back(t[i++]);
  }
  ctx.ret_alpha(out.data(), static_cast<int32_t>(out.size()));
}

// ---- validation -------------------------------------------------------------------------------------

void body_xmlvalidate(EXP_CTX& ctx, int32_t argc) {
  std::vector<XML_STRING>& messages = builtin_side(ctx).validation;
  // The messages live in the evaluator's side state until the next XMLValidate, where
  // XMLValidationError reads them. They are cleared before the arguments are tested, so a refused
  // call leaves none from an earlier one.
  messages.clear();
  XML_STRING location;
  if (argc > 1) {
    if (!arg_is(ctx, 2, 'A')) {
      ctx.ret_logical(false);
      return;
    }
    location = to_x(ctx, arg_trimmed(ctx, 2));
  }
  const BLOB_TYPE* b = builtin_arg_blob(ctx, 1);
  // A null BLOB is validated as an empty text of length 0.
  const bool valid = xml_validate(b && b->data ? reinterpret_cast<const char*>(b->data) : "", b ? b->length : 0,
                                  location.empty() ? nullptr : location.c_str(), &messages);
  ctx.ret_logical(valid);
}

void body_xmlvalidationerror(EXP_CTX& ctx, int32_t) {
  BLOB_TYPE* out = builtin_ret_blob(ctx);
  const std::vector<XML_STRING>& messages = builtin_side(ctx).validation;
  VECTOR_VAL v;
  const int32_t size = MESSAGE_WIDTH;
  v.build(1, "A", &size, nullptr, false, false, false);
  std::string cell(MESSAGE_WIDTH, ' ');
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const std::string m = from_x(ctx, messages[i].c_str(), messages[i].size());
    // The cell is reused for every message; without the refill a short message would keep the tail
    // of a longer one before it.
    std::fill(cell.begin(), cell.end(), ' ');
    std::memcpy(cell.data(), m.data(), std::min<std::size_t>(m.size(), MESSAGE_WIDTH));
    // Vector cells count from 1, the messages from 0.
    v.set_cell(static_cast<uint32_t>(i + 1), cell.data(), nullptr);
  }
  out->attr2 = 'A';
  v.to_blob(out);
}

}  // namespace

XML_SERVICES xml_services_set(const XML_SERVICES& services) {
  // Returns the previous callbacks, so a caller can put them back later.
  return std::exchange(g_services, services);
}

XML_DOC* xml_attach(EXP_CTX& ctx, XML_IO_ENTRY& entry, int32_t generation) {
  // The document object is kept even when its open failed. Later calls then return null without
  // parsing again, until xml_entry_close drops it.
  if (entry.doc) return entry.doc->store() ? entry.doc.get() : nullptr;
  if (!entry.storage) return nullptr;
  xml_platform_init();
  const bool write = entry.access == 'W';
  // "XMLCacheFactor" of the calling thread's environment record, else 2.
  int32_t factor = 2;
  // Only a factor of 1 or more replaces the default; the cache itself limits the value to at most
  // 8.
  if (const ENV_RECORD* env = env_current(); env && env->k.xml_cache_factor >= 1) factor = env->k.xml_cache_factor;
  // A slot still held from before is closed before the file is parsed, and both fields are reset
  // so that they describe no open file.
  if (entry.io_slot >= 0 && entry.io_ctx) io_file_close(*entry.io_ctx, entry.io_slot);
  entry.io_slot = -1;
  entry.io_ctx = nullptr;
  entry.doc = std::make_unique<XML_DOC>();
  if (entry.kind == 'D') {
    // Write access doubles as create_empty: a missing or empty file then starts a new document,
    // while with read access the open fails.
    entry.doc->open(entry.file.c_str(), 1, 0, write ? 1 : 0, factor);
    // A written file is held through the data layer of the evaluator's
    // context; without one it is written directly.
    GCTX* owner = ctx.owner;
    FM_CTX* fm = write && owner && owner->fm_started() ? &owner->fm : nullptr;
    if (fm && io_file_open(*fm, IO_OPEN{&entry.io_slot, entry.file.c_str(), 'A', 'N', 'S', 0}) == 0)
      entry.io_ctx = fm;
    else
      entry.io_slot = -1;
  } else {
    BLOB_TYPE value;
    g_services.entry_blob(ctx, entry, generation, &value);
    entry.doc->open(reinterpret_cast<const char*>(value.data), 0, value.data ? value.length : 0, write ? 1 : 0,
                    factor);
    blob_free_data(&value, 1);
  }
  return entry.doc->store() ? entry.doc.get() : nullptr;
}

int xml_entry_close(XML_IO_ENTRY& entry, BLOB_TYPE* out) {
  int rc = 0;
  // Remembered before the fields are reset, because the choice below between the data layer and a
  // direct write depends on it.
  FM_CTX* fm = entry.io_slot >= 0 ? entry.io_ctx : nullptr;
  // The file is released before it is written again further down.
  if (fm) io_file_close(*fm, entry.io_slot);
  entry.io_slot = -1;
  entry.io_ctx = nullptr;
  // With write access the document is written whether or not anything was changed. Entries that
  // were never loaded, or that failed to load, are left alone.
  if (entry.doc && entry.doc->store() && entry.access == 'W') {
    if (entry.kind != 'D') {
      // A BLOB entry closed without a target is dropped unsaved, with result 0.
      if (out) rc = entry.doc->save("", out);
    } else if (fm && !entry.doc->store()->root_element()) {
      // A document without a root, held through the data layer, is saved through that layer as an
      // empty file.
      rc = io_file_save(*fm, entry.file.c_str(), "", 0) == 0 ? 0 : 16;
    } else {
      rc = entry.doc->save(entry.file.c_str(), nullptr);
    }
  }
  // The document goes even when saving failed, so the caller learns of the loss only from rc. A
  // later xml_attach would load the entry afresh.
  entry.doc.reset();
  return rc;
}

void builtins_xml_register() {
  func_body_set(OP_XMLGET, body_xmlget);
  func_body_set(OP_XMLBLOBGET, body_xmlblobget);
  func_body_set(OP_XMLEXIST, body_xmlexist);
  func_body_set(OP_XMLCNT, body_xmlcnt);
  func_body_set(OP_XMLFIND, body_xmlfind);
  func_body_set(OP_XMLINSERT, body_xmlinsert);
  func_body_set(OP_XMLMODIFY, body_xmlmodify);
  func_body_set(OP_XMLDELETE, body_xmldelete);
  func_body_set(OP_XMLGETALIAS, body_xmlgetalias);
  func_body_set(OP_XMLSETNS, body_xmlsetns);
  func_body_set(OP_XMLGETENCODING, body_xmlgetencoding);
  func_body_set(OP_XMLSETENCODING, body_xmlsetencoding);
  func_body_set(OP_XMLVAL, body_xmlval);
  func_body_set(OP_XMLSTR, body_xmlstr);
  func_body_set(OP_XMLVALIDATE, body_xmlvalidate);
  func_body_set(OP_XMLVALIDATIONERROR, body_xmlvalidationerror);
}
