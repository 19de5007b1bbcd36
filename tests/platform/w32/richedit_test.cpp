#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/w32/clipboard.h"
#include "platform/w32/ctl/richedit.h"
#include "platform/w32/gdi.h"
#include "platform/w32/input.h"
#include "platform/w32/testing.h"
#include "platform/w32/user.h"
#include "golden.h"
#include "trace.h"

namespace {

using namespace w32;
using namespace w32test;

std::string fixture(const std::string& name) {
  std::ifstream f(std::string(QUARN_TEST_SOURCE_DIR) + "/rtf/" + name, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// A stream callback's source: the bytes handed out in pieces of at most
// `piece`, counting what was asked for.
struct feed {
  const std::string* data;
  size_t at = 0;
  size_t piece = 1 << 30;
  size_t calls = 0;
};
DWORD feed_cb(DWORD_PTR cookie, BYTE* buf, LONG cb, LONG* pcb) {
  auto* f = reinterpret_cast<feed*>(cookie);
  ++f->calls;
  size_t n = std::min({static_cast<size_t>(cb), f->data->size() - f->at, f->piece});
  memcpy(buf, f->data->data() + f->at, n);
  f->at += n;
  *pcb = static_cast<LONG>(n);
  return 0;
}
DWORD sink_cb(DWORD_PTR cookie, BYTE* buf, LONG cb, LONG* pcb) {
  reinterpret_cast<std::string*>(cookie)->append(reinterpret_cast<char*>(buf), static_cast<size_t>(cb));
  *pcb = cb;
  return 0;
}
DWORD failing_cb(DWORD_PTR, BYTE*, LONG, LONG* pcb) {
  *pcb = 0;
  return 77;
}

struct note {
  UINT code;
  CHARRANGE sel{};
  RECT rc{};
};

class Rich : public ::testing::Test {
 protected:
  void SetUp() override {
    traced_class();
    testkit::clear_recorders();
    parent = CreateWindowEx(0, "Traced", "parent", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 20, 20, 460, 340, nullptr,
                            nullptr, nullptr, nullptr);
    SetForegroundWindow(parent);
    testkit::run_until_idle();
    testkit::set_message_hook([this](HWND h, UINT m, WPARAM wp, LPARAM lp) {
      if (h != parent) return;
      std::lock_guard<std::mutex> g(mx);
      if (m == WM_COMMAND) notes.push_back(note{HIWORD(wp)});
      if (m == WM_NOTIFY) {
        auto* hdr = reinterpret_cast<NMHDR*>(lp);
        note n{hdr->code};
        if (hdr->code == EN_SELCHANGE) n.sel = reinterpret_cast<SELCHANGE*>(lp)->chrg;
        if (hdr->code == EN_REQUESTRESIZE) n.rc = reinterpret_cast<REQRESIZE*>(lp)->rc;
        notes.push_back(n);
      }
    });
  }
  void TearDown() override {
    testkit::set_message_hook(nullptr);
    DestroyWindow(parent);
    testkit::run_until_idle();
  }
  HWND make(DWORD style = ES_MULTILINE, int w = 300, int h = 120) {
    HWND e = CreateWindowEx(0, RICHEDIT_CLASS10A, "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | style, 10, 10, w, h,
                            parent, reinterpret_cast<HMENU>(9), nullptr, nullptr);
    testkit::run_until_idle();
    return e;
  }
  std::vector<UINT> codes() {
    std::lock_guard<std::mutex> g(mx);
    std::vector<UINT> out;
    for (auto& n : notes) out.push_back(n.code);
    notes.clear();
    return out;
  }
  std::vector<note> take() {
    std::lock_guard<std::mutex> g(mx);
    std::vector<note> out = notes;
    notes.clear();
    return out;
  }
  static std::string text(HWND e) {
    std::string t(static_cast<size_t>(GetWindowTextLength(e)) + 1, '\0');
    GetWindowText(e, t.data(), static_cast<int>(t.size()));
    t.pop_back();
    return t;
  }
  static LRESULT stream_in(HWND e, const std::string& data, UINT flags = SF_RTF, size_t piece = 1 << 30,
                           feed* out = nullptr) {
    feed f{&data};
    f.piece = piece;
    EDITSTREAM es{reinterpret_cast<DWORD_PTR>(&f), 0, feed_cb};
    LRESULT r = SendMessage(e, EM_STREAMIN, flags, reinterpret_cast<LPARAM>(&es));
    if (out) *out = f;
    return r;
  }
  static std::string stream_out(HWND e, UINT flags = SF_RTF) {
    std::string out;
    EDITSTREAM es{reinterpret_cast<DWORD_PTR>(&out), 0, sink_cb};
    SendMessage(e, EM_STREAMOUT, flags, reinterpret_cast<LPARAM>(&es));
    return out;
  }
  static void select(HWND e, LONG a, LONG b) {
    CHARRANGE cr{a, b};
    SendMessage(e, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&cr));
  }
  static CHARFORMAT char_format(HWND e, LONG a, LONG b) {
    select(e, a, b);
    CHARFORMAT cf{};
    cf.cbSize = sizeof cf;
    SendMessage(e, EM_GETCHARFORMAT, TRUE, reinterpret_cast<LPARAM>(&cf));
    return cf;
  }
  static PARAFORMAT para_format(HWND e, LONG at) {
    select(e, at, at);
    PARAFORMAT pf{};
    pf.cbSize = sizeof pf;
    SendMessage(e, EM_GETPARAFORMAT, 0, reinterpret_cast<LPARAM>(&pf));
    return pf;
  }
  static LONG find(HWND e, const std::string& what) {
    return static_cast<LONG>(text(e).find(what));
  }

  HWND parent = nullptr;
  std::mutex mx;
  std::vector<note> notes;
};

TEST_F(Rich, StructureSizesAreTheSystemsOnes) {
  EXPECT_EQ(sizeof(CHARFORMAT), 60u);
  EXPECT_EQ(sizeof(PARAFORMAT), 156u);
}

TEST_F(Rich, TypingAndFocusNotifyOnlyWhatTheMaskAsks) {
  HWND e = make();
  SetFocus(e);
  testkit::run_until_idle();
  EXPECT_EQ(codes(), (std::vector<UINT>{EN_SETFOCUS}));
  // With no mask, typing tells nothing.
  testkit::type_text("ab");
  testkit::run_until_idle();
  EXPECT_EQ(text(e), "ab");
  EXPECT_TRUE(codes().empty());
  EXPECT_EQ(SendMessage(e, EM_SETEVENTMASK, 0, ENM_CHANGE | ENM_UPDATE | ENM_SELCHANGE), 0);
  EXPECT_EQ(SendMessage(e, EM_GETEVENTMASK, 0, 0), static_cast<LRESULT>(ENM_CHANGE | ENM_UPDATE | ENM_SELCHANGE));
  testkit::type_text("c");
  testkit::run_until_idle();
  std::vector<note> n = take();
  ASSERT_EQ(n.size(), 3u);
  EXPECT_EQ(n[0].code, EN_UPDATE);
  EXPECT_EQ(n[1].code, EN_SELCHANGE);
  EXPECT_EQ(n[1].sel.cpMin, 3);
  EXPECT_EQ(n[1].sel.cpMax, 3);
  EXPECT_EQ(n[2].code, EN_CHANGE);
  // Shift+Left selects: only the selection changes.
  testkit::key(VK_SHIFT, true);
  testkit::key_press(VK_LEFT);
  testkit::key(VK_SHIFT, false);
  testkit::run_until_idle();
  n = take();
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].code, EN_SELCHANGE);
  EXPECT_EQ(n[0].sel.cpMin, 2);
  EXPECT_EQ(n[0].sel.cpMax, 3);
  EXPECT_EQ(SendMessage(e, EM_SELECTIONTYPE, 0, 0), SEL_TEXT);
  // A mask of 0 silences it again and gives the old mask back.
  EXPECT_EQ(SendMessage(e, EM_SETEVENTMASK, 0, 0), static_cast<LRESULT>(ENM_CHANGE | ENM_UPDATE | ENM_SELCHANGE));
  testkit::type_text("Z");
  testkit::run_until_idle();
  EXPECT_EQ(text(e), "abZ");
  EXPECT_TRUE(codes().empty());
  SetFocus(parent);
  testkit::run_until_idle();
  EXPECT_EQ(codes(), (std::vector<UINT>{EN_KILLFOCUS}));
}

TEST_F(Rich, ReadOnlyRefusesTypingAndTheLimitStopsIt) {
  HWND e = make();
  SetFocus(e);
  SendMessage(e, EM_SETREADONLY, 1, 0);
  testkit::type_text("x");
  testkit::run_until_idle();
  EXPECT_EQ(text(e), "");
  SendMessage(e, EM_SETREADONLY, 0, 0);
  SendMessage(e, EM_EXLIMITTEXT, 0, 3);
  SendMessage(e, EM_SETEVENTMASK, 0, ENM_CHANGE);
  codes();
  testkit::type_text("abcd");
  testkit::run_until_idle();
  EXPECT_EQ(text(e), "abc");
  EXPECT_EQ(codes(), (std::vector<UINT>{EN_CHANGE, EN_CHANGE, EN_CHANGE, EN_MAXTEXT}));
  // The default limit is 32767 characters.
  HWND f = make();
  EXPECT_EQ(SendMessage(f, EM_GETLIMITTEXT, 0, 0), 32767);
}

TEST_F(Rich, CharacterFormatsOfASelectionAndMixedOnes) {
  HWND e = make();
  SetWindowText(e, "plain bold tail");
  CHARFORMAT cf{};
  cf.cbSize = sizeof cf;
  cf.dwMask = CFM_BOLD | CFM_SIZE | CFM_FACE | CFM_COLOR;
  cf.dwEffects = CFE_BOLD;
  cf.yHeight = 280;
  cf.crTextColor = RGB(200, 0, 0);
  strcpy(cf.szFaceName, "DejaVu Serif");
  select(e, 6, 10);
  EXPECT_TRUE(SendMessage(e, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&cf)));
  CHARFORMAT got = char_format(e, 6, 10);
  EXPECT_TRUE(got.dwMask & CFM_BOLD);
  EXPECT_TRUE(got.dwEffects & CFE_BOLD);
  EXPECT_EQ(got.yHeight, 280);
  EXPECT_STREQ(got.szFaceName, "DejaVu Serif");
  EXPECT_EQ(got.crTextColor, RGB(200, 0, 0));
  EXPECT_FALSE(got.dwEffects & CFE_AUTOCOLOR);
  // Over plain and bold text the bold, size, face and colour are mixed.
  got = char_format(e, 3, 8);
  EXPECT_FALSE(got.dwMask & CFM_BOLD);
  EXPECT_FALSE(got.dwMask & CFM_SIZE);
  EXPECT_FALSE(got.dwMask & CFM_FACE);
  EXPECT_FALSE(got.dwMask & CFM_COLOR);
  EXPECT_TRUE(got.dwMask & CFM_ITALIC);  // neither is italic
  got = char_format(e, 0, 5);
  EXPECT_TRUE(got.dwMask & CFM_BOLD);
  EXPECT_FALSE(got.dwEffects & CFE_BOLD);
  // An empty selection sets the format typed next.
  SetFocus(e);
  select(e, 15, 15);
  cf.dwMask = CFM_ITALIC;
  cf.dwEffects = CFE_ITALIC;
  SendMessage(e, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&cf));
  testkit::type_text("!");
  testkit::run_until_idle();
  EXPECT_EQ(text(e), "plain bold tail!");
  EXPECT_TRUE(char_format(e, 15, 16).dwEffects & CFE_ITALIC);
  EXPECT_FALSE(char_format(e, 14, 15).dwEffects & CFE_ITALIC);
  // SCF_WORD with an empty selection formats the word around the caret.
  select(e, 1, 1);
  cf.dwMask = CFM_UNDERLINE;
  cf.dwEffects = CFE_UNDERLINE;
  SendMessage(e, EM_SETCHARFORMAT, SCF_SELECTION | SCF_WORD, reinterpret_cast<LPARAM>(&cf));
  EXPECT_TRUE(char_format(e, 0, 5).dwEffects & CFE_UNDERLINE);
  EXPECT_FALSE(char_format(e, 5, 6).dwEffects & CFE_UNDERLINE);
  // A record too small is refused.
  cf.cbSize = 20;
  EXPECT_FALSE(SendMessage(e, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&cf)));
}

TEST_F(Rich, ParagraphFormatsFollowTheirParagraphs) {
  HWND e = make();
  SetWindowText(e, "one\r\ntwo\r\nthree");
  PARAFORMAT pf{};
  pf.cbSize = sizeof pf;
  pf.dwMask = PFM_ALIGNMENT | PFM_NUMBERING | PFM_STARTINDENT | PFM_OFFSET;
  pf.wAlignment = PFA_CENTER;
  pf.wNumbering = PFN_BULLET;
  pf.dxStartIndent = 360;
  pf.dxOffset = 240;
  select(e, 6, 6);  // inside "two"
  EXPECT_TRUE(SendMessage(e, EM_SETPARAFORMAT, 0, reinterpret_cast<LPARAM>(&pf)));
  PARAFORMAT got = para_format(e, 7);
  EXPECT_EQ(got.wAlignment, PFA_CENTER);
  EXPECT_EQ(got.wNumbering, PFN_BULLET);
  EXPECT_EQ(got.dxStartIndent, 360);
  EXPECT_EQ(got.dxOffset, 240);
  EXPECT_EQ(para_format(e, 1).wAlignment, PFA_LEFT);
  EXPECT_EQ(para_format(e, 12).wNumbering, 0);
  // Over two paragraphs that differ the masks say so.
  select(e, 1, 7);
  got.cbSize = sizeof got;
  SendMessage(e, EM_GETPARAFORMAT, 0, reinterpret_cast<LPARAM>(&got));
  EXPECT_FALSE(got.dwMask & PFM_ALIGNMENT);
  EXPECT_FALSE(got.dwMask & PFM_NUMBERING);
  EXPECT_TRUE(got.dwMask & PFM_RIGHTINDENT);
  // PFM_OFFSETINDENT moves the start indent by the amount.
  pf.dwMask = PFM_OFFSETINDENT;
  pf.dxStartIndent = -120;
  select(e, 6, 6);
  SendMessage(e, EM_SETPARAFORMAT, 0, reinterpret_cast<LPARAM>(&pf));
  EXPECT_EQ(para_format(e, 6).dxStartIndent, 240);
  // A break typed inside a paragraph gives both halves its format; joining
  // two keeps the second's.
  SetFocus(e);
  select(e, 6, 6);
  testkit::key_press(VK_RETURN);
  testkit::run_until_idle();
  EXPECT_EQ(text(e), "one\r\nt\r\nwo\r\nthree");
  EXPECT_EQ(para_format(e, 5).wAlignment, PFA_CENTER);
  EXPECT_EQ(para_format(e, 9).wAlignment, PFA_CENTER);
  select(e, 3, 5);
  testkit::key_press(VK_DELETE);
  testkit::run_until_idle();
  EXPECT_EQ(text(e), "onet\r\nwo\r\nthree");
  EXPECT_EQ(para_format(e, 0).wAlignment, PFA_CENTER);
  // Bad values are refused.
  pf.dwMask = PFM_ALIGNMENT;
  pf.wAlignment = 9;
  EXPECT_FALSE(SendMessage(e, EM_SETPARAFORMAT, 0, reinterpret_cast<LPARAM>(&pf)));
}

TEST_F(Rich, FixtureLoadsWithItsFormats) {
  HWND e = make(ES_MULTILINE, 420, 200);
  std::string rtf = fixture("letter.rtf");
  ASSERT_FALSE(rtf.empty());
  feed f;
  stream_in(e, rtf, SF_RTF, 7, &f);  // in small pieces
  EXPECT_EQ(f.at, rtf.size());
  EXPECT_EQ(text(e),
            "Title line\r\n"
            "Dear reader, this is underlined, red and navy bold.\r\n"
            "right\taligned\vsecond line\r\n"
            "a\tb\tc\r\n"
            "bullet one\r\n"
            "bullet two\r\n"
            "gone caf\xC3\xA9 \xE2\x82\xACuro \xEF\x82\xB7\r\n");
  EXPECT_FALSE(SendMessage(e, EM_GETMODIFY, 0, 0));
  CHARFORMAT c = char_format(e, 0, 5);
  EXPECT_TRUE(c.dwEffects & CFE_BOLD);
  EXPECT_EQ(c.yHeight, 320);
  EXPECT_STREQ(c.szFaceName, "Arial");
  EXPECT_EQ(para_format(e, 0).wAlignment, PFA_CENTER);
  LONG reader = find(e, "reader");
  c = char_format(e, reader, reader + 6);
  EXPECT_TRUE(c.dwEffects & CFE_ITALIC);
  EXPECT_STREQ(c.szFaceName, "Times New Roman");
  EXPECT_EQ(c.yHeight, 240);
  EXPECT_FALSE(char_format(e, reader - 5, reader - 1).dwEffects & CFE_ITALIC);
  LONG ul = find(e, "underlined");
  EXPECT_TRUE(char_format(e, ul, ul + 10).dwEffects & CFE_UNDERLINE);
  LONG red = find(e, "red");
  c = char_format(e, red, red + 3);
  EXPECT_EQ(c.crTextColor, RGB(255, 0, 0));
  EXPECT_FALSE(c.dwEffects & CFE_AUTOCOLOR);
  LONG navy = find(e, "navy");
  c = char_format(e, navy, navy + 9);
  EXPECT_EQ(c.crTextColor, RGB(0, 0, 128));
  EXPECT_TRUE(c.dwEffects & CFE_BOLD);
  EXPECT_TRUE(char_format(e, navy + 9, navy + 10).dwEffects & CFE_AUTOCOLOR);
  PARAFORMAT p = para_format(e, reader);
  EXPECT_EQ(p.dxStartIndent, 360);  // \li720 \fi-360
  EXPECT_EQ(p.dxOffset, 360);
  EXPECT_EQ(p.dxRightIndent, 360);
  LONG right = find(e, "right");
  EXPECT_EQ(para_format(e, right).wAlignment, PFA_RIGHT);
  c = char_format(e, right, right + 5);
  EXPECT_STREQ(c.szFaceName, "Courier New");
  EXPECT_EQ(c.yHeight, 200);
  p = para_format(e, find(e, "a\tb"));
  ASSERT_EQ(p.cTabCount, 2);
  EXPECT_EQ(p.rgxTabs[0], 1440);
  EXPECT_EQ(p.rgxTabs[1], 2880);
  EXPECT_EQ(para_format(e, find(e, "bullet one")).wNumbering, PFN_BULLET);
  EXPECT_EQ(para_format(e, find(e, "bullet two")).wNumbering, PFN_BULLET);
  EXPECT_EQ(para_format(e, find(e, "gone")).wNumbering, 0);
  EXPECT_TRUE(char_format(e, find(e, "gone"), find(e, "gone") + 4).dwEffects & CFE_STRIKEOUT);
}

TEST_F(Rich, FixturesRoundTripWithFormatsKept) {
  for (const char* name : {"letter.rtf", "object.rtf"}) {
    SCOPED_TRACE(name);
    HWND a = make(ES_MULTILINE, 420, 200);
    stream_in(a, fixture(name));
    std::string out1 = stream_out(a);
    ASSERT_EQ(out1.rfind("{\\rtf1", 0), 0u);
    HWND b = make(ES_MULTILINE, 420, 200);
    EXPECT_EQ(stream_in(b, out1), static_cast<LRESULT>(text(a).size()));
    EXPECT_EQ(text(b), text(a));
    // Every character's and paragraph's format is the same.
    LONG n = static_cast<LONG>(text(a).size());
    for (LONG i = 0; i < n; ++i) {
      CHARFORMAT x = char_format(a, i, i + 1), y = char_format(b, i, i + 1);
      ASSERT_EQ(x.dwEffects, y.dwEffects) << i;
      ASSERT_EQ(x.yHeight, y.yHeight) << i;
      ASSERT_STREQ(x.szFaceName, y.szFaceName) << i;
      ASSERT_EQ(x.crTextColor, y.crTextColor) << i;
      PARAFORMAT p = para_format(a, i), q = para_format(b, i);
      ASSERT_EQ(p.wAlignment, q.wAlignment) << i;
      ASSERT_EQ(p.wNumbering, q.wNumbering) << i;
      ASSERT_EQ(p.dxStartIndent, q.dxStartIndent) << i;
      ASSERT_EQ(p.dxOffset, q.dxOffset) << i;
      ASSERT_EQ(p.dxRightIndent, q.dxRightIndent) << i;
      ASSERT_EQ(p.cTabCount, q.cTabCount) << i;
    }
    // And writing again gives the same bytes.
    EXPECT_EQ(stream_out(b), out1);
  }
}

TEST_F(Rich, ObjectAndTwentyMegabytesOfBinaryLoadTheTextOnly) {
  HWND e = make();
  EXPECT_EQ(stream_in(e, fixture("object.rtf")), 19);
  EXPECT_EQ(text(e), "Before  After\r\ntail");
  // \bin data holds braces and backslashes that must not count.
  std::string bin(20u << 20, '\0');
  for (size_t i = 0; i < bin.size(); ++i) bin[i] = "{}\\x\0ab"[i % 7];
  std::string rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 start {\\object\\objemb{\\*\\objdata\\bin" +
                    std::to_string(bin.size()) + " " + bin + "}{\\result plain}} end\\par}";
  feed f;
  stream_in(e, rtf, SF_RTF, 1 << 30, &f);
  EXPECT_EQ(f.at, rtf.size());
  EXPECT_EQ(text(e), "start  end\r\n");
  // \bin outside an object is skipped by its length too.
  stream_in(e, "{\\rtf1 a\\bin3 {}}b}");
  EXPECT_EQ(text(e), "ab");
}

TEST_F(Rich, DamagedStreamsGiveTheTextReadSoFar) {
  HWND e = make();
  // Cut short.
  stream_in(e, "{\\rtf1\\ansi hello {\\b wor");
  EXPECT_EQ(text(e), "hello wor");
  // Nested past 100 groups: the text before the 100th.
  std::string deep = "{\\rtf1 top";
  for (int i = 0; i < 150; ++i) deep += "{x";
  deep += "inner";
  for (int i = 0; i < 150; ++i) deep += "}";
  deep += "}";
  stream_in(e, deep);
  EXPECT_EQ(text(e), "top" + std::string(99, 'x'));
  // A \bin longer than the input, a cut escape, a huge parameter.
  stream_in(e, "{\\rtf1 ok\\bin999999999 abc");
  EXPECT_EQ(text(e), "ok");
  stream_in(e, "{\\rtf1 ok\\'4");
  EXPECT_EQ(text(e), "ok");
  stream_in(e, "{\\rtf1 \\fs99999999999999 big\\u99999999999 }");
  EXPECT_EQ(text(e).substr(0, 3), "big");
  // Not RTF at all: the bytes are plain text.
  stream_in(e, "just text\nnext");
  EXPECT_EQ(text(e), "just text\r\nnext");
  // A callback's error is reported and stops the reading.
  EDITSTREAM es{0, 0, failing_cb};
  SendMessage(e, EM_STREAMIN, SF_RTF, reinterpret_cast<LPARAM>(&es));
  EXPECT_EQ(es.dwError, 77u);
  EXPECT_EQ(text(e), "");
}

TEST_F(Rich, TextStreamsAndSelections) {
  HWND e = make();
  EXPECT_EQ(stream_in(e, "line1\nline2", SF_TEXT), 12);
  EXPECT_EQ(text(e), "line1\r\nline2");
  EXPECT_EQ(stream_out(e, SF_TEXT), "line1\r\nline2");
  // Into the selection, formatted.
  select(e, 5, 5);
  stream_in(e, "{\\rtf1 {\\b BOLD}}", SF_RTF | SFF_SELECTION);
  EXPECT_EQ(text(e), "line1BOLD\r\nline2");
  EXPECT_TRUE(char_format(e, 5, 9).dwEffects & CFE_BOLD);
  EXPECT_FALSE(char_format(e, 0, 5).dwEffects & CFE_BOLD);
  EXPECT_TRUE(SendMessage(e, EM_GETMODIFY, 0, 0));
  // The selection streamed out alone.
  select(e, 3, 9);
  EXPECT_EQ(stream_out(e, SF_TEXT | SFF_SELECTION), "e1BOLD");
  std::string part = stream_out(e, SF_RTF | SFF_SELECTION);
  rtf::document d;
  ASSERT_TRUE(rtf::read(part, d));
  EXPECT_EQ(d.text, "e1BOLD");
  EXPECT_FALSE(d.formats[d.cf[0]].effects & CFE_BOLD);
  EXPECT_TRUE(d.formats[d.cf[2]].effects & CFE_BOLD);
}

TEST_F(Rich, UnicodeEscapesUnderASingleByteCodePage) {
  ASSERT_TRUE(SetThreadACP(1252));
  HWND e = make();
  stream_in(e, "{\\rtf1\\ansi caf\\u233? \\'e9t\\'e9}");
  EXPECT_EQ(text(e), "caf\xE9 \xE9t\xE9");
  std::string out = stream_out(e);
  EXPECT_NE(out.find("caf\\u233?"), std::string::npos);
  HWND f = make();
  stream_in(f, out);
  EXPECT_EQ(text(f), text(e));
  SetThreadACP(CP_UTF8);
}

TEST_F(Rich, ClipboardCarriesTheFormats) {
  HWND e = make();
  SetWindowText(e, "xx bold yy");
  CHARFORMAT cf{};
  cf.cbSize = sizeof cf;
  cf.dwMask = CFM_BOLD;
  cf.dwEffects = CFE_BOLD;
  select(e, 3, 7);
  SendMessage(e, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&cf));
  SendMessage(e, WM_COPY, 0, 0);
  ASSERT_TRUE(OpenClipboard(nullptr));
  UINT rtf_fmt = RegisterClipboardFormat("Rich Text Format");
  EXPECT_TRUE(IsClipboardFormatAvailable(rtf_fmt));
  HGLOBAL g = GetClipboardData(CF_TEXT);
  ASSERT_TRUE(g);
  EXPECT_STREQ(static_cast<const char*>(GlobalLock(g)), "bold");
  GlobalUnlock(g);
  CloseClipboard();
  HWND f = make();
  SetWindowText(f, "[]");
  select(f, 1, 1);
  SendMessage(f, WM_PASTE, 0, 0);
  EXPECT_EQ(text(f), "[bold]");
  EXPECT_TRUE(char_format(f, 1, 5).dwEffects & CFE_BOLD);
  EXPECT_FALSE(char_format(f, 0, 1).dwEffects & CFE_BOLD);
  // Cut, then undo (one level) brings it back.
  select(f, 1, 5);
  SendMessage(f, WM_CUT, 0, 0);
  EXPECT_EQ(text(f), "[]");
  EXPECT_TRUE(SendMessage(f, WM_UNDO, 0, 0));
  EXPECT_EQ(text(f), "[bold]");
  EXPECT_TRUE(char_format(f, 1, 5).dwEffects & CFE_BOLD);
}

TEST_F(Rich, RequestResizeTellsTheHeightTheTextNeeds) {
  HWND e = make(ES_MULTILINE, 300, 40);
  CHARFORMAT cf{};
  cf.cbSize = sizeof cf;
  cf.dwMask = CFM_SIZE | CFM_FACE;
  cf.yHeight = 240;  // 12 points: 16 pixels at 96 dpi
  strcpy(cf.szFaceName, "DejaVu Sans");
  SendMessage(e, EM_SETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&cf));
  // The line height of that font, measured on its own.
  HDC dc = GetDC(e);
  HFONT font = CreateFont(-16, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "DejaVu Sans");
  HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRIC tm{};
  GetTextMetrics(dc, &tm);
  SelectObject(dc, old);
  DeleteObject(font);
  ReleaseDC(e, dc);
  SendMessage(e, EM_SETEVENTMASK, 0, ENM_REQUESTRESIZE);
  take();
  SendMessage(e, EM_REQUESTRESIZE, 0, 0);
  std::vector<note> n = take();
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].code, EN_REQUESTRESIZE);
  EXPECT_EQ(n[0].rc.top, 0);
  EXPECT_EQ(n[0].rc.bottom, tm.tmHeight);
  // Three paragraphs: three lines; told as the text grows.
  SetWindowText(e, "a\r\nb\r\nc");
  n = take();
  ASSERT_FALSE(n.empty());
  EXPECT_EQ(n.back().code, EN_REQUESTRESIZE);
  EXPECT_EQ(n.back().rc.bottom, 3 * tm.tmHeight);
  EXPECT_EQ(SendMessage(e, EM_GETLINECOUNT, 0, 0), 3);
  EXPECT_EQ(SendMessage(e, EM_LINEINDEX, 2, 0), 6);
  // A formatting rectangle moves the text.
  RECT r{10, 5, 200, 40};
  SendMessage(e, EM_SETRECT, 0, reinterpret_cast<LPARAM>(&r));
  RECT got{};
  SendMessage(e, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&got));
  EXPECT_EQ(got.left, 10);
  EXPECT_EQ(got.top, 5);
  take();
  SendMessage(e, EM_REQUESTRESIZE, 0, 0);
  n = take();
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].rc.top, 5);
  EXPECT_EQ(n[0].rc.bottom, 5 + 3 * tm.tmHeight);
}

TEST_F(Rich, WordWrapAndAlignmentPaintAtComputedPlaces) {
  HWND e = make(ES_MULTILINE, 200, 100);
  SendMessage(e, EM_SETBKGNDCOLOR, 0, RGB(255, 255, 200));
  CHARFORMAT cf{};
  cf.cbSize = sizeof cf;
  cf.dwMask = CFM_SIZE | CFM_FACE | CFM_COLOR;
  cf.yHeight = 240;
  cf.crTextColor = RGB(0, 0, 255);
  strcpy(cf.szFaceName, "DejaVu Sans Mono");
  SendMessage(e, EM_SETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&cf));
  // Mono: every character is as wide as "M".
  HDC dc = GetDC(e);
  HFONT font = CreateFont(-16, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "DejaVu Sans Mono");
  HGDIOBJ old = SelectObject(dc, font);
  SIZE m{};
  GetTextExtentPoint32(dc, "M", 1, &m);
  TEXTMETRIC tm{};
  GetTextMetrics(dc, &tm);
  SelectObject(dc, old);
  DeleteObject(font);
  ReleaseDC(e, dc);
  // Words that need two lines at 200 pixels.
  int per_line = 200 / m.cx;
  std::string w1(static_cast<size_t>(per_line - 3), 'a'), w2(4, 'b');
  SetWindowText(e, (w1 + " " + w2).c_str());
  EXPECT_EQ(SendMessage(e, EM_GETLINECOUNT, 0, 0), 2);
  EXPECT_EQ(SendMessage(e, EM_LINEINDEX, 1, 0), static_cast<LRESULT>(w1.size() + 1));
  PARAFORMAT pf{};
  pf.cbSize = sizeof pf;
  pf.dwMask = PFM_ALIGNMENT;
  pf.wAlignment = PFA_RIGHT;
  select(e, 0, 0);
  SendMessage(e, EM_SETPARAFORMAT, 0, reinterpret_cast<LPARAM>(&pf));
  select(e, 0, 0);
  testkit::run_until_idle();
  int w, h;
  std::vector<uint32_t> px = testkit::snapshot(e, &w, &h);
  ASSERT_EQ(w, 200);
  auto blue_in = [&](int x0, int x1, int y0, int y1) {
    int n = 0;
    for (int y = std::max(0, y0); y < std::min(h, y1); ++y)
      for (int x = std::max(0, x0); x < std::min(w, x1); ++x) {
        uint32_t p = px[static_cast<size_t>(y * w + x)];
        if ((p & 0xFF) > 0x80 && ((p >> 16) & 0xFF) < 0x80) ++n;
      }
    return n;
  };
  // The background colour where there is no text.
  EXPECT_EQ(px[static_cast<size_t>((h - 2) * w + 2)], 0xFFFFC8u);
  // The second line's four letters sit at the right edge.
  int right_start = 200 - 4 * static_cast<int>(m.cx);
  EXPECT_GT(blue_in(right_start, 200, tm.tmHeight, 2 * tm.tmHeight), 0);
  EXPECT_EQ(blue_in(0, right_start - 1, tm.tmHeight, 2 * tm.tmHeight), 0);
  // Nothing below the two lines.
  EXPECT_EQ(blue_in(0, 200, 2 * tm.tmHeight + 1, h), 0);
  // wParam 1: the system's window colour.
  SendMessage(e, EM_SETBKGNDCOLOR, 1, 0);
  testkit::run_until_idle();
  px = testkit::snapshot(e, &w, &h);
  EXPECT_EQ(px[static_cast<size_t>((h - 2) * w + 2)], GetSysColor(COLOR_WINDOW) & 0xFFFFFF);
}

TEST_F(Rich, FormatRangeOntoAPrinterPagesTheText) {
  HWND e = make();
  std::string body;
  for (int i = 0; i < 200; ++i) body += "Paragraph " + std::to_string(i) + "\r\n";
  SetWindowText(e, body.c_str());
  HDC pdc = CreateDC("WINSPOOL", "Quarn PDF", nullptr, nullptr);
  ASSERT_TRUE(pdc);
  int dpi = GetDeviceCaps(pdc, LOGPIXELSY);
  ASSERT_GT(dpi, 0);
  FORMATRANGE fr{};
  fr.hdc = fr.hdcTarget = pdc;
  fr.rc = RECT{720, 720, 11520, 15120};  // a Letter page less half-inch margins
  fr.rcPage = RECT{0, 0, 12240, 15840};
  fr.chrg = CHARRANGE{0, -1};
  // Pages follow each other until the text is used up.
  std::vector<LONG> starts;
  LONG at = 0, len = static_cast<LONG>(body.size());
  while (at < len && starts.size() < 50) {
    starts.push_back(at);
    fr.chrg.cpMin = at;
    LONG next = static_cast<LONG>(SendMessage(e, EM_FORMATRANGE, TRUE, reinterpret_cast<LPARAM>(&fr)));
    ASSERT_GT(next, at);
    at = next;
  }
  SendMessage(e, EM_FORMATRANGE, FALSE, 0);
  EXPECT_EQ(at, len);
  // 200 lines of a 10 point font (12 with leading, about) on 10 inch pages
  // take a few pages; each starts at a paragraph.
  EXPECT_GE(starts.size(), 2u);
  EXPECT_LE(starts.size(), 5u);
  for (LONG s : starts) EXPECT_TRUE(s == 0 || body.compare(static_cast<size_t>(s) - 2, 2, "\r\n") == 0) << s;
  // Measuring only gives the same page break.
  fr.chrg.cpMin = 0;
  EXPECT_EQ(SendMessage(e, EM_FORMATRANGE, FALSE, reinterpret_cast<LPARAM>(&fr)),
            starts.size() > 1 ? starts[1] : len);
  SendMessage(e, EM_FORMATRANGE, FALSE, 0);
  DeleteDC(pdc);
  // On a bitmap the first line is drawn at the rectangle's place.
  HDC mem = CreateCompatibleDC(nullptr);
  HBITMAP bmp = CreateBitmap(300, 100, 1, 32, nullptr);
  HGDIOBJ old = SelectObject(mem, bmp);
  RECT all{0, 0, 300, 100};
  FillRect(mem, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  int mdpi = GetDeviceCaps(mem, LOGPIXELSX);
  fr.hdc = fr.hdcTarget = mem;
  fr.rc = RECT{MulDiv(40, 1440, mdpi), MulDiv(30, 1440, mdpi), MulDiv(300, 1440, mdpi), MulDiv(100, 1440, mdpi)};
  fr.chrg = CHARRANGE{0, 9};
  SendMessage(e, EM_FORMATRANGE, TRUE, reinterpret_cast<LPARAM>(&fr));
  SendMessage(e, EM_FORMATRANGE, FALSE, 0);
  std::vector<uint32_t> px(300 * 100);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = 300;
  bi.bmiHeader.biHeight = -100;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  SelectObject(mem, old);
  GetDIBits(mem, bmp, 0, 100, px.data(), &bi, DIB_RGB_COLORS);
  int dark_inside = 0, dark_outside = 0;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 300; ++x) {
      bool dark = (px[static_cast<size_t>(y * 300 + x)] & 0xFF) < 0x80;
      bool inside = x >= 40 && y >= 30 && y < 30 + 20;
      (inside ? dark_inside : dark_outside) += dark;
    }
  EXPECT_GT(dark_inside, 10);
  EXPECT_EQ(dark_outside, 0);
  DeleteObject(bmp);
  DeleteDC(mem);
}

TEST_F(Rich, ReaderTakesFontsColoursAndSpecials) {
  rtf::document d;
  ASSERT_TRUE(rtf::read("{\\rtf1{\\fonttbl{\\f0\\fnil Alpha;}{\\f3\\froman Beta;}}{\\colortbl;\\red1\\green2\\blue3;}"
                        "\\f3\\cf1 x\\~y\\emdash\\{\\}\\\\\\plain z}",
                        d));
  EXPECT_EQ(d.text, "x\xC2\xA0y\xE2\x80\x94{}\\z");
  EXPECT_EQ(d.formats[d.cf[0]].face, "Beta");
  EXPECT_EQ(d.formats[d.cf[0]].color, RGB(1, 2, 3));
  EXPECT_FALSE(d.formats[d.cf[0]].effects & CFE_AUTOCOLOR);
  EXPECT_EQ(d.formats[d.cf.back()].face, "Alpha");  // \plain: the default font
  EXPECT_TRUE(d.formats[d.cf.back()].effects & CFE_AUTOCOLOR);
  // Unknown destinations marked \* are skipped; surrogate pairs join.
  ASSERT_TRUE(rtf::read("{\\rtf1 a{\\*\\unknown {nested} text}b\\u-10179?\\u-8704?}", d));
  EXPECT_EQ(d.text, "ab\xF0\x9F\x98\x80");
  // The writer escapes what the reader reads back.
  rtf::document w;
  w.append("{a}\\b\tc\vd\r\n\xF0\x9F\x98\x80", 0);
  rtf::document back;
  ASSERT_TRUE(rtf::read(rtf::write(w), back));
  EXPECT_EQ(back.text, w.text);
}

// The caret's client x at a position (the control has the focus).
int caret_at(HWND e, LONG pos) {
  CHARRANGE cr{pos, pos};
  SendMessage(e, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&cr));
  POINT p{};
  GetCaretPos(&p);
  return p.x;
}

void set_para(HWND e, DWORD mask, WORD effects, WORD align = PFA_LEFT, LONG start = 0) {
  PARAFORMAT pf{};
  pf.cbSize = sizeof pf;
  pf.dwMask = mask;
  pf.wEffects = effects;
  pf.wAlignment = align;
  pf.dxStartIndent = start;
  CHARRANGE all{0, -1};
  SendMessage(e, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&all));
  SendMessage(e, EM_SETPARAFORMAT, 0, reinterpret_cast<LPARAM>(&pf));
}

TEST_F(Rich, RightToLeftParagraphsAreLaidFromTheRight) {
  HWND e = make(ES_MULTILINE, 300, 120);
  SetWindowText(e, "abc!");
  SetFocus(e);
  testkit::run_until_idle();
  int l[5];
  for (LONG i = 0; i <= 4; ++i) l[i] = caret_at(e, i);
  EXPECT_EQ(l[0], 0);
  for (int i = 0; i < 4; ++i) EXPECT_LT(l[i], l[i + 1]);
  // Right to left: "!abc" at the right edge (the sign, neutral, takes the
  // paragraph's direction).
  set_para(e, PFM_RTLPARA, PFE_RTLPARA);
  EXPECT_EQ(para_format(e, 0).wEffects & PFE_RTLPARA, PFE_RTLPARA);
  int r[5];
  for (LONG i = 0; i <= 4; ++i) r[i] = caret_at(e, i);
  EXPECT_EQ(r[3], 300);  // after "c": the start side's edge
  EXPECT_LT(r[4], r[0]);  // the end: left of "!"
  for (int i = 0; i < 3; ++i) EXPECT_LT(r[i], r[i + 1]);
  EXPECT_EQ(r[0] - r[4], l[4] - l[3]);  // the sign's width
  // The start indent is taken from the right; left alignment is the start
  // side's, right alignment the far side's.
  set_para(e, PFM_STARTINDENT, PFE_RTLPARA, PFA_LEFT, 720);
  int indent = MulDiv(720, 96, 1440);
  EXPECT_EQ(caret_at(e, 3), 300 - indent);
  set_para(e, PFM_ALIGNMENT, PFE_RTLPARA, PFA_RIGHT);
  EXPECT_EQ(caret_at(e, 4), 0);
  // Hebrew words (UTF-8, the thread's code page) read from the right: the
  // first word at the right edge, the second left of it.
  SetWindowText(e, "\xD7\x90\xD7\x91 \xD7\x92\xD7\x93");
  set_para(e, PFM_RTLPARA | PFM_ALIGNMENT | PFM_STARTINDENT, PFE_RTLPARA, PFA_LEFT, 0);
  int h0 = caret_at(e, 0), h4 = caret_at(e, 4), h5 = caret_at(e, 5), h9 = caret_at(e, 9);
  EXPECT_EQ(h0, 300);
  EXPECT_GT(h0, h4);
  EXPECT_GT(h4, h5);  // the space
  EXPECT_GT(h5, h9);
  // Drawn where the caret says: the first word's selection right of the
  // second's.
  auto span = [&](LONG a, LONG b) {
    select(e, a, b);
    return highlight_span(e);
  };
  auto first = span(0, 4), second = span(5, 9);
  ASSERT_GE(first.first, 0);
  ASSERT_GE(second.first, 0);
  EXPECT_GT(first.first, second.second);
  EXPECT_GE(first.first, h4 - 1);
  EXPECT_LE(second.first, h9 + 1);
  // A click at the left end of the line gives its logical end.
  POINT p{h9 + 1, 5};
  ClientToScreen(e, &p);
  testkit::click(p.x, p.y);
  testkit::run_until_idle();
  CHARRANGE cr{};
  SendMessage(e, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&cr));
  EXPECT_EQ(cr.cpMin, 9);
  EXPECT_EQ(cr.cpMax, 9);
  // The direction goes out and comes back with the text.
  std::string rtf = stream_out(e);
  EXPECT_NE(rtf.find("\\rtlpar"), std::string::npos);
  SetWindowText(e, "");
  stream_in(e, rtf);
  EXPECT_EQ(para_format(e, 0).wEffects & PFE_RTLPARA, PFE_RTLPARA);
  EXPECT_EQ(caret_at(e, 0), 300);
}

TEST_F(Rich, DoubleClickSelectsTheWordAndItsSpaces) {
  HWND e = make(ES_MULTILINE, 300, 120);
  SetWindowText(e, "hello, world  again\r\nnext line");
  SendMessage(e, EM_SETEVENTMASK, 0, ENM_SELCHANGE);
  SetFocus(e);
  int x_w = caret_at(e, 9), x_comma = caret_at(e, 6) - 1, x_n = caret_at(e, 23);
  POINT c{};
  GetCaretPos(&c);  // on the second line
  int y2 = c.y + 3;
  select(e, 0, 0);
  testkit::run_until_idle();
  take();
  auto dbl = [&](int x, int y) {
    POINT p{x, y};
    ClientToScreen(e, &p);
    testkit::click(p.x, p.y);
    testkit::click(p.x, p.y);
    testkit::run_until_idle();
    CHARRANGE cr{};
    SendMessage(e, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&cr));
    return std::pair<LONG, LONG>{cr.cpMin, cr.cpMax};
  };
  EXPECT_EQ(dbl(x_w, 5), (std::pair<LONG, LONG>{7, 14}));  // "world  "
  // The press put the caret in the word, the double click took the word.
  std::vector<note> n = take();
  ASSERT_FALSE(n.empty());
  EXPECT_EQ(n.back().code, static_cast<UINT>(EN_SELCHANGE));
  EXPECT_EQ(n.back().sel.cpMin, 7);
  EXPECT_EQ(n.back().sel.cpMax, 14);
  EXPECT_EQ(dbl(x_comma, 5), (std::pair<LONG, LONG>{5, 7}));  // the sign and its space
  EXPECT_EQ(dbl(x_n, y2), (std::pair<LONG, LONG>{21, 26}));    // "next ", on its own paragraph
}

TEST_F(Rich, FormatRangeMeasuresOnTheTargetAndDrawsOnTheContext) {
  HWND e = make();
  std::string body;
  for (int i = 0; i < 120; ++i) body += "Line " + std::to_string(i) + " of the text\r\n";
  SetWindowText(e, body.c_str());
  HDC pdc = CreateDC("WINSPOOL", "Quarn PDF", nullptr, nullptr);
  ASSERT_TRUE(pdc);
  HDC mem = CreateCompatibleDC(nullptr);
  HBITMAP bmp = CreateBitmap(400, 600, 1, 32, nullptr);
  HGDIOBJ old = SelectObject(mem, bmp);
  RECT all{0, 0, 400, 600};
  FillRect(mem, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  int mdpi = GetDeviceCaps(mem, LOGPIXELSY);
  ASSERT_NE(mdpi, GetDeviceCaps(pdc, LOGPIXELSY));
  auto page_end = [&](HDC dc, HDC target, BOOL render, RECT rc) {
    FORMATRANGE fr{};
    fr.hdc = dc;
    fr.hdcTarget = target;
    fr.rc = rc;
    fr.rcPage = rc;
    fr.chrg = CHARRANGE{0, -1};
    LRESULT r = SendMessage(e, EM_FORMATRANGE, render, reinterpret_cast<LPARAM>(&fr));
    SendMessage(e, EM_FORMATRANGE, FALSE, 0);
    return r;
  };
  // A page of 40 by 600 pixels of the bitmap, in twips.
  RECT rc{MulDiv(20, 1440, mdpi), MulDiv(10, 1440, mdpi), MulDiv(380, 1440, mdpi), MulDiv(590, 1440, mdpi)};
  LRESULT on_printer = page_end(pdc, pdc, FALSE, rc);
  LRESULT on_bitmap = page_end(mem, mem, FALSE, rc);
  ASSERT_NE(on_printer, on_bitmap);  // the two resolutions fit other line counts
  // Drawn on the bitmap for the printer: the printer's page break.
  EXPECT_EQ(page_end(mem, pdc, TRUE, rc), on_printer);
  // A null target is the drawing context.
  EXPECT_EQ(page_end(mem, nullptr, FALSE, rc), on_bitmap);
  SelectObject(mem, old);
  std::vector<uint32_t> px(400 * 600);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = 400;
  bi.bmiHeader.biHeight = -600;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  GetDIBits(mem, bmp, 0, 600, px.data(), &bi, DIB_RGB_COLORS);
  // The text, scaled to the bitmap's pixels, lies inside the rectangle and
  // reaches near its bottom (the printer's lines, scaled, fill the page).
  int dark_inside = 0, dark_outside = 0, lowest = 0;
  for (int y = 0; y < 600; ++y)
    for (int x = 0; x < 400; ++x) {
      bool dark = (px[static_cast<size_t>(y * 400 + x)] & 0xFF) < 0x80;
      bool inside = x >= 20 && x < 380 && y >= 10 && y < 590;
      (inside ? dark_inside : dark_outside) += dark;
      if (dark) lowest = std::max(lowest, y);
    }
  EXPECT_GT(dark_inside, 1000);
  EXPECT_EQ(dark_outside, 0);
  EXPECT_GT(lowest, 540);
  DeleteObject(bmp);
  DeleteDC(mem);
  DeleteDC(pdc);
}

}  // namespace
