#include "base/core/containers.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "base/core/counted_array.h"
#include "base/core/memory.h"
#include "base/text/mstring.h"

namespace {

struct ITEM {
  int32_t a;
  int32_t b = 7;  // shows that the default constructor ran on new elements
};

// Counts live instances, to show that removed elements are destroyed.
struct TRACKED {
  static int live;
  int32_t v = 0;
  TRACKED() { ++live; }
  ~TRACKED() { --live; }
};
int TRACKED::live = 0;

template <class T>
int32_t capacity_elems(const VEC_TMPL<T>& v) {
  return v.data() ? mem_block_len(v.data()) / static_cast<int32_t>(sizeof(T)) : 0;
}

template <class T>
std::vector<int32_t> values(VEC_TMPL<T>& v) {
  std::vector<int32_t> out;
  for (uint32_t i = 0; i < v.count(); ++i) out.push_back(v.at(i)->a);
  return out;
}

}  // namespace

TEST(VecTmpl, GrowsByTwentyElements) {
  VEC_TMPL<ITEM> v;
  EXPECT_EQ(v.data(), nullptr);
  ITEM* first = v.append();
  EXPECT_EQ(first->b, 7);
  EXPECT_EQ(capacity_elems(v), 21);
  for (int i = 1; i < 21; ++i) v.append()->a = i;
  EXPECT_EQ(capacity_elems(v), 21);
  v.append();  // the 22nd element
  EXPECT_EQ(capacity_elems(v), 42);
  EXPECT_EQ(v.count(), 22u);

  VEC_TMPL<ITEM> sized(5);
  EXPECT_EQ(sized.count(), 5u);
  EXPECT_EQ(capacity_elems(sized), 5);
  EXPECT_EQ(sized.at(4)->b, 7);
  sized.append();
  EXPECT_EQ(capacity_elems(sized), 26);
}

TEST(VecTmpl, SpliceEditsAndReleases) {
  VEC_TMPL<ITEM> v;
  for (int i = 0; i < 5; ++i) v.append()->a = i;
  ITEM* at = v.splice(1, 2, 1);  // 0 _ 3 4
  EXPECT_EQ(at, v.at(1));
  EXPECT_EQ(at->a, 0);
  EXPECT_EQ(at->b, 7);
  at->a = 9;
  EXPECT_EQ(values(v), (std::vector<int32_t>{0, 9, 3, 4}));
  v.splice(0, 0, 2);
  EXPECT_EQ(values(v), (std::vector<int32_t>{0, 0, 0, 9, 3, 4}));
  v.splice(v.count(), 0, 1)->a = 5;  // at the count: appends
  EXPECT_EQ(values(v), (std::vector<int32_t>{0, 0, 0, 9, 3, 4, 5}));
  EXPECT_THROW(v.splice(v.count() + 1, 0, 1), VEC_TMPL<ITEM>::ILLEGAL_BOUNDERY);
  EXPECT_THROW(v.splice(5, 3, 0), VEC_TMPL<ITEM>::ILLEGAL_BOUNDERY);  // more removed than exist
  const int32_t cap = capacity_elems(v);
  v.splice(0, 6, 0);
  EXPECT_EQ(capacity_elems(v), cap);  // never shrinks while it holds elements
  EXPECT_EQ(v.splice(0, v.count(), 0), nullptr);
  EXPECT_EQ(v.data(), nullptr);
  EXPECT_EQ(v.count(), 0u);
  v.append()->a = 1;
  EXPECT_EQ(capacity_elems(v), 21);
}

TEST(VecTmpl, AccessOutsideTheElementsThrows) {
  VEC_TMPL<ITEM> v;
  EXPECT_THROW(v.at(0), VEC_TMPL<ITEM>::ILLEGAL_BOUNDERY);
  EXPECT_THROW(v.at(0u), VEC_TMPL<ITEM>::ILLEGAL_BOUNDERY);
  v.append();
  v.append();
  EXPECT_NO_THROW(v.at(1));
  EXPECT_THROW(v.at(2), VEC_TMPL<ITEM>::ILLEGAL_BOUNDERY);
  EXPECT_THROW(v.at(-1), VEC_TMPL<ITEM>::ILLEGAL_BOUNDERY);
  EXPECT_THROW(v.at(int64_t{1} << 32), VEC_TMPL<ITEM>::ILLEGAL_BOUNDERY);
  const VEC_TMPL<ITEM>& c = v;
  EXPECT_THROW(c.at(std::size_t{2}), VEC_TMPL<ITEM>::ILLEGAL_BOUNDERY);
  EXPECT_THROW(v[5], VEC_TMPL<ITEM>::ILLEGAL_BOUNDERY);
  // Each instance has its own exception type.
  static_assert(!std::is_same_v<VEC_TMPL<ITEM>::ILLEGAL_BOUNDERY, VEC_TMPL<Mstring>::ILLEGAL_BOUNDERY>);
  bool caught_other = false;
  try {
    v.at(9);
  } catch (VEC_TMPL<Mstring>::ILLEGAL_BOUNDERY&) {
    caught_other = true;
  } catch (VEC_TMPL<ITEM>::ILLEGAL_BOUNDERY&) {
  }
  EXPECT_FALSE(caught_other);
}

TEST(VecTmpl, ElementsAreDestroyedAndOwnedStringsSurviveMoves) {
  {
    VEC_TMPL<TRACKED> v(3);
    EXPECT_EQ(TRACKED::live, 3);
    v.splice(1, 1, 0);
    EXPECT_EQ(TRACKED::live, 2);
    v.splice(0, 0, 4);
    EXPECT_EQ(TRACKED::live, 6);
  }
  EXPECT_EQ(TRACKED::live, 0);

  VEC_TMPL<Mstring> names;
  for (int i = 0; i < 30; ++i) names.append()->assign(std::to_string(i).c_str());
  names.splice(0, 0, 1)->assign("first");
  names.splice(10, 5, 0);
  EXPECT_STREQ(names.at(0)->c_str(), "first");
  EXPECT_STREQ(names.at(10)->c_str(), "14");
  EXPECT_STREQ(names.at(names.count() - 1)->c_str(), "29");
}

TEST(VecTmplPtrs, SlotsOfPointerSize) {
  VEC_TMPL_PTRS<ITEM> p;
  EXPECT_THROW(p.at(0), VEC_TMPL_PTRS<ITEM>::ILLEGAL_BOUNDERY);
  ITEM items[3];
  for (auto& it : items) {
    ITEM** slot = p.append();
    EXPECT_EQ(*slot, nullptr);
    *slot = &it;
  }
  EXPECT_EQ(p.count(), 3u);
  EXPECT_EQ(*p.at(2), &items[2]);
  // The first slot brought headroom for ten more pointers.
  EXPECT_EQ(mem_block_len(p.at(0)), static_cast<int32_t>(11 * sizeof(void*)));
  EXPECT_THROW(p.at(3), VEC_TMPL_PTRS<ITEM>::ILLEGAL_BOUNDERY);
  EXPECT_THROW(p.at(-1), VEC_TMPL_PTRS<ITEM>::ILLEGAL_BOUNDERY);
}

TEST(QnStack, GrowsByFiftyAndOnlyAnEmptyPopThrows) {
  QN_STACK<int> s;
  EXPECT_EQ(s.capacity(), 50);
  EXPECT_THROW(s.pop(), QN_STACK<int>::ILLEGAL_BOUNDERY);
  for (int i = 0; i < 49; ++i) s.push(i);
  EXPECT_EQ(s.capacity(), 50);
  s.push(49);  // the 50th entry fills the array: room for 100
  EXPECT_EQ(s.capacity(), 100);
  for (int i = 50; i < 1000; ++i) s.push(i);
  EXPECT_EQ(s.count(), 1000);
  EXPECT_EQ(s.capacity(), 1050);
  for (int i = 999; i >= 0; --i) ASSERT_EQ(s.pop(), i);
  EXPECT_THROW(s.pop(), QN_STACK<int>::ILLEGAL_BOUNDERY);

  QN_STACK<std::string> strings;
  for (int i = 0; i < 120; ++i) strings.push(std::string(40, static_cast<char>('a' + i % 26)));
  EXPECT_EQ(strings.pop(), std::string(40, static_cast<char>('a' + 119 % 26)));
}

// Drives VEC_TMPL and std::vector with the same random edits.
TEST(VecTmplModel, RandomSplicesMatchStdVector) {
  std::mt19937 rng(1103);
  auto pick = [&](uint32_t n) { return n ? static_cast<uint32_t>(rng() % n) : 0u; };
  VEC_TMPL<ITEM> v;
  std::vector<int32_t> m;
  int32_t next = 1;
  for (int op = 0; op < 5000; ++op) {
    const auto n = static_cast<uint32_t>(m.size());
    switch (pick(5)) {
      case 0:
      case 1:
        v.append()->a = next;
        m.push_back(next++);
        break;
      case 2: {
        uint32_t p = pick(n + 1), r = pick(n - p + 1), i = pick(4);
        if (r > 3) r = 3;
        ITEM* at = v.splice(p, r, i);
        m.erase(m.begin() + p, m.begin() + p + r);
        m.insert(m.begin() + p, i, 0);
        if (m.empty()) {
          ASSERT_EQ(at, nullptr);
        } else if (p < m.size()) {
          ASSERT_EQ(at, v.at(p));
        }
        for (uint32_t k = 0; k < i; ++k) {
          v.at(p + k)->a = next;
          m[p + k] = next++;
        }
        break;
      }
      case 3: {
        int64_t idx = static_cast<int64_t>(pick(n + 3)) - 1;
        if (idx < 0 || idx >= static_cast<int64_t>(n)) {
          ASSERT_THROW(v.at(idx), VEC_TMPL<ITEM>::ILLEGAL_BOUNDERY);
        } else {
          ASSERT_EQ(v.at(idx)->a, m[static_cast<std::size_t>(idx)]);
        }
        break;
      }
      case 4:
        if (pick(20) == 0 && n) {
          v.splice(0, n, 0);
          m.clear();
        }
        break;
    }
    ASSERT_EQ(v.count(), m.size());
    if (!m.empty()) {
      ASSERT_GE(capacity_elems(v), static_cast<int32_t>(m.size()));
      ASSERT_EQ(values(v), m) << "after op " << op;
    } else {
      ASSERT_EQ(v.data(), nullptr);
    }
  }
}

struct BIG {
  char bytes[1 << 20];
};

TEST(ContainersDeathTest, GrowthBeyondABlockIsFatalOutOfMemory) {
  EXPECT_EXIT(
      {
        VEC_TMPL<BIG> v;
        v.splice(0, 0, 4096);  // 4 GB of elements
      },
      testing::ExitedWithCode(1), "ABNORMAL TERMINATION: Out of memory");
  EXPECT_EXIT(
      {
        void* a = nullptr;
        int32_t n = 0;
        array_splice(a, 1 << 20, n, 0, 0, 4096);
      },
      testing::ExitedWithCode(1), "Out of memory");
}
