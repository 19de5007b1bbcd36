// Without a Java installation (JAVA_HOME names an empty folder) every Java
// built-in shows why, gives FALSE or the empty NULL alpha value, and the
// expression goes on.
#include <mutex>
#include <vector>

#include "integration/java/java_fixture.h"
#include "platform/loggw.h"
#include "gui/frame/startup.h"
#include "rt/run/gctx.h"

namespace {
std::vector<std::string> g_status_lines;
}

TEST_F(JavaTest, NoMachineEachCallSaysSoAndGoesOn) {
  // Without a context, each call's line goes to the log.
  ctx.owner = nullptr;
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

// In a context, each call shows the line through the context's message
// sink (the status line), the first and the second alike. The status bar
// is the window system's: its lines are recorded.
TEST_F(JavaTest, NoMachineEachCallShowsOnTheContextsStatusLine) {
  const STARTUP_WINDOW_SERVICES before = startup_window_services();
  STARTUP_WINDOW_SERVICES mine = before;
  mine.status_line_show = [](GCTX*, const char* text, int32_t length, int32_t, bool) {
    g_status_lines.emplace_back(text, static_cast<std::size_t>(length));
  };
  startup_window_services_set(mine);
  g_status_lines.clear();
  GCTX owner(12.0);
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(exp_run(owner.evaluator, create("java/lang/StringBuffer", "()V"), 'O').blob.empty());
    EXPECT_EQ(exp_run(owner.evaluator, x_call(J_SET, {create("x", "()V"), x_text("i"), x_text("I"), x_int(1)}), 'B')
                  .logical,
              0);
  }
  startup_window_services_set(before);
  // Per round JCreate, then JSet's own JCreate and JSet.
  EXPECT_EQ(g_status_lines, std::vector<std::string>(6, "Java Virtual Machine: Cannot be loaded (status: -1)"));
}
