// Without a Java installation (JAVA_HOME names an empty folder) every Java
// built-in shows why, gives FALSE or the empty NULL alpha value, and the
// expression goes on.
#include <mutex>
#include <vector>

#include "integration/java/java_fixture.h"
#include "platform/loggw.h"

TEST_F(JavaTest, NoMachineEachCallSaysSoAndGoesOn) {
  std::mutex lock;
  std::vector<std::string> lines;
  loggw_sink previous = loggw_set_sink([&](LOGGW_HANDLE, double, const std::string& line) {
    std::lock_guard<std::mutex> hold(lock);
    lines.push_back(line);
  });
  const std::string message = "Java Virtual Machine: Cannot be loaded (status: -1)";
  for (int round = 0; round < 2; ++round) {
    const EXP_RESULT r = run(create("java/lang/StringBuffer", "()V"), 'O');
    EXPECT_TRUE(r.blob.empty());
    EXPECT_EQ(value(call_static("qtest.Sample.greet", "()Ljava/lang/String;")), "<null>");
    EXPECT_FALSE(logical(x_call(J_SET, {create("x", "()V"), x_text("i"), x_text("I"), x_int(1)})));
    EXPECT_FALSE(logical(x_call(J_EXCEPTIONOCCURRED)));
  }
  // The expression around the calls goes on.
  EXPECT_TRUE(logical(x_call(J_CODEPAGE, {x_int(1252)})));
  EXPECT_EQ(java_vm_status(), -1);
  loggw_set_sink(previous);
  int shown = 0;
  for (const std::string& l : lines)
    if (l.find(message) != std::string::npos) ++shown;
  // Each call says so: two rounds of four calls plus the nested ones.
  EXPECT_GE(shown, 8);
}
