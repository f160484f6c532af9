// The update window driven as a user would: it runs on a UI thread of its own while the test
// clicks its buttons and types into its fields with window messages. Checks read a local
// manifest; the updater launch is a stand-in that records its command line.
#include "shell/update_window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/config.h"
#include "core/json_value.h"
#include "core/log.h"
#include "core/text_util.h"
#include "core/version.h"
#include "engine/engine.h"
#include "shell_test_util.h"
#include "update/sha256.h"
#include "update/update_jobs.h"
#include "update/update_settings.h"
#include "update/update_state.h"

namespace lmj {
namespace {

// Runs the real update window on a second thread while the test thread works its controls with
// SendMessageW, which returns once the window has handled the message. SetUp replaces the paths,
// the updater launch, the thread start and the message box, so a check reads a manifest in the
// test folder and nothing is really launched. Checks and installs run on threads of their own, so
// their end is awaited by polling the window. The config file and its path must be settled before
// Open, and the window's thread must end before the hooks are removed.
bool WaitUntil(int timeout_ms, const std::function<bool()>& done) {
    // Only the sleeps are counted, so the time spent in done() comes on top. With 10000 the
    // condition is tried 201 times here and once more after the loop.
    for (int waited = 0; waited <= timeout_ms; waited += 50) {
        if (done()) return true;
        Sleep(50);
    }
    return done();
}

// Thread starts held back by the test (a check that stays "running" until released).
struct HeldThreads {
    // Guards both fields below, because the test changes them while StartOrHold may be running on
    // another thread.
    std::mutex mutex;
    std::vector<std::pair<LPTHREAD_START_ROUTINE, void*>> held;
    bool hold = false;
};
// StartOrHold has no access to the fixture and reaches the held starts through this one object. It
// outlives each test, so SetUp has to empty it.
HeldThreads& Held() {
    static HeldThreads held;
    return held;
}
// A held start also returns true, so the caller takes the thread as started. Its work stays undone
// until the test calls the stored routine with its argument.
bool StartOrHold(LPTHREAD_START_ROUTINE routine, void* argument) {
    {
        std::lock_guard<std::mutex> lock(Held().mutex);
        if (Held().hold) {
            Held().held.emplace_back(routine, argument);
            return true;
        }
    }
    HANDLE thread = CreateThread(nullptr, 0, routine, argument, 0, nullptr);
    if (thread == nullptr) return false;
    // Closing the handle does not end the thread. Nobody can join it afterwards, so its end shows
    // only in the window or in UpdateState.
    CloseHandle(thread);
    return true;
}

class UpdateWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = shell_testing::FreshFolder(L"update_window");
        config_path_ = PathJoin(dir_, L"config.json");
        EnsureDirectory(PathJoin(dir_, L"logs"));
        SetLogDirectoryForTesting(PathJoin(dir_, L"logs"));
        // The release: a manifest beside its package.
        package_ = std::string("MZ") + std::string(300000, 'p');
        // The same bytes stay in package_, from which WriteManifest takes the hash. Changing the
        // file alone would make the download fail its check.
        WriteFileBytes(PathJoin(dir_, L"app.exe"), package_);
        WriteFileBytes(PathJoin(dir_, L"stub.exe"), "MZ stub");

        hooks_.config_path = config_path_;
        hooks_.check_env.state_path = PathJoin(dir_, L"logs\\update_state.json");
        hooks_.check_env.base_dir = dir_;
        hooks_.work_dir = PathJoin(dir_, L"work");
        hooks_.launch.exe_path = PathJoin(dir_, L"stub.exe");
        // This number becomes part of the command file's name, cmd_4242.json, which the install
        // test reads.
        hooks_.launch.pid = 4242;
        hooks_.launch.log_dir = PathJoin(dir_, L"logs");
        hooks_.launch.start = [this](const std::wstring& line, const std::wstring&) {
            std::lock_guard<std::mutex> lock(launched_mutex_);
            launched_.push_back(line);
            return true;
        };
        hooks_.start_thread = StartOrHold;
        // Hands over the address of a member, so TearDown has to clear it before the fixture is
        // destroyed.
        SetUpdateJobHooksForTesting(&hooks_);
        {
            std::lock_guard<std::mutex> lock(Held().mutex);
            Held().hold = false;
            Held().held.clear();
        }
        UpdateWindow::SetMessageBoxForTesting(
            [this](HWND, const std::wstring& text, const std::wstring& caption, UINT) {
                std::lock_guard<std::mutex> lock(boxes_mutex_);
                boxes_.push_back(caption + L"|" + text);
                // Read when the box comes up, so a test sets its answer before the click that
                // leads to the question.
                return answer_.load();
            });
    }
    void TearDown() override {
        // Comes first: until its thread has ended, the window may still use the box and the job
        // hooks removed below.
        Close();
        UpdateWindow::SetMessageBoxForTesting(nullptr);
        SetUpdateJobHooksForTesting(nullptr);
        SetLogDirectoryForTesting(L"");
    }

    // The url is relative and names the package beside the manifest. The version goes into the
    // JSON without escaping, so it must not contain quotes or backslashes.
    void WriteManifest(const std::string& version, bool mandatory) {
        WriteFileBytes(PathJoin(dir_, L"update.json"),
                       "{\"version\":\"" + version + "\",\"url\":\"app.exe\",\"sha256\":\"" + Sha256Hex(package_) +
                           "\",\"mandatory\":" + (mandatory ? "true" : "false") + "}");
    }
    void WriteConfig(const std::wstring& url) {
        Config config(config_path_);
        config.Load();
        config.Set("update.url", JsonValue(url));
        config.Set("update.check_interval_hours", JsonValue(6));
        config.Set("update.skipped_version", JsonValue(std::wstring()));
        // A key the window does not edit; the save test reads it back to see that saving keeps it.
        config.Set("merchant_note", JsonValue(L"keep"));
        ASSERT_TRUE(config.Save());
    }

    // Opens the window on its own UI thread.
    void Open() {
        EngineOptions options;
        options.config_path = config_path_;
        options.data_dir = dir_;
        // The engine gets config_path_ at this point, so a test that writes the config or changes
        // the path does it before Open.
        engine_.reset(new Engine(options));
        // ShowModal returns only when the window has closed. It needs its own thread so that its
        // message loop runs while the test sends clicks.
        ui_ = std::thread([this] { UpdateWindow::ShowModal(nullptr, engine_.get()); });
        ASSERT_TRUE(WaitUntil(10000, [] { return UpdateWindow::Handle() != nullptr; }));
        window_ = UpdateWindow::Handle();
        ASSERT_TRUE(WaitUntil(5000, [this] { return IsWindowVisible(window_) != FALSE; }));
    }
    void Close() {
        // False when the window was never opened or the test has already joined the thread, as the
        // install test does.
        if (ui_.joinable()) {
            answer_ = IDOK;
            // Posted and not sent, so the call does not wait for the window; the join below does.
            // A window that has already closed itself gets no message.
            if (IsWindow(window_)) PostMessageW(window_, WM_COMMAND, kUpdIdClose, 0);
            ui_.join();
        }
        // Released only after the join, because ShowModal works with a plain pointer to the
        // engine.
        engine_.reset();
    }

    // The click has been handled when this returns, so its direct effects can be checked on the
    // next line. Work passed to another thread still needs WaitUntil.
    void Click(int id) { SendMessageW(window_, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); }
    HWND Item(int id) { return GetDlgItem(window_, id); }
    void Type(int id, const std::wstring& text) {
        SendMessageW(Item(id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    }
    std::wstring Text(int id) {
        // Room for 2047 characters and the terminating null; a longer text is cut off.
        wchar_t text[2048] = {};
        SendMessageW(Item(id), WM_GETTEXT, 2048, reinterpret_cast<LPARAM>(text));
        return text;
    }
    // The log box as the window set it (its CR LF back to LF).
    std::wstring Log() {
        std::wstring out;
        for (wchar_t c : Text(kUpdIdLog)) {
            if (c != L'\r') out += c;
        }
        return out;
    }
    // BM_SETCHECK sets the mark without sending the click notice, so the window learns of it only
    // when it reads the box.
    void Tick(int id, bool on) { SendMessageW(Item(id), BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0); }
    bool Ticked(int id) { return SendMessageW(Item(id), BM_GETCHECK, 0, 0) == BST_CHECKED; }
    bool Enabled(int id) { return IsWindowEnabled(Item(id)) != FALSE; }
    // Copies under the lock, so the caller can look at the list while the window adds to it.
    std::vector<std::wstring> Boxes() {
        std::lock_guard<std::mutex> lock(boxes_mutex_);
        return boxes_;
    }
    std::string NativeLog() {
        SetLogDirectoryForTesting(PathJoin(dir_, L"logs"));  // closes the log file
        return ReadFileBytes(PathJoin(dir_, L"logs\\native.log"));
    }
    // Loads the file anew each time, so it shows what was written and not what the window or the
    // engine holds in memory.
    UpdateSettings Saved() { return UpdateSettings::Load(config_path_); }
    // Clicks "立即检查" and waits for the answer.
    void CheckNow() {
        Click(kUpdIdCheck);
        // The window disables the button while it handles the click, so finding it enabled again
        // means that the check has reported back.
        ASSERT_TRUE(WaitUntil(10000, [this] { return Enabled(kUpdIdCheck); })) << WideToUtf8(Log());
    }

    std::wstring dir_;
    std::wstring config_path_;
    std::string package_;
    UpdateJobHooks hooks_;
    std::unique_ptr<Engine> engine_;
    std::thread ui_;
    HWND window_ = nullptr;
    // Atomic because the test sets it while the window's thread may be reading it.
    std::atomic<int> answer_{IDYES};
    std::mutex boxes_mutex_;
    std::vector<std::wstring> boxes_;
    std::mutex launched_mutex_;
    std::vector<std::wstring> launched_;
};

TEST_F(UpdateWindowTest, SavingKeepsTheIntervalInRangeAndAsksBeforeAutomaticInstall) {
    WriteConfig(L"");
    Open();
    EXPECT_EQ(Text(kUpdIdVersion), VersionLabel());
    EXPECT_EQ(Text(kUpdIdStatus), L"（还没检查）");
    EXPECT_EQ(Text(kUpdIdInterval), L"6");
    EXPECT_FALSE(Enabled(kUpdIdInstall));
    EXPECT_FALSE(Enabled(kUpdIdSkip));
    EXPECT_TRUE(StartsWith(Log(), L"当前版本：" + VersionLabel() + L"\n\n用法："));

    const struct {
        const wchar_t* typed;
        // The range is 1 to 720: 0, -5 and an empty field give 1, 99999 gives 720, and the blanks
        // around 12 are dropped. The field then shows the number saved.
        int saved;
    } intervals[] = {{L"0", 1}, {L"-5", 1}, {L"", 1}, {L"99999", 720}, {L" 12 ", 12}};
    for (const auto& c : intervals) {
        Type(kUpdIdInterval, c.typed);
        Click(kUpdIdSave);
        EXPECT_EQ(Saved().check_interval_hours, c.saved) << WideToUtf8(c.typed);
        EXPECT_EQ(Text(kUpdIdInterval), std::to_wstring(c.saved)) << WideToUtf8(c.typed);
    }

    // Automatic install ticked, then "No" to the question: saved off and unticked.
    Type(kUpdIdSource, L"  C:\\发布\\update.json  ");
    Tick(kUpdIdAutoInstall, true);
    answer_ = IDNO;
    Click(kUpdIdSave);
    EXPECT_FALSE(Ticked(kUpdIdAutoInstall));
    EXPECT_FALSE(Saved().auto_install);
    // Answering No drops only the automatic install. The source typed for the same save is stored,
    // without its outer blanks.
    EXPECT_EQ(Saved().url, L"C:\\发布\\update.json");
    ASSERT_FALSE(Boxes().empty());
    EXPECT_TRUE(StartsWith(Boxes().back(), L"全自动升级|已勾选「发现新版直接升级」。"));
    EXPECT_NE(NativeLog().find(WideToUtf8(L"自动更新设置已保存：源=C:\\发布\\update.json，自动安装=关")),
              std::string::npos);
    EXPECT_TRUE(StartsWith(Log(), L"✓ 设置已保存并生效。"));

    // "Yes" keeps it; the keys outside the window stay in the file.
    Tick(kUpdIdAutoInstall, true);
    answer_ = IDYES;
    Click(kUpdIdSave);
    EXPECT_TRUE(Saved().auto_install);
    EXPECT_TRUE(engine_->config().GetBool("update.auto_install", false));  // the engine reloaded
    Config config(config_path_);
    config.Load();
    EXPECT_EQ(config.GetString("merchant_note", L""), L"keep");
}

TEST_F(UpdateWindowTest, ASaveOrSkipThatCannotBeWrittenSaysSo) {
    // config.json in a folder that does not exist: nothing can be written.
    config_path_ = PathJoin(PathJoin(dir_, L"missing"), L"config.json");
    Open();
    Type(kUpdIdSource, L"https://updates.example.com/update.json");
    Click(kUpdIdSave);
    EXPECT_TRUE(StartsWith(Log(), L"✗ 未能写入 config.json：设置没有保存，也没有生效。")) << WideToUtf8(Log());
    EXPECT_EQ(Log().find(L"✓"), std::wstring::npos);
    EXPECT_NE(NativeLog().find(WideToUtf8(L"自动更新设置保存失败")), std::string::npos);
    // The engine still has no url, so the failed save has not changed the running settings either.
    EXPECT_EQ(engine_->config().GetString("update.url", L""), L"");

    {
        // No check runs in this test, so the offer is put straight into the shared state, from
        // which the skip takes its version.
        UpdateState& state = UpdateState::Get();
        std::lock_guard<std::mutex> lock(state.mutex);
        state.last_result.type = kUpdateAvailable;
        state.last_result.info.version = L"1.2.41";
    }
    // The command goes to the window itself, so it arrives whether or not the button is enabled.
    Click(kUpdIdSkip);
    EXPECT_TRUE(StartsWith(Log(), L"✗ 未能写入 config.json：没有跳过 v1.2.41")) << WideToUtf8(Log());
    EXPECT_EQ(engine_->config().GetString("update.skipped_version", L""), L"");
}

TEST_F(UpdateWindowTest, ACheckOffersTheVersionWhichCanBeSkippedOrInstalled) {
    WriteConfig(PathJoin(dir_, L"update.json"));

    // Up to date: the status stays, nothing to install.
    WriteManifest("1.2.40", false);
    Open();
    CheckNow();
    EXPECT_NE(
        Log().find(L"\n\n---- 状态 ----\n当前版本：" + VersionLabel() + L"\n更新源：" + PathJoin(dir_, L"update.json")),
        std::wstring::npos)
        << WideToUtf8(Log());
    EXPECT_EQ(Text(kUpdIdStatus), L"（还没检查）");
    EXPECT_FALSE(Enabled(kUpdIdInstall));

    // A mandatory newer version.
    WriteManifest("1.2.41", true);
    CheckNow();
    EXPECT_EQ(Text(kUpdIdStatus), L"1.2.41 · 重要更新");
    EXPECT_TRUE(Enabled(kUpdIdInstall));
    EXPECT_TRUE(Enabled(kUpdIdSkip));

    Click(kUpdIdSkip);
    // Saved reads the file and config() the running engine; a skip has to reach both.
    EXPECT_EQ(Saved().skipped_version, L"1.2.41");
    EXPECT_EQ(engine_->config().GetString("update.skipped_version", L""), L"1.2.41");
    EXPECT_TRUE(StartsWith(Log(), L"已跳过 v1.2.41。"));

    // While a check runs the window refuses to close and to start another one.
    {
        std::lock_guard<std::mutex> lock(Held().mutex);
        // Must be set before the click, because the click is what asks for the thread.
        Held().hold = true;
    }
    Click(kUpdIdCheck);
    EXPECT_FALSE(Enabled(kUpdIdCheck));
    answer_ = IDOK;
    SendMessageW(window_, WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(window_));
    EXPECT_EQ(Boxes().back(), L"请稍候|升级操作正在进行，请等它结束再关闭窗口。");
    std::pair<LPTHREAD_START_ROUTINE, void*> held;
    {
        std::lock_guard<std::mutex> lock(Held().mutex);
        // Switched off and emptied so that the next check and the install get real threads. The
        // lock ends with this block, before the held routine is called.
        Held().hold = false;
        ASSERT_EQ(Held().held.size(), 1u);
        held = Held().held.front();
        Held().held.clear();
    }
    held.first(held.second);  // the check runs now and reports to the window
    ASSERT_TRUE(WaitUntil(10000, [this] { return Enabled(kUpdIdCheck); }));

    // The result changed under the window: nothing to install any more.
    {
        UpdateState& state = UpdateState::Get();
        std::lock_guard<std::mutex> lock(state.mutex);
        state.last_result.type = kUpdateUpToDate;
    }
    // The window reads the shared result again at the click and does not rely on the offer it
    // showed earlier.
    Click(kUpdIdInstall);
    EXPECT_EQ(Log(), L"还没有可安装的新版本，请先点「立即检查」。");

    // Install the offered version: confirmed, downloaded, verified, updater started, closed.
    CheckNow();
    answer_ = IDYES;
    Click(kUpdIdInstall);
    // The version was skipped above, yet the new check offers this mandatory update again and it
    // can be installed.
    EXPECT_TRUE(StartsWith(Boxes().back(), L"确认升级|即将升级到 v1.2.41（当前 1.2.40）。"));
    // The window closes itself once the updater has been started, so its disappearance marks the
    // end of the install.
    ASSERT_TRUE(WaitUntil(15000, [this] { return !IsWindow(window_); }))
        << WideToUtf8(Log()) << "|" << WideToUtf8(UpdateState::Get().LastInstall().message) << "|"
        << UpdateState::Get().IsBusy();
    // After this join ui_ is no longer joinable, so Close in TearDown does not wait for the thread
    // again.
    ui_.join();
    std::lock_guard<std::mutex> lock(launched_mutex_);
    ASSERT_EQ(launched_.size(), 1u);
    EXPECT_NE(launched_[0].find(L"--apply-update"), std::wstring::npos);
    EXPECT_NE(ReadFileBytes(PathJoin(hooks_.work_dir, L"cmd_4242.json")).find("\"1.2.41\""), std::string::npos);
}

}  // namespace
}  // namespace lmj
