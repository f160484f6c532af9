// Screen capture through GDI into a top-down 32-bit DIB section.
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "core/text_util.h"
#include "workbench/bitmap.h"
#include "workbench/privilege.h"

namespace lmj {
namespace {

// The assistant's own main window must not cover what it looks at: when it lies in the
// background over the rectangle, push it to the bottom. A foreground window stays (the user
// is working with it).
void MoveAssistantWindowAside(const ScreenRect& rect) {
    HWND own = FindWindowW(L"LmjCsAssistantWindow", nullptr);
    if (!own || !IsWindowVisible(own) || IsIconic(own) || GetForegroundWindow() == own) return;
    RECT r;
    if (!GetWindowRect(own, &r)) return;
    const int64_t right_edge = static_cast<int64_t>(rect.x) + rect.w;
    const int64_t bottom_edge = static_cast<int64_t>(rect.y) + rect.h;
    if (r.right > rect.x && r.left < right_edge && r.bottom > rect.y && r.top < bottom_edge) {
        // Asynchronous: the window belongs to the UI thread, which may itself be waiting for
        // this thread (a stop, a snapshot); a synchronous move would wait for it forever.
        SetWindowPos(own, HWND_BOTTOM, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOOWNERZORDER | SWP_ASYNCWINDOWPOS);
        Sleep(25);
    }
}

void SetError(std::wstring* error, const std::wstring& text) {
    if (error) *error = text;
}

}  // namespace

Bitmap CaptureRegion(const ScreenRect& rect) { return CaptureRegion(rect, nullptr); }

Bitmap CaptureRegion(const ScreenRect& rect, std::wstring* error) {
    if (error) error->clear();
    MoveAssistantWindowAside(rect);
    const int x = rect.x, y = rect.y, w = rect.w, h = rect.h;
    if (w <= 0 || h <= 0) {
        SetError(error, FormatW(L"截图区域无效（%dx%d @ %d,%d）", w, h, x, y));
        return Bitmap();
    }
    if (IsInputDesktopLocked()) {
        SetError(error, L"屏幕已锁定或切到安全桌面，截不到画面（解锁后会自动恢复）");
        return Bitmap();
    }
    HDC screen = GetDC(nullptr);
    if (!screen) {
        SetError(error, FormatW(L"取屏幕 DC 失败（错误 %lu），系统可能正锁屏/息屏或远程会话已断开",
                                static_cast<unsigned long>(GetLastError())));
        return Bitmap();
    }
    const int screen_w = GetDeviceCaps(screen, HORZRES);
    const int screen_h = GetDeviceCaps(screen, VERTRES);
    // 64-bit edges: x + w can pass INT_MAX for a wild rectangle.
    const bool overlaps = static_cast<int64_t>(x) + w > 0 && static_cast<int64_t>(y) + h > 0 &&
                          x < screen_w && y < screen_h;
    if (!overlaps) {
        ReleaseDC(nullptr, screen);
        SetError(error, FormatW(L"截图区域完全在屏幕外（区域 %d,%d %dx%d，屏幕 %dx%d）——工作台可能已最小化或换了显示器，请重新校准",
                                x, y, w, h, screen_w, screen_h));
        return Bitmap();
    }
    HDC memory = CreateCompatibleDC(screen);
    if (!memory) {
        ReleaseDC(nullptr, screen);
        SetError(error, L"创建内存 DC 失败（GDI 资源耗尽？）");
        return Bitmap();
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
    void* bits = nullptr;
    HBITMAP section = bytes <= 0x7FFFFFFFull
                          ? CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0)
                          : nullptr;
    if (!section || !bits) {
        if (section) DeleteObject(section);
        DeleteDC(memory);
        ReleaseDC(nullptr, screen);
        SetError(error, L"创建位图失败（内存不足？）");
        return Bitmap();
    }
    HGDIOBJ old = SelectObject(memory, section);
    // Copy only the part that lies on the desktop; the rest stays black. Asked for the whole
    // rectangle, some display drivers (Wine's among them) deliver nothing at all when it
    // reaches past the desktop's edge.
    std::memset(bits, 0, static_cast<size_t>(bytes));
    const int vx = GetSystemMetrics(SM_XVIRTUALSCREEN), vy = GetSystemMetrics(SM_YVIRTUALSCREEN);
    const int64_t vr = static_cast<int64_t>(vx) + GetSystemMetrics(SM_CXVIRTUALSCREEN);
    const int64_t vb = static_cast<int64_t>(vy) + GetSystemMetrics(SM_CYVIRTUALSCREEN);
    const int cx0 = std::max(x, vx), cy0 = std::max(y, vy);
    const int cx1 = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(x) + w, vr));
    const int cy1 = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(y) + h, vb));
    SetLastError(0);
    const BOOL copied = cx1 > cx0 && cy1 > cy0
                            ? BitBlt(memory, cx0 - x, cy0 - y, cx1 - cx0, cy1 - cy0, screen, cx0, cy0,
                                     SRCCOPY | CAPTUREBLT)
                            : BitBlt(memory, 0, 0, w, h, screen, x, y, SRCCOPY | CAPTUREBLT);
    const DWORD copy_error = GetLastError();
    GdiFlush();
    Bitmap out;
    if (copied) {
        out.width = w;
        out.height = h;
        out.pixels.resize(static_cast<size_t>(bytes));
        std::memcpy(out.pixels.data(), bits, static_cast<size_t>(bytes));
        for (size_t i = 3; i < out.pixels.size(); i += 4) out.pixels[i] = 255;
    }
    SelectObject(memory, old);
    DeleteObject(section);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    if (!copied) {
        SetError(error, FormatW(L"BitBlt 抓屏失败（错误 %lu，区域 %d,%d %dx%d）——常见于息屏/远程桌面断开/显卡驱动重置",
                                static_cast<unsigned long>(copy_error), x, y, w, h));
    }
    return out;
}

}  // namespace lmj
