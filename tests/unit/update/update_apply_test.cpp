#include "update/update_apply.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/core_test_util.h"
#include "core/json_value.h"
#include "core/text_util.h"
#include "setup/host_link.h"
#include "update/update_fetch.h"
#include "update/update_manifest.h"
#include "update/updater_command.h"
#include "update_test_util.h"

namespace lmj {
namespace {

using testing_update::CommandLineWords;
using testing_update::PackageBytes;
using testing_update::TrySwap;
using testing_update::WritePackage;
using testing_util::HostLink;
using testing_util::TempDir;

// The lines of update.log without their time stamps.
std::vector<std::wstring> LogLines(const std::wstring& path) {
    std::vector<std::wstring> lines;
    const std::wstring text = Utf8ToWide(ReadFileBytes(path));
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find(L"\r\n", start);
        const std::wstring line = text.substr(start, end - start);
        lines.push_back(line.size() > 20 ? line.substr(20) : line);  // "YYYY-MM-DD hh:mm:ss "
        if (end == std::wstring::npos) break;
        start = end + 2;
    }
    return lines;
}

// An installed program (old bytes), a work folder with a verified package (new bytes) and
// its command file, and hooks that record what the updater did instead of doing it.
class ApplyTest : public ::testing::Test {
protected:
    void SetUp() override {
        install_ = root_.File(L"LmjCsDesk");
        work_ = root_.File(L"work");
        CreateDirectoryW(install_.c_str(), nullptr);
        CreateDirectoryW(work_.c_str(), nullptr);
        target_ = PathJoin(install_, L"LmjCsAssistant.exe");
        old_ = PackageBytes(70000, 1);
        new_ = PackageBytes(80000, 2);
        WriteFileBytes(target_, old_);
        command_.target = target_;
        command_.pending = PathJoin(work_, L"pending.exe");
        command_.sha256 = WritePackage(command_.pending, new_);
        command_.version = L"1.2.41";
        command_.from_version = L"1.2.40";
        command_.parent_pid = 4242;
        command_.token = L"TOKEN-1";
        command_.program_digest = Sha256Hex(old_);
        WriteFileBytes(PathJoin(work_, L"pending.json"), "{}");

        hooks_ = SystemApplyHooks();
        hooks_.wait_for_parent = [this](unsigned long pid, unsigned long ms) {
            waited_.push_back(pid);
            events_.push_back(L"wait");
            wait_ms_ = ms;
            ParentWait answer = parent_;
            if (!parent_answers_.empty()) {
                answer = parent_answers_.front();
                parent_answers_.pop_front();
            }
            if (answer != ParentWait::kTimedOut && on_parent_gone_) on_parent_gone_();
            return answer;
        };
        hooks_.sleep = [this](int ms) { slept_ += ms; };
        hooks_.start_program = [this](const std::wstring& application, const std::wstring& command_line,
                                      const std::wstring& folder) {
            started_.push_back(application + L"|" + command_line + L"|" + folder);
            events_.push_back(L"start");
            started_bytes_ = ReadFileBytes(application);
            if (start_error_ != ERROR_SUCCESS) SetLastError(start_error_);
            return start_error_ == ERROR_SUCCESS;
        };
        hooks_.delete_at_reboot = [this](const std::wstring& path) {
            reboot_deletes_.push_back(path);
            return true;
        };
        hooks_.running_exe = L"C:\\somewhere\\LmjCsAssistant.exe";
    }

    std::wstring CommandFile() { return PathJoin(work_, L"cmd.json"); }
    int Apply(const std::wstring& token = L"TOKEN-1") {
        WriteFileBytes(CommandFile(), BuildUpdaterCommandFile(command_));
        return ApplyUpdate(CommandFile(), token, hooks_);
    }
    std::wstring LogDir() { return PathJoin(install_, L"logs"); }
    std::vector<std::wstring> Log() { return LogLines(PathJoin(LogDir(), L"update.log")); }
    JsonValue Result() { return JsonValue::Parse(ReadFileBytes(PathJoin(LogDir(), L"update_result.json"))); }

    // Someone else's folder and file, which links made after the assistant ended point at.
    std::wstring Victim() { return root_.File(L"victim"); }
    std::wstring VictimFile() { return PathJoin(Victim(), L"v.txt"); }
    void MakeVictim() {
        CreateDirectoryW(Victim().c_str(), nullptr);
        WriteFileBytes(VictimFile(), "theirs");
    }
    // The names in the victim folder.
    std::vector<std::wstring> VictimNames() {
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW found;
        HANDLE find = FindFirstFileW(PathJoin(Victim(), L"*").c_str(), &found);
        if (find == INVALID_HANDLE_VALUE) return names;
        do {
            if (found.cFileName[0] != L'.') names.push_back(found.cFileName);
        } while (FindNextFileW(find, &found));
        FindClose(find);
        std::sort(names.begin(), names.end());
        return names;
    }
    bool Link(const std::wstring& link, const std::wstring& target) {
        links_.push_back(std::make_unique<HostLink>(link, target));
        return links_.back()->made();
    }
    std::vector<std::wstring> LogBeside() { return LogLines(PathJoin(work_, L"update.log")); }

    TempDir root_;
    std::vector<std::unique_ptr<HostLink>> links_;  // gone before root_: Wine deletes through a link
    std::wstring install_, work_, target_;
    std::string old_, new_;
    UpdaterCommand command_;
    ApplyHooks hooks_;
    ParentWait parent_ = ParentWait::kEnded;
    std::deque<ParentWait> parent_answers_;  // answered first, then parent_
    std::function<void()> on_parent_gone_;   // called whenever the parent is found gone
    std::vector<std::wstring> events_;       // "wait", "start" and what the tests add, in order
    std::vector<unsigned long> waited_;
    unsigned long wait_ms_ = 0;
    int slept_ = 0;
    DWORD start_error_ = ERROR_SUCCESS;  // what the start fails with; ERROR_SUCCESS: it starts
    std::vector<std::wstring> started_;  // "application|command line|folder"
    std::string started_bytes_;
    std::vector<std::wstring> reboot_deletes_;
};

TEST_F(ApplyTest, ReplacesKeepsABackupRecordsAndRestartsTheNewVersion) {
    EXPECT_EQ(Apply(), kApplyOk);
    EXPECT_EQ(ReadFileBytes(target_), new_);
    EXPECT_EQ(ReadFileBytes(target_ + L".bak"), old_);
    EXPECT_EQ(Log(),
              (std::vector<std::wstring>{L"===== 开始升级 1.2.40 -> 1.2.41 =====", L"目标：" + target_, L"主程序已退出",
                                         L"[OK] 主程序已替换并校验通过，备份：" + target_ + L".bak",
                                         L"[OK] 已重新启动新版本", L"===== 升级结束 ====="}));
    const JsonValue result = Result();
    EXPECT_EQ(result.Keys(), (std::vector<std::string>{"ok", "version", "from_version", "time"}));
    EXPECT_TRUE(result.Get("ok").AsBool());
    EXPECT_EQ(result.Get("version").AsString(), "1.2.41");
    EXPECT_EQ(result.Get("from_version").AsString(), "1.2.40");
    EXPECT_EQ(waited_, std::vector<unsigned long>{4242});
    EXPECT_EQ(wait_ms_, 60000u);
    EXPECT_EQ(slept_, 700);
    ASSERT_EQ(started_.size(), 1u);
    EXPECT_EQ(started_[0], target_ + L"|\"" + target_ + L"\" --updated|" + install_);
    EXPECT_EQ(started_bytes_, new_);  // the result was on disk before the restart
    EXPECT_FALSE(FileExists(PathJoin(work_, L"pending.json")));
    EXPECT_TRUE(FileExists(CommandFile()));  // not run from an updater copy
    EXPECT_TRUE(reboot_deletes_.empty());

    std::wstring version, from;
    UpdateOutcome outcome;
    ASSERT_TRUE(ReadUpdateOutcome(PathJoin(LogDir(), L"update_result.json"), &outcome));
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.version, L"1.2.41");
    EXPECT_EQ(outcome.from_version, L"1.2.40");
}

TEST_F(ApplyTest, RunFromTheUpdaterCopyItCleansUpAfterItself) {
    hooks_.running_exe = PathJoin(work_, L"LmjCsUpdater_4242.exe");
    EXPECT_EQ(Apply(), kApplyOk);
    EXPECT_EQ(reboot_deletes_, std::vector<std::wstring>{hooks_.running_exe});
    EXPECT_FALSE(FileExists(CommandFile()));
}

TEST_F(ApplyTest, WithoutRestartNothingIsStartedAndTheRunStillEnds) {
    command_.restart = false;
    command_.parent_pid = 0;
    EXPECT_EQ(Apply(), kApplyOk);
    EXPECT_TRUE(started_.empty());
    EXPECT_TRUE(waited_.empty());
    EXPECT_EQ(slept_, 700);
    const auto log = Log();
    EXPECT_EQ(log.back(), L"===== 升级结束 =====");
    EXPECT_EQ(log.size(), 4u);
}

TEST_F(ApplyTest, TheParentWaitIsLoggedAndNeverFatal) {
    const struct {
        ParentWait wait;
        const wchar_t* line;
    } cases[] = {
        {ParentWait::kEnded, L"主程序已退出"},
        {ParentWait::kTimedOut, L"[WARN] 等待主程序退出超时，继续尝试"},
        {ParentWait::kNotRunning, L"主程序已不在运行"},
    };
    for (const auto& c : cases) {
        WriteFileBytes(target_, old_);
        WritePackage(command_.pending, new_);
        DeleteFileW(PathJoin(LogDir(), L"update.log").c_str());
        parent_ = c.wait;
        EXPECT_EQ(Apply(), kApplyOk);
        EXPECT_EQ(Log()[2], c.line);
    }
}

// Removes update.log and update_result.json from the folders a run may write to, and the log
// folder itself.
void ForgetEarlierRuns(const std::wstring& log_dir, const std::wstring& work) {
    DeleteFileW(PathJoin(log_dir, L"update.log").c_str());
    DeleteFileW(PathJoin(log_dir, L"update_result.json").c_str());
    RemoveDirectoryW(log_dir.c_str());
    DeleteFileW(PathJoin(work, L"update.log").c_str());
}

// A command file that has not proved itself (token), or whose paths or names cannot be taken
// as they stand, is refused before anything it names is touched: not the program, not a file
// a NUL would cut the target to, not even the log folder. The refusal is logged beside the
// command file only.
TEST_F(ApplyTest, RefusalsBeforeAnythingTheFileNamesIsTouched) {
    const std::wstring dll = PathJoin(install_, L"x.dll");
    WriteFileBytes(dll, "a library");
    const std::wstring bad_token = L"[FAIL] 升级指令校验失败，已取消升级，原程序保持不变。";
    const struct {
        const char* name;
        void (*change)(UpdaterCommand*, std::wstring* token, const std::wstring& install);
        int code;
        const wchar_t* fields;  // the unusable fields named in the log; nullptr for a token refusal
    } cases[] = {
        {"no token", [](UpdaterCommand*, std::wstring* t, const std::wstring&) { t->clear(); }, kApplyBadToken,
         nullptr},
        {"token in other case", [](UpdaterCommand*, std::wstring* t, const std::wstring&) { *t = L"token-1"; },
         kApplyBadToken, nullptr},
        {"empty file token",
         [](UpdaterCommand* c, std::wstring* t, const std::wstring&) {
             c->token.clear();
             t->clear();
         },
         kApplyBadToken, nullptr},
        {"incomplete and wrong token",
         [](UpdaterCommand* c, std::wstring* t, const std::wstring&) {
             c->sha256.clear();
             *t = L"other";
         },
         kApplyBadToken, nullptr},
        {"wrong token naming a log folder elsewhere",
         [](UpdaterCommand* c, std::wstring* t, const std::wstring& install) {
             c->log_dir = PathJoin(install, L"elsewhere");
             *t = L"other";
         },
         kApplyBadToken, nullptr},
        {"NUL in the target",
         [](UpdaterCommand* c, std::wstring*, const std::wstring& install) {
             c->target = PathJoin(install, L"x.dll") + std::wstring(1, L'\0') + L"\\LmjCsAssistant.exe";
         },
         kApplyIncomplete, L"target"},
        {"tab in the package",
         [](UpdaterCommand* c, std::wstring*, const std::wstring&) {
             c->pending = DirName(c->pending) + L"\\pend\ting.exe";
         },
         kApplyIncomplete, L"pending"},
        {"relative target",
         [](UpdaterCommand* c, std::wstring*, const std::wstring&) { c->target = L"LmjCsAssistant.exe"; },
         kApplyIncomplete, L"target"},
        {"drive-relative target",
         [](UpdaterCommand* c, std::wstring*, const std::wstring&) { c->target = L"C:LmjCsAssistant.exe"; },
         kApplyIncomplete, L"target"},
        {"device path as log folder",
         [](UpdaterCommand* c, std::wstring*, const std::wstring&) { c->log_dir = L"\\\\.\\C:\\logs"; },
         kApplyIncomplete, L"log_dir"},
        {"line break in the version and a relative package",
         [](UpdaterCommand* c, std::wstring*, const std::wstring&) {
             c->version = L"1.2.41\r\n2099-01-01 00:00:00 [OK] 主程序已替换并校验通过";
             c->pending = L"pending.exe";
         },
         kApplyIncomplete, L"pending、version"},
    };
    for (const auto& r : cases) {
        SCOPED_TRACE(r.name);
        UpdaterCommand saved = command_;
        std::wstring token = L"TOKEN-1";
        r.change(&command_, &token, install_);
        ForgetEarlierRuns(LogDir(), work_);
        ForgetEarlierRuns(PathJoin(install_, L"elsewhere"), work_);
        started_.clear();

        EXPECT_EQ(Apply(token), r.code);
        EXPECT_EQ(ReadFileBytes(target_), old_);
        EXPECT_EQ(ReadFileBytes(dll), "a library");
        EXPECT_FALSE(FileExists(target_ + L".bak"));
        EXPECT_FALSE(FileExists(dll + L".bak"));
        EXPECT_FALSE(FileExists(LogDir()));
        EXPECT_FALSE(FileExists(PathJoin(install_, L"elsewhere")));
        EXPECT_TRUE(FileExists(saved.pending));
        const std::wstring line = r.fields == nullptr ? bad_token
                                                      : L"[FAIL] 升级指令的 " + std::wstring(r.fields) +
                                                            L" 含控制字符或不是完整路径，已取消升级，原程序保持不变。";
        EXPECT_EQ(LogLines(PathJoin(work_, L"update.log")), std::vector<std::wstring>{line});
        EXPECT_TRUE(waited_.empty());
        EXPECT_TRUE(started_.empty());
        command_ = saved;
    }
}

// A command that proved itself and names our program but cannot be carried out: the refusal is
// recorded, and the old version is brought back up once the old process has ended (started
// earlier, it would meet its own single-instance check and end at once).
TEST_F(ApplyTest, RefusalsAfterTheTokenRestartTheOldVersionOnceTheParentHasEnded) {
    const struct {
        const char* name;
        void (*change)(UpdaterCommand*);
        int code;
        bool restarts_old;  // the command names our program
    } cases[] = {
        {"sha256 of 63", [](UpdaterCommand* c) { c->sha256.pop_back(); }, kApplyIncomplete, true},
        {"no pending", [](UpdaterCommand* c) { c->pending.clear(); }, kApplyIncomplete, true},
        {"other program", [](UpdaterCommand* c) { c->target = DirName(c->target) + L"\\Other.exe"; }, kApplyBadTarget,
         false},
        {"package elsewhere", [](UpdaterCommand* c) { c->pending = DirName(c->target) + L"\\pending.exe"; },
         kApplyPendingOutside, true},
    };
    for (const auto& r : cases) {
        SCOPED_TRACE(r.name);
        UpdaterCommand saved = command_;
        r.change(&command_);
        ForgetEarlierRuns(LogDir(), work_);
        started_.clear();
        events_.clear();

        EXPECT_EQ(Apply(), r.code);
        EXPECT_EQ(ReadFileBytes(target_), old_);
        EXPECT_FALSE(FileExists(target_ + L".bak"));
        const auto log = Log();
        ASSERT_GE(log.size(), 3u);
        EXPECT_EQ(log[0], L"===== 开始升级 1.2.40 -> 1.2.41 =====");
        EXPECT_EQ(log[1], L"目标：" + command_.target);
        if (r.code == kApplyIncomplete) {
            EXPECT_EQ(log[2], L"[FAIL] 指令字段不完整，取消");
        }
        if (r.code == kApplyBadTarget) {
            EXPECT_EQ(log[2], L"[FAIL] 目标文件名异常：" + command_.target);
        }
        if (r.code == kApplyPendingOutside) {
            EXPECT_EQ(log[2], L"[FAIL] 待装包不在升级目录内：" + command_.pending);
        }
        EXPECT_FALSE(FileExists(PathJoin(work_, L"update.log")));
        if (r.restarts_old) {
            EXPECT_EQ(events_, (std::vector<std::wstring>{L"wait", L"start"}));
            ASSERT_EQ(started_.size(), 1u);
            EXPECT_EQ(started_[0], target_ + L"|\"" + target_ + L"\" --updated|" + install_);
            EXPECT_EQ(log[3], L"主程序已退出");
            EXPECT_EQ(log.back(), L"[OK] 已重新启动原版本");
            const JsonValue result = Result();
            EXPECT_FALSE(result.Get("ok").AsBool(true));
            EXPECT_EQ(result.Get("rollback").AsString(), "untouched");
        } else {
            EXPECT_TRUE(events_.empty());
            EXPECT_FALSE(FileExists(PathJoin(LogDir(), L"update_result.json")));
        }
        command_ = saved;
    }
}

// The program's digest names the one program besides the new version that may be started again:
// a command that restarts without it, or with something that is no digest, is incomplete.
TEST_F(ApplyTest, TheProgramDigestIsNeededToRestartAndMustBeOne) {
    const struct {
        const char* name;
        const char* digest;
        bool restart;
        int code;
    } cases[] = {
        {"missing", "", true, kApplyIncomplete},
        {"not hex", "zz", true, kApplyIncomplete},
        {"63 digits", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcde", false, kApplyIncomplete},
        {"missing without a restart", "", false, kApplyOk},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ForgetEarlierRuns(LogDir(), work_);
        WriteFileBytes(target_, old_);
        WritePackage(command_.pending, new_);
        command_.program_digest = c.digest;
        command_.restart = c.restart;
        EXPECT_EQ(Apply(), c.code);
        if (c.code == kApplyIncomplete) {
            EXPECT_EQ(Log()[2], L"[FAIL] 指令字段不完整，取消");
            EXPECT_EQ(ReadFileBytes(target_), old_);
        }
    }
}

// The full form of every path is what the checks read: "." and ".." are resolved first.
TEST_F(ApplyTest, PathsAreCheckedInTheirFullForm) {
    command_.target = install_ + L"\\sub\\..\\.\\LmjCsAssistant.exe";
    command_.pending = work_ + L"\\..\\work\\pending.exe";
    EXPECT_EQ(Apply(), kApplyOk);
    EXPECT_EQ(ReadFileBytes(target_), new_);
    EXPECT_EQ(Log()[1], L"目标：" + target_);

    ForgetEarlierRuns(LogDir(), work_);
    WriteFileBytes(target_, old_);
    WritePackage(PathJoin(work_, L"pending.exe"), new_);
    command_.target = target_ + L"\\..\\evil.dll";
    EXPECT_EQ(Apply(), kApplyBadTarget);
    EXPECT_EQ(Log()[2], L"[FAIL] 目标文件名异常：" + PathJoin(install_, L"evil.dll"));
}

TEST_F(ApplyTest, BadCommandFilesAreLoggedBesideThemWithoutABox) {
    for (const char* text : {"", "[1,2]", "{\"target\":", "not json"}) {
        WriteFileBytes(CommandFile(), text);
        DeleteFileW(PathJoin(work_, L"update.log").c_str());
        EXPECT_EQ(ApplyUpdate(CommandFile(), L"TOKEN-1", hooks_), kApplyBadCommandFile) << text;
        EXPECT_EQ(LogLines(PathJoin(work_, L"update.log")),
                  std::vector<std::wstring>{L"[FAIL] 升级指令文件损坏，已取消升级，原程序保持不变。"});
    }
    EXPECT_EQ(ApplyUpdate(PathJoin(work_, L"missing.json"), L"TOKEN-1", hooks_), kApplyBadCommandFile);
    EXPECT_FALSE(FileExists(PathJoin(LogDir(), L"update.log")));
    EXPECT_TRUE(started_.empty());
    EXPECT_EQ(ReadFileBytes(target_), old_);
}

TEST_F(ApplyTest, TheProgramNameIsComparedWithoutCase) {
    const std::wstring renamed = PathJoin(install_, L"lmjcsassistant.EXE");
    MoveFileW(target_.c_str(), renamed.c_str());
    command_.target = renamed;
    EXPECT_EQ(Apply(), kApplyOk);
}

TEST_F(ApplyTest, AWrongPackageDigestKeepsTheProgramAndItsOldBackup) {
    WriteFileBytes(target_ + L".bak", "older backup");
    command_.sha256 = std::string(64, '0');
    EXPECT_EQ(Apply(), kApplyReplaceFailed);
    EXPECT_EQ(ReadFileBytes(target_), old_);
    EXPECT_EQ(ReadFileBytes(target_ + L".bak"), "older backup");
    EXPECT_EQ(Log()[3], L"[FAIL] 待安装文件校验不通过：哈希不一致");
    const JsonValue result = Result();
    EXPECT_EQ(result.Keys(), (std::vector<std::string>{"ok", "error", "version", "from_version", "rollback", "time"}));
    EXPECT_EQ(result.Get("error").AsWString(), L"待安装文件校验不通过：哈希不一致");
    EXPECT_EQ(result.Get("version").AsString(), "1.2.41");
    ASSERT_EQ(started_.size(), 1u);
    EXPECT_EQ(started_bytes_, old_);
    EXPECT_EQ(Log().back(), L"[OK] 已重新启动原版本");
    EXPECT_TRUE(FileExists(command_.pending));
    EXPECT_TRUE(FileExists(PathJoin(work_, L"pending.json")));

    std::wstring version = L"kept";
    EXPECT_FALSE(ReadUpdateResult(&version));  // this reads beside the test program, not here
    UpdateOutcome outcome;
    ASSERT_TRUE(ReadUpdateOutcome(PathJoin(LogDir(), L"update_result.json"), &outcome));
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.rollback, L"untouched");
}

// The old program still runs past the wait (its image is open for reading only): the
// replacement fails, the program was never changed, and it is started again once the old
// process has ended.
TEST_F(ApplyTest, ALockedProgramFailsCleanlyAndIsRestartedOnceTheParentHasEnded) {
    HANDLE lock = CreateFileW(target_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    parent_answers_ = {ParentWait::kTimedOut, ParentWait::kEnded};
    const int code = Apply();
    CloseHandle(lock);
    EXPECT_EQ(code, kApplyReplaceFailed);
    EXPECT_EQ(ReadFileBytes(target_), old_);
    const auto log = Log();
    EXPECT_EQ(log[2], L"[WARN] 等待主程序退出超时，继续尝试");
    EXPECT_EQ(log[3].find(L"[FAIL] 替换主程序失败："), 0u) << log[3];
    EXPECT_NE(log[3].find(L"；原程序未被改动"), std::wstring::npos) << log[3];
    EXPECT_EQ(log[4], L"主程序已退出");
    EXPECT_EQ(log.back(), L"[OK] 已重新启动原版本");
    EXPECT_EQ(events_, (std::vector<std::wstring>{L"wait", L"wait", L"start"}));
    EXPECT_EQ(Result().Get("rollback").AsString(), "untouched");
    EXPECT_TRUE(FileExists(command_.pending));
}

// An old process that never ends is still an assistant: a second one started now would only
// meet its single-instance check, so none is started.
TEST_F(ApplyTest, NothingIsRestartedWhileTheOldProcessStillRuns) {
    HANDLE lock = CreateFileW(target_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    parent_ = ParentWait::kTimedOut;
    const int code = Apply();
    CloseHandle(lock);
    EXPECT_EQ(code, kApplyReplaceFailed);
    EXPECT_EQ(ReadFileBytes(target_), old_);
    EXPECT_TRUE(started_.empty());
    EXPECT_EQ(waited_.size(), 2u);  // each wait is bounded
    EXPECT_EQ(wait_ms_, 60000u);
    const auto log = Log();
    EXPECT_EQ(log.back(), L"[WARN] 主程序仍未退出，不再自动拉起");
    EXPECT_EQ(std::count(log.begin(), log.end(), L"[WARN] 等待主程序退出超时，继续尝试"), 1);
}

// Nothing is moved unless the backup is known to hold the old program: one that cannot be read
// back, or that differs from the program, stops the run with the program untouched.
TEST_F(ApplyTest, ABackupThatCannotBeVerifiedReplacesNothing) {
    std::shared_ptr<void> held;
    const struct {
        const char* name;
        bool lock_backup;  // someone else holds it open for writing: it cannot be read back
        const wchar_t* reason_start;
    } cases[] = {
        {"unhashable", true, L"备份无法校验，主程序未被改动：打不开 "},
        {"different", false, L"备份与原程序不一致，主程序未被改动"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ForgetEarlierRuns(LogDir(), work_);
        DeleteFileW((target_ + L".bak").c_str());
        started_.clear();
        bool moved = false;
        hooks_.replace.copy = [&](HANDLE from, HANDLE to) {
            DWORD written = 0;
            if (!c.lock_backup) return WriteFile(to, "something else", 14, &written, nullptr) != 0;
            std::string hex;
            if (!CopyBetweenHandles(from, to, &hex)) return false;
            HANDLE file = nullptr;
            if (!DuplicateHandle(GetCurrentProcess(), to, GetCurrentProcess(), &file, 0, FALSE,
                                 DUPLICATE_SAME_ACCESS)) {
                return false;
            }
            held.reset(file, [](void* h) { CloseHandle(h); });
            return true;
        };
        hooks_.replace.move = [&](EntryHandle& package, const EntryHandle& folder, const std::wstring& name) {
            moved = true;
            return MovePackageIntoPlace(package, folder, name);
        };

        EXPECT_EQ(Apply(), kApplyReplaceFailed);
        held.reset();
        EXPECT_FALSE(moved);
        EXPECT_EQ(ReadFileBytes(target_), old_);
        EXPECT_TRUE(FileExists(command_.pending));
        const JsonValue result = Result();
        EXPECT_EQ(result.Get("error").AsWString().find(c.reason_start), 0u)
            << WideToUtf8(result.Get("error").AsWString());
        EXPECT_EQ(result.Get("rollback").AsString(), "untouched");
        ASSERT_EQ(started_.size(), 1u);  // the old program, known to be unchanged
        EXPECT_EQ(started_bytes_, old_);
    }
}

// The package and the backup are on the disk before the move makes the program depend on them;
// when that cannot be made sure, nothing is moved.
TEST_F(ApplyTest, PackageAndBackupAreFlushedBeforeTheMove) {
    bool flush_ok = true;
    hooks_.replace.flush = [&](HANDLE, const std::wstring& path) {
        events_.push_back(L"flush " + path);
        SetLastError(ERROR_WRITE_FAULT);
        return flush_ok;
    };
    hooks_.replace.move = [this](EntryHandle& package, const EntryHandle& folder, const std::wstring& name) {
        events_.push_back(L"move");
        return MovePackageIntoPlace(package, folder, name);
    };
    EXPECT_EQ(Apply(), kApplyOk);
    EXPECT_EQ(events_, (std::vector<std::wstring>{L"wait", L"flush " + command_.pending, L"flush " + target_ + L".bak",
                                                  L"move", L"start"}));

    WriteFileBytes(target_, old_);
    WritePackage(command_.pending, new_);
    events_.clear();
    flush_ok = false;
    EXPECT_EQ(Apply(), kApplyReplaceFailed);
    EXPECT_EQ(ReadFileBytes(target_), old_);
    EXPECT_EQ(std::count(events_.begin(), events_.end(), L"move"), 0);
    EXPECT_EQ(Result().Get("error").AsWString().find(L"写入磁盘失败，主程序未被改动："), 0u);
}

TEST_F(ApplyTest, AFailedRestartIsLoggedWithTheSystemError) {
    start_error_ = ERROR_ACCESS_DENIED;
    EXPECT_EQ(Apply(), kApplyOk);
    const auto log = Log();
    EXPECT_EQ(log[log.size() - 2], L"[WARN] 自动拉起新版本失败 code=5，请手动双击启动");
}

TEST_F(ApplyTest, ACorruptedReplacementIsRolledBack) {
    hooks_.replace.move = [this](EntryHandle&, const EntryHandle&, const std::wstring&) {
        return WriteFileBytes(target_, "half written");
    };
    EXPECT_EQ(Apply(), kApplyReplaceFailed);
    EXPECT_EQ(ReadFileBytes(target_), old_);
    EXPECT_EQ(Log()[3], L"[FAIL] 替换后校验不通过，已回滚到旧版本");
    EXPECT_EQ(Result().Get("rollback").AsString(), "restored");
    EXPECT_EQ(started_bytes_, old_);
}

// The half-written program is held open by someone (read-only), so the backup cannot be put back.
TEST_F(ApplyTest, AFailedRollbackIsSaidAndTheUnknownProgramIsNotStarted) {
    std::shared_ptr<void> held;
    hooks_.replace.move = [&](EntryHandle&, const EntryHandle&, const std::wstring&) {
        WriteFileBytes(target_, "half written");
        HANDLE file = CreateFileW(target_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        held.reset(file, [](void* h) { CloseHandle(h); });
        SetLastError(ERROR_DISK_FULL);
        return false;
    };
    EXPECT_EQ(Apply(), kApplyReplaceFailed);
    held.reset();
    EXPECT_EQ(ReadFileBytes(target_), "half written");
    const std::wstring line = Log()[3];
    EXPECT_EQ(line.find(L"[FAIL] 替换主程序失败：" + SystemErrorMessage(ERROR_DISK_FULL) + L"；回滚失败："), 0u)
        << line;
    EXPECT_EQ(Result().Get("rollback").AsString(), "failed");
    EXPECT_TRUE(started_.empty());
}

// Without an old program there is nothing to go back to: what failed verification is taken
// away again and never started.
TEST_F(ApplyTest, WithoutAnOldProgramAFailedReplacementIsRemovedAndNotStarted) {
    DeleteFileW(target_.c_str());
    hooks_.replace.move = [this](EntryHandle&, const EntryHandle&, const std::wstring&) {
        return WriteFileBytes(target_, "half written");
    };
    EXPECT_EQ(Apply(), kApplyReplaceFailed);
    EXPECT_FALSE(FileExists(target_));
    EXPECT_EQ(Log()[3], L"[FAIL] 替换后校验不通过，没有旧版本可回滚");
    EXPECT_TRUE(started_.empty());
}

// A program put at the target after the old assistant ended is never started: the updater starts
// only the new version or the program that ran, checked by digest. Planted where the replacement
// cannot go on (it holds the file open), it is what a backup would be taken from; planted after the
// replacement, it replaces the verified new version.
TEST_F(ApplyTest, AProgramPlantedAfterTheParentEndedIsNeverStarted) {
    const std::string planted = PackageBytes(60000, 9);
    const struct {
        const char* name;
        bool before_the_replacement;  // else after it, before the restart
        int code;
        const char* bytes;  // nullptr: the planted program
    } cases[] = {
        {"planted before the replacement, which then fails", true, kApplyReplaceFailed, nullptr},
        {"planted after the replacement", false, kApplyOk, nullptr},
        {"the program that ran put back after the replacement", false, kApplyOk, "old"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ForgetEarlierRuns(LogDir(), work_);
        WriteFileBytes(target_, old_);
        WritePackage(command_.pending, new_);
        started_.clear();
        started_bytes_.clear();
        const std::string bytes = c.bytes == nullptr ? planted : old_;
        bool planted_once = false;
        std::shared_ptr<void> held;
        parent_answers_.clear();
        if (!c.before_the_replacement) parent_answers_ = {ParentWait::kTimedOut};
        on_parent_gone_ = [&] {
            if (planted_once) return;
            planted_once = true;
            ASSERT_TRUE(WriteFileBytes(target_, bytes));
            if (!c.before_the_replacement) return;
            // Held open for reading only, as a running program would be: it cannot be replaced.
            HANDLE file = CreateFileW(target_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
            ASSERT_NE(file, INVALID_HANDLE_VALUE);
            held.reset(file, [](void* h) { CloseHandle(h); });
        };
        EXPECT_EQ(Apply(), c.code);
        on_parent_gone_ = nullptr;
        held.reset();
        EXPECT_TRUE(ReadFileBytes(target_) == bytes);
        if (c.bytes != nullptr) {
            ASSERT_EQ(started_.size(), 1u);
            EXPECT_TRUE(started_bytes_ == old_);
            EXPECT_EQ(Log()[Log().size() - 2], L"[OK] 已重新启动原版本");
            continue;
        }
        EXPECT_TRUE(started_.empty());
        const auto log = Log();
        EXPECT_NE(std::find(log.begin(), log.end(), L"[FAIL] 主程序既不是新版本也不是原来运行的程序，未自动启动"),
                  log.end());
        const JsonValue result = Result();
        EXPECT_FALSE(result.Get("ok").AsBool(true));
        EXPECT_NE(result.Get("error").AsWString().find(L"主程序既不是新版本也不是原来运行的程序，未自动启动"),
                  std::wstring::npos);
        EXPECT_EQ(result.Get("rollback").AsString(), "failed");  // the program file is of unknown content
        EXPECT_EQ(result.Keys(),
                  (std::vector<std::string>{"ok", "error", "version", "from_version", "rollback", "time"}));
    }
}

// The program started is held open without write or delete sharing from its digest check to its
// start, so the file started is the file checked; it is let go afterwards.
TEST_F(ApplyTest, TheProgramStartedIsHeldFromItsCheckToItsStart) {
    const struct {
        const char* name;
        bool wrong_digest;  // the package is refused and the old version started again
    } cases[] = {{"the new version", false}, {"the old version after a refused package", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(target_, old_);
        WritePackage(command_.pending, new_);
        const std::string sha256 = command_.sha256;
        if (c.wrong_digest) command_.sha256 = std::string(64, '0');
        DWORD swap = ERROR_SUCCESS;
        BOOL deleted = TRUE;
        hooks_.start_program = [&](const std::wstring& file, const std::wstring&, const std::wstring&) {
            swap = TrySwap(file);
            deleted = DeleteFileW(file.c_str());
            started_bytes_ = ReadFileBytes(file);
            return true;
        };
        Apply();
        command_.sha256 = sha256;
        EXPECT_EQ(swap, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        EXPECT_FALSE(deleted);
        EXPECT_TRUE(started_bytes_ == (c.wrong_digest ? old_ : new_));
        EXPECT_EQ(TrySwap(target_), static_cast<DWORD>(ERROR_SUCCESS));
    }
}

// The program is started as the very file held and checked: its own full path goes to the system
// as the program to run, so no file association or search decides what runs with the updater's
// rights, and its command line is that path in quotes and "--updated", which the program reads
// back as those two words even from a folder with blanks. The path is the held file's own, also
// where the command names the program in other letters.
TEST_F(ApplyTest, TheHeldFileIsStartedByItsOwnFullPath) {
    install_ = root_.File(L"店铺 LmjCs Desk");
    ASSERT_TRUE(CreateDirectoryW(install_.c_str(), nullptr));
    target_ = PathJoin(install_, L"LmjCsAssistant.exe");
    const struct {
        const char* name;
        const wchar_t* named;  // the program's name in the command
        bool wrong_digest;     // the package is refused and the old version started again
    } cases[] = {
        {"the new version", L"LmjCsAssistant.exe", false},
        {"the old version, named in other letters", L"lmjcsassistant.EXE", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(target_, old_);
        WritePackage(command_.pending, new_);
        command_.target = PathJoin(install_, c.named);
        const std::string sha256 = command_.sha256;
        if (c.wrong_digest) command_.sha256 = std::string(64, '0');
        std::vector<std::wstring> call;  // application, command line, folder
        hooks_.start_program = [&](const std::wstring& application, const std::wstring& line,
                                   const std::wstring& folder) {
            call = {application, line, folder};
            started_bytes_ = ReadFileBytes(application);
            return true;
        };
        Apply();
        command_.sha256 = sha256;
        ASSERT_EQ(call.size(), 3u);
        EXPECT_EQ(call[0], target_);
        EXPECT_EQ(CommandLineWords(call[1]), (std::vector<std::wstring>{target_, L"--updated"})) << WideToUtf8(call[1]);
        EXPECT_EQ(call[2], install_);
        EXPECT_TRUE(started_bytes_ == (c.wrong_digest ? old_ : new_));
    }
}

// A `logs` folder that is a link (a junction or symbolic link made after the assistant ended) is
// never written through: the run is refused, logged beside the command file, the program is left
// as it was and started again.
TEST_F(ApplyTest, ALinkedLogFolderIsNeverWrittenThrough) {
    MakeVictim();
    ASSERT_TRUE(Link(LogDir(), Victim()));
    EXPECT_EQ(Apply(), kApplyReplaceFailed);
    EXPECT_EQ(VictimNames(), std::vector<std::wstring>{L"v.txt"});
    EXPECT_EQ(ReadFileBytes(VictimFile()), "theirs");
    EXPECT_TRUE(ReadFileBytes(target_) == old_);
    EXPECT_FALSE(FileExists(target_ + L".bak"));
    const auto beside = LogBeside();
    ASSERT_FALSE(beside.empty());
    EXPECT_EQ(beside[0], L"[FAIL] 日志目录是链接或打不开：" + LogDir() + L"，已取消升级，原程序保持不变。");
    EXPECT_EQ(beside.back(), L"[OK] 已重新启动原版本");
    EXPECT_TRUE(started_bytes_ == old_);
}

// An install folder that is a link is never worked in: nothing is backed up, moved, logged or
// started there.
TEST_F(ApplyTest, ALinkedInstallFolderIsNeverWorkedIn) {
    MakeVictim();
    WriteFileBytes(PathJoin(Victim(), L"LmjCsAssistant.exe"), "their program");
    ASSERT_TRUE(MoveFileW(install_.c_str(), (install_ + L".real").c_str()));
    ASSERT_TRUE(Link(install_, Victim()));
    EXPECT_EQ(Apply(), kApplyReplaceFailed);
    EXPECT_EQ(VictimNames(), (std::vector<std::wstring>{L"LmjCsAssistant.exe", L"v.txt"}));
    EXPECT_TRUE(ReadFileBytes(PathJoin(Victim(), L"LmjCsAssistant.exe")) == "their program");
    EXPECT_EQ(LogBeside(), std::vector<std::wstring>{L"[FAIL] 安装目录是链接或打不开：" + install_ +
                                                     L"，已取消升级，原程序保持不变。"});
    EXPECT_TRUE(started_.empty());
    EXPECT_TRUE(FileExists(command_.pending));
}

// Once the updater has opened the install folder and its `logs`, neither can be swapped for a link
// until it ends: renaming them is refused while it holds them.
TEST_F(ApplyTest, TheFoldersCannotBeSwappedWhileTheUpdaterWorksInThem) {
    MakeVictim();
    CreateDirectoryW(LogDir().c_str(), nullptr);
    std::vector<bool> renamed;
    on_parent_gone_ = [&] {
        for (const std::wstring& folder : {LogDir(), install_}) {
            const bool moved = MoveFileW(folder.c_str(), (folder + L".moved").c_str()) != 0;
            renamed.push_back(moved);
            if (moved) Link(folder, Victim());
        }
    };
    EXPECT_EQ(Apply(), kApplyOk);
    on_parent_gone_ = nullptr;
    EXPECT_EQ(renamed, (std::vector<bool>{false, false}));
    EXPECT_EQ(VictimNames(), std::vector<std::wstring>{L"v.txt"});
    EXPECT_EQ(ReadFileBytes(VictimFile()), "theirs");
    EXPECT_TRUE(ReadFileBytes(target_) == new_);
    EXPECT_TRUE(started_bytes_ == new_);
}

// Links in place of the files the updater writes beside the program or in `logs` lead nowhere:
// what they point at stays as it is, whatever becomes of the run.
TEST_F(ApplyTest, LinksInPlaceOfItsFilesAreNeverWrittenThrough) {
    MakeVictim();
    CreateDirectoryW(LogDir().c_str(), nullptr);
    for (const wchar_t* name : {L"logs\\update.log", L"logs\\update_result.json", L"logs\\update_result.json.tmp",
                                L"LmjCsAssistant.exe.bak"}) {
        SCOPED_TRACE(WideToUtf8(name));
        MakeVictim();
        WriteFileBytes(target_, old_);
        WritePackage(command_.pending, new_);
        started_bytes_.clear();
        const std::wstring link = PathJoin(install_, name);
        DeleteFileW(link.c_str());
        ASSERT_TRUE(Link(link, VictimFile()));
        Apply();
        links_.clear();
        EXPECT_EQ(ReadFileBytes(VictimFile()), "theirs");
        EXPECT_EQ(VictimNames(), std::vector<std::wstring>{L"v.txt"});
        const std::string now = ReadFileBytes(target_);
        EXPECT_TRUE(now == old_ || now == new_);
        EXPECT_TRUE(started_bytes_ == now);
    }
}

TEST(ReplaceWithBackup, WithoutAnOldProgramThereIsNothingToBackUp) {
    TempDir dir;
    const std::string bytes = PackageBytes(70000, 5);
    const std::string hash = WritePackage(dir.File(L"pending.exe"), bytes);
    std::wstring error;
    EXPECT_TRUE(ReplaceWithBackup(dir.File(L"LmjCsAssistant.exe"), dir.File(L"pending.exe"), hash,
                                  dir.File(L"LmjCsAssistant.exe.bak"), &error))
        << error;
    EXPECT_FALSE(FileExists(dir.File(L"LmjCsAssistant.exe.bak")));
    EXPECT_EQ(ReadFileBytes(dir.File(L"LmjCsAssistant.exe")), bytes);
}

// Where the package cannot be renamed into place (it lies on another volume: under Wine the
// host's /dev/shm, a file system of its own), a copy made beside the program takes its place,
// through the folder's handle.
TEST(MovePackageIntoPlace, FromAnotherVolumeACopyTakesThePlace) {
    const std::wstring shm = L"Z:\\dev\\shm";
    if (!testing_util::UnderWine() || GetFileAttributesW(shm.c_str()) == INVALID_FILE_ATTRIBUTES)
        GTEST_SKIP() << "no second volume to take the package from";
    TempDir dir;
    const std::wstring elsewhere = PathJoin(shm, FormatW(L"lmj_move_%lu", GetCurrentProcessId()));
    CreateDirectoryW(elsewhere.c_str(), nullptr);
    const std::wstring pending = PathJoin(elsewhere, L"pending.exe");
    CreateDirectoryW(dir.File(L"inst").c_str(), nullptr);
    WriteFileBytes(dir.File(L"inst\\LmjCsAssistant.exe"), "old");
    WriteFileBytes(pending, "new");
    {
        const EntryHandle folder = EntryHandle::OpenPath(dir.File(L"inst"), HeldFolder());
        EntryOpen movable;
        movable.access = GENERIC_READ | DELETE;
        movable.share = FILE_SHARE_READ;
        EntryHandle package = EntryHandle::OpenPath(pending, movable);
        ASSERT_EQ(package.kind(), EntryKind::kFile);
        EXPECT_FALSE(package.MoveInto(folder, L"LmjCsAssistant.exe", true));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SAME_DEVICE));
        EXPECT_TRUE(MovePackageIntoPlace(package, folder, L"LmjCsAssistant.exe"));
    }
    EXPECT_EQ(ReadFileBytes(dir.File(L"inst\\LmjCsAssistant.exe")), "new");
    EXPECT_EQ(ReadFileBytes(pending), "new");
    EXPECT_FALSE(FileExists(dir.File(L"inst\\LmjCsAssistant.exe.tmp")));
    DeleteFileW(pending.c_str());
    RemoveDirectoryW(elsewhere.c_str());
}

TEST(RestoreBackup, CopiesTheBackupBackOrSaysWhyNot) {
    TempDir dir;
    WriteFileBytes(dir.File(L"a.exe"), "broken");
    WriteFileBytes(dir.File(L"a.exe.bak"), "good");
    std::wstring error;
    EXPECT_TRUE(RestoreBackup(dir.File(L"a.exe"), dir.File(L"a.exe.bak"), &error));
    EXPECT_EQ(ReadFileBytes(dir.File(L"a.exe")), "good");
    EXPECT_TRUE(FileExists(dir.File(L"a.exe.bak")));
    EXPECT_FALSE(RestoreBackup(dir.File(L"a.exe"), dir.File(L"none.bak"), &error));
    EXPECT_EQ(error, L"备份文件不存在，无法回滚：" + dir.File(L"none.bak"));
}

TEST(AppendUpdateLog, AppendsTimeStampedLinesAndDropsWhatCannotBeWritten) {
    TempDir dir;
    AppendUpdateLog(dir.File(L"update.log"), L"一");
    AppendUpdateLog(dir.File(L"update.log"), L"two");
    const std::string bytes = ReadFileBytes(dir.File(L"update.log"));
    EXPECT_EQ(bytes.size(), 2 * 20 + 3 + 2 + 3 + 2u);  // "YYYY-MM-DD hh:mm:ss " text CR LF
    EXPECT_EQ(bytes.substr(19, 1), " ");
    EXPECT_EQ(LogLines(dir.File(L"update.log")), (std::vector<std::wstring>{L"一", L"two"}));
    AppendUpdateLog(dir.File(L"no\\such\\update.log"), L"lost");
    EXPECT_FALSE(FileExists(dir.File(L"no\\such\\update.log")));
}

TEST(UpdateOutcome, RecordsThatDoNotReadAreNoRecords) {
    TempDir dir;
    UpdateOutcome outcome;
    EXPECT_FALSE(ReadUpdateOutcome(dir.File(L"none.json"), &outcome));
    WriteFileBytes(dir.File(L"bad.json"), "[1]");
    EXPECT_FALSE(ReadUpdateOutcome(dir.File(L"bad.json"), &outcome));
    WriteFileBytes(dir.File(L"ok.json"), "{\"ok\":\"1\",\"version\":\"1.2.41\"}");
    ASSERT_TRUE(ReadUpdateOutcome(dir.File(L"ok.json"), &outcome));
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.from_version, L"");
}

}  // namespace
}  // namespace lmj
