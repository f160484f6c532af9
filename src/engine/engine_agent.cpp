// Human agents' replies from the cloud console: the listener thread that checks the
// credentials and polls the recent sessions, the queue, and the relay that types a reply only
// into the conversation confirmed to be that session's buyer - else a draft for the user.
#include <algorithm>

#include "core/text_util.h"
#include "engine/engine.h"
#include "engine/engine_rules.h"
#include "engine/typed_text.h"
#include "workbench/privilege.h"
#include "workbench/text_classify.h"

namespace lmj {
namespace {

// The listener loop turns each new agent message into a queued reply, a draft or a log note.
// DeliverAgentReplies takes at most one reply per call off that queue and has it typed, queued
// again for a later try or saved as a draft. The session registry, the queue, the seen message
// keys and the confirmed sessions are shared under agent_mutex_, which is not held during cloud
// fetches, OCR or typing. A reply carries the buyer lines, identity and epoch its session had when
// it was queued, and the screen is judged against those. A delivered reply is recorded as a
// confirmation, which feeds the decision on that session's next reply.
constexpr size_t kSeenSessionsCap = 240;
// A session pushed out beyond this bound loses only its confirmation; its next reply is judged
// without one.
constexpr size_t kConfirmedCap = 24;
constexpr size_t kPolledSessions = 12;

// An agent's message on one line, as it is typed (uncut: whether it is too long is decided on
// the whole of it).
std::wstring OneLine(const std::wstring& text) {
    std::wstring t = TrimWhitespace(text);
    for (wchar_t& c : t) {
        if (c == L'\r' || c == L'\n' || c == L'\t') c = L' ';
    }
    // The limit 0 asks for no cut. TakeAgentMessages measures this whole text first and cuts a
    // copy to max_reply_chars afterwards.
    return TypedReplyText(TrimWhitespace(t), 0);
}

std::wstring AgentLabel(const std::wstring& display_name, const std::wstring& session_id) {
    return L"坐席回复·" + (!display_name.empty() ? display_name : session_id);
}

}  // namespace

// The quota check and the poll run on separate timers in one thread. Settings are read again on
// each pass, so a change takes effect without a restart. Lower bounds apply: a poll setting of 1
// second becomes 2, a quota setting of 60 becomes 300.
void Engine::AgentListenerLoop() {
    double last_check = 0, last_poll = 0, last_fetch_warning = 0;
    while (!agent_slot_.stop.IsSet()) {
        const double poll = std::max(config_.GetDouble("yorin.agent_poll_sec", 5.0), 2.0);
        const double quota = std::max(config_.GetDouble("yorin.quota_check_sec", 1800), 300.0);
        const bool enabled = config_.GetBool("yorin.enabled", true);
        bool has_credentials = false, configured = false;
        {
            // The flags are copied out in a short scope because AgentPoll and the quota check
            // below call LockCloud again; holding this lock any longer would make the thread wait
            // for itself.
            std::unique_lock<std::timed_mutex> cloud = LockCloud();
            if (!cloud.owns_lock()) break;  // stopping
            has_credentials = !cloud_.app_id().empty() && !cloud_.app_secret().empty();
            configured = cloud_.IsConfigured();
        }
        // The check needs only an id and a secret, while polling needs IsConfigured. The time is
        // stamped before the call, so a failed check also waits out the full interval instead of
        // repeating on each pass.
        if (enabled && has_credentials && Now() - last_check > quota) {
            last_check = Now();
            QuotaInfo q;
            bool signing = false;
            {
                std::unique_lock<std::timed_mutex> cloud = LockCloud();
                if (!cloud.owns_lock()) break;  // stopping
                q = cloud_.FetchMe(10);
                signing = cloud_.signing();
            }
            if (q.ok) {
                Log(L"info",
                    FormatW(L"耀林云凭证自检：应用=%s%s，鉴权=%s，QPS 上限=%d，日配额 %d/%d", q.name.c_str(),
                            q.sandbox ? L"（沙箱凭证）" : L"", AuthModeLabel(signing ? AuthMode::V3 : AuthMode::V2),
                            q.qps_limit, q.day_used, q.day_limit));
                if (!q.active) Log(L"warn", L"耀林云应用已停用，请到后台「系统 → 开放平台」启用");
                const double r = q.DayUsageRatio();
                if (r >= 0.9) {
                    Log(L"warn",
                        FormatW(L"耀林云日配额已用 %.0f%%（%d/%d），请到后台调额", r * 100, q.day_used, q.day_limit));
                    RaiseUserAlert(L"耀林云开放接口日配额即将用尽，请到后台「系统 → 开放平台」调整配额。");
                }
            } else {
                Log(L"warn", L"耀林云开放接口凭证自检失败：" + q.error);
            }
        }
        // The interval runs from the start of a poll. With a setting of 5 seconds, a poll that
        // took 3 leaves about 2 to wait, and one that took 6 is followed by the next at once. The
        // continue skips the sleep but goes through the stop test.
        if (enabled && config_.GetBool("yorin.agent_reply_enabled", true) && configured && Now() - last_poll >= poll) {
            last_poll = Now();
            AgentPoll(&last_fetch_warning);
            continue;
        }
        SleepUnlessStopped(500);
    }
}

// Sessions are chosen and copied under agent_mutex_, fetched without it, then looked up again
// under it to store the result. The warning time belongs to the caller, so the limit on warnings
// holds across polls.
void Engine::AgentPoll(double* last_fetch_warning) {
    const double ttl = std::max(config_.GetDouble("yorin.agent_session_ttl_sec", 7200), 60.0);
    std::vector<CloudSession> sessions;
    std::vector<CloudSession> unanswered;
    {
        std::lock_guard<std::mutex> lock(agent_mutex_);
        const double now = Now();
        // The newest sessions, and every buyer handed to a person who has not answered yet.
        for (const std::wstring& id : SessionsToPoll(cloud_sessions_, now, ttl, kPolledSessions)) {
            sessions.push_back(cloud_sessions_[id]);
        }
        for (auto& entry : cloud_sessions_) {
            // Clearing the flag in the step that collects the session means the warning below is
            // logged once per handover, not on each poll.
            if (entry.second.awaiting_agent && !AwaitsAgent(entry.second, now, ttl)) {
                entry.second.awaiting_agent = false;
                unanswered.push_back(entry.second);
            }
        }
    }
    for (const CloudSession& s : unanswered) {
        Log(L"warn",
            FormatW(L"转人工的耀林云会话 %.0f 秒内没有收到坐席回复，不再跟进（%s）：", ttl, s.display_name.c_str()) +
                s.session_id);
    }

    for (const CloudSession& copy : sessions) {
        if (agent_slot_.stop.IsSet()) return;
        SessionMessageList r;
        {
            // The lock is taken anew for each session, so other users of the cloud client can get
            // in between two fetches of a long poll.
            std::unique_lock<std::timed_mutex> cloud = LockCloud();
            if (!cloud.owns_lock()) return;  // stopping
            r = cloud_.FetchSessionMessages(copy.session_id);
        }
        const double now = Now();
        if (!r.ok) {
            // One warning per 120 seconds covers all sessions: if a dozen fetches fail in one
            // poll, one line is logged. The failed session is not marked as listed, so its first
            // successful listing still serves as the baseline.
            if (now - *last_fetch_warning > 120) {
                *last_fetch_warning = now;
                Log(L"warn", L"拉取耀林云坐席消息失败：" + r.error);
            }
            continue;
        }
        std::vector<AgentReply> queued;
        std::vector<std::wstring> notes;
        std::vector<AgentDraft> drafts;
        {
            std::lock_guard<std::mutex> lock(agent_mutex_);
            auto it = cloud_sessions_.find(copy.session_id);
            // The session may have left the registry while the fetch ran; its listing is then
            // dropped. Otherwise the live entry is updated, not the copy, which may be out of
            // date.
            if (it == cloud_sessions_.end()) continue;
            queued = TakeAgentMessages(it->second, r, now, &notes, &drafts);
            agent_queue_.insert(agent_queue_.end(), queued.begin(), queued.end());
        }
        for (const std::wstring& note : notes) Log(L"info", L"耀林云会话 " + copy.session_id + L"：" + note);
        for (const AgentReply& reply : queued) {
            Log(L"info", L"收到耀林云坐席回复（" + reply.display_name + L"），待回传买家：" + reply.text.substr(0, 40));
        }
        // What cannot be typed goes to the merchant, for that session's buyer.
        for (const AgentDraft& d : drafts) {
            Log(L"warn", d.note);
            AddDraftFor(d.context, d.text, d.reason, L"", DraftBuyer{d.visitor_id, d.display_name, d.identity});
        }
    }
}

// Call with agent_mutex_ held: this reads and changes the registry and the seen keys without
// locking. It goes over the listing twice, first for the buyer's newest stamp, then to sort the
// agent's messages. A null notes or drafts loses that output for good, since the message key is
// already marked as seen.
std::vector<AgentReply> Engine::TakeAgentMessages(CloudSession& session, const SessionMessageList& listing, double now,
                                                  std::vector<std::wstring>* notes, std::vector<AgentDraft>* drafts) {
    // At least 1, because TypedReplyText takes 0 as no limit.
    const int maxc = std::max(1, config_.GetInt("max_reply_chars", 300));
    // The seen keys are held by session id, apart from the registry entry. A session that leaves
    // the registry and comes back is therefore not given a new baseline while its set is still
    // here.
    AgentSeen& seen = agent_seen_[session.session_id];
    // The first listing is the baseline of what was already there. The platform's time stamps
    // are compared only with each other, never with our clock (they may lack a zone or run
    // off): an agent message stamped after the buyer's newest message in the same listing is an
    // answer to it, written before the first poll came round.
    const bool first_listing = !session.primed && !seen.listed;
    double newest_customer = 0;
    bool have_customer_time = false;
    for (const SessionMessage& m : listing.messages) {
        double t = 0;
        // A stamp that cannot be parsed is passed over. The separate flag, rather than a test for
        // 0, tells "no buyer stamp" from a stamp whose value happens to be 0.
        if (m.sender == L"customer" && ParseCreatedAt(m.created_at, &t) &&
            (!have_customer_time || t > newest_customer)) {
            newest_customer = t;
            have_customer_time = true;
        }
    }
    std::vector<AgentReply> queued;
    std::map<std::wstring, int> occurrences;
    bool answered = false;
    for (const SessionMessage& m : listing.messages) {
        const bool media = !m.media_type.empty() || !m.media_url.empty();
        const std::wstring whole = OneLine(m.content);
        // The kind is decided on the uncut text. With a limit of 300, a message of 320 characters
        // must be seen as too long; its cut copy would look like a complete reply and be typed
        // with the end missing.
        const AgentMessageKind kind = ClassifyAgentMessage(m.sender, whole, media, maxc);
        if (kind == AgentMessageKind::kNotAgent) continue;
        const std::wstring t = TypedReplyText(whole, maxc);
        const std::wstring shown = !t.empty() || !media ? t.substr(0, 40) : L"[图片/文件] " + m.media_url.substr(0, 40);
        // The platform's id names a message; without one, its stamp and words (and what it
        // carries) and how many messages with all of these came before it in the listing (the
        // agent may say the same twice within a second, or the platform send no stamp), so a
        // repeat is a message of its own.
        std::wstring key = m.id.empty() ? std::wstring() : L"id:" + m.id;
        if (key.empty()) {
            // Example: two messages with the same stamp and words get the endings #0 and #1. The
            // next listing gives the same two keys, both known, and a third such message gets #2
            // and counts as new. The media fields keep two pictures without text apart.
            std::wstring base = m.created_at + L"|" + NormalizeName(t);
            if (media) base += L"|" + m.media_type + L"|" + m.media_url;
            key = base + L"#" + std::to_wstring(occurrences[base]++);
        }
        // The key is stored before any decision below, so a message kept back as history, noted as
        // empty or turned into a draft is also handled just once.
        if (!seen.keys.insert(key).second) continue;
        if (first_listing) {
            double created = 0;
            const bool stamped = have_customer_time && ParseCreatedAt(m.created_at, &created);
            // With the buyer's newest message at 10:05:00, an agent message at 10:05:00 is history
            // and one at 10:05:01 is relayed. If no buyer stamp could be read, all agent messages
            // of the first listing are history.
            if (!stamped || created <= newest_customer) {
                // There before the session was ours to watch: not relayed, but never silently.
                if (notes != nullptr) {
                    notes->push_back(
                        stamped
                            ? L"坐席消息在买家最新消息之前，按会话历史处理，不转发：" + shown
                            : L"坐席消息的时间无法与买家消息比较，按会话历史处理，不转发（请人工确认买家是否已收到）：" +
                                  shown);
                }
                continue;
            }
        }
        // The agent wrote: the conversation with the human goes on from here.
        answered = true;
        if (kind == AgentMessageKind::kNoText) {
            if (notes != nullptr) notes->push_back(L"坐席消息没有文字也没有图片/文件，没有可转发的内容");
            continue;
        }
        if (kind == AgentMessageKind::kMedia || kind == AgentMessageKind::kTooLong) {
            // The draft takes its own copies of the buyer's details, because the caller files it
            // after releasing agent_mutex_, when the session may already be gone.
            AgentDraft d;
            d.context = AgentLabel(session.display_name, session.session_id);
            d.text = t;
            d.visitor_id = session.visitor_id;
            d.display_name = session.display_name;
            d.identity = session.identity;
            if (kind == AgentMessageKind::kMedia) {
                const std::wstring what = m.media_type.empty() ? std::wstring(L"文件") : m.media_type;
                d.context += L"（" + what + L" " + m.media_url.substr(0, 200) + L"）";
                d.reason = L"坐席发送了图片/文件，助手无法代发，请人工在工作台发送";
                d.note = L"收到耀林云坐席发送的图片/文件（" + session.display_name + L"，" + what +
                         L"），助手无法代发，转为草稿：" + m.media_url.substr(0, 80);
            } else {
                d.reason = FormatW(L"坐席回复超过 %d 字被截断，请人工核对后发送", maxc);
                d.note = FormatW(L"收到耀林云坐席回复（%s），共 %zu 字，超过 %d 字上限，不自动转发，转为草稿：",
                                 session.display_name.c_str(), whole.size(), maxc) +
                         t.substr(0, 40);
            }
            if (drafts != nullptr) drafts->push_back(d);
            continue;
        }
        AgentReply reply;
        reply.session_id = session.session_id;
        reply.visitor_id = session.visitor_id;
        reply.display_name = session.display_name;
        reply.text = t;
        // These values are a snapshot. If the registry entry changes while the reply waits, the
        // relay still looks for the buyer the agent was answering.
        reply.buyer_lines = session.buyer_lines;
        reply.identity = session.identity;
        reply.message_key = key;
        reply.session_time = session.registered_at;
        reply.epoch = session.epoch;
        reply.received_at = now;
        queued.push_back(reply);
    }
    // This is our own clock, not the platform's stamp, so it can be compared with the other times
    // kept here.
    if (answered) session.last_agent_at = now;
    // An empty listing also counts as the baseline. An agent message that first appears in a later
    // listing is then new, whatever its stamp says.
    session.primed = true;
    seen.listed = true;
    seen.listed_at = now;
    // Sets of sessions that left the registry go, oldest listing first, beyond a bound that
    // is far above the registry's size; the registered ones are always kept.
    while (agent_seen_.size() > kSeenSessionsCap) {
        auto oldest = agent_seen_.end();
        for (auto s = agent_seen_.begin(); s != agent_seen_.end(); ++s) {
            if (cloud_sessions_.count(s->first)) continue;
            if (oldest == agent_seen_.end() || s->second.listed_at < oldest->second.listed_at) oldest = s;
        }
        // With only registered sessions left there is nothing to remove, and the set may stay
        // above the bound; without this exit the loop would never end.
        if (oldest == agent_seen_.end()) break;
        agent_seen_.erase(oldest);
    }
    return queued;
}

// A locked desktop leaves the queue untouched, so waiting there uses up no attempts.
void Engine::DeliverAgentReplies() {
    if (IsInputDesktopLocked()) return;
    AgentReply reply;
    {
        std::lock_guard<std::mutex> lock(agent_mutex_);
        if (agent_queue_.empty()) return;
        // A reply that is not due goes to the back and the call ends. With A due in 6 seconds and
        // B ready, this call leaves B, A and the next one relays B, so a waiting reply does not
        // block the others.
        if (agent_queue_.front().due_at > Now()) {
            agent_queue_.push_back(agent_queue_.front());
            agent_queue_.pop_front();
            return;
        }
        // The reply is taken out and the lock released before relaying, because RelayFactsFor and
        // NoteRelayed lock the same non-recursive mutex.
        reply = agent_queue_.front();
        agent_queue_.pop_front();
    }
    bool retry = false;
    RelayAgentReply(reply, &retry);
    if (retry) {
        ++reply.attempts;
        reply.due_at = Now() + std::max(config_.GetDouble("yorin.agent_retry_gap_sec", 6.0), 2.0);
        std::lock_guard<std::mutex> lock(agent_mutex_);
        agent_queue_.push_back(reply);
    }
}

// Settles a reply that was not typed: either it asks for another try through retry, or it files a
// draft for that buyer. It returns false in both cases, so callers can return its result directly.
// The user alert is raised only once no further try is allowed.
bool Engine::DeferAgentReply(AgentReply& reply, bool* retry, const std::wstring& label, bool fresh, double elapsed,
                             int tries, double window, const std::wstring& reason, bool retryable, bool switched,
                             bool shared, bool alert) {
    if (retryable && CanRetryAgentReply(switched, shared, fresh, reply.attempts, tries, elapsed, window)) {
        // The attempt count is raised only when a reply is queued again, so 0 means the first try
        // and this line is logged once per reply.
        if (reply.attempts == 0) {
            Log(L"warn", L"坐席回复暂时没能核对当前买家（" + reply.display_name + L"），稍后重扫画面再试，暂不转草稿");
        }
        *retry = true;
        return false;
    }
    if (alert) {
        Log(L"warn", L"坐席回复到达，但无法确认工作台当前仍是该买家（" + reply.display_name + L"），转草稿避免发错人");
        RaiseUserAlert(L"耀林云坐席回复已到达，但无法确认当前会话，已存入草稿，请人工确认后发送。");
    }
    AddDraftFor(label, reply.text, reason, L"", DraftBuyer{reply.visitor_id, reply.display_name, reply.identity});
    return false;
}

// Gathers what the verdict needs and decides nothing itself. The identity read from the screen is
// also handed back through open, as the later screen check and the send must use the same one.
RelayFacts Engine::RelayFactsFor(const AgentReply& reply, const ChatCapture& screen, double now, double active,
                                 bool fresh, IdentitySnapshot* open) {
    RelayFacts f;
    const std::vector<ChatBlock> blocks = OcrChatBlocks(screen.picture, 0);
    for (const ChatBlock& b : blocks) {
        if (b.side == kSideSeller) f.seller_texts.push_back(b.text);
    }
    for (const ChatBlock& b : FilterBuyer(blocks)) {
        const std::wstring k = NormalizeName(b.text);
        // Keys of one or two characters are dropped, since a short "好的" could come from almost any
        // buyer and would prove nothing.
        if (k.size() > 2) f.screen_keys.push_back(k);
    }
    {
        std::lock_guard<std::mutex> lock(agent_mutex_);
        auto c = confirmed_sessions_.find(reply.session_id);
        if (c != confirmed_sessions_.end()) {
            f.confirmed = c->second.confirmed;
            f.confirmed_epoch = c->second.epoch;
            f.confirmed_age = now - c->second.sent_at;
            f.last_relayed = c->second.last_text;
        }
        for (const auto& entry : cloud_sessions_) {
            if (entry.first == reply.session_id) continue;
            // With 240 seconds, another session registered 300 seconds ago no longer counts as a
            // rival. A value of 0 turns the age limit off, and all other sessions count.
            if (active > 0 && now - entry.second.registered_at > active) continue;
            f.other_sessions.push_back(entry.second.buyer_lines);
        }
    }
    f.epoch_now = conversation_epoch_.load();
    *open = IdentityFromPictures(screen.shop, screen.buyer);
    // Kept apart from same_buyer, which is false both when the hashes differ and when one is
    // missing; this flag tells the two cases apart.
    f.both_hashes = !open->buyer_hash.empty() && !reply.identity.buyer_hash.empty();
    f.same_buyer =
        f.both_hashes && SameVisualHash(*open, reply.identity, config_.GetInt("identity.visual_hash_max_dist", 8));
    f.reply_lines = reply.buyer_lines;
    f.reply_epoch = reply.epoch;
    f.fresh = fresh;
    f.sticky_seconds = config_.GetDouble("yorin.agent_sticky_sec", 600);
    f.sticky_enabled = config_.GetBool("yorin.agent_sticky_enabled", true);
    return f;
}

void Engine::NoteRelayed(const AgentReply& reply) {
    {
        // The two mutexes are taken one after the other, never together, so no lock order arises
        // between them.
        std::lock_guard<std::mutex> lock(state_mutex_);
        ++counters_[kCounterReplied];
        ++counters_[kCounterAgentRelayed];
    }
    std::lock_guard<std::mutex> lock(agent_mutex_);
    ConfirmedSession& c = confirmed_sessions_[reply.session_id];
    c.confirmed = true;
    c.epoch = conversation_epoch_.load();
    c.sent_at = Now();
    c.last_text = reply.text;
    while (confirmed_sessions_.size() > kConfirmedCap) {
        auto oldest = confirmed_sessions_.begin();
        for (auto it = confirmed_sessions_.begin(); it != confirmed_sessions_.end(); ++it) {
            if (it->second.sent_at < oldest->second.sent_at) oldest = it;
        }
        confirmed_sessions_.erase(oldest);
    }
}

// True means the reply is finished, either typed or suppressed as a repeated notice. False means
// it was deferred: with retry set the caller must queue it again, otherwise it is already a draft.
bool Engine::RelayAgentReply(AgentReply& reply, bool* retry) {
    *retry = false;
    const std::wstring label = AgentLabel(reply.display_name, reply.session_id);
    const int tries = config_.GetInt("yorin.agent_retry_times", 4);
    const double window = std::max(0.0, config_.GetDouble("yorin.agent_retry_window_sec", 90.0));
    const double active = std::max(0.0, config_.GetDouble("yorin.agent_active_sec", 240.0));
    const double now = Now();
    const bool fresh = IsFreshSession(reply.session_time, now, active);
    // Measured from when the reply was received, not from the last try, so one window covers all
    // tries together. Without a receipt time it counts as 0.
    const double elapsed = reply.received_at > 0 ? now - reply.received_at : 0;
    auto defer = [&](const std::wstring& reason, bool retryable, bool switched = false, bool shared = false,
                     bool alert = false) {
        return DeferAgentReply(reply, retry, label, fresh, elapsed, tries, window, reason, retryable, switched, shared,
                               alert);
    };

    bool ok = false;
    const ScreenRect rect = RegionFromConfig("chat_region", &ok);
    if (!ok || !ocr_available_.load()) return defer(L"聊天区未校准或 OCR 不可用，坐席回复需人工发送", true);
    std::wstring error;
    // The identity regions are taken with the chat picture, so both describe one conversation.
    const ChatCapture screen = CaptureChat(rect, &error);
    if (!screen.picture.IsValid()) return defer(L"截不到聊天区：" + error, true);
    IdentitySnapshot open;
    const RelayFacts facts = RelayFactsFor(reply, screen, now, active, fresh, &open);
    const RelayVerdict v = DecideRelayTarget(facts);
    switch (v.target) {
        // Another buyer is a definite finding, so this goes straight to a draft with an alert and
        // is not retried.
        case RelayTarget::kOtherBuyer:
            return defer(L"工作台当前是别的店铺/别的买家（" +
                             (open.shop_name.empty() ? std::wstring(L"店铺未识别") : open.shop_name) +
                             L"），坐席回复不能发过去",
                         false, true, false, true);
        case RelayTarget::kUnsure:
            if (v.lines_gone) {
                return defer(
                    L"买家锚点一致，但看不到该会话的买家原话（可能是昵称头像相同的另一位买家），需人工确认后发送",
                    v.retryable, v.switched, v.shared, true);
            }
            return defer(L"当前会话已切换/无法确认买家，需人工确认后发送", v.retryable, v.switched, v.shared, true);
        // The two trusted cases skip only the check of the buyer's words; the guard and the second
        // look at the screen below still apply.
        case RelayTarget::kTrustedConfirmed:
            Log(L"info", FormatW(L"坐席回复沿用已确认会话（%.0f 秒前刚成功发给同一买家），跳过买家原话复核：",
                                 facts.confirmed_age) +
                             reply.display_name);
            break;
        case RelayTarget::kTrustedFresh:
            Log(L"info",
                L"坐席回复沿用刚登记的活跃会话（助手尚未确认换买家），跳过买家原话复核：" + reply.display_name);
            break;
        case RelayTarget::kConfirmed:
            break;
    }
    // The guard's check and its record after sending must use the same key; the prefix keeps agent
    // replies apart from keys without it.
    const std::wstring key = L"agent:" + reply.session_id;
    std::wstring why;
    if (!guard_.Allow(reply.text, key, &why, false, true)) {
        Log(L"warn", L"坐席回复被护栏拦截：" + why);
        return defer(DraftReason(DraftCause::kGuard, why), false);
    }
    // The second look also checks the buyer region: a look-alike chat of another buyer must not
    // pass on the chat area alone.
    if (CheckScreenBeforeSend(screen.picture, rect, open, &error) != ScreenCheck::kSame) {
        // Worth another try, because the next one captures the screen afresh and decides from the
        // start.
        return defer(DraftReason(DraftCause::kScreenChanged, L""), true);
    }
    const bool handover = IsHandoverNotice(reply.text);
    // CheckRepeat and RecordReply must be given the same buyer value, or a repeated notice would
    // not be recognised. The session id stands in when there is no visitor id.
    const std::wstring buyer = !reply.visitor_id.empty() ? reply.visitor_id : reply.session_id;
    std::wstring repeat;
    if (handover && CheckRepeat(buyer, reply.text, &repeat)) {
        Log(L"info", L"坐席转人工通知重复，已抑制（" + repeat + L"）：" + reply.text.substr(0, 40));
        // Counts as finished without being typed: no draft is filed, and neither the counters nor
        // the session's confirmation change.
        return true;
    }
    // A stopping engine types nothing; the reply waits as a draft.
    if (StopRequested()) return defer(L"引擎已停止，坐席回复未发送", false);
    // Typed only while the screen still shows the buyer this check found.
    SendTarget target = TargetOf(screen, label);
    target.identity = open;
    const SendOutcome sent = SendReply(target, reply.text, false);
    // A switch may pass: the reply waits for its buyer's conversation as after the check above.
    if (!Delivered(sent)) return defer(DraftReason(DraftCauseOf(sent), L""), sent == SendOutcome::kSwitched);
    // Recorded only after delivery. If a handover notice were recorded before typing, a send
    // stopped by a switch would be queued again and then suppressed as a repeat of itself, and the
    // buyer would never get it.
    if (handover) RecordReply(buyer, reply.text);
    guard_.RecordSent(key);
    NoteRelayed(reply);
    Log(L"info", L"坐席回复已转发给买家（" + reply.display_name + L"）：" + reply.text.substr(0, 45));
    return true;
}

}  // namespace lmj
