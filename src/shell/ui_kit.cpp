/*
 * Scales sizes to the screen's DPI, makes fonts, keeps button styles by control id and paints with
 * plain GDI. Sizes enter as 96-DPI units and pass through ScaleForDpi in CreateUiFont and
 * CreateUiControl, while the painters take their rectangles as they are. A styled button goes from
 * PaintStyledButton, which picks the colour from the item's state, to PaintRoundedButtonFace and
 * on to the fill and text painters. The style table is shared between calls without a lock, so its
 * users must stay on one thread.
 */
#include "shell/ui_kit.h"

#include <map>

namespace lmj {

const wchar_t kUiFontFace[] = L"微软雅黑";

namespace {

// Built on first use, so a style can be set from another static initialiser whatever the link
// order.
std::map<int, ButtonStyle>& StyleMap() {
    static std::map<int, ButtonStyle> styles;
    return styles;
}

void DeleteFont(HFONT& font) {
    if (font) {
        DeleteObject(font);
        font = nullptr;
    }
}

// Linear mix of one colour channel, cut toward zero: from 112 to 84 at t 0.5 gives 98. The ends
// are exact, t 0 gives top and t 1 gives bottom.
int Channel(int top, int bottom, double t) {
    return static_cast<int>(top + (bottom - top) * t);
}

}  // namespace

// ---- DPI -----------------------------------------------------------------------------------

int ReadScreenDpi(int axis_index) {
    HDC dc = GetDC(nullptr);
    if (!dc) return 96;
    const int dpi = GetDeviceCaps(dc, axis_index);
    ReleaseDC(nullptr, dc);
    return dpi < 1 ? 96 : dpi;
}

int ScaleForDpi(int value, int dpi) {
    // MulDiv rounds to the nearest: 13 at 120 DPI is 16.25 and gives 16, at 144 DPI it is 19.5 and
    // gives 20.
    return MulDiv(value, dpi, 96);
}

HFONT CreateUiFont(const wchar_t* face, int size, int dpi, int weight, BYTE pitch_and_family) {
    // The minus sign asks for the height of the characters themselves; a positive value would mean
    // the whole cell and give smaller text.
    return CreateFontW(-ScaleForDpi(size, dpi), 0, 0, 0, weight, FALSE, FALSE, FALSE,
                       DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                       pitch_and_family, face);
}

// ---- fonts -----------------------------------------------------------------------------------

void UiFonts::Create(UiFonts& set, int dpi) {
    // Frees the old handles, so a set can be rebuilt for a new DPI without leaking. On entry the
    // fields must be null or live fonts, since whatever they hold is deleted.
    Destroy(set);
    set.title = CreateUiFont(kUiFontFace, 21, dpi, FW_BOLD);
    set.small = CreateUiFont(kUiFontFace, 12, dpi, FW_NORMAL);
    set.body = CreateUiFont(kUiFontFace, 13, dpi, FW_NORMAL);
    set.body_bold = CreateUiFont(kUiFontFace, 13, dpi, FW_BOLD);
    set.note = CreateUiFont(kUiFontFace, 11, dpi, FW_NORMAL);
    set.mono = CreateUiFont(L"Consolas", 12, dpi, FW_NORMAL, FIXED_PITCH | FF_MODERN);
    set.button = CreateUiFont(kUiFontFace, 13, dpi, FW_NORMAL);
    set.button_large = CreateUiFont(kUiFontFace, 15, dpi, FW_BOLD);
}

void UiFonts::Destroy(UiFonts& set) {
    // A font added to Create has to be listed here too, or its handle leaks at the next rebuild.
    for (HFONT* font : {&set.title, &set.small, &set.body, &set.body_bold, &set.note, &set.mono,
                        &set.button, &set.button_large}) {
        DeleteFont(*font);
    }
}

// ---- button styles -------------------------------------------------------------------------

void ButtonStyles::Set(int id, const ButtonStyle& style) {
    StyleMap()[id] = style;
}

bool ButtonStyles::Find(int id, ButtonStyle* out) {
    const auto it = StyleMap().find(id);
    if (it == StyleMap().end()) return false;
    // A null out turns the call into a test for presence; a missing id leaves *out untouched.
    if (out) *out = it->second;
    return true;
}

void ButtonStyles::Clear() {
    StyleMap().clear();
}

void PaintRoundedButtonFace(HDC dc, const RECT& rect, COLORREF background, COLORREF fill,
                            bool pressed, const std::wstring& caption, HFONT font) {
    // The rounded face leaves the corners uncovered, so the background goes down first.
    FillSolid(dc, rect, background);
    RECT face = rect;
    InflateRect(&face, -1, -1);
    RoundRectFill(dc, face, 8, fill, fill, 1);
    // Moved after the fill, so only the caption sinks by a pixel while the face stays put.
    if (pressed) OffsetRect(&face, 0, 1);
    DrawTextIn(dc, face, caption, kUiWhite, font, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
}

void PaintStyledButton(const DRAWITEMSTRUCT& item, const ButtonStyle& style, HFONT font,
                       bool hover) {
    const bool pressed = (item.itemState & ODS_SELECTED) != 0;
    COLORREF colour = style.normal;
    // Disabled wins over pressed, and pressed over hover.
    if (item.itemState & ODS_DISABLED) {
        colour = kUiDisabledButton;
    } else if (pressed) {
        colour = style.pressed;
    } else if (hover) {
        colour = style.hover;
    }
    wchar_t caption[256] = {};
    GetWindowTextW(item.hwndItem, caption, 256);
    PaintRoundedButtonFace(item.hDC, item.rcItem, kUiBackground, colour, pressed, caption, font);
}

// ---- painters ----------------------------------------------------------------------------

void FillSolid(HDC dc, const RECT& rect, COLORREF colour) {
    SetDCBrushColor(dc, colour);
    FillRect(dc, &rect, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
}

void FillGradient(HDC dc, const RECT& rect, COLORREF top, COLORREF bottom) {
    const int h = rect.bottom - rect.top;
    for (int i = 0; i < h; ++i) {
        // A single row would otherwise divide zero by zero. With 58 rows, row 0 has t 0 and row 57
        // has t 1.
        const double t = h == 1 ? 0.0 : static_cast<double>(i) / (h - 1);
        const COLORREF colour =
            RGB(Channel(GetRValue(top), GetRValue(bottom), t),
                Channel(GetGValue(top), GetGValue(bottom), t),
                Channel(GetBValue(top), GetBValue(bottom), t));
        const RECT row = {rect.left, rect.top + i, rect.right, rect.top + i + 1};
        FillSolid(dc, row, colour);
    }
}

void RoundRectFill(HDC dc, const RECT& rect, int radius, COLORREF fill, COLORREF pen,
                   int pen_width) {
    HBRUSH brush = CreateSolidBrush(fill);
    HPEN outline = CreatePen(PS_SOLID, pen_width, pen);
    HGDIOBJ old_brush = SelectObject(dc, brush);
    HGDIOBJ old_pen = SelectObject(dc, outline);
    // RoundRect wants the full width and height of the corner ellipse, hence twice the radius.
    RoundRect(dc, rect.left, rect.top, rect.right, rect.bottom, 2 * radius, 2 * radius);
    // The old objects go back first: a pen or brush must not be deleted while it is selected into
    // a DC.
    SelectObject(dc, old_pen);
    SelectObject(dc, old_brush);
    DeleteObject(outline);
    DeleteObject(brush);
}

void DrawCard(HDC dc, const RECT& rect, int radius) {
    RoundRectFill(dc, rect, radius, kUiWhite, kUiCardBorder, 1);
}

void DrawTextIn(HDC dc, const RECT& rect, const std::wstring& text, COLORREF colour, HFONT font,
                UINT format) {
    SetTextColor(dc, colour);
    SetBkMode(dc, TRANSPARENT);
    // Without a font the DC's current one is used. The text colour and transparent mode stay set
    // in the DC afterwards.
    HGDIOBJ old_font = font ? SelectObject(dc, font) : nullptr;
    RECT r = rect;
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, format);
    if (font) SelectObject(dc, old_font);
}

// ---- placement and controls --------------------------------------------------------------

RECT PrimaryWorkArea() {
    RECT work = {};
    if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0) || work.right <= work.left ||
        work.bottom <= work.top) {
        work = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    }
    return work;
}

void CenterInWorkArea(HWND window) {
    RECT r = {};
    if (!window || !GetWindowRect(window, &r)) return;
    const RECT work = PrimaryWorkArea();
    const int width = r.right - r.left;
    const int height = r.bottom - r.top;
    const int x = work.left + (work.right - work.left - width) / 2;
    int y = work.top + (work.bottom - work.top - height) / 2;
    // A window taller than the work area keeps its title bar in reach: height 1100 in an area from
    // 0 to 1040 gives -30, which becomes 0.
    if (y < work.top) y = work.top;
    SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

HWND CreateUiControl(HWND parent, HINSTANCE module, int dpi, const wchar_t* class_name,
                     const wchar_t* caption, int x, int y, int width, int height, DWORD style,
                     int id, HFONT font) {
    HWND control = CreateWindowExW(
        WS_EX_LEFT, class_name, caption, style | WS_CHILD | WS_VISIBLE, ScaleForDpi(x, dpi),
        ScaleForDpi(y, dpi), ScaleForDpi(width, dpi), ScaleForDpi(height, dpi), parent,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), module, nullptr);
    // The control does not take ownership of the font, so the font must outlive it.
    if (control && font) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    return control;
}

}  // namespace lmj
