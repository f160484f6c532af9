// The engine's send sequence against the workbench simulator: manual sends of drafts land in
// the conversation they belong to, and never in another buyer's.
#include "engine/engine.h"

#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "workbench/workbench_sim_fixture.h"

namespace lmj {
namespace {

using namespace engine_testing;

class EngineSend : public WorkbenchSimInputTest {
protected:
    void SetUp() override {
        WorkbenchSimInputTest::SetUp();
        // A folder per test: the tests run side by side, each on a desktop of its own.
        dir_ = Folder(L"live_send_" + Utf8ToWide(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        WriteFileBytes(PathJoin(dir_, L"config.json"),
                       "{\"mode\":\"manual\",\"send_delay_min\":0.2,\"service_prompt\":{\"enabled\":false}}");
        engine_ = std::make_unique<Engine>(Options(dir_));
    }
    void TearDown() override {
        engine_.reset();
        WorkbenchSimInputTest::TearDown();
    }

    // A draft made while the conversation of `conv` was open, as the pipeline would make it.
    Draft DraftFor(const std::wstring& conv, const std::wstring& reply) {
        EXPECT_TRUE(sim_.Command(L"open " + conv));
        SleepMs(300);
        const IdentitySnapshot id = engine_->CaptureIdentityHashes();
        EXPECT_FALSE(id.buyer_hash.empty());
        EngineTestAccess::SetConversation(*engine_, L"lmj_" + conv, L"买家 " + conv, id);
        return engine_->AddDraft(L"通知(remind) 在吗", reply, L"发送前画面变化，防发错店", L"");
    }

    std::vector<sim::SimEvent> Sent() const { return sim_.EventsAfter(0, "sent"); }

    std::wstring dir_;
    std::unique_ptr<Engine> engine_;
};

TEST_F(EngineSend, ADraftIsTypedIntoItsBuyersConversation) {
    const Draft d = DraftFor(L"c1", L"亲，有现货的，今天下单明天发");
    ASSERT_TRUE(engine_->SendDraft(d.id, L"", true));
    const std::vector<sim::SimEvent> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Field("conv"), L"c1");
    EXPECT_EQ(sent[0].Field("text"), L"亲，有现货的，今天下单明天发");
    EXPECT_EQ(engine_->AllDrafts()[0].status, L"sent");
    EXPECT_EQ(engine_->GetSnapshot().counters[kCounterReplied], 1);
    EXPECT_TRUE(engine_->GetSnapshot().pending_drafts.empty());
    EXPECT_NE(FindLog(LogTexts(*engine_), L"已发送：亲，有现货的，今天下单明天发"), -1);
}

TEST_F(EngineSend, ADraftIsNotTypedWhileAnotherBuyerIsOpen) {
    const Draft d = DraftFor(L"c1", L"这条只给胡先生");
    ASSERT_TRUE(sim_.Command(L"open c2"));
    SleepMs(300);
    EXPECT_FALSE(engine_->SendDraft(d.id, L"", true));
    SleepMs(500);
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(engine_->AllDrafts()[0].status, L"pending");
    std::wstring alert;
    ASSERT_TRUE(engine_->TakeUserAlert(&alert));
    EXPECT_TRUE(StartsWith(alert, L"草稿属于买家「买家 c1」")) << WideToUtf8(alert);

    // Back in the right conversation, the same draft goes out.
    ASSERT_TRUE(sim_.Command(L"open c1"));
    SleepMs(300);
    ASSERT_TRUE(engine_->SendDraft(d.id, L"", true));
    const std::vector<sim::SimEvent> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Field("conv"), L"c1");
}

TEST_F(EngineSend, CustomTextAndAnOverlongReply) {
    WriteFileBytes(PathJoin(dir_, L"config.json"),
                   "{\"mode\":\"manual\",\"send_delay_min\":0.2,\"max_reply_chars\":10,"
                   "\"service_prompt\":{\"enabled\":false}}");
    engine_->ReloadSettings();
    ASSERT_TRUE(engine_->SendCustom(L"一二三四五六七八九十十一十二"));
    const std::vector<sim::SimEvent> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Field("text"), L"一二三四五六七八九十");
    EXPECT_EQ(engine_->GetSnapshot().counters[kCounterReplied], 1);
}

}  // namespace
}  // namespace lmj
