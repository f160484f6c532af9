// The reply sources: the knowledge base (local match or cloud search) and the cloud platform,
// to which every message is posted so its agents see the conversation. Also the registry of
// the cloud sessions the agent-reply listener polls.
#include <algorithm>

#include "core/text_util.h"
#include "engine/engine.h"

namespace lmj {
namespace {

// The bound handed to SessionToEvict when a session is registered: sessions are erased one by one
// until that function names no more.
constexpr size_t kCloudSessionCap = 24;
// At most this many sessions wait for their agent beyond the cap (and beyond the newest ones
// each poll asks about), so that a poll stays a bounded number of requests.
constexpr size_t kAwaitingSessionCap = 24;

}  // namespace

// AskCloud has already dealt with the mode "off", and any value other than exactly "cloud" is
// matched against the local copy. Each failure on the cloud path ends in an empty KbMatch, which
// the caller takes as "no hit" and goes on with the platform's own reply.
KbMatch Engine::SearchKnowledge(const std::wstring& text) {
    if (config_.GetString("kb.mode", L"local") != L"cloud") return kb_.Match(text);
    // The wait has a floor of 3 seconds: a setting of 1 becomes 3, while the default 8 stays 8.
    const int timeout = std::max(config_.GetInt("kb.search_timeout_sec", 8), 3);
    OpenApiReply reply;
    {
        // The lock covers the request alone and is released before the result is logged and
        // parsed, so other cloud calls don't wait for that.
        std::unique_lock<std::timed_mutex> cloud = LockCloud();
        if (!cloud.owns_lock()) return KbMatch();  // stopping
        reply = cloud_.SearchKnowledge(text, timeout);
    }
    if (!reply.ok) {
        // Every buyer message can come through here, so a lasting outage would fill the log
        // without the slot. The two warnings of this method share it with each other.
        if (TakeWarningSlot()) Log(L"warn", L"云端知识库直连失败，本条改由耀林云智能客服回复：" + reply.error);
        return KbMatch();
    }
    std::string error;
    const KbMatch match = ParseKnowledgeSearchResponse(reply.body, &error);
    // The error is tested first, so a good response does not use up the warning slot.
    if (!error.empty() && TakeWarningSlot()) Log(L"warn", L"云端知识库响应异常：" + Utf8ToWide(error));
    return match;
}

// The knowledge base is searched first, but a hit is held back until the message has been posted,
// so that the agents see the buyer's text even when the standard answer is sent. The second field
// of the result tells the caller where the text came from or why there is none: "kb", "yorin",
// "human", "none" or "error". The cloud lock and the conversation lock are taken in turn, not one
// inside the other.
ReplyResult Engine::AskCloud(const std::wstring& text) {
    KbMatch match;
    if (config_.GetBool("kb.enabled", true) && config_.GetString("kb.mode", L"local") != L"off") {
        match = SearchKnowledge(text);
    }
    if (!config_.GetBool("yorin.enabled", true)) {
        Log(L"warn", L"耀林云智能客服已关闭，本条不自动回复");
        return ReplyResult{L"", L"none"};
    }
    bool configured = false;
    std::wstring missing;
    {
        std::unique_lock<std::timed_mutex> cloud = LockCloud();
        if (!cloud.owns_lock()) return ReplyResult{L"", L"error"};  // stopping
        // Both values are read under one hold of the lock and copied, so the log line below can be
        // written after its release.
        configured = cloud_.IsConfigured();
        missing = cloud_.MissingFieldText();
    }
    if (!configured) {
        Log(L"warn",
            L"耀林云未就绪：" + missing + L"（托盘「耀林云智能客服设置」里填写 App ID / App Secret / 渠道 ID）");
        return ReplyResult{L"", L"none"};
    }
    std::wstring visitor, name;
    {
        std::lock_guard<std::mutex> lock(conversation_mutex_);
        // The pause is set further down after a fatal error. Until it has run out, messages end
        // here without a request to the platform.
        if (Now() < cloud_paused_until_) {
            Log(L"warn", L"耀林云配置错误暂停中，本条转人工草稿");
            return ReplyResult{L"", L"error"};
        }
        // The id is made once and kept until it is emptied elsewhere, so the messages of one
        // conversation reach the platform under one visitor. The sequence number keeps two keys
        // apart even if both get the same timestamp.
        if (visitor_id_.empty()) {
            ++visitor_seq_;
            visitor_id_ = MakeVisitorId(config_.GetString("yorin.visitor_prefix", L"lmj"),
                                        NowTimestamp() + FormatW(L"_%d", visitor_seq_));
        }
        // The name quotes the message that arrives while the name is empty; later messages do not
        // rename the visitor.
        if (display_name_.empty()) display_name_ = VisitorDisplayName(visitor_id_, text);
        // The copies let the slow request below run without holding conversation_mutex_.
        visitor = visitor_id_;
        name = display_name_;
    }
    ChannelReply reply;
    {
        std::unique_lock<std::timed_mutex> cloud = LockCloud();
        if (!cloud.owns_lock()) return ReplyResult{L"", L"error"};  // stopping: nothing was posted
        reply = cloud_.SendChannelMessage(visitor, text, name);
    }
    // This does not depend on reply.ok: a post that brings no automatic answer because a person
    // took over can still carry a session id, and that session must be known for the agent's reply
    // to be followed.
    if (!reply.session_id.empty()) RegisterCloudSession(reply.session_id, reply.taken_over);
    if (reply.ok) {
        delivered_to_cloud_.exchange(true);
        AddCounter(kCounterCloudPosts);
        std::lock_guard<std::mutex> lock(conversation_mutex_);
        cloud_paused_until_ = 0;
    }
    // A standard answer wins over the platform's reply and is used even when the post failed. It
    // is held back once a person has taken over, so that the two don't both answer the buyer.
    if (match.hit && !match.answer.empty() && !reply.taken_over) {
        Log(L"info", L"知识库命中，优先采用标准答案（消息已进耀林云会话）：" + match.answer.substr(0, 40));
        return ReplyResult{match.answer, L"kb"};
    }
    // Tested before taken_over, so a successful post returns the platform's text whatever that
    // flag says; "human" is reached only when ok is false.
    if (reply.ok) return ReplyResult{reply.reply, L"yorin"};
    if (reply.taken_over) {
        Log(L"info", L"耀林云：该会话已由人工接待，本条不自动回复");
        return ReplyResult{L"", L"human"};
    }
    Log(L"error", L"耀林云：" + reply.error);
    {
        std::lock_guard<std::mutex> lock(conversation_mutex_);
        // Just a fatal error pauses the posts, for at least 20 seconds: a setting of 5 gives 20, a
        // setting of 60 gives 60. After other errors the 0 lets the next message try at once.
        cloud_paused_until_ = reply.fatal ? Now() + std::max(config_.GetDouble("yorin.fail_pause_sec", 20), 20.0) : 0;
    }
    if (reply.network_error) {
        Log(L"warn", L"耀林云网络异常，已自动重连重试；下一条消息会继续尝试");
    } else if (reply.fatal) {
        Log(L"error", L"耀林云配置有误，请在托盘「耀林云智能客服设置」里核对凭据与渠道 ID");
    }
    return ReplyResult{L"", L"error"};
}

// The conversation's data is copied under conversation_mutex_ before agent_mutex_ is taken, so the
// two are not nested and no lock order arises between them here. What has to be logged is
// collected in locals and written after both are released.
void Engine::RegisterCloudSession(const std::wstring& session_id, bool handed_over) {
    std::wstring visitor, name;
    std::vector<std::wstring> lines;
    IdentitySnapshot identity;
    {
        std::lock_guard<std::mutex> lock(conversation_mutex_);
        visitor = visitor_id_;
        name = display_name_;
        lines = grouped_lines_;
        identity = message_identity_;
    }
    bool is_new = false, newly_awaiting = false;
    std::vector<std::wstring> given_up;
    // Values below 60 seconds are raised to 60, so a session is not handed to the two cap
    // functions with a shorter lifetime than that.
    const double ttl = std::max(config_.GetDouble("yorin.agent_session_ttl_sec", 7200), 60.0);
    {
        std::lock_guard<std::mutex> lock(agent_mutex_);
        const double now = Now();
        auto it = cloud_sessions_.find(session_id);
        if (it == cloud_sessions_.end()) {
            CloudSession s;
            s.session_id = session_id;
            s.visitor_id = visitor;
            s.display_name = name;
            s.buyer_lines = lines;
            s.identity = identity;
            s.registered_at = now;
            s.epoch = conversation_epoch_.load();
            cloud_sessions_[session_id] = s;
            is_new = true;
        } else {
            // A known session takes over the newest lines, name, time and epoch, but keeps the
            // visitor id it was registered with.
            it->second.buyer_lines = lines;
            it->second.display_name = name;
            // A snapshot without a buyer hash could not be matched by SameVisualHash, so it must
            // not replace an earlier one.
            if (!identity.buyer_hash.empty()) it->second.identity = identity;
            it->second.registered_at = now;
            it->second.epoch = conversation_epoch_.load();
        }
        CloudSession& registered = cloud_sessions_[session_id];
        // The flag is set here and not cleared by a later post that reports no handover.
        // newly_awaiting is true just on the change, which keeps the log to one line per handover.
        if (handed_over && !registered.awaiting_agent) {
            registered.awaiting_agent = true;
            newly_awaiting = true;
        }
        // A buyer handed to a person keeps their session until the person answered, whatever
        // the buyers after them do: the oldest of the others go first.
        for (std::wstring id;
             !(id = AwaitingBeyondCap(cloud_sessions_, session_id, now, ttl, kAwaitingSessionCap)).empty();) {
            // Clearing the flag also moves the loop on, as the next call then sees one waiting
            // session fewer. The session itself stays in the map until the loop below picks it.
            cloud_sessions_[id].awaiting_agent = false;
            given_up.push_back(id);
        }
        for (std::wstring id;
             !(id = SessionToEvict(cloud_sessions_, session_id, now, ttl, kCloudSessionCap)).empty();) {
            cloud_sessions_.erase(id);
        }
    }
    if (is_new) Log(L"info", L"耀林云会话已登记（坐席回复将自动回传买家）：" + session_id + L" " + name);
    if (newly_awaiting) Log(L"info", L"耀林云会话已转人工，坐席回复前一直跟进：" + session_id + L" " + name);
    for (const std::wstring& id : given_up) {
        Log(L"warn",
            FormatW(L"转人工等待坐席回复的会话超过 %zu 个，最早的一个不再单独跟进（坐席回复请到耀林云后台查看）：",
                    kAwaitingSessionCap) +
                id);
    }
}

}  // namespace lmj
