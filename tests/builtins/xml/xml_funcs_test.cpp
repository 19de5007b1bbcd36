// The XML functions through the interpreter, over the documents of a
// task's XML I/O files (BLOB variables and files).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "builtins/vec/vector_val.h"
#include "builtins/xml/xml_doc.h"
#include "support/builtins_rig_fixture.h"
#include "support/env_ini_file.h"
#include "support/xml_io_rig.h"
#include "fm/io/io_file.h"
#include "rt/run/gctx.h"
#include "support/fm_env.h"
#include "support/fm_fields.h"

namespace {

// Runs the XML functions by opcode through the interpreter: a test adds a document entry in mode
// 'R' or 'W', builds a call from operand codes, and checks the text, number or logical that comes
// back. The number from add_blob or add_file names the entry in later calls, so edits build up on
// one document within a test. Failures come back as negative codes or empty text, not as
// exceptions. The validation tests work from a BLOB variable of task 1 instead, and read their
// messages with a second call. The last test also follows the file slot an entry holds until it is
// closed.
enum : uint16_t { XMLGET = 364, XMLFIND = 365, XMLEXIST = 366, XMLCNT = 367, XMLVAL = 399, XMLSTR = 400,
                  XMLBLOBGET = 404, XMLINSERT = 479, XMLMODIFY = 480, XMLDELETE = 481, XMLGETALIAS = 482,
                  XMLSETNS = 483, XMLGETENCODING = 494, XMLSETENCODING = 495, XMLVALIDATE = 500,
                  XMLVALIDATIONERROR = 501 };

// The note sits between the first two books, so book[2] is the third child element and an index
// that counted all children would show up. The third book has no p:cost, and its title is CDATA
// where the second uses an entity.
const char* const BOOKS =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
    "<shop xmlns:p=\"urn:price\">\n"
    "  <book id=\"1\"><title>One</title><p:cost>10</p:cost></book>\n"
    "  <note>n</note>\n"
    "  <book id=\"2\"><title>Two &amp; more</title><p:cost p:cur=\"EUR\">20</p:cost></book>\n"
    "  <book id=\"3\"><title><![CDATA[<Three>]]></title></book>\n"
    "</shop>\n";

class Xml : public BuiltinsRigTest {
 protected:
  // An empty attr selects the three-operand form of the call. A path that finds nothing gives "",
  // just as an empty element does; use exists() to tell them apart.
  std::string get(int32_t e, const std::string& path, const std::string& attr = std::string()) {
    if (attr.empty()) return text(x_call(XMLGET, {x_int(0), x_int(e), x_text(path)}));
    return text(x_call(XMLGET, {x_int(0), x_int(e), x_text(path), x_text(attr)}));
  }
  bool exists(int32_t e, const std::string& path) { return logical(x_call(XMLEXIST, {x_int(0), x_int(e), x_text(path)})); }
  int32_t count(int32_t e, const std::string& path) { return integer(x_call(XMLCNT, {x_int(0), x_int(e), x_text(path)})); }
  // Returns the new element's 1-based position among siblings of that name, 0 for an added
  // attribute, or a negative code. Unlike get(), it passes an empty attr on as an operand, which
  // means the value becomes an element.
  int32_t insert(int32_t e, const std::string& path, const std::string& attr, const std::string& value) {
    return integer(x_call(XMLINSERT, {x_int(0), x_int(e), x_text(path), x_text(attr), x_text(value)}));
  }
  // Serialises the document as it stands, without closing the entry. The doc pointer is used
  // unchecked, so the entry must already hold a document; the tests call another XML function on
  // it first. The BLOB's data belongs to this method, which copies it before freeing it.
  std::string saved(int32_t e) {
    BLOB_TYPE out;
    EXPECT_EQ(entries.entry(e)->doc->save("", &out), 0);
    std::string s(reinterpret_cast<const char*>(out.data), out.length);
    blob_free_data(&out, 1);
    return s;
  }
  XML_IO_RIG entries{rt};
};

TEST_F(Xml, PathsInBothNotations) {
  const int32_t e = entries.add_blob(BOOKS, 'R');
  // A missing index means the first match, and an index counts only elements of that name.
  // Malformed brackets, a trailing dot, an index past the end and a wrong root all give "" rather
  // than an error, while trailing blanks are ignored.
  const struct {
    const char* path;
    const char* want;
  } cases[] = {
      {"/shop/book[2]/title", "Two & more"}, {"shop.book[2].title", "Two & more"},
      {"shop.book.title", "One"},            {"shop.book[1].title", "One"},
      {"shop.book[3].title", "<Three>"},     {"shop.note", "n"},
      {"shop.book[4].title", ""},            {"shop.book[x]", ""},
      {"shop.book[]", ""},                   {"shop.book[2", ""},
      {"shop.book[2]x.title", ""},           {"shop[2].book", ""},
      {"other.book", ""},                    {"shop.book.", ""},
      {"/shop/book[2]/title   ", "Two & more"},
      {"shop.book[2].p:cost", "20"},         {"/shop/book/p:cost", "10"},
      {"shop.book[3].p:cost", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(get(e, c.path), c.want) << c.path;
  EXPECT_EQ(get(e, "shop.book[2]", "id"), "2");
  EXPECT_EQ(get(e, "shop.book[2].p:cost", "p:cur"), "EUR");
  // An attribute is also found by its local name alone: "cur" matches p:cur.
  EXPECT_EQ(get(e, "shop.book[2].p:cost", "cur"), "EUR");
  EXPECT_EQ(get(e, "shop.book[2]", "nothing"), "");
  EXPECT_TRUE(exists(e, "/shop/book[3]"));
  EXPECT_FALSE(exists(e, "/shop/book[4]"));
  // With a fourth operand the question is whether the element has that attribute, not whether the
  // element exists.
  EXPECT_TRUE(logical(x_call(XMLEXIST, {x_int(0), x_int(e), x_text("shop.book"), x_text("id")})));
  EXPECT_FALSE(logical(x_call(XMLEXIST, {x_int(0), x_int(e), x_text("shop.book"), x_text("idx")})));
  EXPECT_EQ(run(x_call(XMLBLOBGET, {x_int(0), x_int(e), x_text("shop.book[2].title")}), 'O').blob, "Two & more");
  // Indexed lookups out of order agree with a walk from the start.
  for (int i : {3, 1, 2, 3, 2, 1}) EXPECT_EQ(get(e, "shop.book[" + std::to_string(i) + "]", "id"), std::to_string(i));
}

TEST_F(Xml, Counts) {
  const int32_t e = entries.add_blob("<a><b/><c/><b/><x:b xmlns:x=\"u\"/></a>", 'R');
  // The two plain b elements and x:b make 3; the c is not counted.
  EXPECT_EQ(count(e, "/a/b"), 3);  // local names only
  // An index in the last step changes the count: the answer is 2, neither 1 for the single element
  // named nor 3 for every b.
  EXPECT_EQ(count(e, "a.b[2]"), 2);
  const int32_t plain = entries.add_blob("<a><b/><c/><b/></a>", 'R');
  EXPECT_EQ(count(plain, "/a/b"), 2);
  EXPECT_EQ(count(e, "a.c"), 1);
  EXPECT_EQ(count(e, "a.d"), 0);
  // A prefix in the path narrows the match to the one b in that namespace, even though x is
  // declared on that element and not on the root.
  EXPECT_EQ(count(e, "/a/x:b"), 1);
  EXPECT_EQ(integer(x_call(XMLCNT, {x_int(0), x_int(e), x_text("a"), x_text("zz")})), 0);
}

TEST_F(Xml, Find) {
  const int32_t e = entries.add_blob(BOOKS, 'R');
  // Mode 0 compares the text of the named child, or the element's own text when the child name is
  // empty; mode 1 compares an attribute. The result is the position among elements of that name,
  // so the note is 1 although a book precedes it. No match, a wrong mode or an undeclared prefix
  // gives 0.
  auto find = [&](const char* elem, int mode, const char* child, const char* value) {
    return integer(x_call(XMLFIND, {x_int(0), x_int(e), x_text("shop"), x_text(elem), x_int(mode), x_text(child),
                                    x_text(value)}));
  };
  EXPECT_EQ(find("book", 0, "title", "Two & more"), 2);
  EXPECT_EQ(find("book", 0, "title", "two & more"), 0);
  EXPECT_EQ(find("book", 1, "id", "3"), 3);
  EXPECT_EQ(find("book", 1, "id", "9"), 0);
  EXPECT_EQ(find("note", 0, "", "n"), 1);
  EXPECT_EQ(find("book", 7, "id", "1"), 0);
  EXPECT_EQ(find("book", 1, "q:id", "1"), 0);  // undeclared prefix
  // The last operand is the position to start from: id 1 is on the first book, so a search from 2
  // misses it.
  EXPECT_EQ(integer(x_call(XMLFIND, {x_int(0), x_int(e), x_text("shop"), x_text("book"), x_int(1), x_text("id"),
                                      x_text("1"), x_int(2)})), 0);
  // The result still counts from the first book, not from the start position: 3, not 2.
  EXPECT_EQ(integer(x_call(XMLFIND, {x_int(0), x_int(e), x_text("shop"), x_text("book"), x_int(1), x_text("id"),
                                      x_text("3"), x_int(2)})), 3);
  // The start position must be a number. As text "2" it gives 0, though the same search with the
  // integer finds book 3.
  EXPECT_EQ(integer(x_call(XMLFIND, {x_int(0), x_int(e), x_text("shop"), x_text("book"), x_int(1), x_text("id"),
                                      x_text("3"), x_text("2")})), 0);
}

TEST_F(Xml, InsertModifyDelete) {
  const int32_t e = entries.add_blob(BOOKS, 'W');
  EXPECT_EQ(insert(e, "shop.book", "", "x"), 4);  // appended: the fourth book
  EXPECT_EQ(get(e, "shop.book[4]"), "x");
  // "B" places the element before the named sibling. Every later book moves up by one: the one
  // with id 1 becomes book[2] and the appended "x" becomes book[5].
  EXPECT_EQ(integer(x_call(XMLINSERT, {x_int(0), x_int(e), x_text("shop.book"), x_text(""), x_text("first"),
                                        x_text("B"), x_text("book")})), 1);
  EXPECT_EQ(get(e, "shop.book[1]"), "first");
  EXPECT_EQ(get(e, "shop.book[2]", "id"), "1");
  EXPECT_EQ(get(e, "shop.book[5]"), "x");
  // "A" places it after the sibling. book[2] is now the one with id 1, so the new element is third
  // and the book with id 2 moves to fourth.
  EXPECT_EQ(integer(x_call(XMLINSERT, {x_int(0), x_int(e), x_text("shop.book"), x_text(""), x_text("mid"),
                                        x_text("A"), x_text("book[2]")})), 3);
  EXPECT_EQ(get(e, "shop.book[3]"), "mid");
  EXPECT_EQ(get(e, "shop.book[4]", "id"), "2");
  // Values with special characters are stored as text and come back whole.
  EXPECT_EQ(insert(e, "shop.p:cost", "", "a<b&c"), 1);
  EXPECT_EQ(get(e, "shop.p:cost"), "a<b&c");
  // Reading the value back does not show how it is stored, so the serialised text is checked for
  // the escaped form as well.
  EXPECT_NE(saved(e).find("a&lt;b&amp;c"), std::string::npos);
  // Attributes.
  EXPECT_EQ(insert(e, "shop.book[1]", "lang", "en"), 0);
  EXPECT_EQ(get(e, "shop.book[1]", "lang"), "en");
  // Insert never overwrites an attribute: a second insert of the same name gives -6, and changing
  // the value takes XMLMODIFY.
  EXPECT_EQ(insert(e, "shop.book[1]", "lang", "fr"), -6);
  EXPECT_EQ(integer(x_call(XMLMODIFY, {x_int(0), x_int(e), x_text("shop.book[1]"), x_text("lang"), x_text("fr")})), 0);
  EXPECT_EQ(get(e, "shop.book[1]", "lang"), "fr");
  // Modify does not create what is missing; an absent attribute gives -5, as it does for delete
  // below.
  EXPECT_EQ(integer(x_call(XMLMODIFY, {x_int(0), x_int(e), x_text("shop.book[1]"), x_text("none"), x_text("v")})), -5);
  EXPECT_EQ(integer(x_call(XMLMODIFY, {x_int(0), x_int(e), x_text("shop.note"), x_text(""), x_text("new")})), 0);
  EXPECT_EQ(get(e, "shop.note"), "new");
  EXPECT_EQ(integer(x_call(XMLDELETE, {x_int(0), x_int(e), x_text("shop.book[1]"), x_text("lang")})), 0);
  EXPECT_EQ(get(e, "shop.book[1]", "lang"), "");
  EXPECT_EQ(integer(x_call(XMLDELETE, {x_int(0), x_int(e), x_text("shop.book[1]"), x_text("lang")})), -5);
  // Three original books plus "x", "first" and "mid" make 6.
  EXPECT_EQ(count(e, "shop.book"), 6);
  // With an empty attribute name the element itself is deleted. The rest are renumbered, so the
  // book with id 1 is book[1] again.
  EXPECT_EQ(integer(x_call(XMLDELETE, {x_int(0), x_int(e), x_text("shop.book[1]"), x_text("")})), 0);
  EXPECT_EQ(count(e, "shop.book"), 5);
  EXPECT_EQ(get(e, "shop.book[1]", "id"), "1");
  // A missing element gives -4, distinct from the -5 of a missing attribute.
  EXPECT_EQ(integer(x_call(XMLDELETE, {x_int(0), x_int(e), x_text("shop.book[9]"), x_text("")})), -4);
}

TEST_F(Xml, BlobValuesAndFlags) {
  const int32_t e = entries.add_blob("<r/>", 'W');
  rt.task(1).vars = {EXP_RIG_VAR::null_of('O')};
  // This reference points into vars, so vars must not be reassigned or resized while it is in use.
  BLOB_TYPE& b = rt.task(1).vars[0].blob;
  const std::string value = "from a blob & more";
  // The length has to be set first, because blob_alloc_data gets nothing but the BLOB to size the
  // buffer from.
  b.length = static_cast<uint32_t>(value.size());
  blob_alloc_data(&b);
  std::memcpy(b.data, value.data(), value.size());
  rt.task(1).vars[0].is_null = 0;
  EXPECT_EQ(integer(x_call(XMLINSERT, {x_int(0), x_int(e), x_text("r.v"), x_text(""), x_var(0, 1), x_text("A"),
                                        x_text(""), x_bool(false)})), 1);
  EXPECT_EQ(get(e, "r.v"), value);
  EXPECT_EQ(integer(x_call(XMLMODIFY, {x_int(0), x_int(e), x_text("r.v"), x_text(""), x_text("plain"), x_bool(true)})), 0);
  EXPECT_EQ(get(e, "r.v"), "plain");
  // The flag operand must be a logical. An integer 1 is refused with -10 rather than taken as
  // true.
  EXPECT_EQ(integer(x_call(XMLMODIFY, {x_int(0), x_int(e), x_text("r.v"), x_text(""), x_text("x"), x_int(1)})), -10);
  // The buffer still holds the old bytes; only the null flag changes. A null value is accepted and
  // empties the element, as the next checks show.
  rt.task(1).vars[0].is_null = 1;
  EXPECT_EQ(integer(x_call(XMLMODIFY, {x_int(0), x_int(e), x_text("r.v"), x_text(""), x_var(0, 1)})), 0);
  EXPECT_EQ(get(e, "r.v"), "");
  EXPECT_EQ(saved(e).find("<v>plain</v>"), std::string::npos);
  // The entry's document goes back into a BLOB when the entry closes.
  BLOB_TYPE out;
  EXPECT_EQ(xml_entry_close(*entries.entry(e), &out), 0);
  const std::string xml(reinterpret_cast<const char*>(out.data), out.length);
  blob_free_data(&out, 1);
  EXPECT_NE(xml.find("<r>"), std::string::npos) << xml;
  // Both spellings of an empty element mean the same in XML, so either is accepted.
  EXPECT_TRUE(xml.find("<v/>") != std::string::npos || xml.find("<v></v>") != std::string::npos) << xml;
}

TEST_F(Xml, InsertErrors) {
  const int32_t r = entries.add_blob(BOOKS, 'R');
  const int32_t w = entries.add_blob(BOOKS, 'W');
  // The tags do not match, yet adding the entry raises nothing; the damage shows as -20 when a
  // function first uses the document.
  const int32_t broken = entries.add_blob("<a><b></a>", 'W');
  // The path would be fine in a writable entry; -3 comes from the 'R' mode.
  EXPECT_EQ(insert(r, "shop.x", "", "v"), -3);
  EXPECT_EQ(insert(99, "shop.x", "", "v"), -1);
  EXPECT_EQ(insert(broken, "a.x", "", "v"), -20);
  // A path of one step names a root element, and this document already has one.
  EXPECT_EQ(insert(w, "x", "", "v"), -9);
  // -4 covers a path that cannot be resolved: an empty last name, a prefix with no local name, or
  // a parent that does not exist.
  EXPECT_EQ(insert(w, "shop.", "", "v"), -4);
  EXPECT_EQ(insert(w, "shop.x:", "", "v"), -4);
  EXPECT_EQ(insert(w, "nope.x", "", "v"), -4);
  // The last step names the element to create, so an index there is refused with -11.
  EXPECT_EQ(insert(w, "shop.x[2]", "", "v"), -11);
  // The prefix q is not declared in this document, which has its own code, -2, apart from an
  // ill-formed name.
  EXPECT_EQ(insert(w, "shop.q:x", "", "v"), -2);
  // -13 is for names that cannot be used: one starting with a digit, or the reserved xmlns.
  EXPECT_EQ(insert(w, "shop.1x", "", "v"), -13);
  EXPECT_EQ(insert(w, "shop.xmlns", "", "v"), -13);
  // Takes an operand code rather than a string, so that a number can be passed where the mode text
  // belongs.
  auto with_mode = [&](XCODE mode) {
    return integer(x_call(XMLINSERT, {x_int(0), x_int(w), x_text("shop.x"), x_text(""), x_text("v"), mode}));
  };
  EXPECT_EQ(with_mode(x_text("C")), -7);
  EXPECT_EQ(with_mode(x_text("AB")), -7);
  EXPECT_EQ(with_mode(x_int(1)), -7);
  // The sibling operand has two failures: -14 when it is not text, and -8 when the text does not
  // name an existing direct sibling, as with "book.title" or "book[7]".
  EXPECT_EQ(integer(x_call(XMLINSERT, {x_int(0), x_int(w), x_text("shop.x"), x_text(""), x_text("v"), x_text("A"),
                                        x_int(3)})), -14);
  EXPECT_EQ(integer(x_call(XMLINSERT, {x_int(0), x_int(w), x_text("shop.x"), x_text(""), x_text("v"), x_text("A"),
                                        x_text("book.title")})), -8);
  EXPECT_EQ(integer(x_call(XMLINSERT, {x_int(0), x_int(w), x_text("shop.x"), x_text(""), x_text("v"), x_text("A"),
                                        x_text("book[7]")})), -8);
  EXPECT_EQ(integer(x_call(XMLINSERT, {x_int(0), x_int(w), x_text("shop.x"), x_text(""), x_text("v"), x_text("A"),
                                        x_text(""), x_int(1)})), -10);
  EXPECT_EQ(count(w, "shop.x"), 0);  // nothing changed
}

TEST_F(Xml, NewDocumentGetsItsRootAndNamespaces) {
  // A name the I/O file's record holds (28 characters at most).
  const std::string path = "/tmp/qxn" + std::to_string(::getpid()) + ".xml";
  // A file left under this name would be loaded instead of a new document being started.
  std::remove(path.c_str());
  const int32_t e = entries.add_file(path, 'W');
  EXPECT_EQ(text(x_call(XMLGETENCODING, {x_int(0), x_int(e)})), "UTF-8");
  // There is no element yet to carry the declaration, so the document keeps it until a root is
  // inserted. That is what lets "p:root" resolve below.
  EXPECT_EQ(integer(x_call(XMLSETNS, {x_int(0), x_int(e), x_text("p"), x_text("urn:p")})), 0);
  // An alias already in use cannot be given another URI (-12); "1p" fails as a name (-13).
  EXPECT_EQ(integer(x_call(XMLSETNS, {x_int(0), x_int(e), x_text("p"), x_text("urn:other")})), -12);
  EXPECT_EQ(integer(x_call(XMLSETNS, {x_int(0), x_int(e), x_text("1p"), x_text("urn:q")})), -13);
  EXPECT_EQ(text(x_call(XMLGETALIAS, {x_int(0), x_int(e), x_text("urn:p")})), "p");
  // A path of one step is accepted here because the document has no root yet; with a root it would
  // give -9.
  EXPECT_EQ(insert(e, "p:root", "", "hello"), 1);
  EXPECT_EQ(get(e, "p:root"), "hello");
  EXPECT_EQ(text(x_call(XMLGETALIAS, {x_int(0), x_int(e), x_text("urn:p")})), "p");  // moved onto the root
  EXPECT_EQ(insert(e, "p:root.p:item", "", "1"), 1);
  EXPECT_EQ(insert(e, "p:root.p:item", "", "2"), 2);
  EXPECT_EQ(get(e, "/p:root/p:item[2]"), "2");
  // The document reaches the disk at the close, so the file can be read only after it.
  EXPECT_EQ(xml_entry_close(*entries.entry(e), nullptr), 0);
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_NE(ss.str().find("xmlns:p=\"urn:p\""), std::string::npos) << ss.str();
  EXPECT_NE(ss.str().find("<p:item>2</p:item>"), std::string::npos) << ss.str();
  // Read back through a reading entry.
  const int32_t r = entries.add_file(path, 'R');
  EXPECT_EQ(get(r, "p:root.p:item[2]"), "2");
  EXPECT_EQ(text(x_call(XMLGETALIAS, {x_int(0), x_int(r), x_text("urn:none")})), "");
  std::remove(path.c_str());
  // A reading entry of a missing file loads nothing.
  const int32_t missing = entries.add_file(path, 'R');
  EXPECT_EQ(get(missing, "p:root"), "");
  EXPECT_EQ(text(x_call(XMLGETENCODING, {x_int(0), x_int(missing)})), "");
}

TEST_F(Xml, Encoding) {
  const int32_t e = entries.add_blob(BOOKS, 'W');
  EXPECT_EQ(text(x_call(XMLGETENCODING, {x_int(0), x_int(e)})), "ISO-8859-1");
  EXPECT_EQ(integer(x_call(XMLSETENCODING, {x_int(0), x_int(e), x_text("UTF-8")})), 0);
  EXPECT_EQ(text(x_call(XMLGETENCODING, {x_int(0), x_int(e)})), "UTF-8");
  // The new encoding also goes into the XML declaration of the saved document.
  EXPECT_NE(saved(e).find("encoding=\"UTF-8\""), std::string::npos);
  const int32_t r = entries.add_blob(BOOKS, 'R');
  EXPECT_EQ(integer(x_call(XMLSETENCODING, {x_int(0), x_int(r), x_text("UTF-8")})), -3);
  // Code page numbers map to encoding names, and an unmapped one such as 437 gives "". For page 0
  // the second argument decides between "windows-1255" and "".
  EXPECT_EQ(xml_encoding_name(28591, false), "iso-8859-1");
  EXPECT_EQ(xml_encoding_name(28595, false), "iso-8859-5");
  EXPECT_EQ(xml_encoding_name(1251, false), "windows-1251");
  EXPECT_EQ(xml_encoding_name(0, true), "windows-1255");
  EXPECT_EQ(xml_encoding_name(0, false), "");
  EXPECT_EQ(xml_encoding_name(437, false), "");
}

TEST_F(Xml, EscapeAndUnescape) {
  EXPECT_EQ(text(x_call(XMLVAL, {x_text("a<b>&'\"")})), "a&lt;b&gt;&amp;&apos;&quot;");
  EXPECT_EQ(text(x_call(XMLSTR, {x_text("a&lt;b")})), "a<b");
  // All five predefined entities are replaced, while an unknown one is left in the text as
  // written.
  EXPECT_EQ(text(x_call(XMLSTR, {x_text("a&lt;b&gt;&amp;&apos;&quot;&bogus;")})), "a<b>&'\"&bogus;");
  EXPECT_EQ(text(x_call(XMLSTR, {x_text("plain <text>")})), "plain <text>");
  EXPECT_EQ(text(x_call(XMLSTR, {x_text("&amp;lt;")})), "&lt;");  // one pass
  for (const uint16_t op : {XMLVAL, XMLSTR}) {
    const EXP_RESULT r = run(x_call(op, {x_null_a()}), 'A');
    EXPECT_TRUE(r.is_null) << op;
    EXPECT_EQ(r.null_count, 1) << op;  // the null argument, counted once
  }
}

// Validation messages as the vector XMLValidationError gives them.
std::vector<std::string> messages(const std::string& blob) {
  BLOB_TYPE b;
  b.length = static_cast<uint32_t>(blob.size());
  blob_alloc_data(&b);
  std::memcpy(b.data, blob.data(), blob.size());
  VECTOR_VAL v;
  std::vector<std::string> out;
  if (v.from_blob(&b)) {
    for (uint32_t i = 1; i <= v.cell_count(); ++i) {
      std::string cell(static_cast<std::size_t>(v.cell_size()), ' ');
      v.get_cell(i, cell.data(), nullptr);
      while (!cell.empty() && cell.back() == ' ') cell.pop_back();
      out.push_back(cell);
    }
  }
  blob_free_data(&b, 1);
  return out;
}

// Each test gets a directory holding a schema for an order with one integer qty. The document to
// check sits in variable 0 of task 1: set_data() fills it, validate() passes it, and errors() then
// reads the messages of the latest validation.
class XmlValidate : public Xml {
 protected:
  void SetUp() override {
    // The process id keeps concurrent runs of the program out of each other's directory.
    dir = std::filesystem::temp_directory_path() / ("quarn_xsd_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    schema = dir + "/order.xsd";
    // The temporary stream closes at the end of this statement, so the schema is complete on disk
    // before it is read.
    std::ofstream(schema) << "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
                             "<xs:element name=\"order\"><xs:complexType><xs:sequence>"
                             "<xs:element name=\"qty\" type=\"xs:int\"/>"
                             "</xs:sequence></xs:complexType></xs:element></xs:schema>";
    rt.task(1).vars = {EXP_RIG_VAR::null_of('O')};
  }
  void TearDown() override {
    std::filesystem::remove_all(dir);
    Xml::TearDown();
  }
  // May be called repeatedly: the previous buffer is freed before the length is overwritten and a
  // new one allocated.
  void set_data(const std::string& s) {
    BLOB_TYPE& b = rt.task(1).vars[0].blob;
    blob_free_data(&b, 1);
    b.length = static_cast<uint32_t>(s.size());
    blob_alloc_data(&b);
    std::memcpy(b.data, s.data(), s.size());
    rt.task(1).vars[0].is_null = 0;
  }
  bool validate(const std::string& location) { return logical(x_call(XMLVALIDATE, {x_var(0, 1), x_text(location)})); }
  // Reading the messages does not clear them; the tests call this several times after one
  // validation.
  std::vector<std::string> errors() { return messages(run(x_call(XMLVALIDATIONERROR), 'O').blob); }
  std::string dir, schema;
};

TEST_F(XmlValidate, ValidAndInvalid) {
  set_data("<order><qty>5</qty></order>");
  EXPECT_TRUE(validate(schema));
  EXPECT_TRUE(errors().empty()) << errors()[0];
  set_data("<order><qty>five</qty></order>");
  EXPECT_FALSE(validate(schema));
  const auto e = errors();
  ASSERT_FALSE(e.empty());
  // rfind with position 0 tests for a prefix: the result is 0 only if the message starts with
  // "Error: ".
  EXPECT_EQ(e[0].rfind("Error: ", 0), 0u) << e[0];
  // The order element is never closed, so the document is not well formed. That ends in a "Fatal:
  // " message, which is looked for in the last place because others may come before it.
  set_data("<order><qty>5</qty>");
  EXPECT_FALSE(validate(schema));
  ASSERT_FALSE(errors().empty());
  EXPECT_EQ(errors().back().rfind("Fatal: ", 0), 0u) << errors().back();
}

// Documents naming an external DTD, validated again and again against a
// schema and against their DTD: nothing stays behind (LeakSanitizer at the
// end of the run).
TEST_F(XmlValidate, DocumentsNamingAnExternalDtdLeaveNothingBehind) {
  std::ofstream(dir + "/order.dtd") << "<!ELEMENT order (qty)><!ELEMENT qty (#PCDATA)>";
  // One DTD exists and the other two cannot be loaded. The schema result must be the same for all
  // three: valid for 5, invalid for "five".
  for (const std::string& dtd : {dir + "/order.dtd", std::string("missing.dtd"), std::string("http://127.0.0.1:9/o.dtd")}) {
    for (int i = 0; i < 20; ++i) {
      set_data("<?xml version=\"1.0\"?><!DOCTYPE order SYSTEM \"" + dtd + "\"><order><qty>5</qty></order>");
      EXPECT_TRUE(validate(schema)) << dtd;
      set_data("<!DOCTYPE order SYSTEM \"" + dtd + "\"><order><qty>five</qty></order>");
      EXPECT_FALSE(validate(schema)) << dtd;
      validate("");  // validated against the DTD itself
    }
  }
}

TEST_F(XmlValidate, NonAlphaLocationGivesFalseAndNoMessages) {
  set_data("<order><qty>five</qty></order>");
  // This failure leaves messages behind, so the empty list below shows that the call with a
  // numeric location cleared them.
  EXPECT_FALSE(validate(schema));
  EXPECT_FALSE(logical(x_call(XMLVALIDATE, {x_var(0, 1), x_int(1)})));
  EXPECT_TRUE(errors().empty());
}

TEST_F(XmlValidate, NoNetworkSchemasNoExternalEntities) {
  // This document is valid against the local schema, so the false result comes from the location
  // and not from the data.
  set_data("<order><qty>5</qty></order>");
  EXPECT_FALSE(validate("http://127.0.0.1:9/order.xsd"));
  // An external entity is never read.
  std::ofstream(dir + "/secret.txt") << "SECRET";
  // The entity names a file that exists and holds the marker text, so its absence from the result
  // is not due to a missing file.
  const int32_t e = entries.add_blob("<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY s SYSTEM \"file://" + dir +
                                         "/secret.txt\">]><a>&s;</a>", 'R');
  EXPECT_EQ(get(e, "a").find("SECRET"), std::string::npos);
}

TEST(XmlCache, FactorBoundsTheEntries) {
  XML_PATH_CACHE cache(2);
  // The cache keys nodes by identity only: three distinct addresses.
  XML_NODE nodes[3] = {};
  XML_NODE* a = &nodes[0];
  XML_NODE* b = &nodes[1];
  XML_NODE* c = &nodes[2];
  // The third argument is the node's index under the parent, here null for all three. With room
  // for two, adding c pushes out a.
  cache.add(nullptr, a, 1, false, false);
  cache.add(nullptr, b, 2, false, false);
  cache.add(nullptr, c, 3, false, false);
  EXPECT_EQ(cache.size(), 2);
  auto any = [](const XML_CACHE_ENTRY&) { return true; };
  // Index 1 is no longer held, and the lookup returns the entry with the closest index instead of
  // nothing: b, at 2. Callers have to step on from there.
  EXPECT_EQ(cache.find(nullptr, 1, false, any)->node, b);  // a, the oldest, went; b is nearest
  EXPECT_EQ(cache.find(nullptr, 3, false, any)->node, c);
  // The capacity is kept between 1 and 8: a factor of 0 becomes 1 and 20 becomes 8.
  EXPECT_EQ(XML_PATH_CACHE(0).capacity(), 1);
  EXPECT_EQ(XML_PATH_CACHE(20).capacity(), 8);
}

}  // namespace

TEST_F(Xml, WrittenFileIsHeldThroughTheDataLayer) {
  // A data-layer context over the local server (its start reads the
  // communications section of the INI file).
  ENV_INI_FILE ini("[QUARN_ENV]\n");
  ini_open(0);
  FM_MODEL_DEFAULTS defaults;
  // The evaluator's context, whose data layer holds the written files: its
  // settings name the local server, its data layer started after them.
  GCTX& owner = rt.context();
  owner.env.set_server_line("DEFAULT", "1,NONE");
  owner.fm_start();
  ASSERT_TRUE(owner.fm_started());
  FM_CTX& fm = owner.fm;
  // Names the I/O files' records hold (28 characters at most).
  const std::string dir = "/tmp/qxio" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  // A written document: the file is held open (append, not truncated)
  // until the entry closes, then replaced by the document.
  const std::string path = dir + "/held.xml";
  { std::ofstream(path) << "<old/>"; }
  const int32_t w = entries.add_file(path, 'W');
  // The insert also makes the entry load its document and take the file slot that is checked next.
  EXPECT_EQ(insert(w, "old.item", "", "7"), 1);
  ASSERT_NE(entries.entry(w), nullptr);
  XML_IO_ENTRY& we = *entries.entry(w);
  // Fatal on failure, because the slot is used as an array index below.
  ASSERT_GE(we.io_slot, 0);
  EXPECT_EQ(we.io_ctx, &fm);
  EXPECT_TRUE(fm.file_slots[we.io_slot].in_use);
  { std::ifstream in(path); std::stringstream ss; ss << in.rdbuf(); EXPECT_EQ(ss.str(), "<old/>"); }
  // Copied now, since the close resets io_slot to -1.
  const int32_t slot = we.io_slot;
  EXPECT_EQ(xml_entry_close(we, nullptr), 0);
  EXPECT_EQ(we.io_slot, -1);
  // The count is compared first because the table may have shrunk at the close; the slot is looked
  // up only if it is still within range.
  EXPECT_FALSE(slot < fm.file_slot_count && fm.file_slots[slot].in_use);
  const int32_t r = entries.add_file(path, 'R');
  EXPECT_EQ(get(r, "old.item"), "7");
  EXPECT_EQ(entries.entry(r)->io_slot, -1);  // reading holds nothing
  EXPECT_EQ(xml_entry_close(*entries.entry(r), nullptr), 0);
  // A new document left without a root is written as an empty file by the data layer.
  const std::string empty = dir + "/empty.xml";
  const int32_t e = entries.add_file(empty, 'W');
  // Asking for the encoding is enough to start the document and take the slot, without giving it a
  // root.
  EXPECT_EQ(text(x_call(XMLGETENCODING, {x_int(0), x_int(e)})), "UTF-8");
  EXPECT_GE(entries.entry(e)->io_slot, 0);
  EXPECT_EQ(xml_entry_close(*entries.entry(e), nullptr), 0);
  EXPECT_TRUE(std::filesystem::exists(empty));
  EXPECT_EQ(std::filesystem::file_size(empty), 0u);
  // A file the data layer cannot open is not held; the close reports the failed write.
  const int32_t bad = entries.add_file(dir + "/nodir/x.xml", 'W');
  // The document still works in memory although its directory does not exist; the failure appears
  // only at the close, as 16.
  EXPECT_EQ(text(x_call(XMLGETENCODING, {x_int(0), x_int(bad)})), "UTF-8");
  EXPECT_EQ(entries.entry(bad)->io_slot, -1);
  EXPECT_EQ(xml_entry_close(*entries.entry(bad), nullptr), 16);
  // Every entry was closed above while the data layer was still running, since closing releases a
  // slot in it. The servers are freed only after it stops.
  owner.fm_stop();
  owner.env.free_servers();
  ini_close();
  std::filesystem::remove_all(dir);
}
