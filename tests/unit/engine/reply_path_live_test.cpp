// The reply path of a running engine against the workbench simulator, the cloud fake and the
// OCR stand-in: what the simulator's event log says was typed, and where.
#include <gtest/gtest.h>

#include "common/cloud_fake_client.h"
#include "engine/engine.h"
#include "engine_fixture.h"
#include "workbench/workbench_sim_fixture.h"

namespace lmj {
namespace {

using namespace engine_testing;
using testing_util::CloudFakeClient;
using testing_util::CloudFakePort;

// Gives each test its own cloud app and config folder, both named by one unique id. SetUp
// registers the app but leaves StartEngine to the test, which can then set the channel's answers
// before the engine asks for them.
class ReplyPath : public WorkbenchSimInputTest {
protected:
    void SetUp() override {
        WorkbenchSimInputTest::SetUp();
        ASSERT_TRUE(fake_.Ping());
        app_ = CloudFakeClient::UniqueName("path");
        fake_.AddApp(app_, "secret-1", "any");
        dir_ = Folder(Utf8ToWide(app_));
    }
    void TearDown() override {
        // The engine goes before the base class tears down, so it does not run on against a
        // workbench that is being taken away.
        engine_.reset();
        WorkbenchSimInputTest::TearDown();
    }
    // `extra` holds further top-level JSON members without a leading comma: "mode":"manual" is
    // appended as ,"mode":"manual" before the closing brace.
    void StartEngine(const std::string& extra = "") {
        std::string config = "{\"yorin\":{\"base_url\":\"" + WideToUtf8(fake_.BaseUrl()) + "\",\"app_id\":\"" + app_ +
                             "\",\"app_secret\":\"secret-1\",\"channel_id\":\"c1\",\"sign_mode\":\"v2\"},"
                             "\"notify\":{\"poll_interval\":0.5,\"settle_ms\":300},\"reply_delay_sec\":0.3,"
                             "\"send_delay_min\":0.3,\"llm_verify\":{\"enabled\":false},"
                             "\"kb\":{\"sync_on_start\":false}";
        if (!extra.empty()) config += "," + extra;
        config += "}";
        WriteFileBytes(PathJoin(dir_, L"config.json"), config);
        EngineOptions options;
        options.config_path = PathJoin(dir_, L"config.json");
        options.data_dir = dir_;
        engine_ = std::make_unique<Engine>(options);
        engine_->Start();
        // Waits for the baseline log line, not just for Start() to return, so that a test's popup
        // comes after the baseline.
        ASSERT_TRUE(WaitFor(
            [&] {
                for (const std::wstring& t : LogTexts(*engine_))
                    if (StartsWith(t, L"通知模式基线")) return true;
                return false;
            },
            30000))
            << "no baseline";
    }
    std::vector<sim::SimEvent> Sent() const { return sim_.EventsAfter(0, "sent"); }
    void DumpLog() {
        for (const std::wstring& t : LogTexts(*engine_)) std::cout << WideToUtf8(t) << "\n";
    }

    CloudFakeClient fake_{CloudFakePort()};
    std::string app_;
    std::wstring dir_;
    std::unique_ptr<Engine> engine_;
};

TEST_F(ReplyPath, APopupAfterStartGetsTheCloudReplyInThatConversation) {
    fake_.SetChannel(app_, testing_util::JsonObject({{"default_reply", "亲，白色有现货的哦"}}));
    StartEngine();
    ASSERT_TRUE(sim_.Command(L"buyer c2 这个有白色的吗？"));
    ASSERT_TRUE(sim_.Command(L"popup c2"));
    sim::SimEvent sent;
    // Accepts any sent event, so a reply typed into the wrong conversation fails the checks below
    // with its details instead of running into the 40 s timeout.
    const bool got = sim_.WaitForEvent(
        "sent", [](const sim::SimEvent&) { return true; }, 40000, &sent);
    // Dumped before the assertion, which leaves the test on failure.
    if (!got) DumpLog();
    ASSERT_TRUE(got);
    EXPECT_EQ(sent.Field("conv"), L"c2");
    EXPECT_EQ(sent.Field("text"), L"亲，白色有现货的哦");
    // Leaves time for a second, unwanted reply; counting at once could miss it.
    SleepMs(1500);
    EXPECT_EQ(Sent().size(), 1u);
    DumpLog();
}

}  // namespace
}  // namespace lmj
