// The crash filter writes its line, and never waits for the log lock to do it: the crash may
// have hit a thread that was writing the log.
#include "shell/crash_filter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "core/log.h"
#include "core/text_util.h"
#include "shell_test_util.h"

namespace lmj {
namespace {

class CrashFilterTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = shell_testing::FreshFolder(L"crash_filter");
        logs_ = PathJoin(folder_, L"logs");
        EnsureDirectory(logs_);
        SetLogDirectoryForTesting(logs_);
    }
    void TearDown() override { SetLogDirectoryForTesting(L""); }

    std::string LogText() {
        SetLogDirectoryForTesting(logs_);  // closes the file so it can be read whole
        return ReadFileBytes(PathJoin(logs_, L"native.log"));
    }

    static EXCEPTION_POINTERS Pointers(EXCEPTION_RECORD* record) {
        EXCEPTION_POINTERS p = {};
        p.ExceptionRecord = record;
        return p;
    }

    std::wstring folder_;
    std::wstring logs_;
};

TEST_F(CrashFilterTest, LineNamesCodeAddressAndFlags) {
    EXPECT_EQ(CrashLine(0xC0000005, reinterpret_cast<void*>(0x1234), 1),
              L"!!! 未处理异常 code=0xC0000005 addr=0000000000001234 flags=0x1");
}

TEST_F(CrashFilterTest, WritesItsLineIntoTheLog) {
    EXCEPTION_RECORD record = {};
    record.ExceptionCode = 0xC0000094;
    record.ExceptionAddress = reinterpret_cast<void*>(0xABCDEF);
    EXCEPTION_POINTERS p = Pointers(&record);
    EXPECT_EQ(ReportCrash(&p, logs_), EXCEPTION_EXECUTE_HANDLER);
    const std::string log = LogText();
    EXPECT_NE(log.find("[error] " + WideToUtf8(CrashLine(0xC0000094, record.ExceptionAddress, 0))), std::string::npos)
        << log;
    EXPECT_FALSE(FileExists(PathJoin(logs_, L"crash.log")));
}

TEST_F(CrashFilterTest, WithoutARecordNothingIsWritten) {
    EXPECT_EQ(ReportCrash(nullptr, logs_), EXCEPTION_EXECUTE_HANDLER);
    EXCEPTION_POINTERS p = Pointers(nullptr);
    EXPECT_EQ(ReportCrash(&p, logs_), EXCEPTION_EXECUTE_HANDLER);
    EXPECT_EQ(LogText().find("未处理异常"), std::string::npos);
    EXPECT_FALSE(FileExists(PathJoin(logs_, L"crash.log")));
}

TEST_F(CrashFilterTest, DoesNotWaitForAHeldLogLock) {
    EXCEPTION_RECORD record = {};
    record.ExceptionCode = 0xC00000FD;
    EXCEPTION_POINTERS p = Pointers(&record);
    std::future<LONG> done;
    LogInfo(L"before the crash");  // the log holds its file open from here on
    {
        ScopedLogLockForTesting held;
        done = std::async(std::launch::async, [&] { return ReportCrash(&p, logs_); });
        const bool finished = done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        EXPECT_TRUE(finished) << "the crash filter waited for the log lock";
    }
    EXPECT_EQ(done.get(), EXCEPTION_EXECUTE_HANDLER);
    // The line still lands in the log file, after what the log had written.
    const std::string log = LogText();
    EXPECT_LT(log.find("before the crash"), log.find(WideToUtf8(CrashLine(0xC00000FD, nullptr, 0))));
    EXPECT_NE(log.find("[error] " + WideToUtf8(CrashLine(0xC00000FD, nullptr, 0)) + "\r\n"), std::string::npos) << log;
    EXPECT_FALSE(FileExists(PathJoin(logs_, L"crash.log")));
}

}  // namespace
}  // namespace lmj
