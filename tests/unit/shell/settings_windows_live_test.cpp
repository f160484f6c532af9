// The reply settings and AI settings windows under Xvfb, driven through their controls: what
// they show, what Save writes into config.json (secrets protected, every other key kept), the
// connection tests against the loopback fake, and how each window ends its own message loop.
// Screenshots for a person to look at go to <build>\screens.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/cloud_fake_client.h"
#include "common/message_pump.h"
#include "core/config.h"
#include "core/log.h"
#include "core/text_util.h"
#include "engine/engine.h"
#include "shell/ai_settings_window.h"
#include "shell/reply_settings_window.h"
#include "shell/shell_test_util.h"
#include "ui/ui_kit.h"
#include "workbench/bitmap.h"

namespace lmj {
namespace {

using testing_util::CloudFakeClient;
using testing_util::CloudFakePort;

void SaveScreenshot(HWND window, const std::wstring& name) {
    testing_util::PumpMessagesFor(200);  // what the test typed is painted first
    RECT r = {};
    GetWindowRect(window, &r);
    const Bitmap picture = CaptureRegion(ScreenRect{r.left, r.top, r.right - r.left, r.bottom - r.top});
    ASSERT_TRUE(picture.IsValid());
    const std::wstring dir = PathJoin(LMJ_BUILD_DIR_W, L"screens");
    EnsureDirectory(dir);
    EXPECT_TRUE(Bitmap::SaveBmp(picture, PathJoin(dir, name + L".bmp")));
}

bool PumpUntil(const std::function<bool()>& done, int timeout_ms) {
    const DWORD end = GetTickCount() + timeout_ms;
    while (!done()) {
        if (static_cast<LONG>(end - GetTickCount()) <= 0) return false;
        testing_util::PumpMessagesFor(20);
    }
    return true;
}

void Click(HWND window, int id) {
    HWND control = GetDlgItem(window, id);
    ASSERT_NE(control, nullptr) << id;
    SendMessageW(control, BM_CLICK, 0, 0);
}

std::wstring Text(HWND window, int id) {
    wchar_t text[512] = {};
    GetDlgItemTextW(window, id, text, 512);
    return text;
}

bool Checked(HWND window, int id) { return IsDlgButtonChecked(window, id) == BST_CHECKED; }

void SetText(HWND window, int id, const std::wstring& text) {
    ASSERT_TRUE(SetDlgItemTextW(window, id, text.c_str())) << id;
}

JsonValue ReadJson(const std::wstring& path) {
    std::string error;
    JsonValue v = JsonValue::Parse(ReadFileBytes(path), &error);
    EXPECT_TRUE(error.empty()) << error;
    return v;
}

// The WM_QUIT the window's loop met is in the queue again, with its exit code.
int TakeQuitCode() {
    MSG msg;
    if (!PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) return -1;
    return static_cast<int>(msg.wParam);
}

class LogInto {
public:
    explicit LogInto(const std::wstring& dir) : dir_(dir) { SetLogDirectoryForTesting(dir); }
    ~LogInto() { SetLogDirectoryForTesting(L""); }
    // The log keeps its file open; closing it first lets the test read it.
    std::string Contents() const {
        SetLogDirectoryForTesting(dir_);
        return ReadFileBytes(PathJoin(dir_, L"native.log"));
    }

private:
    std::wstring dir_;
};

// ---- reply settings ------------------------------------------------------------------------

TEST(ReplySettingsWindow, FilledThroughItsControlsAndSaved) {
    const std::wstring dir = shell_testing::FreshFolder(L"reply_settings");
    const std::wstring path = PathJoin(dir, L"config.json");
    WriteFileBytes(path,
                   "{\"reply_delay_sec\":2.6,\"mode\":\"manual\",\"custom\":{\"x\":1},"
                   "\"yorin\":{\"agent_reply_enabled\":true,\"visitor_prefix\":\"shop9\"}}");
    LogInto log(dir);
    Config config(path);
    config.Load();

    HWND window = ReplySettingsDialog::Open(nullptr, &config);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(ReplySettingsDialog::Open(nullptr, &config), nullptr) << "one window at a time";
    testing_util::PumpMessagesFor(200);
    EXPECT_EQ(Text(window, kIdReplyDelay), L"3");
    EXPECT_FALSE(Checked(window, kIdSkipIfOthersReplied));
    EXPECT_TRUE(Checked(window, kIdAgentReplyRelay));
    EXPECT_EQ(Text(window, kIdSkipIfOthersReplied), L"其他客服/机器人已回复时不再重复回复");

    SetText(window, kIdReplyDelay, L"45");
    Click(window, kIdSkipIfOthersReplied);
    Click(window, kIdAgentReplyRelay);
    testing_util::PumpMessagesFor(200);
    SaveScreenshot(window, L"reply_settings");
    Click(window, kIdReplySave);
    ASSERT_TRUE(PumpUntil([] { return ReplySettingsDialog::Handle() == nullptr; }, 3000));

    const JsonValue saved = ReadJson(path);
    EXPECT_EQ(saved.Get("reply_delay_sec").Dump(), "45");
    EXPECT_TRUE(saved.Get("reply").Get("skip_if_others_replied").boolean);
    EXPECT_FALSE(saved.Get("yorin").Get("agent_reply_enabled").boolean);
    EXPECT_EQ(saved.Get("mode").str, "manual");
    EXPECT_EQ(saved.Get("custom").Dump(), "{\"x\":1}");
    EXPECT_EQ(saved.Get("yorin").Get("visitor_prefix").str, "shop9");
    EXPECT_NE(log.Contents().find("回复设置已保存：延迟 45 秒，他人已回复则跳过，坐席回复转发=关"), std::string::npos);
}

TEST(ReplySettingsWindow, AbsentKeysMissingControlsEscapeAndQuit) {
    const std::wstring missing_dir = shell_testing::FreshFolder(L"reply_settings_missing");
    const std::wstring missing_path = PathJoin(missing_dir, L"config.json");
    WriteFileBytes(missing_path, "{\"yorin\":{\"agent_reply_enabled\":true}}");
    Config missing_config(missing_path);
    missing_config.Load();
    HWND window = ReplySettingsDialog::Open(nullptr, &missing_config);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(Text(window, kIdReplyDelay), L"3");  // what the engine waits without the key
    // A check box that is gone must not read as "unchecked" and switch the relay off.
    DestroyWindow(GetDlgItem(window, kIdAgentReplyRelay));
    SetText(window, kIdReplyDelay, L"");
    ReplySettingsDialog::Save(window);
    // Another loop took the closing message: the window's own loop does not wait for it.
    ASSERT_TRUE(PumpUntil([] { return ReplySettingsDialog::Handle() == nullptr; }, 3000));
    ReplySettingsDialog::RunLoop();
    const JsonValue saved = ReadJson(missing_path);
    EXPECT_EQ(saved.Get("reply_delay_sec").Dump(), "5");
    EXPECT_TRUE(saved.Get("yorin").Get("agent_reply_enabled").boolean);

    // Escape in any window of the thread closes it without saving; a quit is passed on.
    const std::wstring dir = shell_testing::FreshFolder(L"reply_settings_loop");
    const std::wstring path = PathJoin(dir, L"config.json");
    const std::string original = "{\"reply_delay_sec\":7}";
    WriteFileBytes(path, original);
    Config config(path);
    config.Load();

    window = ReplySettingsDialog::Open(nullptr, &config);
    ASSERT_NE(window, nullptr);
    SetText(window, kIdReplyDelay, L"99");
    // A second request while it is open brings it to the front and returns at once.
    ReplySettingsDialog::ShowModal(nullptr, nullptr);
    EXPECT_EQ(ReplySettingsDialog::Handle(), window);
    PostMessageW(GetDlgItem(window, kIdReplyDelay), WM_KEYDOWN, VK_ESCAPE, 0);
    ReplySettingsDialog::RunLoop();
    EXPECT_EQ(ReplySettingsDialog::Handle(), nullptr);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(ReadFileBytes(path), original);
    EXPECT_EQ(TakeQuitCode(), -1);

    window = ReplySettingsDialog::Open(nullptr, &config);
    ASSERT_NE(window, nullptr);
    PostQuitMessage(7);
    ReplySettingsDialog::RunLoop();
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(TakeQuitCode(), 7);
    EXPECT_EQ(ReadFileBytes(path), original);
}

// Every settings window opens in the middle of the work area, the reply settings window too.
TEST(SettingsWindows, OpenCentredInTheWorkArea) {
    const std::wstring dir = shell_testing::FreshFolder(L"settings_centred");
    WriteFileBytes(PathJoin(dir, L"config.json"), "{}");
    EngineOptions options;
    options.config_path = PathJoin(dir, L"config.json");
    options.data_dir = dir;
    Engine engine(options);
    // A work area away from the screen's corner: a default position cannot pass for centred.
    const RECT work = {200, 100, 1500, 1000};
    struct Restore {
        ~Restore() { SetWorkAreaForTesting(nullptr); }
    } restore;
    SetWorkAreaForTesting(&work);
    const struct {
        const char* name;
        std::function<HWND()> open;
    } windows[] = {
        {"reply settings", [&engine] { return ReplySettingsDialog::Open(nullptr, &engine.config()); }},
        {"AI settings", [&engine] { return AiSettingsDialog::Open(nullptr, &engine); }},
    };
    for (const auto& w : windows) {
        SCOPED_TRACE(w.name);
        HWND window = w.open();
        ASSERT_NE(window, nullptr);
        RECT r = {};
        GetWindowRect(window, &r);
        EXPECT_EQ(r.left, work.left + (work.right - work.left - (r.right - r.left)) / 2);
        EXPECT_EQ(r.top, work.top + (work.bottom - work.top - (r.bottom - r.top)) / 2);
        DestroyWindow(window);
    }
}

// ---- AI settings ---------------------------------------------------------------------------

class AiSettingsWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fake_.Ping()) << "no cloud fake on port " << CloudFakePort();
        AiSettingsDialog::SetMessageBoxForTesting(
            [this](HWND, const std::wstring& text, const std::wstring& caption, UINT) {
                questions_ += caption + L"|" + text + L"\n";
                return answer_;
            });
    }
    void TearDown() override {
        if (HWND w = AiSettingsDialog::Handle()) DestroyWindow(w);
        AiSettingsDialog::SetMessageBoxForTesting(nullptr);
        AiSettingsDialog::SetWorkerStarterForTesting(nullptr);
    }
    std::unique_ptr<Engine> MakeEngine(const std::wstring& folder, const std::string& config_text,
                                       const std::wstring& config_path = L"") {
        dir_ = shell_testing::FreshFolder(folder);
        path_ = PathJoin(dir_, L"config.json");
        WriteFileBytes(path_, config_text);
        EngineOptions options;
        options.config_path = config_path.empty() ? path_ : config_path;
        options.data_dir = dir_;
        return std::make_unique<Engine>(options);
    }
    // Waits for a connection test's result: its button comes back.
    bool WaitForButton(HWND window, int id) {
        return PumpUntil([&] { return IsWindowEnabled(GetDlgItem(window, id)) != FALSE; }, 30000);
    }

    CloudFakeClient fake_{CloudFakePort()};
    std::wstring dir_, path_, questions_;
    int answer_ = IDNO;
};

TEST_F(AiSettingsWindow, SavesThePatchWithSecretsProtectedAndEverythingElseKept) {
    const std::string key = CloudFakeClient::UniqueName("sk-ai");
    const std::string app = CloudFakeClient::UniqueName("ai");
    fake_.AddLlmKey(key);
    fake_.AddApp(app, "kvs_ai-secret", "any");
    auto engine = MakeEngine(L"ai_settings",
                             "{\"mode\":\"manual\",\"custom_key\":\"keep\",\"llm_enabled\":true,"
                             "\"yorin\":{\"visitor_prefix\":\"shop9\",\"timeout_sec\":7,\"enabled\":false}}");
    HWND window = AiSettingsDialog::Open(nullptr, engine.get());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(AiSettingsDialog::Open(nullptr, engine.get()), nullptr) << "one window at a time";
    testing_util::PumpMessagesFor(200);
    // What the configuration holds: no key, so DeepSeek is shown off; the cloud switched off.
    EXPECT_EQ(Text(window, kIdAiKey), L"");
    EXPECT_FALSE(Checked(window, kIdAiLlmEnabled));
    EXPECT_FALSE(Checked(window, kIdAiCloudEnabled));
    EXPECT_EQ(Text(window, kIdAiBaseUrl), L"https://api.deepseek.com");
    EXPECT_EQ(Text(window, kIdAiModel), L"deepseek-chat");
    EXPECT_EQ(Text(window, kIdAiCloudBaseUrl), L"https://openapi.yorincloud.com");
    EXPECT_EQ(Text(window, 7001), L"API Key（以 sk- 开头）");

    SetText(window, kIdAiKey, L"  " + Utf8ToWide(key) + L" ");
    SetText(window, kIdAiBaseUrl, fake_.BaseUrl(L"/v1"));
    SetText(window, kIdAiModel, L"");
    Click(window, kIdAiLlmEnabled);
    Click(window, kIdAiCloudEnabled);
    SetText(window, kIdAiAppId, Utf8ToWide(app));
    SetText(window, kIdAiAppSecret, L"kvs_ai-secret");
    SetText(window, kIdAiChannelId, L"c1");
    SetText(window, kIdAiChannelToken, L"tok-1");
    SetText(window, kIdAiCloudBaseUrl, fake_.BaseUrl());
    Click(window, kIdAiSave);
    testing_util::PumpMessagesFor(200);
    EXPECT_TRUE(AiSettingsDialog::StatusOk());
    EXPECT_EQ(Text(window, kIdAiStatus), L"✓ 已保存并立即生效。回复顺序：知识库 → DeepSeek（失败时耀林云兜底）");
    EXPECT_EQ(questions_, L"");
    SaveScreenshot(window, L"ai_settings_saved");

    const JsonValue saved = ReadJson(path_);
    for (const char* secret : {"api_key", "yorin.app_secret", "yorin.channel_token"}) {
        SCOPED_TRACE(secret);
        const std::string stored = JsonGetPath(saved, secret).str;
        EXPECT_EQ(stored.rfind("enc:", 0), 0u) << stored;
    }
    const std::string file = ReadFileBytes(path_);
    EXPECT_EQ(file.find(key), std::string::npos);
    EXPECT_EQ(file.find("kvs_ai-secret"), std::string::npos);
    EXPECT_EQ(file.find("tok-1"), std::string::npos);
    EXPECT_EQ(saved.Get("model").str, "deepseek-chat");
    EXPECT_TRUE(saved.Get("llm_enabled").boolean);
    EXPECT_TRUE(saved.Get("yorin").Get("enabled").boolean);
    EXPECT_EQ(saved.Get("mode").str, "manual");
    EXPECT_EQ(saved.Get("custom_key").str, "keep");
    EXPECT_EQ(saved.Get("yorin").Get("visitor_prefix").str, "shop9");
    EXPECT_EQ(saved.Get("yorin").Get("timeout_sec").Dump(), "7");
    // The running configuration holds the secrets in clear; the file decrypts to them.
    Config reread(path_);
    reread.Load();
    EXPECT_EQ(reread.GetString("api_key", L""), Utf8ToWide(key));
    EXPECT_EQ(reread.GetString("yorin.channel_token", L""), L"tok-1");
    EXPECT_EQ(engine->config().GetString("yorin.app_secret", L""), L"kvs_ai-secret");

    // A secret field whose control is gone keeps the stored secret.
    DestroyWindow(GetDlgItem(window, kIdAiAppSecret));
    SetText(window, kIdAiAppId, L"ap_other");
    Click(window, kIdAiSave);
    Config after(path_);
    after.Load();
    EXPECT_EQ(after.GetString("yorin.app_secret", L""), L"kvs_ai-secret");
    EXPECT_EQ(after.GetString("yorin.app_id", L""), L"ap_other");
}

TEST_F(AiSettingsWindow, ConnectionTestsReportInTheStatusLine) {
    const std::string key = CloudFakeClient::UniqueName("sk-ait");
    const std::string app = CloudFakeClient::UniqueName("ait");
    fake_.AddLlmKey(key);
    fake_.AddApp(app, "kvs_t", "any");
    auto engine = MakeEngine(L"ai_settings_tests", "{}");
    HWND window = AiSettingsDialog::Open(nullptr, engine.get());
    ASSERT_NE(window, nullptr);

    // Blank key: answered at once, in red, button back.
    SetText(window, kIdAiKey, L"   ");
    Click(window, kIdAiTestLlm);
    EXPECT_FALSE(AiSettingsDialog::StatusOk());
    EXPECT_EQ(Text(window, kIdAiStatus), L"✗ API Key 是空的，请先填入 sk- 开头的密钥");
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(window, kIdAiTestLlm)));

    // Typed values, never saved, are what the test uses.
    SetText(window, kIdAiKey, Utf8ToWide(key));
    SetText(window, kIdAiBaseUrl, fake_.BaseUrl(L"/v1"));
    Click(window, kIdAiTestLlm);
    EXPECT_EQ(Text(window, kIdAiStatus), L"正在连接 DeepSeek…（最多 15 秒）");
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(window, kIdAiTestLlm)));
    ASSERT_TRUE(WaitForButton(window, kIdAiTestLlm));
    EXPECT_TRUE(AiSettingsDialog::StatusOk());
    EXPECT_EQ(Text(window, kIdAiStatus), L"✓ DeepSeek 连接成功！模型 deepseek-chat 已响应：正常");

    // Cloud: missing fields first, then the typed credentials.
    SetText(window, kIdAiAppSecret, L"kvs_t");
    Click(window, kIdAiTestCloud);
    EXPECT_EQ(Text(window, kIdAiStatus), L"✗ 还缺：App ID 渠道 ID （渠道 ID 在后台「渠道接入」里取）");
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(window, kIdAiTestCloud)));
    SetText(window, kIdAiAppId, Utf8ToWide(app));
    SetText(window, kIdAiChannelId, L"c1");
    SetText(window, kIdAiCloudBaseUrl, fake_.BaseUrl());
    Click(window, kIdAiTestCloud);
    EXPECT_EQ(Text(window, kIdAiStatus), L"正在连接耀林云智能客服…（最多 20 秒）");
    ASSERT_TRUE(WaitForButton(window, kIdAiTestCloud));
    EXPECT_EQ(Text(window, kIdAiStatus), L"✓ 耀林云连接成功！AI 回复：亲，默认发中通快递，一般48小时内发货。");
    SaveScreenshot(window, L"ai_settings_cloud_test");

    // A worker that cannot start: the button comes back and the status says why.
    AiSettingsDialog::SetWorkerStarterForTesting([](std::function<void()>) { return false; });
    Click(window, kIdAiTestLlm);
    EXPECT_FALSE(AiSettingsDialog::StatusOk());
    EXPECT_EQ(Text(window, kIdAiStatus), kTestThreadFailed);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(window, kIdAiTestLlm)));

    // A result that arrives after the window closed is dropped; the next opening starts afresh.
    std::function<void()> late;
    AiSettingsDialog::SetWorkerStarterForTesting([&late](std::function<void()> work) {
        late = std::move(work);
        return true;
    });
    Click(window, kIdAiTestCloud);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(window, kIdAiTestCloud)));
    PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
    AiSettingsDialog::RunLoop();
    EXPECT_FALSE(IsWindow(window));
    ASSERT_TRUE(late);
    late();  // reports to the window that is gone: dropped
    EXPECT_EQ(AiSettingsDialog::WaitingTestResults(), 0u);
    window = AiSettingsDialog::Open(nullptr, engine.get());
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(window, kIdAiTestCloud)));
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(window, kIdAiTestLlm)));
    EXPECT_EQ(Text(window, kIdAiStatus), L"");

    // A result that arrives while the window is open, which then closes before it handled the
    // result's message: the result goes with the window.
    late = nullptr;
    SetText(window, kIdAiAppSecret, L"kvs_t");
    SetText(window, kIdAiAppId, Utf8ToWide(app));
    SetText(window, kIdAiChannelId, L"c1");
    SetText(window, kIdAiCloudBaseUrl, fake_.BaseUrl());
    Click(window, kIdAiTestCloud);
    ASSERT_TRUE(late);
    late();
    EXPECT_EQ(AiSettingsDialog::WaitingTestResults(), 1u);
    DestroyWindow(window);
    EXPECT_EQ(AiSettingsDialog::WaitingTestResults(), 0u);
}

TEST_F(AiSettingsWindow, ADoubleClickOnSaveIsOneSave) {
    auto engine = MakeEngine(L"ai_settings_double", "{\"api_key\":\"\",\"yorin\":{\"enabled\":false}}");
    HWND window = AiSettingsDialog::Open(nullptr, engine.get());
    ASSERT_NE(window, nullptr);
    answer_ = IDNO;
    HWND save = GetDlgItem(window, kIdAiSave);
    const LPARAM at = MAKELPARAM(6, 6);
    SendMessageW(save, WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageW(save, WM_LBUTTONUP, 0, at);
    SendMessageW(save, WM_LBUTTONDBLCLK, MK_LBUTTON, at);
    SendMessageW(save, WM_LBUTTONUP, 0, at);
    EXPECT_EQ(questions_, std::wstring(L"提示|") + kBothSourcesOffQuestion + L"\n");
    DestroyWindow(window);
}

TEST_F(AiSettingsWindow, BothSourcesOffAsksFirstAndSavedMeansWritten) {
    auto engine = MakeEngine(L"ai_settings_off", "{\"api_key\":\"sk-old\",\"llm_enabled\":true,\"custom\":1}");
    HWND window = AiSettingsDialog::Open(nullptr, engine.get());
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(Checked(window, kIdAiLlmEnabled));
    EXPECT_TRUE(Checked(window, kIdAiCloudEnabled));
    SetText(window, kIdAiKey, L"");  // ticked with an empty key counts as off
    Click(window, kIdAiCloudEnabled);
    const std::string before = ReadFileBytes(path_);
    answer_ = IDNO;
    Click(window, kIdAiSave);
    EXPECT_EQ(questions_, std::wstring(L"提示|") + kBothSourcesOffQuestion + L"\n");
    EXPECT_EQ(ReadFileBytes(path_), before);
    EXPECT_EQ(Text(window, kIdAiStatus), L"");
    EXPECT_EQ(engine->config().GetString("api_key", L""), L"sk-old");

    answer_ = IDYES;
    Click(window, kIdAiSave);
    EXPECT_EQ(Text(window, kIdAiStatus), L"✓ 已保存并立即生效。回复顺序：知识库 → （无，只走知识库）");
    const JsonValue saved = ReadJson(path_);
    EXPECT_EQ(saved.Get("api_key").str, "");
    EXPECT_FALSE(saved.Get("llm_enabled").boolean);
    EXPECT_FALSE(saved.Get("yorin").Get("enabled").boolean);
    EXPECT_EQ(saved.Get("custom").Dump(), "1");
    DestroyWindow(window);

    // The engine's file lives in a folder that does not exist: nothing can be written.
    dir_ = shell_testing::FreshFolder(L"ai_settings_unsaved");
    auto unsaved_engine =
        MakeEngine(L"ai_settings_unsaved", "{}", PathJoin(PathJoin(dir_, L"missing"), L"config.json"));
    window = AiSettingsDialog::Open(nullptr, unsaved_engine.get());
    ASSERT_NE(window, nullptr);
    SetText(window, kIdAiKey, L"sk-new");
    Click(window, kIdAiSave);
    EXPECT_FALSE(AiSettingsDialog::StatusOk());
    EXPECT_EQ(Text(window, kIdAiStatus), kNotSavedStatus);
    EXPECT_EQ(unsaved_engine->config().GetString("api_key", L""), L"sk-new");  // in force for this run
    SaveScreenshot(window, L"ai_settings_not_saved");

    // A second request brings the open window to the front; a quit closes it and is passed on.
    AiSettingsDialog::ShowModal(nullptr, unsaved_engine.get());
    EXPECT_EQ(AiSettingsDialog::Handle(), window);
    PostQuitMessage(4);
    AiSettingsDialog::RunLoop();
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(TakeQuitCode(), 4);
}

}  // namespace
}  // namespace lmj
