// The dumps of the two workbench dialogs the assistant handles by itself: the logged-out dialog
// with its "立即重连" button and the "服务态度提醒" prompt with its "去修改" button. Read-only.
#include <cstdint>

#include "core/text_util.h"
#include "engine/service_prompt_scan.h"
#include "selftest/relogin_selftest.h"
#include "selftest/workbench_dumps.h"
#include "workbench/window_helpers.h"

namespace lmj {

// Holds the guard's mutex for the whole dump, so the settings, the dialog, the button position and
// the status text belong to one state. The lock also spans the screen capture and the OCR pass, so
// other users of this mutex wait that long. It is recursive, so calls into the guard on this
// thread may lock it again.
std::wstring DumpReloginGuard(ReloginGuard& guard, OcrEngine* ocr, const std::wstring& logs_dir, bool* found) {
    std::lock_guard<std::recursive_mutex> lock(guard.Mutex());
    const ReloginSettings settings = guard.Settings();
    const ReloginDialog dialog = guard.FindDialog();
    // Written right after the lookup, so a caller learns the result even when the capture below
    // fails. Null means the caller does not need it.
    if (found != nullptr) *found = dialog.found;
    std::wstring out = L"窗口类名=" + settings.window_class + L"\n";
    if (!dialog.found) return out + L"当前未检测到登录失效弹窗（账号正常，或弹窗已消失）\n";
    const RECT& r = dialog.rect;
    // A window handle is pointer-sized, while %08X takes 32 bits, so the handle is cut to its low
    // half before it is passed as a variadic argument.
    out += FormatW(L"窗口 hwnd=0x%08X rect=(%d,%d)-(%d,%d) %dx%d\n",
                   static_cast<unsigned>(reinterpret_cast<uintptr_t>(dialog.hwnd) & 0xFFFFFFFFu), r.left, r.top,
                   r.right, r.bottom, r.right - r.left, r.bottom - r.top);
    const ScreenRect scan = ReloginScanArea(r.left, r.top, r.right, r.bottom);
    std::wstring error;
    const Bitmap picture = CaptureRegion(scan, &error);
    if (!picture.IsValid()) return out + L"截图失败：" + error + L"\n";
    // The saved picture is the same one the OCR section reads, so the listed lines can be checked
    // against it.
    Bitmap::SaveBmp(picture, PathJoin(logs_dir, L"relogin_dump.bmp"));
    out += FormatW(L"扫描区=(%d,%d) %dx%d，已存 logs\\relogin_dump.bmp\n", scan.x, scan.y, scan.w, scan.h);

    int x = 0, y = 0;
    std::wstring method, detail;
    guard.LocateButton(r, &x, &y, &method, &detail);
    out += detail + L"\n";
    out += FormatW(L"定位方式=%s  点击坐标=(%d,%d)\n", method.c_str(), x, y);
    // Overwrites x and y, so the located point has to be printed first. The ratio point is worked
    // out whichever method found the button, which lets the two be compared.
    ReloginRatioPoint(r.left, r.top, r.right, r.bottom, settings.button_fx, settings.button_fy, &x, &y);
    out += FormatW(L"比例兜底坐标=(%d,%d)（fx=%s fy=%s）\n", x, y, FormatFixed(settings.button_fx, 3).c_str(),
                   FormatFixed(settings.button_fy, 3).c_str());

    if (ocr != nullptr) {
        const std::vector<OcrLine> lines = ocr->Recognize(picture, 0);
        out += FormatW(L"---- OCR %zu 行（扫描区内）----\n", lines.size());
        std::wstring joined;
        for (const OcrLine& line : lines) {
            out += FormatW(L"  x=%4d y=%4d w=%4d | %s\n", line.x, line.y, line.w, line.text.c_str());
            // The lines are joined because the dialog test judges the text as a whole, and its
            // phrases may be spread over several lines.
            joined += line.text + L" ";
        }
        out += std::wstring(L"像登录失效弹窗=") + (LooksLikeReloginText(joined) ? L"是" : L"否") + L"\n";
    }
    out += L"状态：" + guard.StatusText() + L"\n";
    return out;
}

// Configures the guard from the engine's config before the dump reads its settings. Without OCR
// the null pointer just drops the line listing; the rest of the dump and the appended self-test
// report remain.
std::wstring DumpRelogin(Engine& engine, const std::wstring& logs_dir) {
    ReloginGuard& guard = engine.relogin_guard();
    guard.Configure(engine.config());
    OcrEngine* ocr = engine.EnsureOcr() ? &engine.ocr() : nullptr;
    return DumpReloginGuard(guard, ocr, logs_dir, nullptr) + L"\n" + BuildReloginSelfTestReport();
}

std::wstring DumpServicePrompt(Engine& engine) {
    std::wstring out = L"==== 服务态度提醒浮层诊断（只读，不点击）====\n";
    engine.FindWorkbench();
    if (!engine.EnsureOcr()) return out + L"OCR 引擎不可用\n";
    RECT win;
    const HWND workbench = engine.WorkbenchWindow();
    if (workbench == nullptr || !GetUsableWindowRect(workbench, &win)) return out + L"工作台窗口不可用\n";
    bool ok = false;
    const ScreenRect region = ServicePromptRegion(engine.config(), win, &ok);
    if (!ok) return out + L"扫描区域不可用\n";
    out += FormatW(L"工作台窗口=(%d,%d)-(%d,%d)\n", win.left, win.top, win.right, win.bottom);
    out += FormatW(L"扫描区域=(%d,%d) %dx%d\n", region.x, region.y, region.w, region.h);
    const Bitmap picture = CaptureRegion(region);
    if (!picture.IsValid()) return out + L"截图失败（锁屏 / 安全桌面 / 权限）\n";
    const std::vector<OcrLine> lines = engine.ocr().Recognize(picture, 0);
    for (const OcrLine& line : lines) {
        out += FormatW(L"  (%d,%d %dx%d) %s\n", line.x, line.y, line.w, line.h, line.text.c_str());
    }
    // The scan gives a point relative to the picture, so the region origin is added for the screen
    // position: region (1200,300) and scan (40,25) print (1240,325).
    const ServicePromptScan scan = FindServicePromptButton(picture, lines);
    out += L"OCR 拼接：" + scan.text + L"\n";
    out += std::wstring(L"判定为服务态度提醒：") + (scan.shown ? L"是" : L"否") + L"\n";
    // Recognising the prompt and finding its button are separate results: shown without found
    // still reports the method, but no coordinates.
    if (!scan.shown) return out;
    out += L"按钮定位：" + scan.method + L"\n";
    if (scan.found) {
        out += FormatW(L"「去修改」屏幕坐标=(%d,%d)\n", region.x + scan.x, region.y + scan.y);
    } else {
        out += L"未定位到按钮，不会点击\n";
    }
    return out;
}

}  // namespace lmj
