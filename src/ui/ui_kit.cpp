/*
 * Supplies the DPI, font, painting and control helpers that windows are built from. Layout numbers
 * stay at 96 dpi and are scaled where they are used: CreateUiControl and MoveUiControl keep the
 * unscaled rectangle in the control's user data, and FollowDpiChange places controls from it
 * again, so repeated moves between monitors do not pile up rounding. Fonts are replaced as a whole
 * set, with the old set kept until the controls have switched. Button styles, the work area
 * override and the text observer are process-wide state without locks.
 */
#include "ui/ui_kit.h"

#include <cstdint>
#include <map>

namespace lmj {

const wchar_t kUiFontFace[] = L"微软雅黑";

namespace {

// Keyed by control id alone, not by window, so two windows that use the same id share one style
// and the last Set wins.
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

// A straight blend of one colour channel: from 200 to 100 at t 0.25 gives 175. The cast drops any
// fraction.
int Channel(int top, int bottom, double t) { return static_cast<int>(top + (bottom - top) * t); }

}  // namespace

// ---- DPI -----------------------------------------------------------------------------------

int ReadScreenDpi(int axis_index) {
    HDC dc = GetDC(nullptr);
    // At 96 dpi ScaleForDpi returns its input unchanged, so a failed reading leaves layouts at
    // their plain size.
    if (!dc) return 96;
    const int dpi = GetDeviceCaps(dc, axis_index);
    ReleaseDC(nullptr, dc);
    return dpi < 1 ? 96 : dpi;
}

// MulDiv rounds to the nearest whole number instead of cutting off: 5 at 144 dpi is 7.5 and
// becomes 8.
int ScaleForDpi(int value, int dpi) { return MulDiv(value, dpi, 96); }

namespace {

// Looked up at run time: systems before Windows 10 (1607) lack the per-monitor calls.
template <typename Fn>
Fn SystemCall(const wchar_t* module, const char* name) {
    HMODULE handle = GetModuleHandleW(module);
    // The module may not be loaded yet. It is not freed afterwards, because callers keep the
    // function pointer in a static for the rest of the process.
    if (handle == nullptr) handle = LoadLibraryW(module);
    return handle != nullptr ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(handle, name))) : nullptr;
}

}  // namespace

int WindowDpi(HWND window) {
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    static const auto get_dpi = SystemCall<GetDpiForWindowFn>(L"user32.dll", "GetDpiForWindow");
    // Zero stands for a missing system call, a null window or a call that failed, and each of them
    // falls back to the screen's DPI.
    const int dpi = get_dpi != nullptr && window != nullptr ? static_cast<int>(get_dpi(window)) : 0;
    return dpi > 0 ? dpi : ReadScreenDpi(LOGPIXELSX);
}

int PrimaryMonitorDpi() {
    using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
    static const auto get_dpi = SystemCall<GetDpiForMonitorFn>(L"shcore.dll", "GetDpiForMonitor");
    UINT x = 0, y = 0;
    // The point (0, 0) belongs to the primary monitor by definition.
    HMONITOR primary = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    if (get_dpi != nullptr && primary != nullptr && SUCCEEDED(get_dpi(primary, 0, &x, &y)) && x > 0) {
        return static_cast<int>(x);
    }
    return ReadScreenDpi(LOGPIXELSX);
}

SIZE OuterSizeForDpi(int width, int height, DWORD style, DWORD ex_style, int dpi) {
    using AdjustForDpiFn = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
    static const auto adjust = SystemCall<AdjustForDpiFn>(L"user32.dll", "AdjustWindowRectExForDpi");
    RECT r = {0, 0, ScaleForDpi(width, dpi), ScaleForDpi(height, dpi)};
    // The older call knows nothing of the requested DPI, so its frame may differ in size. Neither
    // call counts a vertical scroll bar, which is why ModalFrame::FitToWorkArea measures the real
    // window later.
    if (adjust == nullptr || !adjust(&r, style, FALSE, ex_style, static_cast<UINT>(dpi))) {
        AdjustWindowRectEx(&r, style, FALSE, ex_style);
    }
    return SIZE{r.right - r.left, r.bottom - r.top};
}

void SizeWindowForDpi(HWND window, int width, int height, int dpi) {
    // The styles are read from the live window, so the frame is computed for what it has now
    // rather than what it was created with.
    const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
    const DWORD ex_style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE));
    const SIZE outer = OuterSizeForDpi(width, height, style, ex_style, dpi);
    SetWindowPos(window, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

HFONT CreateUiFont(const wchar_t* face, int size, int dpi, int weight, BYTE pitch_and_family) {
    // A negative height asks for the character height without the internal leading: size 16 at 144
    // dpi becomes -24.
    return CreateFontW(-ScaleForDpi(size, dpi), 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, pitch_and_family, face);
}

// ---- fonts -----------------------------------------------------------------------------------

void UiFonts::Create(UiFonts& set, int dpi) {
    // Frees the previous handles but leaves sizes alone. Controls still using those fonts would be
    // left with dead handles, so FollowDpiChange builds a separate set instead of calling this on
    // the live one.
    Destroy(set);
    const UiFontSizes& size = set.sizes;
    set.title = CreateUiFont(kUiFontFace, size.title, dpi, FW_BOLD);
    set.small = CreateUiFont(kUiFontFace, size.small, dpi, FW_NORMAL);
    set.body = CreateUiFont(kUiFontFace, size.body, dpi, FW_NORMAL);
    set.body_bold = CreateUiFont(kUiFontFace, size.body_bold, dpi, FW_BOLD);
    set.note = CreateUiFont(kUiFontFace, size.note, dpi, FW_NORMAL);
    set.mono = CreateUiFont(L"Consolas", size.mono, dpi, FW_NORMAL, FIXED_PITCH | FF_MODERN);
    set.button = CreateUiFont(kUiFontFace, size.button, dpi, FW_NORMAL);
    set.button_large = CreateUiFont(kUiFontFace, size.button_large, dpi, FW_BOLD);
}

// The order is a contract: RescaleChild pairs an old font with its replacement by position in this
// list.
std::vector<HFONT> UiFonts::All() const { return {title, small, body, body_bold, note, mono, button, button_large}; }

void UiFonts::Destroy(UiFonts& set) {
    for (HFONT* font :
         {&set.title, &set.small, &set.body, &set.body_bold, &set.note, &set.mono, &set.button, &set.button_large}) {
        DeleteFont(*font);
    }
}

// ---- button styles -------------------------------------------------------------------------

void ButtonStyles::Set(int id, const ButtonStyle& style) { StyleMap()[id] = style; }

bool ButtonStyles::Find(int id, ButtonStyle* out) {
    const auto it = StyleMap().find(id);
    if (it == StyleMap().end()) return false;
    // A null out turns the call into a plain test for whether the id has a style.
    if (out) *out = it->second;
    return true;
}

void ButtonStyles::Clear() { StyleMap().clear(); }

void PaintRoundedButtonFace(HDC dc, const RECT& rect, COLORREF background, COLORREF fill, bool pressed,
                            const std::wstring& caption, HFONT font) {
    // The whole rectangle is filled first because the rounded face leaves its corners and a one
    // pixel margin uncovered.
    FillSolid(dc, rect, background);
    RECT face = rect;
    InflateRect(&face, -1, -1);
    RoundRectFill(dc, face, 8, fill, fill, 1);
    // The face is already drawn, so only the caption moves down while the button is pressed.
    if (pressed) OffsetRect(&face, 0, 1);
    DrawTextIn(dc, face, caption, kUiWhite, font, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
}

void PaintStyledButton(const DRAWITEMSTRUCT& item, const ButtonStyle& style, HFONT font, bool hover) {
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
    // Longer captions are cut to 255 characters, and a failed read leaves the text empty.
    wchar_t caption[256] = {};
    GetWindowTextW(item.hwndItem, caption, 256);
    PaintRoundedButtonFace(item.hDC, item.rcItem, kUiBackground, colour, pressed, caption, font);
}

// ---- painters ----------------------------------------------------------------------------

void FillSolid(HDC dc, const RECT& rect, COLORREF colour) {
    // The stock brush takes its colour from the device context, so nothing has to be created or
    // deleted for each fill.
    SetDCBrushColor(dc, colour);
    FillRect(dc, &rect, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
}

void FillGradient(HDC dc, const RECT& rect, COLORREF top, COLORREF bottom) {
    const int h = rect.bottom - rect.top;
    for (int i = 0; i < h; ++i) {
        // Dividing by h - 1 makes the last row exactly the bottom colour: five rows get t 0, 0.25,
        // 0.5, 0.75 and 1. A single row would divide by zero, so it takes the top colour.
        const double t = h == 1 ? 0.0 : static_cast<double>(i) / (h - 1);
        const COLORREF colour =
            RGB(Channel(GetRValue(top), GetRValue(bottom), t), Channel(GetGValue(top), GetGValue(bottom), t),
                Channel(GetBValue(top), GetBValue(bottom), t));
        const RECT row = {rect.left, rect.top + i, rect.right, rect.top + i + 1};
        FillSolid(dc, row, colour);
    }
}

void RoundRectFill(HDC dc, const RECT& rect, int radius, COLORREF fill, COLORREF pen, int pen_width) {
    HBRUSH brush = CreateSolidBrush(fill);
    HPEN outline = CreatePen(PS_SOLID, pen_width, pen);
    HGDIOBJ old_brush = SelectObject(dc, brush);
    HGDIOBJ old_pen = SelectObject(dc, outline);
    // RoundRect wants the width and height of the corner ellipse, so the radius is doubled.
    RoundRect(dc, rect.left, rect.top, rect.right, rect.bottom, 2 * radius, 2 * radius);
    // The old objects go back in before the deletes, since a pen or brush still selected into a
    // device context must not be deleted.
    SelectObject(dc, old_pen);
    SelectObject(dc, old_brush);
    DeleteObject(outline);
    DeleteObject(brush);
}

void DrawCard(HDC dc, const RECT& rect, int radius) { RoundRectFill(dc, rect, radius, kUiWhite, kUiCardBorder, 1); }

namespace {

TextPaintObserver g_text_observer = nullptr;

}  // namespace

void SetTextPaintObserverForTesting(TextPaintObserver observer) { g_text_observer = observer; }

void DrawTextIn(HDC dc, const RECT& rect, const std::wstring& text, COLORREF colour, HFONT font, UINT format) {
    SetTextColor(dc, colour);
    SetBkMode(dc, TRANSPARENT);
    HGDIOBJ old_font = font ? SelectObject(dc, font) : nullptr;
    // DrawTextW may write to its rectangle, for instance with DT_CALCRECT, so it gets a copy and
    // the observer sees the caller's original.
    RECT r = rect;
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, format);
    if (g_text_observer != nullptr) g_text_observer(dc, rect, text, format);
    if (font) SelectObject(dc, old_font);
}

// ---- placement and controls --------------------------------------------------------------

namespace {

// A control's rectangle at 96 dpi, kept in its user data as four 16-bit fields (layouts are far
// smaller than 32768); zero means none was kept.
void RememberLayout(HWND control, int x, int y, int width, int height) {
    // Each value is cut to 16 bits before it is widened. A left of -5 is kept as 0xFFFB; widened
    // directly, its sign bits would spill into the other fields. Reading back through int16_t
    // restores the sign.
    const uint64_t packed = static_cast<uint64_t>(static_cast<uint16_t>(x)) |
                            static_cast<uint64_t>(static_cast<uint16_t>(y)) << 16 |
                            static_cast<uint64_t>(static_cast<uint16_t>(width)) << 32 |
                            static_cast<uint64_t>(static_cast<uint16_t>(height)) << 48;
    SetWindowLongPtrW(control, GWLP_USERDATA, static_cast<LONG_PTR>(packed));
}

// The kept rectangle as left, top, width (in right) and height (in bottom).
bool RememberedLayout(HWND control, RECT* out) {
    const uint64_t packed = static_cast<uint64_t>(GetWindowLongPtrW(control, GWLP_USERDATA));
    if (packed == 0) return false;
    out->left = static_cast<int16_t>(packed & 0xFFFF);
    out->top = static_cast<int16_t>((packed >> 16) & 0xFFFF);
    out->right = static_cast<int16_t>((packed >> 32) & 0xFFFF);
    out->bottom = static_cast<int16_t>((packed >> 48) & 0xFFFF);
    return true;
}

}  // namespace

namespace {

bool g_work_area_overridden = false;
RECT g_work_area_override = {};

}  // namespace

void SetWorkAreaForTesting(const RECT* area) {
    g_work_area_overridden = area != nullptr;
    // Copied, so the caller's rectangle need not outlive the call.
    if (area != nullptr) g_work_area_override = *area;
}

RECT PrimaryWorkArea() {
    if (g_work_area_overridden) return g_work_area_override;
    RECT work = {};
    // A failed call and an empty rectangle are treated alike: the whole primary screen is used, so
    // callers get an area they can place a window in.
    if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0) || work.right <= work.left || work.bottom <= work.top) {
        work = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    }
    return work;
}

RECT WorkAreaOf(HWND window) {
    // The override stands for the work area of whichever monitor the window is on.
    if (g_work_area_overridden || window == nullptr) return PrimaryWorkArea();
    MONITORINFO info = {};
    info.cbSize = sizeof(info);
    HMONITOR monitor = MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY);
    if (monitor == nullptr || !GetMonitorInfoW(monitor, &info)) return PrimaryWorkArea();
    return IsRectEmpty(&info.rcWork) ? info.rcMonitor : info.rcWork;
}

void CenterInWorkArea(HWND window) {
    RECT r = {};
    if (!window || !GetWindowRect(window, &r)) return;
    const RECT work = PrimaryWorkArea();
    const int width = r.right - r.left;
    const int height = r.bottom - r.top;
    const int x = work.left + (work.right - work.left - width) / 2;
    int y = work.top + (work.bottom - work.top - height) / 2;
    // A window taller than the work area would get a negative share of the space: 900 in 800 gives
    // -50. Holding the top keeps the caption within reach.
    if (y < work.top) y = work.top;
    SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

HWND CreateUiControl(HWND parent, HINSTANCE module, int dpi, const wchar_t* class_name, const wchar_t* caption, int x,
                     int y, int width, int height, DWORD style, int id, HFONT font) {
    // For a child window the menu argument carries the control id, which GetDlgItem and
    // WM_DRAWITEM use later.
    HWND control = CreateWindowExW(WS_EX_LEFT, class_name, caption, style | WS_CHILD | WS_VISIBLE, ScaleForDpi(x, dpi),
                                   ScaleForDpi(y, dpi), ScaleForDpi(width, dpi), ScaleForDpi(height, dpi), parent,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), module, nullptr);
    if (control && font) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    // This takes the control's GWLP_USERDATA, so nothing else may store a value there. A control
    // without the record is left where it is on a DPI change.
    if (control) RememberLayout(control, x, y, width, height);
    return control;
}

void MoveUiControl(HWND control, int dpi, int x, int y, int width, int height) {
    if (control == nullptr) return;
    // The record is renewed with the move, otherwise the next DPI change would put the control
    // back in its earlier place.
    RememberLayout(control, x, y, width, height);
    SetWindowPos(control, nullptr, ScaleForDpi(x, dpi), ScaleForDpi(y, dpi), ScaleForDpi(width, dpi),
                 ScaleForDpi(height, dpi), SWP_NOZORDER | SWP_NOACTIVATE);
}

namespace {

// Lives on the stack of RescaleUiControls; that is enough because EnumChildWindows finishes its
// callbacks before it returns.
struct RescaleJob {
    HWND parent;
    int dpi;
    const std::vector<HFONT>* old_fonts;
    const std::vector<HFONT>* new_fonts;
};

BOOL CALLBACK RescaleChild(HWND child, LPARAM param) {
    const RescaleJob& job = *reinterpret_cast<const RescaleJob*>(param);
    RECT at96 = {};
    // EnumChildWindows also visits grandchildren, such as the edit field inside a combo box, and
    // those are their own parent's to place. TRUE continues the enumeration.
    if (GetParent(child) != job.parent || !RememberedLayout(child, &at96)) return TRUE;
    const HFONT font = reinterpret_cast<HFONT>(SendMessageW(child, WM_GETFONT, 0, 0));
    for (size_t i = 0; font != nullptr && i < job.old_fonts->size() && i < job.new_fonts->size(); ++i) {
        // Compared by handle: a control using the third old font gets the third new one. A font
        // from outside the set matches nothing and stays.
        if ((*job.old_fonts)[i] == font) {
            SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>((*job.new_fonts)[i]), FALSE);
            break;
        }
    }
    MoveUiControl(child, job.dpi, at96.left, at96.top, at96.right, at96.bottom);
    return TRUE;
}

}  // namespace

void RescaleUiControls(HWND parent, int dpi, const std::vector<HFONT>& old_fonts, const std::vector<HFONT>& new_fonts) {
    RescaleJob job = {parent, dpi, &old_fonts, &new_fonts};
    EnumChildWindows(parent, RescaleChild, reinterpret_cast<LPARAM>(&job));
}

void FollowDpiChange(HWND window, WPARAM wparam, LPARAM lparam, int* dpi, UiFonts* fonts) {
    // The low word is the new DPI. When it equals the current one, fonts, controls and window size
    // are left as they are.
    if (LOWORD(wparam) == *dpi) return;
    *dpi = LOWORD(wparam);
    UiFonts fresh;
    fresh.sizes = fonts->sizes;
    UiFonts::Create(fresh, *dpi);
    // Both sets must exist here, because controls still hold the old handles and are matched by
    // them. Only after this may the old set be destroyed.
    RescaleUiControls(window, *dpi, fonts->All(), fresh.All());
    UiFonts::Destroy(*fonts);
    *fonts = fresh;
    // The system's suggested rectangle is in pixels for the new DPI, so it is applied without
    // scaling.
    if (const auto* suggested = reinterpret_cast<const RECT*>(lparam)) {
        SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // The font changes above asked for no redraw, so one pass here repaints the window and its
    // children together.
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

}  // namespace lmj
