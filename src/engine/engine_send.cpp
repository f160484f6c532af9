// Every click, keystroke, paste and foreground switch the engine makes is made here, each right
// after a look at what it is meant for: a trigger (popup, pending row) is clicked only while it
// shows what was read, a reply is typed only into its buyer's conversation and into an input
// box that holds nobody else's words, and counts as sent only once the workbench is seen to
// send it; the clipboard is given back to the merchant after each paste. The relogin guard's
// click, the nudge of the pointer that tells whether input gets through at all, and the
// baseline's look at the workbench go through here too, under the same input lock. Also the
// small workbench operations this rests on (finding and validating the window, turning
// configured fractions into screen coordinates, the readiness line).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>

#include "core/text_util.h"
#include "engine/engine.h"
#include "engine/typed_text.h"
#include "workbench/chat_picture.h"
#include "workbench/input_box.h"
#include "workbench/input_helpers.h"
#include "workbench/privilege.h"
#include "workbench/window_helpers.h"

namespace lmj {
namespace {

int TruncMul(int size, double fraction) {
    const double v = std::trunc(size * fraction);
    if (!(v > -2147483648.0 && v < 2147483647.0)) return 0;  // NaN or out of range
    return static_cast<int>(v);
}

}  // namespace

std::wstring Engine::TextToType(const std::wstring& text) {
    return TypedReplyText(text, std::max(1, config_.GetInt("max_reply_chars", 300)));
}

SendTarget Engine::TargetOf(const ChatCapture& screen, const std::wstring& label) {
    SendTarget target;
    target.label = label;
    target.identity = screen.identity;
    target.chat = screen.picture;
    target.chat_rect = screen.rect;
    return target;
}

SendTarget Engine::OpenConversationTarget(const std::wstring& label) {
    // Without a chat picture the target can be confirmed at no step: such a send types nothing.
    return TargetOf(LookAtOpenConversation(), label);
}

bool Engine::StillShows(const SendTarget& target) {
    // Two signs, both taken fresh: the chat area compared with the chat as it was read (the
    // lines read still there, new ones below them or not; another conversation shows other
    // lines), and the buyer region when the buyer's hashes were read. Look-alike buyers share
    // their masked nickname and the default avatar, so their buyer regions hash alike; their
    // chats do not.
    const Bitmap chat = target.chat.IsValid() ? CaptureRegion(target.chat_rect) : Bitmap();
    const IdentitySnapshot now = target.identity.buyer_hash.empty() ? IdentitySnapshot() : CaptureIdentityHashes();
    return ShowsSameConversation(SignsBetween(target.identity, target.chat, now, chat),
                                 config_.GetDouble("multi_shop.max_diff_before_send", 15.0));
}

TriggerClick Engine::ClickTrigger(const std::wstring& label, const std::wstring& text, const TriggerLook& look, int x,
                                  int y, bool bring_workbench_forward, int settle_ms) {
    int budget = kTriggerPauseMaxMs;
    bool waited = false;
    for (;;) {
        // The merchant's pause is waited for without the input lock, so that a draft sent by
        // hand meanwhile is not held up.
        const MerchantWait wait = WaitForMerchantPause(label, look, &budget, &waited);
        if (wait == MerchantWait::kStopped) return TriggerClick::kFailed;
        if (wait != MerchantWait::kPaused) {
            Log(L"info", label +
                             (wait == MerchantWait::kTriggerGone
                                  ? L" 等商家停手期间提醒已变化或消失，本次不点，原消息留给待回复队列："
                                  : L" 商家一直在使用键盘或鼠标，本次不点，原消息留给待回复队列：") +
                             text.substr(0, 40));
            return TriggerClick::kMerchantBusy;
        }
        std::unique_lock<std::recursive_mutex> input = LockSyntheticInput();
        if (!input.owns_lock()) return TriggerClick::kFailed;  // stopping
        HWND workbench = workbench_.load();
        if (bring_workbench_forward && workbench != nullptr && GetForegroundWindow() != workbench) {
            ForceForeground(workbench);
            SleepMs(settle_ms);
        }
        // Popups replace each other and the list moves while buyers write: the trigger is
        // clicked only while it still shows the message that was read from it.
        if (look.IsSet() && !ShowsSameMessage(look, desktop_.capture(look.rect, nullptr))) {
            return TriggerClick::kChanged;
        }
        // The last looks before the click: the merchant may have taken up the keys or the mouse
        // again, and may have left words in the box of the conversation the click would leave.
        if (!MerchantPaused()) continue;
        // While the merchant was busy the conversation open may have changed: the click leaves
        // the one open now.
        if (waited) trigger_before_ = LookAtOpenConversation();
        if (HoldsMerchantWords(label, text)) return TriggerClick::kMerchantWords;
        int merchant_x = 0, merchant_y = 0;
        const bool pointer_known = CursorPosition(&merchant_x, &merchant_y);
        if (!LeftClickAt(x, y)) return TriggerClick::kFailed;
        NoteTriggerClicked();
        // The pointer goes back where the merchant left it. Left on the trigger, it would lie
        // under the next popup or notice, and a desktop that reports a window appearing under
        // the pointer as a mouse move (Wine does) would take that for the merchant's hand.
        if (pointer_known) MoveCursorTo(merchant_x, merchant_y);
        return TriggerClick::kClicked;
    }
}

bool Engine::IsTargetsConversation(const IdentitySnapshot& identity, const Bitmap& chat, const SendTarget& target) {
    return ShowsSameConversation(SignsBetween(identity, chat, target.identity, target.chat),
                                 config_.GetDouble("multi_shop.max_diff_before_send", 15.0));
}

bool Engine::ClickInConversation(const SendTarget& target, int x, int y) {
    return StillShows(target) && LeftClickAt(x, y);
}

bool Engine::InputBoxRect(ScreenRect* rect) {
    // The input box's text area; the built-in fractions are the workbench's own layout. Its
    // top is the box's own top: the first line of text starts right there, and a read that
    // cuts the tops of its glyphs off cannot tell the assistant's words from anybody's.
    RECT r;
    if (!EnsureWorkbench() || !GetUsableWindowRect(workbench_.load(), &r)) return false;
    const int W = r.right - r.left;
    const int H = r.bottom - r.top;
    const double fx = config_.GetDouble("input_region.fx", 0.2955);
    const double fy = config_.GetDouble("input_region.fy", 0.8705);
    const double fw = config_.GetDouble("input_region.fw", 0.4025);
    const double fh = config_.GetDouble("input_region.fh", 0.085);
    if (W <= 0 || H <= 0 || !(fw > 0) || !(fh > 0)) return false;
    rect->x = r.left + TruncMul(W, fx);
    rect->y = r.top + TruncMul(H, fy);
    rect->w = std::max(1, TruncMul(W, fw));
    rect->h = std::max(1, TruncMul(H, fh));
    return true;
}

void Engine::PlacePastedTexts() {
    bool pasted = false;
    for (OwnInputText& o : own_input_texts_) {
        if (o.placed) continue;
        o.chat = box_target_chat_;
        o.placed = true;
        pasted = true;
    }
    if (!pasted) return;
    // The box's picture with the text in it was taken by that send when it changed. A picture
    // like the one before may be the same words pasted into another conversation, or an
    // older one the send did not replace: it is then judged by reading the box.
    const bool changed = own_input_text_.width != own_input_text_placed_.width ||
                         own_input_text_.height != own_input_text_placed_.height ||
                         own_input_text_.pixels != own_input_text_placed_.pixels;
    own_input_text_chat_ = changed ? box_target_chat_ : Bitmap();
    own_input_text_placed_ = own_input_text_;
}

Engine::InputBox Engine::InspectInputBox(const SendTarget& target, Bitmap* seen) {
    PlacePastedTexts();
    box_target_chat_ = target.chat;
    ScreenRect rect;
    if (!InputBoxRect(&rect)) return InputBox::kUnknown;
    const Bitmap box = CaptureRegion(rect);
    if (!box.IsValid()) return InputBox::kUnknown;
    *seen = box;
    if (LooksEmptyInputBox(box)) return InputBox::kEmpty;
    // A text is the assistant's own only in the conversation it was pasted into: the same
    // words in another conversation's box were typed there by somebody else. That conversation
    // is told as every send tells its buyer: the chat it was pasted under, and the buyer's
    // hashes when they were read (a look-alike buyer's box has the same hashes, not the chat).
    if (IsTargetsConversation(own_input_text_identity_, own_input_text_chat_, target) &&
        SameInputBoxText(own_input_text_, box)) {
        return InputBox::kOwnText;
    }
    // Text that does not look like the last reply as it was seen: read it. Only one of the
    // assistant's own recent texts, alone, may be replaced; anything else is somebody's.
    std::vector<std::wstring> own;
    for (const OwnInputText& o : own_input_texts_) {
        if (IsTargetsConversation(o.identity, o.chat, target)) own.push_back(o.text);
    }
    if (own.empty() || !ocr_available_.load()) return InputBox::kOtherText;
    std::wstring read;
    for (const OcrLine& line : ocr_.Recognize(box, 0)) read += line.text;
    return IsOwnInputText(read, own) ? InputBox::kOwnText : InputBox::kOtherText;
}

bool Engine::ShowsOnlyOwnPaste(const Bitmap& box, const std::wstring& text) {
    if (!ocr_available_.load()) return true;  // nothing to read it with: as before the check
    std::wstring read;
    for (const OcrLine& line : ocr_.Recognize(box, 0)) read += line.text;
    // A read that gave nothing (a busy recogniser) shows nobody's words either.
    return TrimWhitespace(read).empty() || ShowsOnlyPastedText(read, text);
}

Bitmap Engine::WaitForPastedText() {
    ScreenRect rect;
    if (!InputBoxRect(&rect)) return Bitmap();
    // The box shows the text as soon as the workbench has taken the keys; a busy machine may
    // take a moment longer.
    for (int waited = 0;; waited += 100) {
        Bitmap box = CaptureRegion(rect);
        if (box.IsValid() && !LooksEmptyInputBox(box)) return box;
        if (waited >= 1500 || !SleepUnlessStopped(100)) return Bitmap();
    }
}

// ---- the send sequence ------------------------------------------------------------------------

// One run of SendReply: what it types, for whom, and what its steps saw on the way.
struct Engine::SendRun {
    SendRun(const SendTarget& t, std::wstring typed, bool re) : target(t), text(std::move(typed)), re_edit(re) {
        if (!target.label.empty()) head = target.label + L" ";
    }
    const SendTarget& target;
    const std::wstring text;  // what is typed: the reply cut to max_reply_chars
    std::wstring head;        // the target's label and a blank, for the log
    const bool re_edit;
    HWND workbench = nullptr;
    bool prompt_cleared = false;  // the service prompt was there and went with a click
    bool edit = false;            // whatever the box holds is selected and replaced
    int x = 0, y = 0;             // the input point
    Bitmap pasted;                // the input box showing the pasted text
    ScreenRect chat_rect;         // the chat area, and its picture right before the send key
    Bitmap chat_before;
    ClipboardKeeper clipboard;
};

namespace {

SendOutcome Refused(Engine& engine, const std::wstring& log_text, const std::wstring& alert) {
    engine.Log(L"error", log_text);
    engine.RaiseUserAlert(alert);
    return SendOutcome::kFailed;
}

SendOutcome StoppedBeforeTyping(Engine& engine, const std::wstring& text) {
    engine.Log(L"warn", L"引擎正在停止，本条回复未输入：" + text.substr(0, 30));
    return SendOutcome::kStopped;
}

SendOutcome Switched(Engine& engine, const std::wstring& head, const std::wstring& when) {
    engine.Log(L"warn", head + when + L"工作台已不是这条回复的会话，停止输入（防发错人）");
    return SendOutcome::kSwitched;
}

// The text is in a box now, unsent: if the conversation changed meanwhile it stays there, and
// the user is told to look. The next send that finds it replaces it.
SendOutcome LeftInTheBox(Engine& engine, const std::wstring& head) {
    engine.RaiseUserAlert(L"会话在粘贴回复后被切换，回复没有发出去，可能留在了工作台的输入框里，请检查。");
    return Switched(engine, head, L"按发送键前：");
}

// Whoever typed into the box as the text went in: their words are in it now, and the send key
// would send them along.
SendOutcome TypedAlong(Engine& engine, const std::wstring& head) {
    engine.Log(L"warn", head + L"按发送键前：输入框里除了这条回复还有别的文字（可能是人工正在输入），未按发送键");
    engine.RaiseUserAlert(L"回复粘贴进工作台时输入框里还有别人输入的文字，没有发出去，请检查输入框。");
    return SendOutcome::kInputBusy;
}

// Another program holds the clipboard, or the one whose content it is does not answer: nothing
// is pasted, and what the clipboard holds stays.
SendOutcome ClipboardHeld(Engine& engine) {
    Refused(engine, L"发送失败：剪贴板被其他程序占用，回复没有粘贴进工作台",
            L"发送失败：剪贴板被其他程序占用，回复没能粘贴到鹿鸣集工作台。请关掉占用剪贴板的程序。");
    return SendOutcome::kClipboardBusy;
}

SendOutcome PromptInTheWay(Engine& engine, const std::wstring& head) {
    engine.Log(L"warn", head + L"服务态度提醒处理后仍挡着发送区，本条不点输入框、不输入");
    engine.RaiseUserAlert(L"工作台的「服务态度提醒」一直挡着发送区，回复没有输入，请先手动处理该提醒。");
    return SendOutcome::kPromptShown;
}

// How long the workbench gets to take the send key (a busy one takes it late) and how often the
// box is looked at meanwhile; the chat pictures taken when it empties, and how far apart.
constexpr int kSendLookMs = 3000;
constexpr int kSendLookStepMs = 30;
constexpr int kChatFrames = 4;
constexpr int kChatFrameGapMs = 150;
// A stop asked for meanwhile lets the look go on this long after the send key, no longer: the
// chat's recognitions then give up (a recogniser that hangs holds no stop), and the box decides.
constexpr int kLookAfterStopMs = 4500;
// How long after a clicked dialog is seen gone its closing may still be reported as input.
constexpr uint32_t kClickEchoMs = 1000;

}  // namespace

SendOutcome Engine::SendReply(const SendTarget& target, const std::wstring& text, bool re_edit) {
    if (TrimWhitespace(text).empty()) return SendOutcome::kFailed;
    std::unique_lock<std::recursive_mutex> input = LockSyntheticInput();
    if (!input.owns_lock()) {
        Log(L"warn", L"发送取消：引擎正在停止，本条未发出");
        return SendOutcome::kStopped;
    }
    DropAssistantTopmost();
    const int limit = std::max(1, config_.GetInt("max_reply_chars", 300));
    SendRun run(target, TypedReplyText(text, limit), re_edit);
    const SendOutcome outcome = [&]() -> SendOutcome {
        if (auto end = RefuseBeforeInput(run)) return *end;
        if (auto end = StillTheConversation(run, L"发送前：")) return *end;
        if (auto end = SeenSentBefore(run)) return *end;
        // Nothing acts while the person at the desktop types or moves the mouse: not the service
        // prompt's button, not the switch of the foreground (their next keys would follow it),
        // not the click into the box; and once more right before that click, as they may have
        // come back meanwhile.
        if (auto end = HoldForMerchantPause(run.head)) return *end;
        if (auto end = ClearServicePrompt(run)) return *end;
        if (auto end = BringWorkbenchToFront(run)) return *end;
        if (auto end = LocateInputBox(run)) return *end;
        if (auto end = HoldForMerchantPause(run.head)) return *end;
        if (auto end = ClickIntoInputBox(run)) return *end;
        if (auto end = InspectBoxBeforePaste(run)) return *end;
        if (auto end = PasteReply(run)) return *end;
        if (auto end = CheckBeforeSendKey(run)) return *end;
        PressTheSendKey(run);
        return ConfirmSent(run);
    }();
    // Every way out: no reply left on the merchant's clipboard, no key or button held down.
    run.clipboard.Restore();
    ReleaseAllInputs();
    NoteSendOutcome(run, outcome);
    return outcome;
}

Engine::SendStep Engine::RefuseBeforeInput(SendRun& run) {
    if (CurrentThreadStopRequested()) return StoppedBeforeTyping(*this, run.text);
    if (IsInputDesktopLocked()) {
        return Refused(*this, L"发送失败：屏幕已锁定/切到安全桌面，鼠标键盘发不到工作台",
                       L"发送失败：电脑已锁屏或切到了安全桌面，回复发不出去。解锁后会自动继续。");
    }
    if (!NudgeCursor()) {
        return Refused(*this, L"发送失败：当前会话无法模拟鼠标/键盘（输入注入被拦截）",
                       L"发送失败：系统不接受模拟鼠标键盘。若有安全软件拦截，请把本程序加入白名单。");
    }
    if (!EnsureWorkbench()) {
        return Refused(*this, L"发送失败：找不到工作台窗口", L"发送失败：找不到鹿鸣集工作台窗口，请确认工作台已打开。");
    }
    run.workbench = workbench_.load();
    std::wstring detail;
    if (!InputReachesWorkbench(run.workbench, &detail)) {
        return Refused(*this, L"发送失败：" + detail + L"；请以管理员身份运行客服助手",
                       L"发送失败：权限不足（" + detail + L"）。请关掉本程序，右键「以管理员身份运行」再试。");
    }
    return std::nullopt;
}

Engine::SendStep Engine::StillTheConversation(SendRun& run, const std::wstring& when) {
    if (StillShows(run.target)) return std::nullopt;
    return Switched(*this, run.head, when);
}

Engine::SendStep Engine::SeenSentBefore(SendRun& run) {
    // The earlier send was for this conversation by both signs, as every send is checked: the
    // buyer's hashes and the chat (look-alike buyers share the hashes; the same words may have
    // been meant for another buyer without hashes).
    auto same = [&](const OwnInputText& u) {
        return u.text == run.text && IsTargetsConversation(u.identity, u.chat, run.target);
    };
    auto it = std::find_if(unconfirmed_sends_.begin(), unconfirmed_sends_.end(), same);
    if (it == unconfirmed_sends_.end()) return std::nullopt;
    // The buyer may have it already: typed again only after a look at the chat that says not.
    if (!ocr_available_.load()) {
        Log(L"warn", run.head + L"这条回复之前按了发送键但没确认发出，现在看不到聊天区，不再自动输入，请人工确认：" +
                         run.text.substr(0, 30));
        return SendOutcome::kUnconfirmed;
    }
    bool ok = false;
    const ScreenRect rect = RegionFromConfig("chat_region", &ok);
    const Bitmap chat = ok ? CaptureRegion(rect) : Bitmap();
    // Sent only when the chat shows it below the buyer's line it answers: the same words above
    // that line answered an earlier question.
    if (!chat.IsValid() || !ChatShowsSentBelow(OcrChatBlocks(chat, 0), run.text, run.target.answers)) {
        return std::nullopt;
    }
    unconfirmed_sends_.erase(it);
    Log(L"info", run.head + L"这条回复之前按发送键后未确认，聊天区已显示发出，不再重复输入：" + run.text.substr(0, 30));
    return SendOutcome::kSeenSent;
}

Engine::SendStep Engine::ClearServicePrompt(SendRun& run) {
    const PromptCheck prompt = HandleServicePrompt(run.target);
    if (prompt == PromptCheck::kStillShown) {
        // A click on it refused because another conversation is open now: that is the reason.
        if (auto end = StillTheConversation(run, L"处理服务态度提醒时：")) return end;
        return PromptInTheWay(*this, run.head);
    }
    run.prompt_cleared = prompt == PromptCheck::kCleared;
    if (run.prompt_cleared) SleepMs(250);
    return std::nullopt;
}

Engine::SendStep Engine::BringWorkbenchToFront(SendRun& run) {
    if (!ForceForeground(run.workbench)) {
        SleepMs(300);
        if (!ForceForeground(run.workbench)) {
            return Refused(*this, L"发送失败：无法把工作台带到前台",
                           L"发送失败：无法把鹿鸣集工作台切到前台，可能被其他窗口挡住。");
        }
    }
    SleepMs(300);
    if (run.prompt_cleared) Log(L"info", L"服务态度提醒已处理，本轮重新编辑文字后再发送");
    return std::nullopt;
}

Engine::SendStep Engine::LocateInputBox(SendRun& run) {
    if (!ResolveInputPoint("input_point", &run.x, &run.y)) {
        return Refused(*this, L"发送失败：未校准输入框位置", L"发送失败：还没校准输入框位置，请在设置里重新校准。");
    }
    // A prompt that came back after its handling lies over the box again: the click would be
    // its.
    if (run.prompt_cleared && ServicePromptShown()) return PromptInTheWay(*this, run.head);
    return std::nullopt;
}

Engine::SendStep Engine::ClickIntoInputBox(SendRun& run) {
    // A stop asked for during the waits above ends the send before anything reaches the box.
    if (CurrentThreadStopRequested()) return StoppedBeforeTyping(*this, run.text);
    if (!LeftClickAt(run.x, run.y)) {
        return Refused(*this, L"发送失败：鼠标移不到工作台输入框",
                       L"发送失败：鼠标无法移到鹿鸣集工作台的输入框，回复没有发出去。");
    }
    SleepMs(250);
    return std::nullopt;
}

Engine::SendStep Engine::InspectBoxBeforePaste(SendRun& run) {
    if (CurrentThreadStopRequested()) return StoppedBeforeTyping(*this, run.text);
    // The last look before the text goes in: the conversation it is meant for, and an input
    // box with nobody else's words in it (the merchant may be typing there).
    if (auto end = StillTheConversation(run, L"粘贴前：")) return end;
    Bitmap seen_box;
    const InputBox box = InspectInputBox(run.target, &seen_box);
    if (box == InputBox::kUnknown) {
        return Refused(*this, L"发送失败：截不到工作台输入框，无法确认其中没有人工输入的文字",
                       L"发送失败：截不到鹿鸣集工作台的输入框，回复没有发出去。");
    }
    if (box == InputBox::kOtherText) {
        Log(L"warn", run.head + L"工作台输入框里已有未发送的文字（可能是人工正在输入），本条不自动发送，原文字保留");
        return SendOutcome::kInputBusy;
    }
    // The box as judged, once more right before the first key: the merchant may have typed
    // into it while it was read.
    ScreenRect box_rect;
    if (!InputBoxRect(&box_rect) || !SameInputBoxText(seen_box, CaptureRegion(box_rect))) {
        Log(L"warn", run.head + L"工作台输入框里刚有人输入了文字（可能是人工正在输入），本条不自动发送，原文字保留");
        return SendOutcome::kInputBusy;
    }
    // The assistant's own text left in the box (a send the service prompt stopped, or one that
    // stopped short of the send key) is replaced, never sent along.
    run.edit = run.re_edit || run.prompt_cleared || box == InputBox::kOwnText;
    return std::nullopt;
}

Engine::SendStep Engine::PasteReply(SendRun& run) {
    if (CurrentThreadStopRequested()) return StoppedBeforeTyping(*this, run.text);
    // The clipboard is the merchant's: what it holds goes back once the paste is done. It is
    // copied first, as the copy may take a moment, and the conversation is looked at once more
    // after it, right before the paste; a clipboard that cannot be copied is not replaced.
    run.clipboard = ClipboardKeeper([this](const std::wstring& level, const std::wstring& text) { Log(level, text); });
    if (!run.clipboard.Save()) {
        if (CurrentThreadStopRequested()) return StoppedBeforeTyping(*this, run.text);
        return ClipboardHeld(*this);
    }
    if (run.edit) {
        PressKeyChord({VK_CONTROL, 'A'});
        SleepMs(90);
        Log(L"info", L"已点击输入框并全选，准备把文字修改为：" + run.text.substr(0, 50));
    }
    if (CurrentThreadStopRequested()) return StoppedBeforeTyping(*this, run.text);
    if (auto end = StillTheConversation(run, L"粘贴前：")) return end;
    // Without the text on the clipboard nothing was pasted: the buyer got nothing, so this is
    // no send, whatever the keys did.
    if (!PasteText(run.text)) return ClipboardHeld(*this);
    run.clipboard.Placed(run.text);
    own_input_texts_.push_back({run.text, run.target.identity});
    if (own_input_texts_.size() > kOwnInputTexts) own_input_texts_.pop_front();
    SleepMs(250);
    if (!StillShows(run.target)) return LeftInTheBox(*this, run.head);
    run.pasted = WaitForPastedText();
    if (!run.pasted.IsValid()) {
        if (CurrentThreadStopRequested()) return StoppedBeforeTyping(*this, run.text);
        return Refused(*this, L"发送失败：粘贴后工作台输入框里没有出现文字，未按发送键",
                       L"发送失败：回复没能粘贴进鹿鸣集工作台的输入框，没有发出去。");
    }
    if (!ShowsOnlyOwnPaste(run.pasted, run.text)) return TypedAlong(*this, run.head);
    own_input_text_ = run.pasted;
    own_input_text_identity_ = run.target.identity;
    return std::nullopt;
}

Engine::SendStep Engine::CheckBeforeSendKey(SendRun& run) {
    // Right before the send key, the last look at whose conversation it is, and at the box as
    // it was read.
    if (!StillShows(run.target)) return LeftInTheBox(*this, run.head);
    if (CurrentThreadStopRequested()) return StoppedBeforeTyping(*this, run.text);
    ScreenRect box_rect;
    if (!InputBoxRect(&box_rect) || !SameInputBoxText(run.pasted, CaptureRegion(box_rect))) {
        return TypedAlong(*this, run.head);
    }
    return std::nullopt;
}

void Engine::PressTheSendKey(SendRun& run) {
    // The chat as it is before the send: a send adds the reply's bubble to it.
    bool ok = false;
    run.chat_rect = RegionFromConfig("chat_region", &ok);
    if (ok) run.chat_before = CaptureRegion(run.chat_rect);
    PressSendKey(config_.GetString("send_key", L"enter"));
    // The paste is done: the clipboard is the merchant's again before their next paste.
    run.clipboard.Restore();
}

SendOutcome Engine::ConfirmSent(SendRun& run) {
    const auto keyed = std::chrono::steady_clock::now();
    // The look is made even when a stop comes meanwhile, and what it sees decides whether the
    // buyer got the reply, never the stop: the box is looked at for a bounded while (none of
    // its waits ends on the stop), and the chat is read within kLookAfterStopMs of the key.
    std::vector<Bitmap> chat;
    const BoxAfterSend box = LookAtBoxAfterSend(run, &chat);
    ChatAfterSend read = ChatAfterSend::kNotRead;
    std::wstring newest;
    if (box == BoxAfterSend::kEmpty && ocr_available_.load()) {
        read = ReadChatAfterSend(chat, run.chat_before, run.text, &newest, keyed);
    }
    const SendOutcome outcome = JudgeSendKey(box, read);
    ReportSendKey(run, outcome, box, newest);
    // The pause after a send, counted from the key: a stop ends it (the look is made).
    const double delay = config_.GetDouble("send_delay_min", 1.2);
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - keyed);
    if (delay > 0) {
        const double left = std::min(delay * 1000, 600000.0) - static_cast<double>(spent.count());
        if (left > 0) SleepUnlessStopped(static_cast<int>(left));
    }
    return outcome;
}

void Engine::ReportSendKey(const SendRun& run, SendOutcome outcome, BoxAfterSend box, const std::wstring& newest) {
    const std::wstring& t = run.text;
    if (outcome == SendOutcome::kSent) {
        Log(L"info", (run.edit ? std::wstring(L"已修改并发送：") : std::wstring(L"已发送：")) + t.substr(0, 50) +
                         (t.size() > 50 ? L"…" : L""));
        return;
    }
    if (outcome == SendOutcome::kNotSent) {
        // The workbench refused the send and kept the text (its service-attitude prompt stops a
        // text the conversation already has): the buyer got nothing.
        Log(L"warn",
            run.head + L"按发送键后回复仍在输入框里（工作台没有发出，可能被服务态度提醒拦下），本条不算已发送");
        return;
    }
    const std::wstring why = box == BoxAfterSend::kUnknown ? L"截不到这个会话的输入框（可能已切到别的会话）"
                             : box == BoxAfterSend::kOther ? L"输入框被挡住或里面有别的文字"
                             : newest.empty()              ? L"输入框空了，但聊天区没有出现这条回复"
                                              : L"输入框空了，但聊天区最新一条是「" + newest.substr(0, 30) + L"」";
    Log(L"warn", run.head + L"按发送键后没看到回复发出去（" + why + L"），不算已发送，请人工确认：" + t.substr(0, 30));
    RaiseUserAlert(L"按了发送键但没看到回复发出去，请到工作台确认这条是否已发出：" + t.substr(0, 30));
}

bool Engine::StillShowsAfterSend(const SendRun& run, const Bitmap& chat_now) {
    if (!run.chat_before.IsValid() || !chat_now.IsValid()) return StillShows(run.target);
    const SendTarget& target = run.target;
    bool buyer_held = true;
    if (!target.identity.buyer_hash.empty()) {
        buyer_held = SameVisualHash(target.identity, CaptureIdentityHashes(),
                                    config_.GetInt("identity.visual_hash_max_dist", 8));
    }
    // A chat that had no text has the reply's bubble now: only the hashes can say whose it is.
    if (!ChatHasText(run.chat_before)) return buyer_held && !target.identity.buyer_hash.empty();
    return buyer_held && ChatChangePercent(run.chat_before, chat_now, 0.0) <=
                             config_.GetDouble("multi_shop.max_diff_before_send", 15.0);
}

BoxAfterSend Engine::LookAtBoxAfterSend(SendRun& run, std::vector<Bitmap>* chat) {
    ScreenRect rect;
    if (!InputBoxRect(&rect)) return BoxAfterSend::kUnknown;
    // A sent text leaves the box at once; a busy workbench takes the key a moment later. The
    // box is looked at often, so that the chat is caught as it is when the box empties, before
    // the merchant may open another conversation; the last picture decides when it never does.
    BoxAfterSend seen = BoxAfterSend::kUnknown;
    for (int waited = 0;; waited += kSendLookStepMs) {
        const Bitmap box = CaptureRegion(rect);
        if (!box.IsValid()) {
            seen = BoxAfterSend::kUnknown;
        } else if (LooksEmptyInputBox(box)) {
            // The reply's bubble is drawn with the box emptied, or a moment later.
            const Bitmap first = run.chat_rect.w > 0 ? CaptureRegion(run.chat_rect) : Bitmap();
            if (first.IsValid()) chat->push_back(first);
            // An empty box of another conversation says nothing about this one's.
            if (!StillShowsAfterSend(run, first)) return BoxAfterSend::kUnknown;
            for (int frame = 1; frame < kChatFrames && run.chat_rect.w > 0; ++frame) {
                SleepMs(kChatFrameGapMs);
                chat->push_back(CaptureRegion(run.chat_rect));
            }
            return BoxAfterSend::kEmpty;
        } else {
            seen = SameInputBoxText(run.pasted, box) ? BoxAfterSend::kStillPasted : BoxAfterSend::kOther;
        }
        if (waited >= kSendLookMs) return seen;
        SleepMs(kSendLookStepMs);
    }
}

ChatAfterSend Engine::ReadChatAfterSend(const std::vector<Bitmap>& frames, const Bitmap& before,
                                        const std::wstring& text, std::wstring* newest,
                                        std::chrono::steady_clock::time_point keyed) {
    bool changed = false, read = false;
    for (const Bitmap& now : frames) {
        if (!now.IsValid()) continue;
        // An unchanged chat got no bubble, whatever its newest line says.
        ScreenRect where;
        if (before.IsValid() && !Bitmap::DiffBounds(before, now, &where)) continue;
        changed = true;
        const auto spent =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - keyed).count();
        const int grace = static_cast<int>(std::max<long long>(1, kLookAfterStopMs - spent));
        const std::vector<ChatBlock> blocks = OcrChatBlocks(now, 0, grace);
        read = read || !blocks.empty();
        *newest = NewestSellerText(blocks);
        if (NewestSellerLineIs(blocks, text)) return ChatAfterSend::kShowsReply;
    }
    // A chat that changed but gave the recogniser nothing to read (a busy one) tells nothing:
    // the box decides. No chat area to look at tells nothing either.
    if (frames.empty() || (changed && !read)) return ChatAfterSend::kNotRead;
    return ChatAfterSend::kNoReply;
}

void Engine::NoteSendOutcome(const SendRun& run, SendOutcome outcome) {
    if (outcome == SendOutcome::kSent) {
        // The box of that conversation is empty now: the texts of the assistant's own that were
        // in it are gone. Only texts left unsent are kept, so that a reply cut short (a dialog
        // over the paste, a switch before the send key) stays known as the assistant's own
        // however many sends into other conversations come after it.
        PlacePastedTexts();
        own_input_texts_.erase(std::remove_if(own_input_texts_.begin(), own_input_texts_.end(),
                                              [&](const OwnInputText& o) {
                                                  return IsTargetsConversation(o.identity, o.chat, run.target);
                                              }),
                               own_input_texts_.end());
    }
    // Seen sent now: an earlier unconfirmed send of the text (not sent after all) is settled.
    // The send key pressed without the send seen: remembered, so the text is not typed again
    // before a look at the chat.
    const bool keyed_unseen = outcome == SendOutcome::kUnconfirmed && run.pasted.IsValid();
    if (outcome != SendOutcome::kSent && !keyed_unseen) return;
    auto same_text = [&run](const OwnInputText& u) { return u.text == run.text; };
    unconfirmed_sends_.erase(std::remove_if(unconfirmed_sends_.begin(), unconfirmed_sends_.end(), same_text),
                             unconfirmed_sends_.end());
    if (!keyed_unseen) return;
    unconfirmed_sends_.push_back({run.text, run.target.identity, run.target.chat});
    if (unconfirmed_sends_.size() > kUnconfirmedSends) unconfirmed_sends_.pop_front();
}

// ---- the other input the engine makes -------------------------------------------------------

namespace {

// The probe of synthetic input: the pointer nudged one pixel and back, under the input lock, so
// that it never moves the pointer under a click being made. No value when the calling worker is
// asked to stop before it gets the lock.
std::optional<bool> NudgeUnderInputLock() {
    std::unique_lock<std::recursive_mutex> input = LockSyntheticInput();
    if (!input.owns_lock()) return std::nullopt;
    return NudgeCursor();
}

}  // namespace

bool Engine::ProbeSyntheticInput() { return NudgeUnderInputLock().value_or(false); }

bool Engine::InputReachesWorkbench(HWND workbench, std::wstring* detail) {
    return CheckInputPrivilege(workbench, NudgeUnderInputLock, detail);
}

void Engine::ShowWorkbenchInFront(int settle_ms) {
    HWND workbench = workbench_.load();
    if (workbench == nullptr || GetForegroundWindow() == workbench) return;
    {
        std::unique_lock<std::recursive_mutex> input = LockSyntheticInput();
        if (!input.owns_lock()) return;  // stopping
        ForceForeground(workbench);
    }
    SleepUnlessStopped(settle_ms);
}

DesktopSeam Engine::ReloginSeam(const DesktopSeam& given) {
    const DesktopSeam acts = CompleteDesktopSeam(given);
    DesktopSeam seam = given;
    // The reconnect click is input like a reply's: under the one input lock, and not made once
    // the thread that would make it is asked to stop.
    seam.with_input = [](const std::function<void()>& sequence) {
        std::unique_lock<std::recursive_mutex> input = LockSyntheticInput();
        if (input.owns_lock()) sequence();
    };
    seam.bring_to_front = [acts](HWND dialog) { acts.bring_to_front(dialog); };
    auto clicked_at = std::make_shared<std::atomic<uint32_t>>(0);
    seam.click_at = [acts, clicked_at](int x, int y) {
        // The pointer goes back where it was, as after a trigger's click: left on the button, a
        // dialog that comes up again under it would read as a move of the merchant's hand (a
        // desktop reports a window appearing under the pointer so; Wine does).
        int back_x = 0, back_y = 0;
        const bool known = CursorPosition(&back_x, &back_y);
        *clicked_at = InputClockMs();
        const bool clicked = acts.click_at(x, y);
        if (clicked && known) MoveCursorTo(back_x, back_y);
        return clicked;
    };
    // The dialog goes away a while after the click (the workbench reconnects first), and its
    // closing reads as a move of the mouse on such a desktop: that is the click's, not the
    // merchant's hand, and the next trigger does not wait for them to pause.
    seam.clicked_window_gone = [clicked_at] { ForgetPointerEchoes(clicked_at->load(), kClickEchoMs); };
    // Its look at whether input gets through to the dialog may have to nudge the pointer: that
    // nudge, too, waits for the input lock.
    if (!seam.check_input_privilege) {
        seam.check_input_privilege = [](HWND dialog, std::wstring* detail) {
            return CheckInputPrivilege(dialog, NudgeUnderInputLock, detail);
        };
    }
    return seam;
}

HWND Engine::LocateWorkbench() {
    const std::wstring title = config_.GetString("window_title", L"鹿鸣集工作台");
    HWND kept = workbench_.load();
    if (kept != nullptr && desktop_.window_has_title(kept, title)) return kept;
    // Gone (or retitled): the one lookup, which reads every window's title.
    kept = desktop_.find_window_by_title(title);
    workbench_ = kept;
    return kept;
}

bool Engine::EnsureWorkbench() {
    HWND kept = LocateWorkbench();
    if (kept == nullptr) {
        SetStatus(L"未找到窗口「" + config_.GetString("window_title", L"鹿鸣集工作台") + L"」");
        return false;
    }
    // A minimised or hidden-away workbench is still the workbench: it is kept, so that it is
    // not looked up again on every pass until it is usable.
    RECT r;
    if (!GetUsableWindowRect(kept, &r)) {
        SetStatus(L"工作台窗口不可见或被最小化");
        return false;
    }
    return true;
}

bool Engine::FindWorkbench() {
    HWND kept = LocateWorkbench();
    RECT r;
    return kept != nullptr && GetUsableWindowRect(kept, &r);
}

HWND Engine::WorkbenchWindow() {
    FindWorkbench();
    return workbench_.load();
}

ScreenRect Engine::RegionFromConfig(const std::string& key, bool* ok) {
    if (ok != nullptr) *ok = false;
    RECT r;
    if (!EnsureWorkbench() || !GetUsableWindowRect(workbench_.load(), &r)) return ScreenRect();
    const int W = r.right - r.left;
    const int H = r.bottom - r.top;
    if (W <= 0 || H <= 0) return ScreenRect();
    if (!config_.Has(key + ".fx")) return ScreenRect();
    const double fx = config_.GetDouble(key + ".fx", 0);
    const double fy = config_.GetDouble(key + ".fy", 0);
    const double fw = config_.GetDouble(key + ".fw", 0);
    const double fh = config_.GetDouble(key + ".fh", 0);
    if (!(fw > 0) || !(fh > 0)) return ScreenRect();
    ScreenRect rect;
    rect.x = r.left + TruncMul(W, fx);
    rect.y = r.top + TruncMul(H, fy);
    rect.w = std::max(60, TruncMul(W, fw));
    rect.h = std::max(40, TruncMul(H, fh));
    if (ok != nullptr) *ok = true;
    return rect;
}

bool Engine::ResolveInputPoint(const std::string& key, int* x, int* y) {
    RECT r;
    if (!EnsureWorkbench() || !GetUsableWindowRect(workbench_.load(), &r)) return false;
    if (!config_.Has(key + ".fx")) return false;
    const int W = r.right - r.left;
    const int H = r.bottom - r.top;
    if (x != nullptr) *x = r.left + TruncMul(W, config_.GetDouble(key + ".fx", 0));
    if (y != nullptr) *y = r.top + TruncMul(H, config_.GetDouble(key + ".fy", 0));
    return true;
}

std::wstring Engine::DescribeWorkbench() {
    FindWorkbench();
    // The probe moves the pointer, so it is made only while no other sequence of input runs;
    // the caller may be the user interface, which must not wait for one (a draft being sent).
    std::unique_lock<std::recursive_mutex> input(SyntheticInputMutex(), std::try_to_lock);
    return ReadinessText(workbench_.load(), input.owns_lock());
}

std::wstring Engine::ReadinessText(HWND workbench, bool probe_input) {
    if (workbench == nullptr) return L"未找到工作台窗口，请先打开鹿鸣集商家工作台";
    const bool elevated = IsProcessElevated();
    std::wstring detail;
    const bool ok = probe_input ? CheckInputPrivilege(workbench, NudgeUnderInputLock, &detail)
                                : DescribeInputPrivilege(workbench, &detail);
    return (ok ? std::wstring(L"✓ ") : std::wstring(L"✗ ")) + detail + (elevated ? L"" : L"（当前非管理员）");
}

std::wstring Engine::CachedReadinessText(HWND workbench) {
    std::lock_guard<std::mutex> lock(readiness_.mutex);
    const int probe = LastInputProbe();
    if (readiness_.window != workbench || readiness_.probe != probe || readiness_.text.empty()) {
        readiness_.text = ReadinessText(workbench, false);
        readiness_.window = workbench;
        readiness_.probe = probe;
    }
    return readiness_.text;
}

}  // namespace lmj
