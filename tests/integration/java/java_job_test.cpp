// The Java built-ins as an application reaches them: a batch task run by
// quarn as a process writes one line per expression of JCreate, JCall,
// JCallStatic and JGet over the test classes; the values are what the
// classes compute (Sample.add, Sample's field i, a StringBuffer's text).
// quarn as an application server runs four request contexts on four
// threads, each calling Java 10,000 times with handles of its own.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "gui/frame/app_job.h"
#include "gui/frame/engine_run.h"
#include "support/loopback_port.h"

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
      // The bean's metadata document.
      "IF(Blb2File(EJBExplore('GreeterHome'," + factory +
          ",'java.naming.provider.url=%BEANS%','EJBHome=qtest/RmiGreeterHome'),'bean.xml'),'explored','not explored')",
  };
  const std::string env = "CLASSPATH='" QUARN_JAVA_TEST_JAR ":" QUARN_BUILD_DIR "/quarn-java.jar' ";
  const std::vector<std::string> got =
      run_lines(lines, env, "[QUARN_LOGICAL_NAMES]\r\nBEANS = rmi://127.0.0.1:" + std::to_string(registry.port) + "\r\n");
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0], "Hello Ann from the registry");
  EXPECT_EQ(got[1], "N");
  EXPECT_EQ(got[2], "0");
  EXPECT_EQ(got[3].rfind("javax.naming.NameNotFoundException", 0), 0u) << got[3];
  EXPECT_EQ(got[4], "explored");
  // The document against its golden, the registry's port written as PORT.
  std::string doc = slurp(dir_ + "/bean.xml");
  const std::string port = ":" + std::to_string(registry.port) + "<";
  if (const std::size_t at = doc.find(port); at != std::string::npos) doc.replace(at, port.size(), ":PORT<");
  const std::string want = slurp(QUARN_SOURCE_DIR "/tests/integration/java/golden/rmi_greeter_ejb.xml");
  if (doc != want) std::ofstream(QUARN_BUILD_DIR "/tests/integration/java/rmi_greeter_ejb.xml", std::ios::binary) << doc;
  EXPECT_EQ(doc, want);
}

// Without a Java installation (JAVA_HOME an empty folder) the first and
// the second Java call each say why and give the empty NULL alpha value or
// FALSE; the task goes on to its last line.
TEST_F(JavaJob, WithoutAMachineEachCallSaysSoAndTheTaskGoesOn) {
  const std::string empty = dir_ + "/no_jdk";
  ASSERT_EQ(::mkdir(empty.c_str(), 0700), 0);
  EXPECT_EQ(app_kvf_write(description({"'<'&JCall(JCreate('java.lang.StringBuffer','()V'),'toString','()Ljava/lang/String;')&'>'",
                                       "IF(JSet(JCreate('qtest.Sample','()V'),'i','I',1),'T','F')",
                                       "'after'"}),
                          "java.json", dir_ + "/java.kvf"),
            "");
  engine_settings_write(dir_, dir_ + "/java.kvf", dir_ + "/sample.db");
  const RUN r = run_engine(dir_, "", "QNENV='" + dir_ + "/quarn.ini' JAVA_HOME='" + empty + "' ");
  // A background run that showed a message ends with exit code 1.
  EXPECT_EQ(r.code, 1) << r.out;
  std::vector<std::string> got;
  for (const std::string& line : slurp_lines(dir_ + "/java.txt"))
    if (!line.empty()) got.push_back(line);
  EXPECT_EQ(got, (std::vector<std::string>{"<>", "F", "after"}));
  // The line on standard error and in the error log (a background run
  // prints the same line once; each call's showing is counted in-process).
  const std::string line = "Java Virtual Machine: Cannot be loaded (status: -1)";
  EXPECT_NE(r.out.find("quarn: " + line), std::string::npos) << r.out;
  EXPECT_NE(slurp(dir_ + "/qnerror.log").find(line), std::string::npos);
}

// ---- the application server: four contexts on four threads -----------------------

using loopback::free_port;

using loopback::port_answers;

// The value of a reply header curl printed ("" when absent).
std::string curl_header(const std::string& args, const std::string& name) {
  FILE* p = ::popen(("curl -s -i --max-time 540 " + args + " 2>/dev/null").c_str(), "r");
  if (!p) return "";
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  std::string lower = out;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::size_t at = lower.find("\r\n" + name + ":");
  if (at == std::string::npos) return "";
  std::size_t from = at + 3 + name.size();
  while (from < out.size() && out[from] == ' ') ++from;
  return out.substr(from, out.find("\r\n", from) - from);
}

// Program k (2..5) of the application: a task without a file that runs
// 10,000 records; each makes a StringBuffer of the context's own text and
// calls its toString (counting wrong answers); at the end the next handle
// the context gives out is written to a file of its own.
nlohmann::json java_loop_program(int k) {
  const std::string text = "ctx" + std::to_string(k);
  nlohmann::json task = {
      {"id", 1},
      {"name", "Java " + std::to_string(k)},
      {"output_file", "java" + std::to_string(k) + ".txt"},
      {"end", 2},
      {"expressions",
       {"A+1", "A>=10000",
        "B+IF(JCall(JCreate('java.lang.StringBuffer','(Ljava/lang/String;)V','" + text +
            "'),'toString','()Ljava/lang/String;')='" + text + "',0,1)",
        "JCreate('java.lang.Object','()V')", "Trim(Str(A,'6'))&' '&Trim(Str(B,'6'))&' '&IF(Blb2File(C,'ref" + std::to_string(k) +
            ".txt'),'kept','lost')"}},
      {"columns",
       {{{"name", "N"}, {"attribute", "N"}, {"storage", "Signed Integer"}, {"picture", "6"}, {"whole", 6}},
        {{"name", "Bad"}, {"attribute", "N"}, {"storage", "Signed Integer"}, {"picture", "6"}, {"whole", 6}},
        {{"name", "Last"}, {"attribute", "O"}}}},
      {"forms", {{{"name", "Sum"}, {"area", "detail"}, {"items", {{{"expr", 5}, {"x", 0}, {"y", 0}, {"width", 40}}}}}}},
      {"handlers",
       {{{"when", "record_suffix"},
         {"operations", {{{"op", "update"}, {"column", "N"}, {"expr", 1}}, {{"op", "update"}, {"column", "Bad"}, {"expr", 3}}}}},
        {{"when", "task_suffix"},
         {"operations", {{{"op", "update"}, {"column", "Last"}, {"expr", 4}}, {{"op", "output"}, {"form", "Sum"}}}}}}}};
  return {{"id", k}, {"name", "Java " + std::to_string(k)}, {"kind", "B"}, {"folder", 1}, {"task", task}};
}

TEST_F(JavaJob, FourRequestContextsOnFourThreadsKeepTheirHandlesApart) {
  nlohmann::json d = nlohmann::json::parse(slurp(QUARN_SOURCE_DIR "/data/apps/sample_orders.json"));
  nlohmann::json programs = nlohmann::json::array();
  for (nlohmann::json& p : d["programs"]) {
    if (p["id"] != 1) continue;
    // The main program, run as each context opens the application, does nothing.
    p["task"]["handlers"] = nlohmann::json::array();
    programs.push_back(p);
  }
  for (int k = 2; k <= 5; ++k) programs.push_back(java_loop_program(k));
  d["programs"] = programs;
  ASSERT_EQ(app_kvf_write(d.dump(), "java.json", dir_ + "/java.kvf"), "");
  const uint16_t port = free_port();
  uint16_t admin = free_port();
  while (admin == port) admin = free_port();
  const std::string key = "k" + std::to_string(::getpid()) + "x" + std::to_string(port) + "JavaAdminKey";
  std::ofstream(dir_ + "/admin.key") << key << "\n";
  ::chmod((dir_ + "/admin.key").c_str(), 0600);
  engine_settings_write(dir_, dir_ + "/java.kvf", dir_ + "/sample.db",
                        "ActivateRequestsServer = Y\r\nMessagingServer = 127.0.0.1:" + std::to_string(port) +
                            "\r\nAdminListener = 127.0.0.1:" + std::to_string(admin) + "\r\nAdminKeyFile = " + dir_ +
                            "/admin.key\r\nUsersPath = " + dir_ + "/usr.dat\r\n",
                        "", "QNSQLITE", "");
  const std::string password = "Harbour7kettle";
  std::vector<std::string> env_text{"QNENV=" + dir_ + "/quarn.ini", "QNSUPERPWD=" + password,
                                    "CLASSPATH=" QUARN_JAVA_TEST_JAR ":" QUARN_BUILD_DIR "/quarn-java.jar"};
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    if (v.rfind("QNENV=", 0) != 0 && v.rfind("QNSUPERPWD=", 0) != 0 && v.rfind("CLASSPATH=", 0) != 0)
      env_text.push_back(v);
  }
  std::vector<char*> envp;
  for (std::string& t : env_text) envp.push_back(t.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, (dir_ + "/engine.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  posix_spawn_file_actions_addchdir_np(&fa, dir_.c_str());
  std::string exe = QUARN_ENGINE_BINARY;
  char* argv[] = {exe.data(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);
  auto ended = [&pid](int wait_ms) {
    for (int waited = 0; waited <= wait_ms; waited += 20) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((!port_answers(port) || !port_answers(admin)) && std::chrono::steady_clock::now() < until && ended(0) < 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_GT(pid, 0) << "the engine ended: " << slurp(dir_ + "/engine.out");
  ASSERT_TRUE(port_answers(port)) << "the server did not listen: " << slurp(dir_ + "/engine.out");
  // Four requests at once, each on a request thread and in a context of its own.
  std::vector<std::string> codes(4);
  std::vector<std::thread> clients;
  for (int k = 2; k <= 5; ++k)
    clients.emplace_back([&, k] {
      codes[static_cast<std::size_t>(k - 2)] =
          curl_header("-X POST -H 'X-QN-User: SUPERVISOR' -H 'X-QN-Password: " + password + "' 'http://127.0.0.1:" +
                          std::to_string(port) + "/qn/run/Sample/Java%20" + std::to_string(k) + "'",
                      "x-qn-rc");
    });
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(codes, (std::vector<std::string>{"0", "0", "0", "0"})) << slurp(dir_ + "/engine.out");
  curl_header("-X POST -H 'X-QN-Grace: 100' -H 'X-QN-Admin-Key: " + key + "' 'http://127.0.0.1:" +
                  std::to_string(admin) + "/qn/admin/terminate'",
              "x-qn-rc");
  const int code = ended(60000);
  if (pid > 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  EXPECT_EQ(code, 0) << slurp(dir_ + "/engine.out");
  // Every context made its 10,000 objects as handles 1 to 10,000, each
  // answered its own text, and its next handle is 10,001.
  for (int k = 2; k <= 5; ++k) {
    std::vector<std::string> got;
    for (const std::string& line : slurp_lines(dir_ + "/java" + std::to_string(k) + ".txt"))
      if (!line.empty()) got.push_back(line);
    EXPECT_EQ(got, (std::vector<std::string>{"10000 0 kept"})) << "program " << k;
    EXPECT_EQ(slurp(dir_ + "/ref" + std::to_string(k) + ".txt"), "java.lang.Object (ref#10001)") << "program " << k;
  }
}

}  // namespace
