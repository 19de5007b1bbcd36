// The system colours: the colours of the window system's 25 standard roles,
// as 0x00BBGGRR values, indexed as the window system numbers them.
//
// There is no desktop theme to ask, so the layer holds a fixed table of the
// classic light theme; the window layer may replace single roles when its
// theme changes (and then has the colour tables re-read them).
//
//  index role                      value      (R, G, B)
//   0    scroll bar                0x00C0C0C0 (192, 192, 192)
//   1    desktop background        0x00808000 (  0, 128, 128)
//   2    active caption            0x00800000 (  0,   0, 128)
//   3    inactive caption          0x00808080 (128, 128, 128)
//   4    menu                      0x00C0C0C0 (192, 192, 192)
//   5    window                    0x00FFFFFF (255, 255, 255)
//   6    window frame              0x00000000 (  0,   0,   0)
//   7    menu text                 0x00000000 (  0,   0,   0)
//   8    window text               0x00000000 (  0,   0,   0)
//   9    caption text              0x00FFFFFF (255, 255, 255)
//  10    active border             0x00C0C0C0 (192, 192, 192)
//  11    inactive border           0x00C0C0C0 (192, 192, 192)
//  12    application workspace     0x00808080 (128, 128, 128)
//  13    highlight                 0x00800000 (  0,   0, 128)
//  14    highlight text            0x00FFFFFF (255, 255, 255)
//  15    button face               0x00C0C0C0 (192, 192, 192)
//  16    button shadow             0x00808080 (128, 128, 128)
//  17    grey (disabled) text      0x00808080 (128, 128, 128)
//  18    button text               0x00000000 (  0,   0,   0)
//  19    inactive caption text     0x00C0C0C0 (192, 192, 192)
//  20    button highlight          0x00FFFFFF (255, 255, 255)
//  21    3-D dark shadow           0x00000000 (  0,   0,   0)
//  22    3-D light                 0x00DFDFDF (223, 223, 223)
//  23    tooltip text              0x00000000 (  0,   0,   0)
//  24    tooltip background        0x00E1FFFF (255, 255, 225)
#pragma once

#include <cstdint>

namespace plat {

inline constexpr int SYS_COLOR_COUNT = 25;
inline constexpr int SYS_COLOR_WINDOW_TEXT = 8;
inline constexpr int SYS_COLOR_BUTTON_FACE = 15;

// The colour of a role; 0 for an index outside 0..24.
uint32_t sys_color(int index);
// Replaces the colour of one role (an index outside 0..24 is ignored).
void sys_color_set(int index, uint32_t value);
// Puts every role back to the classic theme.
void sys_colors_reset();

}  // namespace plat
