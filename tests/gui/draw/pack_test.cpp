// The resource pack and the picture loader; the engine started with its
// pack and without it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "base/core/fatal.h"
#include "gui/frame/draw/pe_icon.h"
#include "gui/frame/draw/res_library.h"
#include "gui/frame/engine_run.h"
#include "platform/w32/dialog.h"
#include "platform/w32/gdi.h"

using namespace w32;
namespace fs = std::filesystem;

namespace {

// Loads the pack once and walks each id range through its getter, so an entry that is listed but
// does not decode shows up here under its own number. The null checks after the free show that the
// getters do not read the pack again by themselves: a caller must load it first.
TEST(Pack, StartUpLoadsEveryBitmapAndLibraryCursor) {
  ASSERT_TRUE(res_library_load());
  for (int32_t id = RES_BITMAP_FIRST; id < RES_BITMAP_FIRST + RES_BITMAP_COUNT; ++id)
    EXPECT_NE(res_bitmap(id), nullptr) << id;
  for (int32_t n = 0; n < RES_LIB_CURSOR_COUNT; ++n) EXPECT_NE(res_lib_cursor(n), nullptr) << n;
  EXPECT_NE(res_program_icon(false), nullptr);
  EXPECT_NE(res_program_icon(true), nullptr);
  // Every dialog template of the pack reads.
  HWND parent = CreateWindowEx(0, "#32770", "", WS_POPUP, 0, 0, 300, 300, nullptr, nullptr, nullptr, nullptr);
  // Seven templates, 104 to 110. The dialog procedure handles no message, so a null window points
  // at the template or its controls and not at dialog code.
  for (int id = 104; id <= 110; ++id) {
    HWND d = CreateDialogParam(res_library(), MAKEINTRESOURCE(id), parent,
                               [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return FALSE; }, 0);
    EXPECT_NE(d, nullptr) << id;
    if (d) DestroyWindow(d);
  }
  DestroyWindow(parent);
  res_library_free();
  EXPECT_EQ(res_bitmap(211), nullptr);
  EXPECT_EQ(res_lib_cursor(0), nullptr);
  EXPECT_EQ(res_program_icon(false), nullptr);
}

// A handle is read on its first use and kept: later uses get the same one
// until the free; the next load reads it afresh.
TEST(Pack, AHandleIsReadOnceAndKeptUntilTheFree) {
  ASSERT_TRUE(res_library_load());
  HBITMAP b = res_bitmap(215);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(res_bitmap(215), b);
  HCURSOR c = res_lib_cursor(4);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(res_lib_cursor(4), c);
  HICON large = res_program_icon(true);
  ASSERT_NE(large, nullptr);
  EXPECT_EQ(res_program_icon(true), large);
  // The small and the large icon are kept as separate handles; asking for one must not hand back
  // the other.
  EXPECT_NE(res_program_icon(false), large);
  HCURSOR arrow = res_sys_cursor(0);
  ASSERT_NE(arrow, nullptr);
  EXPECT_EQ(res_sys_cursor(0), arrow);
  // The valid bitmap ids end at first + count - 1, so this is the nearest id outside the range.
  // The cursor check below does the same, and -1 tests the lower end.
  EXPECT_EQ(res_bitmap(RES_BITMAP_FIRST + RES_BITMAP_COUNT), nullptr);
  EXPECT_EQ(res_lib_cursor(RES_LIB_CURSOR_COUNT), nullptr);
  EXPECT_EQ(res_sys_cursor(-1), nullptr);
  res_library_free();
  EXPECT_EQ(res_bitmap(215), nullptr);
  // The system cursors are not the pack's: the free leaves them.
  EXPECT_EQ(res_sys_cursor(0), arrow);
  ASSERT_TRUE(res_library_load());
  HBITMAP again = res_bitmap(215);
  ASSERT_NE(again, nullptr);
  BITMAP info{};
  // The new handle is not compared with the old one, since a freed handle's value may come back.
  // Reading its size shows instead that it names a live bitmap.
  EXPECT_GT(GetObject(again, sizeof info, &info), 0);
  res_library_free();
}

// Lists the files mapped into this process, one path for each mapping. Cutting each line at its
// first slash drops addresses and permissions, and lines without a path, such as anonymous memory,
// vanish. Heap growth between two calls therefore does not change the text, while a newly mapped
// library does.
std::string maps() {
  std::ifstream f("/proc/self/maps");
  std::stringstream s;
  s << f.rdbuf();
  std::string out;
  std::string line;
  while (std::getline(s, line)) {
    const size_t slash = line.find('/');
    if (slash != std::string::npos) out += line.substr(slash) + "\n";
  }
  return out;
}

TEST(Pack, AtNamesLookPacksUpAndNeverLoadALibrary) {
  ASSERT_TRUE(res_library_load());
  // A bare number after the @ is looked up in the main pack; with a dot, as in "@qntest.5" below,
  // the part before it names another pack. Bitmaps loaded this way are deleted by the test, unlike
  // those of res_bitmap, which last until the free.
  HBITMAP b = res_bitmap_load("@223", 0, 0);
  ASSERT_NE(b, nullptr);
  BITMAP info{};
  ASSERT_GT(GetObject(b, sizeof info, &info), 0);
  EXPECT_EQ(info.bmWidth, 16);
  gdi_object_delete(b);
  HBITMAP five = res_bitmap_load("@qntest.5", 0, 0);
  ASSERT_NE(five, nullptr);
  GetObject(five, sizeof info, &info);
  EXPECT_EQ(info.bmWidth, 5);
  gdi_object_delete(five);
  // A cursor of the second pack, through the pack loader.
  HINSTANCE test_pack = LoadResourcePack((res_folder() + "/qntest").c_str());
  ASSERT_NE(test_pack, nullptr);
  HCURSOR c = static_cast<HCURSOR>(LoadImage(test_pack, "POINTER", IMAGE_CURSOR, 0, 0, 0));
  EXPECT_NE(c, nullptr);
  DestroyCursor(c);
  FreeResourcePack(test_pack);
  // Taken after the valid loads, so whatever they mapped is already in the list and only the
  // refused names below can make a difference.
  const std::string before = maps();
  EXPECT_EQ(res_bitmap_load("@libc.so.6.x", 0, 0), nullptr);
  EXPECT_EQ(res_icon_load("@libm.so.6.x", 0, 0), nullptr);
  EXPECT_EQ(res_bitmap_load("@../qnresrc.211", 0, 0), nullptr);
  EXPECT_EQ(res_bitmap_load("@nosuchpack.1", 0, 0), nullptr);
  EXPECT_EQ(res_bitmap_load(("@" + std::string(300, 'q') + ".1").c_str(), 0, 0), nullptr);  // longer than 261
  // A pack that exists, but with no entry named after the dot.
  EXPECT_EQ(res_bitmap_load("@qntest.", 0, 0), nullptr);
  EXPECT_EQ(res_bitmap_load("", 0, 0), nullptr);
  EXPECT_EQ(res_bitmap_load(nullptr, 0, 0), nullptr);
  EXPECT_EQ(maps(), before);
  res_library_free();
}

TEST(Pack, AnIconFromAFileOfAnotherKindIsNull) {
  const std::string dir = ::testing::TempDir();
  const std::string txt = dir + "/draw_not_an_icon.exe";
  // The stream is a temporary, closed at the end of this statement, so the text is on disk before
  // the loader opens it. Its 19 bytes start like a program but are shorter than the 64-byte DOS
  // header.
  std::ofstream(txt) << "MZ but nothing more";
  EXPECT_EQ(res_icon_load(txt.c_str(), 0, 0), nullptr);
  EXPECT_EQ(res_icon_load("/etc/hostname", 0, 0), nullptr);
  const std::string ico = QUARN_BUILD_DIR "/resources/qnresrc/program.ico";
  HICON i = res_icon_load(ico.c_str(), 0, 0);
  EXPECT_NE(i, nullptr);
  res_icon_destroy(i);
}

TEST(Pack, TheFirstIconOfAProgramIsReadAsData) {
  const std::string seeds = QUARN_SOURCE_DIR "/tests/fuzz/corpus/pe_icon_fuzz/";
  HICON i = res_icon_load((seeds + "icon.exe").c_str(), 0, 0);
  ASSERT_NE(i, nullptr);
  ICONINFO info{};
  EXPECT_TRUE(GetIconInfo(i, &info));
  BITMAP bm{};
  ASSERT_GT(GetObject(info.hbmColor, sizeof bm, &bm), 0);
  EXPECT_EQ(bm.bmWidth, 32);
  // GetIconInfo hands out bitmaps of its own, which the caller deletes apart from the icon.
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  res_icon_destroy(i);
  for (const char* damaged : {"truncated_rsrc", "bad_data_offset", "huge_count", "self_loop", "mz_only"}) {
    std::ifstream f(seeds + damaged, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // A seed that cannot be opened reads as no bytes, which could give an empty result without
    // testing the damage.
    ASSERT_FALSE(bytes.empty()) << damaged;
    EXPECT_TRUE(pe_first_icon(bytes.data(), bytes.size()).empty()) << damaged;
  }
}

// The engine's folder copied with the build's merge library; the pack
// present or not, changed by the caller.
struct ENGINE_COPY {
  std::string dir;
  // Names a folder that exists only when the copy was made with its pack.
  std::string pack() const { return dir + "/resources/qnresrc"; }
  explicit ENGINE_COPY(bool with_pack) {
    // A writable array, because mkdtemp replaces the X's in place.
    char templ[] = QUARN_BUILD_DIR "/tests/gui/draw/engine_XXXXXX";
    dir = ::mkdtemp(templ);
    fs::copy_file(QUARN_ENGINE_BINARY, dir + "/quarn");
    fs::permissions(dir + "/quarn", fs::perms::owner_all);
    fs::create_symlink(QUARN_BUILD_DIR "/libqnmerge.so", dir + "/libqnmerge.so");
    fs::create_directories(dir + "/resources");
    // Without the pack its files still lie beside the expected place under another name, so only
    // the lookup by name fails.
    fs::copy(QUARN_BUILD_DIR "/resources/qnresrc", dir + (with_pack ? "/resources/qnresrc" : "/resources/qnresrc.away"));
    fs::create_directories(dir + "/run");
    // Neither the control file nor the database exists, so a run that gets past the resource check
    // still ends soon, with a message.
    engine_settings_write(dir + "/run", dir + "/none.kvf", dir + "/none.db");
  }
  ~ENGINE_COPY() {
    // With an error code remove_all reports a failure instead of throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  RUN run() const {
    const std::string command = "cd '" + dir + "/run' && '" + dir + "/quarn' /INI=" + dir + "/run/quarn.ini 2>&1";
    RUN r;
    FILE* p = ::popen(command.c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    // Called once the output is read to its end; pclose waits for the shell and gives its status.
    const int status = ::pclose(p);
    // -1 cannot be mistaken for a real exit code, which is 0 to 255.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
  }
};

TEST(Pack, WithoutItsPackTheEngineStopsWithTheFatalMessage) {
  const ENGINE_COPY away(false);
  const RUN r = away.run();
  EXPECT_EQ(r.code, FATAL_EXIT_CODE) << r.out;
  EXPECT_NE(r.out.find("Missing resources, Cannot continue!!"), std::string::npos) << r.out;
  // With the pack the start-up goes on (to the missing application here).
  const ENGINE_COPY present(true);
  const RUN ok = present.run();
  EXPECT_EQ(ok.out.find("Missing resources"), std::string::npos) << ok.out;
  EXPECT_NE(ok.out.find("quarn: "), std::string::npos) << ok.out;
}

// The start-up checks that the pack names every bitmap and library cursor
// with a file to read; the pictures are decoded when first used, so one
// that does not decode stops no start.
TEST(Pack, TheStartUpNeedsEveryPictureFileAndDecodesNone) {
  struct CASE {
    const char* what;
    std::function<void(const std::string& pack)> change;
    bool stops;
  };
  // Drops lines equal to the whole given text. If none matches, the manifest keeps its entries and
  // the case fails, as the engine then does not stop.
  auto without_line = [](const std::string& pack, const std::string& line) {
    std::ifstream in(pack + "/manifest");
    std::string text, l;
    while (std::getline(in, l))
      if (l != line) text += l + "\n";
    // Closed before the same file is truncated and rewritten.
    in.close();
    std::ofstream(pack + "/manifest", std::ios::trunc) << text;
  };
  const std::vector<CASE> cases = {
      {"a bitmap's file gone", [](const std::string& p) { fs::remove(p + "/b215.bmp"); }, true},
      {"a cursor's file empty", [](const std::string& p) { std::ofstream(p + "/zoom.cur", std::ios::trunc); }, true},
      {"a cursor left out", [&](const std::string& p) { without_line(p, "cursor TableNewDev table_newdev.cur"); }, true},
      {"a bitmap that does not decode",
       [](const std::string& p) { std::ofstream(p + "/b215.bmp", std::ios::trunc) << "not a picture"; }, false},
      {"the icon gone", [](const std::string& p) { fs::remove(p + "/program.ico"); }, false},
  };
  for (const CASE& c : cases) {
    // A new copy for each case, so one case's damage does not reach the next or the build's own
    // pack.
    const ENGINE_COPY copy(true);
    c.change(copy.pack());
    const RUN r = copy.run();
    EXPECT_EQ(r.out.find("Missing resources, Cannot continue!!") != std::string::npos, c.stops) << c.what << ": " << r.out;
    // Where no stop is expected, the "quarn: " line shows that the engine got as far as its own
    // later error and did not just end silently.
    if (c.stops) EXPECT_EQ(r.code, FATAL_EXIT_CODE) << c.what;
    else EXPECT_NE(r.out.find("quarn: "), std::string::npos) << c.what << ": " << r.out;
  }
}

}  // namespace
