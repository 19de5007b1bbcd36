// The standard control classes (registered with the system's classes,
// superclassable through GetClassInfo): styles, messages and codes.
#pragma once

#include <string>

#include "platform/w32/dialog.h"
#include "platform/w32/user.h"

namespace w32 {

// Button styles.
inline constexpr DWORD BS_PUSHBUTTON = 0x0000;
// The low four bits hold one value, not separate flags, so mask with BS_TYPEMASK and compare.
// Testing `style & BS_CHECKBOX` alone would also match BS_AUTOCHECKBOX (3 & 2) and BS_GROUPBOX (7
// & 2).
inline constexpr DWORD BS_DEFPUSHBUTTON = 0x0001;
inline constexpr DWORD BS_CHECKBOX = 0x0002;
inline constexpr DWORD BS_AUTOCHECKBOX = 0x0003;
inline constexpr DWORD BS_RADIOBUTTON = 0x0004;
inline constexpr DWORD BS_3STATE = 0x0005;
inline constexpr DWORD BS_AUTO3STATE = 0x0006;
inline constexpr DWORD BS_GROUPBOX = 0x0007;
inline constexpr DWORD BS_AUTORADIOBUTTON = 0x0009;
inline constexpr DWORD BS_OWNERDRAW = 0x000B;
inline constexpr DWORD BS_TYPEMASK = 0x000F;
// From here up the bits lie outside BS_TYPEMASK, so each one combines with a button type without
// changing it.
inline constexpr DWORD BS_LEFTTEXT = 0x0020;
inline constexpr DWORD BS_PUSHLIKE = 0x1000;
inline constexpr DWORD BS_NOTIFY = 0x4000;
// These two are bits, tested with &, and they lie above the values 0 to 3 that the check state
// uses.
inline constexpr UINT BST_PUSHED = 0x0004;
inline constexpr UINT BST_FOCUS = 0x0008;
inline constexpr UINT BN_DOUBLECLICKED = 5;
inline constexpr UINT BN_SETFOCUS = 6;
inline constexpr UINT BN_KILLFOCUS = 7;
// The ODT_ values are distinct across the control kinds (list box 2, combo box 3, button 4, static
// 5), so one owner-draw handler can serve all four.
inline constexpr UINT ODT_BUTTON = 4;
inline constexpr UINT ODT_STATIC = 5;
inline constexpr UINT ODS_DISABLED = 0x0004;
inline constexpr UINT ODS_FOCUS = 0x0010;

// Static styles.
inline constexpr DWORD SS_LEFT = 0x0000;
// The static type takes five bits, one more than a button's. SS_ETCHEDHORZ is 0x0010, so masking
// with 0x000F would turn it into 0, which is SS_LEFT; use SS_TYPEMASK.
inline constexpr DWORD SS_CENTER = 0x0001;
inline constexpr DWORD SS_RIGHT = 0x0002;
inline constexpr DWORD SS_ICON = 0x0003;
inline constexpr DWORD SS_BLACKRECT = 0x0004;
inline constexpr DWORD SS_GRAYRECT = 0x0005;
inline constexpr DWORD SS_WHITERECT = 0x0006;
inline constexpr DWORD SS_BLACKFRAME = 0x0007;
inline constexpr DWORD SS_GRAYFRAME = 0x0008;
inline constexpr DWORD SS_WHITEFRAME = 0x0009;
inline constexpr DWORD SS_SIMPLE = 0x000B;
inline constexpr DWORD SS_LEFTNOWORDWRAP = 0x000C;
inline constexpr DWORD SS_OWNERDRAW = 0x000D;
inline constexpr DWORD SS_BITMAP = 0x000E;
inline constexpr DWORD SS_ETCHEDHORZ = 0x0010;
inline constexpr DWORD SS_ETCHEDVERT = 0x0011;
inline constexpr DWORD SS_ETCHEDFRAME = 0x0012;
inline constexpr DWORD SS_TYPEMASK = 0x001F;
// From here up the bits lie outside SS_TYPEMASK and add to whichever type is chosen.
inline constexpr DWORD SS_NOPREFIX = 0x0080;
inline constexpr DWORD SS_NOTIFY = 0x0100;
inline constexpr DWORD SS_CENTERIMAGE = 0x0200;
inline constexpr DWORD SS_SUNKEN = 0x1000;
inline constexpr DWORD SS_ENDELLIPSIS = 0x4000;
inline constexpr UINT STM_SETICON = 0x0170;
inline constexpr UINT STM_GETICON = 0x0171;
inline constexpr UINT STM_SETIMAGE = 0x0172;
inline constexpr UINT STM_GETIMAGE = 0x0173;
// Notification codes are only unique within one control class: 1 is STN_DBLCLK here but
// LBN_SELCHANGE for a list box and CBN_SELCHANGE for a combo box. A parent has to know which
// control sent the code before it reads it.
inline constexpr UINT STN_CLICKED = 0;
inline constexpr UINT STN_DBLCLK = 1;
inline constexpr UINT STN_ENABLE = 2;
inline constexpr UINT STN_DISABLE = 3;

// Scroll bar controls.
inline constexpr DWORD SBS_HORZ = 0x0000;
// SBS_HORZ is 0 and can't be tested with &; a bar is horizontal when this bit is clear.
inline constexpr DWORD SBS_VERT = 0x0001;
inline constexpr UINT SBM_SETPOS = 0x00E0;
inline constexpr UINT SBM_GETPOS = 0x00E1;
inline constexpr UINT SBM_SETRANGE = 0x00E2;
inline constexpr UINT SBM_GETRANGE = 0x00E3;
inline constexpr UINT SBM_SETRANGEREDRAW = 0x00E6;
inline constexpr UINT SBM_SETSCROLLINFO = 0x00E9;
inline constexpr UINT SBM_GETSCROLLINFO = 0x00EA;

// Edit controls.
inline constexpr DWORD ES_LEFT = 0x0000;
// ES_LEFT is 0, so left is what remains when neither this bit nor ES_RIGHT is set. With both set,
// line_origin tests ES_RIGHT first and the line goes right.
inline constexpr DWORD ES_CENTER = 0x0001;
inline constexpr DWORD ES_RIGHT = 0x0002;
inline constexpr DWORD ES_MULTILINE = 0x0004;
// Both case styles apply to text as it goes in through replace_sel, upper first and then lower, so
// with both set "aB" becomes "AB" and ends as "ab".
inline constexpr DWORD ES_UPPERCASE = 0x0008;
inline constexpr DWORD ES_LOWERCASE = 0x0010;
inline constexpr DWORD ES_PASSWORD = 0x0020;
inline constexpr DWORD ES_AUTOVSCROLL = 0x0040;
inline constexpr DWORD ES_AUTOHSCROLL = 0x0080;
inline constexpr DWORD ES_NOHIDESEL = 0x0100;
// Stops typing, deleting, cutting, pasting and undo by the user. EM_REPLACESEL and WM_SETTEXT
// don't test it, so a program can still change the text.
inline constexpr DWORD ES_READONLY = 0x0800;
// Changes what edit_dlg_code tells a dialog about Enter. It isn't tested in char_in: whenever an
// Enter character reaches a multi-line edit that can be written to, a line break goes in.
inline constexpr DWORD ES_WANTRETURN = 0x1000;
// Filters typed characters only; text that is pasted or set by message isn't checked for digits.
inline constexpr DWORD ES_NUMBER = 0x2000;
inline constexpr UINT EM_GETSEL = 0x00B0;
inline constexpr UINT EM_GETMODIFY = 0x00B8;
inline constexpr UINT EM_SETMODIFY = 0x00B9;
inline constexpr UINT EM_GETLINECOUNT = 0x00BA;
inline constexpr UINT EM_LINEINDEX = 0x00BB;
// wParam is a character position, while EM_GETLINE takes a line number. In a multi-line
// "ab\r\ncde", position 1 lies in the first line and gives 2; to measure the second line pass its
// start, 4, as EM_LINEINDEX returns it, which gives 3.
inline constexpr UINT EM_LINELENGTH = 0x00C1;
inline constexpr UINT EM_REPLACESEL = 0x00C2;
inline constexpr UINT EM_GETLINE = 0x00C4;
// This and EM_SETLIMITTEXT are the same number, so a switch may name only one of them; two case
// labels would not compile.
inline constexpr UINT EM_LIMITTEXT = 0x00C5;
inline constexpr UINT EM_SETLIMITTEXT = 0x00C5;
inline constexpr UINT EM_CANUNDO = 0x00C6;
inline constexpr UINT EM_UNDO = 0x00C7;
inline constexpr UINT EM_LINEFROMCHAR = 0x00C9;
inline constexpr UINT EM_EMPTYUNDOBUFFER = 0x00CD;
inline constexpr UINT EM_SETPASSWORDCHAR = 0x00CC;
inline constexpr UINT EM_SCROLLCARET = 0x00B7;
inline constexpr UINT EM_SETREADONLY = 0x00CF;
inline constexpr UINT EM_GETPASSWORDCHAR = 0x00D2;
inline constexpr UINT EM_GETLIMITTEXT = 0x00D5;
// The edit's context menu uses the values of these messages as its command ids, so they must stay
// nonzero and differ from one another and from EM_SETSEL.
inline constexpr UINT WM_CUT = 0x0300;
inline constexpr UINT WM_COPY = 0x0301;
inline constexpr UINT WM_PASTE = 0x0302;
inline constexpr UINT WM_CLEAR = 0x0303;
inline constexpr UINT WM_UNDO = 0x0304;
inline constexpr UINT EN_SETFOCUS = 0x0100;
inline constexpr UINT EN_KILLFOCUS = 0x0200;
inline constexpr UINT EN_CHANGE = 0x0300;
// Although its value is higher, the edit sends this before the changed text is drawn and EN_CHANGE
// after it.
inline constexpr UINT EN_UPDATE = 0x0400;
inline constexpr UINT EN_MAXTEXT = 0x0501;

// List boxes.
inline constexpr DWORD LBS_NOTIFY = 0x0001;
inline constexpr DWORD LBS_SORT = 0x0002;
inline constexpr DWORD LBS_MULTIPLESEL = 0x0008;
inline constexpr DWORD LBS_OWNERDRAWFIXED = 0x0010;
inline constexpr DWORD LBS_HASSTRINGS = 0x0040;
inline constexpr DWORD LBS_NOINTEGRALHEIGHT = 0x0100;
inline constexpr DWORD LBS_EXTENDEDSEL = 0x0800;
inline constexpr DWORD LBS_WANTKEYBOARDINPUT = 0x0400;
inline constexpr UINT LB_ADDSTRING = 0x0180;
inline constexpr UINT LB_INSERTSTRING = 0x0181;
inline constexpr UINT LB_DELETESTRING = 0x0182;
inline constexpr UINT LB_RESETCONTENT = 0x0184;
inline constexpr UINT LB_SETSEL = 0x0185;
inline constexpr UINT LB_SETCURSEL = 0x0186;
inline constexpr UINT LB_GETSEL = 0x0187;
inline constexpr UINT LB_GETCURSEL = 0x0188;
inline constexpr UINT LB_GETTEXT = 0x0189;
inline constexpr UINT LB_GETTEXTLEN = 0x018A;
inline constexpr UINT LB_GETCOUNT = 0x018B;
inline constexpr UINT LB_SELECTSTRING = 0x018C;
inline constexpr UINT LB_GETTOPINDEX = 0x018E;
inline constexpr UINT LB_FINDSTRING = 0x018F;
inline constexpr UINT LB_GETSELCOUNT = 0x0190;
inline constexpr UINT LB_GETSELITEMS = 0x0191;
inline constexpr UINT LB_SETTOPINDEX = 0x0197;
inline constexpr UINT LB_GETITEMDATA = 0x0199;
inline constexpr UINT LB_SETITEMDATA = 0x019A;
inline constexpr UINT LB_SETCARETINDEX = 0x019E;
inline constexpr UINT LB_GETCARETINDEX = 0x019F;
inline constexpr UINT LB_SETITEMHEIGHT = 0x01A0;
inline constexpr UINT LB_GETITEMHEIGHT = 0x01A1;
inline constexpr UINT LB_FINDSTRINGEXACT = 0x01A2;
// Failure is negative because 0 is a valid index and a valid count. Keep results in a signed
// LRESULT: as an unsigned number -1 would pass for a huge index.
inline constexpr LRESULT LB_ERR = -1;
inline constexpr LRESULT LB_ERRSPACE = -2;
inline constexpr UINT LBN_SELCHANGE = 1;
inline constexpr UINT LBN_DBLCLK = 2;
inline constexpr UINT LBN_SETFOCUS = 4;
inline constexpr UINT LBN_KILLFOCUS = 5;
inline constexpr UINT ODT_LISTBOX = 2;

// Combo boxes.
inline constexpr DWORD CBS_SIMPLE = 0x0001;
// CBS_DROPDOWNLIST is 3, which includes this bit and CBS_SIMPLE's, so compare the low two bits as
// a number instead of testing one of them.
inline constexpr DWORD CBS_DROPDOWN = 0x0002;
inline constexpr DWORD CBS_DROPDOWNLIST = 0x0003;
inline constexpr DWORD CBS_OWNERDRAWFIXED = 0x0010;
inline constexpr DWORD CBS_AUTOHSCROLL = 0x0040;
inline constexpr DWORD CBS_SORT = 0x0100;
inline constexpr DWORD CBS_HASSTRINGS = 0x0200;
inline constexpr DWORD CBS_NOINTEGRALHEIGHT = 0x0400;
inline constexpr DWORD CBS_UPPERCASE = 0x2000;
inline constexpr DWORD CBS_LOWERCASE = 0x4000;
inline constexpr UINT CB_GETEDITSEL = 0x0140;
inline constexpr UINT CB_LIMITTEXT = 0x0141;
inline constexpr UINT CB_SETEDITSEL = 0x0142;
inline constexpr UINT CB_ADDSTRING = 0x0143;
inline constexpr UINT CB_DELETESTRING = 0x0144;
inline constexpr UINT CB_GETCOUNT = 0x0146;
inline constexpr UINT CB_GETCURSEL = 0x0147;
inline constexpr UINT CB_GETLBTEXT = 0x0148;
inline constexpr UINT CB_GETLBTEXTLEN = 0x0149;
inline constexpr UINT CB_INSERTSTRING = 0x014A;
inline constexpr UINT CB_RESETCONTENT = 0x014B;
inline constexpr UINT CB_FINDSTRING = 0x014C;
inline constexpr UINT CB_SELECTSTRING = 0x014D;
inline constexpr UINT CB_SETCURSEL = 0x014E;
inline constexpr UINT CB_SHOWDROPDOWN = 0x014F;
inline constexpr UINT CB_GETITEMDATA = 0x0150;
inline constexpr UINT CB_SETITEMDATA = 0x0151;
inline constexpr UINT CB_GETDROPPEDCONTROLRECT = 0x0152;
inline constexpr UINT CB_SETITEMHEIGHT = 0x0153;
inline constexpr UINT CB_GETITEMHEIGHT = 0x0154;
inline constexpr UINT CB_SETEXTENDEDUI = 0x0155;
inline constexpr UINT CB_GETEXTENDEDUI = 0x0156;
inline constexpr UINT CB_GETDROPPEDSTATE = 0x0157;
inline constexpr UINT CB_FINDSTRINGEXACT = 0x0158;
inline constexpr UINT CB_GETTOPINDEX = 0x015B;
inline constexpr UINT CB_SETTOPINDEX = 0x015C;
inline constexpr UINT CB_GETDROPPEDWIDTH = 0x015F;
inline constexpr UINT CB_SETDROPPEDWIDTH = 0x0160;
inline constexpr LRESULT CB_ERR = -1;
inline constexpr LRESULT CB_ERRSPACE = -2;
inline constexpr UINT CBN_SELCHANGE = 1;
inline constexpr UINT CBN_DBLCLK = 2;
// The focus codes differ from a list box's: 4 is CBN_KILLFOCUS here but LBN_SETFOCUS there, so the
// two sets can't be swapped.
inline constexpr UINT CBN_SETFOCUS = 3;
inline constexpr UINT CBN_KILLFOCUS = 4;
inline constexpr UINT CBN_EDITCHANGE = 5;
inline constexpr UINT CBN_EDITUPDATE = 6;
inline constexpr UINT CBN_DROPDOWN = 7;
inline constexpr UINT CBN_CLOSEUP = 8;
inline constexpr UINT CBN_SELENDOK = 9;
inline constexpr UINT CBN_SELENDCANCEL = 10;
inline constexpr UINT ODT_COMBOBOX = 3;
inline constexpr UINT ODS_COMBOBOXEDIT = 0x1000;
inline constexpr int CB_LIST_ID = 1000;  // the list's child id
inline constexpr int CB_EDIT_ID = 1001;  // the edit's child id

namespace detail {
// WM_GETDLGCODE of the edit classes: a multi-line one wants every key but
// Enter (without ES_WANTRETURN), Escape and Tab.
LRESULT edit_dlg_code(HWND h, LPARAM lp);
// The limit, modify and undo flags of the edit classes' states (fields
// limit, modified, can_undo); true when `msg` was one of their messages.
template <class S>
bool edit_flags(S* s, UINT msg, WPARAM wp, LRESULT* r) {
  // S needs no base class, just the three named fields. *r is written only on the paths that
  // return true, so a caller must not read it after false.
  switch (msg) {
    case EM_GETLIMITTEXT:
      *r = static_cast<LRESULT>(s->limit);
      return true;
    case EM_GETMODIFY:
      *r = s->modified;
      return true;
    // Any nonzero wParam counts as set, and EM_GETMODIFY then reports it as 1.
    case EM_SETMODIFY:
      s->modified = wp != 0;
      *r = 0;
      return true;
    case EM_CANUNDO:
      *r = s->can_undo;
      return true;
    // Clearing the flag is enough to turn undo off, since the edit tests can_undo before it
    // touches its saved text.
    case EM_EMPTYUNDOBUFFER:
      s->can_undo = false;
      *r = 0;
      return true;
  }
  // False leaves the message to the caller's own switch.
  return false;
}
// WM_GETTEXT of a control's text: at most `size` characters with the zero.
LRESULT copy_text(const std::string& t, WPARAM size, LPARAM buf);
// A class has to be registered before a window can be created by its name, so these calls come
// before the first control is made.
void register_listbox_class();
void register_edit_class();
void register_scrollbar_class();
void register_button_class();
void register_static_class();
void register_combobox_class();
// From a combo box's dropped list to its combo: wParam TRUE when the
// highlighted row was chosen, FALSE when the list is to close unchosen.
inline constexpr UINT CBM_LIST_DONE = 0x7F00;
}  // namespace detail

}  // namespace w32
