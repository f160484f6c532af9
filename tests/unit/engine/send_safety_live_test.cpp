// What the engine types, and where, when the screen or the program changes under a send: a
// manual draft send racing the engine thread's click, a chat switched to a look-alike one while
// it is being read, a clipboard another program holds, and a stop asked for while a reply is on
// its way. The simulator's event log says what was typed and where.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "common/cloud_fake_client.h"
#include "engine/engine.h"
#include "engine_fixture.h"
#include "workbench/input_helpers.h"
#include "workbench/workbench_sim_fixture.h"

namespace lmj {

namespace {

using namespace engine_testing;
using testing_util::CloudFakeClient;
using testing_util::CloudFakePort;
using testing_util::JsonObject;

// What the recogniser reads: one buyer line from the chat area (the largest pictures the engine
// recognises), nothing from the identity regions; a hook runs before the chat answer.
struct ChatScript {
    std::mutex mutex;
    std::wstring line;
    std::function<void()> before_chat_answer;
    std::wstring input_box;  // what the input box reads as
    // When set, the input box reads as what it holds now (called outside the mutex): the
    // engine reads the box again after its paste.
    std::function<std::wstring()> live_input_box;
    // The chat's newest seller line, read below the buyer line (called outside the mutex).
    std::function<std::wstring()> seller_line;
    // What the service prompt's area reads as, one set of lines per read (its own pixels); the
    // area reads as nothing once they are used up.
    std::deque<std::vector<OcrRawLine>> prompt_reads;
};

// The service prompt's area is 998 x 324 before the engine enlarges it.
constexpr int kPromptAreaWidth = 998;

class ChatLineOcr : public OcrRecognizer {
public:
    explicit ChatLineOcr(std::shared_ptr<ChatScript> script) : script_(std::move(script)) {}
    bool Create(std::wstring* language, std::wstring*) override {
        *language = L"zh-Hans-x-test";
        return true;
    }
    std::vector<OcrRawLine> Recognize(Bitmap picture, const std::function<bool()>&) override {
        // The chat area is 806 x 486 before the engine enlarges it; the identity regions are
        // far lower; the input box is wide and low; the prompt's area the widest.
        if (picture.width > 2 * 806 + 100) {
            std::vector<OcrRawLine> lines;
            std::lock_guard<std::mutex> lock(script_->mutex);
            if (!script_->prompt_reads.empty()) {
                lines = std::move(script_->prompt_reads.front());
                script_->prompt_reads.pop_front();
            }
            const float f = static_cast<float>(picture.width) / kPromptAreaWidth;
            for (OcrRawLine& l : lines) {
                for (OcrWordBox& w : l.words) w = OcrWordBox{w.x * f, w.y * f, w.width * f, w.height * f};
            }
            return lines;
        }
        if (picture.height < 600) {
            if (picture.width < 4 * picture.height) return {};
            std::function<std::wstring()> live;
            std::wstring text;
            {
                std::lock_guard<std::mutex> lock(script_->mutex);
                live = script_->live_input_box;
                text = script_->input_box;
            }
            if (live) text = live();
            if (text.empty()) return {};
            OcrRawLine raw;
            raw.text = text;
            raw.words.push_back(OcrWordBox{8.0f, 8.0f, 200.0f, 30.0f});
            return {raw};
        }
        std::function<void()> hook;
        std::wstring line;
        {
            std::lock_guard<std::mutex> lock(script_->mutex);
            hook = std::move(script_->before_chat_answer);
            script_->before_chat_answer = nullptr;
            line = script_->line;
        }
        if (hook) hook();
        std::function<std::wstring()> seller;
        {
            std::lock_guard<std::mutex> lock(script_->mutex);
            seller = script_->seller_line;
        }
        std::vector<OcrRawLine> lines;
        auto add = [&](const std::wstring& text, float x, float y, float w) {
            OcrRawLine raw;
            raw.text = text;
            raw.words.push_back(OcrWordBox{x * picture.width / 806, y * picture.height / 486, w * picture.width / 806,
                                           34.0f * picture.height / 486});
            lines.push_back(raw);
        };
        if (!line.empty()) add(line, 40, 300, 300);
        const std::wstring newest = seller ? seller() : std::wstring();
        if (!newest.empty()) add(newest, 450, 420, 340);
        return lines;
    }

private:
    std::shared_ptr<ChatScript> script_;
};

class SendSafety : public WorkbenchSimInputTest {
protected:
    void SetUp() override {
        WorkbenchSimInputTest::SetUp();
        ASSERT_TRUE(fake_.Ping());
        app_ = CloudFakeClient::UniqueName("safety");
        fake_.AddApp(app_, "pw", "any");
        dir_ = Folder(Utf8ToWide(app_));
        WriteFileBytes(PathJoin(dir_, L"config.json"),
                       "{\"mode\":\"manual\",\"send_delay_min\":0.2,\"service_prompt\":{\"enabled\":false},"
                       "\"llm_verify\":{\"enabled\":false},\"kb\":{\"sync_on_start\":false},"
                       "\"yorin\":{\"base_url\":\"" +
                           WideToUtf8(fake_.BaseUrl()) + "\",\"app_id\":\"" + app_ +
                           "\",\"app_secret\":\"pw\",\"channel_id\":\"ch\",\"sign_mode\":\"v2\",\"retry_times\":1}}");
        EngineOptions options = Options(dir_);
        std::shared_ptr<ChatScript> script = script_;
        options.ocr_factory = [script] { return std::unique_ptr<OcrRecognizer>(new ChatLineOcr(script)); };
        engine_ = std::make_unique<Engine>(options);
        ASSERT_TRUE(engine_->EnsureOcr());
        ASSERT_TRUE(sim_.Command(L"set auto_signs off"));
        // The chat reads with the last text sent as its newest seller line, as the workbench
        // shows it.
        std::lock_guard<std::mutex> lock(script_->mutex);
        script_->seller_line = [this] {
            const std::vector<sim::SimEvent> sent = Sent();
            return sent.empty() ? std::wstring() : sent.back().Field("text");
        };
    }
    void TearDown() override {
        engine_.reset();
        WorkbenchSimInputTest::TearDown();
    }

    void Open(const std::wstring& conv) {
        ASSERT_TRUE(sim_.Command(L"open " + conv));
        SleepMs(400);  // on the screen, not only in the simulator
    }
    // A draft made while the conversation of conv was open, as the pipeline makes it.
    Draft DraftFor(const std::wstring& conv, const std::wstring& reply) {
        Open(conv);
        const IdentitySnapshot id = engine_->CaptureIdentityHashes();
        EXPECT_FALSE(id.buyer_hash.empty());
        EngineTestAccess::SetConversation(*engine_, L"lmj_" + conv, L"买家 " + conv, id);
        return engine_->AddDraft(L"通知(remind) 在吗", reply, L"发送前画面变化，防发错店", L"");
    }
    // The chat area and the identity regions as the engine takes them when it reads a chat.
    ChatCapture Capture() {
        ChatCapture c;
        c.rect = ScreenRect{sim::kChatRegion.x, sim::kChatRegion.y, sim::kChatRegion.w, sim::kChatRegion.h};
        c.picture = CaptureRegion(c.rect);
        c.identity = engine_->CaptureIdentityHashes();
        return c;
    }
    std::vector<sim::SimEvent> Sent() const { return sim_.EventsAfter(0, "sent"); }
    std::vector<sim::SimEvent> Pastes() const { return sim_.EventsAfter(0, "paste"); }
    Draft LastDraft() {
        const std::vector<Draft> all = engine_->AllDrafts();
        return all.empty() ? Draft() : all.back();
    }
    void DumpLog() {
        for (const std::wstring& t : LogTexts(*engine_)) std::cout << WideToUtf8(t) << "\n";
    }

    CloudFakeClient fake_{CloudFakePort()};
    std::string app_;
    std::wstring dir_;
    std::shared_ptr<ChatScript> script_ = std::make_shared<ChatScript>();
    std::unique_ptr<Engine> engine_;
};

// The engine thread holds the input lock to click another buyer's popup while the user sends a
// draft. The draft's buyer check and its typing happen under the same lock, so the draft either
// finds the other buyer open and stays pending, or is typed before the click: never into the
// other buyer.
TEST_F(SendSafety, ADraftSendRacingAnEngineClickNeverTypesIntoTheOtherBuyer) {
    const Draft d = DraftFor(L"c1", L"这条只给胡先生");
    std::atomic<bool> held{false};
    std::thread engine_click([&] {
        std::lock_guard<std::recursive_mutex> input(SyntheticInputMutex());
        held = true;
        // Long enough for a draft send that does not wait for this lock to pass its check.
        SleepMs(1500);
        sim_.Command(L"open c2 popup");
        SleepMs(400);
    });
    while (!held) SleepMs(5);
    const bool sent = engine_->SendDraft(d.id, L"", true);
    engine_click.join();
    SleepMs(300);
    for (const sim::SimEvent& e : Sent()) EXPECT_EQ(e.Field("conv"), L"c1") << WideToUtf8(e.Field("text"));
    EXPECT_FALSE(sent);
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(engine_->AllDrafts()[0].status, L"pending");
}

// What is typed is what the draft, the log and the counters say was sent: a NUL used to end the
// pasted text, a line break the one-line box, and controls, bidirectional overrides and
// invisible characters showed the buyer something else than the log.
TEST_F(SendSafety, TheTextTypedIsTheTextLoggedAsSent) {
    const std::wstring reply = std::wstring(L"亲，\u202E今天下单\r\n明天") + L'\0' + L"发\u200B货";
    const std::wstring typed = L"亲，今天下单 明天发货";
    const Draft d = DraftFor(L"c1", reply);
    ASSERT_TRUE(engine_->SendDraft(d.id, L"", true));
    EXPECT_TRUE(engine_->SendCustom(L"\u2066在的\u2069\u2028亲\x01"));
    SleepMs(300);
    const std::vector<sim::SimEvent> sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].Field("text"), typed);
    EXPECT_EQ(engine_->AllDrafts()[0].reply, typed);
    EXPECT_NE(FindLog(LogTexts(*engine_), L"已发送：" + typed), -1);
    EXPECT_EQ(sent[1].Field("text"), L"在的 亲");
    EXPECT_NE(FindLog(LogTexts(*engine_), L"已发送：在的 亲"), -1);
    EXPECT_EQ(engine_->GetSnapshot().counters[kCounterReplied], 2);
}

// A clipboard another program keeps open: nothing is pasted, so nothing was sent. The draft
// stays pending, no counter moves, the user is told.
TEST_F(SendSafety, AFailedPasteIsNoSend) {
    const Draft d = DraftFor(L"c1", L"亲，今天下单明天发");
    int clipboard_tries = 0;
    std::vector<uint16_t> keys_down;
    InputBackend busy;
    busy.try_set_clipboard = [&](const std::wstring&) {
        ++clipboard_tries;
        return ClipboardAttempt::kBusy;
    };
    busy.key = [&](uint16_t vk, bool up) {
        if (!up) keys_down.push_back(vk);
    };
    busy.mouse = [](uint32_t) {};
    busy.set_cursor_pos = [](int, int) { return true; };
    busy.get_cursor_pos = [](int* x, int* y) {
        *x = 100;
        *y = 100;
        return true;
    };
    ScopedInputBackend scope(busy);
    EXPECT_FALSE(engine_->SendDraft(d.id, L"", true));
    EXPECT_FALSE(engine_->SendCustom(L"亲，在的"));
    EXPECT_GT(clipboard_tries, 0);
    for (uint16_t vk : keys_down) EXPECT_TRUE(vk != 'V' && vk != VK_RETURN) << "no Ctrl+V and no Enter: " << vk;
    EXPECT_EQ(engine_->AllDrafts()[0].status, L"pending");
    EXPECT_EQ(engine_->GetSnapshot().counters[kCounterReplied], 0);
    const std::vector<std::wstring> log = LogTexts(*engine_);
    EXPECT_NE(FindLog(log, L"发送失败：剪贴板被其他程序占用，回复没有粘贴进工作台"), -1);
    EXPECT_NE(FindLog(log, L"草稿发送失败，保留为待确认以便重试"), -1);
    for (const std::wstring& t : log) EXPECT_FALSE(StartsWith(t, L"已发送：")) << WideToUtf8(t);
    std::wstring alert;
    ASSERT_TRUE(engine_->TakeUserAlert(&alert));
    EXPECT_TRUE(StartsWith(alert, L"发送失败：剪贴板被其他程序占用")) << WideToUtf8(alert);
}

// Two buyers whose chats look alike: the user switches from one to the other while the engine
// recognises the first one's chat. The buyer checked before typing is the one read with the
// chat picture, so the reply becomes a draft instead of reaching the other buyer.
TEST_F(SendSafety, ALookAlikeChatSwitchedWhileItIsReadBecomesADraft) {
    fake_.SetChannel(app_, JsonObject({{"default_reply", "亲，可以用洗碗机洗的"}}));
    ASSERT_TRUE(
        sim_.Command(L"conv c5 李*** 棠溪家居生活专营店\nconv c6 张*** 棠溪家居生活专营店\n"
                     L"buyer c5 这个能用洗碗机洗吗\nbuyer c6 这个能用洗碗机洗吗"));
    Open(L"c5");
    {
        std::lock_guard<std::mutex> lock(script_->mutex);
        script_->line = L"这个能用洗碗机洗吗";
        script_->before_chat_answer = [this] {
            sim_.Command(L"open c6");
            SleepMs(400);
        };
    }
    EXPECT_TRUE(engine_->ReadChatRegion(L"通知(remind)", L"workbench:remind", L"这个能用洗碗机洗吗", false, false));
    SleepMs(300);
    if (!Sent().empty()) DumpLog();
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(LastDraft().reason, L"发送前画面变化，防发错店");
    EXPECT_EQ(LastDraft().reply, L"亲，可以用洗碗机洗的");
}

// A popup source announces every buyer. When the next buyer's popup and chat show only
// interface text, the source's last buyer line (another buyer's question) must not be answered
// into this buyer's conversation.
TEST_F(SendSafety, AnotherBuyersRecentLineNeverStandsInForTheBuyerOpenNow) {
    fake_.SetChannel(
        app_, JsonObject({{"default_reply", "亲，在的"}, {"replies", JsonObject({{"白色", "亲，白色有现货的哦"}})}}));
    Open(L"c1");
    {
        std::lock_guard<std::mutex> lock(script_->mutex);
        script_->line = L"有白色的吗";
    }
    EXPECT_TRUE(engine_->ReadChatRegion(L"通知(remind)", L"workbench:remind", L"有白色的吗", false, false));
    ASSERT_EQ(fake_.Requests(app_, "", "channel").size(), 1u);
    const size_t typed = Sent().size();

    Open(L"c2");
    {
        std::lock_guard<std::mutex> lock(script_->mutex);
        script_->line.clear();
    }
    // The popup shows a product card's button: interface text, no buyer words.
    EXPECT_FALSE(engine_->ReadChatRegion(L"通知(remind)", L"workbench:remind", L"立即购买", false, false));
    SleepMs(300);
    EXPECT_EQ(fake_.Requests(app_, "", "channel").size(), 1u) << "c1's question was not posted for c2";
    for (size_t i = typed; i < Sent().size(); ++i) {
        EXPECT_NE(Sent()[i].Field("text"), L"亲，白色有现货的哦") << WideToUtf8(Sent()[i].Field("conv"));
    }
}

// Asked to stop, the engine types neither a holding reply nor an agent's reply, though the
// screen still shows their buyer; the agent's reply is kept as a draft.
TEST_F(SendSafety, AStoppingEngineTypesNoHoldingReplyAndNoAgentReply) {
    Open(L"c1");
    const ChatCapture screen = Capture();
    ASSERT_FALSE(screen.identity.buyer_hash.empty());
    engine_->Stop();  // never started: only the stop flag is set
    EXPECT_FALSE(engine_->SendFallbackReply(L"通知(remind)", L"原回复重复被抑制", screen));

    AgentReply reply;
    reply.session_id = L"sess_stop";
    reply.visitor_id = L"lmj_c1";
    reply.display_name = L"胡***";
    reply.text = L"亲，已经帮您改好地址了";
    reply.identity = screen.identity;
    reply.session_time = engine_->Now();
    reply.received_at = engine_->Now();
    bool retry = false;
    EXPECT_FALSE(engine_->RelayAgentReply(reply, &retry));
    SleepMs(300);
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(Pastes().empty());
    EXPECT_EQ(LastDraft().reply, L"亲，已经帮您改好地址了");
}

// A stop that comes while the engine thread is already inside the send sequence ends it before
// the input box is clicked or anything is pasted.
TEST_F(SendSafety, AStopInsideTheSendSequenceTypesNothing) {
    Open(L"c1");
    AgentReply reply;
    reply.session_id = L"sess_inside";
    reply.visitor_id = L"lmj_c1";
    reply.display_name = L"胡***";
    reply.text = L"亲，已经给您发出了";
    reply.identity = Capture().identity;
    reply.session_time = engine_->Now();
    reply.received_at = engine_->Now();
    EngineTestAccess::Enqueue(*engine_, reply);

    // The send sequence's first input step (the probe that moves the cursor) is where the stop
    // arrives; the rest of the input goes to the desktop as usual.
    std::atomic<int> probes{0};
    Engine* engine = engine_.get();
    InputBackend backend;
    backend.get_cursor_pos = [&probes, engine](int* x, int* y) {
        if (probes++ == 0) EngineTestAccess::engine_slot(*engine).stop.Set();
        POINT pt = {};
        GetCursorPos(&pt);
        *x = pt.x;
        *y = pt.y;
        return true;
    };
    ScopedInputBackend scope(backend);
    engine_->Start();
    ASSERT_TRUE(WaitFor([&] { return probes.load() > 0; }, 30000)) << "the reply was never sent";
    engine_->Stop();
    SleepMs(500);
    EXPECT_TRUE(Pastes().empty());
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(LastDraft().reply, L"亲，已经给您发出了");
}

// The merchant works in the workbench beside the assistant. Each case lets the real input go
// through and acts as the merchant at one exact moment of the send: the reply goes only into
// its buyer's conversation, and nothing the merchant typed is sent or lost.
class MerchantBeside : public SendSafety {
protected:
    // The real input, with the merchant's action run once right after the input event the
    // trigger picks (given the event and, for mouse events, where the cursor is).
    void ActAfter(std::function<bool(bool mouse, uint32_t what)> trigger, std::function<void()> action) {
        trigger_ = std::move(trigger);
        action_ = std::move(action);
        InputBackend b;
        b.mouse = [this](uint32_t flags) {
            mouse_event(flags, 0, 0, 0, 0);
            Fire(true, flags);
        };
        b.key = [this](uint16_t vk, bool up) {
            keybd_event(static_cast<BYTE>(vk), 0, up ? KEYEVENTF_KEYUP : 0, 0);
            if (up) Fire(false, vk);
        };
        backend_ = std::make_unique<ScopedInputBackend>(b);
    }
    void Fire(bool mouse, uint32_t what) {
        if (!action_ || !trigger_(mouse, what)) return;
        std::function<void()> action = std::move(action_);
        action_ = nullptr;
        action();
    }
    static bool CursorInInputBox() {
        POINT p = {};
        return GetCursorPos(&p) && p.y > sim::kChatRegion.y + sim::kChatRegion.h + 150;
    }
    // The merchant opens another conversation (and the screen shows it).
    std::function<void()> MerchantOpens(const std::wstring& conv) {
        return [this, conv] {
            sim_.Command(L"open " + conv + L" merchant");
            SleepMs(400);
        };
    }
    // What the input box of the open conversation holds.
    std::wstring InputBoxText() {
        HWND edit = FindWindowExW(sim_.MainWindow(), nullptr, L"Edit", nullptr);
        wchar_t text[512] = {};
        if (edit) SendMessageW(edit, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text));
        return text;
    }
    SendTarget TargetFor(const std::wstring& conv) {
        Open(conv);
        return Engine::TargetOf(Capture(), L"通知(remind)");
    }
    void TearDown() override {
        backend_.reset();
        SendSafety::TearDown();
    }

    std::function<bool(bool, uint32_t)> trigger_;
    std::function<void()> action_;
    std::unique_ptr<ScopedInputBackend> backend_;
};

TEST_F(MerchantBeside, AnotherConversationOpenedAfterTheClickIntoTheBoxGetsNothingPasted) {
    const SendTarget c1 = TargetFor(L"c1");
    ActAfter([](bool mouse, uint32_t what) { return mouse && what == MOUSEEVENTF_LEFTUP && CursorInInputBox(); },
             MerchantOpens(L"c2"));
    EXPECT_EQ(engine_->SendReply(c1, L"亲，这条只给胡先生", false), SendOutcome::kSwitched);
    SleepMs(300);
    EXPECT_TRUE(Pastes().empty()) << "nothing pasted into the conversation the merchant opened";
    EXPECT_TRUE(Sent().empty());
    EXPECT_NE(FindLog(LogTexts(*engine_), L"通知(remind) 粘贴前：工作台已不是这条回复的会话，停止输入（防发错人）"),
              -1);
}

TEST_F(MerchantBeside, AnotherConversationOpenedBetweenThePasteAndTheSendKeyGetsNoSendKey) {
    const SendTarget c1 = TargetFor(L"c1");
    ActAfter([](bool mouse, uint32_t what) { return !mouse && what == 'V'; }, MerchantOpens(L"c2"));
    EXPECT_EQ(engine_->SendReply(c1, L"亲，这条只给胡先生", false), SendOutcome::kSwitched);
    SleepMs(300);
    ASSERT_EQ(Pastes().size(), 1u);
    EXPECT_EQ(Pastes()[0].Field("conv"), L"c1") << "pasted while its buyer was open";
    EXPECT_TRUE(Sent().empty()) << "no send key: neither into c2 nor anywhere";
    for (const std::wstring& t : LogTexts(*engine_)) EXPECT_FALSE(StartsWith(t, L"已发送：")) << WideToUtf8(t);
    std::wstring alert;
    ASSERT_TRUE(engine_->TakeUserAlert(&alert));
    EXPECT_NE(alert.find(L"可能留在了工作台的输入框里"), std::wstring::npos) << WideToUtf8(alert);

    // Back in c1 its box still holds that unsent reply: the next reply replaces it rather than
    // being sent along with it.
    backend_.reset();
    const SendTarget again = TargetFor(L"c1");
    EXPECT_EQ(InputBoxText(), L"亲，这条只给胡先生");
    {
        std::lock_guard<std::mutex> lock(script_->mutex);
        script_->live_input_box = [this] { return InputBoxText(); };
    }
    EXPECT_EQ(engine_->SendReply(again, L"亲，在的", false), SendOutcome::kSent);
    SleepMs(300);
    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_EQ(Sent()[0].Field("conv"), L"c1");
    EXPECT_EQ(Sent()[0].Field("text"), L"亲，在的");
}

// A conversation whose chat shows no text at all: its chat is no sign of whose conversation is
// open (an empty chat "still shows" in any other). Only the buyer's hashes can tell, and only
// while the chat stays empty; without them nothing is typed.
TEST_F(MerchantBeside, AnEmptyChatFollowsTheMerchantIntoNoOtherConversation) {
    static const struct {
        const char* name;
        bool identity_regions;
        const wchar_t* other;  // what the merchant opens at the click into the box
    } cases[] = {
        {"no identity regions, another buyer opened", false, L"c2"},
        {"a look-alike buyer with lines opened", true, L"c8"},
    };
    ASSERT_TRUE(
        sim_.Command(L"conv c7 王** 棠溪家居生活专营店\nconv c8 王** 棠溪家居生活专营店\nlookalike c8 c7\n"
                     L"buyer c8 你好，请问有现货吗"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine_->config().Set("identity.buyer_region.fw", JsonValue(c.identity_regions ? 0.24 : 0.0));
        engine_->config().Set("identity.shop_region.fw", JsonValue(c.identity_regions ? 0.15 : 0.0));
        const size_t pasted = Pastes().size();
        const SendTarget empty = TargetFor(L"c7");
        ActAfter([](bool mouse, uint32_t what) { return mouse && what == MOUSEEVENTF_LEFTUP && CursorInInputBox(); },
                 MerchantOpens(c.other));
        EXPECT_NE(engine_->SendReply(empty, L"亲，这条只给王先生", false), SendOutcome::kSent);
        SleepMs(300);
        EXPECT_EQ(Pastes().size(), pasted) << "nothing pasted into the conversation the merchant opened";
        EXPECT_TRUE(Sent().empty());
        backend_.reset();
    }
}

TEST_F(MerchantBeside, TheMerchantsHalfTypedTextIsNeitherSentNorTouched) {
    const SendTarget c1 = TargetFor(L"c1");
    // The merchant's own words, not sent yet.
    ASSERT_TRUE(PasteText(L"稍等，我帮您查"));
    SleepMs(400);
    const size_t merchant_pastes = Pastes().size();
    ASSERT_EQ(InputBoxText(), L"稍等，我帮您查");
    {
        std::lock_guard<std::mutex> lock(script_->mutex);
        script_->input_box = L"稍等，我帮您查";
    }
    EXPECT_EQ(engine_->SendReply(c1, L"亲，今天下单明天发", false), SendOutcome::kInputBusy);
    EXPECT_EQ(engine_->SendReply(c1, L"好的，马上为您解答，请稍等，亲。", true), SendOutcome::kInputBusy)
        << "a holding reply neither selects over the merchant's words";
    SleepMs(300);
    EXPECT_EQ(Pastes().size(), merchant_pastes) << "nothing pasted onto the merchant's words";
    EXPECT_TRUE(sim_.EventsAfter(0, "select_all").empty());
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(InputBoxText(), L"稍等，我帮您查");
}

TEST_F(MerchantBeside, ATriggerIsClickedOnlyWhileItShowsWhatWasRead) {
    // The pointer away from where the popups show: a window that appears under it moves the
    // desktop's last-input time as the merchant's hand would (Wine reports it as a mouse move).
    ASSERT_TRUE(MoveCursorTo(sim::kChatRegion.x + sim::kChatRegion.w / 2, sim::kChatRegion.y + sim::kChatRegion.h / 2));
    Open(L"c1");
    // The desktop quiet for the merchant's pause (setting the workbench up moved its last-input
    // time): the click below is decided by the popup's look, not by a wait for the merchant.
    for (int waited = 0; UserIdleMs() < 1500 && waited < 10000; waited += 100) SleepMs(100);
    ASSERT_TRUE(sim_.Command(L"buyer c2 有白色的吗\npopup c2 有白色的吗"));
    SleepMs(400);
    const ScreenRect rect{sim::kPopupBox.x, sim::kPopupBox.y, sim::kPopupBox.w, 80};
    // The popup's lines as the detector reads them: the account line and the preview.
    const TriggerLook look = MakeTriggerLook(
        rect, CaptureRegion(rect), {{L"1个账号 · 1条待回复消息", 0, 4, 320, 36}, {L"有白色的吗", 0, 40, 320, 36}});
    ASSERT_TRUE(look.IsSet());
    const int x = rect.x + static_cast<int>(0.6 * rect.w), y = rect.y + 40;
    // Another buyer writes: the popup now shows that message.
    ASSERT_TRUE(sim_.Command(L"buyer c3 这个能用洗碗机洗吗\npopup c3 这个能用洗碗机洗吗"));
    SleepMs(400);
    EXPECT_EQ(EngineTestAccess::ClickTrigger(*engine_, look, x, y), TriggerClick::kChanged);
    SleepMs(300);
    EXPECT_TRUE(sim_.EventsAfter(0, "opened").empty() ||
                sim_.EventsAfter(0, "opened").back().Field("trigger") != L"popup")
        << "the changed popup was not clicked";
    // Read again, it is clicked and opens its own buyer.
    const TriggerLook now = MakeTriggerLook(rect, CaptureRegion(rect), {{L"这个能用洗碗机洗吗", 0, 40, 320, 36}});
    EXPECT_EQ(EngineTestAccess::ClickTrigger(*engine_, now, x, y), TriggerClick::kClicked);
    sim::SimEvent opened;
    ASSERT_TRUE(sim_.WaitForEvent(
        "opened", [](const sim::SimEvent& e) { return e.Field("trigger") == L"popup"; }, 5000, &opened));
    EXPECT_EQ(opened.Field("conv"), L"c3");
}

// ---- after the send key: a send counts only when it is seen ---------------------------------

// The merchant acts in the box right as the send key arrives (the simulator's reaction to the
// Enter, before or right after it acts on it). Whatever the box shows then, nothing is taken
// for a send that is not seen: the reply is not logged as sent, the user is told, and the text
// is remembered. A later send of the same text looks at the chat first: typed again when the
// chat does not show it, left alone (and counted sent) when it does.
TEST_F(MerchantBeside, ASendKeyWhoseSendIsNotSeenIsNoSendAndIsNotTypedAgainUnseen) {
    static const struct {
        const char* name;
        const wchar_t* conv;
        const wchar_t* reaction;  // to the assistant's Enter
        bool workbench_sent;      // the Enter sent the box (the reply, alone or with words)
        SendOutcome again;        // the same text sent once more
    } cases[] = {
        {"the box emptied as the key arrives", L"c1", L"on enter before merchant clear", false, SendOutcome::kSent},
        {"words typed into the box as the key arrives", L"c2", L"on enter before merchant type 我再确认一下", true,
         SendOutcome::kSent},
        {"words typed into the box right after the send", L"c3", L"on enter after merchant type 好的", true,
         SendOutcome::kSeenSent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring reply = std::wstring(L"亲，今天下单明天发，") + c.conv;
        const SendTarget target = TargetFor(c.conv);
        const size_t sent_before = Sent().size();
        ASSERT_TRUE(sim_.Command(c.reaction));
        EXPECT_EQ(engine_->SendReply(target, reply, false), SendOutcome::kUnconfirmed);
        SleepMs(300);
        EXPECT_EQ(Sent().size(), sent_before + (c.workbench_sent ? 1 : 0));
        for (const std::wstring& t : LogTexts(*engine_)) {
            EXPECT_FALSE(StartsWith(t, L"已发送：" + reply)) << WideToUtf8(t);
        }
        std::wstring alert;
        ASSERT_TRUE(engine_->TakeUserAlert(&alert));
        EXPECT_TRUE(StartsWith(alert, L"按了发送键但没看到回复发出去")) << WideToUtf8(alert);
        EXPECT_EQ(DraftCauseOf(SendOutcome::kUnconfirmed), DraftCause::kUnconfirmed);

        // The box as the merchant left it: their words are theirs to send or clear.
        ASSERT_TRUE(sim_.Command(L"merchant clear"));
        const size_t sent_now = Sent().size();
        EXPECT_EQ(engine_->SendReply(TargetFor(c.conv), reply, false), c.again);
        SleepMs(300);
        EXPECT_EQ(Sent().size(), sent_now + (c.again == SendOutcome::kSent ? 1 : 0));
        if (c.again == SendOutcome::kSent) {
            EXPECT_EQ(Sent().back().Field("text"), reply);
        }
    }
}

// A stop comes right as the send key is pressed, and the busy workbench takes the key 300 ms
// later: the box, not the stop, says whether the reply went.
TEST_F(MerchantBeside, AStopWhileASlowWorkbenchTakesTheKeyLeavesTheVerdictToTheBox) {
    const SendTarget c1 = TargetFor(L"c1");
    SignalEvent stop;
    BindThreadStop(&stop);  // this thread's stop, as the engine's workers have theirs
    std::thread late_key;
    InputBackend b;
    b.key = [&](uint16_t vk, bool up) {
        if (vk != VK_RETURN) {
            keybd_event(static_cast<BYTE>(vk), 0, up ? KEYEVENTF_KEYUP : 0, 0);
            return;
        }
        if (up || late_key.joinable()) return;  // the late key brings its own key-up
        stop.Set();
        late_key = std::thread([] {
            Sleep(300);
            keybd_event(VK_RETURN, 0, 0, 0);
            keybd_event(VK_RETURN, 0, KEYEVENTF_KEYUP, 0);
        });
    };
    backend_ = std::make_unique<ScopedInputBackend>(b);
    const SendOutcome outcome = engine_->SendReply(c1, L"亲，今天下单明天发", false);
    if (late_key.joinable()) late_key.join();
    BindThreadStop(nullptr);
    EXPECT_EQ(outcome, SendOutcome::kSent);
    SleepMs(300);
    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_EQ(Sent()[0].Field("text"), L"亲，今天下单明天发");
    const std::vector<std::wstring> log = LogTexts(*engine_);
    EXPECT_NE(FindLog(log, L"已发送：亲，今天下单明天发"), -1);
    for (const std::wstring& t : log) EXPECT_EQ(t.find(L"本条不算已发送"), std::wstring::npos) << WideToUtf8(t);
}

// ---- the clipboard is the merchant's -------------------------------------------------------

// The merchant copied an order number. After a reply, sent or not, the clipboard holds it again,
// and the merchant's next paste puts the number, not the reply.
TEST_F(MerchantBeside, TheMerchantsClipboardComesBackWhateverBecomesOfTheReply) {
    const std::wstring order = L"订单号 2024061812345";
    static const struct {
        const char* name;
        const wchar_t* reaction;  // to the assistant's input, or nothing
        SendOutcome outcome;
    } cases[] = {
        {"sent", nullptr, SendOutcome::kSent},
        {"another conversation opened after the paste", L"on paste after open c2 merchant", SendOutcome::kSwitched},
        {"the box emptied as the send key arrives", L"on enter before merchant clear", SendOutcome::kUnconfirmed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SendTarget c1 = TargetFor(L"c1");
        ASSERT_TRUE(sim_.Command(L"merchant clear"));
        ASSERT_TRUE(SetClipboardText(order));
        if (c.reaction) {
            ASSERT_TRUE(sim_.Command(c.reaction));
        }
        EXPECT_EQ(engine_->SendReply(c1, L"亲，今天下单明天发", false), c.outcome);
        std::wstring clipboard;
        ASSERT_TRUE(GetClipboardText(&clipboard));
        EXPECT_EQ(clipboard, order);
        engine_->TakeUserAlert(nullptr);
    }
    // The merchant pastes into the box.
    Open(L"c1");
    ASSERT_TRUE(sim_.Command(L"merchant clear"));
    const long mark = sim_.LastSeq();
    ASSERT_TRUE(ClickInputBox());
    PressKeyChord({VK_CONTROL, 'V'});
    sim::SimEvent paste;
    ASSERT_TRUE(sim_.WaitForEvent(
        "paste", [mark](const sim::SimEvent& e) { return e.seq > mark; }, 5000, &paste));
    EXPECT_EQ(paste.Field("text"), order);
}

// A clipboard that another program changes after the paste is that program's: it stays.
TEST_F(MerchantBeside, SomethingCopiedDuringTheSendStaysOnTheClipboard) {
    const SendTarget c1 = TargetFor(L"c1");
    ASSERT_TRUE(SetClipboardText(L"订单号 2024061812345"));
    ActAfter([](bool mouse, uint32_t what) { return !mouse && what == 'V'; },
             [] { SetClipboardText(L"杭州市西湖区文三路 90 号"); });
    EXPECT_EQ(engine_->SendReply(c1, L"亲，今天下单明天发", false), SendOutcome::kSent);
    std::wstring clipboard;
    ASSERT_TRUE(GetClipboardText(&clipboard));
    EXPECT_EQ(clipboard, L"杭州市西湖区文三路 90 号");
}

// Another program holds the clipboard while the merchant's copy would be taken, and lets go just
// after: nothing is pasted (the merchant's copy could not have been put back), the order number
// stays on the clipboard, and the reply ends as a draft that says why.
TEST_F(MerchantBeside, AClipboardThatCannotBeCopiedIsNotReplaced) {
    const SendTarget c1 = TargetFor(L"c1");
    ASSERT_TRUE(SetClipboardText(L"订单号 2024061812345"));
    int attempts = 0;
    InputBackend held;
    held.open_clipboard = [&attempts] { return ++attempts > 6 && OpenClipboard(nullptr) != FALSE; };
    backend_ = std::make_unique<ScopedInputBackend>(held);
    const SendOutcome outcome = engine_->SendReply(c1, L"亲，今天下单明天发", false);
    EXPECT_EQ(outcome, SendOutcome::kClipboardBusy);
    EXPECT_NE(DraftReason(DraftCauseOf(outcome), L"").find(L"剪贴板被占用"), std::wstring::npos);
    SleepMs(300);
    EXPECT_TRUE(Pastes().empty());
    EXPECT_TRUE(Sent().empty());
    backend_.reset();
    std::wstring clipboard;
    ASSERT_TRUE(GetClipboardText(&clipboard));
    EXPECT_EQ(clipboard, L"订单号 2024061812345");
    EXPECT_NE(FindLog(LogTexts(*engine_), L"发送失败：剪贴板被其他程序占用，回复没有粘贴进工作台"), -1);
}

// ---- a service prompt that stays ---------------------------------------------------------------

// The prompt's lines as the recogniser reads them, in its area's pixels: the reason, and the
// "去修改" button when given (placed so that a click on it lands in the chat, not the box).
std::vector<OcrRawLine> PromptLines(bool with_button) {
    std::vector<OcrRawLine> lines;
    auto add = [&](const wchar_t* text, float x, float y, float w, float h) {
        OcrRawLine l;
        l.text = text;
        l.words.push_back(OcrWordBox{x, y, w, h});
        lines.push_back(l);
    };
    add(L"服务态度提醒", 200, 60, 200, 30);
    add(L"您已向当前消费者发送过2次内容相同的消息，确认继续发送？", 200, 110, 600, 30);
    if (with_button) add(L"去修改", 40, 10, 90, 36);
    return lines;
}

// The service prompt is still over the send area when its handling ends: nothing is clicked
// into the box under it and nothing is typed; the reply ends with its own reason.
TEST_F(SendSafety, AServicePromptThatStaysIsNeverClickedThrough) {
    engine_->config().Set("service_prompt.enabled", JsonValue(true));
    enum Read { kGone, kShownNoButton, kShown };
    static const struct {
        const char* name;
        std::vector<Read> reads;  // what each read of the prompt's area shows, in turn
    } cases[] = {
        {"shown, no button found", {kShownNoButton}},
        {"still up after its clicks", {kShown, kShown, kShown}},
        {"gone after its click, then back before the click into the box", {kShown, kGone, kShown}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Open(L"c1");
        const SendTarget target = Engine::TargetOf(Capture(), L"通知(remind)");
        {
            std::lock_guard<std::mutex> lock(script_->mutex);
            script_->prompt_reads.clear();
            for (Read r : c.reads) {
                script_->prompt_reads.push_back(r == kGone ? std::vector<OcrRawLine>() : PromptLines(r == kShown));
            }
        }
        const long mark = sim_.LastSeq();
        EXPECT_EQ(engine_->SendReply(target, L"亲，今天下单明天发", false), SendOutcome::kPromptShown);
        SleepMs(300);
        for (const sim::SimEvent& e : sim_.EventsAfter(mark, "click")) {
            EXPECT_NE(e.Field("target"), L"input_box") << "no click into the box under the prompt";
        }
        EXPECT_TRUE(sim_.EventsAfter(mark, "paste").empty());
        EXPECT_TRUE(Sent().empty());
        EXPECT_EQ(CountLog(*engine_, L"通知(remind) 服务态度提醒处理后仍挡着发送区，本条不点输入框、不输入"),
                  static_cast<int>(&c - cases) + 1);
        EXPECT_EQ(DraftReason(DraftCauseOf(SendOutcome::kPromptShown), L""), L"服务态度提醒一直挡着发送区，回复未输入");
        engine_->TakeUserAlert(nullptr);
    }
}

// The merchant's hands, as the system's last-input time tells them: while the merchant types,
// the last input is always now; when they stop, it stays where their last key was. The
// assistant's own input goes to the desktop as usual.
class MerchantAtTheKeys : public SendSafety {
protected:
    void SetUp() override {
        SendSafety::SetUp();
        InputBackend b;
        b.last_input = [this](uint32_t* tick) {
            *tick = typing_ ? static_cast<uint32_t>(GetTickCount()) : last_key_.load();
            return true;
        };
        backend_ = std::make_unique<ScopedInputBackend>(b);
    }
    void TearDown() override {
        if (stopper_.joinable()) stopper_.join();
        backend_.reset();
        SendSafety::TearDown();
    }
    void Type() { typing_ = true; }
    // The merchant stops typing that much later.
    void StopTypingAfter(int ms) {
        stopper_ = std::thread([this, ms] {
            SleepMs(ms);
            last_key_ = GetTickCount();
            typing_ = false;
        });
    }
    // The message popup of c2 as the detector read it, and where it is clicked.
    TriggerLook PopupOfC2(int* x, int* y) {
        EXPECT_TRUE(sim_.Command(L"buyer c2 有白色的吗\npopup c2 有白色的吗"));
        SleepMs(400);
        const ScreenRect rect{sim::kPopupBox.x, sim::kPopupBox.y, sim::kPopupBox.w, 80};
        *x = rect.x + static_cast<int>(0.6 * rect.w);
        *y = rect.y + 40;
        return MakeTriggerLook(rect, CaptureRegion(rect),
                               {{L"1个账号 · 1条待回复消息", 0, 4, 320, 36}, {L"有白色的吗", 0, 40, 320, 36}});
    }
    bool PopupOpened() const {
        for (const sim::SimEvent& e : sim_.EventsAfter(0, "opened")) {
            if (e.Field("trigger") == L"popup") return true;
        }
        return false;
    }
    bool Logged(const std::wstring& part) {
        for (const std::wstring& t : LogTexts(*engine_)) {
            if (t.find(part) != std::wstring::npos) return true;
        }
        return false;
    }

    std::atomic<bool> typing_{false};
    std::atomic<uint32_t> last_key_{0};
    std::thread stopper_;
    std::unique_ptr<ScopedInputBackend> backend_;
};

TEST_F(MerchantAtTheKeys, APopupIsClickedOnlyOnceTheMerchantPaused) {
    Open(L"c1");
    int x = 0, y = 0;
    const TriggerLook look = PopupOfC2(&x, &y);
    Type();
    StopTypingAfter(1000);
    EXPECT_EQ(EngineTestAccess::ClickTrigger(*engine_, look, x, y), TriggerClick::kClicked);
    EXPECT_TRUE(Logged(L"工作台前有人正在使用键盘或鼠标，等其停手后再点击"));
    sim::SimEvent opened;
    ASSERT_TRUE(sim_.WaitForEvent(
        "opened", [](const sim::SimEvent& e) { return e.Field("trigger") == L"popup"; }, 5000, &opened));
    EXPECT_EQ(opened.Field("conv"), L"c2");
}

TEST_F(MerchantAtTheKeys, APopupReplacedWhileTheMerchantTypesIsNotClicked) {
    Open(L"c1");
    int x = 0, y = 0;
    const TriggerLook look = PopupOfC2(&x, &y);
    Type();
    ASSERT_TRUE(sim_.Command(L"after 1000 buyer c3 这个能用洗碗机洗吗\nafter 1000 popup c3 这个能用洗碗机洗吗"));
    EXPECT_EQ(EngineTestAccess::ClickTrigger(*engine_, look, x, y), TriggerClick::kMerchantBusy);
    EXPECT_TRUE(Logged(L"等商家停手期间提醒已变化或消失，本次不点，原消息留给待回复队列"));
    SleepMs(300);
    EXPECT_FALSE(PopupOpened());
}

TEST_F(MerchantAtTheKeys, NoClickLeavesTheMerchantsUnsentWords) {
    Open(L"c1");
    // The merchant's words in the open conversation's box, not sent; the merchant has stopped.
    ASSERT_TRUE(PasteText(L"稍等，我帮您查"));
    SleepMs(400);
    int x = 0, y = 0;
    const TriggerLook look = PopupOfC2(&x, &y);
    EXPECT_EQ(EngineTestAccess::ClickTrigger(*engine_, look, x, y), TriggerClick::kMerchantWords);
    EXPECT_EQ(EngineTestAccess::ClickTrigger(*engine_, look, x, y), TriggerClick::kMerchantWords);
    SleepMs(300);
    EXPECT_FALSE(PopupOpened());
    int said = 0;
    for (const std::wstring& t : LogTexts(*engine_)) {
        said += t.find(L"当前会话的输入框里有商家还没发出的文字") != std::wstring::npos;
    }
    EXPECT_EQ(said, 1) << "said once for the popup";
    ASSERT_TRUE(sim_.Command(L"merchant clear"));
    SleepMs(400);
    EXPECT_EQ(EngineTestAccess::ClickTrigger(*engine_, look, x, y), TriggerClick::kClicked);
}

TEST_F(MerchantAtTheKeys, TheInputBoxIsClickedOnlyOnceTheMerchantPaused) {
    const SendTarget c1 = [this] {
        Open(L"c1");
        return Engine::TargetOf(Capture(), L"通知(remind)");
    }();
    Type();
    StopTypingAfter(1000);
    EXPECT_EQ(engine_->SendReply(c1, L"亲，在的", false), SendOutcome::kSent);
    EXPECT_TRUE(Logged(L"工作台前有人正在使用键盘或鼠标，等其停手后再点击"));
    SleepMs(300);
    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_EQ(Sent()[0].Field("conv"), L"c1");
}

// The merchant types in another program: the workbench is not brought in front of it (their
// next keys would go into the workbench) until they paused.
TEST_F(MerchantAtTheKeys, TheWorkbenchIsBroughtForwardOnlyOnceTheMerchantPaused) {
    const SendTarget c1 = [this] {
        Open(L"c1");
        return Engine::TargetOf(Capture(), L"通知(remind)");
    }();
    HWND theirs = CreateWindowExW(WS_EX_TOPMOST, L"STATIC", L"商家的记事本", WS_POPUP | WS_VISIBLE, 40, 40, 300, 200,
                                  nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(theirs, nullptr);
    SetForegroundWindow(theirs);
    SleepMs(200);
    ASSERT_EQ(GetForegroundWindow(), theirs);
    Type();
    std::atomic<HWND> in_front_while_typing{nullptr};
    stopper_ = std::thread([this, &in_front_while_typing] {
        SleepMs(1500);
        in_front_while_typing = GetForegroundWindow();
        last_key_ = GetTickCount();
        typing_ = false;
    });
    EXPECT_EQ(engine_->SendReply(c1, L"亲，在的", false), SendOutcome::kSent);
    stopper_.join();
    EXPECT_EQ(in_front_while_typing.load(), theirs) << "the workbench came in front of the merchant's typing";
    DestroyWindow(theirs);
    SleepMs(300);
    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_EQ(Sent()[0].Field("conv"), L"c1");
}

}  // namespace
}  // namespace lmj
