// quarn-app-build: the sample written as a flat control file with its data
// set; the same seed gives the same file; a bad description gives its
// message and exit code 1, a bad command line 2.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

// Runs the builder as a separate program through the shell and judges it by its exit code, its
// error text and the files it leaves. Each test works in a temporary directory that SetUp makes
// and TearDown removes.
const std::string APPS = QUARN_APPS_DIR;
const std::string EXE = APP_BUILD_EXE;

class AppBuildTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side apart.
    dir = (std::filesystem::temp_directory_path() / ("appbuildtool" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  int run(const std::string& args) {
    // Every run overwrites err.txt, so a message has to be read before the next run. The shell
    // splits the command at blanks, so paths must hold none.
    const int st = std::system((EXE + " " + args + " 2>" + dir + "/err.txt").c_str());
    // -1 stands for a run that did not end by itself, such as one killed by a signal.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  std::string slurp(const std::string& path) {
    // A missing file reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::string dir;
};

TEST_F(AppBuildTool, TheSampleIsWrittenWithItsDataAndTheSameSeedGivesTheSameFile) {
  ASSERT_EQ(run(APPS + "/sample_orders.json --out " + dir + "/a.kvf --fixed-seed 3 --data " + dir), 0) << slurp(dir + "/err.txt");
  ASSERT_EQ(run(APPS + "/sample_orders.json --out " + dir + "/b.kvf --fixed-seed 3"), 0);
  const std::string a = slurp(dir + "/a.kvf");
  // Without this size check, two missing files would compare as equal.
  EXPECT_GT(a.size(), 1000u);
  EXPECT_EQ(a, slurp(dir + "/b.kvf"));
  EXPECT_TRUE(std::filesystem::exists(dir + "/sample.db"));
}

TEST_F(AppBuildTool, MistakesGiveTheirMessageAndExitCode) {
  {
    // The inner block closes the stream, so the text is on disk before the tool reads it.
    std::ofstream bad(dir + "/bad.json");
    bad << R"({"name": "T", "programs": [{"id": 1, "name": "P", "task": {"id": 1, "name": "R", "expressions": ["1+"]}}]})";
  }
  EXPECT_EQ(run(dir + "/bad.json --out " + dir + "/x.kvf"), 1);
  const std::string err = slurp(dir + "/err.txt");
  EXPECT_NE(err.find("bad.json: /programs/0/task/expressions/0: expression error"), std::string::npos) << err;
  EXPECT_FALSE(std::filesystem::exists(dir + "/x.kvf"));
  EXPECT_EQ(run(APPS + "/all_sections.json --data " + dir), 1);  // it has no data set
  EXPECT_NE(slurp(dir + "/err.txt").find("the description has no \"data\""), std::string::npos);
  EXPECT_EQ(run(""), 2);
  EXPECT_EQ(run(APPS + "/sample_orders.json --colour"), 2);
  EXPECT_EQ(run(APPS + "/sample_orders.json --fixed-seed x"), 2);
}

}  // namespace
