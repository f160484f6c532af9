// The engine's background work against the cloud fake, without a screen: knowledge
// synchronisation and the agent-reply listener's polling.
#include <gtest/gtest.h>

#include "common/cloud_fake_client.h"
#include "engine/engine.h"
#include "engine_fixture.h"

namespace lmj {
namespace {

using namespace engine_testing;
using testing_util::CloudFakeClient;
using testing_util::JsonObject;

class Background : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fake_.Ping());
        app_ = CloudFakeClient::UniqueName("bg");
        fake_.AddApp(app_, "pw", "any");
        dir_ = Folder(Utf8ToWide(app_));
    }
    std::unique_ptr<Engine> MakeEngine(const std::string& extra = "") {
        WriteConfig(dir_, "\"yorin\":{\"base_url\":\"" + WideToUtf8(fake_.BaseUrl()) + "\",\"app_id\":\"" + app_ +
                              "\",\"app_secret\":\"pw\",\"channel_id\":\"ch\",\"sign_mode\":\"v2\",\"retry_times\":1}" +
                              (extra.empty() ? "" : "," + extra));
        return std::make_unique<Engine>(Options(dir_));
    }
    static JsonValue Item(int id, const std::string& q, const std::string& a, bool active = true) {
        return JsonObject({{"id", id}, {"question", q}, {"answer", a}, {"category", "c"}, {"active", active}});
    }

    CloudFakeClient fake_{LMJ_FAKE_PORT};
    std::string app_;
    std::wstring dir_;
};

// Full pages that hold inactive items must not end the download: the entries after them would
// be missing from the local copy.
TEST_F(Background, KnowledgePagesWithInactiveItemsSyncCompletely) {
    JsonValue items = JsonValue::MakeArray();
    for (int i = 1; i <= 7; ++i) items.Push(Item(i, "问题" + std::to_string(i), "答案" + std::to_string(i), i != 2));
    fake_.SetKnowledge(app_, items, 7);
    auto engine = MakeEngine("\"kb\":{\"page_size\":3}");
    ASSERT_TRUE(engine->SyncKnowledgeBase());
    KnowledgeBase& kb = EngineTestAccess::kb(*engine);
    EXPECT_EQ(kb.Count(), 6);
    EXPECT_EQ(kb.Match(L"问题7").answer, L"答案7");
    EXPECT_FALSE(kb.Match(L"问题2").hit) << "inactive";
    EXPECT_EQ(fake_.Requests(app_, "", "knowledge").size(), 3u);
    EXPECT_NE(FindLog(LogTexts(*engine), L"知识库定时同步完成：本地 6 条 / 云端 7 条"), -1);

    // An item deleted in the cloud stops matching after the next download, and the cache file
    // says the same.
    JsonValue fewer = JsonValue::MakeArray();
    fewer.Push(Item(1, "问题1", "答案1"));
    fake_.SetKnowledge(app_, fewer, 1);
    ASSERT_TRUE(engine->SyncKnowledgeBase());
    EXPECT_EQ(kb.Count(), 1);
    EXPECT_FALSE(kb.Match(L"问题7").hit);
    EXPECT_EQ(ReadFileBytes(PathJoin(dir_, L"local_kb.json")).find("问题7"), std::string::npos);
}

TEST_F(Background, AFailedPageKeepsTheOldSetAndRetriesIn300Seconds) {
    JsonValue items = JsonValue::MakeArray();
    for (int i = 1; i <= 4; ++i) items.Push(Item(i, "问" + std::to_string(i), "答" + std::to_string(i)));
    fake_.SetKnowledge(app_, items, 4);
    auto engine = MakeEngine("\"kb\":{\"page_size\":2,\"sync_interval_seconds\":600}");
    ASSERT_TRUE(engine->SyncKnowledgeBase());
    fake_.QueueForApp(app_, "knowledge", testing_util::JsonList({testing_util::CannedJson(200, JsonObject({{"ok", true}, {"total", 4}, {"items", testing_util::JsonList({Item(9, "新问", "新答"), Item(8, "x", "y")})}})), testing_util::Canned(500)}));
    const double before = engine->Now();
    EXPECT_FALSE(engine->SyncKnowledgeBase());
    EXPECT_EQ(EngineTestAccess::kb(*engine).Count(), 4);
    EXPECT_FALSE(EngineTestAccess::kb(*engine).Match(L"新问").hit) << "a partial download replaces nothing";
    const double next = EngineTestAccess::last_kb_sync(*engine) + 600;
    EXPECT_NEAR(next - before, 300, 5);
    int warnings = 0;
    for (const std::wstring& t : LogTexts(*engine)) warnings += StartsWith(t, L"知识库同步未完成，保留旧缓存，5 分钟后重试：第 2 页拉取失败：") ? 1 : 0;
    EXPECT_EQ(warnings, 1);
}

// The listener's polls: agent messages that were there before the buyer's message reached the
// cloud are history; each later one is queued once, however many ids were seen.
TEST_F(Background, AgentMessagesAreQueuedOnceAndHistoryIsNot) {
    auto engine = MakeEngine();
    // The buyer's message reaches the cloud: a session is made and registered.
    fake_.SetChannel(app_, JsonObject({{"default_reply", "您好"}}));
    const ReplyResult first = engine->AskCloud(L"这个有白色的吗");
    ASSERT_EQ(first.source, L"yorin");
    const JsonValue sessions = fake_.Sessions(app_).Get("sessions");
    ASSERT_EQ(sessions.Size(), 1u);
    const std::string sid = sessions.Keys()[0];

    // Written by an agent after the registration but before the first poll: an answer.
    SleepMs(20);
    ASSERT_TRUE(fake_.AddSessionMessage(sid, "agent", "白色有的，亲"));
    EngineTestAccess::Poll(*engine);
    std::vector<AgentReply> queue = EngineTestAccess::Queue(*engine);
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0].text, L"白色有的，亲");
    EXPECT_EQ(queue[0].session_id, Utf8ToWide(sid));
    EngineTestAccess::Poll(*engine);
    EXPECT_EQ(EngineTestAccess::Queue(*engine).size(), 1u) << "not again";

    // A reply in two lines is relayed as one; a picture is never relayed.
    ASSERT_TRUE(fake_.AddSessionMessage(sid, "agent", "第一句\r\n第二句"));
    ASSERT_TRUE(fake_.AddSessionMessage(sid, "ai", "机器人的话"));
    EngineTestAccess::Poll(*engine);
    queue = EngineTestAccess::Queue(*engine);
    ASSERT_EQ(queue.size(), 2u);
    EXPECT_EQ(queue[1].text, L"第一句  第二句");

    // Hundreds of messages later the first ones are still never relayed again.
    EngineTestAccess::ClearQueue(*engine);
    std::vector<std::string> many;
    for (int i = 0; i < 450; ++i) many.push_back("批量" + std::to_string(i));
    ASSERT_TRUE(fake_.AddSessionMessages(sid, "agent", many));
    EngineTestAccess::Poll(*engine);
    EXPECT_EQ(EngineTestAccess::Queue(*engine).size(), 450u);
    EngineTestAccess::ClearQueue(*engine);
    EngineTestAccess::Poll(*engine);
    EngineTestAccess::Poll(*engine);
    EXPECT_TRUE(EngineTestAccess::Queue(*engine).empty());
}

TEST_F(Background, AgentMessagesBeforeTheRegistrationAreHistory) {
    auto engine = MakeEngine();
    fake_.SetChannel(app_, JsonObject({{"default_reply", "您好"}}));
    ASSERT_EQ(engine->AskCloud(L"有运费险吗").source, L"yorin");
    const std::string sid = fake_.Sessions(app_).Get("sessions").Keys()[0];
    // An agent message dated well before the buyer's message (another day's conversation).
    JsonValue arg = JsonObject({{"app_id", app_}, {"session_id", sid}, {"sender", "agent"},
                                {"content", "昨天的回复"}, {"created_at", "2020-01-01T00:00:00.000Z"}});
    fake_.Control(L"POST", "session_message", arg);
    EngineTestAccess::Poll(*engine);
    EXPECT_TRUE(EngineTestAccess::Queue(*engine).empty());
}

}  // namespace
}  // namespace lmj
