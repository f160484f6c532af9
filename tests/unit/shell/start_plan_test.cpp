// The command line decides what a start does: the switch table as a pure function.
#include "shell/start_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text_util.h"
#include "shell/assistant_switches.h"

namespace lmj {
namespace {

// Feeds command lines, given as vectors of arguments, to PlanStart and compares the returned plan
// with the expected one. The plan says which kind of start it is, which table row was chosen,
// whether the single-instance check is skipped, whether elevation is allowed and which switches an
// elevated restart must repeat. The StartPlan tests use a small table built here, so the dispatch
// rules are tested apart from the real rows. The AssistantSwitches tests then put the real table
// through the same function and hold its order against the README.
int RunnerA() { return 3; }
// Ignores both arguments. Getting 4 back through the chosen row shows that the row holds this
// function; it does not show that the file and the token arrived.
int HelperA(const std::wstring&, const std::wstring&) { return 4; }

// A table with a row of every kind, in dispatch order.
std::vector<StartSwitch> SampleTable() {
    // Gives each row the same runner, even kinds that do not need one, because PlanStart is tested
    // here on names and kinds. What differs beyond that is set by index after the table is built.
    auto row = [](const wchar_t* name, StartKind kind) {
        StartSwitch s;
        s.name = name;
        s.kind = kind;
        s.run = RunnerA;
        return s;
    };
    // The cases depend on this order: --ocr-selftest comes before --llm-selftest, and both come
    // before --send-selftest, which comes before --relogin-now.
    std::vector<StartSwitch> table = {
        row(L"--apply-update", StartKind::kApplyUpdate),
        row(L"--reply-ui-test", StartKind::kReplyUiTest),
        row(L"--ocr-selftest", StartKind::kRunner),
        row(L"--llm-selftest", StartKind::kRunner),
        row(L"--probe-selftest", StartKind::kRunner),
        row(L"--guard-selftest", StartKind::kRunner),
        row(L"--send-selftest", StartKind::kRunnerAfterElevation),
        row(L"--relogin-now", StartKind::kRunnerAfterElevation),
        row(L"--main-ui-test", StartKind::kMainUiTest),
        row(L"--window-test", StartKind::kWindowTest),
    };
    // The indexes follow the row order above: 0 is --apply-update and 4 is --probe-selftest. A row
    // inserted before them would move these settings to another switch. The exit code test also
    // picks rows 2 and 4 by index.
    table[0].helper = HelperA;
    table[4].exit_zero = true;
    return table;
}

// One command line with the whole plan expected for it. The first element of args is normally the
// program path, but it is matched like the others.
struct PlanCase {
    const char* label;
    std::vector<std::wstring> args;
    StartKind kind;
    const wchar_t* chosen;  // null: a normal run
    // In the cases below this is true exactly when a switch was chosen; a normal run keeps the
    // check.
    bool skip_single_instance;
    // False with --noelevate and with --main-ui-test. The latter counts even when another switch
    // decides the kind, as in the case with --send-selftest.
    bool elevation_allowed;
    // Holds the switches that run after elevation, in table order and not as typed: --relogin-now
    // --send-selftest gives --send-selftest, --relogin-now. They are listed even when a plain
    // runner such as --ocr-selftest is chosen.
    std::vector<std::wstring> carried;
};

// The table is searched row by row, so the place on the command line does not count:
// --llm-selftest --ocr-selftest chooses row 2, --ocr-selftest, over row 3. --apply-update counts
// only with a non-empty element after it; otherwise the start is a normal run.
TEST(StartPlan, TheFirstSwitchInDispatchOrderDecides) {
    const std::vector<StartSwitch> table = SampleTable();
    // The long s (U+017F) has S as its upper case in Unicode, so a comparison by Unicode case
    // rules would take it for --guard-selftest. The expected normal run fixes that it does not
    // match.
    const PlanCase cases[] = {
        {"no switch", {L"C:\\a\\LmjCsAssistant.exe"}, StartKind::kNormal, nullptr, false, true, {}},
        {"any case", {L"x", L"--OCR-SELFTEST"}, StartKind::kRunner, L"--ocr-selftest", true, true, {}},
        {"mixed case", {L"x", L"--Guard-SelfTest"}, StartKind::kRunner, L"--guard-selftest", true, true, {}},
        {"order, not position",
         {L"x", L"--llm-selftest", L"--ocr-selftest"},
         StartKind::kRunner,
         L"--ocr-selftest",
         true,
         true,
         {}},
        {"runner before send",
         {L"x", L"--send-selftest", L"--ocr-selftest"},
         StartKind::kRunner,
         L"--ocr-selftest",
         true,
         true,
         {L"--send-selftest"}},
        {"send then relogin-now",
         {L"x", L"--relogin-now", L"--send-selftest"},
         StartKind::kRunnerAfterElevation,
         L"--send-selftest",
         true,
         true,
         {L"--send-selftest", L"--relogin-now"}},
        {"program path takes part", {L"--guard-selftest"}, StartKind::kRunner, L"--guard-selftest", true, true, {}},
        {"apply-update with a file wins",
         {L"x", L"--ocr-selftest", L"--apply-update", L"C:\\u\\cmd.json"},
         StartKind::kApplyUpdate,
         L"--apply-update",
         true,
         true,
         {}},
        {"apply-update last", {L"x", L"--apply-update"}, StartKind::kNormal, nullptr, false, true, {}},
        {"apply-update empty", {L"x", L"--apply-update", L""}, StartKind::kNormal, nullptr, false, true, {}},
        {"lone token", {L"x", L"--token", L"abc"}, StartKind::kNormal, nullptr, false, true, {}},
        {"lone elevated", {L"x", L"--elevated"}, StartKind::kNormal, nullptr, false, true, {}},
        {"lone updated", {L"x", L"--updated"}, StartKind::kNormal, nullptr, false, true, {}},
        {"noelevate", {L"x", L"--NoElevate"}, StartKind::kNormal, nullptr, false, false, {}},
        {"main-ui-test", {L"x", L"--main-ui-test"}, StartKind::kMainUiTest, L"--main-ui-test", true, false, {}},
        {"main-ui-test rules out elevation for send",
         {L"x", L"--send-selftest", L"--main-ui-test"},
         StartKind::kRunnerAfterElevation,
         L"--send-selftest",
         true,
         false,
         {L"--send-selftest"}},
        {"window-test", {L"x", L"--window-test"}, StartKind::kWindowTest, L"--window-test", true, true, {}},
        {"unknown switch", {L"x", L"--no-such-switch"}, StartKind::kNormal, nullptr, false, true, {}},
        {"long s is no s", {L"x", L"--guard-\u017Felftest"}, StartKind::kNormal, nullptr, false, true, {}},
        {"prefix is no match", {L"x", L"--guard-selftestx"}, StartKind::kNormal, nullptr, false, true, {}},
        {"no command line", {}, StartKind::kNormal, nullptr, false, true, {}},
    };
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(c.label);
        const StartPlan plan = PlanStart(c.args, table);
        EXPECT_EQ(plan.kind, c.kind);
        // The null case is split off because a wstring must not be built from a null pointer.
        if (c.chosen == nullptr) {
            EXPECT_EQ(plan.chosen, nullptr);
        } else {
            // An ASSERT and not an EXPECT: the next line reads through the pointer, so the test
            // has to stop here when it is null.
            ASSERT_NE(plan.chosen, nullptr);
            EXPECT_EQ(std::wstring(plan.chosen->name), c.chosen);
        }
        EXPECT_EQ(plan.skip_single_instance, c.skip_single_instance);
        EXPECT_EQ(plan.elevation_allowed, c.elevation_allowed);
        EXPECT_EQ(plan.carried, c.carried);
    }
}

// Both values come from the element after their switch. --TOKEN is matched in any case, while the
// value comes back unchanged.
TEST(StartPlan, HelperModeTakesTheFileAndTheToken) {
    const std::vector<StartSwitch> table = SampleTable();
    StartPlan plan = PlanStart({L"x", L"--apply-update", L"C:\\u\\cmd.json", L"--TOKEN", L"t-1"}, table);
    EXPECT_EQ(plan.kind, StartKind::kApplyUpdate);
    EXPECT_EQ(plan.apply_update_file, L"C:\\u\\cmd.json");
    EXPECT_EQ(plan.token, L"t-1");
    ASSERT_NE(plan.chosen, nullptr);
    EXPECT_EQ(plan.chosen->helper(plan.apply_update_file, plan.token), 4);

    // --token is the last element here and has nothing after it, so the token stays empty.
    plan = PlanStart({L"x", L"--apply-update", L"f", L"--token"}, table);
    EXPECT_EQ(plan.token, L"");
    // A token is read in helper mode only.
    plan = PlanStart({L"x", L"--token", L"t-2"}, table);
    EXPECT_EQ(plan.token, L"");
}

// Elements 1 and 3 both match, and the result is element 2, "a"; the later "b" is never returned.
TEST(StartPlan, SwitchValueIsTheElementAfterTheFirstMatch) {
    const std::vector<std::wstring> args = {L"x", L"--apply-update", L"a", L"--apply-update", L"b"};
    EXPECT_EQ(SwitchValue(args, L"--apply-update"), L"a");
    EXPECT_EQ(SwitchValue(args, L"--APPLY-UPDATE"), L"a");
    // An empty result means either that the switch is absent or that nothing follows it. A caller
    // that must tell these apart cannot do so from the value.
    EXPECT_EQ(SwitchValue({L"x", L"--apply-update"}, L"--apply-update"), L"");
    EXPECT_EQ(SwitchValue({L"x"}, L"--apply-update"), L"");
    // Searched among all elements but the last: a value that equals the switch is still a value.
    EXPECT_EQ(SwitchValue({L"x", L"--token", L"--token"}, L"--token"), L"--token");
}

// --elevated comes first, then the carried switches in the order given, and --updated last when
// the second argument is true. Without carried switches no extra space is left between the two.
TEST(StartPlan, ElevationParametersKeepTheirOrder) {
    EXPECT_EQ(ElevationParameters({}, false), L"--elevated");
    EXPECT_EQ(ElevationParameters({}, true), L"--elevated --updated");
    EXPECT_EQ(ElevationParameters({L"--send-selftest", L"--relogin-now"}, true),
              L"--elevated --send-selftest --relogin-now --updated");
    // The window test is not carried: the elevated process does the single-instance check.
    const StartPlan plan = PlanStart({L"x", L"--window-test"}, SampleTable());
    // The table passed to PlanStart was a temporary and is gone by now, so only the carried list
    // is read from this plan, not the chosen row.
    EXPECT_EQ(ElevationParameters(plan.carried, false), L"--elevated");
}

// Row 4 has exit_zero set, so a result of 9 becomes 0; row 2 passes the 9 on.
TEST(StartPlan, ARunnerWhoseResultIsNotTheExitCodeEndsWithZero) {
    const std::vector<StartSwitch> table = SampleTable();
    EXPECT_EQ(RunnerExitCode(table[2], 9), 9);
    EXPECT_EQ(RunnerExitCode(table[4], 9), 0);
}

// The switches in the order the README documents them ("the first in this order wins"),
// modifiers left out.
std::vector<std::wstring> DocumentedSwitchOrder() {
    const std::string readme = ReadFileBytes(PathJoin(LMJ_TEST_DATA_DIR, L"..\\..\\README.md"));
    // If the heading is missing, section is npos, the search in the loop finds nothing and the
    // list stays empty. The comparison with the table then fails instead of passing unnoticed.
    const size_t section = readme.find("## Command-line switches");
    // When no further section follows, this is npos, which is greater than any position found, so
    // the list runs to the end of the README.
    const size_t section_end = readme.find("\n## ", section + 1);
    std::vector<std::wstring> order;
    size_t at = section;
    // The line break in the pattern limits the match to list items at the start of a line; a
    // switch mentioned within a sentence is not taken.
    while ((at = readme.find("\n- `--", at)) != std::string::npos && at < section_end) {
        at += 4;  // past "\n- `"
        // The name ends at a space or at the closing backtick, so an item that shows a value after
        // its switch still gives the bare name.
        const size_t name_end = readme.find_first_of(" `", at);
        const std::wstring name = Utf8ToWide(readme.substr(at, name_end - at));
        // This is the one name left out. Any other switch listed in the section needs a table row,
        // or the two lists differ.
        if (name != kSwitchNoElevate) order.push_back(name);
    }
    return order;
}

TEST(AssistantSwitches, RowsFollowTheDocumentedOrderWithTheirRunners) {
    std::vector<std::wstring> names;
    for (const StartSwitch& row : AssistantSwitches()) {
        SCOPED_TRACE(WideToUtf8(row.name));
        names.push_back(row.name);
        // These three kinds must have a runner and all other kinds must have none. A new kind that
        // uses run has to be added here.
        const bool needs_runner = row.kind == StartKind::kRunner || row.kind == StartKind::kRunnerAfterElevation ||
                                  row.kind == StartKind::kReplyUiTest;
        // Comparing two truth values checks both directions: a missing runner fails, and so does
        // one on a row that must not have it.
        EXPECT_EQ(row.run != nullptr, needs_runner);
        EXPECT_EQ(row.helper != nullptr, row.kind == StartKind::kApplyUpdate);
    }
    // Every switch once, in the order the README promises.
    EXPECT_EQ(names, DocumentedSwitchOrder());
}

TEST(AssistantSwitches, EveryRunnerOfThisBuildIsReachable) {
    // Written out by hand and not taken from the table: a switch that drops out of the table then
    // leaves chosen null and fails, which a loop over the rows could not show.
    const std::vector<std::wstring> built = {
        L"--ocr-selftest",        L"--openapi-selftest", L"--yorin-agent-selftest",
        L"--reply-selftest",      L"--probe-selftest",   L"--capture-selftest",
        L"--chat-dump",           L"--identity-dump",    L"--awake-selftest",
        L"--guard-selftest",      L"--timing-selftest",  L"--ocr-fix-selftest",
        L"--ocr-garble-selftest", L"--pending-dump",     L"--yorin-reconnect-selftest",
        L"--relogin-selftest",    L"--relogin-dump",     L"--service-prompt-selftest",
        L"--service-prompt-dump", L"--update-selftest",  L"--update-apply-selftest",
        L"--update-check",        L"--llm-selftest",     L"--yorin-selftest",
    };
    for (const std::wstring& name : built) {
        SCOPED_TRACE(WideToUtf8(name));
        const StartPlan plan = PlanStart({L"x", name}, AssistantSwitches());
        ASSERT_NE(plan.chosen, nullptr);
        EXPECT_EQ(plan.kind, StartKind::kRunner);
        EXPECT_TRUE(plan.skip_single_instance);
        // 9 stands for a runner's result. It must come through as the exit code, except for
        // --probe-selftest, which ends with 0.
        EXPECT_EQ(RunnerExitCode(*plan.chosen, 9), name == L"--probe-selftest" ? 0 : 9);
    }
    // The two that act on the workbench run after the elevated restart, which carries them.
    for (const std::wstring& name : {std::wstring(L"--send-selftest"), std::wstring(L"--relogin-now")}) {
        SCOPED_TRACE(WideToUtf8(name));
        const StartPlan plan = PlanStart({L"x", name}, AssistantSwitches());
        ASSERT_NE(plan.chosen, nullptr);
        EXPECT_EQ(plan.kind, StartKind::kRunnerAfterElevation);
        EXPECT_TRUE(plan.skip_single_instance);
        EXPECT_EQ(plan.carried, std::vector<std::wstring>{name});
    }
    // Matched in any case.
    const StartPlan send = PlanStart({L"x", L"--SEND-SELFTEST"}, AssistantSwitches());
    // The carried text is the spelling of the table, not the one typed.
    EXPECT_EQ(send.carried, std::vector<std::wstring>{L"--send-selftest"});
    // The update helper with its file and token, whatever else the command line holds.
    const StartPlan helper = PlanStart(
        {L"x", L"--guard-selftest", L"--token", L"t1", L"--apply-update", L"c:\\cmd.json"}, AssistantSwitches());
    EXPECT_EQ(helper.kind, StartKind::kApplyUpdate);
    EXPECT_EQ(helper.apply_update_file, L"c:\\cmd.json");
    EXPECT_EQ(helper.token, L"t1");
    EXPECT_NE(helper.chosen->helper, nullptr);
    // The reply settings window's probe comes before every runner.
    const StartPlan probe = PlanStart({L"x", L"--llm-selftest", L"--reply-ui-test"}, AssistantSwitches());
    EXPECT_EQ(probe.kind, StartKind::kReplyUiTest);
    EXPECT_TRUE(probe.skip_single_instance);
}

// --update-selftest and --update-apply-selftest are both chosen over an --update-check typed
// before them, so their rows must come earlier in the table.
TEST(AssistantSwitches, TheUpdateSwitchesReachTheUpdateCode) {
    const std::vector<StartSwitch>& table = AssistantSwitches();
    const struct {
        std::vector<std::wstring> args;
        StartKind kind;
        const wchar_t* chosen;  // null: a normal run
        bool skip_single_instance;
    } cases[] = {
        {{L"x", L"--apply-update", L"C:\\t\\cmd_1.json", L"--token", L"T"},
         StartKind::kApplyUpdate,
         L"--apply-update",
         true},
        // Helper mode wins over every other switch.
        {{L"x", L"--update-selftest", L"--APPLY-UPDATE", L"c.json"}, StartKind::kApplyUpdate, L"--apply-update", true},
        // Without a value it is no helper run, and the single-instance check stays.
        {{L"x", L"--apply-update"}, StartKind::kNormal, nullptr, false},
        {{L"x", L"--apply-update", L""}, StartKind::kNormal, nullptr, false},
        {{L"x", L"--token", L"T", L"--updated"}, StartKind::kNormal, nullptr, false},
        {{L"x", L"--update-check", L"--update-selftest"}, StartKind::kRunner, L"--update-selftest", true},
        {{L"x", L"--update-check", L"--update-apply-selftest"}, StartKind::kRunner, L"--update-apply-selftest", true},
        {{L"x", L"--Update-Check"}, StartKind::kRunner, L"--update-check", true},
    };
    for (const auto& c : cases) {
        // The second argument names the case in a failure message, so each case needs at least two
        // arguments.
        SCOPED_TRACE(WideToUtf8(c.args[1]));
        const StartPlan plan = PlanStart(c.args, table);
        EXPECT_EQ(plan.kind, c.kind);
        EXPECT_EQ(plan.skip_single_instance, c.skip_single_instance);
        if (c.chosen == nullptr) {
            EXPECT_EQ(plan.chosen, nullptr);
            // Goes on to the next case here, because the ASSERT below would end the whole test on
            // a null row.
            continue;
        }
        ASSERT_NE(plan.chosen, nullptr);
        EXPECT_EQ(std::wstring(plan.chosen->name), c.chosen);
    }
    // Plans case 0 again to read its file and token, so that case has to stay first.
    const StartPlan helper = PlanStart(cases[0].args, table);
    EXPECT_EQ(helper.apply_update_file, L"C:\\t\\cmd_1.json");
    EXPECT_EQ(helper.token, L"T");
}

}  // namespace
}  // namespace lmj
