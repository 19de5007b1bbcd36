/*
 * Exercises COMP_INFO, the parsed form of a component's stored record: writing and reading it
 * back, refusing damaged bytes, looking items up and withdrawing them. Most tests start from the
 * component that fill() builds and judge the outcome through stored(), which turns a COMP_INFO
 * into its record bytes, so two components count as equal when their bytes match. The tests share
 * no state.
 */
#include "repository/apps/comp_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "repository/app/repos.h"

namespace {

// The writer gets no buffer length, so record_size() must be right beforehand; the end pointer
// shows that size and writer agree to the byte.
std::vector<uint8_t> stored(const COMP_INFO& c) {
  std::vector<uint8_t> r(static_cast<std::size_t>(c.record_size()));
  uint8_t* end = c.record_write(r.data());
  EXPECT_EQ(end, r.data() + r.size());
  return r;
}

void fill(COMP_INFO& c) {
  c.id = 7;
  c.name = "Orders";
  c.description = "order entry";
  c.state = 'M';
  c.immediate = 1;
  c.comp_id = "ORD";
  c.version = "1.2";
  c.set_app_file("orders.ktf");
  c.set_app_db("ORDERDB");
  c.set_text(COMP_TEXT_APPREFIX, "ord");
  c.item_add(COMP_KIND_PRG, 11, "Enter", "enter an order", "k1");
  // This file item comes between the two programs, so the program counts and positions in the
  // tests hold only if items are counted by kind and not by the order of adding.
  c.item_add(COMP_KIND_FILE, 21, "Orders");
  c.item_add(COMP_KIND_PRG, 12, "Print");
  c.item_add(COMP_KIND_RGHT, 31, "Boss");
  c.env_add(5, "value five");
}

TEST(CompInfo, RecordRoundTripsFieldForField) {
  COMP_INFO c;
  fill(c);
  const std::vector<uint8_t> r = stored(c);
  COMP_INFO d;
  ASSERT_EQ(d.record_read(r.data(), r.size()), static_cast<int32_t>(r.size()));
  EXPECT_EQ(d.id, 7u);
  EXPECT_EQ(d.name, "Orders");
  EXPECT_EQ(d.description, "order entry");
  EXPECT_EQ(d.immediate, 1u);
  EXPECT_EQ(d.comp_id, "ORD");
  EXPECT_EQ(d.version, "1.2");
  EXPECT_EQ(d.app_file(), "orders.ktf");
  EXPECT_EQ(d.app_db(), "ORDERDB");
  EXPECT_EQ(d.app_prefix(), "ord");
  EXPECT_EQ(d.kind_count(COMP_KIND_PRG), 2);
  EXPECT_EQ(d.kind_count(COMP_KIND_FILE), 1);
  EXPECT_EQ(d.item_name(COMP_KIND_PRG, 1), "Print");
  EXPECT_EQ(d.env_count(), 1);
  EXPECT_EQ(d.env_setting(0), 5);
  EXPECT_EQ(d.env_value(0), "value five");
  // Comparing the rewritten bytes also covers what the field checks pass over, such as the right
  // and the item descriptions.
  EXPECT_EQ(stored(d), r);
  // The repository's record walk agrees on the length, and keeps the bytes.
  EXPECT_EQ(QUARN_COMP::record_length(r.data(), r.size()), static_cast<int32_t>(r.size()));
  QUARN_COMP q;
  ASSERT_EQ(q.record_read(r.data(), r.size()), static_cast<int32_t>(r.size()));
  COMP_INFO e;
  ASSERT_GT(e.read_from(q), 0);
  EXPECT_EQ(stored(e), r);
}

TEST(CompInfo, EveryCutRecordIsRefused) {
  COMP_INFO c;
  fill(c);
  const std::vector<uint8_t> r = stored(c);
  // The lengths run from 0, the empty record, to one byte short of the whole. A refused read must
  // also leave no half-read programs behind.
  for (std::size_t n = 0; n < r.size(); ++n) {
    COMP_INFO d;
    EXPECT_EQ(d.record_read(r.data(), n), -1) << n;
    EXPECT_EQ(d.kind_count(COMP_KIND_PRG), 0);
  }
}

TEST(CompInfo, ItemTextOutsideThePoolIsRefused) {
  COMP_INFO c;
  fill(c);
  std::vector<uint8_t> r = stored(c);
  // The first item's text position sits 24 bytes into the items.
  const std::size_t items_at = 61 + 6 + 11 + 4 + 3 + 76 + 4 + 3;
  // 100000 lies far beyond the texts of this small component. The record's length is still right,
  // so the position itself has to be checked against the pool.
  bytes::put_le32(r.data() + items_at + 8, 100000);
  COMP_INFO d;
  EXPECT_EQ(d.record_read(r.data(), r.size()), -1);
}

TEST(CompInfo, EmptyComponentHasTheBareSize) {
  COMP_INFO c;
  c.name = "abc";
  c.description = "de";
  c.comp_id = "X";
  c.version = "v1";
  c.set_app_file("f.ktf");
  // Without items, settings or a database name, 61 + 84 fixed bytes and five texts of 3 + 2 + 1 +
  // 2 + 5 bytes remain, 158 in all.
  EXPECT_EQ(c.record_size(), 61 + 3 + 2 + 1 + 2 + 84 + 5);
}

TEST(CompInfo, LookupsByPositionIdAndObject) {
  COMP_INFO c;
  fill(c);
  c.resolve_items([](int32_t kind, const std::string& name) -> uint32_t {
    if (kind == COMP_KIND_PRG) return name == "Enter" ? 101 : name == "Print" ? 102 : 0;
    return kind == COMP_KIND_FILE ? 201 : 0;
  });
  struct CASE {
    int32_t n;
    uint32_t obj, id;
  } cases[] = {{0, 0, 0}, {1, 101, 11}, {2, 102, 12}, {3, 0, 0}};
  // Positions count from 1 here, so 0 and 3 both miss the two programs and give 0. item_name() and
  // kind_start() count from 0 instead.
  for (const CASE& k : cases) {
    EXPECT_EQ(c.item_obj(COMP_KIND_PRG, k.n), k.obj) << k.n;
    EXPECT_EQ(c.item_id(COMP_KIND_PRG, k.n), k.id) << k.n;
  }
  EXPECT_EQ(c.obj_by_id(COMP_KIND_PRG, 12), 102u);
  EXPECT_EQ(c.obj_by_id(COMP_KIND_PRG, 0), 0u);
  EXPECT_EQ(c.id_by_obj(COMP_KIND_PRG, 101), 11u);
  EXPECT_EQ(c.pos_by_obj(COMP_KIND_PRG, 102), 2);
  EXPECT_EQ(c.pos_by_id(COMP_KIND_PRG, 12), 2);
  // Id 12 belongs to a program; looked up among the files it gives 0, as ids are matched within
  // one kind.
  EXPECT_EQ(c.pos_by_id(COMP_KIND_FILE, 12), 0);
  EXPECT_EQ(c.item_obj(COMP_KIND_FILE, 1), 201u);
  // The right's name is not found: it stays unbound.
  EXPECT_EQ(c.item_obj(COMP_KIND_RGHT, 1), 0u);
  EXPECT_EQ(c.kind_count(0), 0);
  EXPECT_EQ(c.kind_count(7), 0);
  int32_t index = -1;
  EXPECT_EQ(c.item_find("Print", COMP_KIND_PRG, &index), 1);
  // The index found counts through the whole item list, not within the kind.
  EXPECT_EQ(index, c.kind_start(COMP_KIND_PRG, 1));
  EXPECT_EQ(c.item_find("Prin", COMP_KIND_PRG, &index), 0);
  EXPECT_EQ(c.item_find("Print", COMP_KIND_FILE, &index), 0);
  char buf[4];
  // Four bytes hold three characters and the terminator; the result is the length after the cut.
  EXPECT_EQ(c.item_name(COMP_KIND_PRG, 0, buf, sizeof buf), 3);
  EXPECT_STREQ(buf, "Ent");
}

TEST(CompInfo, LongDatabaseNameIsCutAndItemTextsFollow) {
  COMP_INFO c;
  fill(c);
  const std::string before = c.item_name(COMP_KIND_PRG, 0);
  const uint32_t pos = c.items()[0u].text_pos;
  c.set_app_db(std::string(200, 'd').c_str());
  EXPECT_EQ(c.app_db(), std::string(128, 'd'));
  // The name grows from the 7 characters of ORDERDB to the limit of 128, so the item texts behind
  // it move by 121. An unshifted position would give the wrong text.
  EXPECT_EQ(c.items()[0u].text_pos, pos + 128 - 7);
  EXPECT_EQ(c.item_name(COMP_KIND_PRG, 0), before);
  EXPECT_EQ(c.app_file(), "orders.ktf");
}

TEST(CompInfo, WithdrawnItemsAnswerNothingAndKeepTheirTexts) {
  COMP_INFO c;
  fill(c);
  // Objects are bound first, so that the zeros further down come from the withdrawal and not from
  // unresolved items.
  c.resolve_items([](int32_t, const std::string&) -> uint32_t { return 5; });
  const std::vector<uint8_t> before = stored(c);
  c.withdraw_items();
  for (int32_t k = 1; k <= 6; ++k) EXPECT_EQ(c.kind_count(k), 0);
  EXPECT_EQ(c.item_obj(COMP_KIND_PRG, 1), 0u);
  EXPECT_EQ(c.obj_by_id(COMP_KIND_PRG, 11), 0u);
  EXPECT_EQ(c.id_by_obj(COMP_KIND_PRG, 5), 0u);
  // Two programs, one file and one right.
  EXPECT_EQ(c.withdrawn().count(), 4u);
  // The record written still holds the items and their texts, whole.
  const std::vector<uint8_t> after = stored(c);
  EXPECT_EQ(after, before);
  COMP_INFO d;
  EXPECT_EQ(d.record_read(after.data(), after.size()), static_cast<int32_t>(after.size()));
}

TEST(CompInfo, PathsCompareWithoutCaseInTheCurrentDirectory) {
  EXPECT_EQ(comp_paths_differ("Main.KTF", "main.ktf"), 0);
  EXPECT_EQ(comp_paths_differ("main.ktf", "other.ktf"), 1);
  // The file names agree; the directory alone makes the paths differ.
  EXPECT_EQ(comp_paths_differ("/tmp/a.ktf", "a.ktf"), 1);
  EXPECT_EQ(comp_file_check("/no/such/file/here.clr"), 3);
}

}  // namespace
