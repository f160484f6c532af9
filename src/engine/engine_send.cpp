// Every click and keystroke the engine makes on the workbench is made here, each right after a
// look at what it is meant for: a trigger (popup, pending row) is clicked only while it shows
// what was read, and a reply is typed only into its buyer's conversation and into an input box
// that holds nobody else's words. Also the small workbench operations this rests on (finding
// and validating the window, turning configured fractions into screen coordinates, the
// readiness line).
#include <algorithm>
#include <cmath>

#include "core/text_util.h"
#include "engine/engine.h"
#include "engine/typed_text.h"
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
    const double max_diff = config_.GetDouble("multi_shop.max_diff_before_send", 15.0);
    auto pasted_here = [&](const IdentitySnapshot& identity, const Bitmap& chat) {
        return ShowsSameConversation(SignsBetween(identity, chat, target.identity, target.chat), max_diff);
    };
    if (pasted_here(own_input_text_identity_, own_input_text_chat_) && SameInputBoxText(own_input_text_, box)) {
        return InputBox::kOwnText;
    }
    // Text that does not look like the last reply as it was seen: read it. Only one of the
    // assistant's own recent texts, alone, may be replaced; anything else is somebody's.
    std::vector<std::wstring> own;
    for (const OwnInputText& o : own_input_texts_) {
        if (pasted_here(o.identity, o.chat)) own.push_back(o.text);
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

bool Engine::PastedTextStaysInBox(const Bitmap& pasted) {
    ScreenRect rect;
    if (!InputBoxRect(&rect)) return false;
    // A sent text leaves the box at once; a busy machine may take a moment longer. A box that
    // cannot be seen, or shows anything else (emptied, the merchant typing), was sent.
    for (int waited = 0;; waited += 100) {
        const Bitmap box = CaptureRegion(rect);
        if (!box.IsValid() || LooksEmptyInputBox(box) || !SameInputBoxText(pasted, box)) return false;
        if (waited >= 1000 || !SleepUnlessStopped(100)) return true;
    }
}

SendOutcome Engine::SendReply(const SendTarget& target, const std::wstring& text, bool re_edit) {
    if (TrimWhitespace(text).empty()) return SendOutcome::kFailed;
    std::unique_lock<std::recursive_mutex> input = LockSyntheticInput();
    if (!input.owns_lock()) {
        Log(L"warn", L"发送取消：引擎正在停止，本条未发出");
        return SendOutcome::kStopped;
    }
    DropAssistantTopmost();
    const int limit = std::max(1, config_.GetInt("max_reply_chars", 300));
    const std::wstring t = TypedReplyText(text, limit);
    const std::wstring head = target.label.empty() ? std::wstring() : target.label + L" ";

    auto refuse = [this](const std::wstring& log_text, const std::wstring& alert) {
        Log(L"error", log_text);
        RaiseUserAlert(alert);
        ReleaseAllInputs();
        return SendOutcome::kFailed;
    };
    auto stopped = [this, &t]() {
        Log(L"warn", L"引擎正在停止，本条回复未输入：" + t.substr(0, 30));
        ReleaseAllInputs();
        return SendOutcome::kStopped;
    };
    auto switched = [this, &head](const std::wstring& when) {
        Log(L"warn", head + when + L"工作台已不是这条回复的会话，停止输入（防发错人）");
        ReleaseAllInputs();
        return SendOutcome::kSwitched;
    };
    if (CurrentThreadStopRequested()) return stopped();
    if (IsInputDesktopLocked()) {
        return refuse(L"发送失败：屏幕已锁定/切到安全桌面，鼠标键盘发不到工作台",
                      L"发送失败：电脑已锁屏或切到了安全桌面，回复发不出去。解锁后会自动继续。");
    }
    if (!NudgeCursor()) {
        return refuse(L"发送失败：当前会话无法模拟鼠标/键盘（输入注入被拦截）",
                      L"发送失败：系统不接受模拟鼠标键盘。若有安全软件拦截，请把本程序加入白名单。");
    }
    if (!EnsureWorkbench()) {
        return refuse(L"发送失败：找不到工作台窗口", L"发送失败：找不到鹿鸣集工作台窗口，请确认工作台已打开。");
    }
    HWND workbench = workbench_.load();
    std::wstring detail;
    if (!CheckInputPrivilege(workbench, &detail)) {
        return refuse(L"发送失败：" + detail + L"；请以管理员身份运行客服助手",
                      L"发送失败：权限不足（" + detail + L"）。请关掉本程序，右键「以管理员身份运行」再试。");
    }
    if (!StillShows(target)) return switched(L"发送前：");
    const bool prompt_handled = HandleServicePrompt(target);
    if (prompt_handled) SleepMs(250);
    if (!ForceForeground(workbench)) {
        SleepMs(300);
        if (!ForceForeground(workbench)) {
            return refuse(L"发送失败：无法把工作台带到前台",
                          L"发送失败：无法把鹿鸣集工作台切到前台，可能被其他窗口挡住。");
        }
    }
    SleepMs(300);
    if (prompt_handled) Log(L"info", L"服务态度提醒已处理，本轮重新编辑文字后再发送");
    int x = 0, y = 0;
    if (!ResolveInputPoint("input_point", &x, &y)) {
        return refuse(L"发送失败：未校准输入框位置", L"发送失败：还没校准输入框位置，请在设置里重新校准。");
    }
    // A stop asked for during the waits above ends the send before anything reaches the box.
    if (CurrentThreadStopRequested()) return stopped();
    if (const std::optional<SendOutcome> held = HoldForMerchantPause(head)) return *held;
    if (!LeftClickAt(x, y)) {
        return refuse(L"发送失败：鼠标移不到工作台输入框",
                      L"发送失败：鼠标无法移到鹿鸣集工作台的输入框，回复没有发出去。");
    }
    SleepMs(250);
    if (CurrentThreadStopRequested()) return stopped();
    // The last look before the text goes in: the conversation it is meant for, and an input
    // box with nobody else's words in it (the merchant may be typing there).
    if (!StillShows(target)) return switched(L"粘贴前：");
    Bitmap seen_box;
    const InputBox box = InspectInputBox(target, &seen_box);
    if (box == InputBox::kUnknown) {
        return refuse(L"发送失败：截不到工作台输入框，无法确认其中没有人工输入的文字",
                      L"发送失败：截不到鹿鸣集工作台的输入框，回复没有发出去。");
    }
    if (box == InputBox::kOtherText) {
        Log(L"warn", head + L"工作台输入框里已有未发送的文字（可能是人工正在输入），本条不自动发送，原文字保留");
        ReleaseAllInputs();
        return SendOutcome::kInputBusy;
    }
    // The box as judged, once more right before the first key: the merchant may have typed
    // into it while it was read.
    ScreenRect box_rect;
    if (!InputBoxRect(&box_rect) || !SameInputBoxText(seen_box, CaptureRegion(box_rect))) {
        Log(L"warn", head + L"工作台输入框里刚有人输入了文字（可能是人工正在输入），本条不自动发送，原文字保留");
        ReleaseAllInputs();
        return SendOutcome::kInputBusy;
    }
    // The assistant's own text left in the box (a send the service prompt stopped, or one that
    // stopped short of the send key) is replaced, never sent along.
    const bool edit = re_edit || prompt_handled || box == InputBox::kOwnText;
    if (edit) {
        PressKeyChord({VK_CONTROL, 'A'});
        SleepMs(90);
        Log(L"info", L"已点击输入框并全选，准备把文字修改为：" + t.substr(0, 50));
    }
    if (CurrentThreadStopRequested()) return stopped();
    // Without the text on the clipboard nothing was pasted: the buyer got nothing, so this is
    // no send, whatever the keys did.
    if (!PasteText(t)) {
        return refuse(L"发送失败：剪贴板被其他程序占用，回复没有粘贴进工作台",
                      L"发送失败：剪贴板被其他程序占用，回复没能粘贴到鹿鸣集工作台。请关掉占用剪贴板的程序。");
    }
    // From here the text may be in a box: if the conversation changed meanwhile it stays there
    // unsent, and the user is told to look. The next send that finds it replaces it.
    own_input_texts_.push_back({t, target.identity});
    if (own_input_texts_.size() > kOwnInputTexts) own_input_texts_.pop_front();
    auto left_in_a_box = [&switched, this]() {
        RaiseUserAlert(L"会话在粘贴回复后被切换，回复没有发出去，可能留在了工作台的输入框里，请检查。");
        return switched(L"按发送键前：");
    };
    SleepMs(250);
    if (!StillShows(target)) return left_in_a_box();
    const Bitmap pasted = WaitForPastedText();
    if (!pasted.IsValid()) {
        if (CurrentThreadStopRequested()) return stopped();
        return refuse(L"发送失败：粘贴后工作台输入框里没有出现文字，未按发送键",
                      L"发送失败：回复没能粘贴进鹿鸣集工作台的输入框，没有发出去。");
    }
    // Whoever typed into the box as the text went in: their words are in it now, and the send
    // key would send them along.
    auto typed_along = [&head, this]() {
        Log(L"warn", head + L"按发送键前：输入框里除了这条回复还有别的文字（可能是人工正在输入），未按发送键");
        RaiseUserAlert(L"回复粘贴进工作台时输入框里还有别人输入的文字，没有发出去，请检查输入框。");
        ReleaseAllInputs();
        return SendOutcome::kInputBusy;
    };
    if (!ShowsOnlyOwnPaste(pasted, t)) return typed_along();
    own_input_text_ = pasted;
    own_input_text_identity_ = target.identity;
    // Right before the send key, the last look at whose conversation it is, and at the box as
    // it was read.
    if (!StillShows(target)) return left_in_a_box();
    if (CurrentThreadStopRequested()) return stopped();
    if (!InputBoxRect(&box_rect) || !SameInputBoxText(pasted, CaptureRegion(box_rect))) return typed_along();
    PressSendKey(config_.GetString("send_key", L"enter"));
    const double delay = config_.GetDouble("send_delay_min", 1.2);
    // The pause after a send may be long: a stop ends it (the reply is out either way).
    if (delay > 0) SleepUnlessStopped(static_cast<int>(std::min(delay * 1000, 600000.0)));
    // The workbench may refuse the send and keep the text in the box (its service-attitude
    // prompt stops a text the conversation already has): then the buyer got nothing.
    if (PastedTextStaysInBox(pasted)) {
        Log(L"warn", head + L"按发送键后回复仍在输入框里（工作台没有发出，可能被服务态度提醒拦下），本条不算已发送");
        ReleaseAllInputs();
        return SendOutcome::kNotSent;
    }
    Log(L"info", (edit ? std::wstring(L"已修改并发送：") : std::wstring(L"已发送：")) + t.substr(0, 50) +
                     (t.size() > 50 ? L"…" : L""));
    ReleaseAllInputs();
    return SendOutcome::kSent;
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
    const bool ok = probe_input ? CheckInputPrivilege(workbench, &detail) : DescribeInputPrivilege(workbench, &detail);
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
