// The merchant at the desktop. The workbench is used by a person while the assistant runs, and
// the keyboard focus follows the assistant's clicks: a click on another buyer's popup while the
// merchant is typing sends the merchant's next keys, and their Enter, into that buyer's
// conversation. So nothing is clicked while the merchant is using the keyboard or the mouse, and
// no click switches away from words the merchant typed and has not sent yet: the message waits
// in the pending list until they are sent or cleared.
#include <algorithm>

#include "core/text_util.h"
#include "engine/engine.h"
#include "workbench/input_box.h"
#include "workbench/input_helpers.h"
#include "workbench/notify_text.h"

namespace lmj {
namespace {

// How often the person's input and the trigger are looked at while waiting.
constexpr int kPauseLookMs = 250;

}  // namespace

bool Engine::MerchantPaused() {
    const int pause = config_.GetInt("input.user_idle_ms", 1500);
    return pause <= 0 || UserIdleMs() >= static_cast<uint32_t>(pause);
}

Engine::MerchantWait Engine::WaitForMerchantPause(const std::wstring& label, const TriggerLook& look, int* budget_ms,
                                                  bool* said) {
    for (;;) {
        if (MerchantPaused()) return MerchantWait::kPaused;
        if (!*said) {
            *said = true;
            Log(L"info", (label.empty() ? label : label + L" ") + L"工作台前有人正在使用键盘或鼠标，等其停手后再点击");
        }
        if (*budget_ms <= 0) return MerchantWait::kTimedOut;
        // A popup replaced by another buyer's, or a list that moved, is no longer this trigger.
        if (look.IsSet() && !ShowsSameMessage(look, desktop_.capture(look.rect, nullptr))) {
            return MerchantWait::kTriggerGone;
        }
        const int step = std::min(kPauseLookMs, *budget_ms);
        if (!SleepUnlessStopped(step)) return MerchantWait::kStopped;
        *budget_ms -= step;
    }
}

std::optional<SendOutcome> Engine::HoldForMerchantPause(const std::wstring& head) {
    int budget = kInputBoxPauseMaxMs;
    bool said = false;
    const MerchantWait wait = WaitForMerchantPause(TrimWhitespace(head), TriggerLook(), &budget, &said);
    if (wait == MerchantWait::kPaused) return std::nullopt;
    if (wait == MerchantWait::kStopped) {
        Log(L"warn", head + L"等商家停手期间引擎停止，本条回复未输入");
        return SendOutcome::kStopped;
    }
    Log(L"warn", head + FormatW(L"工作台前的人一直在使用键盘或鼠标（已等 %d 秒），本条不点输入框、不自动发送",
                                kInputBoxPauseMaxMs / 1000));
    return SendOutcome::kMerchantBusy;
}

bool Engine::WordsCameWithOwnClick() {
    // The assistant's clicks open conversations; only the merchant's input changes the box or
    // the conversation otherwise.
    return trigger_clicked_ && UserIdleMs() >= InputClockMs() - trigger_click_tick_;
}

void Engine::NoteTriggerClicked() {
    trigger_clicked_ = true;
    trigger_click_tick_ = InputClockMs();
}

bool Engine::HoldsMerchantWords(const std::wstring& label, const std::wstring& text) {
    // The open conversation as a send sees it (its chat and hashes): the assistant's own text
    // is its own only in the conversation it was pasted into.
    const SendTarget open = OpenConversationTarget(label);
    Bitmap box;
    if (InspectInputBox(open, &box) != InputBox::kOtherText || WordsCameWithOwnClick()) {
        merchant_words_hold_ = false;
        merchant_words_box_ = Bitmap();
        merchant_words_said_.clear();
        return false;
    }
    merchant_words_hold_ = true;
    merchant_words_box_ = box;
    // Once per message: the list's row of it meets the same words on every scan until they go.
    const std::wstring key = CanonicalHintKey(text);
    if (merchant_words_said_.insert(key.empty() ? text : key).second) {
        Log(L"info",
            label +
                L" 当前会话的输入框里有商家还没发出的文字，不切换会话，原消息留给待回复队列（商家发出或清空后再处理）：" +
                text.substr(0, 40));
    }
    return true;
}

bool Engine::MerchantWordsGone() {
    if (!merchant_words_hold_) return false;
    ScreenRect rect;
    if (!InputBoxRect(&rect)) return false;
    // Words that stand as they stood need no reading: one capture per pass while they do.
    const Bitmap box = CaptureRegion(rect);
    if (!box.IsValid() || (merchant_words_box_.IsValid() && SameInputBoxText(merchant_words_box_, box))) return false;
    // The judgement reads the assistant's own texts, which belong to whoever holds the input
    // lock; a send that holds it now is looked past until the next pass.
    std::unique_lock<std::recursive_mutex> input(SyntheticInputMutex(), std::try_to_lock);
    if (!input.owns_lock()) return false;
    const SendTarget open = OpenConversationTarget(std::wstring());
    Bitmap seen;
    if (InspectInputBox(open, &seen) == InputBox::kOtherText) {
        merchant_words_box_ = seen;
        return false;
    }
    merchant_words_hold_ = false;
    merchant_words_box_ = Bitmap();
    merchant_words_said_.clear();
    Log(L"info", L"输入框里商家的文字已发出或清空，去待回复队列处理刚才留下的消息");
    return true;
}

}  // namespace lmj
