/*
 * Runs a fixed set of rectangles through the screen capture and compares each outcome with the one
 * required. The probes are completed first, the cases are then built from the reported screen
 * size, and the counts and text go to the shared self-test ending. A capture that fails where
 * failure is required counts as a pass.
 */
#include "selftest/capture_selftest.h"

#include "core/log.h"
#include "core/text_util.h"
#include "selftest/selftest_report.h"
#include "workbench/privilege.h"
#include "workbench/window_helpers.h"

namespace lmj {
namespace {

// Fills in only the probes left empty, so a test may supply a fake screen size and keep the real
// capture.
CaptureSelfTestProbes CompleteProbes(CaptureSelfTestProbes p) {
    if (!p.screen_size) p.screen_size = GetScreenSize;
    if (!p.desktop_locked) p.desktop_locked = IsInputDesktopLocked;
    if (!p.capture) p.capture = [](const ScreenRect& rect, std::wstring* error) { return CaptureRegion(rect, error); };
    return p;
}

struct CaptureCase {
    const wchar_t* name;
    ScreenRect rect;
    bool must_succeed;
};

ScreenRect Rect(int x, int y, int w, int h) {
    ScreenRect r;
    r.x = x;
    r.y = y;
    r.w = w;
    r.h = h;
    return r;
}

}  // namespace

std::wstring BuildCaptureSelfTestReport(const CaptureSelfTestProbes& given, int* passed, int* total) {
    const CaptureSelfTestProbes probes = CompleteProbes(given);
    int w = 0, h = 0;
    probes.screen_size(&w, &h);
    // On a 1920x1080 screen the centre case starts at (760, 390). The negative case still shows
    // 100x100 pixels, since -300 + 400 = 100 and -200 + 300 = 100, and so does the bottom-right
    // case, which starts 100 pixels inside both edges.
    const CaptureCase cases[] = {
        {L"正常区域（屏幕中央 400x300）", Rect(w / 2 - 200, h / 2 - 150, 400, 300), true},
        {L"区域无效（0x0）", Rect(100, 100, 0, 0), false},
        {L"完全在屏幕外", Rect(99999, 99999, 200, 200), false},
        {L"左上角负坐标（部分越界，应仍成功）", Rect(-300, -200, 400, 300), true},
        {L"超出屏幕右下（部分越界，应仍成功）", Rect(w - 100, h - 100, 400, 300), true},
    };
    std::wstring text = L"屏幕=" + FormatW(L"%dx%d", w, h) + L"\n";
    // The lock state is only reported, not counted as a case; it gives the reader context for
    // failed captures.
    text += std::wstring(L"锁屏中=") + (probes.desktop_locked() ? L"是" : L"否") + L"\n\n";
    *passed = 0;
    *total = 0;
    for (const CaptureCase& c : cases) {
        // Declared inside the loop so that one case's reason cannot show up under the next.
        std::wstring error;
        const Bitmap picture = probes.capture(c.rect, &error);
        const bool captured = picture.IsValid();
        // The verdict compares the outcome with the requirement, while the result line below tells
        // whether a picture was captured. A passed case can therefore read as a failed capture.
        SelfTestReport::Check(c.name, captured == c.must_succeed, text, *total, *passed);
        text += FormatW(L"     结果=%s 尺寸=%dx%d\n", captured ? L"成功" : L"失败", captured ? picture.width : 0,
                        captured ? picture.height : 0);
        if (!captured) text += L"     原因=" + (error.empty() ? std::wstring(L"（未给出原因）") : error) + L"\n";
        text += L"\n";
    }
    text += FormatW(L"通过 %d/%d\n", *passed, *total);
    return text;
}

int RunCaptureSelfTest() { return RunCaptureSelfTest(GetExeDir()); }

int RunCaptureSelfTest(const std::wstring& base_dir, const CaptureSelfTestProbes& probes) {
    SelfTestReport report;
    report.text = BuildCaptureSelfTestReport(probes, &report.passed, &report.total);
    return FinishSelfTest(report, base_dir, L"capture_test.txt",
                          L"截图诊断自检结束 %d/%d，详见 logs\\capture_test.txt");
}

}  // namespace lmj
