// Deleting through handles, with real links: under Wine they are Linux symbolic links made from
// the host side (setup/host_link.h), which Wine shows as reparse points and follows when they
// are opened. Whatever a link points at must come out of every deletion untouched.
#include "win/entry_handle.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/core_test_util.h"
#include "core/text_util.h"
#include "setup/host_link.h"
#include "win/atomic_file.h"

namespace lmj {
namespace {

using testing_util::HostLink;
using testing_util::TempDir;

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Writes the file, making the folders it lies in.
void Write(const std::wstring& path, const std::string& bytes) {
    for (size_t slash = path.find(L'\\', 3); slash != std::wstring::npos; slash = path.find(L'\\', slash + 1)) {
        CreateDirectoryW(path.substr(0, slash).c_str(), nullptr);
    }
    ASSERT_TRUE(WriteFileBytes(path, bytes)) << WideToUtf8(path);
}

class EntryHandleTest : public ::testing::Test {
protected:
    // What links point at: it must stay exactly as it is.
    void SetUp() override {
        victim_ = dir_.File(L"victim");
        Write(PathJoin(victim_, L"v.txt"), "theirs");
        Write(PathJoin(victim_, L"w\\x.txt"), "theirs too");
        SetFileAttributesW(PathJoin(victim_, L"v.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    }
    void TearDown() override {
        links_.clear();  // before the folder goes: Wine would delete through a link
        SetFileAttributesW(PathJoin(victim_, L"v.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    void Link(const std::wstring& link, const std::wstring& target) {
        links_.push_back(std::make_unique<HostLink>(link, target));
        ASSERT_TRUE(links_.back()->made()) << WideToUtf8(link);
    }
    void ExpectVictimUntouched() {
        EXPECT_EQ(ReadFileBytes(PathJoin(victim_, L"v.txt")), "theirs");
        EXPECT_EQ(ReadFileBytes(PathJoin(victim_, L"w\\x.txt")), "theirs too");
        EXPECT_NE(GetFileAttributesW(PathJoin(victim_, L"v.txt").c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    }

    TempDir dir_;  // first made, last gone
    std::wstring victim_;
    std::vector<std::unique_ptr<HostLink>> links_;
};

TEST_F(EntryHandleTest, EachEntryIsJudgedOnItsOwnHandle) {
    const std::wstring tree = dir_.File(L"tree");
    Write(PathJoin(tree, L"a.txt"), "a");
    ASSERT_TRUE(CreateDirectoryW(PathJoin(tree, L"sub").c_str(), nullptr));
    Link(PathJoin(tree, L"dlink"), victim_);
    Link(PathJoin(tree, L"flink"), PathJoin(victim_, L"v.txt"));

    const EntryHandle folder = EntryHandle::OpenPath(tree);
    ASSERT_EQ(folder.kind(), EntryKind::kFolder);
    EXPECT_EQ(folder.OpenChild(L"a.txt").kind(), EntryKind::kFile);
    EXPECT_EQ(folder.OpenChild(L"A.TXT").kind(), EntryKind::kFile);
    EXPECT_EQ(folder.OpenChild(L"sub").kind(), EntryKind::kFolder);
    EXPECT_EQ(folder.OpenChild(L"missing").kind(), EntryKind::kMissing);
    EXPECT_EQ(folder.OpenChild(L"..").kind(), EntryKind::kMissing);
    EXPECT_EQ(folder.OpenChild(L"sub\\..\\a.txt").kind(), EntryKind::kMissing);
    // A link is a link (Windows opens it as itself) or, where the system followed it (Wine),
    // something else: never a file or folder to go into.
    for (const wchar_t* name : {L"dlink", L"flink"}) {
        const EntryKind kind = folder.OpenChild(name).kind();
        EXPECT_TRUE(kind == EntryKind::kLink || kind == EntryKind::kOther) << WideToUtf8(name);
    }
    EXPECT_EQ(EntryHandle::OpenPath(PathJoin(tree, L"dlink")).kind() == EntryKind::kFolder, false);

    std::vector<ListedEntry> entries;
    ASSERT_TRUE(folder.List(&entries));
    std::vector<std::wstring> names;
    for (const ListedEntry& e : entries) names.push_back(e.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::wstring>{L"a.txt", L"dlink", L"flink", L"sub"}));
    EXPECT_FALSE(EntryHandle::OpenPath(PathJoin(tree, L"a.txt")).List(&entries));
}

TEST_F(EntryHandleTest, ATreeGoesWithItsReadOnlyFilesAndItsLinksNeverEntered) {
    const std::wstring tree = dir_.File(L"tree");
    Write(PathJoin(tree, L"a.txt"), "a");
    Write(PathJoin(tree, L"deep\\er\\b.txt"), "b");
    SetFileAttributesW(PathJoin(tree, L"deep\\er\\b.txt").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    Link(PathJoin(tree, L"deep\\dlink"), victim_);
    Link(PathJoin(tree, L"flink"), PathJoin(victim_, L"v.txt"));

    DeleteTreeAtPath(tree);
    ExpectVictimUntouched();
    EXPECT_FALSE(Exists(PathJoin(tree, L"a.txt")));
    EXPECT_FALSE(Exists(PathJoin(tree, L"deep\\er")));

    // Without links the whole tree goes.
    const std::wstring plain = dir_.File(L"plain");
    Write(PathJoin(plain, L"x\\y\\z.txt"), "z");
    SetFileAttributesW(PathJoin(plain, L"x\\y\\z.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_TRUE(DeleteTreeAtPath(plain));
    EXPECT_FALSE(Exists(plain));
}

// The race: an entry is swapped for a link to a folder elsewhere after its folder was listed,
// or after the entry itself was opened and judged. Either way the deletion never reaches what
// the link points at.
std::wstring g_swap_path;
TreeStep g_swap_step;
std::wstring g_swap_target;
std::unique_ptr<HostLink> g_swap_link;

void SwapForALink(const std::wstring& path, TreeStep step) {
    if (step != g_swap_step || _wcsicmp(path.c_str(), g_swap_path.c_str()) != 0 || g_swap_link) return;
    ASSERT_TRUE(MoveFileW(path.c_str(), (path + L".moved").c_str()));
    g_swap_link = std::make_unique<HostLink>(path, g_swap_target);
    ASSERT_TRUE(g_swap_link->made());
}

TEST_F(EntryHandleTest, AnEntrySwappedForALinkIsNeverEntered) {
    for (TreeStep step : {TreeStep::kListed, TreeStep::kOpened}) {
        SCOPED_TRACE(step == TreeStep::kListed ? "swapped after the listing" : "swapped after the check");
        const std::wstring tree = dir_.File(step == TreeStep::kListed ? L"listed" : L"opened");
        for (int i = 0; i < 5; ++i) Write(PathJoin(tree, FormatW(L"sub\\f%d.txt", i)), "ours");
        g_swap_path = PathJoin(tree, L"sub");
        g_swap_step = step;
        g_swap_target = victim_;
        SetTreeStepHookForTesting(&SwapForALink);
        DeleteTreeAtPath(tree);
        SetTreeStepHookForTesting(nullptr);
        EXPECT_TRUE(g_swap_link != nullptr);
        ExpectVictimUntouched();
        g_swap_link.reset();
    }
}

TEST_F(EntryHandleTest, AFolderIsMadeWithItsDescriptorAndOnlyOnce) {
    const EntryHandle folder = EntryHandle::OpenPath(dir_.path());
    ASSERT_EQ(folder.kind(), EntryKind::kFolder);
    const std::wstring sddl = L"D:P(A;OICI;FA;;;WD)";
    EntryHandle made = folder.CreateChildFolder(L"made", sddl);
    ASSERT_EQ(made.kind(), EntryKind::kFolder);
    FileIdentity id, again;
    ASSERT_TRUE(made.Identity(&id));
    ASSERT_TRUE(EntryHandle::OpenPath(dir_.File(L"made")).Identity(&again));
    EXPECT_EQ(id, again);
    EXPECT_EQ(folder.CreateChildFolder(L"made", sddl).kind(), EntryKind::kMissing);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(folder.CreateChildFolder(L"bad", L"not a descriptor").kind(), EntryKind::kMissing);
    EXPECT_FALSE(Exists(dir_.File(L"bad")));
}

// Work in a folder held open: the folder cannot be renamed meanwhile, its entries are opened and
// made relative to its handle, and a link in an entry's place is never taken for a file or folder,
// nor written through; a file written or moved to a link's name replaces the link itself.
TEST_F(EntryHandleTest, WorkInAHeldFolderNeverGoesThroughALink) {
    const std::wstring tree = dir_.File(L"held");
    Write(PathJoin(tree, L"a.txt"), "a");
    Write(dir_.File(L"m.txt"), "moved in");
    Link(PathJoin(tree, L"dlink"), victim_);
    Link(PathJoin(tree, L"flink"), PathJoin(victim_, L"w\\x.txt"));

    EXPECT_NE(EntryHandle::OpenPath(PathJoin(tree, L"dlink"), HeldFolder()).kind(), EntryKind::kFolder);
    const EntryHandle folder = EntryHandle::OpenPath(tree, HeldFolder());
    ASSERT_EQ(folder.kind(), EntryKind::kFolder);
    EXPECT_FALSE(MoveFileW(tree.c_str(), dir_.File(L"renamed").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));

    EXPECT_NE(folder.OpenChild(L"dlink", HeldFolder(EntryOpen::Make::kIfMissing)).kind(), EntryKind::kFolder);
    EXPECT_NE(folder.OpenChild(L"flink", HeldForReading()).kind(), EntryKind::kFile);
    EXPECT_EQ(folder.OpenChild(L"a.txt", HeldForReading()).kind(), EntryKind::kFile);
    EXPECT_EQ(folder.OpenChild(L"made", HeldFolder(EntryOpen::Make::kIfMissing)).kind(), EntryKind::kFolder);
    EXPECT_TRUE(Exists(PathJoin(tree, L"made")));
    EntryOpen fresh;
    fresh.access = GENERIC_WRITE;
    fresh.make = EntryOpen::Make::kNew;
    EXPECT_EQ(folder.OpenChild(L"a.txt", fresh).kind(), EntryKind::kMissing);
    EXPECT_EQ(folder.OpenChild(L"flink", fresh).kind(), EntryKind::kMissing);
    EXPECT_EQ(folder.OpenChild(L"sub\\b.txt", fresh).kind(), EntryKind::kMissing);
    EXPECT_EQ(folder.OpenChild(L"a.txt:stream", fresh).kind(), EntryKind::kMissing);

    ASSERT_TRUE(WriteFileAtomicIn(folder, L"flink", "ours"));
    EXPECT_EQ(ReadFileBytes(PathJoin(tree, L"flink")), "ours");
    EXPECT_FALSE(Exists(PathJoin(tree, L"flink.tmp")));

    EntryOpen movable;
    movable.access = DELETE;
    EntryHandle moved = EntryHandle::OpenPath(dir_.File(L"m.txt"), movable);
    ASSERT_EQ(moved.kind(), EntryKind::kFile);
    EXPECT_FALSE(moved.MoveInto(folder, L"a.txt", false));
    ASSERT_TRUE(moved.MoveInto(folder, L"b.txt", false));
    EXPECT_EQ(PlainPath(moved.final_path()), PathJoin(PlainPath(folder.final_path()), L"b.txt"));
    moved = EntryHandle();
    EXPECT_EQ(ReadFileBytes(PathJoin(tree, L"b.txt")), "moved in");
    EXPECT_FALSE(Exists(dir_.File(L"m.txt")));
    ExpectVictimUntouched();
}

TEST(PlainPath, TheFormProgramsTake) {
    EXPECT_EQ(PlainPath(L"\\\\?\\C:\\a\\b.exe"), L"C:\\a\\b.exe");
    EXPECT_EQ(PlainPath(L"\\\\?\\UNC\\server\\share\\b.exe"), L"\\\\server\\share\\b.exe");
    EXPECT_EQ(PlainPath(L"C:\\a"), L"C:\\a");
}

}  // namespace
}  // namespace lmj
