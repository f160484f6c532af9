#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "core/json_value.h"
#include "core/text_util.h"
#include "report_files.h"
#include "selftest/update_apply_drill.h"
#include "selftest/update_check_report.h"
#include "selftest/update_selftest.h"
#include "update/update_files.h"

namespace lmj {
namespace {

using testing_reports::FreshBaseDir;
using testing_reports::Golden;
using testing_reports::LogRedirect;
using testing_reports::ReadRawBytes;

// The update self-tests work in fixed places under the update temporary root; test processes
// running at the same time take turns there.
class TempRootTurn {
public:
    TempRootTurn() : mutex_(CreateMutexW(nullptr, FALSE, L"Local\\lmj_test_update_temp_root")) {
        WaitForSingleObject(mutex_, 120000);
    }
    ~TempRootTurn() {
        ReleaseMutex(mutex_);
        CloseHandle(mutex_);
    }

private:
    HANDLE mutex_;
};

std::string ReportOf(const std::wstring& base, const wchar_t* file) {
    return ReadRawBytes(PathJoin(PathJoin(base, L"logs"), file));
}

// The report with the machine's own paths replaced by the golden file's placeholders.
std::string Portable(std::string report, const std::wstring& path, const char* placeholder) {
    const std::string from = WideToUtf8(path);
    for (size_t at = report.find(from); at != std::string::npos; at = report.find(from, at)) {
        report.replace(at, from.size(), placeholder);
    }
    return report;
}

// ---- update logic self-test ---------------------------------------------------------------

TEST(UpdateSelfTest, AllCasesPassAndTheReportMatchesTheGolden) {
    TempRootTurn turn;
    const std::wstring base = FreshBaseDir(L"update_test", L"update_test.txt");
    LogRedirect log(PathJoin(base, L"logs"));
    EXPECT_EQ(RunUpdateSelfTest(base), 0);
    const std::string report = ReportOf(base, L"update_test.txt");
    EXPECT_EQ(Portable(report, UpdateTempRoot(), "{临时目录}"), Golden(L"update_test.txt"));
    EXPECT_NE(log.Contents().find(WideToUtf8(L"升级逻辑自检结束 通过，详见 logs\\update_test.txt")), std::string::npos);
    EXPECT_TRUE(FileExists(PathJoin(UpdateTempRoot(), L"selftest_pkg.exe")));
    EXPECT_FALSE(FileExists(PathJoin(UpdateWorkDir(), L"pending.exe")));
}

// A download that reports failure but leaves the refused package where installs pick it up
// must fail the refusal case, even though it reports no path.
bool LeaveThePackage(const UpdateInfo& info, std::wstring* pending, std::wstring* message) {
    if (info.sha256 != std::string(64, '0')) return DownloadPackage(info, pending, message);
    // Refuses the digest, but only after the bytes landed, and keeps them.
    UpdateInfo fetched = info;
    Sha256File(info.url, &fetched.sha256);
    DownloadPackage(fetched, pending, message);
    pending->clear();
    *message = L"不一致";
    return false;
}

// A download that takes any digest.
bool AcceptAnything(const UpdateInfo& info, std::wstring* pending, std::wstring* message) {
    if (info.sha256 == std::string(64, '0')) return true;
    return DownloadPackage(info, pending, message);
}

TEST(UpdateSelfTest, ADownloadThatKeepsARefusedPackageFails) {
    TempRootTurn turn;
    const struct {
        const char* name;
        bool (*download)(const UpdateInfo&, std::wstring*, std::wstring*);
    } cases[] = {{"leaves the file", LeaveThePackage}, {"accepts any digest", AcceptAnything}};
    for (const auto& c : cases) {
        UpdateLogicFunctions fns;
        fns.download = c.download;
        std::wstring report;
        EXPECT_FALSE(BuildUpdateSelfTestReport(&report, fns)) << c.name;
        EXPECT_NE(report.find(L"[OK] 落盘文件哈希与清单一致\n[!!] 哈希不符时拒绝并删除文件\n"), std::wstring::npos)
            << c.name;
        EXPECT_NE(report.find(L"\n通过 20/21\n"), std::wstring::npos) << c.name;
        DeleteFileW(PathJoin(UpdateWorkDir(), L"pending.exe").c_str());
    }
}

TEST(UpdateSelfTest, ABrokenDigestFailsTheVectorsAndTheExitCode) {
    TempRootTurn turn;
    UpdateLogicFunctions fns;
    fns.sha256_hex = [](const std::string&) { return std::string(64, 'f'); };
    int code = 0;
    const std::string report = testing_reports::FailingRun(
        L"update_test.txt", [&](const std::wstring& base) { return RunUpdateSelfTest(base, fns); }, &code);
    EXPECT_EQ(code, 9);
    EXPECT_NE(report.find(WideToUtf8(L"[!!] SHA-256(\"\") 标准向量\n[!!] SHA-256(\"abc\") 标准向量\n"
                                     L"[!!] SHA-256(\"hello world\") 标准向量\n[OK] 版本比较")),
              std::string::npos);
    EXPECT_NE(report.find("\n" + WideToUtf8(L"通过 18/21") + "\n"), std::string::npos);
}

// ---- update check report ------------------------------------------------------------------

class UpdateCheckReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        // One folder per test: the tests of this fixture may run at the same time.
        const std::wstring name = Utf8ToWide(::testing::UnitTest::GetInstance()->current_test_info()->name());
        base_ = FreshBaseDir(L"update_check_" + name, L"update_check.txt");
        DeleteFileW(PathJoin(base_, L"config.json").c_str());
        DeleteFileW(PathJoin(base_, L"logs\\update_state.json").c_str());
    }
    void Config(const std::string& update_section) {
        WriteFileBytes(PathJoin(base_, L"config.json"), "{\"update\":" + update_section + "}");
    }
    std::string Run(int expected_code) {
        LogRedirect log(PathJoin(base_, L"logs"));
        EXPECT_EQ(RunUpdateCheck(base_), expected_code);
        EXPECT_NE(log.Contents().find(WideToUtf8(L"更新检查结束，详见 logs\\update_check.txt")), std::string::npos);
        return Portable(ReportOf(base_, L"update_check.txt"), base_, "{程序目录}");
    }
    JsonValue State() { return JsonValue::Parse(ReadFileBytes(PathJoin(base_, L"logs\\update_state.json"))); }

    std::wstring base_;
};

TEST_F(UpdateCheckReportTest, WithoutAnUpdateSectionTheReportMatchesTheGolden) {
    WriteFileBytes(PathJoin(base_, L"config.json"), "{}");
    EXPECT_EQ(Run(0), Golden(L"update_check.txt"));
    EXPECT_FALSE(FileExists(PathJoin(base_, L"logs\\update_state.json")));
}

TEST_F(UpdateCheckReportTest, SwitchedOffIsNoFailure) {
    Config("{\"enabled\":false,\"url\":\"https://u.example.com/update.json\",\"check_interval_hours\":12}");
    const std::string report = Run(0);
    EXPECT_NE(report.find(WideToUtf8(L"自动检查=关，间隔 12 小时\n")), std::string::npos) << report;
    EXPECT_NE(report.find(WideToUtf8(L"结果=已关闭\n自动更新已关闭（可在「更新」窗口开启）\n")), std::string::npos);
}

TEST_F(UpdateCheckReportTest, ANewerLocalVersionIsShownWithItsPackage) {
    const std::string hash(64, 'A');
    WriteFileBytes(PathJoin(base_, L"update.json"),
                   "{\"version\":\"1.3.0\",\"url\":\"pkg.exe\",\"sha256\":\"" + hash + "\",\"notes\":\"新功能\"}");
    Config("{\"url\":\"update.json\",\"auto_install\":true}");
    const std::string report = Run(0);
    EXPECT_NE(report.find(WideToUtf8(L"更新源=update.json\n自动检查=开，间隔 6 小时\n自动安装=开\n")),
              std::string::npos)
        << report;
    EXPECT_NE(report.find(WideToUtf8(L"---- 强制检查一次 ----\n结果=发现新版本\n发现新版本 1.3.0（当前 1.2.40）\n\n"
                                     L"更新说明：\n新功能\n新版本=1.3.0\n包地址={程序目录}\\pkg.exe\nSHA256=") +
                          std::string(64, 'a') + "\n"),
              std::string::npos)
        << report;
    EXPECT_EQ(State().Get("last_status").AsString(), "available");
}

TEST_F(UpdateCheckReportTest, AnUnreachableSourceFailsAndIsRecorded) {
    WriteUpdateState(PathJoin(base_, L"logs\\update_state.json"), NowSeconds(), L"", L"up_to_date");
    Config("{\"url\":\"https://127.0.0.1:9/update.json\",\"timeout_sec\":5}");
    const std::string report = Run(1);
    EXPECT_NE(report.find(WideToUtf8(L"结果=失败\n读取更新清单失败：\n")), std::string::npos) << report;
    EXPECT_EQ(State().Get("last_status").AsString(), "failed");  // forced past the interval
}

TEST_F(UpdateCheckReportTest, APlainHttpSourceFailsWithoutARecord) {
    // Shown without the password and the token the address carries.
    Config("{\"url\":\"http://user:pa55@127.0.0.1:9/update.json?token=s3cret\"}");
    const std::string report = Run(1);
    EXPECT_NE(report.find(WideToUtf8(L"更新源=http://127.0.0.1:9/update.json\n")), std::string::npos) << report;
    EXPECT_NE(report.find(WideToUtf8(L"结果=失败\n更新源不安全，已拒绝：http://127.0.0.1:9/update.json\n")),
              std::string::npos)
        << report;
    EXPECT_EQ(report.find("pa55"), std::string::npos) << report;
    EXPECT_EQ(report.find("s3cret"), std::string::npos) << report;
    EXPECT_FALSE(FileExists(PathJoin(base_, L"logs\\update_state.json")));
}

// ---- update apply drill ---------------------------------------------------------------------

TEST(UpdateApplyDrill, AllCasesPassTwiceAndTheReportMatchesTheGolden) {
    TempRootTurn turn;
    for (int run = 0; run < 2; ++run) {
        testing_reports::ExpectGoldenRun(
            L"update_apply_test.txt", [](const std::wstring& base) { return RunUpdateApplySelfTest(base); },
            L"升级替换演练结束 通过，详见 logs\\update_apply_test.txt");
    }
    const std::wstring sandbox = PathJoin(UpdateTempRoot(), L"apply_selftest");
    EXPECT_FALSE(FileExists(PathJoin(sandbox, L"LmjCsAssistant.exe")));
    EXPECT_FALSE(FileExists(PathJoin(sandbox, L"LmjCsAssistant.exe.bak")));
    EXPECT_FALSE(FileExists(PathJoin(sandbox, L"logs\\update_result.json")));
    EXPECT_TRUE(FileExists(PathJoin(sandbox, L"logs\\update.log")));
    EXPECT_TRUE(FileExists(PathJoin(sandbox, L"cmd.json")));
}

TEST(UpdateApplyDrill, AReplacementThatDoesNothingFailsItsCasesWithTheReason) {
    TempRootTurn turn;
    UpdateApplyFunctions fns;
    fns.replace_with_backup = [](const std::wstring&, const std::wstring&, const std::string&, const std::wstring&,
                                 std::wstring* error) {
        if (error != nullptr) *error = L"磁盘已满";
        return false;
    };
    int code = 0;
    const std::string report = testing_reports::FailingRun(
        L"update_apply_test.txt", [&](const std::wstring& base) { return RunUpdateApplySelfTest(base, fns); }, &code);
    EXPECT_EQ(code, 9);
    EXPECT_NE(report.find(WideToUtf8(L"[!!] 替换成功（含替换后二次校验）\n     原因=磁盘已满\n[!!] 落盘内容 == 新版\n"
                                     L"[!!] 旧版已备份为 .bak\n[!!] 回滚后内容 == 旧版\n"
                                     L"[!!] 哈希不符时拒绝替换且目标不变\n[OK] updater 指令链路返回成功\n")),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("\n" + WideToUtf8(L"通过 8/13") + "\n"), std::string::npos) << report;
}

}  // namespace
}  // namespace lmj
