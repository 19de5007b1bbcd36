// The common dialogs, built from the dialog manager: open and save file,
// colour, font, print and print set-up.
// Each takes a hook procedure and a template of the resource pack
// (OFN_ENABLEHOOK, OFN_ENABLETEMPLATE).
#pragma once

#include <string>
#include <vector>

#include "platform/w32/clipboard.h"
#include "platform/w32/ctl/commctrl.h"
#include "platform/w32/dialog.h"

namespace w32 {

using LPOFNHOOKPROC = UINT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

struct OPENFILENAME {
  DWORD lStructSize;
  HWND hwndOwner;
  HINSTANCE hInstance;
  LPCSTR lpstrFilter;  // pairs of description and pattern(s), each ending in a zero; a second zero ends them
  LPSTR lpstrCustomFilter;
  DWORD nMaxCustFilter;
  DWORD nFilterIndex;  // 1-based
  LPSTR lpstrFile;
  DWORD nMaxFile;
  LPSTR lpstrFileTitle;
  DWORD nMaxFileTitle;
  LPCSTR lpstrInitialDir;
  LPCSTR lpstrTitle;
  DWORD Flags;
  WORD nFileOffset;
  WORD nFileExtension;
  LPCSTR lpstrDefExt;
  LPARAM lCustData;
  LPOFNHOOKPROC lpfnHook;
  LPCSTR lpTemplateName;
};

inline constexpr DWORD OFN_READONLY = 0x00000001;
inline constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
inline constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
inline constexpr DWORD OFN_NOCHANGEDIR = 0x00000008;
inline constexpr DWORD OFN_ENABLEHOOK = 0x00000020;
inline constexpr DWORD OFN_ENABLETEMPLATE = 0x00000040;
inline constexpr DWORD OFN_NOVALIDATE = 0x00000100;
inline constexpr DWORD OFN_ALLOWMULTISELECT = 0x00000200;
inline constexpr DWORD OFN_EXTENSIONDIFFERENT = 0x00000400;
inline constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
inline constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;
inline constexpr DWORD OFN_EXPLORER = 0x00080000;
inline constexpr DWORD OFN_NODEREFERENCELINKS = 0x00100000;

// Controls of the file dialog (and of a template's own part).
inline constexpr int chx1 = 0x410;
inline constexpr int stc1 = 0x440;  // the current folder
inline constexpr int stc2 = 0x441;
inline constexpr int stc3 = 0x442;
inline constexpr int lst1 = 0x460;  // files
inline constexpr int lst2 = 0x461;  // folders
inline constexpr int cmb1 = 0x470;  // file types
inline constexpr int edt1 = 0x480;  // file name

// Explorer-style notifications to the hook's dialog (WM_NOTIFY) and the
// messages it sends to the file dialog (its parent).
struct OFNOTIFY {
  NMHDR hdr;
  OPENFILENAME* lpOFN;
  LPSTR pszFile;
};
inline constexpr UINT CDN_FIRST = 0U - 601U;
inline constexpr UINT CDN_INITDONE = CDN_FIRST - 0;
inline constexpr UINT CDN_SELCHANGE = CDN_FIRST - 1;
inline constexpr UINT CDN_FOLDERCHANGE = CDN_FIRST - 2;
inline constexpr UINT CDN_FILEOK = CDN_FIRST - 5;
inline constexpr UINT CDN_TYPECHANGE = CDN_FIRST - 6;
inline constexpr UINT CDM_FIRST = WM_USER + 100;
inline constexpr UINT CDM_GETSPEC = CDM_FIRST + 0;
inline constexpr UINT CDM_GETFILEPATH = CDM_FIRST + 1;
inline constexpr UINT CDM_GETFOLDERPATH = CDM_FIRST + 2;

// CommDlgExtendedError codes.
inline constexpr DWORD CDERR_DIALOGFAILURE = 0xFFFF;
inline constexpr DWORD CDERR_STRUCTSIZE = 0x0001;
inline constexpr DWORD CDERR_INITIALIZATION = 0x0002;
inline constexpr DWORD CDERR_NOTEMPLATE = 0x0003;
inline constexpr DWORD CDERR_NOHOOK = 0x000B;
inline constexpr DWORD FNERR_INVALIDFILENAME = 0x3002;
inline constexpr DWORD FNERR_BUFFERTOOSMALL = 0x3003;

BOOL GetOpenFileName(OPENFILENAME* ofn);
BOOL GetSaveFileName(OPENFILENAME* ofn);
// The calling thread's last common-dialog error; 0 after a cancel.
DWORD CommDlgExtendedError();

// The folders the file and folder dialogs may show (each with everything
// below it); "/" unless set. Paths are compared after resolving "." and "..".
void set_file_dialog_roots(const std::vector<std::string>& roots);

namespace detail {
// One control added to a dialog template made in code.
void add_item(dialog_template& t, const char* text, int id, const char* cls, DWORD style, int x, int y, int cx, int cy);
std::vector<std::string> file_dialog_roots();
bool path_permitted(const std::string& path);
std::string normal_path(const std::string& path);  // "." and ".." resolved by the text
}  // namespace detail

// The folder dialog: a tree of the real folders below the roots (no link
// entered); the chosen folder comes back as an item list holding its path.
struct ITEMIDLIST;
using LPITEMIDLIST = ITEMIDLIST*;
using LPCITEMIDLIST = const ITEMIDLIST*;
using BFFCALLBACK = int (*)(HWND, UINT, LPARAM, LPARAM);
struct BROWSEINFO {
  HWND hwndOwner;
  LPCITEMIDLIST pidlRoot;  // the folder shown at the top, or the roots
  LPSTR pszDisplayName;    // MAX_PATH characters: the chosen folder's name
  LPCSTR lpszTitle;
  UINT ulFlags;
  BFFCALLBACK lpfn;
  LPARAM lParam;
  int iImage;
};
inline constexpr UINT BIF_RETURNONLYFSDIRS = 0x0001;
inline constexpr UINT BIF_STATUSTEXT = 0x0004;
inline constexpr UINT BIF_EDITBOX = 0x0010;
inline constexpr UINT BIF_NEWDIALOGSTYLE = 0x0040;
inline constexpr UINT BFFM_INITIALIZED = 1;
inline constexpr UINT BFFM_SELCHANGED = 2;  // lParam: the selected item list
inline constexpr UINT BFFM_SETSTATUSTEXT = WM_USER + 100;
inline constexpr UINT BFFM_ENABLEOK = WM_USER + 101;
inline constexpr UINT BFFM_SETSELECTION = WM_USER + 102;  // wParam TRUE: lParam is a path
inline constexpr int BFF_TITLE = 0x3742;
inline constexpr int BFF_STATUS = 0x3743;
inline constexpr int BFF_TREE = 0x3741;
inline constexpr int MAX_PATH = 260;
// The chosen folder's item list (free it with ILFree), or null.
LPITEMIDLIST SHBrowseForFolder(BROWSEINFO* bi);
// The path of an item list, at most MAX_PATH characters with the zero.
BOOL SHGetPathFromIDList(LPCITEMIDLIST pidl, LPSTR path);
// An item list of a path (for pidlRoot); null for a folder outside the roots.
LPITEMIDLIST ILCreateFromPath(LPCSTR path);
void ILFree(LPITEMIDLIST pidl);

}  // namespace w32

namespace w32 {

// The colour dialog.
using LPCCHOOKPROC = UINT_PTR (*)(HWND, UINT, WPARAM, LPARAM);
struct CHOOSECOLOR {
  DWORD lStructSize;
  HWND hwndOwner;
  HWND hInstance;  // the pack of the template, as an instance
  COLORREF rgbResult;
  COLORREF* lpCustColors;  // 16 colours, read and written back
  DWORD Flags;
  LPARAM lCustData;
  LPCCHOOKPROC lpfnHook;
  LPCSTR lpTemplateName;
};
inline constexpr DWORD CC_RGBINIT = 0x0001;
inline constexpr DWORD CC_FULLOPEN = 0x0002;
inline constexpr DWORD CC_PREVENTFULLOPEN = 0x0004;
inline constexpr DWORD CC_ENABLEHOOK = 0x0010;
inline constexpr DWORD CC_ENABLETEMPLATE = 0x0020;
inline constexpr DWORD CC_SOLIDCOLOR = 0x0080;
inline constexpr DWORD CC_ANYCOLOR = 0x0100;
// Its controls: the red, green and blue values, the sample, adding to the
// custom colours, opening the full dialog; the swatches by index.
inline constexpr int COLOR_RED = 706;
inline constexpr int COLOR_GREEN = 707;
inline constexpr int COLOR_BLUE = 708;
inline constexpr int COLOR_CURRENT = 709;
inline constexpr int COLOR_ADD = 712;
inline constexpr int COLOR_MIX = 719;
inline constexpr int COLOR_BASIC_FIRST = 800;   // 48 basic colours
inline constexpr int COLOR_CUSTOM_FIRST = 900;  // 16 custom colours
BOOL ChooseColor(CHOOSECOLOR* cc);

namespace detail {
DWORD& commdlg_error();  // the calling thread's, for CommDlgExtendedError
}

}  // namespace w32

namespace w32 {

// The font dialog.
using LPCFHOOKPROC = UINT_PTR (*)(HWND, UINT, WPARAM, LPARAM);
struct CHOOSEFONT {
  DWORD lStructSize;
  HWND hwndOwner;
  HDC hDC;  // for the points' pixels; the screen when null
  LOGFONT* lpLogFont;
  INT iPointSize;  // tenths of a point, on return
  DWORD Flags;
  COLORREF rgbColors;
  LPARAM lCustData;
  LPCFHOOKPROC lpfnHook;
  LPCSTR lpTemplateName;
  HINSTANCE hInstance;
  LPSTR lpszStyle;
  WORD nFontType;
  INT nSizeMin;
  INT nSizeMax;
};
inline constexpr DWORD CF_SCREENFONTS = 0x00000001;
inline constexpr DWORD CF_ENABLEHOOK = 0x00000008;
inline constexpr DWORD CF_ENABLETEMPLATE = 0x00000010;
inline constexpr DWORD CF_INITTOLOGFONTSTRUCT = 0x00000040;
inline constexpr DWORD CF_EFFECTS = 0x00000100;
inline constexpr DWORD CF_NOSIMULATIONS = 0x00001000;
inline constexpr DWORD CF_LIMITSIZE = 0x00002000;
inline constexpr DWORD CF_FIXEDPITCHONLY = 0x00004000;
inline constexpr DWORD CF_NOFACESEL = 0x00080000;
inline constexpr DWORD CF_NOSTYLESEL = 0x00100000;
inline constexpr DWORD CF_NOSIZESEL = 0x00200000;
inline constexpr WORD BOLD_FONTTYPE = 0x0100;
inline constexpr WORD ITALIC_FONTTYPE = 0x0200;
inline constexpr WORD REGULAR_FONTTYPE = 0x0400;
inline constexpr WORD SCREEN_FONTTYPE = 0x2000;
inline constexpr UINT WM_CHOOSEFONT_GETLOGFONT = WM_USER + 1;
// Its controls: face, style, size (with its up-down), colour; the effects
// and the sample.
inline constexpr int cmb2 = 0x471;
inline constexpr int cmb3 = 0x472;
inline constexpr int cmb4 = 0x473;
inline constexpr int chx2 = 0x411;
inline constexpr int stc5 = 0x444;
inline constexpr int FONT_SIZE_UPDOWN = 0x4A0;
BOOL ChooseFont(CHOOSEFONT* cf);

}  // namespace w32

namespace w32 {

// The print and print set-up dialogs. hDevMode and hDevNames are movable
// global blocks (a DEVMODE; a DEVNAMES with its texts), made or replaced on
// OK and freed by the caller.
using LPPRINTHOOKPROC = UINT_PTR (*)(HWND, UINT, WPARAM, LPARAM);
using LPSETUPHOOKPROC = UINT_PTR (*)(HWND, UINT, WPARAM, LPARAM);
struct PRINTDLG {
  DWORD lStructSize;
  HWND hwndOwner;
  HGLOBAL hDevMode;
  HGLOBAL hDevNames;
  HDC hDC;
  DWORD Flags;
  WORD nFromPage;
  WORD nToPage;
  WORD nMinPage;
  WORD nMaxPage;
  WORD nCopies;
  HINSTANCE hInstance;  // the pack of the templates
  LPARAM lCustData;
  LPPRINTHOOKPROC lpfnPrintHook;
  LPSETUPHOOKPROC lpfnSetupHook;
  LPCSTR lpPrintTemplateName;
  LPCSTR lpSetupTemplateName;
  HGLOBAL hPrintTemplate;
  HGLOBAL hSetupTemplate;
};
// Offsets (in characters from the record's start) of the NUL-ended names.
struct DEVNAMES {
  WORD wDriverOffset;
  WORD wDeviceOffset;
  WORD wOutputOffset;
  WORD wDefault;  // DN_DEFAULTPRN: the default printer
};
inline constexpr WORD DN_DEFAULTPRN = 0x0001;
inline constexpr DWORD PD_ALLPAGES = 0x00000000;
inline constexpr DWORD PD_SELECTION = 0x00000001;
inline constexpr DWORD PD_PAGENUMS = 0x00000002;
inline constexpr DWORD PD_NOSELECTION = 0x00000004;
inline constexpr DWORD PD_NOPAGENUMS = 0x00000008;
inline constexpr DWORD PD_COLLATE = 0x00000010;
inline constexpr DWORD PD_PRINTTOFILE = 0x00000020;
inline constexpr DWORD PD_PRINTSETUP = 0x00000040;
inline constexpr DWORD PD_NOWARNING = 0x00000080;
inline constexpr DWORD PD_RETURNDC = 0x00000100;
inline constexpr DWORD PD_RETURNIC = 0x00000200;
inline constexpr DWORD PD_RETURNDEFAULT = 0x00000400;
inline constexpr DWORD PD_ENABLEPRINTHOOK = 0x00001000;
inline constexpr DWORD PD_ENABLESETUPHOOK = 0x00002000;
inline constexpr DWORD PD_ENABLEPRINTTEMPLATE = 0x00004000;
inline constexpr DWORD PD_ENABLESETUPTEMPLATE = 0x00008000;
inline constexpr DWORD PD_USEDEVMODECOPIESANDCOLLATE = 0x00040000;
inline constexpr DWORD PD_DISABLEPRINTTOFILE = 0x00080000;
inline constexpr DWORD PD_HIDEPRINTTOFILE = 0x00100000;
inline constexpr DWORD PDERR_SETUPFAILURE = 0x1001;
inline constexpr DWORD PDERR_RETDEFFAILURE = 0x1003;
inline constexpr DWORD PDERR_NODEFAULTPRN = 0x1008;
inline constexpr DWORD PDERR_CREATEICFAILURE = 0x100A;
inline constexpr DWORD PDERR_PRINTERNOTFOUND = 0x100B;
// Controls of both dialogs (and of templates standing for them): cmb4 the
// printer, cmb2 the paper size, chx1 printing to a file, chx2 collating,
// edt1 the first page, and these.
inline constexpr int rad1 = 0x420;  // all pages; portrait
inline constexpr int rad2 = 0x421;  // selection; landscape
inline constexpr int rad3 = 0x422;  // pages
inline constexpr int edt2 = 0x481;  // to page
inline constexpr int edt3 = 0x482;  // copies
BOOL PrintDlg(PRINTDLG* pd);

// The printers the dialogs offer: the CUPS server's destinations, or, with
// no server or none there, the one PDF printer. The default first.
struct printer_entry {
  std::string name;
  bool is_default = false;
};
std::vector<printer_entry> printer_list();
inline constexpr const char* PDF_PRINTER = "Quarn PDF";

}  // namespace w32
