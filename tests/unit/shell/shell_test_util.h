// Helpers of the shell's tests: private folders under the build tree.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "core/core_test_util.h"
#include "core/text_util.h"

namespace lmj {
namespace shell_testing {

// An empty folder of that name under <build>\shell_runs (what an earlier run left is removed).
// Inside a test the test's own name is appended: ctest runs the tests of one fixture as parallel
// processes, and a shared folder would be emptied under a neighbour's feet.
inline std::wstring FreshFolder(const std::wstring& name) {
    const std::wstring root = PathJoin(LMJ_BUILD_DIR_W, L"shell_runs");
    EnsureDirectory(root);
    std::wstring leaf = name;
    if (const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info()) {
        leaf += L"." + Utf8ToWide(test->test_suite_name()) + L"." + Utf8ToWide(test->name());
    }
    const std::wstring dir = PathJoin(root, leaf);
    testing_util::DeleteTree(dir);
    EnsureDirectory(dir);
    return dir;
}

// The whole file, read while a running program may still be appending to it (the log).
inline std::string ReadSharedFile(const std::wstring& path) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return std::string();
    std::string data;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(f, buffer, sizeof(buffer), &got, nullptr) && got > 0) data.append(buffer, got);
    CloseHandle(f);
    return data;
}

}  // namespace shell_testing
}  // namespace lmj
