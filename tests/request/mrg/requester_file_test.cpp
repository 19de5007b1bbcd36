// The entries the reply output answers below it. The requester road of the
// I/O files: a kind 'R' file writes to a private
// temporary file that its close hands to the reply of the request its
// context serves, through the entry the reply output installs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "platform/path.h"
#include "fm/fm_services.h"
#include "print/iofile.h"
#include "print/requester.h"
#include "request/mrg/appsrv_ctx.h"
#include "request/mrg/reply_out.h"
#include "rt/ops/op_services.h"
#include "rt/run/gctx.h"
#include "support/env_ini_file.h"

namespace {

// Drives requester I/O files in process, without a server: a test marks a request as running,
// opens and writes a file through the iofile functions, closes it, then looks at the reply held by
// the context's APPSRV_CTX and at the disk. The fixture's context links the two sides, since the
// file carries only a pointer to that context's fm. The expected bytes appear in the reply only
// after the close, so the checks on it follow iofile_close. The environment registered here is
// owned and deleted by GoogleTest.
const auto* const g_ini = ::testing::AddGlobalTestEnvironment(new ENV_INI_ENVIRONMENT);

class RequesterFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = new GCTX(GCTX_DEFAULT_ID);
    ctx_->env.set_server_line("DEFAULT", "1,NONE");
    use_ = std::make_unique<GCTX_USE>(ctx_);
    ctx_->fm_start();
    ctx_->appsrv_make();
    app_ = APPSRV_CTX::of(ctx_);
    ASSERT_NE(app_, nullptr);
  }
  // Undoes SetUp in reverse order: use_ was built on ctx_, so it is released before ctx_ is
  // deleted.
  void TearDown() override {
    ctx_->fm_stop();
    use_.reset();
    ctx_->env.free_servers();
    delete ctx_;
  }

  // Puts the context in the state of serving a plain-text request; the argument of begin selects
  // HTML, as the message test shows.
  void serve() {
    app_->running = 1;
    app_->reply.begin(false);
  }
  // Only fills in the fields; the test itself calls iofile_open, so it can check the result.
  void open(TASK_IOFILE& f, const std::string& name, char kind = 'R') {
    f.kind = kind;
    f.media = ' ';
    f.access = 'W';
    f.name = name;
    f.number = 1;
    f.fm = &ctx_->fm;
  }
  std::string reply() const { return std::string(app_->reply.data(), app_->reply.length()); }

  GCTX* ctx_ = nullptr;
  std::unique_ptr<GCTX_USE> use_;
  APPSRV_CTX* app_ = nullptr;
};

// The name counts without regard to case or surrounding blanks, and an empty one also qualifies,
// but only for kind 'R'.
TEST(RequesterName, WhichNamesMakeARequesterFile) {
  struct CASE {
    char kind;
    const char* name;
    bool requester;
  } cases[] = {
      {'R', "", true},           {'R', "REQUESTER", true}, {'R', "requester  ", true}, {'R', "  Requester", true},
      {'R', "REQUESTERS", false}, {'R', "out.txt", false}, {'S', "REQUESTER", false},  {'S', "", false},
  };
  for (const CASE& c : cases) EXPECT_EQ(iofile_requester_name(c.kind, c.name), c.requester) << c.kind << c.name;
}

TEST_F(RequesterFile, TheOutputReachesTheReplyAndTheFileGoes) {
  for (const char* name : {"REQUESTER", ""}) {
    serve();
    TASK_IOFILE f;
    open(f, name);
    ASSERT_EQ(iofile_open(f, 2), 1) << name << " io " << f.last_io << " " << f.name;
    EXPECT_TRUE(f.temp_name);
    // Taken before the close, which empties f.name; the later check for deletion needs the path.
    const std::string temp = plat::os_path(f.name).value_or("");
    struct stat st {};
    ASSERT_EQ(::stat(temp.c_str(), &st), 0) << temp;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "a private file";
    // The fourth argument, 1, ends the line with CR LF: 8 + 2 and 3 + 2 bytes make the 15 expected
    // below. With 0, as in the next test, the text goes out bare.
    EXPECT_EQ(iofile_write(f, "line one", 8, 1, 0), 0);
    EXPECT_EQ(iofile_write(f, "two", 3, 1, 0), 0);
    EXPECT_EQ(iofile_page_end(f), 1);
    iofile_close(f, true);
    EXPECT_EQ(reply(), "line one\r\ntwo\r\n") << name;
    EXPECT_NE(::access(temp.c_str(), F_OK), 0) << "the temporary file is deleted";
    EXPECT_TRUE(f.name.empty());
  }
}

TEST_F(RequesterFile, AFailedRunStillDeliversAndDeletes) {
  serve();
  TASK_IOFILE f;
  open(f, "REQUESTER");
  ASSERT_EQ(iofile_open(f, 2), 1);
  const std::string temp = plat::os_path(f.name).value_or("");
  iofile_write(f, "partial", 7, 0, 0);
  iofile_close(f, false);
  EXPECT_EQ(reply(), "partial");
  EXPECT_NE(::access(temp.c_str(), F_OK), 0);
}

TEST_F(RequesterFile, WithoutARequestNothingIsAddedAndTheFileGoes) {
  app_->running = 0;
  app_->reply.begin(false);
  // Ending the reply at once leaves none open when the file closes.
  app_->reply.end();
  TASK_IOFILE f;
  open(f, "REQUESTER");
  ASSERT_EQ(iofile_open(f, 2), 1);
  const std::string temp = plat::os_path(f.name).value_or("");
  iofile_write(f, "lost", 4, 0, 0);
  iofile_close(f, true);
  EXPECT_EQ(app_->reply.length(), 0u);
  EXPECT_NE(::access(temp.c_str(), F_OK), 0);
}

TEST_F(RequesterFile, ANamedRequesterFileIsAnOrdinaryFile) {
  serve();
  // A writable array, because mkdtemp replaces the X characters in place.
  char dir[] = "/tmp/qn_reqfile_XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/out.txt";
  TASK_IOFILE f;
  open(f, path);
  ASSERT_EQ(iofile_open(f, 2), 1);
  EXPECT_FALSE(f.temp_name);
  iofile_write(f, "kept", 4, 0, 0);
  iofile_close(f, true);
  EXPECT_EQ(app_->reply.length(), 0u);
  EXPECT_EQ(::access(path.c_str(), F_OK), 0);
  ::unlink(path.c_str());
  ::rmdir(dir);
}

TEST_F(RequesterFile, AFullReplyRefusesTheFile) {
  serve();
  // The 8 bytes written below exceed this limit of 4. The file is refused whole: the length stays
  // 0 instead of holding the first 4 bytes.
  app_->reply.cap_set(4);
  TASK_IOFILE f;
  open(f, "REQUESTER");
  ASSERT_EQ(iofile_open(f, 2), 1);
  iofile_write(f, "too long", 8, 0, 0);
  iofile_close(f, true);
  EXPECT_EQ(app_->reply.length(), 0u);
  EXPECT_TRUE(app_->reply.overflowed());
}

TEST_F(RequesterFile, MessagesOfTheTaskAndTheDataLayerReachTheMessageText) {
  struct CASE {
    bool html;
    // Both messages land in one text in call order. Plain mode joins them with no separator; HTML
    // mode escapes the markup characters and ends each message with <BR>.
    const char* expect;
  } cases[] = {{false, "a<b>&cdb down"}, {true, "a&lt;b&gt;&amp;c<BR>db down<BR>"}};
  for (const CASE& c : cases) {
    app_->running = 1;
    app_->reply.begin(c.html);
    ASSERT_NE(ops_request_services().request_output_append, nullptr);
    ASSERT_NE(fm_server_services().server_output, nullptr);
    ops_request_services().request_output_append(ctx_->rt, "a<b>&c", 'E');
    fm_server_services().server_output(ctx_, "db down");
    EXPECT_STREQ(app_->reply.message(), c.expect);
    // After end the collected text stays readable, but a further append leaves it unchanged.
    app_->reply.end();
    ops_request_services().request_output_append(ctx_->rt, "late", 'E');
    EXPECT_STREQ(app_->reply.message(), c.expect) << "nothing after the request";
  }
}

}  // namespace
