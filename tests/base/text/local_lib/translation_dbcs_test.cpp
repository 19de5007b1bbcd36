// Translations cut at the buffer's end never end in half a double-byte
// character (the stand-in library's Shift-JIS lead bytes).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/sys/translation_file.h"
#include "base/text/local_lib.h"
#include "support/trans_fixture.h"

namespace {

TEST(TranslationDbcs, CutTranslationDropsAHalfCharacter) {
  unsetenv("LC_ALL");
  setenv("LANG", "C.UTF-8", 1);
  local_dll_load();
  TRANS_TEST_CTX ctx;
  TRANSLATION_FILE file(ctx.gctx());
  // 510 single bytes, then pairs: byte 511 (index 510) is a lead byte.
  std::string cut(510, 'a');
  for (int i = 0; i < 45; ++i) cut += "\x82\xA0";
  // The lead byte lies at index 509 here, in a pair that ends at 511.
  std::string whole(509, 'a');
  for (int i = 0; i < 45; ++i) whole += "\x82\xA0";
  ASSERT_EQ(file.open(ctx.write("j.trn", {{"Cut", cut}, {"Whole", whole}, {"Short", "\x82\xA0\x82\xA0"}}).c_str()),
            1);
  EXPECT_EQ(std::string(file.translate("Cut", 3)), cut.substr(0, 510));
  EXPECT_EQ(std::string(file.translate("Cut", 3)), cut.substr(0, 510));  // the lowered length is kept
  EXPECT_EQ(std::string(file.translate("Whole", 5)), whole.substr(0, 511));
  EXPECT_EQ(std::string(file.translate("Short", 5)), "\x82\xA0\x82\xA0");
}

}  // namespace
