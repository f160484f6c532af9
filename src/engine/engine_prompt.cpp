// The workbench's "服务态度提醒" prompt that blocks sending after repeated content: read its
// area, click its "去修改" button, and tell the send sequence whether the prompt is gone. A
// prompt that stays is never clicked through: the box under it belongs to the prompt.
#include <algorithm>

#include "core/text_util.h"
#include "engine/engine.h"
#include "engine/service_prompt_scan.h"
#include "workbench/window_helpers.h"

namespace lmj {
namespace {

// The prompt's area on the screen; false when it is not looked at (off, no OCR, no window).
bool PromptRegion(Config& config, HWND workbench, ScreenRect* region) {
    if (!config.GetBool("service_prompt.enabled", true)) return false;
    RECT window;
    if (!GetUsableWindowRect(workbench, &window)) return false;
    bool ok = false;
    *region = ServicePromptRegion(config, window, &ok);
    return ok;
}

}  // namespace

bool Engine::ServicePromptShown() {
    ScreenRect region;
    if (!PromptRegion(config_, workbench_.load(), &region) || !EnsureOcr()) return false;
    const Bitmap picture = CaptureRegion(region);
    return picture.IsValid() && FindServicePromptButton(picture, ocr_.Recognize(picture, 0)).shown;
}

Engine::PromptCheck Engine::HandleServicePrompt(const SendTarget& target) {
    ScreenRect region;
    if (!PromptRegion(config_, workbench_.load(), &region) || !EnsureOcr()) return PromptCheck::kNone;
    const int clicks = std::max(1, std::min(config_.GetInt("service_prompt.max_clicks", 2), 3));
    const int settle = std::max(150, std::min(config_.GetInt("service_prompt.settle_ms", 400), 2000));
    bool clicked = false;
    // One look more than clicks: success is reported only once the prompt is seen gone.
    for (int pass = 0; pass <= clicks; ++pass) {
        const Bitmap picture = CaptureRegion(region);
        // Not seen after a click: not known to be gone either.
        if (!picture.IsValid()) return clicked ? PromptCheck::kStillShown : PromptCheck::kNone;
        const ServicePromptScan scan = FindServicePromptButton(picture, ocr_.Recognize(picture, 0));
        if (!scan.shown) {
            if (!clicked) return PromptCheck::kNone;
            Log(L"info", L"服务态度提醒已关闭，继续重新编辑并发送");
            return PromptCheck::kCleared;
        }
        if (pass == clicks) {
            Log(L"warn", L"服务态度提醒点击后仍未关闭，本条不输入");
            return PromptCheck::kStillShown;
        }
        if (!scan.found) {
            Log(L"warn", L"服务态度提醒挡住发送区，但" + scan.method + L"，本轮不点击");
            return PromptCheck::kStillShown;
        }
        const int px = region.x + scan.x, py = region.y + scan.y;
        Log(L"info",
            FormatW(L"检测到服务态度提醒挡住发送区 → 自动点击「去修改」@(%d,%d)（%s）", px, py, scan.method.c_str()));
        // The prompt lies over the conversation the reply is for; another one open now is
        // not clicked into.
        if (!ClickInConversation(target, px, py)) {
            Log(L"warn", L"点击「去修改」未执行（会话已切换或光标无法定位），本轮不重试");
            return PromptCheck::kStillShown;
        }
        SleepMs(settle);
        clicked = true;
    }
    return PromptCheck::kStillShown;
}

}  // namespace lmj
