// Loading icons and cursors draws nothing: the drawing library is loaded
// by the first icon drawn or asked for its bitmap (a process of its own, so
// that no other test has drawn before).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "platform/w32/gdi.h"
#include "platform/w32/image.h"
#include "platform/w32/input.h"

namespace {

using namespace w32;

bool cairo_loaded() {
  void* h = dlopen("libcairo.so.2", RTLD_LAZY | RTLD_NOLOAD);
  if (h) dlclose(h);
  return h != nullptr;
}

TEST(ImagesLazy, IconsLoadWithoutTheDrawingLibraryAndDrawWithIt) {
  ASSERT_FALSE(cairo_loaded());
  HICON icon = LoadIcon(nullptr, IDI_APPLICATION);
  HCURSOR cursor = LoadCursor(nullptr, IDC_ARROW);
  ASSERT_NE(icon, nullptr);
  ASSERT_NE(cursor, nullptr);
  EXPECT_FALSE(cairo_loaded());

  for (HICON h : {icon, static_cast<HICON>(cursor)}) {
    ICONINFO ii{};
    ASSERT_TRUE(GetIconInfo(h, &ii));
    BITMAP bm{};
    ASSERT_NE(GetObject(ii.hbmColor, sizeof bm, &bm), 0);
    EXPECT_EQ(bm.bmWidth, 32);
    EXPECT_EQ(bm.bmHeight, 32);
    DeleteObject(ii.hbmColor);
  }
  EXPECT_TRUE(cairo_loaded());
}

}  // namespace
