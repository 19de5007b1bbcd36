// The Java built-ins as an application reaches them: a batch task run by
// quarn as a process writes one line per expression of JCreate, JCall,
// JCallStatic and JGet over the test classes; the values are what the
// classes compute (Sample.add, Sample's field i, a StringBuffer's text).
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "gui/frame/app_job.h"
#include "gui/frame/engine_run.h"

extern char** environ;

namespace {

// The JDK's registry in a process of its own, listening on 127.0.0.1 only
// (qtest.RmiFixture): started with its ready line read, ended by closing its
// input; it also ends by itself after two minutes.
class RMI_FIXTURE {
 public:
  RMI_FIXTURE() {
    int out[2], in[2];
    if (::pipe(out) != 0) return;
    if (::pipe(in) != 0) {
      ::close(out[0]), ::close(out[1]);
      return;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&fa, fd);
    const char* argv[] = {QUARN_JAVA_EXECUTABLE, "-cp", QUARN_JAVA_TEST_JAR, "qtest.RmiFixture", "120", nullptr};
    if (posix_spawn(&pid_, QUARN_JAVA_EXECUTABLE, &fa, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]), ::close(out[1]);
    input_ = in[1];
    std::string line;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (pid_ > 0 && line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
      pollfd p{out[0], POLLIN, 0};
      if (::poll(&p, 1, 500) <= 0) continue;
      char c[64];
      const ssize_t n = ::read(out[0], c, sizeof c);
      if (n <= 0) break;
      line.append(c, static_cast<size_t>(n));
    }
    ::close(out[0]);
    if (line.rfind("READY ", 0) == 0) port = std::atoi(line.c_str() + 6);
  }
  ~RMI_FIXTURE() {
    if (input_ >= 0) ::close(input_);
    if (pid_ <= 0) return;
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  RMI_FIXTURE(const RMI_FIXTURE&) = delete;
  RMI_FIXTURE& operator=(const RMI_FIXTURE&) = delete;
  int port = 0;

 private:
  pid_t pid_ = -1;
  int input_ = -1;
};

class JavaJob : public SAMPLE_JOB {
 protected:
  std::string description(const std::vector<std::string>& lines) {
    nlohmann::json task = nlohmann::json::parse(R"J({"id": 1, "name": "Java", "output_file": "java.txt",
      "file": 2, "key": 1, "open": "R", "expressions": ["1"],
      "columns": [{"name": "OrderId", "field": "OrderId"}],
      "ranges": [{"column": "OrderId", "from": 1, "to": 1}],
      "forms": [], "handlers": [{"when": "record_suffix", "operations": []}]})J");
    for (const std::string& line : lines) {
      task["expressions"].push_back(line);
      const std::string form = "Line " + std::to_string(task["forms"].size() + 1);
      task["forms"].push_back({{"name", form},
                               {"area", "detail"},
                               {"items", {{{"expr", task["expressions"].size()}, {"x", 0}, {"y", 0}, {"width", 60}}}}});
      task["handlers"][0]["operations"].push_back({{"op", "output"}, {"form", form}});
    }
    nlohmann::json d = nlohmann::json::parse(slurp(QUARN_SOURCE_DIR "/data/apps/sample_orders.json"));
    for (nlohmann::json& p : d["programs"]) {
      if (p["id"] == 1) p["task"]["handlers"][0]["operations"] = nlohmann::json::parse(R"([{"op": "call", "program": 2}])");
      if (p["id"] == 2) p["task"] = task;
    }
    return d.dump();
  }
  std::vector<std::string> run_lines(const std::vector<std::string>& lines, const std::string& env,
                                     const std::string& java_section = "") {
    EXPECT_EQ(app_kvf_write(description(lines), "java.json", dir_ + "/java.kvf"), "");
    engine_settings_write(dir_, dir_ + "/java.kvf", dir_ + "/sample.db", "", java_section);
    const RUN r = run_engine(dir_, "", "QNENV='" + dir_ + "/quarn.ini' " + env);
    EXPECT_EQ(r.code, 0) << r.out;
    std::vector<std::string> got;
    for (const std::string& line : slurp_lines(dir_ + "/java.txt"))
      if (!line.empty()) got.push_back(line);
    return got;
  }
};

TEST_F(JavaJob, BuiltinsThroughTheInterpreter) {
  const std::vector<std::string> got = run_lines(
      {
          "Trim(Str(JCallStatic('qtest.Sample.add','(II)I',20,22),'6'))",
          "JCall(JCreate('java.lang.StringBuffer','(Ljava/lang/String;)V','abc'),'toString','()Ljava/lang/String;')",
          "Trim(Str(JGet(JCreate('qtest.Sample','(Ljava/lang/String;I)V','n',17),'i','I'),'6'))",
          "JGet(JCreate('qtest.Sample','()V'),'name','Ljava/lang/String;')",
          "IF(JExceptionOccurred(),'Y','N')",
      },
      "CLASSPATH='" QUARN_JAVA_TEST_JAR ":" QUARN_BUILD_DIR "/quarn-java.jar' ");
  EXPECT_EQ(got, (std::vector<std::string>{"42", "abc", "17", "sample", "N"}));
}

// An object column updated with a Java object refers to that object: its
// calls reach it (before, the column kept the reference's text only and the
// call answered "Invalid pseudo reference!").
TEST_F(JavaJob, AnObjectColumnUpdatedWithAJavaObjectRefersToIt) {
  nlohmann::json d = nlohmann::json::parse(description({"Trim(Str(JGet(B,'i','I'),'6'))&'|'&JGet(B,'name',"
                                                         "'Ljava/lang/String;')",
                                                         "IF(JExceptionOccurred(),'Y','N')"}));
  for (nlohmann::json& p : d["programs"]) {
    if (p["id"] != 2) continue;
    nlohmann::json& t = p["task"];
    t["columns"].push_back({{"name", "Obj"}, {"attribute", "O"}});
    t["expressions"].push_back("JCreate('qtest.Sample','(Ljava/lang/String;I)V','n',17)");
    const int made = static_cast<int>(t["expressions"].size());
    nlohmann::json ops = nlohmann::json::array({{{"op", "update"}, {"column", "Obj"}, {"expr", made}}});
    for (const nlohmann::json& op : t["handlers"][0]["operations"]) ops.push_back(op);
    t["handlers"][0]["operations"] = ops;
  }
  ASSERT_EQ(app_kvf_write(d.dump(), "java.json", dir_ + "/java.kvf"), "");
  engine_settings_write(dir_, dir_ + "/java.kvf", dir_ + "/sample.db");
  const RUN r = run_engine(dir_, "", "QNENV='" + dir_ + "/quarn.ini' CLASSPATH='" QUARN_JAVA_TEST_JAR ":" QUARN_BUILD_DIR
                                     "/quarn-java.jar' ");
  ASSERT_EQ(r.code, 0) << r.out;
  std::vector<std::string> got;
  for (const std::string& line : slurp_lines(dir_ + "/java.txt"))
    if (!line.empty()) got.push_back(line);
  EXPECT_EQ(got, (std::vector<std::string>{"17|n", "N"}));
}

// A serialised java.util.Date read back through the engine's helper: the
// default filter takes it; "JavaSerialFilter" refusing every class leaves
// the helper's exception pending.
TEST_F(JavaJob, TheSerialFilterIsTheSetting) {
  const std::vector<std::string> lines = {
      "IF(JInstanceOf(JCallStatic('com.velkorin.util.SerializeHelper.DeserializeObject','([B)Ljava/lang/Object;',"
      "JCallStatic('com.velkorin.util.SerializeHelper.SerializeObject','(Ljava/lang/Object;)[B',"
      "JCreate('java.util.Date','(J)V',0))),'java.util.Date'),'object','null')",
      "IF(JExceptionOccurred(),'Y','N')",
  };
  const std::string env = "CLASSPATH='" QUARN_BUILD_DIR "/quarn-java.jar' ";
  EXPECT_EQ(run_lines(lines, env), (std::vector<std::string>{"object", "N"}));
  EXPECT_EQ(run_lines(lines, env, "[QUARN_JAVA]\r\nJavaSerialFilter = !*\r\n"),
            (std::vector<std::string>{"null", "Y"}));
}

// The task runtime's collection at a sub-task's close releases the Java
// objects that no open task holds: the object the sub-task made only for an
// expression is gone once the sub-task closed, and stays with the
// collection switched off ("disableQuarnGC").
TEST_F(JavaJob, TheCollectionAtTaskCloseReleasesWhatNoTaskHolds) {
  nlohmann::json d = nlohmann::json::parse(slurp(QUARN_SOURCE_DIR "/data/apps/sample_orders.json"));
  const nlohmann::json caller = nlohmann::json::parse(R"J({"id": 1, "name": "Caller", "output_file": "java.txt",
      "file": 2, "key": 1, "open": "R",
      "expressions": ["1", "JCallStatic('qtest.Watch.state','()Ljava/lang/String;')"],
      "columns": [{"name": "OrderId", "field": "OrderId"}],
      "ranges": [{"column": "OrderId", "from": 1, "to": 1}],
      "forms": [{"name": "State", "area": "detail", "items": [{"expr": 2, "x": 0, "y": 0, "width": 20}]}],
      "handlers": [{"when": "record_suffix", "operations": [{"op": "call", "program": 3},
                                                            {"op": "output", "form": "State"}]}]})J");
  const nlohmann::json callee = nlohmann::json::parse(R"J({"id": 1, "name": "Maker", "end": 2,
      "expressions": ["JCallStatic('qtest.Watch.track','(Ljava/lang/Object;)Ljava/lang/String;',JCreate('java.lang.Object','()V'))",
                      "1=1"],
      "columns": [{"name": "T", "attribute": "A", "picture": "10", "length": 10}],
      "handlers": [{"when": "task_prefix", "operations": [{"op": "update", "column": "T", "expr": 1}]}]})J");
  nlohmann::json programs = nlohmann::json::array();
  for (nlohmann::json& p : d["programs"]) {
    if (p["id"] == 1) p["task"]["handlers"][0]["operations"] = nlohmann::json::parse(R"([{"op": "call", "program": 2}])");
    if (p["id"] == 2) p["task"] = caller;
    if (p["id"] == 1 || p["id"] == 2) programs.push_back(p);
  }
  programs.push_back({{"id", 3}, {"name", "Maker"}, {"kind", "B"}, {"folder", 1}, {"task", callee}});
  d["programs"] = programs;
  ASSERT_EQ(app_kvf_write(d.dump(), "java.json", dir_ + "/java.kvf"), "");
  engine_settings_write(dir_, dir_ + "/java.kvf", dir_ + "/sample.db");
  const std::string env = "CLASSPATH='" QUARN_JAVA_TEST_JAR ":" QUARN_BUILD_DIR "/quarn-java.jar' ";
  for (const bool off : {false, true}) {
    const RUN r = run_engine(dir_, "", "QNENV='" + dir_ + "/quarn.ini' " + (off ? "disableQuarnGC=1 " : "") + env);
    ASSERT_EQ(r.code, 0) << r.out;
    std::vector<std::string> got;
    for (const std::string& line : slurp_lines(dir_ + "/java.txt"))
      if (!line.empty()) got.push_back(line);
    EXPECT_EQ(got, (std::vector<std::string>{off ? "alive" : "released"})) << (off ? "collection off" : "collection on");
  }
}

// A bean from a naming server on loopback: the registry's context factory,
// the provider's address through a logical name of the settings, the home's
// class named by "EJBHome"; the bean's remote method answers.
TEST_F(JavaJob, BeanThroughTheRegistryOnLoopback) {
  RMI_FIXTURE registry;
  ASSERT_GT(registry.port, 0) << "the registry fixture did not start";
  const std::string factory = "'java.naming.factory.initial=com.sun.jndi.rmi.registry.RegistryContextFactory'";
  const std::string bean =
      "EJBCreate('GreeterHome'," + factory + ",'java.naming.provider.url=%BEANS%','EJBHome=qtest/RmiGreeterHome')";
  const std::vector<std::string> lines = {
      "JCall(" + bean + ",'greet','(Ljava/lang/String;)Ljava/lang/String;','Ann')",
      "IF(JExceptionOccurred(),'Y','N')",
      // A name the registry does not hold: no bean, the naming error pending.
      "Trim(Str(BlobSize(EJBCreate('Nobody'," + factory + ",'java.naming.provider.url=%BEANS%')),'6'))",
      "JExceptionText('FALSE'LOG)",
  };
  const std::string env = "CLASSPATH='" QUARN_JAVA_TEST_JAR ":" QUARN_BUILD_DIR "/quarn-java.jar' ";
  const std::vector<std::string> got =
      run_lines(lines, env, "[QUARN_LOGICAL_NAMES]\r\nBEANS = rmi://127.0.0.1:" + std::to_string(registry.port) + "\r\n");
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], "Hello Ann from the registry");
  EXPECT_EQ(got[1], "N");
  EXPECT_EQ(got[2], "0");
  EXPECT_EQ(got[3].rfind("javax.naming.NameNotFoundException", 0), 0u) << got[3];
}

}  // namespace
