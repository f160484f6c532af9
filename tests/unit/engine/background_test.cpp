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
using testing_util::CloudFakePort;
using testing_util::JsonObject;

class Background : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fake_.Ping());
        app_ = CloudFakeClient::UniqueName("bg");
        fake_.AddApp(app_, "pw", "any");
        dir_ = Folder(Utf8ToWide(app_));
    }
    std::unique_ptr<Engine> MakeEngine(const std::string& extra = "", std::function<double()> clock = nullptr) {
        WriteConfig(dir_, "\"yorin\":{\"base_url\":\"" + WideToUtf8(fake_.BaseUrl()) + "\",\"app_id\":\"" + app_ +
                              "\",\"app_secret\":\"pw\",\"channel_id\":\"ch\",\"sign_mode\":\"v2\",\"retry_times\":1," +
                              "\"agent_session_ttl_sec\":60}" + (extra.empty() ? "" : "," + extra));
        EngineOptions options = Options(dir_);
        options.clock = clock;
        return std::make_unique<Engine>(options);
    }
    static JsonValue Item(int id, const std::string& q, const std::string& a, bool active = true) {
        return JsonObject({{"id", id}, {"question", q}, {"answer", a}, {"category", "c"}, {"active", active}});
    }

    CloudFakeClient fake_{CloudFakePort()};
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
    fake_.QueueForApp(
        app_, "knowledge",
        testing_util::JsonList(
            {testing_util::CannedJson(
                 200, JsonObject({{"ok", true},
                                  {"total", 4},
                                  {"items", testing_util::JsonList({Item(9, "新问", "新答"), Item(8, "x", "y")})}})),
             testing_util::Canned(500)}));
    const double before = engine->Now();
    EXPECT_FALSE(engine->SyncKnowledgeBase());
    EXPECT_EQ(EngineTestAccess::kb(*engine).Count(), 4);
    EXPECT_FALSE(EngineTestAccess::kb(*engine).Match(L"新问").hit) << "a partial download replaces nothing";
    const double next = EngineTestAccess::last_kb_sync(*engine) + 600;
    EXPECT_NEAR(next - before, 300, 5);
    int warnings = 0;
    for (const std::wstring& t : LogTexts(*engine))
        warnings += StartsWith(t, L"知识库同步未完成，保留旧缓存，5 分钟后重试：第 2 页拉取失败：") ? 1 : 0;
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

// An agent's message is queued as it will be typed: a NUL and a bidirectional override out. One
// longer than max_reply_chars is no relay but a draft, cut without splitting the emoji's
// surrogate pair.
TEST_F(Background, AnAgentMessageIsQueuedAsItWillBeTyped) {
    auto engine = MakeEngine("\"max_reply_chars\":5");
    fake_.SetChannel(app_, JsonObject({{"default_reply", "您好"}}));
    ASSERT_EQ(engine->AskCloud(L"在吗").source, L"yorin");
    const std::string sid = fake_.Sessions(app_).Get("sessions").Keys()[0];
    SleepMs(20);
    ASSERT_TRUE(fake_.AddSessionMessage(sid, "agent", std::string("好的\0", 7) + "\xE2\x80\xAE亲亲"));
    EngineTestAccess::Poll(*engine);
    const std::vector<AgentReply> queue = EngineTestAccess::Queue(*engine);
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0].text, L"好的亲亲");

    EngineTestAccess::ClearQueue(*engine);
    ASSERT_TRUE(fake_.AddSessionMessage(sid, "agent", "亲亲亲亲😀好"));
    EngineTestAccess::Poll(*engine);
    EXPECT_TRUE(EngineTestAccess::Queue(*engine).empty());
    const std::vector<Draft> drafts = engine->AllDrafts();
    ASSERT_EQ(drafts.size(), 1u);
    EXPECT_EQ(drafts[0].reply, L"亲亲亲亲");
}

TEST_F(Background, AgentMessagesBeforeTheRegistrationAreHistory) {
    auto engine = MakeEngine();
    fake_.SetChannel(app_, JsonObject({{"default_reply", "您好"}}));
    ASSERT_EQ(engine->AskCloud(L"有运费险吗").source, L"yorin");
    const std::string sid = fake_.Sessions(app_).Get("sessions").Keys()[0];
    // An agent message dated well before the buyer's message (another day's conversation).
    JsonValue arg = JsonObject({{"app_id", app_},
                                {"session_id", sid},
                                {"sender", "agent"},
                                {"content", "昨天的回复"},
                                {"created_at", "2020-01-01T00:00:00.000Z"}});
    fake_.Control(L"POST", "session_message", arg);
    EngineTestAccess::Poll(*engine);
    EXPECT_TRUE(EngineTestAccess::Queue(*engine).empty());
}

// The platform writes its time stamps in its own zone without saying which (China time read as
// UTC is eight hours ahead of our clock). What a session already holds at its first listing is
// history however its stamps compare with our clock; what comes after is relayed.
TEST_F(Background, AgentMessagesAlreadyInASessionAreHistoryWhateverThePlatformsClock) {
    fake_.Control(L"POST", "clock", JsonObject({{"app_id", app_}, {"utc_offset_sec", 28800}, {"zone", false}}));
    fake_.SetChannel(
        app_, JsonObject(
                  {{"default_reply", "您好"},
                   {"history", testing_util::JsonList({JsonObject(
                                   {{"sender", "agent"}, {"content", "上次的地址已经改好了"}, {"age_sec", 3600}})})}}));
    auto engine = MakeEngine();
    ASSERT_EQ(engine->AskCloud(L"地址还要再改一下").source, L"yorin");
    const std::string sid = fake_.Sessions(app_).Get("sessions").Keys()[0];
    EngineTestAccess::Poll(*engine);
    EXPECT_TRUE(EngineTestAccess::Queue(*engine).empty()) << "an hour-old answer is history";
    ASSERT_TRUE(fake_.AddSessionMessage(sid, "agent", "新地址也改好了"));
    EngineTestAccess::Poll(*engine);
    EngineTestAccess::Poll(*engine);
    const std::vector<AgentReply> queue = EngineTestAccess::Queue(*engine);
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0].text, L"新地址也改好了");
}

// Stamps the engine cannot read keep their messages taken for as long as the platform lists
// them: they are never forgotten by age and relayed again.
TEST_F(Background, AgentMessagesWithUnreadableStampsAreNeverRelayedTwice) {
    double now = NowSeconds();
    auto engine = MakeEngine("", [&now] { return now; });
    fake_.SetChannel(app_, JsonObject({{"default_reply", "您好"}}));
    ASSERT_EQ(engine->AskCloud(L"什么时候发货").source, L"yorin");
    const std::string sid = fake_.Sessions(app_).Get("sessions").Keys()[0];
    EngineTestAccess::Poll(*engine);
    JsonValue arg = JsonObject({{"app_id", app_},
                                {"session_id", sid},
                                {"sender", "agent"},
                                {"content", "今天下午发出"},
                                {"created_at", "上午10:05"}});
    fake_.Control(L"POST", "session_message", arg);
    EngineTestAccess::Poll(*engine);
    ASSERT_EQ(EngineTestAccess::Queue(*engine).size(), 1u);
    EngineTestAccess::ClearQueue(*engine);
    // Long after (well past twice the session time-to-live), the buyer writes again: the same
    // session is polled once more and still lists that message.
    now += 600;
    ASSERT_EQ(engine->AskCloud(L"快递单号是多少").source, L"yorin");
    EngineTestAccess::Poll(*engine);
    EngineTestAccess::Poll(*engine);
    EXPECT_TRUE(EngineTestAccess::Queue(*engine).empty());
}

// The agent may say the same words twice within a second, and the platform may send no stamp
// at all: each message is relayed once, none is taken for another. With the platform's ids, the
// id alone names a message.
TEST_F(Background, AgentMessagesWithTheSameWordsAndStampAreEachRelayedOnce) {
    auto engine = MakeEngine();
    fake_.SetChannel(app_, JsonObject({{"default_reply", "您好"}}));
    ASSERT_EQ(engine->AskCloud(L"在吗").source, L"yorin");
    const std::string sid = fake_.Sessions(app_).Get("sessions").Keys()[0];
    EngineTestAccess::Poll(*engine);
    ASSERT_TRUE(EngineTestAccess::Queue(*engine).empty());
    auto add = [&](const std::string& stamp, const char* id = nullptr) {
        JsonValue arg = JsonObject(
            {{"app_id", app_}, {"session_id", sid}, {"sender", "agent"}, {"content", "好的亲"}, {"created_at", stamp}});
        if (id != nullptr) arg.Set("id", JsonValue(std::string(id)));
        fake_.Control(L"POST", "session_message", arg);
    };
    add("2030-01-01T10:00:00Z");
    add("2030-01-01T10:00:00Z");
    add("");
    add("");
    EngineTestAccess::Poll(*engine);
    EXPECT_EQ(EngineTestAccess::Queue(*engine).size(), 4u) << "the same words and stamp twice are two messages";
    EngineTestAccess::Poll(*engine);
    EXPECT_EQ(EngineTestAccess::Queue(*engine).size(), 4u) << "and each is relayed once";
    EngineTestAccess::ClearQueue(*engine);
    add("2030-01-01T10:00:05Z", "m-1");
    add("2030-01-01T10:00:05Z", "m-2");
    EngineTestAccess::Poll(*engine);
    EngineTestAccess::Poll(*engine);
    EXPECT_EQ(EngineTestAccess::Queue(*engine).size(), 2u) << "two ids, two messages, once each";
}

// Agent messages a session already held at its first listing are its history and are not
// relayed; each is said in the log, and one whose time cannot be compared says so.
TEST_F(Background, AgentMessagesTakenAsHistoryAreSaidNotDroppedSilently) {
    auto engine = MakeEngine();
    fake_.SetChannel(app_, JsonObject({{"default_reply", "您好"}}));
    ASSERT_EQ(engine->AskCloud(L"能开收据吗").source, L"yorin");
    const std::string sid = fake_.Sessions(app_).Get("sessions").Keys()[0];
    fake_.Control(L"POST", "session_message",
                  JsonObject({{"app_id", app_},
                              {"session_id", sid},
                              {"sender", "agent"},
                              {"content", "可以开的"},
                              {"created_at", "上午10:05"}}));
    EngineTestAccess::Poll(*engine);
    EXPECT_TRUE(EngineTestAccess::Queue(*engine).empty());
    const std::vector<std::wstring> log = LogTexts(*engine);
    EXPECT_NE(
        FindLog(
            log,
            L"耀林云会话 " + Utf8ToWide(sid) +
                L"：坐席消息的时间无法与买家消息比较，按会话历史处理，不转发（请人工确认买家是否已收到）：可以开的"),
        -1);
}

// A buyer handed to a person, then more buyers than one poll asks about write: the person's
// answer is still fetched, and the session outlives the registry's cap, until the answer came or
// its time ran out.
TEST_F(Background, ABuyerHandedToAPersonIsFollowedWhileTheConversationWithThePersonGoesOn) {
    double now = NowSeconds();
    auto engine = MakeEngine("", [&now] { return now; });
    fake_.SetChannel(app_, JsonObject({{"default_reply", "您好"}, {"replies", JsonObject({{"人工", ""}})}}));
    auto ask = [&](const std::wstring& visitor, const std::wstring& text) {
        EngineTestAccess::SetConversation(*engine, visitor, visitor, IdentitySnapshot());
        const ReplyResult r = engine->AskCloud(text);
        now += 1;
        return r;
    };
    auto session_of = [&](const std::string& text) {
        const JsonValue sessions = fake_.Sessions(app_).Get("sessions");
        for (const std::string& sid : sessions.Keys()) {
            const JsonValue& messages = sessions.Get(sid);
            for (size_t i = 0; i < messages.Size(); ++i) {
                if (messages.At(i).Get("content").AsString() == text) return sid;
            }
        }
        return std::string();
    };
    ASSERT_EQ(ask(L"lmj_handed", L"我要找人工").source, L"human");
    const std::string handed = session_of("我要找人工");
    ASSERT_FALSE(handed.empty());
    EngineTestAccess::Poll(*engine);  // its first listing
    // 24 more buyers: more than one poll's newest, and enough to fill the registry's cap.
    for (int i = 0; i < 24; ++i) {
        ASSERT_EQ(ask(L"lmj_other" + std::to_wstring(i), L"第" + std::to_wstring(i) + L"个问题").source, L"yorin");
    }
    ASSERT_TRUE(fake_.AddSessionMessage(handed, "agent", "您好，我是人工客服，已经帮您登记"));
    EngineTestAccess::Poll(*engine);
    std::vector<AgentReply> queue = EngineTestAccess::Queue(*engine);
    ASSERT_EQ(queue.size(), 1u) << "the answer for the buyer handed over was fetched";
    EXPECT_EQ(queue[0].text, L"您好，我是人工客服，已经帮您登记");
    EXPECT_EQ(queue[0].visitor_id, L"lmj_handed");
    EngineTestAccess::ClearQueue(*engine);

    // Answered: the conversation with the person goes on, and their second answer, after yet
    // another buyer, is fetched too (the registry is full; the oldest of the others went).
    ASSERT_EQ(ask(L"lmj_late", L"最后一个问题").source, L"yorin");
    ASSERT_TRUE(fake_.AddSessionMessage(handed, "agent", "还有别的问题吗"));
    EngineTestAccess::Poll(*engine);
    queue = EngineTestAccess::Queue(*engine);
    ASSERT_EQ(queue.size(), 1u) << "the person's second answer was fetched";
    EXPECT_EQ(queue[0].text, L"还有别的问题吗");
    EXPECT_EQ(queue[0].visitor_id, L"lmj_handed");
    EngineTestAccess::ClearQueue(*engine);

    // Another buyer handed over, whose person does not answer within the ttl (60 s here): then
    // the session is no longer followed, and the log says so.
    ASSERT_EQ(ask(L"lmj_waits", L"转人工可以吗").source, L"human");
    const std::string waits = session_of("转人工可以吗");
    EngineTestAccess::Poll(*engine);
    for (int i = 0; i < 13; ++i) ask(L"lmj_more" + std::to_wstring(i), L"再问" + std::to_wstring(i));
    auto polled = [&] {
        const size_t before = fake_.Requests(app_, "", "session").size();
        EngineTestAccess::Poll(*engine);
        const std::vector<JsonValue> requests = fake_.Requests(app_, "", "session");
        for (size_t i = before; i < requests.size(); ++i) {
            if (requests[i].Get("target").AsString().find("/sessions/" + waits + "/") != std::string::npos) return true;
        }
        return false;
    };
    EXPECT_TRUE(polled()) << "followed while it waits, 13 newer sessions or not";
    now += 60;
    EXPECT_FALSE(polled()) << "not past its ttl";
    bool said = false;
    for (const std::wstring& t : LogTexts(*engine)) {
        said = said || (t.find(L"转人工的耀林云会话") == 0 && t.find(Utf8ToWide(waits)) != std::wstring::npos);
    }
    EXPECT_TRUE(said);
}

// What the assistant cannot type - a picture or a file, a text longer than max_reply_chars - is
// given to the merchant as a draft for that session's buyer, with a reason that says so.
TEST_F(Background, AnAgentsPictureOrOverlongTextIsADraftForThatBuyer) {
    auto engine = MakeEngine("\"max_reply_chars\":10");
    fake_.SetChannel(app_, JsonObject({{"default_reply", ""}}));
    EngineTestAccess::SetConversation(*engine, L"lmj_pic", L"胡***", IdentitySnapshot());
    ASSERT_EQ(engine->AskCloud(L"我要找人工").source, L"human");
    const std::string sid = fake_.Sessions(app_).Get("sessions").Keys()[0];
    EngineTestAccess::Poll(*engine);
    fake_.Control(L"POST", "session_message",
                  JsonObject({{"app_id", app_},
                              {"session_id", sid},
                              {"sender", "agent"},
                              {"content", ""},
                              {"media_type", "image"},
                              {"media_url", "https://img.invalid/a.png"}}));
    ASSERT_TRUE(fake_.AddSessionMessage(sid, "agent", "亲，一二三四五六七八九十，多出来的字"));
    ASSERT_TRUE(fake_.AddSessionMessage(sid, "agent", "   "));
    EngineTestAccess::Poll(*engine);
    EngineTestAccess::Poll(*engine);
    EXPECT_TRUE(EngineTestAccess::Queue(*engine).empty()) << "nothing of it is typed";
    const std::vector<Draft> drafts = engine->AllDrafts();
    ASSERT_EQ(drafts.size(), 2u);
    EXPECT_EQ(drafts[0].reason, L"坐席发送了图片/文件，助手无法代发，请人工在工作台发送");
    EXPECT_EQ(drafts[0].reply, L"");
    EXPECT_NE(drafts[0].context.find(L"https://img.invalid/a.png"), std::wstring::npos);
    EXPECT_EQ(drafts[1].reason, L"坐席回复超过 10 字被截断，请人工核对后发送");
    EXPECT_EQ(drafts[1].reply, L"亲，一二三四五六七八");
    for (const Draft& d : drafts) EXPECT_EQ(d.visitor_id, L"lmj_pic");
    const std::vector<std::wstring> log = LogTexts(*engine);
    EXPECT_NE(FindLog(log, L"耀林云会话 " + Utf8ToWide(sid) + L"：坐席消息没有文字也没有图片/文件，没有可转发的内容"),
              -1)
        << "a message with nothing in it is said, not dropped";
    int pictures = 0;
    for (const std::wstring& t : log) pictures += t.find(L"收到耀林云坐席发送的图片/文件") == 0 ? 1 : 0;
    EXPECT_EQ(pictures, 1) << "said once, not at every poll";
}

}  // namespace
}  // namespace lmj
