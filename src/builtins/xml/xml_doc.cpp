// The XML document layer over the Xerces-C DOM.
#include "builtins/xml/xml_doc.h"

#include <sys/stat.h>

#include <xercesc/framework/LocalFileFormatTarget.hpp>
#include <xercesc/framework/LocalFileInputSource.hpp>
#include <xercesc/framework/MemBufFormatTarget.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/XMLGrammarPool.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLEntityResolver.hpp>
#include <xercesc/util/XMLResourceIdentifier.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <cstring>
#include <fstream>
#include <mutex>

namespace {

std::mutex g_init_lock;
bool g_initialised = false;

const XMLCh CORE[] = u"Core";
const XMLCh LS[] = u"LS";
const XMLCh NULL_ROOT[] = u"NULL_ROOT";
const XMLCh XMLNS[] = u"xmlns";

// Expansion of internal entities is bounded (the library's default limit).
constexpr XMLSize_t ENTITY_EXPANSION_LIMIT = 100000;

bool same(const XMLCh* a, const XMLCh* b) { return XMLString::equals(a ? a : u"", b ? b : u""); }

// External resources: an external entity or DTD reads as empty; a schema
// is read only from a local file (a path, or a "file:" URL).
class LOCAL_RESOLVER : public XMLEntityResolver {
 public:
  explicit LOCAL_RESOLVER(bool schemas) : schemas_(schemas) {}
  InputSource* resolveEntity(XMLResourceIdentifier* id) override {
    const XMLCh* system = id ? id->getSystemId() : nullptr;
    const bool schema = id && id->getResourceIdentifierType() != XMLResourceIdentifier::ExternalEntity &&
                        id->getResourceIdentifierType() != XMLResourceIdentifier::UnKnown;
    if (schemas_ && schema && system && local(system)) {
      const XMLCh* path = XMLString::compareNIString(system, u"file://", 7) == 0 ? system + 7 : system;
      const XMLCh* base = id->getBaseURI();
      if (base && XMLString::compareNIString(base, u"file://", 7) == 0) base += 7;
      try {
        return base && *base && path[0] != u'/' ? new LocalFileInputSource(base, path) : new LocalFileInputSource(path);
      } catch (...) {
        return empty(system);
      }
    }
    return empty(system);
  }

 private:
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

class DOC_ERROR_HANDLER : public ErrorHandler {
 public:
  void warning(const SAXParseException&) override {}
  void error(const SAXParseException&) override {}
  void fatalError(const SAXParseException&) override { fatal = true; }
  void resetErrors() override {}
  bool fatal = false;
};

class ERROR_COLLECTOR : public ErrorHandler {
 public:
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

struct PARSER_SETUP {
  LOCAL_RESOLVER resolver;
  SecurityManager security;
  explicit PARSER_SETUP(bool schemas) : resolver(schemas) { security.setEntityExpansionLimit(ENTITY_EXPANSION_LIMIT); }
  void apply(XercesDOMParser& p) {
    p.setXMLEntityResolver(&resolver);
    p.setSecurityManager(&security);
    p.setLoadExternalDTD(false);
    p.setDisableDefaultEntityResolution(true);
    p.setCreateEntityReferenceNodes(false);
    p.setDoNamespaces(true);
  }
};

// The parser settings live as long as the parser; one per document.
struct DOC_PARSER : public XercesDOMParser {
  PARSER_SETUP setup{false};
  DOC_ERROR_HANDLER handler;
  DOC_PARSER() {
    setup.apply(*this);
    setValidationScheme(Val_Never);
    setDoSchema(false);
    setValidationSchemaFullChecking(false);
    setErrorHandler(&handler);
  }
};

DOMDocument* new_document(const XMLCh* root_name) {
  DOMImplementation* impl = DOMImplementationRegistry::getDOMImplementation(CORE);
  return root_name ? impl->createDocument(nullptr, root_name, nullptr) : impl->createDocument();
}

bool file_exists(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0;
}

class USER_DATA_HANDLER : public DOMUserDataHandler {
 public:
  void handle(DOMOperationType operation, const XMLCh* const, void* data, const DOMNode*, DOMNode*) override {
    if (operation == NODE_DELETED && data) delete static_cast<QN_XML_USER_DATA*>(data);
  }
};
USER_DATA_HANDLER g_user_data_handler;

void unmark(DOMNode* node) {
  if (void* d = node->getUserData(QN_XML_USER_DATA::KEY)) {
    node->setUserData(QN_XML_USER_DATA::KEY, nullptr, nullptr);
    delete static_cast<QN_XML_USER_DATA*>(d);
  }
}

}  // namespace

const XMLCh QN_XML_USER_DATA::KEY[] = u"QN_XML_USER_DATA";

void xml_platform_init() {
  std::lock_guard<std::mutex> hold(g_init_lock);
  if (!g_initialised) XMLPlatformUtils::Initialize();
  g_initialised = true;
}

void xml_platform_term() {
  std::lock_guard<std::mutex> hold(g_init_lock);
  if (g_initialised) XMLPlatformUtils::Terminate();
  g_initialised = false;
}

// ---- cache ---------------------------------------------------------------------------

void XML_PATH_CACHE::add(DOMElement* parent, DOMElement* node, int32_t index, bool aware, bool prefixed) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->node == node) {
      entries_.erase(it);
      break;
    }
  }
  if (static_cast<int32_t>(entries_.size()) >= capacity_) entries_.pop_back();
  entries_.insert(entries_.begin(), XML_CACHE_ENTRY{parent, node, index, aware, prefixed});
}

void XML_PATH_CACHE::parent_changed(const DOMElement* parent) {
  std::erase_if(entries_, [parent](const XML_CACHE_ENTRY& e) { return e.parent == parent; });
}

void XML_PATH_CACHE::subtree_removed(const DOMNode* node) {
  std::erase_if(entries_, [node](const XML_CACHE_ENTRY& e) {
    for (const DOMNode* n = e.node; n; n = n->getParentNode())
      if (n == node) return true;
    return e.parent == node->getParentNode();
  });
}

// ---- document ------------------------------------------------------------------------

int XML_DOC::open(const char* data, int from_file, int64_t length, int create_empty, int32_t cache_capacity) {
  close();
  try {
    bool parsed = false;
    bool exists = false;
    if (from_file || (data && length > 0)) {
      auto* p = new DOC_PARSER;
      parser_ = p;
      if (from_file) {
        exists = data && file_exists(data);
        if (exists) {
          parser_->parse(data);
          parsed = true;
        }
      } else {
        MemBufInputSource source(reinterpret_cast<const XMLByte*>(data), static_cast<XMLSize_t>(length), u"",
                                 false);
        parser_->parse(source);
        parsed = true;
        exists = true;
      }
      if (parsed) {
        document_ = parser_->getDocument();
        ok_ = document_ ? 1 : 0;
        if (document_ && document_->getDocumentElement() && p->handler.fatal) ok_ = 0;
      }
    }
    if (!document_ || !document_->getDocumentElement()) {
      if (create_empty && !exists) {
        delete parser_;
        parser_ = nullptr;
        document_ = new_document(nullptr);
        owned_ = true;
        ok_ = 1;
      } else {
        ok_ = 0;
      }
    }
  } catch (...) {
    ok_ = 0;
  }
  if (ok_) {
    cache_ = std::make_unique<XML_PATH_CACHE>(cache_capacity);
    const XMLCh* enc = owned_ ? u"UTF-8" : document_->getXmlEncoding();
    if (!enc || !*enc) enc = document_->getInputEncoding();
    encoding_ = enc ? enc : u"UTF-8";
  }
  return ok_;
}

void XML_DOC::close() {
  cache_.reset();
  if (document_ && modified_) unmark_tree(document_);
  if (owned_ && document_) document_->release();
  document_ = nullptr;
  owned_ = false;
  delete parser_;
  parser_ = nullptr;
  if (placeholder_) placeholder_->release();
  placeholder_ = nullptr;
  ok_ = 0;
  modified_ = false;
  encoding_.clear();
}

DOMDocument* XML_DOC::root() {
  if (!document()) return nullptr;
  if (DOMElement* real = document_->getDocumentElement()) {
    if (placeholder_) {
      DOMNamedNodeMap* attrs = placeholder_->getDocumentElement()->getAttributes();
      for (XMLSize_t i = 0; attrs && i < attrs->getLength(); ++i) {
        DOMNode* a = attrs->item(i);
        if (same(a->getNamespaceURI(), XMLUni::fgXMLNSURIName))
          real->setAttributeNS(XMLUni::fgXMLNSURIName, a->getNodeName(), a->getNodeValue());
      }
      placeholder_->release();
      placeholder_ = nullptr;
    }
    return document_;
  }
  if (!placeholder_) placeholder_ = new_document(NULL_ROOT);
  return placeholder_;
}

int XML_DOC::ns_prefix(const XMLCh* uri, XML_STRING* prefix) {
  DOMDocument* d = root();
  DOMElement* r = d ? d->getDocumentElement() : nullptr;
  DOMNamedNodeMap* attrs = r ? r->getAttributes() : nullptr;
  for (XMLSize_t i = 0; attrs && i < attrs->getLength(); ++i) {
    DOMNode* a = attrs->item(i);
    if (!same(a->getNamespaceURI(), XMLUni::fgXMLNSURIName) || !same(a->getNodeValue(), uri)) continue;
    const XMLCh* local = a->getLocalName();
    if (prefix) prefix->assign(local && !same(local, XMLNS) ? local : u"");
    return 1;
  }
  return 0;
}

int XML_DOC::ns_declare(const XMLCh* prefix, const XMLCh* uri) {
  DOMDocument* d = root();
  DOMElement* r = d ? d->getDocumentElement() : nullptr;
  if (!r) return 0;
  XML_STRING name(XMLNS);
  if (prefix && *prefix) {
    name += u':';
    name += prefix;
  }
  const XMLCh* local = prefix && *prefix ? prefix : XMLNS;
  const DOMAttr* existing = r->getAttributeNodeNS(XMLUni::fgXMLNSURIName, local);
  if (existing && existing->getValue() && *existing->getValue()) return 0;
  r->setAttributeNS(XMLUni::fgXMLNSURIName, name.c_str(), uri);
  return 1;
}

void XML_DOC::mark_node(DOMNode* node, int flag) {
  if (!node) return;
  if (auto* d = static_cast<QN_XML_USER_DATA*>(node->getUserData(QN_XML_USER_DATA::KEY))) {
    d->flag = flag == 1 ? 1 : 0;
    return;
  }
  if (flag == 1) return;
  node->setUserData(QN_XML_USER_DATA::KEY, new QN_XML_USER_DATA(0), &g_user_data_handler);
  modified_ = true;
}

void XML_DOC::unmark_tree(DOMNode* node) {
  if (!node) return;
  unmark(node);
  if (DOMNamedNodeMap* attrs = node->getAttributes())
    for (XMLSize_t i = 0; i < attrs->getLength(); ++i) unmark(attrs->item(i));
  for (DOMNode* c = node->getFirstChild(); c; c = c->getNextSibling()) unmark_tree(c);
}

int XML_DOC::save(const char* file, BLOB_TYPE* blob, const XMLCh* encoding) {
  if (!document()) return 16;
  const bool to_memory = !file || !*file;
  if (!document_->getDocumentElement()) {
    if (to_memory) {
      if (blob) {
        blob_free_data(blob, 0);
        blob->length = 0;
      }
      return 0;
    }
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    return out ? 0 : 16;
  }
  try {
    DOMImplementation* impl = DOMImplementationRegistry::getDOMImplementation(LS);
    DOMLSSerializer* writer = impl->createLSSerializer();
    DOMConfiguration* config = writer->getDomConfig();
    config->setParameter(XMLUni::fgDOMWRTFormatPrettyPrint, true);
    if (config->canSetParameter(XMLUni::fgDOMWRTBOM, true)) config->setParameter(XMLUni::fgDOMWRTBOM, true);
    DOMLSOutput* output = impl->createLSOutput();
    const XMLCh* enc = encoding && *encoding ? encoding : encoding_.c_str();
    if (enc && *enc) output->setEncoding(enc);
    int rc = 0;
    if (to_memory) {
      MemBufFormatTarget target(1023);
      output->setByteStream(&target);
      if (!writer->write(document_, output)) rc = 16;
      if (rc == 0 && blob) {
        blob_free_data(blob, 0);
        blob->length = static_cast<uint32_t>(target.getLen());
        blob_alloc_data(blob);
        if (blob->length) std::memcpy(blob->data, target.getRawBuffer(), blob->length);
      }
    } else {
      LocalFileFormatTarget target(file);
      output->setByteStream(&target);
      if (!writer->write(document_, output)) rc = 16;
    }
    output->release();
    writer->release();
    return rc;
  } catch (...) {
    return 16;
  }
}

// ---- validation -------------------------------------------------------------------------

bool xml_validate(const char* data, int64_t length, const XMLCh* location, std::vector<XML_STRING>* messages) {
  xml_platform_init();
  bool valid = false;
  {
    PARSER_SETUP setup(true);
    ERROR_COLLECTOR collector(messages);
    XercesDOMParser parser;
    setup.apply(parser);
    parser.setValidationScheme(XercesDOMParser::Val_Always);
    parser.setDoSchema(true);
    parser.setValidationSchemaFullChecking(false);
    parser.setErrorHandler(&collector);
    if (location && *location) {
      if (XMLString::indexOf(location, u' ') >= 0)
        parser.setExternalSchemaLocation(location);
      else
        parser.setExternalNoNamespaceSchemaLocation(location);
    }
    try {
      MemBufInputSource source(reinterpret_cast<const XMLByte*>(data ? data : ""),
                               static_cast<XMLSize_t>(length > 0 ? length : 0), u"", false);
      parser.parse(source);
      valid = parser.getErrorCount() == 0;
    } catch (const XMLException& e) {
      if (messages) messages->push_back(XML_STRING(u"Fatal: ") + (e.getMessage() ? e.getMessage() : u""));
    } catch (const DOMException& e) {
      if (messages) messages->push_back(XML_STRING(u"Fatal: ") + (e.getMessage() ? e.getMessage() : u""));
    } catch (...) {
      if (messages) messages->push_back(u"Fatal: ");
    }
  }
  return valid;
}

std::string xml_encoding_name(int32_t code_page, bool hebrew_default) {
  if (code_page == 0 && hebrew_default) code_page = 1255;
  if (code_page == 28591) return "iso-8859-1";
  if (code_page >= 28592 && code_page <= 28598) return "iso-8859-" + std::to_string(code_page - 28590);
  if (code_page >= 1250 && code_page <= 1258) return "windows-" + std::to_string(code_page);
  return std::string();
}
