/*
 * Writes through the real log functions into a private temporary folder and examines the bytes
 * that reach the file. The fixture points the log at that folder before each test and away from it
 * afterwards. Setting the directory again, even to the same path, closes the open file, so every
 * read goes through that step and the next write opens the file anew. Time stamps are checked only
 * by their position, never by their value.
 */
#include "core/log.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/text_util.h"
#include "core_test_util.h"

namespace lmj {
namespace {

using testing_util::TempDir;

class LogFileTest : public ::testing::Test {
protected:
    void SetUp() override { SetLogDirectoryForTesting(dir_.path()); }
    // Runs before dir_ is destroyed, so the log file is closed by the time TempDir deletes the
    // folder.
    void TearDown() override { SetLogDirectoryForTesting(L""); }

    // The log keeps its file open for appending; closing it lets the test read it.
    std::string ReadLog(const wchar_t* name = L"native.log") {
        SetLogDirectoryForTesting(dir_.path());
        return ReadFileBytes(dir_.File(name));
    }

    // The prefix is one bracket, 19 characters of time and "][", 22 in all, so the level starts at
    // index 22. The length check comes first because substr throws when the start lies past the
    // end.
    static void ExpectEntry(const std::string& line, const std::string& level, const std::string& text) {
        // "[YYYY-MM-DD hh:mm:ss][level] text\r\n"
        ASSERT_GE(line.size(), 22u) << line;
        EXPECT_EQ(line[0], '[');
        EXPECT_EQ(line.substr(20, 2), "][");
        EXPECT_EQ(line.substr(22), level + "] " + text + "\r\n");
    }

    TempDir dir_;
};

TEST_F(LogFileTest, EachLevelWritesOnePrefixedUtf8Line) {
    static const struct {
        void (*fn)(const std::wstring&);
        const char* level;
    } cases[] = {{LogInfo, "info"}, {LogWarn, "warn"}, {LogError, "error"}};
    for (const auto& c : cases) {
        c.fn(L"引擎启动");
        ExpectEntry(ReadLog(), c.level, "\xE5\xBC\x95\xE6\x93\x8E\xE5\x90\xAF\xE5\x8A\xA8");
        // Gives the next level an empty start, since ExpectEntry compares the whole file with a
        // single entry.
        ASSERT_TRUE(DeleteFileW(dir_.File(L"native.log").c_str()));
    }
}

TEST_F(LogFileTest, EmptyTextAndEmbeddedLineBreaks) {
    LogInfo(L"");
    ExpectEntry(ReadLog(), "info", "");
    ASSERT_TRUE(DeleteFileW(dir_.File(L"native.log").c_str()));

    LogWrite(L"custom", L"first\nsecond");
    const std::string log = ReadLog();
    ExpectEntry(log, "custom", "first\nsecond");
    EXPECT_EQ(log.find("second"), log.find('\n') + 1);  // the second line has no prefix
}

TEST_F(LogFileTest, AppendsAcrossReopen) {
    LogInfo(L"one");
    SetLogDirectoryForTesting(dir_.path());
    LogInfo(L"two");
    const std::string log = ReadLog();
    EXPECT_NE(log.find("] one\r\n["), std::string::npos);
    EXPECT_EQ(log.substr(log.size() - 6), " two\r\n");
}

TEST_F(LogFileTest, RotatesOnlyAboveTwoMebibytes) {
    ASSERT_TRUE(WriteFileBytes(dir_.File(L"native.old.log"), "older generation"));
    ASSERT_TRUE(WriteFileBytes(dir_.File(L"native.log"), std::string(kLogRotateBytes, 'a')));

    // The size is checked before writing, so this entry still goes into the full file and pushes
    // it over the limit. Only the next write rotates.
    LogInfo(L"at the limit");  // exactly 2 MiB: no rotation yet
    std::string log = ReadLog();
    ASSERT_GT(log.size(), static_cast<size_t>(kLogRotateBytes));
    ExpectEntry(log.substr(kLogRotateBytes), "info", "at the limit");
    EXPECT_EQ(ReadLog(L"native.old.log"), "older generation");
    const size_t grown = log.size();

    LogInfo(L"after rotation");
    log = ReadLog();
    ExpectEntry(log, "info", "after rotation");
    const std::string old = ReadLog(L"native.old.log");
    // The old file has the grown size, which shows that rotation replaced the previous "older
    // generation" file.
    EXPECT_EQ(old.size(), grown);
    EXPECT_EQ(old.substr(0, 3), "aaa");
}

TEST_F(LogFileTest, MissingFolderDropsEntriesQuietly) {
    const std::wstring missing = dir_.File(L"logs");
    SetLogDirectoryForTesting(missing);
    LogInfo(L"nowhere");
    // Logging does not create its folder; only EnsureLogDir does.
    EXPECT_EQ(GetFileAttributesW(missing.c_str()), INVALID_FILE_ATTRIBUTES);
    EnsureLogDir();
    LogInfo(L"somewhere");
    SetLogDirectoryForTesting(missing);
    ExpectEntry(ReadFileBytes(PathJoin(missing, L"native.log")), "info", "somewhere");
}

TEST_F(LogFileTest, ConcurrentWritersNeverInterleaveWithinALine) {
    const int kThreads = 4;
    const int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                LogInfo(FormatW(L"thread %d line %d %s", t, i, std::wstring(40, L'x').c_str()));
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_TRUE(TryLogWrite(L"info", L"last"));

    const std::string log = ReadLog();
    size_t lines = 0;
    size_t start = 0;
    while (start < log.size()) {
        const size_t end = log.find("\r\n", start);
        ASSERT_NE(end, std::string::npos);
        const std::string line = log.substr(start, end - start);
        EXPECT_EQ(line.find('['), 0u) << line;
        // Index 21 is the bracket before the level. Text from another thread inside the line would
        // shift it or cut the line short.
        EXPECT_EQ(line.find('[', 1), 21u) << line;
        ++lines;
        start = end + 2;
    }
    // Four threads with 200 lines each plus the final "last" entry make 801.
    EXPECT_EQ(lines, static_cast<size_t>(kThreads * kLines + 1));
}

}  // namespace
}  // namespace lmj
