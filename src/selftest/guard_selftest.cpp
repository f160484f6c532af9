/*
 * Drives three fresh guards through sends and refusals and records each expectation in one report.
 * Checks on the same guard build on each other: a recorded send starts the cooldown that the
 * following checks look for, so their order matters. A new guard starts each scenario without the
 * earlier sends.
 */
#include "selftest/guard_selftest.h"

#include <memory>

#include "core/text_util.h"
#include "selftest/selftest_report.h"

namespace lmj {
namespace {

// A and B share the part before the bar and differ only in the message, so they show that the
// cooldown follows the full key.
const wchar_t kKeyA[] = L"workbench:remind|msg:什么时候发货";
const wchar_t kKeyB[] = L"workbench:remind|msg:做出来的鸡蛋卷脆吗";
const wchar_t kKeyC[] = L"agent:api:21:lmj_test";

// The 20.0 is the cooldown in seconds that the checks rely on; only the per-minute limit varies
// between scenarios.
std::unique_ptr<Guard> FreshGuard(const GuardClock& clock, int per_minute) {
    auto guard = std::make_unique<Guard>(clock);
    guard->Configure({}, per_minute, 40, 200, 20.0, false, L"08:00", L"23:00");
    return guard;
}

}  // namespace

int RunGuardSelfTest() { return RunGuardSelfTest(GetExeDir()); }

int RunGuardSelfTest(const std::wstring& base_dir, const GuardClock& clock) {
    SelfTestReport report;
    std::wstring reason;

    auto first = FreshGuard(clock, 6);
    report.Check(L"全新会话允许发送", first->Allow(L"回复内容", kKeyA, &reason, false, false));
    first->RecordSent(kKeyA);
    // Cleared so that the text checked below can come only from the refused call.
    reason.clear();
    report.Check(L"同一会话冷却期内被拦", !first->Allow(L"回复内容", kKeyA, &reason, false, false));
    report.Check(L"拦截原因标明「会话冷却」", ContainsText(reason, L"会话冷却"));
    report.Check(L"不同买家 / 不同问题不被阻塞", first->Allow(L"回复内容", kKeyB, nullptr, false, false));
    const double left_a = first->CooldownRemaining(kKeyA);
    // A range rather than exactly 20, because a running clock may move on between the send and
    // this query.
    report.Check(L"同一会话剩余冷却 >0 且不超过 20 秒", left_a > 0 && left_a <= 20);
    report.Check(L"不同会话剩余冷却 =0", first->CooldownRemaining(kKeyB) == 0);
    first->RecordSent(kKeyB);
    report.Check(L"另一会话发送后也进入冷却", !first->Allow(L"回复内容", kKeyB, nullptr, false, false));
    report.Check(L"熔断关键词仍生效", !first->MatchBlockKeyword(L"我要退款").empty());

    auto second = FreshGuard(clock, 6);
    report.Check(L"坐席会话首次允许发送", second->Allow(L"第一条", kKeyC, nullptr, false, true));
    second->RecordSent(kKeyC);
    report.Check(L"坐席连发第二条不被 20 秒冷却拦下", second->Allow(L"第二条", kKeyC, nullptr, false, true));
    report.Check(L"冷却豁免不会影响普通自动回复", !second->Allow(L"第三条", kKeyC, nullptr, false, false));

    // Two sends under other keys use up the limit of 2. k3 has no send of its own and is exempt
    // from the cooldown as well, so a refusal here points to the rate limit.
    auto third = FreshGuard(clock, 2);
    third->RecordSent(L"k1");
    third->RecordSent(L"k2");
    report.Check(L"冷却豁免时每分钟频率上限仍生效", !third->Allow(L"第三条", L"k3", nullptr, false, true));

    report.AppendSummary(L"---- 合计 %d/%d ----\n");
    return FinishSelfTest(report, base_dir, L"guard_test.txt", L"护栏冷却自检结束 %d/%d，详见 logs\\guard_test.txt");
}

}  // namespace lmj
