// The identity dump: fixed strips of the workbench window read by OCR, with the lines that look
// like shop or account labels marked, the configured regions, and the identity the engine takes
// from the open conversation (run it twice: the hashes must stay the same).
#include <algorithm>

#include "core/text_util.h"
#include "engine/identity.h"
#include "selftest/workbench_dumps.h"
#include "workbench/ocr_text.h"
#include "workbench/window_helpers.h"

namespace lmj {
namespace {

// A strip as fractions of the window: fx and fw scale with its width, fy and fh with its height.
struct ProbeStrip {
    const wchar_t* label;
    double fx, fy, fw, fh;
};

// Neighbouring strips overlap a little, so text near a border can be listed twice. The chat header
// ends at 0.28 + 0.46 = 0.74 of the width, while the right panel starts at 0.72.
const ProbeStrip kStrips[] = {
    {L"顶部条（店铺标签/账号）", 0, 0, 1.0, 0.13},
    {L"左侧会话列表", 0, 0.10, 0.32, 0.90},
    {L"聊天窗口头部（买家昵称）", 0.28, 0.10, 0.46, 0.24},
    {L"右侧面板（订单/买家信息）", 0.72, 0.10, 0.28, 0.90},
};

const char* const kConfiguredRegions[] = {"chat_region", "notify.region", "notify.unread_region"};

// One mark anywhere in the line is enough, so a chat message that merely mentions 买家 is marked
// too. The result only adds a hint to the report.
bool LooksLikeIdentityLine(const std::wstring& text) {
    static const wchar_t* const kMarks[] = {L"*", L"账号", L"店铺", L"买家", L"用户"};
    return ContainsAny(text, kMarks);
}

// Turns the fractions into screen pixels, cutting off decimals. For a 1010x705 window at (100,50)
// the right panel gives x = 100 + 727, y = 50 + 70, w = 282 and h = 634.
void DumpIdentityRegion(const ProbeStrip& strip, const RECT& win, int width, int height, std::wstring* report,
                        Engine& engine) {
    ScreenRect rect;
    rect.x = win.left + static_cast<int>(width * strip.fx);
    rect.y = win.top + static_cast<int>(height * strip.fy);
    // At least one pixel each way, so a very small window does not yield an empty rectangle.
    rect.w = std::max(1, static_cast<int>(width * strip.fw));
    rect.h = std::max(1, static_cast<int>(height * strip.fh));
    std::wstring error;
    const Bitmap picture = CaptureRegion(rect, &error);
    *report += FormatW(L"\n---- %s  (%d,%d) %dx%d ----\n", strip.label, rect.x, rect.y, rect.w, rect.h);
    if (!picture.IsValid()) {
        *report += L"  截图失败：" + error + L"\n";
        // A failed capture ends this strip only; the caller goes on with the next one.
        return;
    }
    const std::vector<OcrLine> lines = engine.ocr().Recognize(picture, 0);
    *report += FormatW(L"  OCR 原始行 %zu 条\n", lines.size());
    for (const OcrLine& line : lines) {
        // The cleaned line is both printed and tested for marks. Its position is relative to the
        // strip, so the strip origin is added when printing.
        const std::wstring n = NormalizeLine(line.text);
        *report += FormatW(L"  x=%4d y=%4d w=%4d | %s\n", rect.x + line.x, rect.y + line.y, line.w, n.c_str());
        if (LooksLikeIdentityLine(n)) *report += L"    ^ 候选身份行\n";
    }
}

// May return a pointer into text, so the result must not outlive that string. The callers use it
// within the same expression.
const wchar_t* OrPlaceholder(const std::wstring& text, const wchar_t* placeholder) {
    return text.empty() ? placeholder : text.c_str();
}

// Saves nothing when the region is not configured or cannot be captured, and the report does not
// mention it. The picture is doubled in size.
void SaveEnlargedRegion(Engine& engine, const char* key, const std::wstring& path) {
    bool ok = false;
    const ScreenRect rect = engine.RegionFromConfig(key, &ok);
    if (!ok) return;
    const Bitmap picture = CaptureRegion(rect);
    if (picture.IsValid()) Bitmap::SaveBmp(Bitmap::Upscale(picture, 2.0), path);
}

}  // namespace

// Goes from the general to the specific: window, fixed strips, configured regions, then the
// identity itself. A missing window, rectangle or OCR engine ends the dump with the text gathered
// so far, while a strip or picture that fails is passed over.
std::wstring DumpIdentity(Engine& engine, const std::wstring& logs_dir) {
    if (!engine.EnsureWorkbench()) return L"未找到工作台窗口\n";
    const HWND workbench = engine.WorkbenchWindow();
    RECT win;
    if (!GetUsableWindowRect(workbench, &win)) return L"取不到工作台窗口矩形\n";
    const int width = win.right - win.left;
    const int height = win.bottom - win.top;
    std::wstring report = L"窗口标题=" + GetWindowTextString(workbench) + L"\n";
    report += FormatW(L"窗口矩形=(%d,%d)-(%d,%d)  %dx%d\n", win.left, win.top, win.right, win.bottom, width, height);
    if (!engine.EnsureOcr()) return report + L"OCR 引擎不可用\n";
    for (const ProbeStrip& strip : kStrips) DumpIdentityRegion(strip, win, width, height, &report, engine);

    report += L"\n---- 引擎已配置区域 ----\n";
    for (const char* key : kConfiguredRegions) {
        bool ok = false;
        // Each key is looked up through the engine, so the report shows the rectangle the engine
        // would work with, or 未校准 when there is none.
        const ScreenRect r = engine.RegionFromConfig(key, &ok);
        report += L"  " + Utf8ToWide(key) + L": " +
                  (ok ? FormatW(L"(%d,%d) %dx%d", r.x, r.y, r.w, r.h) : std::wstring(L"未校准")) + L"\n";
    }

    ScreenRect whole;
    whole.x = win.left;
    whole.y = win.top;
    whole.w = width;
    whole.h = height;
    const Bitmap window_picture = CaptureRegion(whole);
    if (window_picture.IsValid()) Bitmap::SaveBmp(window_picture, PathJoin(logs_dir, L"identity_dump.bmp"));

    // The key is made from this one snapshot, so the names, hashes and key printed below belong
    // together.
    const IdentitySnapshot id = engine.CaptureIdentity();
    const std::wstring key = MakeSessionKey(id);
    report += L"\n---- 识别出的身份（连续跑两次，hash 应保持一致）----\n";
    report += std::wstring(L"  店铺(OCR)=") + OrPlaceholder(id.shop_name, L"(未识别)") + L"\n";
    report += std::wstring(L"  买家昵称(OCR)=") + OrPlaceholder(id.buyer_nickname, L"(未读出)") + L"\n";
    report += L"  店铺区hash=" + id.shop_hash + L"\n";
    report += L"  买家区hash=" + id.buyer_hash + L"\n";
    report += L"  Key=" + key + L"\n";
    // The visitor id is built only when the buyer area gave a hash; otherwise a placeholder is
    // printed instead of an id that does not rest on a buyer.
    report += L"  visitor_id=" +
              (id.buyer_hash.empty() ? std::wstring(L"(身份区不可用)")
                                     : MakeVisitorId(engine.config().GetString("yorin.visitor_prefix", L"lmj"), key)) +
              L"\n";

    SaveEnlargedRegion(engine, "identity.shop_region", PathJoin(logs_dir, L"identity_shop.bmp"));
    SaveEnlargedRegion(engine, "identity.buyer_region", PathJoin(logs_dir, L"identity_buyer.bmp"));

    report += L"\n---- 买家身份区 OCR 变体 ----\n";
    bool ok = false;
    const ScreenRect buyer_rect = engine.RegionFromConfig("identity.buyer_region", &ok);
    // Without the buyer region there is nothing to compare, but the identity section above is
    // still returned.
    if (!ok) return report;
    const Bitmap buyer = CaptureRegion(buyer_rect);
    if (!buyer.IsValid()) return report;
    const Bitmap stretched = Bitmap::StretchForOcr(buyer);
    // All three variants come from one capture, so differences between the listings are due to the
    // image processing and not to a changed screen. The last one combines both steps, stretching
    // first and enlarging after.
    const struct {
        const wchar_t* label;
        Bitmap picture;
    } variants[] = {
        {L"原图", buyer},
        {L"白底增强", stretched},
        {L"增强+放大2x", Bitmap::Upscale(stretched, 2.0)},
    };
    for (const auto& v : variants) {
        report += std::wstring(L"  [") + v.label + L"]\n";
        // The label is already in the report, so an invalid variant shows up as a heading with no
        // lines under it.
        if (!v.picture.IsValid()) continue;
        for (const OcrLine& line : engine.ocr().Recognize(v.picture, 0)) {
            report += L"    | " + NormalizeLine(line.text) + L"\n";
        }
    }
    return report;
}

}  // namespace lmj
