#include "engine/agent_records.h"

namespace lmj {

namespace {
constexpr int kSend = 0;
constexpr int kSendOnTrust = 1;
constexpr int kDoNotSend = 2;
}  // namespace

void ChatMemory::Append(const std::string& role, const std::wstring& text) {
    turns.push_back(ChatTurn{role, text});
    while (turns.size() > limit) turns.pop_front();
}

int DecideAgentReplyTarget(bool line_match, bool last_reply_visible, bool switched, bool confirmed,
                           double confirmed_age, double sticky_seconds, bool sticky_enabled,
                           bool fresh_same_epoch, bool shared_line) {
    if (line_match || last_reply_visible) return kSend;
    if (switched || shared_line || !sticky_enabled) return kDoNotSend;
    if (fresh_same_epoch) return kSendOnTrust;
    if (!confirmed || !(sticky_seconds > 0)) return kDoNotSend;
    if (!(confirmed_age >= 0) || confirmed_age > sticky_seconds) return kDoNotSend;
    return kSendOnTrust;
}

bool CanRetryAgentReply(bool switched, bool shared, bool fresh, int attempts, int max_attempts,
                        double elapsed, double window) {
    return !switched && !shared && fresh && max_attempts >= 1 && attempts < max_attempts &&
           window > 0 && elapsed >= 0 && elapsed <= window;
}

}  // namespace lmj
