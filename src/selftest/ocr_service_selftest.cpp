/*
 * Starts an OCR engine, captures a fixed piece of the screen, reads it and writes the outcome to a
 * report. When the capture gives no lines, a picture drawn in memory with known text is read as
 * well, to tell a blank screen area from an engine that cannot read. The engine must be started
 * before either reading, and the captured picture is saved for comparison.
 */
#include "selftest/ocr_service_selftest.h"

#include <windows.h>

#include <cstring>

#include "core/text_util.h"
#include "selftest/selftest_report.h"

namespace lmj {
namespace {

const wchar_t kSampleText[] = L"鹿鸣集客服助手 自检样张 2468";

// If the system call fails, the work area stays all zeros and the region starts at (200,200). The
// size is fixed and is not fitted to the screen.
ScreenRect OcrSelfTestRegion() {
    RECT work = {0, 0, 0, 0};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    ScreenRect rect;
    rect.x = work.left + 200;
    rect.y = work.top + 200;
    rect.w = 900;
    rect.h = 420;
    return rect;
}

}  // namespace

// Draws black text on white into an off-screen bitmap and copies the pixels out. If the device
// context or the bitmap cannot be created, the returned picture is left empty.
Bitmap PrintedTextPicture(const std::wstring& text) {
    const int width = 760, height = 96;
    Bitmap picture;
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down rows, as Bitmap keeps them
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC dc = CreateCompatibleDC(nullptr);
    if (dc == nullptr) return picture;
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (dib != nullptr && bits != nullptr) {
        // The previous bitmap is kept because GDI objects should not be deleted while selected
        // into a device context. It is put back before the cleanup, as is the old font.
        HGDIOBJ old_bitmap = SelectObject(dc, dib);
        RECT all = {0, 0, width, height};
        FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        // A negative height asks for a character height of 40 pixels rather than a cell height,
        // which leaves room within the 96 rows.
        HFONT font = CreateFontW(-40, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                 CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH, L"Microsoft YaHei");
        HGDIOBJ old_font = SelectObject(dc, font);
        SetTextColor(dc, RGB(0, 0, 0));
        SetBkMode(dc, TRANSPARENT);
        RECT box = {24, 0, width - 24, height};
        DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &box, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
        // GDI may batch its drawing, so it is flushed before the bitmap memory is read directly.
        GdiFlush();
        picture.width = width;
        picture.height = height;
        // Rows of 32-bit pixels need no padding, so one copy takes the whole picture: 760 * 96 * 4
        // = 291840 bytes.
        picture.pixels.resize(static_cast<size_t>(width) * height * 4);
        std::memcpy(picture.pixels.data(), bits, picture.pixels.size());
        // GDI drawing does not maintain the fourth byte of a pixel, so it is set to fully opaque
        // here.
        for (size_t i = 3; i < picture.pixels.size(); i += 4) picture.pixels[i] = 0xFF;
        SelectObject(dc, old_font);
        DeleteObject(font);
        SelectObject(dc, old_bitmap);
    }
    if (dib != nullptr) DeleteObject(dib);
    DeleteDC(dc);
    return picture;
}

int RunOcrSelfTest() { return RunOcrSelfTest(GetExeDir(), MakeWindowsOcrRecognizer); }

// Returns 2 when the engine does not start, 3 when the capture fails, 4 when neither the screen
// nor the sample gives text, and otherwise 0. A blank region still counts as success if the sample
// can be read.
int RunOcrSelfTest(const std::wstring& base_dir, OcrRecognizerFactory factory, OcrEngineLimits limits) {
    OcrEngine ocr(std::move(factory), limits);
    std::wstring report;
    // Captures the report by reference, so it writes whatever has been added by the time it is
    // called. Each exit goes through it, so early failures leave a report too.
    auto finish = [&](int code) {
        WriteSelfTestReport(base_dir, L"ocr_test.txt", report);
        return code;
    };
    std::wstring error;
    if (!ocr.Start(&error)) {
        report = L"[FAIL] OCR 引擎初始化失败（本机可能缺中文 OCR 语言包）\n原因：" + error + L"\n";
        return finish(2);
    }
    report = L"[OK] OCR 引擎初始化成功\n语种=" + ocr.language + L"\n";
    const Bitmap picture = CaptureRegion(OcrSelfTestRegion());
    if (!picture.IsValid()) {
        report += L"[FAIL] 截图失败\n";
        return finish(3);
    }
    report += FormatW(L"[OK] 截到 %dx%d\n", picture.width, picture.height);
    const std::wstring logs = PathJoin(base_dir, L"logs");
    // The folder has to exist before the picture is saved into it.
    EnsureDirectory(logs);
    Bitmap::SaveBmp(picture, PathJoin(logs, L"ocr_test.bmp"));
    const std::vector<OcrLine> lines = ocr.Recognize(picture, 0);
    report += FormatW(L"[OK] 识别到 %zu 行\n---- 识别结果 ----\n", lines.size());
    for (const OcrLine& line : lines) report += FormatW(L"x=%4d y=%4d  %s\n", line.x, line.y, line.text.c_str());
    int code = 0;
    if (lines.empty()) {
        // A recognition that failed or timed out also gives no lines: only a sample that is
        // read tells that the region really is blank.
        if (!ocr.Recognize(PrintedTextPicture(kSampleText), 0).empty()) {
            report += L"[提示] 该区域当前没有可识别文字（屏幕上那块是空白），不代表 OCR 不可用。\n";
        } else {
            report += L"[FAIL] 识别失败：该区域没有读出文字，内置样张也没有读出文字（OCR 识别超时或出错）\n";
            code = 4;
        }
    }
    ocr.Stop();
    return finish(code);
}

}  // namespace lmj
