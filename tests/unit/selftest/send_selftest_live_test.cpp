#include "selftest/send_selftest.h"

#include <gtest/gtest.h>

#include "report_files.h"
#include "workbench/privilege.h"
#include "workbench/workbench_sim_fixture.h"

namespace lmj {
namespace {

using SendSelfTest = WorkbenchSimInputTest;

EngineOptions OptionsIn(const std::wstring& base, const std::string& extra = "") {
    WriteFileBytes(PathJoin(base, L"config.json"),
                   "{\"mode\":\"manual\",\"send_delay_min\":0.3,\"service_prompt\":{\"enabled\":false}" +
                       (extra.empty() ? std::string() : "," + extra) + "}");
    EngineOptions o;
    o.config_path = PathJoin(base, L"config.json");
    o.data_dir = base;
    return o;
}

std::string Report(const std::wstring& base) {
    return testing_reports::ReadRawBytes(PathJoin(PathJoin(base, L"logs"), L"send_test.txt"));
}

TEST_F(SendSelfTest, TheGreetingLandsAndIsReadBack) {
    const std::wstring base = testing_reports::FreshBaseDir(L"send_ok", L"send_test.txt");
    EXPECT_EQ(RunSendSelfTest(base, OptionsIn(base)), 0) << Report(base);
    const std::vector<sim::SimEvent> sent = sim_.EventsAfter(0, "sent");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Field("conv"), L"c1");
    EXPECT_EQ(sent[0].Field("text"), L"亲，在的，请问有什么可以帮您？");
    const std::string report = Report(base);
    EXPECT_EQ(report.rfind(WideToUtf8(L"本程序管理员=是\n结束其它助手实例：0 个\n输入注入=可用\n权限=✓ "), 0), 0u)
        << report;
    EXPECT_NE(report.find(WideToUtf8(L"SendCustom=true\n回读命中=是（消息确实出现在会话里）\n")), std::string::npos);
    EXPECT_NE(report.find(WideToUtf8(L"[PASS] 真实发送成功\n")), std::string::npos);
    EXPECT_TRUE(FileExists(PathJoin(PathJoin(base, L"logs"), L"send_before.bmp")));
    EXPECT_TRUE(FileExists(PathJoin(PathJoin(base, L"logs"), L"send_after.bmp")));
}

// A greeting left in the conversation by an earlier run is no proof that this one arrived.
TEST_F(SendSelfTest, AStaleGreetingIsNoPass) {
    ASSERT_TRUE(sim_.Command(L"seller c1 亲，在的，请问有什么可以帮您？"));
    const std::wstring base = testing_reports::FreshBaseDir(L"send_stale", L"send_test.txt");
    EXPECT_EQ(RunSendSelfTest(base, OptionsIn(base, "\"input_point\":0")), 5);  // the send itself fails
    EXPECT_TRUE(sim_.EventsAfter(0, "sent").empty());
    const std::string report = Report(base);
    EXPECT_NE(report.find(WideToUtf8(L"SendCustom=false\n回读命中=否\n")), std::string::npos) << report;
    EXPECT_NE(report.find(WideToUtf8(L"[FAIL] 没看到发出去的内容\n")), std::string::npos);
}

TEST_F(SendSelfTest, WithoutElevationNothingIsTouched) {
    PrivilegeProbes probes;
    probes.elevated = [] { return false; };
    ScopedPrivilegeProbes scoped(probes);
    const std::wstring base = testing_reports::FreshBaseDir(L"send_unelevated", L"send_test.txt");
    EXPECT_EQ(RunSendSelfTest(base, OptionsIn(base)), 2);
    EXPECT_EQ(Report(base),
              WideToUtf8(L"本程序管理员=否\n[FAIL] 没有管理员权限，无法向 HIGH 完整性的工作台注入键鼠。\n"));
    EXPECT_TRUE(sim_.EventsAfter(0, "sent").empty());
}

}  // namespace
}  // namespace lmj
