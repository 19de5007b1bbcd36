// The file and directory built-ins through the interpreter, on a real
// data-layer context and a generated tree in a temporary directory, with
// the start-up's answers of the layers above (the request's reply output);
// the I/O-file built-ins over a task's files are tested with the print
// layer that answers them (tests/print/print_task_test.cpp).
#include "builtins/file/file_funcs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/core/blob.h"
#include "base/sys/file_path.h"
#include "builtins/register.h"
#include "builtins/vec/vector_val.h"
#include "expr/exp_ctx.h"
#include "fm/io/io_file.h"
#include "print/print_task.h"
#include "request/mrg/appsrv_ctx.h"
#include "request/mrg/ctx_mgr.h"
#include "request/mrg/reply_out.h"
#include "rt/run/gctx.h"
#include "rt/services_install.h"
#include "settings/env_context.h"
#include "settings/env_keys.h"
#include "settings/env_record.h"
#include "support/exp_code_builder.h"
#include "support/exp_run.h"
#include "support/exp_task_rig.h"
#include "support/file_bytes.h"
#include "support/fm_ctx_fixture.h"

namespace {

enum : uint16_t { F_EOF = 122, F_EOP = 123, F_PAGE = 124, F_LINE = 125, IOEXIST = 126, IOSIZE = 127,
                  IODEL = 128, IOREN = 129, IOCOPY = 130, FILEDLG = 196, IOCURR = 198, BLB2FILE = 217,
                  FILE2OLE = 234, FILELISTGET = 492 };

// The open-file dialog (screens) and the objects made from files
// (integration): the layers that answer them are not built. What they
// were asked and what they answer.
struct STAND_INS {
  std::string dialog_filter, dialog_file, dialog_dir, dialog_answer;
  bool dialog_cancels = false;
  std::string ole_path;
  bool ole_link = false;
  std::string ole_bytes;
};
STAND_INS* g_io = nullptr;

// The stand-ins of the two layers not built: the screens' open-file dialog
// and the integration layer's OLE objects.
FILE_BUILTIN_SCREENS_SERVICES screens_stand_in() {
  FILE_BUILTIN_SCREENS_SERVICES s;
  s.file_open_dialog = [](const char* filter, int32_t use_app_dir, char* name, int32_t room) {
    EXPECT_EQ(use_app_dir, 1);
    EXPECT_EQ(room, 261);
    g_io->dialog_filter = filter;
    g_io->dialog_file = filter + std::strlen(filter) + 1;
    g_io->dialog_dir = name;
    if (!g_io->dialog_cancels) std::snprintf(name, static_cast<std::size_t>(room), "%s", g_io->dialog_answer.c_str());
  };
  return s;
}

FILE_BUILTIN_INTEGRATION_SERVICES integration_stand_in() {
  FILE_BUILTIN_INTEGRATION_SERVICES s;
  s.object_from_file = [](const char* path, bool link, std::string* bytes) {
    g_io->ole_path = path;
    g_io->ole_link = link;
    *bytes = g_io->ole_bytes;
    return !bytes->empty();
  };
  return s;
}

class FileFuncs : public FM_CTX_FIXTURE {
 protected:
  void SetUp() override {
    FM_CTX_FIXTURE::SetUp();
    char pattern[] = "/tmp/qn_bfile_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    char cwd[FILE_NAME_ROOM];
    ASSERT_EQ(dir_get_current(cwd), 0);
    old_cwd = cwd;
    // The evaluator's context, the default one: its environment holds the
    // settings as loaded (the main environment's) and the local server, and
    // its data layer is started after them as the start-up starts it. The
    // file built-ins use it.
    ENV_RECORD* settings = env_main();
    ASSERT_NE(settings, nullptr);
    rig.emplace(2);
    rig->context().env.copy_from(*settings);
    rig->context().env.set_server_line("DEFAULT", "1,NONE");
    rig->context().fm_start();
    ASSERT_TRUE(rig->context().fm_started());
    // A background run: no dialog is shown.
    env_globals().background_mode = 1;
    g_io = &io;
    old_screens = file_builtin_screens_services_set(screens_stand_in());
    old_integration = file_builtin_integration_services_set(integration_stand_in());
    rig->current().vars = {EXP_RIG_VAR::null_of('O')};
  }
  void TearDown() override {
    file_builtin_screens_services_set(old_screens);
    file_builtin_integration_services_set(old_integration);
    g_io = nullptr;
    if (rig) rig->context().env.free_servers();
    rig.reset();
    env_globals().background_mode = saved_background;
    dir_set_current(old_cwd.c_str());
    FM_CTX_FIXTURE::TearDown();
    std::system(("rm -rf " + dir).c_str());
  }
  std::string path(const std::string& name) const { return dir + "/" + name; }
  void make_dir(const std::string& name) { ASSERT_EQ(::mkdir(path(name).c_str(), 0755), 0); }

  bool logical(const XCODE& code) { return exp_run(ectx(), code, 'B').logical != 0; }
  int32_t integer(const XCODE& code) { return exp_run(ectx(), code, 'N').as_int(); }
  std::string text(const XCODE& code) { return exp_run(ectx(), code, 'A').text; }
  // FileListGet's cells, trailing blanks removed.
  std::vector<std::string> list(const std::string& directory, const std::string& filters, bool recursive) {
    EXP_RESULT r = exp_run(ectx(), x_call(FILELISTGET, {x_text(directory), x_text(filters), x_bool(recursive)}), 'O');
    EXPECT_EQ(r.type, 'O');
    BLOB_TYPE b;
    b.length = static_cast<uint32_t>(r.blob.size());
    blob_alloc_data(&b);
    std::memcpy(b.data, r.blob.data(), r.blob.size());
    VECTOR_VAL v;
    EXPECT_TRUE(v.from_blob(&b));
    blob_free_data(&b, 1);
    EXPECT_EQ(v.cell_size(), FILE_LIST_CELL);
    EXPECT_EQ(v.cell_attrs(), "A");
    EXPECT_TRUE(v.has_default());
    EXPECT_FALSE(v.null_allowed());
    std::vector<std::string> out;
    for (uint32_t i = 1; i <= v.cell_count(); ++i) {
      std::string s(reinterpret_cast<const char*>(v.cell_ptr(i)), static_cast<std::size_t>(FILE_LIST_CELL));
      s.erase(s.find_last_not_of(' ') + 1);
      out.push_back(s);
    }
    return out;
  }
  // A Blb2File of the bytes held by variable 1.
  bool blob_to_file(const std::string& bytes, const std::string& name) {
    EXP_RIG_VAR& v = rig->current().vars[0];
    blob_free_data(&v.blob, 1);
    v.blob.length = static_cast<uint32_t>(bytes.size());
    blob_alloc_data(&v.blob);
    if (!bytes.empty()) std::memcpy(v.blob.data, bytes.data(), bytes.size());
    v.is_null = 0;
    return logical(x_call(BLB2FILE, {x_var(0, 1), x_text(name)}));
  }

  std::optional<EXP_TASK_RIG> rig;
  EXP_CTX& ectx() { return rig->ctx(); }
  int32_t saved_background = env_globals().background_mode;
  STAND_INS io;
  FILE_BUILTIN_SCREENS_SERVICES old_screens;
  FILE_BUILTIN_INTEGRATION_SERVICES old_integration;
  std::string dir, old_cwd;
};

}  // namespace

TEST_F(FileFuncs, OperationsWithRelativeAndAbsoluteNames) {
  spit(path("a.txt"), "alpha");
  ASSERT_EQ(dir_set_current(dir.c_str()), 0);
  for (const std::string& a : {path("a.txt"), std::string("a.txt")}) {
    SCOPED_TRACE(a);
    const std::string pad = "   ";
    EXPECT_TRUE(logical(x_call(IOEXIST, {x_text(a + pad)})));
    EXPECT_TRUE(logical(x_call(IOCOPY, {x_text(a + pad), x_text("b.txt" + pad)})));
    EXPECT_EQ(slurp(path("b.txt")), "alpha");
    EXPECT_TRUE(logical(x_call(IOREN, {x_text(a), x_text(path("c.txt"))})));
    EXPECT_FALSE(logical(x_call(IOEXIST, {x_text(a)})));
    EXPECT_EQ(slurp(path("c.txt")), "alpha");
    EXPECT_TRUE(logical(x_call(IOREN, {x_text("c.txt"), x_text(a)})));
    EXPECT_TRUE(logical(x_call(IODEL, {x_text("b.txt")})));
    EXPECT_FALSE(logical(x_call(IOEXIST, {x_text(path("b.txt"))})));
  }
  // Missing files and names fail without touching anything.
  EXPECT_FALSE(logical(x_call(IODEL, {x_text("none.txt")})));
  EXPECT_FALSE(logical(x_call(IOREN, {x_text("none.txt"), x_text("x.txt")})));
  EXPECT_FALSE(logical(x_call(IOCOPY, {x_text("none.txt"), x_text("x.txt")})));
  EXPECT_FALSE(logical(x_call(IOEXIST, {x_text("")})));
  EXPECT_FALSE(logical(x_call(IOEXIST, {x_text("x.txt")})));
  EXPECT_EQ(slurp(path("a.txt")), "alpha");
  // A name beyond 260 characters is cut: the cut name is the one used.
  const std::string longname = path(std::string(260 - dir.size() - 1, 'n'));
  ASSERT_EQ(longname.size(), 260u);
  spit(longname, "L");
  EXPECT_TRUE(logical(x_call(IOEXIST, {x_text(longname + "zzz")})));
  // Without the data layer nothing succeeds.
  rig->context().fm_stop();
  EXPECT_FALSE(logical(x_call(IOEXIST, {x_text("a.txt")})));
  EXPECT_EQ(integer(x_call(IOSIZE, {x_text("a.txt")})), 0);
}

TEST_F(FileFuncs, SizeOfFiles) {
  spit(path("five"), "12345");
  spit(path("empty"), "");
  EXPECT_EQ(integer(x_call(IOSIZE, {x_text(path("five") + "  ")})), 5);
  EXPECT_EQ(integer(x_call(IOSIZE, {x_text(path("empty"))})), 0);
  EXPECT_EQ(integer(x_call(IOSIZE, {x_text(path("missing"))})), 0);
  EXPECT_EQ(integer(x_call(IOSIZE, {x_text(dir + "/nodir/x")})), 0);
  // A sparse file of 3 GB and one of 5 GB give their sizes as numbers.
  for (int64_t size : {int64_t{3} << 30, int64_t{5} << 30}) {
    const int fd = ::open(path("big").c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    const bool sized = ::ftruncate(fd, size) == 0;
    ::close(fd);
    if (!sized) GTEST_SKIP() << "no sparse file of that size here";
    EXP_RESULT r = exp_run(ectx(), x_call(IOSIZE, {x_text(path("big"))}), 'N');
    double d = 0;
    ectx().num().to_double(&d, r.num);
    EXPECT_EQ(d, static_cast<double>(size));
  }
  // The file is closed again: its slot is free for the next open.
  int32_t slot = -1;
  ASSERT_EQ(io_file_open(rig->context().fm, IO_OPEN{&slot, path("five").c_str(), 'R', 'A', 'S', 0}), 0);
  EXPECT_EQ(slot, 0);
  io_file_close(rig->context().fm, slot);
}

TEST_F(FileFuncs, ListOfAGeneratedTree) {
  // dir: a.txt b.log z.txt, sub/{c.txt, d.log, deep/e.txt}, sub2/f.txt,
  // a link to sub and a link to a.txt.
  spit(path("a.txt"), "");
  spit(path("b.log"), "");
  spit(path("z.txt"), "");
  make_dir("sub");
  make_dir("sub/deep");
  make_dir("sub2");
  make_dir("emptydir");
  spit(path("sub/c.txt"), "");
  spit(path("sub/d.log"), "");
  spit(path("sub/deep/e.txt"), "");
  spit(path("sub2/f.txt"), "");
  ASSERT_EQ(::symlink(path("sub").c_str(), path("linkdir").c_str()), 0);
  ASSERT_EQ(::symlink(path("a.txt").c_str(), path("link.txt").c_str()), 0);
  // A link back up would loop forever if followed.
  ASSERT_EQ(::symlink(dir.c_str(), path("sub/up").c_str()), 0);

  using V = std::vector<std::string>;
  struct CASE {
    std::string filters;
    bool recursive;
    V want;
  };
  const std::vector<CASE> cases = {
      {"*.txt", false, {"a.txt", "link.txt", "z.txt"}},
      {"*.txt", true, {"sub/deep/e.txt", "sub/c.txt", "sub2/f.txt", "a.txt", "link.txt", "z.txt"}},
      {"*.txt|*.log", true,
       {"sub/deep/e.txt", "sub/c.txt", "sub2/f.txt", "a.txt", "link.txt", "z.txt", "sub/d.log", "b.log"}},
      {" *.log | a* ", false, {"b.log", "a.txt"}},
      {"*.log||*.txt", false, {"b.log"}},
      {"?.txt", false, {"a.txt", "z.txt"}},
      {"*.TXT", false, {}},
      {"", false, {"a.txt", "b.log", "link.txt", "linkdir", "z.txt"}},
      {"sub/*.log", false, {"d.log"}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.filters);
    EXPECT_EQ(list(dir, c.filters, c.recursive), c.want);
    EXPECT_EQ(list(dir + "/", c.filters, c.recursive), c.want);
  }
  // Relative names, the current directory for an empty one.
  ASSERT_EQ(dir_set_current(dir.c_str()), 0);
  EXPECT_EQ(list("", "*.log", true), (V{"sub/d.log", "b.log"}));
  EXPECT_EQ(list("sub", "*", true), (V{"deep/e.txt", "c.txt", "d.log", "up"}));
  EXPECT_EQ(list("emptydir", "", true), V{});
  EXPECT_EQ(list("nodir", "", true), V{});
}

TEST_F(FileFuncs, ListMatchesAModelOfTheWalk) {
  // A wider tree: every directory i holds files f<i>_<j>.dat and .txt and
  // two subdirectories down to depth 3; the model lists it the same way.
  std::vector<std::string> want_dat, want_txt;
  std::function<void(const std::string&, int)> grow = [&](const std::string& rel, int depth) {
    const std::string here = rel.empty() ? "" : rel + "/";
    if (depth < 3)
      for (int k = 0; k < 2; ++k) {
        const std::string sub = here + "d" + std::to_string(k);
        make_dir(sub);
        grow(sub, depth + 1);
      }
    for (int j = 0; j < 3; ++j) {
      const std::string stem = here + "f" + std::to_string(depth) + "_" + std::to_string(j);
      spit(path(stem + ".dat"), "");
      spit(path(stem + ".txt"), "");
      want_dat.push_back(stem + ".dat");
      want_txt.push_back(stem + ".txt");
    }
  };
  grow("", 0);
  std::vector<std::string> want = want_dat;
  want.insert(want.end(), want_txt.begin(), want_txt.end());
  EXPECT_EQ(list(dir, "*.dat|*.txt", true), want);
  EXPECT_EQ(want.size(), 90u);
}

TEST_F(FileFuncs, PatternMatching) {
  struct CASE {
    const char* pattern;
    const char* name;
    bool match;
  };
  const CASE cases[] = {
      {"*", "abc", true},        {"*", "", true},          {"", "", true},           {"", "a", false},
      {"a*c", "abbbc", true},    {"a*c", "abcd", false},   {"*.txt", ".txt", true},  {"*.txt", "a.txt.gz", false},
      {"a?c", "abc", true},      {"a?c", "ac", false},     {"**x", "x", true},       {"*a*b", "xaxxab", true},
      {"[ab]", "[ab]", true},    {"[ab]", "a", false},     {"A*", "abc", false},     {"*?", "", false},
  };
  for (const CASE& c : cases) EXPECT_EQ(file_pattern_match(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST_F(FileFuncs, BlobToFile) {
  const std::string bytes("one\0two\r\nthree", 14);
  EXPECT_TRUE(blob_to_file(bytes, path("out.bin") + "  "));
  EXPECT_EQ(slurp(path("out.bin")), bytes);
  EXPECT_EQ(integer(x_call(IOSIZE, {x_text(path("out.bin"))})), 14);
  // Written again: replaced, not appended.
  EXPECT_TRUE(blob_to_file("x", path("out.bin")));
  EXPECT_EQ(slurp(path("out.bin")), "x");
  // No data, a null BLOB, an argument that is not a BLOB, no folder.
  EXPECT_FALSE(blob_to_file("", path("empty.bin")));
  EXPECT_NE(::access(path("empty.bin").c_str(), F_OK), 0);
  rig->current().vars[0].is_null = 1;
  EXPECT_FALSE(logical(x_call(BLB2FILE, {x_var(0, 1), x_text(path("null.bin"))})));
  EXPECT_EQ(ectx().null_count, 0);
  EXPECT_FALSE(logical(x_call(BLB2FILE, {x_text("abc"), x_text(path("alpha.bin"))})));
  EXPECT_FALSE(blob_to_file("x", dir + "/nodir/out.bin"));
  EXPECT_NE(::access(path("alpha.bin").c_str(), F_OK), 0);
}

TEST_F(FileFuncs, DirFirstAndDirNextStepThroughAFolder) {
  constexpr uint16_t DIRFIRST = 255, DIRNEXT = 256;
  // No search open yet.
  EXPECT_EQ(text(x_call(DIRNEXT)), "");
  for (const char* n : {"b.txt", "a.txt", "c.dat", "d.txt"}) spit(path(n), "x");
  EXPECT_EQ(text(x_call(DIRFIRST, {x_text(path("*.txt"))})), "a.txt");
  EXPECT_EQ(text(x_call(DIRNEXT)), "b.txt");
  EXPECT_EQ(text(x_call(DIRNEXT)), "d.txt");
  EXPECT_EQ(text(x_call(DIRNEXT)), "");
  EXPECT_EQ(text(x_call(DIRNEXT)), "");  // the search is closed
  // A new search replaces the open one; a mask that matches nothing.
  EXPECT_EQ(text(x_call(DIRFIRST, {x_text(path("?.dat"))})), "c.dat");
  EXPECT_EQ(text(x_call(DIRFIRST, {x_text(path("*.none"))})), "");
  EXPECT_EQ(text(x_call(DIRNEXT)), "");
  EXPECT_EQ(text(x_call(DIRFIRST, {x_text(dir + "/nodir/*")})), "");
  EXPECT_EQ(text(x_call(DIRFIRST, {x_text("")})), "");
  // A mask without a folder searches the current one.
  ASSERT_EQ(dir_set_current(dir.c_str()), 0);
  EXPECT_EQ(text(x_call(DIRFIRST, {x_text("c*")})), "c.dat");
}

TEST_F(FileFuncs, FileToBlob) {
  constexpr uint16_t FILE2BLB = 216;
  const std::string bytes("one\0two\r\nthree", 14);
  spit(path("in.bin"), bytes);
  const EXP_RESULT r = exp_run(ectx(), x_call(FILE2BLB, {x_text(path("in.bin") + "  ")}), 'O');
  EXPECT_EQ(r.is_null, 0);
  EXPECT_EQ(r.blob, bytes);
  spit(path("empty.bin"), "");
  const EXP_RESULT e = exp_run(ectx(), x_call(FILE2BLB, {x_text(path("empty.bin"))}), 'O');
  EXPECT_EQ(e.is_null, 0);
  EXPECT_EQ(e.blob, "");
  EXPECT_EQ(exp_run(ectx(), x_call(FILE2BLB, {x_text(path("missing.bin"))}), 'O').is_null, 1);
}

// File2Req and Blob2Req add the bytes to the reply output of the request
// the context serves: nothing while no request runs, nothing past the
// reply's cap.
TEST_F(FileFuncs, FilesAndBlobsGoToTheRequestsAnswer) {
  constexpr uint16_t FILE2REQ = 214, BLOB2REQ = 496;
  GCTX& ctx = rig->context();
  ctx.appsrv_make();
  APPSRV_CTX* server = APPSRV_CTX::of(&ctx);
  ASSERT_NE(server, nullptr);
  REPLY_OUT& reply = server->reply;
  reply.begin(false);
  server->running = 1;
  const auto output = [&] { return std::string(reply.data(), reply.length()); };
  spit(path("req.txt"), "answer body");
  ENV_GLOBALS& g = env_globals();
  const char saved = g.activate_requests_server_work;
  // Not serving requests: nothing is attached.
  g.activate_requests_server_work = 'N';
  EXPECT_FALSE(logical(x_call(FILE2REQ, {x_text(path("req.txt"))})));
  EXPECT_EQ(output(), "");
  g.activate_requests_server_work = 'Y';
  EXPECT_TRUE(logical(x_call(FILE2REQ, {x_text(path("req.txt") + " ")})));
  EXPECT_EQ(output(), "answer body");
  EXPECT_FALSE(logical(x_call(FILE2REQ, {x_text(path("missing.txt"))})));
  blob_to_file("", path("unused.bin"));  // variable 1 holds an empty BLOB now
  EXP_RIG_VAR& v = rig->current().vars[0];
  v.blob.length = 3;
  blob_alloc_data(&v.blob);
  std::memcpy(v.blob.data, "b2r", 3);
  v.is_null = 0;
  EXPECT_TRUE(logical(x_call(BLOB2REQ, {x_var(0, 1)})));
  v.is_null = 1;
  EXPECT_FALSE(logical(x_call(BLOB2REQ, {x_var(0, 1)})));
  EXPECT_EQ(ectx().null_count, 0);
  EXPECT_EQ(output(), "answer bodyb2r");
  // Past the reply's cap nothing is added.
  blob_free_data(&v.blob, 1);
  v.blob.length = 3;
  blob_alloc_data(&v.blob);
  std::memcpy(v.blob.data, "b2r", 3);
  v.is_null = 0;
  reply.cap_set(reply.length() + 2);
  EXPECT_FALSE(logical(x_call(BLOB2REQ, {x_var(0, 1)})));
  EXPECT_EQ(output(), "answer bodyb2r");
  // The request is over: the context serves none.
  reply.cap_set(1 << 20);
  server->running = 0;
  EXPECT_FALSE(logical(x_call(BLOB2REQ, {x_var(0, 1)})));
  reply.end();
  EXPECT_EQ(output(), "answer bodyb2r");
  g.activate_requests_server_work = saved;
}

TEST_F(FileFuncs, OpenFileDialog) {
  auto dlg = [&](const std::string& filter, const std::string& initial) {
    return text(x_call(FILEDLG, {x_text(filter), x_text(initial)}));
  };
  // Background mode shows no dialog.
  io.dialog_answer = "/home/u/pick.txt";
  EXPECT_EQ(dlg("*.txt", "/home/u/start.txt"), "");
  EXPECT_EQ(io.dialog_filter, "");
  env_globals().background_mode = 0;
  EXPECT_EQ(dlg("Text|*.txt", "/home/u/start.txt  "), "/home/u/pick.txt");
  EXPECT_EQ(io.dialog_filter, "Text|*.txt");
  EXPECT_EQ(io.dialog_file, "start.txt");
  EXPECT_EQ(io.dialog_dir, "/home/u/");
  // Cancelled: the name stays the initial directory.
  io.dialog_cancels = true;
  EXPECT_EQ(dlg("*.txt", "/home/u/start.txt"), "");
  // Without a directory the whole path is the file part.
  io.dialog_cancels = false;
  io.dialog_answer = "start.txt";
  EXPECT_EQ(dlg("*.txt", "start.txt"), "");
  EXPECT_EQ(io.dialog_dir, "");
  EXPECT_EQ(io.dialog_file, "start.txt");
  io.dialog_answer = "/x/other.txt";
  EXPECT_EQ(dlg("*.txt", "start.txt"), "/x/other.txt");
  // The file part is cut so that filter and file fit in 260 characters.
  const std::string filter(250, 'f');
  dlg(filter, "/d/" + std::string(40, 'n'));
  EXPECT_EQ(io.dialog_filter, filter);
  EXPECT_EQ(io.dialog_file, std::string(9, 'n'));
}

TEST_F(FileFuncs, ObjectFromFile) {
  spit(path("doc.bin"), "data");
  // A file that cannot be made into an object: an empty, null BLOB.
  EXP_RESULT r = exp_run(ectx(), x_call(FILE2OLE, {x_text(path("doc.bin") + " "), x_bool(false)}), 'O');
  EXPECT_EQ(r.type, 'O');
  EXPECT_TRUE(r.is_null);
  EXPECT_EQ(r.blob, "");
  EXPECT_EQ(io.ole_path, path("doc.bin"));
  EXPECT_FALSE(io.ole_link);
  io.ole_bytes = std::string("OLE\0obj", 7);
  r = exp_run(ectx(), x_call(FILE2OLE, {x_text(path("doc.bin")), x_bool(true)}), 'O');
  EXPECT_FALSE(r.is_null);
  EXPECT_EQ(r.blob, io.ole_bytes);
  EXPECT_TRUE(io.ole_link);
}
