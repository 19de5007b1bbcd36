// The common controls: image lists, the status bar ("msctls_statusbar32"),
// the tree view ("SysTreeView32"), tooltips ("tooltips_class32"), the
// up-down control ("msctls_updown32"), the toolbar ("ToolbarWindow32") and
// the rebar ("ReBarWindow32"); their styles, messages, notification codes
// and structures.
#pragma once

#include "platform/w32/gdi.h"
#include "platform/w32/user.h"

namespace w32 {

// Notifications: WM_NOTIFY carries one of these headers first.
struct NMHDR {
  // The header sits at offset zero in the larger notification structures below, so a WM_NOTIFY
  // handler can read lParam as NMHDR*, check hwndFrom and code, and only then cast to the bigger
  // structure. Putting a field before it would break that cast.
  HWND hwndFrom;
  UINT_PTR idFrom;
  UINT code;
};
// Codes count downwards from a base in unsigned arithmetic, so they wrap: NM_CLICK is 0 - 2 =
// 0xFFFFFFFE. Compare them as UINT; widened to a 64-bit signed type the value is 4294967294, not
// -2.
inline constexpr UINT NM_FIRST = 0;
inline constexpr UINT NM_CLICK = NM_FIRST - 2;
inline constexpr UINT NM_DBLCLK = NM_FIRST - 3;
inline constexpr UINT NM_RETURN = NM_FIRST - 4;
inline constexpr UINT NM_RCLICK = NM_FIRST - 5;
inline constexpr UINT NM_RDBLCLK = NM_FIRST - 6;
inline constexpr UINT NM_SETFOCUS = NM_FIRST - 7;
inline constexpr UINT NM_KILLFOCUS = NM_FIRST - 8;
inline constexpr UINT NM_CUSTOMDRAW = NM_FIRST - 12;

// A click's notification: the item (a status bar's part) and the point.
struct NMMOUSE {
  NMHDR hdr;
  DWORD_PTR dwItemSpec;
  DWORD_PTR dwItemData;
  POINT pt;
  LPARAM dwHitInfo;
};

// A sentinel rather than a colour: an RGB value leaves the top byte zero, so neither this nor
// CLR_DEFAULT can collide with a real one. Test for both before handing a COLORREF to drawing
// code.
inline constexpr COLORREF CLR_NONE = 0xFFFFFFFF;
inline constexpr COLORREF CLR_DEFAULT = 0xFF000000;

// Common-control styles.
inline constexpr DWORD CCS_TOP = 0x0001;
inline constexpr DWORD CCS_NOMOVEY = 0x0002;
// The value is CCS_TOP | CCS_NOMOVEY, so the low two bits form one field. Mask with 0x0003 and
// compare for equality; testing style & CCS_TOP alone is also true for a bottom-aligned control.
inline constexpr DWORD CCS_BOTTOM = 0x0003;
inline constexpr DWORD CCS_NORESIZE = 0x0004;
inline constexpr DWORD CCS_NOPARENTALIGN = 0x0008;
inline constexpr DWORD CCS_NODIVIDER = 0x0040;
inline constexpr UINT CCM_SETBKCOLOR = 0x2001;

// Custom drawing.
struct NMCUSTOMDRAW {
  NMHDR hdr;
  // Holds one CDDS_ value and decides how the rest is read: dwItemSpec, uItemState and lItemlParam
  // describe an item only when the CDDS_ITEM bit is set.
  DWORD dwDrawStage;
  HDC hdc;
  RECT rc;
  DWORD_PTR dwItemSpec;
  UINT uItemState;
  LPARAM lItemlParam;
};
inline constexpr DWORD CDDS_PREPAINT = 0x00000001;
inline constexpr DWORD CDDS_POSTPAINT = 0x00000002;
inline constexpr DWORD CDDS_ITEM = 0x00010000;
// The item stages are the item bit joined to a plain stage, 0x00010000 | 0x00000001 = 0x00010001
// here. Compare dwDrawStage for equality, because a test of the CDDS_PREPAINT bit matches both the
// whole control's stage and each item's.
inline constexpr DWORD CDDS_ITEMPREPAINT = CDDS_ITEM | CDDS_PREPAINT;
inline constexpr DWORD CDDS_ITEMPOSTPAINT = CDDS_ITEM | CDDS_POSTPAINT;
// The CDRF_ values are what the handler returns from NM_CUSTOMDRAW. This one is zero, so it is the
// absence of the other bits and cannot be tested with &.
inline constexpr LRESULT CDRF_DODEFAULT = 0x00;
inline constexpr LRESULT CDRF_NEWFONT = 0x02;
inline constexpr LRESULT CDRF_SKIPDEFAULT = 0x04;
inline constexpr LRESULT CDRF_NOTIFYPOSTPAINT = 0x10;
// Returned from the CDDS_PREPAINT stage to ask for the per-item stages. A handler that answers
// CDRF_DODEFAULT there gets no CDDS_ITEMPREPAINT calls for that paint.
inline constexpr LRESULT CDRF_NOTIFYITEMDRAW = 0x20;
inline constexpr UINT CDIS_SELECTED = 0x0001;
inline constexpr UINT CDIS_FOCUS = 0x0010;
inline constexpr UINT CDIS_HOT = 0x0040;

// Image lists.
struct IMAGELIST;
using HIMAGELIST = IMAGELIST*;
inline constexpr UINT ILC_MASK = 0x0001;
inline constexpr UINT ILC_COLOR = 0x0000;
// The colour flags equal the bit depth, so 0x0018 is 24 and 0x0020 is 32. They are values of one
// field, not independent bits: ILC_COLOR24 has the bits of both ILC_COLOR8 and ILC_COLOR16.
// ILC_MASK uses the lowest bit, which none of the depths occupies, and can be joined to any of
// them.
inline constexpr UINT ILC_COLOR4 = 0x0004;
inline constexpr UINT ILC_COLOR8 = 0x0008;
inline constexpr UINT ILC_COLOR16 = 0x0010;
inline constexpr UINT ILC_COLOR24 = 0x0018;
inline constexpr UINT ILC_COLOR32 = 0x0020;
inline constexpr UINT ILD_NORMAL = 0x0000;
inline constexpr UINT ILD_TRANSPARENT = 0x0001;
inline constexpr UINT ILD_BLEND25 = 0x0002;
// An alias for the 25 per cent blend, as ILD_SELECTED is for the 50 per cent one, so drawing code
// has just the two blend bits to handle.
inline constexpr UINT ILD_FOCUS = ILD_BLEND25;
inline constexpr UINT ILD_BLEND50 = 0x0004;
inline constexpr UINT ILD_SELECTED = ILD_BLEND50;
inline constexpr UINT ILD_MASK = 0x0010;
inline constexpr UINT ILD_IMAGE = 0x0020;
// The creator owns the returned list and releases it with ImageList_Destroy. Here cx and cy are
// the size of one image, while initial and grow count images; IMAGELIST is left incomplete, so
// users of this header can hold the handle but not look inside.
HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int grow);
BOOL ImageList_Destroy(HIMAGELIST il);
// Adds the images of a bitmap (its width in images of the list's width);
// the first one's index, or -1. The mask's white pixels are transparent.
int ImageList_Add(HIMAGELIST il, HBITMAP image, HBITMAP mask);
// The same, pixels of the colour being transparent.
int ImageList_AddMasked(HIMAGELIST il, HBITMAP image, COLORREF mask);
// Removes one image, or all of them for -1.
BOOL ImageList_Remove(HIMAGELIST il, int i);
// Valid image indices run from 0 to this count minus one. Removing an image moves the later ones
// down by one, so indices kept elsewhere must be adjusted afterwards.
int ImageList_GetImageCount(HIMAGELIST il);
BOOL ImageList_GetIconSize(HIMAGELIST il, int* cx, int* cy);
// Returns the previous colour, so a caller can restore it. CLR_NONE means no background, which
// lets masked images be drawn transparently.
COLORREF ImageList_SetBkColor(HIMAGELIST il, COLORREF c);
COLORREF ImageList_GetBkColor(HIMAGELIST il);
BOOL ImageList_Draw(HIMAGELIST il, int i, HDC dc, int x, int y, UINT style);
// A bitmap of the instance's pack (or a file with LR_LOADFROMFILE) cut
// into images cx wide; `mask` is the transparent colour or CLR_NONE.
HIMAGELIST ImageList_LoadImage(HINSTANCE inst, LPCSTR name, int cx, int grow, COLORREF mask, UINT type, UINT flags);

// The status bar.
inline constexpr const char* STATUSCLASSNAME = "msctls_statusbar32";
inline constexpr DWORD SBARS_SIZEGRIP = 0x0100;
// The wParam packs the part's index in its low byte and the SBT_ drawing flags above it: part 2
// drawn raised is 2 | SBT_POPOUT = 0x0202. This is why the SBT_ flags start at 0x0100.
inline constexpr UINT SB_SETTEXTA = WM_USER + 1;
inline constexpr UINT SB_GETTEXTA = WM_USER + 2;
inline constexpr UINT SB_GETTEXTLENGTHA = WM_USER + 3;
// The unsuffixed names map to the A messages, so text passed through them is in narrow characters.
inline constexpr UINT SB_SETTEXT = SB_SETTEXTA;
inline constexpr UINT SB_GETTEXT = SB_GETTEXTA;
inline constexpr UINT SB_GETTEXTLENGTH = SB_GETTEXTLENGTHA;
// The wParam is the number of parts and lParam an array of their right edges in client
// coordinates, not their widths. An edge of -1 stretches that part to the bar's right border.
inline constexpr UINT SB_SETPARTS = WM_USER + 4;
inline constexpr UINT SB_GETPARTS = WM_USER + 6;
inline constexpr UINT SB_GETBORDERS = WM_USER + 7;
inline constexpr UINT SB_SETMINHEIGHT = WM_USER + 8;
inline constexpr UINT SB_SIMPLE = WM_USER + 9;
inline constexpr UINT SB_GETRECT = WM_USER + 10;
inline constexpr UINT SB_ISSIMPLE = WM_USER + 14;
inline constexpr UINT SB_SETBKCOLOR = CCM_SETBKCOLOR;
inline constexpr UINT SBT_OWNERDRAW = 0x1000;
inline constexpr UINT SBT_NOBORDERS = 0x0100;
inline constexpr UINT SBT_POPOUT = 0x0200;
inline constexpr UINT SBT_RTLREADING = 0x0400;
inline constexpr UINT SBT_NOTABPARSING = 0x0800;
// The part index that addresses the simple-mode text, the largest that fits in the low byte. It is
// kept apart from the numbered parts' texts.
inline constexpr int SB_SIMPLEID = 0x00FF;

// The tree view.
inline constexpr const char* WC_TREEVIEW = "SysTreeView32";
struct TREEITEM;
using HTREEITEM = TREEITEM*;
// The TVI_ values are markers passed in place of an item and must never be dereferenced. Going
// through intptr_t sign-extends them to the full pointer width, and the reinterpret_cast is why
// they are const rather than constexpr.
inline const HTREEITEM TVI_ROOT = reinterpret_cast<HTREEITEM>(static_cast<intptr_t>(-0x10000));
inline const HTREEITEM TVI_FIRST = reinterpret_cast<HTREEITEM>(static_cast<intptr_t>(-0x0FFFF));
inline const HTREEITEM TVI_LAST = reinterpret_cast<HTREEITEM>(static_cast<intptr_t>(-0x0FFFE));
inline const HTREEITEM TVI_SORT = reinterpret_cast<HTREEITEM>(static_cast<intptr_t>(-0x0FFFD));
inline constexpr DWORD TVS_HASBUTTONS = 0x0001;
inline constexpr DWORD TVS_HASLINES = 0x0002;
inline constexpr DWORD TVS_LINESATROOT = 0x0004;
inline constexpr DWORD TVS_EDITLABELS = 0x0008;
inline constexpr DWORD TVS_DISABLEDRAGDROP = 0x0010;
inline constexpr DWORD TVS_SHOWSELALWAYS = 0x0020;
inline constexpr DWORD TVS_RTLREADING = 0x0040;
inline constexpr DWORD TVS_NOTOOLTIPS = 0x0080;
inline constexpr DWORD TVS_CHECKBOXES = 0x0100;
inline constexpr DWORD TVS_TRACKSELECT = 0x0200;
inline constexpr DWORD TVS_SINGLEEXPAND = 0x0400;
inline constexpr DWORD TVS_INFOTIP = 0x0800;
inline constexpr DWORD TVS_FULLROWSELECT = 0x1000;
inline constexpr DWORD TVS_NOSCROLL = 0x2000;
inline constexpr UINT TVIF_TEXT = 0x0001;
inline constexpr UINT TVIF_IMAGE = 0x0002;
inline constexpr UINT TVIF_PARAM = 0x0004;
inline constexpr UINT TVIF_STATE = 0x0008;
inline constexpr UINT TVIF_HANDLE = 0x0010;
inline constexpr UINT TVIF_SELECTEDIMAGE = 0x0020;
inline constexpr UINT TVIF_CHILDREN = 0x0040;
inline constexpr UINT TVIS_SELECTED = 0x0002;
inline constexpr UINT TVIS_CUT = 0x0004;
inline constexpr UINT TVIS_DROPHILITED = 0x0008;
inline constexpr UINT TVIS_BOLD = 0x0010;
inline constexpr UINT TVIS_EXPANDED = 0x0020;
inline constexpr UINT TVIS_EXPANDEDONCE = 0x0040;
inline constexpr UINT TVIS_OVERLAYMASK = 0x0F00;
inline constexpr UINT TVIS_STATEIMAGEMASK = 0xF000;
// Moves a state image index into the four bits of TVIS_STATEIMAGEMASK: 2 << 12 = 0x2000, the
// checked box under TVS_CHECKBOXES. Index 0 means no state image, and the largest that fits is 15,
// since 16 << 12 = 0x10000 falls outside the mask.
constexpr UINT INDEXTOSTATEIMAGEMASK(UINT i) { return i << 12; }
inline constexpr int I_IMAGECALLBACK = -1;
inline constexpr int I_CHILDRENCALLBACK = -1;
// Compare the pointer with this marker before reading any text through it. An item that holds it
// has its text asked for with TVN_GETDISPINFOA when needed; I_IMAGECALLBACK and I_CHILDRENCALLBACK
// do the same for the integer fields.
inline const LPSTR LPSTR_TEXTCALLBACK = reinterpret_cast<LPSTR>(static_cast<intptr_t>(-1));
struct TVITEM {
  // TVIF_ bits saying which of the other fields count. A field whose bit is missing is ignored
  // when setting and not to be relied on after getting, so forgetting a bit loses the value
  // without an error.
  UINT mask;
  HTREEITEM hItem;
  UINT state;
  // Selects which bits of state are changed. To clear bold, set mask to TVIF_STATE, stateMask to
  // TVIS_BOLD and state to 0; the bits outside stateMask stay as they were.
  UINT stateMask;
  LPSTR pszText;
  // Size of the caller's pszText buffer when an item's text is being fetched; it has no use when
  // the text is being set.
  int cchTextMax;
  int iImage;
  int iSelectedImage;
  int cChildren;
  LPARAM lParam;
};
struct TVINSERTSTRUCT {
  HTREEITEM hParent;
  // Either a sibling to insert behind or one of TVI_FIRST, TVI_LAST and TVI_SORT. TVI_ROOT belongs
  // in hParent, where it makes a top-level item.
  HTREEITEM hInsertAfter;
  TVITEM item;
};
struct NMTREEVIEW {
  NMHDR hdr;
  // Its meaning depends on hdr.code: a TVC_ cause for selection changes, a TVE_ action for
  // expansion. Both sets start at small numbers, so read the code first.
  UINT action;
  TVITEM itemOld;
  TVITEM itemNew;
  POINT ptDrag;
};
struct NMTVDISPINFO {
  NMHDR hdr;
  // For TVN_GETDISPINFOA, item.mask names what the control wants and the handler fills in those
  // fields; lParam tells it which of its own objects is meant.
  TVITEM item;
};
struct NMTVGETINFOTIP {
  NMHDR hdr;
  // A buffer supplied by the control. The handler copies at most cchTextMax characters into it,
  // terminator included.
  LPSTR pszText;
  int cchTextMax;
  HTREEITEM hItem;
  LPARAM lParam;
};
struct NMTVKEYDOWN {
  NMHDR hdr;
  WORD wVKey;
  UINT flags;
};
struct NMTVCUSTOMDRAW {
  // Being first, it keeps NMHDR at offset zero, so the same lParam can be read as NMHDR,
  // NMCUSTOMDRAW or this type. A handler changes clrText and clrTextBk in place during
  // CDDS_ITEMPREPAINT to recolour the item.
  NMCUSTOMDRAW nmcd;
  COLORREF clrText;
  COLORREF clrTextBk;
  int iLevel;
};
struct TVHITTESTINFO {
  // Filled in by the caller in client coordinates before TVM_HITTEST; the control writes flags and
  // hItem in return.
  POINT pt;
  UINT flags;
  HTREEITEM hItem;
};
using PFNTVCOMPARE = int (*)(LPARAM, LPARAM, LPARAM);
struct TVSORTCB {
  HTREEITEM hParent;
  // Receives the lParam values of two items, not their handles, followed by this structure's own
  // lParam. A negative result puts the first item ahead, so the items must have been given
  // meaningful lParam values.
  PFNTVCOMPARE lpfnCompare;
  LPARAM lParam;
};
// The tree's messages have a range of their own above the WM_USER offsets that the other controls
// use.
inline constexpr UINT TV_FIRST = 0x1100;
inline constexpr UINT TVM_INSERTITEM = TV_FIRST + 0;
inline constexpr UINT TVM_DELETEITEM = TV_FIRST + 1;
inline constexpr UINT TVM_EXPAND = TV_FIRST + 2;
inline constexpr UINT TVM_GETITEMRECT = TV_FIRST + 4;
inline constexpr UINT TVM_GETCOUNT = TV_FIRST + 5;
inline constexpr UINT TVM_GETINDENT = TV_FIRST + 6;
inline constexpr UINT TVM_SETINDENT = TV_FIRST + 7;
inline constexpr UINT TVM_GETIMAGELIST = TV_FIRST + 8;
inline constexpr UINT TVM_SETIMAGELIST = TV_FIRST + 9;
inline constexpr UINT TVM_GETNEXTITEM = TV_FIRST + 10;
// The wParam is a TVGN_ code that picks the effect: TVGN_CARET selects the item, TVGN_DROPHILITE
// only marks it as a drop target, TVGN_FIRSTVISIBLE scrolls to it.
inline constexpr UINT TVM_SELECTITEM = TV_FIRST + 11;
inline constexpr UINT TVM_GETITEM = TV_FIRST + 12;
inline constexpr UINT TVM_SETITEM = TV_FIRST + 13;
inline constexpr UINT TVM_EDITLABEL = TV_FIRST + 14;
inline constexpr UINT TVM_GETEDITCONTROL = TV_FIRST + 15;
inline constexpr UINT TVM_GETVISIBLECOUNT = TV_FIRST + 16;
inline constexpr UINT TVM_HITTEST = TV_FIRST + 17;
inline constexpr UINT TVM_SORTCHILDREN = TV_FIRST + 19;
inline constexpr UINT TVM_ENSUREVISIBLE = TV_FIRST + 20;
inline constexpr UINT TVM_SORTCHILDRENCB = TV_FIRST + 21;
inline constexpr UINT TVM_ENDEDITLABELNOW = TV_FIRST + 22;
inline constexpr UINT TVM_SETITEMHEIGHT = TV_FIRST + 27;
inline constexpr UINT TVM_GETITEMHEIGHT = TV_FIRST + 28;
inline constexpr UINT TVM_SETBKCOLOR = TV_FIRST + 29;
inline constexpr UINT TVM_SETTEXTCOLOR = TV_FIRST + 30;
inline constexpr UINT TVM_GETBKCOLOR = TV_FIRST + 31;
inline constexpr UINT TVM_GETTEXTCOLOR = TV_FIRST + 32;
inline constexpr UINT TVE_COLLAPSE = 0x0001;
inline constexpr UINT TVE_EXPAND = 0x0002;
inline constexpr UINT TVE_TOGGLE = 0x0003;
// A modifier for TVE_COLLAPSE, used as 0x8000 | 0x0001 = 0x8001. It also removes the child items,
// so handles to them are dead afterwards.
inline constexpr UINT TVE_COLLAPSERESET = 0x8000;
inline constexpr UINT TVC_UNKNOWN = 0;
inline constexpr UINT TVC_BYMOUSE = 1;
inline constexpr UINT TVC_BYKEYBOARD = 2;
// The TVGN_ codes are consecutive numbers, not flags, and must be compared whole: TVGN_PARENT, 3,
// would otherwise look like NEXT and PREVIOUS together.
inline constexpr UINT TVGN_ROOT = 0x0;
inline constexpr UINT TVGN_NEXT = 0x1;
inline constexpr UINT TVGN_PREVIOUS = 0x2;
inline constexpr UINT TVGN_PARENT = 0x3;
inline constexpr UINT TVGN_CHILD = 0x4;
inline constexpr UINT TVGN_FIRSTVISIBLE = 0x5;
inline constexpr UINT TVGN_NEXTVISIBLE = 0x6;
inline constexpr UINT TVGN_PREVIOUSVISIBLE = 0x7;
inline constexpr UINT TVGN_DROPHILITE = 0x8;
inline constexpr UINT TVGN_CARET = 0x9;
inline constexpr UINT TVGN_LASTVISIBLE = 0xA;
inline constexpr WPARAM TVSIL_NORMAL = 0;
inline constexpr WPARAM TVSIL_STATE = 2;
inline constexpr UINT TVHT_NOWHERE = 0x0001;
inline constexpr UINT TVHT_ONITEMICON = 0x0002;
inline constexpr UINT TVHT_ONITEMLABEL = 0x0004;
inline constexpr UINT TVHT_ONITEMINDENT = 0x0008;
inline constexpr UINT TVHT_ONITEMBUTTON = 0x0010;
inline constexpr UINT TVHT_ONITEMRIGHT = 0x0020;
inline constexpr UINT TVHT_ONITEMSTATEICON = 0x0040;
// Covers icon, label and state icon, 0x0002 | 0x0004 | 0x0040 = 0x0046. Test it with &, as a hit
// reports one of the three; the indent, the button and the space to the right are left out
// although hItem may be set for them.
inline constexpr UINT TVHT_ONITEM = TVHT_ONITEMICON | TVHT_ONITEMLABEL | TVHT_ONITEMSTATEICON;
inline constexpr UINT TVHT_ABOVE = 0x0100;
inline constexpr UINT TVHT_BELOW = 0x0200;
inline constexpr UINT TVHT_TORIGHT = 0x0400;
inline constexpr UINT TVHT_TOLEFT = 0x0800;
// Each control's notifications start at a base of their own, here -400 as a UINT, and count down.
// The ranges in this header do not meet: the tree ends at -415, tooltips start at -520, the
// toolbar at -700 and the up-down at -721.
inline constexpr UINT TVN_FIRST = 0U - 400U;
// Sent before the selection moves, and a non-zero answer refuses the move. TVN_SELCHANGEDA follows
// once it is done and can no longer stop it.
inline constexpr UINT TVN_SELCHANGINGA = TVN_FIRST - 1;
inline constexpr UINT TVN_SELCHANGEDA = TVN_FIRST - 2;
inline constexpr UINT TVN_GETDISPINFOA = TVN_FIRST - 3;
inline constexpr UINT TVN_SETDISPINFOA = TVN_FIRST - 4;
inline constexpr UINT TVN_ITEMEXPANDINGA = TVN_FIRST - 5;
inline constexpr UINT TVN_ITEMEXPANDEDA = TVN_FIRST - 6;
inline constexpr UINT TVN_DELETEITEMA = TVN_FIRST - 9;
inline constexpr UINT TVN_BEGINLABELEDITA = TVN_FIRST - 10;
// The item's pszText is null when the user cancelled the edit, so check it before use. A non-zero
// answer accepts the new text.
inline constexpr UINT TVN_ENDLABELEDITA = TVN_FIRST - 11;
inline constexpr UINT TVN_KEYDOWN = TVN_FIRST - 12;
inline constexpr UINT TVN_GETINFOTIPA = TVN_FIRST - 13;
inline constexpr UINT TVN_SINGLEEXPAND = TVN_FIRST - 15;

// Tooltips.
inline constexpr const char* TOOLTIPS_CLASS = "tooltips_class32";
inline constexpr DWORD TTS_ALWAYSTIP = 0x01;
inline constexpr DWORD TTS_NOPREFIX = 0x02;
inline constexpr UINT TTF_IDISHWND = 0x0001;
inline constexpr UINT TTF_CENTERTIP = 0x0002;
inline constexpr UINT TTF_RTLREADING = 0x0004;
inline constexpr UINT TTF_SUBCLASS = 0x0010;
struct TOOLINFO {
  // Set to sizeof(TOOLINFO) by the caller before the structure is sent.
  UINT cbSize;
  UINT uFlags;
  HWND hwnd;
  // Together with hwnd it identifies the tool, so later messages must repeat both. With
  // TTF_IDISHWND it holds a window handle instead of a number, and the tool's area is that whole
  // window rather than rect.
  UINT_PTR uId;
  RECT rect;
  HINSTANCE hinst;
  LPSTR lpszText;
  LPARAM lParam;
  void* lpReserved;
};
struct NMTTDISPINFO {
  NMHDR hdr;
  LPSTR lpszText;
  // Room for 79 characters and the terminator. For longer text the handler points lpszText at
  // storage of its own, which must outlive the handler's return.
  char szText[80];
  HINSTANCE hinst;
  UINT uFlags;
  LPARAM lParam;
};
// Offsets from WM_USER have meaning only within one window class: WM_USER + 1 is also SB_SETTEXTA,
// TB_ENABLEBUTTON and RB_INSERTBAND. A message sent to the wrong kind of control is taken for
// another one.
inline constexpr UINT TTM_ACTIVATE = WM_USER + 1;
inline constexpr UINT TTM_SETDELAYTIME = WM_USER + 3;
inline constexpr UINT TTM_ADDTOOL = WM_USER + 4;
inline constexpr UINT TTM_DELTOOL = WM_USER + 5;
inline constexpr UINT TTM_NEWTOOLRECT = WM_USER + 6;
// Passes mouse messages on to the tooltip so that it can time its appearance. A tool added with
// TTF_SUBCLASS does not need it.
inline constexpr UINT TTM_RELAYEVENT = WM_USER + 7;
inline constexpr UINT TTM_GETTOOLINFO = WM_USER + 8;
inline constexpr UINT TTM_SETTOOLINFO = WM_USER + 9;
inline constexpr UINT TTM_GETTEXT = WM_USER + 11;
inline constexpr UINT TTM_UPDATETIPTEXT = WM_USER + 12;
inline constexpr UINT TTM_GETTOOLCOUNT = WM_USER + 13;
inline constexpr UINT TTM_GETDELAYTIME = WM_USER + 21;
inline constexpr UINT TTM_SETMAXTIPWIDTH = WM_USER + 24;
inline constexpr UINT TTM_GETMAXTIPWIDTH = WM_USER + 25;
inline constexpr UINT TTM_POP = WM_USER + 28;
inline constexpr WPARAM TTDT_AUTOMATIC = 0;
inline constexpr WPARAM TTDT_RESHOW = 1;
inline constexpr WPARAM TTDT_AUTOPOP = 2;
inline constexpr WPARAM TTDT_INITIAL = 3;
inline constexpr UINT TTN_FIRST = 0U - 520U;
// The offset is zero, so this code equals TTN_FIRST itself, unlike the other bases here.
// TTN_NEEDTEXT is a second name for it, and a switch cannot list both.
inline constexpr UINT TTN_GETDISPINFOA = TTN_FIRST - 0;
inline constexpr UINT TTN_NEEDTEXT = TTN_GETDISPINFOA;
inline constexpr UINT TTN_SHOW = TTN_FIRST - 1;
inline constexpr UINT TTN_POP = TTN_FIRST - 2;

// Up-down controls.
inline constexpr const char* UPDOWN_CLASS = "msctls_updown32";
inline constexpr DWORD UDS_WRAP = 0x0001;
inline constexpr DWORD UDS_SETBUDDYINT = 0x0002;
inline constexpr DWORD UDS_ALIGNRIGHT = 0x0004;
inline constexpr DWORD UDS_ALIGNLEFT = 0x0008;
inline constexpr DWORD UDS_AUTOBUDDY = 0x0010;
inline constexpr DWORD UDS_ARROWKEYS = 0x0020;
inline constexpr DWORD UDS_HORZ = 0x0040;
inline constexpr DWORD UDS_NOTHOUSANDS = 0x0080;
// Both limits travel as signed 16-bit halves, so 40000 would arrive as -25536. UDM_SETRANGE32
// carries full integers and takes the lower limit in wParam and the upper in lParam.
inline constexpr UINT UDM_SETRANGE = WM_USER + 101;  // lParam: MAKELONG(upper, lower)
inline constexpr UINT UDM_GETRANGE = WM_USER + 102;
inline constexpr UINT UDM_SETPOS = WM_USER + 103;
inline constexpr UINT UDM_GETPOS = WM_USER + 104;    // high word non-zero: the buddy's text is no number
inline constexpr UINT UDM_SETBUDDY = WM_USER + 105;
inline constexpr UINT UDM_GETBUDDY = WM_USER + 106;
inline constexpr UINT UDM_SETRANGE32 = WM_USER + 111;
inline constexpr UINT UDM_GETRANGE32 = WM_USER + 112;
inline constexpr UINT UDM_SETPOS32 = WM_USER + 113;
inline constexpr UINT UDM_GETPOS32 = WM_USER + 114;
struct NMUPDOWN {
  NMHDR hdr;
  int iPos;
  // The proposed change, while iPos is still the position before it. The handler of UDN_DELTAPOS
  // may alter this value, or return non-zero to block the step.
  int iDelta;
};
inline constexpr UINT UDN_FIRST = 0U - 721U;
inline constexpr UINT UDN_DELTAPOS = UDN_FIRST - 1;


// The toolbar.
inline constexpr const char* TOOLBARCLASSNAME = "ToolbarWindow32";
inline constexpr BYTE TBSTATE_CHECKED = 0x01;
inline constexpr BYTE TBSTATE_PRESSED = 0x02;
// Enabled is a bit that must be present: a button added with fsState 0 is disabled.
inline constexpr BYTE TBSTATE_ENABLED = 0x04;
inline constexpr BYTE TBSTATE_HIDDEN = 0x08;
inline constexpr BYTE TBSTATE_INDETERMINATE = 0x10;
// Zero, so a plain button is recognised by the lack of the other style bits. TBSTYLE_CHECKGROUP is
// 0x04 | 0x02 = 0x06, a check button of which one in a neighbouring run stays down.
inline constexpr BYTE TBSTYLE_BUTTON = 0x00;
inline constexpr BYTE TBSTYLE_SEP = 0x01;
inline constexpr BYTE TBSTYLE_CHECK = 0x02;
inline constexpr BYTE TBSTYLE_GROUP = 0x04;
inline constexpr BYTE TBSTYLE_CHECKGROUP = TBSTYLE_GROUP | TBSTYLE_CHECK;
// From here the styles are DWORDs for the toolbar window itself. They lie above the low byte and
// would be lost if stored in a button's fsStyle.
inline constexpr DWORD TBSTYLE_TOOLTIPS = 0x0100;
inline constexpr DWORD TBSTYLE_WRAPABLE = 0x0200;
inline constexpr DWORD TBSTYLE_FLAT = 0x0800;
struct TBBUTTON {
  int iBitmap;  // for a separator, its width (0: the default)
  int idCommand;
  BYTE fsState;
  BYTE fsStyle;
  // Fills the gap after the two bytes: 4 + 4 + 1 + 1 + 6 = 16, which puts dwData on an eight-byte
  // boundary.
  BYTE bReserved[6];
  DWORD_PTR dwData;
  INT_PTR iString;
};
struct NMTOOLBAR {
  NMHDR hdr;
  int iItem;
  TBBUTTON tbButton;
  int cchText;
  LPSTR pszText;
  RECT rcButton;
};
// The messages that change or query a button's state take its command identifier in wParam,
// whereas TB_GETBUTTON, TB_DELETEBUTTON and TB_GETITEMRECT take its position. TB_COMMANDTOINDEX
// turns the first into the second.
inline constexpr UINT TB_ENABLEBUTTON = WM_USER + 1;
inline constexpr UINT TB_CHECKBUTTON = WM_USER + 2;
inline constexpr UINT TB_PRESSBUTTON = WM_USER + 3;
inline constexpr UINT TB_HIDEBUTTON = WM_USER + 4;
inline constexpr UINT TB_ISBUTTONENABLED = WM_USER + 9;
inline constexpr UINT TB_ISBUTTONCHECKED = WM_USER + 10;
inline constexpr UINT TB_ISBUTTONPRESSED = WM_USER + 11;
inline constexpr UINT TB_ISBUTTONHIDDEN = WM_USER + 12;
inline constexpr UINT TB_SETSTATE = WM_USER + 17;
inline constexpr UINT TB_GETSTATE = WM_USER + 18;
inline constexpr UINT TB_ADDBUTTONS = WM_USER + 20;
inline constexpr UINT TB_INSERTBUTTON = WM_USER + 21;
inline constexpr UINT TB_DELETEBUTTON = WM_USER + 22;
inline constexpr UINT TB_GETBUTTON = WM_USER + 23;
inline constexpr UINT TB_BUTTONCOUNT = WM_USER + 24;
inline constexpr UINT TB_COMMANDTOINDEX = WM_USER + 25;
inline constexpr UINT TB_GETITEMRECT = WM_USER + 29;
// Send this with sizeof(TBBUTTON) before adding any buttons, since it tells the control the layout
// of the array it will be given.
inline constexpr UINT TB_BUTTONSTRUCTSIZE = WM_USER + 30;
inline constexpr UINT TB_SETBUTTONSIZE = WM_USER + 31;  // lParam MAKELONG(cx, cy)
inline constexpr UINT TB_SETBITMAPSIZE = WM_USER + 32;  // lParam MAKELONG(cx, cy)
inline constexpr UINT TB_AUTOSIZE = WM_USER + 33;
inline constexpr UINT TB_GETTOOLTIPS = WM_USER + 35;
inline constexpr UINT TB_SETTOOLTIPS = WM_USER + 36;
inline constexpr UINT TB_SETIMAGELIST = WM_USER + 48;
inline constexpr UINT TB_GETIMAGELIST = WM_USER + 49;
inline constexpr UINT TB_GETBUTTONSIZE = WM_USER + 58;
inline constexpr UINT TB_SETBUTTONWIDTH = WM_USER + 59;  // lParam MAKELONG(min, max)
inline constexpr UINT TB_SETMAXTEXTROWS = WM_USER + 60;
inline constexpr UINT TBN_FIRST = 0U - 700U;
inline constexpr UINT TBN_BEGINDRAG = TBN_FIRST - 1;
inline constexpr UINT TBN_ENDDRAG = TBN_FIRST - 2;

// The rebar: one row of bands, each holding a child window.
inline constexpr const char* REBARCLASSNAME = "ReBarWindow32";
inline constexpr DWORD RBS_TOOLTIPS = 0x0100;
inline constexpr DWORD RBS_VARHEIGHT = 0x0200;
inline constexpr DWORD RBS_BANDBORDERS = 0x0400;
inline constexpr DWORD RBS_FIXEDORDER = 0x0800;
inline constexpr UINT RBBS_BREAK = 0x0001;
inline constexpr UINT RBBS_FIXEDSIZE = 0x0002;
inline constexpr UINT RBBS_CHILDEDGE = 0x0004;
inline constexpr UINT RBBS_HIDDEN = 0x0008;
inline constexpr UINT RBBS_NOVERT = 0x0010;
inline constexpr UINT RBBS_FIXEDBMP = 0x0020;
inline constexpr UINT RBBIM_STYLE = 0x0001;
inline constexpr UINT RBBIM_COLORS = 0x0002;
inline constexpr UINT RBBIM_TEXT = 0x0004;
inline constexpr UINT RBBIM_IMAGE = 0x0008;
inline constexpr UINT RBBIM_CHILD = 0x0010;
inline constexpr UINT RBBIM_CHILDSIZE = 0x0020;
inline constexpr UINT RBBIM_SIZE = 0x0040;
inline constexpr UINT RBBIM_BACKGROUND = 0x0080;
inline constexpr UINT RBBIM_ID = 0x0100;
struct REBARBANDINFO {
  UINT cbSize;
  // RBBIM_ bits that say which fields are meant. Some cover two at once: RBBIM_COLORS goes with
  // clrFore and clrBack, and RBBIM_CHILDSIZE with cxMinChild and cyMinChild.
  UINT fMask;
  UINT fStyle;
  COLORREF clrFore;
  COLORREF clrBack;
  LPSTR lpText;
  UINT cch;
  int iImage;
  HWND hwndChild;
  UINT cxMinChild;
  UINT cyMinChild;
  UINT cx;
  HBITMAP hbmBack;
  UINT wID;
};
inline constexpr UINT RB_INSERTBAND = WM_USER + 1;  // wParam: the index, -1 the end
// Takes the band's position, not its wID. Positions after the deleted band shift down, so delete
// from the end when removing several.
inline constexpr UINT RB_DELETEBAND = WM_USER + 2;
inline constexpr UINT RB_SETBANDINFO = WM_USER + 6;
inline constexpr UINT RB_GETRECT = WM_USER + 9;
inline constexpr UINT RB_GETBANDCOUNT = WM_USER + 12;
inline constexpr UINT RB_GETROWCOUNT = WM_USER + 13;
inline constexpr UINT RB_GETROWHEIGHT = WM_USER + 14;
inline constexpr UINT RB_SETBKCOLOR = WM_USER + 19;
inline constexpr UINT RB_GETBKCOLOR = WM_USER + 20;
inline constexpr UINT RB_GETBARHEIGHT = WM_USER + 27;
inline constexpr UINT RB_GETBANDINFO = WM_USER + 29;

namespace detail {
// These stand in detail to keep them out of the interface that users of the controls see. A window
// class has to be registered before a window can be created by its name.
void register_toolbar_class();
void register_rebar_class();
void register_statusbar_class();
void register_treeview_class();
void register_tooltip_class();
void register_updown_class();
}  // namespace detail

}  // namespace w32
