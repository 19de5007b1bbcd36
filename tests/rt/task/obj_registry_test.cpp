// The context's object registries: entries by kind and owner, the sweep
// (one held identity keeps one entry), forgetting, and the release at the
// context's end; a null context's registries are the calling thread's.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "rt/run/gctx.h"
#include "rt/task/obj_registry.h"
#include "support/startup_context.h"

namespace {

// An owner that records what its registry entries released, in order.
struct OWNER {
  std::vector<uint32_t> released;
  static void release(void* owner, const void* object) {
    static_cast<OWNER*>(owner)->released.push_back(obj_number(object));
  }
  void enter(GCTX* ctx, int32_t kind, uint32_t n) { obj_enter(ctx, kind, this, obj_identity(n), release); }
};

class ObjRegistry : public ::testing::Test {
 protected:
};

}  // namespace

// A held identity keeps one entry of its object: an object entered twice
// (two references) and held once loses one; the kinds are apart.
TEST_F(ObjRegistry, EachHeldIdentityKeepsOneEntry) {
  GCTX ctx(31.0);
  OWNER o;
  for (uint32_t n : {7u, 7u, 8u, 9u}) o.enter(&ctx, 1, n);
  o.enter(&ctx, 2, 7);
  o.enter(&ctx, 4, 7);  // no such kind: not entered
  EXPECT_EQ(obj_count(&ctx, 1), 4u);
  EXPECT_EQ(obj_count(&ctx, 2), 1u);
  EXPECT_EQ(obj_count(&ctx, 4), 0u);
  ASSERT_TRUE(obj_sweep(&ctx, 1, {obj_identity(7), obj_identity(9), obj_identity(9), obj_identity(5)}));
  EXPECT_EQ(o.released, (std::vector<uint32_t>{7, 8}));
  EXPECT_EQ(obj_count(&ctx, 1), 2u);
  EXPECT_EQ(obj_count(&ctx, 2), 1u) << "kind 2 is not swept with kind 1";
  o.released.clear();
  ASSERT_TRUE(obj_sweep(&ctx, 1, {}));
  EXPECT_EQ(o.released, (std::vector<uint32_t>{7, 9}));
  EXPECT_FALSE(obj_sweep(&ctx, 1, {})) << "an empty kind takes no part";
  EXPECT_FALSE(obj_sweep(&ctx, 3, {}));
  o.released.clear();
  ASSERT_TRUE(obj_sweep(&ctx, 2, {}));
  EXPECT_EQ(o.released, (std::vector<uint32_t>{7}));
}

// The context holds an entry of some kind exactly while a kind has one.
TEST_F(ObjRegistry, AnyEntryOfAnyKindIsSeen) {
  for (int32_t kind : {1, 2, 3}) {
    SCOPED_TRACE(kind);
    GCTX ctx(33.0 + kind);
    OWNER o;
    EXPECT_FALSE(obj_any(&ctx));
    o.enter(&ctx, 4, 1);  // no such kind
    EXPECT_FALSE(obj_any(&ctx));
    o.enter(&ctx, kind, 1);
    EXPECT_TRUE(obj_any(&ctx));
    ASSERT_TRUE(obj_sweep(&ctx, kind, {}));
    EXPECT_FALSE(obj_any(&ctx));
    o.enter(&ctx, kind, 2);
    EXPECT_TRUE(obj_forget(&ctx, kind, &o, obj_identity(2)));
    EXPECT_FALSE(obj_any(&ctx));
  }
}

// An entry forgotten is not released; an owner that goes forgets all of its
// own and no other owner's.
TEST_F(ObjRegistry, ForgottenEntriesAreNotReleased) {
  GCTX ctx(32.0);
  OWNER a, b;
  a.enter(&ctx, 3, 1);
  a.enter(&ctx, 3, 2);
  b.enter(&ctx, 3, 2);
  b.enter(&ctx, 1, 4);
  EXPECT_TRUE(obj_forget(&ctx, 3, &a, obj_identity(2)));
  EXPECT_FALSE(obj_forget(&ctx, 3, &a, obj_identity(2)));
  EXPECT_FALSE(obj_forget(&ctx, 1, &a, obj_identity(4))) << "another owner's entry";
  EXPECT_EQ(obj_count(&ctx, 3, &a), 1u);
  EXPECT_EQ(obj_count(&ctx, 3, &b), 1u);
  obj_owner_forget(&ctx, &b);
  EXPECT_EQ(obj_count(&ctx, 3), 1u);
  EXPECT_EQ(obj_count(&ctx, 1), 0u);
  ASSERT_TRUE(obj_sweep(&ctx, 3, {}));
  EXPECT_EQ(a.released, (std::vector<uint32_t>{1}));
  EXPECT_TRUE(b.released.empty());
}

// The context's end releases every entry left, kind 3 first; a context of
// the same thread made after it starts with none.
TEST_F(ObjRegistry, TheContextsEndReleasesWhatIsLeft) {
  OWNER o;
  {
    GCTX ctx(33.0);
    o.enter(&ctx, 1, 1);
    o.enter(&ctx, 2, 2);
    o.enter(&ctx, 3, 3);
    o.enter(&ctx, 1, 4);
  }
  EXPECT_EQ(o.released, (std::vector<uint32_t>{3, 2, 1, 4}));
  GCTX next(34.0);
  EXPECT_EQ(obj_count(&next, 1) + obj_count(&next, 2) + obj_count(&next, 3), 0u);
}

// A null context's registries are the calling thread's: another thread
// neither sees nor sweeps them.
TEST_F(ObjRegistry, ANullContextsRegistriesAreTheThreads) {
  OWNER mine, theirs;
  mine.enter(nullptr, 2, 5);
  size_t seen = 99;
  bool swept = true;
  std::thread other([&] {
    seen = obj_count(nullptr, 2);
    theirs.enter(nullptr, 2, 6);
    swept = obj_sweep(nullptr, 2, {});
  });
  other.join();
  EXPECT_EQ(seen, 0u);
  EXPECT_TRUE(swept);
  EXPECT_EQ(theirs.released, (std::vector<uint32_t>{6}));
  EXPECT_TRUE(mine.released.empty());
  EXPECT_EQ(obj_count(nullptr, 2), 1u);
  obj_registries_release(nullptr);
  EXPECT_EQ(mine.released, (std::vector<uint32_t>{5}));
  EXPECT_EQ(obj_count(nullptr, 2), 0u);
}
