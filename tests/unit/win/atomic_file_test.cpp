#include "win/atomic_file.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>

#include "core/core_test_util.h"
#include "core/text_util.h"

namespace lmj {
namespace {

using testing_util::TempDir;

TEST(WriteFileAtomic, ReplacesTheTargetOrLeavesItAlone) {
    const struct {
        const char* name;
        const wchar_t* file;                                    // under the test's folder
        const char* before;                                     // nullptr: no file there yet
        std::function<void(const std::wstring& path)> prepare;  // may be empty
        std::string content;
        bool ok;
    } cases[] = {
        {"new file", L"state.json", nullptr, nullptr, "new content", true},
        {"replaces an old file", L"state.json", "old", nullptr, "new content", true},
        {"empty content", L"state.json", "old", nullptr, "", true},
        {"folder missing", L"missing\\state.json", nullptr, nullptr, "new content", false},
        // Nothing can be written beside the target: the old file stays as it was.
        {"temporary file refused", L"state.json", "old",
         [](const std::wstring& path) { CreateDirectoryW((path + L".tmp").c_str(), nullptr); }, "new content", false},
        // The bytes were written but the target cannot be replaced: the same.
        {"target is a folder", L"state.json", nullptr,
         [](const std::wstring& path) { CreateDirectoryW(path.c_str(), nullptr); }, "new content", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::wstring path = dir.File(c.file);
        if (c.before != nullptr) {
            ASSERT_TRUE(WriteFileBytes(path, c.before));
        }
        if (c.prepare) c.prepare(path);
        SetLastError(0);
        const bool ok = WriteFileAtomic(path, c.content);
        const DWORD error = GetLastError();
        EXPECT_EQ(ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(ReadFileBytes(path), c.content);
        } else if (c.before != nullptr) {
            EXPECT_NE(error, 0u);
            EXPECT_EQ(ReadFileBytes(path), c.before);
        } else {
            EXPECT_NE(error, 0u);
            EXPECT_FALSE(FileExists(path));
        }
        EXPECT_FALSE(FileExists(path + L".tmp"));
    }
}

TEST(WriteFileAtomic, ALockedTargetKeepsItsBytes) {
    TempDir dir;
    const std::wstring path = dir.File(L"config.json");
    ASSERT_TRUE(WriteFileBytes(path, "old"));
    // Open without delete sharing, as a reader that does not expect the file to be swapped.
    HANDLE reader =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(WriteFileAtomic(path, "new"));
    CloseHandle(reader);
    EXPECT_EQ(ReadFileBytes(path), "old");
    EXPECT_FALSE(FileExists(path + L".tmp"));
    EXPECT_TRUE(WriteFileAtomic(path, "new"));
    EXPECT_EQ(ReadFileBytes(path), "new");
}

}  // namespace
}  // namespace lmj
