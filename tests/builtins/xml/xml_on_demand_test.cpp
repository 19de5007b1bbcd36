// The XML library is loaded by the first document or SOAP request that needs
// it, not before: a process of its own that links neither Xerces-C nor the
// modules, and asks the loader which of them it holds.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "builtins/xml/xml_doc.h"
#include "platform/rq/rq_internal.h"

namespace {

bool loaded(const char* soname) {
  void* h = dlopen(soname, RTLD_LAZY | RTLD_NOLOAD);
  if (h) dlclose(h);
  return h != nullptr;
}

constexpr const char* XERCES = "libxerces-c-3.2.so";

TEST(XmlOnDemand, EachModuleAndTheLibraryLoadWithTheFirstWorkThatNeedsThem) {
  ASSERT_FALSE(loaded(XERCES));
  ASSERT_FALSE(loaded("libqnxml.so"));
  ASSERT_FALSE(loaded("libqnsoap.so"));

  // Refused before any parser: nothing loads.
  std::vector<RQ_VALUE> args;
  std::string op, error;
  const RQ_LIMITS limits;
  EXPECT_FALSE(rq_soap_request_decode("<!DOCTYPE x><x/>", limits, &op, args, error));
  EXPECT_EQ(error, "a SOAP request may not declare a document type");
  // A new document without a file to read needs no parser either.
  {
    XML_DOC doc;
    ASSERT_EQ(doc.open(nullptr, 0, 0, 1, 2), 1);
    EXPECT_EQ(doc.root()->kind, XML_KIND::ELEMENT);
  }
  EXPECT_FALSE(loaded(XERCES));
  EXPECT_FALSE(loaded("libqnxml.so"));
  EXPECT_FALSE(loaded("libqnsoap.so"));

  // A SOAP envelope loads the SOAP reader's module and the library only.
  const std::string envelope =
      "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Header><h>1</h></e:Header>"
      "<e:Body><Echo><a>41</a><b>x&amp;y</b></Echo></e:Body></e:Envelope>";
  error.clear();
  ASSERT_TRUE(rq_soap_request_decode(envelope, limits, &op, args, error)) << error;
  EXPECT_EQ(op, "Echo");
  ASSERT_EQ(args.size(), 6u);
  const std::pair<int8_t, const char*> want[] = {{0, "h"}, {19, "1"}, {0, "a"}, {1, "41"}, {0, "b"}, {1, "x&y"}};
  for (size_t i = 0; i < args.size(); ++i) {
    EXPECT_EQ(args[i].type, want[i].first) << i;
    EXPECT_EQ(args[i].bytes, want[i].second) << i;
  }
  // A damaged one is answered, not thrown.
  EXPECT_FALSE(rq_soap_request_decode("<e:Envelope", limits, &op, args, error));
  EXPECT_EQ(error.rfind("a damaged SOAP request", 0), 0u) << error;
  EXPECT_TRUE(loaded(XERCES));
  EXPECT_TRUE(loaded("libqnsoap.so"));
  EXPECT_FALSE(loaded("libqnxml.so"));

  // A document read from memory loads the document module.
  xml_platform_init();
  const std::string text = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r a=\"1\"><c>t</c></r>";
  XML_DOC doc;
  ASSERT_EQ(doc.open(text.data(), 0, static_cast<int64_t>(text.size()), 0, 2), 1);
  EXPECT_TRUE(loaded("libqnxml.so"));
  XML_STORE* s = doc.store();
  ASSERT_NE(s, nullptr);
  const XML_NODE* root = s->root_element();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(s->qname(root), u"r");
  EXPECT_EQ(XML_STRING(doc.encoding()), u"ISO-8859-1");
  EXPECT_EQ(doc.error_count(), 0);
}

}  // namespace
