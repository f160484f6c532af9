/*
 * Runs the relogin rules on tables of pixels, texts and rectangles, on a drawn picture and on a
 * simulated clock, so neither a real dialog nor waiting is needed. The rules come in through a
 * function table, and each result is compared with an expectation held here. The cases share one
 * report, whose finished text also decides the exit code.
 */
#include "selftest/relogin_selftest.h"

#include <cstdlib>

#include "core/log.h"
#include "core/text_util.h"
#include "selftest/selftest_report.h"

namespace lmj {
namespace {

struct Rgb {
    uint8_t r, g, b;
};

// blue is the expected answer, not a property of the colour: the light blue of link text is listed
// with false.
struct PixelCase {
    const wchar_t* name;
    Rgb colour;
    bool blue;
};

const PixelCase kPixelCases[] = {
    {L"蓝色按钮像素 #3D63E9 命中", {0x3D, 0x63, 0xE9}, true},
    {L"蓝色按钮像素实测 #4A6CF7 命中", {0x4A, 0x6C, 0xF7}, true},
    {L"白色背景不命中", {0xFF, 0xFF, 0xFF}, false},
    {L"浅灰遮罩不命中", {0xE6, 0xE8, 0xEB}, false},
    {L"浅蓝链接文字不命中", {0x8A, 0xB4, 0xF8}, false},
    {L"红色不命中", {0xF5, 0x22, 0x2D}, false},
};

struct TextCase {
    const wchar_t* name;
    const wchar_t* text;
    bool relogin;
};

// The second text lacks the dialog's title, so the rule cannot depend on the title alone.
const TextCase kTextCases[] = {
    {L"标题「客服账号登录状态失效提醒」识别", L"客服账号登录状态失效提醒 立即重连 退出账号", true},
    {L"含「异地登录」也识别", L"账号异地登录已下线", true},
    {L"普通聊天文字不误判", L"亲，在的，请问有什么可以帮您", false},
    {L"空文本不误判", L"", false},
};

struct RectCase {
    const wchar_t* name;
    int left, top, right, bottom;
    bool accepted;
};

// The dialog measured on a real desktop, and its button's centre.
constexpr int kDialogLeft = 77, kDialogTop = 60, kDialogRight = 1917, kDialogBottom = 1125;
// Less the scan origin below, this point is (565,187) inside the picture, which is where the drawn
// button has its centre: 501 + 129/2 and 165 + 45/2.
constexpr int kMeasuredX = 1102, kMeasuredY = 694;
// Its scan area's origin (the synthetic picture has the scan area's size).
constexpr int kScanX = 537, kScanY = 507;
constexpr int kPictureW = 1012, kPictureH = 383;

// The minimised rectangle measures 800 x 500 and the small one 400 x 300.
const RectCase kRectCases[] = {
    {L"实测窗口矩形合法", kDialogLeft, kDialogTop, kDialogRight, kDialogBottom, true},
    {L"最小化 -32000 被排除", -32000, -32000, -31200, -31500, false},
    {L"小窗口被排除", 100, 100, 500, 400, false},
};

// Writes four bytes per pixel in the order blue, green, red, alpha. Nothing is clipped, so the box
// must lie wholly inside the picture. The cast makes the offset a size_t calculation.
void FillBox(Bitmap* picture, int x0, int y0, int w, int h, Rgb c) {
    for (int y = y0; y < y0 + h; ++y) {
        for (int x = x0; x < x0 + w; ++x) {
            uint8_t* p = picture->pixels.data() + (static_cast<size_t>(y) * picture->width + x) * 4;
            p[0] = c.b;
            p[1] = c.g;
            p[2] = c.r;
            p[3] = 0xFF;
        }
    }
}

// The tolerance is inclusive: a distance of exactly tolerance still passes.
bool Near(int got, int expected, int tolerance) { return std::abs(got - expected) <= tolerance; }

bool IsClick(const ReloginDecision& d) { return d.verdict == ReloginVerdict::kClick; }

// Time is a plain number of seconds handed to decide, which lets the cases jump across the 20
// second interval and the 600 second pause at once.
void CheckDecisions(SelfTestReport& report, const ReloginRuleFunctions& fns) {
    ReloginSettings settings;  // the built-in document's values
    settings.enabled = true;
    settings.min_interval_sec = 20;
    settings.max_attempts = 8;
    settings.pause_sec = 600;

    ReloginCounters fresh;
    report.CheckDetail(L"默认状态允许点击", IsClick(fns.decide(settings, &fresh, 1000)), L"");

    ReloginSettings disabled = settings;
    disabled.enabled = false;
    ReloginCounters idle;
    report.CheckDetail(L"配置关闭 → 不点击", !IsClick(fns.decide(disabled, &idle, 1000)), L"");

    // decide takes the counters by pointer and may change them, so each question gets its own copy
    // of this state. At 1010 only 10 of the 20 seconds have passed; at 1021 it is 21.
    ReloginCounters clicked;
    clicked.last_click_time = 1000;
    clicked.round_clicks = 1;
    clicked.total_clicks = 1;
    ReloginCounters soon = clicked;
    report.CheckDetail(L"20 秒节流生效", fns.decide(settings, &soon, 1010).verdict == ReloginVerdict::kThrottled, L"");
    ReloginCounters later = clicked;
    report.CheckDetail(L"超过节流间隔放行", IsClick(fns.decide(settings, &later, 1021)), L"");

    // The last click is 10 seconds old and the round is full, so both limits apply; the pause has
    // to win over the throttle. It runs until 2000 + 600 = 2600.
    ReloginCounters full;
    full.last_click_time = 1990;
    full.round_clicks = 8;
    full.total_clicks = 8;
    const ReloginDecision trip = fns.decide(settings, &full, 2000);
    report.CheckDetail(L"达到最大次数触发熔断",
                       trip.verdict == ReloginVerdict::kPaused && full.paused_until == 2000 + 600,
                       FormatW(L"paused_until=%.0f", full.paused_until));
    // This call and the next go on with the same counters, so the three must stay in this order.
    const ReloginDecision during = fns.decide(settings, &full, 2300);
    report.CheckDetail(L"熔断期间保持暂停", during.verdict == ReloginVerdict::kPaused, L"");
    // 2600 is the exact end of the pause and already counts as over. round_clicks is 0 although a
    // click is allowed, so decide itself does not count the click.
    const ReloginDecision after = fns.decide(settings, &full, 2600);
    report.CheckDetail(L"熔断结束后恢复",
                       after.pause_ended && full.paused_until == 0 && full.round_clicks == 0 && IsClick(after), L"");
}

}  // namespace

Bitmap ReloginSelfTestPicture(bool with_button) {
    Bitmap picture;
    picture.width = kPictureW;
    picture.height = kPictureH;
    // 0xFF in all four bytes is opaque white.
    picture.pixels.assign(static_cast<size_t>(kPictureW) * kPictureH * 4, 0xFF);
    if (with_button) {
        FillBox(&picture, 501, 165, 129, 45, {0x3D, 0x63, 0xE9});
        // The dot is blue as well but far smaller than the button; it is there to pull the centre
        // away if the finder averaged over all blue pixels.
        FillBox(&picture, 20, 20, 10, 10, {0x46, 0x6E, 0xF0});
    }
    return picture;
}

std::wstring BuildReloginSelfTestReport(const ReloginRuleFunctions& fns) {
    SelfTestReport report;
    report.text = L"==== 掉线自动重连 逻辑自检 ====\n";
    for (const PixelCase& c : kPixelCases)
        report.CheckDetail(c.name, fns.is_blue_pixel(c.colour.r, c.colour.g, c.colour.b) == c.blue, L"");
    for (const TextCase& c : kTextCases)
        report.CheckDetail(c.name, fns.looks_like_relogin_text(c.text) == c.relogin, L"");
    for (const RectCase& c : kRectCases)
        report.CheckDetail(c.name, fns.is_dialog_rect(c.left, c.top, c.right, c.bottom) == c.accepted, L"");

    int rx = 0, ry = 0;
    // The dialog is 1840 x 1065, so x = 77 + 1840 * 0.557 = 1101.88 and y = 60 + 1065 * 0.595 =
    // 693.675. The expected 1101 and 693 show that fractions are cut off, not rounded.
    fns.ratio_point(kDialogLeft, kDialogTop, kDialogRight, kDialogBottom, 0.557, 0.595, &rx, &ry);
    report.CheckDetail(L"比例兜底坐标接近实测按钮中心",
                       rx == 1101 && ry == 693 && Near(rx, kMeasuredX, 3) && Near(ry, kMeasuredY, 3),
                       FormatW(L"算出 (%d,%d)，实测中心约 (%d,%d)", rx, ry, kMeasuredX, kMeasuredY));

    int cx = 0, cy = 0, cells = 0, w = 0, h = 0;
    const bool found = fns.find_blue_button(ReloginSelfTestPicture(true), &cx, &cy, &cells, &w, &h);
    // Compared in picture coordinates, with 8 pixels of slack each way. Adding the scan origin to
    // both sides changes nothing, so the screen-coordinate case below uses the same verdict.
    const bool centred = found && Near(cx, kMeasuredX - kScanX, 8) && Near(cy, kMeasuredY - kScanY, 8);
    report.CheckDetail(L"合成图定位到蓝色按钮（忽略小蓝点）", centred,
                       FormatW(L"中心=(%d,%d) cells=%d 尺寸=%dx%d", cx, cy, cells, w, h));
    report.CheckDetail(L"换算成屏幕坐标与实测 (1102,694) 一致", centred,
                       FormatW(L"算出 (%d,%d)", cx + kScanX, cy + kScanY));
    // All outputs are null here, so the finder must not write through them when it finds no
    // button.
    report.CheckDetail(
        L"纯白图不误判按钮（会走比例兜底）",
        !fns.find_blue_button(ReloginSelfTestPicture(false), nullptr, nullptr, nullptr, nullptr, nullptr), L"");

    CheckDecisions(report, fns);
    report.AppendSummary(L"---- 合计 %d/%d ----\n");
    return report.text;
}

int RunReloginSelfTest() { return RunReloginSelfTest(GetExeDir()); }

int RunReloginSelfTest(const std::wstring& base_dir, const ReloginRuleFunctions& fns) {
    const std::wstring text = BuildReloginSelfTestReport(fns);
    WriteSelfTestReport(base_dir, L"relogin_test.txt", text);
    LogInfo(L"掉线自动重连逻辑自检完成，详见 logs\\relogin_test.txt");
    // The verdict is read from the text, since the tally is not returned. It relies on the failure
    // mark that Check writes and on no case name or detail containing that mark.
    return text.find(L"[!!]") == std::wstring::npos ? 0 : kSelfTestFailed;
}

}  // namespace lmj
