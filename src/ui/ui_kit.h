// The small drawing, font and layout kit shared by the assistant's windows and the setup
// wizard: DPI scaling, the per-window font set, the palette, the owner-drawn button painter
// with its style registry, a few GDI painters, work-area placement and control creation.
// Everything here runs on the UI thread; nothing is thread-safe or needs to be.
#pragma once

#include <windows.h>
// The COM and shell headers pull in <rpcndr.h>, which defines "small" as a macro. Include it
// now and drop the macro, so the font field of that name compiles wherever this header goes
// (the header's include guard keeps a later include from defining it again).
#include <rpc.h>
#include <rpcndr.h>
#undef small

#include <string>
#include <vector>

namespace lmj {

// ---- palette (the assistant's windows; the setup wizard has its own) ----------------------
constexpr COLORREF kUiBackground = RGB(243, 245, 249);      // window, around owner-drawn buttons
constexpr COLORREF kUiWhite = RGB(255, 255, 255);           // cards, white controls, captions
constexpr COLORREF kUiCardBorder = RGB(228, 232, 240);      // card border, caption rule
constexpr COLORREF kUiSecondaryText = RGB(118, 124, 134);   // captions, secondary text
constexpr COLORREF kUiText = RGB(30, 34, 40);               // normal text
constexpr COLORREF kUiDisabledButton = RGB(198, 202, 210);  // disabled owner-drawn button
constexpr COLORREF kUiHeaderTop = RGB(52, 132, 232);        // header gradient, top
constexpr COLORREF kUiHeaderBottom = RGB(34, 100, 196);     // header gradient, bottom
constexpr COLORREF kUiVersionLine = RGB(214, 232, 252);     // version line on the header

// Face of every text font of the windows (a prefix under Wine maps it to a CJK font).
extern const wchar_t kUiFontFace[];

// ---- DPI -----------------------------------------------------------------------------------

// The screen's DPI on one axis (LOGPIXELSX or LOGPIXELSY), read from the screen device context;
// 96 when there is no device context or the value is below 1. Windows read it once, at creation.
int ReadScreenDpi(int axis_index);
// A layout number given at 96 dpi, scaled to the window's DPI: MulDiv(value, dpi, 96).
int ScaleForDpi(int value, int dpi);
// The DPI of the monitor the window is on (the system's per-monitor DPI where it has one, else
// the screen's LOGPIXELSX).
int WindowDpi(HWND window);
// The DPI of the primary monitor, for a window about to be made there.
int PrimaryMonitorDpi();
// The outer size of a window of that style whose client area is width x height at 96 dpi,
// with frame and caption measured for that dpi.
SIZE OuterSizeForDpi(int width, int height, DWORD style, DWORD ex_style, int dpi);
// Gives the window the outer size OuterSizeForDpi names for its own style (position kept).
void SizeWindowForDpi(HWND window, int width, int height, int dpi);

// A font of the given character height in pixels at 96 dpi (the height passed to the system is
// the negative scaled size), DEFAULT_CHARSET, ClearType quality. Null when it cannot be made.
HFONT CreateUiFont(const wchar_t* face, int size, int dpi, int weight,
                   BYTE pitch_and_family = DEFAULT_PITCH | FF_DONTCARE);

// ---- fonts -----------------------------------------------------------------------------------

// Character heights of a font set in pixels at 96 dpi: the assistant's windows take these; the
// setup wizard has its own.
struct UiFontSizes {
    int title = 21;
    int small = 12;
    int body = 13;
    int body_bold = 13;
    int note = 11;
    int mono = 12;
    int button = 13;
    int button_large = 15;
};

// One font set per window.
struct UiFonts {
    HFONT title = nullptr;         // 21 bold: main window header
    HFONT small = nullptr;         // 12: version line under the header
    HFONT body = nullptr;          // 13: check boxes, lists, settings controls
    HFONT body_bold = nullptr;     // 13 bold: status line, field labels
    HFONT note = nullptr;          // 11: mode and statistics lines, hints, run log, captions
    HFONT mono = nullptr;          // "Consolas" 12, fixed pitch
    HFONT button = nullptr;        // 13: button captions
    HFONT button_large = nullptr;  // 15 bold: captions of large buttons
    UiFontSizes sizes;             // what Create makes the fonts from

    // Creates the eight fonts of the set's sizes for that DPI (fonts the set already held are
    // deleted first).
    static void Create(UiFonts& set, int dpi);
    // Deletes each font that is not null and nulls it; a second call does nothing.
    static void Destroy(UiFonts& set);
    // The eight handles in field order (what RescaleUiControls maps from one set to another).
    std::vector<HFONT> All() const;
};

// ---- owner-drawn buttons ---------------------------------------------------------------------

// The look of one owner-drawn button.
struct ButtonStyle {
    COLORREF normal = 0;
    COLORREF hover = 0;
    COLORREF pressed = 0;
    bool large = false;  // caption in UiFonts::button_large instead of UiFonts::button
};

// One process-wide map from control id to button style, shared by the windows that paint
// styled buttons (ids are unique across them).
class ButtonStyles {
public:
    // Inserts the style for the id, or replaces the one there.
    static void Set(int id, const ButtonStyle& style);
    // Copies the id's style out; false, out untouched, when the id has none.
    static bool Find(int id, ButtonStyle* out);
    static void Clear();
};

// Paints one owner-drawn button of the assistant's windows: the window background around it, a
// rounded face in the disabled grey, the pressed, hover or normal colour (in that order of
// precedence), and the caption (at most 255 units) centred in white, one pixel lower while the
// button is held down.
void PaintStyledButton(const DRAWITEMSTRUCT& item, const ButtonStyle& style, HFONT font, bool hover);

// The part both button painters share (the setup wizard picks its own colours): fills the
// rectangle with the background, draws the face shrunk by one pixel with corner radius 8 in the
// fill colour, and the caption centred in white, one pixel lower when pressed.
void PaintRoundedButtonFace(HDC dc, const RECT& rect, COLORREF background, COLORREF fill, bool pressed,
                            const std::wstring& caption, HFONT font);

// ---- painters ----------------------------------------------------------------------------

// Fills the rectangle through the stock DC brush set to the colour.
void FillSolid(HDC dc, const RECT& rect, COLORREF colour);
// Vertical gradient, one row at a time: row i of h gets top + (bottom - top) * i / (h - 1) per
// channel, truncated (a one-row rectangle is the top colour; an empty one draws nothing).
void FillGradient(HDC dc, const RECT& rect, COLORREF top, COLORREF bottom);
// RoundRect over the rectangle with a 2 x radius corner ellipse, filled and outlined with a
// solid brush and pen made for the call. The radius is not scaled.
void RoundRectFill(HDC dc, const RECT& rect, int radius, COLORREF fill, COLORREF pen, int pen_width);
// A white card with the card border, pen width 1.
void DrawCard(HDC dc, const RECT& rect, int radius);
// DrawTextW with the colour on a transparent background, in the font when one is given (the
// previous font is selected back).
void DrawTextIn(HDC dc, const RECT& rect, const std::wstring& text, COLORREF colour, HFONT font, UINT format);

// ---- placement and controls --------------------------------------------------------------

// The primary monitor's work area; the whole primary screen when the work area reads as empty
// (as it does on a desktop without a taskbar or window manager).
RECT PrimaryWorkArea();
// The work area of the monitor the window is on (that monitor's whole rectangle when its work
// area reads as empty); the primary work area when the window is null or its monitor unknown.
RECT WorkAreaOf(HWND window);
// Tests: a work area that PrimaryWorkArea and WorkAreaOf report instead of the system's (null
// restores the system's).
void SetWorkAreaForTesting(const RECT* area);
// Centres the window in the primary work area (size and z-order kept, not activated); only the
// top edge is held inside the work area. Nothing happens when the window's rectangle is unknown.
void CenterInWorkArea(HWND window);

// Creates a child control: position and size given at 96 dpi are scaled by the owning window's
// DPI; extended style WS_EX_LEFT; the style plus WS_CHILD and WS_VISIBLE; the control id as its
// identifier. When a font is given it is set on the new control (redraw on). Null on failure,
// with the system's last error left for the caller to report.
HWND CreateUiControl(HWND parent, HINSTANCE module, int dpi, const wchar_t* class_name, const wchar_t* caption, int x,
                     int y, int width, int height, DWORD style, int id, HFONT font);
// A control made by CreateUiControl keeps its rectangle at 96 dpi, so it can be laid out again
// for another DPI. MoveUiControl moves one (position and size at 96 dpi) and keeps the new one.
void MoveUiControl(HWND control, int dpi, int x, int y, int width, int height);
// Lays out every control CreateUiControl made in the window again for the dpi, and gives each
// the font of new_fonts that stands where its old font stood in old_fonts.
void RescaleUiControls(HWND parent, int dpi, const std::vector<HFONT>& old_fonts, const std::vector<HFONT>& new_fonts);
// WM_DPICHANGED of a window with a UiFonts set: when the new DPI (wparam) differs from *dpi,
// *dpi takes it, the fonts are made anew for it (same sizes), the controls laid out again, the window moved
// to the suggested rectangle (lparam) and repainted whole.
void FollowDpiChange(HWND window, WPARAM wparam, LPARAM lparam, int* dpi, UiFonts* fonts);

// Tests: sees every text DrawTextIn paints, with its font selected into the dc (null: none).
using TextPaintObserver = void (*)(HDC dc, const RECT& rect, const std::wstring& text, UINT format);
void SetTextPaintObserverForTesting(TextPaintObserver observer);

}  // namespace lmj
