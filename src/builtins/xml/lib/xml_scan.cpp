// The XML library's side of the document layer: documents scanned into
// the compact store, the store written through a DOM and the library's
// serialiser, validation.
#include "builtins/xml/lib/xml_lib.h"

#include <xercesc/dom/DOM.hpp>
#include <xercesc/dom/impl/DOMAttrImpl.hpp>
#include <xercesc/framework/LocalFileFormatTarget.hpp>
#include <xercesc/framework/LocalFileInputSource.hpp>
#include <xercesc/framework/MemBufFormatTarget.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/XMLRecognizer.hpp>
#include <xercesc/parsers/SAX2XMLReaderImpl.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/ErrorHandler.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLChar.hpp>
#include <xercesc/util/XMLEntityResolver.hpp>
#include <xercesc/util/XMLResourceIdentifier.hpp>
#include <xercesc/util/XMLUni.hpp>
#include <xercesc/validators/DTD/DTDElementDecl.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>

// Turns XML text into an XML_STORE, writes a store back as XML text, and checks documents against
// a schema or their own document type. qnxml_scan runs a STORE_LOADER, whose scanner callbacks
// append nodes as they arrive and fill the prolog; it then saves the raw bytes of an internal
// subset there. qnxml_write rebuilds a DOM through store_to_dom, which reparses those bytes, and
// passes it to the serialiser. Each parser takes its resolver and entity limit from a
// PARSER_SETUP. Xerces must be initialised before a scan or a write; qnxml_validate does that
// itself.
XERCES_CPP_NAMESPACE_USE

namespace {

// Guards g_initialised, so that concurrent qnxml_init and qnxml_term calls cannot both act on the
// same state of the flag.
std::mutex g_init_lock;
bool g_initialised = false;

const XMLCh CORE[] = u"Core";
const XMLCh LS[] = u"LS";
const XMLCh XMLNS[] = u"xmlns";

// Expansion of internal entities is bounded (the library's default limit
// of references; the characters they give are bounded below).
constexpr XMLSize_t ENTITY_EXPANSION_LIMIT = 100000;

// Thrown out of the scanner when a document passes a bound.
struct XML_BOUND_PASSED {};

// Null and the empty string compare as equal, so callers can pass the scanner's optional strings
// unchecked.
bool same(const XMLCh* a, const XMLCh* b) { return XMLString::equals(a ? a : u"", b ? b : u""); }
// Gives the DOM a null for an absent public or system id, so that it is not taken for an id that
// is present but empty. The pointer is into s and lives no longer than it.
const XMLCh* or_null(const XML_STRING& s) { return s.empty() ? nullptr : s.c_str(); }

// External resources: an external entity or DTD reads as empty; a schema
// is read only from a local file (a path, or a "file:" URL).
class LOCAL_RESOLVER : public XMLEntityResolver {
 public:
  // With schemas false even a local schema reads as empty; qnxml_validate alone passes true.
  explicit LOCAL_RESOLVER(bool schemas) : schemas_(schemas) {}
  InputSource* resolveEntity(XMLResourceIdentifier* id) override {
    const XMLCh* system = id ? id->getSystemId() : nullptr;
    // Whatever is neither an external entity nor of unknown type counts as a schema request, so
    // imports and includes made from within a schema pass through the same local check.
    const bool schema = id && id->getResourceIdentifierType() != XMLResourceIdentifier::ExternalEntity &&
                        id->getResourceIdentifierType() != XMLResourceIdentifier::UnKnown;
    if (schemas_ && schema && system && local(system)) {
      const XMLCh* path = XMLString::compareNIString(system, u"file://", 7) == 0 ? system + 7 : system;
      const XMLCh* base = id->getBaseURI();
      if (base && XMLString::compareNIString(base, u"file://", 7) == 0) base += 7;
      try {
        // A relative path is taken from the directory of the base: "x.xsd" with base "/a/main.xsd"
        // opens "/a/x.xsd". Without a base it is taken from the working directory. The scanner
        // owns and deletes the source it gets.
        return base && *base && path[0] != u'/' ? new LocalFileInputSource(base, path) : new LocalFileInputSource(path);
      } catch (...) {
        return empty(system);
      }
    }
    return empty(system);
  }

 private:
  // The buffer is static and the source is told not to adopt it, so deleting the source leaves the
  // bytes alone. The system id is kept on the source for messages.
  static InputSource* empty(const XMLCh* system) {
    static const XMLByte nothing[1] = {0};
    return new MemBufInputSource(nothing, 0, system ? system : u"", false);
  }
  static bool local(const XMLCh* system) {
    const XMLCh* colon = XMLString::findAny(system, u":");
    if (!colon) return true;
    const XMLSize_t scheme = static_cast<XMLSize_t>(colon - system);
    // One letter before the colon is a drive, "file:" a local URL.
    if (scheme == 1) return true;
    return scheme == 4 && XMLString::compareNIString(system, u"file", 4) == 0 &&
           XMLString::compareNIString(system, u"file://localhost/", 17) != 0 &&
           (XMLString::compareNIString(system, u"file:///", 8) == 0 || system[5] != u'/');
  }
  bool schemas_;
};

class ERROR_COLLECTOR : public ErrorHandler {
 public:
  // out may be null, in which case the messages are dropped. The collector keeps the pointer, so
  // the vector must outlive the parse.
  explicit ERROR_COLLECTOR(std::vector<XML_STRING>* out) : out_(out) {}
  void warning(const SAXParseException& e) override { add(u"Warning: ", e); }
  void error(const SAXParseException& e) override { add(u"Error: ", e); }
  void fatalError(const SAXParseException& e) override { add(u"Fatal: ", e); }
  void resetErrors() override { seen = false; }
  bool seen = false;

 private:
  void add(const char16_t* kind, const SAXParseException& e) {
    seen = true;
    if (!out_) return;
    XML_STRING m(kind);
    if (const XMLCh* t = e.getMessage()) m.append(t);
    out_->push_back(std::move(m));
  }
  std::vector<XML_STRING>* out_;
};

// Swallows the reports of prolog_dom's parser. Without a handler the library throws on a fatal
// error; with this one the parse returns and the failure shows in the parser's error count.
class QUIET_HANDLER : public ErrorHandler {
 public:
  void warning(const SAXParseException&) override {}
  void error(const SAXParseException&) override {}
  void fatalError(const SAXParseException&) override {}
  void resetErrors() override {}
};

// Holds the resolver and the security manager that a parser refers to by plain pointer. The parser
// does not take them over, so this object has to stay alive for as long as the parser is parsing.
struct PARSER_SETUP {
  LOCAL_RESOLVER resolver;
  SecurityManager security;
  explicit PARSER_SETUP(bool schemas) : resolver(schemas) { security.setEntityExpansionLimit(ENTITY_EXPANSION_LIMIT); }
  // Sets the common ground for scanning: namespaces on, validation and schemas off, no external
  // DTD. It overwrites earlier settings, so a caller that wants validation must switch it on after
  // this call, as qnxml_validate does.
  void apply_sax(SAX2XMLReaderImpl& p) {
    p.setXMLEntityResolver(&resolver);
    p.setProperty(XMLUni::fgXercesSecurityManager, &security);
    p.setFeature(XMLUni::fgSAX2CoreNameSpaces, true);
    p.setFeature(XMLUni::fgSAX2CoreNameSpacePrefixes, true);
    p.setFeature(XMLUni::fgSAX2CoreValidation, false);
    p.setFeature(XMLUni::fgXercesSchema, false);
    p.setFeature(XMLUni::fgXercesSchemaFullChecking, false);
    p.setFeature(XMLUni::fgXercesLoadExternalDTD, false);
    p.setFeature(XMLUni::fgXercesDisableDefaultEntityResolution, true);
    // STORE_LOADER::endIntSubset asks for a byte offset in the source, which the scanner can give
    // only when it counts them.
    p.setFeature(XMLUni::fgXercesCalculateSrcOfs, true);
  }
};

// The document scanner's events built into a store the way the DOM parser
// builds its tree: adjacent character data (entities expanded) is one text
// node, each CDATA piece its own, nothing outside the root but comments and
// processing instructions.
class STORE_LOADER : public SAX2XMLReaderImpl {
 public:
  // Keeps references to the store and the prolog, so both must outlive the loader. The two bounds
  // apply to the whole document, not to one element or one entity.
  STORE_LOADER(XML_STORE& store, XML_DOC::PROLOG& prolog, int64_t entity_max, int64_t depth_max)
      : store_(store), prolog_(prolog), expansion_left_(entity_max), depth_max_(depth_max) {
    setup_.apply_sax(*this);
    setErrorHandler(&handler_);
    // The scanner reports to this reader only while it has handlers.
    setContentHandler(&quiet_);
    setLexicalHandler(&quiet_);
    // Node 0 is the document. It stays at the bottom of the stack, so stack_.back() is valid as a
    // parent outside the root as well.
    stack_.push_back(0);
  }
  int64_t errors() const { return handler_.errors; }
  bool fatal() const { return handler_.fatal; }
  const XML_STRING& declared_encoding() const { return declared_; }
  // The byte offset just past the internal subset of the document type, 0
  // without one.
  XMLFilePos subset_end() const { return subset_end_; }
  const XML_STRING& actual_encoding() const { return actual_; }

  // Called only for a document that has an XML declaration; without one both encodings stay empty
  // and qnxml_scan falls back to the first bytes.
  void XMLDecl(const XMLCh* const version, const XMLCh* const encoding, const XMLCh* const standalone,
               const XMLCh* const actual) override {
    SAX2XMLReaderImpl::XMLDecl(version, encoding, standalone, actual);
    prolog_.version = version ? version : u"";
    prolog_.standalone = same(standalone, u"yes");
    declared_ = encoding ? encoding : u"";
    if (actual) actual_ = actual;
  }
  void doctypeDecl(const DTDElementDecl& decl, const XMLCh* const public_id, const XMLCh* const system_id,
                   const bool internal, const bool external) override {
    SAX2XMLReaderImpl::doctypeDecl(decl, public_id, system_id, internal, external);
    prolog_.has_doctype = true;
    prolog_.doctype_name = decl.getFullName() ? decl.getFullName() : u"";
    prolog_.public_id = public_id ? public_id : u"";
    prolog_.system_id = system_id ? system_id : u"";
    const XML_NODE* d = store_.document();
    // Counts the comments and processing instructions already stored under the document, so
    // store_to_dom can put them back before the type. With one comment and one instruction ahead
    // of the DOCTYPE, doctype_at grows by 2. It is added to, so the prolog must come in with 0.
    for (const XML_NODE* c = store_.first_child(d); c; c = store_.next(c)) ++prolog_.doctype_at;
  }
  void endIntSubset() override {
    SAX2XMLReaderImpl::endIntSubset();
    subset_end_ = getSrcOffset();
  }
  void startElement(const XMLElementDecl& decl, const unsigned int uri, const XMLCh* const prefix,
                    const RefVectorOf<XMLAttr>& attrs, const XMLSize_t count, const bool empty,
                    const bool is_root) override {
    SAX2XMLReaderImpl::startElement(decl, uri, prefix, attrs, count, empty, is_root);
    // The stack holds the document and the open ancestors, so its size is the depth the new
    // element would have. With a bound of 2, the root (size 1) and its child (size 2) pass and a
    // grandchild (size 3) stops the scan.
    if (static_cast<int64_t>(stack_.size()) > depth_max_) throw XML_BOUND_PASSED();
    // Text gathered so far precedes this element, so it must become a node before the element is
    // added to the same parent.
    flush();
    const uint32_t id = store_.add_child(stack_.back(), XML_KIND::ELEMENT);
    store_.at(id)->name = store_.intern(decl.getFullName(), our_uri(uri));
    XML_NODE* e = store_.at(id);
    for (XMLSize_t i = 0; i < count; ++i) {
      const XMLAttr* a = attrs.elementAt(i);
      XML_NODE* attr = store_.new_node(XML_KIND::ATTR);
      // A default namespace declaration, the attribute named plain "xmlns", is given the namespace
      // URI that XML reserves for declarations instead of the scanner's id for it.
      const uint32_t ns = XMLString::equals(a->getName(), XMLNS) ? store_.uri_id(XMLUni::fgXMLNSURIName)
                                                                 : our_uri(a->getURIId());
      attr->name = store_.intern(a->getQName(), ns);
      const XMLCh* v = a->getValue();
      // Where entities may be declared, attribute values count against
      // their expansion bound.
      if (prolog_.has_doctype) spend(v ? XMLString::stringLen(v) : 0);
      text8_.clear();
      xml_utf16_to_utf8(v ? std::u16string_view(v) : std::u16string_view(), &text8_);
      attr->a = store_.store_text(text8_);
      // The length is in UTF-8 bytes, not UTF-16 units: a value of one "é" gives 2.
      attr->b = static_cast<uint32_t>(text8_.size());
      // Marks a value that came from the DTD's default instead of the document; store_to_dom
      // carries the mark over to the DOM attribute.
      attr->defaulted = a->getSpecified() ? 0 : 1;
      store_.set_attr(e, attr);
    }
    current_ = id;
    // An empty element gets no endElement call from the scanner, so it must not be pushed: nothing
    // would pop it and its later siblings would become its children.
    if (empty) {
      if (is_root) within_ = false;
    } else {
      stack_.push_back(id);
      within_ = true;
    }
  }
  void endElement(const XMLElementDecl& decl, const unsigned int uri, const bool is_root,
                  const XMLCh* const prefix) override {
    SAX2XMLReaderImpl::endElement(decl, uri, is_root, prefix);
    // Must run before the pop, while the closing element is still on top of the stack; afterwards
    // its last text would land in its parent.
    flush();
    current_ = stack_.back();
    // The document's own entry is never popped.
    if (stack_.size() > 1) stack_.pop_back();
    if (is_root) within_ = false;
  }
  void startEntityReference(const XMLEntityDecl& entity) override {
    SAX2XMLReaderImpl::startEntityReference(entity);
    // A counter, not a flag, because the text of one entity may refer to another: the characters
    // after the inner reference still belong to the outer one.
    ++entity_depth_;
  }
  void endEntityReference(const XMLEntityDecl& entity) override {
    SAX2XMLReaderImpl::endEntityReference(entity);
    if (entity_depth_ > 0) --entity_depth_;
  }
  void docCharacters(const XMLCh* const chars, const XMLSize_t length, const bool cdata) override {
    // Charged before the test for the root, and for CDATA too. For "x&e;y" with e standing for
    // "12", only the two characters of e are charged, while the gathered text becomes "x12y".
    if (entity_depth_ > 0) spend(length);
    // Character data outside the root, such as line breaks around it, makes no node.
    if (!within_) return;
    if (cdata) {
      // Keeps document order: "a<![CDATA[b]]>c" becomes a text node, a CDATA node and a second
      // text node.
      flush();
      current_ = add_value(XML_KIND::CDATA, std::u16string_view(chars, length));
      return;
    }
    pending_.append(chars, length);
    in_text_ = true;
  }
  void ignorableWhitespace(const XMLCh* const chars, const XMLSize_t length, const bool cdata) override {
    // White space that a DTD makes ignorable is kept as ordinary text, so it is still there when
    // the store is written.
    docCharacters(chars, length, cdata);
  }
  void docComment(const XMLCh* const text) override {
    flush();
    current_ = add_value(XML_KIND::COMMENT, text ? text : u"");
  }
  void docPI(const XMLCh* const target, const XMLCh* const data) override {
    flush();
    current_ = add_value(XML_KIND::PI, data ? data : u"");
    store_.at(current_)->name = store_.intern(target ? target : u"", 0);
  }
  void endDocument() override {
    SAX2XMLReaderImpl::endDocument();
    flush();
  }

 private:
  // Characters given by entities: past the bound the load stops.
  void spend(XMLSize_t n) {
    // Using up the allowance exactly is accepted: with 10 left, 10 characters leave 0 and pass,
    // and one more throws. The exception leaves the parse and makes qnxml_scan return false.
    expansion_left_ -= static_cast<int64_t>(n);
    if (expansion_left_ < 0) throw XML_BOUND_PASSED();
  }

  class HANDLER : public ErrorHandler {
   public:
    void warning(const SAXParseException&) override {}
    void error(const SAXParseException&) override { ++errors; }
    void fatalError(const SAXParseException&) override {
      ++errors;
      fatal = true;
    }
    // Leaves the counts alone, so a reset by the reader does not lose them before qnxml_scan reads
    // them.
    void resetErrors() override {}
    int64_t errors = 0;
    bool fatal = false;
  };

  // The store's id of the scanner's namespace id.
  uint32_t our_uri(unsigned int id) {
    if (id >= uris_.size()) uris_.resize(id + 1, XML_NONE);
    if (uris_[id] == XML_NONE) {
      const XMLCh* u = getURIText(id);
      uris_[id] = store_.uri_id(u ? u : u"");
    }
    return uris_[id];
  }
  // Adds a node under the innermost open element, or under the document when none is open, with
  // its value stored as UTF-8. text8_ is a shared scratch buffer, so its content is valid only
  // until the next conversion.
  uint32_t add_value(XML_KIND kind, std::u16string_view v) {
    const uint32_t id = store_.add_child(stack_.back(), kind);
    text8_.clear();
    xml_utf16_to_utf8(v, &text8_);
    XML_NODE* n = store_.at(id);
    n->a = store_.store_text(text8_);
    n->b = static_cast<uint32_t>(text8_.size());
    return id;
  }
  // Ends the current run of text and adds it as one node; without a run it does nothing. Callbacks
  // that add another kind of node or close an element call it first: in "<a>x<b/>y</a>" the start
  // of b stores "x" and the end of a stores "y".
  void flush() {
    if (!in_text_) return;
    in_text_ = false;
    add_value(XML_KIND::TEXT, pending_);
    pending_.clear();
  }

  XML_STORE& store_;
  XML_DOC::PROLOG& prolog_;
  PARSER_SETUP setup_{false};
  HANDLER handler_;
  DefaultHandler quiet_;
  std::vector<uint32_t> stack_;  // open elements, the document first
  std::vector<uint32_t> uris_;   // by the scanner's namespace id
  int64_t expansion_left_;
  int64_t depth_max_;
  int32_t entity_depth_ = 0;
  uint32_t current_ = 0;
  bool within_ = false;
  bool in_text_ = false;
  XML_STRING pending_;
  std::string text8_;
  XML_STRING declared_, actual_;
  XMLFilePos subset_end_ = 0;
};

// A DOM of a document's prolog with an internal subset, as the DOM parser
// gives it: the document's bytes up to the subset's end, closed with an
// empty root, which is then removed. Only for encodings that keep ASCII as
// bytes. Null when it does not parse.
DOMDocument* prolog_dom(const std::string& head, const XML_STRING& root_name) {
  // The saved bytes stop before the bracket that closes the declaration, so it is added here. A
  // head of "<!DOCTYPE r [...]" is parsed as "<!DOCTYPE r [...]><r/>".
  std::string mini = head + ">";
  xml_utf16_to_utf8(u"<" + root_name + u"/>", &mini);
  XercesDOMParser parser;
  PARSER_SETUP setup(false);
  parser.setXMLEntityResolver(&setup.resolver);
  parser.setSecurityManager(&setup.security);
  parser.setLoadExternalDTD(false);
  parser.setDisableDefaultEntityResolution(true);
  parser.setCreateEntityReferenceNodes(false);
  parser.setDoNamespaces(true);
  QUIET_HANDLER quiet;
  parser.setErrorHandler(&quiet);
  MemBufInputSource source(reinterpret_cast<const XMLByte*>(mini.data()), mini.size(), u"", false);
  parser.parse(source);
  if (parser.getErrorCount() > 0 || !parser.getDocument() || !parser.getDocument()->getDoctype()) return nullptr;
  // Takes the document over from the parser, which would otherwise free it on return; from here
  // the caller must release it.
  DOMDocument* d = parser.adoptDocument();
  for (DOMNode* c = d->getFirstChild(); c;) {
    DOMNode* next = c->getNextSibling();
    // Comments and instructions of the prolog go as well as the made-up root, because store_to_dom
    // creates them again from the store and they would otherwise appear twice. The next sibling is
    // fetched beforehand, since release destroys the node.
    if (c->getNodeType() != DOMNode::DOCUMENT_TYPE_NODE) d->removeChild(c)->release();
    c = next;
  }
  return d;
}

// The encoding a document without a declaration is read in, as the
// scanner senses it from its first bytes.
XML_STRING sensed_encoding(const unsigned char* p, std::size_t n) {
  return XMLRecognizer::nameForEncoding(XMLRecognizer::basicEncodingProbe(p, n));
}

// A DOM of the store's document, for the library's serialiser (the
// caller releases it); null when a node cannot be built.
DOMDocument* store_to_dom(XML_STORE& s, const XML_DOC::PROLOG& prolog) {
  DOMImplementation* impl = DOMImplementationRegistry::getDOMImplementation(CORE);
  // A null result is not a failure: a new document is made below and the type is rebuilt from its
  // name and ids, without the subset. An exception from here passes to qnxml_write, which answers
  // 16.
  DOMDocument* d = prolog.head.empty() ? nullptr : prolog_dom(prolog.head, prolog.doctype_name);
  if (!d) d = impl->createDocument();
  try {
    // A DOM from prolog_dom already carries the version, the standalone flag and the type from the
    // parsed bytes, so they are set only on a new document.
    if (!d->getDoctype()) {
      if (!prolog.version.empty()) d->setXmlVersion(prolog.version.c_str());
      d->setXmlStandalone(prolog.standalone);
      if (prolog.has_doctype)
        d->appendChild(impl->createDocumentType(prolog.doctype_name.c_str(), or_null(prolog.public_id),
                                                or_null(prolog.system_id)));
    }
    // The nodes before the document type go before it.
    DOMNode* type = d->getDoctype();
    uint32_t before = type ? prolog.doctype_at : 0;
    // A work list in place of recursion, so a deeply nested document does not use up the call
    // stack. The order in which parents are taken does not matter, since the children of one
    // parent are attached together and in order.
    std::vector<std::pair<XML_NODE*, DOMNode*>> todo{{s.document(), d}};
    XML_STRING q, v;
    while (!todo.empty()) {
      const auto [from, to] = todo.back();
      todo.pop_back();
      for (XML_NODE* c = s.first_child(from); c; c = s.next(c)) {
        DOMNode* made = nullptr;
        v.clear();
        xml_utf8_to_utf16(s.value(c), &v);
        switch (c->kind) {
          case XML_KIND::ELEMENT: {
            q.assign(s.qname(c));
            const XML_STRING* ns = s.uri(c);
            DOMElement* e = d->createElementNS(ns ? ns->c_str() : nullptr, q.c_str());
            for (XML_NODE* a = s.first_attr(c); a; a = s.next(a)) {
              q.assign(s.qname(a));
              const XML_STRING* ans = s.uri(a);
              DOMAttr* at = d->createAttributeNS(ans ? ans->c_str() : nullptr, q.c_str());
              at->setValue(s.value16(a).c_str());
              e->setAttributeNodeNS(at);
              // Comes after setValue, which marks the attribute as specified. The serialiser can
              // then tell a default from a value that was written out. The cast relies on the node
              // having been made by the library's own DOM.
              if (a->defaulted) static_cast<DOMAttrImpl*>(at)->setSpecified(false);
            }
            todo.emplace_back(c, e);
            made = e;
            break;
          }
          case XML_KIND::TEXT: made = d->createTextNode(v.c_str()); break;
          case XML_KIND::CDATA: made = d->createCDATASection(v.c_str()); break;
          case XML_KIND::COMMENT: made = d->createComment(v.c_str()); break;
          case XML_KIND::PI: {
            q.assign(s.name(c).qname);
            made = d->createProcessingInstruction(q.c_str(), v.c_str());
            break;
          }
          default: break;
        }
        if (!made) continue;
        // Applies to the document's children alone. With doctype_at 2, the first two are inserted
        // in turn ahead of the type, keeping their order, and the rest, the root among them, are
        // appended after it.
        if (to == d && before > 0) {
          d->insertBefore(made, type);
          --before;
        } else {
          to->appendChild(made);
        }
      }
    }
  } catch (...) {
    // A half-built tree is released here, so the caller gets either a whole document or null.
    d->release();
    return nullptr;
  }
  return d;
}

}  // namespace

void qnxml_init() {
  std::lock_guard<std::mutex> hold(g_init_lock);
  if (!g_initialised) XMLPlatformUtils::Initialize();
  // Set after Initialize, so if that throws, the flag stays false and a later call tries again.
  // However many init calls there were, one Terminate matches the one Initialize.
  g_initialised = true;
}

void qnxml_term() {
  std::lock_guard<std::mutex> hold(g_init_lock);
  if (g_initialised) XMLPlatformUtils::Terminate();
  g_initialised = false;
}

bool qnxml_scan(QNXML_SCAN* scan, XML_STORE* store, XML_DOC::PROLOG* prolog) {
  try {
    unsigned char head[4] = {0, 0, 0, 0};
    std::size_t head_n = 0;
    // Created inside the try, so a failure while setting up the reader also ends in false. After
    // an exception the result fields of scan keep the values they came in with.
    STORE_LOADER loader(*store, *prolog, scan->entity_max, scan->depth_max);
    const char* data = scan->data;
    if (scan->from_file) {
      // The first bytes are read separately because the reader does not hand them out. If the open
      // fails, head_n stays 0 and the parse below deals with the file itself.
      if (std::FILE* f = std::fopen(data, "rb")) {
        head_n = std::fread(head, 1, sizeof head, f);
        std::fclose(f);
      }
      loader.parse(data);
    } else {
      head_n = static_cast<std::size_t>(std::min<int64_t>(scan->length, 4));
      std::memcpy(head, data, head_n);
      MemBufInputSource source(reinterpret_cast<const XMLByte*>(data), static_cast<XMLSize_t>(scan->length), u"",
                               false);
      loader.parse(source);
    }
    scan->errors = loader.errors();
    scan->fatal = loader.fatal();
    scan->rooted = store->root_element() != nullptr;
    const XML_STRING& declared = loader.declared_encoding();
    const XML_STRING& actual = loader.actual_encoding();
    scan->encoding = !declared.empty() ? declared : !actual.empty() ? actual : sensed_encoding(head, head_n);
    // An offset above 0 means there was an internal subset. Its bytes are kept for prolog_dom,
    // which adds ASCII text to them; the probe leaves out encodings such as UTF-16, where that
    // would not parse.
    if (scan->rooted && loader.subset_end() > 0 &&
        XMLRecognizer::basicEncodingProbe(head, head_n) == XMLRecognizer::UTF_8) {
      std::string bytes;
      const auto n = static_cast<std::size_t>(loader.subset_end());
      if (!scan->from_file) {
        bytes.assign(data, std::min<std::size_t>(n, static_cast<std::size_t>(scan->length)));
      } else if (std::FILE* f = std::fopen(data, "rb")) {
        bytes.resize(n);
        // Shrinks to what was actually read. If the file cannot be opened again, head ends up
        // empty and a write builds the type from its name and ids.
        bytes.resize(std::fread(bytes.data(), 1, n, f));
        std::fclose(f);
      }
      prolog->head = std::move(bytes);
    }
    return true;
  } catch (...) {
    return false;
  }
}

int qnxml_write(XML_STORE* s, const XML_DOC::PROLOG* prolog, const char* file, std::string* bytes,
                const XMLCh* encoding, bool pretty) {
  DOMDocument* document = nullptr;
  DOMLSSerializer* writer = nullptr;
  DOMLSOutput* output = nullptr;
  int rc = 0;
  try {
    document = store_to_dom(*s, *prolog);
    // Nothing has been created yet at this point, so there is nothing to release.
    if (!document) return 16;
    DOMImplementation* impl = DOMImplementationRegistry::getDOMImplementation(LS);
    writer = impl->createLSSerializer();
    DOMConfiguration* config = writer->getDomConfig();
    config->setParameter(XMLUni::fgDOMWRTFormatPrettyPrint, pretty);
    if (config->canSetParameter(XMLUni::fgDOMWRTBOM, true)) config->setParameter(XMLUni::fgDOMWRTBOM, true);
    output = impl->createLSOutput();
    if (encoding && *encoding) output->setEncoding(encoding);
    if (!file) {
      MemBufFormatTarget target(1023);
      output->setByteStream(&target);
      if (!writer->write(document, output)) rc = 16;
      // bytes is assigned only after a successful write; on failure the caller's content is left
      // unchanged.
      if (rc == 0 && bytes) bytes->assign(reinterpret_cast<const char*>(target.getRawBuffer()), target.getLen());
    } else {
      // The target lives inside this block, so the file is closed before the output object is
      // released. A file that cannot be opened throws, which ends in 16.
      LocalFileFormatTarget target(file);
      output->setByteStream(&target);
      if (!writer->write(document, output)) rc = 16;
    }
  } catch (...) {
    rc = 16;
  }
  // Reached on success and after an exception alike; the null checks cover objects that were not
  // created before the throw.
  if (output) output->release();
  if (writer) writer->release();
  if (document) document->release();
  return rc;
}

bool qnxml_validate(const char* data, int64_t length, const XMLCh* location, std::vector<XML_STRING>* messages) {
  qnxml_init();
  bool valid = false;
  {
    // Declared before the parser, like the collector, so that both are destroyed after it and its
    // pointers to them stay valid.
    PARSER_SETUP setup(true);
    ERROR_COLLECTOR collector(messages);
    // The validating scanner without a tree.
    SAX2XMLReaderImpl parser;
    setup.apply_sax(parser);
    parser.setFeature(XMLUni::fgSAX2CoreValidation, true);
    // Validation is unconditional: a document that names no grammar is reported as invalid instead
    // of being passed over.
    parser.setFeature(XMLUni::fgXercesDynamic, false);
    parser.setFeature(XMLUni::fgXercesSchema, true);
    parser.setErrorHandler(&collector);
    if (location && *location) {
      // Against a schema the document type is not scanned at all (the
      // general scanner keeps the root declaration of every one it scans).
      parser.setProperty(XMLUni::fgXercesScannerName, const_cast<XMLCh*>(XMLUni::fgSGXMLScanner));
      // A space means pairs of namespace and file, as in "urn:a a.xsd"; a single name such as
      // "a.xsd" is the schema for elements without a namespace.
      if (XMLString::indexOf(location, u' ') >= 0)
        parser.setProperty(XMLUni::fgXercesSchemaExternalSchemaLocation, const_cast<XMLCh*>(location));
      else
        parser.setProperty(XMLUni::fgXercesSchemaExternalNoNameSpaceSchemaLocation, const_cast<XMLCh*>(location));
    } else if (data && length > 0 && std::string_view(data, static_cast<std::size_t>(length)).find("<!DOCTYPE") !=
                                         std::string_view::npos) {
      // Against the document's own type: the scanner of document types
      // alone, which frees the root declaration it makes (the general one
      // keeps one a document, freed by nothing).
      parser.setProperty(XMLUni::fgXercesScannerName, const_cast<XMLCh*>(XMLUni::fgDGXMLScanner));
    }
    try {
      // Null or empty data is parsed as an empty document, which is an error for the scanner, so
      // the result is false with a message.
      MemBufInputSource source(reinterpret_cast<const XMLByte*>(data ? data : ""),
                               static_cast<XMLSize_t>(length > 0 ? length : 0), u"", false);
      parser.parse(source);
      // Judged by the parser's count, not by messages, so the result is the same when messages is
      // null.
      valid = parser.getErrorCount() == 0;
    } catch (const XMLException& e) {
      if (messages) messages->push_back(XML_STRING(u"Fatal: ") + (e.getMessage() ? e.getMessage() : u""));
    } catch (const SAXException& e) {
      if (messages) messages->push_back(XML_STRING(u"Fatal: ") + (e.getMessage() ? e.getMessage() : u""));
    } catch (...) {
      if (messages) messages->push_back(u"Fatal: ");
    }
  }
  return valid;
}

// The length is given, so name needs no terminator. "a:b" is valid here but not for
// qnxml_valid_ncname, "a" is valid for both, and ":a" for neither.
bool qnxml_valid_qname(const XMLCh* name, std::size_t length) { return XMLChar1_0::isValidQName(name, length); }
bool qnxml_valid_ncname(const XMLCh* name, std::size_t length) { return XMLChar1_0::isValidNCName(name, length); }
