#include "update/update_check.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "core/core_test_util.h"
#include "core/json_value.h"
#include "core/log.h"
#include "core/text_util.h"
#include "core/version.h"
#include "update_test_util.h"

namespace lmj {
namespace {

using testing_update::FakeClock;
using testing_update::FakeNow;
using testing_update::FlatManifest;
using testing_util::TempDir;

class UpdateCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        FakeClock() = 1.7e9;
        env_.now = FakeNow;
        env_.state_path = dir_.File(L"logs\\update_state.json");
        env_.base_dir = dir_.path();
        settings_.url = dir_.File(L"update.json");
    }
    void WriteManifest(const std::string& json) { WriteFileBytes(dir_.File(L"update.json"), json); }
    UpdateCheckResult Check(bool manual, bool record = true) { return CheckForUpdate(settings_, manual, record, env_); }
    JsonValue State() { return JsonValue::Parse(ReadFileBytes(env_.state_path)); }

    TempDir dir_;
    UpdateCheckEnv env_;
    UpdateSettings settings_;
    const std::string hash_ = std::string(64, 'b');
};

TEST_F(UpdateCheckTest, ARecordThatCannotBeWrittenIsLoggedAndTheAnswerStands) {
    WriteManifest(FlatManifest("1.2.41", "app.exe", hash_));
    ASSERT_TRUE(WriteUpdateState(env_.state_path, 1.6e9, L"", L"failed"));
    // Something holds the record open without letting it be replaced.
    HANDLE reader =
        CreateFileW(env_.state_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    const std::wstring logs = dir_.File(L"native_logs");
    ASSERT_TRUE(EnsureDirectory(logs));
    SetLogDirectoryForTesting(logs);
    const UpdateCheckResult r = Check(true);
    SetLogDirectoryForTesting(L"");
    CloseHandle(reader);

    EXPECT_EQ(r.type, kUpdateAvailable);
    EXPECT_EQ(r.message, L"发现新版本 1.2.41（当前 1.2.40）");
    EXPECT_EQ(State().Get("last_check").AsDouble(), 1.6e9);
    EXPECT_NE(ReadFileBytes(PathJoin(logs, L"native.log"))
                  .find(WideToUtf8(L"更新检查记录未保存：写入失败 " + env_.state_path)),
              std::string::npos);
}

TEST_F(UpdateCheckTest, SwitchedOffOrWithoutSourceNothingIsFetchedOrRecorded) {
    settings_.enabled = false;
    UpdateCheckResult r = Check(true);
    EXPECT_EQ(r.type, kUpdateDisabled);
    EXPECT_EQ(r.message, L"自动更新已关闭（可在「更新」窗口开启）");
    EXPECT_EQ(r.source, settings_.url);
    settings_.enabled = true;
    settings_.url.clear();
    r = Check(true);
    EXPECT_EQ(r.type, kUpdateNoSource);
    EXPECT_NE(r.message.find(L"还没配置更新源。"), std::wstring::npos);
    EXPECT_FALSE(FileExists(env_.state_path));
}

TEST_F(UpdateCheckTest, NewerVersionIsOfferedAndRecorded) {
    WriteManifest(FlatManifest("1.2.41", "app.exe", hash_, -1, ",\"notes\":\"修复\""));
    const UpdateCheckResult r = Check(false);
    ASSERT_EQ(r.type, kUpdateAvailable) << r.message;
    EXPECT_EQ(r.info.version, L"1.2.41");
    EXPECT_EQ(r.info.url, dir_.File(L"app.exe"));
    EXPECT_EQ(r.message, L"发现新版本 1.2.41（当前 1.2.40）\n\n更新说明：\n修复");
    EXPECT_FALSE(r.skipped);
    EXPECT_FALSE(r.info.mandatory);
    const JsonValue state = State();
    EXPECT_EQ(state.Get("last_check").AsDouble(), 1.7e9);
    EXPECT_EQ(state.Get("latest_version").AsString(), "1.2.41");
    EXPECT_EQ(state.Get("last_status").AsString(), "available");
    EXPECT_EQ(state.Keys(), (std::vector<std::string>{"last_check", "latest_version", "last_status"}));
}

TEST_F(UpdateCheckTest, SameOrOlderVersionIsUpToDate) {
    for (const char* version : {"1.2.40", "1.2.3"}) {
        WriteManifest(FlatManifest(version, "app.exe", hash_));
        const UpdateCheckResult r = Check(true);
        EXPECT_EQ(r.type, kUpdateUpToDate) << version;
        EXPECT_EQ(r.message, L"已是最新版本 " + VersionLabel() + L"。\n清单版本：" + Utf8ToWide(version));
        EXPECT_EQ(State().Get("last_status").AsString(), "up_to_date");
    }
}

TEST_F(UpdateCheckTest, SkippedVersionIsStillOfferedWithTheSkipSentence) {
    settings_.skipped_version = L"1.2.41";
    WriteManifest(FlatManifest("1.2.41", "app.exe", hash_));
    const UpdateCheckResult r = Check(true);
    ASSERT_EQ(r.type, kUpdateAvailable);
    EXPECT_TRUE(r.skipped);
    EXPECT_NE(r.message.rfind(L"\n\n（这个版本之前被标记为「跳过」，手动检查仍可升级）"), std::wstring::npos);
}

TEST_F(UpdateCheckTest, MinimumVersionAboveTheRunningOneMakesItMandatory) {
    WriteManifest(FlatManifest("2.0.0", "app.exe", hash_, -1, ",\"min_version\":\"1.3.0\",\"mandatory\":false"));
    const UpdateCheckResult r = Check(true);
    ASSERT_EQ(r.type, kUpdateAvailable);
    EXPECT_TRUE(r.info.mandatory);
    EXPECT_NE(r.message.find(L"⚠ 当前版本低于该版本要求的最低版本 1.3.0"), std::wstring::npos);
}

TEST_F(UpdateCheckTest, IntervalGateForAutomaticChecksOnly) {
    WriteManifest(FlatManifest("1.2.41", "app.exe", hash_));
    WriteUpdateState(env_.state_path, 1.7e9, L"", L"failed");
    const struct {
        int interval;
        double elapsed;
        bool manual;
        int32_t type;
    } cases[] = {
        {6, 2 * 3600.0, false, kUpdateGated},     {6, 2 * 3600.0, true, kUpdateAvailable},
        {6, 6 * 3600.0, false, kUpdateAvailable},  // exactly the interval: go on
        {6, 6 * 3600.0 - 1, false, kUpdateGated}, {0, 3599, false, kUpdateGated},
        {1, 3600, false, kUpdateAvailable},       {6, -600, false, kUpdateGated},  // the clock was set back
    };
    for (const auto& c : cases) {
        WriteUpdateState(env_.state_path, 1.7e9, L"", L"failed");
        FakeClock() = 1.7e9 + c.elapsed;
        settings_.check_interval_hours = c.interval;
        const UpdateCheckResult r = Check(c.manual);
        EXPECT_EQ(r.type, c.type) << c.interval << "h after " << c.elapsed << "s manual=" << c.manual;
        if (r.type == kUpdateGated) {
            EXPECT_EQ(r.message, FormatW(L"距上次检查不到 %d 小时，跳过本次自动检查", c.interval < 2 ? 1 : c.interval));
        }
    }
}

TEST_F(UpdateCheckTest, MissingOrOddStateFileMeansNeverChecked) {
    WriteManifest(FlatManifest("1.2.41", "app.exe", hash_));
    for (const char* text : {"", "not json", "[1]", "{\"last_check\":0}", "{\"last_check\":-5}"}) {
        EnsureDirectory(dir_.File(L"logs"));
        WriteFileBytes(env_.state_path, text);
        EXPECT_EQ(Check(false, false).type, kUpdateAvailable) << text;
    }
}

TEST_F(UpdateCheckTest, PlainHttpIsRefusedWithoutNetworkOrRecord) {
    for (const wchar_t* url : {L"http://127.0.0.1:1/update.json", L"HTTPS://h/u.json", L"ftp://h/u.json"}) {
        settings_.url = url;
        const UpdateCheckResult r = Check(true);
        EXPECT_EQ(r.type, kUpdateFailed) << url;
        EXPECT_NE(r.message.find(L"更新源不安全"), std::wstring::npos) << url;
        EXPECT_EQ(r.message.find(L"allow_http"), std::wstring::npos);
    }
    EXPECT_FALSE(FileExists(env_.state_path));
}

// A source with a password or a token in it is named in messages by scheme, host and path only.
TEST_F(UpdateCheckTest, MessagesNameTheSourceWithoutPasswordOrToken) {
    const std::wstring long_host(300, L'h');  // longer than an address's host may be: it does not split
    const struct {
        std::wstring url;
        std::wstring start;  // the message's start
        std::wstring shown;  // how the source appears in it
    } cases[] = {
        {L"http://user:pa55@127.0.0.1:1/u.json?token=s3cret", L"更新源不安全，已拒绝：http://127.0.0.1:1/u.json\n",
         L"http://127.0.0.1:1/u.json"},
        {L"https://user:pa55@127.0.0.1:1/u.json?token=s3cret", L"读取更新清单失败：\n",
         L"\n\n源：https://127.0.0.1:1/u.json"},
        {L"https://user:pa55@" + long_host + L"/u.json?token=s3cret",
         L"读取更新清单失败：\n更新地址格式不对：https://…（", L"\n\n源：https://…"},
        // The password holds a '/': no split can tell where it ends, so nothing after the
        // scheme is shown.
        {L"https://user:pa55/s3cret@127.0.0.1:1/u.json", L"读取更新清单失败：\n更新地址格式不对：https://…（",
         L"\n\n源：https://…"},
    };
    for (const auto& c : cases) {
        settings_.url = c.url;
        settings_.timeout_sec = 5;
        const UpdateCheckResult r = Check(true, false);
        EXPECT_EQ(r.type, kUpdateFailed) << c.url;
        EXPECT_EQ(r.message.find(c.start), 0u) << r.message;
        EXPECT_NE(r.message.find(c.shown), std::wstring::npos) << r.message;
        EXPECT_EQ(r.message.find(L"pa55"), std::wstring::npos) << r.message;
        EXPECT_EQ(r.message.find(L"s3cret"), std::wstring::npos) << r.message;
    }
}

TEST_F(UpdateCheckTest, FetchAndParseFailuresAreRecorded) {
    settings_.url = dir_.File(L"missing.json");
    UpdateCheckResult r = Check(true);
    EXPECT_EQ(r.type, kUpdateFailed);
    EXPECT_EQ(r.message.find(L"读取更新清单失败：\n打不开本地文件 "), 0u) << r.message;
    EXPECT_NE(r.message.find(L"\n\n源：" + settings_.url), std::wstring::npos);
    EXPECT_EQ(State().Get("last_status").AsString(), "failed");
    EXPECT_EQ(State().Get("latest_version").AsString(), "");

    settings_.url = dir_.File(L"update.json");
    WriteManifest("{\"version\":\"9\"}");
    r = Check(true);
    EXPECT_EQ(r.type, kUpdateFailed);
    EXPECT_EQ(r.message, L"更新清单内容不对：\n清单缺少 url（新版 exe 的地址）\n\n源：" + settings_.url);
    EXPECT_EQ(State().Get("last_status").AsString(), "bad_manifest");
}

TEST_F(UpdateCheckTest, ManifestAboveOneMebibyteIsRefused) {
    WriteManifest(FlatManifest("1.2.41", "app.exe", hash_, -1, ",\"notes\":\"" + std::string(1048576, 'x') + "\""));
    const UpdateCheckResult r = Check(true);
    EXPECT_EQ(r.type, kUpdateFailed);
    EXPECT_NE(r.message.find(L"文件超过大小上限，已中止"), std::wstring::npos);
}

TEST_F(UpdateCheckTest, RelativeSourceIsReadFromTheProgramFolder) {
    settings_.url = L"update.json";
    WriteManifest(FlatManifest("1.2.41", "app.exe", hash_));
    const UpdateCheckResult r = Check(true, false);
    ASSERT_EQ(r.type, kUpdateAvailable) << r.message;
    EXPECT_EQ(r.info.url, dir_.File(L"app.exe"));
    EXPECT_EQ(r.source, L"update.json");
}

TEST_F(UpdateCheckTest, FileUrlSourceAndChannels) {
    std::wstring url = L"file:///" + dir_.File(L"update.json");
    settings_.url = url;
    settings_.channel = L"beta";
    WriteManifest("{\"stable\":" + FlatManifest("1.0.0", "a.exe", hash_) +
                  ",\"beta\":" + FlatManifest("1.3.0", "b.exe", hash_) + "}");
    const UpdateCheckResult r = Check(true, false);
    ASSERT_EQ(r.type, kUpdateAvailable) << r.message;
    EXPECT_EQ(r.info.version, L"1.3.0");
}

}  // namespace
}  // namespace lmj
