/*
 * Answers metric queries by a linear search of one constant table, and turns window styles into
 * frame insets built from the same numbers. nc_metrics takes its sizes through GetSystemMetrics,
 * so a changed table entry moves both the reported metric and the insets derived from it. The
 * table is constant, so calls may come in any order.
 */
#include "platform/w32/metrics.h"

#include "platform/w32/state.h"

namespace w32 {

namespace {

struct metric {
  int index;
  int value;
};

// The classic look at 96 dots per inch.
constexpr metric table[] = {
    {SM_CXSCREEN, detail::SCREEN_W}, {SM_CYSCREEN, detail::SCREEN_H}, {SM_CXVSCROLL, 16}, {SM_CYHSCROLL, 16},
    {SM_CYCAPTION, 19}, {SM_CXBORDER, 1}, {SM_CYBORDER, 1}, {SM_CXDLGFRAME, 3}, {SM_CYDLGFRAME, 3},
    {SM_CYVTHUMB, 16}, {SM_CXHTHUMB, 16}, {SM_CXICON, 32}, {SM_CYICON, 32}, {SM_CXCURSOR, 32},
    {SM_CYCURSOR, 32}, {SM_CYMENU, 19}, {SM_CXFULLSCREEN, detail::SCREEN_W},
    {SM_CYFULLSCREEN, detail::SCREEN_H - 19}, {SM_CYVSCROLL, 16}, {SM_CXHSCROLL, 16}, {SM_CXMIN, 112},
    {SM_CYMIN, 27}, {SM_CXSIZE, 18}, {SM_CYSIZE, 18}, {SM_CXFRAME, 4}, {SM_CYFRAME, 4}, {SM_CXMINTRACK, 112},
    {SM_CYMINTRACK, 27}, {SM_CXDOUBLECLK, 4}, {SM_CYDOUBLECLK, 4}, {SM_CXICONSPACING, 75},
    {SM_CYICONSPACING, 75}, {SM_CXEDGE, 2}, {SM_CYEDGE, 2}, {SM_CXSMICON, 16}, {SM_CYSMICON, 16},
    {SM_CYSMCAPTION, 15}, {SM_CXMINIMIZED, 160}, {SM_CYMINIMIZED, 24}, {SM_CXMAXTRACK, detail::SCREEN_W + 12},
    {SM_CYMAXTRACK, detail::SCREEN_H + 12}, {SM_CXMAXIMIZED, detail::SCREEN_W + 8},
    {SM_CYMAXIMIZED, detail::SCREEN_H + 8}, {SM_CXDRAG, 4}, {SM_CYDRAG, 4}, {SM_CXMENUCHECK, 13},
    {SM_CYMENUCHECK, 13},
};

}  // namespace

int GetSystemMetrics(int index) {
  for (const metric& m : table)
    if (m.index == index) return m.value;
  return 0;
}

namespace detail {

// The widths of the frame, caption and menu bar that the styles put around
// the client area (left, top, right, bottom), as AdjustWindowRectEx adds them.
void nc_metrics(DWORD style, DWORD ex, bool menu, RECT* in) {
  int f = 0;
  // The frame kinds exclude each other and the first match wins: WS_THICKFRAME with WS_BORDER
  // gives 4, not 5.
  if (style & WS_THICKFRAME)
    f = GetSystemMetrics(SM_CXFRAME);
  else if ((style & WS_DLGFRAME) || (ex & WS_EX_DLGMODALFRAME))
    f = GetSystemMetrics(SM_CXDLGFRAME);
  else if (style & WS_BORDER)
    f = GetSystemMetrics(SM_CXBORDER);
  // Edges add to the frame: a dialog frame with a client edge is 3 + 2 = 5 on each side.
  if (ex & WS_EX_CLIENTEDGE) f += GetSystemMetrics(SM_CXEDGE);
  if (ex & WS_EX_STATICEDGE) f += 1;
  *in = RECT{f, f, f, f};
  // WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME, so the whole mask is compared. A thick
  // frame with caption and menu has a top of 4 + 19 + 19 = 42.
  if ((style & WS_CAPTION) == WS_CAPTION)
    in->top += (ex & WS_EX_TOOLWINDOW) ? GetSystemMetrics(SM_CYSMCAPTION) : GetSystemMetrics(SM_CYCAPTION);
  if (menu && !(style & WS_CHILD)) in->top += GetSystemMetrics(SM_CYMENU);
}

}  // namespace detail
}  // namespace w32
