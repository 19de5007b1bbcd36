// The compact document store against the library's DOM on generated
// documents: the tree, names, namespaces and values; paths, counts and
// changes through the XML functions against a DOM walked and changed the
// same way; written bytes; validation messages; and the memory a loaded
// document takes.
#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufFormatTarget.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/ErrorHandler.hpp>
#include <xercesc/sax/SAXParseException.hpp>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "builtins/xml/xml_doc.h"
#include "support/builtins_rig_fixture.h"
#include "support/xml_io_rig.h"

// Builds random XML from a seed, gives the same bytes to a Xerces DOM and to XML_DOC, and requires
// both to agree. The tree and byte tests compare the two sides directly. The path tests call the
// XML functions through x_call while the dom_ helpers work out the expected answer from the DOM
// alone, and the change test applies each edit to both sides, so later steps run on the
// accumulated state. xml_platform_init runs in each suite's setup, before any parser is
// constructed. The last tests have no DOM side and check memory, entity expansion and nesting
// depth against limits.
XERCES_CPP_NAMESPACE_USE

namespace {

enum : uint16_t { XMLGET = 364, XMLEXIST = 366, XMLCNT = 367, XMLINSERT = 479, XMLMODIFY = 480, XMLDELETE = 481 };

// ---- generated documents ----------------------------------------------------------------

// Documents with namespaces declared on the root and below (prefixed and
// default, redeclared), attributes in any order, entities and character
// references, CDATA, comments, processing instructions and whitespace.
class GEN {
 public:
  // The seed fixes the sequence of draws, so a failing seed gives the same document again with the
  // same standard library. With ascii set, the wide characters are replaced by further marked ones
  // and the parsed text stays below 128.
  explicit GEN(uint32_t seed, bool ascii = false) : rng_(seed), ascii_(ascii) {}
  // One document in four has no declaration. Under the ISO-8859-1 declaration the raw multibyte
  // pieces of text() are read as several Latin-1 characters each, which does no harm because both
  // sides parse the same bytes.
  std::string document() {
    std::string out;
    switch (pick(4)) {
      case 0: out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"; break;
      case 1: out += "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\"?>"; break;
      case 2: out += "<?xml version=\"1.0\"?>"; break;
      default: break;
    }
    if (pick(2)) out += "<!-- before -->\n<?app setting?>\n";
    out += "<root xmlns:p=\"urn:p\" xmlns:q=\"urn:q\"";
    attributes(&out);
    out += ">";
    children(&out, 0);
    out += "</root>";
    if (pick(2)) out += "\n<!--after-->";
    return out;
  }
  // Gives 0 to n - 1, so pick(2) used as a condition holds half the time and pick(3) == 0 a third.
  // n must be at least 1: with 0 the upper bound wraps to the largest uint32_t.
  uint32_t pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng_); }

 private:
  // The prefixes p and q can be used at any depth because document() binds both on the root; xml
  // needs no declaration.
  void attributes(std::string* out) {
    static const char* const names[] = {"id", "z", "b", "p:c", "q:d", "xml:lang", "a"};
    bool used[7] = {};
    for (uint32_t n = pick(4); n > 0; --n) {
      const uint32_t k = pick(7);
      // A repeated attribute name would make the document malformed. The draw is dropped and not
      // repeated, so an element may get fewer attributes than n first said.
      if (used[k]) continue;
      used[k] = true;
      *out += ' ';
      *out += names[k];
      *out += "=\"";
      *out += text(true);
      *out += '"';
    }
  }
  // Joins zero to three pieces, so the result may be empty. Of ten draws, on average six are
  // plain, three marked and one wide.
  std::string text(bool attr) {
    static const char* const plain[] = {"one", "Two", "x y", "  ", "\n  ", "42", "a;b"};
    static const char* const marked[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;", "&#65;"};
    static const char* const wide[] = {"&#233;", "&#x20AC;", "&#x1F600;", "\xC3\xA9", "\xE2\x82\xAC"};
    std::string t;
    for (uint32_t n = pick(4); n > 0; --n) {
      const uint32_t k = pick(10);
      if (k < 6) {
        t += plain[pick(7)];
      } else if (k < 9 || ascii_) {
        t += marked[pick(6)];
      } else {
        t += wide[pick(5)];
      }
    }
    // A parser turns a literal line break in an attribute value into a space, so the space is
    // written directly.
    if (attr)
      for (char& c : t)
        if (c == '\n') c = ' ';
    return t;
  }
  // Writes up to five children per element near the root and up to two from depth 3 on. Five of
  // the nine cases make an element. The recursion ends because elements written at depth 4 are
  // closed at once, so children() is not entered with a depth above 4. Neighbouring text draws run
  // together and parse as one text node.
  void children(std::string* out, int depth) {
    static const char* const names[] = {"a", "b", "item", "p:a", "q:item", "p:b", "c"};
    for (uint32_t n = pick(depth < 3 ? 6 : 3); n > 0; --n) {
      switch (pick(9)) {
        case 0: *out += text(false); break;
        // Half the sections are empty. The others end in a bracket, so three brackets stand before
        // the closing angle and the first of them must be kept as content.
        case 1: *out += "<![CDATA[" + std::string(pick(2) ? "<raw> & ]" : "") + "]]>"; break;
        case 2: *out += "<!-- note -->"; break;
        case 3: *out += "<?pi data?>"; break;
        default: {
          const std::string name = names[pick(7)];
          *out += '<' + name;
          // Rebinding the default namespace or p below the root gives one written name different
          // namespaces at different depths, so a match by prefix text and a match by URI can
          // differ.
          if (pick(6) == 0) *out += " xmlns=\"urn:d\"";
          if (pick(8) == 0) *out += " xmlns:p=\"urn:p2\"";
          attributes(out);
          if (depth >= 4 || pick(5) == 0) {
            *out += "/>";
          } else {
            *out += '>';
            children(out, depth + 1);
            *out += "</" + name + '>';
          }
        }
      }
    }
  }
  // Shared by document() and by later callers of pick(), so a seed fixes the paths and edits drawn
  // after the document as well.
  std::mt19937 rng_;
  bool ascii_;
};

// ---- the DOM side ----------------------------------------------------------------------------

class QUIET : public ErrorHandler {
 public:
  // Reports are dropped and the handler returns normally, so a parse error does not leave the DOM
  // constructor as an exception.
  void warning(const SAXParseException&) override {}
  void error(const SAXParseException&) override {}
  void fatalError(const SAXParseException&) override {}
  void resetErrors() override {}
};

// A DOM parser with the settings documents were parsed with before.
struct DOM {
  XercesDOMParser parser;
  QUIET quiet;
  explicit DOM(const std::string& xml) {
    // Without namespace processing Xerces leaves local names and namespace URIs null, and
    // expect_same and the path helpers read both.
    parser.setDoNamespaces(true);
    // Some document types below name an external r.dtd; this setting and the next keep the parser
    // from fetching it.
    parser.setLoadExternalDTD(false);
    parser.setDisableDefaultEntityResolution(true);
    // Expanded entities become ordinary text. Reference nodes would end in the default case of
    // expect_same and fail.
    parser.setCreateEntityReferenceNodes(false);
    parser.setValidationScheme(XercesDOMParser::Val_Never);
    parser.setErrorHandler(&quiet);
    // The source borrows the bytes (the last argument declines ownership), so xml has to stay
    // alive until parse returns, but no longer.
    MemBufInputSource src(reinterpret_cast<const XMLByte*>(xml.data()), xml.size(), u"", false);
    parser.parse(src);
  }
  // The parser keeps ownership, so the document and its nodes are valid only while this DOM object
  // lives.
  DOMDocument* doc() { return parser.getDocument(); }
};

std::string utf8(std::u16string_view s) {
  std::string out;
  xml_utf16_to_utf8(s, &out);
  return out;
}
// Null gives a text of its own, so a missing namespace on one side and an empty one on the other
// compare as different.
std::string utf8(const XMLCh* s) { return s ? utf8(std::u16string_view(s)) : std::string("(null)"); }
std::string utf8(const XML_STRING* s) { return s ? utf8(std::u16string_view(*s)) : std::string("(null)"); }

// Produces the reference bytes for saved(): pretty printed and, where the serializer allows it,
// with a byte order mark.
std::string serialise(DOMDocument* d, const XMLCh* encoding) {
  DOMImplementation* impl = DOMImplementationRegistry::getDOMImplementation(u"LS");
  DOMLSSerializer* w = impl->createLSSerializer();
  w->getDomConfig()->setParameter(XMLUni::fgDOMWRTFormatPrettyPrint, true);
  // Setting a parameter the serializer does not support throws, so it is asked first.
  if (w->getDomConfig()->canSetParameter(XMLUni::fgDOMWRTBOM, true))
    w->getDomConfig()->setParameter(XMLUni::fgDOMWRTBOM, true);
  DOMLSOutput* o = impl->createLSOutput();
  o->setEncoding(encoding);
  MemBufFormatTarget t;
  o->setByteStream(&t);
  w->write(d, o);
  // The length comes from the target, not from a terminator, because UTF-16 output contains zero
  // bytes.
  std::string s(reinterpret_cast<const char*>(t.getRawBuffer()), t.getLen());
  // The output and the serializer belong to the caller and are released by hand. The output refers
  // to the target on the stack, so it goes while the target still exists.
  o->release();
  w->release();
  return s;
}

// Copies the bytes out before freeing the blob's data, so callers have nothing to release.
std::string saved(XML_DOC& doc, const XMLCh* encoding) {
  BLOB_TYPE out;
  EXPECT_EQ(doc.save("", &out, encoding), 0);
  std::string s(reinterpret_cast<const char*>(out.data), out.length);
  blob_free_data(&out, 1);
  return s;
}

// The DOM and store subtrees are alike: kinds, names, namespaces, values,
// attributes in order, and the namespace each prefix resolves to.
void expect_same(DOMNode* d, XML_STORE& s, XML_NODE* n, const std::string& where) {
  // Null asks for the default namespace. No generated document declares r, so it covers the answer
  // for an unbound prefix.
  static const char16_t* const prefixes[] = {nullptr, u"p", u"q", u"r", u"xml"};
  // The store keeps the document type in the document's prolog.
  auto skip_type = [](DOMNode* c) {
    while (c && c->getNodeType() == DOMNode::DOCUMENT_TYPE_NODE) c = c->getNextSibling();
    // Used on the first child and on each following sibling. Without it the DOM cursor would stand
    // on the document type while the store's cursor is already at the next node, and the later
    // pairs would be off by one.
    return c;
  };
  DOMNode* dc = skip_type(d->getFirstChild());
  XML_NODE* sc = s.first_child(n);
  int k = 0;
  // Both cursors move together and the loop stops when either side runs out. The child number
  // extends the path shown in messages: seed 7/0/2 is the third child of the first child of the
  // document.
  for (; dc && sc; dc = skip_type(dc->getNextSibling()), sc = s.next(sc), ++k) {
    const std::string at = where + "/" + std::to_string(k);
    switch (dc->getNodeType()) {
      case DOMNode::ELEMENT_NODE: {
        // A failed ASSERT returns from this call only, and the caller goes on with the next
        // sibling. The tests therefore ask HasFailure() afterwards to stop.
        ASSERT_EQ(sc->kind, XML_KIND::ELEMENT) << at;
        EXPECT_EQ(utf8(dc->getNodeName()), utf8(s.qname(sc))) << at;
        EXPECT_EQ(utf8(dc->getLocalName()), utf8(s.local_name(sc))) << at;
        EXPECT_EQ(utf8(dc->getPrefix() ? dc->getPrefix() : u""), utf8(s.prefix(sc))) << at;
        EXPECT_EQ(utf8(dc->getNamespaceURI()), utf8(s.uri(sc))) << at;
        DOMNamedNodeMap* attrs = dc->getAttributes();
        // The DOM map holds xmlns declarations along with the other attributes, so the store has
        // to list them too, and in the map's order.
        XML_NODE* a = s.first_attr(sc);
        for (XMLSize_t i = 0; i < attrs->getLength(); ++i, a = s.next(a)) {
          ASSERT_NE(a, nullptr) << at << " attribute " << i;
          DOMNode* da = attrs->item(i);
          EXPECT_EQ(utf8(da->getNodeName()), utf8(s.qname(a))) << at;
          EXPECT_EQ(utf8(da->getNamespaceURI()), utf8(s.uri(a))) << at;
          // The store hands out values in UTF-8 already, so only the DOM side is converted.
          EXPECT_EQ(utf8(da->getNodeValue()), std::string(s.value(a))) << at;
        }
        // The loop runs for the DOM's number of attributes; a further one in the store shows up
        // here.
        EXPECT_EQ(a, nullptr) << at;
        // The lookup starts at each element, so it covers declarations inherited from the root as
        // well as nearer ones that replace them, such as p bound to urn:p2.
        for (const char16_t* p : prefixes) {
          XML_STRING got;
          const bool found = s.lookup_ns(sc, p, &got);
          const XMLCh* want = dc->lookupNamespaceURI(p);
          EXPECT_EQ(found, want != nullptr) << at << " prefix " << (p ? utf8(p) : "(default)");
          if (found && want) {
            EXPECT_EQ(utf8(got), utf8(want)) << at;
          }
        }
        expect_same(dc, s, sc, at);
        break;
      }
      case DOMNode::TEXT_NODE:
      case DOMNode::CDATA_SECTION_NODE:
      case DOMNode::COMMENT_NODE:
      case DOMNode::PROCESSING_INSTRUCTION_NODE: {
        const XML_KIND kind = dc->getNodeType() == DOMNode::TEXT_NODE            ? XML_KIND::TEXT
                              : dc->getNodeType() == DOMNode::CDATA_SECTION_NODE ? XML_KIND::CDATA
                              : dc->getNodeType() == DOMNode::COMMENT_NODE       ? XML_KIND::COMMENT
                                                                                 : XML_KIND::PI;
        ASSERT_EQ(sc->kind, kind) << at;
        if (kind == XML_KIND::PI) {
          EXPECT_EQ(utf8(dc->getNodeName()), utf8(s.qname(sc))) << at;
        }
        EXPECT_EQ(utf8(dc->getNodeValue()), std::string(s.value(sc))) << at;
        break;
      }
      default: ADD_FAILURE() << at << " node type " << dc->getNodeType();
    }
  }
  // The loop also ends when one list is shorter; both cursors must be null for the child counts to
  // agree.
  EXPECT_EQ(dc == nullptr, sc == nullptr) << where << " child count";
}

class XmlStore : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { xml_platform_init(); }
};

TEST_F(XmlStore, TreeMatchesTheDom) {
  for (uint32_t seed = 1; seed <= 150; ++seed) {
    GEN gen(seed);
    const std::string xml = gen.document();
    DOM dom(xml);
    XML_DOC doc;
    // The second argument tells how to read the first: 0 takes it as the document's bytes with
    // their length, while the memory test passes 1 with a file path.
    ASSERT_EQ(doc.open(xml.data(), 0, static_cast<int64_t>(xml.size()), 0, 2), 1) << xml;
    expect_same(dom.doc(), *doc.store(), doc.store()->document(), "seed " + std::to_string(seed));
    // Expects the declared encoding, or the one the DOM parser sensed from the bytes when the
    // document declares none.
    EXPECT_EQ(utf8(doc.encoding()), utf8(dom.doc()->getXmlEncoding() && *dom.doc()->getXmlEncoding()
                                             ? dom.doc()->getXmlEncoding()
                                             : dom.doc()->getInputEncoding()));
    // Stops at the first seed that differs and prints its document once, instead of repeating it
    // in each message.
    if (HasFailure()) {
      ADD_FAILURE() << xml;
      return;
    }
  }
}

TEST_F(XmlStore, WrittenBytesMatchTheDom) {
  const XMLCh* const encodings[] = {u"UTF-8", u"ISO-8859-1", u"UTF-16"};
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    const std::string xml = GEN(seed).document();
    DOM dom(xml);
    XML_DOC doc;
    ASSERT_EQ(doc.open(xml.data(), 0, static_cast<int64_t>(xml.size()), 0, 2), 1);
    // Seed 1 writes ISO-8859-1, seed 2 UTF-16 and seed 3 UTF-8. Characters outside Latin-1, such
    // as the euro sign, also reach the ISO-8859-1 writer, so its handling of what it cannot encode
    // is compared too.
    const XMLCh* enc = encodings[seed % 3];
    EXPECT_EQ(saved(doc, enc), serialise(dom.doc(), enc)) << xml;
    if (HasFailure()) return;
  }
  // Document types (with an internal subset) and the declaration's version
  // and standalone flag.
  const char* const typed[] = {
      "<?xml version=\"1.0\" standalone=\"yes\"?><!DOCTYPE r PUBLIC \"-//x\" \"r.dtd\"><r>x</r>",
      "<!--first--><?p i?><!DOCTYPE r [<!ELEMENT r ANY>]><!--then--><r/>",
      "<!DOCTYPE r [\n <!ELEMENT r ANY>\n <!-- c --> <!ENTITY e \"e&#62;e\"> <!ATTLIST r a CDATA #IMPLIED d CDATA \"dflt\">]><r>&e;</r>",
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><!DOCTYPE r SYSTEM \"r.dtd\" [<!ENTITY \xE9 \"\xE9\">]><r>&\xE9;</r>",
  };
  for (const std::string t : typed) {
    DOM dom(t);
    XML_DOC doc;
    ASSERT_EQ(doc.open(t.data(), 0, static_cast<int64_t>(t.size()), 0, 2), 1) << t;
    // The trees are compared before the bytes, so the expansion of entity e and the treatment of
    // the declared default for d have to agree in the tree itself. The last document names its
    // entity with a Latin-1 byte, which reads correctly only through the declared encoding.
    expect_same(dom.doc(), *doc.store(), doc.store()->document(), t);
    EXPECT_EQ(saved(doc, u"UTF-8"), serialise(dom.doc(), u"UTF-8")) << t;
  }
}

TEST_F(XmlStore, EncodingsSensedWithoutADeclaration) {
  // The UTF-16 cases give their length because they contain zero bytes: eight characters and a
  // byte order mark make 18, and 25 characters without a mark make 50. Where a digit follows a
  // zero byte the escape is written with three octal digits; a shorter one would absorb the digit.
  const struct {
    std::string bytes;
  } cases[] = {
      {"<a>x</a>"},
      {"\xEF\xBB\xBF<a>x</a>"},
      {std::string("\xFF\xFE<\0a\0>\0x\0<\0/\0a\0>\0", 18)},
      {std::string("\xFE\xFF\0<\0a\0>\0x\0<\0/\0a\0>", 18)},
      {std::string("<\0?\0x\0m\0l\0 \0v\0e\0r\0s\0i\0o\0n\0=\0\"\0001\0.\0000\0\"\0?\0>\0<\0a\0/\0>\0", 50)},
  };
  for (const auto& c : cases) {
    DOM dom(c.bytes);
    XML_DOC doc;
    ASSERT_EQ(doc.open(c.bytes.data(), 0, static_cast<int64_t>(c.bytes.size()), 0, 2), 1);
    const XMLCh* x = dom.doc()->getXmlEncoding();
    EXPECT_EQ(utf8(doc.encoding()), utf8(x && *x ? x : dom.doc()->getInputEncoding()));
  }
}

TEST_F(XmlStore, ValidationMessagesMatchTheDomParser) {
  const std::string dir = ::testing::TempDir();
  const std::string xsd = dir + "/quarn_store_order_" + std::to_string(::getpid()) + ".xsd";
  // The stream is a temporary, closed at the end of the statement, so the schema is complete on
  // disk before either side reads it.
  std::ofstream(xsd) << "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"><xs:element name=\"order\">"
                        "<xs:complexType><xs:sequence><xs:element name=\"qty\" type=\"xs:int\"/></xs:sequence>"
                        "</xs:complexType></xs:element></xs:schema>";
  // In turn: a valid order, a wrong type followed by an element the schema does not allow, a
  // missing end tag, a root the schema does not declare, and an undefined entity.
  const char* const docs[] = {"<order><qty>5</qty></order>", "<order><qty>x</qty><more/></order>",
                              "<order><qty>5</qty>", "<other/>", "<?xml version=\"1.0\"?><order>&bad;</order>"};
  // Each byte becomes one UTF-16 unit, which gives the right path only while it is ASCII.
  const XML_STRING location = XML_STRING(xsd.begin(), xsd.end());
  for (const char* d : docs) {
    const std::string xml = d;
    // The reference: the DOM parser validating as documents were validated before.
    struct COLLECT : ErrorHandler {
      // The severity is put before the text, so the kind and the order of reports are compared
      // along with their wording. The text is copied because the exception does not outlive the
      // handler call.
      std::vector<XML_STRING> m;
      void warning(const SAXParseException& e) override { m.push_back(u"Warning: " + XML_STRING(e.getMessage())); }
      void error(const SAXParseException& e) override { m.push_back(u"Error: " + XML_STRING(e.getMessage())); }
      void fatalError(const SAXParseException& e) override { m.push_back(u"Fatal: " + XML_STRING(e.getMessage())); }
      void resetErrors() override {}
    } collect;
    XercesDOMParser p;
    p.setDoNamespaces(true);
    p.setLoadExternalDTD(false);
    p.setCreateEntityReferenceNodes(false);
    p.setValidationScheme(XercesDOMParser::Val_Always);
    // Schema validation in Xerces needs namespace processing, switched on above.
    p.setDoSchema(true);
    // The documents name no schema themselves and their elements have no namespace, so the schema
    // is supplied from outside.
    p.setExternalNoNamespaceSchemaLocation(location.c_str());
    p.setErrorHandler(&collect);
    MemBufInputSource src(reinterpret_cast<const XMLByte*>(xml.data()), xml.size(), u"", false);
    p.parse(src);
    std::vector<XML_STRING> got;
    const bool valid = xml_validate(xml.data(), static_cast<int64_t>(xml.size()), location.c_str(), &got);
    EXPECT_EQ(valid, p.getErrorCount() == 0) << d;
    // The sizes must agree before the loop, which indexes both lists by the length of one.
    ASSERT_EQ(got.size(), collect.m.size()) << d << (collect.m.empty() ? "" : utf8(collect.m[0]));
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(utf8(got[i]), utf8(collect.m[i])) << d;
  }
  std::remove(xsd.c_str());
}

// ---- paths and changes through the functions --------------------------------------------------

// A DOM walked by a path the way the functions define it.
struct STEP {
  XML_STRING prefix, name;
  // Counted from 1, over the siblings that match the step and not over all children.
  int32_t index = 1;
  bool prefixed = false;
};
// Without awareness the local name decides, so step a also matches p:a. With it, the step's prefix
// is resolved at the candidate element, not where the path began. If nothing is bound, an
// unprefixed step still matches by local name and a prefixed one matches nothing: with no default
// namespace in scope, step a accepts p:a even in an aware path.
bool dom_matches(DOMElement* e, const STEP& st, bool aware) {
  const XMLCh* local = e->getLocalName() ? e->getLocalName() : e->getNodeName();
  if (XML_STRING(local) != st.name) return false;
  if (!aware) return true;
  const XMLCh* uri = e->lookupNamespaceURI(st.prefix.empty() ? nullptr : st.prefix.c_str());
  if (!uri) return !st.prefixed;
  return XMLString::equals(e->getNamespaceURI() ? e->getNamespaceURI() : u"", uri);
}
// The count rises only on a match, because it stands last in the condition. With children a, b and
// p:a, an unaware a[2] gives p:a and a[3] gives null.
DOMElement* dom_child(DOMElement* parent, const STEP& st, bool aware) {
  int32_t count = 0;
  for (DOMNode* n = parent->getFirstChild(); n; n = n->getNextSibling())
    if (n->getNodeType() == DOMNode::ELEMENT_NODE && dom_matches(static_cast<DOMElement*>(n), st, aware) &&
        ++count == st.index)
      return static_cast<DOMElement*>(n);
  return nullptr;
}
// Takes direct text and CDATA children and leaves out text inside child elements: x, an element
// holding y, then z gives xz.
XML_STRING dom_text(DOMElement* e) {
  XML_STRING t;
  for (DOMNode* c = e->getFirstChild(); c; c = c->getNextSibling())
    if (c->getNodeType() == DOMNode::TEXT_NODE || c->getNodeType() == DOMNode::CDATA_SECTION_NODE)
      t += c->getNodeValue();
  return t;
}

// The first attribute a path function reads by its name: declarations are
// not, nor are names with the "xml" prefix (it is bound on no element).
DOMNode* readable_attr(DOMElement* e) {
  // A null element gives null, so the result of dom_walk can be passed in unchecked.
  for (XMLSize_t i = 0; e && i < e->getAttributes()->getLength(); ++i) {
    DOMNode* a = e->getAttributes()->item(i);
    if (!XMLString::equals(a->getNamespaceURI(), XMLUni::fgXMLNSURIName) && !XMLString::equals(a->getPrefix(), u"xml"))
      return a;
  }
  return nullptr;
}

class XmlStorePaths : public BuiltinsRigTest {
 protected:
  static void SetUpTestSuite() {
    // This function hides the base fixture's one of the same name, so the base has to be called by
    // hand.
    BuiltinsRigTest::SetUpTestSuite();
    xml_platform_init();
  }
  // A random path to an element of the DOM (some indexes past the end):
  // its text in both notations, the steps, and whether it is aware.
  struct PATH {
    std::string dots, slashes;
    std::vector<STEP> steps;
    bool aware = false;
  };
  // Names come from elements that exist, but each index is drawn without regard to which sibling
  // was picked. The path may therefore lead to another element than the one followed here, or to
  // none, and both outcomes are tested.
  PATH random_path(GEN& gen, DOMElement* root) {
    PATH p;
    DOMElement* at = root;
    p.steps.push_back(STEP{u"", u"root", 1, false});
    p.dots = "root";
    const bool aware = gen.pick(3) == 0;
    for (uint32_t depth = gen.pick(5); depth > 0 && at; --depth) {
      std::vector<DOMElement*> kids;
      for (DOMNode* n = at->getFirstChild(); n; n = n->getNextSibling())
        if (n->getNodeType() == DOMNode::ELEMENT_NODE) kids.push_back(static_cast<DOMElement*>(n));
      if (kids.empty()) break;
      DOMElement* k = kids[gen.pick(static_cast<uint32_t>(kids.size()))];
      STEP st;
      st.name = k->getLocalName();
      if (aware && k->getPrefix()) {
        st.prefix = k->getPrefix();
        st.prefixed = true;
      }
      st.index = static_cast<int32_t>(gen.pick(3) + 1);
      p.steps.push_back(st);
      p.dots += "." + utf8(st.prefixed ? st.prefix + u":" + st.name : st.name);
      // Index 1 is written about half the time, so a step without an index and one with [1] both
      // occur and must mean the same.
      if (st.index > 1 || gen.pick(2)) p.dots += "[" + std::to_string(st.index) + "]";
      at = k;
    }
    // Decided by the finished text: one prefixed step makes the whole path aware, and a path that
    // met no prefixed element stays unaware even if awareness was drawn.
    p.aware = p.dots.find(':') != std::string::npos;
    p.slashes = "/" + p.dots;
    // No generated name contains a dot, so each dot is a separator.
    for (char& c : p.slashes)
      if (c == '.') c = '/';
    return p;
  }
  // Starts below the root, since step 0 is the root itself, and gives null as soon as a step has
  // no match.
  DOMElement* dom_walk(DOMElement* root, const PATH& p) {
    DOMElement* at = root;
    for (std::size_t i = 1; i < p.steps.size() && at; ++i) at = dom_child(at, p.steps[i], p.aware);
    return at;
  }
  // Counts the element found and its later siblings, not earlier ones: a[2] among three a elements
  // gives 2. In an aware path siblings are compared by written prefix, unlike dom_matches, which
  // compares URIs.
  int32_t dom_count(DOMElement* e, const PATH& p) {
    int32_t count = 1;
    const STEP& last = p.steps.back();
    for (DOMNode* n = e->getNextSibling(); n; n = n->getNextSibling()) {
      if (n->getNodeType() != DOMNode::ELEMENT_NODE) continue;
      if (!XMLString::equals(n->getLocalName(), e->getLocalName())) continue;
      if (p.aware && XML_STRING(n->getPrefix() ? n->getPrefix() : u"") != last.prefix) continue;
      ++count;
    }
    return count;
  }
  std::string get(int32_t e, const std::string& path) {
    return text(x_call(XMLGET, {x_int(0), x_int(e), x_text(path)}));
  }
  // Saves with a null encoding; the result is compared with bytes written in the document's own
  // encoding.
  std::string saved_entry(int32_t e) {
    return saved(*entries.entry(e)->doc, nullptr);
  }
  XML_IO_RIG entries{rt};
};

TEST_F(XmlStorePaths, PathsAndCountsMatchTheDom) {
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    GEN gen(seed, true);
    const std::string xml = gen.document();
    DOM dom(xml);
    const int32_t e = entries.add_blob(xml, 'R');
    DOMElement* root = dom.doc()->getDocumentElement();
    for (int k = 0; k < 40; ++k) {
      const PATH p = random_path(gen, root);
      DOMElement* want = dom_walk(root, p);
      // A path that leads nowhere reads as empty text, the same as an empty element; the XMLEXIST
      // check below tells the two apart.
      const std::string want_text = want ? utf8(dom_text(want)) : std::string();
      EXPECT_EQ(get(e, p.dots), want_text) << p.dots << "\n" << xml;
      EXPECT_EQ(get(e, p.slashes), want_text) << p.slashes;
      EXPECT_EQ(logical(x_call(XMLEXIST, {x_int(0), x_int(e), x_text(p.dots)})), want != nullptr) << p.dots;
      EXPECT_EQ(integer(x_call(XMLCNT, {x_int(0), x_int(e), x_text(p.dots)})), want ? dom_count(want, p) : 0)
          << p.dots;
      if (DOMNode* a = readable_attr(want)) {
        EXPECT_EQ(text(x_call(XMLGET, {x_int(0), x_int(e), x_text(p.dots), x_text(utf8(a->getNodeName()))})),
                  utf8(a->getNodeValue()))
            << p.dots;
      }
      if (HasFailure()) return;
    }
  }
}

TEST_F(XmlStorePaths, ChangesMatchTheDom) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    // The offset gives documents other than those of the path test.
    GEN gen(seed + 1000, true);
    const std::string xml = gen.document();
    DOM dom(xml);
    DOMDocument* d = dom.doc();
    const int32_t e = entries.add_blob(xml, 'W');
    DOMElement* root = d->getDocumentElement();
    for (int k = 0; k < 25; ++k) {
      // Drawn from the DOM as edited so far, so paths can also run through elements that earlier
      // steps inserted.
      const PATH p = random_path(gen, root);
      DOMElement* at = dom_walk(root, p);
      // The value is plain text, not markup. For k = 1 it is v1 &amp; <, and the DOM node gets
      // those characters as they stand, so the function must not read the entity as a single
      // ampersand.
      const std::string value = "v" + std::to_string(k) + (k % 3 ? " &amp; <" : "");
      const XML_STRING value16(value.begin(), value.end());
      // The result expected when the path matches no element; it stands unless a case below finds
      // one.
      int32_t want = -4;
      int32_t got = 0;
      switch (gen.pick(5)) {
        case 0: {  // a new element at the end or before the first child
          const char* name = gen.pick(2) ? "n" : "p:n";
          const bool before = gen.pick(2);
          // A prefixed name makes the whole path match with namespaces.
          PATH aware = p;
          aware.aware = p.aware || name[0] == 'p';
          // Matching with namespaces can lead to a different element than before, so the path is
          // walked again.
          at = dom_walk(root, aware);
          got = integer(x_call(XMLINSERT, {x_int(0), x_int(e), x_text(p.dots + "." + name), x_text(""),
                                           x_text(value), x_text(before ? "B" : "A")}));
          if (at) {
            // The new element's namespace is resolved at its parent: p or the default, whichever
            // is bound nearest.
            const XMLCh* uri = at->lookupNamespaceURI(name[0] == 'p' ? u"p" : nullptr);
            DOMElement* el = d->createElementNS(uri, name[0] == 'p' ? u"p:n" : u"n");
            el->appendChild(d->createTextNode(value16.c_str()));
            // A null reference node appends, so with an empty parent both choices give the same
            // tree.
            at->insertBefore(el, before ? at->getFirstChild() : nullptr);
            // The function returns the new element's position among matching siblings. In an
            // unaware path an n appended after n and p:n gets 3, because p:n counts too.
            int32_t index = 1;
            for (DOMNode* n = el->getPreviousSibling(); n; n = n->getPreviousSibling())
              if (n->getNodeType() == DOMNode::ELEMENT_NODE && XMLString::equals(n->getLocalName(), u"n") &&
                  (!aware.aware || XMLString::equals(n->getNamespaceURI(), el->getNamespaceURI())))
                ++index;
            want = index;
          }
          break;
        }
        case 1:  // the text replaced
          got = integer(x_call(XMLMODIFY, {x_int(0), x_int(e), x_text(p.dots), x_text(""), x_text(value)}));
          if (at) {
            // Only the leading run of text and CDATA goes. Text after the first other child stays,
            // and the new text is added at the end: x, an element, y becomes the element, y, the
            // new value. The next sibling is read before the node is released.
            for (DOMNode* c = at->getFirstChild(); c;) {
              if (c->getNodeType() != DOMNode::TEXT_NODE && c->getNodeType() != DOMNode::CDATA_SECTION_NODE) break;
              DOMNode* next = c->getNextSibling();
              at->removeChild(c)->release();
              c = next;
            }
            at->appendChild(d->createTextNode(value16.c_str()));
            want = 0;
          }
          break;
        case 2:  // an attribute added
          got = integer(x_call(XMLINSERT, {x_int(0), x_int(e), x_text(p.dots), x_text("new"), x_text(value)}));
          if (at) {
            // The generator writes no attribute called new, so the first insert on an element
            // gives 0 and a second one on the same element -6.
            want = at->getAttributeNode(u"new") ? -6 : 0;
            if (!want) {
              DOMAttr* a = d->createAttributeNS(nullptr, u"new");
              a->setValue(value16.c_str());
              at->setAttributeNodeNS(a);
            }
          }
          break;
        case 3:  // an element removed (not the root)
          // Skips the step before the call, so neither side changes and nothing is compared.
          if (p.steps.size() < 2) continue;
          got = integer(x_call(XMLDELETE, {x_int(0), x_int(e), x_text(p.dots), x_text("")}));
          if (at) {
            // removeChild only detaches the node; release frees it together with its subtree.
            at->getParentNode()->removeChild(at)->release();
            want = 0;
          }
          break;
        default:  // an attribute changed
          if (!readable_attr(at)) continue;
          {
            DOMAttr* a = static_cast<DOMAttr*>(readable_attr(at));
            got = integer(x_call(XMLMODIFY, {x_int(0), x_int(e), x_text(p.dots), x_text(utf8(a->getNodeName())),
                                             x_text(value)}));
            // Changed after the call, which needs only the attribute's name.
            a->setValue(value16.c_str());
            want = 0;
          }
      }
      EXPECT_EQ(got, want) << p.dots << " step " << k << "\n" << xml;
      if (HasFailure()) return;
    }
    // Compares the bytes after all the edits, which shows differences in the tree that the return
    // codes do not.
    EXPECT_EQ(saved_entry(e), serialise(d, entries.entry(e)->doc->encoding())) << xml;
    if (HasFailure()) return;
  }
}

// ---- memory ---------------------------------------------------------------------------------------

// A document of records: elements with two attributes and four children
// holding texts of `note` bytes.
std::string records(int64_t bytes, int note) {
  // Stops at the first whole record that reaches the size, so the result runs over by less than a
  // record plus the closing tag.
  std::string out = "<?xml version=\"1.0\"?>\n<orders>\n";
  std::string filler(static_cast<std::size_t>(note), 'x');
  for (int64_t i = 0; static_cast<int64_t>(out.size()) < bytes; ++i) {
    // The letters shift by one per record (the first note starts at a, the second at b), so
    // neighbouring notes differ.
    for (std::size_t k = 0; k < filler.size(); ++k) filler[k] = static_cast<char>('a' + (i + k) % 26);
    out += "  <order id=\"" + std::to_string(i) + "\" state=\"open\"><name>Customer " + std::to_string(i) +
           "</name><note>" + filler + "</note><amount>" + std::to_string(i % 9973) + ".50</amount></order>\n";
  }
  return out + "</orders>\n";
}

// Resident memory now and at its peak since the last reset (kB).
int64_t status_kb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  // The key includes its colon, so the number follows directly after blanks, and atoll stops at
  // the unit. A key that is not found gives 0.
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atoll(line.c_str() + std::strlen(key));
  return 0;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool RESIDENT_MEMORY_MEANINGFUL = false;  // the sanitizer's shadow and quarantine
#else
constexpr bool RESIDENT_MEMORY_MEANINGFUL = true;
#endif

TEST_F(XmlStore, LoadedDocumentStaysUnderFourTimesItsSize) {
  // What the store holds (nodes, texts, names) against the document's size
  // for a dense and a text-rich document, and the peak of the whole load
  // from the file (the bench measures it at 100 MB).
  // Named by the process: two checkouts may run this test at once.
  const std::string path = ::testing::TempDir() + "/quarn_store_records_" + std::to_string(::getpid()) + ".xml";
  // With 180 bytes of text, markup and short values make up a good part of each record; with 1500
  // the note dominates.
  for (const int note : {180, 1500}) {
    const std::string xml = records(4 << 20, note);
    { std::ofstream(path, std::ios::binary) << xml; }
    // On Linux, writing 5 here resets the peak to the current resident size. It comes after the
    // document is built and before the base is read, so neither building the text nor the string
    // still in memory counts towards the load.
    std::ofstream("/proc/self/clear_refs") << "5";
    const int64_t base = status_kb("VmRSS:");
    XML_DOC doc;
    ASSERT_EQ(doc.open(path.c_str(), 1, 0, 0, 2), 1);
    const double size = static_cast<double>(xml.size());
    EXPECT_LT(static_cast<double>(doc.store()->bytes_held()) / size, 2.0) << "texts of " << note << " bytes";
    // A record takes fewer than note + 200 bytes, so this asks for about one node per record and
    // rules out a low memory figure that comes from missing nodes.
    EXPECT_GT(doc.store()->node_count(), static_cast<uint32_t>(xml.size() / (note + 200)));
    if (RESIDENT_MEMORY_MEANINGFUL) {
      const double peak = static_cast<double>(status_kb("VmHWM:") - base) * 1024.0;
      EXPECT_LT(peak / size, 4.0) << "texts of " << note << " bytes";
    }
  }
  std::remove(path.c_str());
}

// Entities whose expansion passes the character bound make the document
// refused, however few references they take; within the bound it opens.
TEST_F(XmlStore, EntityExpansionIsBoundedInCharacters) {
  // Each entity repeats the one before ten times: a has 1,000 characters, b 10,000, c 100,000, d
  // 1,000,000 and e 10,000,000, from less than 2 KB of source.
  const std::string dtd =
      "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"" + std::string(1000, 'x') +
      "\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
      "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">]>";
  const std::string over = dtd + "<r>&e;&d;</r>";     // 11 million characters
  const std::string within = dtd + "<r>&d;</r>";      // 1 million
  XML_DOC doc;
  // The same object opens the next document, so a refused one must leave it usable.
  EXPECT_EQ(doc.open(over.data(), 0, static_cast<int64_t>(over.size()), 0, 2), 0);
  ASSERT_EQ(doc.open(within.data(), 0, static_cast<int64_t>(within.size()), 0, 2), 1);
  // The whole expansion arrives as a single text node.
  EXPECT_EQ(doc.store()->value(doc.store()->first_child(doc.store()->root_element())).size(), 1000000u);
  // In attribute values too.
  const std::string attr = dtd + "<r v=\"&e;&d;\"/>";
  EXPECT_EQ(doc.open(attr.data(), 0, static_cast<int64_t>(attr.size()), 0, 2), 0);
}

// Nesting deeper than the bound is refused; a deep tree is saved without
// indentation, in bytes linear in its size.
TEST_F(XmlStore, DepthIsBoundedAndDeepTreesSaveLinearly) {
  auto nested = [](int depth) {
    std::string x;
    for (int i = 0; i < depth; ++i) x += "<e>";
    for (int i = 0; i < depth; ++i) x += "</e>";
    return x;
  };
  XML_DOC doc;
  const std::string too_deep = nested(static_cast<int>(XML_DEPTH_MAX) + 1);
  EXPECT_EQ(doc.open(too_deep.data(), 0, static_cast<int64_t>(too_deep.size()), 0, 2), 0);
  // Exactly at the bound the document opens, and depth() counts the root as 1.
  const std::string deep = nested(static_cast<int>(XML_DEPTH_MAX));
  ASSERT_EQ(doc.open(deep.data(), 0, static_cast<int64_t>(deep.size()), 0, 2), 1);
  EXPECT_EQ(doc.store()->depth(), XML_DEPTH_MAX);
  BLOB_TYPE out;
  ASSERT_EQ(doc.save(nullptr, &out, u"UTF-8"), 0);
  // Each level is 7 bytes of input. Two spaces of indentation per level would add up with the
  // square of the depth and go far beyond three times the input.
  EXPECT_LT(out.length, 3 * deep.size());
  blob_free_data(&out, 0);
  // A shallow tree keeps its indentation.
  const std::string shallow = nested(3);
  // Opened in the same object, so leaving out the indentation has to depend on the tree now loaded
  // and not carry over from the deep one.
  ASSERT_EQ(doc.open(shallow.data(), 0, static_cast<int64_t>(shallow.size()), 0, 2), 1);
  ASSERT_EQ(doc.save(nullptr, &out, u"UTF-8"), 0);
  EXPECT_NE(std::string(reinterpret_cast<const char*>(out.data), out.length).find("\n  <e>"), std::string::npos);
  blob_free_data(&out, 0);
}

}  // namespace
