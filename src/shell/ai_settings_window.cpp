/*
 * Runs a single modal window that edits one engine's AI settings, tests two remote services and
 * saves the result. Window state lives in one shared frame object, and the window procedure,
 * painting and button actions reach it from the UI thread. Opening installs a fresh state, window
 * creation then builds the controls from a table and fills them from the engine's configuration,
 * and saving turns their contents into one patch. A connection test copies its inputs on the UI
 * thread and runs on a worker, which leaves the result in a mutex-guarded mailbox and posts a
 * message. The window serial taken before the worker starts decides whether that result is still
 * wanted.
 */
#include "shell/ai_settings_window.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "core/config.h"
#include "core/log.h"
#include "core/text_util.h"
#include "engine/engine.h"
#include "shell/connection_tests.h"
#include "ui/modal_frame.h"
#include "ui/window_seams.h"

namespace lmj {

namespace {

// Used twice: as the window title in the frame spec and as the heading that OnPaint draws.
const wchar_t kTitle[] = L"AI 设置 · DeepSeek 与耀林云兜底";

constexpr COLORREF kStatusOkText = RGB(22, 122, 66);
constexpr COLORREF kStatusErrorText = RGB(186, 62, 52);

// What the window edits and shows besides its controls; fresh at every opening.
struct DialogState {
    // Not owned here; Save does nothing while it is null.
    Engine* engine = nullptr;
    bool status_ok = false;
    // Stays false until the first SetStatus, so a newly opened window shows no status box.
    bool status_shown = false;
    std::wstring status_text;
};

// The function-local static is built on first use and lives for the rest of the process, so all
// the code here shares one frame and one DialogState. That state outlasts a window and is replaced
// at the next opening.
WindowFrame<DialogState>& Frame() {
    static WindowFrame<DialogState> frame([] {
        FrameSpec spec;
        spec.class_name = L"LmjCsAiWindow";
        spec.window_proc = AiSettingsDialog::WndProc;
        spec.title = kTitle;
        spec.client_width = 544;
        spec.client_height = 756;
        spec.icon = L"IDI_APP";
        spec.paint = AiSettingsDialog::OnPaint;
        return spec;
    }());
    return frame;
}

// The std::thread constructor throws std::system_error when no thread can be started; that becomes
// false so StartTest can undo the pending state. Nobody joins the thread, so the work must own
// copies of everything it uses.
bool StartDetached(std::function<void()> work) {
    try {
        std::thread(std::move(work)).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

// Empty unless a test installs a starter. It is returned by reference so that the setter can
// assign to it.
WorkerStarter& StarterHook() {
    static WorkerStarter starter;
    return starter;
}

// kSecret is an edit control with its characters masked, and kStatus is a static control in the
// body font whose colour follows the last outcome.
enum class Kind { kLabel, kEdit, kSecret, kCheck, kButton, kStatus };

// Positions and sizes are in the same unscaled layout units as the frame's client size: a field at
// x 18 with width 508 ends at 526, leaving a margin of 18 in the 544-wide client area.
struct ControlSpec {
    int id;
    Kind kind;
    std::wstring caption;
    int x, y, width, height;
};

// In creation order, which is also the tab order.
std::vector<ControlSpec> Controls() {
    // OnPaint draws around these rows with numbers of its own, so moving a row means changing
    // both. The section headings at y 66 and 312 are 18 high and end where the check boxes start,
    // at 84 and 330.
    return {
        {kIdAiLlmEnabled, Kind::kCheck, L"启用 DeepSeek（关闭后走耀林云）", 18, 84, 360, 22},
        {7001, Kind::kLabel, std::wstring(L"API Key（以 ") + kLlmKeyPrefix + L" 开头）", 18, 110, 400, 18},
        {kIdAiKey, Kind::kSecret, L"", 18, 128, 508, 28},
        {7002, Kind::kLabel, L"接口地址（OpenAI 兼容）", 18, 162, 400, 18},
        {kIdAiBaseUrl, Kind::kEdit, L"", 18, 180, 508, 28},
        {7003, Kind::kLabel, L"模型名称", 18, 214, 400, 18},
        {kIdAiModel, Kind::kEdit, L"", 18, 232, 508, 28},
        {kIdAiTestLlm, Kind::kButton, L"测试 DeepSeek", 18, 268, 160, 34},
        {kIdAiCloudEnabled, Kind::kCheck, L"启用耀林云智能客服兜底", 18, 330, 360, 22},
        {7012, Kind::kLabel, L"App ID（沙箱 sb_ 开头 / 生产 ap_ 开头）", 18, 356, 400, 18},
        {kIdAiAppId, Kind::kEdit, L"", 18, 374, 508, 28},
        {7013, Kind::kLabel, std::wstring(L"App Secret（") + kCloudSecretPrefix + L" 开头）", 18, 408, 400, 18},
        {kIdAiAppSecret, Kind::kSecret, L"", 18, 426, 508, 28},
        {7014, Kind::kLabel, L"渠道 ID（cid）", 18, 460, 120, 18},
        {7017, Kind::kLabel, L"渠道令牌（token，接口不强制，可留空）", 148, 460, 378, 18},
        {kIdAiChannelId, Kind::kEdit, L"", 18, 478, 120, 28},
        {kIdAiChannelToken, Kind::kSecret, L"", 148, 478, 378, 28},
        {7016, Kind::kLabel, L"接口地址（一般不用改）", 18, 512, 400, 18},
        {kIdAiCloudBaseUrl, Kind::kEdit, L"", 18, 530, 508, 28},
        {kIdAiTestCloud, Kind::kButton, L"测试耀林云", 18, 568, 160, 34},
        {kIdAiSave, Kind::kButton, L"保存并生效", 18, 646, 200, 38},
        {kIdAiClose, Kind::kButton, L"关闭", 228, 646, 140, 38},
        {kIdAiStatus, Kind::kStatus, L"", 24, 612, 496, 26},
        {7015, Kind::kLabel,
         L"说明：密钥只保存在本机 config.json。耀林云走「渠道消息入站」接口（POST "
         L"/api/openapi/channels/{cid}/messages）。回复顺序：知识库 → DeepSeek（若启用）→ 耀林云兜底。",
         18, 692, 508, 52},
    };
}

struct StyleSpec {
    int id;
    ButtonStyle style;
};

// Looked up by control id when a button is created, so a new button in Controls needs an entry
// here to have its colours set.
const StyleSpec kButtonStyles[] = {
    {kIdAiTestLlm, {RGB(42, 118, 214), RGB(62, 138, 232), RGB(28, 88, 172), false}},
    {kIdAiTestCloud, {RGB(128, 92, 196), RGB(144, 110, 210), RGB(104, 72, 168), false}},
    {kIdAiSave, {RGB(30, 158, 88), RGB(40, 176, 100), RGB(20, 128, 68), true}},
    {kIdAiClose, {RGB(150, 156, 166), RGB(166, 172, 182), RGB(132, 138, 148), false}},
};

void CreateControlFromSpec(const ControlSpec& c) {
    const UiFonts& fonts = Frame().fonts();
    DWORD style = 0;
    const wchar_t* cls = L"STATIC";
    HFONT font = fonts.body;
    switch (c.kind) {
        case Kind::kLabel:
            font = fonts.note;
            break;
        case Kind::kStatus:
            break;
        case Kind::kEdit:
        case Kind::kSecret:
            cls = L"EDIT";
            // ES_AUTOHSCROLL lets keys and addresses run longer than the visible field;
            // ES_PASSWORD masks only what is displayed.
            style = WS_BORDER | ES_AUTOHSCROLL | (c.kind == Kind::kSecret ? ES_PASSWORD : 0);
            break;
        case Kind::kCheck:
            // Drawn in the window's colours, which the visual theme would ignore.
            Frame().AddUnthemedCheckBox(c.caption.c_str(), c.x, c.y, c.width, c.height, c.id, font);
            return;
        case Kind::kButton:
            cls = L"BUTTON";
            style = BS_OWNERDRAW | WS_TABSTOP;
            font = fonts.button;
            break;
    }
    // A control that could not be created is skipped and the remaining ones are still built; the
    // helpers below therefore allow for a missing control.
    if (Frame().AddControl(cls, c.caption.c_str(), c.x, c.y, c.width, c.height, style, c.id, font) == nullptr) return;
    for (const StyleSpec& b : kButtonStyles) {
        if (b.id == c.id) ButtonStyles::Set(b.id, b.style);
    }
}

// The control's text, or no value when the control does not exist.
std::optional<std::wstring> ItemText(int id) {
    HWND control = Frame().Item(id);
    if (control == nullptr) return std::nullopt;
    return WindowText(control);
}

// A missing control reads as empty. The default is applied after trimming, so a model field
// holding only spaces gives "deepseek-chat" when that is the default passed in.
std::wstring TrimmedText(int id, const wchar_t* default_when_empty = nullptr) {
    std::wstring text = TrimWhitespace(ItemText(id).value_or(L""));
    if (text.empty() && default_when_empty != nullptr) text = default_when_empty;
    return text;
}

std::optional<bool> ItemChecked(int id) { return CheckState(Frame().Item(id)); }

void SetItemText(int id, const std::wstring& text) {
    HWND control = Frame().Item(id);
    if (control != nullptr) SetTextIfChanged(control, text);
}

void SetCheck(int id, bool on) { SetChecked(Frame().Item(id), on); }

void FillFromConfig(const Config& config) {
    const std::wstring key = config.GetString("api_key", L"");
    SetItemText(kIdAiKey, key);
    SetItemText(kIdAiBaseUrl, config.GetString("base_url", kDefaultLlmBaseUrl));
    SetItemText(kIdAiModel, config.GetString("model", L"deepseek-chat"));
    // Without a key the box starts clear even when llm_enabled is true or absent from the
    // configuration; the cloud box below has no such condition.
    SetCheck(kIdAiLlmEnabled, config.GetBool("llm_enabled", true) && !key.empty());
    SetItemText(kIdAiCloudBaseUrl, config.GetString("yorin.base_url", kDefaultYorinBaseUrl));
    SetItemText(kIdAiAppId, config.GetString("yorin.app_id", L""));
    SetItemText(kIdAiAppSecret, config.GetString("yorin.app_secret", L""));
    SetItemText(kIdAiChannelId, config.GetString("yorin.channel_id", L""));
    SetItemText(kIdAiChannelToken, config.GetString("yorin.channel_token", L""));
    SetCheck(kIdAiCloudEnabled, config.GetBool("yorin.enabled", true));
}

// The connection tests' results wait here for the window that asked; the posted message only
// says that one is there. A window that closes drops what waits for it, and a result that
// arrives for a window that is gone is dropped at once: nothing depends on a message that the
// closing window's queue may never deliver.
struct ResultMailbox {
    // Guards both fields below, which the UI thread and the test workers share.
    std::mutex mutex;
    uint64_t window_serial = 0;  // moves on whenever a window closes
    // Keyed by the message that announces the result, so each kind of test has at most one result
    // waiting and a later one replaces it.
    std::map<UINT, ConnectionTestResult> waiting;
};

ResultMailbox& Mailbox() {
    static ResultMailbox mailbox;
    return mailbox;
}

// Read on the UI thread before a worker starts and carried along with the work, so the result
// stays tied to the window that asked.
uint64_t CurrentWindowSerial() {
    std::lock_guard<std::mutex> lock(Mailbox().mutex);
    return Mailbox().window_serial;
}

// Both steps happen under one lock, so no worker can slip a result in between. A test started at
// serial 0 whose window has closed finds serial 1 on delivery, and its result is discarded.
void DropWaitingResults() {
    std::lock_guard<std::mutex> lock(Mailbox().mutex);
    ++Mailbox().window_serial;
    Mailbox().waiting.clear();
}

// Worker side: the result for the window of that serial, and a note to it.
void DeliverResult(uint64_t serial, HWND window, UINT message, const ConnectionTestResult& result) {
    {
        // The result is stored before the message is posted, so the handler can find it. The inner
        // scope releases the lock first, keeping the post outside it.
        std::lock_guard<std::mutex> lock(Mailbox().mutex);
        if (serial != Mailbox().window_serial) return;
        Mailbox().waiting[message] = result;
    }
    // Posting does not make the worker wait for the UI thread. If the window closes after the lock
    // is released, closing has already cleared the result, and a failed post loses nothing more.
    PostMessageW(window, message, 0, 0);
}

// Removes the result as it hands it over, so it is shown once. The copy is made before erase,
// which destroys the map element. No value is a normal answer when a message arrives with nothing
// waiting.
std::optional<ConnectionTestResult> TakeResult(UINT message) {
    std::lock_guard<std::mutex> lock(Mailbox().mutex);
    const auto it = Mailbox().waiting.find(message);
    if (it == Mailbox().waiting.end()) return std::nullopt;
    ConnectionTestResult result = it->second;
    Mailbox().waiting.erase(it);
    return result;
}

// Starts a test's worker; when no thread can be started the button comes back and the status
// says so, since no result would ever arrive.
void StartTest(int button, std::function<void()> work) {
    // An installed starter replaces the detached thread; only one of the two branches runs, so the
    // work is moved once.
    const WorkerStarter& starter = StarterHook();
    const bool started = starter ? starter(std::move(work)) : StartDetached(std::move(work));
    if (!started) {
        AiSettingsDialog::SetStatus(false, kTestThreadFailed);
        Frame().EnableItem(button, true);
    }
}

}  // namespace

// ---- opening and the loop ---------------------------------------------------------------------

HWND AiSettingsDialog::Handle() { return Frame().window(); }
std::wstring AiSettingsDialog::StatusText() { return Frame().state().status_text; }
bool AiSettingsDialog::StatusOk() { return Frame().state().status_ok; }

void AiSettingsDialog::SetMessageBoxForTesting(MessageBoxAnswerFn fn) {
    Frame().SetMessageBoxForTesting(std::move(fn));
}
// An empty starter brings back detached threads, because StartTest checks whether the hook holds a
// function.
void AiSettingsDialog::SetWorkerStarterForTesting(WorkerStarter starter) { StarterHook() = std::move(starter); }

// With a window already open, FrontIfOpen ends the call here and no second loop starts. The loop
// is also skipped when creation fails.
void AiSettingsDialog::ShowModal(HWND owner, Engine* engine) {
    if (engine == nullptr || Frame().FrontIfOpen()) return;
    if (Open(owner, engine) != nullptr) RunLoop();
}

HWND AiSettingsDialog::Open(HWND owner, Engine* engine) {
    // Only the engine is given; the other members take their defaults, which clears the previous
    // window's status. The state has to be in place before the window is created, because OnCreate
    // reads the engine from it.
    if (engine == nullptr || !Frame().Begin(DialogState{engine})) return nullptr;
    return Frame().Open(owner);
}

void AiSettingsDialog::RunLoop() { Frame().RunLoop(); }

// ---- actions -------------------------------------------------------------------------------

void AiSettingsDialog::SetStatus(bool ok, const std::wstring& text) {
    DialogState& s = Frame().state();
    // Recorded before anything is invalidated, since both the text colour and the box are chosen
    // from this state at paint time.
    s.status_ok = ok;
    s.status_shown = true;
    s.status_text = text;
    SetItemText(kIdAiStatus, text);
    HWND status = Frame().Item(kIdAiStatus);
    // Needed even when the text stays the same, because the outcome and with it the colour may
    // have changed.
    if (status != nullptr) InvalidateRect(status, nullptr, TRUE);
    // The box behind the status line is painted by the window itself, so repainting the label
    // alone would leave the old box standing.
    if (Frame().window() != nullptr) InvalidateRect(Frame().window(), nullptr, TRUE);
}

void AiSettingsDialog::Save() {
    DialogState& s = Frame().state();
    if (s.engine == nullptr) return;
    AiSettingsInput input;
    // Fields are passed on untrimmed and as optionals, so BuildAiPatch can tell a missing control
    // from one the user emptied.
    input.api_key = ItemText(kIdAiKey);
    input.base_url = ItemText(kIdAiBaseUrl);
    input.model = ItemText(kIdAiModel);
    input.llm_checked = ItemChecked(kIdAiLlmEnabled);
    input.cloud_checked = ItemChecked(kIdAiCloudEnabled);
    input.cloud_base_url = ItemText(kIdAiCloudBaseUrl);
    input.app_id = ItemText(kIdAiAppId);
    input.app_secret = ItemText(kIdAiAppSecret);
    input.channel_id = ItemText(kIdAiChannelId);
    input.channel_token = ItemText(kIdAiChannelToken);
    const AiPatch patch = BuildAiPatch(input);
    if (!patch.llm_on && !patch.cloud_on) {
        // Any answer but Yes leaves before the engine is touched, with the fields and the status
        // as they were.
        if (Frame().Ask(kBothSourcesOffQuestion, L"提示", MB_YESNO | MB_ICONWARNING) != IDYES) return;
    }
    s.engine->ApplyConfig(patch.patch);
    // The engine applies the patch either way; the status says "saved" only for what
    // config.json now really holds.
    Config written(s.engine->config().PathW());
    written.Load();
    const std::vector<std::string> unsaved = UnsavedPatchKeys(patch.patch, written.Snapshot());
    if (unsaved.empty()) {
        SetStatus(true, ReplyOrderStatus(patch.llm_on, patch.cloud_on));
    } else {
        std::wstring keys;
        // Each key gets a leading space as separator; the trim in the log line removes the first
        // one.
        for (const std::string& key : unsaved) keys += L" " + Utf8ToWide(key);
        LogWarn(L"AI 设置未写入 config.json：" + TrimWhitespace(keys));
        SetStatus(false, kNotSavedStatus);
    }
}

void AiSettingsDialog::OnTestDeepSeek() {
    // Disabled first, so a second click cannot start another test while one is pending. Each way
    // out must enable it again: the empty-key return below, StartTest when no thread starts, and
    // OnTestDone when the result arrives.
    Frame().EnableItem(kIdAiTestLlm, false);
    SetStatus(true, kDeepSeekConnecting);
    DeepSeekTestArgs args;
    // Taken from the controls, so a test tries what is typed now, saved or not. Reading here also
    // keeps the worker away from the controls.
    args.key = TrimmedText(kIdAiKey);
    args.endpoint = TrimmedText(kIdAiBaseUrl, kDefaultLlmBaseUrl);
    args.model = TrimmedText(kIdAiModel, L"deepseek-chat");
    if (args.key.empty()) {
        const ConnectionTestResult r = EmptyKeyResult();
        SetStatus(r.ok, r.text);
        Frame().EnableItem(kIdAiTestLlm, true);
        return;
    }
    // The lambda captures the handle and the serial by value and never asks the frame, which may
    // belong to a newer window by the time the test ends.
    HWND window = Frame().window();
    const uint64_t serial = CurrentWindowSerial();
    StartTest(kIdAiTestLlm,
              [args, window, serial] { DeliverResult(serial, window, kMsgLlmTestDone, RunDeepSeekTest(args)); });
}

// Follows the same path as OnTestDeepSeek with its own button and message, so the two tests can be
// pending at once.
void AiSettingsDialog::OnTestYorin() {
    Frame().EnableItem(kIdAiTestCloud, false);
    SetStatus(true, kCloudConnecting);
    CloudTestArgs args;
    args.endpoint = TrimmedText(kIdAiCloudBaseUrl, kDefaultYorinBaseUrl);
    args.app_id = TrimmedText(kIdAiAppId);
    args.app_secret = TrimmedText(kIdAiAppSecret);
    args.channel_id = TrimmedText(kIdAiChannelId);
    args.channel_token = TrimmedText(kIdAiChannelToken);
    // The channel token is not part of this check, so a blank one does not stop the test.
    const ConnectionTestResult missing = MissingCloudFields(args.app_id, args.app_secret, args.channel_id);
    if (!missing.ok) {
        SetStatus(missing.ok, missing.text);
        Frame().EnableItem(kIdAiTestCloud, true);
        return;
    }
    HWND window = Frame().window();
    const uint64_t serial = CurrentWindowSerial();
    StartTest(kIdAiTestCloud,
              [args, window, serial] { DeliverResult(serial, window, kMsgCloudTestDone, RunCloudTest(args)); });
}

namespace {

// The message both finds the waiting result and selects the button to enable. With no result
// waiting, status and buttons stay untouched.
void OnTestDone(UINT message) {
    const std::optional<ConnectionTestResult> result = TakeResult(message);
    if (!result) return;
    AiSettingsDialog::SetStatus(result->ok, result->text);
    Frame().EnableItem(message == kMsgLlmTestDone ? kIdAiTestLlm : kIdAiTestCloud, true);
}

void OnCreate() {
    // Controls come first, because filling skips any control that does not exist yet.
    for (const ControlSpec& c : Controls()) CreateControlFromSpec(c);
    if (Frame().state().engine != nullptr) FillFromConfig(Frame().state().engine->config());
}

void PaintSection(HDC dc, int y, const std::wstring& caption, int right) {
    const ModalFrame& f = Frame();
    DrawTextIn(dc, RECT{f.Scale(18), f.Scale(y), right - f.Scale(18), f.Scale(y + 18)}, caption, kUiSecondaryText,
               f.fonts().note, DT_SINGLELINE | DT_VCENTER);
    // The line starts after an estimated caption width of 13 units per character, not a measured
    // one. The 14 characters of the first heading give 18 + 182 + 10 = 210 at unit scale, and the
    // line runs from there to 526.
    const int start = f.Scale(18) + f.Scale(13) * static_cast<int>(caption.size()) + f.Scale(10);
    // A caption too long for the row gets no line, which avoids a rectangle with its ends
    // reversed.
    if (start < right - f.Scale(18)) {
        FillSolid(dc, RECT{start, f.Scale(y + 9), right - f.Scale(18), f.Scale(y + 9) + 1}, kUiCardBorder);
    }
}

// The static texts in secondary grey, the status line green or red by its outcome.
LRESULT StaticColours(WPARAM wparam, LPARAM lparam) {
    HDC dc = reinterpret_cast<HDC>(wparam);
    SetBkMode(dc, TRANSPARENT);
    const bool status = GetDlgCtrlID(reinterpret_cast<HWND>(lparam)) == kIdAiStatus;
    SetTextColor(dc, !status ? kUiSecondaryText : (Frame().state().status_ok ? kStatusOkText : kStatusErrorText));
    // The hollow brush lets the window's own painting show through, including the coloured status
    // box. It is a stock object, so nobody has to delete it.
    return reinterpret_cast<LRESULT>(GetStockObject(HOLLOW_BRUSH));
}

}  // namespace

// Takes the lock because a worker may be delivering at the same moment.
size_t AiSettingsDialog::WaitingTestResults() {
    std::lock_guard<std::mutex> lock(Mailbox().mutex);
    return Mailbox().waiting.size();
}

// ---- the window ----------------------------------------------------------------------------

void AiSettingsDialog::OnPaint(HDC dc, const RECT& layout) {
    const ModalFrame& f = Frame();
    const UiFonts& fonts = f.fonts();
    // Already in device pixels, unlike the layout numbers that go through Scale.
    const int right = layout.right;
    FillGradient(dc, RECT{0, 0, right, f.Scale(58)}, kUiHeaderTop, kUiHeaderBottom);
    DrawTextIn(dc, RECT{f.Scale(18), f.Scale(5), right - f.Scale(18), f.Scale(34)}, kTitle, kUiWhite, fonts.title,
               DT_SINGLELINE | DT_VCENTER);
    DrawTextIn(dc, RECT{f.Scale(20), f.Scale(32), right - f.Scale(18), f.Scale(54)},
               L"回复顺序：知识库关键词 → DeepSeek（可关）→ 耀林云智能客服（兜底）", kUiVersionLine, fonts.small,
               DT_SINGLELINE | DT_VCENTER);
    PaintSection(dc, 66, L"DeepSeek（主 AI）", right);
    PaintSection(dc, 312, L"耀林云智能客服（知识库未命中时兜底）", right);
    if (Frame().state().status_shown) {
        // Around the status line it belongs to.
        const RECT box = {f.Scale(18), f.Scale(607), right - f.Scale(18), f.Scale(643)};
        // The box spans 607 to 643 and the status control 612 to 638, which leaves 5 units above
        // and below the text.
        if (Frame().state().status_ok) {
            RoundRectFill(dc, box, 8, RGB(232, 248, 238), RGB(190, 226, 204), 1);
        } else {
            RoundRectFill(dc, box, 8, RGB(253, 236, 234), RGB(242, 200, 196), 1);
        }
    }
}

LRESULT CALLBACK AiSettingsDialog::WndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    LRESULT result = 0;
    // The frame sees each message first; what it reports as handled never reaches the switch
    // below.
    if (Frame().Handle(window, message, wparam, lparam, &result)) return result;
    switch (message) {
        case WM_CREATE:
            OnCreate();
            return 0;
        case WM_NCDESTROY:
            // WM_NCDESTROY is the last message a window receives. Moving the serial on here makes
            // results of tests still running undeliverable, and the break lets default processing
            // finish.
            DropWaitingResults();
            break;
        case WM_COMMAND:
            // The owner-drawn buttons report a double-click as a click and then BN_DBLCLK; only
            // the click is a command (no second save, no second test).
            if (HIWORD(wparam) != BN_CLICKED) return 0;
            switch (LOWORD(wparam)) {
                case IDCANCEL:
                case kIdAiClose:
                    // Closing does not wait for a running test; its worker finishes alone and its
                    // result is discarded.
                    DestroyWindow(window);
                    break;
                case kIdAiSave:
                    Save();
                    break;
                case kIdAiTestLlm:
                    OnTestDeepSeek();
                    break;
                case kIdAiTestCloud:
                    OnTestYorin();
                    break;
                default:
                    break;
            }
            return 0;
        case WM_CTLCOLOREDIT:
            // For these colour messages the returned value is the brush that Windows uses for the
            // control's background.
            return ControlColours(wparam, kUiText, kUiWhite, Frame().white_brush());
        case WM_CTLCOLORBTN:
            return ControlColours(wparam, kUiText, kUiBackground, Frame().background_brush());
        case WM_CTLCOLORSTATIC:
            return StaticColours(wparam, lparam);
        case kMsgLlmTestDone:
        case kMsgCloudTestDone:
            OnTestDone(message);
            return 0;
        default:
            break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace lmj
