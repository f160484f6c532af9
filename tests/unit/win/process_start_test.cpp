#include "win/process_start.h"

#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <string>

#include "common/handle_count.h"
#include "core/core_test_util.h"
#include "core/text_util.h"
#include "win/module_path.h"

namespace lmj {
namespace {

using testing_util::ProcessHandleCount;
using testing_util::TempDir;

// A copy of this test program in a folder with a blank in its name, as an install
// folder may have. Started with these arguments it lists this suite's tests into "listed.json"
// in its working folder and ends: what it wrote shows that it ran, and where.
class StartProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = dir_.File(L"install folder");
        ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
        child_ = PathJoin(folder_, FormatW(L"child %lu.exe", GetCurrentProcessId()));
        ASSERT_TRUE(CopyFileW(ExecutablePath().c_str(), child_.c_str(), TRUE));
    }

    // The child's command line with `first` as its first word.
    static std::wstring LineNaming(const std::wstring& first) {
        return L"\"" + first +
               L"\" --gtest_list_tests --gtest_filter=StartProgramTest.* --gtest_output=json:listed.json";
    }
    std::wstring Listed() { return PathJoin(folder_, L"listed.json"); }

    TempDir dir_;
    std::wstring folder_;
    std::wstring child_;
};

// The process of the child started without handing its handle back (found by its file name,
// which only this test's child has), for the wait; empty when it has ended already.
UniqueHandle OpenChild(const std::wstring& path) {
    const std::wstring name = path.substr(path.find_last_of(L'\\') + 1);
    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
        if (_wcsicmp(entry.szExeFile, name.c_str()) == 0) {
            return UniqueHandle(OpenProcess(SYNCHRONIZE, FALSE, entry.th32ProcessID));
        }
    }
    return UniqueHandle();
}

// The file named as the application is what runs, in the folder given, whatever the command
// line's first word names: here a file that does not exist.
TEST_F(StartProgramTest, TheApplicationRunsWhateverTheCommandLineNames) {
    const long before = ProcessHandleCount(GetCurrentProcessId());
    UniqueHandle process;
    ASSERT_TRUE(StartProgram(child_, LineNaming(PathJoin(dir_.path(), L"elsewhere.exe")), folder_, &process))
        << GetLastError();
    // The process handle is handed back; the thread's is closed.
    EXPECT_EQ(ProcessHandleCount(GetCurrentProcessId()), before + 1);
    ASSERT_EQ(WaitForSingleObject(process.get(), 60000), WAIT_OBJECT_0);
    DWORD code = 1;
    EXPECT_TRUE(GetExitCodeProcess(process.get(), &code));
    EXPECT_EQ(code, 0u);
    process.reset();
    EXPECT_EQ(ProcessHandleCount(GetCurrentProcessId()), before);
    EXPECT_NE(ReadFileBytes(Listed()).find("TheApplicationRunsWhateverTheCommandLineNames"), std::string::npos);
}

// Nothing is looked for: a missing application starts nothing, not even the program the command
// line's first word names.
TEST_F(StartProgramTest, AMissingApplicationStartsNothing) {
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(StartProgram(PathJoin(folder_, L"missing.exe"), LineNaming(child_), folder_));
    const DWORD error = GetLastError();
    EXPECT_TRUE(error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) << error;
    EXPECT_FALSE(OpenChild(child_));
    EXPECT_FALSE(FileExists(Listed()));
}

// Without a caller for it the process handle is closed too: the start leaves no handle behind.
TEST_F(StartProgramTest, WithoutAnOutputEveryHandleIsClosed) {
    const long before = ProcessHandleCount(GetCurrentProcessId());
    ASSERT_TRUE(StartProgram(child_, LineNaming(child_), folder_)) << GetLastError();
    EXPECT_EQ(ProcessHandleCount(GetCurrentProcessId()), before);
    const UniqueHandle child = OpenChild(child_);
    if (child) {
        EXPECT_EQ(WaitForSingleObject(child.get(), 60000), WAIT_OBJECT_0);
    }
    EXPECT_TRUE(FileExists(Listed()));
}

}  // namespace
}  // namespace lmj
