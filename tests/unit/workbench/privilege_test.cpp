/*
 * Checks how the program finds out whether it may send input to the workbench window: the input
 * desktop's name, the integrity levels of both processes and elevation. Replaced probes supply
 * these answers for a scope, so the results do not depend on the account running the tests.
 * CheckInputPrivilege compares the levels and asks the caller's input probe only if one is
 * unknown; DescribeInputPrivilege makes no probe and repeats the last answer. That answer is kept
 * for the whole process, so it carries over from one test to the next.
 */
#include "workbench/privilege.h"

#include <gtest/gtest.h>

#include "workbench/input_helpers.h"
#include "workbench/window_helpers.h"

namespace lmj {
namespace {

// The probe keeps the pointer and not a copy of the text, so the name must outlive it; the tests
// pass string literals. A null name makes the probe fail.
PrivilegeProbes DesktopNamed(const wchar_t* name) {
    PrivilegeProbes p;
    p.input_desktop_name = [name](std::wstring* out) {
        if (!name) return false;
        *out = name;
        return true;
    };
    return p;
}

// Only "Default", in upper or lower case, counts as unlocked. An empty name and a desktop that
// cannot be opened count as locked too, so doubt falls on the side of sending nothing.
TEST(Privilege, InputDesktopLockedUnlessNamedDefault) {
    static const struct {
        const wchar_t* name;  // null: the desktop cannot be opened
        bool locked;
    } cases[] = {{L"Default", false},     {L"default", false}, {L"DEFAULT", false}, {L"Winlogon", true},
                 {L"Screen-saver", true}, {L"", true},         {nullptr, true}};
    for (const auto& c : cases) {
        ScopedPrivilegeProbes scope(DesktopNamed(c.name));
        EXPECT_EQ(IsInputDesktopLocked(), c.locked) << (c.name ? c.name : L"(unreadable)");
    }
}

// Only the four exact values have names; a level in between, such as 0x2100, is shown in
// hexadecimal.
TEST(Privilege, IntegrityLevelNames) {
    static const struct {
        uint32_t level;
        const wchar_t* name;
    } cases[] = {{0x1000, L"LOW"},    {0x2000, L"MEDIUM"}, {0x3000, L"HIGH"},
                 {0x4000, L"SYSTEM"}, {0x2100, L"0x2100"}, {0, L"0x0"}};
    for (const auto& c : cases) EXPECT_EQ(IntegrityLevelName(c.level), c.name) << c.level;
}

// A window of another process to stand for the workbench: the desktop window.
HWND OtherProcessWindow() {
    HWND w = GetDesktopWindow();
    // If the window belonged to this process, both sides would get the same level, so null is
    // returned and the callers' ASSERT stops the test.
    return GetWindowProcessId(w) != GetCurrentProcessId() ? w : nullptr;
}

// Every pointer move and click the check would make of its own: none, whatever it is asked.
struct NoInputOfItsOwn {
    int events = 0;
    InputBackend Backend() {
        InputBackend b;
        // Reading the position succeeds and is not counted, since it moves nothing.
        b.get_cursor_pos = [](int* x, int* y) {
            *x = *y = 0;
            return true;
        };
        b.set_cursor_pos = [this](int, int) {
            ++events;
            return true;
        };
        b.mouse = [this](uint32_t) { ++events; };
        b.key = [this](uint16_t, bool) { ++events; };
        return b;
    }
};

// An equal level is enough, and the numbers are compared rather than the names: 0x2000 against
// 0x2100 is refused. Level 0 means unknown, and then the probe's answer decides.
TEST(Privilege, CheckInputPrivilegeComparesLevels) {
    HWND workbench = OtherProcessWindow();
    ASSERT_NE(workbench, nullptr);
    static const struct {
        uint32_t own, other;
        bool input_taken;  // the probe's answer
        bool ok;
        const wchar_t* detail;
    } cases[] = {
        {0x3000, 0x2000, true, true, L"权限匹配 HIGH ≥ MEDIUM"},
        {0x3000, 0x3000, true, true, L"权限匹配 HIGH ≥ HIGH"},
        {0x2000, 0x3000, true, false, L"UIPI 拦截：本程序 MEDIUM < 工作台 HIGH，须以管理员运行"},
        {0x2000, 0x2100, true, false, L"UIPI 拦截：本程序 MEDIUM < 工作台 0x2100，须以管理员运行"},
        {0x2000, 0, true, true, L"完整性级别未知，输入注入可用"},
        {0, 0x2000, false, false, L"完整性级别未知且输入注入不可用"},
    };
    for (const auto& c : cases) {
        PrivilegeProbes probes;
        const uint32_t own_pid = GetCurrentProcessId();
        // Any id other than this process's gets the second level, so it does not matter which
        // process owns the desktop window.
        probes.integrity_level = [&c, own_pid](uint32_t pid) { return pid == own_pid ? c.own : c.other; };
        ScopedPrivilegeProbes scope(probes);
        // The probe of input is the caller's, asked only when a level is unknown; the check
        // itself never moves the pointer.
        NoInputOfItsOwn input;
        ScopedInputBackend input_scope(input.Backend());
        int asked = 0;
        const InputProbe probe = [&c, &asked]() -> std::optional<bool> {
            ++asked;
            return c.input_taken;
        };
        std::wstring detail = L"old";
        EXPECT_EQ(CheckInputPrivilege(workbench, probe, &detail), c.ok) << c.detail;
        EXPECT_EQ(detail, c.detail);
        EXPECT_EQ(asked, c.own == 0 || c.other == 0 ? 1 : 0) << c.detail;
        EXPECT_EQ(input.events, 0) << c.detail;
    }
}

TEST(Privilege, TheQuietAnswerNeverMovesTheCursorAndRepeatsTheLastProbe) {
    HWND workbench = OtherProcessWindow();
    ASSERT_NE(workbench, nullptr);
    PrivilegeProbes probes;
    // Leaves both levels unknown, so the description can rest only on the remembered probe.
    probes.integrity_level = [](uint32_t) { return 0u; };
    ScopedPrivilegeProbes scope(probes);
    NoInputOfItsOwn input;
    ScopedInputBackend input_scope(input.Backend());
    std::wstring detail;
    // A negative value means no probe has been made. An earlier test in the same process may have
    // made one, so this part is checked only when it applies.
    if (LastInputProbe() < 0) {  // nothing probed yet in this process
        EXPECT_FALSE(DescribeInputPrivilege(workbench, &detail));
        EXPECT_EQ(detail, L"完整性级别未知，输入注入尚未检测");
    }
    // The order of the rows matters, because each starts from the answer the row before left. A
    // row with probe_first false does not use its input_taken: the fourth still reports the
    // third's refusal. The last row's probe gives no answer, which must leave the earlier success
    // in place.
    const struct {
        bool probe_first;
        std::optional<bool> input_taken;  // the probe's answer; none: no probe could be made
        bool ok;
        const wchar_t* detail;
    } cases[] = {
        {true, true, true, L"完整性级别未知，输入注入可用"},
        {false, true, true, L"完整性级别未知，输入注入可用"},
        {true, false, false, L"完整性级别未知且输入注入不可用"},
        {false, true, false, L"完整性级别未知且输入注入不可用"},
        {true, true, true, L"完整性级别未知，输入注入可用"},
        {true, std::nullopt, true, L"完整性级别未知，输入注入可用"},
    };
    for (const auto& c : cases) {
        if (c.probe_first)
            CheckInputPrivilege(
                workbench, [&c] { return c.input_taken; }, nullptr);
        EXPECT_EQ(DescribeInputPrivilege(workbench, &detail), c.ok) << c.detail;
        EXPECT_EQ(detail, c.detail);
    }
    EXPECT_EQ(input.events, 0);
}

// A missing window is settled before any probing, and the detail pointer may be null.
TEST(Privilege, CheckInputPrivilegeWithoutWindow) {
    int asked = 0;
    const InputProbe probe = [&asked]() -> std::optional<bool> {
        ++asked;
        return true;
    };
    std::wstring detail;
    EXPECT_FALSE(CheckInputPrivilege(nullptr, probe, &detail));
    EXPECT_EQ(detail, L"未找到工作台窗口");
    EXPECT_FALSE(CheckInputPrivilege(nullptr, probe, nullptr));
    EXPECT_EQ(asked, 0);
}

TEST(Privilege, ElevationProbe) {
    for (bool elevated : {false, true}) {
        PrivilegeProbes probes;
        probes.elevated = [elevated] { return elevated; };
        ScopedPrivilegeProbes scope(probes);
        EXPECT_EQ(IsProcessElevated(), elevated);
    }
}

TEST(Privilege, UnknownProcessHasNoLevel) {
    // Process ids are multiples of 4; this one never exists.
    EXPECT_EQ(GetProcessIntegrityLevel(0xFFFFFFF1u), 0u);
    // No probes are replaced in this test, so this level is read from the system; 0 would mean
    // unknown.
    EXPECT_NE(GetProcessIntegrityLevel(GetCurrentProcessId()), 0u);
}

}  // namespace
}  // namespace lmj
