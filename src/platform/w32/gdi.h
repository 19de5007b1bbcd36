// Drawing: device contexts over cairo surfaces, pens, brushes, fonts (pango),
// regions, bitmaps and the pixel rules of the window system's primitives.
//
// Coordinates are MM_TEXT: one logical unit is one device pixel. Shapes
// leave out their right and bottom edges; lines leave out their last pixel.
// Raster operations are bitwise on the 0x00RRGGBB pixels.
#pragma once

#include "platform/w32/types.h"

namespace w32 {

// Stock objects.
inline constexpr int WHITE_BRUSH = 0;
inline constexpr int LTGRAY_BRUSH = 1;
inline constexpr int GRAY_BRUSH = 2;
inline constexpr int DKGRAY_BRUSH = 3;
inline constexpr int BLACK_BRUSH = 4;
inline constexpr int NULL_BRUSH = 5;
// The same index as NULL_BRUSH: both names give one stock object, and a switch that lists both as
// cases does not compile.
inline constexpr int HOLLOW_BRUSH = 5;
inline constexpr int WHITE_PEN = 6;
inline constexpr int BLACK_PEN = 7;
inline constexpr int NULL_PEN = 8;
inline constexpr int OEM_FIXED_FONT = 10;
inline constexpr int ANSI_FIXED_FONT = 11;
inline constexpr int ANSI_VAR_FONT = 12;
inline constexpr int SYSTEM_FONT = 13;
inline constexpr int DEVICE_DEFAULT_FONT = 14;
inline constexpr int DEFAULT_PALETTE = 15;
inline constexpr int SYSTEM_FIXED_FONT = 16;
inline constexpr int DEFAULT_GUI_FONT = 17;

// Pens.
inline constexpr int PS_SOLID = 0;
inline constexpr int PS_DASH = 1;
inline constexpr int PS_DOT = 2;
inline constexpr int PS_DASHDOT = 3;
inline constexpr int PS_DASHDOTDOT = 4;
inline constexpr int PS_NULL = 5;
inline constexpr int PS_INSIDEFRAME = 6;

// Brushes.
inline constexpr UINT BS_SOLID = 0;
inline constexpr UINT BS_NULL = 1;
inline constexpr UINT BS_HOLLOW = 1;
inline constexpr UINT BS_HATCHED = 2;
inline constexpr UINT BS_PATTERN = 3;
inline constexpr int HS_HORIZONTAL = 0;
inline constexpr int HS_VERTICAL = 1;
inline constexpr int HS_FDIAGONAL = 2;
inline constexpr int HS_BDIAGONAL = 3;
inline constexpr int HS_CROSS = 4;
inline constexpr int HS_DIAGCROSS = 5;

// Binary raster operations (pen with destination).
inline constexpr int R2_BLACK = 1;
// Each code less one is a four-bit truth table of the result, indexed by pen * 2 + destination.
// R2_MASKNOTPEN is 3, so its table is 2 (0010): a set bit comes out at index 1 alone, pen 0 with
// destination 1. R2_COPYPEN is 13, table 12 (1100): the result is the pen bit whatever the
// destination holds.
inline constexpr int R2_NOTMERGEPEN = 2;
inline constexpr int R2_MASKNOTPEN = 3;
inline constexpr int R2_NOTCOPYPEN = 4;
inline constexpr int R2_MASKPENNOT = 5;
inline constexpr int R2_NOT = 6;
inline constexpr int R2_XORPEN = 7;
inline constexpr int R2_NOTMASKPEN = 8;
inline constexpr int R2_MASKPEN = 9;
inline constexpr int R2_NOTXORPEN = 10;
inline constexpr int R2_NOP = 11;
inline constexpr int R2_MERGENOTPEN = 12;
inline constexpr int R2_COPYPEN = 13;
inline constexpr int R2_MERGEPENNOT = 14;
inline constexpr int R2_MERGEPEN = 15;
inline constexpr int R2_WHITE = 16;

// Ternary raster operations (pattern, source, destination).
inline constexpr DWORD SRCCOPY = 0x00CC0020;
// Bits 16 to 23 of a ternary code are an eight-bit truth table, indexed by pattern * 4 + source *
// 2 + destination. SRCCOPY has 0xCC (11001100), set at the four indices where the source bit is 1.
// SRCPAINT has 0xEE (11101110), clear at 0 and 4, where source and destination are both 0: source
// OR destination.
inline constexpr DWORD SRCPAINT = 0x00EE0086;
inline constexpr DWORD SRCAND = 0x008800C6;
inline constexpr DWORD SRCINVERT = 0x00660046;
inline constexpr DWORD SRCERASE = 0x00440328;
inline constexpr DWORD NOTSRCCOPY = 0x00330008;
inline constexpr DWORD NOTSRCERASE = 0x001100A6;
inline constexpr DWORD MERGECOPY = 0x00C000CA;
inline constexpr DWORD MERGEPAINT = 0x00BB0226;
// Table 0xF0 follows the pattern bit alone, so no source is needed. PatBlt has no source argument
// and suits codes of this kind.
inline constexpr DWORD PATCOPY = 0x00F00021;
// Table 0xFB is clear at index 2 alone: pattern OR NOT source OR destination. It does read the
// source, unlike PATCOPY and PATINVERT beside it.
inline constexpr DWORD PATPAINT = 0x00FB0A09;
inline constexpr DWORD PATINVERT = 0x005A0049;
inline constexpr DWORD DSTINVERT = 0x00550009;
inline constexpr DWORD BLACKNESS = 0x00000042;
inline constexpr DWORD WHITENESS = 0x00FF0062;

inline constexpr int TRANSPARENT = 1;
inline constexpr int OPAQUE = 2;
inline constexpr int ALTERNATE = 1;
inline constexpr int WINDING = 2;
inline constexpr int MM_TEXT = 1;
inline constexpr int AD_COUNTERCLOCKWISE = 1;
inline constexpr int AD_CLOCKWISE = 2;
inline constexpr int BLACKONWHITE = 1;
inline constexpr int COLORONCOLOR = 3;
inline constexpr int HALFTONE = 4;

// Text alignment.
inline constexpr UINT TA_NOUPDATECP = 0;
inline constexpr UINT TA_UPDATECP = 1;
inline constexpr UINT TA_LEFT = 0;
inline constexpr UINT TA_RIGHT = 2;
// Two bits, and one of them is TA_RIGHT, so align & TA_RIGHT is non-zero for centred text too.
// Mask with TA_CENTER and compare the whole value. TA_BASELINE (24) contains TA_BOTTOM (8) in the
// same way.
inline constexpr UINT TA_CENTER = 6;
inline constexpr UINT TA_TOP = 0;
inline constexpr UINT TA_BOTTOM = 8;
inline constexpr UINT TA_BASELINE = 24;
inline constexpr UINT TA_RTLREADING = 256;
inline constexpr UINT ETO_OPAQUE = 0x0002;
inline constexpr UINT ETO_CLIPPED = 0x0004;
inline constexpr UINT ETO_RTLREADING = 0x0080;

// DrawText.
inline constexpr UINT DT_TOP = 0x00000000;
// Left and top are zero, so no test with & can find them: they hold when the centre and right, or
// the centre and bottom, flags are absent.
inline constexpr UINT DT_LEFT = 0x00000000;
inline constexpr UINT DT_CENTER = 0x00000001;
inline constexpr UINT DT_RIGHT = 0x00000002;
inline constexpr UINT DT_VCENTER = 0x00000004;
inline constexpr UINT DT_BOTTOM = 0x00000008;
inline constexpr UINT DT_WORDBREAK = 0x00000010;
inline constexpr UINT DT_SINGLELINE = 0x00000020;
inline constexpr UINT DT_EXPANDTABS = 0x00000040;
inline constexpr UINT DT_TABSTOP = 0x00000080;
inline constexpr UINT DT_NOCLIP = 0x00000100;
inline constexpr UINT DT_EXTERNALLEADING = 0x00000200;
inline constexpr UINT DT_CALCRECT = 0x00000400;
inline constexpr UINT DT_NOPREFIX = 0x00000800;
inline constexpr UINT DT_INTERNAL = 0x00001000;
inline constexpr UINT DT_EDITCONTROL = 0x00002000;
inline constexpr UINT DT_PATH_ELLIPSIS = 0x00004000;
inline constexpr UINT DT_END_ELLIPSIS = 0x00008000;
inline constexpr UINT DT_MODIFYSTRING = 0x00010000;
inline constexpr UINT DT_RTLREADING = 0x00020000;
inline constexpr UINT DT_WORD_ELLIPSIS = 0x00040000;
inline constexpr UINT DT_NOFULLWIDTHCHARBREAK = 0x00080000;
inline constexpr UINT DT_HIDEPREFIX = 0x00100000;
inline constexpr UINT DT_PREFIXONLY = 0x00200000;

struct DRAWTEXTPARAMS {
  UINT cbSize;
  int iTabLength;
  int iLeftMargin;
  int iRightMargin;
  UINT uiLengthDrawn;
};

// GetDeviceCaps.
inline constexpr int HORZSIZE = 4;
inline constexpr int VERTSIZE = 6;
inline constexpr int HORZRES = 8;
inline constexpr int VERTRES = 10;
inline constexpr int BITSPIXEL = 12;
inline constexpr int PLANES = 14;
inline constexpr int NUMCOLORS = 24;
inline constexpr int TECHNOLOGY = 2;
inline constexpr int RASTERCAPS = 38;
// Pixels per logical inch. A context's dpi starts at 96 in dc_obj, where a 10 point font is 10 *
// 96 / 72 = 13 pixels high; a printer context at 600 dpi needs 83 for the same size.
inline constexpr int LOGPIXELSX = 88;
inline constexpr int LOGPIXELSY = 90;
inline constexpr int PHYSICALWIDTH = 110;
inline constexpr int PHYSICALHEIGHT = 111;
inline constexpr int PHYSICALOFFSETX = 112;
inline constexpr int PHYSICALOFFSETY = 113;
// An answer to GetDeviceCaps(TECHNOLOGY), not a DrawText flag, though it shares the DT_ prefix and
// the value of DT_CENTER.
inline constexpr int DT_RASDISPLAY = 1;
inline constexpr int DT_RASPRINTER = 2;

// GetDCEx.
inline constexpr DWORD DCX_WINDOW = 0x00000001;
inline constexpr DWORD DCX_CACHE = 0x00000002;
inline constexpr DWORD DCX_CLIPCHILDREN = 0x00000008;
inline constexpr DWORD DCX_CLIPSIBLINGS = 0x00000010;
inline constexpr DWORD DCX_PARENTCLIP = 0x00000020;
inline constexpr DWORD DCX_EXCLUDERGN = 0x00000040;
inline constexpr DWORD DCX_INTERSECTRGN = 0x00000080;

// Regions.
inline constexpr int ERROR = 0;
// An empty region is a success with the value 1, and ERROR is 0. A non-zero result therefore tells
// that the call worked, not that there is something left to draw.
inline constexpr int NULLREGION = 1;
inline constexpr int SIMPLEREGION = 2;
inline constexpr int COMPLEXREGION = 3;
inline constexpr int RGN_AND = 1;
inline constexpr int RGN_OR = 2;
inline constexpr int RGN_XOR = 3;
inline constexpr int RGN_DIFF = 4;
inline constexpr int RGN_COPY = 5;

// Object types.
inline constexpr DWORD OBJ_PEN = 1;
inline constexpr DWORD OBJ_BRUSH = 2;
inline constexpr DWORD OBJ_DC = 3;
inline constexpr DWORD OBJ_PAL = 5;
inline constexpr DWORD OBJ_FONT = 6;
inline constexpr DWORD OBJ_BITMAP = 7;
inline constexpr DWORD OBJ_REGION = 8;
inline constexpr DWORD OBJ_MEMDC = 10;

// Fonts.
inline constexpr int LF_FACESIZE = 32;
inline constexpr LONG FW_DONTCARE = 0;
inline constexpr LONG FW_THIN = 100;
inline constexpr LONG FW_LIGHT = 300;
inline constexpr LONG FW_NORMAL = 400;
inline constexpr LONG FW_MEDIUM = 500;
inline constexpr LONG FW_SEMIBOLD = 600;
inline constexpr LONG FW_BOLD = 700;
inline constexpr LONG FW_HEAVY = 900;
inline constexpr BYTE ANSI_CHARSET = 0;
inline constexpr BYTE DEFAULT_CHARSET = 1;
inline constexpr BYTE SHIFTJIS_CHARSET = 128;
inline constexpr BYTE HANGUL_CHARSET = 129;
inline constexpr BYTE HEBREW_CHARSET = 177;
// The pitch sits in the low bits and the FF_ family in the high four, so the two are ORed into
// lfPitchAndFamily: a fixed-width modern face is 0x01 | 0x30 = 0x31.
inline constexpr BYTE FIXED_PITCH = 1;
inline constexpr BYTE VARIABLE_PITCH = 2;
inline constexpr BYTE FF_ROMAN = 0x10;
inline constexpr BYTE FF_SWISS = 0x20;
inline constexpr BYTE FF_MODERN = 0x30;

struct LOGFONT {
  LONG lfHeight;
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  char lfFaceName[LF_FACESIZE];
};

struct TEXTMETRIC {
  LONG tmHeight;
  LONG tmAscent;
  LONG tmDescent;
  LONG tmInternalLeading;
  LONG tmExternalLeading;
  LONG tmAveCharWidth;
  LONG tmMaxCharWidth;
  LONG tmWeight;
  LONG tmOverhang;
  LONG tmDigitizedAspectX;
  LONG tmDigitizedAspectY;
  BYTE tmFirstChar;
  BYTE tmLastChar;
  BYTE tmDefaultChar;
  BYTE tmBreakChar;
  BYTE tmItalic;
  BYTE tmUnderlined;
  BYTE tmStruckOut;
  // Uses the TMPF_ bits below, not FIXED_PITCH. By Win32 convention bit 0 is set for a variable
  // pitch font, the opposite of what TMPF_FIXED_PITCH says, so the two constants of value 1 must
  // not be swapped.
  BYTE tmPitchAndFamily;
  BYTE tmCharSet;
};
// tmPitchAndFamily bits.
inline constexpr BYTE TMPF_FIXED_PITCH = 0x01;
inline constexpr BYTE TMPF_VECTOR = 0x02;
inline constexpr BYTE TMPF_TRUETYPE = 0x04;
inline constexpr BYTE TMPF_DEVICE = 0x08;

struct LOGPEN {
  UINT lopnStyle;
  POINT lopnWidth;
  COLORREF lopnColor;
};

struct LOGBRUSH {
  UINT lbStyle;
  COLORREF lbColor;
  // Wide enough for a handle because its meaning follows lbStyle: an HS_ value for BS_HATCHED, a
  // bitmap handle for BS_PATTERN.
  ULONG_PTR lbHatch;
};

struct BITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  LPVOID bmBits;
};

inline constexpr DWORD BI_RGB = 0;
// The run-length forms have names here, but read_dib in image.cpp takes BI_RGB, or BI_BITFIELDS at
// 16 or 32 bits, and gives no picture for other values.
inline constexpr DWORD BI_RLE8 = 1;
inline constexpr DWORD BI_RLE4 = 2;
inline constexpr DWORD BI_BITFIELDS = 3;
inline constexpr UINT DIB_RGB_COLORS = 0;

// Field order and sizes are a file format. dib_bytes in image.cpp copies the record as raw bytes
// and read_dib picks fields by offset (width at 4, height at 8, bit count at 14, compression at
// 16, colours used at 32), so no field may be moved, widened or inserted.
struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  // The sign carries the row order: positive is bottom row first, negative is top row first. Take
  // the magnitude before using it as a count.
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};

struct RGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
};

struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  // Declared with one entry but used as the start of a longer table. For 8 bits with biClrUsed 0,
  // dib_bytes copies 40 + 256 * 4 = 1064 bytes, so the caller's block has to be that long;
  // sizeof(BITMAPINFO) is not enough.
  RGBQUAD bmiColors[1];
};

// The device mode of a printer (the whole record, 156 bytes): the fields
// set are named in dmFields; paper sizes in tenths of a millimetre.
inline constexpr DWORD DM_ORIENTATION = 0x00000001;
// Set a bit together with its field, or a reader that honours dmFields passes over the value. The
// bits have gaps and do not follow the field order everywhere: the paper sizes are 0x02 to 0x08,
// copies is 0x100.
inline constexpr DWORD DM_PAPERSIZE = 0x00000002;
inline constexpr DWORD DM_PAPERLENGTH = 0x00000004;
inline constexpr DWORD DM_PAPERWIDTH = 0x00000008;
inline constexpr DWORD DM_SCALE = 0x00000010;
inline constexpr DWORD DM_COPIES = 0x00000100;
inline constexpr DWORD DM_DEFAULTSOURCE = 0x00000200;
inline constexpr DWORD DM_PRINTQUALITY = 0x00000400;
inline constexpr DWORD DM_COLOR = 0x00000800;
inline constexpr DWORD DM_DUPLEX = 0x00001000;
inline constexpr DWORD DM_YRESOLUTION = 0x00002000;
inline constexpr DWORD DM_TTOPTION = 0x00004000;
inline constexpr DWORD DM_COLLATE = 0x00008000;
inline constexpr DWORD DM_FORMNAME = 0x00010000;
inline constexpr short DMORIENT_PORTRAIT = 1;
inline constexpr short DMORIENT_LANDSCAPE = 2;
inline constexpr short DMPAPER_LETTER = 1;
inline constexpr short DMPAPER_TABLOID = 3;
inline constexpr short DMPAPER_LEDGER = 4;
inline constexpr short DMPAPER_LEGAL = 5;
inline constexpr short DMPAPER_STATEMENT = 6;
inline constexpr short DMPAPER_EXECUTIVE = 7;
inline constexpr short DMPAPER_A3 = 8;
inline constexpr short DMPAPER_A4 = 9;
inline constexpr short DMPAPER_A5 = 11;
inline constexpr short DMPAPER_B4 = 12;
inline constexpr short DMPAPER_B5 = 13;
inline constexpr short DMPAPER_FOLIO = 14;
inline constexpr short DMPAPER_QUARTO = 15;
inline constexpr short DMPAPER_NOTE = 18;
inline constexpr short DMPAPER_ENV_9 = 19;
inline constexpr short DMCOLOR_MONOCHROME = 1;
inline constexpr short DMCOLOR_COLOR = 2;
inline constexpr short DMDUP_SIMPLEX = 1;
inline constexpr short DMCOLLATE_FALSE = 0;
inline constexpr short DMCOLLATE_TRUE = 1;
inline constexpr WORD DM_SPECVERSION = 0x0401;
inline constexpr int CCHDEVICENAME = 32;
inline constexpr int CCHFORMNAME = 32;
// The size depends on there being no padding: 32 + 4 * 2 puts dmFields at 40, the 13 shorts run
// from 44 to 70, the form name ends at 102, and dmLogPixels brings the 13 DWORDs to a multiple of
// four at 104; 104 + 52 is 156. A field added or moved changes the offsets that callers of the
// record rely on.
struct DEVMODE {
  char dmDeviceName[CCHDEVICENAME];
  WORD dmSpecVersion;
  WORD dmDriverVersion;
  WORD dmSize;         // sizeof(DEVMODE)
  WORD dmDriverExtra;  // bytes of the driver's own after the record
  DWORD dmFields;
  short dmOrientation;
  short dmPaperSize;
  short dmPaperLength;
  short dmPaperWidth;
  short dmScale;
  short dmCopies;
  short dmDefaultSource;
  short dmPrintQuality;  // dots per inch when positive
  short dmColor;
  short dmDuplex;
  short dmYResolution;
  short dmTTOption;
  short dmCollate;
  char dmFormName[CCHFORMNAME];
  WORD dmLogPixels;
  DWORD dmBitsPerPel;
  DWORD dmPelsWidth;
  DWORD dmPelsHeight;
  DWORD dmDisplayFlags;
  DWORD dmDisplayFrequency;
  DWORD dmICMMethod;
  DWORD dmICMIntent;
  DWORD dmMediaType;
  DWORD dmDitherType;
  DWORD dmReserved1;
  DWORD dmReserved2;
  DWORD dmPanningWidth;
  DWORD dmPanningHeight;
};
// A paper size's width and length in tenths of a millimetre; false for a
// size the layer does not know.
bool paper_size_of(short paper, int* width, int* length);

// Device contexts.
HDC GetDC(HWND h);
// A context from GetDC, GetDCEx or GetWindowDC goes back through ReleaseDC; one from CreateDC or
// CreateCompatibleDC ends with DeleteDC. BeginPaint pairs with EndPaint.
HDC GetDCEx(HWND h, HRGN clip, DWORD flags);
HDC GetWindowDC(HWND h);
int ReleaseDC(HWND h, HDC dc);
HDC BeginPaint(HWND h, PAINTSTRUCT* ps);
BOOL EndPaint(HWND h, const PAINTSTRUCT* ps);
HDC CreateCompatibleDC(HDC dc);
// "DISPLAY" as driver or device gives a screen context; any other device a
// printer context at the device mode's resolution, paper and orientation
// (600 dpi, Letter, portrait by default), drawn into a recording surface.
HDC CreateDC(LPCSTR driver, LPCSTR device, LPCSTR output, const DEVMODE* dm);
BOOL DeleteDC(HDC dc);
// The stack in dc_obj holds dc_state values, so the selected objects, colours, modes, origins and
// clip travel together. The surface, the visible region and the resolution lie outside that struct
// and are not part of a save.
int SaveDC(HDC dc);
BOOL RestoreDC(HDC dc, int saved);
int GetDeviceCaps(HDC dc, int index);
HWND WindowFromDC(HDC dc);

// Objects.
HGDIOBJ GetStockObject(int index);
// Gives back the object it replaces, which the caller keeps and selects again before deleting its
// own. StretchDIBits in image.cpp shows the order: select, draw, select the old one, delete the
// context, delete the bitmap.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ obj);
// An object still selected in a context is marked doomed and goes when it is released;
// gdi_obj::selected counts the holders.
BOOL DeleteObject(HGDIOBJ obj);
HGDIOBJ GetCurrentObject(HDC dc, UINT type);
int GetObject(HGDIOBJ obj, int size, LPVOID out);
DWORD GetObjectType(HGDIOBJ obj);
HPEN CreatePen(int style, int width, COLORREF color);
HPEN CreatePenIndirect(const LOGPEN* lp);
HBRUSH CreateSolidBrush(COLORREF color);
HBRUSH CreateHatchBrush(int hatch, COLORREF color);
HBRUSH CreatePatternBrush(HBITMAP bmp);
HBRUSH CreateBrushIndirect(const LOGBRUSH* lb);
HBRUSH GetSysColorBrush(int index);
DWORD GetSysColor(int index);
COLORREF SetTextColor(HDC dc, COLORREF c);
COLORREF GetTextColor(HDC dc);
COLORREF SetBkColor(HDC dc, COLORREF c);
COLORREF GetBkColor(HDC dc);
int SetBkMode(HDC dc, int mode);
int GetBkMode(HDC dc);
int SetROP2(HDC dc, int rop);
int GetROP2(HDC dc);
int SetPolyFillMode(HDC dc, int mode);
int SetStretchBltMode(HDC dc, int mode);
int SetMapMode(HDC dc, int mode);
int SetArcDirection(HDC dc, int dir);
BOOL SetWindowOrgEx(HDC dc, int x, int y, POINT* old);
// Window and viewport origins combine: a logical x lands at x - window origin + viewport origin.
// With viewport 10 and window 3, logical 5 is device 12. DrawIconEx in image.cpp adds the
// context's offset within the surface on top of this.
BOOL SetViewportOrgEx(HDC dc, int x, int y, POINT* old);
BOOL OffsetViewportOrgEx(HDC dc, int dx, int dy, POINT* old);
BOOL GetViewportOrgEx(HDC dc, POINT* p);
BOOL SetBrushOrgEx(HDC dc, int x, int y, POINT* old);
BOOL LPtoDP(HDC dc, POINT* pts, int count);
BOOL DPtoLP(HDC dc, POINT* pts, int count);
COLORREF GetPixel(HDC dc, int x, int y);
COLORREF SetPixel(HDC dc, int x, int y, COLORREF c);
COLORREF GetNearestColor(HDC dc, COLORREF c);

// Palettes are accepted and do nothing: every surface is true colour.
HPALETTE SelectPalette(HDC dc, HPALETTE pal, BOOL background);
UINT RealizePalette(HDC dc);

// Lines and shapes.
BOOL MoveToEx(HDC dc, int x, int y, POINT* old);
// Draws from the current position and moves it to (x, y). From (0, 0) to (5, 0) it paints x 0 to 4
// and leaves 5 to the next line, so a joint is not painted twice, which would undo itself under
// R2_XORPEN.
BOOL LineTo(HDC dc, int x, int y);
BOOL GetCurrentPositionEx(HDC dc, POINT* p);
BOOL Polyline(HDC dc, const POINT* pts, int count);
BOOL Polygon(HDC dc, const POINT* pts, int count);
// The points of the polygons lie end to end in pts, and counts splits them: counts {3, 4} takes
// points 0 to 2 and then 3 to 6. pts must hold the sum of the counts.
BOOL PolyPolygon(HDC dc, const POINT* pts, const INT* counts, int polys);
BOOL Rectangle(HDC dc, int l, int t, int r, int b);
BOOL RoundRect(HDC dc, int l, int t, int r, int b, int w, int h);
BOOL Ellipse(HDC dc, int l, int t, int r, int b);
// The last four numbers are two points that need not lie on the curve: rays from the centre of the
// box through them cut the ellipse where the arc starts and ends. The way round follows
// SetArcDirection, counterclockwise in a new context.
BOOL Arc(HDC dc, int l, int t, int r, int b, int xs, int ys, int xe, int ye);
BOOL Pie(HDC dc, int l, int t, int r, int b, int xs, int ys, int xe, int ye);
BOOL Chord(HDC dc, int l, int t, int r, int b, int xs, int ys, int xe, int ye);
int FillRect(HDC dc, const RECT* r, HBRUSH b);
int FrameRect(HDC dc, const RECT* r, HBRUSH b);
BOOL InvertRect(HDC dc, const RECT* r);
BOOL DrawFocusRect(HDC dc, const RECT* r);
BOOL PatBlt(HDC dc, int x, int y, int w, int h, DWORD rop);

// Regions and clipping.
HRGN CreateRectRgn(int l, int t, int r, int b);
HRGN CreateRectRgnIndirect(const RECT* r);
HRGN CreateEllipticRgn(int l, int t, int r, int b);
HRGN CreatePolygonRgn(const POINT* pts, int count, int mode);
int CombineRgn(HRGN dst, HRGN a, HRGN b, int mode);
BOOL SetRectRgn(HRGN rgn, int l, int t, int r, int b);
BOOL PtInRegion(HRGN rgn, int x, int y);
BOOL EqualRgn(HRGN a, HRGN b);
int OffsetRgn(HRGN rgn, int dx, int dy);
int GetRgnBox(HRGN rgn, RECT* r);
BOOL FillRgn(HDC dc, HRGN rgn, HBRUSH b);
BOOL PaintRgn(HDC dc, HRGN rgn);
int SelectClipRgn(HDC dc, HRGN rgn);
int ExtSelectClipRgn(HDC dc, HRGN rgn, int mode);
int IntersectClipRect(HDC dc, int l, int t, int r, int b);
int ExcludeClipRect(HDC dc, int l, int t, int r, int b);
int GetClipBox(HDC dc, RECT* r);
int GetClipRgn(HDC dc, HRGN rgn);
BOOL PtVisible(HDC dc, int x, int y);

// Bitmaps.
HBITMAP CreateBitmap(int w, int h, UINT planes, UINT bpp, const void* bits);
HBITMAP CreateCompatibleBitmap(HDC dc, int w, int h);
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* bi, UINT usage, void** bits, void* section, DWORD offset);
// Called with null bits it fills in the header and copies nothing, so a caller can ask for the
// size first and then allocate.
int GetDIBits(HDC dc, HBITMAP bmp, UINT start, UINT lines, void* bits, BITMAPINFO* bi, UINT usage);
int SetDIBits(HDC dc, HBITMAP bmp, UINT start, UINT lines, const void* bits, const BITMAPINFO* bi, UINT usage);
int StretchDIBits(HDC dc, int x, int y, int w, int h, int sx, int sy, int sw, int sh, const void* bits,
                  const BITMAPINFO* bi, UINT usage, DWORD rop);
BOOL BitBlt(HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, DWORD rop);
BOOL StretchBlt(HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, int sw, int sh, DWORD rop);
BOOL GetBitmapDimensionEx(HBITMAP bmp, SIZE* s);

// Fonts and text.
HFONT CreateFontIndirect(const LOGFONT* lf);
HFONT CreateFont(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                 DWORD underline, DWORD strike, DWORD charset, DWORD out_prec, DWORD clip_prec,
                 DWORD quality, DWORD pitch, LPCSTR face);
BOOL GetTextMetrics(HDC dc, TEXTMETRIC* tm);
BOOL GetTextExtentPoint32(HDC dc, LPCSTR s, int len, SIZE* size);
BOOL GetTextExtentExPoint(HDC dc, LPCSTR s, int len, int max_extent, int* fit, int* dx, SIZE* size);
int GetTextFace(HDC dc, int size, LPSTR out);
UINT SetTextAlign(HDC dc, UINT align);
UINT GetTextAlign(HDC dc);
int SetTextCharacterExtra(HDC dc, int extra);
BOOL TextOut(HDC dc, int x, int y, LPCSTR s, int len);
BOOL ExtTextOut(HDC dc, int x, int y, UINT options, const RECT* r, LPCSTR s, UINT len, const INT* dx);
int DrawText(HDC dc, LPCSTR s, int len, RECT* r, UINT format);
int DrawTextEx(HDC dc, LPSTR s, int len, RECT* r, UINT format, DRAWTEXTPARAMS* params);
LONG TabbedTextOut(HDC dc, int x, int y, LPCSTR s, int len, int tabs, const INT* positions, int origin);

// Frames and edges.
inline constexpr UINT BDR_RAISEDOUTER = 0x0001;
// An edge is an outer and an inner line, each raised or sunken. The EDGE_ names are the four
// pairings: raised 1 | 4 = 5, sunken 2 | 8 = 10, etched 2 | 4 = 6, bump 1 | 8 = 9.
inline constexpr UINT BDR_SUNKENOUTER = 0x0002;
inline constexpr UINT BDR_RAISEDINNER = 0x0004;
inline constexpr UINT BDR_SUNKENINNER = 0x0008;
inline constexpr UINT EDGE_RAISED = BDR_RAISEDOUTER | BDR_RAISEDINNER;
inline constexpr UINT EDGE_SUNKEN = BDR_SUNKENOUTER | BDR_SUNKENINNER;
inline constexpr UINT EDGE_ETCHED = BDR_SUNKENOUTER | BDR_RAISEDINNER;
inline constexpr UINT EDGE_BUMP = BDR_RAISEDOUTER | BDR_SUNKENINNER;
inline constexpr UINT BF_LEFT = 0x0001;
inline constexpr UINT BF_TOP = 0x0002;
inline constexpr UINT BF_RIGHT = 0x0004;
inline constexpr UINT BF_BOTTOM = 0x0008;
inline constexpr UINT BF_RECT = 0x000F;
// Lies outside the BF_RECT mask (15): it names no side but asks for the rectangle to be shrunk to
// the space inside the edge, which is why DrawEdge takes a writable RECT.
inline constexpr UINT BF_ADJUST = 0x2000;
BOOL DrawEdge(HDC dc, RECT* r, UINT edge, UINT flags);

// System colour indices.
inline constexpr int COLOR_SCROLLBAR = 0;
inline constexpr int COLOR_BACKGROUND = 1;
inline constexpr int COLOR_ACTIVECAPTION = 2;
inline constexpr int COLOR_INACTIVECAPTION = 3;
inline constexpr int COLOR_MENU = 4;
inline constexpr int COLOR_WINDOW = 5;
inline constexpr int COLOR_WINDOWFRAME = 6;
inline constexpr int COLOR_MENUTEXT = 7;
inline constexpr int COLOR_WINDOWTEXT = 8;
inline constexpr int COLOR_CAPTIONTEXT = 9;
inline constexpr int COLOR_ACTIVEBORDER = 10;
inline constexpr int COLOR_INACTIVEBORDER = 11;
inline constexpr int COLOR_APPWORKSPACE = 12;
inline constexpr int COLOR_HIGHLIGHT = 13;
inline constexpr int COLOR_HIGHLIGHTTEXT = 14;
inline constexpr int COLOR_BTNFACE = 15;
inline constexpr int COLOR_BTNSHADOW = 16;
inline constexpr int COLOR_GRAYTEXT = 17;
inline constexpr int COLOR_BTNTEXT = 18;
inline constexpr int COLOR_INACTIVECAPTIONTEXT = 19;
inline constexpr int COLOR_BTNHIGHLIGHT = 20;
inline constexpr int COLOR_3DDKSHADOW = 21;
inline constexpr int COLOR_3DLIGHT = 22;
inline constexpr int COLOR_INFOTEXT = 23;
inline constexpr int COLOR_INFOBK = 24;

}  // namespace w32
