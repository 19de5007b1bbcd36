/*
 * Runs MessageBox without a user: the callback given to set_modal_driver is called while the box
 * is open, and the button id it returns becomes the answer. The fixture makes one owner window per
 * test and clears the recorders first, so the beeps and unanswered boxes a test counts are its
 * own. TearDown removes the driver before anything else, because the callback may hold references
 * to locals of the test that has just ended.
 */
#include <gtest/gtest.h>

#include "platform/w32/input.h"
#include "platform/w32/testing.h"
#include "platform/w32/user.h"
#include "trace.h"

namespace {

using namespace w32;
using namespace w32test;

class Boxes : public ::testing::Test {
 protected:
  void SetUp() override {
    traced_class();
    testkit::clear_recorders();
    owner = CreateWindowEx(0, "Traced", "owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 300, 200, nullptr, nullptr,
                           nullptr, nullptr);
    testkit::run_until_idle();
  }
  void TearDown() override {
    testkit::set_modal_driver(nullptr);
    DestroyWindow(owner);
    testkit::run_until_idle();
  }
  HWND owner = nullptr;
};

TEST_F(Boxes, TheDriverAnswersNoAndTheOwnerIsDisabledMeanwhile) {
  std::vector<testkit::modal_info> seen;
  bool owner_enabled = true;
  testkit::set_modal_driver([&](const testkit::modal_info& m) {
    seen.push_back(m);
    owner_enabled = IsWindowEnabled(owner);
    EXPECT_TRUE(IsWindowVisible(m.hwnd));
    EXPECT_EQ(GetWindow(m.hwnd, GW_OWNER), owner);
    return IDNO;
  });
  int r = MessageBox(owner, "Save the changes?", "Quarn", MB_YESNOCANCEL | MB_ICONQUESTION);
  EXPECT_EQ(r, IDNO);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].kind, "MessageBox");
  EXPECT_EQ(seen[0].caption, "Quarn");
  EXPECT_EQ(seen[0].text, "Save the changes?");
  EXPECT_FALSE(owner_enabled);
  EXPECT_TRUE(IsWindowEnabled(owner));
  EXPECT_FALSE(IsWindow(seen[0].hwnd));
  EXPECT_EQ(GetActiveWindow(), owner);
  EXPECT_TRUE(testkit::unanswered_modals().empty());
  std::vector<std::string> beeps = testkit::beeps();
  ASSERT_EQ(beeps.size(), 1u);
  // The icon bits choose the sound: MB_ICONQUESTION is 0x20, recorded in decimal as 32.
  EXPECT_EQ(beeps[0], "MessageBeep(32)");
}

TEST_F(Boxes, KeysAnswerThroughTheBoxItself) {
  struct key_case {
    UINT type;
    int vk;
    int want;
  };
  // Enter takes the default button, which is the first (Yes) unless MB_DEFBUTTON2 moves it to the
  // second (No).
  const key_case cases[] = {{MB_YESNO, 'N', IDNO},          {MB_YESNO, VK_RETURN, IDYES},
                            {MB_YESNO | MB_DEFBUTTON2, VK_RETURN, IDNO}, {MB_OKCANCEL, VK_ESCAPE, IDCANCEL},
                            {MB_ABORTRETRYIGNORE, 'R', IDRETRY}};
  for (const key_case& c : cases) {
    // The driver presses the key instead of naming the answer.
    testkit::set_modal_driver([&](const testkit::modal_info&) {
      testkit::key_press(c.vk);
      return 0;  // no button has id 0: only the key answers
    });
    EXPECT_EQ(MessageBox(owner, "?", "k", c.type), c.want) << c.type << " " << c.vk;
  }
}

TEST_F(Boxes, WithoutADriverTheBoxFailsAtOnceAndIsCounted) {
  EXPECT_EQ(MessageBox(owner, "Nobody answers", "Lonely", MB_OK), 0);
  EXPECT_EQ(GetLastError(), ERROR_NO_MODAL_ANSWER);
  std::vector<std::string> u = testkit::unanswered_modals();
  ASSERT_EQ(u.size(), 1u);
  EXPECT_EQ(u[0], "MessageBox: Lonely");
  // A box that fails must not leave its owner disabled.
  EXPECT_TRUE(IsWindowEnabled(owner));
}

TEST_F(Boxes, NestedBoxesStopAtTheDepthLimit) {
  int depth = 0;
  testkit::set_modal_driver([&](const testkit::modal_info&) {
    ++depth;
    int inner = MessageBox(nullptr, "again", "nest", MB_OK);
    // Sixteen drivers nest; the seventeenth MessageBox returns 0 without calling the driver. The
    // innermost driver turns that 0 into IDOK, and each outer level passes IDOK on.
    return inner == 0 ? IDOK : inner;
  });
  EXPECT_EQ(MessageBox(owner, "deep", "nest", MB_OK), IDOK);
  EXPECT_EQ(depth, 16);
  std::vector<std::string> u = testkit::unanswered_modals();
  ASSERT_EQ(u.size(), 1u);
  EXPECT_EQ(u[0], "MessageBox: too deep: nest");
}

TEST_F(Boxes, BeepChecksItsFrequency) {
  EXPECT_TRUE(Beep(440, 100));
  EXPECT_FALSE(Beep(10, 100));
  // The refused 10 Hz call leaves no entry.
  EXPECT_EQ(testkit::beeps(), std::vector<std::string>{"Beep(440, 100)"});
}

}  // namespace
