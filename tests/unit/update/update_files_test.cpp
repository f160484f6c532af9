#include "update/update_files.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/core_test_util.h"
#include "core/text_util.h"
#include "setup/host_link.h"
#include "win/entry_handle.h"
#include "win/module_path.h"
#include "win/unique_handle.h"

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

// The running program is held for the whole run: while it runs nobody can rename, replace or
// delete its file, and a copy taken through the hold is the program that runs (here the test
// program holds itself).
TEST(HoldRunningProgram, TheProgramIsNeitherRenamedNorDeletedWhileItRuns) {
    ASSERT_TRUE(HoldRunningProgram());
    EXPECT_TRUE(HoldRunningProgram());
    const std::wstring self = ExecutablePath();
    const bool renamed = MoveFileW(self.c_str(), (self + L".moved").c_str()) != 0;
    if (renamed) MoveFileW((self + L".moved").c_str(), self.c_str());  // the build tree keeps its program
    EXPECT_FALSE(renamed);
    const UniqueHandle writer(CreateFileW(self.c_str(), GENERIC_WRITE | DELETE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_FALSE(writer.valid());

    TempDir dir;
    std::string copied, digest;
    ASSERT_TRUE(CopyThroughHandle(RunningProgramHold(), self, dir.File(L"copy.exe"), &copied));
    ASSERT_TRUE(Sha256File(self, &digest));
    EXPECT_EQ(copied, digest);
    EXPECT_EQ(ReadFileBytes(dir.File(L"copy.exe")), ReadFileBytes(self));
    std::wstring error;
    EXPECT_FALSE(CopyThroughHandle(RunningProgramHold(), self, dir.File(L"missing\\copy.exe"), &copied, &error));
    EXPECT_EQ(error.find(L"复制失败 " + self + L" -> "), 0u) << WideToUtf8(error);
}

// Links for the cleanup tests, removed before their folders are (Wine deletes through a link).
std::vector<std::unique_ptr<testing_util::HostLink>>& Links() {
    static std::vector<std::unique_ptr<testing_util::HostLink>> links;
    return links;
}

struct Swap {
    std::wstring path;
    TreeStep step;
    std::wstring target;
};
std::vector<Swap>& Swaps() {
    static std::vector<Swap> swaps;
    return swaps;
}

// Puts a link to the swap's target where the entry was, at the step the swap names.
void SwapForALink(const std::wstring& path, TreeStep step) {
    for (Swap& swap : Swaps()) {
        if (swap.step != step || _wcsicmp(swap.path.c_str(), path.c_str()) != 0) continue;
        ASSERT_TRUE(MoveFileW(path.c_str(), (path + L".moved").c_str()));
        Links().push_back(std::make_unique<testing_util::HostLink>(path, swap.target));
        ASSERT_TRUE(Links().back()->made());
        swap.path.clear();
    }
}

// The cleanup runs in the elevated program, over a folder the user can write. A link left in an
// old work folder (to a folder or to a file elsewhere) is never followed, and neither is a
// subfolder swapped for a link while the cleanup runs, after its folder was listed or after the
// subfolder itself was judged. (Real links: made from the host side, see setup/host_link.h.)
TEST(RemoveOldWorkFolders, NeverReachesWhatALinkPointsAt) {
    TempDir elsewhere;
    const std::wstring victim = elsewhere.File(L"victim");
    ASSERT_TRUE(CreateDirectoryW(victim.c_str(), nullptr));
    for (int i = 0; i < 3; ++i) WriteFileBytes(PathJoin(victim, FormatW(L"v%d.txt", i)), "theirs");
    {
        TempDir root;
        const std::wstring linked = LeftoverWorkFolder(root, L"0F8FAD5B-D9CB-469F-A165-70867728950E");
        const std::wstring listed = LeftoverWorkFolder(root, L"1F8FAD5B-D9CB-469F-A165-70867728950E");
        const std::wstring opened = LeftoverWorkFolder(root, L"2F8FAD5B-D9CB-469F-A165-70867728950E");
        for (const wchar_t* name : {L"logs\a.log", L"logs\b.log"}) {
            WriteFileBytes(PathJoin(listed, name), "log");
            WriteFileBytes(PathJoin(opened, name), "log");
        }
        Links().push_back(std::make_unique<testing_util::HostLink>(PathJoin(linked, L"dumps"), victim));
        Links().push_back(
            std::make_unique<testing_util::HostLink>(PathJoin(linked, L"v0.txt"), PathJoin(victim, L"v0.txt")));
        for (const auto& link : Links()) ASSERT_TRUE(link->made());
        Swaps() = {{PathJoin(listed, L"logs"), TreeStep::kListed, victim},
                   {PathJoin(opened, L"logs"), TreeStep::kOpened, victim}};

        SetTreeStepHookForTesting(&SwapForALink);
        RemoveOldWorkFolders(root.path(), L"", NowSeconds() + 2 * 3600, 3600);
        SetTreeStepHookForTesting(nullptr);
        EXPECT_TRUE(Swaps()[0].path.empty() && Swaps()[1].path.empty()) << "the swaps did not happen";
        for (const std::wstring& folder : {linked, listed, opened}) {
            EXPECT_FALSE(FileExists(PathJoin(folder, L"pending.exe"))) << WideToUtf8(folder);
        }
        Links().clear();
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ReadFileBytes(PathJoin(victim, FormatW(L"v%d.txt", i))), "theirs") << i;
}

}  // namespace
}  // namespace lmj
