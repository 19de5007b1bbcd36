// The rich edit class ("RICHEDIT"): its messages, styles, structures and
// notification codes, and the document our RTF reader and writer share with
// it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/w32/ctl/commctrl.h"
#include "platform/w32/ctl/controls.h"
#include "platform/w32/gdi.h"

namespace w32 {

inline constexpr const char* RICHEDIT_CLASS10A = "RICHEDIT";

inline constexpr UINT EM_GETRECT = 0x00B2;
inline constexpr UINT EM_SETRECT = 0x00B3;
inline constexpr UINT EM_CANPASTE = WM_USER + 50;
inline constexpr UINT EM_EXGETSEL = WM_USER + 52;
inline constexpr UINT EM_EXLIMITTEXT = WM_USER + 53;
inline constexpr UINT EM_EXLINEFROMCHAR = WM_USER + 54;
inline constexpr UINT EM_EXSETSEL = WM_USER + 55;
inline constexpr UINT EM_FORMATRANGE = WM_USER + 57;
inline constexpr UINT EM_GETCHARFORMAT = WM_USER + 58;
inline constexpr UINT EM_GETEVENTMASK = WM_USER + 59;
inline constexpr UINT EM_GETPARAFORMAT = WM_USER + 61;
inline constexpr UINT EM_GETSELTEXT = WM_USER + 62;
inline constexpr UINT EM_HIDESELECTION = WM_USER + 63;
inline constexpr UINT EM_REQUESTRESIZE = WM_USER + 65;
inline constexpr UINT EM_SELECTIONTYPE = WM_USER + 66;
inline constexpr UINT EM_SETBKGNDCOLOR = WM_USER + 67;
inline constexpr UINT EM_SETCHARFORMAT = WM_USER + 68;
inline constexpr UINT EM_SETEVENTMASK = WM_USER + 69;
inline constexpr UINT EM_SETPARAFORMAT = WM_USER + 71;
inline constexpr UINT EM_STREAMIN = WM_USER + 73;
inline constexpr UINT EM_STREAMOUT = WM_USER + 74;
inline constexpr UINT EM_GETTEXTRANGE = WM_USER + 75;

inline constexpr UINT EN_MSGFILTER = 0x0700;
inline constexpr UINT EN_REQUESTRESIZE = 0x0701;
inline constexpr UINT EN_SELCHANGE = 0x0702;

inline constexpr DWORD ENM_NONE = 0;
inline constexpr DWORD ENM_CHANGE = 0x00000001;
inline constexpr DWORD ENM_UPDATE = 0x00000002;
inline constexpr DWORD ENM_SCROLL = 0x00000004;
inline constexpr DWORD ENM_KEYEVENTS = 0x00010000;
inline constexpr DWORD ENM_MOUSEEVENTS = 0x00020000;
inline constexpr DWORD ENM_REQUESTRESIZE = 0x00040000;
inline constexpr DWORD ENM_SELCHANGE = 0x00080000;

inline constexpr DWORD ES_SAVESEL = 0x00008000;
inline constexpr DWORD ES_SUNKEN = 0x00004000;
inline constexpr DWORD ES_OEMCONVERT = 0x00000400;

inline constexpr UINT SF_TEXT = 0x0001;
inline constexpr UINT SF_RTF = 0x0002;
inline constexpr UINT SFF_SELECTION = 0x8000;

inline constexpr UINT SCF_DEFAULT = 0x0000;
inline constexpr UINT SCF_SELECTION = 0x0001;
inline constexpr UINT SCF_WORD = 0x0002;

inline constexpr DWORD CFM_BOLD = 0x00000001;
inline constexpr DWORD CFM_ITALIC = 0x00000002;
inline constexpr DWORD CFM_UNDERLINE = 0x00000004;
inline constexpr DWORD CFM_STRIKEOUT = 0x00000008;
inline constexpr DWORD CFM_PROTECTED = 0x00000010;
inline constexpr DWORD CFM_CHARSET = 0x08000000;
inline constexpr DWORD CFM_OFFSET = 0x10000000;
inline constexpr DWORD CFM_FACE = 0x20000000;
inline constexpr DWORD CFM_COLOR = 0x40000000;
inline constexpr DWORD CFM_SIZE = 0x80000000;
inline constexpr DWORD CFM_EFFECTS = CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_COLOR | CFM_STRIKEOUT | CFM_PROTECTED;
inline constexpr DWORD CFM_ALL = CFM_EFFECTS | CFM_SIZE | CFM_FACE | CFM_OFFSET | CFM_CHARSET;
inline constexpr DWORD CFE_BOLD = 0x0001;
inline constexpr DWORD CFE_ITALIC = 0x0002;
inline constexpr DWORD CFE_UNDERLINE = 0x0004;
inline constexpr DWORD CFE_STRIKEOUT = 0x0008;
inline constexpr DWORD CFE_PROTECTED = 0x0010;
inline constexpr DWORD CFE_AUTOCOLOR = 0x40000000;

inline constexpr DWORD PFM_STARTINDENT = 0x00000001;
inline constexpr DWORD PFM_RIGHTINDENT = 0x00000002;
inline constexpr DWORD PFM_OFFSET = 0x00000004;
inline constexpr DWORD PFM_ALIGNMENT = 0x00000008;
inline constexpr DWORD PFM_TABSTOPS = 0x00000010;
inline constexpr DWORD PFM_NUMBERING = 0x00000020;
inline constexpr DWORD PFM_RTLPARA = 0x00010000;
inline constexpr DWORD PFM_OFFSETINDENT = 0x80000000;
inline constexpr WORD PFN_BULLET = 1;
inline constexpr WORD PFA_LEFT = 1;
inline constexpr WORD PFA_RIGHT = 2;
inline constexpr WORD PFA_CENTER = 3;
inline constexpr WORD PFE_RTLPARA = 0x0001;  // in wEffects, with PFM_RTLPARA
inline constexpr int MAX_TAB_STOPS = 32;

inline constexpr WORD SEL_EMPTY = 0x0000;
inline constexpr WORD SEL_TEXT = 0x0001;
inline constexpr WORD SEL_MULTICHAR = 0x0004;

struct CHARRANGE {
  LONG cpMin;
  LONG cpMax;
};

struct TEXTRANGE {
  CHARRANGE chrg;
  LPSTR lpstrText;
};

// 60 bytes.
struct CHARFORMAT {
  UINT cbSize;
  DWORD dwMask;
  DWORD dwEffects;
  LONG yHeight;  // twips
  LONG yOffset;
  COLORREF crTextColor;
  BYTE bCharSet;
  BYTE bPitchAndFamily;
  char szFaceName[LF_FACESIZE];
};

// 156 bytes; indents in twips, dxOffset of the lines after the first.
struct PARAFORMAT {
  UINT cbSize;
  DWORD dwMask;
  WORD wNumbering;
  WORD wEffects;
  LONG dxStartIndent;
  LONG dxRightIndent;
  LONG dxOffset;
  WORD wAlignment;
  short cTabCount;
  LONG rgxTabs[MAX_TAB_STOPS];
};

using EDITSTREAMCALLBACK = DWORD (*)(DWORD_PTR cookie, BYTE* buf, LONG cb, LONG* pcb);
struct EDITSTREAM {
  DWORD_PTR dwCookie;
  DWORD dwError;
  EDITSTREAMCALLBACK pfnCallback;
};

// Rectangles in twips; chrg.cpMax -1 is the end of the text.
struct FORMATRANGE {
  HDC hdc;
  HDC hdcTarget;
  RECT rc;
  RECT rcPage;
  CHARRANGE chrg;
};

struct REQRESIZE {
  NMHDR nmhdr;
  RECT rc;
};

struct SELCHANGE {
  NMHDR nmhdr;
  CHARRANGE chrg;
  WORD seltyp;
};

namespace rtf {

// A character format: face, height in twips, CFE_ effects, colour (with
// CFE_AUTOCOLOR: the window text colour).
struct char_format {
  std::string face = "DejaVu Sans";
  LONG height = 200;
  DWORD effects = CFE_AUTOCOLOR;
  COLORREF color = 0;
  BYTE charset = 0;
  BYTE pitch = 0;
  LONG offset = 0;
  bool operator==(const char_format&) const = default;
};

struct para_format {
  WORD numbering = 0;
  WORD effects = 0;
  LONG start = 0, right = 0, offset = 0;  // twips
  WORD align = PFA_LEFT;
  std::vector<LONG> tabs;
  bool operator==(const para_format&) const = default;
};

// Text with one character format per byte and one paragraph format per
// paragraph (paragraphs end with "\r\n"; "\v" breaks a line inside one).
// The reader fills it with UTF-8; the rich edit keeps it in the thread's
// ANSI code page.
struct document {
  std::string text;
  std::vector<uint32_t> cf;            // per byte, into formats
  std::vector<char_format> formats;    // at least one
  std::vector<para_format> paras;      // paragraph count = "\r\n" count + 1
  uint32_t end_cf = 0;                 // the format typed at the end
  document();
  uint32_t intern(const char_format& f);
  void append(const std::string& s, uint32_t f);
  size_t paragraph_count() const;
};

// Reads RTF pulled from `pull` (which fills a buffer and gives the bytes
// read, 0 at the end) into `doc` (emptied first; UTF-8). Objects, pictures
// and binary data are skipped by their counted or declared lengths; a
// nesting of 100 groups or the end of the input stops the reading with the
// text read so far. False when the input was not a whole RTF document.
bool read(const std::function<size_t(char*, size_t)>& pull, document& doc);
bool read(const std::string& rtf, document& doc);
// Writes `doc` (UTF-8) as RTF (ASCII, Unicode escapes).
std::string write(const document& doc);

}  // namespace rtf

namespace detail {
void register_richedit_class();
}

}  // namespace w32
