#include "base/sys/translation_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "base/text/str_hash.h"
#include "platform/loggw.h"
#include "support/env_ini_file.h"
#include "support/trans_fixture.h"

namespace {

// The settings' language list: one language, its file in the folder of
// the context's logical name "TR".
const auto* const g_ini = ::testing::AddGlobalTestEnvironment(new ENV_INI_ENVIRONMENT(
    "[QUARN_ENV]\r\nOwner = Quarn Test\r\n[QUARN_LANGUAGE]\r\nFrancais = %TR%/fr.trn\r\n"));

std::string tr(TRANSLATION_FILE& f, const std::string& text) {
  return f.translate(text.c_str(), static_cast<int32_t>(text.size()));
}

// Two different texts of one hash.
const char* const COLLIDE_A = "Text 30604";
const char* const COLLIDE_B = "Text 41194";

struct Translation : ::testing::Test {
  TRANS_TEST_CTX ctx;
  TRANSLATION_FILE file{ctx.gctx()};
};

TEST_F(Translation, LooksUpEveryStoredTextAndShowsOthersUnchanged) {
  std::vector<TRANS_PAIR> pairs;
  for (int i = 0; i < 300; ++i) pairs.push_back({"Message " + std::to_string(i), "Meldung " + std::to_string(i)});
  pairs.push_back({"Cancel", "Abbrechen"});
  pairs.push_back({"Empty", ""});
  ASSERT_EQ(file.open(ctx.write("de.trn", pairs).c_str()), 1);
  EXPECT_EQ(file.entry_count(), 302);
  for (int i = 0; i < 300; ++i) EXPECT_EQ(tr(file, "Message " + std::to_string(i)), "Meldung " + std::to_string(i));
  EXPECT_EQ(tr(file, "Cancel"), "Abbrechen");
  EXPECT_EQ(tr(file, "Empty"), "");

  // A missing key, a prefix of a stored text, a zero length: the text itself.
  const char* missing = "No such text";
  EXPECT_EQ(file.translate(missing, static_cast<int32_t>(std::strlen(missing))), missing);
  const char* longer = "Cancelled";
  EXPECT_EQ(file.translate(longer, 6), std::string("Abbrechen"));  // its first 6 bytes are "Cancel"
  EXPECT_EQ(file.translate(longer, 5), longer);
  EXPECT_EQ(file.translate(longer, 0), longer);
}

TEST_F(Translation, RecordZeroIsFoundWithoutTheSearch) {
  std::vector<TRANS_PAIR> pairs = {{"alpha", "A"}, {"beta", "B"}, {"gamma", "G"}, {"delta", "D"}};
  ASSERT_EQ(file.open(ctx.write("x.trn", pairs).c_str()), 1);
  const TRANSLATION_FILE::ENTRY* first = file.entry(0);
  ASSERT_NE(first, nullptr);
  for (const auto& p : pairs) {
    if (hash_variant_a(p.source.data(), static_cast<int32_t>(p.source.size())) == first->hash) {
      EXPECT_EQ(tr(file, p.source), p.translation);
    }
  }
  // The search never answers record 0 itself.
  EXPECT_EQ(file.find(first->hash, 0, file.entry_count() - 1), 0);
  EXPECT_EQ(file.find(file.entry(3)->hash, 0, 3), 3);
  EXPECT_EQ(file.find(file.entry(1)->hash, 2, 3), 0);
}

TEST_F(Translation, TextsOfOneHashAreToldApartByTheirSource) {
  ASSERT_EQ(hash_variant_a(COLLIDE_A, 10), hash_variant_a(COLLIDE_B, 10));
  std::vector<TRANS_PAIR> both = {{"x", "1"}, {COLLIDE_A, "first"}, {"y", "2"}, {COLLIDE_B, "second"}, {"z", "3"}};
  ASSERT_EQ(file.open(ctx.write("both.trn", both).c_str()), 1);
  EXPECT_EQ(tr(file, COLLIDE_A), "first");
  EXPECT_EQ(tr(file, COLLIDE_B), "second");

  // Only one of them stored: the other is shown as it is.
  ASSERT_EQ(file.open(ctx.write("one.trn", {{"x", "1"}, {COLLIDE_B, "second"}, {"z", "3"}}).c_str()), 1);
  EXPECT_EQ(tr(file, COLLIDE_A), COLLIDE_A);
  EXPECT_EQ(tr(file, COLLIDE_B), "second");
}

TEST_F(Translation, LongTranslationIsCutTo511Bytes) {
  const std::string long_text(600, 'q');
  ASSERT_EQ(file.open(ctx.write("l.trn", {{"Long", long_text}, {std::string(520, 's'), "never"}}).c_str()), 1);
  EXPECT_EQ(tr(file, "Long"), long_text.substr(0, 511));
  EXPECT_EQ(file.entry(file.entry(0)->translation_length == 511 ? 0 : 1)->translation_length, 511);
  // A source longer than the buffer cannot match.
  EXPECT_EQ(tr(file, std::string(520, 's')), std::string(520, 's'));
}

TEST_F(Translation, FileWithoutRecordsOpensAndTranslatesNothing) {
  ASSERT_EQ(file.open(ctx.write("empty.trn", {}).c_str()), 1);
  EXPECT_TRUE(file.is_open());
  EXPECT_EQ(file.entry_count(), 0);
  EXPECT_EQ(tr(file, "Cancel"), "Cancel");
}

TEST_F(Translation, DamagedFilesLeaveTranslationOff) {
  const std::string good = TRANS_TEST_CTX::build({{"Cancel", "Abbrechen"}, {"OK", "Gut"}});
  const size_t index_start = good.size() - 10 - 2 * 46;
  auto with = [&](size_t at, const std::string& what) {
    std::string b = good;
    b.replace(at, what.size(), what);
    return b;
  };
  struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"count beyond the file", with(good.size() - 10, "00000099")},
      {"count of one more record", with(good.size() - 10, "00000003")},
      {"truncated at the end", good.substr(0, good.size() - 4)},
      {"truncated in the text area", good.substr(10)},
      {"shorter than a trailer", "0000"},
      {"empty", ""},
      {"source offset out of range", with(index_start + 9, "7FFFFFF0")},
      {"translation offset out of range", with(index_start + 46 + 18, "00000FFF")},
      {"source length out of range", with(index_start + 27, "00010000")},
      {"negative offset", with(index_start + 18, "FFFFFFFF")},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(file.open(ctx.write("ok.trn", {{"Cancel", "Abbrechen"}}).c_str()), 1);
    EXPECT_EQ(file.open(ctx.write_bytes("bad.trn", c.bytes).c_str()), 0) << c.name;
    EXPECT_FALSE(file.is_open()) << c.name;
    EXPECT_EQ(file.entry_count(), 0) << c.name;
    EXPECT_EQ(tr(file, "Cancel"), "Cancel") << c.name;
    EXPECT_FALSE(ctx.table.in_use(0)) << c.name;  // the file was closed
  }
  EXPECT_EQ(file.open(ctx.path("missing.trn").c_str()), 0);
}

TEST_F(Translation, NumberFieldsSkipOtherCharacters) {
  std::string b = TRANS_TEST_CTX::build({{"Cancel", "Abbrechen"}});
  b.replace(b.size() - 10, 8, "0x00 0 1");  // still one record
  ASSERT_EQ(file.open(ctx.write_bytes("f.trn", b).c_str()), 1);
  EXPECT_EQ(tr(file, "Cancel"), "Abbrechen");
}

TEST_F(Translation, TextsComeFromTheCopyReadAtOpen) {
  const std::string p = ctx.write("r.trn", {{"Cancel", "Abbrechen"}, {"OK", "Gut"}});
  ASSERT_EQ(file.open(p.c_str()), 1);
  EXPECT_EQ(tr(file, "OK"), "Gut");
  ASSERT_EQ(::truncate(p.c_str(), 3), 0);  // the texts are gone under the open file
  EXPECT_EQ(tr(file, "Cancel"), "Abbrechen");
  EXPECT_TRUE(file.is_open());
  EXPECT_EQ(file.open(p.c_str()), 0);  // opened again, the damaged file leaves translation off
  EXPECT_EQ(tr(file, "OK"), "OK");
  EXPECT_FALSE(ctx.table.in_use(0));
}

TEST_F(Translation, FileLargerThanWhatIsReadWholeIsRefusedWithALogLine) {
  std::vector<std::string> lines;
  loggw_sink previous = loggw_set_sink([&](LOGGW_HANDLE, double, const std::string& line) { lines.push_back(line); });
  // Sparse files of zero bytes: a trailer of no records.
  const std::string at_cap = ctx.write_bytes("cap.trn", "");
  ASSERT_EQ(::truncate(at_cap.c_str(), TRANS_FILE_MAX), 0);
  EXPECT_EQ(file.open(at_cap.c_str()), 1);
  EXPECT_EQ(file.entry_count(), 0);
  EXPECT_TRUE(lines.empty());
  const std::string beyond = ctx.write_bytes("big.trn", "");
  ASSERT_EQ(::truncate(beyond.c_str(), TRANS_FILE_MAX + 1), 0);
  EXPECT_EQ(file.open(beyond.c_str()), 0);
  EXPECT_FALSE(file.is_open());
  EXPECT_FALSE(ctx.table.in_use(0));
  EXPECT_EQ(tr(file, "Cancel"), "Cancel");
  loggw_set_sink(previous);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(beyond), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(std::to_string(TRANS_FILE_MAX + 1)), std::string::npos) << lines[0];
}

TEST_F(Translation, OpenWithoutANameTakesTheCurrentLanguage) {
  ctx.write("fr.trn", {{"Cancel", "Annuler"}});
  ctx.write("de.trn", {{"Cancel", "Abbrechen"}});
  EXPECT_EQ(file.open(nullptr), 0);  // no current language
  ASSERT_EQ(file.open("%TR%/de.trn"), 1);  // logical name translated

  EXPECT_EQ(file.open(nullptr), 0);  // still none: nothing changed
  EXPECT_EQ(tr(file, "Cancel"), "Abbrechen");

  // The settings' language list names the file by the context's logical name.
  ASSERT_TRUE(ctx.language("Francais"));
  ASSERT_EQ(file.open(nullptr), 1);
  EXPECT_EQ(tr(file, "Cancel"), "Annuler");
  EXPECT_TRUE(ctx.table.in_use(0));
  EXPECT_FALSE(ctx.table.in_use(1));  // the earlier file was closed
  file.close();
  EXPECT_FALSE(ctx.table.in_use(0));
  EXPECT_EQ(tr(file, "Cancel"), "Cancel");
}

TEST(TransWriter, ParsesPairsAndRefusesRepeats) {
  std::vector<TRANS_PAIR> pairs;
  std::string error;
  ASSERT_TRUE(trans_pairs_parse("# comment\nCancel\tAbbrechen\r\n\nTab\\there\tZeile\\nzwei\n", &pairs, &error));
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[1].source, "Tab\there");
  EXPECT_EQ(pairs[1].translation, "Zeile\nzwei");
  EXPECT_FALSE(trans_pairs_parse("a\tb\nno tab\n", &pairs, &error));
  EXPECT_NE(error.find("line 2"), std::string::npos);
  std::string bytes;
  EXPECT_FALSE(trans_file_build({{"a", "1"}, {"a", "2"}}, &bytes, &error));
  ASSERT_TRUE(trans_file_build({{"a", "1"}}, &bytes, &error));
  EXPECT_EQ(bytes.size(), 3u + 3u + 46u + 10u);
}

}  // namespace
