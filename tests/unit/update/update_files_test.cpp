#include "update/update_files.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "core/core_test_util.h"
#include "core/text_util.h"

namespace lmj {
namespace {

using testing_util::TempDir;

// A work folder as an earlier run leaves it: the updater copy, its command file, the package
// and the updater's own log folder.
std::wstring LeftoverWorkFolder(const TempDir& root, const std::wstring& name) {
    const std::wstring folder = root.File(name);
    EXPECT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    WriteFileBytes(PathJoin(folder, L"LmjCsUpdater_4242.exe"), "MZ copy");
    WriteFileBytes(PathJoin(folder, L"cmd_4242.json"), "{}");
    WriteFileBytes(PathJoin(folder, L"pending.exe"), "MZ new");
    EXPECT_TRUE(CreateDirectoryW(PathJoin(folder, L"logs").c_str(), nullptr));
    WriteFileBytes(PathJoin(folder, L"logs\\native.log"), "log");
    return folder;
}

// Work folders of earlier runs go at the next start: only folders named like a session token,
// never this run's own, never one written to within the last hour (an updater or a self-test
// may still use it), and never a file that is in use.
TEST(RemoveOldWorkFolders, RemovesWhatEarlierRunsLeftAndNothingElse) {
    TempDir root;
    const std::wstring guid = LeftoverWorkFolder(root, L"0F8FAD5B-D9CB-469F-A165-70867728950E");
    const std::wstring fallback = LeftoverWorkFolder(root, L"0001E240658F1D804242");
    const std::wstring session = LeftoverWorkFolder(root, L"session");
    const std::wstring own = LeftoverWorkFolder(root, L"7C9E6679-7425-40DE-944B-E07FC1F90AE7");
    const std::wstring busy = LeftoverWorkFolder(root, L"A1A2A3A4-B1B2-C1C2-D1D2-E1E2E3E4E5E6");
    const std::wstring foreign = LeftoverWorkFolder(root, L"apply_selftest");
    WriteFileBytes(root.File(L"0F8FAD5B-D9CB-469F-A165-70867728950F"), "a file, not a folder");
    HANDLE in_use = CreateFileW(PathJoin(busy, L"LmjCsUpdater_4242.exe").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(in_use, INVALID_HANDLE_VALUE);

    // Everything was written just now: nothing is old enough yet.
    EXPECT_EQ(RemoveOldWorkFolders(root.path(), own, NowSeconds(), 3600), 0);
    EXPECT_TRUE(FileExists(PathJoin(guid, L"pending.exe")));

    const double later = NowSeconds() + 2 * 3600;
    EXPECT_EQ(RemoveOldWorkFolders(root.path(), own, later, 3600), 3);
    CloseHandle(in_use);
    EXPECT_FALSE(FileExists(guid));
    EXPECT_FALSE(FileExists(fallback));
    EXPECT_FALSE(FileExists(session));
    EXPECT_TRUE(FileExists(PathJoin(own, L"LmjCsUpdater_4242.exe")));
    EXPECT_TRUE(FileExists(PathJoin(foreign, L"pending.exe")));
    EXPECT_TRUE(FileExists(root.File(L"0F8FAD5B-D9CB-469F-A165-70867728950F")));
    // The copy in use stays for a later start; the rest of its folder is gone.
    EXPECT_TRUE(FileExists(PathJoin(busy, L"LmjCsUpdater_4242.exe")));
    EXPECT_FALSE(FileExists(PathJoin(busy, L"pending.exe")));
    EXPECT_EQ(RemoveOldWorkFolders(root.path(), own, later, 3600), 1);
    EXPECT_FALSE(FileExists(busy));

    EXPECT_EQ(RemoveOldWorkFolders(root.File(L"missing"), own, later, 3600), 0);
}

}  // namespace
}  // namespace lmj
