// Screen capture through GDI into a top-down 32-bit DIB section that a ScreenFrame keeps
// between captures.
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "core/text_util.h"
#include "workbench/bitmap.h"
#include "win/screen_dc.h"
#include "workbench/privilege.h"

namespace lmj {
namespace {

void SetError(std::wstring* error, const std::wstring& text) {
    if (error) *error = text;
}

// 64-bit edges: x + w can pass INT_MAX for a wild rectangle.
bool Overlaps(const RECT& r, const ScreenRect& rect) {
    return r.right > rect.x && r.left < static_cast<int64_t>(rect.x) + rect.w && r.bottom > rect.y &&
           r.top < static_cast<int64_t>(rect.y) + rect.h;
}

// Whether a window below ours in the z-order shows inside the rectangle, so that ours may be
// covering it. The desktop's own windows do not count: ours may lie on them.
bool CoversSomethingIn(HWND own, const ScreenRect& rect) {
    const HWND shell = GetShellWindow();
    for (HWND below = GetWindow(own, GW_HWNDNEXT); below != nullptr; below = GetWindow(below, GW_HWNDNEXT)) {
        RECT r;
        if (below == shell || !IsWindowVisible(below) || IsIconic(below) || !GetWindowRect(below, &r) ||
            !Overlaps(r, rect)) {
            continue;
        }
        wchar_t cls[16] = {};
        GetClassNameW(below, cls, 16);
        if (std::wcscmp(cls, L"Progman") != 0 && std::wcscmp(cls, L"WorkerW") != 0) return true;
    }
    return false;
}

// The assistant's own main window must not cover what it looks at: when it lies in the
// background over the rectangle and above a window there, push it to the bottom. A foreground
// window stays (the user is working with it), and so does one that covers nothing: moving it
// would only make its thread repaint and this one wait.
void MoveAssistantWindowAside(const ScreenRect& rect) {
    HWND own = FindWindowW(L"LmjCsAssistantWindow", nullptr);
    if (!own || !IsWindowVisible(own) || IsIconic(own) || GetForegroundWindow() == own) return;
    RECT r;
    if (!GetWindowRect(own, &r) || !Overlaps(r, rect) || !CoversSomethingIn(own, rect)) return;
    // Asynchronous: the window belongs to the UI thread, which may itself be waiting for this
    // thread (a stop, a snapshot); a synchronous move would wait for it forever. The short wait
    // lets that thread carry the move out before the picture is taken.
    SetWindowPos(own, HWND_BOTTOM, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOOWNERZORDER | SWP_ASYNCWINDOWPOS);
    Sleep(25);
}

}  // namespace

// The DIB section and the memory device context it is selected into.
struct ScreenFrame::Section {
    HDC memory = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ old = nullptr;
    uint8_t* bits = nullptr;
    int width = 0;
    int height = 0;
    bool holds_picture = false;

    ~Section() { Release(); }

    void Release() {
        if (memory && old) SelectObject(memory, old);
        if (bitmap) DeleteObject(bitmap);
        if (memory) DeleteDC(memory);
        memory = nullptr;
        bitmap = nullptr;
        old = nullptr;
        bits = nullptr;
        width = height = 0;
        holds_picture = false;
    }

    // A section of w x h pixels selected into a memory context, kept when it has that size.
    // Fails with the refusal text of the step that failed.
    bool Ensure(int w, int h, std::wstring* error) {
        holds_picture = false;
        if (bitmap && width == w && height == h) return true;
        Release();
        memory = CreateCompatibleDC(nullptr);
        if (!memory) {
            SetError(error, L"创建内存 DC 失败（GDI 资源耗尽？）");
            return false;
        }
        // The section's byte count must fit the 32-bit size the system works with.
        const uint64_t bytes = static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 4;
        BITMAPINFO info = {};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = w;
        info.bmiHeader.biHeight = -h;  // top-down rows
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void* pixels = nullptr;
        bitmap =
            bytes <= 0x7FFFFFFFull ? CreateDIBSection(memory, &info, DIB_RGB_COLORS, &pixels, nullptr, 0) : nullptr;
        if (!bitmap || !pixels) {
            Release();
            SetError(error, L"创建位图失败（内存不足？）");
            return false;
        }
        old = SelectObject(memory, bitmap);
        bits = static_cast<uint8_t*>(pixels);
        width = w;
        height = h;
        return true;
    }

    size_t Bytes() const { return static_cast<size_t>(width) * static_cast<size_t>(height) * 4; }
};

ScreenFrame::ScreenFrame() : section_(new Section) {}
ScreenFrame::~ScreenFrame() = default;
ScreenFrame::ScreenFrame(ScreenFrame&& other) noexcept : section_(std::move(other.section_)) {
    other.section_.reset(new Section);
}
ScreenFrame& ScreenFrame::operator=(ScreenFrame&& other) noexcept {
    std::swap(section_, other.section_);
    return *this;
}

PixelView ScreenFrame::View() const {
    if (!section_->holds_picture) return PixelView();
    return PixelView(section_->width, section_->height, section_->bits);
}

Bitmap ScreenFrame::ToBitmap() const {
    Bitmap out;
    if (!section_->holds_picture) return out;
    out.width = section_->width;
    out.height = section_->height;
    out.pixels.assign(section_->bits, section_->bits + section_->Bytes());
    for (size_t i = 3; i < out.pixels.size(); i += 4) out.pixels[i] = 255;
    return out;
}

bool ScreenFrame::Assign(const Bitmap& picture) {
    section_->holds_picture = false;
    if (!picture.IsValid() || !section_->Ensure(picture.width, picture.height, nullptr)) return false;
    std::memcpy(section_->bits, picture.pixels.data(), section_->Bytes());
    section_->holds_picture = true;
    return true;
}

bool ScreenFrame::Capture(const ScreenRect& rect, std::wstring* error) {
    if (error) error->clear();
    section_->holds_picture = false;
    MoveAssistantWindowAside(rect);
    const int x = rect.x, y = rect.y, w = rect.w, h = rect.h;
    if (w <= 0 || h <= 0) {
        SetError(error, FormatW(L"截图区域无效（%dx%d @ %d,%d）", w, h, x, y));
        return false;
    }
    if (IsInputDesktopLocked()) {
        SetError(error, L"屏幕已锁定或切到安全桌面，截不到画面（解锁后会自动恢复）");
        return false;
    }
    const ScreenDC screen_dc;
    const HDC screen = screen_dc.get();
    if (!screen) {
        SetError(error, FormatW(L"取屏幕 DC 失败（错误 %lu），系统可能正锁屏/息屏或远程会话已断开",
                                static_cast<unsigned long>(GetLastError())));
        return false;
    }
    const int screen_w = GetDeviceCaps(screen, HORZRES);
    const int screen_h = GetDeviceCaps(screen, VERTRES);
    const bool overlaps =
        static_cast<int64_t>(x) + w > 0 && static_cast<int64_t>(y) + h > 0 && x < screen_w && y < screen_h;
    if (!overlaps) {
        SetError(
            error,
            FormatW(L"截图区域完全在屏幕外（区域 %d,%d %dx%d，屏幕 %dx%d）——工作台可能已最小化或换了显示器，请重新校准",
                    x, y, w, h, screen_w, screen_h));
        return false;
    }
    if (!section_->Ensure(w, h, error)) return false;
    // Copy only the part that lies on the desktop; the rest is black. Asked for the whole
    // rectangle, some display drivers (Wine's among them) deliver nothing at all when it
    // reaches past the desktop's edge. Only such a rectangle leaves part of the frame to clear.
    const int vx = GetSystemMetrics(SM_XVIRTUALSCREEN), vy = GetSystemMetrics(SM_YVIRTUALSCREEN);
    const int64_t vr = static_cast<int64_t>(vx) + GetSystemMetrics(SM_CXVIRTUALSCREEN);
    const int64_t vb = static_cast<int64_t>(vy) + GetSystemMetrics(SM_CYVIRTUALSCREEN);
    const int cx0 = std::max(x, vx), cy0 = std::max(y, vy);
    const int cx1 = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(x) + w, vr));
    const int cy1 = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(y) + h, vb));
    const bool whole = cx0 == x && cy0 == y && cx1 == static_cast<int64_t>(x) + w && cy1 == static_cast<int64_t>(y) + h;
    if (!whole) std::memset(section_->bits, 0, section_->Bytes());
    SetLastError(0);
    const BOOL copied =
        cx1 > cx0 && cy1 > cy0
            ? BitBlt(section_->memory, cx0 - x, cy0 - y, cx1 - cx0, cy1 - cy0, screen, cx0, cy0, SRCCOPY | CAPTUREBLT)
            : BitBlt(section_->memory, 0, 0, w, h, screen, x, y, SRCCOPY | CAPTUREBLT);
    const DWORD copy_error = GetLastError();
    GdiFlush();
    if (!copied) {
        SetError(error, FormatW(L"BitBlt 抓屏失败（错误 %lu，区域 %d,%d %dx%d）——常见于息屏/远程桌面断开/显卡驱动重置",
                                static_cast<unsigned long>(copy_error), x, y, w, h));
        return false;
    }
    section_->holds_picture = true;
    return true;
}

Bitmap CaptureRegion(const ScreenRect& rect) { return CaptureRegion(rect, nullptr); }

Bitmap CaptureRegion(const ScreenRect& rect, std::wstring* error) {
    ScreenFrame frame;
    if (!frame.Capture(rect, error)) return Bitmap();
    return frame.ToBitmap();
}

}  // namespace lmj
