// The main window's answers to the end of its automatic update check and of an install it
// started, where they go beyond the decisions tested with the self-update.
#include "shell/update_notices.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "core/text_util.h"
#include "shell/tray.h"
#include "shell_test_util.h"
#include "update/update_jobs.h"
#include "update/update_state.h"

namespace lmj {
namespace {

// Puts a result into the shared UpdateState, calls the main window's handler directly with a null
// window, and reads what came of it: the recorded message boxes, the tray's balloon count and the
// log. SetUp redirects the log and the boxes before a handler runs, and TearDown ends both
// redirections. The shared state is not reset between tests, so each test first writes the fields
// it relies on.
class UpdateNoticesTest : public ::testing::Test {
protected:
    void SetUp() override {
        logs_ = PathJoin(shell_testing::FreshFolder(L"update_notices"), L"logs");
        EnsureDirectory(logs_);
        SetLogDirectoryForTesting(logs_);
        // Answers at once with IDOK, so no real box waits for a click. The lambda holds this, so
        // TearDown must remove it before the fixture goes.
        SetUpdateNoticeBoxForTesting([this](HWND, const std::wstring& text, const std::wstring& caption, UINT) {
            boxes_.push_back(caption + L"|" + text);
            return IDOK;
        });
    }
    void TearDown() override {
        SetUpdateNoticeBoxForTesting(nullptr);
        SetLogDirectoryForTesting(L"");
    }
    std::string LogText() {
        // Setting the folder again closes the open log file before it is read.
        SetLogDirectoryForTesting(logs_);
        return ReadFileBytes(PathJoin(logs_, L"native.log"));
    }

    std::wstring logs_;
    std::vector<std::wstring> boxes_;
};

TEST_F(UpdateNoticesTest, ABusyAnswerIsAFailedCheckNotTheLastResult) {
    // The last result is an offer from another check: the busy answer must not repeat it.
    {
        UpdateState& state = UpdateState::Get();
        std::lock_guard<std::mutex> lock(state.mutex);
        state.last_result = UpdateCheckResult();
        state.last_result.type = kUpdateAvailable;
        state.last_result.info.version = L"1.2.41";
        state.last_result.message = L"发现新版本 1.2.41";
    }
    // The count runs on across tests, so it is compared with its value before the call.
    const int balloons = Tray::LastShown().balloons;
    OnAutomaticUpdateCheckDone(nullptr, kUpdateBusyAnswer);
    EXPECT_EQ(Tray::LastShown().balloons, balloons);
    EXPECT_NE(LogText().find(WideToUtf8(L"[warn] 自动检查更新失败：上一次检查还没结束，请稍候再试")),
              std::string::npos);
    EXPECT_EQ(LogText().find(WideToUtf8(L"自动检查更新：")), std::string::npos);
}

TEST_F(UpdateNoticesTest, AFailedPreparationShowsTheReasonAndTheProgramGoesOn) {
    const struct {
        const wchar_t* message;
        const wchar_t* reason;
    } cases[] = {{L"下载失败：超时", L"下载失败：超时"}, {L"", L"（未知）"}};
    for (const auto& c : cases) {
        {
            UpdateState& state = UpdateState::Get();
            // Released before the handler runs: a std::mutex must not be locked twice by one
            // thread.
            std::lock_guard<std::mutex> lock(state.mutex);
            state.install_ok = false;
            state.install_message = c.message;
            state.install_version = L"1.2.41";
        }
        boxes_.clear();
        OnMainWindowUpdatePrepared(nullptr, false);
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(boxes_[0],
                  std::wstring(L"升级中止|升级没有开始，当前版本保持不变，自动回复不受影响。\n\n原因：\n") + c.reason);
        EXPECT_NE(LogText().find(WideToUtf8(std::wstring(L"[error] 升级准备失败：") + c.message)), std::string::npos)
            << LogText();
    }
}

}  // namespace
}  // namespace lmj
