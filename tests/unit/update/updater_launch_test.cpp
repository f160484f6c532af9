#include "update/updater_launch.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/core_test_util.h"
#include "core/json_value.h"
#include "core/text_util.h"
#include "update/sha256.h"
#include "update/updater_command.h"
#include "update_test_util.h"
#include "win/unique_handle.h"
#include "workbench/privilege.h"

namespace lmj {
namespace {

using testing_update::CommandLineWords;
using testing_update::TrySwap;
using testing_util::TempDir;

TEST(UpdaterCommand, FileRoundTripInTheFixedOrder) {
    UpdaterCommand c;
    c.target = L"C:\\装 置\\LmjCsAssistant.exe";
    c.pending = L"C:\\t\\pending.exe";
    c.sha256 = std::string(64, 'C');
    c.version = L"1.2.41";
    c.from_version = L"1.2.40";
    c.parent_pid = 4242;
    c.restart = false;
    c.log_dir = L"C:\\装 置\\logs";
    c.notes = L"说明";
    c.token = L"ABC-1";
    c.program_digest = std::string(64, 'E');
    const std::string text = BuildUpdaterCommandFile(c);
    const JsonValue root = JsonValue::Parse(text);
    EXPECT_EQ(root.Keys(),
              (std::vector<std::string>{"target", "pending", "sha256", "version", "from_version", "parent_pid",
                                        "restart", "log_dir", "notes", "token", "program_sha256"}));
    EXPECT_NE(text.find("\n  \"target\": "), std::string::npos);  // pretty, indent 2

    UpdaterCommand back;
    ASSERT_TRUE(ParseUpdaterCommand(text, &back));
    EXPECT_EQ(back.target, c.target);
    EXPECT_EQ(back.sha256, std::string(64, 'c'));
    EXPECT_EQ(back.parent_pid, 4242u);
    EXPECT_FALSE(back.restart);
    EXPECT_EQ(back.log_dir, c.log_dir);
    EXPECT_EQ(back.token, L"ABC-1");
    EXPECT_EQ(back.program_digest, std::string(64, 'e'));
}

TEST(UpdaterCommand, MissingMembersReadAsDefaults) {
    UpdaterCommand c;
    ASSERT_TRUE(ParseUpdaterCommand("{\"restart\":\"no\",\"parent_pid\":-4}", &c));
    EXPECT_FALSE(c.restart);  // a string other than "true" or "1"
    EXPECT_EQ(c.parent_pid, 0u);
    ASSERT_TRUE(ParseUpdaterCommand("{}", &c));
    EXPECT_TRUE(c.restart);
    EXPECT_EQ(c.target, L"");
    EXPECT_FALSE(ParseUpdaterCommand("[]", &c));
    EXPECT_FALSE(ParseUpdaterCommand("", &c));
}

TEST(UpdaterCommand, NamesAndCommandLine) {
    EXPECT_EQ(UpdaterCopyName(777), L"LmjCsUpdater_777.exe");
    EXPECT_EQ(UpdaterCommandFileName(777), L"cmd_777.json");
    EXPECT_EQ(BuildUpdaterCommandLine(L"C:\\a b\\LmjCsUpdater_7.exe", L"C:\\a b\\cmd_7.json", L"T-1"),
              L"\"C:\\a b\\LmjCsUpdater_7.exe\" --apply-update \"C:\\a b\\cmd_7.json\" --token \"T-1\"");
}

// A command line reads back as the program and exactly the arguments it was built from.
TEST(UpdaterCommand, ACommandLineReadsBackWordForWord) {
    const std::wstring program = L"C:\\Program Files\\店铺 助手\\LmjCsAssistant.exe";
    const std::wstring quoted = L"\"" + program + L"\"";
    const struct {
        std::wstring argument;
        std::wstring written;
    } cases[] = {
        {L"--updated", L"--updated"},
        {L"C:\\plain\\path", L"C:\\plain\\path"},
        {L"two words", L"\"two words\""},
        {L"tab\there", L"\"tab\there\""},
        {L"", L"\"\""},
        {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
        {L"a\\\"b", L"\"a\\\\\\\"b\""},            // a backslash before a quote is doubled
        {L"C:\\my dir\\", L"\"C:\\my dir\\\\\""},  // and so is one before the closing quote
        {L"C:\\a\\\\b c", L"\"C:\\a\\\\b c\""},    // elsewhere backslashes stay as they are
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.argument));
        const std::wstring line = BuildCommandLine(program, {c.argument});
        EXPECT_EQ(line, quoted + L" " + c.written);
        EXPECT_EQ(CommandLineWords(line), (std::vector<std::wstring>{program, c.argument}));
    }
    EXPECT_EQ(BuildCommandLine(program, {}), quoted);
    EXPECT_EQ(CommandLineWords(BuildCommandLine(program, {L"x y", L"", L"--z"})),
              (std::vector<std::wstring>{program, L"x y", L"", L"--z"}));
}

class LaunchTest : public ::testing::Test {
protected:
    void SetUp() override {
        exe_ = root_.File(L"inst all\\LmjCsAssistant.exe");
        CreateDirectoryW(root_.File(L"inst all").c_str(), nullptr);
        WriteFileBytes(exe_, "the running program");
        hooks_.exe_path = exe_;
        hooks_.pid = 777;
        hooks_.work_dir = root_.File(L"work dir");
        hooks_.start = [this](const std::wstring& line, const std::wstring& folder) {
            lines_.push_back(line);
            folder_ = folder;
            if (!start_ok_) SetLastError(ERROR_ACCESS_DENIED);
            return start_ok_;
        };
        info_.version = L"1.2.41";
        info_.sha256 = std::string(64, 'd');
        info_.notes = L"修复";
    }
    bool Launch() { return LaunchUpdater(info_, root_.File(L"work dir\\pending.exe"), &message_, hooks_); }

    TempDir root_;
    std::wstring exe_;
    LaunchHooks hooks_;
    UpdateInfo info_;
    std::vector<std::wstring> lines_;
    std::wstring folder_;
    bool start_ok_ = true;
    std::wstring message_ = L"untouched";
};

TEST_F(LaunchTest, CopiesTheProgramWritesTheCommandAndStartsTheCopy) {
    ASSERT_TRUE(Launch()) << message_;
    EXPECT_EQ(message_, L"untouched");
    const std::wstring copy = root_.File(L"work dir\\LmjCsUpdater_777.exe");
    const std::wstring command_file = root_.File(L"work dir\\cmd_777.json");
    EXPECT_EQ(ReadFileBytes(copy), "the running program");

    UpdaterCommand c;
    ASSERT_TRUE(ParseUpdaterCommand(ReadFileBytes(command_file), &c));
    EXPECT_EQ(c.target, exe_);
    EXPECT_EQ(c.pending, root_.File(L"work dir\\pending.exe"));
    EXPECT_EQ(c.sha256, info_.sha256);
    EXPECT_EQ(c.version, L"1.2.41");
    EXPECT_EQ(c.from_version, L"1.2.40");
    EXPECT_EQ(c.parent_pid, 777u);
    EXPECT_TRUE(c.restart);
    EXPECT_EQ(c.log_dir, root_.File(L"inst all\\logs"));
    EXPECT_EQ(c.notes, L"修复");
    EXPECT_EQ(c.token.size(), 36u);
    EXPECT_EQ(c.program_digest, Sha256Hex("the running program"));

    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_EQ(lines_[0], BuildUpdaterCommandLine(copy, command_file, c.token));
    EXPECT_EQ(folder_, root_.File(L"work dir"));
}

TEST_F(LaunchTest, EachLaunchHasAFreshToken) {
    ASSERT_TRUE(Launch());
    ASSERT_TRUE(Launch());
    ASSERT_EQ(lines_.size(), 2u);
    EXPECT_NE(lines_[0], lines_[1]);
}

TEST_F(LaunchTest, FailuresSayWhy) {
    start_ok_ = false;
    EXPECT_FALSE(Launch());
    EXPECT_EQ(message_.find(L"启动升级助手失败："), 0u) << message_;
    EXPECT_NE(message_.find(L"\n（本程序以管理员运行时会继承同样的权限）"), std::wstring::npos);

    DeleteFileW(exe_.c_str());
    DeleteFileW(root_.File(L"work dir\\cmd_777.json").c_str());
    lines_.clear();
    EXPECT_FALSE(Launch());
    EXPECT_EQ(message_.find(L"复制失败 " + exe_ + L" -> " + root_.File(L"work dir\\LmjCsUpdater_777.exe") + L"："), 0u)
        << message_;
    EXPECT_FALSE(FileExists(root_.File(L"work dir\\cmd_777.json")));
    EXPECT_TRUE(lines_.empty());

    hooks_.work_dir = root_.File(L"missing\\deeper\\work");
    EXPECT_FALSE(Launch());
    EXPECT_EQ(message_, L"无法创建临时目录 " + hooks_.work_dir);
}

// Between writing and starting, the updater copy and its command file are held open without
// write or delete sharing: nobody can change or swap them. They are let go once it started.
TEST_F(LaunchTest, TheCopyAndTheCommandAreHeldUntilTheUpdaterHasStarted) {
    const std::wstring copy = root_.File(L"work dir\\LmjCsUpdater_777.exe");
    const std::wstring command_file = root_.File(L"work dir\\cmd_777.json");
    DWORD copy_swap = ERROR_SUCCESS;
    DWORD command_swap = ERROR_SUCCESS;
    std::string command_read;
    hooks_.start = [&](const std::wstring&, const std::wstring&) {
        copy_swap = TrySwap(copy);
        command_swap = TrySwap(command_file);
        command_read = ReadFileBytes(command_file);  // the updater reads it meanwhile
        return true;
    };
    ASSERT_TRUE(Launch()) << message_;
    EXPECT_EQ(copy_swap, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(command_swap, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_NE(command_read.find("\"token\""), std::string::npos);
    EXPECT_EQ(TrySwap(copy), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(TrySwap(command_file), static_cast<DWORD>(ERROR_SUCCESS));
}

// What the paths name at the start must be what was written. Windows refuses to rename a folder
// while files in it are open; Wine does not, which lets this test swap the whole folder and
// shows that the check before the start catches it.
TEST_F(LaunchTest, ACopyOrCommandChangedBeforeTheStartIsNotStarted) {
    const std::wstring work = root_.File(L"work dir");
    const std::wstring moved = root_.File(L"moved away");
    const struct {
        const char* name;
        const char* copy;     // nullptr: the genuine copy
        const char* command;  // nullptr: the genuine command file
    } cases[] = {
        {"another program", "MZ evil", nullptr},
        {"another command", nullptr, "{\"target\":\"C:\\\\Windows\\\\x.dll\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PreparedUpdater prepared;
        ASSERT_TRUE(PrepareUpdater(info_, root_.File(L"work dir\\pending.exe"), &message_, hooks_, &prepared))
            << message_;
        ASSERT_TRUE(MoveFileW(work.c_str(), moved.c_str())) << "Wine lets a folder with open files be renamed";
        ASSERT_TRUE(CreateDirectoryW(work.c_str(), nullptr));
        const std::wstring copy = PathJoin(work, L"LmjCsUpdater_777.exe");
        const std::wstring command_file = PathJoin(work, L"cmd_777.json");
        WriteFileBytes(copy, c.copy != nullptr ? c.copy : ReadFileBytes(PathJoin(moved, L"LmjCsUpdater_777.exe")));
        WriteFileBytes(command_file,
                       c.command != nullptr ? c.command : ReadFileBytes(PathJoin(moved, L"cmd_777.json")));

        lines_.clear();
        EXPECT_FALSE(StartPreparedUpdater(&prepared, &message_, hooks_));
        EXPECT_EQ(message_, L"升级助手副本或升级指令在启动前被改动，已取消升级");
        EXPECT_TRUE(lines_.empty());
        testing_util::DeleteTree(work);
        testing_util::DeleteTree(moved);
    }
}

// The work folder is made with its protection: a protected access list for the user alone and,
// when elevated, the no-write-up label, both in the descriptor the folder is created with, so it
// is never open to others for a moment. Without that nothing is written and nothing started.
// Wine neither keeps descriptors nor shows labels (and counts every process elevated), so the
// making and the elevation are reached through their seams here.
TEST_F(LaunchTest, TheWorkFolderIsMadeProtectedOrNothingIsWritten) {
    struct Made {
        std::wstring sddl;
        bool existed;
    };
    std::vector<Made> made;
    bool make_ok = true;
    bool elevated = true;
    PrivilegeProbes probes;
    probes.elevated = [&] { return elevated; };
    ScopedPrivilegeProbes scoped(probes);
    hooks_.make_folder = [&](const std::wstring& folder, const std::wstring& sddl, FileIdentity* id,
                             std::wstring* error) {
        made.push_back({sddl, GetFileAttributesW(folder.c_str()) != INVALID_FILE_ATTRIBUTES});
        if (!make_ok) {
            *error = L"拒绝访问。";
            return false;
        }
        return MakeProtectedFolder(folder, sddl, id, error);
    };
    const std::wstring user = L"(A;OICI;FA;;;" + CurrentUserSid() + L")";
    ASSERT_TRUE(Launch()) << message_;
    ASSERT_EQ(made.size(), 1u);
    EXPECT_FALSE(made[0].existed);  // the folder comes into being protected
    EXPECT_EQ(made[0].sddl, L"D:P" + user + L"S:(ML;OICI;NW;;;HI)");

    // Unelevated, the folder needs no label: a program of the same rights gains nothing by it.
    testing_util::DeleteTree(root_.File(L"work dir"));
    made.clear();
    elevated = false;
    ASSERT_TRUE(Launch()) << message_;
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].sddl, L"D:P" + user);

    testing_util::DeleteTree(root_.File(L"work dir"));
    lines_.clear();
    make_ok = false;
    EXPECT_FALSE(Launch());
    EXPECT_EQ(message_, L"无法保护升级目录 " + root_.File(L"work dir") + L"：拒绝访问。");
    EXPECT_FALSE(FileExists(root_.File(L"work dir")));
    EXPECT_TRUE(lines_.empty());
}

TEST(WorkFolderSecurity, TheUserAloneAndTheLabelWhenElevated) {
    EXPECT_EQ(WorkFolderSecurity(L"S-1-5-21-7-8-9-1001", false), L"D:P(A;OICI;FA;;;S-1-5-21-7-8-9-1001)");
    EXPECT_EQ(WorkFolderSecurity(L"S-1-5-21-7-8-9-1001", true),
              L"D:P(A;OICI;FA;;;S-1-5-21-7-8-9-1001)S:(ML;OICI;NW;;;HI)");
    EXPECT_EQ(CurrentUserSid().rfind(L"S-1-5-", 0), 0u) << WideToUtf8(CurrentUserSid());
}

// The real call: Wine accepts the descriptor (it cannot show it afterwards); a folder that is
// there already is not made again.
TEST(MakeProtectedFolder, MakesOnlyANewFolder) {
    TempDir dir;
    FileIdentity id;
    std::wstring error;
    const std::wstring sddl = WorkFolderSecurity(CurrentUserSid(), true);
    ASSERT_TRUE(MakeProtectedFolder(dir.File(L"w"), sddl, &id, &error)) << WideToUtf8(error);
    EXPECT_NE(GetFileAttributesW(dir.File(L"w").c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_NE(id.index, 0u);
    EXPECT_FALSE(MakeProtectedFolder(dir.File(L"w"), sddl, &id, &error));
    EXPECT_FALSE(MakeProtectedFolder(dir.File(L"missing\\w"), sddl, &id, &error));
}

// A folder of the work folder's name that this process did not make may have been opened or
// filled by someone before: it is not used.
TEST_F(LaunchTest, AWorkFolderThisProcessDidNotMakeIsRefused) {
    ASSERT_TRUE(CreateDirectoryW(root_.File(L"work dir").c_str(), nullptr));
    EXPECT_FALSE(Launch());
    EXPECT_EQ(message_, L"无法创建临时目录 " + root_.File(L"work dir") + L"：同名目录已存在，不是本程序创建的");
    EXPECT_FALSE(FileExists(root_.File(L"work dir\\LmjCsUpdater_777.exe")));
    EXPECT_TRUE(lines_.empty());
}

// The updater copy starts in the work folder and may load what lies beside it: it starts only
// when the folder is still the one made for it and holds nothing but what this program wrote.
TEST_F(LaunchTest, AWorkFolderHoldingAnythingElseStartsNothing) {
    const std::wstring work = root_.File(L"work dir");
    const struct {
        const wchar_t* name;
        bool folder;
    } cases[] = {{L"version.dll", false}, {L"pending.exe.local", true}, {L"UxTheme.dll", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.name));
        PreparedUpdater prepared;
        ASSERT_TRUE(PrepareUpdater(info_, PathJoin(work, L"pending.exe"), &message_, hooks_, &prepared)) << message_;
        WriteFileBytes(PathJoin(work, L"pending.exe"), "MZ package");
        WriteFileBytes(PathJoin(work, L"pending.json"), "{}");
        const std::wstring planted = PathJoin(work, c.name);
        if (c.folder) {
            ASSERT_TRUE(CreateDirectoryW(planted.c_str(), nullptr));
        } else {
            ASSERT_TRUE(WriteFileBytes(planted, "MZ planted"));
        }
        lines_.clear();
        EXPECT_FALSE(StartPreparedUpdater(&prepared, &message_, hooks_));
        EXPECT_EQ(message_, std::wstring(L"升级目录里有不是本程序写入的内容：") + c.name + L"，已取消升级");
        EXPECT_TRUE(lines_.empty());
        if (c.folder) {
            RemoveDirectoryW(planted.c_str());
        } else {
            DeleteFileW(planted.c_str());
        }
    }
    // Only what was written: it starts.
    PreparedUpdater prepared;
    ASSERT_TRUE(PrepareUpdater(info_, PathJoin(work, L"pending.exe"), &message_, hooks_, &prepared)) << message_;
    EXPECT_TRUE(StartPreparedUpdater(&prepared, &message_, hooks_)) << message_;
    EXPECT_EQ(lines_.size(), 1u);
}

// A folder swapped in under the work folder's path, even with copies of the very files, is not
// the folder made for the updater (Wine lets a folder with open files be renamed).
TEST_F(LaunchTest, ASwappedWorkFolderStartsNothing) {
    const std::wstring work = root_.File(L"work dir");
    const std::wstring moved = root_.File(L"moved away");
    PreparedUpdater prepared;
    ASSERT_TRUE(PrepareUpdater(info_, PathJoin(work, L"pending.exe"), &message_, hooks_, &prepared)) << message_;
    ASSERT_TRUE(MoveFileW(work.c_str(), moved.c_str()));
    ASSERT_TRUE(CreateDirectoryW(work.c_str(), nullptr));
    for (const wchar_t* name : {L"LmjCsUpdater_777.exe", L"cmd_777.json"}) {
        WriteFileBytes(PathJoin(work, name), ReadFileBytes(PathJoin(moved, name)));
    }
    lines_.clear();
    EXPECT_FALSE(StartPreparedUpdater(&prepared, &message_, hooks_));
    EXPECT_EQ(message_, L"升级目录在启动前被换掉，已取消升级");
    EXPECT_TRUE(lines_.empty());
}

// The running program is held from its start: it cannot be renamed, replaced or deleted, and the
// updater copy and its digest come through that hold, not from whatever its path names by then
// (here the whole program folder is swapped, which Wine allows with files open in it).
TEST_F(LaunchTest, TheCopyIsTheRunningProgramWhateverItsPathNamesNow) {
    UniqueHandle program = HoldProgramFile(exe_);
    ASSERT_TRUE(program.valid());
    hooks_.program_file = program.get();
    EXPECT_EQ(TrySwap(exe_), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(DeleteFileW(exe_.c_str()));

    const std::wstring folder = root_.File(L"inst all");
    ASSERT_TRUE(MoveFileW(folder.c_str(), root_.File(L"elsewhere").c_str()));
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(exe_, "MZ another program"));

    ASSERT_TRUE(Launch()) << message_;
    EXPECT_EQ(ReadFileBytes(root_.File(L"work dir\\LmjCsUpdater_777.exe")), "the running program");
}

}  // namespace
}  // namespace lmj
