// Rectangles given as x, y, width, height.
#pragma once

#include <cstdint>

// 1 when the two share an interior point.
inline int rect_overlap(int32_t x1, int32_t y1, int32_t w1, int32_t h1, int32_t x2, int32_t y2, int32_t w2,
                        int32_t h2) {
  const int64_t X1 = x1, Y1 = y1, X2 = x2, Y2 = y2;
  return X1 < X2 + w2 && X2 < X1 + w1 && Y1 < Y2 + h2 && Y2 < Y1 + h1;
}

// 1 when the first lies within the second, edges included.
inline int rect_inside(int32_t x1, int32_t y1, int32_t w1, int32_t h1, int32_t x2, int32_t y2, int32_t w2,
                       int32_t h2) {
  const int64_t X1 = x1, Y1 = y1, X2 = x2, Y2 = y2;
  return X2 <= X1 && X1 + w1 <= X2 + w2 && Y2 <= Y1 && Y1 + h1 <= Y2 + h2;
}
