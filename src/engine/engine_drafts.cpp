// Drafts: replies the engine could not send safely, kept for the user to send or dismiss,
// and the manual sends of drafts and custom texts.
#include <cmath>

#include "core/text_util.h"
#include "engine/engine.h"
#include "workbench/input_helpers.h"

namespace lmj {
namespace {

// Drafts that are no longer pending are kept for a while for the record; beyond this many the
// oldest of them go, so a long-running engine does not grow without end.
constexpr size_t kKeptSettledDrafts = 300;

}  // namespace

Draft Engine::AddDraft(const std::wstring& context, const std::wstring& reply, const std::wstring& reason,
                       const std::wstring& keyword) {
    DraftBuyer buyer;
    {
        std::lock_guard<std::mutex> lock(conversation_mutex_);
        buyer.visitor_id = visitor_id_;
        buyer.display_name = display_name_;
        buyer.identity = identity_;
    }
    return AddDraftFor(context, reply, reason, keyword, buyer);
}

Draft Engine::AddDraftFor(const std::wstring& context, const std::wstring& reply, const std::wstring& reason,
                          const std::wstring& keyword, const DraftBuyer& buyer) {
    Draft draft;
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        const int seq = draft_seq_++;
        const double now = Now();
        draft.id = FormatW(L"d%lld_%d", static_cast<long long>(std::trunc(now * 1000)), seq);
        draft.context = context;
        draft.reply = reply;
        draft.reason = reason;
        draft.keyword = keyword;
        draft.created = now;
        draft.status = L"pending";
        draft.visitor_id = buyer.visitor_id;
        draft.display_name = buyer.display_name;
        draft.identity = buyer.identity;
        drafts_.push_back(draft);
        ++counters_[kCounterDrafts];
        size_t settled = 0;
        for (const Draft& d : drafts_) settled += d.status != L"pending" ? 1 : 0;
        for (auto it = drafts_.begin(); settled > kKeptSettledDrafts && it != drafts_.end();) {
            if (it->status != L"pending") {
                it = drafts_.erase(it);
                --settled;
            } else {
                ++it;
            }
        }
    }
    Log(L"info", L"已生成草稿待人工确认（" + (reason.empty() ? std::wstring(L"待重试") : reason) + L"）：" +
                     reply.substr(0, 45));
    return draft;
}

bool Engine::SendDraft(const std::wstring& id, const std::wstring& edited, bool skip_guard) {
    Draft copy;
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        Draft* found = nullptr;
        for (Draft& d : drafts_) {
            if (d.id == id) {
                found = &d;
                break;
            }
        }
        if (found == nullptr || found->status != L"pending") return false;
        const std::wstring e = TrimWhitespace(edited);
        if (!e.empty() && e != TrimWhitespace(found->reply)) found->reply = e;
        found->reply = TextToType(found->reply);  // the draft shows what is typed
        copy = *found;
    }
    if (!skip_guard) {
        std::wstring reason;
        if (!guard_.Allow(copy.reply, L"current", &reason, false, false)) {
            Log(L"warn", L"草稿被护栏拦截：" + reason);
            SetDraftStatus(id, L"blocked");
            return false;
        }
    }
    // The draft belongs to one buyer: when the workbench shows another one now, typing would
    // hand that buyer somebody else's answer. The input lock is held from this check through
    // the send, so the engine thread cannot click another conversation open in between, and
    // the send checks the buyer again right before the paste and the send key.
    std::unique_lock<std::recursive_mutex> input = LockSyntheticInput();
    if (!input.owns_lock()) {
        Log(L"warn", L"草稿未发送：程序正在退出，保留为待确认");
        return false;
    }
    const std::wstring who = copy.display_name.empty() ? copy.visitor_id : copy.display_name;
    // The draft goes to the conversation the user has open now, and only while it stays open
    // (its chat and hashes are checked at every step of the send). A draft that knows its
    // buyer goes only to that buyer's conversation.
    SendTarget target = OpenConversationTarget(L"草稿");
    if (!copy.identity.buyer_hash.empty()) {
        const int max_dist = config_.GetInt("identity.visual_hash_max_dist", 8);
        if (!SameVisualHash(copy.identity, target.identity, max_dist)) {
            Log(L"warn", L"草稿未发送：工作台当前打开的不是该草稿的买家（" + who + L"），保留为待确认");
            RaiseUserAlert(L"草稿属于买家「" + who + L"」，但工作台当前打开的是别的买家。请先打开该买家的会话再发送。");
            return false;
        }
        target.identity = copy.identity;
    }
    const SendOutcome sent = SendReply(target, copy.reply, false);
    if (sent == SendOutcome::kInputBusy) {
        Log(L"warn", L"草稿未发送：工作台输入框里已有未发送的文字，保留为待确认");
        RaiseUserAlert(
            L"工作台输入框里已有文字，草稿没有发送，以免把两段文字一起发出。请先处理输入框里的文字再发送草稿。");
        return false;
    }
    if (sent == SendOutcome::kUnconfirmed) {
        // Sent or not, the user looks: sending it again first looks at the chat for it.
        Log(L"warn", L"草稿按了发送键但没看到发出去，保留为待确认，请到工作台确认是否已发出");
        return false;
    }
    if (!Delivered(sent)) {
        Log(L"warn", L"草稿发送失败，保留为待确认以便重试");
        return false;
    }
    input.unlock();
    guard_.RecordSent(L"current");
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        for (Draft& d : drafts_) {
            if (d.id == id) {
                d.status = L"sent";
                break;
            }
        }
        ++counters_[kCounterReplied];
    }
    return true;
}

bool Engine::StartDraftSend(const std::wstring& id, const std::wstring& edited, bool skip_guard) {
    DraftSend input;
    input.id = id;
    input.edited = edited;
    input.skip_guard = skip_guard;
    return draft_send_.Start(
        input, [this] { return StartBackground(draft_send_.slot, L"发送草稿", &Engine::DraftSendJob, nullptr); });
}

void Engine::DraftSendJob() {
    DraftSend send = draft_send_.Input();
    send.sent = SendDraft(send.id, send.edited, send.skip_guard);
    draft_send_.Finish(send);
}

bool Engine::TakeDraftSendResult(DraftSend* out) { return draft_send_.Take(out, DraftSend()); }

void Engine::SetDraftStatus(const std::wstring& id, const std::wstring& status) {
    std::lock_guard<std::mutex> lock(state_mutex_);
    for (Draft& d : drafts_) {
        if (d.id == id) {
            d.status = status;
            return;
        }
    }
}

bool Engine::DismissDraft(const std::wstring& id) {
    std::lock_guard<std::mutex> lock(state_mutex_);
    for (Draft& d : drafts_) {
        if (d.id == id) {
            d.status = L"dismissed";
            return true;
        }
    }
    return false;
}

bool Engine::SendCustom(const std::wstring& user_text) {
    const std::wstring text = TextToType(user_text);
    if (TrimWhitespace(text).empty()) return false;
    // The text is for whoever is open as the user asks; a switch while it is typed stops it.
    std::unique_lock<std::recursive_mutex> input = LockSyntheticInput();
    if (!input.owns_lock()) return false;
    if (!Delivered(SendReply(OpenConversationTarget(L"自定义发送"), text, false))) return false;
    input.unlock();
    guard_.RecordSent(L"current");
    {
        std::lock_guard<std::mutex> lock(agent_mutex_);
        chat_memory_.Append("assistant", text);
    }
    AddCounter(kCounterReplied);
    return true;
}

std::vector<Draft> Engine::AllDrafts() {
    std::lock_guard<std::mutex> lock(state_mutex_);
    return drafts_;
}

}  // namespace lmj
