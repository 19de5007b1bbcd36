// Class metadata export and EJB access on the real virtual machine: golden
// documents over the test classes, and beans through an in-process naming
// provider of the test classes (qtest.MemoryContextFactory).
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "integration/java/java_fixture.h"

namespace {

std::string golden(const std::string& name) {
  std::ifstream in(std::string(QUARN_JAVA_GOLDEN_DIR) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes the document beside the test program when it differs, for review.
void expect_golden(const std::string& name, const std::string& doc) {
  const std::string want = golden(name);
  if (want != doc) {
    std::ofstream out(std::string(QUARN_TEST_BINARY_DIR) + "/" + name, std::ios::binary);
    out << doc;
  }
  EXPECT_EQ(doc, want) << name;
}

const char* FACTORY = "java.naming.factory.initial=qtest.MemoryContextFactory";

}  // namespace

class JavaExplore : public JavaTest {
 protected:
  std::string explore(const char* cls) { return run(x_call(J_EXPLORE, {x_text(cls)}), 'O').blob; }
  static XCODE ejb(uint16_t op, std::initializer_list<XCODE> args) {
    XCODE c;
    c.op(op).byte(static_cast<uint8_t>(args.size()));
    for (const XCODE& a : args) c.append(a);
    return c;
  }
};

TEST_F(JavaExplore, ClassDocuments) {
  struct CASE {
    const char* cls;
    const char* file;
  } cases[] = {
      {"qtest.Shop", "shop.xml"},
      {"qtest/Shape", "shape.xml"},
      {"qtest.Empty", "empty.xml"},
  };
  for (const CASE& c : cases) expect_golden(c.file, explore(c.cls));
  // A class found in both forms is listed once; the document ends without a newline.
  const std::string shop = explore("qtest.Shop");
  EXPECT_EQ(shop.substr(shop.size() - 16), "</ClassMetaData>");
  EXPECT_EQ(shop.find("<Class name=\"qtest.Shop\""), std::string::npos);
  EXPECT_NE(shop.find("<Class name=\"qtest/Shop\""), std::string::npos);
}

TEST_F(JavaExplore, StaticInitialiserDoesNotRun) {
  const char* marker = std::getenv("QUARN_TEST_MARKER");
  ASSERT_NE(marker, nullptr);
  std::remove(marker);
  const std::string doc = explore("qtest.Marked");
  EXPECT_NE(doc.find("<Class name=\"qtest/Marked\""), std::string::npos);
  struct stat st;
  EXPECT_NE(::stat(marker, &st), 0) << "the static initialiser ran";
}

TEST_F(JavaExplore, UnknownClassIsNullWithTheError) {
  EXPECT_TRUE(run(x_call(J_EXPLORE, {x_text("qtest.NoSuchClass")}), 'O').is_null);
  EXPECT_EQ(exception_text(false), "java.lang.ClassNotFoundException: qtest.NoSuchClass");
  EXPECT_TRUE(run(x_call(J_EXPLORE, {x_text("  ")}), 'O').is_null);
  EXPECT_TRUE(occurred());
}

TEST_F(JavaExplore, BeanThroughTheNamingService) {
  // The home narrowed to the default javax/ejb/EJBHome.
  const XCODE bean = ejb(J_EJBCREATE, {x_text(" GreeterHome "), x_text(FACTORY), x_text("java.naming.provider.url=mem://a=b")});
  const EXP_RESULT r = run(bean, 'O');
  EXPECT_EQ(r.blob, "qtest.Greeter (ref#1)");
  EXPECT_EQ(value(call(bean, "greet", "(Ljava/lang/String;)Ljava/lang/String;", {x_text("Ann")})),
            "Hello Ann from home");
  // The factory saw the properties; a value keeps everything after the first '='.
  EXPECT_EQ(value(call_static("qtest.MemoryContextFactory.lastEnvironmentText", "()Ljava/lang/String;")),
            "{java.naming.factory.initial=qtest.MemoryContextFactory, java.naming.provider.url=mem://a=b}");
  // "EJBHome" names the home class and is not passed on.
  const XCODE named = ejb(J_EJBCREATE, {x_text("GreeterHome"), x_text(FACTORY), x_text("EJBHome=qtest/GreeterHome")});
  EXPECT_EQ(run(named, 'O').blob, "qtest.Greeter (ref#3)");
  EXPECT_EQ(value(call_static("qtest.MemoryContextFactory.lastEnvironmentText", "()Ljava/lang/String;")),
            "{java.naming.factory.initial=qtest.MemoryContextFactory}");
  // A home class the object is not: the narrow refuses.
  EXPECT_TRUE(run(ejb(J_EJBCREATE, {x_text("GreeterHome"), x_text(FACTORY), x_text("EJBHome=qtest/NoCreateHome")}),
                  'O').blob.empty());
  EXPECT_EQ(exception_text(false).rfind("java.lang.ClassCastException", 0), 0u) << exception_text(false);
}

// The recording factory sees the naming table: "EJBHome" is left out and
// the table is made with one less capacity than there are properties
// (measured against a table the factory makes itself with each capacity).
TEST_F(JavaExplore, TheNamingTableLeavesOutTheHomeAndItsRoom) {
  const XCODE four = ejb(J_EJBCREATE, {x_text("GreeterHome"), x_text(FACTORY), x_text("java.naming.provider.url=mem://x"),
                                       x_text("java.naming.security.principal=ann"), x_text("EJBHome=qtest/GreeterHome")});
  ASSERT_EQ(run(four, 'O').blob, "qtest.Greeter (ref#1)");
  EXPECT_EQ(value(call_static("qtest.MemoryContextFactory.lastEnvironmentText", "()Ljava/lang/String;")),
            "{java.naming.factory.initial=qtest.MemoryContextFactory, java.naming.provider.url=mem://x, "
            "java.naming.security.principal=ann}");
  const int32_t seen = integer(call_static("qtest.MemoryContextFactory.lastCapacity", "()I"));
  const XCODE made_with = call_static("qtest.MemoryContextFactory.capacityAfter", "(II)I", {x_int(3), x_int(3)});
  EXPECT_EQ(seen, integer(made_with));
  EXPECT_NE(seen, integer(call_static("qtest.MemoryContextFactory.capacityAfter", "(II)I", {x_int(4), x_int(3)})));
  // Without "EJBHome" the capacity is the number of properties.
  const XCODE three = ejb(J_EJBCREATE, {x_text("GreeterHome"), x_text(FACTORY), x_text("java.naming.provider.url=mem://x"),
                                        x_text("java.naming.security.principal=ann")});
  ASSERT_EQ(run(three, 'O').blob, "qtest.Greeter (ref#2)");
  EXPECT_EQ(integer(call_static("qtest.MemoryContextFactory.lastCapacity", "()I")), integer(made_with));
}

// With the JNDI name alone the context is made without a table: the
// factory then comes from the machine's own settings.
TEST_F(JavaExplore, ABeanByItsNameAlone) {
  const char* set = "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/String;";
  value(call_static("java.lang.System.setProperty", set,
                    {x_text("java.naming.factory.initial"), x_text("qtest.MemoryContextFactory")}));
  EXPECT_EQ(run(ejb(J_EJBCREATE, {x_text("GreeterHome")}), 'O').blob, "qtest.Greeter (ref#1)");
  EXPECT_EQ(value(call_static("qtest.MemoryContextFactory.lastEnvironmentText", "()Ljava/lang/String;")),
            "{java.naming.factory.initial=qtest.MemoryContextFactory}");
  // Its document's EJB block holds the name alone.
  const std::string doc = run(ejb(J_EJBEXPLORE, {x_text("GreeterHome")}), 'O').blob;
  EXPECT_NE(doc.find("      <EJB>\n         <JNDI_NAME>GreeterHome</JNDI_NAME>\n      </EJB>\n"), std::string::npos) << doc;
  value(call_static("java.lang.System.clearProperty", "(Ljava/lang/String;)Ljava/lang/String;",
                    {x_text("java.naming.factory.initial")}));
  EXPECT_TRUE(run(ejb(J_EJBCREATE, {x_text("GreeterHome")}), 'O').blob.empty());
  EXPECT_NE(exception_text(false).find("javax.naming.NoInitialContextException"), std::string::npos)
      << exception_text(false);
}

TEST_F(JavaExplore, HomeWithoutCreateLeavesTheReflectionError) {
  const EXP_RESULT r = run(ejb(J_EJBCREATE, {x_text("NoCreateHome"), x_text(FACTORY), x_text("EJBHome=qtest.NoCreateHome")}), 'O');
  EXPECT_TRUE(r.blob.empty());
  // The home class name goes to FindClass as given: a dotted one is not found.
  EXPECT_TRUE(occurred());
  const EXP_RESULT s = run(ejb(J_EJBCREATE, {x_text("NoCreateHome"), x_text(FACTORY), x_text("EJBHome=qtest/NoCreateHome")}), 'O');
  EXPECT_TRUE(s.blob.empty());
  EXPECT_EQ(exception_text(false), "java.lang.NoSuchMethodException: qtest.NoCreateHome.create()");
  // An unknown name.
  EXPECT_TRUE(run(ejb(J_EJBCREATE, {x_text("Nobody"), x_text(FACTORY)}), 'O').blob.empty());
  EXPECT_EQ(exception_text(false), "javax.naming.NameNotFoundException: Nobody");
}

TEST_F(JavaExplore, BeanDocument) {
  const std::string doc =
      run(ejb(J_EJBEXPLORE, {x_text("GreeterHome"), x_text(FACTORY), x_text("java.naming.provider.url=mem://<here>&"),
                             x_text("java.naming.security.principal=ann"), x_text("unknown.key=x")}),
          'O')
          .blob;
  expect_golden("greeter_ejb.xml", doc);
}
