// The main window under Xvfb with a real engine: what it shows of the engine's snapshot (drafts
// with their buyers included), what its buttons and check boxes do, closing to the tray, and the
// tray menu and its commands. A screenshot with drafts goes to screenshots\main_window.bmp in the
// build tree for a person to look at.
#include "shell/main_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/gated_ocr.h"
#include "common/message_pump.h"
#include "core/config.h"
#include "core/log.h"
#include "core/text_util.h"
#include "engine/engine.h"
#include "shell/ai_settings_window.h"
#include "shell/main_window_texts.h"
#include "shell/single_instance.h"
#include "shell/tray.h"
#include "shell/update_window.h"
#include "shell_test_util.h"
#include "sim/workbench_sim_client.h"
#include "ui/exit_request.h"
#include "ui/ui_kit.h"
#include "workbench/bitmap.h"
#include "workbench/input_helpers.h"
#include "workbench/privilege.h"

namespace lmj {
namespace {

using testing_util::PumpMessagesFor;
using testing_util::PumpMessagesUntil;

// One message box the window asked, and how the test answered it.
struct Asked {
    std::wstring text;
    std::wstring caption;
    UINT flags = 0;
};

std::wstring ItemText(int id) {
    HWND control = GetDlgItem(MainWindow::Handle(), id);
    if (control == nullptr) return L"<missing>";
    wchar_t buffer[1024] = {};
    GetWindowTextW(control, buffer, 1024);
    return buffer;
}

bool Visible(int id) {
    HWND control = GetDlgItem(MainWindow::Handle(), id);
    return control != nullptr && IsWindowVisible(control);
}

std::vector<std::wstring> ListLines(int id) {
    std::vector<std::wstring> lines;
    HWND list = GetDlgItem(MainWindow::Handle(), id);
    const LRESULT n = SendMessageW(list, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; ++i) {
        wchar_t buffer[1024] = {};
        SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buffer));
        lines.emplace_back(buffer);
    }
    return lines;
}

// A click on a check box or button as the user makes it.
void Click(int id) { SendMessageW(GetDlgItem(MainWindow::Handle(), id), BM_CLICK, 0, 0); }

// The messages a double-click brings a button: down, up, double-click, up.
void DoubleClick(HWND button) {
    const LPARAM at = MAKELPARAM(6, 6);
    SendMessageW(button, WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageW(button, WM_LBUTTONUP, 0, at);
    SendMessageW(button, WM_LBUTTONDBLCLK, MK_LBUTTON, at);
    SendMessageW(button, WM_LBUTTONUP, 0, at);
}

bool Contains(const std::wstring& text, const std::wstring& part) { return text.find(part) != std::wstring::npos; }

std::wstring RunValue() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", 0, KEY_READ, &key) !=
        ERROR_SUCCESS) {
        return L"<none>";
    }
    wchar_t value[600] = {};
    DWORD bytes = sizeof(value) - sizeof(wchar_t);
    DWORD type = 0;
    const LONG rc = RegQueryValueExW(key, L"LmjCsAssistant", nullptr, &type, reinterpret_cast<BYTE*>(value), &bytes);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? std::wstring(value) : L"<none>";
}

class MainWindowLive : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = shell_testing::FreshFolder(L"main_window");
        EnsureDirectory(PathJoin(dir_, L"logs"));
        SetLogDirectoryForTesting(PathJoin(dir_, L"logs"));
        config_path_ = PathJoin(dir_, L"config.json");
        // Nothing in these tests may reach a network or start on its own.
        ASSERT_TRUE(WriteFileBytes(config_path_,
                                   R"({"mode": "auto", "yorin": {"enabled": false}, "update": {"enabled": false},)"
                                   R"( "system": {"prevent_sleep": false}, "auto_start_on_launch": false})"));
        MainWindow::SetMessageBoxForTesting(
            [this](HWND, const std::wstring& text, const std::wstring& caption, UINT flags) {
                asked_.push_back({text, caption, flags});
                const int answer = answers_.empty() ? IDNO : answers_.front();
                if (!answers_.empty()) answers_.erase(answers_.begin());
                return answer;
            });
        MainWindow::SetMessageFilterForTesting([this](HWND window, UINT message) {
            filtered_.push_back({window, message});
            return true;
        });
        Open(EngineOptions());
    }

    // The window over a new engine with these options (folder and configuration filled in).
    void Open(EngineOptions options) {
        options.config_path = config_path_;
        options.data_dir = dir_;
        AdjustEngine(&options);
        engine_ = std::make_unique<Engine>(options);
        MainWindowOptions window_options;
        AdjustOptions(&window_options);
        ASSERT_TRUE(MainWindow::Create(GetModuleHandleW(nullptr), SW_SHOWNORMAL, engine_.get(), window_options));
        PumpMessagesFor(200);
    }

    // Exits as the tray's exit does and lets the window finish its stop.
    void Close() {
        if (MainWindow::Handle() != nullptr && IsWindow(MainWindow::Handle())) MainWindow::Exit();
        PumpMessagesUntil([] { return MainWindow::Handle() == nullptr || !IsWindow(MainWindow::Handle()); }, 20000);
        MainWindow::Finish();
        engine_.reset();
    }

    void TearDown() override {
        Close();
        MainWindow::SetMessageBoxForTesting(nullptr);
        MainWindow::SetMessageFilterForTesting(nullptr);
        SetLogDirectoryForTesting(L"");
    }

    virtual void AdjustEngine(EngineOptions*) {}
    virtual void AdjustOptions(MainWindowOptions*) {}

    // The configuration as saved on disk.
    std::unique_ptr<Config> Saved() {
        auto config = std::make_unique<Config>(config_path_);
        config->Load();
        return config;
    }

    std::wstring dir_;
    std::wstring config_path_;
    std::unique_ptr<Engine> engine_;
    std::vector<Asked> asked_;
    std::vector<int> answers_;
    std::vector<std::pair<HWND, UINT>> filtered_;  // messages let through the window's filter
};

TEST_F(MainWindowLive, ShowsTheSnapshotWithItsDraftsAndActsOnThem) {
    // No workbench and a work area that reads as empty on the bare X display: the window sits
    // 10 px from the right edge and 30 px below the top of the primary screen.
    RECT placed = {};
    GetWindowRect(MainWindow::Handle(), &placed);
    RECT work = {};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    if (work.right <= work.left || work.bottom <= work.top) {
        work = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    }
    EXPECT_EQ(placed.right, work.right - 10);
    EXPECT_EQ(placed.top, work.top + 30);

    // Without drafts: the note, no draft controls, the tall run log with the engine's lines.
    engine_->Log(L"warn", L"工作台未找到\n请先打开");
    MainWindow::Refresh();
    EXPECT_EQ(ItemText(kIdStatusLine), L"■ 已停止");
    EXPECT_EQ(ItemText(kIdStatsLine), L"已回复 0 · 草稿 0 · 拦截 0 · 错误 0 · 今日 0 ｜ 耀林云 已关");
    EXPECT_TRUE(StartsWith(ItemText(kIdModeLines), L"模式：全自动　｜　"));
    EXPECT_TRUE(Visible(kIdNoDraftNote));
    EXPECT_FALSE(Visible(kIdDraftList));
    EXPECT_FALSE(Visible(kIdSendDraft));
    std::vector<std::wstring> log = ListLines(kIdRunLog);
    ASSERT_FALSE(log.empty());
    EXPECT_TRUE(EndsWith(log.back(), L"  ⚠ 工作台未找到 请先打开")) << WideToUtf8(log.back());
    RECT log_rect = {};
    GetWindowRect(GetDlgItem(MainWindow::Handle(), kIdRunLog), &log_rect);
    const int dpi = ReadScreenDpi(LOGPIXELSX);
    EXPECT_EQ(log_rect.bottom - log_rect.top, ScaleForDpi(244, dpi));

    // Two drafts, each for its own buyer.
    const Draft refund = engine_->AddDraftFor(
        L"[鹿鸣旗舰店] 买家#3f9a1c：收到的电磁炉坏了，我要退款，不然就投诉",
        L"亲，非常抱歉给您带来不便，我们马上为您登记退款，请把破损照片发给我们。", L"买家提到「退款」，需人工确认",
        L"退款", DraftBuyer{L"lmj_5d0c2e3f9a1c", L"[鹿鸣旗舰店]小鹿#3f9a1c「收到的电磁炉坏了…」", {}});
    const Draft question = engine_->AddDraftFor(L"[鹿鸣二店] 买家#77aa01：有赠品吗", L"亲，本店下单即送保温杯一只。",
                                                L"云端没有回复", L"", DraftBuyer{L"lmj_0000a077aa01", L"", {}});
    MainWindow::Refresh();
    EXPECT_TRUE(Visible(kIdDraftList));
    EXPECT_TRUE(Visible(kIdSendDraft));
    EXPECT_TRUE(Visible(kIdDismissDraft));
    EXPECT_TRUE(Visible(kIdDraftHint));
    EXPECT_FALSE(Visible(kIdNoDraftNote));
    const std::vector<std::wstring> drafts = ListLines(kIdDraftList);
    ASSERT_EQ(drafts.size(), 2u);
    EXPECT_EQ(drafts[0], DraftListLineText(refund.context, refund.reply));
    EXPECT_EQ(drafts[1], L"[鹿鸣二店] 买家#77aa01：有赠品吗  →  亲，本店下单即送保温杯一只。");
    EXPECT_EQ(ItemText(kIdStatsLine), L"已回复 0 · 草稿 2 · 拦截 0 · 错误 0 · 今日 0 ｜ 耀林云 已关");
    GetWindowRect(GetDlgItem(MainWindow::Handle(), kIdRunLog), &log_rect);
    EXPECT_EQ(log_rect.bottom - log_rect.top, ScaleForDpi(132, dpi));
    PumpMessagesFor(300);

    // The screenshot a person looks at: header, card, buttons, check boxes, drafts and log.
    RECT window_rect = {};
    GetWindowRect(MainWindow::Handle(), &window_rect);
    SetForegroundWindow(MainWindow::Handle());
    PumpMessagesFor(200);
    const Bitmap shot = CaptureRegion(ScreenRect{
        window_rect.left, window_rect.top, window_rect.right - window_rect.left, window_rect.bottom - window_rect.top});
    ASSERT_TRUE(shot.IsValid());
    const std::wstring shots = PathJoin(LMJ_BUILD_DIR_W, L"screenshots");
    EnsureDirectory(shots);
    EXPECT_TRUE(Bitmap::SaveBmp(shot, PathJoin(shots, L"main_window.bmp")));

    // Send the selected draft: the question names the draft's buyer and warns of the refund;
    // "No" leaves it pending.
    SendMessageW(GetDlgItem(MainWindow::Handle(), kIdDraftList), LB_SETCURSEL, 0, 0);
    answers_ = {IDNO};
    MainWindow::OnCommand(kIdSendDraft, nullptr, BN_CLICKED);
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_EQ(asked_[0].caption, L"发送草稿");
    EXPECT_TRUE(
        StartsWith(asked_[0].text, L"确认发送这条回复？\n\n买家：[鹿鸣旗舰店]小鹿#3f9a1c「收到的电磁炉坏了…」\n"))
        << WideToUtf8(asked_[0].text);
    EXPECT_TRUE(Contains(asked_[0].text, L"\n\n回复：" + refund.reply + L"\n\n这会真的发给买家。"));
    EXPECT_TRUE(EndsWith(asked_[0].text, L"\n\n⚠ 这条命中敏感词，建议人工改写后再发。"));
    EXPECT_EQ(asked_[0].flags, static_cast<UINT>(MB_ICONWARNING | MB_YESNO));
    EXPECT_EQ(engine_->GetSnapshot().pending_drafts.size(), 2u);

    // Dismiss the selected one: gone from the list at once, without a question.
    SendMessageW(GetDlgItem(MainWindow::Handle(), kIdDraftList), LB_SETCURSEL, 0, 0);
    MainWindow::OnCommand(kIdDismissDraft, nullptr, BN_CLICKED);
    EXPECT_EQ(asked_.size(), 1u);
    EXPECT_EQ(ListLines(kIdDraftList), std::vector<std::wstring>{drafts[1]});
    for (const Draft& d : engine_->AllDrafts()) {
        EXPECT_EQ(d.status, d.id == refund.id ? L"dismissed" : L"pending") << WideToUtf8(d.context);
    }

    // A double-click with no selection means the newest draft; "Yes" without a workbench fails
    // and keeps the draft for another try.
    answers_ = {IDYES, IDOK};
    SendMessageW(MainWindow::Handle(), WM_COMMAND, MAKEWPARAM(kIdDraftList, LBN_DBLCLK),
                 reinterpret_cast<LPARAM>(GetDlgItem(MainWindow::Handle(), kIdDraftList)));
    PumpMessagesUntil([this] { return asked_.size() >= 3; }, 15000);  // the send runs on a worker
    ASSERT_EQ(asked_.size(), 3u);
    EXPECT_TRUE(
        StartsWith(asked_[1].text, L"确认发送这条回复？\n\n买家：lmj_0000a077aa01\n[鹿鸣二店] 买家#77aa01：有赠品吗"))
        << WideToUtf8(asked_[1].text);
    EXPECT_FALSE(Contains(asked_[1].text, L"⚠"));
    EXPECT_EQ(asked_[2].caption, L"发送失败");
    EXPECT_EQ(asked_[2].text, L"发送失败，请看运行日志（多半是权限或工作台窗口问题）。");
    ASSERT_EQ(engine_->GetSnapshot().pending_drafts.size(), 1u);
    EXPECT_EQ(engine_->GetSnapshot().pending_drafts[0].id, question.id);

    // The last one dismissed: back to the note and the tall log.
    MainWindow::OnCommand(kIdDismissDraft, nullptr, BN_CLICKED);
    EXPECT_TRUE(Visible(kIdNoDraftNote));
    EXPECT_FALSE(Visible(kIdDraftList));
    asked_.clear();
    MainWindow::OnCommand(kIdSendDraft, nullptr, BN_CLICKED);
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_EQ(asked_[0].text, L"当前没有待确认的草稿。");
}

// Between two refreshes one draft leaves the list (sent or dismissed elsewhere) and another
// arrives, so the number of drafts stays the same: the list is drawn again, and every command
// on it acts on the draft the selected row showed, by its id, never on the draft that now has
// that row's place.
TEST_F(MainWindowLive, DraftCommandsActOnTheDraftTheSelectedRowShowed) {
    enum Command { kRefreshOnly, kDismiss, kSend, kDoubleClick };
    struct Case {
        const char* name;
        Command command;
        int selected;         // the row selected as drawn: 0 the draft that leaves, 1 the one that stays, -1 none
        bool acts_on_stayed;  // the command acts on the draft that stayed; otherwise on none
    } cases[] = {
        {"a refresh draws the list again", kRefreshOnly, 1, false},
        {"dismiss the draft that left", kDismiss, 0, false},
        {"dismiss the draft that stayed", kDismiss, 1, true},
        {"dismiss without a selection: the last row drawn", kDismiss, -1, true},
        {"send the draft that left", kSend, 0, false},
        {"send the draft that stayed", kSend, 1, true},
        {"double-click the draft that stayed", kDoubleClick, 1, true},
    };
    HWND list = GetDlgItem(MainWindow::Handle(), kIdDraftList);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Draft& d : engine_->GetSnapshot().pending_drafts) engine_->DismissDraft(d.id);
        const Draft leaves = engine_->AddDraftFor(L"[鹿鸣旗舰店] 买家#a1：发货了吗", L"亲，今天发出。", L"云端没有回复",
                                                  L"", DraftBuyer{L"lmj_a1", L"买家#a1", {}});
        const Draft stays = engine_->AddDraftFor(L"[鹿鸣二店] 买家#b2：能便宜点吗", L"亲，已是最低价了。",
                                                 L"云端没有回复", L"", DraftBuyer{L"lmj_b2", L"买家#b2", {}});
        MainWindow::Refresh();
        const std::wstring stays_line = DraftListLineText(stays.context, stays.reply);
        ASSERT_EQ(ListLines(kIdDraftList),
                  (std::vector<std::wstring>{DraftListLineText(leaves.context, leaves.reply), stays_line}));
        SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(c.selected), 0);

        // No refresh in between: the window's timer does not run while the test holds its thread.
        engine_->DismissDraft(leaves.id);
        const Draft arrives = engine_->AddDraftFor(L"[鹿鸣三店] 买家#c3：有赠品吗", L"亲，下单即送保温杯。",
                                                   L"云端没有回复", L"", DraftBuyer{L"lmj_c3", L"买家#c3", {}});
        asked_.clear();
        answers_ = {IDNO};
        switch (c.command) {
            case kRefreshOnly:
                MainWindow::Refresh();
                break;
            case kDismiss:
                MainWindow::OnCommand(kIdDismissDraft, nullptr, BN_CLICKED);
                break;
            case kSend:
                MainWindow::OnCommand(kIdSendDraft, nullptr, BN_CLICKED);
                break;
            case kDoubleClick:
                SendMessageW(MainWindow::Handle(), WM_COMMAND, MAKEWPARAM(kIdDraftList, LBN_DBLCLK),
                             reinterpret_cast<LPARAM>(list));
                break;
        }

        const bool stayed_dismissed = c.command == kDismiss && c.acts_on_stayed;
        for (const Draft& d : engine_->AllDrafts()) {
            if (d.id == stays.id) EXPECT_EQ(d.status, stayed_dismissed ? L"dismissed" : L"pending");
            if (d.id == arrives.id) EXPECT_EQ(d.status, L"pending");
        }
        const std::wstring arrives_line = DraftListLineText(arrives.context, arrives.reply);
        const std::vector<std::wstring> expected_lines = stayed_dismissed
                                                             ? std::vector<std::wstring>{arrives_line}
                                                             : std::vector<std::wstring>{stays_line, arrives_line};
        EXPECT_EQ(ListLines(kIdDraftList), expected_lines);
        // The selection stays with its draft in the list drawn again.
        if (c.selected == 1 && !stayed_dismissed) EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 0);
        if (c.command == kSend || c.command == kDoubleClick) {
            ASSERT_EQ(asked_.size(), 1u);
            if (c.acts_on_stayed) {
                EXPECT_EQ(asked_[0].caption, L"发送草稿");
                EXPECT_TRUE(Contains(asked_[0].text, L"买家：买家#b2\n" + stays.context)) << WideToUtf8(asked_[0].text);
                EXPECT_TRUE(Contains(asked_[0].text, L"回复：" + stays.reply)) << WideToUtf8(asked_[0].text);
            } else {
                EXPECT_EQ(asked_[0].caption, L"提示");
                EXPECT_EQ(asked_[0].text, L"草稿列表刚有变化，已重新显示，请再选一次要发送的草稿。");
            }
        } else {
            EXPECT_TRUE(asked_.empty());
        }
    }
}

TEST_F(MainWindowLive, ButtonsAndCheckBoxesDoWhatTheySay) {
    // Pause and resume the guard.
    Click(kIdPause);
    EXPECT_EQ(ItemText(kIdStatusLine), L"❚❚ 已暂停：手动暂停　→ 点「❚❚ 暂停」恢复　·　已停止");
    Click(kIdPause);
    EXPECT_EQ(ItemText(kIdStatusLine), L"■ 已停止");

    // Start in mode "auto" asks first; "No" leaves the engine stopped.
    answers_ = {IDNO};
    Click(kIdStart);
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_EQ(asked_[0].caption, L"确认开启全自动");
    EXPECT_FALSE(engine_->IsRunning());

    // Close to tray and reconnect on logout: saved into config.json.
    struct CheckCase {
        int id;
        const char* key;
        const wchar_t* log_off;
        const wchar_t* log_on;
    };
    const CheckCase checks[] = {
        {kIdCloseToTray, "close_to_tray", L"关闭窗口将直接退出程序", L"关闭窗口改为最小化到托盘"},
        {kIdRelogin, "relogin.enabled", L"已关闭：账号掉线时只提示、不自动点击",
         L"已开启：账号掉线时自动点击「立即重连」"},
    };
    const std::string before_log = shell_testing::ReadSharedFile(PathJoin(dir_, L"logs\\native.log"));
    for (const CheckCase& c : checks) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(SendMessageW(GetDlgItem(MainWindow::Handle(), c.id), BM_GETCHECK, 0, 0), BST_CHECKED);
        Click(c.id);
        EXPECT_FALSE(Saved()->GetBool(c.key, true));
        Click(c.id);
        EXPECT_TRUE(Saved()->GetBool(c.key, false));
        const std::string log =
            shell_testing::ReadSharedFile(PathJoin(dir_, L"logs\\native.log")).substr(before_log.size());
        EXPECT_NE(log.find(WideToUtf8(c.log_off)), std::string::npos);
        EXPECT_NE(log.find(WideToUtf8(c.log_on)), std::string::npos);
    }

    // Start with Windows: the quoted path of the executable, removed again.
    const std::wstring before = RunValue();
    const bool was_checked =
        SendMessageW(GetDlgItem(MainWindow::Handle(), kIdAutorun), BM_GETCHECK, 0, 0) == BST_CHECKED;
    if (was_checked) Click(kIdAutorun);
    EXPECT_EQ(RunValue(), L"<none>");
    EXPECT_FALSE(StartWithWindowsEnabled());
    Click(kIdAutorun);
    wchar_t path[520] = {};
    GetModuleFileNameW(nullptr, path, 520);
    EXPECT_EQ(RunValue(), L"\"" + std::wstring(path) + L"\"");
    EXPECT_TRUE(StartWithWindowsEnabled());
    Click(kIdAutorun);
    EXPECT_EQ(RunValue(), L"<none>");
    if (before != L"<none>") SetStartWithWindows(true);

    // Topmost: warned, not saved, and undone by the second click.
    asked_.clear();
    Click(kIdTopmost);
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_EQ(asked_[0].caption, L"建议不要置顶");
    EXPECT_NE(GetWindowLongW(MainWindow::Handle(), GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
    Click(kIdTopmost);
    EXPECT_EQ(GetWindowLongW(MainWindow::Handle(), GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
    EXPECT_EQ(asked_.size(), 1u);

    // The trigger mode: Yes notify, No hybrid, Cancel nothing.
    struct ModeCase {
        int answer;
        const wchar_t* saved;
    };
    const ModeCase modes[] = {{IDNO, L"hybrid"}, {IDCANCEL, L"hybrid"}, {IDYES, L"notify"}};
    for (const ModeCase& m : modes) {
        answers_ = {m.answer};
        MainWindow::ChooseTriggerMode();
        EXPECT_EQ(Saved()->GetString("trigger_mode", L""), m.saved) << m.answer;
        EXPECT_EQ(asked_.back().caption, L"触发方式");
    }
    EXPECT_TRUE(StartsWith(asked_.back().text, L"选择触发方式（当前：hybrid）"));
}

TEST_F(MainWindowLive, ADoubleClickOnAButtonIsOneCommand) {
    DoubleClick(GetDlgItem(MainWindow::Handle(), kIdPause));
    EXPECT_TRUE(engine_->GetSnapshot().guard_paused);
    EXPECT_TRUE(StartsWith(ItemText(kIdStatusLine), L"❚❚ 已暂停：手动暂停"));

    answers_ = {IDNO, IDNO};
    DoubleClick(GetDlgItem(MainWindow::Handle(), kIdStart));
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_EQ(asked_[0].caption, L"确认开启全自动");
    EXPECT_FALSE(engine_->IsRunning());
}

TEST_F(MainWindowLive, TheShellsRestartAndASecondStartGetThroughToTheWindow) {
    HWND window = MainWindow::Handle();
    const UINT taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
    for (UINT message : {taskbar_created, kExitRequestMessage, kShowRequestMessage}) {
        EXPECT_NE(std::find(filtered_.begin(), filtered_.end(), std::make_pair(window, message)), filtered_.end())
            << std::hex << message;
    }

    // The shell restarted: the icon is gone without a removal and comes back with the tip.
    ASSERT_TRUE(Tray::IconAdded());
    Tray::Remove();
    ASSERT_FALSE(Tray::IconAdded());
    SendMessageW(window, taskbar_created, 0, 0);
    EXPECT_TRUE(Tray::IconAdded());
    EXPECT_EQ(Tray::LastShown().tip, L"鹿鸣集客服助手 · 已停止");

    // A second start asks the window closed to the tray to come back; another wparam does not.
    SendMessageW(window, WM_CLOSE, 0, 0);
    ASSERT_FALSE(IsWindowVisible(window));
    PostMessageW(window, kShowRequestMessage, 1, 0);
    PumpMessagesFor(100);
    EXPECT_FALSE(IsWindowVisible(window));
    ASSERT_TRUE(ActivateExistingWindow(kMainWindowClass));
    PumpMessagesFor(100);
    EXPECT_TRUE(IsWindowVisible(window));

    // What the second start sends is that message, not calls that fail across integrity levels.
    WNDCLASSW wc = {};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"LmjShowRequestProbe";
    RegisterClassW(&wc);
    HWND probe =
        CreateWindowExW(0, wc.lpszClassName, L"", WS_OVERLAPPED, 0, 0, 50, 50, nullptr, nullptr, wc.hInstance, nullptr);
    ASSERT_NE(probe, nullptr);
    ASSERT_TRUE(ActivateExistingWindow(wc.lpszClassName));
    MSG request = {};
    EXPECT_TRUE(PeekMessageW(&request, probe, kShowRequestMessage, kShowRequestMessage, PM_REMOVE));
    EXPECT_EQ(request.wParam, kShowRequestMagic);
    EXPECT_FALSE(IsWindowVisible(probe));
    DestroyWindow(probe);
}

// The main window over an engine whose workbench lookups the test answers and counts.
class MainWindowRefresh : public MainWindowLive {
protected:
    void AdjustEngine(EngineOptions* options) override {
        options->seam.find_window_by_title = [this](const std::wstring&) {
            ++lookups_;
            return workbench_;
        };
    }
    std::atomic<int> lookups_{0};
    HWND workbench_ = nullptr;
};

// Every synthetic input and pointer move the program attempts, by kind.
struct InputRecorder {
    std::vector<std::string> calls;
    InputBackend Backend() {
        InputBackend b;
        b.set_cursor_pos = [this](int, int) {
            calls.push_back("set_cursor_pos");
            return true;
        };
        b.get_cursor_pos = [this](int* x, int* y) {
            calls.push_back("get_cursor_pos");
            *x = *y = 100;
            return true;
        };
        b.mouse = [this](uint32_t) { calls.push_back("mouse"); };
        b.key = [this](uint16_t, bool) { calls.push_back("key"); };
        b.sleep = [](int) {};
        b.try_set_clipboard = [this](const std::wstring&) {
            calls.push_back("clipboard");
            return ClipboardAttempt();
        };
        return b;
    }
};

PrivilegeProbes UnreadableLevels() {
    PrivilegeProbes probes;
    probes.integrity_level = [](uint32_t) { return 0u; };
    return probes;
}

// A workbench window whose integrity level cannot be read, with every input the program
// attempts recorded: a readiness check has to move the pointer to learn whether input gets
// through.
struct UnreadableWorkbench {
    InputRecorder input;
    ScopedInputBackend backend{input.Backend()};
    ScopedPrivilegeProbes unreadable{UnreadableLevels()};
    HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, L"Static", L"鹿鸣集工作台", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300,
                                  nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
};

TEST_F(MainWindowRefresh, ARefreshLooksTheWorkbenchUpOnceAndNeverTouchesThePointer) {
    lookups_ = 0;
    MainWindow::Refresh();
    EXPECT_EQ(lookups_.load(), 1) << "no workbench: one lookup per refresh";
    EXPECT_TRUE(Contains(ItemText(kIdModeLines), L"未找到工作台窗口")) << WideToUtf8(ItemText(kIdModeLines));

    // A workbench whose integrity level cannot be read: the old readiness check moved the
    // pointer to find out whether input gets through, on every refresh.
    UnreadableWorkbench shown;
    InputRecorder& input = shown.input;
    workbench_ = shown.window;
    ASSERT_NE(workbench_, nullptr);
    lookups_ = 0;
    for (int i = 0; i < 3; ++i) MainWindow::Refresh();
    PumpMessagesFor(2000);  // the 800 ms timer refreshes too
    EXPECT_TRUE(input.calls.empty()) << input.calls.size() << " input calls, first " << input.calls.front();
    EXPECT_EQ(lookups_.load(), 1) << "found once and kept";
    EXPECT_TRUE(Contains(ItemText(kIdModeLines), L"完整性级别未知")) << WideToUtf8(ItemText(kIdModeLines));
    DestroyWindow(workbench_);
}

// The question before a start checks whether input gets through by moving the pointer. While a
// draft is being typed (its worker holds the input lock) that move would land in the typing:
// the question then says what is known without moving anything, and never waits for the lock.
TEST_F(MainWindowRefresh, TheStartQuestionMovesNoPointerWhileAnotherSequenceTypes) {
    UnreadableWorkbench shown;
    InputRecorder& input = shown.input;
    workbench_ = shown.window;
    ASSERT_NE(workbench_, nullptr);
    SignalEvent held, release;
    std::thread typing([&] {
        std::lock_guard<std::recursive_mutex> lock(SyntheticInputMutex());
        held.Set();
        release.Wait(10000);
    });
    ASSERT_TRUE(held.Wait(5000));
    answers_ = {IDNO};
    const ULONGLONG began = GetTickCount64();
    Click(kIdStart);
    EXPECT_LT(GetTickCount64() - began, 1000u) << "the question waited for the input lock";
    release.Set();
    typing.join();
    EXPECT_TRUE(input.calls.empty()) << input.calls.size() << " input calls, first " << input.calls.front();
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_TRUE(Contains(asked_[0].text, L"完整性级别未知")) << WideToUtf8(asked_[0].text);

    // Nobody types: the question may find out.
    answers_ = {IDNO};
    Click(kIdStart);
    EXPECT_NE(std::find(input.calls.begin(), input.calls.end(), "set_cursor_pos"), input.calls.end());
    DestroyWindow(workbench_);
}

// Counts the WM_SETTEXT messages the thread's windows receive.
int g_set_texts = 0;
LRESULT CALLBACK CountSetText(int code, WPARAM wparam, LPARAM lparam) {
    if (code == HC_ACTION && reinterpret_cast<const CWPSTRUCT*>(lparam)->message == WM_SETTEXT) ++g_set_texts;
    return CallNextHookEx(nullptr, code, wparam, lparam);
}

TEST_F(MainWindowLive, ARefreshThatFindsNothingNewSetsNoText) {
    MainWindow::Refresh();
    const int tips = Tray::LastShown().tip_changes;
    HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, CountSetText, nullptr, GetCurrentThreadId());
    ASSERT_NE(hook, nullptr);
    g_set_texts = 0;
    MainWindow::Refresh();
    MainWindow::Refresh();
    const int unchanged = g_set_texts;
    engine_->TogglePause(L"手动暂停");
    MainWindow::Refresh();
    const int after_pause = g_set_texts;
    UnhookWindowsHookEx(hook);
    EXPECT_EQ(unchanged, 0);
    EXPECT_EQ(after_pause, 1) << "only the status line changed";
    // A stopped engine's tip does not mention the pause: the icon is left alone.
    EXPECT_EQ(Tray::LastShown().tip_changes, tips);
    EXPECT_EQ(Tray::LastShown().tip, L"鹿鸣集客服助手 · 已停止");
}

// The main window with the real settings and update windows behind its hooks.
class MainWindowWithSettings : public MainWindowLive {
protected:
    void AdjustOptions(MainWindowOptions* options) override {
        options->hooks.ai_settings = AiSettingsDialog::ShowModal;
        options->hooks.update_window = [](HWND owner, Engine* engine) { UpdateWindow::ShowModal(owner, engine); };
    }
};

TEST_F(MainWindowWithSettings, AnExitWhileASettingsWindowIsOpenTouchesNoDestroyedWindow) {
    HWND window = MainWindow::Handle();
    // An alert that the refresh after the settings window would show as a balloon.
    engine_->RaiseUserAlert(L"工作台已掉线，请重新登录");
    const int balloons = Tray::LastShown().balloons;
    // The setup's exit request arrives while the AI settings window runs its own loop.
    PostMessageW(window, kExitRequestMessage, kExitRequestMagic, 0);
    MainWindow::OnCommand(kIdAiSettings, nullptr, BN_CLICKED);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(AiSettingsDialog::Handle(), nullptr);
    EXPECT_EQ(MainWindow::Handle(), nullptr);
    EXPECT_FALSE(Tray::IconAdded()) << "no icon for a window that is gone";
    EXPECT_EQ(Tray::LastShown().balloons, balloons);
    MSG quit = {};
    EXPECT_TRUE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << "the quit is left for the main loop";
}

void CALLBACK CloseUpdateWindow(HWND, UINT, UINT_PTR id, DWORD) {
    if (HWND update = UpdateWindow::Handle()) {
        KillTimer(nullptr, id);
        PostMessageW(update, WM_CLOSE, 0, 0);
    }
}

TEST_F(MainWindowWithSettings, ClosingTheUpdateWindowLeavesTheOwnerToTheAiWindowStillOpen) {
    HWND window = MainWindow::Handle();
    HWND ai = AiSettingsDialog::Open(window, engine_.get());
    ASSERT_NE(ai, nullptr);
    EXPECT_FALSE(IsWindowEnabled(window));
    // The update window, opened from the tray meanwhile, and closed again.
    const UINT_PTR timer = SetTimer(nullptr, 0, 300, CloseUpdateWindow);
    MainWindow::OnTrayCommand(kTrayUpdate);
    KillTimer(nullptr, timer);
    EXPECT_EQ(UpdateWindow::Handle(), nullptr);
    EXPECT_FALSE(IsWindowEnabled(window)) << "the AI settings window is still open";
    DestroyWindow(ai);
    EXPECT_TRUE(IsWindowEnabled(window));
}

// Stopping waits for nobody: the window says it is stopping and goes on with its messages while
// the engine thread finishes; an exit closes the window once every engine thread has ended.
TEST_F(MainWindowLive, StopAndExitNeverWaitForTheEngineThread) {
    for (const bool exit : {false, true}) {
        SCOPED_TRACE(exit ? "exit" : "stop");
        Close();
        // The engine thread stays in its workbench lookup until the gate opens: by the test
        // below, or after 3 s by itself, so a window that does wait is slow rather than stuck.
        testing_util::GatedLookup hold;
        std::shared_ptr<SignalEvent> gate = hold.gate;
        std::thread opener([gate] {
            gate->Wait(3000);
            gate->Set();
        });
        EngineOptions options;
        options.seam.find_window_by_title = hold.Lookup();
        Open(options);
        HWND window = MainWindow::Handle();
        engine_->Start();
        ASSERT_TRUE(engine_->IsRunning());
        ASSERT_TRUE(hold.entered->Wait(3000));

        const ULONGLONG began = GetTickCount64();
        if (exit) {
            MainWindow::Exit();
        } else {
            Click(kIdStop);
        }
        EXPECT_LT(GetTickCount64() - began, 1000u) << "the window waited for the engine thread";
        EXPECT_FALSE(engine_->IsRunning());
        PumpMessagesFor(500);
        EXPECT_TRUE(IsWindow(window));
        EXPECT_EQ(ItemText(kIdStatusLine), L"■ 正在停止…");
        asked_.clear();
        if (!exit) Click(kIdStart);
        EXPECT_TRUE(asked_.empty()) << "no start while the stop is under way";

        gate->Set();
        if (exit) {
            EXPECT_TRUE(PumpMessagesUntil([window] { return !IsWindow(window); }, 10000));
            EXPECT_TRUE(engine_->AllThreadsEnded());
        } else {
            EXPECT_TRUE(PumpMessagesUntil([] { return ItemText(kIdStatusLine) == L"■ 已停止"; }, 10000))
                << WideToUtf8(ItemText(kIdStatusLine));
            EXPECT_TRUE(engine_->FinishStop());
        }
        opener.join();
    }
}

// The immediate reconnect waits for the relogin guard and the input lock, which the watch and
// the engine thread hold while they click and type: a worker does that wait, not the window.
TEST_F(MainWindowLive, TheReconnectCommandLeavesTheWaitToAWorker) {
    SignalEvent held, release;
    std::thread holder([&] {
        std::lock_guard<std::recursive_mutex> lock(engine_->relogin_guard().Mutex());
        held.Set();
        release.Wait(3000);
    });
    ASSERT_TRUE(held.Wait(5000));
    const ULONGLONG began = GetTickCount64();
    MainWindow::OnTrayCommand(kTrayReconnect);
    EXPECT_LT(GetTickCount64() - began, 1000u) << "the window waited for the relogin guard";
    release.Set();
    EXPECT_TRUE(PumpMessagesUntil([] { return Tray::LastShown().balloon_title == L"客服助手 · 账号重连"; }, 10000));
    holder.join();
}

// The main window beside the workbench simulator, for drafts that are really typed.
class MainWindowSend : public MainWindowLive {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim_.Start()) << WideToUtf8(sim_.error());
        MainWindowLive::SetUp();
        JsonValue patch = JsonValue::MakeObject();
        JsonValue prompt = JsonValue::MakeObject();
        prompt.Set("enabled", JsonValue(false));
        patch.Set("service_prompt", prompt);
        patch.Set("send_delay_min", JsonValue(0.2));
        engine_->ApplyConfig(patch);
    }
    void TearDown() override {
        MainWindowLive::TearDown();
        ReleaseAllInputs();
        sim_.Stop();
    }

    // A draft for the buyer of conversation c1, which is open in the workbench.
    Draft DraftForC1(const std::wstring& reply) {
        EXPECT_TRUE(sim_.Command(L"open c1"));
        const Draft d = engine_->AddDraftFor(L"[鹿鸣旗舰店] 买家 c1：在吗", reply, L"云端没有回复", L"",
                                             DraftBuyer{L"lmj_c1", L"买家 c1", {}});
        MainWindow::Refresh();
        return d;
    }
    std::vector<sim::SimEvent> Sent() const { return sim_.EventsAfter(0, "sent"); }
    // The draft's send, asked as the user asks it; how long the command kept the window.
    ULONGLONG ConfirmSend() {
        answers_ = {IDYES};
        const ULONGLONG began = GetTickCount64();
        MainWindow::OnCommand(kIdSendDraft, nullptr, BN_CLICKED);
        return GetTickCount64() - began;
    }

    sim::WorkbenchSimClient sim_;
};

// The engine thread types into the workbench while the user sends a draft: the draft waits for
// the input lock on a worker, and the window goes on painting and answering meanwhile. It shows
// the send under way, takes no second one, and the draft goes out once the lock is free.
TEST_F(MainWindowSend, ASendWaitingForTheInputLockLeavesTheWindowPaintingAndAnswering) {
    const Draft d = DraftForC1(L"亲，在的，马上为您查询");
    HWND window = MainWindow::Handle();
    SignalEvent held, release, probe;
    std::thread holder([&] {
        std::lock_guard<std::recursive_mutex> input(SyntheticInputMutex());
        held.Set();
        release.Wait(10000);
    });
    ASSERT_TRUE(held.Wait(5000));
    // What the user would see, from outside the window's thread: a message answered within a
    // second, and the window painted again after it was damaged.
    std::atomic<bool> answered{false}, painted{false};
    std::thread prober([&] {
        probe.Wait(10000);
        SleepMs(300);
        DWORD_PTR result = 0;
        answered = SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_BLOCK, 1000, &result) != 0;
        InvalidateRect(window, nullptr, FALSE);
        for (int i = 0; i < 100 && !painted; ++i) {
            painted = GetUpdateRect(window, nullptr, FALSE) == FALSE;
            if (!painted) SleepMs(20);
        }
        release.Set();
    });
    probe.Set();
    EXPECT_LT(ConfirmSend(), 1000u) << "the window waited for the input lock";
    EXPECT_EQ(ItemText(kIdSendDraft), L"发送中…");
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(window, kIdSendDraft)));
    // A double-click on the draft meanwhile sends nothing more.
    SendMessageW(window, WM_COMMAND, MAKEWPARAM(kIdDraftList, LBN_DBLCLK),
                 reinterpret_cast<LPARAM>(GetDlgItem(window, kIdDraftList)));
    ASSERT_EQ(asked_.size(), 2u);
    EXPECT_EQ(asked_[1].text, L"上一条草稿还在发送，请等它发完再发下一条。");
    PumpMessagesUntil([&] { return release.IsSet(); }, 10000);
    prober.join();
    holder.join();
    EXPECT_TRUE(answered.load()) << "a message to the window went unanswered";
    EXPECT_TRUE(painted.load()) << "the damaged window was not painted again";

    // The lock is free: the draft goes out, once, into its buyer's conversation.
    EXPECT_TRUE(PumpMessagesUntil([] { return ItemText(kIdSendDraft) == L"发送选中"; }, 15000));
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(window, kIdSendDraft)));
    PumpMessagesFor(500);
    const std::vector<sim::SimEvent> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Field("conv"), L"c1");
    EXPECT_EQ(sent[0].Field("text"), d.reply);
    EXPECT_EQ(engine_->AllDrafts()[0].status, L"sent");
    EXPECT_EQ(engine_->GetSnapshot().counters[kCounterReplied], 1);
    EXPECT_EQ(asked_.size(), 2u) << "no failure reported";
}

// The pause after a paste (send_delay_min) may last minutes: the window does not wait for it,
// and an exit during it ends within a few seconds, the draft counted as sent (it was typed).
TEST_F(MainWindowSend, TheSendDelayDoesNotHoldTheWindowAndAnExitDuringItEndsSoon) {
    JsonValue patch = JsonValue::MakeObject();
    patch.Set("send_delay_min", JsonValue(30.0));
    engine_->ApplyConfig(patch);
    const Draft d = DraftForC1(L"亲，今天下单明天发");
    HWND window = MainWindow::Handle();
    EXPECT_LT(ConfirmSend(), 1000u) << "the window waited for the send";
    ASSERT_TRUE(PumpMessagesUntil([this] { return !Sent().empty(); }, 15000));
    PumpMessagesFor(300);
    EXPECT_EQ(ItemText(kIdSendDraft), L"发送中…") << "the pause after the paste is under way";

    const ULONGLONG exit_began = GetTickCount64();
    MainWindow::Exit();
    EXPECT_TRUE(PumpMessagesUntil([window] { return !IsWindow(window); }, 8000)) << "the exit waited for the pause";
    EXPECT_LT(GetTickCount64() - exit_began, 8000u);
    EXPECT_TRUE(engine_->AllThreadsEnded());
    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_EQ(Sent()[0].Field("text"), d.reply);
    EXPECT_EQ(engine_->AllDrafts()[0].status, L"sent");
    EXPECT_EQ(engine_->GetSnapshot().counters[kCounterReplied], 1);
    EXPECT_EQ(asked_.size(), 1u) << "no failure reported";
}

// The menu the tray shows, read from the real popup, and the item the keys pick.
struct MenuRun {
    std::vector<std::wstring> texts;  // "-" for a separator, "(grey)" appended when greyed
    std::vector<UINT> keys;           // pressed once the menu is open
    bool opened = false;
};
MenuRun* g_menu_run = nullptr;

void CALLBACK ReadAndPickMenu(HWND, UINT, UINT_PTR id, DWORD) {
    HWND popup = FindWindowW(L"#32768", nullptr);
    if (popup == nullptr || g_menu_run == nullptr || g_menu_run->opened) return;
    KillTimer(nullptr, id);
    g_menu_run->opened = true;
    HMENU menu = reinterpret_cast<HMENU>(SendMessageW(popup, MN_GETHMENU, 0, 0));
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
        wchar_t text[128] = {};
        const UINT state = GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION);
        if (state & MF_SEPARATOR) {
            g_menu_run->texts.push_back(L"-");
            continue;
        }
        GetMenuStringW(menu, static_cast<UINT>(i), text, 128, MF_BYPOSITION);
        g_menu_run->texts.push_back(std::wstring(text) + ((state & MF_GRAYED) ? L"(grey)" : L""));
    }
    for (UINT key : g_menu_run->keys) PostMessageW(popup, WM_KEYDOWN, key, 0);
}

// Right-clicks the tray icon and answers the menu with the keys.
MenuRun OpenTrayMenu(std::vector<UINT> keys) {
    MenuRun run;
    run.keys = std::move(keys);
    g_menu_run = &run;
    const UINT_PTR timer = SetTimer(nullptr, 0, 100, ReadAndPickMenu);
    SendMessageW(MainWindow::Handle(), kMsgTrayCallback, 1, WM_RBUTTONUP);
    KillTimer(nullptr, timer);
    g_menu_run = nullptr;
    return run;
}

TEST_F(MainWindowLive, ClosesToTheTrayAndTheTrayMenuDoesWhatItSays) {
    HWND window = MainWindow::Handle();
    ASSERT_TRUE(Tray::IconAdded());
    MainWindow::Refresh();
    EXPECT_EQ(Tray::LastShown().tip, L"鹿鸣集客服助手 · 已停止");

    // Close: hidden, the engine untouched, the notice once.
    SendMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(window));
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_EQ(Tray::LastShown().balloon_title, L"仍在后台运行");
    const int balloons = Tray::LastShown().balloons;
    // A double-click on the icon brings it back; the second close gives no second notice.
    SendMessageW(window, kMsgTrayCallback, 1, WM_LBUTTONDBLCLK);
    EXPECT_TRUE(IsWindowVisible(window));
    SendMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_EQ(Tray::LastShown().balloons, balloons);

    // The real menu: its items with the engine stopped; the first item shows the window.
    const MenuRun shown = OpenTrayMenu({VK_DOWN, VK_RETURN});
    ASSERT_TRUE(shown.opened);
    const std::vector<std::wstring> expected = {L"显示主界面",
                                                L"-",
                                                L"■ 已停止 · 全自动(grey)",
                                                L"开始自动回复",
                                                L"-",
                                                L"触发方式…",
                                                L"捕获弹窗 / 定位聊天区…",
                                                L"耀林云智能客服设置…",
                                                L"检查更新 / 升级…",
                                                L"立即重连（工作台掉线时）",
                                                L"回复设置（延迟秒数）…",
                                                L"防息屏：已关闭（点此开启）",
                                                L"重新载入配置",
                                                L"-",
                                                L"退出客服助手"};
    EXPECT_EQ(shown.texts, expected);
    EXPECT_TRUE(IsWindowVisible(window));

    // Commands by id, as the menu hands them on.
    answers_ = {IDNO};
    MainWindow::OnTrayCommand(kTrayToggleRun);  // stopped, mode auto: the question, then nothing
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_EQ(asked_[0].caption, L"确认开启全自动");
    EXPECT_FALSE(engine_->IsRunning());

    MainWindow::OnTrayCommand(kTrayPreventSleep);
    EXPECT_TRUE(engine_->PreventSleepEnabled());
    EXPECT_TRUE(Saved()->GetBool("system.prevent_sleep", false));
    EXPECT_EQ(Tray::LastShown().balloon_title, L"客服助手 · 防息屏");
    EXPECT_TRUE(StartsWith(Tray::LastShown().balloon_text, L"已开启：阻止系统因空闲自动息屏"));
    MainWindow::OnTrayCommand(kTrayPreventSleep);
    EXPECT_FALSE(engine_->PreventSleepEnabled());
    EXPECT_EQ(Tray::LastShown().balloon_text, L"已关闭：恢复 Windows 原有电源策略。");

    // No logged-out dialog on screen: a warning balloon with the engine's words, once the
    // engine's worker has looked.
    MainWindow::OnTrayCommand(kTrayReconnect);
    EXPECT_TRUE(PumpMessagesUntil([] { return Tray::LastShown().balloon_title == L"客服助手 · 账号重连"; }, 10000));
    EXPECT_EQ(Tray::LastShown().balloon_text, L"当前没有登录失效弹窗，无需重连");
    EXPECT_EQ(Tray::LastShown().balloon_kind, kBalloonWarning);

    asked_.clear();
    MainWindow::OnTrayCommand(kTrayProbeRegion);
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_EQ(asked_[0].caption, L"捕获弹窗");
    EXPECT_TRUE(StartsWith(asked_[0].text, L"已抓取右下角弹窗检测区：\n\n检测区 (")) << WideToUtf8(asked_[0].text);

    // Reload takes what was written to config.json behind the window's back.
    Config outside(config_path_);
    outside.Load();
    outside.Set("close_to_tray", JsonValue(false));
    ASSERT_TRUE(outside.Save());
    EXPECT_TRUE(MainWindow::CloseToTrayEnabled());
    MainWindow::OnTrayCommand(kTrayReload);
    EXPECT_FALSE(MainWindow::CloseToTrayEnabled());

    // Exit from the menu (the last item): no question although closing would ask one now.
    asked_.clear();
    const MenuRun exited = OpenTrayMenu({VK_UP, VK_RETURN});
    ASSERT_TRUE(exited.opened);
    EXPECT_TRUE(asked_.empty());
    EXPECT_TRUE(PumpMessagesUntil([window] { return !IsWindow(window); }, 10000)) << "closed once the engine ended";
    EXPECT_FALSE(Tray::IconAdded());
}

}  // namespace
}  // namespace lmj
