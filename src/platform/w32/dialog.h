// The dialog manager: dialogs made from templates (of a resource pack, or
// parsed from text), modal and modeless, the dialog class "#32770" with
// DefDlgProc, keyboard navigation through IsDialogMessage, and the item
// calls.
//
// A template's text, one statement a line ('#' starts a comment line):
//     DIALOG x y cx cy                 (dialog units)
//     STYLE  flags                     (names or numbers joined by '|')
//     EXSTYLE flags
//     CAPTION "text"                   ("" inside a text is one quote)
//     FONT points "face"
//     CLASS "name"                     (a class of its own instead of #32770)
//     CONTROL "text" id class flags x y cx cy [exflags]
// Controls are children, visible unless their flags say NOT WS_VISIBLE.
#pragma once

#include <string>
#include <vector>

#include "platform/w32/user.h"

namespace w32 {

using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

inline constexpr UINT WM_NEXTDLGCTL = 0x0028;
inline constexpr UINT WM_INITDIALOG = 0x0110;
inline constexpr UINT WM_CTLCOLORMSGBOX = 0x0132;
inline constexpr UINT WM_CTLCOLOREDIT = 0x0133;
inline constexpr UINT WM_CTLCOLORLISTBOX = 0x0134;
inline constexpr UINT WM_CTLCOLORBTN = 0x0135;
inline constexpr UINT WM_CTLCOLORDLG = 0x0136;
inline constexpr UINT WM_CTLCOLORSCROLLBAR = 0x0137;
inline constexpr UINT WM_CTLCOLORSTATIC = 0x0138;
inline constexpr UINT DM_GETDEFID = WM_USER + 0;
inline constexpr UINT DM_SETDEFID = WM_USER + 1;
inline constexpr WORD DC_HASDEFID = 0x534B;
inline constexpr WPARAM MSGF_DIALOGBOX = 0;
inline constexpr DWORD ERROR_CONTROL_ID_NOT_FOUND = 1421;

inline constexpr DWORD DS_ABSALIGN = 0x0001;
inline constexpr DWORD DS_SYSMODAL = 0x0002;
inline constexpr DWORD DS_LOCALEDIT = 0x0020;
inline constexpr DWORD DS_SETFONT = 0x0040;
inline constexpr DWORD DS_MODALFRAME = 0x0080;
inline constexpr DWORD DS_NOIDLEMSG = 0x0100;
inline constexpr DWORD DS_SETFOREGROUND = 0x0200;
inline constexpr DWORD DS_3DLOOK = 0x0004;
inline constexpr DWORD DS_FIXEDSYS = 0x0008;
inline constexpr DWORD DS_NOFAILCREATE = 0x0010;
inline constexpr DWORD DS_CONTROL = 0x0400;
inline constexpr DWORD DS_CENTER = 0x0800;
inline constexpr DWORD DS_CENTERMOUSE = 0x1000;
inline constexpr DWORD DS_CONTEXTHELP = 0x2000;
inline constexpr DWORD DS_SHELLFONT = DS_SETFONT | DS_FIXEDSYS;

// WM_GETDLGCODE answers.
inline constexpr LRESULT DLGC_WANTARROWS = 0x0001;
inline constexpr LRESULT DLGC_WANTTAB = 0x0002;
inline constexpr LRESULT DLGC_WANTALLKEYS = 0x0004;
inline constexpr LRESULT DLGC_WANTMESSAGE = 0x0004;
inline constexpr LRESULT DLGC_HASSETSEL = 0x0008;
inline constexpr LRESULT DLGC_DEFPUSHBUTTON = 0x0010;
inline constexpr LRESULT DLGC_UNDEFPUSHBUTTON = 0x0020;
inline constexpr LRESULT DLGC_RADIOBUTTON = 0x0040;
inline constexpr LRESULT DLGC_WANTCHARS = 0x0080;
inline constexpr LRESULT DLGC_STATIC = 0x0100;
inline constexpr LRESULT DLGC_BUTTON = 0x2000;

// Button messages the dialog calls send (the class is the controls').
inline constexpr UINT BM_GETCHECK = 0x00F0;
inline constexpr UINT BM_SETCHECK = 0x00F1;
inline constexpr UINT BM_GETSTATE = 0x00F2;
inline constexpr UINT BM_SETSTATE = 0x00F3;
inline constexpr UINT BM_SETSTYLE = 0x00F4;
inline constexpr UINT BM_CLICK = 0x00F5;
inline constexpr UINT BST_UNCHECKED = 0x0000;
inline constexpr UINT BST_CHECKED = 0x0001;
inline constexpr UINT BST_INDETERMINATE = 0x0002;
inline constexpr UINT BN_CLICKED = 0;
inline constexpr UINT EM_SETSEL = 0x00B1;

// Extra words of a dialog window (pointer-sized).
inline constexpr int DWLP_MSGRESULT = 0;
inline constexpr int DWLP_DLGPROC = static_cast<int>(sizeof(LRESULT));
inline constexpr int DWLP_USER = DWLP_DLGPROC + static_cast<int>(sizeof(DLGPROC));
inline constexpr int DLGWINDOWEXTRA = 3 * static_cast<int>(sizeof(LONG_PTR));

struct dialog_item {
  std::string text;
  int id = 0;
  std::string cls;
  DWORD style = 0;
  DWORD ex_style = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
};

// A template, read from text (parse_dialog_template) or a pack.
struct dialog_template {
  DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  DWORD ex_style = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  std::string caption;
  std::string cls;
  int font_points = 0;
  std::string font_face;
  std::vector<dialog_item> items;
};

// False with the reason (and its line) in *error.
bool parse_dialog_template(const std::string& text, dialog_template* out, std::string* error);

// Modal: returns EndDialog's result, or -1 when the dialog cannot be made,
// is nested past the limit, or nobody can answer it (tests without a driver).
INT_PTR DialogBoxParam(HINSTANCE pack, LPCSTR name, HWND owner, DLGPROC proc, LPARAM param);
INT_PTR DialogBoxIndirectParam(HINSTANCE pack, const dialog_template* t, HWND owner, DLGPROC proc, LPARAM param);
inline INT_PTR DialogBox(HINSTANCE pack, LPCSTR name, HWND owner, DLGPROC proc) {
  return DialogBoxParam(pack, name, owner, proc, 0);
}
// Modeless: the dialog's window; the caller's loop passes its messages to
// IsDialogMessage.
HWND CreateDialogParam(HINSTANCE pack, LPCSTR name, HWND owner, DLGPROC proc, LPARAM param);
HWND CreateDialogIndirectParam(HINSTANCE pack, const dialog_template* t, HWND owner, DLGPROC proc, LPARAM param);
BOOL EndDialog(HWND dlg, INT_PTR result);
LRESULT DefDlgProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp);
BOOL IsDialogMessage(HWND dlg, MSG* msg);
HWND GetNextDlgTabItem(HWND dlg, HWND ctl, BOOL previous);
HWND GetNextDlgGroupItem(HWND dlg, HWND ctl, BOOL previous);
LRESULT SendDlgItemMessage(HWND dlg, int id, UINT msg, WPARAM wp, LPARAM lp);
UINT GetDlgItemText(HWND dlg, int id, LPSTR buf, int size);
BOOL SetDlgItemText(HWND dlg, int id, LPCSTR text);
UINT GetDlgItemInt(HWND dlg, int id, BOOL* ok, BOOL is_signed);
BOOL SetDlgItemInt(HWND dlg, int id, UINT value, BOOL is_signed);
BOOL CheckDlgButton(HWND dlg, int id, UINT check);
UINT IsDlgButtonChecked(HWND dlg, int id);
BOOL CheckRadioButton(HWND dlg, int first, int last, int check);
BOOL MapDialogRect(HWND dlg, RECT* r);
// Base units of the system font: width in the low word, height in the high.
LONG GetDialogBaseUnits();

}  // namespace w32
